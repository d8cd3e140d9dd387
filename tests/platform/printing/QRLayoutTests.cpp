// The band layout: pages, geometry, the flow of bands, composite reports, PDF.

#include "ExpansionProbe.h"
#include "PrintingTestSupport.h"
#include "platform/printing/QRComposite.h"
#include "platform/printing/QROutput.h"
#include "platform/rtl/Exception.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>

#include <sys/resource.h>
#include <functional>

using namespace printingtest;

namespace {

// Numbers run from 1 to count inclusive; a count of 0 gives an empty list. Tests use the result
// both as memo text and as the expected order of what was printed.
QStringList numberedLines(const QString &prefix, int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << prefix + QString::number(i);
    return lines;
}

}  // namespace

// A layout built in code, written to PDF and read back by poppler: pages, paper and
// the texts in reading order; the long memo goes on over the second page.
TEST(QRLayoutPdf, LayoutWrittenToPdfReadsBackInOrder)
{
    kw::test::TempDir tmp;
    LayoutBuilder b;
    b.report()->ReportTitle = QStringLiteral("Накладная");
    // Bands are added in a different order from the one they print in: the title is made before
    // the page header, yet the first page is expected to begin with the header. The band type
    // decides the place, not the order of creation.
    auto *title = b.band(TQRBandType::rbTitle, 15);
    b.label(title, QStringLiteral("Накладная № 17 от поставщика"), 0, 0, 150, 6);
    auto *header = b.band(TQRBandType::rbPageHeader, 8);
    auto *page = b.element<TQRSysData>(header, 140, 0, 50, 5);
    page->Data = TQRSysDataType::qrsPageNumber;
    // The text goes in front of the page number, which gives the strings expected below for the
    // first and second page.
    page->Text = QStringLiteral("Страница ");
    auto *detail = b.band(TQRBandType::rbDetail, 10);
    // The memo is 5 mm high as designed and grows with its text. Eighty lines at about 4 mm take
    // some 320 mm, more than a whole page, so the band is cut between pages; a band that fitted on
    // one page would move there in one piece.
    b.memo(detail, numberedLines(QStringLiteral("Строка товара Анальгин "), 80), 0, 0, 150, 5);
    auto *footer = b.band(TQRBandType::rbPageFooter, 8);
    b.label(footer, QStringLiteral("Подпись ответственного лица"), 0, 0);
    auto *summary = b.band(TQRBandType::rbSummary, 10);
    b.label(summary, QStringLiteral("Итого позиций: 80"), 0, 0);

    const QString pdf = tmp.file(QStringLiteral("накладная.pdf"));
    b.report()->ExportToPDF(pdf);
    ASSERT_TRUE(QFileInfo::exists(pdf));
    // The export prepares the report itself, and the prepared pages stay in the report's printer
    // afterwards, where they can be counted.
    ASSERT_EQ(b.report()->QRPrinter()->PageCount(), 2);

    const QString info = pdfInfo(pdf);
    // The line break in the pattern ends the number, so 20 pages would not pass for 2.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();

    // Pages in the extracted text are parted by form feeds. One may also follow the last page and
    // leave an empty piece at the end, which is why at least two pieces are asked for and not
    // exactly two.
    const QStringList pages = pdfText(pdf).split(QLatin1Char('\f'));
    ASSERT_GE(pages.size(), 2);
    EXPECT_TRUE(inOrder(pages[0], {QStringLiteral("Страница 1"), QStringLiteral("Накладная № 17 от поставщика"),
                                   QStringLiteral("Строка товара Анальгин 1"),
                                   QStringLiteral("Строка товара Анальгин 2"),
                                   QStringLiteral("Подпись ответственного лица")}))
        << pages[0].toStdString();
    EXPECT_TRUE(inOrder(pages[1], {QStringLiteral("Страница 2"), QStringLiteral("Строка товара Анальгин 80"),
                                   QStringLiteral("Итого позиций: 80"), QStringLiteral("Подпись ответственного лица")}))
        << pages[1].toStdString();
    // Every line of the memo printed once, in order, across the two pages.
    const QString all = pages.join(QLatin1Char('\n'));
    // Each expected line gets a line break at its end. Otherwise the text ending in 1 would also
    // be found inside the one ending in 10, and the order check could pass on the wrong line.
    EXPECT_TRUE(inOrder(all, numberedLines(QStringLiteral("Строка товара Анальгин "), 80).replaceInStrings(
                                 QRegularExpression(QStringLiteral("$")), QStringLiteral("\n"))));
    // The order check alone would not notice a line printed twice, at the end of one page and
    // again at the start of the next; the count does.
    for (int i = 1; i <= 80; ++i)
        EXPECT_EQ(all.count(QStringLiteral("Анальгин %1\n").arg(i)), 1) << i;

    // The fonts are embedded, the layout's Arial as Liberation Sans.
    const QString fonts = runPoppler(QStringLiteral("pdffonts"), {pdf});
    EXPECT_TRUE(fonts.contains(QStringLiteral("LiberationSans"))) << fonts.toStdString();
    // The first two lines of the listing are the column headings and the rule under them. The
    // split also leaves a blank line at the end, which is passed over.
    for (const QString &line : fonts.split(QLatin1Char('\n')).mid(2)) {
        if (!line.trimmed().isEmpty()) {
            EXPECT_TRUE(line.contains(QStringLiteral(" yes "))) << "not embedded: " << line.toStdString();
        }
    }
}

