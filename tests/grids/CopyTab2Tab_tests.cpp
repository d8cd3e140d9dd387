// The pairing window driven offscreen with queued answers: copying with typed conversion,
// constants, clearing, filters, variants by caption, drops, and the errors before any window.

#include "grids/kwBDE.h"
#include "grids/kwCopyTable2TableForm.h"
#include "grids/kwCopyTable2TableUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/Exception.h"
#include "platform/tables/Table.h"
#include "platform/widgets/Dialogs.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QLabel>

#include <gtest/gtest.h>

namespace kww = kw::widgets;
using kw::test::TempDirTest;

namespace {

// CODE, NAME, GRP, FLAG: four goods in two groups.
void fillGoods(TClientDataSet &cds)
{
    // The order of these definitions is the column order: the rows below are written by index, and
    // the window lists the source fields in the same order, so CODE is row 0 and FLAG row 3.
    cds.FieldDefs.Add(QStringLiteral("CODE"), ftString, 10);
    cds.FieldDefs.Add(QStringLiteral("NAME"), ftString, 30);
    cds.FieldDefs.Add(QStringLiteral("GRP"), ftString, 5);
    cds.FieldDefs.Add(QStringLiteral("FLAG"), ftString, 10);
    cds.CreateDataSet();
    // The FLAG column mixes a Russian yes, a number, a plain word and an English true, so one
    // source column can exercise several branches of the text conversion.
    const char16_t *rows[][4] = {{u"001", u"Аспирин", u"A", u"ДА"},
                                 {u"002", u"Бинт", u"B", u"7"},
                                 {u"003", u"Вата", u"A", u"abc"},
                                 {u"004", u"Йод", u"B", u"true"}};
    for (const auto &r : rows) {
        cds.Append();
        for (int i = 0; i < 4; ++i)
            cds.Fields(i)->setAsString(QString::fromUtf16(r[i]));
        cds.Post();
    }
    // The appends leave the cursor on the last record; going back gives the tests the same
    // starting position.
    cds.First();
}

// QTY (integer), TITLE (string), PRICE (float), OK (boolean).
void makeTarget(TClientDataSet &cds)
{
    // TITLE must stay second, because several tests write it through Fields(1) instead of by name.
    cds.FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
    cds.FieldDefs.Add(QStringLiteral("TITLE"), ftString, 30);
    cds.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    cds.FieldDefs.Add(QStringLiteral("OK"), ftBoolean);
    cds.CreateDataSet();
}

// Finds a destination row by its exact, case-sensitive caption; the first match wins and -1 means
// there is none. Pairing by caption keeps the tests independent of how the window orders its rows.
int rowOf(TCopyTab2TabForm *f, const QString &caption)
{
    for (int r = 0; r < f->DestinationRowCount(); ++r)
        if (f->DestinationCaption(r) == caption)
            return r;
    return -1;
}

// Collects one column as text through the row view, without moving the cursor. The rows come in
// the order of the view, and a filter that is in force narrows them, which the filter tests use to
// see what is left.
QStringList column(TDataSet &ds, const QString &field)
{
    QStringList out;
    for (int r = 0; r < ds.rowCount(); ++r)
        out << ds.rowText(r, ds.FieldByName(field).Index());
    return out;
}

// Queues an answer for the pairing window: pairs (caption, source text) and presses OK.
void answerPairing(std::vector<std::pair<QString, QString>> pairs, std::function<void(TCopyTab2TabForm *)> more = {})
{
    // The handler runs later, when the window is executed, so pairs and more are captured by
    // value: the arguments of this function are gone by then. Answers are used in the order they
    // were queued, one for each dialog.
    kww::pushModalAnswer([pairs, more](QDialog *d) {
        auto *f = dynamic_cast<TCopyTab2TabForm *>(d);
        // A failed ASSERT returns from this lambda only, not from the test that queued it.
        ASSERT_NE(f, nullptr);
        // The text may name a source field or be a constant: "NAME" copies that field, while "1",
        // which names no field, is written as it stands.
        for (const auto &[caption, text] : pairs)
            f->SetPairing(rowOf(f, caption), text);
        // The extra step runs between pairing and OK, so it can set a filter or read the captions
        // while the window is still open.
        if (more)
            more(f);
        // OK ends the dialog, so it has to come last.
        f->BtnOk->click();
    });
}

// Two things outlive a single test: the global common directory for variants and the queue of
// modal answers. The fixture points the first into the temporary directory and resets both at the
// end.
class CopyTab2TabTest : public TempDirTest
{
protected:
    void SetUp() override { Tab2TabCommonDir = tmp.file(QStringLiteral("shared")); }
    void TearDown() override
    {
        // An answer left over from a failed test would otherwise be given to the first dialog of
        // the next one.
        kww::clearModalAnswers();
        Tab2TabCommonDir.clear();
    }
};

// Checks that a constant reaches all four records and that the field tags report where the values
// came from: 2 for a constant, 1 for a source field, 0 for a field left unpaired.
TEST_F(CopyTab2TabTest, ConstantIntoAnIntegerFieldFillsEveryRecordWithTag2)
{
    TClientDataSet src, dst;
    fillGoods(src);
    makeTarget(dst);
    answerPairing({{QStringLiteral("QTY"), QStringLiteral("1")}, {QStringLiteral("TITLE"), QStringLiteral("NAME")}});
    QString variant;
    ASSERT_TRUE(CopyTab2Tab(&src, &dst, nullptr, false, variant));
    EXPECT_EQ(column(dst, QStringLiteral("QTY")), QStringList(4, QStringLiteral("1")));
    EXPECT_EQ(column(dst, QStringLiteral("TITLE")),
              (QStringList{QStringLiteral("Аспирин"), QStringLiteral("Бинт"), QStringLiteral("Вата"), QStringLiteral("Йод")}));
    EXPECT_EQ(dst.FieldByName(QStringLiteral("QTY")).Tag, 2);
    EXPECT_EQ(dst.FieldByName(QStringLiteral("TITLE")).Tag, 1);
    EXPECT_EQ(dst.FieldByName(QStringLiteral("PRICE")).Tag, 0);
    // The copy must undo each DisableControls it makes, on both sides; otherwise controls bound to
    // these data sets would stop refreshing.
    EXPECT_FALSE(src.ControlsDisabled());
    EXPECT_FALSE(dst.ControlsDisabled());
}

// The same FLAG text is paired with an integer and a boolean field, so the difference in the
// results comes from the destination type alone.
TEST_F(CopyTab2TabTest, TextIsConvertedByTheDestinationFieldType)
{
    TClientDataSet src, dst;
    fillGoods(src);
    makeTarget(dst);
    // The price text is a constant, not a field name: the space between thousands is dropped, the
    // comma is the decimal separator and the trailing unit is ignored, which gives 1234.5.
    answerPairing({{QStringLiteral("QTY"), QStringLiteral("FLAG")},
                   {QStringLiteral("OK"), QStringLiteral("FLAG")},
                   {QStringLiteral("PRICE"), QStringLiteral("1 234,50 руб")}});
    QString variant;
    ASSERT_TRUE(CopyTab2Tab(&src, &dst, nullptr, false, variant));
    // "ДА" 1, "7" 7, "abc" 0, "true" 1.
    EXPECT_EQ(column(dst, QStringLiteral("QTY")),
              (QStringList{QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("0"), QStringLiteral("1")}));
    // The first record holds "ДА", which is the value the boolean check below reads.
    dst.First();
    EXPECT_TRUE(dst.FieldByName(QStringLiteral("OK")).AsBoolean());
    EXPECT_DOUBLE_EQ(dst.FieldByName(QStringLiteral("PRICE")).AsFloat(), 1234.5);
}

TEST_F(CopyTab2TabTest, ClearBeforeOnAClientDataSetKeepsExactlyTheCopiedRows)
{
    TClientDataSet src, dst;
    fillGoods(src);
    makeTarget(dst);
    // Two old rows are put in first: without the clearing the destination would end with six rows
    // instead of four.
    for (int i = 0; i < 2; ++i) {
        dst.Append();
        dst.Fields(1)->setAsString(QStringLiteral("old"));
        dst.Post();
    }
    answerPairing({{QStringLiteral("TITLE"), QStringLiteral("CODE")}});
    QString variant;
    // The fourth argument asks for the destination to be cleared before the copy.
    ASSERT_TRUE(CopyTab2Tab(&src, &dst, nullptr, true, variant));
    EXPECT_EQ(column(dst, QStringLiteral("TITLE")),
              (QStringList{QStringLiteral("001"), QStringLiteral("002"), QStringLiteral("003"), QStringLiteral("004")}));
}

TEST_F(CopyTab2TabTest, ClearBeforeOnALocalTableDeletesByItsQuotedName)
{
    // The apostrophe is the point of the name: a delete statement that pastes the name between
    // single quotes would end at it.
    const QString file = tmp.file(QStringLiteral("o'neil.dbf"));
    {
        // The inner block destroys this table, and so closes the file, before the copy opens the
        // same file through dst.
        TTable t;
        t.TableName = file;
        t.TableType = ttDBase;
        t.FieldDefs.Add(QStringLiteral("TITLE"), ftString, 30);
        t.CreateTable();
        t.Open();
        t.Append();
        t.Fields(0)->setAsString(QStringLiteral("old"));
        t.Post();
    }
    TClientDataSet src;
    fillGoods(src);
    TTable dst;
    // dst is named but not opened: the copy has to open it itself and leave it as it found it.
    dst.TableName = file;
    answerPairing({{QStringLiteral("TITLE"), QStringLiteral("NAME")}});
    QString variant;
    ASSERT_TRUE(CopyTab2Tab(&src, &dst, nullptr, true, variant));
    EXPECT_FALSE(dst.Active());  // closed before, closed after
    dst.Open();
    // The "old" row is gone and the four names are there, so both the delete and the copy reached
    // the file on disk.
    EXPECT_EQ(column(dst, QStringLiteral("TITLE")),
              (QStringList{QStringLiteral("Аспирин"), QStringLiteral("Бинт"), QStringLiteral("Вата"), QStringLiteral("Йод")}));
}

TEST_F(CopyTab2TabTest, FilterChosenInTheWindowCopiesOnlyItsRows)
{
    TClientDataSet src, dst;
    fillGoods(src);
    makeTarget(dst);
    answerPairing({{QStringLiteral("TITLE"), QStringLiteral("NAME")}}, [](TCopyTab2TabForm *f) {
        // Choosing the field is what fills the list of values, so it must come before the value.
        // GRP holds A, B, A, B, which gives two distinct entries besides the empty one.
        f->EditFilterName->setCurrentText(QStringLiteral("GRP"));
        ASSERT_EQ(f->EditFilterValue->count(), 3);  // empty, A, B
        f->EditFilterValue->setCurrentText(QStringLiteral("B"));
    });
    QString variant;
    ASSERT_TRUE(CopyTab2Tab(&src, &dst, nullptr, false, variant));
    EXPECT_EQ(column(dst, QStringLiteral("TITLE")), (QStringList{QStringLiteral("Бинт"), QStringLiteral("Йод")}));
    // The filter is not taken off after the copy: the source keeps showing the chosen group, here
    // 002 and 004.
    EXPECT_TRUE(src.Filtered());
    EXPECT_EQ(src.Filter(), QStringLiteral("[GRP]='B'"));
}

TEST_F(CopyTab2TabTest, FilterValueWithAQuoteStaysOneValue)
{
    TClientDataSet src;
    src.FieldDefs.Add(QStringLiteral("NAME"), ftString, 30);
    src.CreateDataSet();
    // Both values contain quotes that would break a filter text if they were pasted in unchanged.
    // Choosing the first must match exactly one record, not both.
    for (const QString &v : {QStringLiteral("O'Neil"), QStringLiteral("x' or '1'='1")}) {
        src.Append();
        src.Fields(0)->setAsString(v);
        src.Post();
    }
    // A destination entry is written key=caption: the window shows the caption, and the resulting
    // mapping is returned under the key.
    const QStringList dest{QStringLiteral("N=Наименование")};
    QStringList mapping;
    QString field, value, variant;
    kww::pushModalAnswer([](QDialog *d) {
        auto *f = dynamic_cast<TCopyTab2TabForm *>(d);
        f->EditFilterName->setCurrentText(QStringLiteral("NAME"));
        f->EditFilterValue->setCurrentText(QStringLiteral("O'Neil"));
        f->SetPairing(0, QStringLiteral("NAME"));
        f->BtnOk->click();
    });
    // The call returns the choice in its arguments instead of copying: the mapping as key=source,
    // then the filter field and value as they were picked, without quoting.
    ASSERT_TRUE(GetTab2TabMapping(&src, &dest, &mapping, field, value, variant));
    EXPECT_EQ(mapping, QStringList{QStringLiteral("N=NAME")});
    EXPECT_EQ(field, QStringLiteral("NAME"));
    EXPECT_EQ(value, QStringLiteral("O'Neil"));
    // The filter is still in force after the window closes, so the count covers the matching
    // records only.
    EXPECT_EQ(src.RecordCount(), 1);
    EXPECT_EQ(src.Fields(0)->AsString(), QStringLiteral("O'Neil"));
}

// A column whose name holds "]" cannot be written in brackets: the window filters it by the
// column and value themselves, and a later plain column goes back to the filter text.
TEST_F(CopyTab2TabTest, FilterOnAColumnNamedWithABracket)
{
    TClientDataSet src;
    src.FieldDefs.Add(QStringLiteral("Группа [код]"), ftString, 30);
    src.FieldDefs.Add(QStringLiteral("NAME"), ftString, 30);
    src.CreateDataSet();
    // The group value also holds a bracket and a quote, so neither the column name nor the value
    // is plain. Records one and three share it, and the second lies outside the filter.
    for (const auto &[group, name] : {std::pair{u"A]'1", u"Аспирин"}, {u"B", u"Бинт"}, {u"A]'1", u"Вата"}}) {
        src.Append();
        src.Fields(0)->setAsString(QString::fromUtf16(group));
        src.Fields(1)->setAsString(QString::fromUtf16(name));
        src.Post();
    }
    const QStringList dest{QStringLiteral("N=Наименование")};
    QStringList mapping;
    QString field, value, variant;
    kww::pushModalAnswer([](QDialog *d) {
        auto *f = dynamic_cast<TCopyTab2TabForm *>(d);
        f->EditFilterName->setCurrentText(QStringLiteral("Группа [код]"));
        f->EditFilterValue->setCurrentText(QStringLiteral("A]'1"));
        f->SetPairing(0, QStringLiteral("NAME"));
        f->BtnOk->click();
    });
    ASSERT_TRUE(GetTab2TabMapping(&src, &dest, &mapping, field, value, variant));
    EXPECT_EQ(field, QStringLiteral("Группа [код]"));
    EXPECT_EQ(value, QStringLiteral("A]'1"));
    // The rows are read through the filtered view, so the two names show that the filter works
    // even though its column cannot be put in brackets.
    EXPECT_EQ(column(src, QStringLiteral("NAME")), (QStringList{QStringLiteral("Аспирин"), QStringLiteral("Вата")}));

    // The second window starts while the first filter is still on the source. "Бинт" belongs to
    // group B, which that filter hides, so finding it proves the earlier filter was replaced and
    // not combined with the new one.
    kww::pushModalAnswer([](QDialog *d) {
        auto *f = dynamic_cast<TCopyTab2TabForm *>(d);
        f->EditFilterName->setCurrentText(QStringLiteral("NAME"));
        f->EditFilterValue->setCurrentText(QStringLiteral("Бинт"));
        f->SetPairing(0, QStringLiteral("NAME"));
        f->BtnOk->click();
    });
    ASSERT_TRUE(GetTab2TabMapping(&src, &dest, &mapping, field, value, variant));
    EXPECT_EQ(src.Filter(), QStringLiteral("[NAME]='Бинт'"));
    EXPECT_EQ(column(src, QStringLiteral("NAME")), QStringList{QStringLiteral("Бинт")});
}

// Saves a variant from one window and reopens it against a changed list of destinations. Pairings
// are matched by caption, so a row whose caption differs gets nothing, even when its key is the
// same.
TEST_F(CopyTab2TabTest, VariantRestoresOnlyIntoRowsOfTheSameCaption)
{
    TClientDataSet src;
    fillGoods(src);
    QStringList mapping;
    QString field, value;
    QString variant = QStringLiteral("Поставщик");
    const QStringList first{QStringLiteral("C=Код товара"), QStringLiteral("P=Цена"), QStringLiteral("N=Наименование")};
    kww::pushModalAnswer([](QDialog *d) {
        auto *f = dynamic_cast<TCopyTab2TabForm *>(d);
        f->SetPairing(rowOf(f, QStringLiteral("Код товара")), QStringLiteral("CODE"));
        f->SetPairing(rowOf(f, QStringLiteral("Цена")), QStringLiteral("FLAG"));
        f->SetPairing(rowOf(f, QStringLiteral("Наименование")), QStringLiteral("NAME"));
        f->EditVarName->setEditText(QStringLiteral("Поставщик"));
        // The click opens the place dialog from inside this handler, so the answer to that dialog
        // is taken from the queue before the OK click on the next line runs.
        f->SpeedButtonSetVar->click();  // a new name: the place dialog follows
        f->BtnOk->click();
    });
    kww::pushModalAnswer([](QDialog *d) {
        auto *p = dynamic_cast<TkwTable2TableConfirmDirTypeForm *>(d);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->windowTitle(), QStringLiteral("Запрос варианта полей:"));
        // Local is the preselected place, and the database place is disabled because no store is
        // set up in this test.
        EXPECT_TRUE(p->RadioLocal->isChecked());
        EXPECT_FALSE(p->RadioDatabase->isEnabled());
        p->RadioCommon->setChecked(true);
        p->BtnOk->click();
    });
    ASSERT_TRUE(GetTab2TabMapping(&src, &first, &mapping, field, value, variant));
    // The name comes back with a suffix that tells the place, so a variant in the common directory
    // can be told from one of the same name kept elsewhere.
    EXPECT_EQ(variant, QStringLiteral("Поставщик -(общ)"));
    EXPECT_EQ(kww::pendingModalAnswers(), 0);
    // The file is named without the suffix and lies in Tab2Tab under the common directory. Its
    // FIELDS section is keyed by caption, not by the key of the destination entry.
    TIniFile saved(tmp.file(QStringLiteral("shared/Tab2Tab/Поставщик.ini")));
    EXPECT_EQ(saved.ReadString(QStringLiteral("FIELDS"), QStringLiteral("Цена"), QString()), QStringLiteral("FLAG"));

