// Table files and the in-memory dataset under load:
// - a 200,000-row, 12-column table file written by the dataset and by a plain
//   QXmlStreamWriter, and read by the dataset and by a plain QXmlStreamReader pass that
//   touches every attribute (the reference);
// - 1,000,000 rows appended through fields, then found by Locate through an index
//   (binary search) and without one (scan).
// Ratios, the dataset's memory against the raw values and the peak memory are printed.

#include "platform/dataset/ClientDataSet.h"
#include "support/BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

// Row counts come in a full and a reduced size. The loops and item counts below follow these
// constants, while the labels printed by main are fixed text with the full-size numbers.
const int kFileRows = kw::bench::sized(200000, 2000);
const int kBigRows = kw::bench::sized(1000000, 10000);

// The directory is made on the first call and removed with its contents when the static is
// destroyed at exit.
QTemporaryDir &tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString tablePath() { return tempDir().filePath(QStringLiteral("table.cds")); }
QString plainPath() { return tempDir().filePath(QStringLiteral("plain.xml")); }

// The order of these definitions is the column index that fill uses for f[0] to f[11], so a column
// added or moved here needs the same change there.
void defineColumns(TClientDataSet &cds)
{
    cds.FieldDefs.Add(QStringLiteral("ID"), ftLargeint);
    cds.FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
    cds.FieldDefs.Add(QStringLiteral("NAME"), ftString, 80);
    cds.FieldDefs.Add(QStringLiteral("PRODUCER"), ftString, 60);
    cds.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    cds.FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
    cds.FieldDefs.Add(QStringLiteral("SUMMA"), ftCurrency);
    cds.FieldDefs.Add(QStringLiteral("REGDT"), ftDateTime);
    cds.FieldDefs.Add(QStringLiteral("VALIDTO"), ftDate);
    cds.FieldDefs.Add(QStringLiteral("ISBAD"), ftBoolean);
    cds.FieldDefs.Add(QStringLiteral("NOTE"), ftString, 40);
    cds.FieldDefs.Add(QStringLiteral("BARCODE"), ftString, 13);
}

const QString kNames[] = {QStringLiteral("Аспирин таблетки 500 мг №10"), QStringLiteral("Бинт стерильный 7х14"),
                          QStringLiteral("Анальгин раствор для инъекций 50% 2 мл №10"),
                          QStringLiteral("Парацетамол 200 мг №10")};
const QString kProducers[] = {QStringLiteral("Фармстандарт-Лексредства ОАО"), QStringLiteral("Bayer AG"),
                              QStringLiteral("Нижфарм")};

// Bytes of the values in their plain binary form (8 per number or date, UTF-16 text).
qint64 gRawBytes = 0;

// Expects a dataset already created with the columns of defineColumns. With countRaw set it adds
// to gRawBytes without clearing it, so the caller resets the total first.
void fill(TClientDataSet &cds, int rows, bool countRaw)
{
    // The fields are looked up once, so the row loop does not repeat the lookup.
    TField *f[12];
    for (int i = 0; i < 12; ++i)
        f[i] = cds.Fields(i);
    cds.DisableControls();
    for (int r = 0; r < rows; ++r) {
        cds.Append();
        const QString name = kNames[r % 4] + QStringLiteral(" #") + QString::number(r);
        const QString &producer = kProducers[r % 3];
        // Eleven padded digits after "46" fill the 13 characters of BARCODE: row 42 gives
        // 4600000000042. The padding makes the text order equal to the row order, and
        // BM_LocateIndexed1M rebuilds the same key.
        const QString barcode = QStringLiteral("46%1").arg(r, 11, 10, QLatin1Char('0'));
        // The base is beyond 32 bits, hence the large integer field. BM_LocateScan1M looks for the
        // same sum.
        f[0]->setAsLargeInt(1000000000000LL + r);
        f[1]->setAsInteger(r % 50000);
        f[2]->setAsString(name);
        f[3]->setAsString(producer);
        f[4]->setAsFloat(r * 0.37);
        f[5]->setAsInteger(r % 100);
        f[6]->setAsCurrency(kw::Currency::fromRaw(qint64(r) * 1234));
        // The whole part is the day and the fraction the time, so rows are one minute apart: row
        // 720 gives 45000.5, which is noon.
        f[7]->setAsDateTime(TDateTime(45000.0 + r / 1440.0));
        f[8]->setAsDateTime(TDateTime(45000.0 + r % 700));
        f[9]->setAsBoolean(r % 7 == 0);
        // NOTE is set in every third row and stays null in the others, so the files also hold rows
        // with a missing value.
        if (r % 3 == 0)
            f[10]->setAsString(QStringLiteral("примечание %1").arg(r));
        f[11]->setAsString(barcode);
        cds.Post();
        if (countRaw)
            gRawBytes += 8 * 9 + 2 * (name.size() + producer.size() + barcode.size()
                                      + (r % 3 == 0 ? 12 + QString::number(r).size() : 0));
    }
    cds.EnableControls();
}

