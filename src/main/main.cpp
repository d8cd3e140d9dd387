#include "main/StartUp.h"
#include "scripting/FastScriptUnit.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    kw::mainprog::choosePlatform();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kavit-whs"));
    InstallScriptHost();

    auto window = kw::mainprog::createMainWindow();
    window->show();
    return app.exec();
}
