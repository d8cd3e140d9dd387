// TTable over the three formats: two tables on one file, tables whose indexes the engine does
// not keep, finding files by bare names and aliases, exclusive opening, key searches, ranges,
// filters, text tables and the structure calls.

#include "platform/os/RegistryStore.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"

#include "support/TempDir.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <set>

#include <sys/wait.h>
#include <unistd.h>

using kw::test::TempDirTest;

namespace {

// Adds nothing to its base; it only gives the suite its own name. The tests put their tables,
// schemas and index files in the folder behind tmp, which comes from the base.
class TableTest : public TempDirTest
{
};

// A small goods table of the given format: CODE (the key of a Paradox table), NAME, PRICE.
QString makeGoods(const kw::test::TempDir &tmp, const QString &file, int rows = 3)
{
    // The extension of the file name alone picks the format. Row values follow from the row
    // number, so tests can predict them: row 2 gets CODE 20, NAME "Товар 2" and PRICE 3.0. With
    // rows = 0 the loop is skipped and an empty table is left behind.
    TTable t;
    t.TableName = tmp.file(file);
    t.FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 30);
    t.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    // Only the Paradox table gets a key, and it has to be defined before CreateTable. The check
    // ignores case because one test creates "Price.DB".
    if (file.endsWith(QStringLiteral(".db"), Qt::CaseInsensitive))
        t.AddIndex(QStringLiteral("PK"), QStringLiteral("CODE"), ixPrimary | ixUnique);
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= rows; ++i) {
        t.Append();
        t.FieldByName(QStringLiteral("CODE")).setAsInteger(i * 10);
        t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Товар %1").arg(i));
        t.FieldByName(QStringLiteral("PRICE")).setAsFloat(i * 1.5);
        t.Post();
    }
    // Returns the full name of the file that was really opened. The local table dies on return, so
    // it no longer holds the file when a test asks for exclusive use.
    return t.FileName();
}

// Walks the whole table in its current order, which moves the cursor, and then goes back by record
// number. The order differs between formats, so callers that compare whole lists sort the result
// first.
QStringList names(TTable &t)
{
    QStringList out;
    const int keep = t.RecNo();
    for (t.First(); !t.Eof(); t.Next())
        out << t.FieldByName(QStringLiteral("NAME")).AsString();
    // A record number of zero or less means there was no row to go back to.
    if (keep > 0)
        t.setRecNo(keep);
    return out;
}

// The parameter is a file name whose extension picks the format through makeGoods, so each test of
// this suite runs once per format.
class TwoTables : public TableTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(TwoTables, SeeEachOthersChangesAfterRefresh)
{
    // The rows start as CODE 10, 20 and 30. After the edit, the append and the delete below the
    // file holds 5, 10 and 20, with the new name on 20.
    const QString path = makeGoods(tmp, QString::fromLatin1(GetParam()));
    TTable a, b;
    a.TableName = path;
    b.TableName = path;
    a.Open();
    b.Open();

    // Edit through a, append and delete through b.
    ASSERT_TRUE(a.Locate(QStringLiteral("CODE"), Variant(20)));
    // Only NAME changes, so b can still find the row by CODE 20 after its own refresh.
    a.Edit();
    a.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Правка А"));
    a.Post();
    b.Append();
    b.FieldByName(QStringLiteral("CODE")).setAsInteger(5);
    b.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Новый Б"));
    b.Post();
    ASSERT_TRUE(b.Locate(QStringLiteral("CODE"), Variant(30)));
    b.Delete();

