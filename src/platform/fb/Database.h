#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/fb/FbError.h"

namespace Firebird {
class IAttachment;
}

namespace kw::fb {

class Transaction;

struct ServerConnections;

// Gives up a connection from another thread than its own: for work that runs on
// a thread of its own and that its caller stops waiting for (a server that no
// longer answers). From cancel() on, the connection's calls under way and to
// come fail at once (the client's side of the connection is closed, so nothing
// waits for the server; the server rolls back what the connection left open),
// and an attach under way is dropped as soon as it returns. A cancelled
// connection stays cancelled: its Database never connects again. The closing
// of a program gives up every connection through a server the same way
// (giveUpServersAfter).
class ConnectionCanceller
{
public:
    void cancel();
    bool cancelled() const;

private:
    friend class Database;
    friend struct ServerConnections;
    // Closes the client's side of the connection it holds now; false without one.
    bool closeClientSide();
    mutable std::mutex mutex_;
    Firebird::IAttachment *attachment_ = nullptr;
    bool cancelled_ = false;
};

// One connection (attachment) to a Firebird database. The name is a file path
// for the embedded engine, or "server/port:path" / "server:alias" for a server.
// Text travels as UTF8 on the wire whatever the database's character set.
// An attachment belongs to the thread that opened it and is never shared:
// using it from another thread raises FbError.
class Database : public QObject
{
    Q_OBJECT
public:
    explicit Database(QObject *parent = nullptr);
    ~Database() override;

    void setDatabaseName(const QString &name) { name_ = name; }
    QString databaseName() const { return name_; }
    void setUserName(const QString &user) { user_ = user; }
    QString userName() const { return user_; }
    void setPassword(const QString &password) { password_ = password; }
    QString password() const { return password_; }
    void setRoleName(const QString &role) { role_ = role; }
    QString roleName() const { return role_; }
    // Character set of the connection (default UTF8; texts are converted to it).
    void setCharSet(const QString &charSet) { charSet_ = charSet; }
    QString charSet() const { return charSet_; }
    // The client library the connection was asked for. The program always
    // uses the client it was built against; the name is kept for display.
    void setLibraryName(const QString &name) { library_ = name; }
    QString libraryName() const { return library_; }
    void setSqlDialect(int dialect) { dialect_ = dialect; }
    int sqlDialect() const { return dialect_; }
    // Seconds the client waits for a server to take a new connection up (to
    // answer its first packet) before it gives the attach up; 180 by default, the
    // client's own default. An attach that a server left unanswered that long
    // raises FbError of kind NoAnswer. Connections to a file (the embedded
    // engine) do not use it.
    void setConnectTimeout(int seconds) { connectTimeout_ = seconds; }
    int connectTimeout() const { return connectTimeout_; }
    // Every setting above, to make another connection like this one (on another thread too).
    struct Settings
    {
        QString name, user, password, role, charSet, library;
        int dialect = 3;
        int connectTimeout = 180;
    };
    Settings settings() const;
    void applySettings(const Settings &settings);

    // Connects (raises FbError with the engine's message on failure).
    void open();
    // Rolls back every active transaction of the connection and detaches.
    void close();
    bool connected() const { return attachment_ != nullptr && !lost_; }
    // Whether databaseName() names a database on a server ("server/port:path",
    // "server:alias") rather than a file.
    bool onServer() const;
    // What gives this connection up from another thread (one for the object's whole life).
    std::shared_ptr<ConnectionCanceller> canceller() const { return canceller_; }
    // True between a detected loss of the connection and its restoration.
    bool isConnectionLost() const { return lost_; }

    // Creates the database file named by databaseName() and stays connected to it.
    void createDatabase(int pageSize = 8192, const QString &defaultCharSet = QStringLiteral("WIN1251"));
    // Drops the connected database.
    void dropDatabase();

    // Asks the server whether the connection is alive; a dead one is handled
    // as lost (see connectionLost()). Returns whether it is alive.
    bool ping();
    // Detaches whatever is left of the connection and connects again.
    // Returns true on success and emits connectionRestored().
    bool restoreConnection();
    // Milliseconds to wait after a lost connection before reconnecting by
    // itself (on its timer, or at the first use of the connection after the
    // wait, on the connection's thread, when work keeps the timer from running);
    // a negative value switches automatic reconnection off.
    void setRestoreWait(int ms) { restoreWait_ = ms; }
    int restoreWait() const { return restoreWait_; }

    // The attachment for the layer's own use; checks connection and thread.
    Firebird::IAttachment *attachment();
    // Counts (re)connections, so statements know when their handles went stale.
    quint64 generation() const { return generation_; }

