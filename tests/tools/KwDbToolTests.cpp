// The database tool as scripts/start runs it before every start: a creation or
// an upgrade killed at any point must leave either nothing or the database as
// it was, so that the next `ensure` finishes and the program starts; a failing
// upgrade leaves the file at its previous version; a database another program
// holds is named as such.
#include "app/DatabaseSchemaUnit.h"
#include "platform/fb/Database.h"
#include "platform/fb/SchemaScripts.h"
#include "platform/fb/SqlScript.h"
#include "support/FbSql.h"
#include "support/FbTestDatabase.h"
#include "support/QStringPrint.h"
#include "support/StopPointRun.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace kw::fb;

namespace {

const QString kTechnical = QStringLiteral("VOZEVODEVI");

QString toolPath()
{
    return kw::test::binaryDir() + QStringLiteral("/bin/kwdbtool");
}

QString schemaDir()
{
    return kw::test::sourceDir() + QStringLiteral("/db/schema");
}

QStringList readWords()
{
    return {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")};
}

struct ToolRun
{
    int code = -1;
    QString out;
};

ToolRun runTool(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(toolPath(), args);
    EXPECT_TRUE(p.waitForFinished(180000));
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

// Starts the tool with --verbose (one line per statement and step) and kills it
// (SIGKILL, as a power cut would stop it) once `lines` lines have appeared;
// 0 kills it as soon as it runs. Returns everything it printed; `killed` tells
// whether it was still running.
QString killAfterLines(const QStringList &args, int lines, bool &killed)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(toolPath(), args + QStringList{QStringLiteral("--verbose")});
    EXPECT_TRUE(p.waitForStarted());
    QString out;
    int seen = 0;
    while (seen < lines && p.state() == QProcess::Running) {
        if (p.canReadLine()) {
            out += QString::fromUtf8(p.readLine());
            ++seen;
        } else {
            p.waitForReadyRead(50);
        }
    }
    killed = p.state() == QProcess::Running;
    if (killed)
        p.kill();
    EXPECT_TRUE(p.waitForFinished(60000));
    out += QString::fromUtf8(p.readAll());
    return out;
}

int statementCount(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    int n = 0;
    for (const ScriptStatement &s : splitScript(QString::fromUtf8(f.readAll())))
        n += s.kind == ScriptStatement::Sql ? 1 : 0;
    return n;
}

std::unique_ptr<Database> connect(const QString &path)
{
    auto db = std::make_unique<Database>();
    db->setDatabaseName(path);
    db->setUserName(kTechnical);
    db->open();
    return db;
}

// Read from a private copy: parallel test processes copy the template at the same
// time, and a database file is open in one embedded engine only.
QString templateObjects()
{
    const kw::test::TempDir dir;
    const kw::test::TestDatabase copy(dir, QStringLiteral("template_objects.fdb"));
    Database db;
    db.setDatabaseName(copy.path());
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    return kw::test::schemaObjects(db);
}

bool hasTable(Database &db, const QString &name)
{
    return kw::test::firstValue(db, readWords(),
                                QStringLiteral("select count(*) from rdb$relations where rdb$relation_name = ?"),
                                {kw::Variant(name)})
               .toInt() == 1;
}

class DbToolTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        if (!QFile::exists(toolPath()))
            GTEST_SKIP() << "kwdbtool is not built";
    }
    // A schema folder made of the project's scripts up to `upTo` (0: all), plus extra files.
    QString schemaCopy(const QString &name, int upTo, const QList<QPair<QString, QByteArray>> &extra = {})
    {
        const QString dir = tmp.file(name);
        QDir().mkpath(dir);
        for (const SchemaScript &s : schemaScripts(schemaDir())) {
            if (upTo == 0 || s.number <= upTo)
                QFile::copy(s.path, dir + QLatin1Char('/') + QFileInfo(s.path).fileName());
        }
        for (const auto &[file, bytes] : extra)
            tmp.write(name + QLatin1Char('/') + file, bytes);
        return dir;
    }
    // Work files left beside a database file.
    QStringList leftovers(const QString &path) const
    {
        QStringList out;
        for (const QString &f : {creatingFileName(path), upgradingFileName(path)})
            if (QFileInfo::exists(f))
                out << f;
        return out;
    }
    // Starts the tool with KW_STOP_AT=stop and returns once it is held there
    // (the test ends it with KillNow).
    void startHeld(QProcess &tool, const QStringList &args, const QString &stop)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KW_STOP_AT"), stop);
        tool.setProcessEnvironment(env);
        tool.start(toolPath(), args);
        QByteArray err;
        ASSERT_TRUE(kw::test::WaitAtStopPoint(tool, stop, err))
            << err.constData() << tool.readAllStandardOutput().constData();
    }
    // The program run unattended with the administrator and a start-up script,
    // as a night run from cron starts it.
    // Without a script the run does what `more` asks (such as -dispatchmail -EXIT).
    ToolRun runProgram(const QString &path, const QString &password, const QString &script,
                       const QStringList &more = {QStringLiteral("-EXIT")})
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        QStringList args = {QStringLiteral("-DATABASE"), path, QStringLiteral("-USER"), QStringLiteral("Администратор"),
                            QStringLiteral("-PASSWORD"), password};
        if (!script.isEmpty())
            args << QStringLiteral("-SCRIPT") << script;
        p.start(kw::test::binaryDir() + QStringLiteral("/bin/kavit-whs"), args + more);
        EXPECT_TRUE(p.waitForFinished(120000));
        return {p.exitCode(), QString::fromUtf8(p.readAll())};
    }
    // The program logs in with the administrator and runs a start-up script.
    int programRuns(const QString &path, const QString &password)
    {
        const ToolRun run = runProgram(path, password, tmp.write(QStringLiteral("ok.pas"), "begin\nend.\n"));
        EXPECT_EQ(run.code, 0) << run.out.toStdString();
        return run.code;
    }
};

QString passwordIn(const QString &out)
{
    const auto m = QRegularExpression(QStringLiteral("administrator password: (\\S+)")).match(out);
    return m.hasMatch() ? m.captured(1) : QString();
}

// Databases that are not whole: what a creation stopped before its mark leaves
// (a database with nothing in it, as another tool's "create database" leaves it
// too), a file with no byte in it (": > file"), and somebody else's database (a
// table with a row, no schema version), also one whose own table is called
// DB_VARS but has no DB_VERSION.
enum class NotWhole { Empty, ZeroBytes, Foreign, ForeignVars };

const char *notWholeName(NotWhole kind)
{
    switch (kind) {
    case NotWhole::Empty: return "empty";
    case NotWhole::ZeroBytes: return "zero-bytes";
    case NotWhole::Foreign: return "foreign";
    case NotWhole::ForeignVars: return "foreign-db-vars";
    }
    return "";
}

bool foreign(NotWhole kind)
{
    return kind == NotWhole::Foreign || kind == NotWhole::ForeignVars;
}

// The foreign kinds' one table and the row in it.
QString foreignTable(NotWhole kind)
{
    return kind == NotWhole::ForeignVars ? QStringLiteral("DB_VARS") : QStringLiteral("CUSTOMER_NOTES");
}

// Makes a database of that kind at `db`'s name and leaves it closed (a file
// for ZeroBytes).
void makeNotWhole(Database &db, NotWhole kind)
{
    if (kind == NotWhole::ZeroBytes) {
        QFile file(db.databaseName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) << file.fileName().toStdString();
        // As ": > file" makes it under the usual umask.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        return;
    }
    db.createDatabase(8192, QStringLiteral("WIN1251"));
    if (foreign(kind)) {
        kw::test::execSql(db, {QStringLiteral("write")},
                          QStringLiteral("create table %1 (name varchar(40), val varchar(200))").arg(foreignTable(kind)));
        kw::test::execSql(db, {QStringLiteral("write")},
                          QStringLiteral("insert into %1 values ('заметка', 'чужие данные')").arg(foreignTable(kind)));
    }
    db.close();
}

// The refusal's words for each kind (kw::fb::notWholeReason).
QString notWholeWords(NotWhole kind)
{
    return foreign(kind) ? QStringLiteral("нет номера версии схемы (таблица DB_VARS)")
                         : QStringLiteral("создана не до конца");
}

// The database is as makeNotWhole left it: nothing in it, or the one table with its row.
void expectUntouched(Database &db, NotWhole kind)
{
    EXPECT_EQ(kw::test::firstValue(db, readWords(),
                                   QStringLiteral("select count(*) from rdb$relations where rdb$system_flag = 0"))
                  .toInt(),
              foreign(kind) ? 1 : 0);
    if (foreign(kind)) {
        EXPECT_EQ(kw::test::firstValue(db, readWords(), QStringLiteral("select val from %1").arg(foreignTable(kind)))
                      .toString(),
                  QStringLiteral("чужие данные"));
    }
}

// The same for a database file; one with no byte in it is still there, empty.
void expectFileUntouched(const QString &path, NotWhole kind)
{
    if (kind == NotWhole::ZeroBytes) {
        const QFileInfo info(path);
        EXPECT_TRUE(info.isFile() && !info.isSymLink()) << path.toStdString();
        EXPECT_EQ(info.size(), 0) << path.toStdString();
        return;
    }
    expectUntouched(*connect(path), kind);
}

