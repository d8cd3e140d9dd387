// Reading Excel workbooks: the committed price-list fixtures (made with openpyxl and
// saved again as ".xls" by LibreOffice), workbooks written by libxlsxwriter, hand-made
// archives for the corners of the format, and hostile files.

#include "platform/office/ExcelWorkbook.h"
#include "platform/office/XlsxReader.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QFile>
#include <QtEndian>
#include <QTextStream>
#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <map>
#include <random>

using namespace kw::office;
using kw::test::TempDirTest;

namespace {

// The no-break space that groups thousands in shown numbers, so 1234.5 under a money format is
// expected as "1", this character, "234,50"; an ordinary space would not compare equal.
const QString nb = QString(QChar(0x00A0));

// Fixtures are read from the source tree, so the tests do not depend on the directory they are
// started in.
QString fixture(const QString &name)
{
    return kw::test::sourceDir() + QStringLiteral("/tests/grids/data/") + name;
}

// One line of the expectation table. `cell` is an A1-style reference, `stored` is compared with
// the text of storedValue() and `shown` with shownText().
struct ExpectedCell
{
    QString sheet, cell, stored, shown;
};

// Reads the table that the three fixture tests share, so that price.xlsx, price_lo.xlsx and
// price.xls are all held to the same expectations. If the file cannot be opened the check fails
// but the function goes on and returns an empty list.
std::vector<ExpectedCell> expectedCells()
{
    QFile f(fixture(QStringLiteral("price_expected.tsv")));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    std::vector<ExpectedCell> out;
    // Skipping empty parts drops the piece after the final newline. The split by tabs below keeps
    // empty fields, which matters because an empty `stored` or `shown` is a real expectation.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Starts at 1 because the first line holds column headings.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList c = lines[i].split(u'\t');
        // A line with any other number of fields is passed over silently, so a wrongly separated
        // table would yield few or no cells; the first fixture test therefore counts what it
        // checked.
        if (c.size() == 4)
            out.push_back({c[0], c[1], c[2], c[3]});
    }
    return out;
}

// Maps an empty variant to an empty string, which is how the table writes a cell without a value,
// so the comparison does not depend on how Variant itself prints emptiness.
QString storedText(const kw::Variant &v)
{
    return v.isEmpty() ? QString() : v.toString();
}

// Restores the process-wide limits after a test that lowers them.
class LimitsGuard
{
public:
    // ExcelLimits() gives access to the one shared set of limits, so the copy must be taken before
    // a test assigns to it. The destructor puts it back even when an ASSERT leaves the test early;
    // otherwise later tests would run with the lowered limits.
    LimitsGuard() : saved_(ExcelLimits()) {}
    ~LimitsGuard() { ExcelLimits() = saved_; }

private:
    ExcelReadLimits saved_;
};

// ---- hand-made archives ------------------------------------------------------------------

using Parts = std::map<QString, QByteArray>;

// Packs the parts into a new archive at `path`, in the map's sorted order of names, and returns
// the path so that the call can be nested. Failures are reported through EXPECT and do not stop
// the caller.
QString writeZip(const QString &path, const Parts &parts)
{
    int err = 0;
    // ZIP_TRUNCATE discards whatever an existing file of that name holds, so the archive contains
    // the given parts and nothing else.
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(z, nullptr);
    // libzip does not copy the buffers given to zip_source_buffer; it reads them in zip_close, so
    // they have to live until then. Growing the vector moves the QByteArray objects but not the
    // heap bytes they point to, so pointers handed over earlier stay valid.
    std::vector<QByteArray> keep;
    for (const auto &[name, data] : parts) {
        keep.push_back(data);
        // The final 0 tells libzip not to free the buffer, which belongs to the QByteArray.
        zip_source_t *src = zip_source_buffer(z, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        zip_file_add(z, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
    }
    // This is where the archive is really written, so a bad source or a full disk shows up here
    // and not in the calls above.
    EXPECT_EQ(zip_close(z), 0);
    return path;
}

const char *kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Wraps row markup in a complete worksheet part. The markup goes in unescaped and unchecked, which
// lets tests pass rows and cells that break the rules of the format.
QByteArray sheetXml(const QByteArray &sheetData)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><worksheet xmlns=\"") + kMain +
           "\"><sheetData>" + sheetData + "</sheetData></worksheet>";
}

// Builds the shared string table. A cell with t="s" refers to an <si> item by its position here,
// counted from 0.
QByteArray sharedStringsXml(const QByteArray &items)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"") + kMain + "\">" + items + "</sst>";
}

// A cell's `s` attribute counts from 0 into <cellXfs> only. The date format 14 planted in
// <cellStyleXfs> catches a reader that counts both lists: every style index would shift by one,
// and a cell with s="0" would be shown as a date.
QByteArray stylesXml(const QByteArray &numFmts, const QByteArray &xfs)
{
    return QByteArray("<styleSheet xmlns=\"") + kMain + "\"><numFmts>" + numFmts +
           "</numFmts><cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs><cellXfs>" + xfs + "</cellXfs></styleSheet>";
}

