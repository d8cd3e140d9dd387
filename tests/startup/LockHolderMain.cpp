// A second workstation for the lock tests. Arguments: settings folder file
// name (a program file name in a private folder), database connection
// string, user, password, lock name. Prints "locked" or "refused", then holds
// what it got until its standard input closes.
#include "app/NamedLocksUnit.h"
#include "app/UserProgramUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"

#include <QApplication>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6)
        return 2;
    SetProgramFileNameForSettings(args[1]);
    TFBUserProgram &u = FBUserProgram();
    u.DatabaseName = args[2];
    u.UserName = args[3];
    u.Password = args[4];
    u.Port.clear();
    TDMHooks::SetDatabaseConnectParams = [](TFIBDatabase *db) { kw::detail::FillConnectParams(db); };
    auto *dm = new TDM(&app);
    dm->DB->setRestoreWait(-1);
    SetDatabaseConnectParams(dm->DB);
    dm->DB->open();
    const bool locked = LockNamed(args[5], 15, dm);
    std::printf("%s\n", locked ? "locked" : "refused");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    delete dm;
    FreeAppIniFile();
    return 0;
}
