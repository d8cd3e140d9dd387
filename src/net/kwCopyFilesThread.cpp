/*
 * Copies the files that match a mask from one folder to another, optionally with subfolders, in
 * either direction. Execute checks the folders, adds up the sizes for the progress display and
 * starts ReadDir or WriteDir, which call themselves for subfolders. Each file is first copied by
 * CopyBlocks into a temporary file in the target folder, and Deliver renames it once it is
 * complete; a temporary file left by a stopped run is continued from its length. The bool results
 * of the copying methods mean "stop requested", while failures go through RaiseError. FCurrSize
 * and FFullSize carry the progress across all folders of one run.
 */
#include "net/kwCopyFilesThread.h"

#include "core/kwFiles.h"
#include "core/kwStringUtils.h"
#include "platform/os/PrivateFiles.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Variant.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Used when SendBufferSize is below 1.
const qint64 cftDefaultBlock = 16384;
// Larger blocks are copied in pieces of this size (the buffer is allocated once).
const qint64 cftMaxBuffer = 64LL * 1024 * 1024;
// The mask "*.KWCFTMP" in Execute and WriteDir must stay in step with this, or unfinished files
// would be copied as ordinary ones.
const char *const cftTempExt = ".KWCFTMP";

// One counter shared by all objects of the class, created on first use.
TkwRunningCount &cftCount()
{
    static TkwRunningCount count;
    return count;
}

// The returned bytes must outlive the system call. Calling constData() on the temporary inside the
// call's argument is fine, keeping that pointer for later is not.
QByteArray cftNative(const QString &path)
{
    return QFile::encodeName(path);
}

