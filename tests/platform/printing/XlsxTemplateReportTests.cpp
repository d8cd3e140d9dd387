// Excel templates filled from datasets and named values; results read back with
// python3-openpyxl (the reader partners use) and, for ".xls", with the office layer.

#include "platform/dataset/ClientDataSet.h"
#include "platform/office/ExcelWorkbook.h"
#include "platform/office/OfficeConverter.h"
#include "platform/office/XlsxPackage.h"
#include "platform/office/XlsxWriter.h"
#include "platform/printing/XlsxTemplateReport.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using kw::office::OfficeConverter;
using kw::printing::XlsxTemplateReport;

namespace {

// Fills workbook templates through XlsxTemplateReport and checks the results cell by cell. For
// each test the fixture has a Python script write a fresh template, then builds a master dataset
// of three goods and a detail dataset of two lines. Results go back through openpyxl as JSON, or
// through the office layer for the old binary format. Row numbers in the expectations follow from
// the template's rows and the number of records, so a change to the script or the datasets shifts
// them. Failing runs must raise a message and leave no output file.
QString fixtureScript()
{
    return kw::test::sourceDir() + QStringLiteral("/tests/platform/printing/make_xlsx_template.py");
}

QByteArray runPython(const QStringList &args)
{
    QProcess p;
    // Debian's python3, which has python3-openpyxl.
    p.start(QStringLiteral("/usr/bin/python3"), args);
    // Two minutes at most. The checks do not stop the caller, which then works with whatever
    // output there was; the script's error text appears in the failure.
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// Every sheet of the workbook as openpyxl sees it: cells with their type, value, bold and
// number format, merged ranges, row heights; and the defined names.
QJsonObject readBack(const QString &path)
{
    // Each cell becomes an array of type, value, bold and number format, so the tests use at(0) to
    // at(3). The workbook is loaded without data_only, which makes openpyxl return formulas as
    // their text, such as "=C5*2", and not as results. Dates are turned into ISO strings because
    // JSON has no type for them.
    const QString script = QStringLiteral(R"(import json, sys, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": {}, "names": {}}
for ws in wb.worksheets:
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None:
                continue
            v = c.value
            if isinstance(v, datetime.datetime):
                v = v.isoformat()
            cells[c.coordinate] = [type(c.value).__name__, v, bool(c.font.b), c.number_format]
    heights = {str(r): d.height for r, d in ws.row_dimensions.items() if d.height}
    out["sheets"][ws.title] = {"cells": cells, "merged": sorted(str(m) for m in ws.merged_cells.ranges),
                               "heights": heights, "print_area": str(ws.print_area)}
for d in wb.defined_names.definedName:
    out["names"][d.name] = d.attr_text
print(json.dumps(out))
)");
    return QJsonDocument::fromJson(runPython({QStringLiteral("-c"), script, path})).object();
}

// Prices are 10.5, 21 and 31.5 for three rows, 63 in total. With rows = 0 the dataset is open but
// empty, which the empty band test relies on.
void makeGoods(TClientDataSet &ds, int rows)
{
    ds.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
    ds.FieldDefs.Add(QStringLiteral("NAME"), ftString, 60);
    ds.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    ds.CreateDataSet();
    // The ampersand and the angle brackets have to be escaped in the sheet's XML; unescaped they
    // would damage it.
    const char *names[] = {"Аспирин", "Бинт & вата", "Йод <5%>"};
    for (int i = 0; i < rows; ++i) {
        ds.Append();
        ds.FieldByName(QStringLiteral("ID")).setAsInteger(i + 1);
        ds.FieldByName(QStringLiteral("NAME")).setAsString(QString::fromUtf8(names[i % 3]));
        ds.FieldByName(QStringLiteral("PRICE")).setAsFloat(10.5 * (i + 1));
        ds.Post();
    }
    // Leaves the dataset on its first record, because appending ends on the last one.
    ds.First();
}

// NOTE fills the second row of the detail band, so each of the two records takes two rows in the
// sheet.
void makeLines(TClientDataSet &ds)
{
    ds.FieldDefs.Add(QStringLiteral("LINE"), ftInteger);
    ds.FieldDefs.Add(QStringLiteral("GOOD"), ftString, 60);
    ds.FieldDefs.Add(QStringLiteral("NOTE"), ftString, 60);
    ds.CreateDataSet();
    for (int i = 0; i < 2; ++i) {
        ds.Append();
        ds.FieldByName(QStringLiteral("LINE")).setAsInteger(i + 1);
        ds.FieldByName(QStringLiteral("GOOD")).setAsString(QStringLiteral("Товар %1").arg(i + 1));
        ds.FieldByName(QStringLiteral("NOTE")).setAsString(QStringLiteral("Прим. %1").arg(i + 1));
        ds.Post();
    }
    ds.First();
}

// A one-sheet template with the given texts in A1, A2 ... written by our own writer.
QString smallTemplate(const kw::test::TempDir &tmp, const QString &name, const QStringList &cells)
{
    const QString path = tmp.file(name);
    kw::office::XlsxWriter w(path);
    for (int i = 0; i < cells.size(); ++i)
        w.writeText(i, 0, cells[i]);
    w.close();
    return path;
}

// A missing sheet or cell gives an undefined value, which reads on as an empty array and an empty
// text. A check against a real text then fails instead of crashing.
QJsonValue cellOf(const QJsonObject &book, const char *sheet, const char *cell)
{
    return book[QStringLiteral("sheets")][QString::fromUtf8(sheet)][QStringLiteral("cells")][QLatin1String(cell)];
}

class XlsxTemplateTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        // Brackets and Cyrillic letters in the name make every test that uses this template
        // exercise such paths as well.
        templ = tmp.file(QStringLiteral("Прайс[Основной].xlsx"));
        runPython({fixtureScript(), templ});
        ASSERT_TRUE(QFileInfo(templ).isFile());
        makeGoods(goods, 3);
        makeLines(lines);
    }
    // The override is static and would otherwise reach the tests that run later and need the
    // converter.
    void TearDown() override { OfficeConverter::setProgramOverride(std::nullopt); }

    // The report gets pointers to the fixture's datasets, so a test that wants another dataset
    // sets it after this call.
    void setValues(XlsxTemplateReport &r)
    {
        r.Dataset = &goods;
        r.SubDataset = &lines;
        r.setValue(QStringLiteral("Фирма"), QStringLiteral("ООО \"Аптека\""));
        // A date given as text must stay text, unlike the typed value that follows.
        r.setValue(QStringLiteral("Дата"), QStringLiteral("01.02.2024"));
        // The fraction is the time of day: 0.4375 of 24 hours is 10.5 hours, shown later as 10:30.
        r.setValue(QStringLiteral("ДатаОбъект"), kw::Variant(kw::TDateTime(kw::TDateTime::encodeDate(2024, 2, 1).value() + 0.4375)));
        r.setValue(QStringLiteral("Current_Date"), kw::Variant(kw::TDateTime::today()));
    }

    QString templ;
    TClientDataSet goods, lines;
};

