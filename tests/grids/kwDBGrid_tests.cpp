// The data grid: properties, fixed columns, keys, mouse, selection, painting decisions,
// title bands, colour rules, helper order.

#include "GridFixture.h"

#include "core/kwConfirmUnit.h"
#include "grids/kwBookMark.h"
#include "grids/kwFindUnit.h"
#include "platform/widgets/Dialogs.h"

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

using kw::test::GridTest;
using namespace kw::widgets;

// Drives a data-bound grid through setters, synthetic key and mouse events and direct queries,
// then checks the outcome in the grid's properties, in the dataset's cursor, state and record
// count, and in pixels grabbed from the painted widget. Tests on the shared fixture rely on five
// records with ID 1 to 5 and the columns ID, NAME and PRICE; the others build a dataset, a data
// source and a grid in that order, so the grid is destroyed first. Grid rows count from 0 and
// RecNo from 1, so row 3 is record 4. A dialog's answer must be queued before the key that opens
// it. Several tests run a table of cases through one grid, where a setting stays in force until
// the next case overwrites it.
TEST_F(GridTest, PropertySettersNormaliseValues)
{
    struct Case
    {
        int in, stripes, heights, titleMin;
    };
    // One input feeds three setters with different floors. A stripe period of 1 becomes 2 and a
    // negative one becomes 0, which means no stripes, while both percentages stop at 1: -5 reads
    // back as 0, 1 and 1.
    const Case cases[] = {{1, 2, 1, 1}, {-5, 0, 1, 1}, {0, 0, 1, 1}, {3, 3, 3, 3}, {150, 150, 150, 150}};
    for (const Case &c : cases) {
        grid->setStrippedRows(c.in);
        grid->setCellHeights(c.in);
        grid->setTitleMinHeight(c.in);
        EXPECT_EQ(grid->StrippedRows(), c.stripes) << c.in;
        EXPECT_EQ(grid->CellHeights(), c.heights) << c.in;
        EXPECT_EQ(grid->TitleMinHeight(), c.titleMin) << c.in;
    }
    EXPECT_TRUE(grid->TablePrinterAutoPopup());
    // This write is dropped and the property still reads true, unlike the finder's flag below,
    // which takes the value and hands it on to the finder object.
    grid->setTablePrinterAutoPopup(false);
    EXPECT_TRUE(grid->TablePrinterAutoPopup());
    // Helpers that are not registered read as absent.
    EXPECT_FALSE(grid->SaverEnabled());
    EXPECT_TRUE(grid->FinderAutoPopup());
    grid->setFinderAutoPopup(false);
    EXPECT_FALSE(grid->FinderAutoPopup());
    EXPECT_FALSE(grid->Finder()->AutoPopup());
}

// CellHeights is a percentage of the standard row height, so 200 gives twice that height. The
// header's real sections must follow the setter at once, with no layout call in between, and 100
// must bring them back.
TEST_F(GridTest, RowHeightFollowsCellHeightsPercent)
{
    const int std = grid->GetSTDdefaultRowHeight();
    grid->setCellHeights(200);
    EXPECT_EQ(grid->GetRowHeights(1), std * 2);
    EXPECT_EQ(grid->verticalHeader()->sectionSize(3), std * 2);
    grid->setCellHeights(100);
    EXPECT_EQ(grid->verticalHeader()->sectionSize(0), std);
}

