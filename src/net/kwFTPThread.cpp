/*
 * Copies files between a server folder and a local folder in a background thread, in the direction
 * WorkMode gives, over one TkwFTPEngine. PrepareStart hands the connection to the thread, Execute
 * connects, measures the total and enters ReadDir or WriteDir, and ExecuteEnded hands the
 * connection back, because it belongs to one thread at a time. Both directions move the data under
 * a temporary name and rename it afterwards, so a broken transfer leaves no partial file under the
 * real name. The recursive methods return true when the run is to end, and that answer travels up
 * through the levels. FFullSize, FCurrSize and FCurrWorkCount tie the folder walk to the progress
 * that OnWork posts.
 */
#include "net/kwFTPThread.h"

#include "core/LogFileUnit.h"
#include "core/kwFiles.h"
#include "core/kwStringUtils.h"
#include "platform/os/PrivateFiles.h"
#include "platform/rtl/Variant.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Marks unfinished transfers. ReadDir skips server names with this ending, while Execute and
// WriteDir exclude them through the separately written mask *.KWFTPTMP, so the two have to be
// changed together.
const char *const ftTempExt = ".KWFTPTMP";
const qint64 ftLogLimit = 10000000;

// A function-local static gives one counter for the whole program, made on first use.
TkwRunningCount &ftCount()
{
    static TkwRunningCount count;
    return count;
}

// Cuts at the last dot: "a.tar.gz" gives "a.tar", a name without a dot stays whole, and ".profile"
// gives an empty string.
QString ftWithoutExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 ? name.left(dot) : name;
}

struct ftStamp
{
    qint64 size = 0;
    QDateTime time;
};

// Follows links, so a link to a regular file counts as one. The stamp is filled only on true, and
// its time is cut to whole seconds.
bool ftRegularFile(const QString &path, ftStamp *stamp)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp->size = st.st_size;
    stamp->time = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
    return true;
}

// Uses lstat, so a link whose target is gone still counts as present.
bool ftExists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Gives 0 when the file cannot be read, which ReadDir takes as nothing to resume from.
qint64 ftFileSize(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_size) : 0;
}

// An exclusive lock held on a file while it is transferred, so that another run
// (of this program or another process) sees it as busy. A file system without
// locks lets everything through.
class ftHeldLock
{
public:
    ftHeldLock(const QString &path, bool create)
    {
        // A lock made beside a download is not made through another user's link.
        fd_ = create ? kw::os::openForWriting(path, O_WRONLY | O_CREAT, 0666)
                     : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        // LOCK_NB makes the call return at once instead of waiting for another holder.
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX | LOCK_NB);
    }
    // Closing the descriptor gives the lock up, so the lock lasts exactly as long as the block
    // that holds this object.
    ~ftHeldLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    ftHeldLock(const ftHeldLock &) = delete;
    ftHeldLock &operator=(const ftHeldLock &) = delete;

private:
    int fd_ = -1;
};

// The engine's settings raise when its kind is outside these three, so callers ask here before
// reading or writing them.
bool ftHasClient(const TkwFTPEngine &e)
{
    return e.Engine() == ftpEnIndy || e.Engine() == ftpEnSynapse || e.Engine() == ftpEnICS;
}

// Gives an empty host instead of raising, so that WaitText can be built for an engine of any kind.
QString ftHost(const TkwFTPEngine &e)
{
    return ftHasClient(e) ? e.Host() : QString();
}

}  // namespace

const QString TkwFTPThread::BusyText = QStringLiteral("Операция недоступна: идет передача данных");
const QString TkwFTPThread::LogName = QStringLiteral("KWFTPTHREAD");

std::shared_ptr<TkwFTPThread> TkwFTPThread::Create(TFTPEngine pEngine)
{
    return std::make_shared<TkwFTPThread>(pEngine);
}

TkwFTPThread::TkwFTPThread(TFTPEngine pEngine) : FFTP(std::make_unique<TkwFTPEngine>(pEngine))
{
    FCurrTC = Now();
}

