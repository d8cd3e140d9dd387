#include "core/kwShellUnit.h"

#include "core/kwMessageUnit.h"
#include "platform/os/PrivateFiles.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <signal.h>
#include <sys/types.h>

namespace {

constexpr int kStarted = 42;
constexpr int kFileNotFound = 2;
constexpr int kAccessDenied = 5;
constexpr int kNoAssociation = 31;
constexpr int kStillActive = 259;
// How long an unattended run waits for xdg-open's verdict.
constexpr int kUnattendedVerdictMs = 60000;

struct Launch
{
    QString program;
    QStringList arguments;
    QString directory;
    int error = 0;  // set when nothing can be started
};

Launch prepare(const QString &fileName, const QString &params, const QString &directory)
{
    Launch l;
    l.directory = directory.trimmed();
    if (!l.directory.isEmpty() && !QFileInfo(l.directory).isDir()) {
        l.error = kFileNotFound;
        return l;
    }
    const QString name = fileName.trimmed();
    if (name.isEmpty()) {
        l.error = kFileNotFound;
        return l;
    }
    QFileInfo fi(name);
    if (fi.isRelative() && !fi.exists() && !l.directory.isEmpty())
        fi = QFileInfo(QDir(l.directory), name);
    QString program;
    if (fi.isFile() && fi.isExecutable())
        program = fi.absoluteFilePath();
    else if (!name.contains(u'/') && !fi.exists())
        program = QStandardPaths::findExecutable(name);
    if (!program.isEmpty()) {
        l.program = program;
        l.arguments = QProcess::splitCommand(params);
        return l;
    }
    const bool isUrl = name.contains(QLatin1String("://")) || name.startsWith(QLatin1String("mailto:"));
    if (!isUrl && !fi.exists()) {
        l.error = kFileNotFound;
        return l;
    }
    if (!isUrl && fi.isFile() && !fi.isReadable()) {
        l.error = kAccessDenied;
        return l;
    }
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        l.error = kNoAssociation;
        return l;
    }
    l.program = opener;
    l.arguments = QStringList{isUrl ? name : fi.absoluteFilePath()};
    return l;
}

QString folderOfFile(const QString &fileName)
{
    QString f = fileName;
    f.replace(u'\\', u'/');
    const int slash = f.lastIndexOf(u'/');
    return slash > 0 ? f.left(slash) : slash == 0 ? QStringLiteral("/") : QString();
}

// The program, arguments and folder of a launch; no input.
void setUp(QProcess &p, const Launch &l)
{
    p.setProgram(l.program);
    p.setArguments(l.arguments);
    p.setWorkingDirectory(l.directory);
    p.setStandardInputFile(QProcess::nullDevice());
}

bool isOpener(const Launch &l)
{
    return QFileInfo(l.program).fileName() == QLatin1String("xdg-open");
}

// Why xdg-open failed, by its exit code.
QString openerReason(QProcess::ExitStatus status, int code)
{
    if (status == QProcess::CrashExit)
        return QStringLiteral("xdg-open завершился аварийно");
    switch (code) {
    case 1:
        return QStringLiteral("xdg-open не принял вызов");
    case 2:
        return QStringLiteral("файл не найден");
    case 3:
        return QStringLiteral("в системе нет программы, которая это открывает");
    case 4:
        return QStringLiteral("программа, которой это открывается, сообщила об ошибке");
    case 5:
        return QStringLiteral("нет прав на чтение файла");
    default:
        return QStringLiteral("xdg-open завершился с кодом %1").arg(code);
    }
}

// The last line xdg-open wrote to its standard error (read from the end of
// the file: the program it started may have written there for hours).
QString lastLine(const QString &fileName)
{
    constexpr qint64 kTail = 64 * 1024;
    QFile errors(fileName);
    if (fileName.isEmpty() || !errors.open(QIODevice::ReadOnly))
        return QString();
    if (errors.size() > kTail)
        errors.seek(errors.size() - kTail);
    const QList<QByteArray> lines = errors.readAll().split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray line = it->trimmed();
        if (!line.isEmpty())
            return QString::fromLocal8Bit(line);
    }
    return QString();
}