// Row heights are uniform: a drag on one row is turned into a new CellHeights percentage, which
// then applies to the rows that were not touched.
TEST_F(GridTest, DraggingOneRowResizesAllRows)
{
    grid->show();
    QHeaderView *vh = grid->verticalHeader();
    const int std = grid->GetSTDdefaultRowHeight();
    // The last pixel of row 1, where the header treats a press as the start of a resize. Moving
    // down by one standard height takes the row from std to 2 * std, hence about 200 percent; the
    // tolerance of 10 absorbs the rounding between pixels and percent.
    const int bottom = vh->sectionViewportPosition(1) + vh->sectionSize(1) - 1;
    const QPoint from(5, bottom);
    const QPoint to(5, bottom + std);
    QTest::mousePress(vh->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    // A move event has no button of its own but must name the left one among the held buttons,
    // because QHeaderView takes a move without held buttons as hovering and would not resize.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), vh->viewport()->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vh->viewport(), &move);
    QTest::mouseRelease(vh->viewport(), Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_NEAR(grid->CellHeights(), 200, 10);
    EXPECT_EQ(vh->sectionSize(0), vh->sectionSize(4));
    EXPECT_EQ(vh->sectionSize(0), vh->sectionSize(1));
}

// The requested number is kept as given while there are no columns to compare it with, and is cut
// when the dataset opens so that at least one column can scroll: 5 becomes 3 - 1 = 2. The view for
// the fixed columns exists while the dataset is open and the number is above zero.
TEST(GridFixedCols, KeptWhileClosedAndCutToColumnsWhenOpened)
{
    auto ds = kw::test::makeGoods(3);
    ds->Close();
    TDataSource src(ds.get());
    TkwDBGrid grid;
    grid.resize(500, 200);
    grid.setDataSource(&src);
    grid.setFixedCols(5);
    EXPECT_EQ(grid.FixedCols(), 5);
    EXPECT_EQ(grid.FixedView(), nullptr);
    ds->CreateDataSet();
    EXPECT_EQ(grid.FixedCols(), 2);  // three columns: one must scroll
    ASSERT_NE(grid.FixedView(), nullptr);
    // The fixed view covers the same columns as the grid and hides those that scroll: with two
    // fixed, index 1 shows and index 2 is hidden.
    EXPECT_FALSE(grid.FixedView()->isColumnHidden(1));
    EXPECT_TRUE(grid.FixedView()->isColumnHidden(2));
    ds->Close();
    EXPECT_EQ(grid.FixedView(), nullptr);
    // This creates an empty dataset, so the fixed view has to come back without any rows.
    ds->CreateDataSet();
    EXPECT_EQ(grid.FixedCols(), 2);
    ASSERT_NE(grid.FixedView(), nullptr);
    // A negative number counts as 0, which also removes the fixed view while the dataset is still
    // open.
    grid.setFixedCols(-3);
    EXPECT_EQ(grid.FixedCols(), 0);
    EXPECT_EQ(grid.FixedView(), nullptr);
}

TEST_F(GridTest, CursorNeverEntersFixedColumns)
{
    grid->setFixedCols(1);
    EXPECT_EQ(grid->CalcLeftColumn(), 2);  // indicator + one fixed column
    // Index 0 is the fixed column, so the request lands on the first scrolling one. SelectedIndex
    // leaves the indicator out and CalcLeftColumn counts it, which is why the same column is 1
    // here and 2 above.
    grid->setSelectedIndex(0);
    EXPECT_EQ(grid->SelectedIndex(), 1);
    grid->setSelectedIndex(2);
    key(Qt::Key_Left);
    EXPECT_EQ(grid->SelectedIndex(), 1);
    key(Qt::Key_Left);
    EXPECT_EQ(grid->SelectedIndex(), 1) << "Left stops at the first scrolling column";
    grid->setSelectedIndex(2);
    key(Qt::Key_Home);
    EXPECT_EQ(grid->SelectedIndex(), 1);
    grid->setSelectedIndex(2);
    key(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(grid->SelectedIndex(), 1);
    // A hidden first scrolling column is skipped.
    grid->Columns()[1]->Visible = false;
    // The indicator, one fixed column and one hidden column come before it: 1 + 1 + 1 = 3.
    EXPECT_EQ(grid->CalcLeftColumn(), 3);
}

// Down on the last record and Insert both start a new record, and CanInsert decides for both. When
// it is off, the dataset stays in browse state.
TEST_F(GridTest, InsertAndDownFollowCanInsert)
{
    struct Case
    {
        bool canInsert;
        int key;
        TDataSetState wantState;
    };
    const Case cases[] = {{false, Qt::Key_Down, dsBrowse},
                          {false, Qt::Key_Insert, dsBrowse},
                          {true, Qt::Key_Down, dsInsert},
                          {true, Qt::Key_Insert, dsInsert}};
    for (const Case &c : cases) {
        // Ends an insert that a failed earlier case may have left open. Last is needed because
        // Down starts a record only from the last row; elsewhere it just moves.
        ds->Cancel();
        ds->Last();
        grid->setCanInsert(c.canInsert);
        key(c.key);
        EXPECT_EQ(ds->State(), c.wantState) << c.canInsert << " " << c.key;
        // Dropping the unposted record must bring the count back to 5, which shows that the keys
        // did not post anything.
        ds->Cancel();
        EXPECT_EQ(ds->RecordCount(), 5);
    }
}

TEST_F(GridTest, DeleteRulesAndConfirmation)
{
    struct Case
    {
        const char *what;
        bool readOnly, canDelete;
        int answer;  // -1: no question expected
        int wantCount;
    };
    // The answer is the dialog's result code, 1 for yes and 2 for no. The first case has CanDelete
    // on, so it shows that ReadOnly is enough to block the deletion without a question.
    const Case cases[] = {{"read-only grid", true, true, -1, 5},
                          {"CanDelete off", false, false, -1, 5},
                          {"answer no", false, true, 2, 5},
                          {"answer yes", false, true, 1, 4}};
    // Every case gets its own dataset and grid, because a confirmed deletion would change the
    // starting count of the next one.
    for (const Case &c : cases) {
        auto d = kw::test::makeGoods(5);
        TDataSource src(d.get());
        TkwDBGrid g;
        g.setDataSource(&src);
        g.ReadOnly = c.readOnly;
        g.setCanDelete(c.canDelete);
        QString asked;
        // An answer is queued just for the cases that expect a question. The later check for zero
        // pending answers then proves that the dialog really opened and used it up.
        if (c.answer >= 0)
            pushModalAnswer([&asked, c](QDialog *dlg) {
                // The cast is unchecked, so the queued answer must meet the confirmation form and
                // no other dialog. The text is copied out before done closes the form.
                asked = static_cast<TConfirmForm1 *>(dlg)->LabelText->text();
                dlg->done(c.answer);
            });
        // The event goes straight to the local grid, since the key helper of the fixture serves
        // the fixture's own grid.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(&g, &press);
        EXPECT_EQ(d->RecordCount(), c.wantCount) << c.what;
        EXPECT_EQ(pendingModalAnswers(), 0) << c.what;
        if (c.answer >= 0) {
            EXPECT_EQ(asked, QStringLiteral("Вы хотите удалить запись?")) << c.what;
        }
        // An answer left over from a failed case would otherwise be used by the dialog of the next
        // one.
        clearModalAnswers();
    }
}

// Rows 0 and 3 hold IDs 1 and 4. A single queued answer has to cover both, so the question is
// asked once, in the plural, and 5 - 2 = 3 records remain.
TEST_F(GridTest, DeleteOfSelectedRowsAsksOnceAndDeletesAll)
{
    // Without multi-select the two toggles below would pick nothing, and Delete would ask about
    // the current record instead.
    grid->setOptions(grid->Options() | dgMultiSelect);
    grid->ToggleRowSelection(0);
    grid->ToggleRowSelection(3);
    QString asked;
    pushModalAnswer([&asked](QDialog *dlg) {
        asked = static_cast<TConfirmForm1 *>(dlg)->LabelText->text();
        dlg->done(1);
    });
    key(Qt::Key_Delete);
    EXPECT_EQ(asked, QStringLiteral("Вы хотите удалить выделенные записи?"));
    EXPECT_EQ(ds->RecordCount(), 3);
    EXPECT_FALSE(ds->Locate(QStringLiteral("ID"), 1));
    EXPECT_FALSE(ds->Locate(QStringLiteral("ID"), 4));
}

// The grid's own delete rules apply outside editing. During an edit the key belongs to the base
// grid, so the record stays, the edit stays open and no question is asked.
TEST_F(GridTest, DeleteWhileEditingGoesToTheBaseGrid)
{
    ds->Edit();
    key(Qt::Key_Delete);
    EXPECT_EQ(ds->State(), dsEdit);
    EXPECT_EQ(ds->RecordCount(), 5);
    EXPECT_EQ(pendingModalAnswers(), 0);
    ds->Cancel();
}

// Enter is rewritten to Tab before the handler is called, so the handler sees Tab, once, and the
// rewritten key then moves the cursor from column 0 to column 1.
TEST_F(GridTest, EnterActsAsTabAndHandlerSeesKeyFirst)
{
    grid->setEnter2Tab(true);
    int seen = 0;
    int calls = 0;
    // The key comes by reference: what the handler leaves in it is what the grid goes on to
    // process.
    grid->OnKeyDown = [&](QObject *, int &k, Qt::KeyboardModifiers) {
        seen = k;
        ++calls;
    };
    grid->setSelectedIndex(0);
    key(Qt::Key_Return);
    EXPECT_EQ(seen, int(Qt::Key_Tab));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(grid->SelectedIndex(), 1);
    // A handler that zeroes the key consumes it.
    grid->OnKeyDown = [](QObject *, int &k, Qt::KeyboardModifiers) { k = 0; };
    ds->First();
    // Without the handler Down would move to record 2; with the key set to zero the cursor stays
    // on record 1.
    key(Qt::Key_Down);
    EXPECT_EQ(ds->RecNo(), 1);
}

// GotoSelection(i) goes to the i-th row in the order of picking, not in the order of the dataset,
// so callers can walk a selection as the user built it.
TEST_F(GridTest, SelectionKeepsTheOrderRowsWerePicked)
{
    // A toggle without multi-select has no effect, so there is no first pick to go to and the
    // cursor stays where it was.
    grid->ToggleRowSelection(2);
    grid->GotoSelection(0);
    EXPECT_EQ(ds->RecNo(), 1) << "without multi-select nothing moves";
    grid->setOptions(grid->Options() | dgMultiSelect);
    grid->UnselectAll();
    // The picks are deliberately unsorted: rows 3, 0 and 2 are IDs 4, 1 and 3, and a list kept in
    // row order would give 1, 3, 4 instead.
    for (int row : {3, 0, 2})
        grid->ToggleRowSelection(row);
    const int want[] = {4, 1, 3};
    for (int i = 0; i < 3; ++i) {
        grid->GotoSelection(i);
        EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).AsInteger(), want[i]);
    }
    grid->GotoSelection(3);  // out of range: no move
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).AsInteger(), 3);
    ds->setRecNo(2);
    // SelectAll adds the missing rows behind the existing picks without duplicating them. The list
    // 4, 1, 3 becomes 4, 1, 3, 2, 5, so index 0 still leads to ID 4 and index 3 leads to ID 2.
    grid->SelectAll();
    ASSERT_EQ(grid->SelectedRows().size(), 5u);
    EXPECT_EQ(ds->RecNo(), 2) << "SelectAll comes back to the record it started on";
    grid->GotoSelection(0);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).AsInteger(), 4) << "earlier picks stay first";
    grid->GotoSelection(3);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).AsInteger(), 2);
    grid->UnselectAll();
    EXPECT_TRUE(grid->SelectedRows().empty());
}

// A plain click on the indicator picks the row and makes it current, and a click with Ctrl toggles
// one row and leaves the others. The selection goes from {1} to {1, 3} to {3}, counted in rows.
TEST_F(GridTest, IndicatorClicksSelectRows)
{
    grid->setOptions(grid->Options() | dgMultiSelect);
    grid->show();
    QHeaderView *vh = grid->verticalHeader();
    auto clickRow = [&](int row, Qt::KeyboardModifiers mods) {
        // Five pixels from the left falls inside the indicator, and the middle of the row keeps
        // clear of its edges, where a press would start a height drag.
        const QPoint p(5, vh->sectionViewportPosition(row) + vh->sectionSize(row) / 2);
        QTest::mouseClick(vh->viewport(), Qt::LeftButton, mods, p);
    };
    clickRow(1, Qt::NoModifier);
    EXPECT_EQ(ds->RecNo(), 2);
    EXPECT_EQ(grid->SelectedRows().size(), 1u);
    clickRow(3, Qt::ControlModifier);
    EXPECT_EQ(ds->RecNo(), 4);
    EXPECT_EQ(grid->SelectedRows().size(), 2u);
    clickRow(1, Qt::ControlModifier);
    EXPECT_EQ(grid->SelectedRows().size(), 1u);
    EXPECT_TRUE(grid->RowSelected(3));
}

