#include "platform/fb/Query.h"
#include "platform/fb/SqlMonitor.h"
#include "platform/fb/SqlScript.h"
#include "support/FbTestDatabase.h"

#include <QThread>
#include <gtest/gtest.h>

using namespace kw;
using namespace kw::fb;

namespace {

const QStringList kWrite = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                            QStringLiteral("read_committed")};
const QStringList kRead = {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                           QStringLiteral("read_committed")};

class QueryTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        base = std::make_unique<kw::test::TestDatabase>(tmp);
        db = base->connect();
        tr = std::make_unique<Transaction>(db.get(), kWrite);
    }
    void exec(const QString &sql)
    {
        Query q(db.get(), tr.get());
        q.setStartTransaction(true);
        q.setSQL(sql);
        q.execQuery();
        tr->commit();
    }
    Variant one(const QString &sql, Database *on = nullptr)
    {
        Database *d = on ? on : db.get();
        Transaction t(d, kRead);
        Query q(d, &t);
        q.setStartTransaction(true);
        q.setSQL(sql);
        q.execQuery();
        return q.eof() ? Variant::null() : q.value(0);
    }
    std::unique_ptr<kw::test::TestDatabase> base;
    std::unique_ptr<Database> db;
    std::unique_ptr<Transaction> tr;
};

}  // namespace

