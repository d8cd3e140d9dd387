/*
 * Gives one backup or restore run a private, locked folder and a written list of the outside files
 * that must not outlive it. The constructor makes the folder and takes an flock on its owner file;
 * WorkName and Note record a name before the caller creates the file, and Forget strikes it off
 * once the file is a result. The destructor removes the noted files, then the folder.
 * CleanLeftovers does the same for folders whose lock it can take itself: the kernel drops a lock
 * when its process dies, so a free one means the run is gone.
 */
#include "app/BackupWorkUnit.h"

#include "platform/os/WriteFiles.h"
#include "platform/rtl/Exception.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kOwnerFile = QStringLiteral("owner");
const QString kNotesFile = QStringLiteral("notes");
const QString kPartMark = QStringLiteral(".kw-part-");

QByteArray nativeName(const QString &path)
{
    return QFile::encodeName(path);
}

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

bool isRegularFile(const QString &path)
{
    // lstat looks at the name itself, so a symbolic link to a regular file is reported as a link
    // and refused.
    struct stat st;
    return ::lstat(nativeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Removes the regular file Noted and the regular files of its folder named after
// it with a further suffix. Links and folders are left alone.
void removeNoted(const QString &Noted, QStringList *removed)
{
    const QFileInfo info(Noted);
    // The dot keeps neighbours apart: for "a.kw-part-Ab12Cd" the file "a.kw-part-Ab12Cd.part0"
    // matches and "a.kw-part-Ab12Cdx" does not. An empty name, as from a path ending in "/", would
    // leave the prefix "." and match hidden files, hence the early return.
    const QString prefix = info.fileName() + QLatin1Char('.');
    if (info.fileName().isEmpty())
        return;
    QStringList names{info.fileName()};
    for (const QString &name : QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.startsWith(prefix))
            names << name;
    for (const QString &name : names) {
        const QString path = info.absolutePath() + QLatin1Char('/') + name;
        if (isRegularFile(path) && ::unlink(nativeName(path).constData()) == 0 && removed)
            *removed << path;
    }
}

QStringList readNotes(const QString &folder)
{
    QFile f(folder + kNotesFile);
    QStringList out;
    // A run that noted nothing has no such file, which reads as an empty list.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.isEmpty())
            out << QString::fromUtf8(line);
    return out;
}

// How long a work folder without an owner lock must have been left alone.
constexpr qint64 kUnlockedIdleSeconds = 10 * 60;

// Whether the folder and every file in it were last changed more than Seconds ago.
bool untouchedFor(const QString &folder, qint64 Seconds)
{
    // With Seconds 600 and a clock of 10000 the limit is 9400, so a change at 9401 still counts as
    // recent.
    const qint64 limit = QDateTime::currentSecsSinceEpoch() - Seconds;
    // The folder itself is tested too, since its time changes when files are added or removed. A
    // name that cannot be examined counts as touched, so doubt keeps the folder.
    QStringList paths{folder.chopped(1)};
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        paths << folder + name;
    for (const QString &path : paths) {
        struct stat st;
        if (::lstat(nativeName(path).constData(), &st) != 0 || st.st_mtime > limit)
            return false;
    }
    return true;
}

// Removes the files of a work folder (not following links) and the folder.
void removeFolder(const QString &folder)
{
    // Subfolders are not entered; rmdir then refuses a folder that still holds something.
    QDir d(folder);
    for (const QString &name : d.entryList(QDir::Files | QDir::Hidden | QDir::System))
        ::unlink(nativeName(d.filePath(name)).constData());
    ::rmdir(nativeName(folder).constData());
}

}  // namespace

TBackupWorkFolder::TBackupWorkFolder(const QString &TempDir, const QString &Kind)
{
    if (!QDir().mkpath(TempDir))
        throw kw::Exception(QStringLiteral("Не удалось создать каталог %1").arg(TempDir));
    QString base = TempDir;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    // mkdtemp replaces the six X in this buffer, so afterwards it holds the real name: Kind
    // "backup" may give "kw-backup-Ab12Cd", and FId becomes "Ab12Cd".
    QByteArray pattern = nativeName(base + QStringLiteral("kw-%1-XXXXXX").arg(Kind));
    if (!::mkdtemp(pattern.data()))
        throw kw::Exception(
            QStringLiteral("Не удалось создать временный каталог в %1: %2").arg(TempDir, systemError(errno)));
    FPath = QFile::decodeName(pattern) + QLatin1Char('/');
    FId = QFile::decodeName(pattern).right(6);
    // O_CLOEXEC matters for the lock: a started program that inherited the descriptor would keep
    // it held after this run had ended.
    FOwner = ::open(nativeName(FPath + kOwnerFile).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FOwner < 0 || ::flock(FOwner, LOCK_EX) != 0) {
        // errno is saved before close and removeFolder can overwrite it. The folder is removed
        // here because the destructor does not run for a constructor that throws.
        const int err = errno;
        if (FOwner >= 0)
            ::close(FOwner);
        FOwner = -1;
        removeFolder(FPath);
        throw kw::Exception(QStringLiteral("Не удалось создать временный каталог в %1: %2").arg(TempDir, systemError(err)));
    }
}

TBackupWorkFolder::~TBackupWorkFolder()
{
    // Noted files go before the folder, so a kill halfway still leaves the notes for the next run.
    // The lock is released last.
    for (const QString &noted : FNotes)
        removeNoted(noted, nullptr);
    removeFolder(FPath);
    if (FOwner >= 0)
        ::close(FOwner);
}

QString TBackupWorkFolder::WorkName(const QString &FinalName)
{
    // "a.zip" with FId "Ab12Cd" gives "a.zip.kw-part-Ab12Cd", in the same folder as the final
    // file. The name is on disk in the notes before the caller gets it.
    const QString name = FinalName + kPartMark + FId;
    Note(name);
    return name;
}

void TBackupWorkFolder::Note(const QString &File)
{
    if (FNotes.contains(File))
        return;
    FNotes << File;
    SaveNotes();
}

void TBackupWorkFolder::Forget(const QString &File)
{
    if (FNotes.removeAll(File) > 0)
        SaveNotes();
}

void TBackupWorkFolder::SaveNotes()
{
    // Written beside and renamed, so a kill leaves either list whole.
    const QString path = FPath + kNotesFile, work = path + QStringLiteral(".new");
    TWriteFile f(work);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw kw::Exception(QStringLiteral("Не удалось записать файл %1: %2").arg(work, f.errorString()));
    for (const QString &noted : FNotes)
        f.write(noted.toUtf8() + '\n');
    // Flushed before the rename, so a failed flush throws while the previous list is still in
    // place.
    if (!f.flush())
        throw kw::Exception(QStringLiteral("Не удалось записать файл %1: %2").arg(work, f.errorString()));
    f.close();
    if (::rename(nativeName(work).constData(), nativeName(path).constData()) != 0)
        throw kw::Exception(QStringLiteral("Не удалось записать файл %1: %2").arg(path, systemError(errno)));
}

QStringList TBackupWorkFolder::CleanLeftovers(const QStringList &TempDirs, bool *RestoreAlive)
{
    if (RestoreAlive)
        *RestoreAlive = false;
    QStringList removed;
    QStringList seen;
    for (const QString &dir : TempDirs) {
        if (dir.isEmpty())
            continue;
        // Two spellings of one folder resolve to the same path and are scanned once; a missing
        // folder gives an empty path.
        const QString canonical = QFileInfo(dir).canonicalFilePath();
        if (canonical.isEmpty() || seen.contains(canonical))
            continue;
        seen << canonical;
        const QStringList folders =
            QDir(canonical).entryList({QStringLiteral("kw-backup-??????"), QStringLiteral("kw-restore-??????")},
                                      QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : folders) {
            const QString folder = canonical + QLatin1Char('/') + name + QLatin1Char('/');
            struct stat st;
            // The trailing "/" is cut because with it lstat would follow a link. Folders of other
            // users are passed over.
            if (::lstat(nativeName(folder.chopped(1)).constData(), &st) != 0 || !S_ISDIR(st.st_mode)
                || st.st_uid != ::geteuid())
                continue;
            // A run that is alive holds its owner lock. A folder without the lock
            // file comes from a version of the program that kept none, or from a
            // run that has just created it: it goes only when nothing in it has
            // changed for a while (such a run writes its copy all the time).
            const int fd = ::open(nativeName(folder + kOwnerFile).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                if (errno != ENOENT || !untouchedFor(folder, kUnlockedIdleSeconds))
                    continue;
                removeFolder(folder);
                removed << folder.chopped(1);
                continue;
            }
            // LOCK_NB makes a held lock fail at once instead of waiting for that run to end. Once
            // taken, the lock is kept until the folder is gone.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                if (RestoreAlive && name.startsWith(QLatin1String("kw-restore-")))
                    *RestoreAlive = true;
                continue;
            }
            for (const QString &noted : readNotes(folder))
                removeNoted(noted, &removed);
            removeFolder(folder);
            ::close(fd);
            removed << folder.chopped(1);
        }
    }
    return removed;
}

QStringList TBackupWorkFolder::CleanStaleFiles(const QString &Folder, const QString &Pattern)
{
    QStringList removed;
    // Anchoring makes the whole name match: "a\.tmp" takes "a.tmp" but not "a.tmp2".
    const QRegularExpression re(QRegularExpression::anchoredPattern(Pattern));
    const qint64 limit = QDateTime::currentSecsSinceEpoch() - kUnlockedIdleSeconds;
    QDir dir(Folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!re.match(name).hasMatch())
            continue;
        const QString path = dir.filePath(name);
        struct stat st;
        if (::lstat(nativeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
            || st.st_mtime > limit)
            continue;
        if (::unlink(nativeName(path).constData()) == 0)
            removed << path;
    }
    return removed;
}
