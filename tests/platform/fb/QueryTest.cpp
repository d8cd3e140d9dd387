/*
 * Exercises the Firebird layer against a real database: queries, parameters, macros, transactions,
 * scripts, tracing and error texts. The QueryTest fixture opens a test database with one
 * connection, db, and one write transaction, tr. exec runs a statement in tr and commits it, while
 * one reads back through its own read-only transaction and therefore sees committed data alone.
 * Tests that run queries in tr directly must commit or roll back before they check the outcome
 * with one. The splitter, redaction and error-text tests at plain TEST level need no database.
 */
#include "platform/fb/Query.h"
#include "platform/fb/SqlMonitor.h"
#include "platform/fb/SqlScript.h"
#include "support/FbTestDatabase.h"

#include <QThread>
#include <gtest/gtest.h>

using namespace kw;
using namespace kw::fb;

namespace {

// With nowait a row locked by another transaction raises an error at once. Several tests hold two
// transactions on one thread, where waiting would hang: the thread that must release the lock
// would be the one that waits.
const QStringList kWrite = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                            QStringLiteral("read_committed")};
const QStringList kRead = {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                           QStringLiteral("read_committed")};

// SetUp runs before each test, so tables and rows made by one test are not there for the next.
class QueryTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        base = std::make_unique<kw::test::TestDatabase>(tmp);
        db = base->connect();
        tr = std::make_unique<Transaction>(db.get(), kWrite);
    }
    // Commits whatever tr holds, not just this statement, and leaves it inactive. If the statement
    // throws, the commit is not reached and tr is left for the caller to end.
    void exec(const QString &sql)
    {
        Query q(db.get(), tr.get());
        q.setStartTransaction(true);
        q.setSQL(sql);
        q.execQuery();
        tr->commit();
    }
    // Returns the first column of the first row, or Null when there is no row. Pass another
    // connection in on to see what a different client would see.
    Variant one(const QString &sql, Database *on = nullptr)
    {
        Database *d = on ? on : db.get();
        // Declared before the query, so the query is destroyed first and the transaction after it.
        Transaction t(d, kRead);
        Query q(d, &t);
        q.setStartTransaction(true);
        q.setSQL(sql);
        q.execQuery();
        return q.eof() ? Variant::null() : q.value(0);
    }
    // The order matters: members are destroyed from the bottom up, so the transaction goes before
    // its connection and the connection before the database.
    std::unique_ptr<kw::test::TestDatabase> base;
    std::unique_ptr<Database> db;
    std::unique_ptr<Transaction> tr;
};

}  // namespace