TEST(QRLayoutPdf, UnwritableTargetNamesThePathAndLeavesNoFile)
{
    kw::test::TempDir tmp;
    LayoutBuilder b;
    b.label(b.band(TQRBandType::rbTitle, 10), QStringLiteral("Текст"), 0, 0);
    const QString notAFolder = tmp.write(QStringLiteral("файл"), "x");
    // Two ways a target can be impossible: its parent is an ordinary file, so the path can't
    // exist, and the target is itself a directory.
    for (const QString &target : QStringList{notAFolder + QStringLiteral("/отчет.pdf"), tmp.path()}) {
        try {
            b.report()->ExportToPDF(target);
            FAIL() << "written: " << target.toStdString();
        } catch (const kw::Exception &e) {
            EXPECT_TRUE(e.message().contains(target)) << e.message().toStdString();
        }
    }
    // Hidden entries are listed as well, so a temporary file left behind by the failed export
    // would show up here.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{QStringLiteral("файл")});
    EXPECT_EQ(tmp.read(QStringLiteral("файл")), QByteArray("x"));
}

// A disk that fills up while a PDF or a prepared-pages file is written: the
// error names the file and the file that was there stays as it was.
TEST(QRLayoutPdf, FullDiskKeepsTheOldFile)
{
    kw::test::TempDir tmp;
    LayoutBuilder b;
    QStringList lines;
    // Enough lines to make both output files much larger than the 4 KB they will be allowed.
    for (int i = 0; i < 2000; ++i)
        lines << QStringLiteral("Строка товара %1").arg(i);
    b.memo(b.band(TQRBandType::rbDetail, 10), lines, 0, 0, 150, 5);
    b.report()->Prepare();  // fonts and their caches are ready before the limit
    const QString pdf = tmp.write(QStringLiteral("отчет.pdf"), "old");
    const QString qrp = tmp.write(QStringLiteral("отчет.QRP"), "old");

    // Files may not grow past 4 KB from here (writes fail instead of ending the process).
    rlimit saved{};
    // The limit holds for the whole process, so the present one is kept and put back after the two
    // attempts.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. While it is ignored,
    // the write call returns an error instead, and that is what the code under test has to handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Just the soft limit is lowered. The hard limit stays as it was, because an ordinary process
    // could not raise it again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Messages are gathered here and judged after the limit is restored. A failed assertion
    // between the two writes would leave the test with the small limit still in force.
    QStringList errors;
    try {
        // Writes the pages already prepared above, so no new layout run takes place under the
        // limit.
        SaveQRPagesToPdf(*b.report()->QRPrinter(), pdf);
    } catch (const kw::Exception &e) {
        errors << e.message();
    }
    try {
        b.report()->QRPrinter()->SaveToFile(qrp);
    } catch (const kw::Exception &e) {
        errors << e.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    // Both attempts must have failed before the list is indexed; a write that succeeded would
    // leave it one short.
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Не могу записать файл ") + pdf)) << errors[0].toStdString();
    EXPECT_TRUE(errors[1].startsWith(QStringLiteral("Не могу записать файл ") + qrp)) << errors[1].toStdString();
    EXPECT_EQ(tmp.read(QStringLiteral("отчет.pdf")), QByteArray("old"));
    EXPECT_EQ(tmp.read(QStringLiteral("отчет.QRP")), QByteArray("old"));
    // The two old files are the whole content of the folder, so neither attempt left a partial
    // file beside its target.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).size(), 2);
}

// ---------------------------------------------------------------- geometry

struct GeometryCase
{
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters, digits and underscores.
    const char *name;
    // Runs on an empty builder before Prepare and sets up both the page and the bands.
    std::function<void(LayoutBuilder &)> setup;
    qint32 paperWidth;   // 0.01 mm
    qint32 paperHeight;
    std::function<void(const TQRPrinter &)> check;
};

class QRLayoutGeometry : public ::testing::TestWithParam<GeometryCase>
{
};

TEST_P(QRLayoutGeometry, PlacesOnThePage)
{
    const GeometryCase &c = GetParam();
    LayoutBuilder b;
    c.setup(b);
    b.report()->Prepare();
    const TQRPrinter &p = *b.report()->QRPrinter();
    // The paper is read from page 0 next, so a run without pages has to stop the test here.
    ASSERT_GE(p.PageCount(), 1);
    EXPECT_EQ(p.Page(0).PaperWidth, c.paperWidth);
    EXPECT_EQ(p.Page(0).PaperHeight, c.paperHeight);
    c.check(p);
}

namespace {

// Positions are in hundredths of a millimetre from the corner of the paper, margins included. One
// unit of difference is allowed for rounding. When the text is missing, the assertion leaves this
// helper alone and the calling test goes on.
void expectAt(const TQRPrinter &p, const QString &text, int x, int y)
{
    const TQRPageItem *item = findText(p, text);
    ASSERT_NE(item, nullptr) << text.toStdString();
    EXPECT_NEAR(item->X, x, 1) << text.toStdString();
    EXPECT_NEAR(item->Y, y, 1) << text.toStdString();
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, QRLayoutGeometry,
    ::testing::Values(
        GeometryCase{"Margins127",
                     [](LayoutBuilder &b) {
                         TQRPage &pg = b.report()->Page;
                         // A margin of 12.7 mm is half an inch and gives 1270 in page units, not a
                         // round number of millimetres, so a margin cut to whole millimetres would
                         // show.
                         pg.TopMarginMM = pg.BottomMarginMM = pg.LeftMarginMM = pg.RightMarginMM = 12.7;
                         b.label(b.band(TQRBandType::rbTitle, 10), QStringLiteral("Угол"), 0, 0);
                         b.label(b.band(TQRBandType::rbPageFooter, 10), QStringLiteral("Низ"), 0, 0);
                     },
                     21000, 29700,
                     [](const TQRPrinter &p) {
                         expectAt(p, QStringLiteral("Угол"), 1270, 1270);
                         // The footer is measured from the bottom edge: 29700 less the margin of
                         // 1270 and its own height of 1000 puts its top at 27430, however little
                         // stands above it.
                         expectAt(p, QStringLiteral("Низ"), 1270, 29700 - 1270 - 1000);
                     }},
        GeometryCase{"A5Landscape",
                     [](LayoutBuilder &b) {
                         b.report()->Page.PaperSize = TQRPaperSize::A5;
                         // A5 is 148 by 210 mm. Landscape swaps the sides, hence the expected
                         // paper of 21000 by 14800.
                         b.report()->Page.Orientation = TQROrientation::poLandscape;
                         auto *band = b.band(TQRBandType::rbTitle, 10);
                         b.label(band, QStringLiteral("Справа"), 180, 2, 10, 5);
                         // The band takes the printable width as soon as the page is set, before
                         // any run: 210 mm less two margins of 10 mm is 190 mm.
                         EXPECT_EQ(band->Width(), QRMMToPixels(190, 100));
                     },
                     21000, 14800,
                     [](const TQRPrinter &p) {
                         EXPECT_EQ(p.Page(0).Orientation, TQROrientation::poLandscape);
                         // The label lies at 180 and 2 mm on its band, and the margins add 10 mm
                         // each way, so it prints at 190 and 12 mm.
                         expectAt(p, QStringLiteral("Справа"), 1000 + 18000, 1000 + 200);
                     }},
        GeometryCase{"CustomPaper27",
                     [](LayoutBuilder &b) {
                         // With a custom size the page takes its sides from SetWidth and
                         // SetLength, here 100 by 150 mm. The label at 5 mm plus the margin of 10
                         // mm gives the expected 1500 in both directions.
                         b.report()->Page.PaperSize = TQRPaperSize::Custom;
                         b.report()->Page.SetWidth(100);
                         b.report()->Page.SetLength(150);
                         b.label(b.band(TQRBandType::rbTitle, 10), QStringLiteral("Этикетка"), 5, 5);
                     },
                     10000, 15000, [](const TQRPrinter &p) { expectAt(p, QStringLiteral("Этикетка"), 1500, 1500); }},
        GeometryCase{"TwoColumns",
                     [](LayoutBuilder &b) {
                         b.report()->Page.Columns = 2;
                         b.report()->Page.ColumnSpaceMM = 10;
                         auto *head = b.band(TQRBandType::rbColumnHeader, 10);
                         b.label(head, QStringLiteral("Колонка"), 0, 0);
                         auto *detail = b.band(TQRBandType::rbDetail, 10);
                         auto *l = b.label(detail, QString(), 0, 0);
                         // The handler is kept by the label and runs after this setup function has
                         // returned, so a local counter would be gone by then. The shared pointer
                         // is copied into the handler and keeps the number alive.
                         auto n = std::make_shared<int>(0);
                         // The handler replaces the text about to be printed. As it numbers its
                         // own calls, the positions below also show that it ran once for each
                         // record: a second call would make the numbers jump.
                         l->OnPrint = [n](TQRCustomLabel *, QString &v) { v = QStringLiteral("Запись %1").arg(++*n); };
                         b.detailRecords(40);  // 26 rows fill the first column (277 mm less the header)
                     },
                     21000, 29700,
                     [](const TQRPrinter &p) {
                         ASSERT_EQ(p.PageCount(), 1);
                         // Column width (190 - 10) / 2 = 90 mm: the second column starts at 10 + 90 + 10 mm.
                         expectAt(p, QStringLiteral("Запись 1"), 1000, 1000 + 1000);
                         // The column has 277 - 10 = 267 mm for rows of 10 mm, so 26 fit and 7 mm
                         // are left over. Row 26 starts 25 rows below the first.
                         expectAt(p, QStringLiteral("Запись 26"), 1000, 1000 + 1000 + 25 * 1000);
                         expectAt(p, QStringLiteral("Запись 27"), 11000, 1000 + 1000);
                         // Fourteen records are left for the second column, and the last of them
                         // starts 13 rows below its top.
                         expectAt(p, QStringLiteral("Запись 40"), 11000, 1000 + 1000 + 13 * 1000);
                         // The column header is printed above both columns, though one page holds
                         // them.
                         EXPECT_EQ(p.PageTexts(0).count(QStringLiteral("Колонка")), 2);
                     }}),
    [](const ::testing::TestParamInfo<GeometryCase> &info) { return std::string(info.param.name); });

// The same place given in each unit of the report, and at zooms 50 and 200,
// prints at one place; pixel bounds follow the zoom and stay exact.
TEST(QRLayoutUnits, EveryUnitAndZoomGivesOnePlace)
{
    struct UnitCase
    {
        TQRUnit unit;
        double left;  // 30 mm
        double top;   // 20 mm
    };
    // The rows also pin down what the units measure: a pixel is 1/96 inch, a character cell is
    // 1/10 inch wide and 1/6 inch high, and a native unit is 0.1 mm. For the left edge, 30 mm is
    // about 1.18 inches, 113.4 pixels, 11.8 characters or 300 native units.
    const UnitCase cases[] = {
        {TQRUnit::MM, 30, 20},
        {TQRUnit::Inches, 30 / 25.4, 20 / 25.4},
        {TQRUnit::Pixels, 30 / 25.4 * 96, 20 / 25.4 * 96},
        {TQRUnit::Characters, 30 / 2.54, 20 / (25.4 / 6)},
        {TQRUnit::Native, 300, 200},
    };
    for (const UnitCase &c : cases) {
        for (int zoom : {100, 50, 200}) {
            LayoutBuilder b;
            // The unit has to be chosen before the sizes are set, because SetSizeLeft and
            // SetSizeTop take their numbers in the unit in force at that moment.
            b.report()->SetUnits(c.unit);
            b.report()->SetZoom(zoom);
            auto *l = b.label(b.band(TQRBandType::rbTitle, 40), QStringLiteral("Место"), 0, 0);
            l->SetSizeLeft(c.left);
            l->SetSizeTop(c.top);
            // Reading the size back gives the number that went in almost to the last digit, so it
            // isn't rounded to pixels or to tenths of a millimetre on the way.
            EXPECT_NEAR(l->SizeLeft(), c.left, 1e-9);
            // Pixel bounds do follow the zoom: 30 mm is about 113 pixels at 100, 57 at 50 and 227
            // at 200.
            EXPECT_EQ(l->Left(), QRMMToPixels(30, zoom)) << int(c.unit) << " zoom " << zoom;
            b.report()->Prepare();
            const TQRPageItem *item = findText(*b.report()->QRPrinter(), QStringLiteral("Место"));
            ASSERT_NE(item, nullptr);
            // The zoom takes no part in the expected place: 10 mm of margin plus 30 mm, for each
            // zoom tried.
            EXPECT_NEAR(item->X, 1000 + 3000, 1) << "unit " << int(c.unit) << " zoom " << zoom;
            EXPECT_NEAR(item->Y, 1000 + 2000, 1) << "unit " << int(c.unit) << " zoom " << zoom;
        }
    }

    // Pixels stored after a zoom come back exactly, and a new zoom rescales them.
    LayoutBuilder b;
    auto *l = b.label(b.band(TQRBandType::rbTitle, 40), QStringLiteral("Место"), 0, 0);
    b.report()->SetZoom(50);
    // These bounds are pixels at zoom 50 and are turned into a size on paper. Left, Top, Width and
    // Height must return the same numbers, which a size rounded too coarsely would miss.
    l->SetBounds(57, 13, 101, 9);
    EXPECT_EQ(l->Left(), 57);
    EXPECT_EQ(l->Top(), 13);
    EXPECT_EQ(l->Width(), 101);
    EXPECT_EQ(l->Height(), 9);
    b.report()->SetZoom(200);
    // From zoom 50 to 200 is a factor of 4, so 57 becomes 228 and 101 becomes 404. Had the edge
    // been held at the rounded 30 mm, it would come out as 227.
    EXPECT_EQ(l->Left(), 228);
    EXPECT_EQ(l->Width(), 404);
    // Going back to the first zoom gives the first number again, so errors do not build up as the
    // zoom is changed to and fro.
    b.report()->SetZoom(50);
    EXPECT_EQ(l->Left(), 57);
}

// ---------------------------------------------------------------- flow

struct FlowCase
{
    const char *name;
    // Sets how far the detail band has to grow, and with it whether the band stays on page 1,
    // moves to page 2 whole or is cut.
    int memoLines;
    // Applied after the common bands are built, so that it can change an option or a band that
    // already exists.
    std::function<void(LayoutBuilder &)> setup;
    // Zero is a valid expectation: it stands for a run that finishes without printing, and the
    // check must then not ask for a page.
    int pages;
    std::function<void(const TQRPrinter &, const TExpansionProbe &)> check;
};

class QRLayoutFlow : public ::testing::TestWithParam<FlowCase>
{
};

namespace {

// Counts the texts of one page, numbered from 0, that begin with the prefix, so the numbered memo
// lines are counted together whatever their numbers.
int countOn(const TQRPrinter &p, int page, const QString &prefix)
{
    int n = 0;
    for (const QString &t : p.PageTexts(page))
        n += t.startsWith(prefix) ? 1 : 0;
    return n;
}

}  // namespace

TEST_P(QRLayoutFlow, BandsFlowOverPages)
{
    const FlowCase &c = GetParam();
    // Each case registers the class again, and so does a later test in this file, so registering a
    // class that is already known must do no harm.
    RegisterQRClass<TExpansionProbe>();
    LayoutBuilder b;
    // Page 1 leaves 232 mm for the detail, page 2 257 mm: 60 lines (about 240 mm) go to page 2.
    b.label(b.band(TQRBandType::rbTitle, 25), QStringLiteral("Заголовок"), 0, 0);
    // Where the two heights come from: the sheet leaves 277 mm between its margins, the page
    // header and footer take 20, and the title takes another 25 on page 1. That gives 232 mm there
    // and 257 mm on page 2.
    b.label(b.band(TQRBandType::rbPageHeader, 10), QStringLiteral("Шапка"), 0, 0);
    auto *detail = b.band(TQRBandType::rbDetail, 8);
    b.memo(detail, numberedLines(QStringLiteral("Строка "), c.memoLines), 0, 0, 100, 5);
    // The control is made through the registry by its name in lower case, as a layout would make
    // it, which shows that the lookup ignores case. The cast gives null if the name led to another
    // class.
    auto *probe = qobject_cast<TExpansionProbe *>(CreateQRControl(QStringLiteral("texpansionprobe"), b.owner()));
    ASSERT_NE(probe, nullptr);
    probe->SetParent(detail);
    // The probe stands to the right of the memo, which ends at 100 mm, and is as high as the band.
    // It therefore adds nothing to the band's height and records how far the memo makes the band
    // grow.
    probe->SetBoundsMM(QRectF(120, 0, 10, 8));
    b.label(b.band(TQRBandType::rbPageFooter, 10), QStringLiteral("Подвал"), 0, 0);
    b.label(b.band(TQRBandType::rbSummary, 10), QStringLiteral("Итог"), 0, 0);
    // Comes after the bands and before Prepare: a case may look up the detail band by its type,
    // and changes made later would miss the run.
    c.setup(b);
    b.report()->Prepare();
    const TQRPrinter &p = *b.report()->QRPrinter();
    EXPECT_EQ(p.PageCount(), c.pages);
    EXPECT_EQ(p.Status(), TQRPrinterStatus::mpFinished);
    // The probe is prepared and released once per run, not per record or page. This holds for the
    // cases without records too, even when no page is printed.
    EXPECT_EQ(probe->prepared, 1);
    EXPECT_EQ(probe->unprepared, 1);
    c.check(p, *probe);
}

namespace {

// The line height of the memo's font (Arial 10) in millimetres.
double memoLineMM()
{
    // A fresh canvas gives the height that the installed font really has, so the expected growth
    // follows the font and isn't a number written into the test.
    TQRPrinter printer;
    TQRCanvas canvas(&printer);
    // The canvas answers in hundredths of a millimetre; the divisor has a decimal point so that
    // the fraction isn't lost.
    return canvas.TextHeight() / 100.0;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, QRLayoutFlow,
    ::testing::Values(
        FlowCase{"Memo1Line", 1, [](LayoutBuilder &) {}, 1,
                 [](const TQRPrinter &p, const TExpansionProbe &probe) {
                     EXPECT_EQ(countOn(p, 0, QStringLiteral("Строка ")), 1);
                     ASSERT_EQ(probe.expansions.size(), 1);
                     // A single line fits into the memo's designed 5 mm, so the band is told to
                     // grow by nothing.
                     EXPECT_DOUBLE_EQ(probe.expansions[0], 0.0);
                     EXPECT_TRUE(inOrder(p.PageTexts(0).join(QLatin1Char('|')),
                                         {QStringLiteral("Шапка"), QStringLiteral("Заголовок"),
                                          QStringLiteral("Строка 1"), QStringLiteral("Итог"),
                                          QStringLiteral("Подвал")}));
                 }},
        FlowCase{"Memo3LinesGrowTheBand", 3, [](LayoutBuilder &) {}, 1,
                 [](const TQRPrinter &p, const TExpansionProbe &probe) {
                     EXPECT_EQ(countOn(p, 0, QStringLiteral("Строка ")), 3);
                     ASSERT_EQ(probe.expansions.size(), 1);
                     // The memo (5 mm high, 3 mm of band below it) grows to three lines.
                     EXPECT_NEAR(probe.expansions[0], 3 * memoLineMM() - 5, 0.02);
                     // The summary follows the grown band.
                     const TQRPageItem *third = findText(p, QStringLiteral("Строка 3"));
                     const TQRPageItem *total = findText(p, QStringLiteral("Итог"));
                     ASSERT_TRUE(third && total);
                     // The summary may not start above the lower edge of the last memo line. If
                     // the band kept its designed 8 mm, the third line would be overprinted.
                     EXPECT_GE(total->Y, third->Y + third->H);
                 }},
        FlowCase{"Memo60LinesGoOnToPage2", 60, [](LayoutBuilder &) {}, 2,
                 [](const TQRPrinter &p, const TExpansionProbe &probe) {
                     // The band would fit on page 2 as a whole, so it isn't split, although much
                     // of page 1 stays empty below the title.
                     EXPECT_EQ(countOn(p, 0, QStringLiteral("Строка ")), 0);
                     EXPECT_EQ(countOn(p, 1, QStringLiteral("Строка ")), 60);
                     EXPECT_TRUE(p.PageTexts(0).contains(QStringLiteral("Заголовок")));
                     EXPECT_TRUE(p.PageTexts(1).contains(QStringLiteral("Шапка")));
                     EXPECT_TRUE(p.PageTexts(1).contains(QStringLiteral("Итог")));
                     // One entry although the band moved to another page: its growth is worked out
                     // once and kept, not measured again after the page change.
                     ASSERT_EQ(probe.expansions.size(), 1);
                     EXPECT_NEAR(probe.expansions[0], 60 * memoLineMM() - 5, 0.05);
                 }},
        FlowCase{"ForceNewPage", 1,
                 [](LayoutBuilder &b) {
                     // The break comes before each record, the first included. The title is left
                     // alone on page 1 and the two records take one page apiece, which makes
                     // three; the summary follows the last record without a break of its own.
                     b.report()->BandOfType(TQRBandType::rbDetail)->ForceNewPage = true;
                     b.detailRecords(2);
                 },
                 3,
                 [](const TQRPrinter &p, const TExpansionProbe &) {
                     EXPECT_EQ(countOn(p, 0, QStringLiteral("Строка ")), 0);
                     EXPECT_EQ(countOn(p, 1, QStringLiteral("Строка ")), 1);
                     EXPECT_EQ(countOn(p, 2, QStringLiteral("Строка ")), 1);
                     EXPECT_TRUE(p.PageTexts(2).contains(QStringLiteral("Итог")));
                 }},
        FlowCase{"FirstPageHeaderOff", 100, [](LayoutBuilder &b) { b.report()->Options.FirstPageHeader = false; }, 2,
                 [](const TQRPrinter &p, const TExpansionProbe &) {
                     // A hundred lines need about 400 mm, too much for one page, so there is a
                     // second page to compare with. The option takes the header off the first page
                     // and leaves it on the other.
                     EXPECT_FALSE(p.PageTexts(0).contains(QStringLiteral("Шапка")));
                     EXPECT_TRUE(p.PageTexts(1).contains(QStringLiteral("Шапка")));
                     EXPECT_TRUE(p.PageTexts(0).contains(QStringLiteral("Подвал")));
                     EXPECT_TRUE(p.PageTexts(1).contains(QStringLiteral("Подвал")));
                 }},
        FlowCase{"LastPageFooterOff", 100, [](LayoutBuilder &b) { b.report()->Options.LastPageFooter = false; }, 2,
                 [](const TQRPrinter &p, const TExpansionProbe &) {
                     EXPECT_TRUE(p.PageTexts(0).contains(QStringLiteral("Подвал")));
                     // Whether a page is the last one is known when the footer is due: the summary
                     // has been placed by then, so the last page can go without it while the first
                     // keeps it.
                     EXPECT_FALSE(p.PageTexts(1).contains(QStringLiteral("Подвал")));
                     EXPECT_TRUE(p.PageTexts(1).contains(QStringLiteral("Шапка")));
                 }},
        FlowCase{"PrintIfEmptyOn", 1, [](LayoutBuilder &b) { b.detailRecords(0); }, 1,
                 [](const TQRPrinter &p, const TExpansionProbe &probe) {
                     // With no records the detail band isn't printed or even measured, while the
                     // title and the summary still make a page.
                     EXPECT_EQ(countOn(p, 0, QStringLiteral("Строка ")), 0);
                     EXPECT_TRUE(p.PageTexts(0).contains(QStringLiteral("Заголовок")));
                     EXPECT_TRUE(p.PageTexts(0).contains(QStringLiteral("Итог")));
                     EXPECT_TRUE(probe.expansions.isEmpty());
                 }},
        FlowCase{"PrintIfEmptyOff", 1,
                 [](LayoutBuilder &b) {
                     b.detailRecords(0);
                     // The same empty data as in the case before, but now the run ends with no
                     // pages at all, not with a blank one.
                     b.report()->PrintIfEmpty = false;
                 },
                 0, [](const TQRPrinter &, const TExpansionProbe &probe) { EXPECT_TRUE(probe.expansions.isEmpty()); }}),
    [](const ::testing::TestParamInfo<FlowCase> &info) { return std::string(info.param.name); });

// A band taller than a whole page goes on over the following pages: its lines are
// cut between pages, never lost or doubled, and each page keeps its header.
TEST(QRLayoutFlowLong, BandTallerThanAPageContinuesOverPages)
{
    LayoutBuilder b;
    b.label(b.band(TQRBandType::rbPageHeader, 10), QStringLiteral("Шапка"), 0, 0);
    auto *detail = b.band(TQRBandType::rbDetail, 8);
    // Two hundred lines take around 800 mm while a page offers 257, so the band has to be cut
    // several times, including on a page that holds nothing else between header and footer.
    auto *memo = b.memo(detail, numberedLines(QStringLiteral("Строка "), 200), 0, 0, 100, 5);
    memo->Frame.DrawLeft = memo->Frame.DrawRight = true;
    b.label(b.band(TQRBandType::rbPageFooter, 10), QStringLiteral("Подвал"), 0, 0);
    b.report()->Prepare();
    const TQRPrinter &p = *b.report()->QRPrinter();
    ASSERT_GE(p.PageCount(), 3);
    QStringList lines;
    for (int i = 0; i < p.PageCount(); ++i) {
        // Items are kept in the order they are printed, so the header being first and the footer
        // last also shows that no piece of the long band was added outside them.
        EXPECT_EQ(p.PageTexts(i).first(), QStringLiteral("Шапка")) << i;
        EXPECT_EQ(p.PageTexts(i).last(), QStringLiteral("Подвал")) << i;
        for (const TQRPageItem &item : p.Page(i).Items) {
            if (item.Kind == TQRItemKind::Text && item.Text.startsWith(QStringLiteral("Строка "))) {
                lines << item.Text;
                // Nothing runs into the footer.
                EXPECT_LE(item.Y + item.H, 29700 - 1000 - 1000) << item.Text.toStdString();
            }
            // The frame's side lines are cut at the page's end too.
            if (item.Kind == TQRItemKind::Line) {
                EXPECT_LE(item.Y + item.H, 29700 - 1000 - 1000);
            }
        }
    }
    // Lines were collected page by page, so one comparison with the full list finds a line that
    // was lost, doubled or out of order at a cut.
    EXPECT_EQ(lines, numberedLines(QStringLiteral("Строка "), 200));
}

// Child bands follow their band; AlignToBottom puts a band above the footer.
TEST(QRLayoutFlowLong, ChildBandFollowsAndAlignToBottomSitsAboveTheFooter)
{
    LayoutBuilder b;
    auto *title = b.band(TQRBandType::rbTitle, 10);
    b.label(title, QStringLiteral("Заголовок"), 0, 0);
    // Turning this on creates the child band, which is then filled like any other band.
    title->SetHasChild(true);
    ASSERT_NE(title->ChildBand(), nullptr);
    b.label(title->ChildBand(), QStringLiteral("Продолжение"), 0, 0);
    auto *summary = b.band(TQRBandType::rbSummary, 10);
    summary->AlignToBottom = true;
    b.label(summary, QStringLiteral("Внизу"), 0, 0);
    b.label(b.band(TQRBandType::rbPageFooter, 10), QStringLiteral("Подвал"), 0, 0);
    b.report()->Prepare();
    const TQRPrinter &p = *b.report()->QRPrinter();
    ASSERT_EQ(p.PageCount(), 1);
    // The summary comes before the footer in the list as well as on the paper: moving it to the
    // bottom changes its place and not the order of printing.
    EXPECT_EQ(p.PageTexts(0),
              (QStringList{QStringLiteral("Заголовок"), QStringLiteral("Продолжение"), QStringLiteral("Внизу"),
                           QStringLiteral("Подвал")}));
    // The title starts at the margin of 10 mm and is 10 mm high, so the child band begins directly
    // below it at 20 mm.
    EXPECT_NEAR(findText(p, QStringLiteral("Продолжение"))->Y, 1000 + 1000, 1);
    // Counted upwards from the edge of the sheet: margin, footer and the summary's own height take
    // 10 mm each, which leaves its top at 267 mm.
    EXPECT_NEAR(findText(p, QStringLiteral("Внизу"))->Y, 29700 - 1000 - 1000 - 1000, 1);
}

// The overlay prints at the top of every page under the rest and takes no room;
// ForceNewColumn starts each record in the next column, then on the next page.
TEST(QRLayoutFlowLong, OverlayOnEveryPageAndForceNewColumn)
{
    LayoutBuilder b;
    b.label(b.band(TQRBandType::rbOverlay, 50), QStringLiteral("ОБРАЗЕЦ"), 60, 20);
    b.label(b.band(TQRBandType::rbPageHeader, 10), QStringLiteral("Шапка"), 0, 0);
    b.report()->Page.Columns = 2;
    auto *detail = b.band(TQRBandType::rbDetail, 10);
    // With two columns, records 1 and 2 take one column each, and record 3 finds no further column
    // and opens page 2.
    detail->ForceNewColumn = true;
    auto *l = b.label(detail, QString(), 0, 0);
    auto n = std::make_shared<int>(0);
    l->OnPrint = [n](TQRCustomLabel *, QString &v) { v = QStringLiteral("Запись %1").arg(++*n); };
    b.detailRecords(3);
    b.report()->Prepare();
    const TQRPrinter &p = *b.report()->QRPrinter();
    ASSERT_EQ(p.PageCount(), 2);
    for (int i = 0; i < 2; ++i) {
        // Being first in the list means being drawn first, so whatever prints later lies over the
        // overlay.
        EXPECT_EQ(p.PageTexts(i).first(), QStringLiteral("ОБРАЗЕЦ")) << i;
        EXPECT_EQ(p.PageTexts(i).at(1), QStringLiteral("Шапка")) << i;
    }
    expectAt(p, QStringLiteral("ОБРАЗЕЦ"), 1000 + 6000, 1000 + 2000);
    // The header still starts at the top margin although the overlay is 50 mm high; an ordinary
    // band of that height would have pushed it down to 60 mm.
    expectAt(p, QStringLiteral("Шапка"), 1000, 1000);
    expectAt(p, QStringLiteral("Запись 1"), 1000, 2000);
    // No column space is set here, so the 190 mm are shared in two halves of 95 mm without a gap.
    expectAt(p, QStringLiteral("Запись 2"), 1000 + 9500, 2000);
    int page = -1;
    // The search also reports the page of the text, counted from 0. Starting from -1 keeps a text
    // that wasn't found from passing for one on the first page.
    findText(p, QStringLiteral("Запись 3"), &page);
    EXPECT_EQ(page, 1);
    EXPECT_NEAR(findText(p, QStringLiteral("Запись 3"))->X, 1000, 1);
}

// ---------------------------------------------------------------- composite

TEST(QRCompositeReport, ThreeHalfPageCopiesShareSheetsInOneSheetMode)
{
    LayoutBuilder b;
    // The height is chosen so that two copies fit on a sheet and three don't: 277 mm less the
    // footer of 10 leaves 267, and the copies need 240 or 360.
    b.label(b.band(TQRBandType::rbTitle, 120), QStringLiteral("Копия документа"), 0, 0);
    b.label(b.band(TQRBandType::rbPageFooter, 10), QStringLiteral("Подвал"), 0, 0);
    for (bool oneSheet : {true, false}) {
        TQRCompositeReport composite;
        // The same report is listed three times, so the composite has to run it again from the
        // start for each entry.
        for (int i = 0; i < 3; ++i)
            composite.Reports << b.report();
        composite.OneSheet = oneSheet;
        composite.Prepare();
        const TQRPrinter &p = *composite.QRPrinter();
        // On shared sheets the copies fall 2 and 1, giving two pages; otherwise each copy starts a
        // page of its own.
        ASSERT_EQ(p.PageCount(), oneSheet ? 2 : 3) << "one sheet " << oneSheet;
        int copies = 0;
        for (int i = 0; i < p.PageCount(); ++i) {
            copies += int(p.PageTexts(i).count(QStringLiteral("Копия документа")));
            // The footer belongs to the sheet and not to the copy: a sheet with two copies still
            // has one.
            EXPECT_EQ(p.PageTexts(i).count(QStringLiteral("Подвал")), 1) << i;
        }
        EXPECT_EQ(copies, 3);
        if (oneSheet) {
            EXPECT_EQ(p.PageTexts(0).count(QStringLiteral("Копия документа")), 2);
            // The second copy starts where the first one ended.
            int second = 0;
            // The loop doesn't stop at the first match, so it ends with the position of the last
            // copy on the page, which is the second one.
            for (const TQRPageItem &item : p.Page(0).Items)
                if (item.Text == QStringLiteral("Копия документа"))
                    second = item.Y;
            // The first copy takes 120 mm from the top margin at 10 mm, so the next begins at 130
            // mm.
            EXPECT_NEAR(second, 1000 + 12000, 1);
        }
        // The report's own printer is its own again.
        EXPECT_NE(b.report()->QRPrinter(), composite.QRPrinter());
    }
}

TEST(QRCompositeReport, OnAddReportsFillsTheListAndPdfHoldsEveryReport)
{
    kw::test::TempDir tmp;
    LayoutBuilder first;
    first.label(first.band(TQRBandType::rbTitle, 10), QStringLiteral("Первый отчет"), 0, 0);
    LayoutBuilder second;
    // Just the second report is turned, which lets the page width tell whether each report keeps
    // its own page settings inside the composite.
    second.report()->Page.Orientation = TQROrientation::poLandscape;
    second.label(second.band(TQRBandType::rbTitle, 10), QStringLiteral("Второй отчет"), 0, 0);
    TQRCompositeReport composite;
    // The handler clears the list before filling it, so being called again would not add the
    // reports twice. It refers to both builders, which live until the end of the test.
    composite.OnAddReports = [&](TQRCompositeReport *c) {
        c->Reports.clear();
        c->Reports << first.report() << second.report();
    };
    const QString pdf = tmp.file(QStringLiteral("вместе.pdf"));
    // No Prepare comes before this: the export has to ask the handler for the reports and lay them
    // out by itself.
    composite.ExportToPDF(pdf);
    ASSERT_EQ(composite.QRPrinter()->PageCount(), 2);
    // A4 in landscape is 297 mm wide, so the second page took its sheet from the second report and
    // not from the first.
    EXPECT_EQ(composite.QRPrinter()->Page(1).PaperWidth, 29700);
    const QStringList pages = pdfText(pdf).split(QLatin1Char('\f'));
    ASSERT_GE(pages.size(), 2);
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Первый отчет")));
    EXPECT_TRUE(pages[1].contains(QStringLiteral("Второй отчет")));
    EXPECT_TRUE(pdfInfo(pdf).contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))));
}

