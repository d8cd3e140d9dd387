#include "platform/os/PrivateFiles.h"

#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using kw::test::TempDirTest;

// Whether the first extent of the file still waits for the file system to give
// it a place on the disk (delayed allocation: nothing written out yet); nullopt
// when the file system does not say.
std::optional<bool> firstExtentDelayed(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The request and room for one extent.
    alignas(fiemap) char buffer[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
    auto *map = reinterpret_cast<fiemap *>(buffer);
    map->fm_start = 0;
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = 1;
    const int rc = ::ioctl(fd, FS_IOC_FIEMAP, map);
    ::close(fd);
    if (rc != 0 || map->fm_mapped_extents < 1)
        return std::nullopt;
    return (map->fm_extents[0].fe_flags & FIEMAP_EXTENT_DELALLOC) != 0;
}

// Opening a file anew cuts what it holds, but a new or empty file is not cut:
// ext4 writes a file cut to nothing out whole when it is closed, and the thread
// that closes a large download then waits for the disk. Closing such a file
// leaves its bytes to the file system's own writing, as a file opened by the
// kernel's O_TRUNC does.
TEST_F(TempDirTest, AFileOpenedAnewIsCutOnlyWhenItHoldsBytes)
{
    const QByteArray bytes(1 << 20, 'x');
    const auto writeAnew = [&](const QString &path) {
        QString why;
        const int fd = kw::os::openForWriting(path, O_WRONLY | O_CREAT | O_TRUNC, 0600, &why);
        EXPECT_GE(fd, 0) << why.toStdString();
        if (fd < 0)
            return;
        EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        ::close(fd);
    };
    // A file with bytes is cut before it is written.
    const QString full = tmp.write(QStringLiteral("full.bin"), QByteArray(3 << 20, 'o'));
    writeAnew(full);
    EXPECT_EQ(QFile(full).size(), bytes.size());
    EXPECT_EQ(tmp.read(QStringLiteral("full.bin")), bytes);

    // The file system's flusher or a sync elsewhere may write a file out meanwhile:
    // a case passes when one of a few tries finds its bytes still waiting.
    const auto stillWaiting = [&](const std::function<void(const QString &)> &make) -> std::optional<bool> {
        std::optional<bool> delayed;
        for (int attempt = 0; attempt < 3 && delayed != true; ++attempt) {
            const QString path = tmp.file(QStringLiteral("try-%1.bin").arg(attempt));
            QFile::remove(path);
            make(path);
            delayed = firstExtentDelayed(path);
            if (!delayed)
                return std::nullopt;
        }
        return delayed;
    };
    const auto plainWrite = [&](const QString &path) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        ::close(fd);
    };
    if (stillWaiting(plainWrite) != true)
        GTEST_SKIP() << "the temporary folder's file system does not show delayed allocation";

    struct Case
    {
        const char *name;
        std::function<void(const QString &)> make;
    };
    const Case cases[] = {
        {"a new file", writeAnew},
        {"an empty file",
         [&](const QString &path) {
             tmp.write(QFileInfo(path).fileName(), QByteArray());
             writeAnew(path);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stillWaiting(c.make), std::optional<bool>(true)) << "closing the file wrote it out";
    }
}

}  // namespace