    // The name row's caption has changed: it stays unpaired.
    const QStringList second{QStringLiteral("C=Код товара"), QStringLiteral("P=Цена"), QStringLiteral("N=Название")};
    kww::pushModalAnswer([](QDialog *d) {
        auto *f = dynamic_cast<TCopyTab2TabForm *>(d);
        // The variant string returned by the first call is passed into the second, and that
        // selects the saved variant as the window opens.
        EXPECT_EQ(f->EditVarName->currentText(), QStringLiteral("Поставщик -(общ)"));
        // Restoring a variant does not count as a change, so OK closes the window without asking
        // to save; no second answer is queued for such a question.
        EXPECT_FALSE(f->IsFieldMapChanged());
        f->BtnOk->click();
    });
    ASSERT_TRUE(GetTab2TabMapping(&src, &second, &mapping, field, value, variant));
    // Unpaired rows are left out of the mapping altogether instead of being returned with an empty
    // source, so N is absent.
    EXPECT_EQ(mapping, (QStringList{QStringLiteral("C=CODE"), QStringLiteral("P=FLAG")}));
}

TEST_F(CopyTab2TabTest, ChangedPairingOfAVariantAsksToSave)
{
    // The file is written by hand with an extra section, so the test can tell whether a save keeps
    // entries that do not belong to the pairing.
    tmp.write(QStringLiteral("shared/Tab2Tab/prices.ini"),
              QStringLiteral("[common]\ndriver=5\n[FIELDS]\nЦена=FLAG\n").toUtf8());
    TClientDataSet src;
    fillGoods(src);
    const QStringList dest{QStringLiteral("P=Цена")};
    QStringList mapping;
    // The suffix leads the window to the common directory, so this name opens prices.ini there.
    QString field, value, variant = QStringLiteral("prices -(общ)");
    kww::pushModalAnswer([](QDialog *d) {
        auto *f = dynamic_cast<TCopyTab2TabForm *>(d);
        // The pairing is already restored when the handler runs; replacing FLAG by CODE is then a
        // real difference from the saved variant.
        EXPECT_EQ(f->Pairing(0), QStringLiteral("FLAG"));
        f->SetPairing(0, QStringLiteral("CODE"));
        EXPECT_TRUE(f->IsFieldMapChanged());
        f->BtnOk->click();
    });
    QString asked;
    // The changed pairing makes OK raise a question, which this second answer accepts with mrOk.
    // The string only records that a dialog with a label appeared.
    kww::pushModalAnswer([&asked](QDialog *d) {
        asked = d->findChild<QLabel *>() ? QStringLiteral("shown") : QString();
        d->done(mrOk);
    });
    ASSERT_TRUE(GetTab2TabMapping(&src, &dest, &mapping, field, value, variant));
    EXPECT_EQ(asked, QStringLiteral("shown"));
    TIniFile saved(tmp.file(QStringLiteral("shared/Tab2Tab/prices.ini")));
    EXPECT_EQ(saved.ReadString(QStringLiteral("FIELDS"), QStringLiteral("Цена"), QString()), QStringLiteral("CODE"));
    // The save rewrites the pairing in place: the driver entry of the other section survives.
    EXPECT_EQ(saved.ReadString(QStringLiteral("common"), QStringLiteral("driver"), QString()), QStringLiteral("5"));
}

