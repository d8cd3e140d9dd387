#include "main/StartUp.h"
#include "scripting/CommandLineUnit.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    kw::mainprog::choosePlatform();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kavit-whs"));
    InstallScriptCommandRunner();

    auto window = kw::mainprog::createMainWindow();
    window->show();
    return app.exec();
}
