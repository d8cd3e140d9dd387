// Query packages and update scripts from the exchange server, built here as the server
// would send them and applied through ParsePackage on a database of the schema: the
// answers, the error table, the read-only snapshot, the half-applied script and its
// log line, the interactive marker, the reconnection and the version in the answer.

#include "PackageTestSupport.h"
#include "support/QStringPrint.h"

#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMailPackage.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Database.h"
#include "platform/rtl/CodePages.h"

#include <QBuffer>
#include <memory>
#include <utility>
#include <vector>

using apptest::exec;
using kw::Variant;

namespace {

// Lets one database play both ends of the exchange. fromServer builds a package while the database
// calls itself subscriber 0 and reads it back as subscriber 1001; ParsePackage then runs its
// queries or script through the data module's connection. Answers are mostly passed through
// travelled, which saves and reloads them, and their tables are opened with entryTable. Effects on
// the data are checked with text() over the separate connection "other", so changes count only
// once they are committed.
class QueryScriptPackageTest : public apptest::DMTest
{
protected:
    // The organisation's id, the version and the test table are written before connectDM(), so the
    // data module opens on a finished database. The version 3 set here is what script answers
    // report as "DBVersion=3" unless the script changes it.
    void SetUp() override
    {
        apptest::DMTest::SetUp();
        exec(*other, QStringLiteral("update db_vars set my_id = 1001, db_version = 3, main_address = "
                                    "'server@kavit.example'"));
        exec(*other, QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type, isenabled) "
                                    "values (1001, 'Склад', 'whs@example.ru', 2, 1)"));
        exec(*other, QStringLiteral("create table T_Q (ID integer not null primary key, NAME varchar(40))"));
        exec(*other, QStringLiteral("insert into T_Q values (1, 'первый')"));
        exec(*other, QStringLiteral("insert into T_Q values (2, 'второй')"));
        connectDM();
    }

    // A package of the exchange server (sender 0) with the entries given; every entry
    // is stored as the bytes it holds.
    std::unique_ptr<TTolmarMailPackage> fromServer(const QString &type,
                                                   const std::vector<std::pair<QString, QByteArray>> &entries)
    {
        // The id must be 0 until the package has been saved, as that makes the server its sender;
        // the answers are later expected to name 0 as their recipient. It returns to 1001 before
        // the package is loaded and parsed.
        exec(*other, QStringLiteral("update db_vars set my_id = 0"));
        QBuffer buffer;
        {
            TTolmarMailPackage out;
            out.SetPackageType(type);
            out.SetRecipient(1001);
            for (const auto &[name, bytes] : entries) {
                auto entry = std::make_unique<TZipStream>(name);
                entry->write(bytes);
                // Writing leaves the position at the end, so the entry is rewound for saving to
                // read it from its first byte.
                entry->seek(0);
                // The package takes over ownership of the entry.
                out.StreamList().push_back(std::move(entry));
            }
            buffer.open(QIODevice::ReadWrite);
            out.SavePackageToStream(&buffer);
        }
        exec(*other, QStringLiteral("update db_vars set my_id = 1001"));
        // Loading starts at the current position, which saving has left at the end of the buffer.
        buffer.seek(0);
        auto p = std::make_unique<TTolmarMailPackage>();
        p->LoadFromStream(&buffer);
        return p;
    }

    // The returned byte array shares its data with the buffer's and stays valid after the buffer
    // is gone.
    static QByteArray tableBytes(TClientDataSet &table)
    {
        QBuffer b;
        b.open(QIODevice::ReadWrite);
        table.SaveToStream(b);
        return b.data();
    }

    // "queries.cds" with one row per (sql_text, result_tablename).
    static QByteArray queries(const std::vector<std::pair<QString, QString>> &rows)
    {
        // The cells are filled by position below, so the order of these definitions matters. The
        // widths of 2000 and 100 leave room for the oversized query and table name of the
        // truncation test, so that any cutting is done by the parser and not here.
        TClientDataSet t;
        t.FieldDefs.Add(QStringLiteral("sql_text"), ftString, 2000);
        t.FieldDefs.Add(QStringLiteral("result_tablename"), ftString, 100);
        t.CreateDataSet();
        for (const auto &[sql, table] : rows) {
            t.Append();
            t.Fields(0)->setAsString(sql);
            t.Fields(1)->setAsString(table);
            t.Post();
        }
        return tableBytes(t);
    }

    // The answer as the server receives it: saved and read back.
    static std::unique_ptr<TTolmarMailPackage> travelled(TTolmarMailPackage &answer)
    {
        // The result is rebuilt from bytes alone and does not depend on the original answer, so
        // the tests see what survives saving, including changes made to the text on the way.
        QBuffer b;
        b.open(QIODevice::ReadWrite);
        answer.SavePackageToStream(&b);
        b.seek(0);
        auto p = std::make_unique<TTolmarMailPackage>();
        p->LoadFromStream(&b);
        return p;
    }

    // Gives null when the entry is missing, so callers assert on it before use. The name may come
    // without its extension: "CDS_Errors" finds "CDS_Errors.cds".
    static std::unique_ptr<TClientDataSet> entryTable(TTolmarMailPackage &package, const QString &name)
    {
        TZipStream *entry = package.FindTable(name);
        if (!entry)
            return nullptr;
        auto t = std::make_unique<TClientDataSet>();
        // The entry belongs to the package and may have been read before, so it is rewound first.
        entry->seek(0);
        t->LoadFromStream(*entry, entry->FileName);
        return t;
    }

    // Keeps the order of the entries in the package, so comparing with a fixed list checks their
    // order too.
    static QStringList entryNames(TTolmarMailPackage &package)
    {
        QStringList names;
        for (const auto &e : package.StreamList())
            names << e->FileName;
        return names;
    }

    // Null becomes a visible marker, so it cannot be mistaken for an empty string in a comparison.
    QString text(const QString &sql)
    {
        const Variant v = apptest::value(*other, sql);
        return v.isNull() ? QStringLiteral("<NULL>") : v.toString();
    }
};