// Asking for a place that is not available must fall back to local instead of selecting a disabled
// button.
TEST_F(CopyTab2TabTest, PlaceDialogOffersOnlyPlacesThatExist)
{
    {
        TkwTable2TableConfirmDirTypeForm form;
        form.SetPlace(t2tCommon);
        EXPECT_TRUE(form.RadioCommon->isEnabled());
        EXPECT_EQ(form.Place(), t2tCommon);
        form.SetPlace(t2tDatabase);  // no store: the local place
        EXPECT_FALSE(form.RadioDatabase->isEnabled());
        EXPECT_EQ(form.Place(), t2tLocal);
    }
    // With no common directory the common place is missing too. The directory is cleared before
    // the second form is built, so that form starts without it.
    Tab2TabCommonDir.clear();
    TkwTable2TableConfirmDirTypeForm form;
    EXPECT_FALSE(form.RadioCommon->isEnabled());
    form.SetPlace(t2tCommon);
    EXPECT_EQ(form.Place(), t2tLocal);
}

TEST_F(CopyTab2TabTest, OldVariantFileListsUnderItsNameAfterConversion)
{
    // The older form of a variant has no extension and no section header, just caption=source
    // lines.
    tmp.write(QStringLiteral("shared/Tab2Tab/prices"), QStringLiteral("Цена=FLAG\r\n").toUtf8());
    // Constructing the window is enough: the old file is converted and listed without the dialog
    // being shown.
    TCopyTab2TabForm form;
    EXPECT_GE(form.EditVarName->findText(QStringLiteral("prices -(общ)")), 0);
    EXPECT_TRUE(QFile::exists(tmp.file(QStringLiteral("shared/Tab2Tab/prices.ini"))));
}