const NotWhole kFileKinds[] = {NotWhole::Empty, NotWhole::ZeroBytes, NotWhole::Foreign, NotWhole::ForeignVars};

}  // namespace

// Where a run is killed: before its first statement, after the first, halfway
// through the statements, after the last, and (a creation) while the demo rows
// and the administrator are added.
enum class KillPoint { Start, FirstStatement, Halfway, LastStatement, DemoRows, Administrator };

const char *const kPointNames[] = {"Start", "FirstStatement", "Halfway", "LastStatement", "DemoRows",
                                   "Administrator"};

std::string pointName(const ::testing::TestParamInfo<KillPoint> &info)
{
    return kPointNames[int(info.param)];
}

void PrintTo(KillPoint point, std::ostream *os)
{
    *os << kPointNames[int(point)];
}

// The number of output lines after which a run is killed at `point`.
int linesBefore(KillPoint point, int statements)
{
    switch (point) {
    case KillPoint::Start: return 0;
    case KillPoint::FirstStatement: return 1;
    case KillPoint::Halfway: return statements / 2;
    case KillPoint::LastStatement: return statements;
    case KillPoint::DemoRows: return statements + 1;
    case KillPoint::Administrator: return statements + 2;
    }
    return 0;
}

class CreateKilledTest : public DbToolTest, public ::testing::WithParamInterface<KillPoint>
{
};

// A first creation killed anywhere leaves no database file: the next ensure
// builds it whole, and the program logs in.
TEST_P(CreateKilledTest, NextEnsureBuildsTheDatabaseWhole)
{
    const QString demo = kw::test::sourceDir() + QStringLiteral("/db/demo");
    int statements = 0;
    for (const SchemaScript &s : schemaScripts(schemaDir()))
        statements += statementCount(s.path);
    ASSERT_GT(statements, 10);
    const QString path = tmp.file(QStringLiteral("kavit-whs.fdb"));
    const QStringList args = {QStringLiteral("ensure"), QStringLiteral("--database"), path,
                              QStringLiteral("--schema"), schemaDir(), QStringLiteral("--demo"), demo};
    bool killed = false;
    const QString first = killAfterLines(args, linesBefore(GetParam(), statements), killed);
    if (killed) {
        EXPECT_FALSE(QFileInfo::exists(path)) << "a killed creation left a database behind";
    }
    const ToolRun next = runTool(args);
    ASSERT_EQ(next.code, 0) << next.out.toStdString();
    const bool createdNow = next.out.contains(QStringLiteral("created"));
    EXPECT_TRUE(createdNow || next.out.contains(QStringLiteral("already at version %1")
                                                     .arg(schemaScripts(schemaDir()).last().number)))
        << next.out.toStdString();
    EXPECT_TRUE(leftovers(path).isEmpty()) << leftovers(path).join(' ').toStdString();
    {
        auto db = connect(path);
        EXPECT_EQ(schemaVersion(*db), schemaScripts(schemaDir()).last().number);
        EXPECT_EQ(kw::test::schemaObjects(*db), templateObjects());
        EXPECT_EQ(kw::test::firstValue(*db, readWords(), QStringLiteral("select count(*) from db_user")).toInt(), 1);
        EXPECT_EQ(kw::test::firstValue(*db, readWords(), QStringLiteral("select count(*) from subscriber")).toInt(), 4);
    }
    const QString password = passwordIn(createdNow ? next.out : first);
    ASSERT_FALSE(password.isEmpty()) << first.toStdString() << next.out.toStdString();
    programRuns(path, password);
}

INSTANTIATE_TEST_SUITE_P(Points, CreateKilledTest,
                         ::testing::Values(KillPoint::Start, KillPoint::FirstStatement, KillPoint::Halfway,
                                           KillPoint::LastStatement, KillPoint::DemoRows, KillPoint::Administrator),
                         pointName);

class UpgradeKilledTest : public DbToolTest, public ::testing::WithParamInterface<KillPoint>
{
};

// An upgrade from the first schema version killed anywhere leaves the file at
// that version with its rows; the next ensure upgrades it with nothing lost.
TEST_P(UpgradeKilledTest, PreviousVersionStaysThenTheNextEnsureCompletes)
{
    const QString first = schemaCopy(QStringLiteral("schema-1"), 1);
    const QVector<SchemaScript> all = schemaScripts(schemaDir());
    ASSERT_GE(all.size(), 2);
    int later = 0;
    for (const SchemaScript &s : all)
        later += s.number > 1 ? statementCount(s.path) : 0;
    ASSERT_GT(later, 5);
    const QString path = tmp.file(QStringLiteral("kavit-whs.fdb"));
    {
        Database db;
        db.setDatabaseName(path);
        db.setUserName(kTechnical);
        createSchemaDatabase(db, first);
        kw::test::execSql(db, {QStringLiteral("write"), QStringLiteral("read_committed")},
                          QStringLiteral("insert into ini (fsection, ident, fvalue) values ('KEEP', 'ME', 'значение')"));
    }
    const QStringList args = {QStringLiteral("ensure"), QStringLiteral("--database"), path,
                              QStringLiteral("--schema"), schemaDir()};
    bool killed = false;
    killAfterLines(args, linesBefore(GetParam(), later), killed);
    if (killed) {
        auto db = connect(path);
        EXPECT_EQ(schemaVersion(*db), 1);
        EXPECT_FALSE(hasTable(*db, QStringLiteral("DB_USER")));
    }
    const ToolRun next = runTool(args);
    ASSERT_EQ(next.code, 0) << next.out.toStdString();
    EXPECT_TRUE(leftovers(path).isEmpty()) << leftovers(path).join(' ').toStdString();
    auto db = connect(path);
    EXPECT_EQ(schemaVersion(*db), all.last().number);
    EXPECT_EQ(kw::test::schemaObjects(*db), templateObjects());
    EXPECT_EQ(
        kw::test::firstValue(*db, readWords(), QStringLiteral("select fvalue from ini where ident = 'ME'")).toString(),
        QStringLiteral("значение"));
}

INSTANTIATE_TEST_SUITE_P(Points, UpgradeKilledTest,
                         ::testing::Values(KillPoint::Start, KillPoint::FirstStatement, KillPoint::Halfway,
                                           KillPoint::LastStatement),
                         pointName);

// A script that fails halfway (after a definition it made) leaves the database
// exactly as it was at its previous version, and says which script failed.
TEST_F(DbToolTest, FailedUpgradeLeavesTheDatabaseAtItsPreviousVersion)
{
    const int last = schemaScripts(schemaDir()).last().number;
    const QString next = QStringLiteral("%1").arg(last + 1, 4, 10, QLatin1Char('0'));
    struct Case
    {
        const char *name;
        QByteArray script;
    } cases[] = {
        {"table then unknown table",
         "create table half_table (id integer);\ninsert into half_table values (1);\ninsert into no_table values (1);\n"},
        {"procedure then syntax error",
         "set term ^ ;\ncreate procedure half_proc as begin end^\nset term ; ^\ncreate tabel broken (id integer);\n"},
        {"version stamped then failure",
         "create table half_table (id integer);\nupdate db_vars set db_version = " + QByteArray::number(last + 1) +
             ";\ncommit;\nalter table no_table add x integer;\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = schemaCopy(QStringLiteral("schema-%1").arg(QString::fromLatin1(c.name).left(5)), 0,
                                       {{next + QStringLiteral("_half.sql"), c.script}});
        const QString path = tmp.file(QStringLiteral("failed-%1.fdb").arg(QString::fromLatin1(c.name).left(5)));
        const ToolRun made = runTool({QStringLiteral("create"), QStringLiteral("--database"), path});
        ASSERT_EQ(made.code, 0) << made.out.toStdString();
        const ToolRun run = runTool({QStringLiteral("ensure"), QStringLiteral("--database"), path, QStringLiteral("--schema"), dir});
        EXPECT_EQ(run.code, 1) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(next + QStringLiteral("_half.sql"))) << run.out.toStdString();
        EXPECT_TRUE(leftovers(path).isEmpty()) << leftovers(path).join(' ').toStdString();
        auto db = connect(path);
        EXPECT_EQ(schemaVersion(*db), last);
        EXPECT_FALSE(hasTable(*db, QStringLiteral("HALF_TABLE")));
        EXPECT_EQ(kw::test::firstValue(*db, readWords(),
                                       QStringLiteral("select count(*) from rdb$procedures where rdb$procedure_name = "
                                                      "'HALF_PROC'"))
                      .toInt(),
                  0);
        EXPECT_EQ(kw::test::schemaObjects(*db), templateObjects());
        EXPECT_EQ(kw::test::firstValue(*db, readWords(), QStringLiteral("select count(*) from db_user")).toInt(), 1);
    }
}

