#include "platform/os/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool giveUsersOwnMode(const QString &Path, QString *Error)
{
    return setMode(Path, 0666 & ~userFileCreationMask(), Error);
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
    if (!QDir().mkpath(path))
        return false;
    for (const QString &made : missing)
        giveUsersOwnMode(made);
    return true;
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