int g_pendingOpens = 0;

// The lock file an office program keeps beside a document it has open.
QString officeLockOf(const QString &document)
{
    const QFileInfo fi(document);
    return fi.absoluteDir().filePath(QStringLiteral(".~lock.") + fi.fileName() + QLatin1Char('#'));
}

// Watches one xdg-open until it ends and says so when it failed. Its
// standard error goes to a file, not a pipe: the program xdg-open starts
// inherits it and may outlive both xdg-open and this watcher. When a document
// file was not opened, the program xdg-open started may have failed after
// making its lock file beside the document: a lock that was not there before
// the attempt is removed, so a failed opening leaves the folder as it was.
class OpenerWatch : public QObject
{
public:
    OpenerWatch(const Launch &l, QString target) : target_(std::move(target))
    {
        ++g_pendingOpens;
        setObjectName(QStringLiteral("kwDocumentOpening"));
        if (QFileInfo(target_).isFile()) {
            lock_ = officeLockOf(target_);
            hadLock_ = QFileInfo(lock_).exists() || QFileInfo(lock_).isSymLink();
        }
        setUp(process_, l);
        process_.setStandardOutputFile(QProcess::nullDevice());
        errors_.setFileTemplate(QDir::tempPath() + QStringLiteral("/kw-xdg-open-XXXXXX.log"));
        if (errors_.open()) {
            errors_.close();
            errorFile_ = errors_.fileName();
            process_.setStandardErrorFile(errorFile_);
        } else {
            process_.setStandardErrorFile(QProcess::nullDevice());
        }
        QObject::connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            finished(code, status);
        });
    }
    ~OpenerWatch() override
    {
        // The program ends: whatever xdg-open does now is no one's concern.
        process_.disconnect(this);
        --g_pendingOpens;
    }

    bool start()
    {
        kw::os::startWithUsersMask(process_);
        return process_.waitForStarted();
    }

    // Waits for xdg-open's verdict; the result of ShellRun: kStarted when it
    // succeeded or still runs (the program it started, in the foreground),
    // else the error code of its failure (already reported).
    int waitForVerdict(int timeoutMs)
    {
        if (!process_.waitForFinished(timeoutMs))
            return kStarted;
        if (process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0)
            return kStarted;
        if (process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 2)
            return kFileNotFound;
        if (process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 3)
            return kNoAssociation;
        return kAccessDenied;
    }

private:
    void finished(int code, QProcess::ExitStatus status)
    {
        deleteLater();
        if (status == QProcess::NormalExit && code == 0)
            return;
        if (!lock_.isEmpty() && !hadLock_)
            QFile::remove(lock_);
        QString text = QStringLiteral("Не удалось открыть «%1»: %2.").arg(target_, openerReason(status, code));
        const QString detail = lastLine(errorFile_);
        if (!detail.isEmpty())
            text += QStringLiteral("\nСообщение xdg-open: ") + detail;
        // The window may wait long; this object goes once it is closed.
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            kwMessageError(text);
        else
            std::fprintf(stderr, "kavit-whs: %s\n", text.toLocal8Bit().constData());
    }

    QString target_;
    QProcess process_;
    QTemporaryFile errors_;
    QString errorFile_;
    QString lock_;
    bool hadLock_ = false;
};

}  // namespace

int ShellRun(const QString &FileName, const QString &Params, const QString &Directory, TExecState)
{
    const Launch l = prepare(FileName, Params, Directory);
    if (l.error)
        return l.error;
    // xdg-open is watched from the main thread's event loop.
    QCoreApplication *app = QCoreApplication::instance();
    if (isOpener(l) && app && QThread::currentThread() == app->thread()) {
        auto *watch = new OpenerWatch(l, l.arguments.value(0));
        watch->setParent(app);
        if (!watch->start()) {
            delete watch;
            return kAccessDenied;
        }
        // A run nobody attends goes on with the outcome known: its caller (a
        // script) gets the failure as its result, and the run counts it. A
        // document opened in the foreground lets it go on after a minute.
        if (kw::widgets::unattended())
            return watch->waitForVerdict(kUnattendedVerdictMs);
        return kStarted;
    }
    QProcess p;
    setUp(p, l);
    return kw::os::startDetachedWithUsersMask(p) ? kStarted : kAccessDenied;
}

