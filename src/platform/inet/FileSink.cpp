/*
 * Writes bytes to a file descriptor with no buffer in between, so a refusal by the system shows in
 * the call that met it. openFor() obtains the descriptor, writeData() loops on it and finish()
 * gives it up. The error number and its text stay on the object after a failure, and the next
 * successful openFor() sets the number back to 0.
 */
#include "platform/inet/FileSink.h"

#include "platform/os/PrivateFiles.h"
#include "platform/rtl/Exception.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw::inet {

TFileSink::TFileSink(const QString &FileName, QObject *Parent) : QIODevice(Parent), FFileName(FileName) {}

TFileSink::~TFileSink()
{
    if (FFd >= 0)
        ::close(FFd);
}

void TFileSink::failWith(const QString &what, int error)
{
    FError = error;
    setErrorString(QStringLiteral("%1 \"%2\": %3").arg(what, FFileName, kw::SystemErrorText(error)));
}

bool TFileSink::openFor(bool Append)
{
    // A descriptor still held from an earlier open would leak once FFd is overwritten.
    if (FFd >= 0)
        finish();
    const int flags = O_WRONLY | O_CREAT | (Append ? O_APPEND : O_TRUNC);
    QString why;
    FFd = kw::os::openForWriting(FFileName, flags, 0666, &why);
    if (FFd < 0) {
        FError = errno;
        setErrorString(QStringLiteral("не удалось создать файл \"%1\": %2").arg(FFileName, why));
        return false;
    }
    FError = 0;
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool TFileSink::finish()
{
    bool ok = true;
    if (FFd >= 0) {
        if (::close(FFd) != 0) {
            failWith(QStringLiteral("не удалось записать файл"), errno);
            ok = false;
        }
        // Cleared even when close() failed, so the destructor does not close the same number
        // again.
        FFd = -1;
    }
    QIODevice::close();
    return ok;
}

void TFileSink::close()
{
    finish();
}

qint64 TFileSink::size() const
{
    struct stat st {};
    if (FFd >= 0 ? ::fstat(FFd, &st) == 0 : ::stat(QFile::encodeName(FFileName).constData(), &st) == 0)
        return qint64(st.st_size);
    return 0;
}

qint64 TFileSink::readData(char *, qint64)
{
    return -1;
}

qint64 TFileSink::writeData(const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(FFd, data + done, size_t(size - done));
        if (n < 0) {
            // A signal arrived before a byte was written, so the same range is tried again.
            if (errno == EINTR)
                continue;
            failWith(QStringLiteral("не удалось записать файл"), errno);
            return -1;
        }
        // Zero bytes taken from a non-empty range would repeat for ever, so it counts as a full
        // disk.
        if (n == 0) {
            failWith(QStringLiteral("не удалось записать файл"), ENOSPC);
            return -1;
        }
        done += n;
    }
    return done;
}

}  // namespace kw::inet
