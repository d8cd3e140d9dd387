// The search box of a list window (FilterDataSetBySubText) over a book of 200,000
// rows, every matching row fetched into the dataset, side by side with isql-fb
// running the same select with the same condition on the same database file.
// The ratios (ours / isql-fb) are printed at the end.
#include "platform/fb/Database.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"
#include "refbooks/kwSubTextFilter.h"
#include "support/BenchSupport.h"
#include "support/FbBenchSupport.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Both sizes divide by ten, so the five words come round evenly and kRows / 5 is the exact count
// of "аспирин" rows: 40,000 of 200,000, or 400 of 2,000.
const int kRows = kw::bench::sized(200000, 2000);

// Made on the first call and kept until the process ends, when QTemporaryDir deletes the directory
// with the database and the scripts in it.
QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString pathOf(const char *name) { return workDir().filePath(QString::fromLatin1(name)); }

// A book table of kRows goods; every name holds "Товар", one in five "Аспирин".
QString bookDatabase()
{
    // A filled path means the book is already built, so the rows are inserted once per process and
    // both sides read the same file.
    static QString path;
    if (!path.isEmpty())
        return path;
    path = pathOf("book.fdb");
    kw::bench::createBenchDatabase(
        path, {QStringLiteral("create table bench_goods (id bigint not null primary key, name varchar(100), "
                              "namenorm varchar(100), price numeric(15,2), isbad smallint)")});
    kw::fb::Database db;
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    // One transaction spans all the inserts; the connections opened later see the rows only after
    // its commit.
    kw::fb::Transaction t(&db, {QStringLiteral("write"), QStringLiteral("concurrency"), QStringLiteral("wait")});
    t.start();
    kw::fb::Query q(&db, &t);
    q.setSQL(QStringLiteral("insert into bench_goods values (?, ?, ?, ?, ?)"));
    static const char16_t *const words[] = {u"Аспирин", u"Парацетамол", u"Анальгин", u"Но-шпа", u"Цитрамон"};
    for (int i = 0; i < kRows; ++i) {
        // For i = 7 the name is "Товар 7 Анальгин таблетки 57 мг": word 7 % 5 = 2, strength 50 +
        // 7. Its upper-case copy goes into namenorm, the second column handed to the filter.
        const QString name = QStringLiteral("Товар %1 ").arg(i) + QString::fromUtf16(words[i % 5]) +
                             QStringLiteral(" таблетки %1 мг").arg(50 + i % 450);
        q.setParams({kw::Variant(qint64(i)), name, name.toUpper(), kw::Variant(double(i % 1000) + 0.5),
                     kw::Variant(i % 10 == 0 ? 1 : 0)});
        q.execQuery();
    }
    t.commit();
    db.close();
    return path;
}

// Opens the book's list, narrows it by the text and fetches every row; the rows.
int searchWithLayer(const QString &text)
{
    kw::fb::Database db;
    db.setDatabaseName(bookDatabase());
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    kw::fb::Transaction t(&db, {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                                QStringLiteral("read_committed")});
    int rows = 0;
    {
        // The inner block destroys the dataset before the commit and the close, so it does not
        // outlive the transaction and connection it was given; the count is taken out first.
        TFbDataSet ds(&db, &t);
        ds.setSelectSQL(QStringLiteral("select * from bench_goods a"));
        ds.Open();
        FilterDataSetBySubText(&ds, text, QStringLiteral("NAME"), QStringLiteral("NAMENORM"));
        ds.FetchAll();
        rows = ds.RecordCount();
    }
    t.commit();
    db.close();
    return rows;
}

void BM_SearchLayer(benchmark::State &state, const char *text, int want)
{
    for (auto _ : state) {
        const int rows = searchWithLayer(QString::fromUtf8(text));
        // A search that finds too few or too many rows must not pass for a fast one, so it turns
        // the run into an error.
        if (rows != want)
            state.SkipWithError("wrong row count");
    }
    state.SetItemsProcessed(state.iterations() * want);
}

void BM_SearchIsql(benchmark::State &state, const char *script, const char *text, int want)
{
    const QString path = bookDatabase();
    // The text is upper-cased because the condition compares it with upper(a.NAME): "аспирин"
    // becomes '%АСПИРИН%'. The file is written ahead of the loop, outside the timing.
    const QString file = kw::bench::writeBenchFile(
        pathOf(script), QByteArray("select * from bench_goods a where upper(a.NAME) like '%") +
                            QString::fromUtf8(text).toUpper().toUtf8() + "%';\n");
    for (auto _ : state)
        kw::bench::runIsql(path, file);
    state.SetItemsProcessed(state.iterations() * want);
}

// Every row matches "товар"; one in five "аспирин".
BENCHMARK_CAPTURE(BM_SearchLayer, all, "товар", kRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));
// Real time is needed here: isql-fb works in a process of its own, and the CPU time of this one
// would miss that work.
BENCHMARK_CAPTURE(BM_SearchIsql, all, "all.sql", "товар", kRows)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));
BENCHMARK_CAPTURE(BM_SearchLayer, fifth, "аспирин", kRows / 5)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));
BENCHMARK_CAPTURE(BM_SearchIsql, fifth, "fifth.sql", "аспирин", kRows / 5)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));

}  // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so the default has to be set
    // before that. A value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    // Built ahead of the runs; otherwise the first BM_SearchLayer iteration would include the
    // inserts.
    bookDatabase();
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio (ours / isql-fb, real time; below 1 means faster; target 1.5 or better):\n");
    kw::bench::printRatios(reporter.times,
                           {{"BM_SearchLayer/all/", "BM_SearchIsql/all/"},
                            {"BM_SearchLayer/fifth/", "BM_SearchIsql/fifth/"}},
                           21, 20);
    kw::bench::printPeakMemory();
    benchmark::Shutdown();
    return 0;
}
