// The layout editor driven offscreen: reordering, added columns, the style
// page, bad numbers, "По умолчанию", the editor's own column widths, and
// the font, colour and field dialogs.

#include "core/SettingsFolderUnit.h"
#include "core/kwIniUnit.h"
#include "core/kwShowHintUnit.h"
#include "grids/kwColorDialogUnit.h"
#include "grids/kwColumsEditor.h"
#include "grids/kwFontDialogUnit.h"
#include "grids/kwNewFieldUnit.h"
#include "platform/os/IniFiles.h"
#include "platform/widgets/Dialogs.h"
#include "support/PortableProgram.h"
#include "support/TempDir.h"

#include "LayoutTestGrid.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

using kw::test::LayoutTestGrid;
using kw::test::TempDirTest;
namespace kww = kw::widgets;

namespace {

// Runs the editor on a test grid with the designed columns A, B and C. Field X has no column,
// which leaves it free for the tests that add one. Settings and layout files go to a program
// folder inside the temporary directory, so each test starts without a saved layout.
class ColEditorTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        // The final slash matters: file names are appended to folder directly, here and in the
        // tests.
        folder = tmp.path() + QStringLiteral("/prog/");
        QDir().mkpath(folder);
        SetProgramFileNameForSettings(kw::test::portableProgram(folder + QStringLiteral("kavit")));
        SetGridLayoutDir(folder);
        SetGridLayoutCommonDir(folder);
        ResetConvertedLayoutFolder();
        // Without animation steps a hint does not make the test wait for its movement.
        kw::detail::setAlertAnimationSteps(0);
        // Answers are queued outside the fixture, so one left by an earlier test would be given to
        // the first window of this one.
        kww::clearModalAnswers();
        grid.add("A", "Первая", 40);
        grid.add("B", "Вторая", 50);
        grid.add("C", "Третья", 60);
        grid.fields = QStringList{"A", "B", "C", "X"};
    }
    // The folders and the program name set in SetUp are not members of the fixture. They are reset
    // here so that later tests do not point into this test's temporary directory, and hints raised
    // by a bad number are closed.
    void TearDown() override
    {
        kww::clearModalAnswers();
        CloseHints();
        SetGridLayoutDir(QString());
        SetGridLayoutCommonDir(QString());
        ResetConvertedLayoutFolder();
        SetProgramFileNameForSettings(QString());
    }

    // Opens the editor through the saver and runs body on it.
    void edit(TDBGridSaver &saver, std::function<void(TColEditForm *)> body)
    {
        // Proves that the editor was shown. Without it a body that is never called would let its
        // test pass with none of its checks made.
        bool ran = false;
        // The window runs inside DoEditor, so the references captured here are still alive when
        // the answer is called. The assertion on the form leaves only this lambda; ran then stays
        // false and the check at the end fails as well.
        kww::pushModalAnswer([&](QDialog *d) {
            auto *form = qobject_cast<TColEditForm *>(d);
            ASSERT_NE(form, nullptr);
            ran = true;
            body(form);
            // A body that accepted has closed the window itself. One that left it open would keep
            // DoEditor from returning, so the editor is cancelled here.
            if (form->isVisible())
                form->reject();
        });
        saver.DoEditor();
        EXPECT_TRUE(ran);
    }
    // Must be called before the action that opens the field window, as it only queues the answer.
    // The field name is captured by value because the answer runs after this function has
    // returned.
    static void chooseField(const QString &field)
    {
        kww::pushModalAnswer([field](QDialog *d) {
            auto *f = qobject_cast<TNewFieldForm *>(d);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->windowTitle(), QStringLiteral("Новая колонка"));
            EXPECT_EQ(f->CmbFields->currentIndex(), -1) << "no field is preselected";
            f->CmbFields->setCurrentIndex(f->CmbFields->findText(field));
            kww::clickButton(d, QStringLiteral("Да"));
        });
    }
    // Opened without the text flag, so the \r\n line ends that some checks look for are kept. A
    // file that does not exist reads as an empty text.
    QString layoutText() const
    {
        QFile f(folder + QStringLiteral("Grids/TForm1.Grid1.ini"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QString folder;
    LayoutTestGrid grid;
};

// Some values are shown differently from how the grid stores them: 3000 in HintInterval appears as
// 3, a width of -5 as 0, and FixedCols of -1 as 0 with its control disabled.
TEST_F(ColEditorTest, OpensWithOneRowPerColumnAndTheGridOptions)
{
    grid.settings[TGridSetting::FixedCols] = -1;
    grid.settings[TGridSetting::HintInterval] = 3000;
    grid.settings[TGridSetting::Indicator] = true;
    grid.columns[1].Visible = false;
    grid.columns[2].Alignment = 2;
    grid.columns[2].Width = -5;
    TDBGridSaver saver(&grid, &grid);
    saver.CannotAddColumns = true;
    edit(saver, [&](TColEditForm *f) {
        EXPECT_EQ(f->windowTitle(), QStringLiteral("Редактор таблицы"));
        EXPECT_EQ(f->PageControl->currentIndex(), 0);
        EXPECT_EQ(f->PageControl->tabText(0), QStringLiteral("Колонки и содержимое"));
        EXPECT_FALSE(f->BtnInsert->isEnabled());
        ASSERT_EQ(f->SGFields->rowCount(), 3);
        EXPECT_EQ(f->SGFields->horizontalHeaderItem(3)->text(), QStringLiteral("Ширина"));
        EXPECT_EQ(f->SGFields->item(1, TColEditForm::colVisible)->text(), QStringLiteral("Нет"));
        EXPECT_EQ(f->SGFields->item(2, TColEditForm::colAlign)->text(), QStringLiteral("По центру"));
        EXPECT_EQ(f->SGFields->item(2, TColEditForm::colWidth)->text(), QStringLiteral("0"));
        EXPECT_EQ(f->SGFields->item(0, TColEditForm::colCaption)->text(), QStringLiteral("Первая"));
        EXPECT_FALSE(f->UDFixedCols->isEnabled());
        EXPECT_EQ(f->UDFixedCols->value(), 0);
        EXPECT_EQ(f->EditHintInterval->text(), QStringLiteral("3"));
        EXPECT_TRUE(f->CBIndicator->isChecked());
        EXPECT_FALSE(f->BtnDelete->isEnabled()) << "designed columns can only be hidden";
    });
}

// Carries one drag and several cell edits through to the grid and the layout file. The ColumnNNN
// keys follow the new order, while ID keeps the column's designed position: C is Column000 with
// ID=2.
TEST_F(ColEditorTest, DraggingTheThirdRowToTheTopAndAcceptingMakesItColumn000)
{
    TDBGridSaver saver(&grid, &grid);
    edit(saver, [&](TColEditForm *f) {
        // Moves only the visual position. Row numbers in the calls below remain logical, so 0 is
        // still A and 1 still B, although C now stands on top.
        f->SGFields->verticalHeader()->moveSection(2, 0);
        f->CellClicked(0, TColEditForm::colVisible);  // row of A: hidden now
        f->SetAlignmentCell(1, TColEditForm::colAlign, 2);
        f->SetAlignmentCell(1, TColEditForm::colTitleAlign, 1);
        f->SGFields->item(1, TColEditForm::colWidth)->setText(QStringLiteral("75"));
        kww::clickButton(f, QStringLiteral("Принять"));
        EXPECT_FALSE(f->isVisible());
        EXPECT_EQ(f->result(), QDialog::Accepted);
    });
    EXPECT_EQ(grid.order(), (QStringList{"C", "A", "B"}));
    // After accepting, the grid's own order is C, A, B, so index 1 is the hidden A and index 2 is
    // B with the new alignments and width.
    EXPECT_FALSE(grid.columns[1].Visible);
    EXPECT_EQ(grid.columns[2].Alignment, 2);
    EXPECT_EQ(grid.columns[2].TitleAlignment, 1);
    EXPECT_EQ(grid.columns[2].Width, 75);
    const QString text = layoutText();
    EXPECT_TRUE(text.contains(QStringLiteral("Column000= Field=C,ID=2,Column=Третья,Width=60,Visible=1,")));
    EXPECT_TRUE(text.contains(QStringLiteral("Column001= Field=A,ID=0,Column=Первая,Width=40,Visible=0,")));
    EXPECT_TRUE(text.contains(QStringLiteral("Column002= Field=B,ID=1,Column=Вторая,Width=75,Visible=1,AlignMent=2,ReadOnly=0,Title_AlignMent=1,")));
}

// Valid changes, a moved row and the indicator, are made before the bad number. A refused Accept
// must not let even these reach the grid, the saver's values or the file.
TEST_F(ColEditorTest, AnInvalidWidthAppliesNothingAndKeepsTheWindow)
{
    TDBGridSaver saver(&grid, &grid);
    edit(saver, [&](TColEditForm *f) {
        f->SGFields->verticalHeader()->moveSection(2, 0);
        f->CBIndicator->setChecked(true);
        f->SGFields->item(1, TColEditForm::colWidth)->setText(QStringLiteral("широко"));
        EXPECT_GE(GetHintsCount(), 1) << "typing a bad width warns at once";
        EXPECT_FALSE(f->Accept());
        EXPECT_TRUE(f->isVisible());
        // The refusal also moves the cursor to the cell at fault, so the user sees what to
        // correct.
        EXPECT_EQ(f->SGFields->currentRow(), 1);
        EXPECT_EQ(f->SGFields->currentColumn(), int(TColEditForm::colWidth));

        // With the width valid again, the hint interval alone must be enough to refuse. The window
        // is still open afterwards, so edit cancels it.
        f->SGFields->item(1, TColEditForm::colWidth)->setText(QStringLiteral("50"));
        f->EditHintInterval->setText(QStringLiteral("2,5"));
        EXPECT_FALSE(f->Accept());
        EXPECT_TRUE(f->isVisible());
    });
    EXPECT_EQ(grid.order(), (QStringList{"A", "B", "C"}));
    EXPECT_FALSE(grid.setting(TGridSetting::Indicator).toBool());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("Grids/TForm1.Grid1.ini")));
    EXPECT_FALSE(saver.Values().hasName(QStringLiteral("Indicator")));
}

