// The engine's own PDF writer: glyphs placed as Qt lays them out, pages that look
// as Qt's writer draws them, texts, fonts, sizes and pictures as poppler reads them
// back, the hand-over to Qt's writer for fonts it does not embed; and the page
// store leaving out white fills over bare paper without changing how pages look.

#include "PrintingTestSupport.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QRExport.h"
#include "platform/printing/QROutput.h"
#include "platform/printing/QRPagePainter.h"
#include "platform/printing/QRPdfWriter.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRawFont>
#include <QRegularExpression>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace printingtest;

namespace {

TQRPageFont pageFont(const QString &family, double size = 10, bool bold = false, bool italic = false)
{
    TQRPageFont f;
    f.Family = family;
    f.Size = size;
    f.Bold = bold;
    f.Italic = italic;
    return f;
}

// The text laid out by Qt in the page font on one unbroken line; ascent is the line's.
QList<QGlyphRun> qtLineRuns(const TQRPageFont &font, const QString &text, qreal *ascent = nullptr)
{
    QTextLayout layout(text, QRPageQFont(font));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e9);
    layout.endLayout();
    if (ascent)
        *ascent = line.ascent();
    return layout.glyphRuns();
}

// The glyphs Qt lays out for the text in the page font, as the writer reports its own.
QList<TQRPdfGlyphRun> qtGlyphRuns(const TQRPageFont &font, const QString &text)
{
    qreal ascent = 0;
    QList<TQRPdfGlyphRun> runs;
    for (const QGlyphRun &run : qtLineRuns(font, text, &ascent)) {
        TQRPdfGlyphRun r{run.rawFont().familyName(), run.rawFont().styleName(), run.glyphIndexes(), {}};
        for (const QPointF &p : run.positions())
            r.positions.append(QPointF(p.x(), p.y() - ascent));
        runs.append(r);
    }
    return runs;
}

// Neighbouring runs of one face joined (Qt splits a face's run where the
// writing direction changes).
QList<TQRPdfGlyphRun> joined(const QList<TQRPdfGlyphRun> &runs)
{
    QList<TQRPdfGlyphRun> out;
    for (const TQRPdfGlyphRun &r : runs) {
        if (!out.isEmpty() && out.last().family == r.family && out.last().style == r.style) {
            out.last().glyphs += r.glyphs;
            out.last().positions += r.positions;
        } else {
            out.append(r);
        }
    }
    return out;
}

QString describe(const QList<TQRPdfGlyphRun> &runs)
{
    QStringList out;
    for (const TQRPdfGlyphRun &r : runs) {
        QStringList glyphs;
        for (qsizetype i = 0; i < r.glyphs.size(); ++i)
            glyphs << QStringLiteral("%1@%2,%3")
                          .arg(r.glyphs[i])
                          .arg(r.positions[i].x(), 0, 'f', 2)
                          .arg(r.positions[i].y(), 0, 'f', 2);
        out << r.family + u' ' + r.style + u": " + glyphs.join(u' ');
    }
    return out.join(u'\n');
}

// A picture with a colour gradient, one in grey, one with a transparent part.
QImage colourPicture()
{
    QImage img(60, 40, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(x * 4, y * 6, 200 - x * 2));
    return img;
}
QImage greyPicture()
{
    QImage img(40, 40, QImage::Format_Grayscale8);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixelColor(x, y, ((x / 5 + y / 5) % 2) ? Qt::black : Qt::white);
    return img;
}
QImage translucentPicture()
{
    QImage img(40, 40, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setBrush(QColor(200, 0, 0));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(0, 0, 40, 40));
    return img;
}

TQRFont layoutFont(const QString &name, int size, bool bold = false, bool italic = false, TColor color = clBlack)
{
    TQRFont f;
    f.Name = name;
    f.Size = size;
    f.Bold = bold;
    f.Italic = italic;
    f.Color = color;
    return f;
}

// The texts of the rich pages, in reading order.
const QStringList &richTexts()
{
    static const QStringList texts{
        QStringLiteral("Накладная № РН-000101 от 01.02.2024"),
        QStringLiteral("Препарат «Анальгин» 500 мг, таблетки №10"),
        QStringLiteral("Жирный шрифт: Итого 1 234,50 руб."),
        QStringLiteral("Курсив: где-то тут ждут"),
        QStringLiteral("Моноширинный: КОД-0042 office"),
        QStringLiteral("Подчёркнутый и зачёркнутый"),
        QStringLiteral("DejaVu: office fifty flight ёлка"),
        QStringLiteral("Ёжик й"),
        QStringLiteral("Цветной текст"),
        QStringLiteral("Жирный, которого у шрифта нет"),
        QStringLiteral("Курсив, которого у шрифта нет"),
        QStringLiteral("Вторая страница, альбомный A5"),
    };
    return texts;
}