// Writes one row with a value for each column and one row of Nulls, then reads both back in a
// second transaction.
TEST_F(QueryTest, EveryTypeRoundTrips)
{
    // Committed before the insert below is prepared, since that statement needs the table to
    // exist.
    exec(QStringLiteral(
        "create table all_types (id bigint, s varchar(40), c char(5), sm smallint, i integer, big bigint, "
        "n2 numeric(15,2), n4 numeric(18,4), n3 numeric(9,3), d double precision, f float, dt date, tm time, "
        "ts timestamp, b boolean, memo blob sub_type text, bin blob sub_type binary, oct char(4) character set octets)"));
    const TDateTime date = TDateTime::encodeDate(2024, 2, 29);
    const TDateTime time = TDateTime::encodeTime(13, 45, 7, 123);
    const TDateTime stamp = TDateTime::compose(date, time);
    QByteArray binary;
    // 70000 bytes do not fit one 64 KB piece, so the blob has to be written and read in parts. As
    // 7 is odd, i * 7 runs through all 256 byte values, zero included.
    for (int i = 0; i < 70000; ++i)
        binary.append(char(i * 7));
    const QString longText = QString(50000, QChar(0x0416));  // a long Cyrillic text

    Query ins(db.get(), tr.get());
    ins.setStartTransaction(true);
    ins.setSQL(QStringLiteral(
        "insert into all_types values (:id, :s, :c, :sm, :i, :big, :n2, :n4, :n3, :d, :f, :dt, :tm, :ts, :b, "
        ":memo, :bin, :oct)"));
    // An assertion, not an expectation: the calls below rely on these parameters being there.
    ASSERT_EQ(ins.paramCount(), 18);
    ins.setParam(QStringLiteral("id"), 1);
    ins.setParam(QStringLiteral("s"), QStringLiteral("Привет, мир ёЁ"));
    // Two characters in a char(5) column: they come back padded to five below, and without the
    // blanks once trimming is on.
    ins.setParam(QStringLiteral("c"), QStringLiteral("Щи"));
    ins.setParam(QStringLiteral("sm"), -32768);
    ins.setParam(QStringLiteral("i"), 2147483647);
    // This is 2^53 + 1, which a double cannot hold: a detour through floating point would return
    // ...992.
    ins.setParam(QStringLiteral("big"), Q_INT64_C(9007199254740993));
    ins.setParam(QStringLiteral("n2"), 12345.67);
    // The raw value counts ten-thousandths, so this is -12345.6789, four decimals that must
    // survive exactly.
    ins.setParam(QStringLiteral("n4"), Currency::fromRaw(-123456789));
    ins.setParam(QStringLiteral("n3"), 1.0005);  // rounds to 3 decimals
    ins.setParam(QStringLiteral("d"), 3.25e-7);
    ins.setParam(QStringLiteral("f"), 0.5);
    ins.setParam(QStringLiteral("dt"), date);
    ins.setParam(QStringLiteral("tm"), time);
    ins.setParam(QStringLiteral("ts"), stamp);
    ins.setParam(QStringLiteral("b"), true);
    ins.setParam(QStringLiteral("memo"), longText);
    // Bytes go in by index through their own call, so they are not treated as text. The explicit
    // length of 4 below is needed because the octets start with a zero byte, where a C string
    // would end.
    ins.setParamBytes(ins.paramIndex(QStringLiteral("bin")), binary);
    ins.setParamBytes(ins.paramIndex(QStringLiteral("oct")), QByteArray("\x00\xff\x10\x80", 4));
    ins.execQuery();
    // A second row of Nulls through the same prepared statement.
    ins.clearParams();
    // Index 0 is id; the other seventeen stay Null after the clearing.
    ins.setParam(0, 2);
    ins.execQuery();
    tr->commit();

    Transaction rt(db.get(), kRead);
    Query q(db.get(), &rt);
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("select * from all_types order by id"));
    q.execQuery();
    // execQuery already stands on the first row, so no next() is needed before reading.
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.value(QStringLiteral("S")).toString(), QStringLiteral("Привет, мир ёЁ"));
    EXPECT_EQ(q.value(QStringLiteral("C")).toString(), QStringLiteral("Щи   "));
    EXPECT_EQ(q.value(QStringLiteral("SM")).toInt(), -32768);
    EXPECT_EQ(q.value(QStringLiteral("I")).toInt(), 2147483647);
    // The type is checked as well as the value: a whole 64-bit column stays an integer, and three
    // decimals (N3) arrive as a double.
    EXPECT_EQ(q.value(QStringLiteral("BIG")).type(), VarType::Int64);
    EXPECT_EQ(q.value(QStringLiteral("BIG")).toInt64(), Q_INT64_C(9007199254740993));
    // 12345.67 in ten-thousandths is 123456700.
    EXPECT_EQ(q.value(QStringLiteral("N2")).toCurrency(), Currency::fromRaw(123456700));
    EXPECT_EQ(q.value(QStringLiteral("N4")).toCurrency(), Currency::fromRaw(-123456789));
    EXPECT_EQ(q.value(QStringLiteral("N3")).type(), VarType::Double);
    EXPECT_DOUBLE_EQ(q.value(QStringLiteral("N3")).toDouble(), 1.001);
    EXPECT_DOUBLE_EQ(q.value(QStringLiteral("D")).toDouble(), 3.25e-7);
    EXPECT_DOUBLE_EQ(q.value(QStringLiteral("F")).toDouble(), 0.5);
    EXPECT_EQ(q.value(QStringLiteral("DT")).toDateTime().value(), date.value());
    // Times are compared in whole milliseconds, which leaves out differences in the last bits of a
    // fraction.
    EXPECT_EQ(q.value(QStringLiteral("TM")).toDateTime().toMSecs(), time.toMSecs());
    EXPECT_EQ(q.value(QStringLiteral("TS")).toDateTime().toMSecs(), stamp.toMSecs());
    EXPECT_EQ(q.value(QStringLiteral("B")).toBool(), true);
    EXPECT_EQ(q.value(QStringLiteral("MEMO")).toString(), longText);
    EXPECT_EQ(q.asBytes(q.fieldIndex(QStringLiteral("BIN"))), binary);
    EXPECT_EQ(q.asBytes(q.fieldIndex(QStringLiteral("OCT"))), QByteArray("\x00\xff\x10\x80", 4));

    ASSERT_TRUE(q.next());
    // Starts at 1 because column 0 is the id, the one value set in this row.
    for (int i = 1; i < q.fieldCount(); ++i)
        EXPECT_TRUE(q.value(i).isNull()) << q.fieldInfo(i).name.toStdString();
    EXPECT_FALSE(q.next());
    EXPECT_TRUE(q.eof());

    q.setTrimCharFields(true);
    // Runs the same SQL again and is back on row one, where the padded C column is now expected
    // without its blanks.
    q.execQuery();
    EXPECT_EQ(q.value(QStringLiteral("C")).toString(), QStringLiteral("Щи"));
}

TEST_F(QueryTest, MetadataDescribesColumns)
{
    Query q(db.get(), tr.get());
    q.setStartTransaction(true);
    // The query is never executed: the column descriptions are available from the statement alone.
    // It also holds two columns called ID.
    q.setSQL(QStringLiteral("select i.id, i.fsection as sect, 1 as id, cast(2.5 as numeric(15,2)) n from ini i"));
    ASSERT_EQ(q.fieldCount(), 4);
    const FieldInfo sect = q.fieldInfo(1);
    // The name is the alias as the engine folds it to upper case, while fieldName and relation
    // give the real column and table.
    EXPECT_EQ(sect.name, QStringLiteral("SECT"));
    EXPECT_EQ(sect.fieldName, QStringLiteral("FSECTION"));
    EXPECT_EQ(sect.relation, QStringLiteral("INI"));
    EXPECT_EQ(sect.sqlType, SqlVarying);
    EXPECT_EQ(sect.charLength, 255);
    EXPECT_FALSE(sect.nullable);
    // The scale is a negative power of ten: 2.5 is held as 250 with scale -2, in a 64-bit integer
    // because of the 15 digits.
    EXPECT_EQ(q.fieldInfo(3).scale, -2);
    EXPECT_EQ(q.fieldInfo(3).sqlType, SqlInt64);
    // Duplicate names: the first one wins a lookup by name.
    EXPECT_EQ(q.fieldIndex(QStringLiteral("id")), 0);
    // An unknown field gives -1, unlike an unknown parameter name, which throws in setParam.
    EXPECT_EQ(q.fieldIndex(QStringLiteral("missing")), -1);
}