// ---------------------------------------------------------------- model

TEST(QRLayoutModel, KindsAreCreatedByNameAndRegisteredKindsJoinThem)
{
    QObject owner;
    for (const char *kind : {"TQuickRep", "TQRBand", "TQRChildBand", "TQRGroup", "TQRSubDetail", "TQRLabel",
                             "TQRDBText", "TQRExpr", "TQRSysData", "TQRMemo", "TQRRichText", "TQRImage",
                             "TQRDBImage", "TQRShape"}) {
        // The name is passed in lower case, yet ClassName must give the usual spelling: the lookup
        // ignores case and the control reports its own name, not the one it was asked for by.
        TQRControl *c = CreateQRControl(QString::fromLatin1(kind).toLower(), &owner);
        ASSERT_NE(c, nullptr) << kind;
        EXPECT_EQ(c->ClassName(), QString::fromLatin1(kind));
    }
    // An unknown name gives null and no exception. The first one merely begins like a known kind,
    // so the whole name has to match.
    EXPECT_EQ(CreateQRControl(QStringLiteral("TQRShapeAH"), &owner), nullptr);
    EXPECT_EQ(CreateQRControl(QStringLiteral("TForm"), &owner), nullptr);
    RegisterQRClass<TExpansionProbe>();
    EXPECT_TRUE(IsQRClassRegistered(QStringLiteral("TEXPANSIONPROBE")));
    EXPECT_TRUE(RegisteredQRClasses().contains(QStringLiteral("TExpansionProbe")));
}

