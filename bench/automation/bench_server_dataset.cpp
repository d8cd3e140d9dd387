// A client mirrors an outside list of 50,000 goods into a table through the
// server dataset (Sort on CODE, then SetKey / Update / CurrentKeysCheck per row,
// then CurrentKeysDeleteNotUsed), side by side with isql-fb running
// "update or insert ... matching (CODE)" for the same rows and one delete of the
// rows the list no longer has. Each side starts from its own copy of the same
// table; the ratio (ours / isql-fb) is printed at the end. The server dataset
// commits every post (as its clients expect), so the run is made twice: with the
// database's forced writes on (as databases are created), and off, which shows
// the work without the disk flushes of those commits.
#include "automation/SRVDatasetUnit.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"
#include "support/BenchSupport.h"
#include "support/FbBenchSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

using namespace kw;
using kw::bench::runIsql;

namespace {

constexpr int kTableRows = 50000;  // codes 0 .. 49,999 in the table at the start
constexpr int kListFirst = 5000;   // the list: codes 5,000 .. 54,999
constexpr int kListRows = 50000;

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString dbPath(const char *name) { return workDir().filePath(QString::fromLatin1(name)); }

QString codeOf(int i) { return QStringLiteral("G%1").arg(i, 6, 10, QLatin1Char('0')); }
// Every tenth row of the list has a new name.
QString tableName(int i) { return QStringLiteral("Товар номер %1").arg(i); }
QString listName(int i) { return i % 10 == 0 ? QStringLiteral("Товар новый %1").arg(i) : tableName(i); }

// A fresh database with the table filled with its starting rows.
void createDatabase(const QString &path, bool forcedWrites)
{
    kw::bench::createBenchDatabase(
        path, {QStringLiteral("create sequence GEN_BENCH"),
               QStringLiteral("create table GOODS_B (ID bigint not null primary key, CODE varchar(20), "
                              "NAME varchar(100), ISDEL smallint default 0)"),
               QStringLiteral("create unique index GOODS_B_CODE on GOODS_B (CODE)"),
               QStringLiteral("create trigger GOODS_B_BI for GOODS_B before insert as begin "
                              "if (new.ID is null) then new.ID = next value for GEN_BENCH; end")});
    fb::Database db;
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    fb::Transaction t(&db, {QStringLiteral("write"), QStringLiteral("concurrency"), QStringLiteral("wait")});
    t.start();
    fb::Query q(&db, &t);
    q.setSQL(QStringLiteral("insert into GOODS_B (CODE, NAME) values (?, ?)"));
    for (int i = 0; i < kTableRows; ++i) {
        q.setParam(0, codeOf(i));
        q.setParam(1, tableName(i));
        q.execQuery();
    }
    t.commit();
    db.close();
    if (!forcedWrites)
        QProcess::execute(QStringLiteral("gfix"), {QStringLiteral("-write"), QStringLiteral("async"),
                                                   QStringLiteral("-user"), QStringLiteral("SYSDBA"), path});
}

// The server dataset with its login check answered: the benchmark has no root object.
class BenchDataset : public TSRVDataset
{
public:
    BenchDataset(fb::Database &db, fb::Transaction &read)
    {
        FibDataset()->setDatabase(&db);
        FibDataset()->setTransaction(&read);
        UpdateTransaction()->setDefaultDatabase(&db);
        FibDataset()->setUpdateTransaction(UpdateTransaction());
    }
    void CheckSRV() override {}
    bool IsSRVConnected() override { return true; }
};

int mirrorWithServerDataset(const QString &path)
{
    fb::Database db;
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    fb::Transaction read(&db, {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                               QStringLiteral("read_committed")});
    int deleted = 0;
    {
        BenchDataset ds(db, read);
        ds.SetSQLText(QStringLiteral("select ID, CODE, NAME from GOODS_B"));
        ds.ReadOnly = false;
        ds.SetUpdateTableName(QStringLiteral("GOODS_B"));
        ds.SetKeyFields(QStringLiteral("ID"));
        ds.SetActive(true);
        ds.Sort(QStringLiteral("CODE"));
        ds.SetFieldNamesForUpdate(QStringLiteral("NAME"));
        ds.CurrentKeysInit(QStringLiteral("CODE"));
        for (int i = kListFirst; i < kListFirst + kListRows; ++i) {
            ds.SetKey(QStringLiteral("CODE"), codeOf(i));
            ds.Update(listName(i));
            ds.CurrentKeysCheck();
        }
        deleted = ds.CurrentKeysDeleteNotUsed();
        ds.Close();
    }
    if (read.active())
        read.commit();
    db.close();
    return deleted;
}

QString isqlScript()
{
    static QString path;
    if (path.isEmpty()) {
        QByteArray s = "SET AUTODDL OFF;\n";
        for (int i = kListFirst; i < kListFirst + kListRows; ++i)
            s += QStringLiteral("update or insert into GOODS_B (CODE, NAME) values ('%1', '%2') matching (CODE);\n")
                     .arg(codeOf(i), listName(i))
                     .toUtf8();
        s += QStringLiteral("delete from GOODS_B where CODE < '%1';\ncommit;\n").arg(codeOf(kListFirst)).toUtf8();
        path = kw::bench::writeBenchFile(dbPath("mirror.sql"), s);
    }
    return path;
}

void BM_MirrorServerDataset(benchmark::State &state)
{
    const QString path = dbPath("ours.fdb");
    for (auto _ : state) {
        state.PauseTiming();
        createDatabase(path, state.range(0) != 0);
        state.ResumeTiming();
        if (mirrorWithServerDataset(path) != kListFirst)
            state.SkipWithError("wrong number of rows swept");
    }
    state.SetItemsProcessed(state.iterations() * kListRows);
}
BENCHMARK(BM_MirrorServerDataset)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_MirrorIsql(benchmark::State &state)
{
    const QString path = dbPath("isql.fdb");
    const QString script = isqlScript();
    for (auto _ : state) {
        state.PauseTiming();
        createDatabase(path, state.range(0) != 0);
        state.ResumeTiming();
        runIsql(path, script);
    }
    state.SetItemsProcessed(state.iterations() * kListRows);
}
BENCHMARK(BM_MirrorIsql)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / isql-fb, real time (below 1 means faster):\n");
    kw::bench::reportRunFlows(
        reporter, {{"mirror 50,000 goods into a table and sweep (isql-fb update or insert)",
                    "BM_MirrorServerDataset/1/", "BM_MirrorIsql/1/", 3},
                   {"the same mirror, forced writes off on both sides", "BM_MirrorServerDataset/0/",
                    "BM_MirrorIsql/0/", 3}});
    benchmark::Shutdown();
    return 0;
}