TEST_F(QueryTest, NamedParametersRepeatAndBindByPosition)
{
    Query q(db.get(), tr.get());
    q.setStartTransaction(true);
    // :a occurs twice but is one parameter, so three are left: A, B and the unnamed ?, numbered by
    // first appearance.
    q.setSQL(QStringLiteral("select cast(:a as integer) + cast(:b as integer) + cast(:a as integer), cast(? as varchar(5)) from rdb$database"));
    ASSERT_EQ(q.paramCount(), 3);
    EXPECT_EQ(q.paramName(0), QStringLiteral("A"));
    EXPECT_EQ(q.paramName(2), QString());
    q.setParams({10, 1, QStringLiteral("x"), 99});  // the surplus value is ignored
    q.execQuery();
    // 10 + 1 + 10: the one value given for A fills both of its places.
    EXPECT_EQ(q.value(0).toInt64(), 21);
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("x"));
    EXPECT_THROW(q.setParam(QStringLiteral("nope"), 1), FbError);
}

TEST_F(QueryTest, MacrosApplyOnOpen)
{
    // Removes rows the database may start with, so that the counts 1 and 2 below depend on the two
    // inserts alone.
    exec(QStringLiteral("delete from mail_message_types"));
    exec(QStringLiteral("insert into mail_message_types (char_code, short_name, general_type) values ('AAA', 'first', 'in')"));
    exec(QStringLiteral("insert into mail_message_types (char_code, short_name, general_type) values ('BBB', 'second', 'out')"));
    Query q(db.get(), tr.get());
    q.setStartTransaction(true);
    // In @@flt%...@ the name ends at % and the default text runs to the closing @. The default
    // brings a parameter of its own, :g.
    q.setSQL(QStringLiteral("select count(*) from mail_message_types where 1=1 @@flt%and general_type = :g@"));
    EXPECT_TRUE(q.hasMacro(QStringLiteral("FLT")));
    EXPECT_EQ(q.macroValue(QStringLiteral("flt")), QStringLiteral("and general_type = :g"));
    q.setParam(QStringLiteral("g"), QStringLiteral("in"));
    q.execQuery();
    EXPECT_EQ(q.value(0).toInt64(), 1);
    // An empty value removes the condition and its parameter with it, so both rows count.
    q.setMacro(QStringLiteral("flt"), QString());
    EXPECT_EQ(q.paramCount(), 0);
    q.execQuery();
    EXPECT_EQ(q.value(0).toInt64(), 2);
    q.resetMacro(QStringLiteral("FLT"));
    q.execQuery();  // the parameter kept its value
    EXPECT_EQ(q.value(0).toInt64(), 1);
}

TEST_F(QueryTest, ReturningProceduresAndReuse)
{
    Query q(db.get(), tr.get());
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("insert into lockers (name) values (:name) returning id"));
    // The returned id can be read like a column right after execQuery.
    q.setParam(0, QStringLiteral("one"));
    q.execQuery();
    const qint64 first = q.value(0).toInt64();
    EXPECT_GT(first, 0);
    q.setParam(0, QStringLiteral("two"));
    // The second run uses the statement as already prepared, with just the parameter changed.
    q.execQuery();
    EXPECT_TRUE(q.prepared());
    EXPECT_EQ(q.value(0).toInt64(), first + 1);
    // Counts the last execution alone, not the two inserts together.
    EXPECT_EQ(q.rowsAffected(), 1);
    tr->commit();

    // After the commit tr is inactive; the start-transaction setting makes the next execQuery
    // begin it again.
    q.setSQL(QStringLiteral("execute procedure IN_GOODS_MISS(:p_name)"));
    q.setParam(QStringLiteral("p_name"), QStringLiteral("аспирин"));
    q.execQuery();
    EXPECT_EQ(q.value(QStringLiteral("RESULT_VALUE")).toInt(), 0);
    // The same procedure read through select: its output must come as a row here too.
    q.setSQL(QStringLiteral("select result_value from IN_GOODS_MISS('x')"));
    q.execQuery();
    EXPECT_FALSE(q.eof());
    EXPECT_EQ(q.value(0).toInt(), 0);
}

