// A workstation that runs the price hand-over once, for the kill tests of the
// folder exchange. Argument: the settings program file (its settings file
// names the folder and the script). Without a database, notifications go to
// standard error.
#include "app/ExchangeTypes.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "integration/TradeExchangeUnit.h"
#include "scripting/FastScriptUnit.h"

#include <QApplication>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    SetProgramFileNameForSettings(args[1]);
    AppSubscriberType = stWHS;
    InstallScriptHost();
    DoSyncPrice();
    FreeAppIniFile();
    return 0;
}
