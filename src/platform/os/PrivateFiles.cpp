#include "platform/os/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace kw::os {

namespace {

constexpr mode_t kPrivateMask = 077;
// -1 until usePrivateFileModes has run.
std::atomic<int> g_userMask{-1};

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The mask as the kernel reports it, without changing it.
mode_t currentMask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8) & 0777);
    return 022;
}

// Whether new entries of the open folder Dir take their rights from its default
// ACL (the kernel then leaves the process's mask aside).
bool defaultAclShapes(int dir)
{
    return ::fgetxattr(dir, "system.posix_acl_default", nullptr, 0) > 0;
}

// Sets the mode of Path (not a link) to Mode.
bool setMode(const QString &path, mode_t mode, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0) {
        if (error)
            *error = reasonOf(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        if (error)
            *error = QStringLiteral("это символическая ссылка");
        return false;
    }
    const mode_t wanted = S_ISDIR(st.st_mode) ? ((mode & 0666) | ((mode & 0444) >> 2)) : mode;
    if ((st.st_mode & 07777) == wanted)
        return true;
    if (::chmod(name.constData(), wanted) != 0) {
        if (error)
            *error = reasonOf(errno);
        return false;
    }
    return true;
}

class Walker
{
public:
    Walker(const TightenOptions &options, TightenReport &report) : FOptions(options), FReport(report) {}

    // Takes the group and other rights of the entry Name of the folder Dir (Path is its full name).
    void tighten(int dir, const char *name, const QString &path, const struct stat &st)
    {
        if ((st.st_mode & kPrivateMask) == 0 || (FOptions.Keep && FOptions.Keep(path)))
            return;
        if (st.st_uid != FOwner) {
            FReport.Failed << path + QStringLiteral(": принадлежит другому пользователю");
            return;
        }
        if (FOptions.SkipExecutables && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0)
            return;
        if (::fchmodat(dir, name, st.st_mode & 07700, 0) != 0) {
            FReport.Failed << path + QStringLiteral(": ") + reasonOf(errno);
            return;
        }
        FReport.Changed << path;
    }

    // Walks the open folder Fd (closed here).
    void walk(int fd, const QString &path)
    {
        DIR *d = ::fdopendir(fd);
        if (!d) {
            FReport.Failed << path + QStringLiteral(": ") + reasonOf(errno);
            ::close(fd);
            return;
        }
        const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        while (const dirent *e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            const QString child = prefix + QFile::decodeName(e->d_name);
            struct stat st;
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    FReport.Failed << child + QStringLiteral(": ") + reasonOf(errno);
                continue;
            }
            if (S_ISLNK(st.st_mode))
                continue;
            tighten(::dirfd(d), e->d_name, child, st);
            if (S_ISDIR(st.st_mode) && st.st_uid == FOwner) {
                const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0)
                    FReport.Failed << child + QStringLiteral(": ") + reasonOf(errno);
                else
                    walk(sub, child);
            }
        }
        ::closedir(d);
    }

private:
    const TightenOptions &FOptions;
    TightenReport &FReport;
    const uid_t FOwner = ::geteuid();
};

}  // namespace

void usePrivateFileModes()
{
    const mode_t previous = ::umask(kPrivateMask);
    int expected = -1;
    // A second call keeps the mask the program was started with.
    g_userMask.compare_exchange_strong(expected, int(previous));
}

mode_t userFileCreationMask()
{
    const int kept = g_userMask.load();
    return kept >= 0 ? mode_t(kept) : currentMask();
}

void startWithUsersMask(QProcess &Process, const std::function<void()> &ChildSetUp)
{
    const mode_t mask = userFileCreationMask();
    Process.setChildProcessModifier([mask, ChildSetUp] {
        ::umask(mask);
        if (ChildSetUp)
            ChildSetUp();
    });
    Process.start();
}

bool startDetachedWithUsersMask(QProcess &Process, qint64 *Pid)
{
    // Files made meanwhile by other threads land in the program's own folders,
    // which are the user's alone whatever the files' modes.
    const mode_t own = ::umask(userFileCreationMask());
    const bool started = Process.startDetached(Pid);
    ::umask(own);
    return started;
}

bool makePrivate(const QString &Path, QString *Error)
{
    return setMode(Path, 0600, Error);
}