// A one-sheet workbook (more sheets through `workbook`), with the parts given replacing
// the defaults.
Parts workbookParts(const QByteArray &sheet, const Parts &extra = {})
{
    // The parts form a chain: _rels/.rels leads to xl/workbook.xml, whose sheet carries r:id
    // "rId1", and xl/_rels/workbook.xml.rels resolves that id to worksheets/sheet1.xml, relative
    // to the folder xl. Changing a name or an id in one place means changing it in the others.
    Parts p;
    p[QStringLiteral("[Content_Types].xml")] = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
    p[QStringLiteral("_rels/.rels")] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    p[QStringLiteral("xl/workbook.xml")] =
        QByteArray("<workbook xmlns=\"") + kMain +
        "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<sheets><sheet name=\"Лист1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    p[QStringLiteral("xl/_rels/workbook.xml.rels")] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "styles\" Target=\"styles.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
    p[QStringLiteral("xl/styles.xml")] = stylesXml("", "<xf numFmtId=\"0\"/>");
    p[QStringLiteral("xl/sharedStrings.xml")] = sharedStringsXml("");
    p[QStringLiteral("xl/worksheets/sheet1.xml")] = sheetXml(sheet);
    // Runs after all the defaults are set, so a part in `extra` wins over the default of the same
    // name, the sheet included; a new name is simply added.
    for (const auto &[name, data] : extra)
        p[name] = data;
    return p;
}

// Opens the book and reads one sheet inside the same try, because a fault may surface in either
// step. It returns the message, or a marker that no real message equals, so that an unexpected
// success fails the comparison readably. Exceptions not caught as EExcelError escape and fail the
// test.
QString readError(const QString &file, int sheet = 0)
{
    try {
        auto book = OpenExcelWorkbook(file);
        book->readSheet(sheet);
    } catch (const EExcelError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// ---- the fixtures -----------------------------------------------------------------------

TEST(ExcelFixture, XlsxCellsAsStoredAndAsShown)
{
    auto book = OpenExcelWorkbook(fixture(QStringLiteral("price.xlsx")));
    EXPECT_EQ(book->sheetNames(), (QStringList{u"Прайс"_qs, u"Остатки"_qs, u"Пустой"_qs}));
    // Sheet indexes count from 0, so 1 is the second name in the list, while rows and columns of a
    // sheet count from 1.
    EXPECT_EQ(book->activeSheet(), 1);
    const ExcelSheet sheet = book->readSheet(0);
    EXPECT_EQ(sheet.name(), u"Прайс"_qs);
    // The used range runs to the empty text left in L20.
    EXPECT_EQ(sheet.rowCount(), 20);
    // Column L is the twelfth. The cell there stretches the range and yet counts as empty, so
    // extent and content are checked separately.
    EXPECT_EQ(sheet.columnCount(), 12);
    EXPECT_TRUE(sheet.isEmpty(20, 12));
    // 0 means that the row has nothing in it; row 4 ends at column 10 although the sheet is 12
    // wide.
    EXPECT_EQ(sheet.lastColumnOf(20), 0);
    EXPECT_EQ(sheet.lastColumnOf(4), 10);
    int checked = 0;
    for (const ExpectedCell &c : expectedCells()) {
        int row = 0, col = 0;
        // Turns "E5" into row 5, column 5. It is an ASSERT because row and column would be
        // meaningless after a refusal and the checks below would look at the wrong cell.
        ASSERT_TRUE(detail::parseCellReference(c.cell, row, col));
        EXPECT_EQ(storedText(sheet.storedValue(row, col)), c.stored) << c.cell.toStdString();
        EXPECT_EQ(sheet.shownText(row, col), c.shown) << c.cell.toStdString();
        ++checked;
    }
    // Without this an empty or unreadable table would let the loop pass having compared nothing.
    EXPECT_GT(checked, 0);
    // Values as another program receives them: dates, times and money typed.
    EXPECT_EQ(sheet.typedValue(5, 5).type(), kw::VarType::Date);
    EXPECT_EQ(sheet.typedValue(5, 5).toString(), u"15.03.2024"_qs);
    EXPECT_EQ(sheet.typedValue(5, 6).toString(), u"18:00:00"_qs);
    EXPECT_EQ(sheet.typedValue(5, 8).type(), kw::VarType::Currency);
    // In the same row as the money cell above: a plain number stays Double, so Currency is not
    // given to every number.
    EXPECT_EQ(sheet.typedValue(5, 3).type(), kw::VarType::Double);
    EXPECT_EQ(sheet.typedValue(5, 2).toString(), u"Аспирин 500 мг №10"_qs);
    EXPECT_TRUE(sheet.storedValue(1, 1).isEmpty());

    const ExcelSheet stock = book->readSheet(1);
    EXPECT_EQ(stock.rowCount(), 4);
    EXPECT_EQ(stock.shownText(1, 2), u"Остаток"_qs);
    const ExcelSheet empty = book->readSheet(2);
    // A sheet without cells is read without an error and reports a range of 0 by 0.
    EXPECT_EQ(empty.rowCount(), 0);
    EXPECT_EQ(empty.columnCount(), 0);
}

TEST(ExcelFixture, XlsxSavedByLibreOffice)
{
    // Another writer: shared strings, its own styles, rows with attributes of their own.
    auto book = OpenExcelWorkbook(fixture(QStringLiteral("price_lo.xlsx")));
    EXPECT_EQ(book->sheetNames(), (QStringList{u"Прайс"_qs, u"Остатки"_qs, u"Пустой"_qs}));
    EXPECT_EQ(book->activeSheet(), 1);
    const ExcelSheet sheet = book->readSheet(0);
    // The used range here ends at row 14, column 10, against 20 and 12 in price.xlsx, so the
    // extent is pinned for each file while the cells are compared with the common table.
    EXPECT_EQ(sheet.rowCount(), 14);
    EXPECT_EQ(sheet.columnCount(), 10);
    for (const ExpectedCell &c : expectedCells()) {
        int row = 0, col = 0;
        ASSERT_TRUE(detail::parseCellReference(c.cell, row, col));
        EXPECT_EQ(storedText(sheet.storedValue(row, col)), c.stored) << c.cell.toStdString();
        EXPECT_EQ(sheet.shownText(row, col), c.shown) << c.cell.toStdString();
    }
}

TEST(ExcelFixture, XlsCellsAsStoredAndAsShown)
{
    // The same workbook saved in the older binary format: formats, formula results and
    // the active sheet come from the file's records.
    EXPECT_EQ(DetectExcelFileKind(fixture(QStringLiteral("price.xls"))), ExcelFileKind::Xls);
    auto book = OpenExcelWorkbook(fixture(QStringLiteral("price.xls")));
    EXPECT_EQ(book->sheetNames(), (QStringList{u"Прайс"_qs, u"Остатки"_qs, u"Пустой"_qs}));
    EXPECT_EQ(book->activeSheet(), 1);
    const ExcelSheet sheet = book->readSheet(0);
    EXPECT_EQ(sheet.rowCount(), 14);
    EXPECT_EQ(sheet.columnCount(), 10);
    for (const ExpectedCell &c : expectedCells()) {
        int row = 0, col = 0;
        ASSERT_TRUE(detail::parseCellReference(c.cell, row, col));
        EXPECT_EQ(storedText(sheet.storedValue(row, col)), c.stored) << c.cell.toStdString();
        EXPECT_EQ(sheet.shownText(row, col), c.shown) << c.cell.toStdString();
    }
    EXPECT_EQ(sheet.typedValue(5, 5).toString(), u"15.03.2024"_qs);
    EXPECT_EQ(sheet.typedValue(5, 8).type(), kw::VarType::Currency);
    // The third sheet is the empty one; its records must give no rows in this format either.
    EXPECT_EQ(book->readSheet(2).rowCount(), 0);
}

TEST_F(TempDirTest, XlsContentUnderXlsxNameAndTheOtherWayRound)
{
    // The kind comes from the content, not from the name.
    const QString a = tmp.file(QStringLiteral("book.xls"));
    const QString b = tmp.file(QStringLiteral("book.xlsx"));
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("price.xlsx")), a));
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("price.xls")), b));
    // An .xlsx archive under an .xls name, then the reverse; each must reach the reader that fits
    // its bytes.
    EXPECT_EQ(OpenExcelWorkbook(a)->activeSheet(), 1);
    EXPECT_EQ(OpenExcelWorkbook(b)->readSheet(0).shownText(5, 5), u"15.03.2024"_qs);
}

