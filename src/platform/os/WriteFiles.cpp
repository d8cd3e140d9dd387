#include "platform/os/WriteFiles.h"

#include "platform/os/PrivateFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(QFileDevice::Permissions p)
{
    mode_t m = 0;
    const std::pair<QFileDevice::Permission, mode_t> bits[] = {
        {QFileDevice::ReadOwner, S_IRUSR}, {QFileDevice::WriteOwner, S_IWUSR}, {QFileDevice::ExeOwner, S_IXUSR},
        {QFileDevice::ReadGroup, S_IRGRP}, {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
        {QFileDevice::ReadOther, S_IROTH}, {QFileDevice::WriteOther, S_IWOTH}, {QFileDevice::ExeOther, S_IXOTH},
    };
    for (const auto &[flag, bit] : bits)
        if (p.testFlag(flag))
            m |= bit;
    return m;
}

}  // namespace

bool TWriteFile::open(OpenMode mode)
{
    if (!(mode & QIODevice::WriteOnly))
        return QFile::open(mode);
    return openChecked(mode, 0666);
}

bool TWriteFile::open(OpenMode mode, Permissions permissions)
{
    if (!(mode & QIODevice::WriteOnly))
        return QFile::open(mode, permissions);
    return openChecked(mode, modeOf(permissions));
}

bool TWriteFile::openChecked(OpenMode mode, mode_t newMode)
{
    if (isOpen())
        return QFile::open(mode);  // QFile says it is open already
    // The file is made, cut and checked through the descriptor the walk gives;
    // QFile then opens the same file by name, neither making nor cutting it again.
    int flags = (mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY;
    if (!(mode & QIODevice::ExistingOnly))
        flags |= O_CREAT;
    if (mode & QIODevice::NewOnly)
        flags |= O_EXCL;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    if ((mode & QIODevice::Truncate) || !(mode & (QIODevice::ReadOnly | QIODevice::Append | QIODevice::NewOnly)))
        flags |= O_TRUNC;
    QString why;
    const int fd = kw::os::openForWriting(fileName(), flags, newMode, &why);
    if (fd < 0) {
        setErrorString(why);
        return false;
    }
    struct stat made;
    if (::fstat(fd, &made) != 0) {
        ::close(fd);
        setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    OpenMode again = (mode & ~(QIODevice::Truncate | QIODevice::NewOnly)) | QIODevice::ExistingOnly;
    // Write-only without appending would cut the file once more, and the name may
    // meanwhile lead elsewhere: read-write does not cut, and the file is empty.
    if (!(again & (QIODevice::ReadOnly | QIODevice::Append)))
        again |= QIODevice::ReadOnly;
    bool ok = QFile::open(again);
    if (!ok && again != ((mode & ~(QIODevice::Truncate | QIODevice::NewOnly)) | QIODevice::ExistingOnly)
        && S_ISREG(made.st_mode) && made.st_size == 0)
        ok = QFile::open((again & ~QIODevice::ReadOnly) | QIODevice::Append);  // a file its user may not read
    struct stat opened;
    if (ok && (::fstat(handle(), &opened) != 0 || opened.st_dev != made.st_dev || opened.st_ino != made.st_ino)) {
        QFile::close();
        setErrorString(QStringLiteral("файл \"%1\" подменён другим во время открытия; запись в него не выполняется")
                           .arg(fileName()));
        ok = false;
    }
    ::close(fd);
    return ok;
}

bool TSaveFile::open(OpenMode mode)
{
    QString why;
    if (!kw::os::mayReplace(fileName(), &why)) {
        setErrorString(why);
        return false;
    }
    if (!QSaveFile::open(mode))
        return false;
    // The name resolved by QSaveFile was looked at just before: a link put there
    // meanwhile is seen now, before anything is written.
    if (!kw::os::mayReplace(fileName(), &why)) {
        cancelWriting();
        setErrorString(why);
        return false;
    }
    return true;
}
