// A program that downloads one address into a result file with TkwHTTPSend, for
// the tests that kill it in the middle. Arguments: address, CA file, result file.
// Prints "started" before the request.
#include "core/kwHTTPSend.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    TkwHTTPSend http;
    http.ShowWaitForm = false;
    http.CAFile = args[2];
    http.ResultFileName = args[3];
    std::printf("started\n");
    std::fflush(stdout);
    return http.HTTPMethod(QStringLiteral("GET"), args[1]) ? 0 : 1;
}