// Pages with every kind of drawing: texts in several faces and styles, lines in
// every pen style and some widths, rectangles, ellipses and rounded rectangles
// with solid and hatched brushes and outlines, and pictures; an A4 page and an A5
// page in landscape.
void drawRichPages(TQRPrinter &p)
{
    p.BeginDoc();
    p.NewPage(QSizeF(210, 297), TQROrientation::poPortrait, TQRPaperSize::A4);
    TQRCanvas *c = p.Canvas();
    const QStringList &t = richTexts();
    c->Font = layoutFont(QStringLiteral("Arial"), 14);
    c->TextOut(1000, 1000, t[0]);
    c->Font = layoutFont(QStringLiteral("Times New Roman"), 11);
    c->TextOut(1000, 1800, t[1]);
    c->Font = layoutFont(QStringLiteral("Arial"), 10, true);
    c->TextOut(1000, 2400, t[2]);
    c->Font = layoutFont(QStringLiteral("Times New Roman"), 12, false, true);
    c->TextOut(1000, 3000, t[3]);
    c->Font = layoutFont(QStringLiteral("Courier New"), 10, true);
    c->TextOut(1000, 3600, t[4]);
    c->Font = layoutFont(QStringLiteral("Arial"), 12);
    c->Font.Underline = c->Font.StrikeOut = true;
    c->TextOut(1000, 4200, t[5]);
    c->Font = layoutFont(QStringLiteral("DejaVu Sans"), 12);
    c->TextOut(1000, 4800, t[6]);
    c->Font = layoutFont(QStringLiteral("Arial"), 20, true, true);
    c->TextOut(1000, 5400, t[7]);
    c->Font = layoutFont(QStringLiteral("Arial"), 16, false, false, clRed);
    c->TextOut(1000, 6400, t[8]);
    // A family of one face: Qt makes its bold and italic.
    static const int single = addSingleFaceFamily(QStringLiteral("Singleface Sans"), false);
    EXPECT_GE(single, 0);
    c->Font = layoutFont(QStringLiteral("Singleface Sans"), 14, true);
    c->TextOut(12000, 1000, t[9]);
    c->Font = layoutFont(QStringLiteral("Singleface Sans"), 14, false, true);
    c->TextOut(12000, 1800, t[10]);

    // Lines of every pen style, thin and thick.
    const TQRPenStyle styles[] = {TQRPenStyle::psSolid, TQRPenStyle::psDash, TQRPenStyle::psDot,
                                  TQRPenStyle::psDashDot, TQRPenStyle::psDashDotDot};
    int y = 7500;
    for (const TQRPenStyle s : styles)
        for (const int w : {0, 50}) {
            c->Pen = TQRPen();
            c->Pen.Style = s;
            c->Pen.Width = w;
            c->Pen.Color = w ? clBlue : clBlack;
            c->Line(1000, y, 19000, y);
            y += 400;
        }
    c->Line(1000, 12000, 6000, 16000);

    // Shapes: solid, hatched, outlined only, filled only.
    const TQRBrushStyle brushes[] = {TQRBrushStyle::bsSolid,     TQRBrushStyle::bsHorizontal, TQRBrushStyle::bsVertical,
                                     TQRBrushStyle::bsFDiagonal, TQRBrushStyle::bsBDiagonal,  TQRBrushStyle::bsCross,
                                     TQRBrushStyle::bsDiagCross, TQRBrushStyle::bsClear};
    int x = 1000;
    for (const TQRBrushStyle b : brushes) {
        c->Pen = TQRPen();
        c->Pen.Width = 30;
        c->Brush.Style = b;
        c->Brush.Color = clGreen;
        c->Rectangle(x, 12000, x + 2000, 14000);
        c->Ellipse(x, 14500, x + 2000, 16000);
        c->RoundRect(x, 16500, x + 2000, 18500, 800, 800);
        x += 2300;
    }
    c->FillRect(1000, 19000, 6000, 20000, clYellow);

    // Pictures: colour, grey, with transparency; the colour one twice.
    c->StretchDraw(1000, 21000, 7000, 25000, colourPicture());
    c->StretchDraw(8000, 21000, 12000, 25000, greyPicture());
    c->StretchDraw(13000, 21000, 17000, 25000, translucentPicture());

    p.NewPage(QSizeF(210, 148), TQROrientation::poLandscape, TQRPaperSize::A5);
    c->Font = layoutFont(QStringLiteral("Arial"), 12);
    c->TextOut(1000, 1000, t[11]);
    c->StretchDraw(1000, 3000, 7000, 7000, colourPicture());
    c->Pen = TQRPen();
    c->Brush.Style = TQRBrushStyle::bsClear;
    c->Rectangle(500, 500, 20500, 14300);
    p.EndDoc();
}

// A page of a PDF file rendered in grey by poppler.
QImage rendered(const QString &pdf, int page, int dpi)
{
    const QString prefix = pdf + QStringLiteral(".page");
    runPoppler(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-gray"),
                                            QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                            QString::number(page), QStringLiteral("-singlefile"),
                                            QStringLiteral("-png"), pdf, prefix});
    QImage img(prefix + QStringLiteral(".png"));
    QFile::remove(prefix + QStringLiteral(".png"));
    return img.convertToFormat(QImage::Format_Grayscale8);
}

// The darkness of each cell of a grid over the picture (0 white .. 1 black).
std::vector<double> inkGrid(const QImage &img, int columns, int rows)
{
    std::vector<double> cells(size_t(columns * rows), 0.0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const int x0 = c * img.width() / columns, x1 = (c + 1) * img.width() / columns;
            const int y0 = r * img.height() / rows, y1 = (r + 1) * img.height() / rows;
            double sum = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    sum += 1.0 - img.constScanLine(y)[x] / 255.0;
            cells[size_t(r * columns + c)] = sum / std::max(1, (x1 - x0) * (y1 - y0));
        }
    return cells;
}

QString infoLine(const QString &info, const QString &key)
{
    const QRegularExpression re(QStringLiteral("^%1:\\s*(.*)$").arg(QRegularExpression::escape(key)),
                                QRegularExpression::MultilineOption);
    return re.match(info).captured(1).trimmed();
}

}  // namespace

