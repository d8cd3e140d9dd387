/*
 * Checks the query helpers, the script runner and the filter translation against a real Firebird
 * test database, plus the building of database names, which needs none. Most tests share a fixture
 * with two connections to one database: work runs on the first, and the second reports what has
 * really been committed. Several checks turn on whether a transaction was already active when a
 * helper was called, so the order of statements inside a test matters. Expected row counts build
 * on the rows inserted earlier in the same test.
 */
#include "grids/kwDB.h"
#include "grids/kwFibScripter.h"
#include "support/FbTestDatabase.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using kw::Variant;
using kw::fb::FbError;

namespace {

// Members are destroyed in reverse order of declaration, so the transactions go before the
// connections they point to, and the connections before the database. Keep that order when adding
// members.
class FibQueryTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        base = std::make_unique<kw::test::TestDatabase>(tmp);
        db = base->connect();
        // A separate connection is needed because a transaction sees its own uncommitted rows, so
        // checks through db could not tell pending work from committed work.
        other = base->connect();
        trRead = std::make_unique<TFIBTransaction>(db.get());
        SetFIBTransactionParams(trRead.get(), false, false, false);
        trWrite = std::make_unique<TFIBTransaction>(db.get());
        // The first flag is what sets this transaction apart from trRead: true asks for a writing
        // transaction, false for a reading one.
        SetFIBTransactionParams(trWrite.get(), true, false, false);
    }
    // What a second connection sees (committed rows only).
    qint64 seenByOther(const QString &sql)
    {
        // The transaction is new and inactive, so the query call starts and ends it itself. Every
        // call therefore reads the committed state of that moment, not an older snapshot.
        TFIBTransaction t(other.get());
        SetFIBTransactionParams(&t, false, false, false);
        return FIBQueryValueNoParams(sql, &t).toInt64();
    }
    std::unique_ptr<kw::test::TestDatabase> base;
    std::unique_ptr<TFIBDatabase> db, other;
    std::unique_ptr<TFIBTransaction> trRead, trWrite;
};

}  // namespace

TEST_F(FibQueryTest, ValueFamilyShapes)
{
    // Clears the table so that the counts and positions below depend only on the two rows inserted
    // next.
    FibExecSQLDB(QStringLiteral("delete from mail_message_types"), {}, db.get());
    FibExecSQLDB(QStringLiteral("insert into mail_message_types (char_code, short_name, general_type) values (?, ?, ?)"),
                 {QStringLiteral("AAA"), QStringLiteral("Прайс"), QStringLiteral("in")}, db.get());
    FibExecSQLDB(QStringLiteral("insert into mail_message_types (char_code, short_name, general_type) values (?, ?, ?)"),
                 {QStringLiteral("BBB"), QStringLiteral("Заявка"), QStringLiteral("out")}, db.get());

    // An insert without RETURNING gives Null.
    EXPECT_TRUE(FibExecSQLDB(QStringLiteral("insert into lockers (name) values (:n)"), {QStringLiteral("x")}, db.get()).isNull());
    // RETURNING gives the new id.
    const Variant id = FibExecSQLDB(QStringLiteral("insert into lockers (name) values (:n) returning id"),
                                    {QStringLiteral("y")}, db.get());
    EXPECT_GT(id.toInt64(), 0);

    const QString two = QStringLiteral("select char_code, short_name from mail_message_types order by char_code");
    // With two selected columns the result is an array holding the first row, indexed from 0 to 1;
    // the second row is ignored.
    const Variant row = FIBQueryValue(two, {}, trRead.get());
    ASSERT_TRUE(row.isArray());
    EXPECT_EQ(row.array().lowBound(), 0);
    EXPECT_EQ(row.array().highBound(), 1);
    EXPECT_EQ(row.array().at(1).toString(), QStringLiteral("Прайс"));
    // The shape follows the number of columns, not of rows: one column without a row gives a plain
    // Null, while two columns without a row still give an array, filled with Nulls. Callers of
    // multi-column queries must test the elements, not the result itself.
    EXPECT_TRUE(FIBQueryValue(QStringLiteral("select char_code from mail_message_types where 1=0"), {}, trRead.get()).isNull());
    const Variant noRow = FIBQueryValue(two + QStringLiteral(" rows 0"), {}, trRead.get());
    ASSERT_TRUE(noRow.isArray());
    EXPECT_TRUE(noRow.array().at(0).isNull());

    const VarArr first = FIBQueryValues(two, {}, trRead.get());
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].toString(), QStringLiteral("AAA"));
    // Unlike FIBQueryValue, this variant reports a missing row as an empty array, so its size must
    // be checked before indexing.
    EXPECT_TRUE(FIBQueryValues(two + QStringLiteral(" rows 0"), {}, trRead.get()).empty());

    // Collects one value per row. Both types differ from 'none', and sorting by name puts 'Заявка'
    // before 'Прайс', so index 1 holds the latter.
    const VarArr column = FIBQueryValuesRows(QStringLiteral("select short_name from mail_message_types where general_type <> :g order by 1"),
                                             {QStringLiteral("none")}, trRead.get());
    ASSERT_EQ(column.size(), 2u);
    EXPECT_EQ(column[1].toString(), QStringLiteral("Прайс"));

    const Variant grid = FIBQueryValues2D(two, {}, trRead.get());
    ASSERT_TRUE(grid.isArray());
    EXPECT_EQ(grid.array().dimCount(), 2);
    EXPECT_EQ(grid.array().at(1, 0).toString(), QStringLiteral("Прайс"));  // [column, row]
    // Together with the line above this fixes the index order: read as [row, column], the two
    // cells would give each other's values.
    EXPECT_EQ(grid.array().at(0, 1).toString(), QStringLiteral("BBB"));
    EXPECT_TRUE(FIBQueryValues2D(two + QStringLiteral(" rows 0"), {}, trRead.get()).isNull());

    // The read transaction was inactive: each call started and committed it.
    EXPECT_FALSE(trRead->active());
}