// ---- workbooks written by libxlsxwriter ----------------------------------------------------

TEST_F(TempDirTest, XlsxWrittenByLibxlsxwriter)
{
    const QByteArray path = QFile::encodeName(tmp.file(QStringLiteral("w.xlsx")));
    lxw_workbook *wb = workbook_new(path.constData());
    lxw_worksheet *first = workbook_add_worksheet(wb, "Цены");
    lxw_worksheet *second = workbook_add_worksheet(wb, "Второй");
    lxw_format *money = workbook_add_format(wb);
    // Expects the grouping, the two decimals and the quoted literal to be applied together, giving
    // 1234.5 as "1 234,50 р." with a no-break space in the group.
    format_set_num_format(money, "#,##0.00 \"р.\"");
    lxw_format *date = workbook_add_format(wb);
    // Formats 14 and 10 are built-in ones referred to by number alone, so the reader must know
    // their patterns itself: a short date and a percentage with two decimals.
    format_set_num_format_index(date, 14);
    lxw_format *percent = workbook_add_format(wb);
    format_set_num_format_index(percent, 10);
    worksheet_write_string(first, 0, 0, "Товар", nullptr);
    worksheet_write_string(first, 0, 1, "Товар", nullptr);  // the same shared string twice
    // libxlsxwriter counts rows and columns from 0 and ExcelSheet from 1, so the cell written at
    // (1, 0) is read back below at (2, 1).
    worksheet_write_number(first, 1, 0, 1234.5, money);
    worksheet_write_number(first, 1, 1, 45366, date);
    worksheet_write_number(first, 1, 2, 0.1234, percent);
    worksheet_write_boolean(first, 2, 0, 1, nullptr);
    // The library does not calculate formulas, so the result is passed along: 1234.5 * 2 = 2469.
    // The test expects this saved result to be shown.
    worksheet_write_formula_num(first, 2, 1, "=A2*2", nullptr, 2469);
    worksheet_write_formula_str(first, 2, 2, "=\"аб\"&\"в\"", nullptr, "абв");
    worksheet_write_string(second, 4, 3, "D5", nullptr);
    worksheet_activate(second);
    // Writes the file and frees the workbook with its sheets and formats, so it must come before
    // the opening below, and none of those pointers may be used afterwards.
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

    auto book = OpenExcelWorkbook(QFile::decodeName(path));
    EXPECT_EQ(book->sheetNames(), (QStringList{u"Цены"_qs, u"Второй"_qs}));
    EXPECT_EQ(book->activeSheet(), 1);
    const ExcelSheet s = book->readSheet(0);
    EXPECT_EQ(s.shownText(1, 1), u"Товар"_qs);
    EXPECT_EQ(s.shownText(1, 2), u"Товар"_qs);
    EXPECT_EQ(s.shownText(2, 1), "1" + nb + "234,50 р.");
    EXPECT_EQ(s.shownText(2, 2), u"15.03.2024"_qs);
    EXPECT_EQ(s.shownText(2, 3), u"12,34%"_qs);
    // The stored value keeps the full fraction, while the shown text has it multiplied by 100 and
    // formatted.
    EXPECT_EQ(s.storedValue(2, 3).toString(), u"0,1234"_qs);
    EXPECT_EQ(s.shownText(3, 1), u"ИСТИНА"_qs);
    EXPECT_EQ(s.storedValue(3, 1).toString(), u"True"_qs);
    EXPECT_EQ(s.shownText(3, 2), u"2469"_qs);
    EXPECT_EQ(s.shownText(3, 3), u"абв"_qs);
    const ExcelSheet t = book->readSheet(1);
    // The only cell is at (4, 3) counted from 0, that is D5, so the range is 5 rows by 4 columns
    // although the rest of it is empty.
    EXPECT_EQ(t.rowCount(), 5);
    EXPECT_EQ(t.columnCount(), 4);
    EXPECT_EQ(t.shownText(5, 4), u"D5"_qs);
}