bool cftIsDir(const QString &path)
{
    struct stat st {};
    return ::stat(cftNative(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool cftIsFile(const QString &path)
{
    struct stat st {};
    return ::stat(cftNative(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Uses lstat, so a broken symbolic link counts as existing here, although cftIsFile says no to it.
bool cftExists(const QString &path)
{
    struct stat st {};
    return ::lstat(cftNative(path).constData(), &st) == 0;
}

// A file that cannot be examined has size 0, which ResumePoint takes as a start from the
// beginning.
qint64 cftFileSize(const QString &path)
{
    struct stat st {};
    return ::stat(cftNative(path).constData(), &st) == 0 ? qint64(st.st_size) : 0;
}

// Size and modification time of a regular file (links followed); false for folders,
// devices, pipes and broken links.
struct cftStamp
{
    qint64 size = 0;
    struct timespec mtime {};
    // Whole seconds only. The temporary name is made from this value and CopyBlocks compares the
    // source with it.
    QDateTime time;
};

// The stamp is filled only when the result is true.
bool cftRegularFile(const QString &path, cftStamp *stamp)
{
    struct stat st {};
    if (::stat(cftNative(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp->size = st.st_size;
    stamp->mtime = st.st_mtim;
    stamp->time = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
    return true;
}

// Owns one descriptor and closes it on every way out of a scope, including an exception; a
// negative value means there is none. Copying is forbidden because the same number would be closed
// twice.
class cftFd
{
public:
    explicit cftFd(int fd) : fd_(fd) {}
    ~cftFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    cftFd(const cftFd &) = delete;
    cftFd &operator=(const cftFd &) = delete;
    int get() const { return fd_; }
    // Gives up ownership, so that the caller can close the descriptor itself and look at the
    // result.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// An exclusive lock of this open file description; false only when another one
// holds a lock (a file system without locks counts as free).
bool cftLock(int fd)
{
    // LOCK_NB returns at once instead of waiting. The lock lasts until the descriptor is closed,
    // so CopyBlocks holds both of its locks until its cftFd objects end.
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

}  // namespace

// ---- the class -----------------------------------------------------------------------------

std::shared_ptr<TkwCopyFilesThread> TkwCopyFilesThread::Create()
{
    // Ownership by a shared_ptr is required: ScriptObject calls shared_from_this(), which throws
    // for an object held in any other way.
    return std::make_shared<TkwCopyFilesThread>();
}

TkwCopyFilesThread::TkwCopyFilesThread() = default;
TkwCopyFilesThread::~TkwCopyFilesThread() = default;

qint64 TkwCopyFilesThread::kwCFGetCount()
{
    return cftCount().Get();
}

qint64 kwCFGetCount()
{
    return TkwCopyFilesThread::kwCFGetCount();
}

TkwRunningCount &TkwCopyFilesThread::RunningCount() const
{
    return cftCount();
}

// Built from name, size and time, so the same unchanged source leads to the same temporary file in
// a later run. That is what makes resuming possible.
QString TkwCopyFilesThread::GetTempFileName(const QString &FileName, qint64 Size, const QDateTime &FileTime)
{
    return TempNameOf(QStringLiteral("_KWCFTEMP_"), QLatin1String(cftTempExt), FileName, Size, FileTime);
}

// A phrase placed inside the stop, termination and error texts, so its grammatical case has to fit
// all of them.
QString TkwCopyFilesThread::ModeText() const
{
    return WorkMode == wmWrite ? QStringLiteral("записи в каталог") : QStringLiteral("чтения из каталога");
}

QString TkwCopyFilesThread::WaitText() const
{
    return QStringLiteral("Идет ") + (WorkMode == wmWrite ? QStringLiteral("запись") : QStringLiteral("чтение"))
           + QStringLiteral(" данных ")
           + (WorkMode == wmWrite ? QStringLiteral("в каталог") : QStringLiteral("из каталога")) + QStringLiteral(": ")
           + Directory;
}

QString TkwCopyFilesThread::UserStopText() const
{
    return QStringLiteral("Операция ") + ModeText() + QStringLiteral(" остановлена пользователем");
}

QString TkwCopyFilesThread::TerminatedText() const
{
    return QStringLiteral("Операция ") + ModeText() + QStringLiteral("  остановлена");
}

QString TkwCopyFilesThread::ErrorHeader() const
{
    return QStringLiteral("Произошла ошибка в процедуре ") + ModeText();
}

QString TkwCopyFilesThread::ScriptErrorHeader() const
{
    return ErrorHeader() + QStringLiteral(" (FOnTerminateScript)");
}

QString TkwCopyFilesThread::ScriptTypeName() const
{
    return QStringLiteral("TkwCopyFilesThread");
}

kw::Variant TkwCopyFilesThread::ScriptObject()
{
    return kw::detail::CopyFilesThreadScriptObject(std::static_pointer_cast<TkwCopyFilesThread>(shared_from_this()));
}

// Copies the settings but not the counters, so the successor starts its own count. A setting added
// to the class has to be added here too, otherwise the successor runs with its default.
std::shared_ptr<TkwTransferThread> TkwCopyFilesThread::MakeSuccessor() const
{
    std::shared_ptr<TkwCopyFilesThread> t = Create();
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
    t->RestartOnError = RestartOnError;
    t->MaxErrorCount = MaxErrorCount;
    return t;
}

void TkwCopyFilesThread::ExecuteEnded()
{
    CloseWaitWindow();
}

void TkwCopyFilesThread::ShowResultHint()
{
    PostAlert(AlertKind::Plain, QStringLiteral("Процедура ")
                                    + (WorkMode == wmWrite ? QStringLiteral("записи в каталог")
                                                           : QStringLiteral("чтения из каталога"))
                                    + QStringLiteral(" завершена. Скопировано файлов: ")
                                    + QString::number(ResultFilesCount()));
}

// A true result from StatusStep, WriteDir or ReadDir means a stop, and the method then leaves
// without the final message. The code after each RaiseError counts on that call not returning.
void TkwCopyFilesThread::Execute()
{
    // The remembered destination must be cleared as well, or a second run with another folder
    // would compare against the old one.
    FFullSize = FCurrSize = FSkipSize = 0;
    destinationRoot_.clear();
    if (LocalDirectory.trimmed().isEmpty())
        RaiseError(QStringLiteral("Локальный каталог не указан"));
    // Without it the copy would go to or come from the program's current folder.
    if (Directory.trimmed().isEmpty())
        RaiseError(QStringLiteral("Каталог не указан"));
    const QString local = TransferLocalPath(LocalDirectory);
    const QString other = TransferLocalPath(Directory);
    if (WorkMode == wmWrite) {
        // A missing source folder is an error only when FailIfNotSrcDirExists is set. Otherwise
        // the total is 0 and the directory method returns at once, having copied nothing.
        if (!cftIsDir(local) && FailIfNotSrcDirExists)
            RaiseError(QStringLiteral("Не найден каталог ") + LocalDirectory);
        if (StatusStep(QStringLiteral("Определяется объем считываемых данных")))
            return;
        // Unfinished temporary files are excluded here just as in WriteDir's listing, so that the
        // total matches what will be copied.
        FFullSize = cftIsDir(local) ? GetDirSize(local, FilesToTransfer, QStringLiteral("*.KWCFTMP"), WithSubDirs) : 0;
        if (StatusStep(QStringLiteral("Копирование файлов")))
            return;
        if (WriteDir(other, local))
            return;
    } else {
        ForceLocalDir(local);
        if (!cftIsDir(other) && FailIfNotSrcDirExists)
            RaiseError(QStringLiteral("Не найден каталог ") + Directory);
        if (StatusStep(QStringLiteral("Определяется объем считываемых данных")))
            return;
        FFullSize = cftIsDir(other) ? GetDirSize(other, FilesToTransfer, QString(), WithSubDirs) : 0;
        if (StatusStep(QStringLiteral("Копирование файлов")))
            return;
        if (ReadDir(other, local))
            return;
    }
    // A stop may arrive after the last file was copied; the count is not announced then.
    if (IsStopRequested())
        return;
    if (ShowResultFilesCount)
        ShowResultHint();
}

// Keeps the walk out of the destination when it lies inside the source. Copying /data to
// /data/copy would otherwise descend into "copy" and copy the results again. Canonical paths are
// compared, so links and ".." do not hide a match.
bool TkwCopyFilesThread::IsDestinationRoot(const QString &Folder) const
{
    if (destinationRoot_.isEmpty()) {
        const QString root = QFileInfo(TransferLocalPath(WorkMode == wmWrite ? Directory : LocalDirectory)).canonicalFilePath();
        // An empty canonical path means the folder does not exist yet. Nothing is remembered in
        // that case, so a later call can find it once it has been created.
        if (root.isEmpty())
            return false;
        destinationRoot_ = root;
    }
    return QFileInfo(Folder).canonicalFilePath() == destinationRoot_;
}

// Without a wait window this returns false even if a stop was requested; CopyBlocks checks for
// that itself. The numbers shown are the file's size, the bytes done so far and the total.
bool TkwCopyFilesThread::ShowFileStatus(const QString &File, qint64 Size)
{
    if (!HasWait())
        return false;
    // Kept in the field because CopyBlocks passes it to SpeedText for the later refreshes.
    FMSGText = File + QStringLiteral(" (") + BitesToStrGOST(Size) + u'/' + BitesToStrGOST(FCurrSize) + u'/'
               + BitesToStrGOST(FFullSize) + u')';
    PostText(FMSGText);
    return IsStopRequested();
}

// Handles one folder and then its subfolders; true means stopped. A file that is locked elsewhere
// goes to LockReaction and, if that returns, is passed over.
bool TkwCopyFilesThread::ReadDir(const QString &SourceDir, const QString &LocalDir)
{
    QString target = TransferWithSlash(LocalDir);
    // The date folder is added at each level, and the recursion below passes the path without it.
    // A file from subfolder "a" therefore lands in "a/<date>/", not in "<date>/a/".
    if (UseDateAsSubDir)
        target += TransferDateFolder() + u'/';
    if (!cftIsDir(SourceDir) && !FailIfNotSrcDirExists)
        return false;
    const QString source = TransferWithSlash(SourceDir);
    QStringList names;
    GetFileList(SourceDir, &names, FilesToTransfer, false, false, false, true);
    const QString header = QStringLiteral("Чтение из каталога");
    const QString busy = QStringLiteral("\r\nВозможно, файл уже принимается.");
    for (const QString &name : names) {
        // Another copy's unfinished files are no valid source. The extension is compared in upper
        // case, so the spelling on disk does not matter.
        if (TransferExtension(name).toUpper() == QLatin1String(cftTempExt))
            continue;
        const QString src = source + name;
        cftStamp stamp;
        // The entry may have vanished since the listing, or may be no regular file; either way it
        // is passed over silently.
        if (!cftRegularFile(src, &stamp))
            continue;
        QString localName = target + name;
        if (ShowFileStatus(src, stamp.size))
            return true;
        // Created only once there is a file to copy, so a source folder without matching files
        // leaves no empty folder behind.
        ForceLocalDir(target);
        const QString temp = target + GetTempFileName(name, stamp.size, stamp.time);
        qint64 start = 0;
        if (cftExists(temp)) {
            // A lock on the temporary file means another copy is still writing it, so it must be
            // neither resumed nor removed.
            if (!CanExclusiveOpen(temp)) {
                const QString text = QStringLiteral("Не могу заблокировать временный файл ") + temp;
                LockReaction(header, text + busy, header + QStringLiteral(": ") + text);
                continue;
            }
            start = ResumePoint(temp, stamp.size);
        }
        // Bytes kept from an earlier run count as done from the start, and FSkipSize records them
        // separately. Deliver later adds just the rest.
        FCurrSize += start;
        FSkipSize += start;
        if (CopyBlocks(src, temp, start, stamp.size, stamp.time))
            return true;
        // Dealt with after the copy is complete, so the old file stays in place for as long as the
        // new one is still arriving.
        if (cftIsFile(localName)) {
            // The finished temporary file stays behind here. With CanResume a later run finds it
            // at full length and has nothing left to copy.
            if (!CanExclusiveOpen(localName)) {
                const QString text = QStringLiteral("Не могу заблокировать файл ") + localName;
                LockReaction(header, text + busy, header + QStringLiteral(": ") + text);
                continue;
            }
            if (RewriteFiles)
                RemoveLocalFile(localName);
            else
                localName = GetUniqueFileName1(target, ExtractFileNameWithoutExt(name), TransferExtension(name), ntSysDateTime);
        }
        Deliver(temp, localName, src, stamp.size, start);
    }
    return WithSubDirs && EachSubDir(SourceDir, [&](const QString &d) {
        return ReadDir(source + d, TransferWithSlash(LocalDir) + d);
    });
}

// The counterpart of ReadDir for writing out. The listing yields full paths here, so the bare name
// is cut out for the target, and the target folder is created even when no file matches.
bool TkwCopyFilesThread::WriteDir(const QString &TargetDir, const QString &LocalDir)
{
    if (!cftIsDir(LocalDir) && !FailIfNotSrcDirExists)
        return false;
    QString target = TransferWithSlash(TargetDir);
    if (UseDateAsSubDir)
        target += TransferDateFolder() + u'/';
    QStringList files;
    GetFileList1(LocalDir, &files, FilesToTransfer, QStringLiteral("*.KWCFTMP"), true, false, false, true);
    ForceLocalDir(target);
    for (const QString &file : files) {
        cftStamp stamp;
        if (!cftRegularFile(file, &stamp))
            continue;
        const QString name = QFileInfo(file).fileName();
        if (ShowFileStatus(file, stamp.size))
            return true;
        // Here it is the source that may still be in use, so it is tested before anything is
        // written.
        if (!CanExclusiveOpen(file)) {
            const QString header = QStringLiteral("Запись в каталог");
            const QString text = QStringLiteral("Не могу заблокировать файл ") + name;
            LockReaction(header, text + QStringLiteral("\r\nВозможно, файл уже передается."),
                         header + QStringLiteral(": ") + text);
            continue;
        }
        const QString temp = target + GetTempFileName(name, stamp.size, stamp.time);
        qint64 start = 0;
        // The temporary file's lock is not tested at this point. If another copy holds it and it
        // is still there, CopyBlocks fails to lock it and raises.
        if (cftExists(temp))
            start = ResumePoint(temp, stamp.size);
        FCurrSize += start;
        FSkipSize += start;
        if (CopyBlocks(file, temp, start, stamp.size, stamp.time))
            return true;
        QString finalName = target + name;
        if (cftIsFile(finalName)) {
            if (RewriteFiles)
                RemoveLocalFile(finalName);
            else
                finalName = GetUniqueFileName1(target, ExtractFileNameWithoutExt(name) + u'_', TransferExtension(name),
                                               ntSysDateTime);
        }
        Deliver(temp, finalName, file, stamp.size, start);
    }
    return WithSubDirs && EachSubDir(LocalDir, [&](const QString &d) {
        return WriteDir(TransferWithSlash(TargetDir) + d, TransferWithSlash(LocalDir) + d);
    });
}

// Gives the offset to continue from. For a source of 100 bytes, a temporary file of 40 gives 40
// and one of 100 gives 100, with nothing left to copy. One of 120 cannot be a beginning of the
// source, so it is removed and the result is 0, as it is whenever CanResume is off.
qint64 TkwCopyFilesThread::ResumePoint(const QString &Temporary, qint64 Size) const
{
    qint64 start = CanResume ? cftFileSize(Temporary) : 0;
    if (!CanResume || start > Size) {
        RemoveLocalFile(Temporary);
        start = 0;
    }
    return start;
}

// Must be called with a complete temporary file, since this step gives it the final name. Of a 100
// byte file resumed at 40, the remaining 60 are added to FCurrSize, because the caller has already
// counted the 40.
void TkwCopyFilesThread::Deliver(const QString &Temporary, const QString &Final, const QString &Source, qint64 Size,
                                 qint64 Start)
{
    MoveLocalFile(Temporary, Final);
    FCurrSize += Size - Start;
    ++FResultFilesCount;
    if (DeleteAfterLoad) {
        // The copy is synced before the source is removed; after a crash in between, the source
        // could be gone while the copy's data had not reached the disk.
        SyncLocalFile(Final);
        RemoveLocalFile(Source);
    }
}

// Passes the bare name of each direct subfolder to Visit, which does the recursion. The walk ends
// with true as soon as Visit reports a stop or one has been requested.
bool TkwCopyFilesThread::EachSubDir(const QString &Folder, const std::function<bool(const QString &)> &Visit)
{
    QStringList dirs;
    GetDirList(Folder, &dirs, QString(), false, 0);
    for (const QString &d : dirs) {
        if (IsDestinationRoot(TransferWithSlash(Folder) + d))
            continue;
        if (Visit(d) || IsStopRequested())
            return true;
    }
    return false;
}

// Copies the bytes from Start up to Size. False means the destination is complete; true means a
// stop, with the temporary file kept for a later resume. Start is a by-value parameter and moves
// along with the copy.
bool TkwCopyFilesThread::CopyBlocks(const QString &Source, const QString &Destination, qint64 Start, qint64 Size,
                                    const QDateTime &SourceTime)
{
    cftFd in(::open(cftNative(Source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        RaiseError(QStringLiteral("Не могу открыть файл \"%1\": %2").arg(Source, SystemText(errno)));
    // The lock is advisory: it holds off programs that use flock, and the comparison of size and
    // time covers the others.
    if (!cftLock(in.get()))
        RaiseError(QStringLiteral("Не могу заблокировать файл %1: файл занят другим процессом").arg(Source));
    struct stat before {};
    if (::fstat(in.get(), &before) != 0)
        RaiseError(QStringLiteral("Не могу открыть файл \"%1\": %2").arg(Source, SystemText(errno)));
    // Compares against the state at opening, down to the nanosecond, so a rewrite within the same
    // second is noticed where the file system keeps such times.
    const auto changed = [&](const struct stat &now) {
        return now.st_size != Size || now.st_mtim.tv_sec != before.st_mtim.tv_sec
               || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
    };
    // The temporary name carries the size and time seen in the listing.
    if (before.st_size != Size || qint64(before.st_mtim.tv_sec) != SourceTime.toSecsSinceEpoch())
        RaiseError(QStringLiteral("Файл %1 изменился во время копирования").arg(Source));
    QString why;
    // Opened without O_TRUNC: the bytes to resume from must survive, and nothing may be cut before
    // the lock below is held.
    cftFd out(kw::os::openForWriting(Destination, O_WRONLY | O_CREAT, 0666, &why));
    if (out.get() < 0)
        RaiseError(QStringLiteral("Не могу создать файл \"%1\": %2").arg(Destination, why));
    if (!cftLock(out.get()))
        RaiseError(QStringLiteral("Не могу заблокировать временный файл %1: файл занят другим процессом").arg(Destination));
    // Cuts the file to the resume point, which empties it when Start is 0. Writing then continues
    // exactly at the end.
    if (::ftruncate(out.get(), Start) != 0)
        RaiseError(QStringLiteral("Ошибка записи в файл \"%1\": %2").arg(Destination, SystemText(errno)));
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    const qint64 block = SendBufferSize < 1 ? cftDefaultBlock : std::min(SendBufferSize, cftMaxBuffer);
    // No larger than what is left to copy: with the default block and 5000 bytes remaining, the
    // buffer is 5000 bytes. An empty file still gets 1 byte.
    const qint64 bufferSize = std::max<qint64>(1, std::min(block, Size - Start));
    std::unique_ptr<char[]> buffer(new char[size_t(bufferSize)]);
    qint64 copied = 0;
    qint64 refreshed = HasWait() ? Now() : 0;
    qint64 copiedAtRefresh = 0;
    while (Start < Size) {
        // A 40000 byte file with 16384 byte blocks goes in three steps: 16384, 16384 and 7232.
        const qint64 n = std::min(Size - Start, block);
        // pread may return less than asked, so the block is filled in as many reads as it takes.
        // An interrupted read leaves done unchanged and is simply repeated.
        for (qint64 done = 0; done < n;) {
            const qint64 piece = std::min(n - done, bufferSize);
            const ssize_t got = ::pread(in.get(), buffer.get(), size_t(piece), Start + done);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                RaiseError(QStringLiteral("Ошибка чтения файла \"%1\": %2").arg(Source, SystemText(errno)));
            }
            // End of file before Size bytes were read means that the source has become shorter.
            if (got == 0)
                RaiseError(QStringLiteral("Файл %1 изменился во время копирования").arg(Source));
            // A write may be partial too. Each round continues at the first byte not yet written,
            // both in the buffer and in the file.
            for (qint64 written = 0; written < got;) {
                const ssize_t put =
                    ::pwrite(out.get(), buffer.get() + written, size_t(got - written), Start + done + written);
                if (put < 0) {
                    if (errno == EINTR)
                        continue;
                    RaiseError(
                        QStringLiteral("Ошибка записи в файл \"%1\": %2").arg(Destination, SystemText(errno)));
                }
                written += put;
            }
            done += got;
        }
        Start += n;
        copied += n;
        // Checked after a whole block is in the file, so its length is always a valid resume
        // point.
        if (IsStopRequested())
            return true;
        if (HasWait() && FFullSize != 0) {
            const qint64 now = Now();
            // The window is refreshed at most once per second, and the speed is taken from the
            // bytes copied since the previous refresh.
            if (now - refreshed >= 1000) {
                PostText(SpeedText(FMSGText, copied - copiedAtRefresh, now - refreshed));
                if (IsStopRequested())
                    return true;
                // FCurrSize holds the finished files and resumed bytes, copied the bytes of this
                // file so far. With 50 and 25 out of 200 the share is 37.5, shown as 38.
                PostPercent(int(qRound64(double(FCurrSize + copied) * 100.0 / double(FFullSize))));
                if (IsStopRequested())
                    return true;
                refreshed = now;
                copiedAtRefresh = copied;
            }
        }
    }
    struct stat after {};
    // Looks at the open descriptor again, so the check applies to the very file that was read,
    // even if its name now belongs to another one.
    if (::fstat(in.get(), &after) != 0 || changed(after)) {
        // A writer that takes no lock changed the source under the copy: the
        // temporary file is of no use for a later resume either.
        ::close(out.release());
        RemoveLocalFile(Destination);
        RaiseError(QStringLiteral("Файл %1 изменился во время копирования").arg(Source));
    }
    // Some file systems report a failed write only on close, so the result is checked before the
    // file may be renamed. release() keeps the destructor from closing the same number again.
    if (::close(out.release()) != 0)
        RaiseError(QStringLiteral("Ошибка записи в файл \"%1\": %2").arg(Destination, SystemText(errno)));
    // A stop at this last moment leaves a complete temporary file that has not been renamed.
    return IsStopRequested();
}