TEST_F(FibQueryTest, OnlyATransactionTheCallStartedIsEnded)
{
    // Inactive transaction: committed on success ...
    FibExecSQLTr(QStringLiteral("insert into lockers (name) values ('a')"), {}, trWrite.get());
    EXPECT_FALSE(trWrite->active());
    // The count of 1 also shows that lockers starts out empty, which the later totals rely on.
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from lockers")), 1);
    // ... rolled back on error.
    EXPECT_THROW(FibExecSQLTr(QStringLiteral("insert into lockers (name) values ('a')"), {}, trWrite.get()), FbError);
    EXPECT_FALSE(trWrite->active());

    // Active transaction: neither committed nor rolled back, on success or on error.
    trWrite->start();
    FibExecSQLTr(QStringLiteral("insert into lockers (name) values ('b')"), {}, trWrite.get());
    EXPECT_TRUE(trWrite->active());
    // Still 1: 'b' is pending in trWrite and invisible to the other connection.
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from lockers")), 1);
    EXPECT_THROW(FibExecSQLTr(QStringLiteral("insert into lockers (name) values ('a')"), {}, trWrite.get()), FbError);
    EXPECT_TRUE(trWrite->active());
    // The private transaction of FibExecSQLDB commits at once, apart from the caller's.
    FibExecSQLDB(QStringLiteral("insert into lockers (name) values ('c')"), {}, db.get());
    // Counts 'a' and 'c'; 'b' is still waiting for the caller's commit.
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from lockers")), 2);
    trWrite->commit();
    // The failed repeat of 'a' undid only its own statement, so 'b' survived it and the commit
    // brings the total to 'a', 'b' and 'c'.
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from lockers")), 3);
}