// The fixed columns are a separate view, so a click there has to be passed on to the grid: the
// record changes to that of the clicked row, but the column cursor must not follow into the fixed
// column.
TEST_F(GridTest, FixedColumnClickMovesRowWithoutIndicator)
{
    grid->setOptions(grid->Options() & ~TDBGridOptions(dgIndicator));
    grid->setFixedCols(1);
    grid->show();
    ASSERT_NE(grid->FixedView(), nullptr);
    QWidget *vp = grid->FixedView()->viewport();
    // Three pixels below the top edge of row 3, measured in the fixed view's own coordinates
    // because the click goes to its viewport.
    const int y = grid->FixedView()->rowViewportPosition(3) + 3;
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, QPoint(5, y));
    EXPECT_EQ(ds->RecNo(), 4);
    EXPECT_GE(grid->SelectedIndex(), 1);
}

// A double click stands for the default item of the popup menu, as long as the grid has no
// double-click handler of its own.
TEST_F(GridTest, DoubleClickRunsTheDefaultPopupItem)
{
    QMenu menu;
    QAction *plain = menu.addAction(QStringLiteral("Просмотр"));
    QAction *def = menu.addAction(QStringLiteral("Открыть"));
    menu.setDefaultAction(def);
    int plainRuns = 0, defRuns = 0;
    QObject::connect(plain, &QAction::triggered, [&] { ++plainRuns; });
    QObject::connect(def, &QAction::triggered, [&] { ++defRuns; });
    grid->setPopupMenu(&menu);
    grid->show();
    // Taken after show, so that the rectangle comes from the laid-out grid.
    const QRect cell = grid->visualRect(grid->GridItemModel()->index(1, 1));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    EXPECT_EQ(defRuns, 1);
    EXPECT_EQ(plainRuns, 0);
    int handler = 0, downs = 0, ups = 0;
    grid->OnMouseDown = [&](QObject *, Qt::MouseButton b, Qt::KeyboardModifiers, int, int) {
        // Adds 1 for the left button and 0 for others, while the release handler counts every
        // button.
        downs += b == Qt::LeftButton;
    };
    grid->OnMouseUp = [&](QObject *, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++ups; };
    // The counts are checked before the next double click, because its own presses and releases
    // would add to them.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(ups, 1);
    grid->OnDblClick = [&](QObject *) { ++handler; };
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    EXPECT_EQ(handler, 1);
    EXPECT_EQ(defRuns, 1) << "a grid with its own handler does not run the popup item";
    // The menu is a local that dies before the fixture's grid, so it has to be detached first.
    grid->setPopupMenu(nullptr);
}

// Fitting scales the visible columns by their current widths: 100 and 300 share 800 pixels as 1 to
// 3, giving 200 and 600. Column lines are switched off so that they take no pixels from the sum.
TEST_F(GridTest, AutoSizeFitsColumnsProportionally)
{
    grid->setOptions(grid->Options() & ~TDBGridOptions(dgColLines));
    grid->Columns()[0]->Width = 100;
    grid->Columns()[1]->Width = 300;
    // A hidden column gets no share, which leaves two columns and a round ratio.
    grid->Columns()[2]->Visible = false;
    grid->LayoutChanged();
    // Available width 800: the client width less the indicator's 11 pixels.
    grid->resize(800 + 11 + 2 * grid->frameWidth(), 300);
    grid->show();
    // The expected widths below rest on exactly 800 pixels. If the frame or a scroll bar took
    // some, the test should stop here and not fail on the arithmetic.
    ASSERT_EQ(grid->viewport()->width(), 800);
    grid->setAutoSizeColumns(true);
    EXPECT_EQ(grid->Columns()[0]->Width, 200);
    EXPECT_EQ(grid->Columns()[1]->Width, 600);
    EXPECT_EQ(grid->columnWidth(0), 200);
    EXPECT_EQ(grid->columnWidth(1), 600);
    // A wider window refits on resize.
    grid->resize(1000 + 11 + 2 * grid->frameWidth(), 300);
    // Only the sum is checked, so the split may round either way, but no pixel may be left over or
    // overrun.
    EXPECT_EQ(grid->Columns()[0]->Width + grid->Columns()[1]->Width, 1000);
    // The width cap wins over the fit.
    grid->setAutoSizeColumns(false);
    // The cap acts at once on existing widths, with no layout call: the second column drops from
    // about 750 to 150.
    grid->SetMaxColumnWidth(150);
    EXPECT_EQ(grid->Columns()[1]->Width, 150);
}

// A hint is due when a cell's text does not fit its column. Forty pixels cut the NAME texts and
// 200 are ample for an ID, so the two columns give both answers.
TEST_F(GridTest, CutOffCellsNeedAHint)
{
    grid->Columns()[1]->Width = 40;
    grid->Columns()[0]->Width = 200;
    grid->LayoutChanged();
    EXPECT_TRUE(grid->CellNeedsHint(0, 1));
    EXPECT_FALSE(grid->CellNeedsHint(0, 0));
    grid->show();
    const QRect cell = grid->visualRect(grid->GridItemModel()->index(2, 1));
    QTest::mouseMove(grid->viewport(), cell.center());
    EXPECT_TRUE(grid->CellHintVisible());
    // The mouse is over row 2, which holds the third record; the hint carries the full text and
    // not the part that is visible.
    EXPECT_EQ(grid->CellHint()->text(), QStringLiteral("Товар 3"));
    grid->HideCellHint();
    // The grid remembers which cell it last showed a hint for. After the hint is hidden, a move by
    // one pixel inside that cell must not bring it back.
    QTest::mouseMove(grid->viewport(), cell.center() + QPoint(1, 0));
    EXPECT_FALSE(grid->CellHintVisible()) << "moving within the same cell shows nothing again";
    const QRect fits = grid->visualRect(grid->GridItemModel()->index(2, 0));
    QTest::mouseMove(grid->viewport(), fits.center());
    EXPECT_FALSE(grid->CellHintVisible());
}

// ---- painting decisions ------------------------------------------------------------------------