// --- Query packages ------------------------------------------------------------

TEST_F(QueryScriptPackageTest, QueriesAreAnsweredWithTheirRowsAndFailuresAsErrorRows)
{
    // Of the five rows the first and the last give results and the second fails. The third has no
    // query and the fourth no table name; both are passed over without a result or an error row.
    auto p = fromServer(QStringLiteral("PQ"),
                        {{QStringLiteral("queries.cds"),
                          queries({{QStringLiteral("select ID, NAME from T_Q order by ID"), QStringLiteral("prices")},
                                   {QStringLiteral("select NOSUCH from T_Q"), QStringLiteral("bad")},
                                   {QString(), QStringLiteral("skipped")},
                                   {QStringLiteral("select 1 from rdb$database"), QString()},
                                   {QStringLiteral("select count(*) as N from T_Q"), QStringLiteral("counted.xml")}})}});
    p->ParsePackage();
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
    // A failing query does not fail the package: the result is still success with an empty log,
    // and the failure travels only in the error table.
    EXPECT_EQ(p->ResultCode(), pprSuccess);
    EXPECT_TRUE(p->ResultString().isEmpty());
    ASSERT_NE(p->AnswerPackage(), nullptr);
    EXPECT_EQ(p->AnswerPackage()->PackageType(), QStringLiteral("PQA"));
    EXPECT_EQ(p->AnswerPackage()->Recipient(), 0);

    auto answer = travelled(*p->AnswerPackage());
    // Results come in query order. "prices" had no extension and gets ".cds", while "counted.xml"
    // keeps its own; the error table and INI.INI follow.
    EXPECT_EQ(entryNames(*answer), (QStringList{QStringLiteral("prices.cds"), QStringLiteral("counted.xml"),
                                               QStringLiteral("CDS_Errors.cds"), QStringLiteral("INI.INI")}));
    auto prices = entryTable(*answer, QStringLiteral("prices.cds"));
    ASSERT_NE(prices, nullptr);
    ASSERT_EQ(prices->RecordCount(), 2);
    prices->First();
    EXPECT_EQ(prices->FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("первый"));

    auto errors = entryTable(*answer, QStringLiteral("CDS_Errors"));
    ASSERT_NE(errors, nullptr);
    ASSERT_EQ(errors->RecordCount(), 1);
    errors->First();
    EXPECT_EQ(errors->FieldByName(QStringLiteral("sql_text")).AsString(), QStringLiteral("select NOSUCH from T_Q"));
    EXPECT_EQ(errors->FieldByName(QStringLiteral("result_tablename")).AsString(), QStringLiteral("bad"));
    EXPECT_TRUE(errors->FieldByName(QStringLiteral("error_log"))
                    .AsString()
                    .startsWith(QStringLiteral("Ошибка при выполнении запроса. \r\nСообщение исключения: ")))
        << errors->FieldByName(QStringLiteral("error_log")).AsString().toStdString();
    // The snapshot the queries read in must be closed by the end of the parse, even though one of
    // them failed.
    EXPECT_FALSE(dmTolmarMail->PackageSnapshotTransaction->active());
}

