#pragma once

// The mail sender: a background thread that sends the outbox (folder 3) over SMTP,
// one message at a time, on a Firebird connection of its own.
//
// Each message's row is locked in the write transaction (no wait) before it goes, so a
// second workstation's sender cannot send it at the same time; it is marked sent
// (PRC_MAIL_SEND_MESSAGE, committed) only after the server accepted it. A run that
// dies between the two sends the message again next time with the same Message-Id,
// and the receiving checker drops the copy.
//
// The thread is created suspended and frees itself when it ends (after OnTerminate
// ran in the main thread). It writes the mail journal (operation "SEND", local log
// "SMTP") and its progress counter, and touches nothing else of the main thread.

#include "mail/MailDispatchProgressCounterUnit.h"
#include "platform/inet/SmtpClient.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class TTolmarMessage;

namespace kw::fb {
class Database;
class Query;
class Transaction;
} // namespace kw::fb

class TCustomMailSenderThread : public TMailProgressThread
{
public:
    TCustomMailSenderThread(quintptr MainWindowHandle, int IOHandlerType);
    ~TCustomMailSenderThread() override;

    QString Host;
    int Port = 25;
    QString UserName;  // empty: no authentication
    QString Password;
    // Trusted certificates; from "security"/"MailCAFile" at creation, the system's when empty.
    QString CAFile;
    bool LoggedIn = false;

    int Timeout() const { return timeout_; }
    void SetTimeout(int Milliseconds);
    int IOHandlerType() const { return ioHandlerType_; }
    QString MailError() const;
    int SentMessages() const { return sentMessages_; }

    kw::inet::SmtpClient &SMTP() { return smtp_; }

    bool FreeOnTerminate = true;
    std::function<void(TCustomMailSenderThread *)> OnTerminate;

    void Terminate() override;
    void ConnectAndLogin();

protected:
    void Log(QChar Mark, const QString &Text);
    void SetMailError(const QString &Text);

    kw::inet::SmtpClient smtp_;
    int messageCount_ = 0;
    qint64 messagesSize_ = 0;
    std::atomic<int> sentMessages_{0};
    std::atomic<bool> InMessageOperation{false};

private:
    mutable std::mutex errorMutex_;
    QString mailError_;
    int timeout_ = 60000;
    int ioHandlerType_ = 0;
    [[maybe_unused]] quintptr mainWindow_ = 0;
};

class TmailSenderThread : public TCustomMailSenderThread
{
public:
    TmailSenderThread(quintptr MainWindowHandle, int IOHandlerType);
    ~TmailSenderThread() override;

    // Fills the parameters of the thread's own database (in the thread); at creation
    // it copies the logged-in user's when a user is logged in.
    std::function<void(kw::fb::Database &)> ConfigureDatabase;

    // The run, in the calling thread (run() calls it in the thread).
    void Execute();
    // Connections opened by this run.
    int Connections() const { return connections_; }

protected:
    void run() override;
    // Locks the row in the write transaction without committing.
    void LockMessage(int ID);
    // Outbox -> sent with the Message-Id, committed (which releases the lock).
    void MarkMessageSent(int ID, const QString &MessageId);

private:
    void release();

    std::unique_ptr<kw::fb::Database> db_;
    std::unique_ptr<kw::fb::Transaction> trRead_;
    std::unique_ptr<kw::fb::Transaction> trWrite_;
    std::unique_ptr<kw::fb::Query> query_;
    std::atomic<int> connections_{0};
};

// The reply text that pauses sending until the next run.
inline const char *const MailQuotaExceededText = "message sending quota exceeded, try later";
