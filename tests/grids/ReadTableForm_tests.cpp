// The "Прием файла" dialog driven offscreen with queued answers on real table files: the
// driver chosen by the file's kind, the text presets, the previews, the variants, OK and
// Cancel of ReadTable1, and the local table of ReadTableToBDETable.

#include "core/CheckBDEUnit.h"
#include "core/kwShowHintUnit.h"
#include "grids/ReadTableForm.h"
#include "grids/ReadTableUnit.h"
#include "grids/kwBDE.h"
#include "grids/kwCopyTable2TableForm.h"
#include "grids/kwCopyTable2TableUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/office/XlsxWriter.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/CodePages.h"
#include "platform/tables/Table.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"
#include "support/TempDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kww = kw::widgets;
using kw::test::TempDirTest;

namespace {

// A DBF table of ID (number) and NAME (text) with the given count of rows "Товар <n>".
void writeGoodsDbf(const QString &path, int rows)
{
    // Uses the full path as the table name, with no database name, and states the dBase type
    // outright. The table is closed at the end so that the form can open the file afterwards.
    TTable t;
    t.TableName = path;
    t.TableType = ttDBase;
    t.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 30);
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= rows; ++i) {
        t.Append();
        t.Fields(0)->setAsInteger(i);
        t.Fields(1)->setAsString(QStringLiteral("Товар %1").arg(i));
        t.Post();
    }
    t.Close();
}

// Reads a field of all rows as text by row number, without stepping through the records. The
// dataset must be open and have the field.
QStringList columnOf(TDataSet &ds, const QString &field)
{
    QStringList out;
    for (int r = 0; r < ds.rowCount(); ++r)
        out << ds.rowText(r, ds.FieldByName(field).Index());
    return out;
}

// Empty when no alert is open. Tests call CloseHints() first when an earlier alert could be
// mistaken for the expected one.
QString lastAlert()
{
    const int n = AlertStack().Count();
    return n ? AlertStack().Item(n - 1)->MessageText() : QString();
}

QString lastAlertHeader()
{
    const int n = AlertStack().Count();
    return n ? AlertStack().Item(n - 1)->HeaderText() : QString();
}

QStringList comboItems(QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Fixture that moves what the dialog keeps outside itself into the test's folder: the shared
// variants, the settings file and the temporary files. All three are process-wide, so TearDown()
// has to put them back.
class ReadTableFormTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        InstallBDEHelpers();
        // Variants whose name ends in "-(общ)" are kept under this folder, in Tab2Tab; the tests
        // write such files there by hand before opening the form.
        Tab2TabCommonDir = tmp.file(QStringLiteral("shared"));
        SetReadTablesIniFileName(tmp.file(QStringLiteral("readtables.ini")));
        // Must be read before TMPDIR is replaced below, since TearDown() restores it from here.
        oldTmp_ = qgetenv("TMPDIR");
        workTmp = tmp.file(QStringLiteral("worktmp"));
        QDir().mkpath(workTmp);
        // A folder used for nothing else, so whatever an import forgets to remove shows up in
        // leftInWorkTmp().
        qputenv("TMPDIR", workTmp.toUtf8());
        kww::clearModalAnswers();
        CloseHints();
    }
    void TearDown() override
    {
        CloseHints();
        kww::clearModalAnswers();
        // qgetenv() gives an empty value for a variable that was not set, so in that case it is
        // removed rather than set to an empty string.
        if (oldTmp_.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp_);
        SetReadTablesIniFileName(QString());
        SetBDEVersionProvider(nullptr);
        Tab2TabCommonDir.clear();
    }
    // Names of everything left in the temporary folder, hidden entries and subfolders included;
    // tests expect it to be empty after previews and imports.
    QStringList leftInWorkTmp() const
    {
        return QDir(workTmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    // A price list as the suppliers send it: ";" separated, a header line, Windows-1251.
    QString writeCsv(const QString &name = QStringLiteral("price.csv"))
    {
        // Three goods. The prices have a decimal comma, and one has no decimals at all, so tests
        // can see that the text arrives unchanged.
        return tmp.write(name, kw::toWin1251(u"CODE;NAME;PRICE\r\n1;Аспирин;10,50\r\n2;Бинт;3,20\r\n3;Вата;7\r\n"));
    }

    QString workTmp;
    QByteArray oldTmp_;
};

}  // namespace

