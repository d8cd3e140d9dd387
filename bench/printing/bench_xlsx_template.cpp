// An Excel template with one band of 8 tags filled from 20,000 rows of a dataset into a
// new workbook, against python3-openpyxl loading the same template, writing the same
// cells and saving. The two sides run their rounds in turn; the ratio and the peak
// memory are printed.
#include "platform/dataset/ClientDataSet.h"
#include "platform/printing/XlsxTemplateReport.h"
#include "platform/rtl/DateTime.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int kRows = kw::bench::sized(20000, 500);
const int kRounds = kw::bench::sized(5, 1);
const QString kPython = QStringLiteral("/usr/bin/python3");  // Debian's, which has openpyxl

// The directory is made on the first call and removed when the static is destroyed after main, so
// the template and both result workbooks stay readable for the whole run.
QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

// The price-list template: a header, the band row of 8 tags and a total below.
QString makeTemplate()
{
    const QString path = folder().filePath(QStringLiteral("template.xlsx"));
    // Row 2 is the band: the defined name __Dataset__ covers it, and each of its cells holds
    // ##Dataset## followed by a field name. These names must match the ones fillDataset defines.
    // Row 3 holds the total, whose SUM spans just the single band row here.
    const QString code = QStringLiteral(R"PY(import sys, openpyxl
from openpyxl.styles import Font
from openpyxl.workbook.defined_name import DefinedName
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Прайс"
fields = ["ID", "CODE", "NAME", "PRODUCER", "PRICE", "QTY", "DT", "NOTE"]
for i, f in enumerate(fields):
    ws.cell(row=1, column=i + 1, value=f).font = Font(bold=True)
    ws.cell(row=2, column=i + 1, value="##Dataset##" + f)
ws["E2"].number_format = "0.00"
ws["A3"] = "Итого"
ws["E3"] = "=SUM(E2:E2)"
wb.defined_names.append(DefinedName("__Dataset__", attr_text="'Прайс'!$2:$2"))
wb.save(sys.argv[1])
)PY");
    QProcess p;
    // With -c, Python puts the next argument into sys.argv[1], so the path needs no quoting inside
    // the script.
    p.start(kPython, {QStringLiteral("-c"), code, path});
    p.waitForFinished(60000);
    // A null string tells main that there is no template; it then starts no Python side and
    // measures nothing.
    return p.exitCode() == 0 ? path : QString();
}

// Field order, value formulas and row count repeat those in pythonWork, so both sides write the
// same cells. A change here has to be made there too.
void fillDataset(TClientDataSet &ds)
{
    ds.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
    ds.FieldDefs.Add(QStringLiteral("CODE"), ftString, 20);
    ds.FieldDefs.Add(QStringLiteral("NAME"), ftString, 80);
    ds.FieldDefs.Add(QStringLiteral("PRODUCER"), ftString, 60);
    ds.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    ds.FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
    ds.FieldDefs.Add(QStringLiteral("DT"), ftDateTime);
    ds.FieldDefs.Add(QStringLiteral("NOTE"), ftString, 60);
    ds.CreateDataSet();
    const kw::TDateTime base = kw::TDateTime::encodeDate(2024, 1, 1);
    for (int r = 0; r < kRows; ++r) {
        ds.Append();
        ds.Fields(0)->setAsInteger(r + 1);
        // Pads to six digits as "K%06d" does in Python: r = 42 gives K000042.
        ds.Fields(1)->setAsString(QStringLiteral("K%1").arg(r, 6, 10, QLatin1Char('0')));
        ds.Fields(2)->setAsString(QStringLiteral("Препарат %1 таблетки 10 мг").arg(r));
        ds.Fields(3)->setAsString(QStringLiteral("Завод %1").arg(r % 97));
        ds.Fields(4)->setAsFloat(r * 1.25 + 0.5);
        ds.Fields(5)->setAsInteger(r % 500);
        ds.Fields(6)->setAsDateTime(kw::TDateTime(base.value() + r % 700));
        // Every third row, from r = 0 on, has a null note; the Python rows have None there.
        ds.Fields(7)->setAsString(r % 3 ? QStringLiteral("годен до 2026") : QString());
        ds.Post();
    }
    // Appending leaves the cursor on the last row, so it is moved back before the first report.
    ds.First();
}