// Cancelling must leave the destination and the variant name alone, even though clearing was
// requested and a pairing had been made: the clearing may not start before OK.
TEST_F(CopyTab2TabTest, CancelReturnsFalseAndChangesNothing)
{
    TClientDataSet src, dst;
    fillGoods(src);
    makeTarget(dst);
    dst.Append();
    dst.Fields(1)->setAsString(QStringLiteral("keep"));
    dst.Post();
    kww::pushModalAnswer([](QDialog *d) {
        auto *f = dynamic_cast<TCopyTab2TabForm *>(d);
        f->SetPairing(0, QStringLiteral("CODE"));
        f->BtnCancel->click();
    });
    QString variant = QStringLiteral("x");
    EXPECT_FALSE(CopyTab2Tab(&src, &dst, nullptr, true, variant));
    EXPECT_EQ(column(dst, QStringLiteral("TITLE")), QStringList{QStringLiteral("keep")});
    EXPECT_EQ(variant, QStringLiteral("x"));

    // The outputs start with leftover values, to show that a cancelled call empties the mapping,
    // field and value and does not just leave them as they were.
    QStringList mapping{QStringLiteral("junk")};
    QString field = QStringLiteral("f"), value = QStringLiteral("v");
    const QStringList dest{QStringLiteral("A=Б")};
    kww::pushModalResult(mrCancel);
    EXPECT_FALSE(GetTab2TabMapping(&src, &dest, &mapping, field, value, variant));
    EXPECT_TRUE(mapping.isEmpty());
    EXPECT_TRUE(field.isEmpty());
    EXPECT_TRUE(value.isEmpty());
}

