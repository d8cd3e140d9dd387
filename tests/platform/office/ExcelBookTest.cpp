// The editable workbook: formats written and read back (by openpyxl and by our reader),
// formulas and names following inserted and deleted rows, delimited text in both
// encodings, and the workbook object keeping its workbook when a file is refused.
#include "platform/office/ExcelBook.h"
#include "platform/office/FlexCelImport.h"
#include "platform/office/XlsxWriter.h"
#include "platform/rtl/Variant.h"

#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace kw::office;
using kw::test::TempDirTest;

namespace {

// Runs the script with the file as sys.argv[1] and parses what it prints, so python3 with openpyxl
// must be installed. A failure is recorded with the script's error output and gives an empty
// object; the function returns a value, so a fatal ASSERT cannot be used here.
QJsonObject openpyxlJson(const QString &code, const QString &file)
{
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), code, file});
    // The exit code means something only once the process has ended, hence the wait of up to 60
    // seconds first.
    if (!py.waitForFinished(60000) || py.exitCode() != 0) {
        ADD_FAILURE() << py.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(py.readAllStandardOutput()).object();
}

void save(const ExcelBook &book, const QString &file)
{
    XlsxWriter w(file);
    w.writeBook(book);
    // The file is closed before anyone reads it back.
    w.close();
}

TEST_F(TempDirTest, FormatsAndLayoutRoundTrip)
{
    ExcelBook book = ExcelBook::create(1);
    ExcelFont font;
    font.name = QStringLiteral("Arial");
    font.size = 14;
    font.bold = true;
    font.color = ExcelColor::rgb(0xC00000);
    ExcelCellStyle st;
    // A style refers to its font by index, so the font has to be added first.
    st.font = book.styles().addFont(font);
    // The numbers are the file format's codes. The checks below give their names: fill 1 is solid,
    // border 2 medium, alignment 2 center and page orientation 2 landscape.
    st.fill.pattern = 1;
    st.fill.foreground = ExcelColor::rgb(0xFFFF00);
    st.borders.bottom.style = 2;
    st.alignment.horizontal = 2;
    st.alignment.wrap = true;
    // 164 is the first id for custom formats; those below are reserved for built-in ones.
    st.numberFormatId = 164;
    st.numberFormat = QStringLiteral("#,##0.00");
    const quint32 style = quint32(book.styles().addStyle(st));
    ExcelSheet &s = book.sheet(0);
    s.setNumber(2, 2, 1234.5);
    s.setStyle(2, 2, style);
    // Rows and columns count from 1, so this hides row 3 and the next line widens column B.
    s.layout().rows[3].hidden = true;
    s.layout().columns[2].width = 20;
    s.layout().page.header = QStringLiteral("&CПрайс-лист");
    s.layout().page.orientation = 2;
    book.names().push_back({QStringLiteral("Итог"), -1, QStringLiteral("Лист1!$B$2"), false});
    const QString file = tmp.file(QStringLiteral("styled.xlsx"));
    save(book, file);

    // openpyxl serves as an independent reader, so an error made alike by our writer and our
    // reader cannot hide. It reports colours as eight digits with alpha in front, hence the last
    // six.
    const QJsonObject o = openpyxlJson(QStringLiteral(R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
c = ws['B2']
print(json.dumps({"font": [c.font.name, c.font.sz, c.font.b, c.font.color.rgb[-6:]],
  "fill": [c.fill.fill_type, c.fill.fgColor.rgb[-6:]], "border": c.border.bottom.style,
  "align": [c.alignment.horizontal, c.alignment.wrap_text], "format": c.number_format,
  "hidden": ws.row_dimensions[3].hidden, "width": ws.column_dimensions['B'].width,
  "header": ws.oddHeader.center.text, "landscape": ws.page_setup.orientation,
  "name": [d.attr_text for d in wb.defined_names.definedName if d.name == 'Итог']}, ensure_ascii=False))
)"),
                                      file);
    EXPECT_EQ(o[u"font"].toVariant().toList(),
              (QVariantList{QStringLiteral("Arial"), 14, true, QStringLiteral("C00000")}));
    EXPECT_EQ(o[u"fill"].toVariant().toList(), (QVariantList{QStringLiteral("solid"), QStringLiteral("FFFF00")}));
    EXPECT_EQ(o[u"border"].toString(), QStringLiteral("medium"));
    EXPECT_EQ(o[u"align"].toVariant().toList(), (QVariantList{QStringLiteral("center"), true}));
    EXPECT_EQ(o[u"format"].toString(), QStringLiteral("#,##0.00"));
    EXPECT_TRUE(o[u"hidden"].toBool());
    // The width in the file need not be exactly the 20 set above; 19.9 to 21.5 is accepted.
    EXPECT_NEAR(o[u"width"].toDouble(), 20.7, 0.8);
    EXPECT_EQ(o[u"header"].toString(), QStringLiteral("Прайс-лист"));
    EXPECT_EQ(o[u"landscape"].toString(), QStringLiteral("landscape"));
    EXPECT_EQ(o[u"name"].toVariant().toStringList(), QStringList{QStringLiteral("Лист1!$B$2")});

    // Our reader gives the same back.
    const ExcelBook again = ExcelBook::read(file);
    const ExcelSheet &r = again.sheet(0);
    const ExcelCellStyle &rs = again.styles().style(r.styleOf(2, 2));
    EXPECT_EQ(again.styles().font(rs.font).name, QStringLiteral("Arial"));
    EXPECT_TRUE(again.styles().font(rs.font).bold);
    EXPECT_EQ(rs.fill.pattern, 1);
    EXPECT_EQ(rs.borders.bottom.style, 2);
    EXPECT_EQ(rs.alignment.horizontal, 2);
    // The thousands are separated by a no-break space, replaced here so that the expected text can
    // be typed plainly.
    EXPECT_EQ(r.shownText(2, 2).replace(QChar(0xA0), u' '), QStringLiteral("1 234,50"));
    ASSERT_NE(r.layout().row(3), nullptr);
    EXPECT_TRUE(r.layout().row(3)->hidden);
    // Our reader returns the header with its &C code for the centre section, where openpyxl had
    // already split it off.
    EXPECT_EQ(r.layout().page.header, QStringLiteral("&CПрайс-лист"));
}

