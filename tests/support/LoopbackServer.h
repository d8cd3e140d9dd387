#pragma once

#include "support/TempDir.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace kw::test {

// A free TCP port on 127.0.0.1 at the time of the call.
quint16 freeLoopbackPort();

// How long a rig waits for a server it started to be ready (its port answering, its
// ready line printed) before it gives up. The rigs wait for readiness, not for a time:
// a server that is ready goes on at once, and the bound is one a loaded two-core
// machine never reaches (Firebird took over 20 s there at a load of 15), well inside
// a test's own time limit.
inline constexpr int kServerReadyWaitMs = 180000;

// "after 12.3 s": how long a wait that began at `startedMs` (QDeadlineTimer::current)
// has lasted, for the message of a rig that gives up.
QString waitedText(qint64 startedMs);

// A port is only free when it is picked: a test running beside may bind it
// before the server does. Calls `startOnce` (which picks its ports afresh) up to
// five times while the failure that `error` describes is a port in use.
template <typename StartOnce, typename Error>
bool startOnFreshPorts(StartOnce startOnce, Error error)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (startOnce())
            return true;
        if (!error().contains(QLatin1String("already in use"), Qt::CaseInsensitive))
            return false;
    }
    return false;
}

// Servers of the tests run as the test's user; under root (which some refuse) as
// nobody/nogroup through setpriv. These tell which, and hand a server its folders.
bool testsRunAsRoot();
// Gives a folder tree (or a file) to nobody/nogroup when the tests run as root.
void giveTreeToServerUser(const QString &path);
// The user and group servers run as (nobody/nogroup under root).
QString serverUserName();
QString serverGroupName();
// The program and arguments that start `program` as the server user.
QString serverUserProgram(const QString &program);
QStringList serverUserArguments(const QString &program, const QStringList &arguments);
// A file of the source tree that a server reads (its script, a configuration), as
// a path the server user can read: under root a copy in `folder` (a rig folder
// given to that user), since the clone may lie below a folder only its owner
// enters (mode 700, as /root is); otherwise the file itself.
QString serverReadablePath(const QString &file, const QString &folder);

// The folder below which rigs of servers run as the server user are made: the
// temporary folder, unless under root the server user cannot pass through it
// (a private TMPDIR of mode 700, as a per-user TMPDIR module sets it, or one
// below HOME or the clone's folder); then the first of /tmp, /var/tmp and
// /dev/shm that it can pass through.
QString serverReachableTempPath();
// Whether the server user may pass through every folder of `path` (always when
// the servers run as the test's own user).
bool serverUserCanPass(const QString &path);

// The folder of a server run as the server user (its configuration, data, logs
// and the copies of serverReadablePath): a fresh folder below
// serverReachableTempPath(), removed afterwards like any TempDir. Once the rig
// has written its files, giveToServerUser() makes it the server user's.
class ServerRigDir : public TempDir
{
public:
    ServerRigDir();
    // Under root: mode 755 and the whole tree owned by the server user.
    void giveToServerUser() const;
};

// Starts a server program for a test and stops it again. Every "{port}" in the
// arguments is replaced by a free loopback port; start() returns once the port
// accepts connections. The destructor terminates the process (then kills it).
class LoopbackServer
{
public:
    LoopbackServer(QString program, QStringList arguments);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    void setWorkingDirectory(const QString &dir) { workDir_ = dir; }
    void setEnvironment(const QProcessEnvironment &env) { env_ = env; }
    // Use a port chosen by the caller instead of a free one.
    void setPort(quint16 port) { port_ = port; }
    // The line the program prints once it holds its port. With it, start() waits
    // for the text too: a port that answers while the program has not bound it
    // belongs to another test's server (the port was taken between choosing it
    // and binding it), and the program's failure ("already in use") is reported.
    void setReadyText(const QByteArray &text) { readyText_ = text; }

    // Starts the program and waits until the port answers (and the ready line is
    // printed, when set). Returns false (with errorString(), which says how long it
    // waited) when the program ends or is not ready within timeoutMs.
    bool start(int timeoutMs = kServerReadyWaitMs);
    // Stops it (a paused one too).
    void stop();
    // Holds the running program still (SIGSTOP) and lets it go on (SIGCONT): a
    // server that keeps its connections open and answers nothing, as a hung
    // machine or a network that swallows packets looks to its clients. pause()
    // returns false (with errorString()) when the program does not run or cannot
    // be stopped; resume() of a program that is not paused does nothing.
    bool pause();
    void resume();
    bool paused() const { return paused_; }

    quint16 port() const { return port_; }
    bool isRunning() const;
    // The program's process id (0 when it does not run).
    qint64 processId() const { return process_.processId(); }
    QString errorString() const { return error_; }
    // What the program printed so far (standard output and error merged).
    QByteArray output();

private:
    bool printedReadyLine();
    QString program_;
    QStringList arguments_;
    QString workDir_;
    QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();
    quint16 port_ = 0;
    QProcess process_;
    QByteArray output_;
    QByteArray readyText_;
    QString error_;
    bool paused_ = false;
};

}  // namespace kw::test