TEST_F(QueryTest, EveryTypeRoundTrips)
{
    exec(QStringLiteral(
        "create table all_types (id bigint, s varchar(40), c char(5), sm smallint, i integer, big bigint, "
        "n2 numeric(15,2), n4 numeric(18,4), n3 numeric(9,3), d double precision, f float, dt date, tm time, "
        "ts timestamp, b boolean, memo blob sub_type text, bin blob sub_type binary, oct char(4) character set octets)"));
    const TDateTime date = TDateTime::encodeDate(2024, 2, 29);
    const TDateTime time = TDateTime::encodeTime(13, 45, 7, 123);
    const TDateTime stamp = TDateTime::compose(date, time);
    QByteArray binary;
    for (int i = 0; i < 70000; ++i)
        binary.append(char(i * 7));
    const QString longText = QString(50000, QChar(0x0416));  // a long Cyrillic text

    Query ins(db.get(), tr.get());
    ins.setStartTransaction(true);
    ins.setSQL(QStringLiteral(
        "insert into all_types values (:id, :s, :c, :sm, :i, :big, :n2, :n4, :n3, :d, :f, :dt, :tm, :ts, :b, "
        ":memo, :bin, :oct)"));
    ASSERT_EQ(ins.paramCount(), 18);
    ins.setParam(QStringLiteral("id"), 1);
    ins.setParam(QStringLiteral("s"), QStringLiteral("Привет, мир ёЁ"));
    ins.setParam(QStringLiteral("c"), QStringLiteral("Щи"));
    ins.setParam(QStringLiteral("sm"), -32768);
    ins.setParam(QStringLiteral("i"), 2147483647);
    ins.setParam(QStringLiteral("big"), Q_INT64_C(9007199254740993));
    ins.setParam(QStringLiteral("n2"), 12345.67);
    ins.setParam(QStringLiteral("n4"), Currency::fromRaw(-123456789));
    ins.setParam(QStringLiteral("n3"), 1.0005);  // rounds to 3 decimals
    ins.setParam(QStringLiteral("d"), 3.25e-7);
    ins.setParam(QStringLiteral("f"), 0.5);
    ins.setParam(QStringLiteral("dt"), date);
    ins.setParam(QStringLiteral("tm"), time);
    ins.setParam(QStringLiteral("ts"), stamp);
    ins.setParam(QStringLiteral("b"), true);
    ins.setParam(QStringLiteral("memo"), longText);
    ins.setParamBytes(ins.paramIndex(QStringLiteral("bin")), binary);
    ins.setParamBytes(ins.paramIndex(QStringLiteral("oct")), QByteArray("\x00\xff\x10\x80", 4));
    ins.execQuery();
    // A second row of Nulls through the same prepared statement.
    ins.clearParams();
    ins.setParam(0, 2);
    ins.execQuery();
    tr->commit();

    Transaction rt(db.get(), kRead);
    Query q(db.get(), &rt);
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("select * from all_types order by id"));
    q.execQuery();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.value(QStringLiteral("S")).toString(), QStringLiteral("Привет, мир ёЁ"));
    EXPECT_EQ(q.value(QStringLiteral("C")).toString(), QStringLiteral("Щи   "));
    EXPECT_EQ(q.value(QStringLiteral("SM")).toInt(), -32768);
    EXPECT_EQ(q.value(QStringLiteral("I")).toInt(), 2147483647);
    EXPECT_EQ(q.value(QStringLiteral("BIG")).type(), VarType::Int64);
    EXPECT_EQ(q.value(QStringLiteral("BIG")).toInt64(), Q_INT64_C(9007199254740993));
    EXPECT_EQ(q.value(QStringLiteral("N2")).toCurrency(), Currency::fromRaw(123456700));
    EXPECT_EQ(q.value(QStringLiteral("N4")).toCurrency(), Currency::fromRaw(-123456789));
    EXPECT_EQ(q.value(QStringLiteral("N3")).type(), VarType::Double);
    EXPECT_DOUBLE_EQ(q.value(QStringLiteral("N3")).toDouble(), 1.001);
    EXPECT_DOUBLE_EQ(q.value(QStringLiteral("D")).toDouble(), 3.25e-7);
    EXPECT_DOUBLE_EQ(q.value(QStringLiteral("F")).toDouble(), 0.5);
    EXPECT_EQ(q.value(QStringLiteral("DT")).toDateTime().value(), date.value());
    EXPECT_EQ(q.value(QStringLiteral("TM")).toDateTime().toMSecs(), time.toMSecs());
    EXPECT_EQ(q.value(QStringLiteral("TS")).toDateTime().toMSecs(), stamp.toMSecs());
    EXPECT_EQ(q.value(QStringLiteral("B")).toBool(), true);
    EXPECT_EQ(q.value(QStringLiteral("MEMO")).toString(), longText);
    EXPECT_EQ(q.asBytes(q.fieldIndex(QStringLiteral("BIN"))), binary);
    EXPECT_EQ(q.asBytes(q.fieldIndex(QStringLiteral("OCT"))), QByteArray("\x00\xff\x10\x80", 4));

    ASSERT_TRUE(q.next());
    for (int i = 1; i < q.fieldCount(); ++i)
        EXPECT_TRUE(q.value(i).isNull()) << q.fieldInfo(i).name.toStdString();
    EXPECT_FALSE(q.next());
    EXPECT_TRUE(q.eof());

    q.setTrimCharFields(true);
    q.execQuery();
    EXPECT_EQ(q.value(QStringLiteral("C")).toString(), QStringLiteral("Щи"));
}

TEST_F(QueryTest, MetadataDescribesColumns)
{
    Query q(db.get(), tr.get());
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("select i.id, i.fsection as sect, 1 as id, cast(2.5 as numeric(15,2)) n from ini i"));
    ASSERT_EQ(q.fieldCount(), 4);
    const FieldInfo sect = q.fieldInfo(1);
    EXPECT_EQ(sect.name, QStringLiteral("SECT"));
    EXPECT_EQ(sect.fieldName, QStringLiteral("FSECTION"));
    EXPECT_EQ(sect.relation, QStringLiteral("INI"));
    EXPECT_EQ(sect.sqlType, SqlVarying);
    EXPECT_EQ(sect.charLength, 255);
    EXPECT_FALSE(sect.nullable);
    EXPECT_EQ(q.fieldInfo(3).scale, -2);
    EXPECT_EQ(q.fieldInfo(3).sqlType, SqlInt64);
    // Duplicate names: the first one wins a lookup by name.
    EXPECT_EQ(q.fieldIndex(QStringLiteral("id")), 0);
    EXPECT_EQ(q.fieldIndex(QStringLiteral("missing")), -1);
}

