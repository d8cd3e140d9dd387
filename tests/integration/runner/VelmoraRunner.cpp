// A workstation that runs the Velmora synchronisation towards Velmora once, for the
// kill tests of the local-table engine.
//
//   velmora_runner <database> <alias>                  runs to the end
//   velmora_runner <database> <alias> list             and names every point where a
//                                                      table write may be cut short
//                                                      ("point <name>" on standard error)
//   velmora_runner <database> <alias> <point> <hit>    kills itself (SIGKILL) at that hit
//                                                      of that point
//
// Prints "result <error text>" at the end; exit status 0 when the run ended without an
// error. The settings file lives beside the database.

#include "app/ExchangeTypes.h"
#include "app/UserProgramUnit.h"
#include "app/tmDBUnit.h"
#include "automation/AutomationServerUnit.h"
#include "core/SettingsFolderUnit.h"
#include "integration/TolmarSyncUnit.h"
#include "integration/VelmoraGoodsPhases.h"
#include "integration/VelmoraRegistryPhases.h"
#include "platform/tables/TableFile.h"

#include <QApplication>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <unistd.h>

namespace {

std::string gPoint;
int gHit = 0;
bool gList = false;

void atPoint(const char *point)
{
    if (gList) {
        std::fprintf(stderr, "point %s\n", point);
        return;
    }
    if (gPoint == point && --gHit == 0)
        ::kill(::getpid(), SIGKILL);
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    if (args.size() == 4 && args[3] == QLatin1String("list"))
        gList = true;
    else if (args.size() == 5) {
        gPoint = args[3].toStdString();
        gHit = args[4].toInt();
    }
    SetProgramFileNameForSettings(QFileInfo(args[1]).absolutePath() + QStringLiteral("/runner"));
    AppSubscriberType = stWHS;
    try {
        TDM dm;
        dm.DB->setDatabaseName(args[1]);
        dm.DB->setUserName(QStringLiteral("SYSDBA"));
        dm.DB->open();
        RegisterAutomationFactories();
        FBUserProgram().Logged = true;
        InstallVelmoraGoodsPhases();
        InstallVelmoraRegistryPhases();
        kw::tables::detail::setInterruptionHook(&atPoint);
        const QString error = DoVelmoraSync(args[2], true, false);
        std::printf("result %s\n", error.toUtf8().constData());
        std::fflush(stdout);
        return error.isEmpty() ? 0 : 1;
    } catch (const std::exception &e) {
        std::printf("failed %s\n", e.what());
        return 1;
    }
}