TEST(QRLayoutModel, PlacementKeepsZOrderAndForgetsDestroyedControls)
{
    LayoutBuilder b;
    auto *band = b.band(TQRBandType::rbTitle, 10);
    auto *a = b.label(band, QStringLiteral("a"), 0, 0);
    auto *c = b.label(band, QStringLiteral("c"), 0, 0);
    auto *d = b.label(band, QStringLiteral("d"), 0, 0);
    // The list runs from back to front: a control added later lies over the earlier ones.
    EXPECT_EQ(band->Controls(), (QList<TQRControl *>{a, c, d}));
    a->BringToFront();
    d->SendToBack();
    // Bringing a to the front moves it to the end of the list, giving c, d, a; sending d to the
    // back moves it to the start, giving d, c, a.
    EXPECT_EQ(band->Controls(), (QList<TQRControl *>{d, c, a}));
    // A control that is destroyed has to take itself off its band's list, or the band would be
    // left with a dangling pointer.
    delete c;
    EXPECT_EQ(band->Controls(), (QList<TQRControl *>{d, a}));
    EXPECT_EQ(a->ParentBand(), band);
    EXPECT_EQ(a->ParentReport(), b.report());
    // The labels don't belong to the band they lie on: deleting the band leaves them alive and
    // sets their parent to null, so a can still be asked afterwards.
    delete band;
    EXPECT_EQ(a->Parent(), nullptr);
    EXPECT_EQ(a->ParentReport(), nullptr);
    // A control is never put inside itself.
    auto *other = b.band(TQRBandType::rbTitle, 10);
    // The band lies on the report, so this would close a circle in which a walk up the parents
    // never ends. The request is dropped without an error and the report stays without a parent.
    b.report()->SetParent(other);
    EXPECT_EQ(b.report()->Parent(), nullptr);
    // Labels a and d still exist at this point and c doesn't. The expected number is 2, so a
    // number given up by a destroyed control can be used again.
    EXPECT_EQ(UniqueQRName(b.owner(), QStringLiteral("QRLabel")), QStringLiteral("QRLabel2"));
}