    EXPECT_EQ(names(a).size(), 3);  // not refreshed yet
    // Puts a on row 30, which b has already deleted, so Refresh cannot return to the same row and
    // has to choose another place.
    a.Last();
    a.Refresh();
    // In both orders the cursor lands on the last remaining row. Without an index the rows stand
    // as they were added, 10, 20, 5, so that is 5; by key they stand as 5, 10, 20, so it is 20.
    EXPECT_EQ(a.FieldByName(QStringLiteral("CODE")).AsInteger(), a.IndexFields().isEmpty() ? 5 : 20);
    QStringList seen = names(a);
    seen.sort();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Новый Б"), QStringLiteral("Правка А"), QStringLiteral("Товар 1")}));
    b.Refresh();
    ASSERT_TRUE(b.Locate(QStringLiteral("CODE"), Variant(20)));
    EXPECT_EQ(b.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Правка А"));

    // A row another table changed meanwhile is not overwritten.
    ASSERT_TRUE(a.Locate(QStringLiteral("CODE"), Variant(10)));
    // Both tables now stand on the same row and both hold PRICE 1.5. Once a posts 99, the copy in
    // b is out of date.
    ASSERT_TRUE(b.Locate(QStringLiteral("CODE"), Variant(10)));
    a.Edit();
    a.FieldByName(QStringLiteral("PRICE")).setAsFloat(99);
    a.Post();
    // Edit stays outside the try block on purpose: the conflict has to show up in Post, and an
    // exception from Edit would fail the test.
    b.Edit();
    b.FieldByName(QStringLiteral("PRICE")).setAsFloat(77);
    try {
        b.Post();
        FAIL() << "a row changed by another table was overwritten";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("изменена или удалена другим пользователем"))) << e.message().toStdString();
    }
    // The refused 77 is still pending in b, so it is dropped before the refresh. The value read
    // afterwards is then the 99 that a stored.
    b.Cancel();
    b.Refresh();
    ASSERT_TRUE(b.Locate(QStringLiteral("CODE"), Variant(10)));
    EXPECT_EQ(b.FieldByName(QStringLiteral("PRICE")).AsFloat(), 99);
}