// A database of the schema before invoices and refusals were exchanged, with refusals,
// defect lists and a rule the exchange server wrote, upgraded by ensure: the rows get
// their change numbers, the rules are there once each, and the server's rule stays.
TEST_F(DbToolTest, EnsureUpgradesADatabaseToExchangeInvoicesAndRefusals)
{
    const QString path = tmp.file(QStringLiteral("before-invoices.fdb"));
    const QStringList write{QStringLiteral("write"), QStringLiteral("read_committed"), QStringLiteral("rec_version")};
    {
        Database db;
        db.setDatabaseName(path);
        db.setUserName(kTechnical);
        createSchemaDatabase(db, schemaCopy(QStringLiteral("schema-23"), 23));
        for (const char *sql : {
                 "insert into preq (id, id_org) values (1, 5)",
                 "insert into preq_rows (id, id_preq) values (2, 1)",
                 "insert into preq_rows (id, id_preq) values (3, 1)",
                 "insert into reject (id, id_preq_rows, quantity) values (4, 2, 1)",
                 "insert into reject (id, id_preq_rows, quantity) values (5, 3, 2)",
                 "insert into defect (id, name) values (6, 'Анальгин')",
                 "insert into mail_package_sqls (id_mail_package_types, table_name, parse_order, key_fields, sql_text) "
                 "select id, 'INVOICE', 5, 'ID', 'select * from invoice where id_org = :ID_ORG_TO' from "
                 "mail_message_types where char_code = 'WR'",
             })
            kw::test::execSql(db, write, QString::fromUtf8(sql));
    }
    const ToolRun run = runTool({QStringLiteral("ensure"), QStringLiteral("--database"), path, QStringLiteral("--schema"),
                                 schemaDir(), QStringLiteral("--user"), kTechnical});
    ASSERT_EQ(run.code, 0) << run.out.toStdString();
    auto db = connect(path);
    const auto value = [&db](const char *sql) {
        return kw::test::firstValue(*db, readWords(), QString::fromUtf8(sql));
    };
    EXPECT_EQ(schemaVersion(*db), schemaScripts(schemaDir()).last().number);
    EXPECT_EQ(value("select count(distinct sid) from reject where sid > 0").toInt(), 2);
    EXPECT_EQ(value("select count(*) from defect where sid > 0").toInt(), 1);
    const auto rules = [&db](const char *type) {
        return kw::test::firstValue(*db, readWords(),
                                    QStringLiteral("select list(trim(s.table_name), ' ') from (select s.table_name "
                                                   "from mail_package_sqls s join mail_message_types t on t.id = "
                                                   "s.id_mail_package_types where t.char_code = ? order by "
                                                   "s.parse_order) s"),
                                    {kw::Variant(QString::fromLatin1(type))})
            .toString();
    };
    EXPECT_EQ(rules("WR"), QStringLiteral("INVOICE COUNTRY PRODUCER GOODS PRICES_HEADER PRICES PRICES_DEL "
                                          "PRICES_HEADER_DEL INVOICE_ROWS INVOICE_ROWS_DEL INVOICE_DEL REJECT REJECT_DEL"));
    EXPECT_EQ(rules("RW"), QStringLiteral("PREQ PREQ_ROWS DEFECT"));
    EXPECT_EQ(value("select sql_text from mail_package_sqls where table_name = 'INVOICE'").toString(),
              QStringLiteral("select * from invoice where id_org = :ID_ORG_TO"));
    EXPECT_TRUE(value("select sql_text from mail_package_sqls where table_name = 'GOODS'").toString().contains(
        QStringLiteral("invoice_rows")));
    // A refusal deleted now leaves its key for the packages.
    db->close();
    {
        Database w;
        w.setDatabaseName(path);
        w.setUserName(kTechnical);
        w.open();
        kw::test::execSql(w, write, QStringLiteral("delete from reject where id = 4"));
        EXPECT_EQ(kw::test::firstValue(w, readWords(), QStringLiteral("select count(*) from reject_del where id = 4 "
                                                                      "and sid is not null"))
                      .toInt(),
                  1);
    }
}