TkwFTPThread::~TkwFTPThread() = default;

qint64 TkwFTPThread::kwFTPGetCount()
{
    return ftCount().Get();
}

qint64 kwFTPGetCount()
{
    return TkwFTPThread::kwFTPGetCount();
}

TkwRunningCount &TkwFTPThread::RunningCount() const
{
    return ftCount();
}

// A later run finds a partial file by computing this name again, so the same name, size and time
// must keep giving the same result. Size and time take part so that a changed source is not
// continued from old data.
QString TkwFTPThread::GetTempFileName(const QString &FileName, qint64 Size, const QDateTime &FileTime)
{
    return TempNameOf(QStringLiteral("_KWFTPTEMP_"), QLatin1String(ftTempExt), FileName, Size, FileTime);
}

void TkwFTPThread::SetEngine(TFTPEngine Value)
{
    Server().SetEngine(Value);
}

// Passes CanUseList on at every access, as it is kept on the thread object and the engine has its
// own copy. Makes no thread check, unlike Server, and is meant for the run itself.
TkwFTPEngine &TkwFTPThread::ftp()
{
    FFTP->CanUseList = CanUseList;
    return *FFTP;
}

TkwFTPEngine &TkwFTPThread::Server()
{
    // While the run is going only its own thread may use the engine. Before the start and after
    // the end any caller passes.
    if (Started() && !isFinished() && QThread::currentThread() != this)
        throw ExceptionKwFtpThread(BusyText);
    return ftp();
}

void TkwFTPThread::Abort()
{
    // Goes past the check in Server on purpose: ending a transfer is the one engine call allowed
    // from another thread.
    FFTP->Abort();
}

void TkwFTPThread::RaiseError(const QString &Text) const
{
    throw ExceptionKwFtpThread(Text);
}

// ---- texts ---------------------------------------------------------------------------------

QString TkwFTPThread::ModeText() const
{
    // Both forms are genitive and carry their preposition, to fit between a noun and "FTP", as in
    // "Операция записи на FTP остановлена". WaitText needs another case and spells out its own
    // words.
    return WorkMode == wmWrite ? QStringLiteral("записи на") : QStringLiteral("чтения с");
}

QString TkwFTPThread::WaitText() const
{
    return QStringLiteral("Идет ") + (WorkMode == wmWrite ? QStringLiteral("запись") : QStringLiteral("чтение"))
           + QStringLiteral(" данных ") + (WorkMode == wmWrite ? QStringLiteral("на") : QStringLiteral("с"))
           + QStringLiteral(" FTP: ") + ftHost(*FFTP);
}

QString TkwFTPThread::UserStopText() const
{
    return QStringLiteral("Операция ") + ModeText() + QStringLiteral(" FTP остановлена пользователем");
}

QString TkwFTPThread::TerminatedText() const
{
    return QStringLiteral("Операция ") + ModeText() + QStringLiteral(" FTP остановлена");
}

QString TkwFTPThread::ErrorHeader() const
{
    return QStringLiteral("Произошла ошибка в процедуре ") + ModeText() + QStringLiteral(" FTP");
}

QString TkwFTPThread::ScriptErrorHeader() const
{
    return ErrorHeader() + QStringLiteral(" (FOnTerminateScript)");
}

QString TkwFTPThread::ScriptTypeName() const
{
    return QStringLiteral("TkwFtpThread");
}

// ---- log and reports -------------------------------------------------------------------------

void TkwFTPThread::LogLine(const QString &Text)
{
    // Covers both the creation of the logger on first use and the write, so that two threads
    // cannot make it twice or mix their entries.
    std::lock_guard<std::mutex> hold(logLock_);
    try {
        if (!FLogger)
            FLogger = std::make_unique<TLogFile>(LogName, false, ftLogLimit);
        // One entry a line: a message's line breaks become blanks.
        QString line = Text;
        // The pair goes first; replaced singly, "\r\n" would become two blanks.
        line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        line.replace(u'\n', u' ');
        line.replace(u'\r', u' ');
        FLogger->AddStr(line);
    } catch (const std::exception &) {
        // a log that cannot be written never ends a transfer
    }
}

