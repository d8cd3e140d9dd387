// A 200,000-row, 12-column DBF table (dBase IV, code page 866) read and walked: every row
// visited and every field's value taken. Ours: TDbf opening the file and the cursor walking
// it; the reference: python3-dbfread iterating the same file into Python values. The flow
// (target: a ratio of at most 0.50) and the peak memory are reported. Also: 20,000 rows added
// one by one to a keyed Paradox table with two secondary indexes, each row on disk when its Post
// returns, against the same table without them (target: a ratio of at most 1.5) and against
// pxlib writing the same rows one by one, each flushed, and the table's primary index (target:
// at most 1.0). Seven alternated rounds of the three; each flow reports the round whose ratio is
// the median of the rounds' ratios.

#include "platform/tables/ParadoxFile.h"
#include "platform/tables/Table.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <paradox.h>
}

namespace {

const int kRows = kw::bench::sized(200000, 2000);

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

// The same rows written by pxlib: the table created with the same fields and key, each row put
// and flushed to the file as it comes, then the primary index written beside it.
void appendWithPxlib(int rows)
{
    QDir dir(tempDir().path());
    for (const QString &n : dir.entryList({QStringLiteral("pxlib.*")}, QDir::Files))
        dir.remove(n);
    const QByteArray table = QFile::encodeName(tempDir().filePath(QStringLiteral("pxlib.db")));
    const QByteArray index = QFile::encodeName(tempDir().filePath(QStringLiteral("pxlib.px")));
    static char id[] = "ID", name[] = "NAME", price[] = "PRICE", qty[] = "QTY";
    auto fieldsOf = [&](pxdoc_t *doc, int count) {
        auto *f = static_cast<pxfield_t *>(doc->malloc(doc, sizeof(pxfield_t) * size_t(count), "fields"));
        const pxfield_t all[] = {{id, pxfAutoInc, 4, 0}, {name, pxfAlpha, 80, 0}, {price, pxfCurrency, 8, 0},
                                 {qty, pxfLong, 4, 0}};
        for (int i = 0; i < count; ++i) {
            f[i] = all[i];
            f[i].px_fname = static_cast<char *>(doc->malloc(doc, std::strlen(all[i].px_fname) + 1, "name"));
            std::strcpy(f[i].px_fname, all[i].px_fname);
        }
        return f;
    };
    pxdoc_t *doc = PX_new();
    FILE *fp = std::fopen(table.constData(), "w+b");
    PX_create_fp(doc, fieldsOf(doc, 4), 4, fp, pxfFileTypIndexDB);
    PX_set_value(doc, "numprimkeys", 1);
    PX_set_value(doc, "codepage", 866);
    std::vector<char> rec(size_t(PX_get_recordsize(doc)));
    for (int r = 0; r < rows; ++r) {
        std::fill(rec.begin(), rec.end(), 0);
        const QByteArray text = kNames[r % 4].toLocal8Bit();
        PX_put_data_long(doc, rec.data(), 4, r + 1);
        PX_put_data_alpha(doc, rec.data() + 4, 80, const_cast<char *>(text.constData()));
        PX_put_data_double(doc, rec.data() + 84, 8, double(r) * 0.1234);
        PX_put_data_long(doc, rec.data() + 92, 4, r % 100);
        PX_put_record(doc, rec.data());
        std::fflush(fp);
    }
    pxdoc_t *px = PX_new();
    FILE *pxfp = std::fopen(index.constData(), "w+b");
    PX_create_fp(px, fieldsOf(px, 1), 1, pxfp, pxfFileTypPrimIndex);
    PX_write_primary_index(doc, px);
    PX_close(px);
    PX_delete(px);
    std::fclose(pxfp);
    PX_close(doc);
    PX_delete(doc);
    std::fclose(fp);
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
    // Rounds of the three flows in turn, so that a busy moment of the machine does not fall on
    // one side only; the medians compared.
    const int kRounds = kw::bench::sized(7, 1);
    const int appendRows = kw::bench::sized(20000, 500);
    std::vector<double> plainTimes, indexedTimes, pxlibTimes;
    for (int round = 0; round < kRounds; ++round) {
        plainTimes.push_back(kw::bench::secondsOf([=] { appendParadox(appendRows); }));
        indexedTimes.push_back(kw::bench::secondsOf([=] { appendParadox(appendRows, true); }));
        pxlibTimes.push_back(kw::bench::secondsOf([=] { appendWithPxlib(appendRows); }));
    }
    const auto [indexed, appended] = kw::bench::medianRound(indexedTimes, plainTimes);
    const auto [indexedToo, pxlib] = kw::bench::medianRound(indexedTimes, pxlibTimes);
    std::printf("keyed Paradox table: %d rows appended one by one, %d alternated rounds:\n", appendRows, kRounds);
    for (int round = 0; round < kRounds; ++round)
        std::printf("  round %d: plain %.3f s, indexed %.3f s (%.2f), pxlib %.3f s (%.2f)\n", round + 1,
                    plainTimes[size_t(round)], indexedTimes[size_t(round)],
                    indexedTimes[size_t(round)] / plainTimes[size_t(round)], pxlibTimes[size_t(round)],
                    indexedTimes[size_t(round)] / pxlibTimes[size_t(round)]);
    benchmark::RegisterBenchmark("Ours/ReadAndWalk", BM_OursReadAndWalk)
        ->UseManualTime()->Iterations(kw::bench::iterations(3))->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("dbfread/ReadAndWalk", BM_DbfreadReadAndWalk)
        ->UseManualTime()->Iterations(kw::bench::iterations(3))->Unit(benchmark::kMillisecond);
    kw::bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kw::bench::reportFlows(
        {{"DBF table of " + std::to_string(kRows) + " rows read and walked (python3-dbfread the same)", gOurs, gPython, 0.5},
         {"keyed Paradox table: 20000 rows appended one by one with two secondary indexes (the same without them)",
          indexed, appended, 1.5},
         {"keyed Paradox table: 20000 rows appended one by one with two secondary indexes (pxlib: the rows and the "
          "primary index)",
          indexedToo, pxlib, 1.0}});
    kw::bench::printPeakMemory();
    return 0;
}
