// Export filters over prepared pages: every format read back by a reader of its own
// (poppler, openpyxl, LibreOffice, Qt's XML and image readers, libzip).

#include "PrintingTestSupport.h"

#include "platform/office/ExcelWorkbook.h"
#include "platform/office/OfficeConverter.h"
#include "platform/office/RtfTableWriter.h"
#include "platform/printing/QRExport.h"
#include "platform/printing/QRPrinter.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>
#include <zip.h>

using kw::office::OfficeConverter;
using kw::test::TempDirTest;

namespace {

// Sizes are in points. The rich-text test meets them doubled, since RTF counts half-points: 16
// comes out as \fs32 and 10 as \fs20. Fields not set here keep the defaults of TQRFont.
TQRFont font(int size, bool bold = false)
{
    TQRFont f;
    f.Name = QStringLiteral("Arial");
    f.Size = size;
    f.Bold = bold;
    return f;
}

// A price list on two A4 pages: the title, the column captions on each page, 40 rows of
// names, prices and dates (20 a page). Places in 0.01 mm.
void priceList(TQRPrinter &pages)
{
    pages.BeginDoc();
    // Counted outside the page loop, so the numbering runs on over the page break: page 1 holds
    // names 1 to 20 and page 2 names 21 to 40.
    int row = 0;
    for (int p = 0; p < 2; ++p) {
        pages.NewPage(QSizeF(210, 297), TQROrientation::poPortrait, TQRPaperSize::A4);
        TQRCanvas *c = pages.Canvas();
        // Page 1 puts the title at 1500, the captions at 2700 and the rows from 3400 to 14800 in
        // steps of 600. Page 2 has no title, so its captions stand at 1500 and its rows begin at
        // 2200. The picture test relies on nothing being printed below 148 mm on page 1.
        int y = 1500;
        if (p == 0) {
            c->Font = font(16, true);
            c->TextOut(2000, y, QStringLiteral("Прайс-лист <ООО \"Фарм & Ко\">"));
            y += 1200;
        }
        c->Font = font(10, true);
        c->TextOut(2000, y, QStringLiteral("Наименование"));
        c->TextOut(12000, y, QStringLiteral("Цена"));
        c->TextOut(15000, y, QStringLiteral("Годен до"));
        y += 700;
        c->Font = font(10);
        for (int i = 0; i < 20; ++i, ++row, y += 600) {
            c->TextOut(2000, y, QStringLiteral("Анальгин таблетки №%1").arg(row + 1));
            // A blank between the digit groups and a decimal comma, as a person would read it. Row
            // 1 gives "1 234,50" and row 40 gives "40 234,50"; the workbook tests expect 1234.5
            // and 40234.5 from these texts.
            c->TextOut(12000, y, QStringLiteral("%1 234,50").arg(row + 1));
            // The remainder keeps the day between 01 and 28, with two digits. The last row has row
            // = 39, and 39 % 28 + 1 = 12, hence the "12.12.2027" that the OpenDocument test looks
            // for.
            c->TextOut(15000, y, QStringLiteral("%1.12.2027").arg(row % 28 + 1, 2, 10, QLatin1Char('0')));
        }
    }
    pages.EndDoc();
}

// Two small pages for the byte-exact formats: a caption row with a bold text, a row
// whose texts sit 1 mm apart in height (one row), a text with ";" and quotes, and a
// character Windows-1251 lacks.
void smallPages(TQRPrinter &pages)
{
    pages.BeginDoc();
    pages.NewPage(QSizeF(100, 50), TQROrientation::poLandscape, TQRPaperSize::Custom);
    TQRCanvas *c = pages.Canvas();
    c->Font = font(10, true);
    c->TextOut(1000, 1000, QStringLiteral("Код"));
    // The columns start at 1000, 3540 and 6080, which is 25.4 mm apart. The expected bytes of the
    // TXT export count on this distance being ten characters.
    c->TextOut(3540, 1000, QStringLiteral("Товар"));
    c->Font = font(10);
    c->TextOut(1000, 1500, QStringLiteral("7"));
    c->TextOut(3540, 1600, QStringLiteral("Мазь \"Зорька\"; 30 г"));
    c->TextOut(6080, 1500, QStringLiteral("✓"));
    pages.NewPage(QSizeF(100, 50), TQROrientation::poLandscape, TQRPaperSize::Custom);
    // The canvas pointer taken on page 1 is used again here, so this works only while NewPage
    // keeps the same canvas object. A text in the second column alone shows whether columns are
    // worked out for the document or for a single page.
    c->TextOut(3540, 1000, QStringLiteral("Итого"));
    pages.EndDoc();
}

// A file that can't be opened reads as empty, so a missing export shows up as a failed comparison
// in the test. Where the difference between missing and empty matters, check that the file exists.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A part of a zip file (OpenDocument), and the name of its first entry.
QByteArray zipPart(const QString &path, const char *name, QString *firstEntry = nullptr)
{
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!z)
        return QByteArray();
    // Index 0 is the first entry in the order of the archive, which matters for OpenDocument,
    // where "mimetype" has to come first.
    if (firstEntry)
        *firstEntry = QString::fromUtf8(zip_get_name(z, 0, 0));
    QByteArray out;
    zip_stat_t st;
    if (zip_stat(z, name, 0, &st) == 0) {
        if (zip_file_t *f = zip_fopen(z, name, 0)) {
            // The size from zip_stat is the unpacked one, so a single read can take the whole
            // part. zip_fread returns -1 on failure; the second resize turns that into an empty
            // result and cuts a short read to the bytes really read.
            out.resize(qsizetype(st.size));
            out.resize(qsizetype(std::max<zip_int64_t>(0, zip_fread(f, out.data(), st.size))));
            zip_fclose(f);
        }
    }
    zip_close(z);
    return out;
}

// The texts of the rows of an XML document: the character data of each `cell` element
// inside each `row` element (local names), cells joined with "|".
QStringList xmlRows(const QByteArray &xml, const QString &row, const QString &cell, QString *error = nullptr)
{
    QStringList rows;
    QXmlStreamReader r(xml);
    QStringList cells;
    QString text;
    int depthInCell = 0;
    // atEnd() also becomes true on the first syntax error, so a malformed document ends the loop
    // early and returns the rows read so far. Only the error argument tells this apart from a
    // complete document.
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            if (r.name() == row)
                cells.clear();
            else if (r.name() == cell) {
                // Counting the open cell elements lets character data outside a cell, such as the
                // indentation between tags, be ignored.
                ++depthInCell;
                text.clear();
            }
        } else if (r.isCharacters() && depthInCell > 0) {
            // The reader may hand over one text in several pieces, for example around an inner
            // element, so they are added up until the cell closes. Entities arrive decoded: &lt;
            // is already "<" here.
            text += r.text();
        } else if (r.isEndElement()) {
            if (r.name() == cell) {
                --depthInCell;
                // A cell element without text still adds an empty string, so padding cells show as
                // "||". A cell with no such element at all adds nothing, so the choice of element
                // decides whether empty cells can be seen.
                cells.append(text.trimmed());
            } else if (r.name() == row) {
                rows.append(cells.join(u'|'));
            }
        }
    }
    if (error)
        *error = r.hasError() ? r.errorString() : QString();
    return rows;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own copy of the