// A database from before the deletion logs kept their partner, upgraded by ensure:
// the shipped deletion rules of the "WR" packages now select by partner, one the
// exchange server replaced stays as it was, entries logged before the upgrade go to
// everybody, and deletions made after it go to the partner of the list or document.
TEST_F(DbToolTest, EnsureUpgradesTheDeletionLogsToKeepTheirPartner)
{
    int before = 0;
    for (const SchemaScript &s : schemaScripts(schemaDir()))
        if (QFileInfo(s.path).fileName().contains(QStringLiteral("partner_documents")))
            before = s.number - 1;
    ASSERT_GT(before, 0);
    const QString path = tmp.file(QStringLiteral("before-partners.fdb"));
    const QStringList write{QStringLiteral("write"), QStringLiteral("read_committed"), QStringLiteral("rec_version")};
    const QString serverRule = QStringLiteral("select d.ID, d.SID from prices_header_del d where d.SID > :last_sid "
                                              "and d.SID <= :current_sid and d.ID < 1000");
    {
        Database db;
        db.setDatabaseName(path);
        db.setUserName(kTechnical);
        createSchemaDatabase(db, schemaCopy(QStringLiteral("schema-before-partners"), before));
        for (const char *sql : {
                 "insert into subscriber (id, name) values (5, 'Аптека №5')",
                 "insert into prices_header (id, id_client) values (10, 5)",
                 "insert into prices_header (id) values (11)",
                 "insert into prices (id, id_prices_header) values (21, 10)",
                 "insert into prices (id, id_prices_header) values (22, 10)",
                 "insert into prices (id, id_prices_header) values (23, 11)",
                 "insert into prices (id, id_prices_header) values (24, 10)",
                 "insert into invoice (id, id_org) values (30, 5)",
                 "insert into invoice_rows (id, id_invoice) values (31, 30)",
                 "insert into invoice_rows (id, id_invoice) values (32, 30)",
                 // Logged by the old triggers: no partner.
                 "delete from prices where id = 24",
                 "delete from invoice_rows where id = 32",
             })
            kw::test::execSql(db, write, QString::fromUtf8(sql));
        kw::test::execSql(db, write,
                          QStringLiteral("update mail_package_sqls set sql_text = ? where table_name = "
                                         "'PRICES_HEADER_DEL'"),
                          {kw::Variant(serverRule)});
    }
    const ToolRun run = runTool({QStringLiteral("ensure"), QStringLiteral("--database"), path, QStringLiteral("--schema"),
                                 schemaDir(), QStringLiteral("--user"), kTechnical});
    ASSERT_EQ(run.code, 0) << run.out.toStdString();

    Database db;
    db.setDatabaseName(path);
    db.setUserName(kTechnical);
    db.open();
    EXPECT_GT(schemaVersion(db), before);
    for (const char *sql : {"delete from prices where id = 21", "delete from prices where id = 23",
                            "delete from invoice_rows where id = 31"})
        kw::test::execSql(db, write, QString::fromUtf8(sql));
    // A list for one client goes with its rows; that of everybody stays.
    kw::test::execSql(db, write, QStringLiteral("delete from prices where id_prices_header = 10"));
    kw::test::execSql(db, write, QStringLiteral("delete from prices_header where id = 10"));

    // What each table's "WR" rule sends to a partner, as the ids of the entries.
    const auto sent = [&db](const char *table, qint64 partner) {
        const QString rule =
            kw::test::firstValue(db, readWords(),
                                 QStringLiteral("select s.sql_text from mail_package_sqls s join mail_message_types t on "
                                                "t.id = s.id_mail_package_types where t.char_code = 'WR' and "
                                                "s.table_name = ?"),
                                 {kw::Variant(QString::fromLatin1(table))})
                .toString();
        EXPECT_FALSE(rule.isEmpty()) << table;
        kw::fb::Transaction t(&db, readWords());
        kw::fb::Query q(&db, &t);
        q.setStartTransaction(true);
        q.setSQL(rule);
        q.setParam(QStringLiteral("last_sid"), kw::Variant(qint64(0)));
        q.setParam(QStringLiteral("current_sid"), kw::Variant(std::numeric_limits<qint64>::max()));
        if (rule.contains(QStringLiteral(":ID_ORG_TO")))
            q.setParam(QStringLiteral("ID_ORG_TO"), kw::Variant(partner));
        q.execQuery();
        QList<qint64> ids;
        for (; !q.eof(); q.next())
            ids << q.value(0).toInt64();
        q.close();
        t.commit();
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_EQ(sent("PRICES_DEL", 5), (QList<qint64>{21, 22, 23, 24}));
    EXPECT_EQ(sent("PRICES_DEL", 6), (QList<qint64>{23, 24}));
    EXPECT_EQ(sent("INVOICE_ROWS_DEL", 5), (QList<qint64>{31, 32}));
    EXPECT_EQ(sent("INVOICE_ROWS_DEL", 6), (QList<qint64>{32}));
    // The rule the exchange server wrote is its own: it still sends every deleted list.
    EXPECT_EQ(kw::test::firstValue(db, readWords(),
                                   QStringLiteral("select sql_text from mail_package_sqls where table_name = "
                                                  "'PRICES_HEADER_DEL'"))
                  .toString(),
              serverRule);
    EXPECT_EQ(sent("PRICES_HEADER_DEL", 6), (QList<qint64>{10}));
    EXPECT_EQ(kw::test::firstValue(db, readWords(), QStringLiteral("select id_org from prices_header_del where id = 10"))
                  .toInt64(),
              5);
}

// The price lists a database holds when it is upgraded to the partner marks, from
// the release before them (29) and from the release that brought them (30 as first
// shipped, which left a pharmacy's lists its own wherever its book held a retail
// row). A database that publishes lists keeps them; at a pharmacy each list goes to
// the wholesaler it came from, told by the price packages received and by its own
// requests, or is marked "not known"; a pharmacy whose wholesaler had its changes
// refused, or that has lists not known, asks for the price lists again. What a
// package of each wholesaler may then write, through the triggers applied packages
// meet.
TEST_F(DbToolTest, EnsureGivesTheListsAlreadyThereToTheirPublisher)
{
    const QStringList write{QStringLiteral("write"), QStringLiteral("read_committed"), QStringLiteral("rec_version")};
    const QString firstRelease = kw::test::earlierSchema(tmp, QStringLiteral("schema-30"), 30);
    // Every database starts as a copy of one made by the scripts before the marks.
    const QString empty29 = tmp.file(QStringLiteral("empty-29.fdb"));
    {
        Database db;
        db.setDatabaseName(empty29);
        db.setUserName(kTechnical);
        createSchemaDatabase(db, kw::test::earlierSchema(tmp, QStringLiteral("schema-29"), 29));
    }

    // Subscriber rows "id, name, type"; the own one is 1002 (a pharmacy) or 1001.
    const char *const pharmacyBook[] = {"1002, 'Аптека №1', 1", "1003, 'Аптека №2', 1", "1004, 'Аптека №3', 1",
                                        "0, 'Сервер обмена', 0", "1001, 'Склад', 2", "1005, 'Склад 2', 2"};
    struct Case
    {
        const char *name;
        qint64 own;
        QList<const char *> book;
        QList<const char *> facts; // further statements: points, requests
        // After the upgrade from 29 and from 30: "list:publisher" ("-" own), the holds
        // "partner:held_sid" of "WR", whether a change of hands was told, and whether a
        // package of 1001, then of 1005, may change a price of list 10 and then of list 11.
        const char *marks29, *marks30;
        const char *holds29, *holds30;
        bool told29, told30;
        bool list10by1001, list10by1005, list11by1005, list11by1001;
    };
    const QList<Case> cases{
        {"wholesaler",
         1001,
         {"1001, 'Склад', 2", "1002, 'Аптека', 1", "1005, 'Склад 2', 2"},
         {"execute procedure save_package_sync_time ('WR', 1002, 0, 40, current_timestamp)",
          "execute procedure save_package_sync_time ('WR', 1002, 1, 40, current_timestamp)"},
         "10:- 11:-", "10:- 11:-", "", "", false, false, false, false, false, false},
        // The first release gave this wholesaler's lists to the other wholesaler.
        {"wholesaler of another wholesaler", 1001, {"1001, 'Склад', 2", "1005, 'Склад 2', 2"}, {},
         "10:- 11:-", "10:- 11:-", "", "", false, true, false, false, false, false},
        {"no partners", 0, {}, {}, "10:- 11:-", "10:- 11:-", "", "", false, false, false, false, false, false},
        // Its own row, other pharmacies and the exchange server in its book.
        {"pharmacy of one wholesaler",
         1002,
         {pharmacyBook[0], pharmacyBook[1], pharmacyBook[2], pharmacyBook[3], pharmacyBook[4], pharmacyBook[5]},
         {"execute procedure save_package_sync_time ('WR', 1001, 1, 70, current_timestamp)"},
         "10:1001 11:1001", "10:1001 11:1001", "", "1001:0", true, true, true, false, false, true},
        // The first release gave its lists to its one wholesaler already.
        {"pharmacy without its own row", 1002, {"1001, 'Склад', 2"}, {},
         "10:1001 11:1001", "10:1001 11:1001", "", "", true, false, true, false, false, true},
        {"pharmacy of two wholesalers whose requests tell",
         1002,
         {pharmacyBook[0], pharmacyBook[1], pharmacyBook[4], pharmacyBook[5]},
         {"execute procedure save_package_sync_time ('WR', 1001, 1, 70, current_timestamp)",
          "execute procedure save_package_sync_time ('WR', 1005, 1, 90, current_timestamp)",
          "insert into preq (id, id_org) values (31, 1001)", "insert into preq_rows (id, id_preq, id_prices) values (32, 31, 21)",
          "insert into preq (id, id_org) values (33, 1005)", "insert into preq_rows (id, id_preq, id_prices) values (34, 33, 22)"},
         "10:1001 11:1005", "10:1001 11:1005", "", "1001:0 1005:0", true, true, true, false, true, false},
        // A request to each wholesaler from list 11 tells nothing.
        {"pharmacy of two wholesalers, nothing tells",
         1002,
         {pharmacyBook[0], pharmacyBook[4], pharmacyBook[5]},
         {"execute procedure save_package_sync_time ('WR', 1001, 1, 70, current_timestamp)",
          "execute procedure save_package_sync_time ('WR', 1005, 1, 90, current_timestamp)",
          "insert into preq (id, id_org) values (31, 1001)", "insert into preq_rows (id, id_preq, id_prices) values (32, 31, 22)",
          "insert into preq (id, id_org) values (33, 1005)", "insert into preq_rows (id, id_preq, id_prices) values (34, 33, 22)"},
         "10:-1 11:-1", "10:-1 11:-1", "1001:0 1005:0", "1001:0 1005:0", true, true, false, false, false, false},
    };
    const auto pathOf = [&](const Case &c, bool fromFirstRelease) {
        return tmp.file(QStringLiteral("marks-%1-%2.fdb")
                            .arg(QString::fromUtf8(c.name).replace(u' ', u'-'))
                            .arg(fromFirstRelease ? 30 : 29));
    };
    // The databases as they stood, then their upgrades, each step for all at once.
    QList<QStringList> toFirstRelease, toNow;
    for (const bool fromFirstRelease : {false, true}) {
        for (const Case &c : cases) {
            const QString path = pathOf(c, fromFirstRelease);
            ASSERT_TRUE(QFile::copy(empty29, path));
            QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            {
                Database db;
                db.setDatabaseName(path);
                db.setUserName(kTechnical);
                db.open();
                if (c.own != 0)
                    kw::test::execSql(db, write, QStringLiteral("update db_vars set my_id = %1").arg(c.own));
                for (const char *partner : c.book)
                    kw::test::execSql(db, write,
                                      QStringLiteral("insert into subscriber (id, name, subscriber_type) values (%1)")
                                          .arg(QString::fromUtf8(partner)));
                for (const char *sql : {"insert into prices_header (id, code) values (10, 'Л-10')",
                                        "insert into prices_header (id, code) values (11, 'Л-11')",
                                        "insert into prices (id, id_prices_header, price) values (21, 10, 1)",
                                        "insert into prices (id, id_prices_header, price) values (22, 11, 1)"})
                    kw::test::execSql(db, write, QString::fromUtf8(sql));
                for (const char *sql : c.facts)
                    kw::test::execSql(db, write, QString::fromUtf8(sql));
            }
            const auto ensure = [&](const QString &schema) {
                return QStringList{QStringLiteral("ensure"), QStringLiteral("--database"), path,
                                   QStringLiteral("--schema"), schema, QStringLiteral("--user"), kTechnical};
            };
            if (fromFirstRelease)
                toFirstRelease << ensure(firstRelease);
            toNow << ensure(schemaDir());
        }
    }
    for (const QList<QStringList> &step : {toFirstRelease, toNow}) {
        std::vector<std::unique_ptr<QProcess>> runs;
        for (const QStringList &args : step) {
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->setProcessChannelMode(QProcess::MergedChannels);
            runs.back()->start(toolPath(), args);
        }
        for (auto &run : runs) {
            ASSERT_TRUE(run->waitForFinished(240000));
            EXPECT_EQ(run->exitCode(), 0) << run->readAll().toStdString();
        }
    }

    for (const bool fromFirstRelease : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fromFirstRelease ? " (from 30)" : " (from 29)"));
            const QString path = pathOf(c, fromFirstRelease);
            Database db;
            db.setDatabaseName(path);
            db.setUserName(kTechnical);
            db.open();
            const auto text = [&](const char *sql) {
                const kw::Variant v = kw::test::firstValue(db, readWords(), QString::fromUtf8(sql));
                return v.isNull() ? QString() : v.toString();
            };
            EXPECT_EQ(text("select list(x, ' ') from (select h.id || ':' || coalesce(o.id_org, '-') x from prices_header h "
                           "left join prices_header_org o on o.id = h.id order by h.id)"),
                      QString::fromUtf8(fromFirstRelease ? c.marks30 : c.marks29));
            EXPECT_EQ(text("select list(x, ' ') from (select id_org || ':' || held_sid x from sync where package_type = "
                           "'WR' and held_sid is not null order by id_org)"),
                      QString::fromUtf8(fromFirstRelease ? c.holds30 : c.holds29));
            // The price tables are asked for, with the reason the request gives.
            if (!QString::fromUtf8(fromFirstRelease ? c.holds30 : c.holds29).isEmpty())
                EXPECT_EQ(kw::test::firstValue(db, readWords(),
                                               QStringLiteral("select count(*) from sync where held_sid is not null "
                                                              "and (held_reason is null or held_tables not "
                                                              "containing 'PRICES_HEADER_DEL')"))
                              .toInt(),
                          0);
            // Every change of hands is told; the lists not known in an error notice.
            const int changed = kw::test::firstValue(db, readWords(),
                                                     QStringLiteral("select count(*) from notify_logs where subject = "
                                                                    "'Издатели прайс-листов'"))
                                    .toInt();
            EXPECT_EQ(changed > 0, fromFirstRelease ? c.told30 : c.told29) << changed;
            if (QString::fromUtf8(fromFirstRelease ? c.marks30 : c.marks29).contains(QStringLiteral(":-1")))
                EXPECT_TRUE(text("select msg from notify_logs where notify_log_type = 1 and subject = 'Издатели "
                                 "прайс-листов'")
                                .contains(QStringLiteral("10 «Л-10», 11 «Л-11»")));

            // A price changed as a package of `sender` changes it; false when refused.
            const auto changes = [&](int sender, int price) {
                try {
                    kw::test::execSql(db, write,
                                      QStringLiteral("execute block as begin "
                                                     "rdb$set_context('USER_TRANSACTION', 'STID', %1); "
                                                     "update prices set price = price + 1 where id = %2; end")
                                          .arg(sender)
                                          .arg(price));
                    return true;
                } catch (const std::exception &e) {
                    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("другого подписчика")))
                        << e.what();
                    return false;
                }
            };
            EXPECT_EQ(changes(1001, 21), c.list10by1001);
            EXPECT_EQ(changes(1005, 21), c.list10by1005);
            EXPECT_EQ(changes(1005, 22), c.list11by1005);
            EXPECT_EQ(changes(1001, 22), c.list11by1001);
            // The user's own changes are never checked.
            kw::test::execSql(db, write, QStringLiteral("update prices set price = 7"));
            EXPECT_EQ(kw::test::firstValue(db, readWords(), QStringLiteral("select sum(price) from prices")).toDouble(),
                      14.0);
        }
    }
}