// Two rows for X are entered in one session: 3 + 2 = 5 rows in the editor, but 4 columns in the
// grid. The second session then checks that the added column, unlike a designed one, can be
// deleted.
TEST_F(ColEditorTest, AddedColumnsAreCreatedOnceAndStayDeletable)
{
    TDBGridSaver saver(&grid, &grid);
    edit(saver, [&](TColEditForm *f) {
        // Each insertion opens the field window once, so each needs its own queued choice.
        chooseField(QStringLiteral("X"));
        f->InsertColumn();
        chooseField(QStringLiteral("X"));
        kww::clickButton(f, QStringLiteral("Вставить"));
        ASSERT_EQ(f->SGFields->rowCount(), 5);
        // A new row has no grid column yet, which the ID of -1 shows. The real ID appears only
        // after accepting and is what Inserted records.
        EXPECT_EQ(f->SGFields->item(4, TColEditForm::colID)->text(), QStringLiteral("-1"));
        EXPECT_EQ(f->SGFields->item(4, TColEditForm::colWidth)->text(), QStringLiteral("50"));
        EXPECT_EQ(f->SGFields->currentRow(), 4);
        EXPECT_TRUE(f->BtnDelete->isEnabled());
        kww::clickButton(f, QStringLiteral("Принять"));
    });
    EXPECT_EQ(grid.order(), (QStringList{"A", "B", "C", "X"})) << "both lines find the one column of X";
    ASSERT_EQ(saver.Inserted.size(), 1);
    const int xID = grid.columns[3].ID;
    EXPECT_EQ(saver.Inserted[0], xID);
    EXPECT_TRUE(layoutText().contains(QStringLiteral(",Inserted=1")));

    edit(saver, [&](TColEditForm *f) {
        ASSERT_EQ(f->SGFields->rowCount(), 4);
        f->SGFields->setCurrentCell(3, TColEditForm::colField);
        EXPECT_TRUE(f->BtnDelete->isEnabled()) << "an added column stays deletable";
        f->SGFields->setCurrentCell(0, TColEditForm::colField);
        EXPECT_FALSE(f->BtnDelete->isEnabled());
        f->SGFields->setCurrentCell(3, TColEditForm::colField);
        kww::clickButton(f, QStringLiteral("Удалить"));
        EXPECT_EQ(f->SGFields->rowCount(), 3);
        kww::clickButton(f, QStringLiteral("Принять"));
    });
    // Deleting takes back all traces: the grid's column, the entry in Inserted and the fourth line
    // in the file.
    EXPECT_EQ(grid.order(), (QStringList{"A", "B", "C"}));
    EXPECT_TRUE(saver.Inserted.isEmpty());
    EXPECT_FALSE(layoutText().contains(QStringLiteral("Column003")));
}