// The same rows written by openpyxl into the same template.
QString pythonWork(const QString &templ, const QString &out)
{
    // The rows are built at module level, so work() only loads, writes and saves, as our dataset
    // is also filled before its rounds. Named markers are used because arg() could take the
    // script's own %06d for a place marker. Data starts in row 2, so 20,000 rows end at row
    // 20,001, which is @LAST@, and the total goes to row 20,002.
    return QStringLiteral(R"PY(import datetime, openpyxl
rows = []
base = datetime.datetime(2024, 1, 1)
for r in range(@ROWS@):
    rows.append((r + 1, "K%06d" % r, "Препарат %d таблетки 10 мг" % r, "Завод %d" % (r % 97), r * 1.25 + 0.5,
                 r % 500, base + datetime.timedelta(days=r % 700), "годен до 2026" if r % 3 else None))
def work():
    wb = openpyxl.load_workbook(@TEMPLATE@)
    ws = wb.worksheets[0]
    for i, row in enumerate(rows):
        for c, v in enumerate(row):
            ws.cell(row=2 + i, column=c + 1, value=v)
    ws.cell(row=2 + len(rows), column=1, value="Итого")
    ws.cell(row=2 + len(rows), column=5, value="=SUM(E2:E@LAST@)")
    wb.save(@OUT@)
)PY")
        .replace(QStringLiteral("@ROWS@"), QString::number(kRows))
        .replace(QStringLiteral("@TEMPLATE@"), QStringLiteral("r'") + templ + u'\'')
        .replace(QStringLiteral("@LAST@"), QString::number(kRows + 1))
        .replace(QStringLiteral("@OUT@"), QStringLiteral("r'") + out + u'\'');
}

// Seconds per round, filled by main before the benchmarks run. Equal indexes belong to the same
// round, and an empty g_ours means that there is no usable measurement.
std::vector<double> g_ours, g_openpyxl;

// Does no work of its own: it hands the times already taken to the library as manual times. The
// modulo would divide by zero on an empty list, so main registers it only when g_ours has entries.
void BM_TemplateFill(benchmark::State &state)
{
    size_t i = 0;
    for (auto _ : state)
        state.SetIterationTime(g_ours.at(i++ % g_ours.size()));
}

void BM_OpenpyxlFill(benchmark::State &state)
{
    size_t i = 0;
    for (auto _ : state)
        state.SetIterationTime(g_openpyxl.at(i++ % g_openpyxl.size()));
}

// Takes a copy because it sorts. Five values give the third smallest; an even count gives the
// upper of the two middle ones.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    const QString templ = makeTemplate();
    TClientDataSet ds;
    fillDataset(ds);
    auto python = templ.isEmpty() ? nullptr
                                  : kw::bench::InterpreterRounds::python(
                                        pythonWork(templ, folder().filePath(QStringLiteral("openpyxl.xlsx"))), kPython);
    const QString out = folder().filePath(QStringLiteral("ours.xlsx"));
    for (int r = 0; r < kRounds && python; ++r) {
        // The report object is built inside the timed part, since work() also loads the template
        // anew each round.
        g_ours.push_back(kw::bench::secondsOf([&] {
            kw::printing::XlsxTemplateReport report(templ);
            report.Dataset = &ds;
            report.run(out);
        }));
        const auto py = python->round();
        // Our time for this round is already stored, so the two lists now differ in length.
        // Clearing g_ours turns off both the registration and the ratios below.
        if (!py) {
            std::fprintf(stderr, "python3-openpyxl could not run\n");
            g_ours.clear();
            break;
        }
        g_openpyxl.push_back(*py);
    }
    // Registered here and not at file level, because it depends on whether the rounds succeeded;
    // it must come before RunSpecifiedBenchmarks.
    if (!g_ours.empty()) {
        BENCHMARK(BM_TemplateFill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);
        BENCHMARK(BM_OpenpyxlFill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);
    }
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nExcel template, %d rows x 8 fields into one band / openpyxl writing the same cells:\n", kRows);
    if (!g_ours.empty()) {
        // Each ratio pairs neighbouring runs, so slow drift in machine load largely cancels out.
        // 0.4 s against 1.0 s gives 0.4, and below 1 our side is faster.
        std::vector<double> ratios;
        for (size_t i = 0; i < g_ours.size(); ++i)
            ratios.push_back(g_ours[i] / g_openpyxl[i]);
        std::printf("  ratio per round: min %.3f, median %.3f\n", *std::min_element(ratios.begin(), ratios.end()),
                    median(ratios));
    }
    kw::bench::reportRunFlows(reporter, {{"Excel template fill, 20000 rows x 8 fields (openpyxl)", "BM_TemplateFill",
                                          "BM_OpenpyxlFill", 0.5}});
    kw::bench::printPeakMemory();
    benchmark::Shutdown();
    return 0;
}
