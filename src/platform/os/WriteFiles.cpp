#include "platform/os/WriteFiles.h"

#include "platform/os/PrivateFiles.h"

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
    int flags = (mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY;
    if (!(mode & QIODevice::ExistingOnly))
        flags |= O_CREAT;
    if (mode & QIODevice::NewOnly)
        flags |= O_EXCL;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    if ((mode & QIODevice::Truncate) || !(mode & (QIODevice::ReadOnly | QIODevice::Append | QIODevice::NewOnly)))
        flags |= O_TRUNC;
    const QString name = fileName();
    QString why;
    const int fd = kw::os::openForWriting(name, flags, newMode, &why);
    if (fd < 0) {
        setErrorString(why);
        return false;
    }
    // QFile works on the descriptor the walk checked: opening the name again
    // could meet something else put there meanwhile (a FIFO would hold the open).
    if (!QFile::open(fd, mode & ~(QIODevice::Truncate | QIODevice::NewOnly), QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        setFileName(name);
        return false;
    }
    FName = name;
    FByDescriptor = true;
    return true;
}

QString TWriteFile::fileName() const
{
    return FByDescriptor ? FName : QFile::fileName();
}

void TWriteFile::close()
{
    QFile::close();
    if (FByDescriptor) {
        // QFile knows the name again, for the next open, remove() or rename().
        FByDescriptor = false;
        setFileName(FName);
    }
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
