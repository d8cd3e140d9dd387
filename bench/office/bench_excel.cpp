// A 50,000-row, 10-column price list (".xlsx" written by libxlsxwriter: codes, names and
// makers as shared strings, prices, quantities, dates, percentages) read into a client
// dataset with ReadXLS, every cell as shown, against python3-openpyxl in read-only mode
// loading the same cells. The ratio and the peak memory of both sides are printed.
#include "grids/kwClientDataSetReaders.h"
#include "support/BenchSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

// Counts data rows without the header. The record count check relies on it, and the Python
// script's cell count is derived from it with one row added.
const int kRows = kw::bench::sized(50000, 500);

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

// Writes the workbook on the first call and afterwards returns the stored path, so both readers
// load the same file. It stays on disk until the static folder is destroyed at exit.
QString priceList()
{
    static const QString path = [] {
        const QString p = folder().filePath(QStringLiteral("price50k.xlsx"));
        const QByteArray name = QFile::encodeName(p);
        lxw_workbook *wb = workbook_new(name.constData());
        lxw_worksheet *ws = workbook_add_worksheet(wb, "Прайс");
        lxw_format *money = workbook_add_format(wb);
        format_set_num_format(money, "#,##0.00");
        lxw_format *date = workbook_add_format(wb);
        // Index 14 selects the built-in short date format and index 9 below the built-in whole
        // percentage. The cells hold plain numbers; the format alone makes them dates or
        // percentages.
        format_set_num_format_index(date, 14);
        lxw_format *percent = workbook_add_format(wb);
        format_set_num_format_index(percent, 9);
        const char *titles[] = {"Код", "Наименование", "Цена", "Кол-во", "Дата", "Скидка",
                                "Производитель", "Страна", "Штрихкод", "НДС"};
        for (int c = 0; c < 10; ++c)
            worksheet_write_string(ws, 0, lxw_col_t(c), titles[c], nullptr);
        for (int r = 1; r <= kRows; ++r) {
            // The row number makes every name distinct, while makers repeat after 300 rows and
            // countries after 40, so the shared strings mix unique and repeated texts. Row 1234
            // gives "Препарат 1234 таблетки 234 мг №34".
            const QByteArray goods = QStringLiteral("Препарат %1 таблетки %2 мг №%3").arg(r).arg(r % 500).arg(r % 60).toUtf8();
            const QByteArray maker = QStringLiteral("Производитель %1").arg(r % 300).toUtf8();
            const QByteArray country = QStringLiteral("Страна %1").arg(r % 40).toUtf8();
            // The 13-digit value does not fit in 32 bits, hence the LL constant. It is written as
            // text, unlike the code in column 0.
            const QByteArray barcode = QByteArray::number(4600000000000LL + r);
            worksheet_write_number(ws, lxw_row_t(r), 0, 100000 + r, nullptr);
            worksheet_write_string(ws, lxw_row_t(r), 1, goods.constData(), nullptr);
            worksheet_write_number(ws, lxw_row_t(r), 2, r * 1.37, money);
            worksheet_write_number(ws, lxw_row_t(r), 3, r % 97, nullptr);
            // Dates are serial day numbers that cycle through 45000 to 45699.
            worksheet_write_number(ws, lxw_row_t(r), 4, 45000 + r % 700, date);
            // Stored as a fraction from 0 to 0.19: row 35 gives 15 / 100.0 = 0.15, shown as 15%.
            worksheet_write_number(ws, lxw_row_t(r), 5, (r % 20) / 100.0, percent);
            worksheet_write_string(ws, lxw_row_t(r), 6, maker.constData(), nullptr);
            worksheet_write_string(ws, lxw_row_t(r), 7, country.constData(), nullptr);
            worksheet_write_string(ws, lxw_row_t(r), 8, barcode.constData(), nullptr);
            worksheet_write_number(ws, lxw_row_t(r), 9, r % 2 ? 10 : 20, nullptr);
        }
        // Closing is what assembles and writes the file. It also frees the workbook with its
        // sheets and formats, so none of those pointers may be used afterwards.
        workbook_close(wb);
        return p;
    }();
    return path;
}

// The resident-set peak of this process, in MB, from /proc (0 when unknown).
double residentPeakMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The label takes 6 characters, and the first word after the padding is the size in kB:
    // "VmHWM: 204800 kB" gives 200 MB. The whole file is read at once because /proc files report a
    // size of 0.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Starts a new peak measurement (the kernel forgets the old peak).
