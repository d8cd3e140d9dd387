// The schema scripts: the interactive tool runs them unchanged, and the
// upgrade applies only scripts newer than the database's recorded version.
#include "platform/fb/Query.h"
#include "platform/fb/SchemaScripts.h"
#include "support/FbSql.h"
#include "support/FbTestDatabase.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace kw;
using namespace kw::fb;

namespace {

class SchemaTest : public kw::test::TempDirTest
{
protected:
    QString schemaDir() const { return kw::test::sourceDir() + QStringLiteral("/db/schema"); }

    QString isql(const QStringList &args, const QByteArray &input = {})
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("isql-fb"), args);
        p.write(input);
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0);
        return QString::fromUtf8(p.readAll());
    }
    QString objectsOf(const QString &path)
    {
        Database db;
        db.setDatabaseName(path);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.open();
        return kw::test::schemaObjects(db);
    }
};

}  // namespace

TEST_F(SchemaTest, InteractiveToolRunsTheScriptsUnchanged)
{
    const QString path = tmp.file(QStringLiteral("by_isql.fdb"));
    isql({QStringLiteral("-q")},
         QStringLiteral("create database '%1' user 'SYSDBA' default character set WIN1251;\nquit;\n").arg(path).toUtf8());
    for (const SchemaScript &s : schemaScripts(schemaDir())) {
        const QString out = isql({QStringLiteral("-q"), QStringLiteral("-bail"), QStringLiteral("-user"),
                                  QStringLiteral("SYSDBA"), QStringLiteral("-i"), s.path, path});
        EXPECT_TRUE(out.trimmed().isEmpty()) << s.path.toStdString() << ": " << out.toStdString();
    }
    // The same objects and version as the database the project's runner builds (read
    // from a copy: other test processes copy the template at the same time, and a
    // database file is open in one embedded engine only).
    const kw::test::TestDatabase built(tmp, QStringLiteral("by_runner.fdb"));
    EXPECT_EQ(objectsOf(path), objectsOf(built.path()));
    Database db;
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    EXPECT_EQ(schemaVersion(db), schemaScripts(schemaDir()).last().number);
}

TEST_F(SchemaTest, UpgradeAppliesOnlyNewerScripts)
{
    QDir().mkpath(tmp.file(QStringLiteral("schema")));
    const QVector<SchemaScript> scripts = schemaScripts(schemaDir());
    for (const SchemaScript &s : scripts)
        QFile::copy(s.path, tmp.file(QStringLiteral("schema/") + QFileInfo(s.path).fileName()));
    const int last = scripts.last().number;
    const QString next = QStringLiteral("%1").arg(last + 1, 4, 10, QLatin1Char('0'));
    tmp.write(QStringLiteral("schema/%1_extra.sql").arg(next),
              QStringLiteral("create table extra_table (id integer);\n"
                             "insert into extra_table values (1);\n"
                             "update db_vars set db_version = %1;\n"
                             "commit;\n").arg(last + 1).toUtf8());

    kw::test::TestDatabase base(tmp);
    Database db;
    base.configure(db);
    db.open();
    EXPECT_EQ(schemaVersion(db), last);
    EXPECT_EQ(upgradeSchema(db, tmp.file(QStringLiteral("schema"))), QVector<int>{last + 1});
    EXPECT_EQ(schemaVersion(db), last + 1);
    EXPECT_TRUE(upgradeSchema(db, tmp.file(QStringLiteral("schema"))).isEmpty());

    // A failing script names itself, the statement and its line, and records no version.
    tmp.write(QStringLiteral("schema/%1_bad.sql").arg(last + 2, 4, 10, QLatin1Char('0')),
              QByteArray("create table ok_table (id integer);\n\ninsert into no_table values (1);\n"));
    try {
        upgradeSchema(db, tmp.file(QStringLiteral("schema")));
        FAIL();
    } catch (const FbError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("_bad.sql"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("оператор 2 (строка 3)"))) << e.message().toStdString();
    }
    EXPECT_EQ(schemaVersion(db), last + 1);

    tmp.write(QStringLiteral("schema/%1_twin.sql").arg(last + 1, 4, 10, QLatin1Char('0')), QByteArray("commit;"));
    EXPECT_THROW(schemaScripts(tmp.file(QStringLiteral("schema"))), FbError);
}