TEST_F(QueryTest, ErrorsCarryTheEngineText)
{
    Query q(db.get(), tr.get());
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("selec 1 from rdb$database"));
    try {
        q.execQuery();
        FAIL();
    } catch (const FbError &e) {
        // -104 is the engine's SQL code for a statement it cannot parse.
        EXPECT_EQ(e.sqlCode(), -104);
        EXPECT_TRUE(e.message().contains(QStringLiteral("Token unknown"))) << e.message().toStdString();
    }
    q.setSQL(QStringLiteral("insert into ini (fsection, ident, part) values ('s', 'k', :p)"));
    // Setting a wrong value does not fail: the text goes out as it is and the engine rejects it
    // when the statement runs.
    q.setParam(0, QStringLiteral("not a number"));
    try {
        q.execQuery();
        FAIL();
    } catch (const FbError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("conversion error"))) << e.message().toStdString();
    }
    // An array cannot be sent as a parameter, and again the error comes from execQuery, not from
    // setParam.
    q.setParam(0, Variant(VarArray(0, 1)));
    EXPECT_THROW(q.execQuery(), FbError);
    // Text the database's character set cannot hold is refused, not mangled.
    q.setSQL(QStringLiteral("insert into lockers (name) values (:n)"));
    q.setParam(0, QStringLiteral("налог 😀"));
    try {
        q.execQuery();
        FAIL();
    } catch (const FbError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("transliterate"))) << e.message().toStdString();
    }
    // A database that is not there.
    Database missing;
    // The file name must show up in the error, so that a person can tell which database was not
    // found.
    missing.setDatabaseName(tmp.file(QStringLiteral("missing.fdb")));
    missing.setUserName(QStringLiteral("SYSDBA"));
    try {
        missing.open();
        FAIL();
    } catch (const FbError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("missing.fdb"))) << e.message().toStdString();
        EXPECT_FALSE(missing.connected());
    }

    struct Case {
        const char *sql;
        FbErrorKind kind;
    };
    // These three are committed by exec, so the rollback at the end does not take them away.
    exec(QStringLiteral("create table child (id_lock bigint references lockers(id))"));
    exec(QStringLiteral("insert into lockers (id, name) values (5, 'five')"));
    exec(QStringLiteral("insert into child values (5)"));
    const Case cases[] = {
        {"insert into lockers (name) values ('five')", FbErrorKind::Unique},
        {"insert into notify_logs (notify_log_type) values (9)", FbErrorKind::Check},
        {"delete from lockers where id = 5", FbErrorKind::ForeignKey},
        {"insert into child values (77)", FbErrorKind::ForeignKey},
    };
    // One query and one transaction serve the whole loop: a failed statement undoes just itself
    // and leaves tr usable for the next case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        q.setSQL(QString::fromUtf8(c.sql));
        try {
            q.execQuery();
            FAIL();
        } catch (const FbError &e) {
            EXPECT_EQ(e.kind(), c.kind) << e.message().toStdString();
        }
    }
    tr->rollback();
    // Just the row 'five' is left: the failed inserts stored nothing and the delete was refused.
    EXPECT_EQ(one(QStringLiteral("select count(*) from lockers")).toInt(), 1);
}

TEST_F(QueryTest, TransactionsAreIndependentAndNothingCommitsUnasked)
{
    EXPECT_THROW(Transaction::buildTpb({QStringLiteral("write"), QStringLiteral("fast")}), FbError);
    // One version byte, one byte for write, then six for the timeout: its tag, a length byte and a
    // four-byte number. Words are accepted with or without the isc_tpb_ prefix.
    EXPECT_EQ(Transaction::buildTpb({QStringLiteral("isc_tpb_write"), QStringLiteral("lock_timeout=5")}).size(), 1 + 1 + 6);

    // A second connection, to check what has really been committed.
    auto other = base->connect();
    {
        Transaction t1(db.get(), kWrite);
        Transaction t2(db.get(), kWrite);
        EXPECT_TRUE(t1.startIfInactive());
        // The result tells whether this call started the transaction, so false means it was
        // already running.
        EXPECT_FALSE(t1.startIfInactive());
        t2.start();
        Query a(db.get(), &t1);
        a.setSQL(QStringLiteral("insert into lockers (id, name) values (1, 'a')"));
        a.execQuery();
        Query b(db.get(), &t2);
        b.setSQL(QStringLiteral("update lockers set name = 'b' where id = 1"));
        b.execQuery();  // t2 does not see t1's row yet
        // No conflict and no error: for t2 the uncommitted row does not exist, so the update
        // matches nothing.
        EXPECT_EQ(b.rowsAffected(), 0);
        // Makes the row visible to others but keeps t1 open, so t1 can go on and meet t2's lock
        // below.
        t1.commitRetaining();
        EXPECT_TRUE(t1.active());
        Query c(db.get(), &t2);
        c.setSQL(QStringLiteral("update lockers set name = 'c' where id = 1"));
        c.execQuery();  // read committed: now it does
        EXPECT_EQ(c.rowsAffected(), 1);
        Query d(db.get(), &t1);
        d.setSQL(QStringLiteral("update lockers set name = 'd' where id = 1"));
        try {
            // t2 has changed the row and not committed. With nowait this fails at once as a lock
            // conflict.
            d.execQuery();
            FAIL();
        } catch (const FbError &e) {
            EXPECT_EQ(e.kind(), FbErrorKind::LockConflict);
        }
        EXPECT_EQ(one(QStringLiteral("select name from lockers"), other.get()).toString(), QStringLiteral("a"));
        // t2 is destroyed active: rolled back
    }
    // The name is still 'a', not 'c': destroying t2 must not have committed its update.
    EXPECT_EQ(one(QStringLiteral("select name from lockers"), other.get()).toString(), QStringLiteral("a"));
}

TEST_F(QueryTest, ConnectionBelongsToItsThread)
{
    bool threw = false;
    QThread *t = QThread::create([&] {
        // Caught inside the thread function, as an exception that left it would end the program.
        // The result goes out through threw, which is read after wait(), when the thread is done.
        try {
            Transaction tt(db.get(), kRead);
            tt.start();
        } catch (const FbError &) {
            threw = true;
        }
    });
    t->start();
    t->wait();
    delete t;
    EXPECT_TRUE(threw);
}