TEST(ExcelBookEdit, ReferencesFollowInsertedAndDeletedRows)
{
    ExcelBook book = ExcelBook::create(2);
    book.sheet(0).setNumber(5, 1, 1);
    book.sheet(1).setNumber(1, 1, 0);
    // The formula names the sheet with and without quotes and mixes relative and absolute
    // references; all of them must follow, since a dollar sign matters when copying and not when
    // rows move.
    book.sheet(1).setFormula(1, 1, QStringLiteral("SUM(Лист1!A2:A5)+'Лист1'!$A$5"));
    book.names().push_back({QStringLiteral("Блок"), -1, QStringLiteral("Лист1!$A$3:$A$6"), false});
    // Row 5 becomes row 8, so A2:A5 turns into A5:A8, and the name's rows 3 to 6 become 6 to 9.
    book.insertRows(0, 2, 3);  // three rows above row 2 of the first sheet
    EXPECT_EQ(book.sheet(0).storedValue(8, 1).toDouble(), 1);
    EXPECT_EQ(book.sheet(1).formula(1, 1), QStringLiteral("SUM(Лист1!A5:A8)+'Лист1'!$A$8"));
    EXPECT_EQ(book.names()[0].formula, QStringLiteral("Лист1!$A$6:$A$9"));
    // Rows 1 to 8 cover everything the formula points at since the insertion.
    book.deleteRows(0, 1, 8);  // the referenced cells are gone
    EXPECT_TRUE(book.sheet(1).formula(1, 1).contains(QStringLiteral("#REF!")));
}