void TkwFTPThread::ReportError(const QString &Message)
{
    TkwTransferThread::ReportError(Message);
    LogLine(QStringLiteral("Ошибка: ") + Message);
}

void TkwFTPThread::ReportScriptError(const QString &Message)
{
    TkwTransferThread::ReportScriptError(Message);
    LogLine(QStringLiteral("Ошибка в процедуре ") + ModeText() + QStringLiteral(" FTP (FOnTerminateScript): ") + Message);
}

// With MaxErrorCount 3, error counts 0 and 1 allow another run and 2 does not. Zero or less sets
// no limit.
bool TkwFTPThread::RestartAllowed() const
{
    // MaxErrorCount N: N runs in all.
    return MaxErrorCount <= 0 || CurrErrorCount() < MaxErrorCount - 1;
}

// Builds a new thread object with the same settings for a restart. The open connection and the
// counters are not carried over, so the successor connects in its own Execute. A setting added to
// the class has to be copied here too, or a restarted run works with its default.
std::shared_ptr<TkwTransferThread> TkwFTPThread::MakeSuccessor() const
{
    std::shared_ptr<TkwFTPThread> t = Create(FFTP->Engine());
    TkwFTPEngine &e = *t->FFTP;
    // Without an engine object both the getters and the setters raise, so the settings are left
    // out then.
    if (ftHasClient(e)) {
    e.SetHost(FFTP->Host());
    e.SetPort(FFTP->Port());
    e.SetUsername(FFTP->Username());
    e.SetPassword(FFTP->Password());
    e.SetPassive(FFTP->Passive());
    // A successor never falls back to a plain connection.
    e.SetUseTLS(FFTP->UseTLS());
    e.SetTimeout(FFTP->Timeout());
    }
    t->FilesToTransfer = FilesToTransfer;
    t->WithSubDirs = WithSubDirs;
    t->WorkMode = WorkMode;
    t->CanResume = CanResume;
    t->ShowWaitForm = ShowWaitForm;
    t->Directory = Directory;
    t->LocalDirectory = LocalDirectory;
    t->ShowResultFilesCount = ShowResultFilesCount;
    t->DeleteAfterLoad = DeleteAfterLoad;
    t->RewriteFiles = RewriteFiles;
    t->UseDateAsSubDir = UseDateAsSubDir;
    t->LockingErrorType = LockingErrorType;
    t->FailIfNotSrcDirExists = FailIfNotSrcDirExists;
    t->CanUseList = CanUseList;
    t->RestartOnError = RestartOnError;
    t->MaxErrorCount = MaxErrorCount;
    return t;
}

kw::Variant TkwFTPThread::ScriptObject()
{
    // shared_from_this needs an object already owned by a shared_ptr, as Create makes it; for any
    // other object it throws.
    return kw::detail::FTPThreadScriptObject(std::static_pointer_cast<TkwFTPThread>(shared_from_this()));
}

void TkwFTPThread::ShowResultHint()
{
    if (!ShowHints)
        return;
    QString text = QStringLiteral("Процедура ") + ModeText() + QStringLiteral(" FTP завершена. Скопировано файлов: ")
                   + QString::number(ResultFilesCount());
    // Counts different pairs of folder and name, not how often they were met.
    if (!skippedNames_.isEmpty())
        text += QStringLiteral(". Пропущено недопустимых имен на сервере: ") + QString::number(skippedNames_.size())
                + QStringLiteral(" (см. журнал ") + LogName + u')';
    PostAlert(AlertKind::Plain, text);
}

// ---- the run ---------------------------------------------------------------------------------

void TkwFTPThread::PrepareStart()
{
    // A connection a script opened before the start goes with the run.
    FFTP->MoveToThread(this);
}

