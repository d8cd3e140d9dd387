// A banded price list of 10,000 rows to PDF: page header with column captions,
// a detail of six fields from an in-memory client data set, a group every 100
// rows with a SUM footer, a summary total and a page footer with the page
// number. Reference: python3-reportlab drawing the same strings at the same
// places with the same embedded font and computing the same sums.
//
// Time: rounds alternate the engine as it is (white fills over bare paper left
// out of the pages, the own PDF writer), the engine with every fill kept and Qt's
// PDF writer (as before those two; texts are measured as now either way) and
// reportlab; medians are compared. The two PDF
// writers are also timed alone on the same pages. Memory: the peak resident set
// of a process that makes one report (this program started again with
// "--one own|before ROWS FILE", which prints "peak <kB>"), against a python
// process doing the same, at 10,000 and 100,000 rows. The files are then read
// back with pdfinfo and pdftotext; the text of both of ours must be the same.
//
// For instruction counts (repeatable on a loaded machine):
//   valgrind --tool=callgrind build/bin/bench_banded_report --one own 10000 /tmp/own.pdf
// (--toggle-collect='SaveQRPagesToPdf*' counts the PDF writer alone).

#include "platform/dataset/ClientDataSet.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QROutput.h"
#include "platform/printing/QRPrinter.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/Format.h"
#include "support/BenchSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const int kRows = kw::bench::sized(10000, 200);
const int kBigRows = kw::bench::sized(100000, 1000);
const int kRounds = kw::bench::sized(5, 1);
const char *const kFont = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

QString nameOf(int i) { return QStringLiteral("Препарат номер %1 таблетки").arg(i); }
QString producerOf(int i) { return QStringLiteral("Производитель %1").arg(i / 100 + 1); }
double priceOf(int i) { return (i % 997) * 1.25 + 0.5; }

void fill(TClientDataSet &cds, int rows)
{
    cds.Name = QStringLiteral("frds");
    cds.FieldDefs.Add(QStringLiteral("GRP"), ftInteger);
    cds.FieldDefs.Add(QStringLiteral("NAME"), ftString, 80);
    cds.FieldDefs.Add(QStringLiteral("PRODUCER"), ftString, 60);
    cds.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    cds.FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
    cds.FieldDefs.Add(QStringLiteral("DT"), ftDate);
    cds.CreateDataSet();
    const kw::TDateTime base = kw::TDateTime::encodeDate(2026, 1, 1);
    for (int i = 1; i <= rows; ++i) {
        cds.Append();
        cds.Fields(0)->setAsInteger((i - 1) / 100);
        cds.Fields(1)->setAsString(nameOf(i));
        cds.Fields(2)->setAsString(producerOf(i - 1));
        cds.Fields(3)->setAsFloat(priceOf(i));
        cds.Fields(4)->setAsInteger(i % 50 + 1);
        cds.Fields(5)->setAsDateTime(kw::TDateTime(base.value() + i % 365));
        cds.Post();
    }
    cds.First();
}

// Column places in millimetres from the left margin, as the python side uses them.
const double kCols[6] = {0, 15, 90, 135, 160, 175};
const double kWidths[6] = {14, 74, 44, 24, 14, 15};

struct Layout
{
    QObject owner;
    TQuickRep *report = new TQuickRep(&owner);

    template <typename T>
    T *add(TQRControl *band, int col, double top = 0)
    {
        auto *e = new T(&owner);
        e->SetParent(band);
        e->SetBoundsMM(QRectF(kCols[col], top, kWidths[col], 5));
        e->AutoSize = false;
        e->WordWrap = false;
        return e;
    }
    TQRBand *band(TQRBandType type, double height)
    {
        TQRBand *b = report->CreateBand(type);
        QRectF r = b->BoundsMM();
        r.setHeight(height);
        b->SetBoundsMM(r);
        return b;
    }