// The insert with "returning" and the "execute block" hand back rows just as a select does, so
// refusing statements without a result would not stop them. Each attempt must end as an error row
// in a normally processed answer.
TEST_F(QueryScriptPackageTest, QueriesCannotWrite)
{
    struct Case
    {
        const char *sql;
    };
    for (const Case &c : {Case{"update T_Q set NAME = 'чужое'"}, Case{"delete from T_Q"},
                          Case{"insert into T_Q values (3, 'лишнее') returning ID"},
                          Case{"execute block returns (N integer) as begin update T_Q set NAME = 'x'; N = 1; "
                               "suspend; end"},
                          Case{"drop table T_Q"}}) {
        SCOPED_TRACE(c.sql);
        auto p = fromServer(QStringLiteral("PQ"),
                            {{QStringLiteral("queries.cds"), queries({{QString::fromUtf8(c.sql), QStringLiteral("w")}})}});
        p->ParsePackage();
        ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
        auto answer = travelled(*p->AnswerPackage());
        // A refused statement leaves no result entry under its table name.
        EXPECT_EQ(answer->FindTable(QStringLiteral("w")), nullptr);
        auto errors = entryTable(*answer, QStringLiteral("CDS_Errors"));
        ASSERT_NE(errors, nullptr);
        EXPECT_EQ(errors->RecordCount(), 1);
        // Compares the whole table after each case. The cases share the database, so a change that
        // slipped through would also show in those that follow.
        EXPECT_EQ(text(QStringLiteral("select list(NAME, '|') from (select NAME from T_Q order by ID)")),
                  QStringLiteral("первый|второй"));
    }
}