// Style index 2 enables the gradient colours, index 1 disables them together with the line and
// fixed colours. Accepting under index 1 must leave the disabled colours out of the file, yet keep
// a line colour that the saver already held.
TEST_F(ColEditorTest, ThemedStyleStoresNoGradientLineFixedOrHighlightColours)
{
    TDBGridSaver saver(&grid, &grid);
    saver.LoadLayoutList();
    saver.SetColorLine(clRed);  // an earlier key stays
    edit(saver, [&](TColEditForm *f) {
        f->EditDrawingStyle->setCurrentIndex(2);
        EXPECT_TRUE(f->ColorBoxGradientStart->isEnabled());
        EXPECT_FALSE(f->ColorBoxLine->isEnabled());
        EXPECT_TRUE(f->SGFields->horizontalHeader()->styleSheet().contains(QStringLiteral("qlineargradient")));
        f->EditDrawingStyle->setCurrentIndex(1);
        EXPECT_TRUE(f->SGFields->horizontalHeader()->styleSheet().isEmpty());
        EXPECT_FALSE(f->ColorBoxGradientStart->isEnabled());
        EXPECT_FALSE(f->ColorBoxFixed->isEnabled());
        // Changes the box although it is disabled. The file must still say ColorLine=255, which is
        // clRed from before, and not the value of clBlue.
        f->ColorBoxLine->SetSelected(clBlue);
        f->CBRowLines->setChecked(false);
        kww::clickButton(f, QStringLiteral("Принять"));
    });
    const QString text = layoutText();
    EXPECT_TRUE(text.contains(QStringLiteral("DrawingStyle=1\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("ColorLine=255\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("RowLine=0\r\n")));
    for (const char *key : {"GradientStartColor", "GradientEndColor", "GradientHighlightStartColor",
                            "GradientHighlightEndColor", "FixedColor", "HighlightColor="})
        EXPECT_FALSE(text.contains(QString::fromLatin1(key))) << key;
    EXPECT_TRUE(text.contains(QStringLiteral("Strippedcolor=")));
    // The line break in front pins the match to the whole key; a bare "Color=" would also be found
    // at the end of longer keys such as FixedColor=.
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nColor=")));
}

// A row follows the table's colour as long as it has the same one. Row 0 does and turns aqua; row
// 1 has its own yellow and stays.
TEST_F(ColEditorTest, ContentColourFollowsRowsThatHadTheTableColour)
{
    grid.columns[1].Color = clYellow;
    TDBGridSaver saver(&grid, &grid);
    edit(saver, [&](TColEditForm *f) {
        f->ColorBoxContent->SetSelected(clAqua);
        EXPECT_EQ(f->RowObject(0)->Color, clAqua);
        EXPECT_EQ(f->RowObject(1)->Color, clYellow);
        const int size = f->RowObject(0)->Font.Size;
        f->FontUp();
        EXPECT_EQ(f->RowObject(0)->Font.Size, size + 1);
        // Action 2 gives the row back the table's colour and font, so from here on row 1 equals
        // the table as well.
        f->FontMenuAction(1, TColEditForm::colFont, 2);
        EXPECT_EQ(f->RowObject(1)->Color, clAqua);
        EXPECT_EQ(f->RowObject(1)->Font, f->TableFont);
        kww::clickButton(f, QStringLiteral("Принять"));
    });
    EXPECT_EQ(grid.setting(TGridSetting::Color).toInt(), clAqua);
    // The comma marks the key inside a column's line; the table's own Color key stands at the
    // start of a line and is not meant here.
    EXPECT_FALSE(layoutText().contains(QStringLiteral(",Color=")))
        << "rows of the grid's colour store no colour of their own";
}

TEST_F(ColEditorTest, DefaultDeletesTheLayoutAndSaysWhenItTakesEffect)
{
    TDBGridSaver saver(&grid, &grid);
    // Writes a layout first, so that there is a file for the button to delete.
    saver.SaveGrid();
    ASSERT_TRUE(QFileInfo::exists(folder + QStringLiteral("Grids/TForm1.Grid1.ini")));
    edit(saver, [&](TColEditForm *f) {
        QString shown;
        // The notice opens while the editor is still running, so its answer is queued inside the
        // body; the click returns only after the notice is closed, when shown is filled.
        kww::pushModalAnswer([&shown](QDialog *d) {
            const auto labels = d->findChildren<QLabel *>();
            for (QLabel *l : labels)
                shown += l->text();
            d->accept();
        });
        kww::clickButton(f, QStringLiteral("По умолчанию"));
        EXPECT_TRUE(shown.contains(QStringLiteral("Данные изменения придут в действие только после перезагрузки формы")));
        EXPECT_FALSE(f->isVisible());
    });
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("Grids/TForm1.Grid1.ini")));
    EXPECT_FALSE(saver.Enabled);
}