// Checks when the file name may change the driver box: a driver that can read the file is kept,
// one that can't is replaced by the usual one for that kind.
TEST_F(ReadTableFormTest, DriverFollowsTheFileKindUnlessAFittingOneIsChosen)
{
    const QString dbf = tmp.file(QStringLiteral("goods.dbf"));
    writeGoodsDbf(dbf, 2);
    const QString csv = writeCsv();
    const QString txt = tmp.write(QStringLiteral("list.txt"), QByteArray("A\tB\r\n1\t2\r\n"));
    struct Case
    {
        QString file;
        int chosen;
        int expected;
    };
    // For a DBF the universal and the Excel driver give way to FoxPro, while the built-in, dBase
    // and ADO ones stay. For texts the delimited driver is the usual one, and the ASCII table
    // driver stays if chosen.
    const Case cases[] = {
        {dbf, rtdUniversal, rtdFoxPro},       {dbf, rtdDbfBuiltIn, rtdDbfBuiltIn}, {dbf, rtdDBase, rtdDBase},
        {dbf, rtdDbfAdo, rtdDbfAdo},          {dbf, rtdExcel, rtdFoxPro},          {csv, rtdUniversal, rtdDelimitedText},
        {csv, rtdAsciiTable, rtdAsciiTable},  {txt, rtdExcel, rtdDelimitedText},   {txt, rtdDelimitedText, rtdDelimitedText},
    };
    for (const Case &c : cases) {
        TReadTableForm form;
        // The driver has to be set before the file name, because setting the name is what starts
        // the decision.
        form.EditDriver->setCurrentIndex(c.chosen);
        form.EditFileName->setText(c.file);
        EXPECT_EQ(form.EditDriver->currentIndex(), c.expected) << c.file.toStdString() << " chosen " << c.chosen;
        EXPECT_TRUE(form.BtnOpen->isEnabled());
    }
    // Changing the driver afterwards is the user's choice: the file's kind no longer decides.
    TReadTableForm form;
    // Here the order is the reverse of the loop above, and the universal driver, which the loop
    // saw replaced for a DBF, stays.
    form.EditFileName->setText(dbf);
    form.EditDriver->setCurrentIndex(rtdUniversal);
    EXPECT_EQ(form.EditDriver->currentIndex(), rtdUniversal);
    // A file that does not exist disables the buttons.
    form.EditFileName->setText(tmp.file(QStringLiteral("missing.dbf")));
    EXPECT_FALSE(form.BtnOpen->isEnabled());
    EXPECT_FALSE(form.BtnOk->isEnabled());
    // The previews have run for every case by now; none may leave a temporary file.
    EXPECT_TRUE(leftInWorkTmp().isEmpty()) << leftInWorkTmp().join(u' ').toStdString();
}