TEST_F(GridTest, CellColourDecisionsInOrder)
{
    // The three colours differ from each other, so a wrong order of precedence shows which source
    // won.
    constexpr TColor stripe = 0x00DDEEFF, fullRow = 0x0000FFFF, handlerBg = 0x00123456;
    struct Case
    {
        const char *what;
        int row;
        bool highlight;
        int stripes;
        TColor fullRowColor;
        bool handler;       // handler sets handlerBg
        bool sameHandler;   // handler writes back what it got
        TColor want;
    };
    // From weakest to strongest: the window colour, the stripe, the full-row colour on the current
    // row, the highlight, the handler. A row is striped when its number counted from 1 divides by
    // the period: with period 2 row index 1 is striped, with period 3 index 1 is not and index 2
    // is.
    const Case cases[] = {
        {"plain", 1, false, 0, clNone, false, false, clWindow},
        {"stripe 2nd row of 2", 1, false, 2, clNone, false, false, stripe},
        {"no stripe 1st row", 0, false, 2, clNone, false, false, clWindow},
        {"stripe 3rd row of 3", 2, false, 3, clNone, false, false, stripe},
        {"stripe period 3 skips row 2", 1, false, 3, clNone, false, false, clWindow},
        {"current row full colour beats stripes", 1, false, 2, fullRow, false, false, fullRow},
        {"other rows keep stripes", 3, false, 2, fullRow, false, false, stripe},
        {"highlight beats full row", 1, true, 2, fullRow, false, false, clBtnFace},
        {"handler replaces highlight", 1, true, 0, clNone, true, false, handlerBg},
        {"handler leaving value keeps brush", 3, false, 2, clNone, false, true, stripe},
        {"handler on plain cell", 0, false, 0, clNone, true, false, handlerBg},
    };
    for (const Case &c : cases) {
        // Record 2 is row 1, so the cases on row 1 test the current row and the full-row case on
        // row 3 tests another one.
        ds->setRecNo(2);
        grid->setStrippedRows(c.stripes);
        grid->setStrippedColor(stripe);
        grid->setFullRowSelectionColor(c.fullRowColor);
        bool sawHighlight = false;
        // Each case installs a handler or clears it, since the grid would otherwise keep the one
        // from the case before.
        if (c.handler)
            grid->OnGetCellParams = [&](QObject *, TField *, TkwFont &, TColor &bg, bool hl) {
                bg = handlerBg;
                // The handler must be told of the highlight as it was requested, even though the
                // colour it writes then replaces the highlight colour.
                sawHighlight = hl;
            };
        else if (c.sameHandler)
            grid->OnGetCellParams = [](QObject *, TField *, TkwFont &, TColor &bg, bool) { bg = TColor(bg); };
        else
            grid->OnGetCellParams = nullptr;
        // Asks for the colour and font decision directly, with nothing painted. The highlight is
        // an argument and does not depend on where the cursor is.
        const TkwCellParams p = grid->CellParams(c.row, 1, c.highlight);
        EXPECT_EQ(p.Background, c.want) << c.what;
        if (c.handler) {
            EXPECT_EQ(sawHighlight, c.highlight) << c.what;
        }
    }
}

TEST_F(GridTest, HighlightTextDisabledGreyAndFixedCells)
{
    // This colour is for highlighted cells; the same cell without the highlight keeps the window
    // text colour.
    grid->setHighlightTextColor(clRed);
    EXPECT_EQ(grid->CellParams(0, 1, true).Font.Color, clRed);
    EXPECT_EQ(grid->CellParams(0, 1, false).Font.Color, clWindowText);
    grid->setDrawingStyle(gdsGradient);
    EXPECT_EQ(grid->CellParams(0, 1, true).Background, clWindow) << "only classic fills the highlight colour";
    // Restores the classic style. Disabling the grid then greys the text of ordinary cells, and it
    // has to be enabled again before the colour checks below.
    grid->setDrawingStyle(gdsClassic);
    grid->setEnabled(false);
    EXPECT_EQ(grid->CellParams(0, 1, false).Font.Color, clGrayText);
    grid->setEnabled(true);
    // Fixed cells keep the fixed colour and never reach the handler.
    int calls = 0;
    grid->OnGetCellParams = [&](QObject *, TField *, TkwFont &, TColor &bg, bool) {
        ++calls;
        bg = clRed;
    };
    grid->setFixedCols(1);
    EXPECT_EQ(grid->CellParams(0, 0, false).Background, grid->FixedColor());
    EXPECT_EQ(calls, 0);
    // The counterpart of the fixed cell: column 1 scrolls, so the same handler runs, once for one
    // query, and its colour is used.
    EXPECT_EQ(grid->CellParams(0, 1, false).Background, clRed);
    EXPECT_EQ(calls, 1);
}

// The handler reads fields of the dataset, not of a row passed to it, so the grid must expose the
// asked row during the call and put the cursor back afterwards. Rows 4, 2 and 0 give IDs 5, 3 and
// 1 while the current record stays 1.
TEST_F(GridTest, HandlerReadsThePaintedRowAndCursorStays)
{
    ds->setRecNo(1);
    QList<int> seen;
    grid->OnGetCellParams = [&](QObject *sender, TField *f, TkwFont &font, TColor &, bool) {
        EXPECT_EQ(sender, grid.get());
        // ASSERT returns from the lambda alone, which works because the lambda returns void. It
        // keeps the next line from using a null field.
        ASSERT_NE(f, nullptr);
        seen << f->DataSet()->FieldByName(QStringLiteral("ID")).AsInteger();
        font.setBold(true);
    };
    for (int row : {4, 2, 0})
        EXPECT_TRUE(grid->CellParams(row, 1, false).Font.bold());
    EXPECT_EQ(seen, (QList<int>{5, 3, 1}));
    EXPECT_EQ(ds->RecNo(), 1);
    // The field is read as well as RecNo, because restoring the record number without the field
    // values would leave a caller with data of the painted row.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).AsInteger(), 1);
}

TEST_F(GridTest, GridPaintsToAnImage)
{
    grid->setStrippedRows(2);
    // The bar splits a caption into levels. The first two columns share the upper part, so the
    // image also passes through the painting of a joined title.
    grid->Columns()[0]->Title.Caption = QStringLiteral("Товар|Код");
    grid->Columns()[1]->Title.Caption = QStringLiteral("Товар|Название");
    grid->LayoutChanged();
    grid->show();
    const QImage img = grid->grab().toImage();
    ASSERT_FALSE(img.isNull());
    // The second data row is striped.
    const QRect r = grid->visualRect(grid->GridItemModel()->index(1, 2));
    // The point is in the viewport's coordinates and the image shows the whole grid, so it has to
    // be mapped. It lies near the right edge and the top of the cell, to hit background and not
    // text.
    const QPoint p = grid->viewport()->mapTo(grid.get(), r.topLeft() + QPoint(r.width() - 6, 3));
    EXPECT_EQ(QColorToTColor(img.pixelColor(p)), grid->StrippedColor());
}

// ---- title bands ---------------------------------------------------------------------------

TEST(GridTitles, BandsJoinEqualUpperLevels)
{
    auto ds = kw::test::makeGoods(2);
    // Field definitions take effect when the dataset is created, so it is closed, given a fourth
    // field and created again; the cases need four columns.
    ds->Close();
    ds->FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
    ds->CreateDataSet();
    TDataSource src(ds.get());
    TkwDBGrid g;
    g.setDataSource(&src);
    struct Case
    {
        const char *what;
        QStringList captions;
        QList<bool> visible;
        int column, level;
        int wantFirst, wantSpan;
    };
    // Neighbouring visible columns join at a level when their captions agree from the top down to
    // it and it is the last level of neither. "Цена" alone therefore does not join "Цена|Розн",
    // and "А|Б|1", "А|Б|2", "А|В" join all three at level 0 but just the first two at level 1. A
    // level the caption lacks gives first column -1 and span 0.
    const Case cases[] = {
        {"shared first part", {"Цена|Опт", "Цена|Розн", "Код", "Прочее"}, {true, true, true, true}, 1, 0, 0, 2},
        {"last level is the column's own", {"Цена|Опт", "Цена|Розн", "Код", "Прочее"}, {true, true, true, true}, 1, 1, 1, 1},
        {"hidden column splits", {"Цена|Опт", "Код", "Цена|Розн", "Прочее"}, {true, false, true, true}, 2, 0, 2, 1},
        {"one level never joins two", {"Цена", "Цена|Розн", "Код", "Прочее"}, {true, true, true, true}, 1, 0, 1, 1},
        {"three in a row", {"А|Б|1", "А|Б|2", "А|В", "Х"}, {true, true, true, true}, 2, 0, 0, 3},
        {"second level splits", {"А|Б|1", "А|Б|2", "А|В", "Х"}, {true, true, true, true}, 0, 1, 0, 2},
        {"level beyond the caption", {"А", "Б", "В", "Г"}, {true, true, true, true}, 0, 1, -1, 0},
    };
    for (const Case &c : cases) {
        // All four columns are set again for every case, so no caption or hidden column carries
        // over.
        for (int i = 0; i < 4; ++i) {
            g.Columns()[i]->Title.Caption = c.captions[i];
            g.Columns()[i]->Visible = c.visible[i];
            // The widths are 50, 60, 70 and 80, so a sum tells which columns were counted.
            g.Columns()[i]->Width = 50 + 10 * i;
        }
        const TkwTitleBand b = g.GetTitleBand(c.column, c.level, 0, 3);
        EXPECT_EQ(b.FirstColumn, c.wantFirst) << c.what;
        EXPECT_EQ(b.Span, c.wantSpan) << c.what;
        if (c.wantSpan == 2 && c.wantFirst == 0) {
            // The band also covers the grid line between its two columns, which is no longer drawn
            // as a separator there.
            EXPECT_EQ(b.Width, 50 + 60 + g.GridLineWidth()) << c.what;
        }
    }
}

