// A 200,000-row, 12-column DBF table (dBase IV, code page 866) read and walked: every row
// visited and every field's value taken. Ours: TDbf opening the file and the cursor walking
// it; the reference: python3-dbfread iterating the same file into Python values. The flow
// (target: a ratio of at most 0.50) and the peak memory are reported. Also: 20,000 rows added
// one by one to a keyed Paradox table with two secondary indexes, against the same table
// without them (target: a ratio of at most 2.0; the best of three rounds of each).

#include "platform/tables/ParadoxFile.h"
#include "platform/tables/Table.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kRows = 200000;

QTemporaryDir &tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString tablePath()
{
    return tempDir().filePath(QStringLiteral("goods.dbf"));
}

const QString kNames[] = {QStringLiteral("Аспирин таблетки 500 мг №10"), QStringLiteral("Бинт стерильный 7х14"),
                          QStringLiteral("Анальгин раствор для инъекций 50% 2 мл №10"),
                          QStringLiteral("Парацетамол 200 мг №10")};
const QString kProducers[] = {QStringLiteral("Фармстандарт-Лексредства ОАО"), QStringLiteral("Bayer AG"),
                              QStringLiteral("Нижфарм")};

void makeTable()
{
    TDbf t;
    t.TableName = tablePath();
    t.TableLevel = 4;
    t.LanguageByte = 38;
    auto num = [&](const char *name, int width, int decimals) {
        TFieldDef &d = t.FieldDefs.Add(QString::fromLatin1(name), decimals ? ftFloat : ftInteger);
        d.Precision = width;
        d.Size = decimals;
    };
    num("ID", 10, 0);
    num("CODE", 8, 0);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 80);
    t.FieldDefs.Add(QStringLiteral("PRODUCER"), ftString, 60);
    num("PRICE", 12, 2);
    num("QTY", 6, 0);
    num("SUMMA", 14, 2);
    t.FieldDefs.Add(QStringLiteral("REGDT"), ftDate);
    t.FieldDefs.Add(QStringLiteral("VALIDTO"), ftDate);
    t.FieldDefs.Add(QStringLiteral("ISBAD"), ftBoolean);
    t.FieldDefs.Add(QStringLiteral("NOTE"), ftString, 40);
    t.FieldDefs.Add(QStringLiteral("BARCODE"), ftString, 13);
    t.CreateTable();
    t.Open();
    TField *f[12];
    for (int i = 0; i < 12; ++i)
        f[i] = t.Fields(i);
    for (int r = 0; r < kRows; ++r) {
        t.Append();
        f[0]->setAsInteger(r + 1);
        f[1]->setAsInteger(r % 50000);
        f[2]->setAsString(kNames[r % 4] + QStringLiteral(" #") + QString::number(r));
        f[3]->setAsString(kProducers[r % 3]);
        f[4]->setAsFloat((r % 10000) * 0.37);
        f[5]->setAsInteger(r % 100);
        f[6]->setAsFloat((r % 100000) * 12.34);
        f[7]->setAsDateTime(TDateTime(45000.0 + r % 900));
        f[8]->setAsDateTime(TDateTime(45000.0 + r % 700));
        f[9]->setAsBoolean(r % 7 == 0);
        if (r % 3)
            f[10]->setAsString(QStringLiteral("примечание %1").arg(r % 97));
        f[11]->setAsString(QStringLiteral("46%1").arg(r, 11, 10, QLatin1Char('0')));
        t.Post();
    }
}

