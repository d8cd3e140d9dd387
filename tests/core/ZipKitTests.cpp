// The zip kit on real archive files: DOS time words, pending changes written by Save
// in one pass, and a failed Save that leaves the archive on disk as it was.
#include "core/ZipKit.h"
#include "core/kwArchiveSupport.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

using kw::test::TempDirTest;

// Runs a script with Python's zipfile module, so archives are made and read back independently of
// the kit under test. It needs python3 on the path; a failed run is recorded as a test failure,
// but whatever output there is still comes back.
QByteArray zipKitPython(const QString &script, const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + args);
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// The script prints one name per line. Skipping empty parts drops the piece after the last line
// break, so an empty archive gives an empty list.
QStringList zipKitNames(const QString &zip)
{
    return QString::fromUtf8(zipKitPython(QStringLiteral("import sys, zipfile\n"
                                                         "for n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)"),
                                          {zip}))
        .split(u'\n', Qt::SkipEmptyParts);
}

TEST(ZipKitTimeTest, DosWordsKeepTheTimeToTwoSeconds)
{
    // DOS times count seconds in steps of two, so 58 survives and 59 becomes 58. They start in
    // 1980, so a date in 1975 turns into 1980-01-01 00:00.
    struct Case { QDateTime in; QDateTime out; } cases[] = {
        {QDateTime(QDate(2026, 12, 14), QTime(10, 31, 58)), QDateTime(QDate(2026, 12, 14), QTime(10, 31, 58))},
        {QDateTime(QDate(1999, 1, 31), QTime(23, 59, 59)), QDateTime(QDate(1999, 1, 31), QTime(23, 59, 58))},
        {QDateTime(QDate(1975, 6, 1), QTime(12, 0)), QDateTime(QDate(1980, 1, 1), QTime(0, 0))},
    };
    for (const Case &c : cases) {
        quint16 date = 0, clock = 0;
        kw::detail::dosDateTime(c.in, date, clock);
        EXPECT_EQ(kw::detail::fromDosDateTime(date, clock), c.out) << c.in.toString().toStdString();
    }
    // Zero words mean month 0 and day 0, which is no date.
    EXPECT_FALSE(kw::detail::fromDosDateTime(0, 0).isValid());
}

class ZipKitTest : public TempDirTest
{
protected:
    // The order of writing matters: a.txt is item 0 and b/c.txt item 1, and the tests use these
    // indexes.
    QString makeArchive()
    {
        const QString zip = tmp.file(QStringLiteral("kit.zip"));
        zipKitPython(QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                    "z.writestr('a.txt', 'A')\nz.writestr('b/c.txt', 'C')\nz.close()"),
                     {zip});
        return zip;
    }
};

TEST_F(ZipKitTest, DeletingEveryEntryLeavesAnEmptyArchive)
{
    const QString zip = makeArchive();
    TAbZipKit kit;
    kit.OpenArchive(zip);
    ASSERT_EQ(kit.Count(), 2);
    // The mask also reaches the entry in the folder b. Until Save this only marks the items, so
    // the file on disk still has both.
    kit.DeleteFiles(QStringLiteral("*.*"));
    EXPECT_EQ(kit.Item(0)->Action, aaDelete);   // listed until saved
    kit.Save();
    EXPECT_EQ(kit.Count(), 0);
    EXPECT_TRUE(zipKitNames(zip).isEmpty());
}