// two-page price list in pages. exportTo writes that list under a name whose suffix selects the
// format, and openpyxlCells reads a workbook back through a program independent of the code under
// test.
class QRExport : public TempDirTest
{
protected:
    void SetUp() override { priceList(pages); }
    // The override outlives a single test, so it is cleared here and not at the end of the test
    // that sets it. That way it is undone even when an ASSERT leaves the test early.
    void TearDown() override { OfficeConverter::setProgramOverride(std::nullopt); }

    QString exportTo(const QString &name, QString *warning = nullptr)
    {
        const QString path = tmp.file(name);
        auto filter = QRExportFilterByExt(QFileInfo(name).suffix());
        // EXPECT and a plain return are used because ASSERT macros can't stand in a function that
        // returns a value. Without a filter the path comes back with nothing written to it.
        EXPECT_TRUE(filter) << name.toStdString();
        if (!filter)
            return path;
        filter->Export(pages, path);
        // Read after Export, because the warning describes how that export went, such as an XLS
        // that had to stay in XLSX form.
        if (warning)
            *warning = filter->Warning();
        return path;
    }

    // Cells of the first sheet through openpyxl: {"A1": ["str", "text"], "B5": ["float", 1234.5]}.
    QJsonObject openpyxlCells(const QString &path)
    {
        // Empty cells are left out, so a test can check that a cell is absent. json.dumps writes
        // Cyrillic as ASCII escapes, which makes the output independent of the locale. It can't
        // write a date object, so a date stored as a real date and not as text would end the
        // script with an error.
        const QString script = QStringLiteral(R"(import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
out = {}
for row in ws.iter_rows():
    for c in row:
        if c.value is not None:
            out[c.coordinate] = [type(c.value).__name__, c.value]
print(json.dumps(out))
)");
        // Debian's python3, which has python3-openpyxl.
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
        // False both when the script runs longer than a minute and when the interpreter can't be
        // started.
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        // Output that isn't JSON gives an empty object. Lookups in it yield undefined values, so
        // the caller's comparisons fail without a crash.
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }

    TQRPrinter pages;
};

// Case and one leading dot don't matter in the question, and the answer is in capitals. The cases
// without a filter show that there is no matching by wildcard or by prefix: "*" and "pd" find
// nothing.
TEST(QRExportRegistry, FiltersByExtension)
{
    const struct
    {
        const char *asked;
        const char *found;  // nullptr: no filter
    } cases[] = {
        {"pdf", "PDF"},   {".Pdf", "PDF"},  {"xls", "XLS"},  {"XLSX", "XLSX"}, {"odt", "ODT"},   {"odf", "ODF"},
        {"ods", "ODS"},   {"xml", "XML"},   {"csv", "CSV"},  {"htm", "HTM"},   {".html", "HTML"}, {"bmp", "BMP"},
        {"txt", "TXT"},   {"rtf", "RTF"},   {"gif", "GIF"},  {"tiff", "TIFF"}, {"jpg", "JPG"},   {"jpeg", "JPEG"},
        {"wmf", nullptr}, {"qrp", nullptr}, {"", nullptr},   {".", nullptr},   {"*", nullptr},   {"pd", nullptr},
    };
    for (const auto &c : cases) {
        const auto f = QRExportFilterByExt(QString::fromLatin1(c.asked));
        if (!c.found) {
            EXPECT_FALSE(f) << c.asked;
            continue;
        }
        // ASSERT and not EXPECT, since the lines below dereference the filter.
        ASSERT_TRUE(f) << c.asked;
        EXPECT_EQ(f->Extension(), QString::fromLatin1(c.found));
        EXPECT_FALSE(f->Description().isEmpty());
        EXPECT_TRUE(f->DialogFilter().endsWith(QStringLiteral("|*.") + QString::fromLatin1(c.found))) << c.asked;
    }
    // The combined string is made of pairs of a description and a mask, with "|" after each part.
    // This checks one whole pair with its closing bar.
    EXPECT_TRUE(QRExportDialogFilters().contains(QStringLiteral("(*.PDF)|*.PDF|")));
    EXPECT_FALSE(QRExportExtensions().contains(QStringLiteral("WMF")));
}

TEST(QRExportTable, RowsAndColumnsOfAPage)
{
    TQRPrinter pages;
    smallPages(pages);
    const TQRPageTable first = QRPageTable(pages, 0);
    // The extra parentheses keep the commas of the braced list from being taken as separators
    // between the macro's arguments.
    EXPECT_EQ(first.ColumnLefts, (QList<int>{1000, 3540, 6080}));
    ASSERT_EQ(first.Rows.size(), 2);
    // Only texts that exist become cells: the caption row has two, though the page has three
    // columns. A cell must therefore be placed by its Column and not by its position in Cells.
    ASSERT_EQ(first.Rows[0].Cells.size(), 2);
    EXPECT_EQ(first.Rows[0].Cells[1].Column, 1);
    EXPECT_EQ(first.Rows[0].Cells[1].Text, QStringLiteral("Товар"));
    // 1 mm lower than "7" is within half the line height: the same row.
    ASSERT_EQ(first.Rows[1].Cells.size(), 3);
    EXPECT_EQ(first.Rows[1].Cells[1].Text, QStringLiteral("Мазь \"Зорька\"; 30 г"));
    EXPECT_EQ(first.Rows[1].Cells[2].Column, 2);
    // Page 2 has the document's columns; its one text is in the second.
    const TQRPageTable second = QRPageTable(pages, 1);
    EXPECT_EQ(second.ColumnLefts, (QList<int>{1000, 3540, 6080}));
    ASSERT_EQ(second.Rows.size(), 1);
    EXPECT_EQ(second.Rows[0].Cells[0].Column, 1);

    // Page numbers start at 1 here, while QRPageTable counts from 0. The first page keeps the name
    // as given and later ones get "_3" and the like before the suffix. The dot in the folder "a.b"
    // checks that the suffix is looked for in the file name alone.
    EXPECT_EQ(QRPageFileName(QStringLiteral("/t/a.b/list.gif"), 1), QStringLiteral("/t/a.b/list.gif"));
    EXPECT_EQ(QRPageFileName(QStringLiteral("/t/a.b/list.gif"), 3), QStringLiteral("/t/a.b/list_3.gif"));
    EXPECT_EQ(QRPageFileName(QStringLiteral("/t/list"), 2), QStringLiteral("/t/list_2"));
}

