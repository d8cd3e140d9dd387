#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/fb/Database.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

namespace kw::test {

// The database every test starts from: built once per build tree from
// db/schema (again whenever a script changes), under a file lock so parallel
// test processes build it only once. Returns its path; raises on failure.
QString templateDatabasePath();

// A folder `name` below `dir` with the schema scripts as the release that ended
// with script `upTo` shipped them: those of db/schema up to that number, each
// replaced by its first release where tests/support/data keeps one
// ("<number>_<name>.first-release.sql"). Returns its path.
QString earlierSchema(const TempDir &dir, const QString &name, int upTo);

// A private copy of the template database for one test (embedded engine).
class TestDatabase
{
public:
    // Copies the template into `dir` under `fileName`.
    explicit TestDatabase(const TempDir &dir, const QString &fileName = QStringLiteral("test.fdb"));
    QString path() const { return path_; }
    // Sets the name and the user of a connection to this database (not connected).
    void configure(kw::fb::Database &db) const;
    // A new connection, already open, owned by the caller.
    std::unique_ptr<kw::fb::Database> connect() const;

private:
    QString path_;
};

// A Firebird server started for the test as a child process: private
// configuration and security database in its own folder, a free loopback
// port, user SYSDBA with password "masterkey" (test-only). Stopped and
// removed with the object.
class FirebirdServer
{
public:
    // Which account the server runs as: the test's own, or (OwnAccount) the
    // server user of LoopbackServer.h (nobody under root), as a system's server
    // runs under an account of its own and reads only what that account may.
    enum class Account { TestUser, OwnAccount };
    explicit FirebirdServer(Account RunAs = Account::TestUser);
    ~FirebirdServer();
    FirebirdServer(const FirebirdServer &) = delete;
    FirebirdServer &operator=(const FirebirdServer &) = delete;

    // Text added to the server's databases.conf when it starts (an alias entry
    // with settings of its own, such as ExternalFileAccess).
    void addDatabasesConf(const QString &text) { extraDatabasesConf_ += text; }
    // Text added to the server's firebird.conf when it starts.
    void addFirebirdConf(const QString &text) { extraFirebirdConf_ += text; }
    // A further user of the server (Srp), made when it starts; with createDatabases
    // it may create databases (the program's technical account needs that).
    void addUser(const QString &name, const QString &password, bool createDatabases);
    // Starts the server; false (with errorString()) when it could not start.
    bool start();
    // Stops the server as its service would be stopped; its databases stay.
    void stop();
    // Starts the stopped server again on the same port.
    bool restart();
    bool isRunning() const;
    // Freezes the running server (SIGSTOP), as a hung server machine or a network
    // that drops packets looks to its clients: connections stay open and new ones
    // are taken by the system, but nothing is answered. resume() (SIGCONT) lets it
    // answer what waited; stop() and the destructor resume it first.
    void pause();
    void resume();
    bool paused() const;
    // The server's process id (0 when it does not run).
    qint64 processId() const;
    QString errorString() const { return error_; }
    quint16 port() const;
    QString root() const { return dir_.path(); }
    // "127.0.0.1/<port>:<path>" for a file path.
    QString connectionString(const QString &path) const;
    // Copies the template database into the server's folder; returns the connection string.
    QString createDatabase(const QString &fileName = QStringLiteral("server.fdb"));
    // A connection through the server (not opened) with SYSDBA credentials.
    void configure(kw::fb::Database &db, const QString &connection) const;
    static QString user() { return QStringLiteral("SYSDBA"); }
    static QString password() { return QStringLiteral("masterkey"); }

    // Under OwnAccount with the tests run as root: the server's account name
    // (nobody); otherwise empty (the server is the test's own user).
    QString accountName() const;

private:
    Account runAs_;
    TempDir dir_;
    std::unique_ptr<LoopbackServer> server_;
    QString error_;
    QString extraDatabasesConf_;
    QString extraFirebirdConf_;
    QString extraUsers_;
};

// Lets a server held by pause() answer again (SIGCONT to `pid`) once `after` has
// passed while the guard lives: a client that would wait for ever fails its test
// instead of holding it. fired() says whether the guard had to.
class ResumeServerAfter
{
public:
    ResumeServerAfter(qint64 pid, std::chrono::milliseconds after);
    ~ResumeServerAfter();
    ResumeServerAfter(const ResumeServerAfter &) = delete;
    ResumeServerAfter &operator=(const ResumeServerAfter &) = delete;
    bool fired() const { return fired_; }

private:
    std::atomic<bool> fired_{false};
    std::promise<void> gone_;
    std::thread thread_;
};

// Runs the calling thread's events until done() holds or `ms` have passed;
// returns done().
bool runEventsUntil(const std::function<bool()> &done, int ms);

}  // namespace kw::test