TEST_F(CopyTab2TabTest, DropOfASourceNamePairsTheRowUnderIt)
{
    TClientDataSet src;
    fillGoods(src);
    const QStringList dest{QStringLiteral("C=Код"), QStringLiteral("N=Наименование"), QStringLiteral("G=Группа")};
    QStringList mapping;
    QString field, value, variant;
    kww::pushModalAnswer([](QDialog *d) {
        auto *f = dynamic_cast<TCopyTab2TabForm *>(d);
        QWidget *vp = f->GridDestination->viewport();
        // The centre of the item in row 1, in viewport coordinates. An item view receives drops on
        // its viewport, so the events are sent there and not to the grid itself.
        const QPoint at = f->GridDestination->visualItemRect(f->GridDestination->item(1, 0)).center();
        QMimeData mime;
        // The payload is the name of the source field under the window's own data type; that type
        // is what marks the drag as one of its own.
        mime.setData(QLatin1String(kTab2TabMimeType), QByteArrayLiteral("NAME"));
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &drop);
        // The row under the pointer is paired, not the current one, and it then becomes current.
        EXPECT_EQ(f->Pairing(1), QStringLiteral("NAME"));
        EXPECT_EQ(f->GridDestination->currentRow(), 1);
        // Other data is refused.
        QMimeData plain;
        plain.setText(QStringLiteral("GRP"));
        QDropEvent other(QPointF(at), Qt::CopyAction, &plain, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &other);
        EXPECT_EQ(f->Pairing(1), QStringLiteral("NAME"));
        f->BtnOk->click();
    });
    ASSERT_TRUE(GetTab2TabMapping(&src, &dest, &mapping, field, value, variant));
    EXPECT_EQ(mapping, QStringList{QStringLiteral("N=NAME")});
}