// Rows appended one by one to a keyed Paradox table numbered by auto-increment, as an export
// writes them; each Post is on disk when it returns. `indexed`: the table has secondary
// indexes on NAME and QTY, kept in step with every row.
void appendParadox(int rows, bool indexed = false)
{
    // Each round starts from no files at all.
    QDir dir(tempDir().path());
    for (const QString &n : dir.entryList({indexed ? QStringLiteral("indexed.*") : QStringLiteral("export.*")}, QDir::Files))
        dir.remove(n);
    TTable t;
    t.TableName = tempDir().filePath(indexed ? QStringLiteral("indexed.db") : QStringLiteral("export.db"));
    t.FieldDefs.Add(QStringLiteral("ID"), ftAutoInc);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 80);
    t.FieldDefs.Add(QStringLiteral("PRICE"), ftCurrency);
    t.FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
    t.AddIndex(QStringLiteral("PRIMARYKEY"), QStringLiteral("ID"), ixPrimary | ixUnique);
    t.CreateTable();
    if (indexed) {
        kw::tables::ParadoxFile::addSecondaryIndexFiles(t.TableName, 2);
        kw::tables::ParadoxFile::addSecondaryIndexFiles(t.TableName, 4);
    }
    t.Open();
    for (int r = 0; r < rows; ++r) {
        t.Append();
        t.FieldByName(QStringLiteral("NAME")).setAsString(kNames[r % 4]);
        t.FieldByName(QStringLiteral("PRICE")).setAsCurrency(kw::Currency::fromRaw(qint64(r) * 1234));
        t.FieldByName(QStringLiteral("QTY")).setAsInteger(r % 100);
        t.Post();
    }
}

double gOurs = 0, gPython = 0;

void BM_OursReadAndWalk(benchmark::State &state)
{
    for (auto _ : state) {
        const double dt = kw::bench::secondsOf([] {
            TDbf t;
            t.TableName = tablePath();
            t.Open();
            const int n = t.FieldCount();
            qint64 seen = 0;
            for (t.First(); !t.Eof(); t.Next())
                for (int i = 0; i < n; ++i) {
                    const Variant v = t.Fields(i)->AsVariant();
                    seen += v.isNull() ? 0 : 1;
                }
            benchmark::DoNotOptimize(seen);
            if (t.RecordCount() != kRows)
                std::printf("unexpected row count %d\n", t.RecordCount());
        });
        state.SetIterationTime(dt);
        gOurs = gOurs > 0 ? std::min(gOurs, dt) : dt;
    }
}

void BM_DbfreadReadAndWalk(benchmark::State &state)
{
    const QString code = QStringLiteral("import dbfread\n"
                                        "def work():\n"
                                        "    seen = 0\n"
                                        "    for rec in dbfread.DBF(%1, encoding='cp866'):\n"
                                        "        for v in rec.values():\n"
                                        "            seen += v is not None\n")
                             .arg(QStringLiteral("'") + tablePath() + QStringLiteral("'"));
    const auto times = kw::bench::pythonRoundTimes(code, 3, QStringLiteral("/usr/bin/python3"));
    if (!times) {
        state.SkipWithError("python3 with dbfread failed");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        const double dt = (*times)[i++ % times->size()];
        state.SetIterationTime(dt);
        gPython = gPython > 0 ? std::min(gPython, dt) : dt;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double made = kw::bench::secondsOf(makeTable);
    std::printf("table of %d rows written in %.2f s (%lld bytes)\n", kRows, made,
                static_cast<long long>(QFileInfo(tablePath()).size()));
    // Rounds of both flows in turn, the best of each kept, so that a busy moment of the
    // machine does not fall on one side only.
    kw::bench::BestTimes appends;
    for (int round = 0; round < 3; ++round) {
        appends.record("plain", kw::bench::secondsOf([] { appendParadox(20000); }));
        appends.record("indexed", kw::bench::secondsOf([] { appendParadox(20000, true); }));
    }
    const double appended = appends("plain");
    const double indexed = appends("indexed");
    std::printf("keyed Paradox table: 20000 rows appended one by one in %.2f s (best of 3)\n", appended);
    std::printf("the same with two secondary indexes: %.2f s (best of 3)\n", indexed);
    benchmark::RegisterBenchmark("Ours/ReadAndWalk", BM_OursReadAndWalk)
        ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("dbfread/ReadAndWalk", BM_DbfreadReadAndWalk)
        ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kw::bench::reportFlows(
        {{"DBF table of " + std::to_string(kRows) + " rows read and walked (python3-dbfread the same)", gOurs, gPython, 0.5},
         {"keyed Paradox table: 20000 rows appended one by one with two secondary indexes (the same without them)",
          indexed, appended, 2.0}});
    kw::bench::printPeakMemory();
    return 0;
}
