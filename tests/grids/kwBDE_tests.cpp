// The local-table routines: the query family on DBF and Paradox tables, keys, names, sessions
// with private folders, copies into new tables and the rounding SQL text.

#include "core/CheckBDEUnit.h"
#include "grids/kwBDE.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/tables/Query.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using kw::Variant;
using kw::test::TempDirTest;
using kw::test::TempFolderScope;

namespace {

// ID, NAME, PRICE rows in a table of the given file name.
QString makeTable(const QString &path, const std::vector<std::tuple<int, QString, double>> &rows)
{
    // The full path goes into TableName and no database is set. The rows are filled by position,
    // so the order of the three field definitions has to match Fields(0) to Fields(2). An empty
    // list gives a table without rows.
    TTable t;
    t.TableName = path;
    t.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 20);
    t.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    t.CreateTable();
    t.Open();
    for (const auto &[id, name, price] : rows) {
        t.Append();
        t.Fields(0)->setAsInteger(id);
        t.Fields(1)->setAsString(name);
        t.Fields(2)->setAsFloat(price);
        t.Post();
    }
    return t.FileName();
}

// Gives the message of a kw::Exception, or a marker text that matches no expected message, so a
// call that raises nothing fails the comparison visibly.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const kw::Exception &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

class BDETest : public TempDirTest
{
};

TEST_F(BDETest, NextKeyIsTheGreatestPlusOne)
{
    // An empty table has no greatest key, and the first key is then 1.
    makeTable(tmp.file(QStringLiteral("badserp.dbf")), {});
    EXPECT_EQ(GetNextKey(QString(), tmp.path(), QStringLiteral("badserp.dbf"), QStringLiteral("ID")), 1);
    // The greatest key stands in the middle: 41 gives 42, while the last row would give 4 and so
    // would the row count. The lookup also works without the extension and with the column name in
    // lower case.
    makeTable(tmp.file(QStringLiteral("prodcm.db")), {{7, QStringLiteral("a"), 1}, {41, QStringLiteral("b"), 2}, {3, QStringLiteral("c"), 3}});
    EXPECT_EQ(GetNextKey(QString(), tmp.path(), QStringLiteral("prodcm"), QStringLiteral("id")), 42);

    // A name holding a double quote is still one name.
    makeTable(tmp.file(QStringLiteral("odd\"name.dbf")), {{5, QStringLiteral("x"), 1}});
    EXPECT_EQ(GetNextKey(QString(), tmp.path(), QStringLiteral("odd\"name.dbf"), QStringLiteral("ID")), 6);
    EXPECT_EQ(GetNextKey(QString(), tmp.path(), QStringLiteral("odd\"name"), QStringLiteral("ID")), 6);

    // The arguments are checked in the order database, table, key column, and the first empty one
    // is named. With all three empty the message is therefore about the database.
    const struct
    {
        const char *db, *table, *id, *message;
    } errors[] = {
        {"", "t", "ID", "getnextkey: Databasename - ?"},
        {"x", "", "ID", "getnextkey: Tablename - ?"},
        {"x", "t", "", "getnextkey: IDNAME - ?"},
        {"", "", "", "getnextkey: Databasename - ?"},
    };
    for (const auto &e : errors)
        EXPECT_EQ(errorOf([&] {
                      GetNextKey(QString(), QString::fromUtf8(e.db), QString::fromUtf8(e.table), QString::fromUtf8(e.id));
                  }),
                  QString::fromUtf8(e.message));
    // A missing column is the query's error, not a key.
    EXPECT_TRUE(errorOf([&] { GetNextKey(QString(), tmp.path(), QStringLiteral("prodcm"), QStringLiteral("NOPE")); })
                    .contains(QStringLiteral("NOPE")));
}