TEST_F(QueryTest, NamedParametersRepeatAndBindByPosition)
{
    Query q(db.get(), tr.get());
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("select cast(:a as integer) + cast(:b as integer) + cast(:a as integer), cast(? as varchar(5)) from rdb$database"));
    ASSERT_EQ(q.paramCount(), 3);
    EXPECT_EQ(q.paramName(0), QStringLiteral("A"));
    EXPECT_EQ(q.paramName(2), QString());
    q.setParams({10, 1, QStringLiteral("x"), 99});  // the surplus value is ignored
    q.execQuery();
    EXPECT_EQ(q.value(0).toInt64(), 21);
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("x"));
    EXPECT_THROW(q.setParam(QStringLiteral("nope"), 1), FbError);
}

TEST_F(QueryTest, MacrosApplyOnOpen)
{
    exec(QStringLiteral("delete from mail_message_types"));
    exec(QStringLiteral("insert into mail_message_types (char_code, short_name, general_type) values ('AAA', 'first', 'in')"));
    exec(QStringLiteral("insert into mail_message_types (char_code, short_name, general_type) values ('BBB', 'second', 'out')"));
    Query q(db.get(), tr.get());
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("select count(*) from mail_message_types where 1=1 @@flt%and general_type = :g@"));
    EXPECT_TRUE(q.hasMacro(QStringLiteral("FLT")));
    EXPECT_EQ(q.macroValue(QStringLiteral("flt")), QStringLiteral("and general_type = :g"));
    q.setParam(QStringLiteral("g"), QStringLiteral("in"));
    q.execQuery();
    EXPECT_EQ(q.value(0).toInt64(), 1);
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
    q.setParam(0, QStringLiteral("one"));
    q.execQuery();
    const qint64 first = q.value(0).toInt64();
    EXPECT_GT(first, 0);
    q.setParam(0, QStringLiteral("two"));
    q.execQuery();
    EXPECT_TRUE(q.prepared());
    EXPECT_EQ(q.value(0).toInt64(), first + 1);
    EXPECT_EQ(q.rowsAffected(), 1);
    tr->commit();

    q.setSQL(QStringLiteral("execute procedure IN_GOODS_MISS(:p_name)"));
    q.setParam(QStringLiteral("p_name"), QStringLiteral("аспирин"));
    q.execQuery();
    EXPECT_EQ(q.value(QStringLiteral("RESULT_VALUE")).toInt(), 0);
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
        EXPECT_EQ(e.sqlCode(), -104);
        EXPECT_TRUE(e.message().contains(QStringLiteral("Token unknown"))) << e.message().toStdString();
    }
    q.setSQL(QStringLiteral("insert into ini (fsection, ident, part) values ('s', 'k', :p)"));
    q.setParam(0, QStringLiteral("not a number"));
    try {
        q.execQuery();
        FAIL();
    } catch (const FbError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("conversion error"))) << e.message().toStdString();
    }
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
    exec(QStringLiteral("create table child (id_lock bigint references lockers(id))"));
    exec(QStringLiteral("insert into lockers (id, name) values (5, 'five')"));
    exec(QStringLiteral("insert into child values (5)"));
    const Case cases[] = {
        {"insert into lockers (name) values ('five')", FbErrorKind::Unique},
        {"insert into notify_logs (notify_log_type) values (9)", FbErrorKind::Check},
        {"delete from lockers where id = 5", FbErrorKind::ForeignKey},
        {"insert into child values (77)", FbErrorKind::ForeignKey},
    };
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
    EXPECT_EQ(one(QStringLiteral("select count(*) from lockers")).toInt(), 1);
}