TEST(ExcelBookText, EncodingsQuotesAndTypes)
{
    const struct
    {
        QByteArray bytes;
        // The third field lies in the second line, so it also shows that a line break inside
        // quotes did not start a new row.
        QStringList expected;  // A1, B1, A2
    } rows[] = {
        // UTF-8 with a quoted delimiter and a doubled quote
        {QByteArray("\"Аспирин; \"\"Байер\"\"\";12,5\r\nвторая\r\n"),
         {QStringLiteral("Аспирин; \"Байер\""), QStringLiteral("12,5"), QStringLiteral("вторая")}},
        // Windows-1251 (not valid UTF-8) with a line break inside quotes
        {QByteArray("\"\xc0\xe1\nc\";7\n\xc2\n"), {QStringLiteral("Аб\nc"), QStringLiteral("7"), QStringLiteral("В")}},
        // a quoted number stays a text
        {QByteArray("\"0012\";01.02.2024\nx"), {QStringLiteral("0012"), QStringLiteral("01.02.2024"), QStringLiteral("x")}},
    };
    for (const auto &row : rows) {
        const ExcelBook b = ExcelBook::readText(row.bytes, u';', QStringLiteral("t"));
        const ExcelSheet &s = b.sheet(0);
        EXPECT_EQ((QStringList{s.shownText(1, 1), s.shownText(1, 2), s.shownText(2, 1)}), row.expected) << row.bytes.toStdString();
    }
    // The quotes decide the type: 0012 stays a string with its zeros, while the bare 12,5 is read
    // as a number with a decimal comma.
    const ExcelBook b = ExcelBook::readText("\"0012\";12,5\n", u';', QString());
    EXPECT_TRUE(b.sheet(0).storedValue(1, 1).isString());
    EXPECT_EQ(b.sheet(0).storedValue(1, 2).toDouble(), 12.5);
    // Written back: Windows-1251, quotes where the text needs them, every line as wide as the sheet.
    ExcelBook w = ExcelBook::create(1);
    w.sheet(0).setText(1, 1, QStringLiteral("Аб;в"));
    w.sheet(0).setText(1, 2, QStringLiteral("0012"));
    w.sheet(0).setNumber(2, 1, 3.5);
    // The first text is quoted for the delimiter in it, the second so that it reads back as text.
    // The short second row gets a closing delimiter for its empty B2.
    EXPECT_EQ(w.text(0, u';'), QByteArray("\"\xc0\xe1;\xe2\";\"0012\"\r\n3,5;\r\n"));
}

TEST_F(TempDirTest, RefusedFileLeavesTheOpenWorkbook)
{
    // A sheet of more cells than the limit allows.
    ExcelBook big = ExcelBook::create(1);
    big.sheet(0).setNumber(1, 1, 1);
    // Just two cells are filled, but they span 300 by 300, or 90000 cells. The limit of 1000
    // therefore has to apply to the area and not to the filled cells.
    big.sheet(0).setNumber(300, 300, 2);
    const QString file = tmp.file(QStringLiteral("big.xlsx"));
    save(big, file);

    // ExcelLimits() gives access to shared settings, so a copy is kept and put back once the
    // refused file has been tried.
    const ExcelReadLimits saved = ExcelLimits();
    ExcelLimits().MaxCells = 1000;
    TXLSXAdapter adapter;
    TFlexCelImport x;
    // The adapter is declared before x and so outlives it.
    x.Adapter = &adapter;
    x.NewFile(1);
    // This value marks the open workbook; finding it after the refusal shows that nothing was
    // replaced.
    x.SetCellValue(1, 1, kw::Variant(QStringLiteral("был")));
    try {
        x.OpenFile(file);
        ADD_FAILURE() << "opened";
    } catch (const EExcelError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Файл слишком велик для чтения: "))) << e.message().toStdString();
    }
    ExcelLimits() = saved;
    EXPECT_EQ(x.CellValue(1, 1).toString(), QStringLiteral("был"));
    // A new workbook has no file name, and the refused file must not lend it one.
    EXPECT_EQ(x.ActiveFileName(), QString());

    // A failed save leaves the old file as it was.
    const QString target = tmp.write(QStringLiteral("old.xlsx"), "old content");
    x.book().sheet(0).setName(QStringLiteral("a:b"));  // a name the file format refuses
    EXPECT_THROW(x.Save(target), kw::Exception);
    EXPECT_EQ(tmp.read(QStringLiteral("old.xlsx")), QByteArray("old content"));
    // The two files are big.xlsx and old.xlsx.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files).size(), 2);  // no temporary file left
}

}  // namespace