// The callbacks hold a pointer to this thread object, so they are cleared before the connection
// leaves the run. Handing the connection over must be done by the thread that owns it, so this has
// to run in the working thread.
void TkwFTPThread::ExecuteEnded()
{
    FFTP->OnProgress = nullptr;
    FFTP->OnUnsafeName = nullptr;
    // From here on the application's main thread makes the engine calls.
    FFTP->MoveToThread(QCoreApplication::instance()->thread());
    CloseWaitWindow();
}

void TkwFTPThread::Execute()
{
    // Must be cleared for each run: AbortOnce does nothing while it is set.
    FIsAborted = false;
    FCurrTC = Now();
    skippedNames_.clear();
    FFullSize = FCurrSize = FSkipSize = 0;
    FCurrWorkCount = 0;
    // Qt takes an empty path as the working directory, so it is refused before any path is derived
    // from it.
    if (LocalDirectory.trimmed().isEmpty())
        RaiseError(QStringLiteral("Локальный каталог не указан"));
    // Absolute and free of ".." parts, because CheckInsideLocal compares paths with it as text.
    localRoot_ = QDir::cleanPath(QDir(TransferLocalPath(LocalDirectory)).absolutePath());
    TkwFTPEngine &e = ftp();
    e.OnProgress = [this](qint64 done) { OnWork(done); };
    e.OnUnsafeName = [this](const QString &folder, const QString &name) { NoteUnsafeName(folder, name); };
    // A connection opened before the start is used as it is; otherwise the engine logs in now.
    // Connect can also fail by giving false, and its reason then becomes the exception.
    if (!e.Connected() && !e.Connect())
        throw ExceptionKwFtpThread(e.LastError());
    const QString local = TransferLocalPath(LocalDirectory);
    if (WorkMode == wmWrite) {
        const bool present = QFileInfo(local).isDir();
        if (!present) {
            if (FailIfNotSrcDirExists)
                RaiseError(QStringLiteral("Не найден каталог ") + LocalDirectory);
            return;
        }
        if (StatusStep(QStringLiteral("Определяется объем считываемых данных")))
            return;
        // Measured with the same masks and subfolder setting that WriteDir uses, so that the
        // percentage relates to the files really sent.
        FFullSize = GetDirSize(local, FilesToTransfer, QStringLiteral("*.KWFTPTMP"), WithSubDirs);
        if (StatusStep(QStringLiteral("Копирование файлов")))
            return;
        if (WriteDir(Directory, local))
            return;
    } else {
        ForceLocalDir(local);
        if (StatusStep(QStringLiteral("Определяется объем считываемых данных")))
            return;
        // With FailIfNotSrcDirExists the existence question is skipped and the folder is measured
        // straight away. Without it, a missing folder counts as size 0.
        FFullSize = (FailIfNotSrcDirExists || e.DirExists(Directory))
                        ? e.DirSize(Directory, FilesToTransfer, WithSubDirs)
                        : 0;
        // With nothing measured the run ends here, without the result hint.
        if (FFullSize == 0)
            return;
        if (StatusStep(QStringLiteral("Копирование файлов")))
            return;
        FCurrWorkCount = 0;
        if (ReadDir(Directory, local))
            return;
    }
    if (IsStopRequested())
        return;
    if (ShowResultFilesCount)
        ShowResultHint();
}

// Shows the file's size, the bytes done before it and the total of the run. The text is kept in
// FMSGText because OnWork puts the speed after it. Without a wait window it gives false even if a
// stop was requested; Transfer still notices that.
bool TkwFTPThread::ShowFileStatus(const QString &File, qint64 Size)
{
    if (!HasWait())
        return false;
    FMSGText = File + QStringLiteral(" (") + BitesToStrGOST(Size) + u'/' + BitesToStrGOST(FCurrSize) + u'/'
               + BitesToStrGOST(FFullSize) + u')';
    PostText(FMSGText);
    return IsStopRequested();
}