// ---- corners of the format -----------------------------------------------------------------

TEST_F(TempDirTest, XlsxCellKindsAndStrings)
{
    // Each cell of row 1 covers one kind of value or style; the rows after it cover positions. The
    // `s` values index the four <xf> entries at the end: 0 is general, 1 is the custom format 164,
    // 2 is the built-in 9 and 3 is number 3, which the file redefines.
    const Parts parts = workbookParts(
        "<row r=\"1\">"
        "<c r=\"A1\" t=\"s\"><v>0</v></c>"          // rich text runs
        "<c r=\"B1\" t=\"s\"><v>1</v></c>"          // an escaped line break, phonetic run left out
        "<c r=\"C1\" t=\"inlineStr\"><is><t>в строке</t></is></c>"
        "<c r=\"D1\" t=\"b\"><v>0</v></c>"
        "<c r=\"E1\" t=\"e\"><v>#DIV/0!</v></c>"
        "<c r=\"F1\" t=\"str\"><f>A1</f><v>формула</v></c>"
        "<c r=\"G1\" t=\"d\" s=\"1\"><v>2024-03-15T18:00:00</v></c>"
        "<c r=\"H1\" s=\"2\"><v>0.5</v></c>"
        "<c r=\"I1\" s=\"3\"><v>7</v></c>"          // the file's code for a built-in number
        "<c r=\"J1\" s=\"99\"><v>2.5</v></c>"       // a style the file does not have
        "<c r=\"K1\" s=\"1\"/>"                     // formatted, no value
        "</row>"
        "<row><c><v>1</v></c><c><v>2</v></c></row>"  // no references: row 2, columns A and B
        "<row r=\"5\"><c r=\"C5\"><v>3</v></c></row>"
        "<row r=\"4\"><c r=\"B4\"><v>4</v></c><c r=\"B4\"><v>5</v></c></row>",  // out of order, doubled
        {{QStringLiteral("xl/sharedStrings.xml"),
          sharedStringsXml("<si><r><rPr><b/></rPr><t>Жир</t></r><r><t xml:space=\"preserve\">ный текст</t></r></si>"
                           "<si><t>две_x000D_\nстроки</t><rPh sb=\"0\" eb=\"1\"><t>фонетика</t></rPh></si>")},
         {QStringLiteral("xl/styles.xml"),
          stylesXml("<numFmt numFmtId=\"164\" formatCode=\"dd.mm.yyyy hh:mm\"/><numFmt numFmtId=\"3\" "
                    "formatCode=\"0.000\"/>",
                    "<xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"9\"/><xf numFmtId=\"3\"/>")}});
    const QString file = writeZip(tmp.file(QStringLiteral("kinds.xlsx")), parts);
    const ExcelSheet s = OpenExcelWorkbook(file)->readSheet(0);
    // The text runs are joined in order, and the space inside "ный текст" must survive.
    EXPECT_EQ(s.shownText(1, 1), u"Жирный текст"_qs);
    // _x000D_ is the format's escape for a carriage return, which XML would otherwise normalise
    // away; with the literal newline after it the result is "\r\n". The <rPh> text must not be
    // appended.
    EXPECT_EQ(s.shownText(1, 2), u"две\r\nстроки"_qs);
    EXPECT_EQ(s.shownText(1, 3), u"в строке"_qs);
    EXPECT_EQ(s.shownText(1, 4), u"ЛОЖЬ"_qs);
    EXPECT_EQ(s.storedValue(1, 4).toString(), u"False"_qs);
    EXPECT_EQ(s.shownText(1, 5), u"#DIV/0!"_qs);
    EXPECT_EQ(s.shownText(1, 6), u"формула"_qs);
    EXPECT_EQ(s.shownText(1, 7), u"15.03.2024 18:00"_qs);
    // An ISO date in the file is turned into a serial number: 45366 days for 15.03.2024 plus 18/24
    // = 0.75 for the time. Format 164 then shows it as a date with hours and minutes.
    EXPECT_EQ(s.storedValue(1, 7).toString(), u"45366,75"_qs);
    EXPECT_EQ(s.shownText(1, 8), u"50%"_qs);
    // The file's own definition "0.000" must win over the built-in pattern for number 3, which
    // would show a plain "7".
    EXPECT_EQ(s.shownText(1, 9), u"7,000"_qs);
    // Style 99 is past the four that exist; the number is still read and shown as if unformatted.
    EXPECT_EQ(s.shownText(1, 10), u"2,5"_qs);
    EXPECT_TRUE(s.isEmpty(1, 11));
    // Without an `r` attribute a position follows from the one before: the row after 1 is 2, and
    // its cells start at column A.
    EXPECT_EQ(s.shownText(2, 1), u"1"_qs);
    EXPECT_EQ(s.shownText(2, 2), u"2"_qs);
    // B4 occurs twice and the later value, 5, replaces the 4.
    EXPECT_EQ(s.shownText(4, 2), u"5"_qs);
    EXPECT_EQ(s.shownText(5, 3), u"3"_qs);
    // Row 5 precedes row 4 in the file, so the count must come from the largest row number and not
    // from the last row read.
    EXPECT_EQ(s.rowCount(), 5);
    // K1 has a style but no value and does not widen the range, which ends at J, the tenth column.
    EXPECT_EQ(s.columnCount(), 10);
}