TEST_F(FibQueryTest, FactoriesAndTransactionWords)
{
    QObject owner;
    // The owner becomes the QObject parent and deletes the object, so no test code frees it. The
    // owner is a local and dies before the fixture's db.
    TpFIBTransaction *t = CreateFIBTransaction(&owner, db.get(), true, true);
    EXPECT_EQ(t->parent(), &owner);
    EXPECT_EQ(t->params(), (QStringList{QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("concurrency")}));
    EXPECT_EQ(t->defaultDatabase(), db.get());
    EXPECT_EQ(trRead->params(), (QStringList{QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                                             QStringLiteral("read_committed")}));
    TpFIBQuery *q = CreateFIBQuery(&owner, t);
    // A query from the factory starts its transaction on execution, which is why t is never
    // started by hand. It stays active afterwards, unlike with the one-call helpers.
    EXPECT_TRUE(q->startTransaction());
    q->setSQL(QStringLiteral("select count(*) from rdb$database"));
    q->execQuery();
    EXPECT_TRUE(t->active());
    EXPECT_EQ(GetFIBDatabase(q, nullptr), db.get());
    EXPECT_EQ(GetFIBDatabase(t, nullptr), db.get());
    // A plain QObject has no database to offer, so the second argument is returned as the
    // fallback.
    EXPECT_EQ(GetFIBDatabase(&owner, other.get()), other.get());

    // Without a database the transaction owns a new one.
    TpFIBTransaction *lone = CreateFIBTransaction(&owner, nullptr, false, false);
    ASSERT_NE(lone->defaultDatabase(), nullptr);
    EXPECT_EQ(lone->defaultDatabase()->parent(), lone);
    // ... or takes its owner's.
    TpFIBTransaction *child = CreateFIBTransaction(q, nullptr, false, false);
    EXPECT_EQ(child->defaultDatabase(), db.get());
}

// Works on strings alone, so it does without the fixture and its database.
TEST(FibDatabaseName, ResolvesNamesAndServers)
{
    const QString app = QCoreApplication::applicationDirPath();
    struct Case {
        const char *server, *port, *database, *expected;
    };
    // The port appears only together with a server: "srv" and "3050" give the prefix "srv/3050:",
    // an empty port gives "srv:", and an empty server drops the port altogether. Full paths and
    // names without an extension pass through unchanged.
    const Case cases[] = {
        {"srv", "3050", "base.fdb", nullptr},  // the program's folder is put in front
        {"srv", "", "employee", "srv:employee"},
        {"srv", "3050", "/data/base.fdb", "srv/3050:/data/base.fdb"},
        {"", "3050", "C:\\data\\BASE.FDB", "C:\\data\\BASE.FDB"},
        {"", "", "alias", "alias"},
    };
    for (const Case &c : cases) {
        // The program's folder is known only at run time, so the table marks that case with a null
        // and the text is built here.
        const QString expected = c.expected ? QString::fromUtf8(c.expected)
                                            : QStringLiteral("srv/3050:") + app + QStringLiteral("/base.fdb");
        EXPECT_EQ(GetFBDatabaseName(QString::fromUtf8(c.server), QString::fromUtf8(c.port), QString::fromUtf8(c.database)),
                  expected);
    }
    // The extension is matched without regard to case, and the name keeps its own spelling. A bare
    // .gdb name, checked next, gets no folder.
    EXPECT_EQ(GetFBDatabaseName(QString(), QString(), QStringLiteral("base.FDB")), app + QStringLiteral("/base.FDB"));
    EXPECT_EQ(ResolveFBDatabasePath(QStringLiteral("base.gdb")), QStringLiteral("base.gdb"));
}