// Three forms show the three outcomes: a .csv without a variant gets the semicolon, a named
// variant blocks the presets, and a .txt gets the tab.
TEST_F(ReadTableFormTest, CsvWithoutVariantGetsTheSemicolonPresetsAndOtherTextsTheTab)
{
    const QString csv = writeCsv();
    TReadTableForm form;
    // The window is not executed; the flag alone makes it count as modal, which the OK button
    // expected below depends on.
    form.setModal(true);
    // Every option is first set to something other than its preset, so that each expectation below
    // shows a real reset and not a default value.
    form.CheckTab->setChecked(true);
    form.CheckNoHeader->setChecked(true);
    form.CheckNullF->setChecked(true);
    form.EditNullFNum->setValue(3);
    form.CheckNoCSVAlgoritm->setChecked(true);
    form.EditNoString->setText(QStringLiteral("Итого"));
    // The path is given in quotation marks, which must not hide the extension or the file from the
    // form.
    form.EditFileName->setText(QStringLiteral("\"") + csv + QStringLiteral("\""));
    EXPECT_EQ(form.EditDriver->currentIndex(), rtdDelimitedText);
    EXPECT_FALSE(form.CheckTab->isChecked());
    EXPECT_EQ(form.EditSymb->currentText(), QStringLiteral(";"));
    EXPECT_FALSE(form.CheckNoHeader->isChecked());
    EXPECT_FALSE(form.CheckNullF->isChecked());
    EXPECT_EQ(form.EditNullFNum->value(), 0);
    EXPECT_FALSE(form.CheckNoCSVAlgoritm->isChecked());
    EXPECT_TRUE(form.EditNoString->text().isEmpty());
    // The panels of a text file; OK only in a modal window once the file can be opened.
    EXPECT_FALSE(form.PanelTXT->isHidden());
    EXPECT_FALSE(form.PanelXLSTXT->isHidden());
    EXPECT_TRUE(form.PanelXLS->isHidden());
    EXPECT_TRUE(form.PanelDBF->isHidden());
    EXPECT_TRUE(form.EditMissRows->isEnabled());
    EXPECT_TRUE(form.BtnOk->isEnabled());

    // With a variant named the presets stay as they are.
    TReadTableForm named;
    // The name has to be entered before the file, as the presets are applied when the file name
    // changes.
    named.EditVarName->setEditText(QStringLiteral("Поставщик"));
    named.EditSymb->setEditText(QStringLiteral("|"));
    named.EditFileName->setText(csv);
    EXPECT_EQ(named.EditSymb->currentText(), QStringLiteral("|"));
    EXPECT_FALSE(named.CheckTab->isChecked());

    // Any other text file: the tab, no delimiter.
    const QString txt = tmp.write(QStringLiteral("list.txt"), QByteArray("A\tB\r\n"));
    TReadTableForm other;
    // Starts from the preset of the other kind, so the change to the tab is visible.
    other.EditSymb->setEditText(QStringLiteral(";"));
    other.EditFileName->setText(txt);
    EXPECT_TRUE(other.CheckTab->isChecked());
    EXPECT_TRUE(other.EditSymb->currentText().isEmpty());
}

// Each control changes the other from its own handler, so the two have to come to rest in a
// consistent state: either the tab is checked or a delimiter is entered.
TEST_F(ReadTableFormTest, DelimiterBoxAndTabOptionClearEachOther)
{
    TReadTableForm form;
    form.CheckTab->setChecked(true);
    // Entering a delimiter takes the tab away, emptying the box brings it back, and checking the
    // tab empties the box.
    form.EditSymb->setEditText(QStringLiteral(","));
    EXPECT_FALSE(form.CheckTab->isChecked());
    form.EditSymb->setEditText(QString());
    EXPECT_TRUE(form.CheckTab->isChecked());
    form.EditSymb->setEditText(QStringLiteral("|"));
    form.CheckTab->setChecked(true);
    EXPECT_TRUE(form.EditSymb->currentText().isEmpty());
}

TEST_F(ReadTableFormTest, TextPreviewShowsTenLinesAndOffersTheirMarksAsDelimiters)
{
    QByteArray data = "CODE\tNAME\tPRICE\r\n";
    for (int i = 1; i <= 14; ++i)
        data += kw::toWin1251(QStringLiteral("%1\tТовар-%1\t%1.5\r\n").arg(i));
    data += "99|x\r\n";  // line 16: beyond the preview, its mark is not offered
    const QString txt = tmp.write(QStringLiteral("goods.txt"), data);
    TReadTableForm form;
    // The goods are written in Windows-1251; the box is set before the file so that the first
    // preview is already decoded with it.
    form.EditDecode->setCurrentIndex(1);
    form.EditFileName->setText(txt);
    const QStringList lines = form.stPreview->toPlainText().split(u'\n');
    // The heading and goods 1 to 9; goods 10 to 14 and the closing line are beyond the limit.
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines.first(), QStringLiteral("CODE\tNAME\tPRICE"));
    EXPECT_EQ(lines.last(), QStringLiteral("9\tТовар-9\t9.5"));
    const QStringList offered = comboItems(form.EditSymb);
    // The marks stand in the order they are met: tab and the line end in the heading, then "-" and
    // "." in the first goods line. Letters and digits are not offered, nor is the "|" of the last
    // line.
    EXPECT_EQ(offered, (QStringList{QStringLiteral("\t"), QStringLiteral("\r"), QStringLiteral("\n"),
                                    QStringLiteral("-"), QStringLiteral(".")}));
    EXPECT_EQ(form.PageControl->currentIndex(), 0);
}

