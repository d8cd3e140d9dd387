// Workbooks from scripts (TFlexCelImport): a workbook built by a script and read back
// by openpyxl, an openpyxl workbook read by a script, the committed ".xls" price list,
// delimited text, and the registration rules of the class.
#include "scripting/FastScriptUnit.h"
#include "scripting/FsFuncFlexCel.h"
#include "ScriptRunResult.h"

#include "support/QStringPrint.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Runs a Pascal program and gives its variable R ("Error: <message>" when it fails).
QString run(const QString &program)
{
    // A new engine serves each call, so script variables do not pass from one run to the next; a
    // test that needs a workbook again has to save it and open it from disk.
    TMyFastScript s;
    return kw::test::runForR(s, program);
}

// Starts a separate interpreter with the code after "-c", so the first entry of args is
// sys.argv[1] in the Python text. A failed run is recorded as a test failure and gives an empty
// string, and the calling test goes on, so its later comparisons may fail as well; the first
// message holds the cause.
QString python(const QString &code, const QStringList &args)
{
    // Code and paths travel as list entries and not through a shell, so quotes, line breaks and
    // spaces in them need no escaping.
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), code} + args);
    // The limit is 60 seconds. A process that could not start also makes waitForFinished return
    // false, so this branch covers that case too, though stderr is then empty.
    if (!py.waitForFinished(60000) || py.exitCode() != 0) {
        ADD_FAILURE() << py.readAllStandardError().toStdString();
        return {};
    }
    // print ends its output with a newline; trimming it lets callers compare the text exactly.
    return QString::fromUtf8(py.readAllStandardOutput()).trimmed();
}

class ScriptExcelTest : public kw::test::TempDirTest
{
protected:
    // Runs before each test body, so the host is in place by the time body() builds the first
    // engine.
    void SetUp() override { InstallScriptHost(); }

    // Wraps statements in a program whose declarations the tests share: X for the workbook, R for
    // the result, I, J and C for integers and S1 to S3 for strings, some of them passed as output
    // arguments. Callers fill in their file paths first, because the template here replaces its
    // own %1 with the finished text.
    QString body(const QString &text)
    {
        return run(QStringLiteral("var X: TFlexCelImport; R: Variant; I, J, C: Integer; S1, S2, S3: String;\n"
                                  "begin\n%1\nend.")
                       .arg(text));
    }
    QString q(const QString &name) { return u'\'' + tmp.file(name) + u'\''; }
};

