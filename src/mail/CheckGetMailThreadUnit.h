#pragma once

// The mail checker: a background thread that fetches the exchange mailbox over POP3
// and stores every new message in the inbox (MAIL_MESSAGES), on a Firebird
// connection of its own.
//
// Nothing is lost or doubled:
//  - a message is marked for deletion on the server only after it was stored and
//    committed, found stored already, or filtered out; the marks take effect only
//    when the session ends with QUIT, so a run that dies on the way leaves every
//    message on the server, and the next run finds the stored ones by Message-Id;
//  - a message without a Message-Id is stored under "<" + SHA-256 of its bytes +
//    "@no-message-id>", so it is kept and found again like any other.
//
// With ReconnectAfterMSG the run reconnects after a large message (or a pass of
// large ones), committing what was deleted so far; a pass that neither stores nor
// deletes anything ends the run instead of reconnecting without end.
//
// The thread is created suspended and frees itself when it ends (after OnTerminate
// ran in the main thread). It writes the mail journal (operation "FETCH", local log
// "POP3") and its progress counter, and touches nothing else of the main thread.

#include "mail/MailDispatchProgressCounterUnit.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "platform/inet/Pop3Client.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class TTolmarMessage;

namespace kw::fb {
class Database;
class Query;
class Transaction;
} // namespace kw::fb

// The password request to the main window (a blocking call into the main thread).
constexpr unsigned WM_MAIL_ASK_PASSWORD = 0x8000 + 0x4A;

class TmyPOP3 : public kw::inet::Pop3Client
{
public:
    // LIST: one line per message, "number size", into Lines.
    void List(QStringList &Lines);
    using kw::inet::Pop3Client::List;
    // Connects and logs in with user name and password.
    void Login() { Connect(); }
};

class TCustomMailThread : public TMailProgressThread
{
public:
    // IOHandlerType 1 selects implicit TLS; anything else the plain port (with STLS
    // when the server offers it).
    TCustomMailThread(quintptr MainWindowHandle, int IOHandlerType);
    ~TCustomMailThread() override;

    int Port = 110;
    QString Host;
    QString UserName;
    QString Password;
    // Read and kept; no proxy is used (see the README).
    int SocksPort = 0;
    QString SocksServer;
    // Trusted certificates for TLS; taken from the program setting
    // "security"/"MailCAFile" at creation, the system's when empty.
    QString CAFile;
    bool LoggedIn = false;

    QString MailError() const;
    int Timeout() const { return timeout_; }
    // Sets the connect and the read time-out of the client (milliseconds).
    void SetTimeout(int Milliseconds);
    int IOHandlerType() const { return ioHandlerType_; }

    int MessageCount() const { return messageCount_; }
    int NewMessagesCount() const { return newMessagesCount_; }
    qint64 NewMessagesSize() const { return newMessagesSize_; }
    quintptr MainWindowHandle() const { return mainWindow_; }
    // The LIST reply lines of the last pass.
    QStringList ListLines() const;

    TmyPOP3 &POP3() { return pop3_; }

    // Frees the object once it has ended (after OnTerminate). On by default.
    bool FreeOnTerminate = true;
    // Runs in the main thread when the thread has ended.
    std::function<void(TCustomMailThread *)> OnTerminate;

    // The answer to the password request: 1 when the handler has put a new user name
    // and password into the thread. No window of the program handles it, so the
    // answer is 0 unless a handler is installed.
    static std::function<int(TCustomMailThread *)> PasswordRequest;

    // Stops the work: a running transfer is aborted at once.
    void Terminate() override;

    void ConnectAndLogin();

protected:
    void Log(QChar Mark, const QString &Text);
    void SetMailError(const QString &Text);
    // Asks the main thread for a new password; returns its answer.
    int AskPassword();

    TmyPOP3 pop3_;
    int messageCount_ = 0;
    int mailBoxSize_ = 0;
    qint64 newMessagesSize_ = 0;
    int newMessagesCount_ = 0;
    QStringList listLines_;

private:
    mutable std::mutex errorMutex_;
    QString mailError_;
    int timeout_ = 60000;
    int ioHandlerType_ = 0;
    quintptr mainWindow_ = 0;
};

class TCustomDataBaseMailThread : public TCustomMailThread
{
public:
    TCustomDataBaseMailThread(quintptr MainWindowHandle, int IOHandlerType);
    ~TCustomDataBaseMailThread() override;

    bool OnlyTolmarMail = false;
    bool ReconnectAfterMSG = false;
    // Messages larger than this (by their LIST size, or found larger while read) are not
    // fetched: they stay on the server, the journal names their size and sender, and one
    // notification says why. 0: no limit.
    qint64 MaxMessageSize = 0;  // set from kMailDefaultMaxMessageSizeMB at creation
    int DownloadedMessagesCount() const { return downloaded_; }

    // Fills the connection parameters of the thread's own database; runs in the
    // thread before it connects. At creation it copies the logged-in user's
    // parameters when a user is logged in.
    std::function<void(kw::fb::Database &)> ConfigureDatabase;

    // Whether a received message with that Message-Id is stored.
    bool MessageExists(TTolmarMessage &Message);
    // Stores the message in the inbox and commits. `Raw` is the message as received
    // (stored whole); empty: the message as the object writes it.
    virtual void SaveMessage(TTolmarMessage &Message, const QByteArray &Raw = QByteArray());

protected:
    // A message over MaxMessageSize: journal entry, and a notification unless one was
    // made for this message already.
    void ReportTooLarge(qint64 Size, const TTolmarMessage &Header);
    // The thread's own connection (created in the thread on first use).
    void OpenDataBase();
    void CloseDataBase();
    // Frees the connection objects (in the thread that used them).
    void ReleaseDataBase();
    bool DataBaseConnected() const;

    std::unique_ptr<TTolmarMessage> Message;
    std::atomic<int> downloaded_{0};
    std::atomic<bool> InGettingMessage{false};

private:
    void ensureDataBase();

    std::unique_ptr<kw::fb::Database> db_;
    std::unique_ptr<kw::fb::Transaction> tr_;
    std::unique_ptr<kw::fb::Query> query_;
};

class TCheckGetMailThread : public TCustomDataBaseMailThread
{
public:
    using TCustomDataBaseMailThread::TCustomDataBaseMailThread;
    ~TCheckGetMailThread() override;

    // The run, in the calling thread (run() calls it in the thread).
    void Execute();

    // Connections opened by this run (for the journal and for tests).
    int Connections() const { return connections_; }

protected:
    void run() override;

private:
    std::atomic<int> connections_{0};
};

// The Message-Id a message without one is stored under.
QString NoMessageIdReplacement(const QByteArray &MessageBytes);