TEST_F(ReadTableFormTest, TablePreviewShowsNamesAndElevenRecords)
{
    const QString dbf = tmp.file(QStringLiteral("goods.dbf"));
    // More rows than the preview takes, so its limit is what decides the count: one line of names
    // and 11 records make 12.
    writeGoodsDbf(dbf, 15);
    TReadTableForm form;
    form.EditDriver->setCurrentIndex(rtdDbfBuiltIn);
    form.EditFileName->setText(dbf);
    const QStringList lines = form.stPreview->toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), 12);
    // Every value has two blanks before it, the first one in the line too.
    EXPECT_EQ(lines[0], QStringLiteral("  ID  NAME"));
    EXPECT_EQ(lines[1], QStringLiteral("  1  Товар 1"));
    EXPECT_EQ(lines[11], QStringLiteral("  11  Товар 11"));
    EXPECT_FALSE(form.PanelDBF->isHidden());
    EXPECT_TRUE(form.PanelTXT->isHidden());
    EXPECT_FALSE(form.EditMissRows->isEnabled());
    // The recoding of the decode box applies to every preview line.
    form.EditDecode->setCurrentIndex(0);  // ANSI->OEM
    const QStringList oem = form.stPreview->toPlainText().split(u'\n');
    ASSERT_EQ(oem.size(), 12);
    // (the memo shows a no-break space as a blank)
    EXPECT_EQ(oem[1], ConversionString(QStringLiteral("  1  Товар 1"), ctAnsi2OEM).replace(QChar(0xA0), u' '));
    // Without this the test would also pass if the conversion left the text as it was.
    EXPECT_NE(oem[1], lines[1]);
}

// A failed load must leave the dialog open, and the same window must then be able to take a good
// file and finish.
TEST_F(ReadTableFormTest, BrokenFileShowsAnAlertAndKeepsTheWindowUsable)
{
    const QString bad = tmp.write(QStringLiteral("broken.xls"), QByteArray("this is no workbook"));
    const QString csv = writeCsv();
    bool stillOpen = false;
    QString alert, header;
    int rowsAfterFix = -1;
    // Runs while ReadTable1() below is waiting in its dialog. The results go into variables
    // outside because the form may be gone once the call returns.
    kww::pushModalAnswer([&](QDialog *d) {
        auto *f = dynamic_cast<TReadTableForm *>(d);
        f->EditFileName->setText(bad);
        EXPECT_EQ(f->EditDriver->currentIndex(), rtdUniversal);  // kept for a workbook
        EXPECT_FALSE(lastAlert().isEmpty());  // the preview's alert
        // Removes the alert of the preview, so that the one read after the click can only come
        // from the failed load.
        CloseHints();
        f->BtnOk->click();  // loads first: the load fails
        // Both are needed: the window is still shown and has not been accepted behind the user's
        // back.
        stillOpen = f->isVisible() && f->result() != QDialog::Accepted;
        alert = lastAlert();
        header = lastAlertHeader();
        f->EditFileName->setText(csv);
        // The second OK loads the good file and closes the window with success, with no separate
        // press of the open button.
        f->BtnOk->click();
        // Taken while the form still exists; -1 tells a table that was not opened from one with no
        // rows.
        rowsAfterFix = f->Table()->Active() ? f->Table()->RecordCount() : -1;
    });
    TClientDataSet cds;
    QString variant;
    EXPECT_TRUE(ReadTable1(&cds, QString(), QString(), QString(), QString(), variant));
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(alert.isEmpty());
    EXPECT_EQ(header, QStringLiteral("Ошибка"));
    EXPECT_EQ(rowsAfterFix, 3);
    EXPECT_EQ(cds.RecordCount(), 3);
}

