/*
 * Runs the configured exchange with the trade program for the menu, the hooks and the scripts.
 * SyncTrade turns away overlapping calls, then runFullIntegration picks the action from the ini
 * settings. A reason it returns goes to the caller alone, while an exception thrown on the way
 * also becomes a notification. InstallSyncTrade connects these functions to their callers, and the
 * script wrapper fills in omitted arguments before calling the same SyncTrade.
 */
#include "integration/SyncTradeUnit.h"
#include "integration/TolmarSyncUnit.h"
#include "integration/TradeScriptHooks.h"

#include "app/FrameCommandsUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/LogFileUnit.h"
#include "core/kwCursorUnit.h"
#include "core/kwShellUnit.h"
#include "core/kwStringUtils.h"
#include "mail/MultiParserUnit.h"
#include "platform/rtl/Exception.h"
#include "platform/script/fsScript.h"
#include "platform/widgets/Dialogs.h"

#include <memory>
#include <mutex>

namespace {

// True from the moment a SyncTrade call is accepted until its local Reset is destroyed; a nested
// call sees it and is turned away.
bool g_syncTradeRunning = false;

void notifySyncTradeError(const QString &message)
{
    const QString text = QStringLiteral("Ошибка при синхронизации с торговой программой: ") + message;
    // Without a data module there is nowhere to post a notification, so the text goes to Qt's
    // warning output.
    if (DM)
        DM->CreateNotify(text, QString(), atError, QString(), 0);
    else
        qWarning("%s", qPrintable(text));
}

// Runs what is configured; returns why nothing ran (empty when something did).
QString runFullIntegration(bool ShowDialog, bool DoToTrade, bool DoFromTrade)
{
    TMyIniFile *ini = AppIniFile();
    const QString fileName = ini->FullIntegrationFile();
    // Kinds 3 and 4 hand these to the script by name; kind 1 passes the directions as arguments,
    // and kind 2 does not pass them on.
    const TTradeScriptVariables vars{qMakePair(QStringLiteral("DoToTrade"), kw::Variant(DoToTrade)),
                                     qMakePair(QStringLiteral("DoFromTrade"), kw::Variant(DoFromTrade))};
    switch (ini->FullIntegrationCommand()) {
    case 1: {
        const QString alias = ini->FullIntegrationVelmoraAlias();
        if (ShowDialog) {
            if (!kw::widgets::windowsCanBeAnswered())
                return QStringLiteral("окно синхронизации с Velmora не показано: программу никто не видит");
            ShowVelmoraSync(alias);
            break;
        }
        // The unattended run reports its failure as text; throwing it again sends it through the
        // notification in SyncTrade.
        const QString error = DoVelmoraSync(alias, DoToTrade, DoFromTrade);
        if (!error.isEmpty())
            throw kw::Exception(error);
        break;
    }
    case 2: {
        // The command's exit code is its own business; a command that cannot
        // start at all is a failure of the run.
        bool started = false;
        // The result has two meanings: once the command has started it is an exit code and is
        // ignored, otherwise it is the error code that ShellRunErrorText explains.
        const quint32 code = FileExecuteWait(fileName, esNormal, &started);
        if (!started)
            throw kw::Exception(QStringLiteral("не удалось выполнить \"%1\": %2")
                                    .arg(fileName, ShellRunErrorText(int(code))));
        break;
    }
    case 3: {
        if (!TTradeScriptHooks::RunActiveScript)
            throw kw::Exception(QStringLiteral("Выполнение файлов Active Script не подключено"));
        const TTradeScriptError e = TTradeScriptHooks::RunActiveScript(UnquoteStr(fileName), vars);
        // An empty Message means success. Otherwise the position is appended, so message "X" at
        // position "5" is reported as "X в позиции 5".
        if (!e.Message.isEmpty())
            throw kw::Exception(e.Message + QStringLiteral(" в позиции ") + e.Position);
        break;
    }
    case 4:
        if (!TTradeScriptHooks::EngineScriptExists || !TTradeScriptHooks::RunEngineScript)
            throw kw::Exception(QStringLiteral("Выполнение встроенных скриптов не подключено"));
        if (!TTradeScriptHooks::EngineScriptExists(UnquoteStr(fileName)))
            return QStringLiteral("файл скрипта не найден: \"%1\"").arg(UnquoteStr(fileName));
        TTradeScriptHooks::RunEngineScript(fileName, vars, {});
        break;
    default:
        return QStringLiteral("в параметрах программы (\"Интеграция с торговой программой\", \"Тип:\") выбрано "
                              "\"Не отслеживается\": выполнять нечего");
    }
    return QString();
}

}  // namespace