TEST_F(QRExport, TextAndCsvAreWindows1251ByteForByte)
{
    TQRPrinter small;
    smallPages(small);
    const QString csv = tmp.file(QStringLiteral("a.csv"));
    const QString txt = tmp.file(QStringLiteral("a.txt"));
    QRExportFilterByExt(u"csv")->Export(small, csv);
    QRExportFilterByExt(u"TXT")->Export(small, txt);
    // "Код" and "Товар" in Windows-1251; the tick mark has no place there and becomes "?".
    const QByteArray kod = "\xca\xee\xe4", tovar = "\xd2\xee\xe2\xe0\xf0";
    // In CSV this text is put in quotes and its own quotes are doubled, because it holds ";" and
    // quotes; TXT takes it as it is. It is 19 characters long and starts at place 10, so in TXT it
    // runs past place 20, where the third column would begin, and the "?" follows after one blank
    // at place 30.
    const QByteArray maz = "\xcc\xe0\xe7\xfc \"\xc7\xee\xf0\xfc\xea\xe0\"; 30 \xe3";
    const QByteArray itogo = "\xc8\xf2\xee\xe3\xee";
    // The columns are the document's: page 2's text stays in the second one.
    EXPECT_EQ(readAll(csv), QByteArray(kod + ";" + tovar + ";\r\n7;\"" + QByteArray(maz).replace("\"", "\"\"")
                                       + "\";?\r\n;" + itogo + ";\r\n"));
    // Columns 25.4 mm apart are ten characters apart; a form feed between the pages.
    EXPECT_EQ(readAll(txt), QByteArray(kod + "       " + tovar + "\r\n7         " + maz + " ?\r\n\f          " + itogo
                                       + "\r\n"));
}

TEST_F(QRExport, PdfHoldsTheTextsOfBothPages)
{
    const QString text = printingtest::pdfText(exportTo(QStringLiteral("list.pdf")));
    // The order matters as well as the presence: the first row has to come before the last one,
    // which stands on page 2.
    EXPECT_TRUE(printingtest::inOrder(
        text, {QStringLiteral("Прайс-лист"), QStringLiteral("Анальгин таблетки №1"), QStringLiteral("1 234,50"),
               QStringLiteral("Анальгин таблетки №40"), QStringLiteral("40 234,50")}))
        << text.toStdString();
    // The line break after the 2 keeps a page count such as 20 from matching.
    EXPECT_TRUE(printingtest::pdfInfo(tmp.file(QStringLiteral("list.pdf"))).contains(QRegularExpression(QStringLiteral("Pages:\\s+2\n"))));
}