// The strings hold a semicolon and a double dash on purpose: neither may split the statement or
// start a comment.
TEST_F(QueryTest, ScriptStopsAtFirstFailingStatement)
{
    const QString script = QStringLiteral(
        "/* three statements */\n"
        "insert into lockers (name) values ('one; two');\n"
        "insert into lockers (name)\n"
        "  values ('-- three');\n"
        "\n"
        "insert into no_such_table values (1);\n"
        "insert into lockers (name) values ('four');\n");
    ScriptRunner runner(db.get(), tr.get());
    runner.setAutoDdl(false);
    EXPECT_FALSE(runner.run(script));
    EXPECT_EQ(runner.failure().number, 3);
    EXPECT_EQ(runner.failure().line, 6);
    EXPECT_EQ(runner.failure().text, QStringLiteral("insert into no_such_table values (1)"));
    EXPECT_TRUE(runner.failure().message.contains(QStringLiteral("NO_SUCH_TABLE")));
    // The runner neither commits nor rolls back after a failure; that is left to the caller, who
    // keeps the first two inserts here.
    ASSERT_TRUE(tr->active());
    tr->commit();
    // 'four' is missing because nothing after the failing statement is run.
    EXPECT_EQ(one(QStringLiteral("select list(name, '|') from (select name from lockers order by id)")).toString(),
              QStringLiteral("one; two|-- three"));
}

TEST(ScriptSplit, TerminatorsCommentsAndToolCommands)
{
    // While ^ is the terminator, the semicolons inside the procedure end nothing, nor does the ^
    // in the line comment. The last statement has no terminator and must be returned all the same.
    const QString script = QStringLiteral(
        "SET SQL DIALECT 3;\n"
        "SET TERM ^ ;\n"
        "create procedure p as\n"
        "begin\n"
        "  /* ; */ exit; -- ^\n"
        "end^\n"
        "SET TERM ; ^\n"
        "commit work;\n"
        "select ';' from rdb$database");
    const QVector<ScriptStatement> s = splitScript(script);
    ASSERT_EQ(s.size(), 6);
    EXPECT_EQ(s[0].kind, ScriptStatement::ToolSet);
    EXPECT_EQ(s[1].kind, ScriptStatement::SetTerm);
    EXPECT_EQ(s[2].kind, ScriptStatement::Sql);
    // The line where the statement itself starts: two SET commands come before it.
    EXPECT_EQ(s[2].line, 3);
    // The terminator is not part of the text, as the engine would not accept it.
    EXPECT_TRUE(s[2].text.endsWith(QStringLiteral("end")));
    EXPECT_EQ(s[3].kind, ScriptStatement::SetTerm);
    EXPECT_EQ(s[4].kind, ScriptStatement::Commit);
    // The semicolon stands inside a literal, so it does not split the statement.
    EXPECT_EQ(s[5].text, QStringLiteral("select ';' from rdb$database"));
    EXPECT_EQ(s[5].number, 6);
}

TEST_F(QueryTest, SqlMonitorSeesStatementsButNoValues)
{
    QStringList seen;
    // Each entry is the number of its kind, a colon and the text, so the checks below can look for
    // both at once.
    setSqlMonitor([&](TraceKind kind, const QString &text) { seen << QString::number(int(kind)) + QLatin1Char(':') + text; });
    {
        Query q(db.get(), tr.get());
        q.setStartTransaction(true);
        q.setSQL(QStringLiteral("insert into lockers (name) values (:name)"));
        q.setParam(0, QStringLiteral("secret-value"));
        q.execQuery();
        tr->commit();
    }
    // An empty function ends the tracing. The callback holds a reference to seen, so it must be
    // off before seen goes out of scope.
    setSqlMonitor({});
    const QString all = seen.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("3:Start transaction (write, nowait, rec_version, read_committed)"))) << all.toStdString();
    // The trace shows ? in place of :name, and the text stands once under kind 0 and once under
    // kind 1.
    EXPECT_TRUE(all.contains(QStringLiteral("0:insert into lockers (name) values (?)")));
    EXPECT_TRUE(all.contains(QStringLiteral("1:insert into lockers (name) values (?)")));
    EXPECT_TRUE(all.contains(QStringLiteral("3:Commit")));
    EXPECT_FALSE(all.contains(QStringLiteral("secret-value")));
    const auto before = seen.size();
    one(QStringLiteral("select 1 from rdb$database"));
    EXPECT_EQ(seen.size(), before);  // off again
}

TEST_F(QueryTest, SqlMonitorServesSeveralSubscribersAndHidesPasswordLiterals)
{
    QStringList first, second, single;
    // addSqlMonitor returns an id for removal, while setSqlMonitor has one slot of its own beside
    // these. The filter on Prepare leaves one entry per statement.
    const int a = addSqlMonitor([&](TraceKind kind, const QString &text) {
        if (kind == TraceKind::Prepare)
            first << text;
    });
    const int b = addSqlMonitor([&](TraceKind kind, const QString &text) {
        if (kind == TraceKind::Prepare)
            second << text;
    });
    setSqlMonitor([&](TraceKind kind, const QString &text) {
        if (kind == TraceKind::Prepare)
            single << text;
    });
    EXPECT_NE(a, b);
    EXPECT_TRUE(sqlMonitorActive());
    one(QStringLiteral("select 'visible' from rdb$database"));
    // The word password in the statement is enough to have its literal masked before subscribers
    // see it; 'visible' in the statement above stays readable.
    one(QStringLiteral("select 'hidden-pw' as password from rdb$database"));
    const QStringList expected = {QStringLiteral("select 'visible' from rdb$database"),
                                  QStringLiteral("select '***' as password from rdb$database")};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    EXPECT_EQ(single, expected);

    // Leaving one subscription keeps the others.
    setSqlMonitor({});
    // Of the three, just second still listens, so it alone gets the third text.
    removeSqlMonitor(a);
    one(QStringLiteral("select 'after' from rdb$database"));
    EXPECT_EQ(first.size(), 2);
    EXPECT_EQ(single.size(), 2);
    // Asserted because last() needs an element to return.
    ASSERT_EQ(second.size(), 3);
    EXPECT_EQ(second.last(), QStringLiteral("select 'after' from rdb$database"));
    removeSqlMonitor(b);
    removeSqlMonitor(b);  // twice is harmless
    EXPECT_FALSE(sqlMonitorActive());
}