QString SyncTrade(bool ShowDialog, bool DoToTrade, bool DoFromTrade)
{
    // Message pumping inside a run (a waited command, the Velmora window's stop
    // checks, automation calls) lets the timer, scripts and clients call again.
    if (g_syncTradeRunning || TTolmarSyncForm::AnyRunning()) {
        const QString busy = QStringLiteral("синхронизация уже выполняется");
        notifySyncTradeError(busy);
        return busy;
    }
    g_syncTradeRunning = true;
    // Declared before guard and cursor, so it is destroyed after them: the flag drops last, on a
    // normal return as well as on an exception, and is still up while a failure is being notified.
    struct Reset
    {
        ~Reset() { g_syncTradeRunning = false; }
    } reset;
    TActiveProcess guard;
    // The interactive window gets the normal cursor.
    std::unique_ptr<TWaitCursor> cursor;
    if (!(ShowDialog && AppIniFile()->FullIntegrationCommand() == 1))
        cursor = std::make_unique<TWaitCursor>();
    QString failure;
    // A reason returned from here, such as nothing being configured, skips the notification below;
    // thrown errors reach it.
    try {
        return runFullIntegration(ShowDialog, DoToTrade, DoFromTrade);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("неизвестная ошибка");
    }
    notifySyncTradeError(failure);
    return failure;
}

void DoSyncTradeBeforeMail(bool ShowDialog) { SyncTrade(ShowDialog, false, true); }
void clSyncTrade() { SyncTrade(false, true, true); }
void clSyncTradeBeforeMail() { DoSyncTradeBeforeMail(false); }

namespace {

// Index counts from the array's own low bound. With bounds 1..2, Index 1 reads element 2, while
// Index 2 gives 3, past the high bound, and yields Default, as a null argument does.
bool syncTradeArg(const kw::Variant &Params, int Index, bool Default)
{
    if (!Params.isArray() || Params.array().dimCount() != 1)
        return Default;
    const int i = Params.array().lowBound(1) + Index;
    if (i > Params.array().highBound(1) || Params.array().at(i).isEmptyOrNull())
        return Default;
    return Params.array().at(i).toBool();
}

// The name is compared in upper case although it is registered as SyncTrade. The script gets an
// empty value back, so a failure shows up there as a notification and not as a result.
kw::Variant callSyncTrade(kw::VariantObject *, TfsClassVariable *, const QString &MethodName, kw::Variant &Params)
{
    if (MethodName == QLatin1String("SYNCTRADE"))
        SyncTrade(syncTradeArg(Params, 0, false), syncTradeArg(Params, 1, true), syncTradeArg(Params, 2, true));
    return kw::Variant();
}

class TcallmethodclassSyncTrade : public TfsRTTIModule
{
public:
    explicit TcallmethodclassSyncTrade(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        // The defaults declared here must agree with those callSyncTrade passes to syncTradeArg:
        // True for both directions.
        AScript->AddMethod(QStringLiteral("procedure SyncTrade(ShowDialog :Boolean; DoToTrade :Boolean = True; "
                                          "DoFromTrade :Boolean = true)"),
                           TfsCallMethodEvent(&callSyncTrade), QStringLiteral("Kavit"),
                           QStringLiteral("Функция синхронизации с торговой программой"));
    }
};

}  // namespace

void InstallSyncTrade()
{
    TDMHooks::SyncTrade = &SyncTrade;
    TMultiParserHooks::SyncTrade = &clSyncTrade;
    RegisterFrameCommand(QStringLiteral("ActionSyncTrade1"), [] { SyncTrade(true, true, true); });
    // A repeated call assigns the hooks again, but the script module is registered once per
    // process.
    static std::once_flag once;
    std::call_once(once, [] {
        AddScriptModuleRegistration("TcallmethodclassSyncTrade", nullptr);
        fsAddRTTIModule<TcallmethodclassSyncTrade>();
    });
    InstallVelmoraSync();
}