    // Called by the layer with every engine error; a lost connection is noted
    // here (signal, automatic restore). The error is not swallowed.
    void noteError(const FbError &e);

    // Attachment id as the server numbers it (0 when not connected).
    qint64 attachmentId();

    void registerTransaction(Transaction *t);
    void unregisterTransaction(Transaction *t);

Q_SIGNALS:
    void beforeConnect();
    void afterConnect();
    void beforeDisconnect();
    void connectionLost();
    void connectionRestored();

private:
    void attach(bool create, int pageSize, const QString &defaultCharSet);
    // Hands a new attachment to the canceller (and, through a server, to the
    // program's closing); false when the connection was cancelled meanwhile.
    bool publish(Firebird::IAttachment *att);
    // Takes the attachment from the canceller once this object has let go of it.
    void unpublish(Firebird::IAttachment *att);
    void detach(bool force);
    // Closes the client's side of a connection the server has ended, so that
    // releasing what belonged to it never waits for the server.
    void abandonConnection();
    void scheduleRestore();

    QString name_, user_, password_, role_;
    QString charSet_ = QStringLiteral("UTF8");
    QString library_;
    int dialect_ = 3;
    int connectTimeout_ = 180;
    int restoreWait_ = 25000;
    Firebird::IAttachment *attachment_ = nullptr;
    QThread *thread_ = nullptr;
    bool lost_ = false;
    quint64 generation_ = 0;
    QVector<Transaction *> transactions_;
    QTimer restoreTimer_;
    QDeadlineTimer restoreDue_;
    bool restoring_ = false;
    bool attaching_ = false;
    std::shared_ptr<ConnectionCanceller> canceller_ = std::make_shared<ConnectionCanceller>();
};

// The server part of a database name ("server/port" of "server/port:path",
// "server" of "server:alias"); empty for a file.
QString serverOfDatabaseName(const QString &name);

// How a thread waits for its own attach to a server (see AttachWaitScope): it is
// given the server's name and a function that tells whether the attach has
// ended, and returns true once it has, false to give the attach up.
using AttachWait = std::function<bool(const QString &server, const std::function<bool()> &ended)>;

// While a scope lives, every attach to a server made by its thread (open(), a
// reconnection) runs on a helper thread while the thread that asked waits in
// `wait`, which may keep the thread's events going (its windows stay drawn and
// answer) and give the attach up. Attempts that the server leaves unanswered for
// the connect time-out are made again as long as the wait goes on. An attach
// given up raises FbError of kind NoAnswer; whatever connection the helper still
// makes is dropped. The connection belongs to the thread that asked, as with a
// plain open(). Scopes nest; the innermost one counts.
class AttachWaitScope
{
public:
    explicit AttachWaitScope(AttachWait wait);
    ~AttachWaitScope();
    AttachWaitScope(const AttachWaitScope &) = delete;
    AttachWaitScope &operator=(const AttachWaitScope &) = delete;
    const AttachWait &wait() const { return wait_; }

private:
    AttachWait wait_;
    AttachWaitScope *outer_;
};

// The threads that talk to a server for work nobody may wait for any more
// (AttachWaitScope's helpers, BackgroundConnection): the client library holds
// the process's end until an attach under way returns. Waits up to `wait` for
// every such thread to end; false when some still run.
bool waitForConnectionThreads(std::chrono::milliseconds wait);

// The client library sets up handlers for SIGINT and SIGTERM at the first
// attachment of the process, and they end every connection at once, even in a
// program that handles these signals itself. This lets the library do that
// set-up now (it does it only once) and puts the previous handlers back, so the
// library never takes the signals. Call it before installing the program's own
// handlers and before the first connection.
void keepSignalsFromClient();

// The closing of a program asked to end never waits for a server without a bound.
// From `wait` after the call on (of several calls, the earliest time holds), every
// connection through a server that is still open is given up on the client's side
// (as ConnectionCanceller gives one up), whatever its thread waits for: a
// statement, the cancel of an event request, a rollback, the detach; the
// connections of BackgroundConnection and of AttachWaitScope alike. Each is named
// on standard error. The server rolls back what such a connection left open, as
// it does for a program that was killed. From then on no connection through a
// server is opened ("the program is ending"), and an attach a silent server left
// unanswered is not tried again. Connections of the embedded engine are not
// touched: it answers within the process. Any thread may call it.
void giveUpServersAfter(std::chrono::milliseconds wait);
// Takes that back, so that connections are opened and kept again (tests).
void stopGivingUpServers();
// True once that time has come: a connection lost now was given up by the
// program itself and is not restored.
bool serversGivenUp();

// The version of the Firebird client library the program runs with ("3.0").
QString clientLibraryVersion();

}  // namespace kw::fb
