// SaveDatasetToExcel writing a 100,000-row, 8-column price list (codes, names, makers,
// prices, quantities, dates, barcodes, notes) from a client dataset, against a plain C
// loop over libxlsxwriter writing the same cells with the same number formats, bold
// header and frozen panes. The ratio ours / reference is printed.
#include "grids/kwSaveTableToExcel8Unit.h"
#include "platform/dataset/ClientDataSet.h"
#include "support/BenchSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const int kRows = kw::bench::sized(100000, 1000);

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

// Source values for one record. Texts are kept as UTF-8 so that the reference loop can pass them
// straight to the C library, while dataset() converts them to QString once, outside the
// measurement.
struct Row
{
    int code;
    QByteArray name;
    QByteArray maker;
    double price;
    int qty;
    // A serial day number, given unchanged to both the dataset's date field and the reference's
    // date cell.
    double date;
    QByteArray barcode;
    QByteArray note;
};

// Built once and read by both sides, which is what keeps their cells equal.
const std::vector<Row> &rows()
{
    static const std::vector<Row> r = [] {
        std::vector<Row> v;
        v.reserve(kRows);
        // Counting starts at 1, so element 0 holds code 100001. Prices cycle every 10,000 rows
        // between 0.5 and 12499.25; for i = 4 the price is 4 * 1.25 + 0.5 = 5.5. Names are unique
        // because they contain i, whereas makers and notes repeat.
        for (int i = 1; i <= kRows; ++i)
            v.push_back({100000 + i, QStringLiteral("Препарат %1 таблетки %2 мг №%3").arg(i).arg(i % 500).arg(i % 60).toUtf8(),
                         QStringLiteral("Производитель %1").arg(i % 300).toUtf8(), double(i % 10000) * 1.25 + 0.5, i % 97,
                         45000.0 + i % 700, QByteArray::number(4600000000000LL + i),
                         QStringLiteral("серия %1").arg(i % 1000).toUtf8()});
        return v;
    }();
    return r;
}

// Fills the dataset on the first call and keeps it until the process ends. Later calls return the
// same object, so the saves do not include building it.
TClientDataSet &dataset()
{
    static TClientDataSet *cds = [] {
        auto *d = new TClientDataSet;
        // The order of these definitions fixes the field numbers used in the loop below and must
        // match the titles and columns in writeReference(). All definitions have to be in place
        // before CreateDataSet().
        d->FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
        d->FieldDefs.Add(QStringLiteral("NAME"), ftString, 80);
        d->FieldDefs.Add(QStringLiteral("MAKER"), ftString, 40);
        d->FieldDefs.Add(QStringLiteral("PRICE"), ftCurrency);
        d->FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
        d->FieldDefs.Add(QStringLiteral("DT"), ftDate);
        d->FieldDefs.Add(QStringLiteral("BARCODE"), ftString, 13);
        d->FieldDefs.Add(QStringLiteral("NOTE"), ftString, 20);
        d->CreateDataSet();
        for (const Row &r : rows()) {
            d->Append();
            d->Fields(0)->setAsInteger(r.code);
            d->Fields(1)->setAsString(QString::fromUtf8(r.name));
            d->Fields(2)->setAsString(QString::fromUtf8(r.maker));
            d->Fields(3)->setAsFloat(r.price);
            d->Fields(4)->setAsInteger(r.qty);
            d->Fields(5)->setAsDateTime(r.date);
            d->Fields(6)->setAsString(QString::fromUtf8(r.barcode));
            d->Fields(7)->setAsString(QString::fromUtf8(r.note));
            d->Post();
        }
        // After the last Post() the cursor stands on the last record; this puts it back on the
        // first.
        d->First();
        return d;
    }();
    return *cds;
}

// Shared by the warm-up in main() and the timed loop, so both do exactly the same work. Each call
// writes to the same path.
void saveOurs()
{
    SaveDatasetToExcel(folder().filePath(QStringLiteral("ours.xlsx")), &dataset());
}

