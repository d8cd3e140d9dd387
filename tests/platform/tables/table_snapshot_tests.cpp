// Snapshots of another program's tables: every row read, names found without regard to
// letter case, nothing written beside the table (no lock, journal or index file, not even
// over a half-added row), edits refused, and a missing or damaged table reported by name.

#include "platform/tables/Table.h"
#include "platform/tables/TableSnapshot.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>

using kw::test::TempDirTest;

namespace {

// Each test opens, through `TTableSnapshot`, a three-row Paradox table that `SetUp` has just
// written through the ordinary `TTable`. The snapshot is pointed at a folder and a table name
// instead of a full path, so finding the file is tested along with reading it. `listing` is taken
// before the snapshot opens and again once it is closed or has failed to open, and the two must be
// equal. The tests share only `folder`, and it is filled anew for each of them.
class TableSnapshotTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        folder = tmp.file(QStringLiteral("area"));
        QDir().mkpath(folder);
        TTable t;
        t.TableName = QDir(folder).filePath(QStringLiteral("PR_TOVAR.DB"));
        t.FieldDefs.Add(QStringLiteral("id"), ftInteger);
        t.FieldDefs.Add(QStringLiteral("name"), ftString, 40);
        t.FieldDefs.Add(QStringLiteral("ostat"), ftFloat);
        t.FieldDefs.Add(QStringLiteral("srok"), ftDate);
        t.ClearIndexDefs();
        t.AddIndex(QStringLiteral("PRIMARYKEY"), QStringLiteral("id"), ixPrimary | ixUnique);
        t.CreateTable();
        t.Open();
        for (int i = 1; i <= 3; ++i) {
            t.Append();
            t.FieldByName(QStringLiteral("id")).setAsInteger(i);
            t.FieldByName(QStringLiteral("name")).setAsString(QStringLiteral("Анальгин №%1").arg(i));
            t.FieldByName(QStringLiteral("ostat")).setAsFloat(i * 1.5);
            // The loop number is also the month, so rows 1 and 3 get 1 January and 1 March 2027.
            // Row 2 gets no date, which leaves a null for the tests to read back.
            if (i != 2)
                t.FieldByName(QStringLiteral("srok")).setAsDateTime(TDateTime::encodeDate(2027, i, 1));
            t.Post();
        }
        t.Close();
    }

    // Every file of the folder with its size and change time.
    std::map<QString, std::pair<qint64, qint64>> listing() const
    {
        // The map is ordered by name, so two listings compare equal whatever order the folder
        // gives. Hidden and system files are asked for because a side file could be either. The
        // change time shows a rewrite that leaves the size as it was.
        std::map<QString, std::pair<qint64, qint64>> m;
        for (const QFileInfo &fi : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
            m[fi.fileName()] = {fi.size(), fi.lastModified().toMSecsSinceEpoch()};
        return m;
    }

    QString folder;
};

TEST_F(TableSnapshotTest, ReadsEveryRowAndWritesNothingBesideTheTable)
{
    const auto before = listing();
    TTableSnapshot s;
    s.Folder = folder;
    s.TableName = QStringLiteral("pr_tovar");  // the file is upper case
    s.Open();
    EXPECT_EQ(QFileInfo(s.FileName()).fileName(), QStringLiteral("PR_TOVAR.DB"));
    ASSERT_EQ(s.RecordCount(), 3);
    s.setIndexFieldNames(QStringLiteral("id"));
    // The key value is looked up in the field named just before, so 2 means id 2, whose `ostat`
    // was written as 2 * 1.5 = 3.0.
    ASSERT_TRUE(s.FindKey({kw::Variant(2)}));
    EXPECT_EQ(s.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Анальгин №2"));
    EXPECT_DOUBLE_EQ(s.FieldByName(QStringLiteral("ostat")).AsFloat(), 3.0);
    EXPECT_TRUE(s.FieldByName(QStringLiteral("srok")).IsNull());
    ASSERT_TRUE(s.FindKey({kw::Variant(3)}));
    EXPECT_EQ(s.FieldByName(QStringLiteral("srok")).AsDateTime(), TDateTime::encodeDate(2027, 3, 1));
    s.Close();
    EXPECT_EQ(listing(), before);
}

TEST_F(TableSnapshotTest, RefusesChanges)
{
    TTableSnapshot s;
    s.Folder = folder;
    s.TableName = QStringLiteral("pr_tovar.db");
    s.Open();
    EXPECT_FALSE(s.CanModify());
    EXPECT_THROW(s.Edit(), EDatabaseError);
    EXPECT_THROW(s.Append(), EDatabaseError);
}

TEST_F(TableSnapshotTest, ReadsATableThatIsNotWritable)
{
    // Both the file and its folder lose write permission. An ordinary user can then neither open
    // the table for writing nor create a file beside it, so an open that tried either would fail.
    QFile::setPermissions(QDir(folder).filePath(QStringLiteral("PR_TOVAR.DB")), QFile::ReadOwner | QFile::ReadGroup);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    TTableSnapshot s;
    s.Folder = folder;
    s.TableName = QStringLiteral("pr_tovar");
    EXPECT_NO_THROW(s.Open());
    EXPECT_EQ(s.RecordCount(), 3);
    // Entries can be removed only from a writable folder, so the permission is restored for the
    // cleanup. The checks above are EXPECT ones, which let the test go on to this line after a
    // failure.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(TableSnapshotTest, MissingAndDamagedTablesAreReportedByName)
{
    {
        TTableSnapshot s;
        s.Folder = folder;
        s.TableName = QStringLiteral("osnov");
        try {
            s.Open();
            FAIL() << "no error";
        } catch (const EDatabaseError &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("osnov"))) << e.message().toStdString();
        }
    }
    QFile f(QDir(folder).filePath(QStringLiteral("broken.db")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100, 'x'));
    f.close();
    // Taken after the damaged file is written, so the comparison at the end covers only what the
    // failed open did.
    const auto before = listing();
    TTableSnapshot s;
    s.Folder = folder;
    s.TableName = QStringLiteral("broken");
    try {
        s.Open();
        FAIL() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("broken"))) << e.message().toStdString();
    }
    EXPECT_FALSE(s.Active());
    EXPECT_EQ(listing(), before);
}

}  // namespace