TEST_F(TempDirTest, XlsxWorkbookSettings)
{
    // Two sheets, the second active, the 1904 date system, an absolute target, a chart
    // sheet, and the workbook found through the package relationships.
    Parts parts = workbookParts("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c></row>");
    // With the usual parts gone, the book can be found only by following _rels/.rels; a reader
    // that assumes xl/workbook.xml would fail here.
    parts.erase(QStringLiteral("xl/workbook.xml"));
    parts.erase(QStringLiteral("xl/_rels/workbook.xml.rels"));
    parts[QStringLiteral("_rels/.rels")] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"x\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"/book/main.xml\"/></Relationships>";
    // The elements carry the prefix "x" and the id attribute "rel:id", so names cannot be matched
    // by their usual prefixes. The date setting is the word "true", where "1" is also allowed.
    parts[QStringLiteral("book/main.xml")] =
        QByteArray("<x:workbook xmlns:x=\"") + kMain +
        "\" xmlns:rel=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<x:workbookPr date1904=\"true\"/><x:bookViews><x:workbookView activeTab=\"1\"/></x:bookViews>"
        "<x:sheets><x:sheet name=\"Диаграмма\" sheetId=\"2\" rel:id=\"c\"/>"
        "<x:sheet name=\"Данные\" sheetId=\"1\" rel:id=\"s\"/></x:sheets></x:workbook>";
    // The relationships of book/main.xml live in book/_rels/main.xml.rels. Targets beginning with
    // "/" count from the package root, while "../xl/styles.xml" counts from the folder book and so
    // gives xl/styles.xml.
    parts[QStringLiteral("book/_rels/main.xml.rels")] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"s\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "worksheet\" Target=\"/xl/worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"c\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "chartsheet\" Target=\"../xl/chartsheets/sheet1.xml\"/>"
        "<Relationship Id=\"st\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "styles\" Target=\"../xl/styles.xml\"/></Relationships>";
    parts[QStringLiteral("xl/styles.xml")] = stylesXml("", "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>");
    const QString file = writeZip(tmp.file(QStringLiteral("settings.xlsx")), parts);
    auto book = OpenExcelWorkbook(file);
    EXPECT_EQ(book->sheetNames(), (QStringList{u"Диаграмма"_qs, u"Данные"_qs}));
    EXPECT_EQ(book->activeSheet(), 1);
    // The chart sheet keeps its place in the list and reads as empty. Dropping it would shift the
    // later sheets and make activeTab="1" point at nothing.
    EXPECT_EQ(book->readSheet(0).rowCount(), 0);
    const ExcelSheet s = book->readSheet(1);
    EXPECT_EQ(s.dateSystem(), ExcelDateSystem::Date1904);
    // Serial 0 is the first day of the 1904 system, so the A1 value of 0 with format 14 gives this
    // date.
    EXPECT_EQ(s.shownText(1, 1), u"01.01.1904"_qs);
    EXPECT_EQ(s.typedValue(1, 1).toString(), u"01.01.1904"_qs);
}

// ---- bad and hostile files -----------------------------------------------------------------