// Built on the first call and then shared by both write benchmarks. They call it ahead of their
// timed loops, so filling is not part of their times.
TClientDataSet &fileSource()
{
    static std::unique_ptr<TClientDataSet> cds;
    if (!cds) {
        cds = std::make_unique<TClientDataSet>();
        defineColumns(*cds);
        cds->CreateDataSet();
        fill(*cds, kFileRows, false);
    }
    return *cds;
}

void BM_WriteTableFile(benchmark::State &state)
{
    TClientDataSet &cds = fileSource();
    // Each iteration overwrites the same file. The last one stays for BM_ReadTableFile and
    // BM_PlainXmlRead, which write none themselves, so this benchmark has to run before them.
    for (auto _ : state)
        cds.SaveToFile(tablePath());
    state.SetItemsProcessed(state.iterations() * kFileRows);
    state.counters["MB"] = double(QFile(tablePath()).size()) / 1e6;
}
BENCHMARK(BM_WriteTableFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));

// The reference writer: the same rows through QXmlStreamWriter, values from the fields.
void BM_PlainXmlWrite(benchmark::State &state)
{
    TClientDataSet &cds = fileSource();
    for (auto _ : state) {
        // The file and the writer live for one iteration, so flushing and closing are timed too.
        // WriteOnly truncates what the previous iteration left.
        QFile f(plainPath());
        f.open(QIODevice::WriteOnly);
        QXmlStreamWriter w(&f);
        w.writeStartDocument();
        w.writeStartElement(QStringLiteral("ROWDATA"));
        for (int r = 0; r < cds.rowCount(); ++r) {
            const kw::ds::RowRef rec = cds.rowSource(r);
            w.writeStartElement(QStringLiteral("ROW"));
            for (int i = 0; i < cds.FieldCount(); ++i) {
                const TField *fld = cds.Fields(i);
                // A null value writes no attribute: row 0 gets twelve attributes, row 1 only
                // eleven because its NOTE is null.
                if (!rec.isNull(fld->slot()))
                    w.writeAttribute(fld->FieldName(), fld->textIn(rec));
            }
            w.writeEndElement();
        }
        w.writeEndElement();
        w.writeEndDocument();
    }
    state.SetItemsProcessed(state.iterations() * kFileRows);
}
BENCHMARK(BM_PlainXmlWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));

void BM_ReadTableFile(benchmark::State &state)
{
    for (auto _ : state) {
        // A new dataset per iteration makes every load start from nothing, and its destruction
        // counts in the time.
        TClientDataSet cds;
        cds.LoadFromFile(tablePath());
        benchmark::DoNotOptimize(cds.RecordCount());
    }
    state.SetItemsProcessed(state.iterations() * kFileRows);
}
BENCHMARK(BM_ReadTableFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));