TEST_F(CopyTab2TabTest, DragShowsSamplesAndItsImage)
{
    TClientDataSet src;
    fillGoods(src);
    TCopyTab2TabForm form;
    form.SetSource(&src);
    // No modal loop is run here: the drag is started by a direct call, so its object can be
    // examined before EndDrag.
    form.GridSourceStartDrag(-1);  // on the title: the first data row
    ASSERT_NE(form.DragObject(), nullptr);
    EXPECT_EQ(form.DragObject()->Text, QStringLiteral("CODE"));
    // The sample box shows the values of the dragged field, one to a line, so the user can check
    // what the column holds.
    EXPECT_EQ(form.MemoSample->toPlainText(), QStringLiteral("001\n002\n003\n004"));
    const QFont font = form.GridSource->font();
    const QPixmap &img = form.DragObject()->DragImage(font);
    const QFontMetrics fm(font);
    // The text starts at x = 23 and leaves 3 pixels on its right, which makes 26 in all; the
    // height has 3 pixels above and 3 below.
    EXPECT_EQ(img.width(), fm.horizontalAdvance(QStringLiteral("CODE")) + 26);
    EXPECT_EQ(img.height(), fm.height() + 6);
    const QImage pic = img.toImage();
    // White is the transparent colour: only the text at (23, 3) shows.
    EXPECT_EQ(pic.pixelColor(2, 2).alpha(), 0);
    // The first flag makes sure something was drawn at all, as an empty picture would pass the
    // margin check. The second catches a visible pixel to the left of or above the text origin.
    bool ink = false, inkLeft = false;
    for (int x = 0; x < pic.width(); ++x)
        for (int y = 0; y < pic.height(); ++y)
            if (pic.pixelColor(x, y).alpha() > 0) {
                ink = true;
                inkLeft = inkLeft || x < 23 || y < 3;
            }
    EXPECT_TRUE(ink);
    EXPECT_FALSE(inkLeft);
    // The addresses are compared, not the pixels: the same stored pixmap has to be returned for
    // the same font.
    EXPECT_EQ(&form.DragObject()->DragImage(font), &img);  // drawn once
    form.EndDrag();
}

TEST_F(CopyTab2TabTest, PairingByMenuDoubleClickAndSameNames)
{
    TClientDataSet src;
    fillGoods(src);
    TCopyTab2TabForm form;
    form.SetSource(&src);
    // The lower-case "name" checks that equal names are matched regardless of case, and "Цена" has
    // no counterpart in the source and stays unpaired.
    for (const QString &c : {QStringLiteral("name"), QStringLiteral("Цена"), QStringLiteral("CODE")})
        form.AddDestinationRow(c);
    form.BtnFindEqualClick();
    EXPECT_EQ(form.Pairing(0), QStringLiteral("NAME"));
    EXPECT_EQ(form.Pairing(1), QString());
    EXPECT_EQ(form.Pairing(2), QStringLiteral("CODE"));
    // Pairing by equal names is not counted as a change, while the double click further down is.
    EXPECT_FALSE(form.IsFieldMapChanged());

    form.GridDestination->setCurrentCell(1, 0);
    // Source row 3 is FLAG, counting from 0. The double click on the destination pairs the current
    // row of one grid with the current row of the other.
    form.GridSource->setCurrentCell(3, 0);
    form.GridDestinationDblClick();
    EXPECT_EQ(form.Pairing(1), QStringLiteral("FLAG"));
    EXPECT_TRUE(form.IsFieldMapChanged());
    // The menu is shared by both grids and adjusts itself to the one it opens for: deleting a
    // pairing makes sense in the destination grid only.
    form.MenuPopup(form.GridSource, QPoint());
    EXPECT_FALSE(form.NDelete->isEnabled());
    form.MenuPopup(form.GridDestination, QPoint());
    EXPECT_TRUE(form.NDelete->isEnabled());
    form.Menu->hide();
    // Deletes the pairing of the current destination row, which is still row 1.
    form.NDeleteClick();
    EXPECT_EQ(form.Pairing(1), QString());
    form.NClearAllClick();
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(form.Pairing(r), QString());
}