// Each path of the writer (glyphs looked up, shaped by HarfBuzz, laid out by Qt)
// places the glyphs Qt places, in the faces Qt takes.
TEST(QRPdfWriter, GlyphsAreThoseQtLaysOut)
{
    struct Case
    {
        const char *family;
        bool bold;
        bool italic;
        const char *text;
    };
    const Case cases[] = {
        {"Liberation Sans", false, false, "Препарат номер 12345 таблетки"},
        {"Liberation Sans", false, false, "Итого: 1\u00A0234,50 руб. №5"},
        {"Liberation Sans", true, true, "Жирный курсив AVAW Ёё"},
        {"Liberation Serif", false, true, "где-то тут ждут пирог"},
        {"Liberation Serif", false, false, "«Кавычки» — тире… 10%"},
        {"Liberation Mono", true, false, "Код: ABC-123 fi"},
        {"DejaVu Sans", false, false, "office fifty flight"},
        {"Liberation Sans", false, false, "e\u0301 и\u0306 Cafe\u0301"},
        {"DejaVu Sans", false, false, "שלום עולם 123"},
        {"Liberation Sans", false, false, "Снег \u2603 и \u2713 да"},
        {"Liberation Sans", false, false, "tab\there"},
        {"Liberation Sans", false, false, "\U0001D400 math bold"},
    };
    for (const Case &c : cases) {
        const TQRPageFont font = pageFont(QString::fromUtf8(c.family), 10, c.bold, c.italic);
        const QString text = QString::fromUtf8(c.text);
        const QList<TQRPdfGlyphRun> ours = joined(QRPdfGlyphRuns(font, text));
        const QList<TQRPdfGlyphRun> qt = joined(qtGlyphRuns(font, text));
        ASSERT_EQ(ours.size(), qt.size()) << c.text << "\nours:\n"
                                          << describe(ours).toStdString() << "\nQt:\n"
                                          << describe(qt).toStdString();
        for (qsizetype r = 0; r < qt.size(); ++r) {
            EXPECT_EQ(ours[r].family, qt[r].family) << c.text;
            EXPECT_EQ(ours[r].style, qt[r].style) << c.text;
            EXPECT_EQ(ours[r].glyphs, qt[r].glyphs) << c.text << "\nours:\n"
                                                    << describe(ours).toStdString() << "\nQt:\n"
                                                    << describe(qt).toStdString();
            ASSERT_EQ(ours[r].positions.size(), qt[r].positions.size()) << c.text;
            for (qsizetype g = 0; g < qt[r].positions.size(); ++g) {
                // 0.5 of 0.01 mm: Qt keeps advances in 1/64 of its pixel.
                EXPECT_NEAR(ours[r].positions[g].x(), qt[r].positions[g].x(), 0.5) << c.text << " glyph " << g;
                EXPECT_NEAR(ours[r].positions[g].y(), qt[r].positions[g].y(), 0.5) << c.text << " glyph " << g;
            }
        }
    }
}

// The layout's measure of a text is Qt's to the last bit, whether it is summed
// from the characters' advances or asked of Qt.
TEST(QRPdfWriter, TextWidthsAreQtsExactly)
{
    const char *const families[] = {"Liberation Sans", "Liberation Serif", "Liberation Mono", "DejaVu Sans"};
    const char *const texts[] = {"Препарат номер 12345 таблетки", "Итого: 1\u00A0234,50 руб.", "AVAWAY Ёё ЙЖЩЪ",
                                 "где-то тут ждут", "office fifty", "e\u0301 Cafe\u0301", "שלום", "Снег \u2603",
                                 "tab\there", " ", "«Кавычки» — тире… 10%", "iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii"};
    for (const char *family : families)
        for (const double size : {6.0, 10.0, 14.5})
            for (const bool bold : {false, true})
                for (const bool italic : {false, true}) {
                    const TQRPageFont font = pageFont(QString::fromUtf8(family), size, bold, italic);
                    for (const char *t : texts) {
                        const QString text = QString::fromUtf8(t);
                        EXPECT_EQ(QRPageTextWidth(font, text), QRPageFontMetrics(font).horizontalAdvance(text))
                            << family << ' ' << size << (bold ? " bold" : "") << (italic ? " italic" : "") << ": "
                            << t;
                    }
                }
}

// Texts, fonts, page sizes and pictures as poppler reads them back.
TEST(QRPdfWriter, PopplerReadsTextsFontsSizesAndPictures)
{
    kw::test::TempDir tmp;
    TQRPrinter pages;
    pages.Title = QStringLiteral("Прайс-лист «Аптека»");
    drawRichPages(pages);
    const QString pdf = tmp.file(QStringLiteral("страницы.pdf"));
    SaveQRPagesToPdf(pages, pdf);

    // Every text, Cyrillic and ligatures included, exactly and in order.
    QStringList lines = runPoppler(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")})
                            .split(QRegularExpression(QStringLiteral("[\n\f]")), Qt::SkipEmptyParts);
    EXPECT_EQ(lines, richTexts());

    const QString info = pdfInfo(pdf);
    EXPECT_EQ(infoLine(info, QStringLiteral("Pages")), QStringLiteral("2"));
    EXPECT_EQ(infoLine(info, QStringLiteral("Title")), pages.Title);
    EXPECT_EQ(infoLine(info, QStringLiteral("Creator")), QStringLiteral("Kavit-WHS"));
    const QString sizes = runPoppler(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                                                 QStringLiteral("-l"), QStringLiteral("2"), pdf});
    EXPECT_TRUE(sizes.contains(QRegularExpression(QStringLiteral("Page +1 size: +595\\.2\\d* x 841\\.8\\d* pts \\(A4\\)"))))
        << sizes.toStdString();
    EXPECT_TRUE(sizes.contains(QRegularExpression(QStringLiteral("Page +2 size: +595\\.2\\d* x 419\\.5\\d* pts"))))
        << sizes.toStdString();

    // One embedded subset with a Unicode map per face, however many pages use it
    // (the family of one face twice: Liberation Sans and Singleface Sans).
    const QStringList fonts = runPoppler(QStringLiteral("pdffonts"), {pdf}).split(u'\n', Qt::SkipEmptyParts).mid(2);
    QStringList names;
    for (const QString &line : fonts) {
        const QStringList cols = line.simplified().split(u' ');
        ASSERT_GE(cols.size(), 7) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("CID TrueType"))) << line.toStdString();
        EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral(" yes +yes +yes "))))
            << "embedded, subset, Unicode: " << line.toStdString();
        EXPECT_TRUE(cols[0].contains(QRegularExpression(QStringLiteral("^[A-Z]{6}\\+")))) << line.toStdString();
        names << cols[0].mid(7);
    }
    names.sort();
    EXPECT_EQ(names, QStringList({QStringLiteral("DejaVuSans"), QStringLiteral("LiberationMono-Bold"),
                                  QStringLiteral("LiberationSans"), QStringLiteral("LiberationSans"),
                                  QStringLiteral("LiberationSans-Bold"),
                                  QStringLiteral("LiberationSans-BoldItalic"), QStringLiteral("LiberationSerif"),
                                  QStringLiteral("LiberationSerif-Italic")}));

    // Each picture once, the colour one drawn on both pages; the translucent one has its mask.
    const QStringList images =
        runPoppler(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split(u'\n', Qt::SkipEmptyParts).mid(2);
    QStringList kinds;
    QSet<QString> objects;
    for (const QString &line : images) {
        const QStringList cols = line.simplified().split(u' ');
        ASSERT_GE(cols.size(), 12) << line.toStdString();
        kinds << cols[0] + u':' + cols[2] + u':' + cols[3] + u'x' + cols[4] + u':' + cols[5];
        objects << cols[10];
    }
    EXPECT_EQ(kinds, QStringList({QStringLiteral("1:image:60x40:rgb"), QStringLiteral("1:image:40x40:gray"),
                                  QStringLiteral("1:image:40x40:rgb"), QStringLiteral("1:smask:40x40:gray"),
                                  QStringLiteral("2:image:60x40:rgb")}));
    EXPECT_EQ(objects.size(), 4);
}