// The reference reader: one QXmlStreamReader pass over the same file touching every
// attribute's name and value.
void BM_PlainXmlRead(benchmark::State &state)
{
    for (auto _ : state) {
        QFile f(tablePath());
        f.open(QIODevice::ReadOnly);
        QXmlStreamReader x(&f);
        qint64 chars = 0;
        // atEnd also turns true after a parse error, so a malformed file ends the loop as well.
        while (!x.atEnd()) {
            if (x.readNext() == QXmlStreamReader::StartElement)
                for (const QXmlStreamAttribute &a : x.attributes())
                    chars += a.name().size() + a.value().size();
        }
        // Using the sum keeps the compiler from dropping the pass over the attributes.
        benchmark::DoNotOptimize(chars);
    }
    state.SetItemsProcessed(state.iterations() * kFileRows);
}
BENCHMARK(BM_PlainXmlRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));

// Filled by BM_Append1M and used by the index and locate benchmarks after it, which do not check
// for null. The registration order below is therefore part of the design.
std::unique_ptr<TClientDataSet> gBig;
size_t gBigMemory = 0;

void BM_Append1M(benchmark::State &state)
{
    for (auto _ : state) {
        gBig = std::make_unique<TClientDataSet>();
        defineColumns(*gBig);
        gBig->CreateDataSet();
        // Restarted with each new dataset, so the total describes only the one left in gBig.
        gRawBytes = 0;
        fill(*gBig, kBigRows, true);
    }
    // Taken before BM_Index1M runs, so the BARCODE index is not in this figure.
    gBigMemory = gBig->memoryUsed();
    state.SetItemsProcessed(state.iterations() * kBigRows);
}
BENCHMARK(BM_Append1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(1));

void BM_Index1M(benchmark::State &state)
{
    for (auto _ : state) {
        // Clearing the names first makes each iteration go from no index to one on BARCODE. The
        // index is left in place for BM_LocateIndexed1M.
        gBig->setIndexFieldNames(QString());
        gBig->setIndexFieldNames(QStringLiteral("BARCODE"));
    }
}
BENCHMARK(BM_Index1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(1));

void BM_LocateIndexed1M(benchmark::State &state)
{
    int r = 0;
    for (auto _ : state) {
        // 7919 shares no factor with either row count, so the steps reach every row before one
        // repeats. With 1,000,000 rows, step 126 is at 997794 and step 127 wraps to 5713.
        r = (r + 7919) % kBigRows;
        const bool found = gBig->Locate(QStringLiteral("BARCODE"), kw::Variant(QStringLiteral("46%1").arg(r, 11, 10, QLatin1Char('0'))));
        if (!found)
            state.SkipWithError("not found");
    }
}
// No iteration count is fixed here, so the library picks one that suits a short lookup; the slower
// scan below asks for its own.
BENCHMARK(BM_LocateIndexed1M)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LocateScan1M(benchmark::State &state)
{
    int r = 0;
    for (auto _ : state) {
        r = (r + 7919) % kBigRows;
        // The index left by BM_Index1M is on BARCODE and does not help a search by ID.
        const bool found = gBig->Locate(QStringLiteral("ID"), kw::Variant(qint64(1000000000000LL + r)));
        if (!found)
            state.SkipWithError("not found");
    }
}
BENCHMARK(BM_LocateScan1M)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(kw::bench::iterations(20));

}  // namespace

int main(int argc, char **argv)
{
    kw::bench::initialize(&argc, argv);
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / reference, real time:\n");
    kw::bench::reportRunFlows(
        reporter,
        {{"read a 200,000 x 12 table file (plain QXmlStreamReader pass)", "BM_ReadTableFile", "BM_PlainXmlRead", 2},
         {"write a 200,000 x 12 table file (plain QXmlStreamWriter)", "BM_WriteTableFile", "BM_PlainXmlWrite"},
         {"locate in 1,000,000 rows by an index (scan)", "BM_LocateIndexed1M", "BM_LocateScan1M"}});
    // Both sizes are set by BM_Append1M and stay zero if a filter leaves it out.
    kw::bench::reportFlow({"memory of 1,000,000 rows (raw values)", gBigMemory / 1e6, gRawBytes / 1e6, 2, 0, "MB"});
    kw::bench::printPeakMemory();
    benchmark::Shutdown();
    return 0;
}
