/*
 * Tells whether a file can be taken, by probing for locks and by comparing its stamp from scan to
 * scan. The two checks share no state; the class remembers files between calls, so one object has
 * to serve successive scans.
 */
#include "core/kwWholeFileUnit.h"

#include "core/ActiveProcessUnit.h"
#include "core/kwFiles.h"

#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

bool FileLockedByWriter(const QString &Path)
{
    if (!CanExclusiveOpen(Path, 0))
        return true;
    const int fd = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    struct flock fl = {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    // The kernel sets l_type to F_UNLCK when no lock stands against reading the range, which a
    // length of 0 extends to the file's end.
    const bool locked = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

bool TSettlingFiles::Settled(const QString &Path, qint64 Time, qint64 Size, qint64 AgeMs, qint64 SettleMs,
                             qint64 &RetryMs)
{
    const qint64 now = ProcessStackNow();
    auto seen = FFiles.find(Path);
    if (seen == FFiles.end() || seen->Time != Time || seen->Size != Size)
        seen = FFiles.insert(Path, {Time, Size, now});
    const qint64 waited = now - seen->Since;
    if (SettleMs > 0 && waited < SettleMs && AgeMs < SettleMs) {
        // Settle 5000, waited 1000, age 3000: 2000 remain, unless RetryMs is already lower.
        RetryMs = std::min(RetryMs, SettleMs - std::max(waited, AgeMs));
        return false;
    }
    FFiles.erase(seen);
    return true;
}

void TSettlingFiles::KeepOnly(const QSet<QString> &Listed)
{
    for (auto it = FFiles.begin(); it != FFiles.end();)
        it = Listed.contains(it.key()) ? std::next(it) : FFiles.erase(it);
}