TEST_F(XlsxTemplateTest, BandsRepeatWithStylesMergesFormulasAndNames)
{
    // Off the first record on purpose: the run walks through all three and has to come back to the
    // second.
    goods.setRecNo(2);
    XlsxTemplateReport r(templ);
    setValues(r);
    const QString out = tmp.file(QStringLiteral("result.xlsx"));
    r.run(out);
    EXPECT_EQ(goods.RecNo(), 2) << "the dataset keeps its position";

    const QJsonObject book = readBack(out);
    const QJsonObject sheet = book[QStringLiteral("sheets")][QStringLiteral("Прайс")].toObject();
    const QJsonObject cells = sheet[QStringLiteral("cells")].toObject();
    // Master band: three rows of ID, NAME (bold), PRICE (its number format), in that order.
    const char *names[] = {"Аспирин", "Бинт & вата", "Йод <5%>"};
    for (int i = 0; i < 3; ++i) {
        // The band is row 5 of the template, so the three records land in rows 5, 6 and 7.
        const QString row = QString::number(5 + i);
        const QJsonArray id = cells[u'A' + row].toArray(), name = cells[u'B' + row].toArray(),
                         price = cells[u'C' + row].toArray();
        EXPECT_EQ(id.at(0).toString(), QStringLiteral("int")) << row.toStdString();
        EXPECT_EQ(id.at(1).toInt(), i + 1);
        EXPECT_EQ(name.at(1).toString(), QString::fromUtf8(names[i]));
        EXPECT_TRUE(name.at(2).toBool()) << "bold follows the copied row";
        EXPECT_DOUBLE_EQ(price.at(1).toDouble(), 10.5 * (i + 1));
        EXPECT_EQ(price.at(3).toString(), QStringLiteral("0.00"));
        // References inside the band move with their copy: row 6 gets =C6*2, not the template's
        // =C5*2.
        EXPECT_EQ(cells[u'D' + row].toArray().at(1).toString(), QStringLiteral("=C%1*2").arg(row));
        EXPECT_EQ(sheet[QStringLiteral("heights")][row].toDouble(), 21) << row.toStdString();
    }
    // The total moved below the band and its range grew to the three rows.
    EXPECT_EQ(cells[QStringLiteral("A8")].toArray().at(1).toString(), QStringLiteral("Итого"));
    EXPECT_EQ(cells[QStringLiteral("C8")].toArray().at(1).toString(), QStringLiteral("=SUM(C5:C7)"));
    // Detail band: two records of two rows, the second row merged; master tags outside
    // their band take the first row.
    EXPECT_EQ(cells[QStringLiteral("A10")].toArray().at(1).toInt(), 1);
    EXPECT_EQ(cells[QStringLiteral("B10")].toArray().at(1).toString(), QStringLiteral("Товар: Товар 1 (Аспирин)"));
    EXPECT_EQ(cells[QStringLiteral("A11")].toArray().at(1).toString(), QStringLiteral("Прим. 1"));
    EXPECT_EQ(cells[QStringLiteral("A12")].toArray().at(1).toInt(), 2);
    EXPECT_EQ(cells[QStringLiteral("A13")].toArray().at(1).toString(), QStringLiteral("Прим. 2"));
    QStringList merged;
    for (const QJsonValue &m : sheet[QStringLiteral("merged")].toArray())
        merged << m.toString();
    // The script sorts the ranges as strings, and a digit sorts before a colon, so A11:B11 and
    // A13:B13 come ahead of A1:C1.
    EXPECT_EQ(merged, (QStringList{QStringLiteral("A11:B11"), QStringLiteral("A13:B13"), QStringLiteral("A1:C1")}));
    // Rows below both bands, their formulas and the print area follow.
    EXPECT_EQ(cells[QStringLiteral("A15")].toArray().at(1).toString(), QStringLiteral("Конец"));
    EXPECT_EQ(cells[QStringLiteral("B15")].toArray().at(1).toString(), QStringLiteral("=A15"));
    EXPECT_TRUE(sheet[QStringLiteral("print_area")].toString().contains(QStringLiteral("$A$1:$D$15")))
        << sheet[QStringLiteral("print_area")].toString().toStdString();

    // Named values: text unquoted, a typed date with a time shown "dd.mm.yyyy hh:mm" in a
    // General cell, today's date "dd.mm.yyyy" (the program's date format), mixed text.
    const QJsonArray text = cells[QStringLiteral("A2")].toArray(), date = cells[QStringLiteral("B2")].toArray(),
                     today = cells[QStringLiteral("C2")].toArray();
    EXPECT_EQ(text.at(0).toString(), QStringLiteral("str"));
    EXPECT_EQ(text.at(1).toString(), QStringLiteral("01.02.2024"));
    EXPECT_EQ(date.at(0).toString(), QStringLiteral("datetime"));
    EXPECT_EQ(date.at(1).toString(), QStringLiteral("2024-02-01T10:30:00"));
    EXPECT_EQ(date.at(3).toString(), QStringLiteral("dd.mm.yyyy hh:mm"));
    EXPECT_EQ(today.at(1).toString(), QDate::currentDate().toString(Qt::ISODate) + QStringLiteral("T00:00:00"));
    EXPECT_EQ(today.at(3).toString(), QStringLiteral("dd.mm.yyyy"));
    // Qt writes the month as MM, while mm would be minutes; in the Excel formats above mm is the
    // month.
    EXPECT_EQ(cells[QStringLiteral("A1")].toArray().at(1).toString(),
              QStringLiteral("Прайс-лист ООО \"Аптека\" на ") + QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));

    // The second sheet is the template's, byte for byte; the workbook recalculates on load.
    kw::office::XlsxPackage before(templ), after(out);
    EXPECT_EQ(before.read(QStringLiteral("xl/worksheets/sheet2.xml")), after.read(QStringLiteral("xl/worksheets/sheet2.xml")));
    // Showing dates in General cells takes formats the template does not have, so the style table
    // has to grow.
    EXPECT_EQ(before.read(QStringLiteral("xl/styles.xml")).size() < after.read(QStringLiteral("xl/styles.xml")).size(), true);
    EXPECT_TRUE(after.read(QStringLiteral("xl/workbook.xml")).contains("fullCalcOnLoad=\"1\""));
}