// The title is as high as the column that needs most. Each level takes one standard row height and
// each boundary between levels one grid line.
TEST(GridTitles, TitleHeightIsTheTallestColumn)
{
    auto ds = kw::test::makeGoods(2);
    TDataSource src(ds.get());
    TkwDBGrid g;
    g.setDataSource(&src);
    const int std = g.GetSTDdefaultRowHeight();
    g.CheckTitleHeight();
    EXPECT_EQ(g.TitleHeight(), std);
    g.Columns()[1]->Title.Caption = QStringLiteral("Товар|Название");
    g.Columns()[2]->Title.Caption = QStringLiteral("А|Б|В");
    g.LayoutChanged();
    // The caption with three levels wins over the one with two: three heights and two lines
    // between them.
    EXPECT_EQ(g.TitleHeight(), 3 * std + 2 * g.GridLineWidth());
    g.setTitleMinHeight(200);
    // The minimum is a percentage applied to each level, so 200 doubles the three levels to six
    // heights, while the two lines keep their thickness.
    EXPECT_EQ(g.TitleHeight(), 6 * std + 2 * g.GridLineWidth());
    g.setTitleMinHeight(100);
    // A narrow column wraps its caption onto more lines.
    g.Columns()[0]->Title.Caption = QStringLiteral("очень длинный заголовок колонки");
    g.Columns()[0]->Width = 30;
    g.LayoutChanged();
    EXPECT_GT(g.TitleHeight(), 3 * std + 2 * g.GridLineWidth());
}

// ---- colour rules ----------------------------------------------------------------------------

TEST(ShowColumnProperties, RulesApplyAsNamed)
{
    auto ds = kw::test::makeGoods(1);
    TField *name = ds->FindField(QStringLiteral("NAME"));
    TField *price = ds->FindField(QStringLiteral("PRICE"));
    TShowColumnProperties rules;
    rules.SetValue(QStringLiteral("all"), QString(), clRed, clYellow, kwBold);
    // Field names may be separated by semicolons or commas; they are trimmed and turned to upper
    // case, and the trailing comma leaves an empty last entry. A white background in a rule means
    // that the cell's background is kept.
    rules.SetValue(QStringLiteral("some"), QStringLiteral(" name ;id,"), clBlue, clWhite, kwNobold);
    // Black text, no background colour and an unassigned weight each mean "leave as it is", so
    // this rule changes nothing even though its empty list applies to every field.
    rules.SetValue(QStringLiteral("none"), QString(), clBlack, clNone, kwUnassigned);
    EXPECT_EQ(rules.Fields(1), (QStringList{"NAME", "ID", ""}));
    struct Case
    {
        const char *what;
        QString rule;
        TField *field;
        TColor wantFont, wantBg;
        bool wantBold;
    };
    // An empty field list matches any field, but not a null one. An unknown rule name is no error
    // and leaves the font and colour alone.
    const Case cases[] = {
        {"empty list: every field", "all", price, clRed, clYellow, true},
        {"listed field, white background kept", "some", name, clBlue, clSilver, false},
        {"unlisted field untouched", "some", price, clGreen, clSilver, true},
        {"black and clNone leave colours", "none", name, clGreen, clSilver, true},
        {"unknown rule", "nothing", name, clGreen, clSilver, true},
        {"no field", "all", nullptr, clGreen, clSilver, true},
    };
    for (const Case &c : cases) {
        // The start values are green, bold and silver, none of which the rules set as colours, so
        // an untouched attribute is told apart from one that was written.
        TkwFont f;
        f.Color = clGreen;
        f.setBold(true);
        TColor bg = clSilver;
        rules.GetValue(c.rule, c.field, f, bg);
        EXPECT_EQ(f.Color, c.wantFont) << c.what;
        EXPECT_EQ(bg, c.wantBg) << c.what;
        EXPECT_EQ(f.bold(), c.wantBold) << c.what;
    }
    // Re-setting by name replaces the slot; deleting blanks it and a new one is appended.
    rules.SetValue(QStringLiteral("all"), QStringLiteral("PRICE"), clLime, clNone, kwUnassigned);
    // The name was found in slot 0 and that slot was overwritten, so the count stays at 3.
    EXPECT_EQ(rules.Count(), 3);
    EXPECT_EQ(rules.Color(0), clLime);
    rules.DeleteValue(QStringLiteral("all"));
    // Deletion keeps the slot with an empty name, so the indexes of the rules behind it stay
    // valid.
    EXPECT_EQ(rules.Count(), 3);
    EXPECT_TRUE(rules.Name(0).isEmpty());
    rules.SetValue(QStringLiteral("all"), QString(), clRed, clNone, kwBold);
    // The blank slot is not reused: the rule lands at index 3 and the count grows from 3 to 4.
    EXPECT_EQ(rules.Count(), 4);
    EXPECT_EQ(rules.Name(3), QStringLiteral("all"));
    rules.setCount(1);
    EXPECT_EQ(rules.Count(), 1);
}

// In this overload false maps to kwUnassigned and not to kwNobold, so it leaves the weight of the
// font alone and cannot switch bold off.
TEST_F(GridTest, GridRuleOverloadTakesBoolForBold)
{
    grid->SetShowColumnProperty(QStringLiteral("bad"), QStringLiteral("NAME"), clRed, clNone, true);
    grid->SetShowColumnProperty(QStringLiteral("plain"), QString(), clBlue, clNone, false);
    EXPECT_EQ(grid->ShowColumnProperties()->Bold(0), kwBold);
    EXPECT_EQ(grid->ShowColumnProperties()->Bold(1), kwUnassigned);
    // Rules have no effect by themselves; the handler applies one by name whenever the grid asks
    // for a cell's look.
    grid->OnGetCellParams = [this](QObject *, TField *f, TkwFont &font, TColor &bg, bool) {
        grid->GetShowColumnProperty(QStringLiteral("bad"), f, font, bg);
    };
    EXPECT_EQ(grid->CellParams(0, 1, false).Font.Color, clRed);
    EXPECT_TRUE(grid->CellParams(0, 1, false).Font.bold());
    EXPECT_EQ(grid->CellParams(0, 2, false).Font.Color, clWindowText);
    // The handler is still installed and still asks for the rule; with its name gone the lookup
    // changes nothing and the cell falls back to the default text colour.
    grid->DeleteShowColumnProperty(QStringLiteral("bad"));
    EXPECT_EQ(grid->CellParams(0, 1, false).Font.Color, clWindowText);
}

TEST(GridColours, LuminanceShifts)
{
    EXPECT_EQ(ColorAdjustLuma(0x808080, 0), 0x808080);
    // The input has one non-zero byte. Lightening must also raise a byte that was 0, since the
    // colour moves towards white and is not just scaled.
    const TColor lighter = ColorAdjustLuma(0x0000C0, 40);
    EXPECT_GT(lighter & 0xFF, 0xC0 - 1);
    EXPECT_GT((lighter >> 8) & 0xFF, 0);
    const TColor grey = ColorAdjustLuma(0xF0F0F0, -25);
    // A grey must stay grey: its bytes are equal before the shift and have to be equal after it.
    EXPECT_EQ(grey & 0xFF, (grey >> 8) & 0xFF);
    EXPECT_LT(grey & 0xFF, 0xF0);
    EXPECT_EQ(DefaultGradientEndColor(), grey);
    // clNone is a marker and not a colour, so it has to pass through unchanged. White is the upper
    // limit, so raising it further must not overflow a byte.
    EXPECT_EQ(ColorAdjustLuma(clNone, 10), clNone);
    EXPECT_EQ(ColorAdjustLuma(0xFFFFFF, 50), 0xFFFFFF);
}