bool TkwFTPThread::SafeServerName(const QString &Folder, const QString &Name)
{
    if (TkwFTPEngine::IsSafeServerName(Name))
        return true;
    // The delimiter is added because DirSize reports folders with one; otherwise the same name
    // would be logged and counted twice.
    NoteUnsafeName(IncludeServerDelimiter(Folder), Name);
    return false;
}

void TkwFTPThread::NoteUnsafeName(const QString &Folder, const QString &Name)
{
    // The measuring step and the transfer meet the same names: each is told once.
    const QString key = Folder + u'\n' + Name;
    if (skippedNames_.contains(key))
        return;
    skippedNames_.insert(key);
    LogLine(QStringLiteral("Пропущено недопустимое имя на сервере: ") + Name + QStringLiteral(" (каталог ")
            + (Folder.isEmpty() ? QStringLiteral("(текущий)") : Folder) + u')');
}

void TkwFTPThread::CheckInsideLocal(const QString &Path) const
{
    const QString clean = QDir::cleanPath(QDir(Path).absolutePath());
    // The added slash keeps neighbours out: with the root /data/in, /data/in/a.txt passes, while
    // /data/inbox/a.txt and /data/in/../b.txt are refused.
    if (!clean.startsWith(localRoot_ + u'/'))
        RaiseError(QStringLiteral("Путь вне локального каталога: ") + Path);
}

void TkwFTPThread::AbortOnce()
{
    // The exchange lets one caller through, so progress calls that still arrive while the transfer
    // winds down do not abort again.
    if (!FIsAborted.exchange(true))
        FFTP->Abort();
}

// Runs in the working thread, inside the transfer. It can end the transfer only through AbortOnce,
// whose effect comes back to Transfer as an exception.
void TkwFTPThread::OnWork(qint64 Done)
{
    if (IsStopRequested()) {
        AbortOnce();
        return;
    }
    // The zero check also protects the division for the percentage below.
    if (!HasWait() || FFullSize == 0)
        return;
    const qint64 now = Now();
    // Limits the window updates; the stop check above still runs on every call.
    if (now - FCurrTC <= 1000)
        return;
    // The speed covers only the bytes since the last post, not the average of the file.
    PostText(SpeedText(FMSGText, qMax<qint64>(0, Done - FCurrWorkCount), now - FCurrTC));
    if (IsStopRequested()) {
        AbortOnce();
        return;
    }
    // FCurrSize holds what was done before this transfer, including a resumed part. With FFullSize
    // 1000, FCurrSize 300 and Done 200 the result is 50. The cap covers files that grew after they
    // were measured.
    PostPercent(int(qMin<qint64>(100, qRound64(double(FCurrSize + Done) * 100.0 / double(FFullSize)))));
    if (IsStopRequested()) {
        AbortOnce();
        return;
    }
    FCurrWorkCount = Done;
    FCurrTC = now;
}

// Runs one download or upload and gives true when the run is to end. An abort makes the step
// raise, so an engine exception during a stop is swallowed here; without a stop it goes on as an
// error.
bool TkwFTPThread::Transfer(const QString &Remote, const std::function<void()> &Step)
{
    try {
        Step();
    } catch (const ExceptionKwFtpThread &e) {
        if (FIsAborted || IsStopRequested())
            return true;
        // The message names the file that broke off.
        if (e.message().contains(Remote))
            throw;
        throw ExceptionKwFtpThread(e.message() + QStringLiteral(" (") + Remote + u')');
    }
    // A step that finished despite a stop still ends the run, and its file stays under the
    // temporary name.
    return IsStopRequested();
}

