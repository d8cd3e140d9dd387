#pragma once

// The mail thread manager: the one way into mail work. The user's "Доставить
// почту", the dispatcher window, scripts, the automation server, the mail robot
// timer, the mail store's automatic sending and the switch dispatchmail all come
// here. It runs in the main thread only and
//  - decides whether the machine is online (dialling when the settings ask for it),
//  - takes the workstation-wide locks "checkmail" and "sendmail",
//  - reads the exchange mailbox settings kept in the database (section TolmarMail),
//  - starts at most one mail checker and one mail sender,
//  - and, when a thread ends, releases its lock, shows the result, works the
//    incoming mail through and replays the send requests made meanwhile.
//
// The threads report back only through their termination handlers, which run in
// the main thread. At exit the manager stops running threads (their clients abort)
// and waits for them for a while; a thread that still runs then is left alone and
// never freed under it.

#include "mail/MailExceptions.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class QThread;
class TAppParamStr;
class TCheckGetMailThread;
class TClockTimer;
class TmailSenderThread;

namespace kw::fb {
class Database;
} // namespace kw::fb

// Texts the manager raises and shows.
namespace MailManagerText {
inline const char *const NoNetwork = "Нет доступа к сети!";
inline const char *const FetchRunning = "Получение почты уже идет!";
inline const char *const FetchElsewhere = "Происходит получение почты другим пользователем";
inline const char *const SendRunning = "Отправка почты уже идет!";
inline const char *const SendElsewhere = "Происходит доставка почты другим пользователем";
inline const char *const RoboFetchRunning = "Робот: Происходит получение почты";
inline const char *const RoboFetchElsewhere = "Робот: Происходит получение почты другим пользователем";
inline const char *const RoboSendRunning = "Robot: доставка почты уже идет";
inline const char *const RoboSendElsewhere = "Robot: Происходит доставка почты другим пользователем";
inline const char *const FetchFailed = "При получении почты произошла ошибка!\r\nПодробности смотрите в журнале работы.";
inline const char *const SendFailed = "При отправке почты произошла ошибка!\r\nПодробности смотрите в журнале работы.";
inline const char *const Received = "Получено сообщений - %1";
inline const char *const Sent = "Отправлено сообщений - %1";
inline const char *const NothingNew = " Нет новых сообщений ";
inline const char *const MailHeader = "Почта Kavit";
inline const char *const ParseSubject = "Обработка входящей почты";
inline const char *const ParseAfterFetchSubject = "Обработка почты по приходу";
inline const char *const AnswersSubject = "Отправка ответов на входящую почту";
inline const char *const SendSubject = "Доставка почты";
inline const char *const FetchSubject = "Получение почты";
inline const char *const RoboFetchSubject = "Автомат.получение почты";
inline const char *const RoboSendSubject = "Автомат.доставка почты";
inline const char *const RoboFetchHandlerError = "Ошибка при выполнении RoboPOP3ThreadTerminate: ";
inline const char *const RoboSendHandlerError = "Ошибка при выполнении RoboSMTPThreadTerminate: ";
inline const char *const CallFailed = "Работа с почтой завершилась с ошибками: ";
} // namespace MailManagerText

class TMailThreadManager : public QObject
{
public:
    TMailThreadManager();
    ~TMailThreadManager() override;
    TMailThreadManager(const TMailThreadManager &) = delete;
    TMailThreadManager &operator=(const TMailThreadManager &) = delete;

    // With WaitFor the call keeps the application's events going until the thread it
    // started has ended and its termination handler has run.
    void CheckMail(bool WaitFor = false);
    void SendMail(bool WaitFor = false);
    void RoboCheckMail(bool WaitFor = false);
    void RoboSendMail(bool WaitFor = false);
    // The user's exchange: optional integration import and update packages, the
    // incoming mail worked through, send, then fetch. Each step is guarded by itself;
    // what failed (a package build among it) is kept in Failures().
    void DispatchMail(bool WaitFor);
    // The robot's exchange: incoming mail worked through, fetch, then send.
    void RoboDispatchMail(bool WaitFor);
    // After a fetch: the multi-parser, then the answers sent when the machine is online.
    void ProcessIncomingMail();
    // Online: an interface other than loopback with an address (IsNetworkOnline).
    bool CheckOnline();
    // Dials when SMTPConnectRAS asks for it (and arms the disconnect timer);
    // otherwise CheckOnline.
    bool GoOnline();