// The title background is the button face, 10 steps lighter under the mouse and 20 steps darker
// while pressed.
TEST_F(GridTest, PressedTitleIsDrawnDarkerAndHotTitleLighter)
{
    grid->show();
    QHeaderView *hh = grid->horizontalHeader();
    // Six pixels in from the right edge, the point is on the title's background and clear of the
    // edge that resizes the column.
    const QPoint inside(hh->sectionViewportPosition(1) + hh->sectionSize(1) - 6, 3);
    // Grabs the header anew on every call, so each check sees the state after the latest event.
    auto colourAt = [&] { return QColorToTColor(hh->viewport()->grab().toImage().pixelColor(inside)); };
    EXPECT_EQ(colourAt(), ColorToRGB(clBtnFace));
    QTest::mouseMove(hh->viewport(), inside);
    EXPECT_EQ(colourAt(), ColorAdjustLuma(clBtnFace, 10));
    QTest::mousePress(hh->viewport(), Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(colourAt(), ColorAdjustLuma(clBtnFace, -20));
    QTest::mouseRelease(hh->viewport(), Qt::LeftButton, Qt::NoModifier, inside);
    grid->setOptions(grid->Options() & ~TDBGridOptions(dgTitleHotTrack | dgTitleClick));
    // The move goes to a different pixel, so it is a real move inside the title, while the colour
    // is still sampled at the old point. With both options off the title must stay plain.
    QTest::mouseMove(hh->viewport(), inside + QPoint(-1, 1));
    EXPECT_EQ(colourAt(), ColorToRGB(clBtnFace));
}

// A drag in the header is carried over to the Columns collection, which then counts as customised.
// The collection is the one source of the order.
TEST_F(GridTest, MovingATitleMovesTheColumn)
{
    grid->show();
    grid->horizontalHeader()->moveSection(0, 2);
    EXPECT_EQ(grid->Columns()[2]->FieldName, QStringLiteral("ID"));
    EXPECT_EQ(grid->Columns()[0]->FieldName, QStringLiteral("NAME"));
    EXPECT_EQ(grid->Columns().State(), csCustomized);
    // The header's own reordering has to be undone once the columns have moved. If both stayed in
    // force, the move would be applied twice and the model's data would stand under the wrong
    // title.
    EXPECT_EQ(grid->horizontalHeader()->visualIndex(2), 2);
    EXPECT_EQ(grid->GridItemModel()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("ID"));
    EXPECT_EQ(grid->GridItemModel()->index(0, 2).data().toString(), QStringLiteral("1"));
}

// Record 2 puts the arrow on row 1, and the toggle puts a dot on row 3. Rows 0 and 4 are neither
// current nor selected and must stay blank.
TEST_F(GridTest, IndicatorMarksCurrentAndSelectedRows)
{
    grid->setOptions(grid->Options() | dgMultiSelect);
    grid->show();
    ds->setRecNo(2);
    grid->ToggleRowSelection(3);
    auto darkPixels = [&](int row) { return kw::test::indicatorInk(*grid, row); };
    EXPECT_EQ(darkPixels(0), 0);
    EXPECT_GT(darkPixels(1), darkPixels(3)) << "the arrow is larger than the dot";
    EXPECT_GT(darkPixels(3), 0);
    EXPECT_EQ(darkPixels(4), 0);
}

TEST_F(GridTest, PickedRowsFilteredOutAreLeftAlone)
{
    grid->setOptions(grid->Options() | dgMultiSelect);
    // These rows are IDs 2, 1 and 4. The first pick is the one that the filter below hides, so
    // both GotoSelection(0) and the deletion meet it first.
    for (int row : {1, 0, 3})
        grid->ToggleRowSelection(row);
    ds->setFilter(QStringLiteral("ID <> 2"));
    ds->setFiltered(true);
    ds->First();
    grid->GotoSelection(0);  // ID 2 is filtered out: no move, no error
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).AsInteger(), 1);
    int unexpected = 0;
    // Catches a dialog beyond the one that is expected: it is counted and closed at once, so a
    // stray error box fails the test and does not block it.
    setDefaultModalAnswer([&unexpected](QDialog *d) {
        ++unexpected;
        d->done(2);
    });
    // One yes for the single confirmation of the deletion.
    pushModalResult(1);
    key(Qt::Key_Delete);
    // The callback holds a reference to a local variable, so it must be removed before the test
    // ends.
    setDefaultModalAnswer(nullptr);
    EXPECT_EQ(unexpected, 0) << "no error box";
    ds->setFiltered(false);
    // With the filter off, all that is left can be counted: IDs 1 and 4 are gone, and ID 2
    // survived although it was picked, because it was hidden when the deletion ran.
    EXPECT_EQ(ds->RecordCount(), 3);
    EXPECT_TRUE(ds->Locate(QStringLiteral("ID"), 2));
    EXPECT_FALSE(ds->Locate(QStringLiteral("ID"), 1));
    EXPECT_FALSE(ds->Locate(QStringLiteral("ID"), 4));
}

// A dataset opened while its controls are off gives its grid the fields' columns
// once they are on again, as an open with controls on does.
TEST(GridOpenedQuietly, GetsItsColumnsWhenControlsComeBack)
{
    TClientDataSet data;
    data.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
    data.FieldDefs.Add(QStringLiteral("NAME"), ftString, 40);
    TDataSource src(&data);
    TkwDBGrid g;
    g.setDataSource(&src);
    // The dataset has field definitions but is not open, so there are no fields to make columns
    // from.
    EXPECT_EQ(g.Columns().Count(), 0);
    data.DisableControls();
    data.CreateDataSet();
    data.Append();
    data.FieldByName(QStringLiteral("ID")).setAsInteger(1);
    data.Post();
    EXPECT_EQ(g.Columns().Count(), 0) << "nothing is told while controls are off";
    data.EnableControls();
    ASSERT_EQ(g.Columns().Count(), 2);
    EXPECT_EQ(g.Columns().Items(1)->FieldName, QStringLiteral("NAME"));
    // The row posted while the controls were off must be there too, not only the columns.
    EXPECT_EQ(g.GridItemModel()->rowCount(), 1);
}

// ---- cell editors: pick lists and the edit button ----------------------------------------

#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>

TEST_F(GridTest, CellEditorFollowsPickListAndButtonStyle)
{
    // Which editor a cell of column NAME gets for each pick list and button style.
    struct Case
    {
        QStringList pickList;
        TColumnButtonStyle style;
        const char *editor;  // "combo", "button", "line"
    };
    // The ellipsis style gives the button even when there is a pick list, the none style turns the
    // list off, and the automatic style gives a combo box exactly when the list has entries.
    const Case cases[] = {
        {{QStringLiteral("Аспирин"), QStringLiteral("Анальгин")}, cbsAuto, "combo"},
        {{}, cbsAuto, "line"},
        {{QStringLiteral("Аспирин")}, cbsNone, "line"},
        {{}, cbsEllipsis, "button"},
        {{QStringLiteral("Аспирин")}, cbsEllipsis, "button"},
    };
    grid->show();
    for (const Case &c : cases) {
        TkwColumn *column = grid->Columns().Items(1);
        column->PickList = c.pickList;
        column->ButtonStyle = c.style;
        ds->First();
        grid->setSelectedIndex(1);
        grid->edit(grid->GridItemModel()->index(0, 1));
        QWidget *editor = grid->InplaceEditor();
        ASSERT_NE(editor, nullptr) << c.editor;
        // The button editor is a container found by its child named EditButton, so it is looked
        // for inside the widget, while the other two are recognised by their own class.
        const std::string kind = qobject_cast<QComboBox *>(editor)                  ? "combo"
                                 : editor->findChild<QToolButton *>("EditButton") ? "button"
                                 : qobject_cast<QLineEdit *>(editor)               ? "line"
                                                                                    : "other";
        EXPECT_EQ(kind, c.editor);
        if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            QStringList items;
            for (int i = 0; i < combo->count(); ++i)
                items << combo->itemText(i);
            EXPECT_EQ(items, c.pickList);
            // The field's value is not in the pick list, yet it must be shown: opening the editor
            // may not replace it with a listed entry.
            EXPECT_EQ(combo->currentText(), QStringLiteral("Товар 1"));
            EXPECT_TRUE(combo->isEditable());
        }
        grid->CommitEditor();
        EXPECT_EQ(grid->InplaceEditor(), nullptr);
        // Leaves edit state, if committing entered it, so that the next case starts from browse.
        ds->Cancel();
    }
}