namespace {

// What a checker says of the file on both its outputs; empty when it has nothing
// to say beyond its all-clear, "exit N" first when it failed.
QString checkerComplaints(const QString &program, const QStringList &arguments, const QString &allClear)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return program + QStringLiteral(" did not run");
    QString said = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    for (const QString &line : allClear.split(u'\n'))
        said.remove(line);
    said = said.trimmed();
    if (p.exitCode() != 0)
        said.prepend(QStringLiteral("exit %1: ").arg(p.exitCode()));
    return said;
}

}  // namespace

// The file is well formed to the letter (offsets, stream lengths, objects) for
// qpdf, and poppler reads it without a complaint.
TEST(QRPdfWriter, FileIsWellFormed)
{
    kw::test::TempDir tmp;
    TQRPrinter pages;
    drawRichPages(pages);
    const QString pdf = tmp.file(QStringLiteral("rich.pdf"));
    SaveQRPagesToPdf(pages, pdf, TQRPdfWriterKind::Own);
    EXPECT_EQ(checkerComplaints(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf},
                                QStringLiteral("checking %1\nPDF Version: 1.4\nFile is not encrypted\n"
                                               "File is not linearized\n"
                                               "No syntax or stream encoding errors found; the file may still "
                                               "contain\nerrors that qpdf cannot detect")
                                    .arg(pdf)),
              QString());
    const QString poppler = checkerComplaints(QStringLiteral("pdftotext"), {pdf, QStringLiteral("/dev/null")}, QString());
    EXPECT_EQ(poppler, QString());
}

// The pages look as Qt's writer draws them: rendered by poppler, every cell of a
// grid over each page is as dark in both files (Qt rounds the sheet to whole
// points, so the two differ by a fraction of a pixel).
TEST(QRPdfWriter, PagesLookAsQtsWriterDrawsThem)
{
    kw::test::TempDir tmp;
    TQRPrinter pages;
    drawRichPages(pages);
    const QString own = tmp.file(QStringLiteral("own.pdf"));
    const QString qt = tmp.file(QStringLiteral("qt.pdf"));
    SaveQRPagesToPdf(pages, own, TQRPdfWriterKind::Own);
    SaveQRPagesToPdf(pages, qt, TQRPdfWriterKind::Qt);
    for (int page = 1; page <= 2; ++page) {
        const QImage a = rendered(own, page, 72), b = rendered(qt, page, 72);
        ASSERT_FALSE(a.isNull());
        ASSERT_FALSE(b.isNull());
        EXPECT_LE(std::abs(a.width() - b.width()), 1);
        EXPECT_LE(std::abs(a.height() - b.height()), 1);
        const int columns = a.width() / 12, rows = a.height() / 12;
        const std::vector<double> ga = inkGrid(a, columns, rows), gb = inkGrid(b, columns, rows);
        double worst = 0;
        int worstCell = 0;
        double inkA = 0, inkB = 0;
        for (size_t i = 0; i < ga.size(); ++i) {
            inkA += ga[i];
            inkB += gb[i];
            if (std::abs(ga[i] - gb[i]) > worst) {
                worst = std::abs(ga[i] - gb[i]);
                worstCell = int(i);
            }
        }
        EXPECT_LT(worst, 0.12) << "page " << page << ", cell column " << worstCell % columns << " row "
                               << worstCell / columns << ": " << ga[size_t(worstCell)] << " against "
                               << gb[size_t(worstCell)];
        EXPECT_NEAR(inkA, inkB, inkB * 0.03) << "page " << page;
        EXPECT_GT(inkA, 1.0) << "page " << page;
    }
}