// Follows an import to its end and then opens the dialog twice more, to see under which key the
// folder was remembered.
TEST_F(ReadTableFormTest, OkCopiesTheTestDataAndRemembersTheFolder)
{
    const QString csv = writeCsv();
    TClientDataSet cds;
    QString variant;
    kww::pushModalAnswer([](QDialog *d) {
        auto *f = dynamic_cast<TReadTableForm *>(d);
        EXPECT_EQ(f->windowTitle(), QStringLiteral("Прием файла"));
        EXPECT_EQ(f->EditDriver->currentIndex(), rtdDelimitedText);
        // Loading the data turns to the second page; OK then hands it to the caller's dataset,
        // which is created by the call, since `cds` has no fields yet.
        f->BtnOpen->click();
        EXPECT_EQ(f->PageControl->currentIndex(), 1);
        f->BtnOk->click();
    });
    ASSERT_TRUE(ReadTable1(&cds, csv, QStringLiteral("RECNO"), QString(), QStringLiteral("prices"), variant));
    ASSERT_TRUE(cds.Active());
    EXPECT_EQ(cds.FieldNames(), (QStringList{QStringLiteral("CODE"), QStringLiteral("NAME"), QStringLiteral("PRICE")}));
    EXPECT_EQ(columnOf(cds, QStringLiteral("NAME")),
              (QStringList{QStringLiteral("Аспирин"), QStringLiteral("Бинт"), QStringLiteral("Вата")}));
    TIniFile ini(tmp.file(QStringLiteral("readtables.ini")));
    // The key is "var" followed by the session name, here "varprices", and its value is the folder
    // of the file without the name.
    EXPECT_EQ(ini.ReadString(QStringLiteral("common"), QStringLiteral("varprices"), QString()), tmp.path());
    EXPECT_TRUE(leftInWorkTmp().isEmpty()) << leftInWorkTmp().join(u' ').toStdString();

    // The next call starts in that folder; a call without a session name has a key of its own.
    kww::pushModalAnswer([&](QDialog *d) {
        auto *f = dynamic_cast<TReadTableForm *>(d);
        // No file name is passed this time, so the folder can only come from the settings file.
        EXPECT_EQ(f->FileInitialDir, tmp.path());
        d->reject();
    });
    EXPECT_FALSE(ReadTable(&cds, QString(), QString(), QString(), QStringLiteral("prices")));
    kww::pushModalAnswer([&](QDialog *d) {
        EXPECT_TRUE(dynamic_cast<TReadTableForm *>(d)->FileInitialDir.isEmpty());
        d->reject();
    });
    // Without a session name the folder stored under "prices" must not be used, which the queued
    // answer checks before it cancels.
    EXPECT_FALSE(ReadTable(&cds));
}

// Loads data and changes the variant in the window before cancelling, so that anything passed on
// too early would show in the caller's variables.
TEST_F(ReadTableFormTest, CancelLeavesTheDatasetAndTheVariantName)
{
    const QString csv = writeCsv();
    TClientDataSet cds;
    // The dataset starts with a field and a row of its own, which must still be there after the
    // call.
    cds.FieldDefs.Add(QStringLiteral("OLD"), ftString, 10);
    cds.CreateDataSet();
    cds.Append();
    cds.Fields(0)->setAsString(QStringLiteral("прежнее"));
    cds.Post();
    QString variant = QStringLiteral("Склад -(общ)");
    kww::pushModalAnswer([](QDialog *d) {
        auto *f = dynamic_cast<TReadTableForm *>(d);
        // The form loads into its own table; the caller's dataset is touched on OK at the
        // earliest.
        f->BtnOpen->click();
        EXPECT_TRUE(f->Table()->Active());
        f->EditVarName->setEditText(QStringLiteral("другой"));
        d->reject();
    });
    EXPECT_FALSE(ReadTable1(&cds, csv, QString(), QString(), QStringLiteral("s"), variant));
    EXPECT_EQ(variant, QStringLiteral("Склад -(общ)"));
    EXPECT_EQ(cds.FieldNames(), QStringList{QStringLiteral("OLD")});
    EXPECT_EQ(columnOf(cds, QStringLiteral("OLD")), QStringList{QStringLiteral("прежнее")});
    // The folder is remembered on OK only, so a cancelled first call does not even create the
    // file.
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("readtables.ini"))));
}