TEST_F(QueryScriptPackageTest, LongFailuresAreCutAndUnreadableQueryTablesGiveOneRow)
{
    // A long select that fails: the row keeps the first 512 characters of the query,
    // the first 40 of the table name and 512 of the message.
    const QString longSql = QStringLiteral("select NOSUCH") + QString(700, u' ') + QStringLiteral("from T_Q");
    const QString longName = QString(60, u'т');
    auto p = fromServer(QStringLiteral("PQ"), {{QStringLiteral("queries.cds"), queries({{longSql, longName}})}});
    p->ParsePackage();
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
    auto errors = entryTable(*travelled(*p->AnswerPackage()), QStringLiteral("CDS_Errors"));
    ASSERT_NE(errors, nullptr);
    errors->First();
    // The query is 13 + 700 + 8 = 721 characters long, so the row keeps "select NOSUCH" and 499 of
    // the spaces.
    EXPECT_EQ(errors->FieldByName(QStringLiteral("sql_text")).AsString(), longSql.left(512));
    // The name is 60 Cyrillic letters and 40 remain, which shows that the limit counts characters
    // and not bytes.
    EXPECT_EQ(errors->FieldByName(QStringLiteral("result_tablename")).AsString(), longName.left(40));
    // The message text comes from the database engine, so only its upper limit is checked.
    EXPECT_LE(errors->FieldByName(QStringLiteral("error_log")).AsString().size(), 512);

    // Entries that are no query tables at all.
    struct Case
    {
        const char *what;
        QByteArray bytes;
    };
    // A well-formed table whose only column is not one of the two expected, so loading it works
    // and the failure comes when the columns are looked up.
    TClientDataSet wrongColumns;
    wrongColumns.FieldDefs.Add(QStringLiteral("QUERY"), ftString, 100);
    wrongColumns.CreateDataSet();
    wrongColumns.Append();
    wrongColumns.Fields(0)->setAsString(QStringLiteral("select 1 from rdb$database"));
    wrongColumns.Post();
    for (const Case &c : {Case{"not a table", QByteArrayLiteral("это не таблица")},
                          Case{"other columns", tableBytes(wrongColumns)}}) {
        SCOPED_TRACE(c.what);
        auto bad = fromServer(QStringLiteral("PQ"), {{QStringLiteral("queries.cds"), c.bytes}});
        bad->ParsePackage();
        ASSERT_TRUE(bad->Processed()) << bad->ResultString().toStdString();
        // An unreadable query table is still answered as a success, with one error row in place of
        // the results.
        EXPECT_EQ(bad->ResultCode(), pprSuccess);
        auto errors = entryTable(*travelled(*bad->AnswerPackage()), QStringLiteral("CDS_Errors"));
        ASSERT_NE(errors, nullptr);
        ASSERT_EQ(errors->RecordCount(), 1);
        errors->First();
        // A question mark stands in for the query and the table name, since neither could be read.
        EXPECT_EQ(errors->FieldByName(QStringLiteral("sql_text")).AsString(), QStringLiteral("?"));
        EXPECT_EQ(errors->FieldByName(QStringLiteral("result_tablename")).AsString(), QStringLiteral("?"));
        EXPECT_TRUE(errors->FieldByName(QStringLiteral("error_log"))
                        .AsString()
                        .startsWith(QStringLiteral("Ошибка при чтении запроса и/или имени таблицы. \r\n")));
    }
}

// Covers packages with no entries, a script entry without content and a query package that carries
// a script instead. An empty log and no answer set these apart from a script that fails, which is
// processed and answered.
TEST_F(QueryScriptPackageTest, PackagesWithoutTheirEntryAreLeftUnprocessed)
{
    struct Case
    {
        const char *type;
        std::vector<std::pair<QString, QByteArray>> entries;
    };
    for (const Case &c : {Case{"PQ", {}}, Case{"DS", {}}, Case{"DS", {{QStringLiteral("SCRIPT.sql"), QByteArray()}}},
                          Case{"PQ", {{QStringLiteral("SCRIPT.sql"), QByteArrayLiteral("select 1")}}}}) {
        SCOPED_TRACE(c.type);
        auto p = fromServer(QString::fromLatin1(c.type), c.entries);
        p->ParsePackage();
        EXPECT_FALSE(p->Processed());
        EXPECT_EQ(p->ResultCode(), pprError);
        EXPECT_TRUE(p->ResultString().isEmpty()) << p->ResultString().toStdString();
        EXPECT_EQ(p->AnswerPackage(), nullptr);
    }
}

// --- Update scripts --------------------------------------------------------------