TEST_F(FibQueryTest, ScripterStopsAtTheFirstFailureAndKeepsEarlierWork)
{
    TkwFibScripter s;
    s.setName(QStringLiteral("Scripter"));
    s.setDatabase(db.get());
    s.setTransaction(trWrite.get());
    // Line indexes count from 0 and include the version comment, so the faulty insert begins at
    // index 4 and the insert of 'three' is at index 6.
    s.Script = QStringList{QStringLiteral("-- Версия скрипта 1.00.25"),
                           QStringLiteral("create table extra (id integer);"),
                           QStringLiteral("insert into lockers (name)"),
                           QStringLiteral("  values ('one');"),
                           QStringLiteral("insert into lockers (nam)"),
                           QStringLiteral("  values ('two');"),
                           QStringLiteral("insert into lockers (name) values ('three');")};
    // The version is taken from the script's leading comment with the dots removed: 1.00.25
    // becomes 10025. A version set by hand does not displace it, as the next check shows.
    EXPECT_EQ(s.ScriptVersion(), QStringLiteral("10025"));
    s.setScriptVersion(QStringLiteral("10000"));
    EXPECT_EQ(s.ScriptVersion(), QStringLiteral("10025"));
    s.ExecuteScript(1);
    // Firebird folds unquoted names to upper case, so the message names the unknown column as NAM.
    // A failing statement is reported through the Error fields, not by an exception.
    EXPECT_TRUE(s.ErrorStr.contains(QStringLiteral("NAM"))) << s.ErrorStr.toStdString();
    EXPECT_EQ(s.ErrorLineIndex, 4);
    // The statement keeps its line break and indentation but loses the closing semicolon.
    EXPECT_EQ(s.ErrorSQLTExt, QStringLiteral("insert into lockers (nam)\n  values ('two')"));
    // Nothing is committed by the scripter; the caller commits what ran.
    ASSERT_TRUE(trWrite->active());
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from lockers")), 0);
    trWrite->commit();
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from lockers where name = 'one'")), 1);
    // A total of 1 shows that 'two' failed and that 'three', which is valid, was never run.
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from lockers")), 1);
    // Table creation belongs to the transaction too, so it became visible with the same commit.
    // The catalogue stores the unquoted name in upper case.
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from rdb$relations where rdb$relation_name = 'EXTRA'")), 1);

    TkwFibScripter plain;
    plain.Script = QStringList{QStringLiteral("select 1 from rdb$database;")};
    EXPECT_EQ(plain.ScriptVersion(), QString());
    EXPECT_THROW(plain.ExecuteScript(1), FbError);  // no database: an error, not a statement failure

    // The window's design-time sample fails at its first statement.
    TkwFibScripter sample;
    sample.setDatabase(db.get());
    sample.setTransaction(trWrite.get());
    sample.Script = QStringList{QStringLiteral("create database my_database;"), QString(), QStringLiteral("commit;")};
    sample.ExecuteScript(1);
    EXPECT_FALSE(sample.ErrorStr.isEmpty());
    EXPECT_EQ(sample.ErrorSQLTExt, QStringLiteral("create database my_database"));
    EXPECT_EQ(sample.ErrorLineIndex, 0);
}

TEST_F(FibQueryTest, ResultIntoClientDataSet)
{
    // The first id is 2^53 + 1, the smallest positive integer a double cannot hold; it rounds to
    // 9007199254740992. The second insert leaves the text columns NULL.
    FibExecSQLDB(QStringLiteral("insert into notify_logs (id, msg, sender, notify_log_type, regdt_create) "
                                "values (9007199254740993, 'Сообщение', 'отправитель', 2, '2024-03-01 12:30:00')"),
                 {}, db.get());
    FibExecSQLDB(QStringLiteral("insert into notify_logs (id, notify_log_type) values (5, 0)"), {}, db.get());
    TClientDataSet cds;
    // Gives the data set an old field and an index on it, to prove that loading replaces the
    // structure and clears an index whose field is gone.
    cds.FieldDefs.Add(QStringLiteral("OLD"), ftString, 10);
    cds.CreateDataSet();
    cds.setIndexFieldNames(QStringLiteral("OLD"));
    FIBReadQuery(&cds,
                 QStringLiteral("select id, msg, sender, notify_log_type, regdt_create, cast(1.25 as numeric(15,2)) amount, "
                                "cast(2 as integer) i, cast(3 as numeric(9,2)) n, current_date d "
                                "from notify_logs where id > :min order by id desc"),
                 {0}, trRead.get());
    EXPECT_FALSE(trRead->active());
    ASSERT_EQ(cds.FieldCount(), 9);
    struct Expect {
        const char *name;
        TFieldType type;
        int size;
    };
    // The numeric type depends on precision: numeric(15,2) becomes ftBCD with its scale 2 as the
    // size, while numeric(9,2) becomes ftFloat with size 0. Names are upper case because the query
    // leaves them unquoted.
    const Expect expect[] = {{"ID", ftFloat, 0},      {"MSG", ftMemo, 8},      {"SENDER", ftString, 255},
                             {"NOTIFY_LOG_TYPE", ftSmallint, 0}, {"REGDT_CREATE", ftDateTime, 0},
                             {"AMOUNT", ftBCD, 2},    {"I", ftInteger, 0},     {"N", ftFloat, 0},
                             {"D", ftDate, 0}};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(expect[i].name);
        EXPECT_EQ(cds.Fields(i)->FieldName(), QString::fromUtf8(expect[i].name));
        EXPECT_EQ(cds.Fields(i)->DataType(), expect[i].type);
        EXPECT_EQ(cds.Fields(i)->Size(), expect[i].size);
    }
    EXPECT_TRUE(cds.IndexFieldNames().isEmpty());
    EXPECT_EQ(cds.RecordCount(), 2);
    EXPECT_EQ(cds.Fields(0)->AsFloat(), 9007199254740992.0);  // a float field: exact only to 2^53
    EXPECT_EQ(cds.Fields(1)->AsString(), QStringLiteral("Сообщение"));
    EXPECT_EQ(cds.Fields(4)->AsDateTime().toQDateTime().toString(Qt::ISODate), QStringLiteral("2024-03-01T12:30:00"));
    // Currency counts in ten-thousandths, so 1.25 is stored as 12500.
    EXPECT_EQ(cds.Fields(5)->AsCurrency(), kw::Currency::fromRaw(12500));
    // Loading leaves the cursor on the first record, the large id because of the descending order;
    // this step reaches id 5.
    cds.Next();
    EXPECT_EQ(cds.Fields(0)->AsFloat(), 5.0);
    EXPECT_TRUE(cds.Fields(1)->IsNull());
}