// The list is a suggestion and not a limit: a value typed by hand is stored just like one that was
// chosen.
TEST_F(GridTest, PickListAcceptsListedAndTypedValues)
{
    grid->show();
    TkwColumn *column = grid->Columns().Items(1);
    column->PickList = {QStringLiteral("Аспирин"), QStringLiteral("Анальгин")};
    for (const QString &value : {QStringLiteral("Анальгин"), QStringLiteral("Нет в списке")}) {
        ds->First();
        grid->edit(grid->GridItemModel()->index(0, 1));
        auto *combo = qobject_cast<QComboBox *>(grid->InplaceEditor());
        ASSERT_NE(combo, nullptr);
        // findText gives -1 for a value that is not listed, and that value is then typed in as
        // text.
        const int listed = combo->findText(value);
        if (listed >= 0)
            combo->setCurrentIndex(listed);
        else
            combo->setEditText(value);
        // Committing moves the text from the editor to the field; Post is still needed to store
        // the record.
        grid->CommitEditor();
        ds->Post();
        EXPECT_EQ(ds->FieldByName(QStringLiteral("NAME")).AsString(), value);
    }
}

// A click on the button first commits the typed text, then calls the handler, and closes the
// editor. The handler may therefore change the field and even post the record while the click is
// still being processed.
TEST_F(GridTest, EditButtonHandsTypedTextToTheHandlerWhichMayPost)
{
    grid->show();
    grid->Columns().Items(1)->ButtonStyle = cbsEllipsis;
    QString seen;
    int calls = 0;
    grid->OnEditButtonClick = [&](QObject *sender) {
        ++calls;
        EXPECT_EQ(sender, grid.get());
        // The typed text is already in the field; the handler replaces it and posts.
        seen = grid->SelectedField()->AsString();
        grid->SelectedField()->setAsString(seen + QStringLiteral(" (выбран)"));
        ds->Post();
    };
    ds->setRecNo(2);
    grid->setSelectedIndex(1);
    grid->edit(grid->GridItemModel()->index(1, 1));
    QWidget *editor = grid->InplaceEditor();
    ASSERT_NE(editor, nullptr);
    // Changes the text in the editor alone; nothing has reached the field when the button is
    // clicked.
    editor->findChild<QLineEdit *>("InplaceEdit")->setText(QStringLiteral("Набрано"));
    QTest::mouseClick(editor->findChild<QToolButton *>("EditButton"), Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, QStringLiteral("Набрано"));
    EXPECT_EQ(grid->InplaceEditor(), nullptr);
    // Runs what the closing editor may have queued. A late write-back would put the dataset back
    // into edit state or restore the typed text, and the checks below would show it.
    QCoreApplication::processEvents();
    // Nothing of the closed editor comes back over the handler's value.
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Набрано (выбран)"));

    // Ctrl+Enter in the editor does the same; a column without the button does nothing.
    grid->edit(grid->GridItemModel()->index(1, 1));
    QTest::keyClick(grid->InplaceEditor()->findChild<QLineEdit *>("InplaceEdit"), Qt::Key_Return,
                    Qt::ControlModifier);
    EXPECT_EQ(calls, 2);
    grid->Columns().Items(1)->ButtonStyle = cbsAuto;
    grid->edit(grid->GridItemModel()->index(1, 1));
    // The editor is open, but its column no longer has the button style, so the direct call must
    // not reach the handler: the count stays at 2.
    grid->EditButtonClick();
    EXPECT_EQ(calls, 2);
    grid->CommitEditor();
    ds->CheckBrowseMode();
}

// Without a saved layout a column is as wide as its title and its texts need, within
// limits: a short unit takes little room, a long form of the goods is not cut, a very
// long text is capped, a text of several lines is as wide as its first line (what the
// cell shows), and an empty table sizes by the field and its title.
TEST(GridDefaultColumns, WidthsFollowTheTitleAndTheTexts)
{
    auto ds = std::make_unique<TClientDataSet>();
    ds->FieldDefs.Add(QStringLiteral("UNIT"), ftString, 50);
    ds->FieldDefs.Add(QStringLiteral("FORM"), ftString, 255);
    ds->FieldDefs.Add(QStringLiteral("NOTE"), ftString, 1000);
    ds->FieldDefs.Add(QStringLiteral("MEMO"), ftString, 1000);
    ds->CreateDataSet();
    ds->FieldByName(QStringLiteral("UNIT")).DisplayLabel = QStringLiteral("Ед.Изм.");
    const QString memoFirstLine = QStringLiteral("хранить в сухом месте");
    ds->FieldByName(QStringLiteral("FORM")).DisplayLabel = QStringLiteral("Форма выпуска");
    const QString form = QStringLiteral("таблетки, покрытые пленочной оболочкой 500 мг");
    // Only the middle row has the long form, so measuring just the first or the last row would
    // give a column that is too narrow.
    for (int i = 0; i < 3; ++i) {
        ds->Append();
        ds->FieldByName(QStringLiteral("UNIT")).setAsString(QStringLiteral("уп"));
        ds->FieldByName(QStringLiteral("FORM")).setAsString(i == 1 ? form : QStringLiteral("табл."));
        ds->FieldByName(QStringLiteral("NOTE")).setAsString(QString(400, QChar(u'ж')));
        ds->FieldByName(QStringLiteral("MEMO")).setAsString(memoFirstLine + QStringLiteral("\n") + QString(300, QChar(u'ж')));
        ds->Post();
    }
    TDataSource src(ds.get());
    TkwDBGrid grid;
    grid.setDataSource(&src);
    // The expected widths are computed from the grid's own fonts, so the test does not depend on
    // which fonts the machine has.
    const QFontMetrics data(grid.GridFont().Font), title(grid.TitleFont().Font);
    const int digit = data.horizontalAdvance(QLatin1Char('0'));
    ASSERT_EQ(grid.Columns().Count(), 4);
    // The wider of the title and the first line, plus 12 pixels. The 300 characters after the line
    // break must not count.
    EXPECT_EQ(grid.Columns()[3]->Width,
              std::max(title.horizontalAdvance(QStringLiteral("MEMO")), data.horizontalAdvance(memoFirstLine)) + 12);
    const int unit = grid.Columns()[0]->Width, forms = grid.Columns()[1]->Width, note = grid.Columns()[2]->Width;
    EXPECT_GE(unit, title.horizontalAdvance(QStringLiteral("Ед.Изм.")));
    EXPECT_LT(unit, digit * 15) << "a short unit does not take the room of its field's size";
    EXPECT_GE(forms, data.horizontalAdvance(form)) << "the longest form shows whole";
    // 400 characters would need far more room; the cap is 45 digit widths plus 4 pixels.
    EXPECT_EQ(note, digit * 45 + 4) << "a very long text is capped";

    // No rows: the title and the field's size (at most 20 digits) decide.
    ds->EmptyDataSet();
    // A new grid is used because the columns of the first one were already fitted to the rows that
    // are now gone.
    TkwDBGrid empty;
    empty.setDataSource(&src);
    ASSERT_EQ(empty.Columns().Count(), 4);
    // The field holds 255 characters but counts as 20 digits; the title wins if it is wider than
    // that, and 12 pixels are added.
    EXPECT_EQ(empty.Columns()[1]->Width, std::max(title.horizontalAdvance(QStringLiteral("Форма выпуска")), digit * 20) + 12);
}