TEST_F(QRExport, HtmlIsWellFormedWithATablePerPage)
{
    // The suffix in capitals also checks that the choice of filter through a real file name
    // ignores case.
    const QByteArray html = readAll(exportTo(QStringLiteral("list.HTML")));
    EXPECT_TRUE(html.contains("charset=\"UTF-8\""));
    EXPECT_TRUE(html.contains("&lt;ООО &quot;Фарм &amp; Ко&quot;&gt;"));
    QString error;
    const QStringList rows = xmlRows(html, QStringLiteral("tr"), QStringLiteral("td"), &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    // The title, the captions and 20 rows of page 1, then the captions and 20 rows of page 2: 43
    // rows. The other table formats are checked against the same number.
    ASSERT_EQ(rows.size(), 1 + 1 + 20 + 1 + 20);
    // The title fills only the first column. The two bars show that the row still has cells for
    // the other two, so the table stays rectangular.
    EXPECT_EQ(rows[0], QStringLiteral("Прайс-лист <ООО \"Фарм & Ко\">||"));
    EXPECT_EQ(rows[2], QStringLiteral("Анальгин таблетки №1|1 234,50|01.12.2027"));
    // Indexes 0 and 1 are the title and the captions and 2 to 21 the rows of page 1, so 22 is the
    // first row of page 2.
    EXPECT_EQ(rows[22], QStringLiteral("Наименование|Цена|Годен до"));
    EXPECT_EQ(html.count("<table"), 2);
}

TEST_F(QRExport, WorkbookKeepsPricesAsNumbersAndNamesAsText)
{
    // The pages follow one another on the sheet without a gap. Row 1 is the title, row 2 the
    // captions and row 3 the first name, and the 40th name lands in row 43. Prices turn into
    // numbers, while dates stay texts.
    const QJsonObject cells = openpyxlCells(exportTo(QStringLiteral("list.xlsx")));
    const struct
    {
        const char *ref;
        const char *type;
        QJsonValue value;
    } cases[] = {
        {"A1", "str", QStringLiteral("Прайс-лист <ООО \"Фарм & Ко\">")},
        {"B2", "str", QStringLiteral("Цена")},
        {"A3", "str", QStringLiteral("Анальгин таблетки №1")},
        {"B3", "float", 1234.5},
        {"C3", "str", QStringLiteral("01.12.2027")},
        {"B43", "float", 40234.5},
        {"A43", "str", QStringLiteral("Анальгин таблетки №40")},
    };
    for (const auto &c : cases) {
        // A missing cell gives an empty array, and at() on it returns an undefined value, so the
        // comparison fails and names the cell.
        const QJsonArray v = cells.value(QString::fromLatin1(c.ref)).toArray();
        EXPECT_EQ(v.at(0).toString(), QString::fromLatin1(c.type)) << c.ref;
        EXPECT_EQ(v.at(1), c.value) << c.ref;
    }
    EXPECT_FALSE(cells.contains(QStringLiteral("A44")));
}

// Codes that look like numbers (a series with a leading zero, a bar code longer than a
// number's exact digits) stay texts in a workbook; small and signed numbers stay numbers.
TEST_F(QRExport, WorkbookKeepsCodesAsTexts)
{
    const struct
    {
        const char *text;
        const char *type;
        QJsonValue value;
    } cases[] = {
        {"010524", "str", QStringLiteral("010524")},
        {"-007", "str", QStringLiteral("-007")},
        {"4601234567890123", "str", QStringLiteral("4601234567890123")},
        {"460123456789012", "int", 460123456789012.0},
        {"0,5", "float", 0.5},
        {"-0,25", "float", -0.25},
        {"0", "int", 0},
        {"1 234,50", "float", 1234.5},
    };
    TQRPrinter codes;
    codes.BeginDoc();
    codes.NewPage(QSizeF(210, 297), TQROrientation::poPortrait, TQRPaperSize::A4);
    int y = 1000;
    for (const auto &c : cases) {
        // The word in front makes the codes the second column, so they are read back from column
        // B. Steps of 6 mm keep the pairs in rows of their own, and case n ends up in row n.
        codes.Canvas()->TextOut(2000, y, QStringLiteral("Серия"));
        codes.Canvas()->TextOut(8000, y, QString::fromUtf8(c.text));
        y += 600;
    }
    codes.EndDoc();
    const QString path = tmp.file(QStringLiteral("codes.xlsx"));
    QRExportFilterByExt(u"xlsx")->Export(codes, path);
    const QJsonObject cells = openpyxlCells(path);
    int row = 1;
    for (const auto &c : cases) {
        const QJsonArray v = cells.value(QStringLiteral("B%1").arg(row++)).toArray();
        EXPECT_EQ(v.at(0).toString(), QString::fromLatin1(c.type)) << c.text;
        EXPECT_EQ(v.at(1), c.value) << c.text;
    }
}

TEST_F(QRExport, XlsIsTheClassicFormatThroughLibreOffice)
{
    // The XLS is made by LibreOffice, so without it this test has nothing to check; the fallback
    // has a test of its own.
    if (!OfficeConverter::canConvertTo(QStringLiteral("xls")))
        GTEST_SKIP() << "LibreOffice Calc is not installed (scripts/install-deps installs it)";
    QString warning;
    const QString path = exportTo(QStringLiteral("list.xls"), &warning);
    EXPECT_TRUE(warning.isEmpty()) << warning.toStdString();
    // A binary XLS begins with the signature of a compound document. An XLSX that was merely given
    // the name .xls would begin with "PK".
    EXPECT_EQ(readAll(path).left(4).toHex(), QByteArray("d0cf11e0"));
    const auto book = kw::office::OpenExcelWorkbook(path);
    ASSERT_TRUE(book);
    EXPECT_EQ(kw::office::DetectExcelFileKind(path), kw::office::ExcelFileKind::Xls);
    // Sheets count from 0 but cells from 1, as row and column: cell(3, 1) is A3 and cell(43, 2) is
    // B43.
    const kw::office::ExcelSheet sheet = book->readSheet(0);
    EXPECT_EQ(sheet.cell(3, 1).type, kw::office::ExcelCellType::Text);
    EXPECT_EQ(sheet.cell(3, 1).text, QStringLiteral("Анальгин таблетки №1"));
    EXPECT_EQ(sheet.cell(3, 2).type, kw::office::ExcelCellType::Number);
    EXPECT_EQ(sheet.cell(3, 2).number, 1234.5);
    EXPECT_EQ(sheet.cell(43, 2).number, 40234.5);
    // Hidden files are listed too, so an intermediate workbook left beside the target would be
    // noticed.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("list.xls")});
}

TEST_F(QRExport, XlsWithoutWorkingLibreOfficeKeepsXlsxAndSaysWhy)
{
    const QString failing = tmp.write(QStringLiteral("bin/soffice"), "#!/bin/sh\necho crashed >&2\nexit 7\n");
    // A shell script can be started only with the execute bit set.
    QFile::setPermissions(failing, QFile::permissions(failing) | QFile::ExeOwner);
    const struct
    {
        QString program;
        QString reason;
    } cases[] = {{QString(), QStringLiteral("LibreOffice не установлен")}, {failing, QStringLiteral("код 7")}};
    for (const auto &c : cases) {
        OfficeConverter::setProgramOverride(c.program);
        QString warning;
        const QString path = exportTo(QStringLiteral("list.xls"), &warning);
        // The reason is put in before the last character of the message. Building the message with
        // an empty reason and cutting that character off gives the part that is the same for both
        // cases.
        EXPECT_TRUE(warning.startsWith(OfficeConverter::keptAsXlsxText(path, QString()).chopped(1))) << warning.toStdString();
        EXPECT_TRUE(warning.contains(c.reason)) << warning.toStdString();
        // The signature of a zip file: the name still ends in .xls, but the content is the XLSX
        // workbook.
        EXPECT_TRUE(readAll(path).startsWith("PK\x03\x04"));
        EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("list.xls")});
        // openpyxl refuses a file by its suffix, so the workbook is read through a copy named
        // .xlsx. ASSERT stops the test when there is no copy to read.
        ASSERT_TRUE(QFile::copy(path, tmp.file(QStringLiteral("bin/copy.xlsx"))));
        EXPECT_EQ(openpyxlCells(tmp.file(QStringLiteral("bin/copy.xlsx"))).value(QStringLiteral("B3")).toArray().at(1),
                  QJsonValue(1234.5));
        // Both files must go before the next case: QFile::copy doesn't overwrite, and an old
        // list.xls could pass for the result of the second export.
        QFile::remove(tmp.file(QStringLiteral("bin/copy.xlsx")));
        QFile::remove(path);
    }
}