TEST_F(QueryScriptPackageTest, FailingStatementStopsTheScriptAndIsReported)
{
    // The first two statements succeed, the third fails and the fourth must not run. What was done
    // before the failure stays, so the table ends with rows 1, 2 and 10, row 1 updated and no row
    // 11.
    const QString script = QStringLiteral("insert into T_Q values (10, 'десять');\r\n"
                                          "update T_Q set NAME = 'обновлено' where ID = 1;\r\n"
                                          "insert into NO_SUCH_TABLE values (1);\r\n"
                                          "insert into T_Q values (11, 'одиннадцать');\r\n");
    auto p = fromServer(QStringLiteral("DS"), {{QStringLiteral("SCRIPT.sql"), kw::toWin1251(script)}});
    p->ParsePackage();
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
    // Processed and failed at once: the package is dealt with and gets an answer, although its
    // script did not finish.
    EXPECT_EQ(p->ResultCode(), pprError);
    EXPECT_EQ(text(QStringLiteral("select list(ID || '=' || NAME, '|') from (select * from T_Q order by ID)")),
              QStringLiteral("1=обновлено|2=второй|10=десять"));
    EXPECT_TRUE(p->ResultString().contains(
        QStringLiteral(" - При выполнении данной команды скрипта insert into NO_SUCH_TABLE values (1) произошла "
                       "следующая ошибка ")))
        << p->ResultString().toStdString();
    EXPECT_TRUE(p->ResultString().contains(QStringLiteral("NO_SUCH_TABLE")));
    EXPECT_EQ(p->DBUpdateLog, p->ResultString());
    // The failing statement must not leave the write transaction open.
    EXPECT_FALSE(dm->trWrite->active());

    ASSERT_NE(p->AnswerPackage(), nullptr);
    auto answer = travelled(*p->AnswerPackage());
    EXPECT_EQ(answer->PackageType(), QStringLiteral("DSF"));
    EXPECT_EQ(answer->Recipient(), 0);
    // Still the version from SetUp, as the script did not touch it.
    EXPECT_TRUE(answer->PackageText().endsWith(QStringLiteral("DBVersion=3"))) << answer->PackageText().toStdString();
    // The saved text is a single line, so line breaks in the log must not reach the receiver as
    // such.
    EXPECT_FALSE(answer->PackageText().contains(u'\n'));
}

TEST_F(QueryScriptPackageTest, CleanScriptIsAnsweredWithTheNewVersion)
{
    // Windows-1251 text and a definition statement, committed by the run.
    const QString script = QStringLiteral("/* Версия скрипта 4 */\n"
                                          "create table T_NEW (ID integer, NAME varchar(20));\n"
                                          "update db_vars set db_version = 4;\n"
                                          "update T_Q set NAME = 'Аптека №1' where ID = 2;\n");
    auto p = fromServer(QStringLiteral("DS"), {{QStringLiteral("SCRIPT.sql"), kw::toWin1251(script)}});
    p->ParsePackage();
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
    EXPECT_EQ(p->ResultCode(), pprSuccess);
    EXPECT_TRUE(p->ResultString().endsWith(QStringLiteral(" - Обновление прошло успешно!"))) << p->ResultString().toStdString();
    // Checks that the Windows-1251 bytes of the script, including the "№" sign, reach the database
    // as the same text.
    EXPECT_EQ(text(QStringLiteral("select NAME from T_Q where ID = 2")), QStringLiteral("Аптека №1"));
    // The engine stores unquoted names in upper case, and text() returns the count as a string.
    EXPECT_EQ(text(QStringLiteral("select count(*) from rdb$relations where rdb$relation_name = 'T_NEW'")),
              QStringLiteral("1"));

    auto answer = travelled(*p->AnswerPackage());
    EXPECT_EQ(answer->PackageType(), QStringLiteral("DSA"));
    // Before saving, a line break separates the log from the version, as the interactive script's
    // answer shows. After the trip its two characters arrive as two spaces.
    EXPECT_EQ(answer->PackageText(), p->ResultString() + QStringLiteral("  DBVersion=4"));
    // 4 and not the 3 from SetUp, so the version is read after the script has run.
    EXPECT_EQ(answer->DatabaseVersion(), 4);
}

