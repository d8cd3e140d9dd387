// The program's locale set-up on its own, for the locale tests: prepares Qt's
// locale, makes the application object and puts the C library's locale right, as
// the program's main does, then prints what the program and its child processes
// work with: "codeset", "ctype", "numeric", "date" (Qt's system locale's long form
// of 5 March 2024) and "child LC_TIME" (the name a started program sees, "-" when
// unset), one "name=value" a line.
#include "platform/widgets/QtLocalization.h"

#include <QApplication>
#include <QDate>
#include <QLocale>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <langinfo.h>

int main(int argc, char **argv)
{
    kw::widgets::prepareRussianQtLocale();
    QApplication app(argc, argv);
    kw::widgets::useUserLocaleInCLibrary();
    const char *childTime = std::getenv("LC_TIME");
    std::printf("codeset=%s\nctype=%s\nnumeric=%s\ndate=%s\nchild LC_TIME=%s\n", nl_langinfo(CODESET),
                std::setlocale(LC_CTYPE, nullptr), std::setlocale(LC_NUMERIC, nullptr),
                QLocale::system().toString(QDate(2024, 3, 5), QLocale::LongFormat).toUtf8().constData(),
                childTime ? childTime : "-");
    return 0;
}