// Checks the writing side with an independent reader, so an error that the class makes both when
// writing and when reading still shows. The script sets one value for each feature, Python prints
// what it found as one JSON object, and the expectations below take that object key by key.
TEST_F(ScriptExcelTest, ScriptBuildsAWorkbookThatOpenpyxlReads)
{
    const QString file = tmp.file(QStringLiteral("built.xlsx"));
    // Cell arguments are row first, then column, both from 1: CellValue[2, 3] is C2. ActiveSheet
    // is chosen before the writes because cells, page breaks and the filter go to the active
    // sheet. The 19.5 given with the formula is the result stored beside it, 12.5 + 7.
    const QString r = body(QStringLiteral(
        "X := TFlexCelImport.Create(nil);\n"
        "X.NewFile(2);\n"
        "X.ActiveSheet := 1; X.ActiveSheetName := 'Прайс';\n"
        "X.CellValue[1, 1] := 'Наименование'; X.CellValue[1, 2] := 'Цена'; X.CellValue[1, 3] := 'Дата';\n"
        "X.CellValue[2, 1] := 'Аспирин'; X.CellValue[2, 2] := 12.5; X.CellValue[2, 3] := EncodeDate(2024, 3, 15);\n"
        "X.CellValue[3, 1] := True; X.CellValue[3, 2] := 7;\n"
        "X.AssignCellFormulaX(4, 2, '=B2+B3', 19.5);\n"
        "X.MergeCells(6, 1, 6, 3); X.CellValue[6, 1] := 'Заголовок';\n"
        "X.SetCellComment(2, 1, 'проверено');\n"
        "X.FreezePanes(2, 1);\n"
        "X.SetRowOutlineLevel(2, 3, 1);\n"
        "X.InsertHPageBreak(3); X.InsertVPageBreak(2);\n"
        "X.SetAutoFilter(1, 1, 3);\n"
        "X.ColumnHidden[4] := True;\n"
        "X.SheetZoom := 85;\n"
        "X.ActiveSheet := 2; X.ActiveSheetName := 'Итоги'; X.SetCellString(1, 1, '1234,5');\n"
        "X.Save('%1');\n"
        "R := X.SheetCount;")
                                .arg(file));
    // Stops the test when the script failed, since R then holds "Error: ..." and there may be no
    // file for Python to open.
    ASSERT_EQ(r, QStringLiteral("2"));
    // load_workbook runs without data_only, so B4 comes back as its formula and not as 19.5. The
    // date goes through str() because JSON has no date type; the key c3date holds cell C2.
    const QString out = python(QStringLiteral(R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb['Прайс']
print(json.dumps({
  "sheets": wb.sheetnames,
  "a1": ws['A1'].value, "b2": ws['B2'].value, "c3date": str(ws['C2'].value), "a3": ws['A3'].value,
  "b4": ws['B4'].value, "merged": [str(m) for m in ws.merged_cells.ranges],
  "comment": ws['A2'].comment.text if ws['A2'].comment else None,
  "freeze": ws.freeze_panes, "outline": ws.row_dimensions[2].outline_level,
  "rowbreaks": [b.id for b in ws.row_breaks.brk], "colbreaks": [b.id for b in ws.col_breaks.brk],
  "filter": ws.auto_filter.ref, "hidden": ws.column_dimensions['D'].hidden,
  "zoom": ws.sheet_view.zoomScale, "second": wb['Итоги']['A1'].value}, ensure_ascii=False))
)"),
                             {file});
    // When Python failed, the text is empty and so is the object; the lookups then give default
    // values and the expectations fail without a crash.
    const QJsonObject o = QJsonDocument::fromJson(out.toUtf8()).object();
    EXPECT_EQ(o[u"sheets"].toVariant().toStringList(), (QStringList{QStringLiteral("Прайс"), QStringLiteral("Итоги")}));
    EXPECT_EQ(o[u"a1"].toString(), QStringLiteral("Наименование"));
    EXPECT_EQ(o[u"b2"].toDouble(), 12.5);
    // openpyxl gives a date only for a cell whose number format is a date format, so this checks
    // the format as well as the number; without the format the value would be 45366.
    EXPECT_EQ(o[u"c3date"].toString(), QStringLiteral("2024-03-15 00:00:00"));
    EXPECT_EQ(o[u"a3"].toBool(), true);
    EXPECT_EQ(o[u"b4"].toString(), QStringLiteral("=B2+B3"));
    EXPECT_EQ(o[u"merged"].toVariant().toStringList(), QStringList{QStringLiteral("A6:C6")});
    EXPECT_EQ(o[u"comment"].toString(), QStringLiteral("проверено"));
    // FreezePanes(2, 1) names the first cell that still scrolls, row 2 and column 1, which
    // openpyxl writes as A2: one frozen row and no frozen column.
    EXPECT_EQ(o[u"freeze"].toString(), QStringLiteral("A2"));
    EXPECT_EQ(o[u"outline"].toInt(), 1);
    // value(0) on an empty list gives an invalid variant, which turns into 0, so a lost page break
    // fails the comparison instead of reading past the list.
    EXPECT_EQ(o[u"rowbreaks"].toVariant().toList().value(0).toInt(), 3);
    EXPECT_EQ(o[u"colbreaks"].toVariant().toList().value(0).toInt(), 2);
    // SetAutoFilter was given row 1 and columns 1 to 3 but no last row, so just the fixed
    // beginning of the range is compared.
    EXPECT_TRUE(o[u"filter"].toString().startsWith(QStringLiteral("A1:C"))) << o[u"filter"].toString().toStdString();
    EXPECT_TRUE(o[u"hidden"].toBool());
    EXPECT_EQ(o[u"zoom"].toInt(), 85);
    EXPECT_EQ(o[u"second"].toDouble(), 1234.5);
}