// Two programs adding rows to one table at the same time: every row of both is there once.
TEST_P(TwoTables, TwoProcessesAddingRowsAtOnceLoseNothing)
{
    // Starting from no rows means every row counted at the end was written by one of the two child
    // processes.
    const QString path = makeGoods(tmp, QString::fromLatin1(GetParam()), 0);
    constexpr int kEach = 120;
    std::vector<pid_t> children;
    for (int writer = 1; writer <= 2; ++writer) {
        // The parent has no table open on this file while it forks, so neither child inherits one.
        // Each child opens its own.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child has to leave through _exit on both paths. Returning or letting an
            // exception out would make it carry on as a second copy of the test runner. A failed
            // expectation in the child would not reach the parent either, so the exit code is the
            // only report.
            try {
                TTable t;
                t.TableName = path;
                t.Open();
                for (int i = 0; i < kEach; ++i) {
                    t.Append();
                    // The writers use separate ranges, 1000 to 1119 and 2000 to 2119, so they
                    // never clash on the Paradox key and each code tells who wrote it.
                    t.FieldByName(QStringLiteral("CODE")).setAsInteger(writer * 1000 + i);
                    t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Пишет %1").arg(writer));
                    t.Post();
                }
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // Both children must have ended before the table is read, or rows still to come would look
    // lost.
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    TTable t;
    t.TableName = path;
    t.Open();
    std::set<int> codes;
    for (t.First(); !t.Eof(); t.Next()) {
        const int code = t.FieldByName(QStringLiteral("CODE")).AsInteger();
        // insert reports false for a code that is already in the set, which catches a row stored
        // twice.
        EXPECT_TRUE(codes.insert(code).second) << code;
        // Integer division gives the writer back: 1057 / 1000 is 1, so the name must be "Пишет 1".
        // A row mixed from both writers would fail here.
        EXPECT_EQ(t.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Пишет %1").arg(code / 1000));
    }
    // 240 different codes, together with no duplicate above, mean that nothing was lost or
    // overwritten.
    EXPECT_EQ(int(codes.size()), 2 * kEach);
}

// Refreshing a table nobody changed reads nothing; after this table's own
// writes neither; a change by another process (same size: an edit) is read.
TEST_P(TwoTables, RefreshReadsOnlyChangedFiles)
{
    const QString path = makeGoods(tmp, QString::fromLatin1(GetParam()));
    TTable a;
    a.TableName = path;
    a.Open();
    // The count is taken after Open, so the load done by the opening itself does not matter. Only
    // the difference from this number is checked.
    const int loads = a.RowLoads();
    a.Refresh();
    EXPECT_EQ(a.RowLoads(), loads);
    ASSERT_TRUE(a.Locate(QStringLiteral("CODE"), Variant(20)));
    a.Edit();
    a.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Своя правка"));
    a.Post();
    // The file did change on disk here, but through a itself, so a must recognise its own write
    // and keep the rows it has.
    a.Refresh();
    EXPECT_EQ(a.RowLoads(), loads);

    // The next change comes from another process, so a can learn of it only from the files and not
    // from anything shared in memory.
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            TTable t;
            t.TableName = path;
            t.Open();
            // Exit code 2 means the row was not found, 1 means an exception. The parent prints the
            // raw wait status, in which code 2 shows as 512.
            if (!t.Locate(QStringLiteral("CODE"), Variant(10)))
                ::_exit(2);
            t.Edit();
            // The new name has seven characters, just like the "Товар 1" it replaces, so the file
            // keeps its size and a change cannot be noticed by size alone.
            t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Чужая!!"));
            t.Post();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    a.Refresh();
    // Exactly one more load: the change is noticed, and the rows are read once for it.
    EXPECT_EQ(a.RowLoads(), loads + 1);
    EXPECT_TRUE(names(a).contains(QStringLiteral("Чужая!!")));
    // The other process edited row 10 after a had edited row 20, so its write must have kept the
    // earlier edit.
    EXPECT_TRUE(names(a).contains(QStringLiteral("Своя правка")));
}

// The extension serves as the name of each instance, giving dbf, db and txt. Test names in
// GoogleTest may not contain a dot, so the whole file name could not be used.
INSTANTIATE_TEST_SUITE_P(Formats, TwoTables, ::testing::Values("goods.dbf", "goods.db", "goods.txt"),
                         [](const auto &info) { return QFileInfo(QString::fromLatin1(info.param)).suffix().toStdString(); });

TEST_F(TableTest, ForeignIndexFilesMakeTablesReadOnly)
{
    // Two of the index names differ from their table in case, "GOODS.Y02" and "PRICE.CDX", so the
    // match has to ignore case even on a file system that does not.
    const struct
    {
        const char *table;
        const char *index;
    } cases[] = {{"goods.db", "goods.X02"}, {"goods.db", "GOODS.Y02"}, {"price.dbf", "price.mdx"}, {"price.dbf", "PRICE.CDX"}};
    for (const auto &c : cases) {
        const QString path = makeGoods(tmp, QString::fromLatin1(c.table));
        // The content is not a real index. The presence of a file with such a name is enough to
        // make the table read-only.
        const QString index = tmp.write(QString::fromLatin1(c.index), "index");
        // Kept to prove after closing that the refused changes left not a single byte different.
        const QByteArray before = tmp.read(QString::fromLatin1(c.table));
        TTable t;
        t.TableName = path;
        t.Open();
        EXPECT_EQ(t.RecordCount(), 3) << c.index;
        EXPECT_FALSE(t.CanModify());
        const QString message = QStringLiteral("Таблица %1 открыта только для чтения: ее индексы не поддерживаются")
                                    .arg(QString::fromLatin1(c.table));
        // Each change is wrapped in a callable so that all four go through the same check. Each
        // must throw, and with the same message, which names the file without its folder.
        for (const auto &change : std::vector<std::function<void()>>{[&] { t.Edit(); }, [&] { t.Append(); },
                                                                      [&] { t.Delete(); }, [&] { t.EmptyTable(); }}) {
            try {
                change();
                ADD_FAILURE() << c.index << ": a change was allowed";
            } catch (const EDatabaseError &e) {
                EXPECT_EQ(e.message(), message);
            }
        }
        t.Close();
        EXPECT_EQ(tmp.read(QString::fromLatin1(c.table)), before);
        // The next case may use the same table name, so the index file goes away and each case is
        // decided by its own index only.
        QFile::remove(index);
    }
}

TEST_F(TableTest, BareNamesAreFoundInTheDatabaseFolder)
{
    makeGoods(tmp, QStringLiteral("price.dbf"));
    TTable t;
    t.DatabaseName = tmp.path();
    // The name has no extension and another case than the file on disk. The format is not set
    // either, so ActualType has to come from the file that was found.
    t.TableName = QStringLiteral("PRICE");
    t.Open();
    EXPECT_EQ(t.ActualType(), ttDBase);
    EXPECT_EQ(QFileInfo(t.FileName()).fileName(), QStringLiteral("price.dbf"));
    t.Close();

    // A Paradox table of the same name comes first; a text table is found last.
    makeGoods(tmp, QStringLiteral("Price.DB"));
    t.Open();
    EXPECT_EQ(QFileInfo(t.FileName()).fileName(), QStringLiteral("Price.DB"));
    t.Close();
    makeGoods(tmp, QStringLiteral("stock.txt"));
    t.TableName = QStringLiteral("Stock");
    t.Open();
    EXPECT_EQ(t.ActualType(), ttASCII);
    t.Close();
    // Windows folder separators are taken as well.
    t.DatabaseName.clear();
    // With the database name empty the folder has to come from the table name itself. The
    // extension is given here, so price.dbf is opened although Price.DB would win for the bare
    // name.
    t.TableName = tmp.path() + QStringLiteral("\\PRICE.dbf");
    t.Open();
    EXPECT_EQ(t.ActualType(), ttDBase);
    t.Close();

    t.TableName = QStringLiteral("nothing");
    t.DatabaseName = tmp.path();
    try {
        t.Open();
        FAIL() << "opened a table that does not exist";
    } catch (const EDatabaseError &e) {
        // The message has to name the table that was looked for.
        EXPECT_TRUE(e.message().contains(QStringLiteral("nothing"))) << e.message().toStdString();
    }
}

TEST_F(TableTest, AliasesResolveToTheirFolder)
{
    const QString config = tmp.file(QStringLiteral("config"));
    // Moves the alias store into the temporary folder, so that the test does not write to the
    // user's own configuration. It has to happen before the first alias is added.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString data = tmp.file(QStringLiteral("velmora"));
    QDir().mkpath(data);
    TSession &s = Session();
    s.AddStandardAlias(QStringLiteral("VELMORA"), data, QStringLiteral("PARADOX"));
    EXPECT_TRUE(QFile::exists(RegistryKeyFileName(kw::tables::AliasesRegistryKey())));
    EXPECT_TRUE(RegistryKeyFileName(kw::tables::AliasesRegistryKey()).startsWith(config));
    EXPECT_TRUE(s.GetAliasNames().contains(QStringLiteral("VELMORA")));
    // The alias was added in upper case and is looked up in lower case. The path comes first in
    // the list, then the default driver.
    EXPECT_EQ(s.GetAliasParams(QStringLiteral("velmora")),
              (QStringList{QStringLiteral("PATH=") + data, QStringLiteral("DEFAULT DRIVER=PARADOX")}));
    // The driver name of a folder alias is STANDARD. The PARADOX given when it was added appears
    // only as its default driver parameter.
    EXPECT_EQ(s.GetAliasDriverName(QStringLiteral("VELMORA")), QStringLiteral("STANDARD"));
    EXPECT_THROW(s.GetAliasParams(QStringLiteral("NOSUCH")), EDatabaseError);

    // A new table named without extension in the alias becomes a Paradox table there.
    {
        // The block destroys t before the folder is listed and before a database component takes
        // over the alias.
        TTable t;
        t.DatabaseName = QStringLiteral("VELMORA");
        t.TableName = QStringLiteral("dynparam");
        t.FieldDefs.Add(QStringLiteral("FNAME"), ftString, 40);
        t.FieldDefs.Add(QStringLiteral("FVALUE"), ftString, 40);
        t.CreateTable();
        EXPECT_TRUE(QFile::exists(data + QStringLiteral("/dynparam.db")));
        t.Open();
        t.Append();
        t.FieldByName(QStringLiteral("FNAME")).setAsString(QStringLiteral("COMMON:BARCODEDEL13"));
        t.FieldByName(QStringLiteral("FVALUE")).setAsString(QStringLiteral("1"));
        t.Post();
        // An assertion and not an expectation, because the lines below use the pointer.
        ASSERT_NE(t.Database(), nullptr);
        // No database component exists for the name yet, so the table gets a temporary one that
        // points at the folder of the alias, with this table as its only data set.
        EXPECT_TRUE(t.Database()->Temporary());
        EXPECT_EQ(t.Database()->Directory(), data);
        EXPECT_EQ(t.Database()->DataSetCount(), 1);
        // Counts over the whole default session, so a table left open there by earlier code would
        // break this number.
        EXPECT_EQ(s.OpenDataSets().size(), 1u);
    }
    EXPECT_EQ(s.GetTableNames(QStringLiteral("VELMORA")), QStringList{QStringLiteral("dynparam.db")});
    // The last argument leaves out the extension; the pattern is matched against the table name.
    EXPECT_EQ(s.GetTableNames(QStringLiteral("VELMORA"), QStringLiteral("dyn*"), false), QStringList{QStringLiteral("dynparam")});

    // A database component pointing at the alias.
    TDatabase db;
    // The name resolves in two steps: the table asks for VEL, db answers to it and passes on to
    // the alias VELMORA, and the alias gives the folder. The table must then use db itself and not
    // a temporary database.
    db.DatabaseName = QStringLiteral("VEL");
    db.AliasName = QStringLiteral("VELMORA");
    TTable t;
    t.DatabaseName = QStringLiteral("VEL");
    t.TableName = QStringLiteral("DYNPARAM");
    t.Open();
    EXPECT_EQ(t.Database(), &db);
    EXPECT_FALSE(db.Temporary());
    EXPECT_TRUE(db.Connected());
    EXPECT_FALSE(db.IsSQLBased());
    // The value posted inside the block above, which shows that both routes lead to the same file.
    EXPECT_EQ(t.FieldByName(QStringLiteral("FVALUE")).AsString(), QStringLiteral("1"));
    // Closing a database also closes the tables opened through it.
    db.Close();
    EXPECT_FALSE(t.Active());

    // The session is shared by the whole test program, so the alias is taken out again at the end.
    s.DeleteAlias(QStringLiteral("velmora"));
    EXPECT_FALSE(s.IsAlias(QStringLiteral("VELMORA")));
}

TEST_F(TableTest, SessionsStartOnceAndNamedSessionsAreFound)
{
    // Constructing a session also registers it by name, so FindSession sees it without any further
    // call.
    TSession own(QStringLiteral("Import"));
    int started = 0;
    own.OnStartup = [&](TSession &) { ++started; };
    EXPECT_EQ(FindSession(QStringLiteral("import")), &own);
    EXPECT_EQ(FindSession(QString()), &Session());
    EXPECT_EQ(Session().SessionName(), QStringLiteral("Default"));
    const auto all = Sessions();
    EXPECT_NE(std::find(all.begin(), all.end(), &own), all.end());
    // Names are compared without case, so "IMPORT" is already taken and the constructor throws.
    EXPECT_THROW(TSession(QStringLiteral("IMPORT")), EDatabaseError);

    makeGoods(tmp, QStringLiteral("a.dbf"));
    TTable t1, t2;
    // Nobody opens the session by hand. The first table starts it, the second finds it running, so
    // OnStartup is called once for both.
    for (TTable *t : {&t1, &t2}) {
        t->SessionName = QStringLiteral("Import");
        t->TableName = tmp.file(QStringLiteral("a.dbf"));
        t->Open();
    }
    EXPECT_TRUE(own.Active());
    EXPECT_EQ(started, 1);
    EXPECT_EQ(own.OpenDataSets().size(), 2u);
    // Closing the session closes both tables, although they are separate objects owned by the
    // test.
    own.Close();
    EXPECT_FALSE(t1.Active());
    EXPECT_FALSE(t2.Active());

    TTable lost;
    lost.SessionName = QStringLiteral("NoSuchSession");
    lost.TableName = tmp.file(QStringLiteral("a.dbf"));
    // An unknown session name is an error; the table does not fall back to the default session.
    EXPECT_THROW(lost.Open(), EDatabaseError);
}

TEST_F(TableTest, ExclusiveTablesKeepOthersOut)
{
    for (const char *file : {"x.dbf", "x.db"}) {
        const QString path = makeGoods(tmp, QString::fromLatin1(file));
        TTable shared, exclusive, other;
        for (TTable *t : {&shared, &exclusive, &other})
            t->TableName = path;
        exclusive.Exclusive = true;
        // Both directions are checked: first an open shared table keeps the exclusive one out,
        // then the exclusive table keeps a shared one out.
        shared.Open();
        EXPECT_THROW(exclusive.Open(), EDatabaseError) << file;
        shared.Close();
        exclusive.Open();
        EXPECT_THROW(other.Open(), EDatabaseError) << file;
        // Writing replaces a Paradox file; the exclusive hold moves with it.
        exclusive.Append();
        // 99 is not among the keys 10, 20 and 30, so the post cannot fail on a duplicate key.
        exclusive.FieldByName(QStringLiteral("CODE")).setAsInteger(99);
        exclusive.Post();
        EXPECT_THROW(other.Open(), EDatabaseError) << file;
        EXPECT_THROW(other.DeleteTable(), EDatabaseError) << file;
        exclusive.Close();
        other.Open();
        // Three rows from makeGoods and the one appended under the exclusive hold. The refused
        // deletion took nothing away.
        EXPECT_EQ(other.RecordCount(), 4);
    }
}

TEST_F(TableTest, KeysRangesAndFiltersOnTheCurrentOrder)
{
    const QString path = makeGoods(tmp, QStringLiteral("k.db"), 0);
    TTable t;
    t.TableName = path;
    t.Open();
    // Added out of order, so that the order of insertion cannot pass for the order of the key.
    const int codes[] = {50, 10, 40, 20, 30};
    for (int c : codes) {
        t.Append();
        t.FieldByName(QStringLiteral("CODE")).setAsInteger(c);
        // 40 and 20 divide by 20 and become "Бинт", while 50, 10 and 30 leave a remainder of 10
        // and become "Аспирин".
        t.FieldByName(QStringLiteral("NAME")).setAsString(c % 20 ? QStringLiteral("Аспирин %1").arg(c)
                                                                 : QStringLiteral("Бинт %1").arg(c));
        t.Post();
    }
    // The primary key orders a Paradox table.
    t.First();
    EXPECT_EQ(t.FieldByName(QStringLiteral("CODE")).AsInteger(), 10);
    EXPECT_TRUE(t.FindKey({Variant(40)}));
    EXPECT_EQ(t.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Бинт 40"));
    // FindKey wants an exact match; it does not settle for the nearest key.
    EXPECT_FALSE(t.FindKey({Variant(41)}));
    // Both ends belong to the range, so 20, 30 and 40 are left.
    t.SetRange({Variant(20)}, {Variant(40)});
    EXPECT_EQ(t.RecordCount(), 3);
    t.CancelRange();
    // Another order by field names; the filter with "*" in a quoted value.
    t.setIndexFieldNames(QStringLiteral("NAME"));
    t.First();
    // By name the rows run Аспирин 10, 30, 50, then Бинт 20, 40, so the first row is again the one
    // with code 10.
    EXPECT_EQ(t.FieldByName(QStringLiteral("CODE")).AsInteger(), 10);
    t.setFilter(QStringLiteral("NAME = 'Бинт*'"));
    t.setFiltered(true);
    // The star stands for any ending, so "Бинт 20" and "Бинт 40" pass.
    EXPECT_EQ(t.RecordCount(), 2);
    t.setFiltered(false);
    // Refresh keeps the row the cursor was on.
    ASSERT_TRUE(t.Locate(QStringLiteral("CODE"), Variant(30)));
    t.Refresh();
    EXPECT_EQ(t.FieldByName(QStringLiteral("CODE")).AsInteger(), 30);
}

TEST_F(TableTest, TextTablesUseTheirSchema)
{
    // CreateTable writes two files for a text table, the data in list.txt and its description in
    // list.sch. The section name in the schema is the file name in upper case without its
    // extension.
    TTable t;
    t.TableName = tmp.file(QStringLiteral("list.txt"));
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 20);
    t.FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("D"), ftDate);
    t.FieldDefs.Add(QStringLiteral("OK"), ftBoolean);
    t.CreateTable();
    const QString schema = kw::fromWin1251(tmp.read(QStringLiteral("list.sch")));
    EXPECT_TRUE(schema.startsWith(QStringLiteral("[LIST]\r\nFILETYPE = VARYING\r\nCHARSET = ANSIINTL\r\n"))) << schema.toStdString();
    EXPECT_TRUE(schema.contains(QStringLiteral("Field1 = NAME,CHAR,20,00,00\r\n")));
    EXPECT_TRUE(schema.contains(QStringLiteral("Field3 = D,DATE,10,00,40\r\n")));
    t.Open();
    t.Append();
    t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Ёж, \"колючий\""));
    t.FieldByName(QStringLiteral("QTY")).setAsInteger(-5);
    t.FieldByName(QStringLiteral("D")).setAsDateTime(TDateTime::encodeDate(2024, 5, 9));
    t.FieldByName(QStringLiteral("OK")).setAsBoolean(true);
    t.Post();
    // A row posted without setting a field shows how nulls are stored: the string becomes an empty
    // pair of quotes, the other fields become nothing at all. Both read back as null further down.
    t.Append();
    t.Post();
    // A quote inside a string is doubled, so the comma and the quotes within the name do not end
    // the field.
    EXPECT_EQ(tmp.read(QStringLiteral("list.txt")),
              kw::toWin1251(QStringLiteral("\"Ёж, \"\"колючий\"\"\",-5,09.05.2024,TRUE\r\n\"\",,,\r\n")));
    // Closing and opening again makes the values below come from the file and not from the rows in
    // memory.
    t.Close();
    t.Open();
    EXPECT_EQ(t.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Ёж, \"колючий\""));
    EXPECT_EQ(t.FieldByName(QStringLiteral("QTY")).AsInteger(), -5);
    EXPECT_EQ(t.FieldByName(QStringLiteral("D")).AsDateTime().value(), TDateTime::encodeDate(2024, 5, 9).value());
    t.Next();
    EXPECT_TRUE(t.FieldByName(QStringLiteral("NAME")).IsNull());
    EXPECT_TRUE(t.FieldByName(QStringLiteral("D")).IsNull());
    t.Close();

    // A fixed-width table in the DOS code page.
    tmp.write(QStringLiteral("fix.sch"), "[FIX]\r\nFILETYPE=FIXED\r\nCHARSET=ascii\r\nField1=A,CHAR,5,00,00\r\n"
                                         "Field2=B,FLOAT,8,02,05\r\n");
    // Field A takes columns 0 to 4 and field B the eight columns from 5, as the schema says. "Щука
    // " loses its trailing blank. The first line has only 12 characters of the possible 13, so a
    // short last field must be accepted too.
    tmp.write(QStringLiteral("fix.txt"), kw::encodeCodePage(kw::CodePage::Cp866, QStringLiteral("Щука   12.50\r\nЯ       -1.00\r\n")));
    TTable f;
    f.TableName = tmp.file(QStringLiteral("fix.txt"));
    f.Open();
    EXPECT_EQ(f.FieldByName(QStringLiteral("A")).AsString(), QStringLiteral("Щука"));
    EXPECT_DOUBLE_EQ(f.FieldByName(QStringLiteral("B")).AsFloat(), 12.5);
    f.Last();
    EXPECT_DOUBLE_EQ(f.FieldByName(QStringLiteral("B")).AsFloat(), -1);

    // Without its schema a text table does not open.
    tmp.write(QStringLiteral("plain.txt"), "a,b\r\n");
    TTable p;
    p.TableName = tmp.file(QStringLiteral("plain.txt"));
    try {
        p.Open();
        FAIL() << "opened without a schema";
    } catch (const EDatabaseError &e) {
        // The message names the table file, not the schema file that was not found.
        EXPECT_EQ(e.message(), QStringLiteral("Не найден файл описания таблицы ") + tmp.file(QStringLiteral("plain.txt")));
    }
}