TEST_F(QRExport, XmlSpreadsheetAndOpenDocumentRows)
{
    const QString xml = exportTo(QStringLiteral("list.xml"));
    const QString ods = exportTo(QStringLiteral("list.ods"));
    const QString odt = exportTo(QStringLiteral("list.odt"));

    const QByteArray sheet = readAll(xml);
    EXPECT_TRUE(sheet.contains("urn:schemas-microsoft-com:office:spreadsheet"));
    QString error;
    QStringList rows = xmlRows(sheet, QStringLiteral("Row"), QStringLiteral("Data"), &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(rows.size(), 43);
    // Data elements hold the stored value, so the price appears as 1234.5 with a point and no
    // blank, unlike the text on the page.
    EXPECT_EQ(rows[2], QStringLiteral("Анальгин таблетки №1|1234.5|01.12.2027"));
    EXPECT_TRUE(sheet.contains("ss:Type=\"Number\">1234.5<"));

    QString first;
    EXPECT_EQ(zipPart(ods, "mimetype", &first), QByteArray("application/vnd.oasis.opendocument.spreadsheet"));
    // A zip entry starts with a header of 30 bytes followed by its name. With "mimetype" as the
    // first entry, the name therefore stands at byte 30 of the file, which is what the next check
    // reads.
    EXPECT_EQ(first, QStringLiteral("mimetype"));
    // Stored, not compressed, so the type shows at a fixed place in the file.
    EXPECT_EQ(readAll(ods).mid(30, 8), QByteArray("mimetype"));
    EXPECT_FALSE(zipPart(ods, "META-INF/manifest.xml").isEmpty());
    const QByteArray content = zipPart(ods, "content.xml");
    rows = xmlRows(content, QStringLiteral("table-row"), QStringLiteral("p"), &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(rows.size(), 43);
    // The paragraph keeps the price as printed, "40 234,50", while the number for calculations
    // goes into the office:value attribute checked below.
    EXPECT_EQ(rows[42], QStringLiteral("Анальгин таблетки №40|40 234,50|12.12.2027"));
    EXPECT_TRUE(content.contains("office:value-type=\"float\" office:value=\"40234.5\""));

    const QByteArray text = zipPart(odt, "content.xml");
    rows = xmlRows(text, QStringLiteral("table-row"), QStringLiteral("p"), &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(rows.size(), 43);
    EXPECT_EQ(rows[2], QStringLiteral("Анальгин таблетки №1|1 234,50|01.12.2027"));
    // The blank after the name keeps table:table-row, table:table-cell and the like out of the
    // count, leaving one table for each page.
    EXPECT_EQ(text.count("<table:table "), 2);
}

TEST_F(QRExport, LibreOfficeOpensTheDocumentsAndSpreadsheets)
{
    // Calc and Writer can be installed separately, so each is probed with a format of its own: xls
    // for the first and doc for the second.
    if (!OfficeConverter::canConvertTo(QStringLiteral("xls")))
        GTEST_SKIP() << "LibreOffice Calc is not installed (scripts/install-deps installs it)";
    if (!OfficeConverter::canConvertTo(QStringLiteral("doc")))
        GTEST_SKIP() << "LibreOffice Writer is not installed (scripts/install-deps installs it)";
    // Spreadsheets converted to XLSX by LibreOffice read back through openpyxl; documents
    // converted to plain text show a name and a price of page 2.
    for (const char *name : {"list.ods", "list.xml"}) {
        const QString source = exportTo(QString::fromLatin1(name));
        // The new suffix is added to the full name, giving "list.ods.xlsx" and "list.xml.xlsx", so
        // the results don't overwrite one another.
        const QString target = tmp.file(QString::fromLatin1(name) + QStringLiteral(".xlsx"));
        QString error;
        ASSERT_TRUE(OfficeConverter::convert(source, QStringLiteral("xlsx"), target, &error)) << name << ": " << error.toStdString();
        const QJsonObject cells = openpyxlCells(target);
        EXPECT_EQ(cells.value(QStringLiteral("A43")).toArray().at(1), QJsonValue(QStringLiteral("Анальгин таблетки №40"))) << name;
        EXPECT_EQ(cells.value(QStringLiteral("B43")).toArray().at(1), QJsonValue(40234.5)) << name;
    }
    for (const char *name : {"list.rtf", "list.odt", "list.html"}) {
        const QString source = exportTo(QString::fromLatin1(name));
        const QString target = tmp.file(QString::fromLatin1(name) + QStringLiteral(".txt"));
        QString error;
        ASSERT_TRUE(OfficeConverter::convert(source, QStringLiteral("txt"), target, &error)) << name << ": " << error.toStdString();
        // The decoder takes UTF-8 as well as Windows-1251, so the test doesn't depend on which of
        // them LibreOffice uses for plain text.
        const QString text = kw::decodeUtf8Or1251(readAll(target));
        EXPECT_TRUE(text.contains(QStringLiteral("Анальгин таблетки №40"))) << name << ": " << text.left(300).toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("40 234,50"))) << name << ": " << text.left(300).toStdString();
    }
}

TEST_F(QRExport, PicturesOnePerPageAt150Dpi)
{
    for (const char *ext : {"bmp", "jpg", "tiff", "gif"}) {
        const QString name = QStringLiteral("list.") + QString::fromLatin1(ext);
        exportTo(name);
        // A picture file holds one page, so page 2 goes to a second file, such as "list_2.bmp".
        const QString second = QRPageFileName(tmp.file(name), 2);
        EXPECT_TRUE(QFileInfo::exists(second)) << ext;
        EXPECT_FALSE(QFileInfo::exists(QRPageFileName(tmp.file(name), 3))) << ext;
        for (const QString &path : {tmp.file(name), second}) {
            // The expected size comes from the sheet: 210 / 25.4 * 150 = 1240.2 and 297 / 25.4 *
            // 150 = 1753.9, rounded to whole dots.
            QImage image(path);
            ASSERT_FALSE(image.isNull()) << path.toStdString();
            // A4 at 150 dots an inch.
            EXPECT_EQ(image.size(), QSize(1240, 1754)) << ext;
        }
        // The title (20 mm from the left, 15 mm from the top, 16 points) is dark on page 1.
        const QImage page1(tmp.file(name));
        int dark = 0;
        // The area starts at the title's corner: 20 mm is 118 dots and 15 mm is 89 dots at 150
        // dots an inch. More than 300 dark dots among the 9000 show that letters were drawn there,
        // without depending on the exact shapes of the font.
        for (int y = 89; y < 89 + 30; ++y)
            for (int x = 118; x < 118 + 300; ++x)
                dark += qGray(page1.pixel(x, y)) < 100;
        EXPECT_GT(dark, 300) << ext;
        // Below the last row of page 1 the sheet is white.
        int blank = 0;
        // The last row of page 1 starts at 148 mm, about dot 874, so dots 1500 to 1599 lie well
        // below it. Every third dot across is enough to notice text, and the limit of 200 allows
        // for slight noise from JPEG compression.
        for (int y = 1500; y < 1600; ++y)
            for (int x = 118; x < 1100; x += 3)
                blank += qGray(page1.pixel(x, y)) < 200;
        EXPECT_EQ(blank, 0) << ext;
    }
}

TEST_F(QRExport, RichTextTableKeepsFontsSizesAndPages)
{
    const QByteArray rtf = readAll(exportTo(QStringLiteral("list.rtf")));
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1251"));
    // Only the end of a row matches: in \trowd, which opens a row, the backslash is followed by
    // "t".
    EXPECT_EQ(rtf.count("\\row"), 43);
    // The break stands between the two pages and doesn't follow the last one, which would add an
    // empty sheet.
    EXPECT_EQ(rtf.count("\\page"), 1);
    // Cyrillic letters are written as RTF escapes, so the expected text goes through the writer's
    // own escape function. The price below is plain ASCII and can be compared directly; the first
    // blank after \fs20 only ends the control word.
    EXPECT_TRUE(rtf.contains(QByteArray(QByteArray("\\fs32\\b ") + kw::office::RtfTableWriter::escape(QStringLiteral("Прайс-лист")))));
    EXPECT_TRUE(rtf.contains("\\fs20 1 234,50}\\cell"));
}

TEST_F(QRExport, UnwritableTargetsAndRepeatedExports)
{
    QDir().mkpath(tmp.file(QStringLiteral("ro")));
    QFile::setPermissions(tmp.file(QStringLiteral("ro")), QFile::ReadOwner | QFile::ExeOwner);
    // Root may write into a folder whatever its permissions are, so an export there would succeed;
    // in that case only the missing folder is tried.
    const bool root = QFileInfo(tmp.file(QStringLiteral("ro"))).isWritable();
    // Goes over the registered extensions, so a format added later is held to the same rule: a
    // failed export raises an error whose message names the folder.
    for (const QString &ext : QRExportExtensions()) {
        for (const QString &folder : {QStringLiteral("missing"), QStringLiteral("ro")}) {
            if (folder == QLatin1String("ro") && root)
                continue;
            const QString path = tmp.file(folder + QStringLiteral("/list.") + ext.toLower());
            try {
                QRExportFilterByExt(ext)->Export(pages, path);
                // Reached only when Export returned normally. ADD_FAILURE records this and lets
                // the loop go on to the other formats.
                ADD_FAILURE() << "no error for " << path.toStdString();
            } catch (const kw::Exception &e) {
                EXPECT_TRUE(e.message().contains(tmp.file(folder))) << e.message().toStdString();
            }
        }
    }
    // A failed export must leave nothing behind, neither a partial target nor a hidden temporary
    // file, and must not create the missing folder.
    EXPECT_TRUE(QDir(tmp.file(QStringLiteral("ro"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("missing"))));
    QFile::setPermissions(tmp.file(QStringLiteral("ro")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The same name twice replaces the file; a link standing at the name is replaced, the
    // file it pointed to stays untouched.
    const QString other = tmp.write(QStringLiteral("other.txt"), "keep");
    // QFile::link takes the existing file first and the name of the link second, so list.csv now
    // points to other.txt.
    ASSERT_TRUE(QFile::link(other, tmp.file(QStringLiteral("list.csv"))));
    exportTo(QStringLiteral("list.csv"));
    TQRPrinter small;
    smallPages(small);
    QRExportFilterByExt(u"csv")->Export(small, tmp.file(QStringLiteral("list.csv")));
    // These bytes are "Итого" and the closing of its row from the small pages, so the file now
    // ends as the second export does and not with the price list.
    EXPECT_TRUE(readAll(tmp.file(QStringLiteral("list.csv"))).endsWith("\xc8\xf2\xee\xe3\xee;\r\n"));
    EXPECT_FALSE(QFileInfo(tmp.file(QStringLiteral("list.csv"))).isSymLink());
    EXPECT_EQ(readAll(other), QByteArray("keep"));
}

// A price list as a layout prints it: a centred title across the page; captions of
// their own widths and alignments (left, right, centred, left); rows whose names are
// left-aligned, quantities and prices right-aligned in wider boxes than their captions,
// dates centred; 45 rows over two pages (the captions on each); a total under the
// prices with a right-aligned "Итого:". Texts of one column start at different places.
void mixedPriceList(printingtest::LayoutBuilder &b)
{
    // Places and widths are in millimetres, with a fixed height of 5. The label is returned so
    // that the detail band can attach an OnPrint handler that supplies the text of the current
    // record.
    auto label = [&](TQRControl *band, const QString &caption, double left, double width, TQRAlignment align,
                     bool autoSize = true) {
        TQRLabel *l = b.label(band, caption, left, 0, width, 5);
        l->Alignment = align;
        l->AutoSize = autoSize;
        return l;
    };
    using A = TQRAlignment;
    TQRBand *title = b.band(TQRBandType::rbTitle, 10);
    label(title, QStringLiteral("Прайс-лист ООО «Фарма» на 01.02.2024"), 0, 190, A::taCenter, false);
    TQRBand *header = b.band(TQRBandType::rbPageHeader, 7);
    label(header, QStringLiteral("Наименование"), 0, 30, A::taLeftJustify);
    // The caption ends at 94 mm and the quantities below it at 95 mm, and their left edges differ
    // as well. Columns can therefore be told only from boxes that overlap, not from equal starting
    // places.
    label(header, QStringLiteral("Кол-во"), 82, 12, A::taRightJustify);
    label(header, QStringLiteral("Цена"), 112, 10, A::taCenter);
    label(header, QStringLiteral("Годен до"), 150, 25, A::taLeftJustify);
    TQRBand *detail = b.band(TQRBandType::rbDetail, 6);
    TQuickRep *rep = b.report();
    // The lower bound makes the texts start from 1 even if they are asked for before the first
    // record is counted. The handlers copy this lambda because they run during Prepare, after this
    // function has returned; the report it points to must still exist then.
    auto row = [rep] { return std::max(1, rep->RecordNumber()); };
    label(detail, QString(), 0, 80, A::taLeftJustify, false)->OnPrint = [row](TQRCustomLabel *, QString &v) {
        v = QStringLiteral("Анальгин таблетки №%1").arg(row());
    };
    label(detail, QString(), 80, 15, A::taRightJustify)->OnPrint = [row](TQRCustomLabel *, QString &v) {
        // Every third quantity has three digits, so right-aligned texts of one column start at
        // different places. Row 2 gives "2" and row 3 gives "120".
        v = QString::number(row() % 3 == 0 ? 120 : row());
    };
    label(detail, QString(), 105, 25, A::taRightJustify)->OnPrint = [row](TQRCustomLabel *, QString &v) {
        // Odd rows get a long price and even rows a short one: row 1 prints "1 234,50" and row 2
        // "2,05". This shifts the left edge from row to row as well.
        v = row() % 2 ? QStringLiteral("%1 234,50").arg(row()) : QStringLiteral("%1,05").arg(row());
    };
    label(detail, QString(), 150, 25, A::taCenter, false)->OnPrint = [row](TQRCustomLabel *, QString &v) {
        v = QStringLiteral("%1.03.2027").arg(row() % 28 + 1, 2, 10, QLatin1Char('0'));
    };
    TQRBand *summary = b.band(TQRBandType::rbSummary, 6);
    // The box from 60 to 78 mm lies inside that of the names, 0 to 80, so the word belongs to the
    // first column although it starts far to the right.
    label(summary, QStringLiteral("Итого:"), 60, 18, A::taRightJustify);
    label(summary, QStringLiteral("123 456,78"), 105, 25, A::taRightJustify);
    b.detailRecords(45);
}

// The rows of a grid: cells by column, empty cells as "", trailing empty cells dropped.
using Grid = QList<QStringList>;

Grid gridOf(const QJsonObject &cells)
{
    Grid g;
    for (auto it = cells.begin(); it != cells.end(); ++it) {
        static const QRegularExpression ref(QStringLiteral("^([A-Z]+)(\\d+)$"));
        const auto m = ref.match(it.key());
        if (!m.hasMatch())
            continue;
        const int row = m.captured(2).toInt() - 1;
        const int column = m.captured(1).at(0).unicode() - 'A' + 26 * (m.captured(1).size() - 1);
        // The keys come in string order, where A10 stands before A2, so the grid grows to whatever
        // row is met and can't rely on rows arriving in turn.
        while (g.size() <= row)
            g.append(QStringList());
        QStringList &r = g[row];
        // Gaps before a filled cell become empty strings. Nothing is added after the last filled
        // one, which is why the row of the total has three entries and not four.
        while (r.size() <= column)
            r.append(QString());
        const QJsonValue v = it.value().toArray().at(1);
        // Numbers are turned into text with up to 15 digits and a decimal point. A price stored as
        // a number therefore reads "1234.5", while one kept as text would still read "1 234,50".
        r[column] = v.isString() ? v.toString() : QString::number(v.toDouble(), 'g', 15);
    }
    return g;
}

// Used only to show the whole sheet in a failure message.
QString gridText(const Grid &g)
{
    QStringList lines;
    for (const QStringList &r : g)
        lines << r.join(u'|');
    return lines.join(u'\n');
}

TEST_F(QRExport, EveryTableFormatKeepsTheLayoutsColumns)
{
    printingtest::LayoutBuilder b;
    mixedPriceList(b);
    b.report()->Prepare();
    // A reference into the report, so the builder has to live as long as the printed pages are
    // used.
    TQRPrinter &printed = *b.report()->QRPrinter();
    ASSERT_EQ(printed.PageCount(), 2);
    // The prepared-pages file keeps the boxes the texts were aligned in.
    TQRPrinter reloaded;
    // The same checks run on pages saved and loaded again, because the columns of aligned texts
    // depend on data that the file format has to carry.
    reloaded.LoadFromBytes(printed.SaveToBytes(), QStringLiteral("list.qrp"));

    // Every row has its texts in the layout's four columns; the total sits under the prices.
    const TQRTableColumns columns(printed);
    ASSERT_EQ(columns.Lefts().size(), 4);
    // The loop variable hides the fixture's pages, so the price list made in SetUp plays no part
    // here.
    for (const TQRPrinter *pages : {&printed, &reloaded}) {
        QStringList rows;
        for (int p = 0; p < 2; ++p)
            for (const TQRTableRow &r : QRPageTable(*pages, p).Rows) {
                QStringList cells(4);
                for (const TQRTableCell &c : r.Cells)
                    cells[c.Column] = c.Text;
                rows << cells.join(u'|');
            }
        // A banded layout prints its page header above its title.
        EXPECT_EQ(rows.value(0), QStringLiteral("Наименование|Кол-во|Цена|Годен до"));
        // The centred title spans the whole width and overlaps all the columns, yet it counts as a
        // text of the first one and must not create a column of its own.
        EXPECT_EQ(rows.value(1), QStringLiteral("Прайс-лист ООО «Фарма» на 01.02.2024|||"));
        EXPECT_EQ(rows.value(2), QStringLiteral("Анальгин таблетки №1|1|1 234,50|02.03.2027"));
        EXPECT_EQ(rows.value(3), QStringLiteral("Анальгин таблетки №2|2|2,05|03.03.2027"));
        // Row 3 by the rules of the layout: 3 % 3 is 0, so the quantity is 120; 3 is odd, so the
        // price is long; the day is 3 % 28 + 1 = 4.
        EXPECT_EQ(rows.value(4), QStringLiteral("Анальгин таблетки №3|120|3 234,50|04.03.2027"));
        EXPECT_EQ(rows.count(QStringLiteral("Наименование|Кол-во|Цена|Годен до")), 2);
        EXPECT_EQ(rows.last(), QStringLiteral("Итого:||123 456,78|"));
        // One title, the captions of two pages, 45 rows and the total make 49, the number the
        // exported files are checked against below.
        EXPECT_EQ(rows.size(), 1 + 2 + 45 + 1);
    }

    // Workbooks: one spreadsheet column per layout column, prices and quantities as numbers.
    const auto exportIt = [&](const QString &name) {
        // Works like exportTo but exports the mixed list; exportTo would write the fixture's price
        // list.
        QRExportFilterByExt(QFileInfo(name).suffix())->Export(printed, tmp.file(name));
        return tmp.file(name);
    };
    const Grid book = gridOf(openpyxlCells(exportIt(QStringLiteral("mixed.xlsx"))));
    // ASSERT, because the checks below index the grid up to row 48.
    ASSERT_EQ(book.size(), 49) << gridText(book).toStdString();
    EXPECT_EQ(book[0], (QStringList{"Наименование", "Кол-во", "Цена", "Годен до"}));
    EXPECT_EQ(book[1], QStringList{"Прайс-лист ООО «Фарма» на 01.02.2024"});
    EXPECT_EQ(book[2], (QStringList{"Анальгин таблетки №1", "1", "1234.5", "02.03.2027"}));
    EXPECT_EQ(book[3], (QStringList{"Анальгин таблетки №2", "2", "2.05", "03.03.2027"}));
    EXPECT_EQ(book[48], (QStringList{"Итого:", "", "123456.78"}));
    for (const QStringList &r : book)
        EXPECT_LE(r.size(), 4) << r.join(u'|').toStdString();

    // CSV: four fields a row, numbers without the blanks between digit groups.
    const QStringList csv =
        kw::decodeUtf8Or1251(readAll(exportIt(QStringLiteral("mixed.csv")))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(csv.size(), 49);
    // Counting separators is enough here, since no text of this list holds a ";" of its own.
    for (const QString &line : csv)
        EXPECT_EQ(line.count(u';'), 3) << line.toStdString();
    // The blank between the digit groups is gone but the decimal comma stays, unlike the workbook,
    // where the value is a true number.
    EXPECT_EQ(csv[2], QStringLiteral("Анальгин таблетки №1;1;1234,50;02.03.2027"));
    EXPECT_EQ(csv[48], QStringLiteral("Итого:;;123456,78;"));

    // TXT: the texts of a column start at one place.
    const QStringList txt = kw::decodeUtf8Or1251(readAll(exportIt(QStringLiteral("mixed.txt"))))
                                .split(QRegularExpression(QStringLiteral("\r\n|\f")), Qt::SkipEmptyParts);
    const qsizetype priceAt = txt[0].indexOf(QStringLiteral("Цена"));
    // indexOf gives -1 for a missing text. Without this check, a missing caption and a missing
    // price would compare as equal.
    ASSERT_GT(priceAt, 0);
    // On the page the prices are right-aligned and start at different places; in TXT they all
    // begin where the caption of their column begins.
    EXPECT_EQ(txt[2].indexOf(QStringLiteral("1 234,50")), priceAt) << txt[2].toStdString();
    EXPECT_EQ(txt[3].indexOf(QStringLiteral("2,05")), priceAt) << txt[3].toStdString();
    EXPECT_EQ(txt.last().indexOf(QStringLiteral("123 456,78")), priceAt) << txt.last().toStdString();

    // HTML, the XML spreadsheet and OpenDocument: four cells a row.
    QString error;
    const QStringList html = xmlRows(readAll(exportIt(QStringLiteral("mixed.html"))), QStringLiteral("tr"),
                                     QStringLiteral("td"), &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(html.value(2), QStringLiteral("Анальгин таблетки №1|1|1 234,50|02.03.2027"));
    EXPECT_EQ(html.value(3), QStringLiteral("Анальгин таблетки №2|2|2,05|03.03.2027"));
    // Here the cell elements are read and not the paragraphs inside them, so a cell counts even
    // when it has no paragraph.
    const QStringList odt =
        xmlRows(zipPart(exportIt(QStringLiteral("mixed.odt")), "content.xml"), QStringLiteral("table-row"),
                QStringLiteral("table-cell"), &error);
    EXPECT_EQ(odt.value(3), QStringLiteral("Анальгин таблетки №2|2|2,05|03.03.2027"));
    const QStringList ods =
        xmlRows(zipPart(exportIt(QStringLiteral("mixed.ods")), "content.xml"), QStringLiteral("table-row"),
                QStringLiteral("p"), &error);
    EXPECT_EQ(ods.value(3), QStringLiteral("Анальгин таблетки №2|2|2,05|03.03.2027"));
    const QByteArray rtf = readAll(exportIt(QStringLiteral("mixed.rtf")));
    EXPECT_EQ(rtf.count("\\cellx"), 4 * rtf.count("\\trowd"));  // four cells a row

    // LibreOffice opens the spreadsheets with the same columns and numbers.
    if (!OfficeConverter::canConvertTo(QStringLiteral("xls")))
        GTEST_SKIP() << "LibreOffice Calc is not installed (scripts/install-deps installs it)";
    // These checks come last because they need LibreOffice; without it the formats above have
    // already been checked by the time the test is skipped. What LibreOffice reads must agree with
    // the workbook written directly to XLSX.
    for (const char *name : {"mixed.ods", "mixed.xml", "mixed.xls"}) {
        const QString source = exportIt(QString::fromLatin1(name));
        const QString target = tmp.file(QString::fromLatin1(name) + QStringLiteral(".xlsx"));
        ASSERT_TRUE(OfficeConverter::convert(source, QStringLiteral("xlsx"), target, &error)) << name << ": "
                                                                                              << error.toStdString();
        const Grid opened = gridOf(openpyxlCells(target));
        ASSERT_EQ(opened.size(), 49) << name;
        EXPECT_EQ(opened[2], book[2]) << name;
        EXPECT_EQ(opened[48], book[48]) << name;
        for (const QStringList &r : opened)
            EXPECT_LE(r.size(), 4) << name << ": " << r.join(u'|').toStdString();
    }
}

TEST_F(QRExport, PagesTooLargeForAPictureAndEmptyReports)
{
    TQRPrinter huge;
    huge.BeginDoc();
    // A sheet of 2 by 2 metres would need 11811 by 11811 dots at 150 dots an inch. Export has to
    // refuse it with a message and leave no file.
    huge.NewPage(QSizeF(2000, 2000), TQROrientation::poPortrait, TQRPaperSize::Custom);
    huge.EndDoc();
    try {
        QRExportFilterByExt(u"bmp")->Export(huge, tmp.file(QStringLiteral("h.bmp")));
        ADD_FAILURE() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Страница слишком велика для рисунка"));
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("h.bmp"))));

    // No document was begun, so there are no pages. The export must raise an error and not write
    // an empty file.
    TQRPrinter none;
    EXPECT_THROW(QRExportFilterByExt(u"csv")->Export(none, tmp.file(QStringLiteral("n.csv"))), kw::Exception);
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("n.csv"))));
}

}  // namespace

