#include "support/LoopbackServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace kw::test {

bool testsRunAsRoot()
{
    return ::geteuid() == 0;
}

void giveTreeToServerUser(const QString &path)
{
    if (!testsRunAsRoot())
        return;
    const passwd *pw = ::getpwnam("nobody");
    const group *gr = ::getgrnam("nogroup");
    if (!pw || !gr)
        return;
    (void)::lchown(QFile::encodeName(path).constData(), pw->pw_uid, gr->gr_gid);
    if (!QFileInfo(path).isDir())
        return;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        (void)::lchown(QFile::encodeName(it.next()).constData(), pw->pw_uid, gr->gr_gid);
}

QString serverUserName()
{
    if (testsRunAsRoot())
        return QStringLiteral("nobody");
    const passwd *pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid());
}

QString serverGroupName()
{
    if (testsRunAsRoot())
        return QStringLiteral("nogroup");
    const group *gr = ::getgrgid(::getegid());
    return gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(::getegid());
}

QString serverUserProgram(const QString &program)
{
    return testsRunAsRoot() ? QStringLiteral("setpriv") : program;
}

QStringList serverUserArguments(const QString &program, const QStringList &arguments)
{
    if (!testsRunAsRoot())
        return arguments;
    return QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                       QStringLiteral("--clear-groups"), program} +
           arguments;
}

bool serverUserCanPass(const QString &path)
{
    if (!testsRunAsRoot())
        return true;
    // The server user (nobody) owns none of these folders and is in none of their
    // groups: the bit for others decides.
    QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (;;) {
        struct stat st {};
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            !(st.st_mode & S_IXOTH))
            return false;
        if (folder == QLatin1String("/"))
            return true;
        folder = QFileInfo(folder).path();
    }
}

QString serverReachableTempPath()
{
    const QString temp = QDir::tempPath();
    if (serverUserCanPass(temp))
        return temp;
    for (const char *shared : {"/tmp", "/var/tmp", "/dev/shm"}) {
        const QString folder = QString::fromLatin1(shared);
        if (serverUserCanPass(folder) && QFileInfo(folder).isWritable())
            return folder;
    }
    return temp;
}

ServerRigDir::ServerRigDir() : TempDir(serverReachableTempPath()) {}

void ServerRigDir::giveToServerUser() const
{
    if (!testsRunAsRoot())
        return;
    ::chmod(QFile::encodeName(path()).constData(), 0755);
    giveTreeToServerUser(path());
}

QString serverReadablePath(const QString &file, const QString &folder)
{
    if (!testsRunAsRoot())
        return file;
    const QString copy = QDir(folder).filePath(QFileInfo(file).fileName());
    QFile::remove(copy);
    if (!QFile::copy(file, copy))
        return file;
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    giveTreeToServerUser(copy);
    return copy;
}

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

QString waitedText(qint64 startedMs)
{
    const qint64 ms = std::max<qint64>(0, QDeadlineTimer::current().deadline() - startedMs);
    return QStringLiteral("after %1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
}

LoopbackServer::LoopbackServer(QString program, QStringList arguments)
    : program_(std::move(program)), arguments_(std::move(arguments))
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

LoopbackServer::~LoopbackServer() { stop(); }

bool LoopbackServer::start(int timeoutMs)
{
    if (port_ == 0)
        port_ = freeLoopbackPort();
    QStringList args;
    for (const QString &a : arguments_)
        args << QString(a).replace(QStringLiteral("{port}"), QString::number(port_));
    if (!workDir_.isEmpty())
        process_.setWorkingDirectory(workDir_);
    process_.setProcessEnvironment(env_);
    const qint64 started = QDeadlineTimer::current().deadline();
    const QDeadlineTimer deadline(timeoutMs);
    process_.start(program_, args);
    if (!process_.waitForStarted(timeoutMs)) {
        error_ = QStringLiteral("cannot start %1 (%2): %3").arg(program_, waitedText(started), process_.errorString());
        return false;
    }
    while (!deadline.hasExpired()) {
        if (process_.state() != QProcess::Running) {
            output();
            error_ = QStringLiteral("%1 ended with code %2 %3: %4")
                         .arg(program_)
                         .arg(process_.exitCode())
                         .arg(waitedText(started), QString::fromLocal8Bit(output_));
            return false;
        }
        if (!readyText_.isEmpty() && !printedReadyLine()) {
            process_.waitForReadyRead(50);
            continue;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        if (socket.waitForConnected(200)) {
            socket.disconnectFromHost();
            return true;
        }
        process_.waitForReadyRead(50);
    }
    output();
    error_ = QStringLiteral("%1 %2 not ready on port %3 %4 of waiting, the limit; its output: %5")
                 .arg(program_,
                      !readyText_.isEmpty() && !printedReadyLine()
                          ? QStringLiteral("printed no line \"%1\" and is").arg(QString::fromLatin1(readyText_))
                          : QStringLiteral("is"))
                 .arg(port_)
                 .arg(waitedText(started), QString::fromLocal8Bit(output_));
    stop();
    return false;
}

bool LoopbackServer::printedReadyLine()
{
    // A whole line: "ready" is also inside "Address already in use".
    const QList<QByteArray> lines = output().split('\n');
    for (const QByteArray &line : lines)
        if (line.trimmed() == readyText_)
            return true;
    return false;
}

bool LoopbackServer::pause()
{
    if (paused_)
        return true;
    if (process_.state() != QProcess::Running) {
        error_ = QStringLiteral("%1 does not run: it cannot be paused").arg(program_);
        return false;
    }
    if (::kill(pid_t(process_.processId()), SIGSTOP) != 0) {
        error_ = QStringLiteral("cannot stop %1: %2").arg(program_, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    paused_ = true;
    return true;
}

void LoopbackServer::resume()
{
    if (!paused_)
        return;
    paused_ = false;
    if (process_.state() == QProcess::Running)
        ::kill(pid_t(process_.processId()), SIGCONT);
}

void LoopbackServer::stop()
{
    // A paused program only takes the signal below once it goes on.
    resume();
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
    output();
}

bool LoopbackServer::isRunning() const { return process_.state() == QProcess::Running; }

QByteArray LoopbackServer::output()
{
    output_ += process_.readAll();
    return output_;
}

}  // namespace kw::test