void BM_SaveDatasetToExcel(benchmark::State &state)
{
    for (auto _ : state)
        saveOurs();
}

// The reference: the same cells written straight from the rows with libxlsxwriter.
bool writeReference()
{
    const QByteArray file = QFile::encodeName(folder().filePath(QStringLiteral("reference.xlsx")));
    const char *titles[] = {"CODE", "NAME", "MAKER", "PRICE", "QTY", "DT", "BARCODE", "NOTE"};
    {
        lxw_workbook *wb = workbook_new(file.constData());
        lxw_worksheet *ws = workbook_add_worksheet(wb, "ours");
        lxw_format *bold = workbook_add_format(wb);
        format_set_bold(bold);
        lxw_format *text = workbook_add_format(wb);
        // The "@" format marks cells as text, which suits barcodes made of digits.
        format_set_num_format(text, "@");
        lxw_format *integer = workbook_add_format(wb);
        format_set_num_format(integer, "0");
        lxw_format *money = workbook_add_format(wb);
        format_set_num_format(money, "#0.00");
        lxw_format *date = workbook_add_format(wb);
        format_set_num_format(date, "dd/mm/yyyy");
        for (int c = 0; c < 8; ++c)
            worksheet_write_string(ws, 0, lxw_col_t(c), titles[c], bold);
        // Row 0 holds the titles, so the data starts at 1.
        lxw_row_t row = 1;
        for (const Row &r : rows()) {
            worksheet_write_number(ws, row, 0, r.code, integer);
            worksheet_write_string(ws, row, 1, r.name.constData(), text);
            worksheet_write_string(ws, row, 2, r.maker.constData(), text);
            worksheet_write_number(ws, row, 3, r.price, money);
            worksheet_write_number(ws, row, 4, r.qty, integer);
            worksheet_write_number(ws, row, 5, r.date, date);
            worksheet_write_string(ws, row, 6, r.barcode.constData(), text);
            worksheet_write_string(ws, row, 7, r.note.constData(), text);
            ++row;
        }
        // Freezes the rows above row 1, that is the header alone, and no columns.
        worksheet_freeze_panes(ws, 1, 0);
        // Gives the whole header row the bold format, including cells beyond the eight titles, and
        // leaves its height at the default.
        worksheet_set_row(ws, 0, LXW_DEF_ROW_HEIGHT, bold);
        for (int c = 0; c < 8; ++c)
            worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), 20, nullptr);
        // The library assembles and writes the file at this point, so closing belongs to the
        // measured work, and its result is the one that shows whether the file was produced. The
        // workbook is freed here too.
        return workbook_close(wb) == LXW_NO_ERROR;
    }
}

void BM_LibxlsxwriterLoop(benchmark::State &state)
{
    for (auto _ : state)
        if (!writeReference())
            state.SkipWithError("libxlsxwriter could not write the reference book");
}

// Both sides are compared by elapsed time, which includes waiting for the disk as well as
// computing.
BENCHMARK(BM_SaveDatasetToExcel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));
BENCHMARK(BM_LibxlsxwriterLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));

}  // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    // Builds the rows and the dataset up front, so that their cost does not land in the first
    // save.
    dataset();
    // One untimed run of each first: the first writer in a process would otherwise also
    // pay for growing the heap, whichever side it is.
    saveOurs();
    // The result is dropped here; the timed benchmark checks it on each round.
    writeReference();
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSaveDatasetToExcel / a plain libxlsxwriter loop, real time:\n");
    kw::bench::reportFlow({"SaveDatasetToExcel, " + std::to_string(kRows) + " rows x 8 columns (plain libxlsxwriter loop)",
                           kw::bench::timeOf(reporter.perIteration, "BM_SaveDatasetToExcel"),
                           kw::bench::timeOf(reporter.perIteration, "BM_LibxlsxwriterLoop"), 1.5});
    benchmark::Shutdown();
    return 0;
}