int createFileForOthers(const QString &Path, QString *Error)
{
    const QFileInfo info(Path);
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        if (Error)
            *Error = reasonOf(errno);
        return -1;
    }
    const QByteArray name = QFile::encodeName(info.fileName());
    int fd = -1;
    if (::unlinkat(dir, name.constData(), 0) != 0 && errno != ENOENT) {
        if (Error)
            *Error = reasonOf(errno);
    } else {
        // 0666 is what a shell's redirection asks for; the kernel takes the
        // process's mask away, or, under a default ACL, the rights the ACL lacks.
        fd = ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (Error)
                *Error = reasonOf(errno);
        } else if (!defaultAclShapes(dir) && ::fchmod(fd, 0666 & ~userFileCreationMask()) != 0) {
            if (Error)
                *Error = reasonOf(errno);
            ::close(fd);
            ::unlinkat(dir, name.constData(), 0);
            fd = -1;
        }
    }
    ::close(dir);
    return fd;
}

bool makeSharedFolder(const QString &Path)
{
    const QString path = QDir::cleanPath(QDir(Path).absolutePath());
    QStringList missing;
    for (QString at = path; !at.isEmpty() && !QFileInfo::exists(at); at = QFileInfo(at).path()) {
        missing.prepend(at);
        if (at == QFileInfo(at).path())
            break;
    }
    for (const QString &made : missing) {
        const QFileInfo info(made);
        const int parent = ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0)
            return false;
        const QByteArray name = QFile::encodeName(info.fileName());
        const bool created = ::mkdirat(parent, name.constData(), 0777) == 0;
        bool ok = created || errno == EEXIST;
        if (created && !defaultAclShapes(parent)) {
            // The process's mask is the program's own: the folder gets the user's.
            const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = fd >= 0 && ::fchmod(fd, 0777 & ~userFileCreationMask()) == 0;
            if (fd >= 0)
                ::close(fd);
        }
        ::close(parent);
        if (!ok)
            return false;
    }
    return QFileInfo(path).isDir();
}

namespace {

QString userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// The null device and its kin: whatever is written there is gone (/dev/null,
// /dev/zero) or refused as if the disk were full (/dev/full); nobody reads it.
bool isDiscardingDevice(const struct stat &st)
{
    if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != 1)
        return false;
    const unsigned kind = minor(st.st_rdev);
    return kind == 3 || kind == 5 || kind == 7;
}

// A terminal or a serial port (a script's port, a log shown on a console):
// pseudo-terminals by their numbers (they have no entry in /sys), the others
// by the kernel's class of the device.
bool isTerminal(const struct stat &st)
{
    if (!S_ISCHR(st.st_mode))
        return false;
    const unsigned kind = major(st.st_rdev);
    if (kind >= 136 && kind <= 143)
        return true;
    char target[PATH_MAX];
    const QByteArray entry = QByteArrayLiteral("/sys/dev/char/") + QByteArray::number(kind) + ':'
                             + QByteArray::number(minor(st.st_rdev)) + QByteArrayLiteral("/subsystem");
    const ssize_t size = ::readlink(entry.constData(), target, sizeof target - 1);
    if (size <= 0)
        return false;
    return QByteArray(target, size).endsWith("/class/tty");
}

QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("именованный канал (FIFO)");
    if (S_ISSOCK(mode))
        return QStringLiteral("сокет");
    if (S_ISCHR(mode))
        return QStringLiteral("символьное устройство");
    if (S_ISBLK(mode))
        return QStringLiteral("блочное устройство");
    if (S_ISDIR(mode))
        return QStringLiteral("папка");
    return QStringLiteral("особый файл");
}

// Closes the descriptor it holds when it goes.
struct Fd
{
    int value = -1;
    explicit Fd(int fd = -1) : value(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    void reset(int fd = -1)
    {
        if (value >= 0)
            ::close(value);
        value = fd;
    }
    int release()
    {
        const int fd = value;
        value = -1;
        return fd;
    }
};

// Walks a path name by name (as the kernel would), so that every symbolic link
// met on the way is seen and its owner checked before it is followed.
class PathWalk
{
public:
    PathWalk(const QString &path, QString *error) : FPath(path), FError(error) {}

