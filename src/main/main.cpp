#include "app/ExceptionHandlerUnit.h"
#include "app/ShutDownUnit.h"
#include "app/StartUpUnit.h"
#include "app/tmIniUnit.h"
#include "main/StartUp.h"
#include "scripting/FastScriptUnit.h"

#include <QMainWindow>

int main(int argc, char *argv[])
{
    kw::mainprog::choosePlatform();
    int code = 0;
    {
        TKavitApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("kavit-whs"));
        InstallScriptHost();
        TStartUpHooks::CreateMainWindow = [] { return kw::mainprog::createMainWindow().release(); };
        code = RunProgram();
        FreeAppIniFile();
    }
    FinalizeShutDownUnit();
    return code;
}