namespace {

// A rich-text element loaded from an RTF file prints its runs with their formats; a
// damaged file raises and leaves the element's text as it was.
TEST_F(QRExport, RichTextFromAnRtfFilePrints)
{
    printingtest::LayoutBuilder b;
    TQRBand *title = b.band(TQRBandType::rbTitle, 30);
    auto *rich = b.element<TQRRichText>(title, 0, 0, 150, 25);
    const QString file = tmp.write(QStringLiteral("memo.rtf"),
                                   "{\\rtf1\\ansi{\\colortbl;\\red200\\green0\\blue0;}\\pard\\qc {\\b \\'c8\\'f2\\'ee\\'e3\\'ee}"
                                   "\\par \\pard plain {\\cf1 \\u1082?\\u1088?\\u1072?\\u1089?\\u1085?\\u1099?\\u1081?}"
                                   "{\\pict\\pngblip 89504e47}\\par}");
    rich->LoadFromFile(file);
    b.report()->Prepare();
    const TQRPrinter &p = *b.report()->QRPrinter();
    const TQRPageItem *bold = printingtest::findText(p, QStringLiteral("Итого"));
    ASSERT_TRUE(bold);
    // For a text item, Index points into the printer's table of fonts, so the format of a run is
    // looked up there.
    EXPECT_TRUE(p.Fonts().at(bold->Index).Bold);
    const TQRPageItem *red = printingtest::findText(p, QStringLiteral("красный"));
    ASSERT_TRUE(red);
    // The colour is held as alpha, red, green and blue: red 200 from the colour table is C8, with
    // full opacity in front.
    EXPECT_EQ(red->PenColor, 0xFFC80000u);
    // The bold format belongs to its braces and ends with them, so the next run is back to normal
    // weight.
    EXPECT_FALSE(p.Fonts().at(red->Index).Bold);
    // Centred in the 150 mm element that starts at the left margin (10 mm).
    EXPECT_GT(bold->X, 1000 + 5000);

    // Two groups are opened and none is closed, so the reader runs into the end of the file inside
    // a group.
    const QString damaged = tmp.write(QStringLiteral("bad.rtf"), "{\\rtf1 {\\b unclosed");
    try {
        rich->LoadFromFile(damaged);
        ADD_FAILURE() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Не удалось прочитать RTF: "))) << e.message().toStdString();
    }
    // The text of the first file is still there, so a file has to be read completely before it
    // replaces what the element holds.
    EXPECT_TRUE(rich->DesignText().contains(QStringLiteral("Итого")));
    // A plain text file in Windows-1251 is read as text.
    rich->LoadFromFile(tmp.write(QStringLiteral("plain.txt"), "\xcf\xf0\xee\xf1\xf2\xee"));
    EXPECT_EQ(rich->DesignText(), QStringLiteral("Просто"));
}

}  // namespace