void resetResidentPeak()
{
    // Writing 5 lowers the recorded peak to the current resident size, not to zero, so memory the
    // program already holds still counts. If the file cannot be opened, the old peak simply stays
    // in force.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Zero means that nothing was measured, for example when a filter left the benchmark out; main()
// then omits the line.
double g_readPeakMb = 0;

void BM_ReadXLS(benchmark::State &state)
{
    const QString file = priceList();
    // The reset comes after priceList(), so memory used to write the workbook does not set the
    // peak. The figure taken after the loop covers all rounds together.
    resetResidentPeak();
    for (auto _ : state) {
        // A new dataset for each round keeps rows from piling up. Its destruction falls inside the
        // measured time.
        TClientDataSet cds;
        ReadXLS(&cds, file, false, true, 0, false, QString(), QString(), false);
        if (cds.RecordCount() != kRows)
            state.SkipWithError("wrong record count");
    }
    g_readPeakMb = residentPeakMb();
}

// Results parsed from the Python process: one duration for each of its rounds, and a single memory
// peak for the whole process.
struct PythonRun
{
    std::vector<double> seconds;
    double peakMb = 0;
};

// Stays empty until the script has succeeded. The benchmark uses that to run the script once, and
// main() uses it to decide whether a Python peak can be printed.
std::optional<PythonRun> &pythonRun()
{
    static std::optional<PythonRun> run;
    return run;
}

// openpyxl's read-only mode, every cell value taken, in Debian's own interpreter.
void BM_OpenpyxlReadOnly(benchmark::State &state)
{
    if (!pythonRun()) {
        // The imports happen before the clock starts, while loading the workbook is inside each
        // timed round. The %1 becomes the expected number of non-empty cells, header included:
        // 50,000 rows give 50,001 * 10 = 500,010. A mismatch raises an error and so a non-zero
        // exit code.
        const QString code = QStringLiteral(
            "import sys, time\n"
            "import openpyxl\n"
            "def work():\n"
            "    wb = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
            "    n = 0\n"
            "    for row in wb.worksheets[0].iter_rows(values_only=True):\n"
            "        for v in row:\n"
            "            if v is not None:\n"
            "                n += 1\n"
            "    wb.close()\n"
            "    assert n == %1, n\n"
            "for _ in range(3):\n"
            "    t = time.perf_counter()\n"
            "    work()\n"
            "    print(time.perf_counter() - t)\n"
            "for line in open('/proc/self/status'):\n"
            "    if line.startswith('VmHWM:'):\n"
            "        print('peak', line.split()[1])\n")
                                 .arg((kRows + 1) * 10);
        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), code, priceList()});
        // The limit is ten minutes for all three rounds. An interpreter that does not start, a
        // timeout and a failed script all end in the same skip, leaving pythonRun() empty.
        if (!py.waitForFinished(600000) || py.exitCode() != 0) {
            state.SkipWithError("python3-openpyxl could not run");
            return;
        }
        PythonRun run;
        // Trimming drops the final newline; without it the split would yield an empty last line
        // that would be stored as a duration of 0.
        for (const QByteArray &line : py.readAllStandardOutput().trimmed().split('\n')) {
            if (line.startsWith("peak "))
                run.peakMb = line.mid(5).toDouble() / 1024.0;
            else
                run.seconds.push_back(line.toDouble());
        }
        pythonRun() = run;
    }
    size_t i = 0;
    // Nothing is executed here: the loop hands the recorded durations to the framework. The
    // remainder wraps round, so a fourth iteration would reuse the first duration.
    for (auto _ : state)
        state.SetIterationTime(pythonRun()->seconds[i++ % pythonRun()->seconds.size()]);
}

BENCHMARK(BM_ReadXLS)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));
// Manual time makes the framework take the durations set in the loop rather than time the loop
// itself.
BENCHMARK(BM_OpenpyxlReadOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kw::bench::iterations(3));

}  // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    // Creates the workbook before any benchmark runs, so neither side pays for it.
    priceList();
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nReadXLS / openpyxl read-only, real time:\n");
    kw::bench::reportFlow({"ReadXLS, " + std::to_string(kRows) + " rows x 10 columns (openpyxl read-only)",
                           kw::bench::timeOf(reporter.perIteration, "BM_ReadXLS"),
                           kw::bench::timeOf(reporter.perIteration, "BM_OpenpyxlReadOnly"), 0.5});
    if (g_readPeakMb > 0)
        std::printf("peak resident memory while reading with ReadXLS (the whole program): %.1f MB\n", g_readPeakMb);
    if (pythonRun())
        std::printf("peak resident memory of the openpyxl process: %.1f MB\n", pythonRun()->peakMb);
    benchmark::Shutdown();
    return 0;
}