// A variant file holds the options and the field pairs together. Saving the options must rewrite
// the former and leave the latter alone, even if the window knows no pairs.
TEST_F(ReadTableFormTest, SavingOptionsKeepsTheMappingOfTheVariantFile)
{
    const QString csv = writeCsv();
    // The stored driver differs from the one the .csv will select, so the saved file shows that it
    // was really replaced.
    tmp.write(QStringLiteral("shared/Tab2Tab/Аптека.ini"),
              QStringLiteral("[FIELDS]\nЦена=PRICE\nНаименование=NAME\n[common]\ndriver=7\n").toUtf8());
    TReadTableForm form;
    form.EditFileName->setText(csv);
    // The name is typed, not restored: the window holds no pairing of its own.
    form.EditVarName->setEditText(QStringLiteral("Аптека -(общ)"));
    // Both values are set after the file name; otherwise the presets for a .csv would put the
    // semicolon back.
    form.EditSymb->setEditText(QStringLiteral("|"));
    form.EditMissRows->setValue(2);
    // Saving asks for the place first, so the answer must be queued before the click.
    kww::pushModalAnswer([](QDialog *d) {
        auto *p = dynamic_cast<TkwTable2TableConfirmDirTypeForm *>(d);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->RadioCommon->isChecked());  // preset from the suffix
        p->BtnOk->click();
    });
    form.SpeedButtonSetVar->click();
    // Nothing left in the queue proves that the place dialog did appear; its own checks would
    // otherwise not have run.
    EXPECT_EQ(kww::pendingModalAnswers(), 0);
    EXPECT_EQ(lastAlert(), QStringLiteral("Вариант сохранен"));
    TIniFile saved(tmp.file(QStringLiteral("shared/Tab2Tab/Аптека.ini")));
    // The pairs are as they were written above, although FieldList was not restored before saving.
    EXPECT_EQ(saved.ReadString(QStringLiteral("FIELDS"), QStringLiteral("Цена"), QString()), QStringLiteral("PRICE"));
    EXPECT_EQ(saved.ReadString(QStringLiteral("FIELDS"), QStringLiteral("Наименование"), QString()),
              QStringLiteral("NAME"));
    // The driver chosen for the .csv has replaced the 7 stored before.
    EXPECT_EQ(saved.ReadString(QStringLiteral("common"), QStringLiteral("driver"), QString()), QStringLiteral("5"));
    EXPECT_EQ(saved.ReadString(QStringLiteral("txt"), QStringLiteral("delimiter"), QString()), QStringLiteral("|"));
    EXPECT_EQ(saved.ReadString(QStringLiteral("xls_txt"), QStringLiteral("miss_rows"), QString()), QStringLiteral("2"));
    EXPECT_EQ(saved.ReadString(QStringLiteral("common"), QStringLiteral("filename"), QString()), csv);
    // The saved variant is selected and restored: its pairing is the window's now.
    EXPECT_EQ(form.VariantText(), QStringLiteral("Аптека -(общ)"));
    // The pairs come in the order of the file, each as "name=value".
    EXPECT_EQ(form.FieldList, (QStringList{QStringLiteral("Цена=PRICE"), QStringLiteral("Наименование=NAME")}));

    // Cancelling the place dialog saves nothing.
    form.EditSymb->setEditText(QStringLiteral("#"));
    kww::pushModalResult(mrCancel);
    form.SpeedButtonSetVar->click();
    // A new object reads the file afresh; the delimiter must still be "|" and not the "#" typed
    // before cancelling.
    TIniFile again(tmp.file(QStringLiteral("shared/Tab2Tab/Аптека.ini")));
    EXPECT_EQ(again.ReadString(QStringLiteral("txt"), QStringLiteral("delimiter"), QString()), QStringLiteral("|"));
}