// Dates of a text table written by other programs with a two-digit year take
// the century of the program's date window, like every other date reader.
TEST_F(TableTest, TextTableTwoDigitYearsFollowTheDateWindow)
{
    // The expected dates are worked out from the current year, so the test does not age. In 2025
    // the window runs from 1975 to 2074: "74" means 2074 and "75" means 1975.
    const int now = QDate::currentDate().year();
    const int window = kw::FormatSettings::global().twoDigitYearCenturyWindow;
    // The offsets 49 and 50 below hold only for this setting, so the test stops at once if it
    // differs.
    ASSERT_EQ(window, 50);
    // The last year of the window, the first one, and the leap day of a year 00.
    const int last = (now + 49) % 100, first = (now - 50) % 100;
    struct Case
    {
        // The text goes into the file as it stands. An invalid date beside it means the field has
        // to read as null, as for 30 February.
        QString text;
        QDate date;
    } cases[] = {
        {QStringLiteral("31.12.%1").arg(last, 2, 10, QLatin1Char('0')), QDate(now + 49, 12, 31)},
        {QStringLiteral("1.1.%1").arg(first, 2, 10, QLatin1Char('0')), QDate(now - 50, 1, 1)},
        {QStringLiteral("29.02.00"), QDate(2000, 2, 29)},
        {QStringLiteral("31.12.1999"), QDate(1999, 12, 31)},
        {QStringLiteral("30.02.24"), QDate()},
    };
    tmp.write(QStringLiteral("dates.sch"), "[DATES]\r\nFILETYPE=VARYING\r\nCHARSET=ANSIINTL\r\nDELIMITER=\"\r\n"
                                           "SEPARATOR=,\r\nField1=D,DATE,10,00,00\r\n");
    QByteArray rows;
    for (const Case &c : cases)
        rows += c.text.toLatin1() + "\r\n";
    tmp.write(QStringLiteral("dates.txt"), rows);
    TTable t;
    t.TableName = tmp.file(QStringLiteral("dates.txt"));
    t.Open();
    // The table has no index, so its rows come in the order they were written and can be compared
    // case by case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ASSERT_FALSE(t.Eof());
        if (c.date.isValid()) {
            EXPECT_EQ(t.FieldByName(QStringLiteral("D")).AsDateTime().value(),
                      TDateTime::encodeDate(c.date.year(), c.date.month(), c.date.day()).value());
        } else {
            EXPECT_TRUE(t.FieldByName(QStringLiteral("D")).IsNull());
        }
        t.Next();
    }
}