TEST_F(ColEditorTest, TableColumnWidthsAreRememberedWhetherOrNotAccepted)
{
    // The widths are then kept in the program settings and not in GridSaver.ini, so the checks
    // below would look in the wrong place.
    if (DefaultIniFile)
        GTEST_SKIP() << "the program settings hold the widths in this process";
    TDBGridSaver saver(&grid, &grid);
    edit(saver, [&](TColEditForm *f) {
        f->SGFields->setColumnWidth(TColEditForm::colCaption, 171);
        // Cancelling drops the column changes but not the widths of the editor's own table, which
        // are read back from the file and then seen in a second session.
        kww::clickButton(f, QStringLiteral("Отменить"));
    });
    TIniFile ini(folder + QStringLiteral("GridSaver.ini"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("ColumnsEditor"), QStringLiteral("ColWidth2"), 0), 171);
    edit(saver, [&](TColEditForm *f) {
        EXPECT_EQ(f->SGFields->columnWidth(TColEditForm::colCaption), 171);
    });
    EXPECT_EQ(grid.order(), (QStringList{"A", "B", "C"}));
}

// The numbers do not follow the visual order: 0 is left, 1 right and 2 centred. A caption that is
// not known turns into 1.
TEST_F(ColEditorTest, AlignmentCaptionsTurnBackIntoNumbers)
{
    struct Case
    {
        const char16_t *caption;
        int number;
    };
    for (const Case &c : {Case{u"Левое", 0}, Case{u"По центру", 2}, Case{u"Правое", 1}, Case{u"что-то", 1}})
        EXPECT_EQ(TColEditForm::CaptionToAlignment(QString::fromUtf16(c.caption)), c.number);
    for (int a : {0, 1, 2})
        EXPECT_EQ(TColEditForm::CaptionToAlignment(TColEditForm::AlignmentCaption(a)), a);
}