// Goes through the three buttons' refusals first, then restores a stored variant and deletes it.
TEST_F(ReadTableFormTest, VariantButtonsRestoreAndDelete)
{
    const QString csv = writeCsv();
    // The values are chosen away from what the .csv would preset, so each check below can only
    // pass if the file was read.
    tmp.write(QStringLiteral("shared/Tab2Tab/Опт.ini"),
              QStringLiteral("[common]\nfilename=/srv/prices/opt.xls\ndriver=7\ndecode=2\n[xls_txt]\nno_header=1\n"
                             "miss_rows=3\n[xls]\nUseFormatCells=2\n[FIELDS]\nКод=CODE\n")
                  .toUtf8());
    TReadTableForm form;
    // Empty box: a warning; an unknown name changes nothing.
    form.SpeedButtonGetVar->click();
    EXPECT_EQ(lastAlert(), QStringLiteral("Не указан вариант загрузки"));
    form.EditVarName->setEditText(QStringLiteral("нет такого"));
    form.SpeedButtonGetVar->click();
    // An unknown name must leave the options alone; the driver is still the one the form started
    // with.
    EXPECT_EQ(form.EditDriver->currentIndex(), rtdUniversal);
    // The name in the box belongs to no stored variant, and deleting treats that like an empty
    // box.
    form.SpeedButtonDelete->click();
    EXPECT_EQ(lastAlert(), QStringLiteral("Не указан вариант, который требуется удалить"));

    // Selecting the entry restores it without running the preview's driver choice.
    form.EditFileName->setText(csv);
    // The .csv entered just before has selected the delimited driver; the variant has to override
    // it without the file's kind deciding again.
    ASSERT_TRUE(form.SelectVariant(QStringLiteral("Опт -(общ)")));
    EXPECT_EQ(form.EditDriver->currentIndex(), rtdExcel);
    EXPECT_EQ(form.EditDecode->currentIndex(), 2);
    EXPECT_TRUE(form.CheckNoHeader->isChecked());
    EXPECT_EQ(form.EditMissRows->value(), 3);
    EXPECT_EQ(form.EditUseFormatCells->currentIndex(), 2);
    // Folder of the stored "filename" entry. It is taken from the text alone, as no such folder is
    // made here.
    EXPECT_EQ(form.FileInitialDir, QStringLiteral("/srv/prices"));
    EXPECT_EQ(form.FieldList, QStringList{QStringLiteral("Код=CODE")});
    // The panels follow the restored driver, though the file in the box is still the .csv. The
    // decode box is disabled for a workbook but keeps its restored value.
    EXPECT_FALSE(form.PanelXLS->isHidden());
    EXPECT_TRUE(form.PanelTXT->isHidden());
    EXPECT_FALSE(form.EditDecode->isEnabled());

    // Deleting removes the file and the entry without a question.
    form.SpeedButtonDelete->click();
    // The file and its entry in the box have to go together; an entry left behind would name a
    // variant that can't be read.
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("shared/Tab2Tab/Опт.ini"))));
    EXPECT_LT(form.EditVarName->findText(QStringLiteral("Опт -(общ)")), 0);
    EXPECT_EQ(kww::pendingModalAnswers(), 0);
}

