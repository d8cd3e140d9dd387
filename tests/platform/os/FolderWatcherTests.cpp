// The folder watcher on real temp folders: inotify and the polled form.
#include "platform/os/FolderWatcher.h"
#include "platform/rtl/Exception.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void writeFile(const QString &path, const QByteArray &data = "x")
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

// Waits for the next change report and returns the item indexes seen.
QSet<int> nextChanges(QSignalSpy &spy)
{
    if (spy.isEmpty())
        spy.wait(10000);
    QSet<int> items;
    for (const QList<QVariant> &args : spy)
        items << args.at(0).toInt();
    spy.clear();
    return items;
}

}  // namespace

TEST(FolderWatcher, ReportsFilesInTheTreeAndInNewSubFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("old/deep"));
    TFolderWatcher w;
    EXPECT_EQ(w.AddItem(dir.path()), 0);
    w.SetActive(true);
    QSignalSpy spy(&w, &TFolderWatcher::changed);

    writeFile(dir.filePath("root.txt"));
    EXPECT_EQ(nextChanges(spy), QSet<int>{0});

    writeFile(dir.filePath("old/deep/a.txt"));
    EXPECT_EQ(nextChanges(spy), QSet<int>{0});

    // A folder made after the start is watched too, with what lies below it.
    ASSERT_TRUE(QDir(dir.path()).mkpath("new/inner"));
    EXPECT_FALSE(nextChanges(spy).isEmpty());
    writeFile(dir.filePath("new/inner/b.txt"));
    EXPECT_EQ(nextChanges(spy), QSet<int>{0});

    // Renames and deletions count as changes.
    ASSERT_TRUE(QFile::rename(dir.filePath("root.txt"), dir.filePath("renamed.txt")));
    EXPECT_FALSE(nextChanges(spy).isEmpty());
    ASSERT_TRUE(QFile::remove(dir.filePath("renamed.txt")));
    EXPECT_FALSE(nextChanges(spy).isEmpty());

    // Stopped, it reports nothing; started again, it does.
    w.SetActive(false);
    writeFile(dir.filePath("while-off.txt"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(spy.isEmpty());
    w.SetActive(true);
    writeFile(dir.filePath("after.txt"));
    EXPECT_EQ(nextChanges(spy), QSet<int>{0});
}

TEST(FolderWatcher, EachItemReportsItsOwnTree)
{
    QTemporaryDir a, b;
    TFolderWatcher w;
    w.SetActive(true);
    EXPECT_EQ(w.AddItem(a.path()), 0);
    EXPECT_EQ(w.AddItem(b.path()), 1);
    EXPECT_EQ(w.ItemCount(), 2);
    EXPECT_FALSE(w.ItemPolled(0));
    QSignalSpy spy(&w, &TFolderWatcher::changed);
    writeFile(b.filePath("f.txt"));
    EXPECT_EQ(nextChanges(spy), QSet<int>{1});
    writeFile(a.filePath("f.txt"));
    EXPECT_EQ(nextChanges(spy), QSet<int>{0});

    w.Clear();
    EXPECT_EQ(w.ItemCount(), 0);
    writeFile(a.filePath("g.txt"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(spy.isEmpty());
}

TEST(FolderWatcher, PolledItemSeesWritesBetweenPolls)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("sub"));
    TFolderWatcher w;
    w.SetPollInterval(100);
    w.AddItem(dir.path(), true);
    EXPECT_TRUE(w.ItemPolled(0));
    w.SetActive(true);
    QSignalSpy spy(&w, &TFolderWatcher::changed);
    writeFile(dir.filePath("sub/a.txt"));
    EXPECT_EQ(nextChanges(spy), QSet<int>{0});
    // A new size of the same file is a change as well.
    writeFile(dir.filePath("sub/a.txt"), "longer content");
    EXPECT_EQ(nextChanges(spy), QSet<int>{0});
}

TEST(FolderWatcher, MissingFolderRaises)
{
    QTemporaryDir dir;
    TFolderWatcher w;
    EXPECT_THROW(w.AddItem(dir.filePath("absent")), kw::Exception);
    EXPECT_EQ(w.ItemCount(), 0);
    EXPECT_FALSE(TFolderWatcher::IsNetworkFolder(dir.path()));
}