// Fetches the matching files of one folder, then goes into its subfolders. True means the run is
// to end; false means this level is finished, or was missing and is passed over.
bool TkwFTPThread::ReadDir(const QString &ServerDir, const QString &LocalDir)
{
    TkwFTPEngine &e = ftp();
    const QString server = IncludeServerDelimiter(ServerDir);
    QString target = TransferWithSlash(LocalDir);
    // The recursion passes on LocalDir without this part, so the date folder lies inside each
    // subfolder: sub/<date>/a.txt, not <date>/sub/a.txt.
    if (UseDateAsSubDir)
        target += TransferDateFolder() + u'/';
    if (!FailIfNotSrcDirExists && !e.DirExists(ServerDir))
        return false;
    QStringList names;
    e.GetFileList(names, server + FilesToTransfer);
    const QString header = QStringLiteral("Чтение с FTP");
    const QString busy = QStringLiteral("\r\nВозможно, файл уже принимается.");
    for (const QString &name : std::as_const(names)) {
        if (!SafeServerName(ServerDir, name))
            continue;
        // These are unfinished uploads, perhaps still growing.
        if (TransferExtension(name).toUpper() == QLatin1String(ftTempExt))
            continue;
        const QString remote = server + name;
        // Some engine kinds report a failure as -1, which must not enter the sums.
        const qint64 size = qMax<qint64>(0, e.Size(remote));
        QString localName = target + name;
        CheckInsideLocal(localName);
        if (ShowFileStatus(remote, size))
            return true;
        const QDateTime fileTime = e.FileDate(remote, false).toQDateTime();
        ForceLocalDir(target);
        const QString temp = target + GetTempFileName(name, size, fileTime);
        const bool resume = CanResume && e.FTPCanResume();
        qint64 start = 0;
        if (ftExists(temp)) {
            if (!CanExclusiveOpen(temp)) {
                const QString text = QStringLiteral("Не могу заблокировать временный файл ") + temp;
                // If LockReaction returns, only this file is skipped and the run goes on.
                LockReaction(header, text + busy, header + QStringLiteral(": ") + text);
                continue;
            }
            if (resume)
                start = ftFileSize(temp);
            // A temporary file longer than the source is of no use.
            if (!resume || start > size) {
                RemoveLocalFile(temp);
                start = 0;
            }
        }
        // With 400 of 1000 bytes already present, 400 is added here and 600 after the move, so the
        // file counts 1000 in all. FSkipSize records the part that was not transferred now.
        FCurrSize += start;
        FSkipSize += start;
        FCurrWorkCount = 0;
        {
            // The block ends the lock before the temporary file is moved.
            ftHeldLock hold(temp, true);
            if (Transfer(remote, [&] { e.Download(remote, temp, resume && start > 0); }))
                return true;
        }
        // The existing file is touched only after the download is complete, so a broken transfer
        // leaves it as it was.
        if (QFileInfo(localName).isFile()) {
            if (!CanExclusiveOpen(localName)) {
                const QString text = QStringLiteral("Не могу заблокировать файл ") + localName;
                LockReaction(header, text + busy, header + QStringLiteral(": ") + text);
                continue;
            }
            if (RewriteFiles)
                RemoveLocalFile(localName);
            else
                localName = GetUniqueFileName1(target, ftWithoutExtension(name), TransferExtension(name), ntSysDateTime);
        }
        MoveLocalFile(temp, localName);
        FCurrSize += size - start;
        if (DeleteAfterLoad) {
            // The local file is written through to the disk before the server's copy goes, as from
            // then on it is the only one.
            SyncLocalFile(localName);
            e.Delete(remote);
        }
        ++FResultFilesCount;
    }
    if (!WithSubDirs)
        return false;
    QStringList dirs;
    e.GetDirList(dirs, ServerDir);
    for (const QString &d : std::as_const(dirs)) {
        if (!SafeServerName(ServerDir, d))
            continue;
        if (ReadDir(server + d, TransferWithSlash(LocalDir) + d) || IsStopRequested())
            return true;
    }
    return false;
}