TEST_F(XlsxTemplateTest, SharedFormulasOfABandAreWrittenPerCell)
{
    // Excel writes a formula filled right as one shared formula; the band copies must each
    // get their own text.
    const QString shared = tmp.file(QStringLiteral("shared.xlsx"));
    {
        kw::office::XlsxPackage pkg(templ);
        QByteArray sheet = pkg.read(QStringLiteral("xl/worksheets/sheet1.xml"));
        const QByteArray before = "<c r=\"D5\"><f>C5*2</f><v></v></c>";
        // The replacement works on the exact bytes of the cell. Without this check a template
        // written differently would pass through unchanged, and the test would no longer cover
        // shared formulas.
        ASSERT_TRUE(sheet.contains(before));
        // D5 holds the formula and its range, E5 only the index of the group. Its text has to be
        // worked out by moving D5's one column to the right: C5*2 becomes D5*2.
        sheet.replace(before, "<c r=\"D5\"><f t=\"shared\" ref=\"D5:E5\" si=\"0\">C5*2</f><v>21</v></c>"
                              "<c r=\"E5\"><f t=\"shared\" si=\"0\"/><v>0</v></c>");
        pkg.replace(QStringLiteral("xl/worksheets/sheet1.xml"), sheet);
        pkg.save(shared);
    }
    XlsxTemplateReport r(shared);
    setValues(r);
    const QString out = tmp.file(QStringLiteral("shared-out.xlsx"));
    r.run(out);
    const QJsonObject book = readBack(out);
    for (int row = 5; row <= 7; ++row) {
        // Kept in named variables so that the pointers from constData stay valid through the
        // checks.
        const QByteArray d = "D" + QByteArray::number(row), e = "E" + QByteArray::number(row);
        EXPECT_EQ(cellOf(book, "Прайс", d.constData()).toArray().at(1).toString(), QStringLiteral("=C%1*2").arg(row));
        EXPECT_EQ(cellOf(book, "Прайс", e.constData()).toArray().at(1).toString(), QStringLiteral("=D%1*2").arg(row));
    }
}

