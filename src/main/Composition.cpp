/*
 * Connects the separately built parts of the program by calling the installer of each in a fixed
 * sequence. main calls installParts once, after checkPlatform has let the start go on and before
 * RunProgram, so that what the parts register is in place when the program proper begins. The
 * function keeps no state of its own; what it sets lives in the parts it calls.
 */
#include "main/Composition.h"

#include "app/AdminToolsUnit.h"
#include "app/FrameCommandsUnit.h"
#include "app/NotifyFormUnit.h"
#include "app/UsrMenuUnit.h"
#include "app/kwProfilerUNit.h"
#include "app/tmDBTimersUnit.h"
#include "automation/AutomationServerUnit.h"
#include "documents/DocumentsInstall.h"
#include "documents/ImportBadSeriesRZNDUnit.h"
#include "grids/kwBDE.h"
#include "grids/kwSeeDocUnit.h"
#include "grids/kwdbGridSaver.h"
#include "grids/kwdbTableSaver.h"
#include "integration/RefBooksSyncUnit.h"
#include "integration/TradeExchangeUnit.h"
#include "integration/VelmoraGoodsPhases.h"
#include "mail/CreatePacketsUnit.h"
#include "mail/MailThreadManagerUnit.h"
#include "mail/MailWindowsInstall.h"
#include "mail/MultiParserUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMailUnit.h"
#include "main/StartUp.h"
#include "net/CheckMailParamsUnit.h"
#include "net/InstantSupportUnit.h"
#include "net/MessengerNotice.h"
#include "net/ProgramUpdateUnit.h"
#include "net/ideaMailSendUnit.h"
#include "net/kwCopyFilesThread.h"
#include "net/kwFTPThread.h"
#include "refbooks/RefBooksInstall.h"
#include "reports/Codage_CB_implUnit.h"
#include "reports/ReportsInstall.h"
#include "scripting/DatabaseScriptFunctions.h"
#include "scripting/FastScriptEditUnit.h"
#include "scripting/FastScriptUnit.h"
#include "scripting/FsFuncUnit.h"
#include "scripting/MySchedulerUnit.h"

namespace kw::mainprog {

void installParts()
{
    InstallBDEHelpers();
    // "Показать журнал" and the other viewers of a text file.
    TFrameOperations::ShowTextFile = [](const QString &FileName) { ShowTextDocument(FileName); };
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
    // Registers the frame command "EditMailParams" only; the settings are fetched when the command
    // runs, not here.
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
    // These two calls pass plain function pointers to code that lives in other units, so the
    // receiving side can call it later without naming it. The functions are not run here.
    SetScriptEAN13TextFunction(&GZCodeEAN13_A);
    SetImportBadSeriesFromRZND(&ImportBadseriesFromRZND);
    InstallScheduler();
    InstallScriptEditor();
    InstallAutomationServer();
    // Every data grid created from here on restores and saves its layout and saves its table
    // to a file.
    RegisterLayoutSaver();
    RegisterTableSaver();
    // Stores the factories of the main window and the splash in TStartUpHooks. No window is built
    // at this point; that happens when the start-up calls the hooks.
    installWindows();
}

}  // namespace kw::mainprog