TEST_F(SchemaTest, ToolCreatesThenUpgrades)
{
    const QString tool = kw::test::binaryDir() + QStringLiteral("/bin/kwdbtool");
    if (!QFile::exists(tool))
        GTEST_SKIP() << "kwdbtool is not built";
    auto runTool = [&](const QStringList &args, int &code) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(tool, args);
        EXPECT_TRUE(p.waitForFinished(60000));
        code = p.exitCode();
        return QString::fromUtf8(p.readAll());
    };
    const QString path = tmp.file(QStringLiteral("tool.fdb"));
    const QStringList common = {QStringLiteral("--database"), path, QStringLiteral("--schema"), schemaDir()};
    int code = -1;
    QString out = runTool(QStringList{QStringLiteral("ensure")} + common, code);
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("created"))) << out.toStdString();
    // A second ensure has nothing to do and says so.
    out = runTool(QStringList{QStringLiteral("ensure")} + common, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.trimmed(), QStringLiteral("%1 already at version %2").arg(path).arg(schemaScripts(schemaDir()).last().number));
    out = runTool(QStringList{QStringLiteral("version")} + common, code);
    EXPECT_EQ(out.trimmed().split(QLatin1Char('\n')).last().trimmed().toInt(), schemaScripts(schemaDir()).last().number);
    out = runTool({QStringLiteral("version"), QStringLiteral("--database"), tmp.file(QStringLiteral("none.fdb"))}, code);
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(out.trimmed().isEmpty());
}

// Each script records its own number: a script that took another's number and
// was renumbered, but still records the old one, would make every later start
// apply it again.
TEST_F(SchemaTest, EveryScriptRecordsItsOwnNumber)
{
    static const QRegularExpression versionSet(QStringLiteral("DB_VERSION\\s*=\\s*(\\d+)"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression firstRow(QStringLiteral("INSERT INTO DB_VARS[^;]*,\\s*(\\d+)\\s*\\)\\s*;"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QVector<SchemaScript> scripts = schemaScripts(schemaDir());
    ASSERT_FALSE(scripts.isEmpty());
    for (const SchemaScript &s : scripts) {
        QFile f(s.path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << s.path.toStdString();
        const QString text = QString::fromUtf8(f.readAll());
        int recorded = -1;
        for (auto it = versionSet.globalMatch(text); it.hasNext();)
            recorded = it.next().captured(1).toInt();
        // The first script makes the row: its version is the last value inserted.
        const QRegularExpressionMatch inserted = firstRow.match(text);
        if (recorded < 0 && inserted.hasMatch())
            recorded = inserted.captured(1).toInt();
        EXPECT_EQ(recorded, s.number) << s.path.toStdString();
    }
}

// Another program's table DB_VARS is not a schema version: without DB_VERSION,
// or with a DB_VERSION that holds no whole number, the database holds objects
// but no version (foreign), and reading it raises nothing. A file with no byte
// in it holds nothing and is not opened.
TEST_F(SchemaTest, OnlyAWholeNumberDbVersionIsASchemaVersion)
{
    struct Case
    {
        const char *name;
        QString table;
        QString row;
        int version;
    } cases[] = {
        {"no DB_VERSION", QStringLiteral("name varchar(40), val varchar(200)"), QStringLiteral("'a', 'b'"), 0},
        {"text", QStringLiteral("db_version varchar(20)"), QStringLiteral("'вторая'"), 0},
        {"fraction", QStringLiteral("db_version numeric(9, 2)"), QStringLiteral("7.5"), 0},
        {"smallint", QStringLiteral("db_version smallint"), QStringLiteral("7"), 7},
        {"bigint", QStringLiteral("db_version bigint"), QStringLiteral("7"), 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Database db;
        db.setDatabaseName(tmp.file(QStringLiteral("%1.fdb").arg(QLatin1String(c.name))));
        db.setUserName(QStringLiteral("SYSDBA"));
        db.createDatabase();
        kw::test::execSql(db, {QStringLiteral("write")}, QStringLiteral("create table db_vars (%1)").arg(c.table));
        kw::test::execSql(db, {QStringLiteral("write")}, QStringLiteral("insert into db_vars values (%1)").arg(c.row));
        EXPECT_EQ(schemaVersion(db), c.version);
        const SchemaState state = schemaState(db);
        EXPECT_EQ(state.version, c.version);
        EXPECT_EQ(state.foreign(), c.version == 0);
    }
    Database zero;
    zero.setDatabaseName(tmp.write(QStringLiteral("zero.fdb"), QByteArray()));
    zero.setUserName(QStringLiteral("SYSDBA"));
    const SchemaState state = openSchemaState(zero);
    EXPECT_TRUE(state.empty);
    EXPECT_TRUE(state.unfinished());
    EXPECT_FALSE(zero.connected());
}