TEST_F(TableTest, CreateEmptyAndDeleteTables)
{
    makeGoods(tmp, QStringLiteral("g.db"));
    // Left in place, this file would make the new table read-only; CanModify below checks that it
    // does not.
    tmp.write(QStringLiteral("g.x02"), "stale index of the old table");
    TTable t;
    t.TableName = tmp.file(QStringLiteral("g.db"));
    t.FieldDefs.Add(QStringLiteral("ID"), ftAutoInc);
    t.FieldDefs.Add(QStringLiteral("MEMO"), ftMemo);
    t.AddIndex(QStringLiteral("PRIMARYKEY"), QStringLiteral("ID"), ixPrimary | ixUnique);
    t.CreateTable();  // replaces the old table and its index files
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral("g.x02"))));
    t.Open();
    EXPECT_TRUE(t.CanModify());
    EXPECT_EQ(t.RecordCount(), 0);
    for (int i = 0; i < 2; ++i) {
        t.Append();
        t.FieldByName(QStringLiteral("MEMO")).setAsString(QStringLiteral("текст"));
        t.Post();
    }
    t.EmptyTable();
    EXPECT_EQ(t.RecordCount(), 0);
    t.Close();
    // Definitions stay in the component after a table is created, so the old fields and key are
    // cleared before another structure is described.
    t.ClearIndexDefs();
    t.FieldDefs.Clear();
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 10);
    t.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
    t.AddIndex(QStringLiteral("PK"), QStringLiteral("ID"), ixPrimary);
    EXPECT_THROW(t.CreateTable(), EDatabaseError);  // key fields must come first
    t.ClearIndexDefs();
    // The refused CreateTable has left the existing table alone, since DeleteTable throws when
    // there is nothing to delete, as the last line shows.
    t.DeleteTable();
    // Every file of the table has to go, not just g.db, so no name beginning with g may remain.
    for (const QString &f : QDir(tmp.path()).entryList(QDir::Files))
        EXPECT_FALSE(f.startsWith(u'g')) << f.toStdString();
    EXPECT_THROW(t.DeleteTable(), EDatabaseError);
}

