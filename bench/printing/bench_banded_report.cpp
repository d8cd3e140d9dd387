// A banded price list of 10,000 rows to PDF: page header with column captions,
// a detail of six fields from an in-memory client data set, a group every 100
// rows with a SUM footer, a summary total and a page footer with the page
// number. Reference: python3-reportlab drawing the same strings at the same
// places with the same embedded font and computing the same sums. Rounds are
// alternated; both PDF files are then read back with pdfinfo and pdftotext.

#include "platform/dataset/ClientDataSet.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QROutput.h"
#include "platform/printing/QRPrinter.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/Format.h"
#include "support/BenchSupport.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRows = 10000;
constexpr int kRounds = 5;
const char *const kFont = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

QString nameOf(int i) { return QStringLiteral("Препарат номер %1 таблетки").arg(i); }
QString producerOf(int i) { return QStringLiteral("Производитель %1").arg(i / 100 + 1); }
double priceOf(int i) { return (i % 997) * 1.25 + 0.5; }

void fill(TClientDataSet &cds)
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
    for (int i = 1; i <= kRows; ++i) {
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
QString pythonCode(const QString &pdf)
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
        .arg(kRows)
        .arg(pdf);
}

std::vector<double> g_ours;
std::vector<double> g_reference;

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

void BM_BandedReportToPdfOurs(benchmark::State &state) { replay(state, g_ours); }
void BM_BandedReportToPdfReportlab(benchmark::State &state) { replay(state, g_reference); }
BENCHMARK(BM_BandedReportToPdfOurs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);
BENCHMARK(BM_BandedReportToPdfReportlab)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);

QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

int pagesOf(const QString &pdf)
{
    for (const QString &line : run(QStringLiteral("pdfinfo"), {pdf}).split(u'\n'))
        if (line.startsWith(QLatin1String("Pages:")))
            return line.mid(6).trimmed().toInt();
    return 0;
}

std::pair<double, double> minMedian(std::vector<double> v)
{
    if (v.empty())
        return {0, 0};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

}  // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    const QString oursPdf = dir.filePath(QStringLiteral("ours.pdf"));
    const QString refPdf = dir.filePath(QStringLiteral("reportlab.pdf"));

    TClientDataSet cds;
    fill(cds);
    Layout layout(&cds);
    const QString code = pythonCode(refPdf);
    bool referenceRan = true;
    for (int r = 0; r < kRounds; ++r) {
        g_ours.push_back(kw::bench::secondsOf([&] { layout.report->ExportToPDF(oursPdf); }));
        if (referenceRan) {
            const auto t = kw::bench::pythonRoundTimes(code, 1, QStringLiteral("/usr/bin/python3"));
            if (t && !t->empty())
                g_reference.push_back(t->front());
            else
                referenceRan = false;
        }
    }

    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nbanded report of %d rows to PDF / python3-reportlab, %d alternated rounds:\n", kRows, kRounds);
    kw::bench::reportRunFlows(reporter, {{"banded report: 10,000 rows, groups and sums, to PDF (python3-reportlab)",
                                          "BM_BandedReportToPdfOurs", "BM_BandedReportToPdfReportlab", 0.5}});
    const auto [oMin, oMed] = minMedian(g_ours);
    const auto [rMin, rMed] = minMedian(g_reference);
    std::printf("  ours: min %.3f s, median %.3f s; reportlab: min %.3f s, median %.3f s; ratio min %.2f, median %.2f\n",
                oMin, oMed, rMin, rMed, rMin > 0 ? oMin / rMin : 0.0, rMed > 0 ? oMed / rMed : 0.0);
    // Where our time goes: the layout run and the PDF writer.
    const double prepare = kw::bench::secondsOf([&] { layout.report->Prepare(); });
    const double write = kw::bench::secondsOf([&] { SaveQRPagesToPdf(*layout.report->QRPrinter(), oursPdf); });
    std::printf("  ours split: layout run %.3f s, PDF writer %.3f s\n", prepare, write);
    kw::bench::printPeakMemory();
    {
        // The reference's peak in its own process: one round, then its resident-set peak.
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), code + QStringLiteral("work()\nimport resource\n"
                                                                  "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n")});
        python.waitForFinished(600000);
        const double kb = QString::fromUtf8(python.readAllStandardOutput()).trimmed().toDouble();
        std::printf("peak memory of the reference (python3-reportlab, one round): %.1f MB\n", kb / 1024.0);
    }

    // Both files read back: pages, the first and last rows and the grand total.
    double total = 0;
    for (int i = 1; i <= kRows; ++i)
        total += priceOf(i);
    const QString totalText = QStringLiteral("Итого по прайс-листу: ") + kw::formatFloat(u"### ### ###.00", total);
    bool ok = true;
    for (const auto &[label, pdf] : {std::pair{"ours", oursPdf}, std::pair{"reportlab", refPdf}}) {
        QString text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        text.replace(QChar(0x00A0), u' ');
        const QString want = QString(totalText).replace(QChar(0x00A0), u' ');
        const bool first = text.contains(nameOf(1));
        const bool last = text.contains(nameOf(kRows));
        const bool grand = text.contains(want);
        std::printf("  %s: %d pages; first row %s, last row %s, grand total %s\n", label, pagesOf(pdf),
                    first ? "found" : "MISSING", last ? "found" : "MISSING", grand ? "found" : "MISSING");
        ok = ok && first && last && grand;
    }
    // KW_BENCH_PDF_DIR keeps both files there for a look.
    if (const QString keep = qEnvironmentVariable("KW_BENCH_PDF_DIR"); !keep.isEmpty()) {
        QFile::copy(oursPdf, keep + QStringLiteral("/ours.pdf"));
        QFile::copy(refPdf, keep + QStringLiteral("/reportlab.pdf"));
    }
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