    // Walks the whole path without opening the file: 0 when no link of another
    // user lies on the way or at the name (a name or folder that does not exist
    // ends the walk there), -1 with the reason.
    // Puts the whole path to walk and opens its starting folder ("/" or the
    // current one): 0, or -1 with the reason.
    int start()
    {
        const QByteArray path = QFile::encodeName(FPath);
        if (path.isEmpty())
            return fail(ENOENT);
        push(path);
        FAt = path.startsWith('/') ? QByteArrayLiteral("/") : QByteArray();
        FDir.reset(::open(path.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (FDir.value < 0)
            return fail(errno);
        return 0;
    }

    int check()
    {
        FCheck = true;
        if (start() != 0)
            return -1;
        while (!FRest.empty()) {
            const QByteArray name = FRest.back();
            FRest.pop_back();
            struct stat st;
            if (::fstatat(FDir.value, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT || errno == ENOTDIR ? 0 : fail(errno);
            if (S_ISLNK(st.st_mode)) {
                const int done = followLink(name, 0, 0);
                if (done != kGoOn)
                    return done;
                continue;
            }
            // What stands at the name now is replaced by a file of this user
            // made beside it: a special file, and another user's file in a
            // folder everybody may write to, are left alone. A folder is the
            // caller's to refuse.
            if (FRest.empty() && !S_ISDIR(st.st_mode))
                return refused(name, st, false) ? -1 : 0;
            if (FRest.empty() || !S_ISDIR(st.st_mode))
                return 0;
            const int next = ::openat(FDir.value, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0)
                return fail(errno);
            FDir.reset(next);
            FAt = joined(name);
        }
        return 0;
    }

    int open(int flags, mode_t mode)
    {
        if (start() != 0)
            return -1;
        FTruncate = (flags & O_TRUNC) != 0;
        flags &= ~O_TRUNC;
        for (;;) {
            if (FRest.empty())
                return fail(EISDIR);
            const QByteArray name = FRest.back();
            FRest.pop_back();
            const bool last = FRest.empty();
            if (!last) {
                struct stat st;
                if (::fstatat(FDir.value, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                    return fail(errno);
                if (S_ISLNK(st.st_mode)) {
                    const int done = followLink(name, flags, mode);
                    if (done != kGoOn)
                        return done;
                    continue;
                }
                const int next = ::openat(FDir.value, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (next < 0)
                    return fail(errno);
                FDir.reset(next);
                FAt = joined(name);
                continue;
            }
            // What is at the name is looked at before it is opened: opening a
            // FIFO waits for its reader, a device may act on being opened.
            struct stat st;
            if (::fstatat(FDir.value, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(st.st_mode)) {
                    const int done = followLink(name, flags, mode);
                    if (done != kGoOn)
                        return done;
                    continue;
                }
                if (refused(name, st, true))
                    return -1;
            }
            // Not blocking: a FIFO put there meanwhile does not hold the open, nor does
            // a serial port without its carrier; a terminal does not become the
            // program's own.
            Fd fd(::openat(FDir.value, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode));
            if (fd.value < 0) {
                // A link put there meanwhile gives ELOOP, or, with O_CREAT in a folder with
                // the sticky bit, EACCES when it is another user's; a FIFO without a reader
                // ENXIO: the name is looked at again.
                const int error = errno;
                if (::fstatat(FDir.value, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                    return fail(error);
                if (!S_ISLNK(st.st_mode))
                    return refused(name, st, true) ? -1 : fail(error);
                const int done = followLink(name, flags, mode);
                if (done != kGoOn)
                    return done;
                continue;
            }
            if (::fstat(fd.value, &st) != 0)
                return fail(errno);
            // The file opened is the one looked at, or one that is just as acceptable.
            if (refused(name, st, true))
                return -1;
            const int status = ::fcntl(fd.value, F_GETFL);
            if (status == -1 || ::fcntl(fd.value, F_SETFL, status & ~O_NONBLOCK) != 0)
                return fail(errno);
            // Another name of the same file in a folder somebody else may write to
            // leads to it as surely as a symbolic link does.
            if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
                if (FError)
                    *FError = QStringLiteral("у файла есть другие имена (жёсткие ссылки, всего имён: %1); запись в "
                                             "него не выполняется")
                                  .arg(st.st_nlink);
                errno = EACCES;
                return -1;
            }
            // Only a file with bytes in it is cut, as the kernel cuts only a file it
            // did not just create: on ext4 a file cut to nothing is written out
            // whole when it is closed (its guard for files rewritten in place),
            // which would hold up the closing thread for as long as the disk
            // takes to write a large new file, such as a download.
            if (FTruncate && S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd.value, 0) != 0)
                return fail(errno);
            return fd.release();
        }
    }

private:
    static constexpr int kGoOn = -2;

    int fail(int error)
    {
        if (FError)
            *FError = reasonOf(error);
        return -1;
    }

    // Whether what stands at the name Name of the current folder (St, not a
    // link) is refused as a file to write (InPlace: written where it is, else
    // replaced by a new file): anything but a regular file (the null device and
    // its kin and terminals are taken in place: nobody but root makes a device,
    // so one at a name is there on purpose), and a file of another user (not
    // this one's, not root's, not the folder owner's) in a folder everybody may
    // write to, where anybody may have made it first. The reason goes to the
    // error; errno is EACCES.
    bool refused(const QByteArray &name, const struct stat &st, bool inPlace)
    {
        const QString path = QDir::cleanPath(QFile::decodeName(joined(name)));
        QString why;
        if (S_ISDIR(st.st_mode)) {
            return false;  // opening it for writing fails with its own reason
        } else if (!S_ISREG(st.st_mode)) {
            if (inPlace && (isDiscardingDevice(st) || isTerminal(st)))
                return false;
            why = QStringLiteral("%1 не обычный файл, а %2; запись в него не выполняется")
                      .arg(path, kindOf(st.st_mode));
        } else {
            const uid_t self = ::geteuid();
            if (st.st_uid == self || st.st_uid == 0)
                return false;
            struct stat folder;
            if (::fstat(FDir.value, &folder) != 0) {
                fail(errno);
                return true;
            }
            if (st.st_uid == folder.st_uid || (folder.st_mode & (S_IWOTH | S_IXOTH)) != (S_IWOTH | S_IXOTH))
                return false;
            const QString at = FAt.isEmpty() ? QStringLiteral(".") : QDir::cleanPath(QFile::decodeName(FAt));
            why = QStringLiteral("файл %1 принадлежит пользователю %2, а в папку %3 может писать любой пользователь; "
                                 "в чужой файл запись не выполняется")
                      .arg(path, userName(st.st_uid), at);
        }
        if (FError)
            *FError = why;
        errno = EACCES;
        return true;
    }

    // The name Name of the current folder as a path, for messages.
    QByteArray joined(const QByteArray &name) const
    {
        if (FAt.isEmpty())
            return name;
        return FAt.endsWith('/') ? QByteArray(FAt + name) : QByteArray(FAt + '/' + name);
    }

    // Puts the names of Path in front of the ones still to walk.
    void push(const QByteArray &path)
    {
        QList<QByteArray> names;
        for (const QByteArray &name : path.split('/'))
            if (!name.isEmpty() && name != ".")
                names << name;
        // "folder/" names the folder itself.
        if (names.isEmpty() || path.endsWith('/'))
            names << QByteArrayLiteral(".");
        for (auto it = names.crbegin(); it != names.crend(); ++it)
            FRest.push_back(*it);
    }

    // The link Name of the current folder: followed when it is this user's or
    // root's; kGoOn, or what open() returns when it has ended the walk.
    int followLink(const QByteArray &name, int flags, mode_t mode)
    {
        Fd link(::openat(FDir.value, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (link.value < 0 || ::fstat(link.value, &st) != 0)
            return fail(errno);
        if (!S_ISLNK(st.st_mode)) {
            // Replaced meanwhile: the name is looked at again (a few times at most).
            if (++FLinks > 40)
                return fail(ELOOP);
            FRest.push_back(name);
            return kGoOn;
        }
        if (st.st_uid != ::geteuid() && st.st_uid != 0) {
            if (FError)
                *FError = QStringLiteral("символическая ссылка %1 принадлежит пользователю %2; по чужой ссылке "
                                         "файл не открывается")
                              .arg(QDir::cleanPath(QFile::decodeName(joined(name))), userName(st.st_uid));
            errno = EACCES;
            return -1;
        }
        if (++FLinks > 40)
            return fail(ELOOP);
        struct statfs fs;
        if (::fstatfs(FDir.value, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            // The process's own links (/proc/self/fd/2 of /dev/stderr) lead to
            // what it holds open already and have no path to walk: the kernel follows them.
            if (FCheck)
                return 0;
            QByteArray rest = name;
            for (auto it = FRest.crbegin(); it != FRest.crend(); ++it)
                rest += '/' + *it;
            const int fd = ::openat(FDir.value, rest.constData(), flags | (FTruncate ? O_TRUNC : 0) | O_CLOEXEC, mode);
            return fd >= 0 ? fd : fail(errno);
        }
        QByteArray target(PATH_MAX, '\0');
        const ssize_t size = ::readlinkat(link.value, "", target.data(), size_t(target.size()));
        if (size < 0 || size >= target.size())
            return fail(size < 0 ? errno : ENAMETOOLONG);
        target.truncate(size);
        if (target.isEmpty())
            return fail(ENOENT);
        push(target);
        if (target.startsWith('/')) {
            FAt = QByteArrayLiteral("/");
            FDir.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (FDir.value < 0)
                return fail(errno);
        }
        return kGoOn;
    }

    QString FPath;
    QString *FError;
    Fd FDir;
    // The current folder as the walk has named it so far ("" for the working folder).
    QByteArray FAt;
    // The names still to walk, the next one last.
    std::vector<QByteArray> FRest;
    int FLinks = 0;
    bool FTruncate = false;
    bool FCheck = false;
};

}  // namespace

int openForWriting(const QString &Path, int Flags, mode_t Mode, QString *Error)
{
    return PathWalk(Path, Error).open(Flags, Mode);
}

bool mayReplace(const QString &Path, QString *Error)
{
    return PathWalk(Path, Error).check() == 0;
}

namespace {

QString groupName(gid_t gid, QStringList *members, const std::vector<uid_t> &trusted)
{
    std::vector<char> buffer(65536);
    group entry {};
    group *found = nullptr;
    QString name = QString::number(gid);
    QStringList names;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        name = QString::fromLocal8Bit(found->gr_name);
        for (char **m = found->gr_mem; m && *m; ++m)
            names << QString::fromLocal8Bit(*m);
    }
    // The users whose own group it is are its members too.
    {
        static std::mutex entries;
        const std::lock_guard<std::mutex> lock(entries);
        std::vector<char> line(16384);
        passwd user {};
        passwd *next = nullptr;
        ::setpwent();
        while (::getpwent_r(&user, line.data(), line.size(), &next) == 0 && next)
            if (next->pw_gid == gid && !names.contains(QString::fromLocal8Bit(next->pw_name)))
                names << QString::fromLocal8Bit(next->pw_name);
        ::endpwent();
    }
    for (const QString &member : names) {
        std::vector<char> line(16384);
        passwd user {};
        passwd *known = nullptr;
        const QByteArray raw = member.toLocal8Bit();
        if (::getpwnam_r(raw.constData(), &user, line.data(), line.size(), &known) == 0 && known
            && std::find(trusted.begin(), trusted.end(), known->pw_uid) != trusted.end())
            continue;
        *members << member;
    }
    return name;
}

}  // namespace

FolderWriters folderWriters(const QString &Path, const std::vector<uid_t> &Trusted)
{
    FolderWriters result;
    const QByteArray path = QFile::encodeName(Path);
    struct stat st;
    if (::stat(path.constData(), &st) != 0) {
        result.Error = reasonOf(errno);
        return result;
    }
    if (!S_ISDIR(st.st_mode)) {
        result.Error = reasonOf(ENOTDIR);
        return result;
    }
    result.Sticky = (st.st_mode & S_ISVTX) != 0;
    std::vector<uid_t> trusted = Trusted;
    trusted.push_back(::geteuid());
    trusted.push_back(0);
    trusted.push_back(st.st_uid);
    const auto isTrusted = [&](uid_t uid) { return std::find(trusted.begin(), trusted.end(), uid) != trusted.end(); };
    // Adding, renaming and removing entries take the write and the search right.
    constexpr unsigned kChange = 3;
    const auto addGroup = [&](gid_t gid) {
        QStringList members;
        const QString name = groupName(gid, &members, trusted);
        if (!members.isEmpty())
            result.Others << QStringLiteral("группа %1 (%2)").arg(name, members.join(QStringLiteral(", ")));
    };
    // The access ACL as the kernel keeps it: a version, then entries of a tag,
    // the rights and the id, little-endian.
    QByteArray acl(4096, '\0');
    const ssize_t size = ::getxattr(path.constData(), "system.posix_acl_access", acl.data(), size_t(acl.size()));
    struct Entry
    {
        quint16 tag, perm;
        quint32 id;
    };
    std::vector<Entry> entries;
    if (size >= 4 && (size - 4) % 8 == 0) {
        const auto *bytes = reinterpret_cast<const uchar *>(acl.constData());
        for (ssize_t at = 4; at < size; at += 8)
            entries.push_back({qFromLittleEndian<quint16>(bytes + at), qFromLittleEndian<quint16>(bytes + at + 2),
                               qFromLittleEndian<quint32>(bytes + at + 4)});
    }
    if (entries.empty()) {
        if ((st.st_mode & (S_IWGRP | S_IXGRP)) == (S_IWGRP | S_IXGRP))
            addGroup(st.st_gid);
        if ((st.st_mode & (S_IWOTH | S_IXOTH)) == (S_IWOTH | S_IXOTH))
            result.Others.prepend(QStringLiteral("все пользователи"));
        return result;
    }
    enum : quint16 { UserObj = 0x01, User = 0x02, GroupObj = 0x04, Group = 0x08, Mask = 0x10, Other = 0x20 };
    unsigned mask = 7;
    for (const Entry &e : entries)
        if (e.tag == Mask)
            mask = e.perm;
    for (const Entry &e : entries) {
        const unsigned rights = (e.tag == UserObj || e.tag == Other) ? e.perm : (e.perm & mask);
        if ((rights & kChange) != kChange)
            continue;
        if (e.tag == Other)
            result.Others.prepend(QStringLiteral("все пользователи"));
        else if (e.tag == User && !isTrusted(uid_t(e.id)))
            result.Others << QStringLiteral("пользователь %1").arg(userName(uid_t(e.id)));
        else if (e.tag == GroupObj)
            addGroup(st.st_gid);
        else if (e.tag == Group)
            addGroup(gid_t(e.id));
    }
    return result;
}

TightenReport tightenTree(const QString &Root, const TightenOptions &Options)
{
    TightenReport report;
    const QByteArray root = QFile::encodeName(Root);
    const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            report.Failed << Root + QStringLiteral(": ") + reasonOf(errno);
        return report;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        report.Failed << Root + QStringLiteral(": ") + reasonOf(errno);
        ::close(fd);
        return report;
    }
    if (st.st_uid != ::geteuid()) {
        // A folder of another owner is not walked.
        if ((st.st_mode & kPrivateMask) != 0)
            report.Failed << Root + QStringLiteral(": принадлежит другому пользователю");
        ::close(fd);
        return report;
    }
    Walker walker(Options, report);
    if (Options.IncludeRoot && (st.st_mode & kPrivateMask) != 0) {
        if (::fchmod(fd, st.st_mode & 07700) != 0)
            report.Failed << Root + QStringLiteral(": ") + reasonOf(errno);
        else
            report.Changed << Root;
    }
    walker.walk(fd, Root);
    return report;
}

TightenReport tightenFiles(const QString &Folder, const QString &NamePattern)
{
    TightenReport report;
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(NamePattern));
    const int fd = ::open(QFile::encodeName(Folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return report;
    DIR *d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return report;
    }
    const QString prefix = Folder.endsWith(QLatin1Char('/')) ? Folder : Folder + QLatin1Char('/');
    const uid_t owner = ::geteuid();
    while (const dirent *e = ::readdir(d)) {
        const QString name = QFile::decodeName(e->d_name);
        if (!pattern.match(name).hasMatch())
            continue;
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
            || (st.st_mode & kPrivateMask) == 0)
            continue;
        if (st.st_uid != owner) {
            report.Failed << prefix + name + QStringLiteral(": принадлежит другому пользователю");
            continue;
        }
        if (::fchmodat(::dirfd(d), e->d_name, st.st_mode & 07700, 0) != 0)
            report.Failed << prefix + name + QStringLiteral(": ") + reasonOf(errno);
        else
            report.Changed << prefix + name;
    }
    ::closedir(d);
    return report;
}

}  // namespace kw::os