// The database of the README's command belongs to the account the program
// connects with and has a user who can log in.
TEST_F(DbToolTest, DocumentedEnsureMakesADatabaseTheProgramOpens)
{
    const QString path = tmp.file(QStringLiteral("readme.fdb"));
    const ToolRun made = runTool({QStringLiteral("ensure"), QStringLiteral("--database"), path});
    ASSERT_EQ(made.code, 0) << made.out.toStdString();
    auto db = connect(path);
    EXPECT_EQ(kw::test::firstValue(*db, readWords(), QStringLiteral("select trim(rdb$owner_name) from rdb$relations "
                                                                    "where rdb$relation_name = 'DB_USER'"))
                  .toString(),
              kTechnical);
    EXPECT_EQ(kw::test::firstValue(*db, readWords(), QStringLiteral("select count(*) from subscriber")).toInt(), 0);
    db->close();
    programRuns(path, passwordIn(made.out));
}

// While another program (here the interactive tool) has the database open, the
// tool says so in words, the engine's text after them, and changes nothing.
TEST_F(DbToolTest, DatabaseHeldByAnotherProgramIsNamedAsSuch)
{
    const QString path = tmp.file(QStringLiteral("held.fdb"));
    {
        Database db;
        db.setDatabaseName(path);
        db.setUserName(kTechnical);
        createSchemaDatabase(db, schemaCopy(QStringLiteral("schema-held"), 1));
    }
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-user"), kTechnical, path});
    ASSERT_TRUE(isql.waitForStarted());
    isql.write("select 'open' || 'ed' from rdb$database;\n");
    QByteArray seen;
    while (!seen.contains("opened") && isql.waitForReadyRead(30000))
        seen += isql.readAll();
    ASSERT_TRUE(seen.contains("opened")) << seen.constData();

    for (const QString &command : {QStringLiteral("version"), QStringLiteral("ensure")}) {
        SCOPED_TRACE(command.toStdString());
        const ToolRun run = runTool({command, QStringLiteral("--database"), path, QStringLiteral("--schema"), schemaDir()});
        EXPECT_EQ(run.code, 1);
        EXPECT_TRUE(run.out.startsWith(QStringLiteral("База данных уже открыта другой копией программы")))
            << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("lock"))) << run.out.toStdString();
    }
    isql.write("quit;\n");
    isql.closeWriteChannel();
    ASSERT_TRUE(isql.waitForFinished(30000));
    // Free again: the upgrade goes through.
    const ToolRun run = runTool({QStringLiteral("ensure"), QStringLiteral("--database"), path});
    EXPECT_EQ(run.code, 0) << run.out.toStdString();
    EXPECT_TRUE(leftovers(path).isEmpty());
}

// The program started by itself (a night run from cron, no scripts/start before
// it) on a database of the previous schema upgrades it the way ensure does, says
// so on standard error and in a notice, and keeps every row.
TEST_F(DbToolTest, ProgramStartedAloneUpgradesADatabaseOfThePreviousSchema)
{
    const QVector<SchemaScript> all = schemaScripts(schemaDir());
    ASSERT_GE(all.size(), 2);
    const int newest = all.last().number, previous = all[all.size() - 2].number;
    const QString path = tmp.file(QStringLiteral("previous.fdb"));
    const ToolRun made = runTool({QStringLiteral("create"), QStringLiteral("--database"), path, QStringLiteral("--schema"),
                                  schemaCopy(QStringLiteral("schema-previous"), previous)});
    ASSERT_EQ(made.code, 0) << made.out.toStdString();
    {
        auto db = connect(path);
        ASSERT_EQ(schemaVersion(*db), previous);
        kw::test::execSql(*db, {QStringLiteral("write"), QStringLiteral("read_committed")},
                          QStringLiteral("insert into ini (fsection, ident, fvalue) values ('KEEP', 'ME', 'значение')"));
    }
    const ToolRun run =
        runProgram(path, passwordIn(made.out), tmp.write(QStringLiteral("ok.pas"), "begin\nend.\n"));
    EXPECT_EQ(run.code, 0) << run.out.toStdString();
    const QString said = QStringLiteral("База данных %1 обновлена со схемы версии %2 до версии %3 (скрипты %3).")
                             .arg(path)
                             .arg(previous)
                             .arg(newest);
    EXPECT_TRUE(run.out.contains(said)) << run.out.toStdString();
    EXPECT_TRUE(leftovers(path).isEmpty()) << leftovers(path).join(' ').toStdString();
    auto db = connect(path);
    EXPECT_EQ(schemaVersion(*db), newest);
    EXPECT_EQ(kw::test::schemaObjects(*db), templateObjects());
    EXPECT_EQ(
        kw::test::firstValue(*db, readWords(), QStringLiteral("select fvalue from ini where ident = 'ME'")).toString(),
        QStringLiteral("значение"));
    EXPECT_EQ(kw::test::firstValue(*db, readWords(), QStringLiteral("select count(*) from notify_logs where msg = ?"),
                                   {kw::Variant(said)})
                  .toInt(),
              1);
}

// A database newer than the program is refused by every way in: the program's
// own start (status 3, its start-up script never runs), a script's ConnectToDB
// from a program working on another database (the script fails) and the tool's
// ensure. The database stays as it was.
TEST_F(DbToolTest, DatabaseNewerThanTheProgramIsRefusedByEveryRoute)
{
    const int newest = schemaScripts(schemaDir()).last().number;
    const QString newer = tmp.file(QStringLiteral("newer.fdb")), working = tmp.file(QStringLiteral("working.fdb"));
    const ToolRun madeNewer = runTool({QStringLiteral("create"), QStringLiteral("--database"), newer});
    ASSERT_EQ(madeNewer.code, 0) << madeNewer.out.toStdString();
    const ToolRun madeWorking = runTool({QStringLiteral("create"), QStringLiteral("--database"), working});
    ASSERT_EQ(madeWorking.code, 0) << madeWorking.out.toStdString();
    {
        auto db = connect(newer);
        kw::test::execSql(*db, {QStringLiteral("write"), QStringLiteral("read_committed")},
                          QStringLiteral("update db_vars set db_version = ?"), {kw::Variant(newest + 1)});
    }
    const QString refusal =
        QStringLiteral("База данных %1 имеет схему версии %2, а эта программа работает со схемой версии %3")
            .arg(newer)
            .arg(newest + 1)
            .arg(newest);
    const QByteArray ran = "begin\n  ShowMessage('скрипт выполнен');\nend.\n";
    const QByteArray connectThenRun = "begin\n  ConnectToDB(False, False, 'Администратор', '" +
                                      passwordIn(madeNewer.out).toUtf8() + "', '" + newer.toUtf8() +
                                      "');\n  ShowMessage('скрипт выполнен');\nend.\n";
    struct Route
    {
        const char *name;
        std::function<ToolRun()> run;
        int code;
    } routes[] = {
        {"start-up", [&] { return runProgram(newer, passwordIn(madeNewer.out), tmp.write(QStringLiteral("ran.pas"), ran)); },
         3},
        {"ConnectToDB",
         [&] {
             return runProgram(working, passwordIn(madeWorking.out),
                               tmp.write(QStringLiteral("connect.pas"), connectThenRun));
         },
         1},
        {"kwdbtool ensure", [&] { return runTool({QStringLiteral("ensure"), QStringLiteral("--database"), newer}); }, 1},
    };
    for (const Route &route : routes) {
        SCOPED_TRACE(route.name);
        const ToolRun run = route.run();
        EXPECT_EQ(run.code, route.code) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(refusal)) << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(QStringLiteral("скрипт выполнен"))) << run.out.toStdString();
        auto db = connect(newer);
        EXPECT_EQ(schemaVersion(*db), newest + 1);
    }
}