TEST(LayoutDialogsTest, FontEditorShowsAndReturnsTheFont)
{
    // The values are charset, colour, size, name, then bold, italic, underline and strike-out, so
    // this font starts bold and underlined. The family name is made up, and the form must show and
    // return it without putting another in its place.
    TLayoutFont f{204, clRed, 14, QStringLiteral("NoSuchFamily"), true, false, true, false};
    TkwFontDialogForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Редактор шрифта:"));
    form.SetSelectedFont(&f);
    EXPECT_EQ(form.CmbName->currentText(), QStringLiteral("NoSuchFamily"));
    EXPECT_EQ(form.EditSize->value(), 14);
    EXPECT_TRUE(form.CBBold->isChecked());
    EXPECT_TRUE(form.CBUnderline->isChecked());
    form.CBItalic->setChecked(true);
    form.EditSize->setValue(9);
    // Starts as a default font, so the colour and charset checked below can only have come through
    // the form, although neither was edited there.
    TLayoutFont out;
    form.GetSelectedFont(&out);
    EXPECT_EQ(out.Name, QStringLiteral("NoSuchFamily"));
    EXPECT_EQ(out.Size, 9);
    EXPECT_TRUE(out.Italic);
    EXPECT_EQ(out.Color, clRed);
    EXPECT_EQ(out.Charset, 204);

    // The same change is made twice. Cancelled, it must leave the caller's font untouched;
    // accepted, it must write the font back and return true.
    TLayoutFont edited = f;
    kww::pushModalAnswer([](QDialog *d) {
        qobject_cast<TkwFontDialogForm *>(d)->CBStrikeOut->setChecked(true);
        kww::clickButton(d, QStringLiteral("Отмена"));
    });
    EXPECT_FALSE(EditLayoutFont(edited));
    EXPECT_EQ(edited, f);
    kww::pushModalAnswer([](QDialog *d) {
        qobject_cast<TkwFontDialogForm *>(d)->CBStrikeOut->setChecked(true);
        kww::clickButton(d, QStringLiteral("Принять"));
    });
    EXPECT_TRUE(EditLayoutFont(edited));
    EXPECT_TRUE(edited.StrikeOut);
}