int PendingShellOpens()
{
    return g_pendingOpens;
}

QString ShellRunErrorText(int Code)
{
    switch (Code) {
    case kFileNotFound:
        return QStringLiteral("файл или каталог не найден");
    case kAccessDenied:
        return QStringLiteral("нет доступа или программу не удалось запустить");
    case kNoAssociation:
        return QStringLiteral("в системе нет программы, которая это открывает (xdg-open)");
    default:
        return Code > 32 ? QString() : QStringLiteral("ошибка запуска %1").arg(Code);
    }
}

int ShellRunAndWait(const QString &FileName, const QString &Params, const QString &Directory, TExecState,
                    bool *Started)
{
    if (Started)
        *Started = false;
    const Launch l = prepare(FileName, Params, Directory);
    if (l.error)
        return l.error;
    QProcess p;
    setUp(p, l);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());

    QEventLoop loop;
    bool quitting = false;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&p, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });
    if (QCoreApplication *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, &loop, [&] {
            quitting = true;
            loop.quit();
        });
    kw::os::startWithUsersMask(p);
    if (p.state() != QProcess::NotRunning)
        loop.exec();
    if (p.error() == QProcess::FailedToStart)
        return kAccessDenied;
    if (Started)
        *Started = true;
    if (quitting || p.state() != QProcess::NotRunning)
        return kStillActive;
    if (p.exitStatus() == QProcess::CrashExit)
        return 128 + (p.exitCode() ? p.exitCode() : 9);
    return p.exitCode();
}

qint64 ShellStartProgram(const QString &FileName, const QString &Params, const QString &Directory)
{
    const Launch l = prepare(FileName, Params, Directory);
    if (l.error || l.program.isEmpty())
        return 0;
    // Documents go to xdg-open, which is not the program asked for.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty() && l.program == opener && QFileInfo(FileName.trimmed()).fileName() != QLatin1String("xdg-open"))
        return 0;
    QProcess p;
    setUp(p, l);
    qint64 pid = 0;
    return kw::os::startDetachedWithUsersMask(p, &pid) ? pid : 0;
}

bool ProcessRunning(qint64 Pid)
{
    if (Pid <= 0)
        return false;
    if (::kill(pid_t(Pid), 0) != 0 && errno != EPERM)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(Pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // "pid (name) S ...": the state follows the last parenthesis.
    const int close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() || line.at(close + 2) != 'Z';
}

void SplitCommandLine(const QString &CommandLine, CommandLineREC &Rec)
{
    Rec.FileName = CommandLine.trimmed();
    Rec.Params.clear();
    if (Rec.FileName.isEmpty())
        return;
    const QChar first = Rec.FileName.front();
    const QChar delimiter = (first == u'"' || first == u'\'') ? first : QChar(u' ');
    const int end = Rec.FileName.indexOf(delimiter, 1);
    if (end < 0)
        return;
    Rec.Params = Rec.FileName.mid(end + 1).trimmed();
    Rec.FileName = Rec.FileName.left(end);
    if (Rec.FileName.startsWith(delimiter))
        Rec.FileName.remove(0, 1);
}

quint32 FileExecute(const QString &CommandLine, TExecState InitialState)
{
    CommandLineREC rec;
    SplitCommandLine(CommandLine, rec);
    return quint32(ShellRun(rec.FileName, rec.Params, folderOfFile(rec.FileName), InitialState));
}

quint32 FileExecuteWait(const QString &CommandLine, TExecState InitialState, bool *Started)
{
    CommandLineREC rec;
    SplitCommandLine(CommandLine, rec);
    return quint32(ShellRunAndWait(rec.FileName, rec.Params, folderOfFile(rec.FileName), InitialState, Started));
}