    explicit Layout(TDataSet *ds)
    {
        report->Page.TopMarginMM = report->Page.BottomMarginMM = 10;
        report->Page.LeftMarginMM = report->Page.RightMarginMM = 10;
        report->DataSet = ds;
        auto *header = band(TQRBandType::rbPageHeader, 6);
        const char *captions[6] = {"№", "Наименование", "Производитель", "Цена", "Кол-во", "Дата"};
        for (int c = 0; c < 6; ++c)
            add<TQRLabel>(header, c)->Caption = QString::fromUtf8(captions[c]);
        auto *group = new TQRGroup(&owner);
        group->SetParent(report);
        group->Expression = QStringLiteral("GRP");
        group->SetBoundsMM(QRectF(0, 0, 0, 0.01));
        auto *detail = band(TQRBandType::rbDetail, 5);
        add<TQRSysData>(detail, 0)->Data = TQRSysDataType::qrsDetailNo;
        const char *fields[5] = {"NAME", "PRODUCER", "PRICE", "QTY", "DT"};
        for (int c = 1; c < 6; ++c) {
            auto *t = add<TQRDBText>(detail, c);
            t->DataSet = ds;
            t->DataField = QString::fromLatin1(fields[c - 1]);
        }
        static_cast<TQRDBText *>(detail->Controls()[3])->Mask = QStringLiteral("### ### ###.00");
        static_cast<TQRDBText *>(detail->Controls()[5])->Mask = QStringLiteral("dd.mm.yyyy");
        auto *footer = band(TQRBandType::rbGroupFooter, 6);
        group->FooterBand = footer;
        auto *caption = add<TQRLabel>(footer, 1);
        caption->Caption = QStringLiteral("Итого по группе:");
        auto *sum = add<TQRExpr>(footer, 3);
        sum->Expression = QStringLiteral("SUM(PRICE)");
        sum->Mask = QStringLiteral("### ### ###.00");
        sum->ResetAfterPrint = true;
        auto *summary = band(TQRBandType::rbSummary, 6);
        auto *total = add<TQRExpr>(summary, 1);
        total->SetBoundsMM(QRectF(kCols[1], 0, 120, 5));
        total->Expression = QStringLiteral("'Итого по прайс-листу: ' + FORMATNUMERIC('### ### ###.00', SUM(PRICE))");
        auto *pageFooter = band(TQRBandType::rbPageFooter, 6);
        auto *page = add<TQRSysData>(pageFooter, 4);
        page->Data = TQRSysDataType::qrsPageNumber;
        page->Text = QStringLiteral("Стр. ");
    }
};

