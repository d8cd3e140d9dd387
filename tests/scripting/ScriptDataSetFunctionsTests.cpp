// The dataset tools of scripts: reading text, XML and Excel files into client
// datasets, saving datasets to strings, text and Excel, arrays, appending,
// copying with the pairing window, from the program's script dialects.
#include "scripting/FastScriptUnit.h"
#include "scripting/FsFuncUnit.h"
#include "ScriptRunResult.h"

#include "grids/kwCopyTable2TableForm.h"
#include "grids/ReadTableForm.h"
#include "grids/ReadTableUnit.h"
#include "grids/kwCopyTable2TableUnit.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/CodePages.h"
#include "platform/widgets/Dialogs.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using kw::Variant;

// Runs short script programs against files in a temporary folder and checks the text each program
// leaves in its variable R. A test first writes its input with writeText(), then queues an answer
// for each modal window the script will open, and only then calls run(), because the windows open
// and close inside that call. run() builds a new engine for each program, so script variables do
// not carry over, while files in the folder and the preset settings do. SetUp() and TearDown()
// redirect and restore the global preset locations around each test.
class ScriptDataSetFunctionsTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        InstallScriptHost();
        // The shared preset folder and the settings file are process-wide, so they are pointed
        // into the temporary folder to keep presets of the machine out of the results.
        Tab2TabCommonDir = tmp.file(QStringLiteral("shared"));
        SetReadTablesIniFileName(tmp.file(QStringLiteral("readtables.ini")));
    }
    void TearDown() override
    {
        // An answer that a failed test left in the queue would otherwise be given to the first
        // window of the next test.
        kw::widgets::clearModalAnswers();
        // The temporary folder goes away with the test, so the globals must not keep paths into
        // it.
        SetReadTablesIniFileName(QString());
        Tab2TabCommonDir.clear();
    }
    QString run(const QString &program, const QString &dialect = QStringLiteral("PascalScript"))
    {
        TMyFastScript s;
        s.SyntaxType = dialect;
        // Programs use Dir without declaring it, so it has to be set before they are run.
        s.SetVariable(QStringLiteral("Dir"), Variant(tmp.path()), QStringLiteral("String"));
        return kw::test::runForR(s, program);
    }
    // Text files of this program's users are in Windows-1251.
    void writeText(const QString &name, const char *utf8) { write(name, kw::toWin1251(QString::fromUtf8(utf8))); }
    // The ASSERT leaves only this helper, not the calling test. The destructor of QFile closes the
    // file, so the bytes are on disk before a script opens it.
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(tmp.file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

// A title line and three rows with decimal commas. The tests count on the order: Аспирин is the
// first row and Вата the last, with 3 rows and 3 fields in all.
const char *kGoods = "CODE\tNAME\tPRICE\n1\tАспирин\t12,5\n2\tБинт\t3\n3\tВата\t7,25\n";

TEST_F(ScriptDataSetFunctionsTest, ReadTxtTakesTabsByDefaultAndSavesBackToAString)
{
    writeText(QStringLiteral("goods.txt"), kGoods);
    // R holds three exports divided by '|': all fields, then two field lists, one with a semicolon
    // and one with a comma. The status text before the first export ends with #10, so it can be
    // cut off as a line of its own.
    const QString r = run(QStringLiteral(
        "var R: string; D: TClientDataSet;\nbegin\n  D := TClientDataSet.Create(nil);\n"
        "  R := BoolToStr(ReadTXT(D, Dir + '/goods.txt'), True) + ' ' + IntToStr(D.RecordCount) + ' ' + IntToStr(D.FieldCount);\n"
        "  D.First;\n  R := R + ' ' + D.FieldByName('NAME').AsString + #10;\n"
        "  R := R + SaveDatasetToString1(D, '') + '|' + SaveDatasetToString1(D, 'NAME;CODE') + '|' + SaveDatasetToString1(D, 'CODE,NAME');\nend."));
    const QStringList parts = r.split(u'|');
    ASSERT_EQ(parts.size(), 3) << r.toStdString();
    EXPECT_TRUE(parts[0].startsWith(QStringLiteral("True 3 3 Аспирин\n"))) << r.toStdString();
    // Dropping the first line removes the status text. Both line endings are accepted, and the
    // empty piece after the last line is skipped.
    const QStringList all = parts[0].section(u'\n', 1).split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    // Four lines are the titles and three rows, so all[2] is the second row of data.
    ASSERT_EQ(all.size(), 4) << r.toStdString();
    EXPECT_EQ(all[0], QStringLiteral("CODE\tNAME\tPRICE"));
    // Only the first two columns are compared, which leaves the text form of the price open.
    EXPECT_EQ(all[2].section(u'\t', 0, 1), QStringLiteral("2\tБинт"));
    // The columns follow the order of the list, not that of the dataset.
    EXPECT_TRUE(parts[1].startsWith(QStringLiteral("NAME\tCODE"))) << parts[1].toStdString();
    // The line break right after NAME matters: it proves that PRICE was left out.
    EXPECT_TRUE(parts[2].startsWith(QStringLiteral("CODE\tNAME\r\n")) || parts[2].startsWith(QStringLiteral("CODE\tNAME\n")))
        << parts[2].toStdString();
}

TEST_F(ScriptDataSetFunctionsTest, ReadersReportBadInput)
{
    struct Case
    {
        const char *call;
        const char *message;
    };
    // In the second case the file is missing too, yet the typecast error is expected, so the
    // dataset argument must be checked before the file is looked for.
    const Case cases[] = {
        {"ReadTXT(D, Dir + '/none.txt')", "Файл не найден"},
        {"ReadTXT(L, Dir + '/none.txt')", "Invalid class typecast"},
        {"ReadXML(nil, Dir + '/none.xml')", "Не задан набор данных"},
        {"ReadTXTList(D, nil)", "Не задан список строк"},
    };
    for (const Case &c : cases) {
        // Both D and L are created for each case, so one program text serves calls that use either
        // of them.
        const QString r = run(QStringLiteral("var R: string; D: TClientDataSet; L: TStringList;\nbegin\n  D := TClientDataSet.Create(nil);\n"
                                             "  L := TStringList.Create;\n  R := BoolToStr(%1, True);\nend.")
                                  .arg(QString::fromUtf8(c.call)));
        // An exception that leaves the script comes back as text beginning with "Error: ". Without
        // the prefix check, the message alone could also match an ordinary result.
        EXPECT_TRUE(r.startsWith(QStringLiteral("Error: ")) && r.contains(QString::fromUtf8(c.message))) << c.call << " " << r.toStdString();
    }
}

TEST_F(ScriptDataSetFunctionsTest, ReadTableFromParamsTakesEachArgumentInItsPlace)
{
    writeText(QStringLiteral("goods.csv"), "CODE;NAME\n1;Аспирин\n2;Бинт\n");
    // Three arguments: the file's kind chooses the reader (a packet file here).
    EXPECT_EQ(run(QStringLiteral("var R: string; D, E: TClientDataSet;\nbegin\n  D := TClientDataSet.Create(nil);\n"
                                 "  ReadTXT(D, Dir + '/goods.csv', ';');\n  D.SaveToFile(Dir + '/goods.xml', 1);\n"
                                 "  E := TClientDataSet.Create(nil);\n"
                                 "  R := BoolToStr(ReadTableFromParams(E, Dir + '/goods.xml', ''), True) + ' ' + IntToStr(E.RecordCount);\n"
                                 "  R := R + ' ' + BoolToStr(ReadTableFromParams(E, Dir + '/goods.csv', ''), True);\nend.")),
              "True 2 False");
    // The delimited-text driver with its delimiter, header and skipped rows.
    EXPECT_EQ(run(QStringLiteral("var R: string; D: TClientDataSet;\nbegin\n  D := TClientDataSet.Create(nil);\n"
                                 "  R := BoolToStr(ReadTableFromParams(D, Dir + '/goods.csv', '', '', '', 5, 1, 0, False, 0, '', False, ';'), True);\n"
                                 "  D.Last;\n  R := R + ' ' + IntToStr(D.RecordCount) + ' ' + D.FieldByName('NAME').AsString;\nend.")),
              QStringLiteral("True 2 Бинт"));
    // A missing file raises an error, whereas the existing csv file read above without a driver
    // only gives False.
    EXPECT_TRUE(run(QStringLiteral("var R: string; D: TClientDataSet;\nbegin\n  D := TClientDataSet.Create(nil);\n"
                                   "  ReadTableFromParams(D, Dir + '/none.csv', '');\nend."))
                    .contains(QStringLiteral("не найден")));

    // A preset's stored parameters take the place of the explicit ones.
    const QString preset = QStringLiteral("s") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    TMemIniFile ini;
    TReadTableParams p;
    // The script below passes 7 where the call above passed 5, and no delimiter, so a correct read
    // has to come from these stored values.
    p.Driver = rtdDelimitedText;
    p.Decode = ctNone;
    p.Delimiter = QStringLiteral(";");
    // The parameters are written for the same file path that the script later reads.
    WriteTableParamsToIni(ini, p, tmp.file(QStringLiteral("goods.csv")));
    SaveTab2TabVariantIni(preset, ini);
    const QString r = run(QStringLiteral("var R: string; D: TClientDataSet;\nbegin\n  D := TClientDataSet.Create(nil);\n"
                                         "  R := BoolToStr(ReadTableFromParams(D, Dir + '/goods.csv', '%1', '', '', 7), True);\n"
                                         "  R := R + ' ' + IntToStr(D.FieldCount) + ' ' + IntToStr(D.RecordCount);\nend.")
                              .arg(preset));
    // The preset is saved in the local folder, which SetUp() does not redirect, so it is deleted
    // by hand. Its random name keeps it from overwriting a preset already there.
    QFile::remove(GetLocalTab2TabDir() + preset + QStringLiteral(".ini"));
    // Two fields show that the line was split at the stored semicolon.
    EXPECT_EQ(r, QStringLiteral("True 2 2"));
}

TEST_F(ScriptDataSetFunctionsTest, TheReadingDialogHandsTheChosenPresetBack)
{
    writeText(QStringLiteral("goods.txt"), kGoods);
    // Each run opens two windows, one for ReadTable1 and one for ReadTable, so two answers must be
    // queued in that order. ReadTable1 gets the variable V and can change it; ReadTable gets a
    // literal.
    const QString program = QStringLiteral(
        "var R, V: string; D: TClientDataSet;\nbegin\n  D := TClientDataSet.Create(nil);\n  V := 'старый';\n"
        "  R := BoolToStr(ReadTable1(D, Dir + '/goods.txt', '', '', 'script', V), True) + ' ' + V + ' ' + IntToStr(D.RecordCount);\n"
        "  R := R + ' ' + BoolToStr(ReadTable(D, Dir + '/goods.txt', '', '', 'script', 'другой'), True);\nend.");
    kw::widgets::pushModalAnswer([](QDialog *d) {
        auto *f = dynamic_cast<TReadTableForm *>(d);
        ASSERT_NE(f, nullptr);
        // The name typed here is the one expected back in V.
        f->EditVarName->setEditText(QStringLiteral("новый"));
        // The file is opened in the window first, and only then is the choice confirmed.
        f->BtnOpen->click();
        f->BtnOk->click();
    });
    kw::widgets::pushModalAnswer([](QDialog *d) { d->reject(); });
    // The last False belongs to the second window, which was rejected. The 3 is counted before
    // that window opens.
    EXPECT_EQ(run(program), QStringLiteral("True новый 3 False"));
    // Cancelled, the variable keeps its preset.
    kw::widgets::pushModalAnswer([](QDialog *d) { d->reject(); });
    kw::widgets::pushModalAnswer([](QDialog *d) { d->reject(); });
    // Nothing was read in this run, so the new dataset reports 0 records.
    EXPECT_EQ(run(program), QStringLiteral("False старый 0 False"));
}

TEST_F(ScriptDataSetFunctionsTest, ExcelWrittenByScriptsReadsBack)
{
    writeText(QStringLiteral("goods.txt"), kGoods);
    // Only CODE and NAME are written, so 2 fields come back instead of 3. Finding the field NAME
    // in E shows that the title row was written and then read as field names, not as a fourth
    // record.
    EXPECT_EQ(run(QStringLiteral("var R: string; D, E: TClientDataSet;\nbegin\n  D := TClientDataSet.Create(nil);\n"
                                 "  ReadTXT(D, Dir + '/goods.txt');\n"
                                 "  SaveDatasetToExcel1(Dir + '/goods.xlsx', D, 'CODE;NAME', nil, False, False, True, True);\n"
                                 "  E := TClientDataSet.Create(nil);\n"
                                 "  R := BoolToStr(ReadXLS(E, Dir + '/goods.xlsx', False, True, 0, False, '', '', False), True);\n"
                                 "  E.Last;\n  R := R + ' ' + IntToStr(E.RecordCount) + ' ' + IntToStr(E.FieldCount) + ' ' + E.FieldByName('NAME').AsString;\nend.")),
              QStringLiteral("True 3 2 Вата"));
}

TEST_F(ScriptDataSetFunctionsTest, ArraysAppendsTextFilesAndCopies)
{
    writeText(QStringLiteral("goods.txt"), kGoods);
    // The first array is indexed by field, then row: A[1, 2] is NAME of the third row, Вата. With
    // False the order turns round: high bounds 2 and 0 mean three rows of one field, and A[2, 0]
    // is Вата again. ReadDataSet fills E with 3 rows, and TableAppend adds the same 3 to make 6.
    EXPECT_EQ(run(QStringLiteral("var R: string; D, E: TClientDataSet; A: Variant;\nbegin\n  D := TClientDataSet.Create(nil);\n"
                                 "  ReadTXT(D, Dir + '/goods.txt');\n"
                                 "  A := ReadDataSetToArray(D);\n  R := IntToStr(VarArrayHighBound(A, 1)) + IntToStr(VarArrayHighBound(A, 2)) + A[1, 2];\n"
                                 "  A := ReadDataSetToArray(D, False, 'NAME');\n  R := R + ' ' + IntToStr(VarArrayHighBound(A, 1)) + IntToStr(VarArrayHighBound(A, 2)) + A[2, 0];\n"
                                 "  E := TClientDataSet.Create(nil);\n  ReadDataSet(E, D, Null);\n  R := R + ' ' + IntToStr(E.RecordCount);\n"
                                 "  TableAppend(E, D);\n  R := R + ' ' + IntToStr(E.RecordCount);\n"
                                 "  SaveDatasetToTxt1(Dir + '/out.txt', D, 'NAME');\n  R := R + ' ' + BoolToStr(Length(FileToString(Dir + '/out.txt')) > 0, True);\nend.")),
              QStringLiteral("22Вата 20Вата 3 6 True"));
}

TEST_F(ScriptDataSetFunctionsTest, CopyTab2TabPairsThroughTheWindowAndACancelReturnsFalse)
{
    writeText(QStringLiteral("goods.txt"), kGoods);
    // The destination has a single field, TITLE, which has no namesake in the source, so the
    // pairing has to be made in the window. V starts as 'нет' to show whether a cancel leaves it
    // alone.
    const QString program = QStringLiteral(
        "var R, V: string; D, E: TClientDataSet;\nbegin\n  D := TClientDataSet.Create(nil);\n  ReadTXT(D, Dir + '/goods.txt');\n"
        "  E := TClientDataSet.Create(nil);\n  E.FieldDefs.Add('TITLE', ftString, 40);\n  E.CreateDataSet;\n  V := 'нет';\n"
        "  R := BoolToStr(CopyTab2Tab(D, E, nil, True, V), True) + ' ' + IntToStr(E.RecordCount) + ' ' + V;\n"
        "  E.First;\n  R := R + ' ' + E.FieldByName('TITLE').AsString;\nend.");
    kw::widgets::pushModalAnswer([](QDialog *d) {
        auto *f = dynamic_cast<TCopyTab2TabForm *>(d);
        ASSERT_NE(f, nullptr);
        // The row is found by its caption, so the test does not depend on the order in which the
        // window lists the fields.
        for (int r = 0; r < f->DestinationRowCount(); ++r)
            if (f->DestinationCaption(r) == QLatin1String("TITLE"))
                f->SetPairing(r, QStringLiteral("NAME"));
        f->BtnOk->click();
    });
    const QString copied = run(program);
    // Only the start and the end are checked, because the value V takes after OK stands between
    // them and is not fixed here.
    EXPECT_TRUE(copied.startsWith(QStringLiteral("True 3 "))) << copied.toStdString();
    EXPECT_TRUE(copied.endsWith(QStringLiteral(" Аспирин"))) << copied.toStdString();
    kw::widgets::pushModalAnswer([](QDialog *d) { d->reject(); });
    // The trailing space is followed by an empty TITLE, since the destination has no rows.
    EXPECT_EQ(run(program), QStringLiteral("False 0 нет "));

    // A data grid over the destination takes the rows as well.
    QString viaGrid = program;
    // The grid variant is made by replacing text in the same program. Each search string must
    // match the program exactly: QString::replace changes nothing and reports nothing when the
    // text is not found.
    viaGrid.replace(QStringLiteral("CopyTab2Tab(D, E, nil, True, V)"), QStringLiteral("CopyTab2Tab(D, G, nil, True, V)"));
    // The grid must be tied to E through its data source before CopyTab2Tab is called, so the
    // lines go in right after the dataset is created.
    viaGrid.replace(QStringLiteral("E.CreateDataSet;\n"),
                    QStringLiteral("E.CreateDataSet;\n  F := TForm.Create(nil);\n  G := TkwDBGrid.Create(F);\n  G.Parent := F;\n"
                                   "  S := TDataSource.Create(F);\n  S.DataSet := E;\n  G.DataSource := S;\n"));
    viaGrid.replace(QStringLiteral("var R, V: string; D, E: TClientDataSet;"),
                    QStringLiteral("var R, V: string; D, E: TClientDataSet; F: TForm; G: TkwDBGrid; S: TDataSource;"));
    kw::widgets::pushModalAnswer([](QDialog *d) {
        auto *f = dynamic_cast<TCopyTab2TabForm *>(d);
        ASSERT_NE(f, nullptr);
        for (int r = 0; r < f->DestinationRowCount(); ++r)
            if (f->DestinationCaption(r) == QLatin1String("TITLE"))
                f->SetPairing(r, QStringLiteral("NAME"));
        f->BtnOk->click();
    });
    const QString gridCopy = run(viaGrid);
    // The count still comes from E although G was passed, so the rows must have reached the
    // dataset behind the grid.
    EXPECT_TRUE(gridCopy.startsWith(QStringLiteral("True 3 "))) << gridCopy.toStdString();
}

TEST_F(ScriptDataSetFunctionsTest, TheOtherDialectsReachTheTools)
{
    writeText(QStringLiteral("goods.txt"), kGoods);
    struct Case
    {
        const char *dialect;
        const char *program;
    };
    // The same task in each syntax: read the file, go to the last row, and join the record count
    // and the name without a space, which gives 3 and Вата.
    const Case cases[] = {
        {"C++Script",
         "string R; TClientDataSet D;\n{\n  D = new TClientDataSet(nil);\n  ReadTXT(D, Dir + \"/goods.txt\");\n"
         "  D.Last;\n  R = IntToStr(D.RecordCount) + D.FieldByName(\"NAME\").AsString;\n}"},
        {"JScript",
         "var R, D;\nD = new TClientDataSet(nil);\nReadTXT(D, Dir + \"/goods.txt\");\nD.Last();\n"
         "R = IntToStr(D.RecordCount) + D.FieldByName(\"NAME\").AsString;"},
        {"BasicScript",
         "dim R, D\nD = new TClientDataSet(nil)\nReadTXT(D, Dir + \"/goods.txt\")\nD.Last\n"
         "R = IntToStr(D.RecordCount) + D.FieldByName(\"NAME\").AsString"},
    };
    // The dialect name is printed on failure, since the expected text is the same for each case.
    for (const Case &c : cases)
        EXPECT_EQ(run(QString::fromUtf8(c.program), QString::fromLatin1(c.dialect)), QStringLiteral("3Вата")) << c.dialect;
}

}  // namespace
