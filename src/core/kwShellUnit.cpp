#include "core/kwShellUnit.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <signal.h>
#include <sys/types.h>

namespace {

constexpr int kStarted = 42;
constexpr int kFileNotFound = 2;
constexpr int kAccessDenied = 5;
constexpr int kNoAssociation = 31;
constexpr int kStillActive = 259;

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

// The lock file an office program keeps beside a document it has open.
QString officeLockOf(const QString &document)
{
    const QFileInfo fi(document);
    return fi.absoluteDir().filePath(QStringLiteral(".~lock.") + fi.fileName() + QLatin1Char('#'));
}

// Watches xdg-open for one document file until it ends. When it ends without opening the
// document, the program it started may have failed after making its lock file beside the
// document: a lock that was not there before the attempt is removed, so a failed opening
// leaves the document's folder as it was.
class DocumentOpening : public QObject
{
public:
    explicit DocumentOpening(const QString &document)
        : lock_(officeLockOf(document)), hadLock_(QFileInfo(lock_).exists() || QFileInfo(lock_).isSymLink())
    {
        setObjectName(QStringLiteral("kwDocumentOpening"));
        // Its output goes where the program's goes, as for any program started.
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        QObject::connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            deleteLater();
            if ((status != QProcess::NormalExit || code != 0) && !hadLock_)
                QFile::remove(lock_);
        });
    }
    bool start(const Launch &l)
    {
        setUp(process_, l);
        process_.start();
        return process_.waitForStarted();
    }

private:
    QProcess process_;
    QString lock_;
    bool hadLock_;
};

}  // namespace

int ShellRun(const QString &FileName, const QString &Params, const QString &Directory, TExecState)
{
    const Launch l = prepare(FileName, Params, Directory);
    if (l.error)
        return l.error;
    // A document file handed to xdg-open is watched from the main thread's event loop.
    QCoreApplication *app = QCoreApplication::instance();
    const QString document = l.arguments.value(0);
    if (app && QThread::currentThread() == app->thread() && QFileInfo(l.program).fileName() == QLatin1String("xdg-open")
        && QFileInfo(document).isFile()) {
        auto *opening = new DocumentOpening(document);
        opening->setParent(app);
        if (opening->start(l))
            return kStarted;
        delete opening;
        return kAccessDenied;
    }
    QProcess p;
    setUp(p, l);
    return p.startDetached() ? kStarted : kAccessDenied;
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
    p.start();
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
    return p.startDetached(&pid) ? pid : 0;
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