TEST_F(QueryTest, TransactionsAreIndependentAndNothingCommitsUnasked)
{
    EXPECT_THROW(Transaction::buildTpb({QStringLiteral("write"), QStringLiteral("fast")}), FbError);
    EXPECT_EQ(Transaction::buildTpb({QStringLiteral("isc_tpb_write"), QStringLiteral("lock_timeout=5")}).size(), 1 + 1 + 6);

    auto other = base->connect();
    {
        Transaction t1(db.get(), kWrite);
        Transaction t2(db.get(), kWrite);
        EXPECT_TRUE(t1.startIfInactive());
        EXPECT_FALSE(t1.startIfInactive());
        t2.start();
        Query a(db.get(), &t1);
        a.setSQL(QStringLiteral("insert into lockers (id, name) values (1, 'a')"));
        a.execQuery();
        Query b(db.get(), &t2);
        b.setSQL(QStringLiteral("update lockers set name = 'b' where id = 1"));
        b.execQuery();  // t2 does not see t1's row yet
        EXPECT_EQ(b.rowsAffected(), 0);
        t1.commitRetaining();
        EXPECT_TRUE(t1.active());
        Query c(db.get(), &t2);
        c.setSQL(QStringLiteral("update lockers set name = 'c' where id = 1"));
        c.execQuery();  // read committed: now it does
        EXPECT_EQ(c.rowsAffected(), 1);
        Query d(db.get(), &t1);
        d.setSQL(QStringLiteral("update lockers set name = 'd' where id = 1"));
        try {
            d.execQuery();
            FAIL();
        } catch (const FbError &e) {
            EXPECT_EQ(e.kind(), FbErrorKind::LockConflict);
        }
        EXPECT_EQ(one(QStringLiteral("select name from lockers"), other.get()).toString(), QStringLiteral("a"));
        // t2 is destroyed active: rolled back
    }
    EXPECT_EQ(one(QStringLiteral("select name from lockers"), other.get()).toString(), QStringLiteral("a"));
}

TEST_F(QueryTest, ConnectionBelongsToItsThread)
{
    bool threw = false;
    QThread *t = QThread::create([&] {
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
    ASSERT_TRUE(tr->active());
    tr->commit();
    EXPECT_EQ(one(QStringLiteral("select list(name, '|') from (select name from lockers order by id)")).toString(),
              QStringLiteral("one; two|-- three"));
}

TEST(ScriptSplit, TerminatorsCommentsAndToolCommands)
{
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
    EXPECT_EQ(s[2].line, 3);
    EXPECT_TRUE(s[2].text.endsWith(QStringLiteral("end")));
    EXPECT_EQ(s[3].kind, ScriptStatement::SetTerm);
    EXPECT_EQ(s[4].kind, ScriptStatement::Commit);
    EXPECT_EQ(s[5].text, QStringLiteral("select ';' from rdb$database"));
    EXPECT_EQ(s[5].number, 6);
}

TEST_F(QueryTest, SqlMonitorSeesStatementsButNoValues)
{
    QStringList seen;
    setSqlMonitor([&](TraceKind kind, const QString &text) { seen << QString::number(int(kind)) + QLatin1Char(':') + text; });
    {
        Query q(db.get(), tr.get());
        q.setStartTransaction(true);
        q.setSQL(QStringLiteral("insert into lockers (name) values (:name)"));
        q.setParam(0, QStringLiteral("secret-value"));
        q.execQuery();
        tr->commit();
    }
    setSqlMonitor({});
    const QString all = seen.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("3:Start transaction (write, nowait, rec_version, read_committed)"))) << all.toStdString();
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
    one(QStringLiteral("select 'hidden-pw' as password from rdb$database"));
    const QStringList expected = {QStringLiteral("select 'visible' from rdb$database"),
                                  QStringLiteral("select '***' as password from rdb$database")};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    EXPECT_EQ(single, expected);

    // Leaving one subscription keeps the others.
    setSqlMonitor({});
    removeSqlMonitor(a);
    one(QStringLiteral("select 'after' from rdb$database"));
    EXPECT_EQ(first.size(), 2);
    EXPECT_EQ(single.size(), 2);
    ASSERT_EQ(second.size(), 3);
    EXPECT_EQ(second.last(), QStringLiteral("select 'after' from rdb$database"));
    removeSqlMonitor(b);
    removeSqlMonitor(b);  // twice is harmless
    EXPECT_FALSE(sqlMonitorActive());
}

TEST(SqlRedaction, PasswordValuesAreHidden)
{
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