// The caller's colour is both input and output: the window opens on it, and only accepting may
// overwrite it.
TEST(LayoutDialogsTest, ColourEditorReturnsTheChoiceOnlyOnAccept)
{
    TColor color = clYellow;
    kww::pushModalAnswer([](QDialog *d) {
        auto *f = qobject_cast<TkwColorDialogForm *>(d);
        EXPECT_EQ(f->windowTitle(), QStringLiteral("Редактор цвета:"));
        EXPECT_EQ(f->SelectedColor(), clYellow);
        f->SetSelectedColor(clBtnFace);
        kww::clickButton(d, QStringLiteral("Отмена"));
    });
    EXPECT_FALSE(ExecuteColorDialog(color));
    EXPECT_EQ(color, clYellow);

    kww::pushModalAnswer([](QDialog *d) {
        qobject_cast<TkwColorDialogForm *>(d)->SetSelectedColor(TColor(0x123456));
        kww::clickButton(d, QStringLiteral("Принять"));
    });
    EXPECT_TRUE(ExecuteColorDialog(color));
    EXPECT_EQ(color, TColor(0x123456));

    TkwColorBox box;
    // Sets the colour that stands for the default without choosing it, so the selection remains
    // clDefault and not clTeal.
    box.SetDefaultColorColor(clTeal);
    EXPECT_EQ(box.Selected(), clDefault);
    // A value outside the named colours must come back unchanged, and clNone below counts as a
    // choice of its own, distinct from clDefault.
    box.SetSelected(TColor(0x0A0B0C));
    EXPECT_EQ(box.Selected(), TColor(0x0A0B0C));
    box.SetSelected(clNone);
    EXPECT_EQ(box.Selected(), clNone);
}

}  // namespace