// Texts of every kind of script, characters no installed font has among them (Qt
// draws boxes for those), controls and unpaired surrogates: the own writer writes
// them in every family, a missing one too, into a well-formed file whose other
// texts read back.
TEST(QRPdfWriter, TextsOfEveryScriptAreWritten)
{
    const QStringList texts{
        QStringLiteral("Парацетамол नमस्ते"),
        QStringLiteral("தமிழ்"),
        QString(QChar(0xA8F9)),
        QStringLiteral("Аспирин \u0627\u0644\u0639\u0631\u0628\u064A\u0629 \u05E9\u05DC\u05D5\u05DD 500"),
        QStringLiteral("\u0E44\u0E17\u0E22 \u4E2D\u6587 \U0001F48A \U0001F468\u200D\U0001F469\u200D\U0001F467"),
        QStringLiteral("e\u0301\u0327 \u0301\u0302 a\u20DD"),
        QStringLiteral("tab\tnul") + QChar(0) + QStringLiteral("\u202Eобратно\u202C\u00AD\u200B\uFEFF\uFFFF"),
        QStringLiteral("lone ") + QChar(0xD800) + QStringLiteral(" and ") + QChar(0xDC00) + QStringLiteral(" ends"),
        QStringLiteral("Ибупрофен 200 мг"),
    };
    kw::test::TempDir tmp;
    for (const char *family : {"DejaVu Sans", "Liberation Sans", "Liberation Serif", "Шрифт, которого нет"}) {
        SCOPED_TRACE(family);
        TQRPrinter pages;
        pages.BeginDoc();
        pages.NewPage(QSizeF(210, 297), TQROrientation::poPortrait, TQRPaperSize::A4);
        int y = 1000;
        for (const QString &text : texts) {
            for (const bool bold : {false, true}) {
                pages.Canvas()->Font = layoutFont(QString::fromUtf8(family), 12, bold, bold);
                pages.Canvas()->TextOut(1000, y, text);
                y += 800;
            }
        }
        pages.EndDoc();

        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        bool written = false;
        EXPECT_NO_THROW(written = WriteQRPagesPdf(pages, buffer)) << "the own writer takes every text";
        EXPECT_TRUE(written);

        const QString pdf = tmp.file(QStringLiteral("scripts.pdf"));
        SaveQRPagesToPdf(pages, pdf);
        EXPECT_EQ(checkerComplaints(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf},
                                    QStringLiteral("checking %1\nPDF Version: 1.4\nFile is not encrypted\n"
                                                   "File is not linearized\n"
                                                   "No syntax or stream encoding errors found; the file may still "
                                                   "contain\nerrors that qpdf cannot detect")
                                        .arg(pdf)),
                  QString());
        EXPECT_EQ(infoLine(pdfInfo(pdf), QStringLiteral("Producer")), QStringLiteral("Kavit-WHS"));
        const QString text = pdfText(pdf);
        EXPECT_TRUE(inOrder(text, {QStringLiteral("Парацетамол"), QStringLiteral("Аспирин"),
                                   QStringLiteral("Ибупрофен 200 мг")}))
            << text.toStdString();
    }
}

namespace {

// Private sets of fonts for a child run of a test (the process's fonts are fixed
// when it starts): TrueType faces alone, and with faces of CFF outlines or of Type 1
// outlines (the same families both ways: Nimbus Sans in regular and bold, Z003 in
// one face only, so that Qt draws its bold).
struct FontSet
{
    const char *name;
    QStringList files;
};

const QList<FontSet> &fontSets()
{
    static const QStringList trueType{
        QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
        QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"),
        QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"),
        QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf"),
        QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"),
    };
    auto urw = [](const QString &folder, const QString &extension) {
        QStringList files = trueType;
        for (const char *name : {"NimbusSans-Regular", "NimbusSans-Bold", "Z003-MediumItalic"})
            files << folder + QString::fromUtf8(name) + extension;
        return files;
    };
    static const QList<FontSet> sets{
        {"TrueType", trueType},
        {"CFF", urw(QStringLiteral("/usr/share/fonts/opentype/urw-base35/"), QStringLiteral(".otf"))},
        {"Type 1", urw(QStringLiteral("/usr/share/fonts/type1/urw-base35/"), QStringLiteral(".t1"))},
    };
    return sets;
}

// A fontconfig file for the set in `dir`: its files linked into one folder, a cache
// of its own, and DejaVu Sans then Nimbus Sans after every family asked for, as the
// faces Qt takes characters from that a family lacks. Empty when a file is missing.
QString writeFontSet(const FontSet &set, const QString &dir)
{
    QDir().mkpath(dir + QStringLiteral("/fonts"));
    for (const QString &file : set.files)
        if (!QFile::link(file, dir + QStringLiteral("/fonts/") + QFileInfo(file).fileName()))
            return QString();
    const QString config = dir + QStringLiteral("/fonts.conf");
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                           "<fontconfig>\n  <dir>%1/fonts</dir>\n  <cachedir>%1/cache</cachedir>\n"
                           "  <match target=\"pattern\">\n    <edit name=\"family\" mode=\"append_last\">"
                           "<string>DejaVu Sans</string><string>Nimbus Sans</string></edit>\n  </match>\n"
                           "</fontconfig>\n")
                .arg(dir.toHtmlEscaped())
                .toUtf8());
    return config;
}

// How Qt's face of a run is embedded: "TrueType", "CFF" or "Type 1" (no tables).
QString kindOf(const QRawFont &raw)
{
    if (!raw.fontTable("glyf").isEmpty())
        return QStringLiteral("TrueType");
    if (!raw.fontTable("CFF ").isEmpty())
        return QStringLiteral("CFF");
    return raw.fontTable("head").isEmpty() ? QStringLiteral("Type 1") : QStringLiteral("other");
}

// The kinds of font pdffonts lists for the file, each once, sorted.
QStringList pdfFontTypes(const QString &pdf)
{
    QStringList types;
    const QStringList lines = runPoppler(QStringLiteral("pdffonts"), {pdf}).split(u'\n', Qt::SkipEmptyParts).mid(2);
    for (const QString &line : lines) {
        // Name, type (one to three words), encoding, then emb sub uni and the object.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^\\S+\\s+(.*\\S)\\s+\\S+\\s+(yes|no)\\s+(yes|no)\\s+(yes|no)\\s+\\d+\\s+\\d+$"))
                .match(line);
        EXPECT_TRUE(m.hasMatch()) << line.toStdString();
        EXPECT_EQ(m.captured(2), QStringLiteral("yes")) << "embedded: " << line.toStdString();
        EXPECT_EQ(m.captured(4), QStringLiteral("yes")) << "Unicode map: " << line.toStdString();
        if (!types.contains(m.captured(1)))
            types << m.captured(1);
    }
    types.sort();
    return types;
}

}  // namespace