// The reference: the same pages drawn by reportlab. Heights and places follow
// the layout above (millimetres); sums are computed while drawing.
QString pythonCode(const QString &pdf, int rows)
{
    return QStringLiteral(R"PY(
from reportlab.pdfgen import canvas
from reportlab.lib.units import mm
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
import datetime
pdfmetrics.registerFont(TTFont('LiberationSans', '%1'))
COLS = [0, 15, 90, 135, 160, 175]
CAPTIONS = ['№', 'Наименование', 'Производитель', 'Цена', 'Кол-во', 'Дата']
ROWS = %2
def money(v):
    return '{:,.2f}'.format(v).replace(',', ' ').replace('.', ',')
def work():
    c = canvas.Canvas('%3', pagesize=(210 * mm, 297 * mm))
    state = {'y': 0, 'page': 0}
    top, bottom, left = 10, 297 - 10 - 6, 10
    def text(x, y, s):
        c.drawString((left + x) * mm, (297 - y - 3.6) * mm, s)
    def new_page():
        if state['page']:
            text(COLS[4], 297 - 10 - 6, 'Стр. %d' % state['page'])
            c.showPage()
        state['page'] += 1
        c.setFont('LiberationSans', 10)
        for x, s in zip(COLS, CAPTIONS):
            text(x, top, s)
        state['y'] = top + 6
    def band(h):
        if state['y'] + h > bottom:
            new_page()
        y = state['y']
        state['y'] += h
        return y
    new_page()
    base = datetime.date(2026, 1, 1)
    total = 0.0
    group = 0.0
    for i in range(1, ROWS + 1):
        price = (i % 997) * 1.25 + 0.5
        y = band(5)
        d = base + datetime.timedelta(days=i % 365)
        text(COLS[0], y, str(i))
        text(COLS[1], y, 'Препарат номер %d таблетки' % i)
        text(COLS[2], y, 'Производитель %d' % ((i - 1) // 100 + 1))
        text(COLS[3], y, money(price))
        text(COLS[4], y, str(i % 50 + 1))
        text(COLS[5], y, d.strftime('%d.%m.%Y'))
        total += price
        group += price
        if i % 100 == 0 or i == ROWS:
            y = band(6)
            text(COLS[1], y, 'Итого по группе:')
            text(COLS[3], y, money(group))
            group = 0.0
    y = band(6)
    text(COLS[1], y, 'Итого по прайс-листу: ' + money(total))
    text(COLS[4], 297 - 10 - 6, 'Стр. %d' % state['page'])
    c.showPage()
    c.save()
)PY")
        .arg(QString::fromLatin1(kFont))
        .arg(rows)
        .arg(pdf);
}

QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(600000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

int pagesOf(const QString &pdf)
{
    for (const QString &line : run(QStringLiteral("pdfinfo"), {pdf}).split(u'\n'))
        if (line.startsWith(QLatin1String("Pages:")))
            return line.mid(6).trimmed().toInt();
    return 0;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The resident-set peak of this process in kB (VmHWM: the peak of this program
// image, not of the process it was started from).
long peakKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// One report: the engine as it is ("own") or as it was ("before").
void makeReport(TQuickRep *report, bool before, const QString &pdf)
{
    report->QRPrinter()->KeepBareFills = before;
    report->Prepare();
    SaveQRPagesToPdf(*report->QRPrinter(), pdf, before ? TQRPdfWriterKind::Qt : TQRPdfWriterKind::Own);
}

// "--one own|before ROWS FILE": one report in this process, then its peak.
int runOne(const QString &kind, int rows, const QString &pdf)
{
    TClientDataSet cds;
    fill(cds, rows);
    Layout layout(&cds);
    makeReport(layout.report, kind == QLatin1String("before"), pdf);
    std::printf("peak %ld\n", peakKb());
    return 0;
}

// The peak of one report of `rows` rows in a process of its own, in MB (0: it failed).
double childPeakMb(const QString &program, const QStringList &args)
{
    const QString out = run(program, args);
    for (const QString &line : out.split(u'\n'))
        if (line.startsWith(QLatin1String("peak ")))
            return line.mid(5).toDouble() / 1024.0;
    return 0;
}

double ourPeakMb(const char *kind, int rows, const QString &pdf)
{
    return childPeakMb(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--one"), QString::fromLatin1(kind), QString::number(rows), pdf});
}

double reportlabPeakMb(int rows, const QString &pdf)
{
    return childPeakMb(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-c"), pythonCode(pdf, rows) + QStringLiteral("work()\n"
                                                                                      "for line in open('/proc/self/status'):\n"
                                                                                      "    if line.startswith('VmHWM:'):\n"
                                                                                      "        print('peak', line.split()[1])\n")});
}

std::vector<double> g_own, g_before, g_reference;

void replay(benchmark::State &state, const std::vector<double> &times)
{
    if (times.empty()) {
        state.SkipWithError("this side did not run");
        return;
    }
    size_t n = 0;
    for (auto _ : state)
        state.SetIterationTime(times[n++ % times.size()]);
}

void BM_BandedReportToPdfNow(benchmark::State &state) { replay(state, g_own); }
void BM_BandedReportToPdfBefore(benchmark::State &state) { replay(state, g_before); }
void BM_BandedReportToPdfReportlab(benchmark::State &state) { replay(state, g_reference); }
BENCHMARK(BM_BandedReportToPdfNow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);
BENCHMARK(BM_BandedReportToPdfBefore)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);
BENCHMARK(BM_BandedReportToPdfReportlab)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);

QString textOf(const QString &pdf)
{
    QString text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    text.replace(QChar(0x00A0), u' ');
    return text;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--one") == 0)
        return runOne(QString::fromLatin1(argv[2]), std::atoi(argv[3]), QString::fromLocal8Bit(argv[4]));
    kw::bench::initialize(&argc, argv);
    QTemporaryDir dir;
    const QString ownPdf = dir.filePath(QStringLiteral("own.pdf"));
    const QString beforePdf = dir.filePath(QStringLiteral("before.pdf"));
    const QString refPdf = dir.filePath(QStringLiteral("reportlab.pdf"));

    TClientDataSet cds;
    fill(cds, kRows);
    Layout layout(&cds);
    TQRPrinter &pages = *layout.report->QRPrinter();
    auto reference = kw::bench::InterpreterRounds::python(pythonCode(refPdf, kRows), QStringLiteral("/usr/bin/python3"));
    for (int r = 0; r < kRounds; ++r) {
        g_own.push_back(kw::bench::secondsOf([&] { makeReport(layout.report, false, ownPdf); }));
        g_before.push_back(kw::bench::secondsOf([&] { makeReport(layout.report, true, beforePdf); }));
        if (reference)
            if (const auto t = reference->round())
                g_reference.push_back(*t);
    }
    reference.reset();
    // The writers alone, on the pages as they are now.
    std::vector<double> layoutRun, ownWrite, qtWrite;
    pages.KeepBareFills = false;
    for (int r = 0; r < kRounds; ++r) {
        layoutRun.push_back(kw::bench::secondsOf([&] { layout.report->Prepare(); }));
        ownWrite.push_back(kw::bench::secondsOf([&] { SaveQRPagesToPdf(pages, ownPdf, TQRPdfWriterKind::Own); }));
        qtWrite.push_back(kw::bench::secondsOf([&] { SaveQRPagesToPdf(pages, beforePdf, TQRPdfWriterKind::Qt); }));
    }

    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nbanded report of %d rows to PDF / python3-reportlab, %d alternated rounds, medians:\n", kRows,
                kRounds);
    const double refMedian = median(g_reference);
    kw::bench::reportFlows({
        {"banded report: 10,000 rows, groups and sums, to PDF (python3-reportlab)", median(g_own), refMedian, 1.0},
        {"the same with every fill kept and Qt's PDF writer (python3-reportlab)", median(g_before), refMedian, 0},
        {"PDF writer alone on the same 10,000-row pages: own writer (Qt's writer)", median(ownWrite),
         median(qtWrite), 0},
    });
    std::printf("  layout run alone: median %.3f s\n", median(layoutRun));

    // Peak memory of one report in a process of its own, both sides alike.
    std::printf("\npeak resident memory of a process making one report (MB):\n");
    for (const int rows : {kRows, kBigRows}) {
        const double own = ourPeakMb("own", rows, ownPdf);
        const double before = ourPeakMb("before", rows, beforePdf);
        const double ref = reportlabPeakMb(rows, refPdf);
        const std::string n = rows == kRows ? "10,000" : "100,000";
        std::printf("  %s rows: %d pages\n", n.c_str(), pagesOf(ownPdf));
        kw::bench::reportFlows({
            {"peak memory, " + n + " rows to PDF (python3-reportlab)", own, ref, 1.5, 0, "MB"},
            {"peak memory, " + n + " rows to PDF, every fill kept, Qt's writer (python3-reportlab)", before, ref, 0, 0,
             "MB"},
        });
    }

    // The files of the memory runs had 100,000 rows: the 10,000-row ones again.
    makeReport(layout.report, true, beforePdf);
    makeReport(layout.report, false, ownPdf);
    kw::bench::pythonRoundTimes(pythonCode(refPdf, kRows), 1, QStringLiteral("/usr/bin/python3"));
    // All files read back: pages, the first and last rows and the grand total.
    double total = 0;
    for (int i = 1; i <= kRows; ++i)
        total += priceOf(i);
    // Blanks the format leaves before a total of fewer digits are not looked for.
    QString want = QStringLiteral("Итого по прайс-листу: ") + kw::formatFloat(u"### ### ###.00", total).trimmed();
    want.replace(QChar(0x00A0), u' ');
    bool ok = true;
    for (const auto &[label, pdf] :
         {std::pair{"ours", ownPdf}, std::pair{"ours before", beforePdf}, std::pair{"reportlab", refPdf}}) {
        const QString text = textOf(pdf);
        const bool first = text.contains(nameOf(1));
        const bool last = text.contains(nameOf(kRows));
        const bool grand = text.contains(want);
        std::printf("  %s: %d pages, %lld bytes; first row %s, last row %s, grand total %s\n", label, pagesOf(pdf),
                    QFileInfo(pdf).size(), first ? "found" : "MISSING", last ? "found" : "MISSING",
                    grand ? "found" : "MISSING");
        ok = ok && first && last && grand;
    }
    const bool same = textOf(ownPdf) == textOf(beforePdf);
    std::printf("  text of our file %s the text of the file made as before\n", same ? "equals" : "DIFFERS FROM");
    ok = ok && same;
    // KW_BENCH_PDF_DIR keeps the files there for a look.
    if (const QString keep = qEnvironmentVariable("KW_BENCH_PDF_DIR"); !keep.isEmpty())
        for (const QString &f : {ownPdf, beforePdf, refPdf})
            QFile::copy(f, keep + u'/' + QFileInfo(f).fileName());
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