TEST_F(XlsxTemplateTest, EmptyMasterRemovesItsBand)
{
    TClientDataSet none;
    makeGoods(none, 0);
    XlsxTemplateReport r(templ);
    setValues(r);
    // Must come after setValues, which puts the three goods in. The detail dataset stays filled.
    r.Dataset = &none;
    const QString out = tmp.file(QStringLiteral("empty.xlsx"));
    r.run(out);
    const QJsonObject book = readBack(out);
    // The band's single row is gone, so everything below moves up by one: the total from row 6 to
    // row 5.
    EXPECT_EQ(cellOf(book, "Прайс", "A5").toArray().at(1).toString(), QStringLiteral("Итого"));
    // The detail band itself is still filled; a master tag in it has no first record to take and
    // leaves the brackets empty.
    EXPECT_EQ(cellOf(book, "Прайс", "B7").toArray().at(1).toString(), QStringLiteral("Товар: Товар 1 ()"));
    // One row less from the master and two more from the details: 11 - 1 + 2 = 12.
    EXPECT_EQ(cellOf(book, "Прайс", "A12").toArray().at(1).toString(), QStringLiteral("Конец"));
    EXPECT_EQ(cellOf(book, "Прайс", "B12").toArray().at(1).toString(), QStringLiteral("=A12"));
}

