#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <chrono>

#include "platform/fb/FbError.h"

namespace Firebird {
class IAttachment;
}

namespace kw::fb {

class Transaction;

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

    // Connects (raises FbError with the engine's message on failure).
    void open();
    // Rolls back every active transaction of the connection and detaches.
    void close();
    bool connected() const { return attachment_ != nullptr && !lost_; }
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
    void detach(bool force);
    // Closes the client's side of a connection the server has ended, so that
    // releasing what belonged to it never waits for the server.
    void abandonConnection();
    void scheduleRestore();

    QString name_, user_, password_, role_;
    QString charSet_ = QStringLiteral("UTF8");
    QString library_;
    int dialect_ = 3;
    int restoreWait_ = 25000;
    Firebird::IAttachment *attachment_ = nullptr;
    QThread *thread_ = nullptr;
    bool lost_ = false;
    quint64 generation_ = 0;
    QVector<Transaction *> transactions_;
    QTimer restoreTimer_;
    QDeadlineTimer restoreDue_;
    bool restoring_ = false;
};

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
// (as a lost one is), whatever its thread waits for: a statement, the cancel of an
// event request, a rollback, the detach. Each is named on standard error. The
// server rolls back what such a connection left open, as it does for a program
// that was killed. From then on no connection is opened ("the program is
// ending"). Connections of the embedded engine are not touched: it answers
// within the process. Any thread may call it.
void giveUpServersAfter(std::chrono::milliseconds wait);
// Takes that back, so that connections are opened and kept again (tests).
void stopGivingUpServers();
// True once that time has come: a connection lost now was given up by the
// program itself and is not restored.
bool serversGivenUp();

// The version of the Firebird client library the program runs with ("3.0").
QString clientLibraryVersion();

}  // namespace kw::fb