TEST(SqlRedaction, PasswordValuesAreHidden)
{
    // If the SQL mentions a password column, its literals are masked together, harmless ones such
    // as 'u' too. The doubled quote in 'x''y' does not end the literal, so one *** replaces it
    // whole. In the parameter lines below the SQL a value is hidden when its own name says
    // password, or when IDENT names a password setting, which hides FVALUE. Numbers in the SQL
    // stay.
    struct Case
    {
        const char *in;
        const char *out;
    } cases[] = {
        {"update db_user set pass = 'x''y' where id = 1", "update db_user set pass = '***' where id = 1"},
        {"insert into t values (:a)\n  :PASSWORD = abc", "insert into t values (:a)\n  :PASSWORD = ***"},
        {"select 1\n  :FVALUE = plain", "select 1\n  :FVALUE = plain"},
        {"insert into db_user (name, pass) values ('u', 'p')\n  :X = 1",
         "insert into db_user (name, pass) values ('***', '***')\n  :X = 1"},
        {"select 'a' from org", "select 'a' from org"},
        {"x\n  :IDENT = POP3PASSWORD1\n  :FVALUE = v", "x\n  :IDENT = POP3PASSWORD1\n  :FVALUE = ***"},
        {"update ini set fvalue = 'secret' where ident = 'SMTPPassword1'",
         "update ini set fvalue = '***' where ident = '***'"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(redactSqlText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// Texts of any length reach the engine whole, or are refused by name before anything is
// written: a text never wraps at 64 KB, never turns into an empty text, is never cut.
TEST_F(QueryTest, TextParametersAreWholeOrRefusedByName)
{
    // The sizes are small so that the limits are easy to pass: ten characters for s, four bytes
    // for oct.
    exec(QStringLiteral("create table texts (id integer, s varchar(10), memo blob sub_type text, "
                        "oct varchar(4) character set octets)"));
    exec(QStringLiteral("create procedure text_len (p varchar(5)) returns (n integer) as begin n = char_length(p); "
                        "suspend; end"));
    // Eight letters and two digits: exactly ten characters, though more than ten bytes in UTF-8,
    // so a limit counted in bytes would refuse it.
    const QString ten = QStringLiteral("Анальгин10");
    // A length cut to 16 bits would store ABCDE, which fits the column, and the loss would go
    // unnoticed.
    const QString wrap = QStringLiteral("ABCDE") + QString(65536, u'x');  // 65,541 bytes: 5 in 16 bits
    const QString huge = QString(10 * 1024 * 1024, u'я');                 // 20 MB of UTF-8: 0 in 16 bits
    // An empty refused means that the value must be stored. Otherwise it is the start of the
    // expected message, complete where the names and counts matter.
    struct Case {
        const char *what;
        QString sql;
        Variant value;
        QString refused;  // the start of the refusal; empty: accepted
    } cases[] = {
        {"ten characters fit ten", "insert into texts (id, s) values (1, :s)", ten, {}},
        {"eleven do not", "insert into texts (id, s) values (2, :s)", QString(ten + u'1'),
         QStringLiteral("Текст не помещается в поле S таблицы TEXTS: допустимо не более 10 символов, передано 11.")},
        {"a text past 64 KB does not wrap", "insert into texts (id, s) values (3, :s)", wrap,
         QStringLiteral("Текст не помещается в поле S таблицы TEXTS: допустимо не более 10 символов, передано 65541.")},
        {"nor does one of 20 MB", "insert into texts (id, s) values (4, :s)", huge,
         QStringLiteral("Текст не помещается в ")},
        {"blanks past the limit go, as the engine drops them", "insert into texts (id, s) values (5, :s)",
         QString(ten + QString(100000, u' ')), {}},
        {"a blob takes 20 MB whole", "insert into texts (id, memo) values (6, :m)", huge, {}},
        {"a procedure's parameter", "select n from text_len(:name)", QStringLiteral("шесть!"),
         QStringLiteral("Текст не помещается в параметр NAME: допустимо не более 5 символов, передано 6.")},
        {"a comparison's parameter", "select count(*) from texts where s = ?", wrap,
         QStringLiteral("Текст не помещается в ")},
        {"a number for a text column", "insert into texts (id, s) values (7, :s)", Variant(12345678901LL),
         QStringLiteral("Текст не помещается в ")},
        {"octets count bytes", "insert into texts (id, oct) values (8, :o)", QStringLiteral("abcde"),
         QStringLiteral("Значение не помещается в ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Query q(db.get(), tr.get());
        q.setStartTransaction(true);
        q.setSQL(c.sql);
        q.setParam(0, c.value);
        try {
            q.execQuery();
            // Closes the open cursor of the select cases before the commit.
            q.close();
            tr->commit();
            EXPECT_TRUE(c.refused.isEmpty()) << "accepted";
        } catch (const FbError &e) {
            tr->rollback();
            EXPECT_EQ(e.kind(), FbErrorKind::Truncation);
            // An empty prefix matches any text, so the next check is needed to catch a refusal in
            // a case that should have been accepted.
            EXPECT_TRUE(e.message().startsWith(c.refused)) << e.message().toStdString();
            EXPECT_FALSE(c.refused.isEmpty()) << e.message().toStdString();
            // With no server text the refusal came from this layer, before the statement reached
            // the engine.
            EXPECT_TRUE(e.serverText().isEmpty()) << "refused before the engine";
        }
    }
    // These are the accepted inserts; the refused ones left no row, not even a shortened one.
    EXPECT_EQ(one(QStringLiteral("select list(id) from (select id from texts order by id)")).toString(),
              QStringLiteral("1,5,6"));
    EXPECT_EQ(one(QStringLiteral("select s from texts where id = 1")).toString(), ten);
    // The 100,000 blanks past the limit were dropped and the ten characters kept.
    EXPECT_EQ(one(QStringLiteral("select s from texts where id = 5")).toString(), ten);
    // char_length counts characters, so it is compared with the 10,485,760 of the string and not
    // with its 20 MB of bytes.
    EXPECT_EQ(one(QStringLiteral("select char_length(memo) from texts where id = 6")).toInt64(), huge.size());
    EXPECT_EQ(one(QStringLiteral("select memo from texts where id = 6")).toString(), huge);
    // The refusal names the column the statement writes the parameter to.
    Query q(db.get(), tr.get());
    q.setStartTransaction(true);
    // An unnamed ? has no name to report, so the message must take the column from the statement:
    // S of TEXTS.
    q.setSQL(QStringLiteral("update texts set s = ? where id = 1"));
    q.setParam(0, QString(ten + ten));
    try {
        q.execQuery();
        FAIL();
    } catch (const FbError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Текст не помещается в поле S таблицы TEXTS: допустимо не более 10 "
                                              "символов, передано 20."));
    }
    tr->rollback();
}

// Every engine error a person meets arrives as a Russian sentence naming what the engine
// named, with the engine's own text kept after it as detail.
TEST_F(QueryTest, DatabaseErrorsSpeakRussianWithTheServersTextAsDetail)
{
    exec(QStringLiteral("create table parent (id integer not null primary key, name varchar(10) not null)"));
    // This constraint has a name, which the messages must repeat. The primary key of parent has
    // none, so the engine makes up one that begins with INTEG_, and just that beginning is
    // compared.
    exec(QStringLiteral("create table kid (id integer, id_parent integer constraint fk_kid_parent references parent(id))"));
    exec(QStringLiteral("create exception e_price 'Цена не может быть отрицательной'"));
    exec(QStringLiteral("insert into parent values (1, 'один')"));
    exec(QStringLiteral("insert into kid values (1, 1)"));
    // An empty sentence marks a statement that must succeed. Table and column are compared in
    // full, and are empty where the engine's error names none.
    struct Case {
        const char *sql;
        FbErrorKind kind;
        QString sentence;  // its start
        QString table, column;
    } cases[] = {
        {"insert into parent values (1, 'два')", FbErrorKind::Unique,
         "Такая запись уже есть в базе данных (ограничение INTEG_", "PARENT", ""},
        {"insert into lockers (id, name) values (5, 'a')", FbErrorKind::General, "", "", ""},
        {"insert into lockers (id, name) values (6, 'a')", FbErrorKind::Unique,
         "Такая запись уже есть в базе данных (ограничение UQ_LOCKERS_NAME, таблица LOCKERS): значение "
         "\"NAME\" = 'a' должно быть единственным.",
         "LOCKERS", ""},
        {"insert into kid values (2, 77)", FbErrorKind::ForeignKey,
         "Нарушена связь между данными (ограничение FK_KID_PARENT, таблица KID): запись ссылается на запись, которой нет.",
         "KID", ""},
        {"delete from parent where id = 1", FbErrorKind::ForeignKey,
         "Нарушена связь между данными (ограничение FK_KID_PARENT, таблица KID): на запись ссылаются другие данные",
         "KID", ""},
        {"insert into lockers (id, name) values (-1, 'b')", FbErrorKind::Check,
         "Значение не прошло проверку базы данных (ограничение CHK_LOCKERS_ID, таблица LOCKERS).", "LOCKERS", ""},
        {"insert into parent (id) values (2)", FbErrorKind::NotNull,
         "Не заполнено обязательное поле NAME таблицы PARENT.", "PARENT", "NAME"},
        {"update parent set name = name || 'слишком длинно'", FbErrorKind::Truncation,
         "Текст не помещается в поле базы данных", "", ""},
        {"select * from no_such_table", FbErrorKind::UnknownObject,
         "В базе данных нет таблицы или представления NO_SUCH_TABLE.", "NO_SUCH_TABLE", ""},
        {"select no_such_column from parent", FbErrorKind::UnknownObject, "В базе данных нет поля NO_SUCH_COLUMN.", "",
         "NO_SUCH_COLUMN"},
        {"execute procedure no_such_procedure", FbErrorKind::UnknownObject,
         "В базе данных нет процедуры NO_SUCH_PROCEDURE.", "", ""},
        {"selec 1 from rdb$database", FbErrorKind::Syntax, "Ошибка в тексте запроса к базе данных.", "", ""},
        {"insert into kid (id) values ('не число')", FbErrorKind::Conversion,
         "Значение \"не число\" не подходит по типу для поля базы данных.", "", ""},
        {"execute block as begin exception e_price; end", FbErrorKind::UserException, "Цена не может быть отрицательной",
         "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        Query q(db.get(), tr.get());
        q.setStartTransaction(true);
        q.setSQL(QString::fromUtf8(c.sql));
        try {
            q.execQuery();
            // Keeps lockers row 5, name 'a', for the next case, which inserts the same name and
            // must break the unique constraint.
            tr->commit();
            EXPECT_TRUE(c.sentence.isEmpty()) << "no error";
            continue;
        } catch (const FbError &e) {
            // Ends the transaction before the checks, so the next case starts fresh.
            tr->rollback();
            EXPECT_EQ(e.kind(), c.kind) << e.message().toStdString();
            EXPECT_TRUE(e.sentence().startsWith(c.sentence)) << e.sentence().toStdString();
            EXPECT_EQ(e.tableName(), c.table);
            EXPECT_EQ(e.columnName(), c.column);
            EXPECT_FALSE(e.serverText().isEmpty());
            // The message is built from two parts that can also be read apart: the Russian
            // sentence for people and the engine's text as detail.
            EXPECT_EQ(e.message(), e.sentence() + QStringLiteral("\nСообщение сервера: ") + e.serverText());
        }
    }
    // A write in a read-only transaction, and an update conflict between two writers.
    Transaction readOnly(db.get(), kRead);
    // Needs a transaction of its own, because the fixture's tr is a write transaction.
    Query w(db.get(), &readOnly);
    w.setStartTransaction(true);
    w.setSQL(QStringLiteral("insert into kid values (9, 1)"));
    try {
        w.execQuery();
        FAIL();
    } catch (const FbError &e) {
        EXPECT_EQ(e.kind(), FbErrorKind::ReadOnly);
        EXPECT_EQ(e.sentence(), QStringLiteral("Изменение не выполнено: данные изменялись в транзакции только для чтения."));
        EXPECT_TRUE(e.serverText().contains(QStringLiteral("read-only transaction"))) << e.serverText().toStdString();
    }
    readOnly.rollback();
    Transaction first(db.get(), kWrite), second(db.get(), kWrite);
    Query a(db.get(), &first), b(db.get(), &second);
    a.setStartTransaction(true);
    b.setStartTransaction(true);
    a.setSQL(QStringLiteral("update parent set name = 'a' where id = 1"));
    b.setSQL(QStringLiteral("update parent set name = 'b' where id = 1"));
    // Left uncommitted, so first holds the row when b tries to update it. The row with id 1 is
    // still there, as the delete above was refused.
    a.execQuery();
    try {
        b.execQuery();
        FAIL();
    } catch (const FbError &e) {
        EXPECT_EQ(e.kind(), FbErrorKind::LockConflict);
        EXPECT_TRUE(e.sentence().startsWith(QStringLiteral("Запись сейчас изменяет другой пользователь"))) << e.message().toStdString();
    }
}

// Texts of the engine known only as text (a tool's output, a log line) map the same way;
// the layer's own Russian texts stay as they are; a context goes in front of the sentence.
TEST(FbErrorText, ServerTextsAndContexts)
{
    // The kind is recognised from the wording alone. Figures in the text are carried into the
    // sentence: 5 and 70000 for a truncation, 10485760 for a statement that is too long. A bare
    // 'Dynamic SQL Error' says nothing specific and gets the general sentence.
    struct Case {
        const char *text;
        FbErrorKind kind;
        const char *sentence;
    } cases[] = {
        {"Error reading data from the connection.", FbErrorKind::LostConnection, "Потеряно соединение с базой данных."},
        {"attempted update during read-only transaction", FbErrorKind::ReadOnly, "Изменение не выполнено:"},
        {"deadlock\n-update conflicts with concurrent update\n-concurrent transaction number is 42",
         FbErrorKind::LockConflict, "Запись сейчас изменяет другой пользователь"},
        {"arithmetic exception, numeric overflow, or string truncation\n-string right truncation\n-expected length 5, "
         "actual 70000",
         FbErrorKind::Truncation, "Текст не помещается в поле базы данных: допустимая длина 5, получено 70000."},
        {"Your user name and password are not defined. Ask your database administrator to set up a Firebird login.",
         FbErrorKind::Login, "Неверное имя пользователя или пароль"},
        {"Dynamic SQL Error", FbErrorKind::General, "Сервер базы данных сообщил об ошибке."},
        {"Dynamic SQL Error\n-SQL error code = -902\n-Implementation limit exceeded\n-SQL statement is too long. Maximum "
         "size is 10485760 bytes.",
         FbErrorKind::General, "Запрос к базе данных слишком длинный (например, слишком длинный фильтр): сервер "
         "принимает не более 10485760 байт текста запроса."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const FbError e = FbError::fromServerText(QString::fromUtf8(c.text));
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_TRUE(e.sentence().startsWith(QString::fromUtf8(c.sentence))) << e.sentence().toStdString();
        // The input must stand at the end in full, with its line breaks, even when the sentence
        // above already says the same.
        EXPECT_TRUE(e.message().endsWith(QStringLiteral("Сообщение сервера: ") + QString::fromUtf8(c.text)));
    }
    // An error of the layer itself has no server part, so message and sentence are the same text.
    const FbError own = FbError::usage(QStringLiteral("Нет подключения к базе данных"));
    EXPECT_EQ(own.message(), QStringLiteral("Нет подключения к базе данных"));
    EXPECT_EQ(own.sentence(), own.message());
    // A prefix changes the wording and nothing else: the kind stays, and the server's text is
    // still last.
    const FbError lost = FbError::fromServerText(QStringLiteral("Error writing data to the connection."))
                             .withPrefix(QStringLiteral("Справочник товаров: "));
    EXPECT_EQ(lost.kind(), FbErrorKind::LostConnection);
    EXPECT_TRUE(lost.message().startsWith(QStringLiteral("Справочник товаров: Потеряно соединение"))) << lost.message().toStdString();
    EXPECT_TRUE(lost.message().endsWith(QStringLiteral("\nСообщение сервера: Error writing data to the connection.")));
}