TEST_F(CopyTab2TabTest, MappingsHideAndRenameDestinationRows)
{
    TClientDataSet src, dst;
    fillGoods(src);
    makeTarget(dst);
    dst.FieldByName(QStringLiteral("PRICE")).DisplayLabel = QStringLiteral("Цена");
    // An entry renames its field, and a blank caption hides it. Fields without an entry stay
    // visible under their display label: PRICE appears as "Цена", and TITLE, which was given no
    // label, under its own name.
    const QStringList mappings{QStringLiteral("QTY=Количество"), QStringLiteral("OK= ")};
    QStringList captions;
    kww::pushModalAnswer([&captions](QDialog *d) {
        auto *f = dynamic_cast<TCopyTab2TabForm *>(d);
        for (int r = 0; r < f->DestinationRowCount(); ++r)
            captions << f->DestinationCaption(r);
        f->reject();
    });
    QString variant;
    EXPECT_FALSE(CopyTab2Tab(&src, &dst, &mappings, false, variant));
    EXPECT_EQ(captions, (QStringList{QStringLiteral("Количество"), QStringLiteral("TITLE"), QStringLiteral("Цена")}));
}

TEST_F(CopyTab2TabTest, GridDestinationShowsItsVisibleColumnsByTitle)
{
    TClientDataSet src, dst;
    fillGoods(src);
    makeTarget(dst);
    TDataSource source(&dst);
    TkwDBGrid grid;
    grid.setDataSource(&source);
    ASSERT_EQ(grid.Columns().Count(), 4);
    grid.Columns()[0]->Title.Caption = QStringLiteral("Количество");
    // Column 2 is PRICE. A hidden column is not offered as a destination, so three rows remain and
    // OK moves up to the third.
    grid.Columns()[2]->Visible = false;
    QStringList captions;
    answerPairing({{QStringLiteral("TITLE"), QStringLiteral("NAME")}}, [&captions](TCopyTab2TabForm *f) {
        // The captions are read inside the handler because the window exists only while the call
        // below is running.
        for (int r = 0; r < f->DestinationRowCount(); ++r)
            captions << f->DestinationCaption(r);
    });
    QString variant;
    ASSERT_TRUE(CopyTab2Tab(&src, &grid, nullptr, false, variant));
    EXPECT_EQ(captions, (QStringList{QStringLiteral("Количество"), QStringLiteral("TITLE"), QStringLiteral("OK")}));
    // The rows went into the data set behind the grid, although the grid was passed as the
    // destination.
    EXPECT_EQ(dst.RecordCount(), 4);
}

TEST_F(CopyTab2TabTest, CopyErrorIsShownAndTheWindowComesBack)
{
    TClientDataSet src, dst;
    fillGoods(src);
    dst.FieldDefs.Add(QStringLiteral("TITLE"), ftString, 4);
    // The last argument makes NEED a required field. It is left unpaired, so posting the first
    // copied record fails.
    dst.FieldDefs.Add(QStringLiteral("NEED"), ftString, 4, true);
    dst.CreateDataSet();
    answerPairing({{QStringLiteral("TITLE"), QStringLiteral("CODE")}});
    QString shown;
    // Three dialogs follow one another: the pairing window, the error box and the pairing window
    // again. The answers must be queued in that order.
    kww::pushModalAnswer([&shown](QDialog *d) {
        for (QLabel *l : d->findChildren<QLabel *>())
            shown += l->text();
        d->reject();
    });
    kww::pushModalResult(mrCancel);  // the window again: cancelled
    QString variant;
    EXPECT_FALSE(CopyTab2Tab(&src, &dst, nullptr, false, variant));
    EXPECT_TRUE(shown.contains(QStringLiteral("Ошибка"))) << shown.toStdString();
    EXPECT_EQ(kww::pendingModalAnswers(), 0);
    // The record that failed to post must be cancelled, not left half entered in insert state.
    EXPECT_EQ(dst.State(), dsBrowse);
}

// The error box is answered, then the window that comes back is cancelled.
void answerErrorThenCancel(QString &shown)
{
    // The string is captured by reference, so the caller must keep it alive until the copy has
    // returned.
    kww::pushModalAnswer([&shown](QDialog *d) {
        for (QLabel *l : d->findChildren<QLabel *>())
            shown += l->text();
        d->reject();
    });
    kww::pushModalResult(mrCancel);
}