TEST_F(ReadTableFormTest, StoredVariantIsRestoredAtTheStartAndReturnedOnOk)
{
    // A title line stands before the field names, so the import is right only if the variant's
    // miss_rows=1 is applied: it skips the title and takes "A|B" as the header.
    const QString txt = tmp.write(QStringLiteral("goods.txt"),
                                  kw::toWin1251(u"шапка прайса\r\nA|B\r\n1|Бинт\r\n2|Йод\r\n"));
    tmp.write(QStringLiteral("shared/Tab2Tab/Бар.ini"),
              QStringLiteral("[common]\ndriver=5\ndecode=1\n[txt]\ncheck_tab=0\ndelimiter=|\n[xls_txt]\nmiss_rows=1\n")
                  .toUtf8());
    TClientDataSet cds;
    QString variant = QStringLiteral("Бар -(общ)");
    // The values are checked before any click, so the variant must have been restored by the time
    // the window opens. The delimiter would be empty if the presets for a .txt had won.
    kww::pushModalAnswer([](QDialog *d) {
        auto *f = dynamic_cast<TReadTableForm *>(d);
        EXPECT_EQ(f->EditSymb->currentText(), QStringLiteral("|"));
        EXPECT_EQ(f->EditMissRows->value(), 1);
        f->BtnOk->click();
    });
    ASSERT_TRUE(ReadTable1(&cds, txt, QString(), QString(), QString(), variant));
    EXPECT_EQ(variant, QStringLiteral("Бар -(общ)"));
    // The names show that the title line was skipped and the "|" used; without either there would
    // be other or fewer fields.
    EXPECT_EQ(cds.FieldNames(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(columnOf(cds, QStringLiteral("B")), (QStringList{QStringLiteral("Бинт"), QStringLiteral("Йод")}));
}

TEST_F(ReadTableFormTest, ReadToLocalTableMakesAKwTableInTheFolder)
{
    const QString csv = writeCsv();
    // Only a name at this point: the test does not make the folder, so the call has to.
    const QString folder = tmp.file(QStringLiteral("import"));
    QString variant, table;
    // OK is pressed without loading first, which makes the button load the file itself.
    kww::pushModalAnswer([](QDialog *d) { dynamic_cast<TReadTableForm *>(d)->BtnOk->click(); });
    ASSERT_TRUE(ReadTableToBDETable(folder, csv, QString(), QString(), QString(), variant, table));
    // Both are made absolute, because the returned name and the folder could be written
    // differently.
    EXPECT_EQ(QFileInfo(table).absolutePath(), QFileInfo(folder).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(table).fileName().startsWith(QStringLiteral("kw_"))) << table.toStdString();
    TTable t;
    t.TableName = table;
    t.Open();
    EXPECT_EQ(t.FieldNames(), (QStringList{QStringLiteral("CODE"), QStringLiteral("NAME"), QStringLiteral("PRICE")}));
    // The prices are still text, with the decimal comma and without added decimals.
    EXPECT_EQ(columnOf(t, QStringLiteral("PRICE")),
              (QStringList{QStringLiteral("10,50"), QStringLiteral("3,20"), QStringLiteral("7")}));
    t.Close();

    // Cancelled: no table, an empty name.
    kww::pushModalResult(mrCancel);
    // Filled beforehand so that the emptying by a cancelled call can be seen.
    table = QStringLiteral("прежнее");
    EXPECT_FALSE(ReadTableToBDETable(folder, csv, QString(), QString(), QString(), variant, table));
    EXPECT_TRUE(table.isEmpty());
    // The one file is the table of the first call; the cancelled one added nothing to it.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
}

// Runs each workbook driver with each setting of the cell box on one file, where a price reads
// differently as stored and as shown.
TEST_F(ReadTableFormTest, WorkbookPreviewTakesStoredOrShownCellsByDriverAndSetting)
{
    // 30 rows: a header, then code, name and a price shown with two decimals.
    const QString xlsx = tmp.file(QStringLiteral("price.xlsx"));
    {
        // The writer is closed and destroyed in this block, so the workbook is complete before a
        // form opens it.
        kw::office::XlsxWriter w(xlsx);
        w.addSheet(QStringLiteral("Прайс"));
        const int money = w.addFormat({QStringLiteral("#,##0.00"), false});
        w.writeText(0, 0, u"Код");
        w.writeText(0, 1, u"Наименование");
        w.writeText(0, 2, u"Цена");
        for (int r = 1; r < 30; ++r) {
            w.writeNumber(r, 0, r);
            w.writeText(r, 1, QStringLiteral("Товар %1").arg(r));
            // Row 1 gets 1234.5: "1 234,50" through the format, "1234,5" as stored. A price below
            // a thousand would show the decimals only and not the grouping.
            w.writeNumber(r, 2, 1233.5 + r, money);
        }
        w.close();
    }
    struct Case
    {
        int driver;
        int cells;
        QString firstGoods;
        int lines;
    };
    const QString shown = QStringLiteral("  1  Товар 1  1 234,50");
    const QString stored = QStringLiteral("  1  Товар 1  1234,5");
    // Setting 1 gives stored and 2 gives shown cells with every driver. Setting 0 leaves it to the
    // driver: rtdExcel and rtdExcelCells show, rtdExcelRange takes the stored value. rtdExcel
    // stops at 20 lines, the others at 21, and with setting 1 it puts one blank before a value
    // instead of two.
    const Case cases[] = {
        {rtdExcel, 0, shown, 20},      {rtdExcel, 1, QStringLiteral(" 1 Товар 1 1234,5"), 20},
        {rtdExcel, 2, shown, 20},      {rtdExcelRange, 0, stored, 21},
        {rtdExcelRange, 1, stored, 21}, {rtdExcelRange, 2, shown, 21},
        {rtdExcelCells, 0, shown, 21}, {rtdExcelCells, 1, stored, 21},
        {rtdExcelCells, 2, shown, 21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "driver " << c.driver << " cells " << c.cells);
        TReadTableForm form;
        // Driver and cell setting go in before the file, so the preview made for the file already
        // uses both.
        form.EditDriver->setCurrentIndex(c.driver);
        form.EditUseFormatCells->setCurrentIndex(c.cells);
        form.EditFileName->setText(xlsx);
        // A workbook must not change a driver that can read it; the other checks would otherwise
        // be about a different one.
        ASSERT_EQ(form.EditDriver->currentIndex(), c.driver);
        QStringList lines = form.stPreview->toPlainText().split(u'\n');
        // The thousands may be grouped with a no-break space, which is turned into a plain blank
        // to match the expected text.
        for (QString &l : lines)
            l.replace(QChar(0xA0), u' ');
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines[1], c.firstGoods);
        EXPECT_FALSE(form.PanelXLS->isHidden());
        EXPECT_FALSE(form.EditDecode->isEnabled());
    }
}