TEST_F(FibQueryTest, FilterBecomesSql)
{
    TFIBQuery q(db.get(), trRead.get());
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("select n.id, n.msg as text, upper(n.sender) as who, "
                            "(select count(*) from lockers l where l.id = n.id) as locks\n"
                            "from notify_logs n where n.notify_log_type >= 0"));
    QString sql;
    // Bracketed names match the result columns in any letter case and give way to the expression
    // behind them: [TEXT] becomes n.MSG and [Who] becomes upper(n.sender). The added parentheses
    // keep each expression whole next to the filter's operators. A name the query lacks stays in
    // its brackets.
    FIBFilterToSQL(&q, QStringLiteral("[ID] > 5 and [Who] like 'A%' and [TEXT] is not null and [locks] = 0 and [OTHER] = 1"), sql);
    EXPECT_EQ(sql, QStringLiteral("(n.ID) > 5 and (upper(n.sender)) like 'A%' and (n.MSG) is not null and (locks) = 0 and [OTHER] = 1"));

    // The first entry has as many closing as opening parentheses, but closes one before opening
    // any, so counting alone would accept it. The others hold a second statement, a comment and an
    // unclosed quote.
    const char *bad[] = {"[ID] = 1) or (1 = 1", "[ID] = 1; delete from lockers", "[ID] = 1 -- ", "[WHO] = 'x"};
    for (const char *f : bad)
        EXPECT_THROW(FIBFilterToSQL(&q, QString::fromUtf8(f), sql), FbError) << f;
    // Inside a quoted literal the semicolon and the dashes are plain text, and the doubled quote
    // does not end the literal.
    FIBFilterToSQL(&q, QStringLiteral("[WHO] = 'it''s; -- fine'"), sql);
    EXPECT_EQ(sql, QStringLiteral("(upper(n.sender)) = 'it''s; -- fine'"));
}

TEST_F(FibQueryTest, FilterOfAFirebirdDataSet)
{
    TpFIBDataSet ds(db.get(), trRead.get());
    ds.setSelectSQL(QStringLiteral("select l.id, l.name as lock_name from lockers l"));
    // The data set's own database wins over the fallback, which is used only for the unconnected
    // one below.
    EXPECT_EQ(GetFIBDatabase(&ds, other.get()), db.get());
    TpFIBDataSet none;
    EXPECT_EQ(GetFIBDatabase(&none, other.get()), other.get());
    QString sql;
    FIBFilterToSQL(&ds, QStringLiteral("[LOCK_NAME] containing 'a' or [id] = 1"), sql);
    // The alias LOCK_NAME is traced back to the column l.NAME, just as for a plain query.
    EXPECT_EQ(sql, QStringLiteral("(l.NAME) containing 'a' or (l.ID) = 1"));
}
