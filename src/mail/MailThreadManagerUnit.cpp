/*
 * Runs mail fetching and sending with one worker thread for each direction, both started and
 * finished from the main thread. A request checks that the machine is online and the workstation
 * not excluded, takes a lock through the data module, fills a thread from the mailbox settings and
 * resumes it. The thread's termination handler releases the lock, shows hints and clears the
 * thread field. After a fetch it normally also runs the parser and sends the answers; after a send
 * it replays requests counted meanwhile. Errors gather in one list, from which the dispatchmail
 * switch decides whether the run failed.
 */
#include "mail/MailThreadManagerUnit.h"

#include "app/AppParamStrUnit.h"
#include "app/FrameCommandsUnit.h"
#include "app/StartUpUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwClockTimer.h"
#include "core/kwControls.h"
#include "core/kwCryptUnit.h"
#include "core/kwShowHintUnit.h"
#include "mail/CheckGetMailThreadUnit.h"
#include "mail/CreatePacketsUnit.h"
#include "mail/MailLogUnit.h"
#include "mail/MailSenderThreadUnit.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "net/kwRAS.h"
#include "platform/os/NetworkState.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/Dialogs.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

namespace T = MailManagerText;

std::function<int()> TMailThreadManager::MultiParserExecute;

namespace {

constexpr int kDisconnectInterval = 5000;
constexpr int kSenderTimeout = 60000;
// Compared with > in requestSend: counts 0 to 10 still pass, so 11 requests can wait and the
// twelfth is refused.
constexpr int kMaxWaitingRequests = 10;
constexpr int kErrorAlertSeconds = 60;
constexpr int kConnectAlertSeconds = 30;

TMailThreadManager *g_manager = nullptr;

QString tx(const char *Text)
{
    return QString::fromUtf8(Text);
}

const QString kSection = QStringLiteral("TolmarMail");

// DM is tested at each call, so mail work without a database ends in an exception with a readable
// text instead of a null dereference.
TDM &dataModule()
{
    if (!DM)
        throw kw::Exception(QStringLiteral("Почта недоступна: нет подключения к базе данных"));
    return *DM;
}

// startChecker and startSender call this inside their try blocks, so missing settings also lead to
// the lock being released.
TCustomIniFile &mailSettings()
{
    TDM &dm = dataModule();
    if (!dm.IniFile())
        throw kw::Exception(QStringLiteral("Почта недоступна: нет настроек в базе данных"));
    return *dm.IniFile();
}

// A password of the mailbox settings, deciphered; an unreadable one counts as empty.
QString mailPassword(TCustomIniFile &Ini, const QString &Key)
{
    const QString stored = Ini.ReadString(kSection, Key, QString());
    if (stored.isEmpty())
        return QString();
    try {
        return DecryptString(stored, MailPasswordKey());
    } catch (...) {
        return QString();
    }
}

// This workstation is left out of mail exchange (selective dispatch without its flag).
bool excludedBySelectiveDispatch()
{
    return dataModule().DispatchMailSelectively() && !AppIniFile()->CanDispatchMail();
}

// Both must hold, the setting and the inactive state; with the setting off, this is false even
// while the application is inactive.
bool applicationInactive()
{
    return AppIniFile()->HideMailProgressOnMinimizeApp() && IsApplicationInactive();
}

quintptr mainWindowHandle()
{
    return quintptr(kw::widgets::mainForm());
}

// kw::Exception carries its text as a QString, which is taken as it is; other exceptions offer
// only what(), read as UTF-8.
QString errorText(const std::exception &e)
{
    if (auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

// Without a data module the notification is dropped. Callers record the text through their failure
// list first, so it is still found in Failures().
void notify(const QString &Text, const QString &Subject)
{
    if (DM)
        DM->CreateNotify(Text, QString(), atError, Subject);
}

} // namespace

// --- The manager ------------------------------------------------------------------------

TMailThreadManager::TMailThreadManager()
{
    disconnectTimer_ = new TClockTimer(this);
    disconnectTimer_->SetInterval(kDisconnectInterval);
    disconnectTimer_->OnTimer = [this] { disconnectTimerTick(); };
}

TMailThreadManager::~TMailThreadManager()
{
    // After FreeMailThreadManager both thread fields are already null and this finds nothing to
    // stop; it matters when the manager is destroyed directly.
    StopThreads(0);
    // An idle dial-up connection goes down with the manager.
    if (disconnectTimer_->Enabled())
        disconnectTimerTick();
}

void TMailThreadManager::fail(const QString &Text)
{
    if (!Text.isEmpty())
        failures_ << Text;
}

bool TMailThreadManager::CheckOnline()
{
    return IsNetworkOnline();
}

// With dial-up on, the answer comes from the RAS state after dialling, not from the network
// interfaces. Success arms the timer that hangs up later; an enabled timer is left as it is.
bool TMailThreadManager::GoOnline()
{
    if (!AppIniFile()->SMTPConnectRAS())
        return CheckOnline();
    RASConnect(AppIniFile()->SMTPConnectName(), mainWindowHandle());
    if (!RASCONNECTED())
        return false;
    if (!disconnectTimer_->Enabled())
        disconnectTimer_->SetEnabled(true);
    return true;
}

// A tick during a fetch or send returns with the timer still enabled, so a later tick can hang up
// once both thread fields are null. After hanging up, the timer stays off until GoOnline arms it
// again.
void TMailThreadManager::disconnectTimerTick()
{
    // The timer lives in the main thread, as the thread fields do.
    if (!AppIniFile()->SMTPConnectRAS() || checker_ || sender_)
        return;
    disconnectTimer_->SetEnabled(false);
    RASDisconnect();
}

// --- Fetching -----------------------------------------------------------------------------

void TMailThreadManager::CheckMail(bool WaitFor)
{
    // Tested before GoOnline, so an excluded workstation does not dial for a user's fetch; the
    // call then ends without a message.
    if (excludedBySelectiveDispatch())
        return;
    if (!GoOnline())
        throw kw::Exception(tx(T::NoNetwork));
    if (checker_)
        throw EGettingMailInProgress(tx(T::FetchRunning));
    if (!dataModule().LockCheckMail())
        throw EGettingOtherMailInProgress(tx(T::FetchElsewhere));
    startChecker(false, WaitFor);
}

void TMailThreadManager::RoboCheckMail(bool WaitFor)
{
    // Unlike in CheckMail, going online comes before the exclusion test, so a missing network
    // raises an exception even on an excluded workstation.
    if (!GoOnline())
        throw kw::Exception(tx(T::NoNetwork));
    if (excludedBySelectiveDispatch())
        return;
    if (checker_)
        throw EGettingOtherMailInProgress(tx(T::RoboFetchRunning));
    // Taken after the other refusals, because once it is held startChecker has to see to its
    // release; an earlier lock would need releasing at each throw above.
    if (!dataModule().LockCheckMail())
        throw EGettingOtherMailInProgress(tx(T::RoboFetchElsewhere));
    startChecker(true, WaitFor);
}

void TMailThreadManager::startChecker(bool Robot, bool WaitFor)
{
    // The lock is held from here: every way out releases it.
    TCheckGetMailThread *t = nullptr;
    try {
        TCustomIniFile &ini = mailSettings();
        t = new TCheckGetMailThread(mainWindowHandle(), ini.ReadInteger(kSection, QStringLiteral("POP3IOHANDLERTYPE"), 0));
        if (ConfigureDatabase)
            t->ConfigureDatabase = ConfigureDatabase;
        // A robot run opens no progress form, and further down it leaves the proxy fields as the
        // thread's constructor set them.
        if (!Robot)
            GetMailProgressForm();
        t->Port = ini.ReadInteger(kSection, QStringLiteral("POP3Port"), 110);
        t->Host = ini.ReadString(kSection, QStringLiteral("POP3Server"), QString());
        t->UserName = ini.ReadString(kSection, QStringLiteral("POP3UserName"), QString());
        t->Password = mailPassword(ini, QStringLiteral("POP3Password1"));
        t->OnlyTolmarMail = ini.ReadBool(kSection, QStringLiteral("OnlyTolmarMail"), true);
        if (!Robot) {
            t->SocksServer = ini.ReadString(kSection, QStringLiteral("Proxyserver"), QString());
            t->SocksPort = ini.ReadInteger(kSection, QStringLiteral("Proxyport"), 0);
        }
        // The settings store matches section names without regard to case, so both
        // spellings find the time-out kept under TolmarMail.
        t->SetTimeout(ini.ReadInteger(Robot ? QStringLiteral("Tolmarmail") : QStringLiteral("tolmarmail"),
                                      QStringLiteral("timeout"), 60000));
        t->ReconnectAfterMSG = ini.ReadBool(kSection, QStringLiteral("ReconnectAfterMSG"), false);
        // Negative settings count as 0. The widening to qint64 comes before the multiplication:
        // 2048 MB gives 2147483648 bytes, one more than a 32-bit int can hold.
        t->MaxMessageSize = qint64(std::max(0, ini.ReadInteger(kSection, QStringLiteral("MaxMessageSizeMB"),
                                                               kMailDefaultMaxMessageSizeMB)))
                            * 1024 * 1024;
        // The handler captures the manager's address, which is why StopThreads empties it before
        // the manager can be deleted.
        t->OnTerminate = [this, Robot](TCustomMailThread *Thread) {
            checkerEnded(static_cast<TCheckGetMailThread *>(Thread), Robot);
        };
    } catch (...) {
        // The thread has not been resumed yet, so it can be deleted directly; t is still null when
        // the settings or the constructor failed, which delete accepts.
        delete t;
        if (DM)
            DM->UnLockCheckMail();
        throw;
    }
    checker_ = t;
    // Raising runs_ first makes the first run 1 and leaves 0 to mean that none is running. The
    // local copy keeps this run's number for the wait, whatever checkerRun_ becomes.
    const std::uint64_t run = checkerRun_ = ++runs_;
    t->Resume();
    if (WaitFor)
        waitForChecker(run);
}

void TMailThreadManager::checkerEnded(TCheckGetMailThread *Thread, bool Robot)
{
    // Clears the fields on every way out, but only after the handler's work. Until then a new
    // CheckMail is refused as already running, and a caller waiting for this run does not return
    // before the incoming mail is processed. The comparison leaves a different checker's fields
    // alone.
    struct Clear
    {
        TMailThreadManager *m;
        TCheckGetMailThread *t;
        ~Clear()
        {
            if (m->checker_ == t) {
                m->checker_ = nullptr;
                m->checkerRun_ = 0;
            }
        }
    } clear{this, Thread};

    const QString error = Thread->MailError();
    if (!error.isEmpty())
        fail(error);
    try {
        // The lock covers the fetch only; it is given back before parsing and the sending of
        // answers begin.
        if (DM)
            DM->UnLockCheckMail();
        if (!Robot) {
            if (!error.isEmpty())
                CreateHint(tx(T::FetchFailed), QString(), kErrorAlertSeconds, mtError);
            const int handled = Thread->DownloadedMessagesCount();
            if (handled > 0) {
                if (!IsApplicationInactive())
                    CreateHint(tx(T::Received).arg(handled), tx(T::MailHeader));
            } else if (!applicationInactive()) {
                CreateHint(tx(T::NothingNew), tx(T::MailHeader));
            }
        }
        // A set callback replaces the default processing: the parser and the answers then run only
        // if the callback starts them.
        if (OnFetchingEmailFinished)
            OnFetchingEmailFinished(Thread);
        else
            ProcessIncomingMail();
    } catch (const std::exception &e) {
        // Caught here so that a failing parser or callback does not throw out of the termination
        // handler; the text goes both to the failure list and to a hint.
        fail(errorText(e));
        if (Robot)
            CreateHint(tx(T::RoboFetchHandlerError) + errorText(e), QString(), -1, mtError);
        else
            CreateHint(errorText(e), QString(), -1, mtError);
    }
}

// --- Sending ------------------------------------------------------------------------------

void TMailThreadManager::SendMail(bool WaitFor)
{
    requestSend(false, WaitFor);
}

void TMailThreadManager::RoboSendMail(bool WaitFor)
{
    requestSend(true, WaitFor);
}

void TMailThreadManager::requestSend(bool Robot, bool WaitFor)
{
    if (!GoOnline())
        throw kw::Exception(tx(T::NoNetwork));
    if (excludedBySelectiveDispatch())
        return;
    // With a sender running, the request is only counted and the call returns at once, even with
    // WaitFor. senderEnded replays it.
    if (sender_) {
        if (sendRequests_ > kMaxWaitingRequests) {
            if (Robot)
                throw EGettingOtherMailInProgress(tx(T::RoboSendRunning));
            throw EGettingMailInProgress(tx(T::SendRunning));
        }
        ++sendRequests_;
        return;
    }
    // From a successful lock on, the release lies with startSender's catch block, with
    // senderEnded, or with StopThreads once the thread has ended.
    if (!dataModule().LockSendMail())
        throw EGettingOtherMailInProgress(tx(Robot ? T::RoboSendElsewhere : T::SendElsewhere));
    startSender(Robot, WaitFor);
}

void TMailThreadManager::startSender(bool Robot, bool WaitFor)
{
    TmailSenderThread *t = nullptr;
    try {
        TCustomIniFile &ini = mailSettings();
        t = new TmailSenderThread(mainWindowHandle(), ini.ReadInteger(kSection, QStringLiteral("SMTPIOHANDLERTYPE"), 0));
        if (ConfigureDatabase)
            t->ConfigureDatabase = ConfigureDatabase;
        if (!Robot)
            GetMailProgressForm();
        t->Host = ini.ReadString(kSection, QStringLiteral("SMTPServer"), QString());
        t->Password = mailPassword(ini, QStringLiteral("SMTPPassword1"));
        t->UserName = ini.ReadString(kSection, QStringLiteral("SMTPUserName"), QString());
        t->Port = ini.ReadInteger(kSection, QStringLiteral("SMTPPort"), 25);
        t->SetTimeout(kSenderTimeout);
        t->OnTerminate = [this, Robot](TCustomMailSenderThread *Thread) {
            senderEnded(static_cast<TmailSenderThread *>(Thread), Robot);
        };
    } catch (...) {
        delete t;
        if (DM)
            DM->UnLockSendMail();
        throw;
    }
    sender_ = t;
    const std::uint64_t run = senderRun_ = ++runs_;
    t->Resume();
    if (WaitFor)
        waitForSender(run);
}

void TMailThreadManager::senderEnded(TmailSenderThread *Thread, bool Robot)
{
    const QString error = Thread->MailError();
    if (!error.isEmpty())
        fail(error);
    // Does nothing when sender_ already points to another thread, so the catch block below can
    // call it after a replay without dropping the new sender.
    const auto clear = [&] {
        if (sender_ == Thread) {
            sender_ = nullptr;
            senderRun_ = 0;
        }
    };
    try {
        if (DM)
            DM->UnLockSendMail();
        if (!Robot) {
            if (!error.isEmpty())
                CreateHint(tx(T::SendFailed), QString(), kErrorAlertSeconds, mtError);
            const int sent = Thread->SentMessages();
            if (sent > 0 && !applicationInactive())
                CreateHint(tx(T::Sent).arg(sent), tx(T::MailHeader));
        }
        // Must come before the replay: with sender_ still set, requestSend would only count the
        // request again and no sender would start. The lock is released above for the same reason,
        // as the replay takes it anew.
        clear();
        // Several waiting requests become one run: with 4 counted, the counter goes to 0 and one
        // sender starts. It takes over the Robot flag of the run that ended, not that of the
        // requests.
        if (sendRequests_ > 0) {
            sendRequests_ = 0;
            requestSend(Robot, false);
        }
    } catch (const std::exception &e) {
        // Needed when the failure came before the clear above; otherwise sender_ would stay set
        // and later requests would only be counted.
        clear();
        fail(errorText(e));
        if (Robot)
            CreateHint(tx(T::RoboSendHandlerError) + errorText(e), QString(), -1, mtError);
        else
            CreateHint(errorText(e), QString(), -1, mtError);
    }
}

// --- Waiting ------------------------------------------------------------------------------

namespace {

// Keeps the application's events going until Done; a program end asked for meanwhile
// stops the thread (which still ends cleanly, through its handler).
void waitWithEvents(const std::function<bool()> &Done, const std::function<void()> &Stop)
{
    // Wakes the loop now and then, so an end request is seen without other events.
    QTimer wake;
    wake.start(200);
    bool stopAsked = false;
    // Done changes while processEvents runs, because the termination handlers run in this same
    // thread. After Stop the loop still goes on until Done holds, so the handler has finished its
    // work by then.
    while (!Done()) {
        if (!stopAsked && ProgramEndRequested()) {
            Stop();
            stopAsked = true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

} // namespace

// Compares run numbers rather than the pointer, since another event may start a new checker before
// Done is asked again. That one has a different number, so the wait for the old run still ends.
void TMailThreadManager::waitForChecker(std::uint64_t Run)
{
    waitWithEvents([&] { return checkerRun_ != Run; }, [&] {
        if (checker_)
            checker_->Terminate();
    });
}

// A replay gives senderRun_ a new number: when run 3 ends and its replay starts as run 4, the wait
// for run 3 is over and run 4 goes on unwatched.
void TMailThreadManager::waitForSender(std::uint64_t Run)
{
    waitWithEvents([&] { return senderRun_ != Run; }, [&] {
        if (sender_)
            sender_->Terminate();
    });
}

// Covers the answers too: checkerEnded starts their sender before it clears checker_, so the two
// fields are not both null between the fetch and the answers.
void TMailThreadManager::WaitForThreads()
{
    waitWithEvents([&] { return !checker_ && !sender_; }, [&] {
        if (checker_)
            checker_->Terminate();
        if (sender_)
            sender_->Terminate();
    });
}

// --- Exchanges ----------------------------------------------------------------------------

int TMailThreadManager::runParser()
{
    // Without a parser the result is 0, which makes ProcessIncomingMail send nothing.
    return MultiParserExecute ? MultiParserExecute() : 0;
}

namespace {

// One guarded step of an exchange: refusals as plain alerts, dial-up failures as
// error alerts, anything else as a notification; all under the step's header.
template <typename F>
void guardedStep(TMailThreadManager &Manager, const QString &Header, F &&Step,
                 const std::function<void(const QString &)> &Fail)
{
    // The first matching clause wins, so the specific types stand above std::exception. Refusals
    // because mail work is already running are shown but not passed to Fail, so they do not count
    // as failures of an unattended run.
    try {
        Step();
    } catch (const EPackagesFailed &e) {
        // The build has shown or stored its errors itself.
        Fail(e.message());
    } catch (const EGettingMailInProgress &e) {
        CreateHint(e.message(), Header);
    } catch (const EGettingOtherMailInProgress &e) {
        CreateHint(e.message(), Header);
    } catch (const EConnect &e) {
        Fail(e.message());
        CreateHint(e.message(), Header, kConnectAlertSeconds, mtError);
    } catch (const std::exception &e) {
        Fail(errorText(e));
        notify(errorText(e), Header);
    }
    (void)Manager;
}

} // namespace

void TMailThreadManager::DispatchMail(bool WaitFor)
{
    const auto failed = [this](const QString &t) { fail(t); };
    if (AppIniFile()->AutoGenerateUpdates()) {
        // The import from the trade program first, so the packages carry what it brought;
        // packages are still made when it fails.
        if (AppIniFile()->FullIntegrationCheckMailBefore() && TDMHooks::SyncTrade)
            guardedStep(*this, tx(T::SendSubject), [] { TDMHooks::SyncTrade(false, false, true); }, failed);
        guardedStep(*this, tx(T::SendSubject), [] { RaisePackageErrors(GenerateDataToAll(!applicationInactive())); },
                    failed);
    }
    // A parser failure is recorded and the exchange goes on. The returned count is not needed
    // here, as a send follows in any case.
    try {
        runParser();
    } catch (const std::exception &e) {
        fail(errorText(e));
        notify(errorText(e), tx(T::ParseSubject));
    }
    // With WaitFor the send ends before the fetch starts; without it both threads may run side by
    // side, and answers to the fetched mail are then counted as a waiting request if the sender is
    // still busy.
    guardedStep(*this, tx(T::SendSubject), [&] { SendMail(WaitFor); }, failed);
    guardedStep(*this, tx(T::FetchSubject), [&] { CheckMail(WaitFor); }, failed);
}

// Makes no packages and imports nothing, and fetches before it sends, the reverse of DispatchMail.
void TMailThreadManager::RoboDispatchMail(bool WaitFor)
{
    const auto failed = [this](const QString &t) { fail(t); };
    try {
        runParser();
    } catch (const std::exception &e) {
        fail(errorText(e));
        notify(errorText(e), tx(T::ParseSubject));
    }
    guardedStep(*this, tx(T::RoboFetchSubject), [&] { RoboCheckMail(WaitFor); }, failed);
    guardedStep(*this, tx(T::RoboSendSubject), [&] { RoboSendMail(WaitFor); }, failed);
}

void TMailThreadManager::ProcessIncomingMail()
{
    // Stays 0 when the parser throws, so a failed parse sends no answers from here.
    int toSend = 0;
    try {
        toSend = runParser();
    } catch (const std::exception &e) {
        fail(errorText(e));
        notify(errorText(e), tx(T::ParseAfterFetchSubject));
    }
    // Only reads the state of the line, so a dial-up connection that has dropped is not dialled
    // again for the answers.
    const bool online = AppIniFile()->SMTPConnectRAS() ? RASCONNECTED() : CheckOnline();
    if (!online || toSend <= 0)
        return;
    try {
        // Does not wait, because this runs inside the checker's termination handler.
        SendMail(false);
    } catch (const EGettingMailInProgress &e) {
        CreateHint(e.message(), tx(T::AnswersSubject));
    } catch (const EGettingOtherMailInProgress &e) {
        CreateHint(e.message(), tx(T::AnswersSubject));
    } catch (const std::exception &e) {
        fail(errorText(e));
        notify(errorText(e), tx(T::AnswersSubject));
    }
}

// --- Exit ---------------------------------------------------------------------------------

bool TMailThreadManager::StopThreads(int TimeoutMs)
{
    TCheckGetMailThread *checker = checker_;
    TmailSenderThread *sender = sender_;
    if (checker)
        checker->Terminate();
    if (sender)
        sender->Terminate();
    // One deadline serves both waits, and both threads were told to stop above, so they wind down
    // together. With 10000 ms, a checker that takes 7000 leaves the sender about 3000.
    const QDeadlineTimer deadline(TimeoutMs);
    bool allEnded = true;
    // A thread that ended is freed here with its lock released; its handler does not
    // run any more. One that still runs is left to itself: it frees itself if the
    // event loop ever runs again, and nothing it uses is freed under it.
    if (checker) {
        // Emptied before the wait, so a thread that outlives the manager cannot call back into a
        // deleted object.
        checker->OnTerminate = {};
        if (checker->wait(deadline)) {
            // Ownership passes to this function: with the flag still set, the thread could be
            // freed a second time. The lock is released only on this branch, since a thread that
            // still runs may still be fetching.
            checker->FreeOnTerminate = false;
            delete checker;
            if (DM)
                DM->UnLockCheckMail();
        } else {
            allEnded = false;
        }
        checker_ = nullptr;
        checkerRun_ = 0;
    }
    if (sender) {
        sender->OnTerminate = {};
        if (sender->wait(deadline)) {
            sender->FreeOnTerminate = false;
            delete sender;
            if (DM)
                DM->UnLockSendMail();
        } else {
            allEnded = false;
        }
        sender_ = nullptr;
        senderRun_ = 0;
    }
    // Requests still waiting are dropped, as no handler is left to replay them.
    sendRequests_ = 0;
    return allEnded;
}

// --- The process's manager ----------------------------------------------------------------

TMailThreadManager *GetMailThreadManager()
{
    if (!g_manager)
        g_manager = new TMailThreadManager;
    return g_manager;
}

bool FreeMailThreadManager(int TimeoutMs)
{
    if (!g_manager)
        return true;
    // The result has to be taken here, because the destructor's own StopThreads call finds the
    // fields already cleared and its answer is not passed on.
    const bool allEnded = g_manager->StopThreads(TimeoutMs);
    delete g_manager;
    g_manager = nullptr;
    // The log stays open while a thread may still write to it.
    if (allEnded)
        MailThreadSafeLogger()->CloseLog();
    return allEnded;
}

void DoDispatchMail(bool WaitFor)
{
    GetMailThreadManager()->DispatchMail(WaitFor);
}

void CheckDispatchMailParam(const TAppParamStr &Params)
{
    if (!Params.Find(QStringLiteral("dispatchmail")))
        return;
    TMailThreadManager *m = GetMailThreadManager();
    // Old failures are cleared first, so the exit status reflects this dispatch only.
    m->ClearFailures();
    DoDispatchMail(true);
    // The answers to what came are on their way too before an unattended run ends.
    m->WaitForThreads();
    const QStringList failures = m->Failures();
    if (failures.isEmpty())
        return;
    // Standard error and the start-up log, where the run's caller looks.
    for (const QString &f : failures)
        kw::widgets::reportUnattended(QStringLiteral("dispatchmail: ") + f);
    ReportStartUpStepFailed();
}

void InstallMailThreadManager()
{
    // The hooks look the manager up when they fire instead of keeping a pointer, so installing
    // them creates none. The robot and store hooks and the frame command pass false and return
    // without waiting for the threads; only the switch waits.
    TStartUpHooks::CheckDispatchMailParam = [](const TAppParamStr &Params) { CheckDispatchMailParam(Params); };
    TDMHooks::RoboDispatchMail = [] { GetMailThreadManager()->RoboDispatchMail(false); };
    TMailStoreHooks::RoboSendMail = [] { GetMailThreadManager()->RoboSendMail(false); };
    RegisterFrameCommand(QStringLiteral("ActionDispatchMail"), [] { DoDispatchMail(false); });
}