// The check every connection of the program passes, where it cannot bring the
// database to the program's schema: it refuses, says why and how to upgrade,
// and leaves the database at its version.
TEST_F(DbToolTest, SchemaCheckRefusesWhatItCannotUpgrade)
{
    const QVector<SchemaScript> all = schemaScripts(schemaDir());
    const int newest = all.last().number, previous = all[all.size() - 2].number;
    const QString broken = schemaCopy(
        QStringLiteral("schema-broken"), 0,
        {{QStringLiteral("%1_half.sql").arg(newest + 1, 4, 10, QLatin1Char('0')),
          "create table half_table (id integer);\ninsert into no_table values (1);\n"}});
    kw::test::FirebirdServer server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    std::unique_ptr<Database> holder;
    struct Case
    {
        const char *name;
        // Prepares the database; returns the connection parameters and the folder to check against.
        std::function<void(Database &params, QString &folder)> prepare;
        int found, needed;
        QString said;
    } cases[] = {
        {"no schema version",
         [&](Database &params, QString &folder) {
             const kw::test::TestDatabase copy(tmp, QStringLiteral("unnumbered.fdb"));
             copy.configure(params);
             kw::test::execSql(*copy.connect(), {QStringLiteral("write")},
                               QStringLiteral("update db_vars set db_version = 0"));
             folder = schemaDir();
         },
         0, newest, QStringLiteral("нет номера версии схемы (таблица DB_VARS)")},
        {"file held by another connection",
         [&](Database &params, QString &folder) {
             const QString path = tmp.file(QStringLiteral("held-previous.fdb"));
             params.setDatabaseName(path);
             params.setUserName(kTechnical);
             createSchemaDatabase(params, schemaCopy(QStringLiteral("schema-held-previous"), previous));
             params.close();
             folder = schemaDir();
             holder = connect(path);  // open while the check runs
         },
         previous, newest, QStringLiteral("База данных уже открыта другой копией программы")},
        {"failing script",
         [&](Database &params, QString &folder) {
             const kw::test::TestDatabase copy(tmp, QStringLiteral("failing.fdb"));
             copy.configure(params);
             folder = broken;
         },
         newest, newest + 1, QStringLiteral("%1_half.sql").arg(newest + 1, 4, 10, QLatin1Char('0'))},
        {"older database on a server",
         [&](Database &params, QString &folder) {
             server.configure(params, server.createDatabase(QStringLiteral("older.fdb")));
             params.open();
             kw::test::execSql(params, {QStringLiteral("write")}, QStringLiteral("update db_vars set db_version = ?"),
                               {kw::Variant(previous)});
             params.close();
             folder = schemaDir();
         },
         previous, newest, QStringLiteral("kwdbtool upgrade --database ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Database params;
        QString folder;
        c.prepare(params, folder);
        try {
            CheckDatabaseSchema(params, folder);
            ADD_FAILURE() << "not refused";
        } catch (const ESchemaMismatch &e) {
            EXPECT_EQ(e.Found, c.found);
            EXPECT_EQ(e.Needed, c.needed);
            EXPECT_TRUE(e.message().contains(c.said)) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::number(c.needed))) << e.message().toStdString();
        }
        EXPECT_FALSE(params.connected());
        params.open();
        EXPECT_EQ(schemaVersion(params), c.found);
        EXPECT_FALSE(hasTable(params, QStringLiteral("HALF_TABLE")));
        params.close();
        if (isEmbeddedDatabaseName(params.databaseName()))
            EXPECT_TRUE(leftovers(params.databaseName()).isEmpty());
    }
}

// A database file that is not whole is never taken for one to upgrade. One that
// holds nothing (an empty database, a file with no byte) is refused by version
// and upgrade with the reason, and ensure builds it again with its
// administrator, whole or not at all (killed halfway, the file still holds
// nothing). Somebody else's (also one with a DB_VARS of its own) is refused by
// every command and left as it was.
TEST_F(DbToolTest, FileThatIsNotWholeIsRefusedOrBuiltAgainButNeverUpgraded)
{
    int statements = 0;
    for (const SchemaScript &s : schemaScripts(schemaDir()))
        statements += statementCount(s.path);
    for (const NotWhole kind : kFileKinds) {
        SCOPED_TRACE(notWholeName(kind));
        const QString path = tmp.file(QStringLiteral("%1.fdb").arg(QLatin1String(notWholeName(kind))));
        {
            Database db;
            db.setDatabaseName(path);
            db.setUserName(kTechnical);
            makeNotWhole(db, kind);
        }
        const auto args = [&](const QString &command) {
            return QStringList{command, QStringLiteral("--database"), path, QStringLiteral("--schema"), schemaDir()};
        };
        for (const QString &command : {QStringLiteral("version"), QStringLiteral("upgrade")}) {
            SCOPED_TRACE(command.toStdString());
            const ToolRun run = runTool(args(command));
            EXPECT_EQ(run.code, 1) << run.out.toStdString();
            EXPECT_TRUE(run.out.contains(notWholeWords(kind))) << run.out.toStdString();
            EXPECT_TRUE(run.out.contains(path)) << run.out.toStdString();
            expectFileUntouched(path, kind);
        }
        if (foreign(kind)) {
            const ToolRun run = runTool(args(QStringLiteral("ensure")));
            EXPECT_EQ(run.code, 1) << run.out.toStdString();
            EXPECT_TRUE(run.out.contains(notWholeWords(kind))) << run.out.toStdString();
            expectUntouched(*connect(path), kind);
            EXPECT_TRUE(leftovers(path).isEmpty());
            continue;
        }
        bool killed = false;
        killAfterLines(args(QStringLiteral("ensure")), statements / 2, killed);
        ASSERT_TRUE(killed);
        expectFileUntouched(path, kind);
        const ToolRun made = runTool(args(QStringLiteral("ensure")));
        ASSERT_EQ(made.code, 0) << made.out.toStdString();
        EXPECT_TRUE(made.out.contains(QStringLiteral("created"))) << made.out.toStdString();
        EXPECT_TRUE(made.out.contains(QStringLiteral("it was made again"))) << made.out.toStdString();
        EXPECT_TRUE(leftovers(path).isEmpty()) << leftovers(path).join(' ').toStdString();
        // The database holds the users' password hashes: others may not read it.
        EXPECT_FALSE(QFileInfo(path).permissions() & QFile::ReadOther);
        {
            auto db = connect(path);
            EXPECT_EQ(schemaVersion(*db), schemaScripts(schemaDir()).last().number);
            EXPECT_EQ(kw::test::schemaObjects(*db), templateObjects());
            EXPECT_EQ(kw::test::firstValue(*db, readWords(), QStringLiteral("select count(*) from db_user")).toInt(), 1);
        }
        programRuns(path, passwordIn(made.out));
    }
}

// A file with no byte in it is built only when ensure may replace it safely:
// a regular file of the user who runs it. A link to such a file (the new
// database would take the link's place, wherever it pointed) and another user's
// file are refused with the reason and left as they are.
TEST_F(DbToolTest, FileWithNoByteIsBuiltOnlyWhenItIsARegularFileOfItsUser)
{
    const QString target = tmp.write(QStringLiteral("target.fdb"), QByteArray());
    const QString link = tmp.file(QStringLiteral("link.fdb"));
    ASSERT_TRUE(QFile::link(target, link));
    struct Case
    {
        const char *name;
        QString path, words;
    };
    std::vector<Case> cases = {{"link", link, QStringLiteral("символическая ссылка")}};
    const QString others = tmp.write(QStringLiteral("others.fdb"), QByteArray());
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(::chown(QFile::encodeName(others).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        cases.push_back({"another user's", others, QStringLiteral("принадлежит другому пользователю")});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool({QStringLiteral("ensure"), QStringLiteral("--database"), c.path,
                                     QStringLiteral("--schema"), schemaDir()});
        EXPECT_EQ(run.code, 1) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(c.words)) << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(QStringLiteral("created"))) << run.out.toStdString();
        EXPECT_TRUE(leftovers(c.path).isEmpty()) << leftovers(c.path).join(' ').toStdString();
    }
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
    EXPECT_EQ(QFileInfo(target).size(), 0);
    EXPECT_EQ(QFileInfo(others).size(), 0);
}

