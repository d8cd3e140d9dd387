// 200,000 rows inserted through a prepared statement and fetched back by the
// Firebird layer, side by side with isql-fb doing the same inserts from a
// script and the same select, each on its own embedded database file.
// The ratios (ours / isql-fb) are printed at the end.
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "support/BenchSupport.h"
#include "support/FbBenchSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

using namespace kw;
using namespace kw::fb;
using kw::bench::runIsql;

namespace {

const int kRows = kw::bench::sized(200000, 2000);

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString dbPath(const char *name) { return workDir().filePath(QString::fromLatin1(name)); }

// The column order matters: the script inserts without a column list, and BM_FetchLayer reads the
// values by position, with price at 2.
const char *const kTable =
    "recreate table bench_rows (id bigint, name varchar(100), price numeric(15,2), qty integer, "
    "created timestamp)";

// The values of row i, the same for both sides.
QString nameOf(int i) { return QStringLiteral("Товар номер %1").arg(i); }
// Row 12345 gives 86416, that is 864.16. The values repeat after 100,000 rows.
qint64 priceOf(int i) { return qint64(i % 100000) * 7 + 1; }  // in cents
int qtyOf(int i) { return i % 1000; }

void createDatabase(const QString &path) { kw::bench::createBenchDatabase(path, {QString::fromLatin1(kTable)}); }

QString writeScript(const char *name, const QByteArray &text)
{
    return kw::bench::writeBenchFile(dbPath(name), text);
}

// Written on the first call, after which the stored path is returned.
QString insertScript()
{
    static QString path;
    if (path.isEmpty()) {
        QByteArray s = "SET AUTODDL OFF;\n";
        s.reserve(kRows * 110);
        for (int i = 0; i < kRows; ++i) {
            const qint64 price = priceOf(i);
            // The cents are padded to two digits, otherwise row 0 with a price of 1 would become
            // 0.1 instead of 0.01. The chained arg calls rely on the name holding no percent sign,
            // as a later call would replace a marker inside it.
            s += QStringLiteral("insert into bench_rows values (%1, '%2', %3.%4, %5, '2024-01-02 10:11:12');\n")
                     .arg(i)
                     .arg(nameOf(i))
                     .arg(price / 100)
                     .arg(price % 100, 2, 10, QLatin1Char('0'))
                     .arg(qtyOf(i))
                     .toUtf8();
        }
        // One commit at the end puts the rows in a single transaction, as insertWithLayer does.
        s += "commit;\n";
        path = writeScript("insert.sql", s);
    }
    return path;
}

// Needs an open database and leaves it open. All rows go through one statement in one transaction.
void insertWithLayer(Database &db)
{
    Transaction t(&db, {QStringLiteral("write"), QStringLiteral("concurrency"), QStringLiteral("wait")});
    t.start();
    Query q(&db, &t);
    // The text is set once and only the parameters change per row. They are set by position, in
    // the order they appear here, so 0 is :id and 4 is :created.
    q.setSQL(QStringLiteral("insert into bench_rows values (:id, :name, :price, :qty, :created)"));
    const TDateTime created = TDateTime::compose(TDateTime::encodeDate(2024, 1, 2), TDateTime::encodeTime(10, 11, 12));
    for (int i = 0; i < kRows; ++i) {
        q.setParam(0, i);
        q.setParam(1, nameOf(i));
        // Raw currency counts ten-thousandths, so cents are multiplied by 100: 86416 cents become
        // 8641600, still 864.16.
        q.setParam(2, Currency::fromRaw(priceOf(i) * 100));
        q.setParam(3, qtyOf(i));
        q.setParam(4, created);
        q.execQuery();
    }
    t.commit();
}

void BM_InsertLayer(benchmark::State &state)
{
    const QString path = dbPath("layer_insert.fdb");
    for (auto _ : state) {
        // Creating and opening the database stay out of the time; the inserts, the commit and the
        // close are in it.
        state.PauseTiming();
        // Made anew for each iteration, so the inserts always meet an empty table.
        createDatabase(path);
        Database db;
        db.setDatabaseName(path);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.open();
        state.ResumeTiming();
        insertWithLayer(db);
        db.close();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_InsertLayer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));

void BM_InsertIsql(benchmark::State &state)
{
    const QString path = dbPath("isql_insert.fdb");
    // Built before the loop, so generating the script text is not timed.
    const QString script = insertScript();
    for (auto _ : state) {
        state.PauseTiming();
        createDatabase(path);
        state.ResumeTiming();
        runIsql(path, script);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_InsertIsql)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));

// One filled database for both fetch benchmarks (opened by one side at a time).
QString filledDatabase()
{
    // The first caller pays for filling the database, ahead of its own timed loop; the second gets
    // the stored path.
    static QString path;
    if (path.isEmpty()) {
        path = dbPath("fetch.fdb");
        createDatabase(path);
        Database db;
        db.setDatabaseName(path);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.open();
        insertWithLayer(db);
        // Closed before the path is handed out, because the caller opens the file itself.
        db.close();
    }
    return path;
}

void BM_FetchLayer(benchmark::State &state)
{
    const QString path = filledDatabase();
    for (auto _ : state) {
        // Opening and closing are timed here, unlike in BM_InsertLayer, since each isql-fb run in
        // BM_FetchIsql also connects anew.
        Database db;
        db.setDatabaseName(path);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.open();
        Transaction t(&db, {QStringLiteral("read"), QStringLiteral("concurrency")});
        Query q(&db, &t);
        // There is no t.start() in this function; the query starts the transaction when it is
        // executed.
        q.setStartTransaction(true);
        q.setSQL(QStringLiteral("select * from bench_rows"));
        qint64 rows = 0;
        double sum = 0;
        for (q.execQuery(); !q.eof(); q.next()) {
            // Every column is turned into a Variant and kept from being optimized away, so the
            // time covers converting the values and not just stepping over rows.
            for (int c = 0; c < 5; ++c) {
                const Variant v = q.value(c);
                benchmark::DoNotOptimize(v);
            }
            sum += q.value(2).toDouble();
            ++rows;
        }
        // The order is query, transaction, database, each ended before the one it depends on.
        q.close();
        t.commit();
        db.close();
        // A short or long result marks the run as failed, so its time is not taken for a full
        // fetch.
        if (rows != kRows)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FetchLayer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));

void BM_FetchIsql(benchmark::State &state)
{
    const QString path = filledDatabase();
    const QString script = writeScript("select.sql", "select * from bench_rows;\n");
    for (auto _ : state)
        runIsql(path, script);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FetchIsql)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / isql-fb, real time (below 1 means faster):\n");
    // The names end with a slash because the library appends the run settings after one, as in
    // BM_InsertLayer/iterations:3/real_time.
    kw::bench::reportRunFlows(
        reporter, {{"insert 200,000 rows, prepared statement (isql-fb script)", "BM_InsertLayer/", "BM_InsertIsql/", 1},
                   {"fetch 200,000 rows (isql-fb select)", "BM_FetchLayer/", "BM_FetchIsql/", 1}});
    benchmark::Shutdown();
    return 0;
}