    TCheckGetMailThread *Checker() const { return checker_; }
    TmailSenderThread *Sender() const { return sender_; }
    // Send requests made while a sender ran (replayed once when it ends).
    int SendRequestCount() const { return sendRequests_; }
    // Hangs up an idle dial-up connection 5 s after the last mail thread (main thread).
    TClockTimer *DisconnectTimer() const { return disconnectTimer_; }

    // Called with the checker when a fetch ended; unset, ProcessIncomingMail runs.
    std::function<void(QThread *)> OnFetchingEmailFinished;
    // Kept for callers that watch sending and fetching; the manager never raises them.
    std::function<void(QThread *)> OnSendingEmailStarted, OnSendingEmailFinished, OnFetchingEmailStarted;

    // The threads' own database connections; unset, they take the logged-in
    // user's parameters.
    std::function<void(kw::fb::Database &)> ConfigureDatabase;

    // Failures of the operations since the last ClearFailures(): what the steps of an
    // exchange reported and the threads' errors. The unattended dispatch reads them.
    const QStringList &Failures() const { return failures_; }
    void ClearFailures() { failures_.clear(); }

    // Keeps the application's events going until neither a checker nor a sender runs
    // (such as the answers sent after a fetch); a program end request stops them.
    void WaitForThreads();

    // Asks the running threads to stop and waits for them up to TimeoutMs; their
    // locks are released. True when no thread is left running.
    bool StopThreads(int TimeoutMs);

    // Runs the multi-parser over the inbox; returns how many packages it stored to
    // be sent in this run. Unset, nothing is parsed.
    static std::function<int()> MultiParserExecute;

private:
    void startChecker(bool Robot, bool WaitFor);
    // The tests SendMail and RoboSendMail share; they differ only in their texts.
    void requestSend(bool Robot, bool WaitFor);
    void startSender(bool Robot, bool WaitFor);
    void checkerEnded(TCheckGetMailThread *Thread, bool Robot);
    void senderEnded(TmailSenderThread *Thread, bool Robot);
    void waitForChecker(std::uint64_t Run);
    void waitForSender(std::uint64_t Run);
    void disconnectTimerTick();
    int runParser();
    void fail(const QString &Text);

    TCheckGetMailThread *checker_ = nullptr;
    TmailSenderThread *sender_ = nullptr;
    std::uint64_t checkerRun_ = 0;  // the run of the running checker, 0 when none
    std::uint64_t senderRun_ = 0;
    std::uint64_t runs_ = 0;
    std::int32_t sendRequests_ = 0;
    TClockTimer *disconnectTimer_ = nullptr;
    QStringList failures_;
};

// The process's manager, created on first use.
TMailThreadManager *GetMailThreadManager();
// At exit: stops and waits for the running threads (up to TimeoutMs), then frees the
// manager. When a thread still runs, the manager's mail journal and thread list stay
// as they are for it. True when no thread was left running.
bool FreeMailThreadManager(int TimeoutMs = 10000);
// DispatchMail of the process's manager.
void DoDispatchMail(bool WaitFor);
// The switch dispatchmail: a full dispatch, waited for with the answers it starts. Failures go to the
// unattended reporter (standard error and the start-up log) and make the run end with a failure status.
void CheckDispatchMailParam(const TAppParamStr &Params);

// Wires the manager into the program: the switch dispatchmail, the mail robot
// timer, the mail store's automatic sending and "Доставить почту".
void InstallMailThreadManager();