// Whatever kinds of faces the machine has, the own writer writes every text: faces
// of TrueType outlines as CID TrueType fonts, of CFF outlines (OpenType) as CID
// fonts of CFF, of Type 1 outlines as fonts of glyph procedures, both as page
// fonts and as the faces Qt takes characters from that the page font lacks; bold
// that Qt makes itself too. The files are well formed, read back, and look as Qt's
// writer draws them. Each font set is tried in a child run of this test.
TEST(QRPdfWriter, EveryKindOfFaceIsWrittenByTheOwnWriter)
{
    const QString setName = qEnvironmentVariable("KW_TEST_FONT_SET");
    if (setName.isEmpty()) {
        kw::test::TempDir tmp;
        for (const FontSet &set : fontSets()) {
            SCOPED_TRACE(set.name);
            for (const QString &file : set.files)
                ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString() << " (scripts/install-deps installs it)";
            const QString config = writeFontSet(set, tmp.file(QString::fromUtf8(set.name).remove(u' ')));
            ASSERT_FALSE(config.isEmpty());
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("KW_TEST_FONT_SET"), QString::fromUtf8(set.name));
            env.insert(QStringLiteral("FONTCONFIG_FILE"), config);
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=QRPdfWriter.EveryKindOfFaceIsWrittenByTheOwnWriter")});
            ASSERT_TRUE(child.waitForFinished(240000));
            QString said = QString::fromUtf8(child.readAll());
            said.remove(QRegularExpression(QStringLiteral("[^\n]*OpenType support missing[^\n]*\n")));
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(child.exitCode(), 0) << said.toStdString();
            EXPECT_TRUE(said.contains(QStringLiteral("[  PASSED  ] 1 test"))) << said.toStdString();
        }
        return;
    }

    // The set is the one asked for: Qt takes the white square bracket, which DejaVu
    // Sans lacks, from Nimbus Sans of the set's kind, and the page fonts are faces of that kind.
    const bool urw = setName != QStringLiteral("TrueType");
    for (const char *family : {"DejaVu Sans", "Nimbus Sans", "Z003"}) {
        QStringList kinds;
        for (const QGlyphRun &run : qtLineRuns(pageFont(QString::fromUtf8(family), 10), QStringLiteral("A\u301A")))
            kinds << kindOf(run.rawFont());
        kinds.removeDuplicates();
        kinds.sort();
        if (!urw)
            EXPECT_EQ(kinds, QStringList({QStringLiteral("TrueType")})) << family;
        else if (qstrcmp(family, "DejaVu Sans") == 0)
            EXPECT_TRUE(kinds.size() == 2 && kinds.contains(setName) && kinds.contains(QStringLiteral("TrueType")))
                << family << ": " << kinds.join(u',').toStdString();
        else
            EXPECT_EQ(kinds, QStringList({setName})) << family;
    }

    // Every text in every family, missing characters and all.
    const QStringList texts{
        QStringLiteral("Парацетамол नमस्ते"),
        QStringLiteral("Аспирин \u0627\u0644\u0639\u0631\u0628\u064A\u0629 \u05E9\u05DC\u05D5\u05DD 500"),
        QStringLiteral("\u0E44\u0E17\u0E22 \u4E2D\u6587 \U0001F48A"),
        QStringLiteral("e\u0301\u0327 \u0301\u0302 a\u20DD \u301Aскобки\u301B"),
        QStringLiteral("tab\tnul") + QChar(0) + QStringLiteral("\u202Eобратно\u202C\u00AD\u200B\uFEFF\uFFFF"),
        QStringLiteral("lone ") + QChar(0xD800) + QStringLiteral(" ends"),
        QStringLiteral("Ибупрофен 200 мг"),
    };
    const char *const families[] = {"DejaVu Sans", "Liberation Serif", "Nimbus Sans", "Z003", "Шрифт, которого нет"};
    TQRPrinter pages;
    pages.BeginDoc();
    for (const char *family : families) {
        pages.NewPage(QSizeF(210, 297), TQROrientation::poPortrait, TQRPaperSize::A4);
        int y = 1000;
        for (const QString &text : texts)
            for (const bool bold : {false, true}) {
                pages.Canvas()->Font = layoutFont(QString::fromUtf8(family), 12, bold, bold);
                pages.Canvas()->TextOut(1000, y, text);
                y += 800;
            }
    }
    // Large texts for the pictures: a face's own characters, and one it lacks where
    // the set has a face for it (Qt's writer draws boxes of its own for characters
    // that no face has); bold where the family has its bold (bold that Qt makes
    // itself, Qt's writer and Qt's painting draw differently for Type 1 faces).
    pages.NewPage(QSizeF(210, 297), TQROrientation::poPortrait, TQRPaperSize::A4);
    int y = 1000;
    for (const char *family : families)
        for (const bool bold : {false, true}) {
            if (bold && (qstrcmp(family, "Z003") == 0 || qstrcmp(family, "Liberation Serif") == 0))
                continue;
            pages.Canvas()->Font = layoutFont(QString::fromUtf8(family), 28, bold);
            pages.Canvas()->TextOut(1000, y, QStringLiteral("Жирный Qg") +
                                                 (urw ? QStringLiteral("\u301A\u301B") : QString()) +
                                                 (bold ? u'!' : u'.'));
            y += 1400;
        }
    pages.EndDoc();

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    bool written = false;
    try {
        written = WriteQRPagesPdf(pages, buffer);
    } catch (const TQRPdfUnsupported &e) {
        ADD_FAILURE() << "the own writer refused: " << e.reason.toStdString();
    }
    EXPECT_TRUE(written);

    // The glyphs and their places in those faces are Qt's (Z003 has no bold face:
    // Qt makes it).
    for (const char *family : {"Nimbus Sans", "Z003"})
        for (const char *text : {"Препарат 12345 office AVAW", "e\u0301 \u301Aa\u20DD\u301B"}) {
            const TQRPageFont font = pageFont(QString::fromUtf8(family), 10, true);
            const QList<TQRPdfGlyphRun> ours = joined(QRPdfGlyphRuns(font, QString::fromUtf8(text)));
            const QList<TQRPdfGlyphRun> qt = joined(qtGlyphRuns(font, QString::fromUtf8(text)));
            ASSERT_EQ(ours.size(), qt.size()) << text;
            for (qsizetype r = 0; r < qt.size(); ++r) {
                EXPECT_EQ(ours[r].glyphs, qt[r].glyphs) << family << ": " << text;
                for (qsizetype g = 0; g < qt[r].positions.size() && g < ours[r].positions.size(); ++g)
                    EXPECT_NEAR(ours[r].positions[g].x(), qt[r].positions[g].x(), 0.5) << text << " glyph " << g;
            }
        }

    kw::test::TempDir tmp;
    const QString own = tmp.file(QStringLiteral("own.pdf"));
    const QString qt = tmp.file(QStringLiteral("qt.pdf"));
    SaveQRPagesToPdf(pages, own);
    SaveQRPagesToPdf(pages, qt, TQRPdfWriterKind::Qt);
    EXPECT_EQ(checkerComplaints(QStringLiteral("qpdf"), {QStringLiteral("--check"), own},
                                QStringLiteral("checking %1\nPDF Version: 1.4\nFile is not encrypted\n"
                                               "File is not linearized\n"
                                               "No syntax or stream encoding errors found; the file may still "
                                               "contain\nerrors that qpdf cannot detect")
                                    .arg(own)),
              QString());
    EXPECT_EQ(checkerComplaints(QStringLiteral("pdftotext"), {own, QStringLiteral("/dev/null")}, QString()), QString());
    EXPECT_EQ(infoLine(pdfInfo(own), QStringLiteral("Producer")), QStringLiteral("Kavit-WHS"));
    const QString text = pdfText(own);
    for (int page = 0; page < 5; ++page)
        EXPECT_TRUE(inOrder(text.section(u'\f', page, page),
                            {QStringLiteral("Парацетамол"), QStringLiteral("Аспирин"), QStringLiteral("Ибупрофен 200 мг")}))
            << families[page] << ":\n"
            << text.section(u'\f', page, page).toStdString();
    EXPECT_EQ(text.section(u'\f', 5, 5).count(QStringLiteral("Жирный Qg")), 8) << text.toStdString();

    const QStringList types = pdfFontTypes(own);
    if (setName == QStringLiteral("CFF"))
        EXPECT_EQ(types, QStringList({QStringLiteral("CID TrueType"), QStringLiteral("CID Type 0C")}));
    else if (setName == QStringLiteral("Type 1"))
        EXPECT_EQ(types, QStringList({QStringLiteral("CID TrueType"), QStringLiteral("Type 3")}));
    else
        EXPECT_EQ(types, QStringList({QStringLiteral("CID TrueType")}));

    // The page of large texts as Qt's writer draws it.
    const QImage a = rendered(own, 6, 72), b = rendered(qt, 6, 72);
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    const int columns = a.width() / 12, rows = a.height() / 12;
    const std::vector<double> ga = inkGrid(a, columns, rows), gb = inkGrid(b, columns, rows);
    double worst = 0, inkA = 0, inkB = 0;
    int worstCell = 0;
    for (size_t i = 0; i < ga.size(); ++i) {
        inkA += ga[i];
        inkB += gb[i];
        if (std::abs(ga[i] - gb[i]) > worst) {
            worst = std::abs(ga[i] - gb[i]);
            worstCell = int(i);
        }
    }
    EXPECT_LT(worst, 0.12) << "cell column " << worstCell % columns << " row " << worstCell / columns;
    EXPECT_NEAR(inkA, inkB, inkB * 0.03);
    EXPECT_GT(inkA, 1.0);
}