// The opposite direction: openpyxl makes the workbook and the script reads it, then the script
// changes and saves a copy that openpyxl reads again.
TEST_F(ScriptExcelTest, ScriptReadsAnOpenpyxlWorkbook)
{
    const QString file = tmp.file(QStringLiteral("supplier.xlsx"));
    // The result is ignored because the code prints nothing; python() itself reports a failure.
    python(QStringLiteral(R"(
import sys, openpyxl
from openpyxl.comments import Comment
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.pagebreak import Break
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Товары'
ws['A1'] = 'Код'; ws['B1'] = 'Цена'; ws['B2'] = 10; ws['B3'] = 5
ws['B4'] = '=SUM(B2:B3)'
ws['A2'].comment = Comment('скидка', 'отдел')
ws.merge_cells('C5:E7')
ws.freeze_panes = 'B3'
ws.row_breaks.append(Break(id=4))
ws.col_breaks.append(Break(id=3))
ws.auto_filter.ref = 'A1:B4'
wb.defined_names.append(DefinedName('Цены', attr_text="'Товары'!$B$2:$B$4"))
wb.save(sys.argv[1])
)"),
           {file});
    // Joins the answers with '|' so that one comparison covers them. The merged block is asked
    // about through D6 (row 6, column 4), a cell inside it and not its corner.
    const QString r = body(QStringLiteral(
        "X := TFlexCelImport.Create(nil);\n"
        "X.OpenFile('%1');\n"
        "X.GetFrozenPanes(I, J);\n"
        "R := X.ActiveSheetName + '|' + VarToStr(X.CellValue[2, 2]) + '|' + BoolToStr(X.IsFormula[4, 2], True) + '|' +\n"
        "  X.CellFormula[4, 2] + '|' + X.GetCellComment(2, 1) + '|' + X.RangeName[1] + ' ' + IntToStr(X.RangeR1[1]) + ' ' +\n"
        "  IntToStr(X.RangeC1[1]) + ' ' + IntToStr(X.RangeR2[1]) + ' ' + IntToStr(X.RangeC2[1]) + '|' +\n"
        "  IntToStr(X.CellMergeLeft[6, 4]) + IntToStr(X.CellMergeTop[6, 4]) + IntToStr(X.CellMergeRight[6, 4]) +\n"
        "  IntToStr(X.CellMergeBottom[6, 4]) + '|' + IntToStr(I) + ',' + IntToStr(J) + '|' +\n"
        "  BoolToStr(X.HasHPageBreak(4), True) + BoolToStr(X.HasHPageBreak(3), True) + BoolToStr(X.HasVPageBreak(3), True) + '|' +\n"
        "  BoolToStr(X.HasAutoFilter, True);")
                                .arg(file));
    // The name covers rows 2 to 4 of column 2, hence "2 2 4 2". The block C5:E7 gives left 3, top
    // 5, right 5, bottom 7, hence "3557". Panes frozen at B3 give row 3, column 2. Of the row
    // breaks asked about, 4 exists and 3 does not; column break 3 exists.
    EXPECT_EQ(r, QStringLiteral("Товары|10|True|=SUM(B2:B3)|скидка|Цены 2 2 4 2|3557|3,2|TrueFalseTrue|True"));

    // The frozen panes and the named range go back into the file.
    const QString again = tmp.file(QStringLiteral("again.xlsx"));
    ASSERT_EQ(body(QStringLiteral("X := TFlexCelImport.Create(nil); X.OpenFile('%1'); X.GetFrozenPanes(I, J);\n"
                                  "X.FreezePanes(I, J); X.RangeR2[1] := 9; X.Save('%2'); R := 'ok';")
                       .arg(file, again)),
              QStringLiteral("ok"));
    // The apostrophes around the sheet name are removed before comparing, so the file may hold the
    // name quoted or unquoted. The last row is now 9, as the script set through RangeR2.
    EXPECT_EQ(python(QStringLiteral(R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(wb.active.freeze_panes, [d for d in wb.defined_names.definedName if d.name == 'Цены'][0].attr_text.replace("'", ""))
)"),
                     {again}),
              QStringLiteral("B3 Товары!$B$2:$B$9"));
}

