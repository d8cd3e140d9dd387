#include "app/AdminToolsUnit.h"
#include "app/ExceptionHandlerUnit.h"
#include "app/NotifyFormUnit.h"
#include "app/ShutDownUnit.h"
#include "app/kwProfilerUNit.h"
#include "app/StartUpUnit.h"
#include "app/tmDBTimersUnit.h"
#include "app/tmIniUnit.h"
#include "app/UsrMenuUnit.h"
#include "automation/AutomationServerUnit.h"
#include "documents/DocumentsInstall.h"
#include "documents/ImportBadSeriesRZNDUnit.h"
#include "grids/kwBDE.h"
#include "integration/RefBooksSyncUnit.h"
#include "integration/TradeExchangeUnit.h"
#include "integration/VelmoraGoodsPhases.h"
#include "grids/kwdbGridSaver.h"
#include "grids/kwdbTableSaver.h"
#include "mail/CreatePacketsUnit.h"
#include "mail/MailThreadManagerUnit.h"
#include "mail/MailWindowsInstall.h"
#include "mail/MultiParserUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMailUnit.h"
#include "main/StartUp.h"
#include "net/CheckMailParamsUnit.h"
#include "net/kwCopyFilesThread.h"
#include "net/kwFTPThread.h"
#include "net/InstantSupportUnit.h"
#include "net/MessengerNotice.h"
#include "net/ProgramUpdateUnit.h"
#include "net/ideaMailSendUnit.h"
#include "platform/rtl/HeapTuning.h"
#include "platform/widgets/QtLocalization.h"
#include "refbooks/RefBooksInstall.h"
#include "reports/Codage_CB_implUnit.h"
#include "reports/ReportsInstall.h"
#include "scripting/DatabaseScriptFunctions.h"
#include "scripting/FastScriptEditUnit.h"
#include "scripting/FastScriptUnit.h"
#include "scripting/FsFuncUnit.h"
#include "scripting/MySchedulerUnit.h"


#include <cstdio>

int main(int argc, char *argv[])
{
    // -regserver / -unregserver only write or remove the server's activation file.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (const int code = RunAutomationRegistrationSwitch(arguments); code >= 0)
        return code;
    kw::tuneHeapForBulkWork();
    ChooseAutomationPlatform(arguments);
    kw::mainprog::choosePlatform();
    // Standard error is for the program's own messages: Qt's talk about its platform
    // stays off it where nobody watches.
    kw::widgets::filterQtPlatformChatter();
    kw::widgets::prepareRussianQtLocale();
    int code = 0;
    {
        TKavitApplication app(argc, argv);
        kw::widgets::useUserLocaleInCLibrary();
        QApplication::setApplicationName(QStringLiteral("kavit-whs"));
        // Qt's own windows and buttons (file dialogs, standard buttons, edit menus) in Russian.
        kw::widgets::installRussianQtTexts();
        InstallBDEHelpers();
        InstallProfiler();
        InstallAdminTools();
        InstallDataModuleTimers();
        InstallNotifyAlerts();
        InstallUserMenu();
        InstallRefBooks();
        InstallDocuments();
        InstallEmailSender();
        InstallICQUnit();
        InstallTelegramUnit();
        InstallSupportWindows();
        InstallCopyFilesThread();
        InstallFTPThread();
        InstallProgramUpdate();
        InstallMailParams();
        InstallMailStore();
        InstallPackageGeneration();
        InstallMailThreadManager();
        InstallMultiParser();
        InstallMailScripts();
        InstallMailWindows();
        InstallTradeExchange();
        InstallVelmoraGoodsPhases();
        InstallRefBooksSync();
        InstallScriptHost();
        InstallReports();
        SetScriptEAN13TextFunction(&GZCodeEAN13_A);
        SetImportBadSeriesFromRZND(&ImportBadseriesFromRZND);
        InstallScheduler();
        InstallScriptEditor();
        InstallAutomationServer();
        // Every data grid created from here on restores and saves its layout and saves its table
        // to a file.
        RegisterLayoutSaver();
        RegisterTableSaver();
        kw::mainprog::installWindows();
        try {
            code = RunProgram();
        } catch (const std::exception &e) {
            // A failure before the message loop (for instance the automation
            // server's registration) ends the program.
            std::fprintf(stderr, "kavit-whs: %s\n", e.what());
            code = 1;
        }
        // Background transfers stop before what they use goes.
        StopTransferThreads();
        FreeMailThreadManager();
        FreeAppIniFile();
    }
    FinalizeShutDownUnit();
    return code;
}