// Characters that no installed font has take the page font's glyph for a missing
// character, placed where Qt places its boxes; the rest keeps Qt's glyphs.
TEST(QRPdfWriter, CharactersNoFontHasTakeTheMissingGlyphWhereQtDrawsBoxes)
{
    const QString text = QStringLiteral("Парацетамол नमस्ते");
    for (const char *family : {"DejaVu Sans", "Liberation Sans"}) {
        const TQRPageFont font = pageFont(QString::fromUtf8(family), 10);
        // Qt's boxes: the runs of a raw font with no face behind it.
        QList<double> boxes;
        for (const QGlyphRun &run : qtLineRuns(font, text))
            if (run.rawFont().fontTable("head").isEmpty())
                for (const QPointF &p : run.positions())
                    boxes << p.x();
        ASSERT_EQ(boxes.size(), 6) << family << ": no installed font may have Devanagari for this test";

        QList<double> missing;
        int others = 0;
        for (const TQRPdfGlyphRun &run : QRPdfGlyphRuns(font, text)) {
            EXPECT_EQ(run.family, QString::fromUtf8(family));
            for (qsizetype g = 0; g < run.glyphs.size(); ++g) {
                if (run.glyphs[g] == 0)
                    missing << run.positions[g].x();
                else
                    ++others;
            }
        }
        std::sort(boxes.begin(), boxes.end());
        std::sort(missing.begin(), missing.end());
        ASSERT_EQ(missing.size(), boxes.size()) << family;
        for (qsizetype i = 0; i < boxes.size(); ++i)
            EXPECT_NEAR(missing[i], boxes[i], 0.5) << family << " box " << i;
        EXPECT_EQ(others, 12) << family << ": the Cyrillic word and the space";
    }
}