TEST_F(ZipKitTest, AFailedSaveLeavesTheArchiveAndTheListAsTheyWere)
{
    const QString zip = makeArchive();
    const QByteArray before = tmp.read(QStringLiteral("kit.zip"));
    const QString source = tmp.write(QStringLiteral("src/new.txt"), "new");
    TAbZipKit kit;
    kit.BaseDirectory = tmp.file(QStringLiteral("src"));
    kit.OpenArchive(zip);
    kit.AddFiles(QStringLiteral("new.txt"));
    kit.DeleteFiles(QStringLiteral("a.txt"));
    // The source vanishes between AddFiles and Save. The kit reads it only while saving, so the
    // failure comes in the middle of the work.
    QFile::remove(source);
    EXPECT_THROW(kit.Save(), EArchiveError);
    EXPECT_EQ(tmp.read(QStringLiteral("kit.zip")), before);
    // Two stored entries and the pending one: after the failure the entry marked for deletion is
    // still listed and no change is lost.
    EXPECT_EQ(kit.Count(), 3);
    // With the file back the same changes go through.
    tmp.write(QStringLiteral("src/new.txt"), "new again");
    // Closing writes the pending changes too, without a call of Save.
    kit.CloseArchive();
    EXPECT_EQ(zipKitNames(zip), (QStringList{"b/c.txt", "new.txt"}));
}

TEST_F(ZipKitTest, ExtractAtWritesWhereTheCallerSaysAndStreamsFindEntriesByName)
{
    const QString zip = makeArchive();
    TAbZipKit kit;
    kit.BaseDirectory = tmp.file(QStringLiteral("base"));
    kit.OpenArchive(zip);
    // Item 1 is b/c.txt. The given name replaces the stored one, counts from BaseDirectory, and
    // its missing folder is created.
    kit.ExtractAt(1, QStringLiteral("renamed/c-copy.txt"));
    EXPECT_EQ(tmp.read(QStringLiteral("base/renamed/c-copy.txt")), "C");
    kit.ExtractOptions = eoCreateDirs;   // without the stored folders
    // The mask is matched against the file name without its folder, so it finds b/c.txt, whereas
    // ExtractToStream below is given the full stored name.
    kit.ExtractFiles(QStringLiteral("c.txt"));
    EXPECT_EQ(tmp.read(QStringLiteral("base/c.txt")), "C");
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    kit.ExtractToStream(QStringLiteral("b/c.txt"), &out);
    EXPECT_EQ(out.data(), "C");
    EXPECT_THROW(kit.ExtractToStream(QStringLiteral("none.txt"), &out), EArchiveError);
    // Without eoCreateDirs a missing base folder is an error, and it must not be created on the
    // way.
    kit.ExtractOptions = 0;
    kit.BaseDirectory = tmp.file(QStringLiteral("missing"));
    EXPECT_THROW(kit.ExtractFiles(QStringLiteral("*.txt")), EArchiveError);
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("missing"))));
}

TEST_F(ZipKitTest, FreshenTakesOnlyDiskFilesNewerThanTheirEntries)
{
    const QString zip = makeArchive();
    const QDateTime past(QDate(2001, 5, 5), QTime(12, 0));
    // The entries carry the time at which the archive was made. Two days ahead is beyond any time
    // zone shift or two-second rounding.
    const QDateTime future = QDateTime::currentDateTime().addDays(2);
    struct Case { const char *file; QByteArray content; QDateTime time; QByteArray expected; } cases[] = {
        {"a.txt", "newer A", future, "newer A"},
        {"b/c.txt", "older C", past, "C"},
    };
    for (const Case &c : cases) {
        const QString path = tmp.write(QStringLiteral("base/%1").arg(QLatin1String(c.file)), c.content);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(c.time, QFileDevice::FileModificationTime));
    }
    TAbZipKit kit;
    kit.BaseDirectory = tmp.file(QStringLiteral("base"));
    kit.OpenArchive(zip);
    kit.FreshenFiles(QStringLiteral("*.txt"));
    // The mask matches both entries, but only the one with a newer disk file is marked. The older
    // file is left alone, so its entry keeps the content C after Save.
    EXPECT_EQ(kit.Item(0)->Action, aaFreshen);
    EXPECT_EQ(kit.Item(1)->Action, aaNone);
    kit.Save();
    for (const Case &c : cases) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        kit.ExtractToStream(QLatin1String(c.file), &out);
        EXPECT_EQ(out.data(), c.expected) << c.file;
    }
}

} // namespace