TEST_F(TempDirTest, MissingUnknownAndDamagedFiles)
{
    const QString missing = tmp.file(QStringLiteral("нет.xlsx"));
    EXPECT_EQ(readError(missing), QStringLiteral("Файл не найден: ") + missing);

    const QString text = tmp.write(QStringLiteral("price.xls"), "Код;Цена\n1;2\n");
    // The .xls name does not help: the content is neither a ZIP archive nor a compound document.
    EXPECT_EQ(readError(text),
              QStringLiteral("Не могу прочитать книгу Excel: ") + text + u" - файл не является книгой Excel"_qs);

    // An archive cut short loses its directory.
    QFile f(fixture(QStringLiteral("price.xlsx")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    // A ZIP archive keeps its central directory at the end, so the first half has entries but no
    // list of them. Only the start of the message is compared, leaving room for further detail
    // after it.
    const QString cut = tmp.write(QStringLiteral("cut.xlsx"), whole.left(whole.size() / 2));
    EXPECT_TRUE(readError(cut).startsWith(QStringLiteral("Не могу прочитать книгу Excel: ") + cut +
                                          u" - архив повреждён"_qs))
        << readError(cut).toStdString();

    // A compound document that is not a workbook, and one cut after its header.
    QFile x(fixture(QStringLiteral("price.xls")));
    ASSERT_TRUE(x.open(QIODevice::ReadOnly));
    const QByteArray xls = x.readAll();
    // 600 bytes hold the 512-byte header and 88 bytes more, enough to be recognised as a compound
    // document but not to be read.
    const QString xlsCut = tmp.write(QStringLiteral("cut.xls"), xls.left(600));
    EXPECT_TRUE(readError(xlsCut).startsWith(QStringLiteral("Не могу прочитать книгу Excel: ") + xlsCut + u" - "_qs));
    QByteArray scrambled = xls;
    // Starts after the header so that the file is still taken for an .xls, then overwrites every
    // seventh byte. Which fault is met first is not fixed, so only the beginning of the message is
    // checked.
    for (qsizetype i = 512; i < scrambled.size(); i += 7)
        scrambled[i] = char(0xFF);
    const QString bad = tmp.write(QStringLiteral("bad.xls"), scrambled);
    EXPECT_TRUE(readError(bad).startsWith(QStringLiteral("Не могу прочитать книгу Excel: ") + bad))
        << readError(bad).toStdString();

    // A ZIP archive without a workbook.
    const QString notBook = writeZip(tmp.file(QStringLiteral("other.xlsx")), {{QStringLiteral("a.txt"), "x"}});
    EXPECT_EQ(readError(notBook),
              QStringLiteral("Не могу прочитать книгу Excel: ") + notBook + u" - в архиве нет книги Excel"_qs);
}

struct HostileCase
{
    const char *label;
    // The complete worksheet part and not just its rows, so that a case can supply XML that is not
    // well formed or has a DTD.
    QByteArray sheet;
    // When empty, the default table without any strings stays in the archive.
    QByteArray sharedStrings;
    QString expectedReason;  // after "<file> - "; empty: the file is too big
};

// Joins the temporary directory of TempDirTest with the parameter support that TEST_P needs.
class HostileXlsx : public TempDirTest, public ::testing::WithParamInterface<HostileCase>
{
};

TEST_P(HostileXlsx, RefusedWithAMessage)
{
    const HostileCase &c = GetParam();
    LimitsGuard guard;
    // The limits are lowered so that small inputs can cross them; the numbers in the cases below
    // are chosen just above these values and have to change with them.
    ExcelLimits().MaxPartSize = 1024 * 1024;
    ExcelLimits().MaxRows = 100000;
    ExcelLimits().MaxColumns = 200;
    ExcelLimits().MaxSharedStrings = 1000;
    ExcelLimits().MaxCells = 50000;
    Parts extra;
    if (!c.sharedStrings.isEmpty())
        extra[QStringLiteral("xl/sharedStrings.xml")] = c.sharedStrings;
    Parts parts = workbookParts("", extra);
    // Set after workbookParts(), which would wrap the text in a worksheet of its own and so hide
    // malformed markup.
    parts[QStringLiteral("xl/worksheets/sheet1.xml")] = c.sheet;
    const QString file = writeZip(tmp.file(QStringLiteral("hostile.xlsx")), parts);
    // Two messages are possible: a crossed limit says the file is too big and names no part, while
    // damage names the part and the reason.
    const QString expected = c.expectedReason.isEmpty()
                                 ? QString(QStringLiteral("Файл слишком велик для чтения: ") + file)
                                 : QString(QStringLiteral("Не могу прочитать книгу Excel: ") + file + u" - "_qs +
                                           c.expectedReason);
    EXPECT_EQ(readError(file), expected) << c.label;
}

QByteArray repeat(const QByteArray &piece, int times)
{
    QByteArray out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Expanded, &lol3; would be 10 * 10 copies of "lol", just 300 characters, so no size limit can be
// what stops it. The case passes only if the DTD itself is refused.
const QByteArray kLaughs =
    "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
    "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\"><!ENTITY lol3 "
    "\"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>"
    "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&lol3;</t></is></c></row>"
    "</sheetData></worksheet>";

// Worked numbers: GS is column 201 against a limit of 200. GR1 with A300 spans 300 * 200 = 60000
// cells against 50000, although only two are filled. XFE is column 16385, one past the last column
// of the format, and 1048577 is one past its last row; both also exceed the lowered limits, yet
// must be reported as damage, so the sheet's bounds are checked first. Tests are named by index
// because the labels contain spaces, which test names do not allow.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileXlsx,
    ::testing::Values(
        // Shared strings that inflate far past the part limit (a few kilobytes packed).
        HostileCase{"inflating shared strings", sheetXml(""),
                    sharedStringsXml("<si><t>" + repeat("ААААААААААААААААААААААААААААААААААААААААААААА", 60000) +
                                     "</t></si>"),
                    QString()},
        HostileCase{"too many shared strings", sheetXml(""), sharedStringsXml(repeat("<si><t>a</t></si>", 1001)),
                    QString()},
        HostileCase{"a row beyond the limit", sheetXml("<row r=\"100001\"><c r=\"A100001\"><v>1</v></c></row>"),
                    {}, QString()},
        HostileCase{"a column beyond the limit", sheetXml("<row r=\"1\"><c r=\"GS1\"><v>1</v></c></row>"), {},
                    QString()},
        HostileCase{"a used range beyond the cell limit",
                    sheetXml("<row r=\"1\"><c r=\"GR1\"><v>1</v></c></row><row r=\"300\"><c r=\"A300\"><v>1</v></c>"
                             "</row>"),
                    {}, QString()},
        HostileCase{"a reference outside any sheet", sheetXml("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"), {},
                    u"повреждена часть xl/worksheets/sheet1.xml: ссылка на ячейку XFE1 за пределами листа"_qs},
        HostileCase{"a row number outside any sheet", sheetXml("<row r=\"1048577\"></row>"), {},
                    u"повреждена часть xl/worksheets/sheet1.xml: строка с номером 1048577 за пределами листа"_qs},
        HostileCase{"a shared string that does not exist", sheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>"),
                    {}, u"повреждена часть xl/worksheets/sheet1.xml: в ячейке A1 неверный номер общей строки"_qs},
        HostileCase{"entity expansion", kLaughs, {},
                    u"повреждена часть xl/worksheets/sheet1.xml: объявления DTD не допускаются"_qs},
        HostileCase{"malformed XML", "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</c></row>", {},
                    u"повреждена часть xl/worksheets/sheet1.xml: Opening and ending tag mismatch. (строка 1)"_qs},
        HostileCase{"an XML document cut short", "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v>", {},
                    u"повреждена часть xl/worksheets/sheet1.xml: Premature end of document. (строка 1)"_qs}),
    [](const ::testing::TestParamInfo<HostileCase> &info) { return std::to_string(info.index); });

// An entry whose directory records claim a small size but that inflates to far more is
// refused when the inflated bytes pass the claimed size, not once the whole entry is in
// memory.
TEST_F(TempDirTest, EntryLargerThanItsDeclaredSizeIsRefusedWhileInflating)
{
    // 40000 rows with 40 characters of text each make at least 1.6 million bytes, far above the
    // 1024 that the records will claim.
    QByteArray rows;
    for (int r = 1; r <= 40000; ++r)
        rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r) + "\" t=\"inlineStr\"><is><t>"
                + QByteArray(40, 'x') + "</t></is></c></row>";
    const QByteArray sheet = sheetXml(rows);
    Parts parts = workbookParts("");
    parts[QStringLiteral("xl/worksheets/sheet1.xml")] = sheet;
    const QString file = writeZip(tmp.file(QStringLiteral("liar.xlsx")), parts);
    // Both records of the sheet (the local header and the central directory) claim 1 KB.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray zip = f.readAll();
    const QByteArray name = "xl/worksheets/sheet1.xml";
    int patched = 0;
    // Finds each occurrence of the entry name and looks back for a record signature. The name
    // starts 30 bytes into a local header, where the uncompressed size is at offset 22, and 46
    // bytes into a central directory record, where it is at offset 24. The packed size is left
    // alone, so the data can still be located.
    for (qsizetype at = 0; (at = zip.indexOf(name, at)) >= 0; at += name.size()) {
        if (at >= 30 && zip.mid(at - 30, 4) == QByteArray("PK\x03\x04", 4)) {
            qToLittleEndian<quint32>(1024, zip.data() + at - 30 + 22);
            ++patched;
        } else if (at >= 46 && zip.mid(at - 46, 4) == QByteArray("PK\x01\x02", 4)) {
            qToLittleEndian<quint32>(1024, zip.data() + at - 46 + 24);
            ++patched;
        }
    }
    // Both records must have been changed; if one kept the true size, the test could pass or fail
    // for another reason.
    ASSERT_EQ(patched, 2);
    // readAll() left the position at the end. The patched bytes have the same length, so writing
    // from 0 replaces the file exactly.
    f.seek(0);
    f.write(zip);
    // Flushes the bytes to disk before readError() opens the file by its name.
    f.close();
    ASSERT_GT(sheet.size(), 1024 * 1024);
    EXPECT_EQ(readError(file), QStringLiteral("Не могу прочитать книгу Excel: ") + file +
                                   u" - повреждена часть xl/worksheets/sheet1.xml: распакованные данные больше размера, "
                                   u"указанного в архиве"_qs);
}

TEST_F(TempDirTest, DamagedXlsIsReadOrRefusedNeverCrashes)
{
    QFile f(fixture(QStringLiteral("price.xls")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray xls = f.readAll();
    // A fixed seed gives the same sequence of damaged files on each run, so a failure can be
    // repeated.
    std::mt19937 rng(26);
    // Both outcomes are accepted, a full read of every sheet or an EExcelError with a message.
    // Another kind of exception escapes and fails the test, as does a crash.
    auto tryRead = [&](const QByteArray &bytes) {
        const QString path = tmp.write(QStringLiteral("m.xls"), bytes);
        try {
            auto book = OpenExcelWorkbook(path);
            for (int i = 0; i < book->sheetNames().size(); ++i)
                book->readSheet(i);
        } catch (const EExcelError &e) {
            EXPECT_FALSE(e.message().isEmpty());
        }
    };
    for (int round = 0; round < 150; ++round) {
        QByteArray b = xls;
        // From 1 to 8 bytes are overwritten in a fresh copy of the original, so damage does not
        // build up from round to round.
        const int changes = 1 + int(rng() % 8);
        for (int k = 0; k < changes; ++k)
            b[qsizetype(rng() % quint32(b.size()))] = char(rng() % 256);
        tryRead(b);
    }
    // Cuts the file at 0, 331, 662 and so on, beginning with an empty file; the step is not a
    // divisor of the 512-byte sectors, so the cuts fall at varying places within them.
    for (qsizetype size = 0; size < xls.size(); size += 331)
        tryRead(xls.left(size));
}

TEST_F(TempDirTest, CorruptedEntryDataIsReported)
{
    Parts parts = workbookParts(repeat("<row><c><v>123456</v></c></row>", 2000));
    const QString file = writeZip(tmp.file(QStringLiteral("crc.xlsx")), parts);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // Spoil the packed data of the sheet (its name is followed by its data).
    const qsizetype at = bytes.indexOf("xl/worksheets/sheet1.xml");
    ASSERT_GT(at, 0);
    // The name is 24 bytes long, so the range starts 16 bytes after its end. XOR with a non-zero
    // value changes every byte it touches, which assigning a constant would not guarantee.
    for (qsizetype i = at + 40; i < at + 120; ++i)
        bytes[i] = char(bytes[i] ^ 0x5A);
    f.seek(0);
    f.write(bytes);
    f.close();
    const QString message = readError(file);
    // Only the part name is fixed: the fault may be noticed by the inflating, by the checksum or
    // by the XML parser, each with its own wording.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Не могу прочитать книгу Excel: ") + file +
                                   u" - повреждена часть xl/worksheets/sheet1.xml: "_qs))
        << message.toStdString();
}

TEST_F(TempDirTest, ProgressCanStopTheReading)
{
    const QString file =
        writeZip(tmp.file(QStringLiteral("long.xlsx")), workbookParts(repeat("<row><c><v>1</v></c></row>", 5000)));
    auto book = OpenExcelWorkbook(file);
    int calls = 0;
    // The callback returns true to go on. Its third call returns false, which must end the reading
    // with the exception, and the count of exactly 3 shows that it is not asked again afterwards.
    EXPECT_THROW(book->readSheet(0, [&] { return ++calls < 3; }), EExcelReadCancelled);
    EXPECT_EQ(calls, 3);
    // The same book object must remain usable after a cancelled read and deliver all the rows, not
    // the part read before.
    EXPECT_EQ(book->readSheet(0, [] { return true; }).rowCount(), 5000);
}

TEST(ExcelCellReference, ParsesAndRefuses)
{
    struct Ref
    {
        const char16_t *text;
        bool ok;
        int row, column;
    };
    // Letters are digits in base 26 counted from 1, in either case: "ab" is 1 * 26 + 2 = 28, and
    // XFD is 24 * 676 + 6 * 26 + 4 = 16384, the last column. Refused are positions one past either
    // edge, row 0, a missing letter or digit part, the wrong order, and anything left over after
    // the reference, as in a range.
    for (const Ref &r : {Ref{u"A1", true, 1, 1}, Ref{u"ab12", true, 12, 28}, Ref{u"XFD1048576", true, 1048576, 16384},
                         Ref{u"XFE1", false, 0, 0}, Ref{u"A1048577", false, 0, 0}, Ref{u"A0", false, 0, 0},
                         Ref{u"1A", false, 0, 0}, Ref{u"A", false, 0, 0}, Ref{u"", false, 0, 0},
                         Ref{u"A1:B2", false, 0, 0}}) {
        int row = 0, col = 0;
        EXPECT_EQ(detail::parseCellReference(QStringView(r.text), row, col), r.ok) << QString::fromUtf16(r.text).toStdString();
        // Row and column are compared only for accepted references; what they hold after a refusal
        // is not fixed by this test.
        if (r.ok) {
            EXPECT_EQ(row, r.row);
            EXPECT_EQ(col, r.column);
        }
    }
    // The reverse conversion, also counted from 1, tried at the first column, the first range of
    // two letters and the last column.
    EXPECT_EQ(detail::columnName(1), u"A"_qs);
    EXPECT_EQ(detail::columnName(28), u"AB"_qs);
    EXPECT_EQ(detail::columnName(16384), u"XFD"_qs);
}

} // namespace