TEST_F(QueryScriptPackageTest, UnreadableVersionIsReportedInTheAnswer)
{
    // Renaming the column is a valid statement, so the script itself succeeds; only the later
    // reading of db_version fails.
    auto p = fromServer(QStringLiteral("DS"),
                        {{QStringLiteral("SCRIPT.sql"),
                          QByteArrayLiteral("alter table db_vars alter column db_version to db_version_old;\n")}});
    p->ParsePackage();
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
    EXPECT_EQ(p->ResultCode(), pprSuccess) << p->ResultString().toStdString();
    ASSERT_NE(p->AnswerPackage(), nullptr);
    // The answer is examined without being saved, so the line break before "ERROR=" is still
    // there. The failed reading adds to the text but leaves the result a success.
    EXPECT_EQ(p->AnswerPackage()->PackageText(),
              p->ResultString() + QStringLiteral("\r\nERROR=Ошибка при получении версии"));
}

// The marker stops the script before its first statement: row 20 is missing, and the failure
// answer is sent with an empty log.
TEST_F(QueryScriptPackageTest, InteractiveScriptIsNotRun)
{
    const QString script = QStringLiteral("-- INTERACTIVE ON\ninsert into T_Q values (20, 'нельзя');\n");
    auto p = fromServer(QStringLiteral("DS"), {{QStringLiteral("SCRIPT.sql"), kw::toWin1251(script)}});
    p->ParsePackage();
    EXPECT_TRUE(p->Processed());
    EXPECT_EQ(p->ResultCode(), pprError);
    EXPECT_TRUE(p->ResultString().isEmpty());
    EXPECT_EQ(text(QStringLiteral("select count(*) from T_Q where ID = 20")), QStringLiteral("0"));
    ASSERT_NE(p->AnswerPackage(), nullptr);
    EXPECT_EQ(p->AnswerPackage()->PackageType(), QStringLiteral("DSF"));
    // With nothing in the log, the text is just the separating line break and the unchanged
    // version.
    EXPECT_EQ(p->AnswerPackage()->PackageText(), QStringLiteral("\r\nDBVersion=3"));
}

TEST_F(QueryScriptPackageTest, ReconnectMarkerReopensTheConnection)
{
    // The engine gives each attachment its own number, so this value identifies the connection in
    // use before the script.
    const qint64 before = dm->QueryValue(QStringLiteral("select current_connection from rdb$database")).toInt64();
    // The script stores the number of the connection it runs on in row 30, which lets the test see
    // it afterwards.
    const QString script = QStringLiteral("-- $RECONNECT$\n"
                                          "insert into T_Q (ID, NAME) select 30, current_connection from "
                                          "rdb$database;\n");
    auto p = fromServer(QStringLiteral("DS"), {{QStringLiteral("SCRIPT.sql"), kw::toWin1251(script)}});
    p->ParsePackage();
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
    EXPECT_EQ(p->ResultCode(), pprSuccess) << p->ResultString().toStdString();
    EXPECT_TRUE(dm->DB->connected());
    const QString during = text(QStringLiteral("select NAME from T_Q where ID = 30"));
    // Must be checked as well, because a missing row would also differ from the old number and let
    // the next check pass.
    EXPECT_NE(during, QStringLiteral("<NULL>"));
    EXPECT_NE(during, QString::number(before));
    // Asked through the data module and not "other": the connection that ran the script is the one
    // left open afterwards.
    EXPECT_EQ(dm->QueryValue(QStringLiteral("select current_connection from rdb$database")).toString(), during);
    EXPECT_EQ(p->AnswerPackage()->PackageType(), QStringLiteral("DSA"));
}

} // namespace