// Rows the grid's handler draws bold (as the price lists draw a price over its cap) need more
// room than the grid's font: a fitted column is as wide as the bold text, so no cell of it is
// cut, and a cell that a narrower column does cut is told so in the font it is drawn with.
TEST(GridDefaultColumns, FittedColumnsMeasureTheFontsTheRowsAreDrawnWith)
{
    auto ds = std::make_unique<TClientDataSet>();
    ds->FieldDefs.Add(QStringLiteral("FORM"), ftString, 255);
    ds->FieldDefs.Add(QStringLiteral("MARK"), ftInteger);
    ds->CreateDataSet();
    const QString form = QStringLiteral("таблетки п/о 500 мг N10");
    // Both rows have the same text and differ in the mark alone, so any difference between them
    // comes from the bold font.
    for (int mark : {0, 1}) {
        ds->Append();
        ds->FieldByName(QStringLiteral("FORM")).setAsString(form);
        ds->FieldByName(QStringLiteral("MARK")).setAsInteger(mark);
        ds->Post();
    }
    TDataSource src(ds.get());
    TkwDBGrid grid;
    // Stays null until the field is looked up; the handler captures the variable by reference and
    // tests it, so an early call is harmless.
    TField *mark = nullptr;
    grid.OnGetCellParams = [&](QObject *, TField *, TkwFont &font, TColor &, bool) {
        if (mark && mark->AsInteger() == 1)
            font.setBold(true);
    };
    // Has to be set before the data source is attached, because the columns are fitted then and
    // the handler must already draw the marked row bold.
    mark = &ds->FieldByName(QStringLiteral("MARK"));
    grid.setDataSource(&src);
    ASSERT_EQ(grid.Columns().Count(), 2);
    QFont bold = grid.GridFont().Font;
    bold.setBold(true);
    const int plainWidth = QFontMetrics(grid.GridFont().Font).horizontalAdvance(form);
    const int boldWidth = QFontMetrics(bold).horizontalAdvance(form);
    // If the bold face were no wider, the checks below would pass or fail without proving
    // anything, so the test stops here.
    ASSERT_GT(boldWidth, plainWidth + 2) << "the bold face is wider";
    EXPECT_GE(grid.Columns()[0]->Width, boldWidth + 5);
    EXPECT_FALSE(grid.CellNeedsHint(0, 0));
    EXPECT_FALSE(grid.CellNeedsHint(1, 0)) << "the bold row is not cut";

    // As wide as the plain text: the plain row shows whole, the bold one is cut.
    grid.horizontalHeader()->resizeSection(0, plainWidth + 5);
    EXPECT_FALSE(grid.CellNeedsHint(0, 0));
    // The same text in the same column, judged by the font of each row: at the plain width the
    // bold row no longer fits and needs a hint.
    EXPECT_TRUE(grid.CellNeedsHint(1, 0));
}

// A dataset's AfterOpen handler gives its fields their display texts after the grid laid out
// the opened rows (as the price lists give their numbers two decimals): the fitted columns
// follow those texts as soon as the handler has run.
TEST(GridDefaultColumns, TextsTheOpenHandlerGivesAreFittedOnceItHasRun)
{
    TClientDataSet source;
    source.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    source.CreateDataSet();
    source.Append();
    source.FieldByName(QStringLiteral("PRICE")).setAsFloat(140);
    source.Post();
    // Keeps the structure and the row as a packet, so that the second dataset opens with its data
    // already in place.
    const QByteArray packet = source.XMLData();

    TClientDataSet ds;
    const QString shown = QStringLiteral("140,00 руб. за упаковку");
    ds.AfterOpen = [&](TDataSet &d) {
        // The field gets its display text from here on, so a column fitted during the open was
        // measured with the bare number.
        d.FieldByName(QStringLiteral("PRICE")).OnGetText = [&](const TField &, const QString &) { return shown; };
    };
    TDataSource src(&ds);
    TkwDBGrid grid;
    grid.setDataSource(&src);
    ds.setXMLData(packet);
    ASSERT_TRUE(ds.Active());
    ASSERT_EQ(grid.Columns().Count(), 1);
    // The check comes after a pass of the event loop, so a refit that is queued behind the open
    // still counts.
    QCoreApplication::processEvents();
    EXPECT_GE(grid.Columns()[0]->Width, QFontMetrics(grid.GridFont().Font).horizontalAdvance(shown) + 5);
    // The header's section must agree with the stored column width; a refit that updated just one
    // of them would paint the old layout.
    EXPECT_EQ(grid.horizontalHeader()->sectionSize(0), grid.Columns()[0]->Width);
    EXPECT_FALSE(grid.CellNeedsHint(0, 0));
}

// Rows that arrive after the grid was laid out (a load, a refresh, a later fetch) widen a
// fitted column when their texts are longer; a column the user resized keeps its width, and
// a column never gets narrower under the user's eyes.
TEST(GridDefaultColumns, LaterRowsWidenFittedColumnsButNotTheUsersOnes)
{
    auto ds = std::make_unique<TClientDataSet>();
    ds->FieldDefs.Add(QStringLiteral("PRICE"), ftString, 20);
    ds->FieldDefs.Add(QStringLiteral("NAME"), ftString, 100);
    ds->CreateDataSet();
    ds->FieldByName(QStringLiteral("PRICE")).DisplayLabel = QStringLiteral("Цена");
    auto add = [&](const QString &price, const QString &name) {
        ds->Append();
        ds->FieldByName(QStringLiteral("PRICE")).setAsString(price);
        ds->FieldByName(QStringLiteral("NAME")).setAsString(name);
        ds->Post();
    };
    add(QStringLiteral("1,00"), QStringLiteral("Аспирин"));
    TDataSource src(ds.get());
    TkwDBGrid grid;
    grid.setDataSource(&src);
    ASSERT_EQ(grid.Columns().Count(), 2);
    const QFontMetrics data(grid.GridFont().Font);
    const int priceBefore = grid.Columns()[0]->Width;
    grid.Columns()[1]->Width = 40;
    // Clearing the flag marks the width as the user's own. Both columns then receive longer texts,
    // and this one must ignore them.
    grid.Columns()[1]->FitToContent = false;  // as after the user drags the title's edge

    const QString longPrice = QStringLiteral("1 234 567,89");
    const QString longName = QStringLiteral("Аскорбиновая кислота с глюкозой, таблетки 100 мг");
    // With controls off, the grid hears nothing of the append, the field writes and the post until
    // EnableControls reports them together.
    ds->DisableControls();
    add(longPrice, longName);
    ds->EnableControls();  // one change for the observers, as after a load
    EXPECT_GT(grid.Columns()[0]->Width, priceBefore);
    EXPECT_GE(grid.Columns()[0]->Width, data.horizontalAdvance(longPrice)) << "the longer price shows whole";
    EXPECT_EQ(grid.horizontalHeader()->sectionSize(0), grid.Columns()[0]->Width);
    EXPECT_EQ(grid.Columns()[1]->Width, 40) << "the user's width stays";

    // Filtered down to the short row again: the fitted width stays as it was.
    const int widened = grid.Columns()[0]->Width;
    // The long row is deleted here, which leaves "1,00" as the longest price. A refit from scratch
    // would shrink the column, so this shows that fitting can widen but not narrow.
    ds->DisableControls();
    ds->Last();
    ds->Delete();
    ds->EnableControls();
    EXPECT_EQ(grid.Columns()[0]->Width, widened);
}