TEST_F(ScriptExcelTest, PriceXlsOpensWithoutAnAdapterSetByTheScript)
{
    const QString price = kw::test::sourceDir() + QStringLiteral("/tests/grids/data/price.xls");
    // The script never assigns Adapter, yet expects it to be non-nil once the file is open.
    const QString r = body(QStringLiteral("X := TFlexCelImport.Create(nil); X.OpenFile('%1');\n"
                                          "R := IntToStr(X.SheetCount) + ' ' + VarToStr(X.CellValue[1, 1]) + ' ' + "
                                          "IntToStr(X.MaxRow) + ' ' + BoolToStr(X.IsLoaded, True) + ' ' + "
                                          "BoolToStr(X.Adapter <> nil, True);")
                               .arg(price));
    // The sheet count, first cell and row count are not pinned, so the price list may change; the
    // test needs a run without error and the two final flags, IsLoaded and Adapter.
    EXPECT_FALSE(r.startsWith(QStringLiteral("Error"))) << r.toStdString();
    EXPECT_TRUE(r.endsWith(QStringLiteral(" True True"))) << r.toStdString();
    // A missing file names the file; the open workbook stays.
    const QString missing = body(QStringLiteral("X := TFlexCelImport.Create(nil); X.NewFile(1); X.CellValue[1,1] := 'был';\n"
                                                "try X.OpenFile('%1'); except R := ExceptionMessage; end;\n"
                                                "R := R + '|' + VarToStr(X.CellValue[1, 1]);")
                                     .arg(tmp.file(QStringLiteral("нет.xlsx"))));
    // R gets the message only in the except branch, so finding the file name here also proves that
    // OpenFile raised.
    EXPECT_TRUE(missing.contains(QStringLiteral("нет.xlsx"))) << missing.toStdString();
    EXPECT_TRUE(missing.endsWith(QStringLiteral("|был"))) << missing.toStdString();
}