TEST_F(XlsxTemplateTest, ABandPastTheLastRowIsRefused)
{
    const QString t = tmp.file(QStringLiteral("low.xlsx"));
    // The band is the last row but one of a sheet. Three goods need rows 1048575 to 1048577, one
    // more than the 1048576 a sheet can have.
    runPython({QStringLiteral("-c"), QStringLiteral(R"PY(import sys, openpyxl
from openpyxl.workbook.defined_name import DefinedName
wb = openpyxl.Workbook()
wb.active.title = "Лист"
wb.active["A1048575"] = "##Dataset##ID"
wb.defined_names.append(DefinedName("__Dataset__", attr_text="'Лист'!$1048575:$1048575"))
wb.save(sys.argv[1])
)PY"),
               t});
    XlsxTemplateReport r(t);
    r.Dataset = &goods;
    const QString out = tmp.file(QStringLiteral("low-out.xlsx"));
    try {
        r.run(out);
        ADD_FAILURE();
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Шаблон %1: заполненный лист Лист не помещается в 1048576 строк").arg(t));
    }
    // The refusal must leave nothing under the target's name, not even a partly filled workbook.
    EXPECT_FALSE(QFileInfo::exists(out));
}

TEST_F(XlsxTemplateTest, FirstSheetAsDelimitedText)
{
    // The file name's ending alone chooses the format: semicolons for .csv, tabs for .txt. The
    // prices are compared only up to the whole number, which leaves the decimal separator and the
    // digits after it open.
    const struct
    {
        const char *name;
        const char *row5;
    } cases[] = {{"out.csv", "1;Аспирин;10"}, {"out.txt", "1\tАспирин\t10"}};
    for (const auto &c : cases) {
        XlsxTemplateReport r(templ);
        setValues(r);
        const QString out = tmp.file(QString::fromUtf8(c.name));
        r.run(out);
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.name;
        // The text is in the Windows-1251 code page with CRLF line ends. This list hides the
        // fixture's dataset of the same name, which setValues has already used above.
        const QStringList lines = kw::fromWin1251(f.readAll()).split(QStringLiteral("\r\n"));
        // Makes the indexes below valid. They count from 0, so lines[4] is sheet row 5 and
        // lines[7] is row 8, the total.
        ASSERT_GT(lines.size(), 8) << c.name;
        EXPECT_TRUE(lines[4].startsWith(QString::fromUtf8(c.row5))) << lines[4].toStdString();
        EXPECT_TRUE(lines[7].startsWith(QStringLiteral("Итого"))) << lines[7].toStdString();
    }
}