TEST(QRLayoutModel, FontHeightAndSizeFollowEachOther)
{
    TQRFont f;
    f.Size = 10;
    // The height is the size in pixels at 96 to the inch with a minus sign: 10 * 96 / 72 = 13.3,
    // rounded to 13. The other way, 16 * 72 / 96 gives 12.
    EXPECT_EQ(f.Height(), -13);
    f.SetHeight(-16);
    EXPECT_EQ(f.Size, 12);
    // Three common families are replaced by Liberation fonts, and the name is matched without
    // regard to case. A family with no replacement, such as the last one here, keeps its name.
    EXPECT_EQ(QRFontFamily(QStringLiteral("arial")), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(QRFontFamily(QStringLiteral("Times New Roman")), QStringLiteral("Liberation Serif"));
    EXPECT_EQ(QRFontFamily(QStringLiteral("Courier New")), QStringLiteral("Liberation Mono"));
    EXPECT_EQ(QRFontFamily(QStringLiteral("DejaVu Sans")), QStringLiteral("DejaVu Sans"));
}

TEST(QRLayoutModel, RunningReportRefusesASecondRun)
{
    LayoutBuilder b;
    auto *band = b.band(TQRBandType::rbTitle, 10);
    auto *l = b.label(band, QStringLiteral("x"), 0, 0);
    QString error;
    // The handler runs in the middle of the outer Prepare, which is when a second run would
    // disturb the pages being built. The exception is caught inside the handler, so the outer run
    // doesn't see it.
    l->OnPrint = [&](TQRCustomLabel *, QString &) {
        try {
            b.report()->Prepare();
        } catch (const kw::Exception &e) {
            error = e.message();
        }
    };
    b.report()->Prepare();
    EXPECT_EQ(error, QStringLiteral("Отчет уже формируется"));
    // The refused call left the running one untouched: it finishes with its single page, neither
    // cleared nor doubled.
    EXPECT_EQ(b.report()->QRPrinter()->PageCount(), 1);
}