// A face whose licence forbids embedding is not embedded by the own writer: Qt's
// writer makes the file, which still has every page, and the caller, the log and
// the export's warning say which font and why.
TEST(QRPdfWriter, FontThatMayNotBeEmbeddedGoesToQtsWriter)
{
    const int id = addSingleFaceFamily(QStringLiteral("Restricted Sans"), true);
    ASSERT_GE(id, 0);

    TQRPrinter pages;
    pages.BeginDoc();
    pages.NewPage(QSizeF(210, 297), TQROrientation::poPortrait, TQRPaperSize::A4);
    pages.Canvas()->Font = layoutFont(QStringLiteral("Restricted Sans"), 12);
    pages.Canvas()->TextOut(1000, 1000, QStringLiteral("Текст"));
    pages.NewPage(QSizeF(210, 297), TQROrientation::poPortrait, TQRPaperSize::A4);
    pages.EndDoc();

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_THROW(WriteQRPagesPdf(pages, buffer), TQRPdfUnsupported);

    kw::test::TempDir tmp;
    const QString pdf = tmp.file(QStringLiteral("qt.pdf"));
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg)
                logged << text;
        });
    const QString note = SaveQRPagesToPdf(pages, pdf);
    qInstallMessageHandler(previous);
    const QString why = QStringLiteral("Файл %1 записан запасным способом (модулем PDF библиотеки Qt): "
                                       "шрифт Restricted Sans Regular запрещено встраивать");
    EXPECT_EQ(note, why.arg(pdf));
    EXPECT_TRUE(logged.contains(why.arg(pdf))) << logged.join(u'\n').toStdString();
    const QString info = pdfInfo(pdf);
    EXPECT_EQ(infoLine(info, QStringLiteral("Pages")), QStringLiteral("2"));
    EXPECT_NE(infoLine(info, QStringLiteral("Producer")), QStringLiteral("Kavit-WHS")) << info.toStdString();

    // The export to PDF warns with the name of the file asked for.
    const std::unique_ptr<TQRExportFilter> filter = QRExportFilterByExt(u"pdf");
    ASSERT_TRUE(filter);
    const QString exported = tmp.file(QStringLiteral("экспорт.pdf"));
    filter->Export(pages, exported);
    EXPECT_EQ(filter->Warning(), why.arg(exported));
    EXPECT_EQ(infoLine(pdfInfo(exported), QStringLiteral("Pages")), QStringLiteral("2"));
    QFontDatabase::removeApplicationFont(id);
}

// ---------------------------------------------------------------- page store

namespace {

// The page painted on white, a pixel for each 0.2 mm.
QImage painted(const TQRPrinter &p, int page)
{
    const TQRPreparedPage &pg = p.Page(page);
    QImage img(pg.PaperWidth / 20, pg.PaperHeight / 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter painter(&img);
    PaintQRPage(painter, p, page, QRectF(0, 0, img.width(), img.height()));
    return img;
}

bool isWhiteFill(const TQRPageItem &item)
{
    return item.Kind == TQRItemKind::Rectangle && item.BrushColor == 0xFFFFFFFFu &&
           TQRPenStyle(item.PenStyle) == TQRPenStyle::psClear;
}

int whiteFills(const TQRPrinter &p)
{
    int n = 0;
    for (int i = 0; i < p.PageCount(); ++i)
        for (const TQRPageItem &item : p.Page(i).Items)
            n += isWhiteFill(item);
    return n;
}

// Whether the first page has a white fill under the start of the text.
bool fillUnder(const TQRPrinter &p, const QString &text)
{
    const TQRPageItem *t = findText(p, text);
    if (!t)
        return false;
    for (const TQRPageItem &item : p.Page(0).Items)
        if (isWhiteFill(item) && QRect(item.X, item.Y, item.W, item.H).contains(t->X + 1, t->Y + 1))
            return true;
    return false;
}

}  // namespace

// Element backgrounds of white on bare paper are left out; those over a shape, a
// picture, a frame or another text stay; the pages look the same either way.
TEST(QRPageStore, WhiteFillsOverBarePaperAreLeftOut)
{
    LayoutBuilder b;
    auto *overlay = b.band(TQRBandType::rbPageHeader, 30);
    auto *shape = b.element<TQRShape>(overlay, 0, 0, 60, 20);
    shape->Brush.Color = clSilver;
    b.label(overlay, QStringLiteral("На сером"), 10, 5, 30, 5);         // over the shape: kept
    b.label(overlay, QStringLiteral("На бумаге"), 100, 5, 40, 5);       // bare paper: left out
    auto *under = b.label(overlay, QStringLiteral("Текст под текстом"), 100, 15, 60, 5);
    under->Transparent = true;
    b.label(overlay, QStringLiteral("Поверх"), 110, 15, 30, 5);        // covers the text: kept
    auto *detail = b.band(TQRBandType::rbDetail, 6);
    auto *framed = b.label(detail, QStringLiteral("В рамке"), 0, 0, 40, 6);
    framed->Frame.DrawBottom = true;
    b.label(detail, QStringLiteral("Цена 12,50"), 40, 0, 30, 6);
    auto *picture = b.element<TQRImage>(detail, 80, 0, 20, 6);
    picture->SetPicture(colourPicture());
    picture->Stretch = true;
    b.label(detail, QStringLiteral("На картинке"), 85, 1, 20, 4);      // over the picture: kept
    b.label(detail, QStringLiteral("Без рамки"), 120, 0, 40, 6);       // bare paper: left out
    b.detailRecords(60);

    TQRPrinter *p = b.report()->QRPrinter();
    p->KeepBareFills = true;
    b.report()->Prepare();
    const int pagesBefore = p->PageCount();
    std::vector<QImage> before;
    for (int i = 0; i < p->PageCount(); ++i)
        before.push_back(painted(*p, i));
    const int fillsBefore = whiteFills(*p);
    QStringList textsBefore;
    for (int i = 0; i < p->PageCount(); ++i)
        textsBefore << p->PageTexts(i);

    p->KeepBareFills = false;
    b.detailRecords(60);
    b.report()->Prepare();
    ASSERT_EQ(p->PageCount(), pagesBefore);
    QStringList texts;
    for (int i = 0; i < p->PageCount(); ++i) {
        texts << p->PageTexts(i);
        EXPECT_TRUE(painted(*p, i) == before[size_t(i)]) << "page " << i;
    }
    EXPECT_EQ(texts, textsBefore);
    EXPECT_LT(whiteFills(*p), fillsBefore);
    EXPECT_TRUE(fillUnder(*p, QStringLiteral("На сером")));
    EXPECT_TRUE(fillUnder(*p, QStringLiteral("Поверх")));
    EXPECT_TRUE(fillUnder(*p, QStringLiteral("На картинке")));
    EXPECT_FALSE(fillUnder(*p, QStringLiteral("На бумаге")));
    EXPECT_FALSE(fillUnder(*p, QStringLiteral("Без рамки")));
}