// Clearing and copying act as one step: when a later record fails, the rows already copied go away
// and the old ones return.
TEST_F(CopyTab2TabTest, ClearedClientDataSetGetsItsRowsBackWhenTheCopyFailsHalfWay)
{
    TClientDataSet src, dst;
    fillGoods(src);
    // The third record gets an empty GRP, which is paired with the required NEED. Records one and
    // two are copied, and the third is refused after the old rows have already been cleared.
    src.setRecNo(3);
    src.Edit();
    src.FieldByName(QStringLiteral("GRP")).setAsString(QString());
    src.Post();
    dst.FieldDefs.Add(QStringLiteral("TITLE"), ftString, 30);
    dst.FieldDefs.Add(QStringLiteral("NEED"), ftString, 5, true);
    dst.CreateDataSet();
    for (const char *v : {"old1", "old2"}) {
        dst.Append();
        dst.Fields(0)->setAsString(QString::fromLatin1(v));
        dst.Fields(1)->setAsString(QStringLiteral("x"));
        dst.Post();
    }
    answerPairing({{QStringLiteral("TITLE"), QStringLiteral("NAME")}, {QStringLiteral("NEED"), QStringLiteral("GRP")}});
    QString shown;
    answerErrorThenCancel(shown);
    QString variant;
    EXPECT_FALSE(CopyTab2Tab(&src, &dst, nullptr, true, variant));
    EXPECT_TRUE(shown.contains(QStringLiteral("Ошибка"))) << shown.toStdString();
    EXPECT_EQ(column(dst, QStringLiteral("TITLE")), (QStringList{QStringLiteral("old1"), QStringLiteral("old2")}));
    // Both fields are checked, so the old records are known to come back whole and not just by
    // their titles.
    EXPECT_EQ(column(dst, QStringLiteral("NEED")), (QStringList{QStringLiteral("x"), QStringLiteral("x")}));
}

TEST_F(CopyTab2TabTest, ClearedLocalTableGetsItsRowsBackWhenTheCopyFailsHalfWay)
{
    const QString file = tmp.file(QStringLiteral("goods.db"));
    {
        TTable t;
        t.TableName = file;
        t.TableType = ttParadox;
        t.FieldDefs.Add(QStringLiteral("TITLE"), ftString, 30);
        t.CreateTable();
        t.Open();
        // The unique index is what makes the copy fail here: the third source record repeats the
        // name of the first, so the error comes after two rows have been written.
        t.AddIndex(QStringLiteral("BYTITLE"), QStringLiteral("TITLE"), ixUnique);
        for (const char *v : {"old1", "old2"}) {
            t.Append();
            t.Fields(0)->setAsString(QString::fromLatin1(v));
            t.Post();
        }
    }
    TClientDataSet src;
    fillGoods(src);
    src.setRecNo(3);
    src.Edit();
    src.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Аспирин"));  // a second one: refused
    src.Post();
    TTable dst;
    dst.TableName = file;
    answerPairing({{QStringLiteral("TITLE"), QStringLiteral("NAME")}});
    QString shown;
    answerErrorThenCancel(shown);
    QString variant;
    EXPECT_FALSE(CopyTab2Tab(&src, &dst, nullptr, true, variant));
    EXPECT_TRUE(shown.contains(QStringLiteral("Ошибка"))) << shown.toStdString();
    // A separate table object reads the file, so the check covers what is on disk and not what dst
    // may still hold.
    TTable check;
    check.TableName = file;
    check.Open();
    QStringList titles = column(check, QStringLiteral("TITLE"));
    // Sorted because restored rows need not come back in their old order; the test asks only that
    // both are there and nothing else is.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("old1"), QStringLiteral("old2")}));
}

// No answers are queued, since each call has to throw before it opens a window. The message tells
// which side was refused.
TEST_F(CopyTab2TabTest, UnsuitableSourceOrDestinationRaisesBeforeAnyWindow)
{
    TClientDataSet src, dst;
    fillGoods(src);
    makeTarget(dst);
    QString variant;
    QStringList mapping;
    QString field, value;
    const QStringList dest{QStringLiteral("A")};
    // One grid has no data source at all, and the other leads to a read-only table; neither can
    // receive rows.
    TkwDBGrid emptyGrid;
    TTable readOnly;
    readOnly.ReadOnly = true;
    TDataSource ds(&readOnly);
    TkwDBGrid roGrid;
    roGrid.setDataSource(&ds);
    const struct
    {
        std::function<void()> call;
        QString message;
    } cases[] = {
        {[&] { CopyTab2Tab(nullptr, &dst, nullptr, false, variant); }, QStringLiteral("Неподходящий источник данных")},
        {[&] { CopyTab2Tab(&src, static_cast<TDataSet *>(nullptr), nullptr, false, variant); },
         QStringLiteral("Неподходящий приемник данных")},
        {[&] { CopyTab2Tab(&src, &emptyGrid, nullptr, false, variant); }, QStringLiteral("Неподходящий приемник данных")},
        {[&] { CopyTab2Tab(&src, &roGrid, nullptr, false, variant); }, QStringLiteral("Неподходящий приемник данных")},
        {[&] { GetTab2TabMapping(nullptr, &dest, &mapping, field, value, variant); },
         QStringLiteral("Неподходящий источник данных")},
        {[&] { GetTab2TabMapping(&src, nullptr, &mapping, field, value, variant); },
         QStringLiteral("Неподходящий источник данных")},
        {[&] { GetTab2TabMapping(&src, &dest, nullptr, field, value, variant); },
         QStringLiteral("Неподходящий приемник данных")},
    };
    for (const auto &c : cases) {
        try {
            c.call();
            // Reached only when the call returns normally; the loop then goes on, so one run
            // reports all the failing cases.
            ADD_FAILURE() << "no error for " << c.message.toStdString();
        } catch (const kw::Exception &e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

}  // namespace