// Whatever their age: a write of the table cannot be running while the opening holds the
// table's lock, so every temporary of its own files is a killed writer's.
TEST_F(TableTest, TemporariesOfInterruptedWritesAreRemovedAtTheNextOpening)
{
    const QString path = makeGoods(tmp, QStringLiteral("goods.db"));
    // The names have a leading dot, a file name of this table, eight hexadecimal digits and .tmp.
    // Case does not matter. The journal begins with a dot itself, so its temporary begins with
    // two.
    QStringList gone;
    for (const char *name : {".goods.db.0123abcd.tmp", ".goods.mb.89abcdef.tmp", ".goods.db.fedcba98.tmp",
                             ".GOODS.X04.00000001.tmp", ".goods.YG0.0000abcd.tmp", "..goods.db.kwjournal.00ff00ff.tmp"})
        gone << tmp.write(QString::fromLatin1(name), "left by a killed write");
    // Each name misses in one way: another table, another format with the same base name, a middle
    // part that is not eight hexadecimal digits, and no leading dot.
    QStringList kept;
    for (const char *name : {".price.db.0123abcd.tmp", ".goods.dbf.0123abcd.tmp", ".goods.db.xyz.tmp", "goods.db.0123abcd.tmp"})
        kept << tmp.write(QString::fromLatin1(name), "not this table's");
    TTable t;
    t.TableName = path;
    // Opening alone does the cleaning; no write is needed.
    t.Open();
    for (const QString &f : gone)
        EXPECT_FALSE(QFile::exists(f)) << f.toStdString();
    for (const QString &f : kept)
        EXPECT_TRUE(QFile::exists(f)) << f.toStdString();
}

}  // namespace