TEST_F(XlsxTemplateTest, UnknownNamesRaiseWithTheTag)
{
    const char *tags[] = {"##Dataset##NOPE", "Итог: #.Нет такого#", "##Goods##ID", "##Dataset## пусто"};
    // What the message has to quote for the tag at the same index: the tag alone, without the text
    // around it, so "Итог: " and " пусто" are dropped. The cases are an unknown field, an unknown
    // value, an unknown dataset and a dataset tag without a field.
    const char *named[] = {"##Dataset##NOPE", "#.Нет такого#", "##Goods##ID", "##Dataset##"};
    for (size_t i = 0; i < std::size(tags); ++i) {
        const QString t = smallTemplate(tmp, QStringLiteral("bad%1.xlsx").arg(i), {QString::fromUtf8(tags[i])});
        XlsxTemplateReport r(t);
        r.Dataset = &goods;
        const QString out = tmp.file(QStringLiteral("bad%1-out.xlsx").arg(i));
        try {
            r.run(out);
            // Records the failure and goes on, so one accepted tag does not hide the result of the
            // others.
            ADD_FAILURE() << tags[i];
        } catch (const kw::Exception &e) {
            // The two-argument arg fills both places in one pass, so a percent sign in the path
            // cannot be taken for a placeholder.
            EXPECT_EQ(e.message(), QStringLiteral("Шаблон %1: неизвестное имя %2").arg(t, QString::fromUtf8(named[i])));
        }
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

TEST_F(XlsxTemplateTest, BadTemplatesAndOutputsLeaveNoFile)
{
    const QString out = tmp.file(QStringLiteral("out.xlsx"));
    // Gives the message of a failed run, or an empty string when the run succeeds. The checks
    // below look for a non-empty text, so an unexpected success fails them too.
    const auto message = [&](const QString &t, const QString &target) {
        XlsxTemplateReport r(t);
        setValues(r);
        try {
            r.run(target);
        } catch (const kw::Exception &e) {
            return e.message();
        }
        return QString();
    };
    const QString missing = tmp.file(QStringLiteral("нет.xlsx"));
    EXPECT_EQ(message(missing, out), QStringLiteral("Файл %1 не найден.").arg(missing));
    QByteArray broken;
    {
        QFile f(templ);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // A zip archive keeps its directory at the end, so the first 600 bytes look like a
        // workbook at the start but cannot be opened.
        broken = f.readAll().left(600);
    }
    const QString damaged = tmp.write(QStringLiteral("broken.xlsx"), broken);
    EXPECT_TRUE(message(damaged, out).startsWith(QStringLiteral("Не могу прочитать книгу Excel"))) << message(damaged, out).toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));

    // An output folder that cannot be written: the message names the file.
    const QString locked = tmp.file(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    // Mode 0500 lets the owner list and enter the folder but not create files in it. It is set
    // back to 0700 afterwards so that the temporary folder can be removed.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0500), 0);
    const QString target = locked + QStringLiteral("/out.xlsx");
    // Root is not held back by permission bits, so as root the write would succeed and the check
    // would mean nothing.
    if (::geteuid() != 0) {
        EXPECT_TRUE(message(templ, target).contains(target)) << message(templ, target).toStdString();
        EXPECT_FALSE(QFileInfo::exists(target));
    }
    ::chmod(QFile::encodeName(locked).constData(), 0700);
    // Here the folder itself does not exist; the message must again name the file that was asked
    // for.
    const QString noFolder = tmp.file(QStringLiteral("нет/out.xlsx"));
    EXPECT_TRUE(message(templ, noFolder).contains(noFolder)) << message(templ, noFolder).toStdString();
    // Looks for leftovers of the failed runs in the test's own folder; subfolders are not
    // searched.
    EXPECT_TRUE(QDir(tmp.path()).entryList({QStringLiteral("*.part")}).isEmpty());
}

TEST_F(XlsxTemplateTest, Excel97TemplateFillsIntoExcel97)
{
    // The Excel 97-2003 form of the template, as LibreOffice saves it.
    const QString xls = tmp.file(QStringLiteral("Прайс[97].xls"));
    QString why;
    // Uses the real converter, so this test needs an installed LibreOffice.
    ASSERT_TRUE(OfficeConverter::convert(templ, QStringLiteral("xls"), xls, &why)) << why.toStdString();
    XlsxTemplateReport r(xls);
    setValues(r);
    const QString out = tmp.file(QStringLiteral("result.xls"));
    r.run(out);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Shows that the binary format was really written: an .xlsx under this name would be a zip and
    // begin with PK.
    EXPECT_EQ(f.read(4), QByteArray("\xD0\xCF\x11\xE0", 4));
    f.close();
    auto book = kw::office::OpenExcelWorkbook(out);
    const kw::office::ExcelSheet sheet = book->readSheet(0);
    for (int i = 0; i < 3; ++i) {
        // storedValue counts rows and columns from 1, so (5 + i, 1) is cell A5, A6 or A7 and
        // column 3 is the price.
        EXPECT_DOUBLE_EQ(sheet.storedValue(5 + i, 1).toDouble(), i + 1);
        EXPECT_DOUBLE_EQ(sheet.storedValue(5 + i, 3).toDouble(), 10.5 * (i + 1));
    }
    EXPECT_EQ(sheet.storedValue(8, 1).toString(), QStringLiteral("Итого"));
    // LibreOffice computed the grown total while converting.
    EXPECT_DOUBLE_EQ(sheet.storedValue(8, 3).toDouble(), 63);
    EXPECT_EQ(sheet.storedValue(11, 1).toString(), QStringLiteral("Прим. 1"));
    // The same template read from the xlsx the converter wrote (shared strings) into ".xlsx".
    const QString viaXlsx = tmp.file(QStringLiteral("result97.xlsx"));
    // A new report is set up for the second output from the same .xls, so nothing is carried over
    // from the first run.
    XlsxTemplateReport again(xls);
    setValues(again);
    again.run(viaXlsx);
    const QJsonObject back = readBack(viaXlsx);
    EXPECT_EQ(cellOf(back, "Прайс", "B7").toArray().at(1).toString(), QStringLiteral("Йод <5%>"));
    EXPECT_EQ(cellOf(back, "Прайс", "C8").toArray().at(1).toString(), QStringLiteral("=SUM(C5:C7)"));
}

TEST_F(XlsxTemplateTest, Excel97WithoutLibreOfficeSaysSoAndWritesNothing)
{
    const QString xls = tmp.file(QStringLiteral("t.xls"));
    // Has to come before the override, because making the .xls needs the converter that the rest
    // of the test does without.
    ASSERT_TRUE(OfficeConverter::convert(templ, QStringLiteral("xls"), xls));
    OfficeConverter::setProgramOverride(QString());
    // One case for each direction: an old-format template into .xlsx, then an .xlsx template into
    // the old format. Each message must name the file that is in the old format, the source in the
    // first case and the target in the second.
    const struct
    {
        QString source, target, start;
    } cases[] = {
        {xls, tmp.file(QStringLiteral("a.xlsx")),
         QStringLiteral("Шаблон %1 в формате Excel 97-2003: для него нужна программа LibreOffice (LibreOffice не установлен)").arg(xls)},
        {templ, tmp.file(QStringLiteral("b.xls")),
         QStringLiteral("Файл %1 в формате Excel 97-2003: для него нужна программа LibreOffice").arg(tmp.file(QStringLiteral("b.xls")))},
    };
    for (const auto &c : cases) {
        XlsxTemplateReport r(c.source);
        setValues(r);
        try {
            r.run(c.target);
            ADD_FAILURE() << c.target.toStdString();
        } catch (const kw::Exception &e) {
            // Only the start is fixed, so the message may go on after it.
            EXPECT_TRUE(e.message().startsWith(c.start)) << e.message().toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(c.target));
    }
}

}  // namespace