// Two ensure on one database file (missing, or with no byte in it): while the
// first creates it (held after its first script), the second says that another
// program is at work on it, ends 1 and changes nothing. The first, killed there,
// leaves what was there before, and the next ensure builds the database.
TEST_F(DbToolTest, SecondEnsureWhileTheFirstCreatesIsToldSo)
{
    const QString demo = kw::test::sourceDir() + QStringLiteral("/db/demo");
    for (const bool zeroBytes : {false, true}) {
        SCOPED_TRACE(zeroBytes ? "zero bytes" : "missing");
        const QString path = tmp.file(zeroBytes ? QStringLiteral("zero.fdb") : QStringLiteral("missing.fdb"));
        if (zeroBytes)
            tmp.write(QStringLiteral("zero.fdb"), QByteArray());
        const QStringList args = {QStringLiteral("ensure"), QStringLiteral("--database"), path, QStringLiteral("--schema"),
                                  schemaDir(),           QStringLiteral("--demo"),     demo};
        const auto unchanged = [&] {
            if (zeroBytes)
                expectFileUntouched(path, NotWhole::ZeroBytes);
            else
                EXPECT_FALSE(QFileInfo::exists(path));
        };
        QProcess first;
        ASSERT_NO_FATAL_FAILURE(startHeld(first, args, QString::fromLatin1(kScriptAppliedStop) + QStringLiteral(":1")));
        const ToolRun second = runTool(args);
        EXPECT_EQ(second.code, 1) << second.out.toStdString();
        EXPECT_TRUE(second.out.contains(QStringLiteral("База данных уже создаётся или обновляется другой программой")))
            << second.out.toStdString();
        EXPECT_FALSE(second.out.contains(QStringLiteral("created ") + path)) << second.out.toStdString();
        EXPECT_EQ(first.state(), QProcess::Running);
        unchanged();
        kw::test::KillNow(first);
        first.waitForFinished(30000);
        unchanged();
        const ToolRun next = runTool(args);
        ASSERT_EQ(next.code, 0) << next.out.toStdString();
        EXPECT_TRUE(next.out.contains(QStringLiteral("created"))) << next.out.toStdString();
        EXPECT_TRUE(leftovers(path).isEmpty()) << leftovers(path).join(' ').toStdString();
        EXPECT_EQ(schemaVersion(*connect(path)), schemaScripts(schemaDir()).last().number);
    }
}

// The program on a database that holds no schema to work with (nothing in it,
// not even a byte of its file, or somebody else's tables without a schema
// version, a DB_VARS of their own among them) says why, which version it
// needs and what to do, on every way in, before it reads a table the database
// lacks: an unattended start with a script or with -dispatchmail ends with status
// 3 and runs nothing, a script's ConnectToDB fails with it. The database stays as
// it was.
TEST_F(DbToolTest, ProgramRefusesADatabaseWithoutSchemaOnEveryRoute)
{
    const QString working = tmp.file(QStringLiteral("working.fdb"));
    const ToolRun madeWorking = runTool({QStringLiteral("create"), QStringLiteral("--database"), working});
    ASSERT_EQ(madeWorking.code, 0) << madeWorking.out.toStdString();
    const QString needed = QStringLiteral("нужна база со схемой версии %1").arg(schemaScripts(schemaDir()).last().number);
    for (const NotWhole kind : kFileKinds) {
        SCOPED_TRACE(notWholeName(kind));
        const QString path = tmp.file(QStringLiteral("%1.fdb").arg(QLatin1String(notWholeName(kind))));
        {
            Database db;
            db.setDatabaseName(path);
            db.setUserName(kTechnical);
            makeNotWhole(db, kind);
        }
        const QByteArray ran = "begin\n  ShowMessage('скрипт выполнен');\nend.\n";
        const QByteArray connectThenRun = "begin\n  ConnectToDB(False, False, 'Администратор', 'пароль', '" +
                                          path.toUtf8() + "');\n  ShowMessage('скрипт выполнен');\nend.\n";
        struct Route
        {
            const char *name;
            std::function<ToolRun()> run;
            int code;
        } routes[] = {
            {"start-up", [&] { return runProgram(path, QStringLiteral("пароль"), tmp.write(QStringLiteral("ran.pas"), ran)); },
             3},
            {"-dispatchmail",
             [&] {
                 return runProgram(path, QStringLiteral("пароль"), QString(),
                                   {QStringLiteral("-dispatchmail"), QStringLiteral("-EXIT")});
             },
             3},
            {"ConnectToDB",
             [&] {
                 return runProgram(working, passwordIn(madeWorking.out),
                                   tmp.write(QStringLiteral("connect.pas"), connectThenRun));
             },
             1},
        };
        for (const Route &route : routes) {
            SCOPED_TRACE(route.name);
            const ToolRun run = route.run();
            EXPECT_EQ(run.code, route.code) << run.out.toStdString();
            EXPECT_TRUE(run.out.contains(notWholeWords(kind))) << run.out.toStdString();
            EXPECT_TRUE(run.out.contains(needed)) << run.out.toStdString();
            EXPECT_FALSE(run.out.contains(QStringLiteral("DB_USER"))) << run.out.toStdString();
            EXPECT_FALSE(run.out.contains(QStringLiteral("скрипт выполнен"))) << run.out.toStdString();
            expectFileUntouched(path, kind);
        }
    }
}

// Through a Firebird server, as an office of several workstations runs it: the technical
// account exists on the server with the right to create databases.
class DbToolServerTest : public DbToolTest
{
protected:
    void SetUp() override
    {
        DbToolTest::SetUp();
        if (IsSkipped())
            return;
        server->addUser(kTechnical, kTechnicalPassword, true);
        ASSERT_TRUE(server->start()) << server->errorString().toStdString();
    }
    // The database's file in the server's folder and the name that reaches it.
    QString serverPath(const QString &file) const { return server->root() + QLatin1Char('/') + file; }
    QString name(const QString &file) const { return server->connectionString(serverPath(file)); }
    QStringList args(const QString &command, const QString &file, const QStringList &more = {}) const
    {
        return QStringList{command, QStringLiteral("--database"), name(file), QStringLiteral("--password"),
                           kTechnicalPassword} +
               more;
    }
    std::unique_ptr<Database> open(const QString &file) const
    {
        auto db = std::make_unique<Database>();
        db->setDatabaseName(name(file));
        db->setUserName(kTechnical);
        db->setPassword(kTechnicalPassword);
        db->setRestoreWait(-1);
        db->open();
        return db;
    }
    // The checks of a database the tool made whole.
    void expectWhole(const QString &file)
    {
        auto db = open(file);
        EXPECT_EQ(schemaVersion(*db), schemaScripts(schemaDir()).last().number);
        EXPECT_EQ(kw::test::schemaObjects(*db), templateObjects());
        EXPECT_EQ(kw::test::firstValue(*db, readWords(), QStringLiteral("select count(*) from db_user")).toInt(), 1);
        EXPECT_FALSE(hasTable(*db, unfinishedMarkTable()));
    }

    // The program started through the server with the administrator and a start-up script.
    ToolRun runProgramThrough(const QString &file, const QString &password)
    {
        const QString script = tmp.write(QStringLiteral("ok.pas"), "begin\nend.\n");
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), tmp.path());
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        p.setProcessEnvironment(env);
        p.start(kw::test::binaryDir() + QStringLiteral("/bin/kavit-whs"),
                {QStringLiteral("-SERVER"), QStringLiteral("127.0.0.1"), QStringLiteral("-PORT"),
                 QString::number(server->port()), QStringLiteral("-DATABASE"), serverPath(file),
                 QStringLiteral("-USER"), QStringLiteral("Администратор"), QStringLiteral("-PASSWORD"), password,
                 QStringLiteral("-SCRIPT"), script, QStringLiteral("-EXIT")});
        EXPECT_TRUE(p.waitForFinished(120000));
        return {p.exitCode(), QString::fromUtf8(p.readAll())};
    }

    static inline const QString kTechnicalPassword = QStringLiteral("kavitwhs");
    std::unique_ptr<kw::test::FirebirdServer> server = std::make_unique<kw::test::FirebirdServer>();
};

// ensure makes a missing database through the server, a second ensure finds it at the
// newest version, and the program logs in to it through the server.
TEST_F(DbToolServerTest, EnsureCreatesAndUpgradesThroughTheServerAndTheProgramLogsIn)
{
    const ToolRun made = runTool(args(QStringLiteral("ensure"), QStringLiteral("office.fdb")));
    ASSERT_EQ(made.code, 0) << made.out.toStdString();
    EXPECT_TRUE(made.out.contains(QStringLiteral("created"))) << made.out.toStdString();
    expectWhole(QStringLiteral("office.fdb"));
    {
        auto db = open(QStringLiteral("office.fdb"));
        EXPECT_EQ(kw::test::firstValue(*db, readWords(), QStringLiteral("select trim(rdb$owner_name) from "
                                                                        "rdb$relations where rdb$relation_name = "
                                                                        "'DB_USER'"))
                      .toString(),
                  kTechnical);
    }
    const ToolRun again = runTool(args(QStringLiteral("ensure"), QStringLiteral("office.fdb")));
    ASSERT_EQ(again.code, 0) << again.out.toStdString();
    EXPECT_FALSE(again.out.contains(QStringLiteral("created"))) << again.out.toStdString();
    const ToolRun version = runTool(args(QStringLiteral("version"), QStringLiteral("office.fdb")));
    EXPECT_EQ(version.out.trimmed(), QString::number(schemaScripts(schemaDir()).last().number));
    // create does not touch a database that is there.
    const ToolRun create = runTool(args(QStringLiteral("create"), QStringLiteral("office.fdb")));
    EXPECT_EQ(create.code, 1) << create.out.toStdString();
    expectWhole(QStringLiteral("office.fdb"));

    const ToolRun run = runProgramThrough(QStringLiteral("office.fdb"), passwordIn(made.out));
    EXPECT_EQ(run.code, 0) << run.out.toStdString();
}