TEST_F(BDETest, TableFilesAreFoundByExtensionOrder)
{
    // Private session folders are made under the temporary folder, so this scope keeps them inside
    // the test's own folder, where the last check counts what is left.
    TempFolderScope scope(tmp.path());
    makeTable(tmp.file(QStringLiteral("PRICE.DBF")), {});
    makeTable(tmp.file(QStringLiteral("both.db")), {});
    makeTable(tmp.file(QStringLiteral("both.dbf")), {});
    tmp.write(QStringLiteral("Notes.txt"), "1\n");
    tmp.write(QStringLiteral("other.xls"), "x");
    // A name without an extension is tried with the table extensions in turn, without regard to
    // case. A name that has one is taken as it is: "price.db" is not found although PRICE.DBF
    // exists, and "other.xls" is found although "other" is not.
    const struct
    {
        QString name;
        QString database;
        bool exists;
    } cases[] = {
        {tmp.file(QStringLiteral("price")), QString(), true},          // no ".DB": the ".DBF"
        {tmp.path() + QStringLiteral("\\PRICE"), QString(), true},      // the other slash
        {tmp.file(QStringLiteral("Price.dbf")), QString(), true},
        {tmp.file(QStringLiteral("price.db")), QString(), false},
        {tmp.file(QStringLiteral("both")), QString(), true},
        {tmp.file(QStringLiteral("notes")), QString(), true},          // ".TXT"
        {tmp.file(QStringLiteral("other")), QString(), false},         // not a table extension
        {tmp.file(QStringLiteral("other.xls")), QString(), true},      // named with its extension
        {tmp.file(QStringLiteral("nosuch")), QString(), false},
        {QStringLiteral("price"), tmp.path(), true},                    // a bare name in a database
        {QStringLiteral("NOSUCH"), tmp.path(), false},
        {QString(), tmp.path(), false},
    };
    for (const auto &c : cases) {
        TTable t;
        t.TableName = c.name;
        t.DatabaseName = c.database;
        EXPECT_EQ(TableFileExists(&t), c.exists) << c.name.toStdString() << " in " << c.database.toStdString();
    }

    // By alias.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.file(QStringLiteral("config"))));
    Session().AddStandardAlias(QStringLiteral("SKLAD"), tmp.path(), QStringLiteral("DBASE"));
    EXPECT_TRUE(BDETableExists(QStringLiteral("PRICE"), QStringLiteral("SKLAD")));
    EXPECT_FALSE(BDETableExists(QStringLiteral("nosuch"), QStringLiteral("SKLAD")));
    EXPECT_EQ(GetAliasPath(QStringLiteral("SKLAD")), tmp.path());
    EXPECT_TRUE(IsStandardAlias(QStringLiteral("SKLAD")));
    // An empty alias name counts as a standard one.
    EXPECT_TRUE(IsStandardAlias(QString()));

    // Deleting takes the table's files; a missing table is no error.
    BDEDeletetable(QStringLiteral("'price'"), QStringLiteral("SKLAD"));
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral("PRICE.DBF"))));
    EXPECT_NO_THROW(BDEDeletetable(QStringLiteral("price"), QStringLiteral("SKLAD")));
    Session().DeleteAlias(QStringLiteral("SKLAD"));

    // Closing the session first makes GetAliasPath start it for the lookup. After the failure the
    // session must be as before: default name, inactive and without a private folder.
    Session().Close();
    const QString err = errorOf([] { GetAliasPath(QStringLiteral("NOALIAS")); });
    EXPECT_TRUE(err.endsWith(QStringLiteral("\r\nФункция GetAliasPath, алиас: NOALIAS"))) << err.toStdString();
    // A position above 0 means that the underlying error text comes first and the function's own
    // line is added behind it.
    EXPECT_GT(err.indexOf(QStringLiteral("\r\n")), 0);
    EXPECT_EQ(Session().SessionName(), QStringLiteral("Default"));
    EXPECT_FALSE(Session().Active());
    EXPECT_TRUE(Session().PrivateDir.isEmpty());
    // The folder the reading used is gone again.
    EXPECT_EQ(QDir(tmp.file(QStringLiteral("DBLOCK"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 0);
}

TEST_F(BDETest, UniqueTableNamesSkipNamesInUse)
{
    makeTable(tmp.file(QStringLiteral("kw_5.dbf")), {});
    makeTable(tmp.file(QStringLiteral("KW_6.DB")), {});
    std::vector<int> draws;
    std::vector<int> answers;
    // Replaces the random numbers with a script. The next answer is picked by the number of draws
    // so far, so clearing `draws` rewinds it, and at() throws if the function draws more often
    // than expected.
    SetBDERandomSource([&](int bound) {
        EXPECT_EQ(bound, 99999);
        const int n = answers.at(draws.size());
        draws.push_back(n);
        return n;
    });

    // In a database: the names it lists with that extension.
    answers = {5, 6};
    // 5 is taken by kw_5.dbf. 6 is free for this extension, because KW_6 exists as a .DB file.
    EXPECT_EQ(GetUniqueBDETableName(tmp.path(), QStringLiteral("kw_"), QStringLiteral("dbf")), QStringLiteral("kw_6.dbf"));
    draws.clear();
    answers = {5, 6, 7};
    // The dot in front of the extension is optional. kw_5.db does not exist, so the first draw is
    // accepted and the other two answers are not needed.
    EXPECT_EQ(GetUniqueBDETableName(tmp.path(), QStringLiteral("kw_"), QStringLiteral(".db")), QStringLiteral("kw_5.db"));
    draws.clear();
    answers = {6, 5, 8};
    // Without an extension a name is in use if a table of either format has it, in whatever case:
    // 6 and 5 are both refused and 8 is returned without an extension.
    EXPECT_EQ(GetUniqueBDETableName(tmp.path(), QStringLiteral("kw_")), QStringLiteral("kw_8"));

    // Without a database: in the temporary folder, with the folder in front.
    {
        const QString sub = tmp.file(QStringLiteral("t"));
        QDir().mkpath(sub);
        makeTable(sub + QStringLiteral("/kw_1.dbf"), {});
        TempFolderScope scope(sub);
        draws.clear();
        answers = {1, 2};
        // Temporary tables go to the session's private folder when there is one. The expected path
        // below holds when none is set, so the check depends on that. There 1 is taken by kw_1.dbf
        // although the extension is asked for in capitals, and 2 is used.
        if (BDETempDir().isEmpty()) {
            EXPECT_EQ(GetUniqueBDETableName(QString(), QStringLiteral("kw_"), QStringLiteral("DBF")),
                      sub + QStringLiteral("/kw_2.DBF"));
        }
    }
    // The script refers to local variables, so it has to be removed before they go out of scope.
    // The call after it uses the built-in source, whose numbers have one to five digits, and the
    // default prefix.
    SetBDERandomSource(nullptr);
    const QString any = GetUniqueBDETableName(tmp.path());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^kw_\\d{1,5}$")).match(any).hasMatch()) << any.toStdString();
}

TEST_F(BDETest, SessionsGetPrivateFoldersOfTheirOwn)
{
    TempFolderScope scope(tmp.path());
    // This is the shared default session, not one of the test's own. Its name, folders and
    // handlers are changed here and have to be put back at the end for the tests that follow.
    TSession &s = Session();
    ASSERT_EQ(s.SessionName(), QStringLiteral("Default"));
    CheckUniqueSessionName();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^SU\\d+$")).match(s.SessionName()).hasMatch())
        << s.SessionName().toStdString();
    // A copy is needed, because the second call gives the session a new folder and the old path is
    // compared with it afterwards.
    const QString first = s.PrivateDir;
    EXPECT_TRUE(first.startsWith(tmp.path() + QStringLiteral("/DBLOCK/{"))) << first.toStdString();
    EXPECT_EQ(s.NetFileDir, first);
    // The folder is made when the session starts, and temporary tables go there.
    s.Open();
    EXPECT_TRUE(QFileInfo(first).isDir());
    EXPECT_EQ(BDETempDir(), first);
    // PrivateDir ends with a slash; without chopping it off, fileName() would be empty. The file
    // put here means that the folder's removal must also work when it is not empty.
    tmp.write(QStringLiteral("DBLOCK/") + QFileInfo(first.chopped(1)).fileName() + QStringLiteral("/kw_1.db"), "x");

    // Another call: another folder; the first one goes.
    const QString name = s.SessionName();
    // The session already has a name of its own, so the name is kept and just the folder changes.
    // The session is active, therefore the new folder must exist at once.
    CheckUniqueSessionName();
    EXPECT_EQ(s.SessionName(), name);
    EXPECT_TRUE(s.Active());
    const QString second = s.PrivateDir;
    EXPECT_NE(second, first);
    EXPECT_TRUE(second.startsWith(tmp.path() + QStringLiteral("/DBLOCK/{")));
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo(second).isDir());

    // A named session with a folder of the caller's choice; a folder outside "DBLOCK" stays.
    {
        TSession own(QStringLiteral("Import"));
        own.PrivateDir = tmp.file(QStringLiteral("mine"));
        QDir().mkpath(own.PrivateDir);
        // The second argument replaces the temporary folder as the place for "DBLOCK". The
        // session's earlier folder "mine" lies outside it and so must survive the change.
        CheckUniqueSessionName(&own, tmp.file(QStringLiteral("base")));
        EXPECT_EQ(own.SessionName(), QStringLiteral("Import"));
        EXPECT_TRUE(own.PrivateDir.startsWith(tmp.file(QStringLiteral("base/DBLOCK/{"))));
        EXPECT_TRUE(QFileInfo(tmp.file(QStringLiteral("mine"))).isDir());
        // This session has not been opened, so its folder is made by hand to give the cleanup
        // something to remove.
        QDir().mkpath(own.PrivateDir);
        const QString ownDir = own.PrivateDir;
        // A link in the private folder is removed with it, never what it points at.
        tmp.write(QStringLiteral("keep/file.txt"), "keep");
        // ownDir ends with a slash, so the link lands inside the private folder. It points at a
        // folder with a file in it, and following the link while deleting would destroy that file.
        ASSERT_TRUE(QFile::link(tmp.file(QStringLiteral("keep")), ownDir + QStringLiteral("link")));
        own.Close();
        // Going away, the session takes its folder along.
        {
            TSession gone(QStringLiteral("Gone"));
            CheckUniqueSessionName(&gone, tmp.file(QStringLiteral("base")));
            EXPECT_TRUE(gone.PrivateDir.startsWith(tmp.file(QStringLiteral("base/DBLOCK/{"))));
            QDir().mkpath(gone.PrivateDir);
            // tmp.write takes a path relative to the test folder, so the folder and its slash are
            // cut off the front. The nested folder checks that removal goes below the first level
            // when the session is destroyed at the closing brace.
            tmp.write(gone.PrivateDir.mid(tmp.path().size() + 1) + QStringLiteral("sub/kw_1.db"), "x");
        }
        Q_UNUSED(ownDir);
    }
    EXPECT_TRUE(QFile::exists(tmp.file(QStringLiteral("keep/file.txt"))));
    // This has to come after the block: both sessions are destroyed by then, and neither may have
    // left a folder behind.
    EXPECT_EQ(QDir(tmp.file(QStringLiteral("base/DBLOCK"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 0);

    s.Close();
    s.setSessionName(QStringLiteral("Default"));
    // The path is kept before the fields are cleared. With the handlers taken off as well, the
    // session no longer looks after its folder, so the test deletes it itself.
    const QString last = s.PrivateDir;
    s.PrivateDir.clear();
    s.NetFileDir.clear();
    s.OnStartup = nullptr;
    s.OnDestroy = nullptr;
    QDir(last).removeRecursively();
}

TEST(BDERoundSQL, TextsOfTheRoundingKinds)
{
    // The value is scaled by ten to the power of -n, cut to an integer, corrected by its fraction
    // and scaled back: n = -2 gives 100.000 and 0.010. Kind 2 adds nothing to the fraction, kind 1
    // adds 0.500000001 and kind 0 adds 0.499999999. The comparison is exact, double spaces
    // included.
    const struct
    {
        const char *value;
        int n;
        int kind;
        const char *text;
    } cases[] = {
        {"price", -2, 2,
         "(cast((price)*100.000 as integer) + cast(cast(((price)*100.000)-cast((price)*100.000 as integer) as "
         "integer)as float))*0.010"},
        {"a.summa", 0, 2,
         "(cast((a.summa)*1.0 as integer) + cast(cast(((a.summa)*1.0)-cast((a.summa)*1.0 as integer) as integer)as "
         "float))*1.0"},
        {"x", -1, 1,
         "(cast((x)*10.00 as integer) + cast(cast(((x)*10.00)-cast((x)*10.00 as integer) + 0.500000001  as integer)as "
         "float))*0.10"},
        {"x", 1, 0,
         "(cast((x)*0.10 as integer) + cast(cast(((x)*0.10)-cast((x)*0.10 as integer) + 0.499999999  as integer)as "
         "float))*10.00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RoundSQLto(QString::fromUtf8(c.value), c.n, c.kind), QString::fromUtf8(c.text)) << c.value << c.n;
    // rpDown and the default kind give the text of rpNearest.
    EXPECT_EQ(RoundSQLto(QStringLiteral("x"), 1, -1), RoundSQLto(QStringLiteral("x"), 1, 0));
    EXPECT_EQ(RoundSQLto(QStringLiteral("x"), 1, 100), RoundSQLto(QStringLiteral("x"), 1, 0));
    EXPECT_EQ(RoundSQLto(QStringLiteral("x")), RoundSQLto(QStringLiteral("x"), 0, 0));
}

TEST_F(BDETest, RoundingTextsRoundInTheLocalSql)
{
    makeTable(tmp.file(QStringLiteral("r.dbf")),
              {{1, QStringLiteral("a"), 12.344}, {2, QStringLiteral("b"), 12.345}, {3, QStringLiteral("c"), 7.9999}});
    // Runs the generated text through the real query engine with n = -2, that is to hundredths, so
    // the casts are checked by their results and not just by their wording.
    const auto rounded = [&](int kind) {
        return BDEQueryValuesRows(QStringLiteral("select %1 from r order by ID").arg(RoundSQLto(QStringLiteral("PRICE"), -2, kind)),
                                  {}, tmp.path());
    };
    // Kind 2 cuts off: 12.345 becomes 1234.5, then 1234 and 12.34, and 7.9999 becomes 799.99, then
    // 799 and 7.99.
    const kw::bde::VarArr truncated = rounded(2);
    ASSERT_EQ(truncated.size(), 3u);
    EXPECT_NEAR(truncated[0].toDouble(), 12.34, 1e-9);
    EXPECT_NEAR(truncated[1].toDouble(), 12.34, 1e-9);
    EXPECT_NEAR(truncated[2].toDouble(), 7.99, 1e-9);
    // Kind 1 rounds: for 12.344 the fraction 0.4 plus 0.500000001 stays below 1 and gives 12.34.
    // For 7.9999 the fraction 0.99 plus the same goes over 1, so 799 becomes 800 and the result is
    // 8.00.
    const kw::bde::VarArr up = rounded(1);
    EXPECT_NEAR(up[0].toDouble(), 12.34, 1e-9);
    EXPECT_NEAR(up[2].toDouble(), 8.00, 1e-9);
}

// Runs the same tests once on a DBF and once on a Paradox table, so both formats must give equal
// answers. path_ is the full file name for table objects; table_ is the bare name with its
// extension, for SQL run in the test folder.
class BDEFamily : public TempDirTest, public ::testing::WithParamInterface<const char *>
{
protected:
    void SetUp() override
    {
        path_ = makeTable(tmp.file(QString::fromLatin1(GetParam())),
                          {{1, QStringLiteral("Анальгин"), 10.5}, {2, QStringLiteral("Бинт"), 3}, {3, QStringLiteral("Вата"), 7.25}});
        table_ = QFileInfo(path_).fileName();
    }
    QString path_, table_;
};

TEST_P(BDEFamily, ValuesRowsColumnsAndTables)
{
    const QString db = tmp.path();
    // Mixes a named and an unnamed parameter on purpose to show that values are bound by position:
    // {2, 3} makes :lo 2 and the question mark 3. The table name is quoted because it contains a
    // dot.
    const QString sql = QStringLiteral("select NAME, PRICE from \"%1\"\nwhere ID >= :lo and ID <= ? order by ID").arg(table_);
    EXPECT_EQ(BDEQueryValue(sql, {2, 3}, db).toString(), QStringLiteral("Бинт"));
    // No matching row gives Null here, an empty list from the row and column functions, and Null
    // instead of an empty array from the 2D one.
    EXPECT_TRUE(BDEQueryValue(sql, {7, 9}, db).isNull());
    // Extra values are left over, missing ones are Null.
    EXPECT_EQ(BDEQueryValue(sql, {1, 1, 99}, db).toString(), QStringLiteral("Анальгин"));
    // The missing upper bound is Null, and a comparison with Null is not true for a row, so
    // nothing is found and no error is raised.
    EXPECT_TRUE(BDEQueryValue(sql, {1}, db).isNull());

    const kw::bde::VarArr row = BDEQueryValues(sql, {3, 3}, db);
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0].toString(), QStringLiteral("Вата"));
    EXPECT_DOUBLE_EQ(row[1].toDouble(), 7.25);
    EXPECT_TRUE(BDEQueryValues(sql, {5, 6}, db).empty());

    // Takes the first column of the rows found, while BDEQueryValues above takes the columns of
    // the first row.
    const kw::bde::VarArr col = BDEQueryValuesRows(sql, {1, 3}, db);
    ASSERT_EQ(col.size(), 3u);
    EXPECT_EQ(col[2].toString(), QStringLiteral("Вата"));
    EXPECT_TRUE(BDEQueryValuesRows(sql, {5, 6}, db).empty());

    const Variant all = BDEQueryValues2D(sql, {1, 2}, db);
    ASSERT_TRUE(all.isArray());
    // The bounds are the last zero-based indexes, so 1 means two columns and two rows. at(0, 1) is
    // the first column of the second row.
    EXPECT_EQ(all.array().highBound(1), 1);   // columns first
    EXPECT_EQ(all.array().highBound(2), 1);   // two rows
    EXPECT_EQ(all.array().at(0, 1).toString(), QStringLiteral("Бинт"));
    EXPECT_TRUE(BDEQueryValues2D(sql, {5, 6}, db).isNull());

    TClientDataSet cds;
    BDEReadQuery(&cds, sql, {1, 3}, db);
    ASSERT_TRUE(cds.Active());
    EXPECT_EQ(cds.RecordCount(), 3);
    EXPECT_EQ(cds.FieldNames(), (QStringList{QStringLiteral("NAME"), QStringLiteral("PRICE")}));

    // Statements with values bound by position, then read back.
    EXPECT_EQ(BDEExecSQL(QStringLiteral("insert into \"%1\" (ID, NAME, PRICE) values (?, ?, ?)").arg(table_),
                         {4, QStringLiteral("Йод'; delete from x"), 1.5}, db),
              1);
    EXPECT_EQ(BDEQueryValue(QStringLiteral("select NAME from \"%1\" where ID = 4").arg(table_), {}, db).toString(),
              QStringLiteral("Йод'; delete from x"));
    // Rows 1 and 2 match, hence 2. The price of row 1 goes from 10.5 to 11.5, which is read back
    // below once row 2 has been deleted.
    EXPECT_EQ(BDEExecSQL(QStringLiteral("update \"%1\" set PRICE = PRICE + :d where ID < 3").arg(table_), {1}, db), 2);
    EXPECT_EQ(BDEExecSQLNoParams(db, QStringLiteral("delete from \"%1\" where ID = 2").arg(table_)), 1);
    EXPECT_EQ(BDEQueryValue(QStringLiteral("select count(*) from \"%1\"").arg(table_), {}, db).toInt(), 3);
    EXPECT_DOUBLE_EQ(BDEQueryValue(QStringLiteral("select PRICE from \"%1\" where ID = 1").arg(table_), {}, db).toDouble(), 11.5);
    // The inserted row 4 is now the greatest key, so the gap left by row 2 is not filled.
    EXPECT_EQ(GetNextKey(QString(), db, table_, QStringLiteral("ID")), 5);

    // A value that does not convert raises the variant error; the statement changed nothing.
    EXPECT_THROW(BDEExecSQL(QStringLiteral("update \"%1\" set ID = ? where ID = 1").arg(table_), {QStringLiteral("один")}, db),
                 kw::EVariantError);
    EXPECT_EQ(BDEQueryValue(QStringLiteral("select count(*) from \"%1\" where ID = 1").arg(table_), {}, db).toInt(), 1);
    // Checks the cleanup after the failed update as well: a query left open by the exception would
    // still be listed.
    EXPECT_TRUE(TQuery::OpenQueries().empty());
}

TEST_P(BDEFamily, CopiesIntoNewTables)
{
    TempFolderScope scope(tmp.path());
    TTable source;
    source.TableName = path_;
    source.Open();
    // The returned path has no extension. Opening the copy by that name relies on the lookup that
    // tries the table extensions.
    const QString name = BDEBatchMoveToTMP(&source);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/kw_\\d+$")).match(name).hasMatch()) << name.toStdString();
    TTable copy;
    copy.TableName = name;
    copy.Open();
    EXPECT_EQ(copy.RecordCount(), 3);
    EXPECT_EQ(copy.FieldNames(), source.FieldNames());
    ASSERT_TRUE(copy.Locate(QStringLiteral("ID"), Variant(3)));
    EXPECT_EQ(copy.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Вата"));
    copy.Close();

    const QString named = BDEBatchMoveToTMPSQL(tmp.path(), QStringLiteral("select ID, PRICE * 2 as P2 from \"%1\" where ID > 1").arg(table_),
                                               tmp.file(QStringLiteral("sel.dbf")), QString(), true);
    EXPECT_EQ(named, tmp.file(QStringLiteral("sel.dbf")));
    // The rows with ID 2 and 3 were copied with doubled prices: 3 becomes 6 and 7.25 becomes 14.5.
    EXPECT_EQ(BDEQueryValuesRows(QStringLiteral("select P2 from sel order by ID"), {}, tmp.path()),
              (kw::bde::VarArr{Variant(6.0), Variant(14.5)}));

    TClientDataSet cds;
    cds.FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
    cds.FieldDefs.Add(QStringLiteral("TITLE"), ftString, 15);
    cds.CreateDataSet();
    for (int i = 1; i <= 4; ++i) {
        cds.Append();
        cds.Fields(0)->setAsInteger(i);
        cds.Fields(1)->setAsString(QStringLiteral("Строка %1").arg(i));
        cds.Post();
    }
    TTable target;
    // Takes the extension from the source file, so the target is created in the format under test.
    target.TableName = tmp.file(QStringLiteral("fromcds") + QFileInfo(path_).suffix().prepend(QLatin1Char('.')));
    // Returns the number of rows copied and leaves the target closed, so it has to be opened
    // before it is read.
    EXPECT_EQ(CopyClientDataSetToTable(&target, &cds), 4);
    EXPECT_FALSE(target.Active());
    target.Open();
    EXPECT_EQ(target.RecordCount(), 4);
    target.Last();
    EXPECT_EQ(target.Fields(1)->AsString(), QStringLiteral("Строка 4"));
    target.Close();

    TClientDataSet empty;
    empty.FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
    empty.CreateDataSet();
    // A data set without rows and one that was not opened both give 0 and raise nothing.
    EXPECT_EQ(CopyClientDataSetToTable(&target, &empty), 0);
    TClientDataSet closed;
    EXPECT_EQ(CopyClientDataSetToTable(&target, &closed), 0);
}

TEST_P(BDEFamily, RefreshShowsOtherWritersChanges)
{
    // The database gives the name WORK to the test folder for the two cursors below. It is
    // declared before them, so it is destroyed after them.
    TDatabase db;
    db.DatabaseName = QStringLiteral("WORK");
    db.Params = QStringList{QStringLiteral("PATH=") + tmp.path()};
    TTable t;
    t.DatabaseName = QStringLiteral("WORK");
    t.TableName = table_;
    t.Open();
    TQuery live;
    live.DatabaseName = QStringLiteral("WORK");
    live.SQL = QStringList{QStringLiteral("select * from \"%1\"").arg(table_)};
    live.RequestLive = true;
    live.Open();
    // RequestLive is a wish that the engine may refuse. The rest of the test needs a query that
    // reads the table itself, so it stops here if the result is not live.
    ASSERT_TRUE(live.Live());
    EXPECT_EQ(t.RecordCount(), 3);

    // The row is deleted by a separate statement that reaches the folder by its path. The open
    // table goes on reporting 3 rows until it is refreshed.
    BDEExecSQL(QStringLiteral("delete from \"%1\" where ID = 1").arg(table_), {}, tmp.path());
    EXPECT_EQ(t.RecordCount(), 3);
    // Flushing accepts a null table as well as an open one.
    BDEFlush(nullptr);
    BDEFlush(&t);
    // Takes no table as argument, yet both the table and the live query must show 2 rows
    // afterwards.
    BDERefresh();
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(live.RecordCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Formats, BDEFamily, ::testing::Values("goods.dbf", "goods.db"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // Test names may not contain a dot, so the file names cannot serve as
                             // suffixes. "goods.dbf" does not end with ".db", so the check tells
                             // the two formats apart.
                             return QString::fromLatin1(info.param).endsWith(QLatin1String(".db")) ? std::string("Paradox")
                                                                                                   : std::string("Dbf");
                         });

TEST_F(BDETest, PharmacyParameterThroughAnAlias)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.file(QStringLiteral("config"))));
    const QString data = tmp.file(QStringLiteral("velmora"));
    QDir().mkpath(data);
    Session().AddStandardAlias(QStringLiteral("VELMORA"), data, QStringLiteral("PARADOX"));
    {
        // The inner block destroys the table object before the queries below read the file, so
        // they do not depend on its open cursor.
        TTable t;
        t.DatabaseName = QStringLiteral("VELMORA");
        t.TableName = QStringLiteral("dynparam");
        t.FieldDefs.Add(QStringLiteral("FNAME"), ftString, 40);
        t.FieldDefs.Add(QStringLiteral("FVALUE"), ftString, 40);
        t.CreateTable();
        t.Open();
        // One name is the beginning of the other and their values differ, so a lookup matching
        // just the first part could return the wrong value.
        for (const auto &[k, v] : {std::pair{"COMMON:BARCODE", "0"}, std::pair{"COMMON:BARCODEDEL13", "1"}}) {
            t.Append();
            t.Fields(0)->setAsString(QString::fromLatin1(k));
            t.Fields(1)->setAsString(QString::fromLatin1(v));
            t.Post();
        }
    }
    EXPECT_EQ(BDEQueryValueNoParams(QStringLiteral("select fvalue from dynparam where fname = 'COMMON:BARCODEDEL13'"),
                                    QStringLiteral("VELMORA"))
                  .toString(),
              QStringLiteral("1"));
    // A parameter that is not in the table gives Null, which a caller can tell apart from a stored
    // "0" or an empty text.
    EXPECT_TRUE(BDEQueryValueNoParams(QStringLiteral("select fvalue from dynparam where fname = 'NONE'"),
                                      QStringLiteral("VELMORA"))
                    .isNull());
    Session().DeleteAlias(QStringLiteral("VELMORA"));
}

TEST(BDEVersion, TheEngineCheckReadsTheVersion)
{
    // Without a provider the version is 0. Removing it first proves that the 500 seen later comes
    // from InstallBDEHelpers and not from an earlier test.
    SetBDEVersionProvider(nullptr);
    EXPECT_EQ(ProvidedBDEVersion(), 0);
    InstallBDEHelpers();
    EXPECT_EQ(GetBDEVersion(), 500);
    EXPECT_EQ(ProvidedBDEVersion(), 500);
    EXPECT_TRUE(CheckBDE(false, false, QString()));
}

// Lists of work areas show the engine's own aliases, as they are added and removed.
TEST(BDEVersion, TheAliasListIsTheEngines)
{
    // There is no fixture here, so the test makes its own folder for the alias to point at.
    kw::test::TempDir dir;
    InstallBDEHelpers();
    const QString alias = QStringLiteral("KW_ALIAS_LIST_CHECK");
    // Looks for one unusual name instead of comparing the whole list, since other aliases may be
    // configured. The check before adding makes sure that the later hit comes from this test.
    EXPECT_FALSE(BDEAliasNames().contains(alias));
    Session().AddStandardAlias(alias, dir.path(), QString());
    EXPECT_TRUE(BDEAliasNames().contains(alias));
    // Besides being checked, the deletion is needed as cleanup: the alias belongs to the shared
    // session and its folder goes away with the test.
    Session().DeleteAlias(alias);
    EXPECT_FALSE(BDEAliasNames().contains(alias));
}

}  // namespace