// Mirrors ReadDir: uploads the matching files of one local folder, then its subfolders. True means
// the run is to end.
bool TkwFTPThread::WriteDir(const QString &ServerDir, const QString &LocalDir)
{
    TkwFTPEngine &e = ftp();
    QString target = IncludeServerDelimiter(ServerDir);
    if (UseDateAsSubDir)
        target = IncludeServerDelimiter(target + TransferDateFolder());
    e.ForceDir(target);
    QStringList files;
    GetFileList1(LocalDir, &files, FilesToTransfer, QStringLiteral("*.KWFTPTMP"), true, false, false, true);
    const QString header = QStringLiteral("Запись на FTP");
    // The server's names in the target folder, upper-cased: listed once for the
    // level and kept up to date with what this run does there.
    QSet<QString> serverNames;
    bool serverListed = false;
    for (qsizetype index = 0; index < files.size(); ++index) {
        const QString &file = files.at(index);
        ftStamp stamp;
        // Skips files that vanished after the listing, and anything that is not a regular file.
        if (!ftRegularFile(file, &stamp))
            continue;
        const QString name = QFileInfo(file).fileName();
        if (ShowFileStatus(file, stamp.size))
            return true;
        if (!CanExclusiveOpen(file)) {
            const QString text = QStringLiteral("Не могу заблокировать файл ") + name;
            LockReaction(header, text + QStringLiteral("\r\nВозможно, файл уже передается."),
                         header + QStringLiteral(": ") + text);
            continue;
        }
        const QString temp = GetTempFileName(name, stamp.size, stamp.time);
        const bool resume = CanResume && e.FTPCanResume();
        // The listing waits for the first file that needs it, so a folder without files to send
        // costs none.
        if (CanUseList && !serverListed) {
            QStringList names;
            e.GetFileList(names, target);
            for (const QString &n : std::as_const(names))
                serverNames.insert(n.toUpper());
            serverListed = true;
        }
        // Checks against the set ignore case, so "A.txt" and "a.txt" are the same name. Without
        // listings the server is asked for the file time of the exact name.
        const auto onServer = [&](const QString &n) {
            return CanUseList ? serverNames.contains(n.toUpper()) : e.HasFileDate(target + n);
        };
        qint64 start = 0;
        if (onServer(temp)) {
            if (resume)
                start = qMax<qint64>(0, e.Size(target + temp));
            // A partial file longer than the source cannot be its beginning. It is deleted on the
            // server and dropped from the set, and the upload starts from zero.
            if (!resume || start > stamp.size) {
                e.Delete(target + temp);
                serverNames.remove(temp.toUpper());
                start = 0;
            }
        }
        FCurrSize += start;
        FSkipSize += start;
        FCurrWorkCount = 0;
        {
            ftHeldLock hold(file, false);
            if (Transfer(target + temp, [&] { e.Upload(file, target + temp, resume && start > 0, start); }))
                return true;
        }
        QString finalName = name;
        // Checked only after the upload, so the server's old file stays until the new data is
        // complete. Without RewriteFiles the old one is kept and the new one gets the current time
        // in its name: "a.txt" becomes "a_<time>.txt".
        if (onServer(name)) {
            if (RewriteFiles)
                e.Delete(target + name);
            else
                finalName = ftWithoutExtension(name) + u'_'
                            + QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd.hh.mm.ss.zzz"))
                            + TransferExtension(name);
        }
        // Another file follows: its data port is asked for with the rename.
        e.Rename(target + temp, target + finalName, index + 1 < files.size());
        // Keeps the set true to the server, so a later file of this level sees the name just
        // given.
        serverNames.remove(temp.toUpper());
        serverNames.insert(finalName.toUpper());
        FCurrSize += stamp.size - start;
        // Comes after the upload and the rename, so an exception from either leaves the local
        // source in place.
        if (DeleteAfterLoad)
            RemoveLocalFile(file);
        ++FResultFilesCount;
    }
    if (!WithSubDirs)
        return false;
    QStringList dirs;
    GetDirList(LocalDir, &dirs, QString(), false, 0);
    for (const QString &d : std::as_const(dirs)) {
        // Starts from ServerDir, not target, so with UseDateAsSubDir each subfolder gets its own
        // date folder.
        if (WriteDir(IncludeServerDelimiter(ServerDir) + d, TransferWithSlash(LocalDir) + d) || IsStopRequested())
            return true;
    }
    return false;
}