// A creation through the server killed anywhere leaves no database to work with: the
// other commands refuse what it left, and the next ensure builds the database whole.
TEST_F(DbToolServerTest, KilledCreationIsMadeAgainByTheNextEnsure)
{
    int statements = 0;
    for (const SchemaScript &s : schemaScripts(schemaDir()))
        statements += statementCount(s.path);
    for (const KillPoint point : {KillPoint::FirstStatement, KillPoint::Halfway, KillPoint::Administrator}) {
        SCOPED_TRACE(kPointNames[int(point)]);
        const QString file = QStringLiteral("killed-%1.fdb").arg(int(point));
        bool killed = false;
        killAfterLines(args(QStringLiteral("ensure"), file), linesBefore(point, statements), killed);
        ASSERT_TRUE(killed);
        if (QFileInfo::exists(serverPath(file))) {
            const ToolRun upgrade = runTool(args(QStringLiteral("upgrade"), file));
            EXPECT_EQ(upgrade.code, 1) << upgrade.out.toStdString();
            EXPECT_TRUE(upgrade.out.contains(QStringLiteral("прерванного создания"))) << upgrade.out.toStdString();
        }
        const ToolRun next = runTool(args(QStringLiteral("ensure"), file));
        ASSERT_EQ(next.code, 0) << next.out.toStdString();
        EXPECT_TRUE(next.out.contains(QStringLiteral("created"))) << next.out.toStdString();
        EXPECT_FALSE(passwordIn(next.out).isEmpty());
        expectWhole(file);
    }
}

// A script that fails during a creation through the server leaves no database behind.
TEST_F(DbToolServerTest, FailedCreationLeavesNoDatabase)
{
    const QString schema =
        schemaCopy(QStringLiteral("schema-bad"), 0, {{QStringLiteral("9999_bad.sql"), "create table t_bad (x nonsense);\n"}});
    const ToolRun run = runTool(args(QStringLiteral("ensure"), QStringLiteral("bad.fdb"),
                                     {QStringLiteral("--schema"), schema}));
    EXPECT_EQ(run.code, 1) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("9999_bad.sql"))) << run.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(serverPath(QStringLiteral("bad.fdb"))));
}

// A creation through the server killed between the database's creation and its
// mark leaves a database holding nothing. It is never taken for a database to
// upgrade: version and upgrade refuse it with the reason, the program refuses it
// with the schema sentence (status 3), and the next ensure builds it again with
// its administrator, whose password it prints.
TEST_F(DbToolServerTest, CreationKilledBeforeItsMarkIsRefusedThenMadeAgain)
{
    const QString file = QStringLiteral("unmarked.fdb");
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KW_STOP_AT"), QString::fromLatin1(kCreatedUnmarkedStop));
    tool.setProcessEnvironment(env);
    tool.start(toolPath(), args(QStringLiteral("ensure"), file));
    QByteArray err;
    ASSERT_TRUE(kw::test::KillAtStopPoint(tool, QString::fromLatin1(kCreatedUnmarkedStop), err))
        << err.constData() << tool.readAllStandardOutput().constData();
    ASSERT_TRUE(QFileInfo::exists(serverPath(file)));
    expectUntouched(*open(file), NotWhole::Empty);

    for (const QString &command : {QStringLiteral("version"), QStringLiteral("upgrade")}) {
        SCOPED_TRACE(command.toStdString());
        const ToolRun run = runTool(args(command, file));
        EXPECT_EQ(run.code, 1) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(notWholeWords(NotWhole::Empty))) << run.out.toStdString();
        expectUntouched(*open(file), NotWhole::Empty);
    }
    const ToolRun refused = runProgramThrough(file, QStringLiteral("пароль"));
    EXPECT_EQ(refused.code, 3) << refused.out.toStdString();
    EXPECT_TRUE(refused.out.contains(notWholeWords(NotWhole::Empty))) << refused.out.toStdString();
    EXPECT_FALSE(refused.out.contains(QStringLiteral("DB_USER"))) << refused.out.toStdString();

    const ToolRun next = runTool(args(QStringLiteral("ensure"), file));
    ASSERT_EQ(next.code, 0) << next.out.toStdString();
    EXPECT_TRUE(next.out.contains(QStringLiteral("created"))) << next.out.toStdString();
    const QString password = passwordIn(next.out);
    ASSERT_FALSE(password.isEmpty()) << next.out.toStdString();
    expectWhole(file);
    const ToolRun run = runProgramThrough(file, password);
    EXPECT_EQ(run.code, 0) << run.out.toStdString();
}

// Somebody else's database on the server (a table with its rows, no schema
// version; also a DB_VARS of its own without DB_VERSION) is refused by every
// command and by the program (status 3), and never dropped or changed.
TEST_F(DbToolServerTest, ForeignDatabaseIsRefusedAndKept)
{
    for (const NotWhole kind : {NotWhole::Foreign, NotWhole::ForeignVars}) {
        SCOPED_TRACE(notWholeName(kind));
        const QString file = QStringLiteral("%1.fdb").arg(QLatin1String(notWholeName(kind)));
        {
            Database db;
            db.setDatabaseName(name(file));
            db.setUserName(kTechnical);
            db.setPassword(kTechnicalPassword);
            db.setRestoreWait(-1);
            makeNotWhole(db, kind);
        }
        for (const QString &command : {QStringLiteral("version"), QStringLiteral("upgrade"), QStringLiteral("ensure")}) {
            SCOPED_TRACE(command.toStdString());
            const ToolRun run = runTool(args(command, file));
            EXPECT_EQ(run.code, 1) << run.out.toStdString();
            EXPECT_TRUE(run.out.contains(notWholeWords(kind))) << run.out.toStdString();
            expectUntouched(*open(file), kind);
        }
        const ToolRun refused = runProgramThrough(file, QStringLiteral("пароль"));
        EXPECT_EQ(refused.code, 3) << refused.out.toStdString();
        EXPECT_TRUE(refused.out.contains(notWholeWords(kind))) << refused.out.toStdString();
        expectUntouched(*open(file), kind);
    }
}

// Two ensure on one missing database through the server: while the first
// creates it (held before its mark, and after its first script), the second
// says that another program is at work on it, ends 1 and never drops it; create
// says it exists. The first, killed there, leaves an unfinished database that
// the next ensure makes again.
TEST_F(DbToolServerTest, SecondEnsureWhileTheFirstCreatesIsToldSoAndDropsNothing)
{
    const QStringList demo = {QStringLiteral("--demo"), kw::test::sourceDir() + QStringLiteral("/db/demo")};
    const QString stops[] = {QString::fromLatin1(kCreatedUnmarkedStop),
                             QString::fromLatin1(kScriptAppliedStop) + QStringLiteral(":1")};
    for (const QString &stop : stops) {
        SCOPED_TRACE(stop.toStdString());
        const QString file = QStringLiteral("race-%1.fdb").arg(stop.section(QLatin1Char(':'), 0, 0));
        const bool marked = stop != QLatin1String(kCreatedUnmarkedStop);
        QProcess first;
        ASSERT_NO_FATAL_FAILURE(startHeld(first, args(QStringLiteral("ensure"), file, demo), stop));
        const ToolRun second = runTool(args(QStringLiteral("ensure"), file, demo));
        EXPECT_EQ(second.code, 1) << second.out.toStdString();
        EXPECT_TRUE(second.out.contains(QStringLiteral("База данных уже создаётся или обновляется другой программой")))
            << second.out.toStdString();
        EXPECT_FALSE(second.out.contains(QStringLiteral("unfinished"))) << second.out.toStdString();
        EXPECT_FALSE(second.out.contains(QStringLiteral("created ") + name(file))) << second.out.toStdString();
        const ToolRun create = runTool(args(QStringLiteral("create"), file));
        EXPECT_EQ(create.code, 1) << create.out.toStdString();
        EXPECT_TRUE(create.out.contains(QStringLiteral("База данных уже существует"))) << create.out.toStdString();
        EXPECT_EQ(first.state(), QProcess::Running);
        EXPECT_EQ(hasTable(*open(file), unfinishedMarkTable()), marked);
        kw::test::KillNow(first);
        first.waitForFinished(30000);
        const ToolRun next = runTool(args(QStringLiteral("ensure"), file, demo));
        ASSERT_EQ(next.code, 0) << next.out.toStdString();
        EXPECT_TRUE(next.out.contains(QStringLiteral("it was made again"))) << next.out.toStdString();
        expectWhole(file);
    }
}
