// A 10,000-row, 10-column workbook (100,000 cells: texts, numbers, dates) opened by the
// scripts' workbook object, every cell changed and the workbook saved, against
// python3-openpyxl loading, changing and saving the same workbook. The ratio is printed.
#include "platform/office/FlexCelImport.h"
#include "platform/rtl/Variant.h"
#include "support/BenchSupport.h"

#include <QGuiApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

const int kRows = kw::bench::sized(10000, 200);
// Together with kRows this gives the cell count printed in the result: 10,000 * 10 = 100,000.
constexpr int kColumns = 10;

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

// Writes the input once and returns its path. There is no header row, so every row holds data.
// Both sides save under other names, which leaves this file unchanged for the next round.
QString source()
{
    static const QString path = [] {
        const QString p = folder().filePath(QStringLiteral("book100k.xlsx"));
        const QByteArray name = QFile::encodeName(p);
        lxw_workbook *wb = workbook_new(name.constData());
        lxw_worksheet *ws = workbook_add_worksheet(wb, "Прайс");
        lxw_format *date = workbook_add_format(wb);
        format_set_num_format_index(date, 14);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c) {
                // The column number picks the kind of cell: columns 0, 3, 6 and 9 are texts, 1, 4
                // and 7 are numbers, 2, 5 and 8 are dates. Row 100, column 4 holds 137 + 4 = 141.
                if (c % 3 == 0) {
                    const QByteArray text = QStringLiteral("Препарат %1-%2").arg(r).arg(c).toUtf8();
                    worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), text.constData(), nullptr);
                } else if (c % 3 == 1) {
                    worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), r * 1.37 + c, nullptr);
                } else {
                    worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), 45000 + r % 700, date);
                }
            }
        workbook_close(wb);
        return p;
    }();
    return path;
}

void BM_WorkbookEdit(benchmark::State &state)
{
    const QString in = source();
    const QString out = folder().filePath(QStringLiteral("ours.xlsx"));
    // One adapter serves all rounds. It is declared outside the loop so that it outlives every
    // book that points to it.
    kw::office::TXLSXAdapter adapter;
    for (auto _ : state) {
        // A new book for each round reloads the original values, so the suffixes and increments do
        // not build up. The adapter must be attached before OpenFile().
        kw::office::TFlexCelImport book;
        book.Adapter = &adapter;
        book.OpenFile(in);
        // Rows and columns count from 1 here but from 0 in source(), so cell (1, 1) is the text
        // "Препарат 0-0" and becomes "Препарат 0-0 изм.".
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kColumns; ++c) {
                const kw::Variant v = book.CellValue(r, c);
                // Texts get a suffix and everything else is treated as a number and raised by 1,
                // so the type read decides the type written back.
                if (v.isString())
                    book.SetCellValue(r, c, kw::Variant(v.toString() + QStringLiteral(" изм.")));
                else
                    book.SetCellValue(r, c, kw::Variant(v.toDouble() + 1));
            }
        book.Save(out);
    }
}

// Durations of the Python rounds, empty until the script has succeeded, so that a repeated call of
// the benchmark does not start it again.
std::optional<std::vector<double>> &pythonTimes()
{
    static std::optional<std::vector<double>> times;
    return times;
}

void BM_OpenpyxlEdit(benchmark::State &state)
{
    if (!pythonTimes()) {
        // Each round loads the source afresh and saves to the second path, all within the timed
        // part; only the imports are left out. A value that is neither a string nor a number is
        // assigned back as it was.
        const QString code = QStringLiteral(
            "import sys, time, openpyxl\n"
            "def work():\n"
            "    wb = openpyxl.load_workbook(sys.argv[1])\n"
            "    for row in wb.worksheets[0].iter_rows():\n"
            "        for c in row:\n"
            "            c.value = c.value + ' изм.' if isinstance(c.value, str) else c.value + 1 if isinstance(c.value, (int, float)) else c.value\n"
            "    wb.save(sys.argv[2])\n"
            "for _ in range(3):\n"
            "    t = time.perf_counter()\n"
            "    work()\n"
            "    print(time.perf_counter() - t)\n");
        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), code, source(), folder().filePath(QStringLiteral("openpyxl.xlsx"))});
        // Allows ten minutes for the three rounds together. On failure the function returns before
        // the loop, with no durations stored.
        if (!py.waitForFinished(600000) || py.exitCode() != 0) {
            state.SkipWithError("python3-openpyxl could not run");
            return;
        }
        std::vector<double> times;
        // Without trimming, the final newline would add an empty line and with it a false duration
        // of 0.
        for (const QByteArray &line : py.readAllStandardOutput().trimmed().split('\n'))
            times.push_back(line.toDouble());
        pythonTimes() = times;
    }
    size_t i = 0;
    // Reports the recorded durations in turn, wrapping round if there are more iterations than
    // durations.
    for (auto _ : state)
        state.SetIterationTime((*pythonTimes())[i++ % pythonTimes()->size()]);
}

BENCHMARK(BM_WorkbookEdit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));
BENCHMARK(BM_OpenpyxlEdit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kw::bench::iterations(3));

}  // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    // Creates the input before the benchmarks start, so that writing it is not counted.
    source();
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nWorkbook object / openpyxl, open, change every cell, save:\n");
    kw::bench::reportFlow({"Workbook object: open, change and save " + std::to_string(kRows * kColumns) + " cells (openpyxl)",
                           kw::bench::timeOf(reporter.perIteration, "BM_WorkbookEdit"),
                           kw::bench::timeOf(reporter.perIteration, "BM_OpenpyxlEdit"), 0.5});
    benchmark::Shutdown();
    return 0;
}