TEST_F(ScriptExcelTest, DelimitedText)
{
    const QString text = tmp.file(QStringLiteral("out.csv"));
    // The first cell contains the delimiter itself, which forces the field into quotes, and 12.5
    // checks the decimal sign in the text.
    ASSERT_EQ(body(QStringLiteral("X := TFlexCelImport.Create(nil); X.NewFile(1);\n"
                                  "X.CellValue[1, 1] := 'Аспирин; таб.'; X.CellValue[1, 2] := 12.5; X.CellValue[2, 1] := 'x';\n"
                                  "X.SaveAsText('%1', ';'); R := 'ok';")
                       .arg(text)),
              QStringLiteral("ok"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    EXPECT_EQ(QString::fromUtf8(bytes).isEmpty(), false);
    // Compared as bytes because the encoding matters: one byte per Cyrillic letter, quotes around
    // the field with ';', a decimal comma, and CR LF at the end of the row. The second row is not
    // compared.
    EXPECT_TRUE(bytes.startsWith("\"\xc0\xf1\xef\xe8\xf0\xe8\xed; \xf2\xe0\xe1.\";12,5\r\n")) << bytes.toStdString();

    // An empty delimiter is a range error before the file is touched.
    const QDateTime before = QFileInfo(text).lastModified();
    // Without the pause, a rewrite in the same tick of the file clock would leave an equal time
    // and pass unnoticed.
    QThread::msleep(20);
    const QString r = body(QStringLiteral("X := TFlexCelImport.Create(nil); X.OpenText('%1', ''); R := 'opened';").arg(text));
    EXPECT_EQ(r, QStringLiteral("Error: Range check error"));
    // A new QFileInfo reads the time from disk again; an object kept from before could answer from
    // its cache.
    EXPECT_EQ(QFileInfo(text).lastModified(), before);
    // The text reads back (Windows-1251 since it is not UTF-8).
    EXPECT_EQ(body(QStringLiteral("X := TFlexCelImport.Create(nil); X.OpenText('%1', ';');\n"
                                  "R := VarToStr(X.CellValue[1, 1]) + '|' + VarToStr(X.CellValue[1, 2] * 2);")
                       .arg(text)),
              QStringLiteral("Аспирин; таб.|25"));
}

TEST_F(ScriptExcelTest, MembersAsScriptsUseThem)
{
    // Each row is a separate script. Cells count from 1, so CellValue[0, 1] raises, while the
    // merged list counts from 0: one block with right column 4 and bottom row 3 gives "143".
    // $1000000FF is 2^32 + 255, and the palette keeps the low part, 255. C receives the color of
    // the format section used for -5.
    const struct
    {
        const char *body;
        // Text of R after the run, with a decimal comma for real numbers, or "Error: " and the
        // message where the script has to fail.
        const char *expected;
    } rows[] = {
        {"X := TFlexCelImport.Create(nil); C := 0; R := X.FormatValue1904(-5, '0.00;[Red]-0.00', C) + ' ' + IntToStr(C);",
         "-5,00 255"},
        {"X := TFlexCelImport.Create(nil); X.NewFile(1); X.CellValue[2, 2] := 1; "
         "R := BoolToStr(X.IsEmptyRow(1), True) + BoolToStr(X.IsEmptyRow(2), True);",
         "TrueFalse"},
        {"X := TFlexCelImport.Create(nil); X.NewFile(1); I := X.ColumnWidth[2];\n"
         "X.CellValue[1, 2] := 'Очень длинное наименование препарата в прайс-листе'; X.AutofitCol(2, False, 1);\n"
         "R := X.ColumnWidth[2] > 3 * I;",
         "True"},
        {"X := TFlexCelImport.Create(nil); X.NewFile(1); X.SheetZoom := 150; R := X.SheetZoom;", "150"},
        {"X := TFlexCelImport.Create(nil); X.NewFile(1); R := IntToStr(X.DefaultRowHeight) + ' ' + IntToStr(X.DefaultColWidth);",
         "300 2158"},
        {"X := TFlexCelImport.Create(nil); X.NewFile(1); R := X.CellValue[0, 1];",
         "Error: Индекс вне допустимого диапазона"},
        {"X := TFlexCelImport.Create(nil); X.FillPageHeaderFooter('&Lлево&Cцентр&Rправо &P', S1, S2, S3); R := S1 + '|' + S2 + '|' + S3;",
         "лево|центр|право &P"},
        {"X := TFlexCelImport.Create(nil); X.NewFile(1); X.ColorPalette[3] := $1000000FF; R := X.ColorPalette[3];", "255"},
        {"X := TFlexCelImport.Create(nil); X.NewFile(1); R := X.ToOADate(X.FromOADate(45366.5));", "45366,5"},
        {"X := TFlexCelImport.Create(nil); X.NewFile(1); X.SetHyperLink(1, nil); R := VarToStr(X.GetAutoFilterRange) + 'ok';",
         "ok"},
        {"X := TFlexCelImport.Create(nil); X.NewFile(1); X.MergeCells(2, 2, 3, 4); "
         "R := IntToStr(X.CellMergedListCount) + IntToStr(X.CellMergedListRight[0]) + IntToStr(X.CellMergedListBottom[0]);",
         "143"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(body(QString::fromUtf8(row.body)), QString::fromUtf8(row.expected)) << row.body;
    // The engine refuses to assign a property without a setter.
    const QString assigned = body(QStringLiteral("X := TFlexCelImport.Create(nil); X.NewFile(1); X.SheetCount := 5;"));
    // The body assigns nothing to R; the text compared is the error alone.
    EXPECT_EQ(assigned, QStringLiteral("Error: Cannot assign to a read-only property: 'SheetCount'"));
}

TEST_F(ScriptExcelTest, RegistrationKeepsAnEarlierClassAndListsSecondDeclarations)
{
    {
        // A bare engine in its own scope, where the class name is taken before the module is
        // created. The module must leave that class as it found it, without adding members.
        TfsScript s;
        TfsClassVariable *own = s.AddClass(QStringLiteral("TFlexCelImport"), QStringLiteral("TComponent"));
        ASSERT_NE(own, nullptr);
        const auto module = CreateFlexCelScriptModule(&s);
        EXPECT_TRUE(own->Members.empty());
    }
    TMyFastScript s;
    TfsClassVariable *cls = s.FindClass(QStringLiteral("TFlexCelImport"));
    ASSERT_NE(cls, nullptr);
    // Members are counted by hand because Find gives one member for a name, while AutofitRow is
    // declared twice.
    int autofitRows = 0;
    for (const auto &m : cls->Members)
        if (m->upperName == u"AUTOFITROW")
            ++autofitRows;
    EXPECT_EQ(autofitRows, 2);
    // Find gives the declaration with row1 and row2; the one with a single row is looked for in
    // the contents XML that follows.
    EXPECT_TRUE(cls->Find(QStringLiteral("AutofitRow"))->text.contains(QStringLiteral("row1, row2")));
    EXPECT_TRUE(s.ContentsXml().contains(QStringLiteral(
        "procedure AutofitRow(const row: integer; const keepHeightAutomatic: Boolean; const adjustment: double)")));
}

}  // namespace
