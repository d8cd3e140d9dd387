// Helpers of the grid: creation and loading order, popup composition, the finder and its
// dialog, the bookmarks, the list search window and the colour dialog.

#include "GridFixture.h"

#include "core/kwConfirmUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "grids/GetGridColorsUnit.h"
#include "grids/SearchInListUnit.h"
#include "grids/kwBookMark.h"
#include "grids/kwFindDialogUnit.h"
#include "grids/kwFindUnit.h"
#include "platform/widgets/Dialogs.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

using kw::test::GridTest;
using namespace kw::widgets;

namespace {

// Flattens a menu into one list, with "-" for a separator, so a single comparison checks the
// texts, their order and that nothing extra was added.
QStringList captions(const QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// A helper of a later kind: adds one item and records its calls.
class RecordingHelper : public TkwGridHelper
{
public:
    // The log is borrowed and written to even from the destructor, so the list must outlive the
    // grid that frees this helper.
    RecordingHelper(TkwDBGrid *grid, QString caption, QStringList *log)
        : TkwGridHelper(grid), grid_(grid), caption_(std::move(caption)), log_(log)
    {
        // The switches are set by name through the Qt property system, so a misspelt name would
        // still compile.
        setProperty("Enabled", true);
        setProperty("AutoPopup", true);
    }
    ~RecordingHelper() override { log_->append(QStringLiteral("free ") + caption_); }
    // Makes a menu when the grid has none. QMenu::addAction does not take over an existing action,
    // so the item belongs to the helper's side and not to the menu.
    void Loaded() override
    {
        log_->append(QStringLiteral("load ") + caption_);
        if (!grid_->PopupMenu())
            grid_->setPopupMenu(new QMenu(grid_));
        auto *item = new TkwCommonGridMenuItem(this);
        item->setText(caption_);
        grid_->PopupMenu()->addAction(item);
    }
    // The test below expects this call for the helper of kind Saver and not for the one of kind
    // TableSaver.
    void GridDestroying() override { log_->append(QStringLiteral("save ") + caption_); }

private:
    TkwDBGrid *grid_;
    QString caption_;
    QStringList *log_;
};

// Registrations outlive a grid and a test. The factories made below capture a local log by
// reference, so they must be gone before the next test creates a grid.
class CleanRegistration : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Registering a null factory takes the kind out again. Both kinds are reset whether or not
        // the test set them.
        RegisterGridHelper(TkwGridHelperKind::TableSaver, nullptr);
        RegisterGridHelper(TkwGridHelperKind::Saver, nullptr);
        clearModalAnswers();
    }
};

}  // namespace

// Saver is registered before TableSaver, yet TableSaver must load first: the order follows the
// kind, not the moment of registration.
TEST_F(CleanRegistration, HelpersLoadInOrderAndMenuFollows)
{
    QStringList log;
    RegisterGridHelper(TkwGridHelperKind::Saver, [&log](TkwDBGrid *g) {
        return new RecordingHelper(g, QStringLiteral("Редактор таблицы"), &log);
    });
    RegisterGridHelper(TkwGridHelperKind::TableSaver, [&log](TkwDBGrid *g) {
        return new RecordingHelper(g, QStringLiteral("Сохранить в файле"), &log);
    });
    {
        // The menu is declared before the grid and outlives it, so what the grid leaves behind can
        // be read after the reset.
        QMenu user;
        user.addAction(QStringLiteral("Открыть"));
        auto g = std::make_unique<TkwDBGrid>();
        g->setPopupMenu(&user);
        g->Loaded();
        g->Loaded();  // once only
        EXPECT_EQ(log, (QStringList{"load Сохранить в файле", "load Редактор таблицы"}));
        // The user's own item stays first, then one separator, then the finder, the bookmarks and
        // the two registered helpers in loading order. A second pass of Loaded would show up here
        // as doubled items.
        EXPECT_EQ(captions(&user), (QStringList{"Открыть", "-", "Поиск в таблице", "Закладки", "Сохранить в файле",
                                                "Редактор таблицы"}));
        EXPECT_TRUE(g->SaverEnabled());
        g->setSaverEnabled(false);
        EXPECT_FALSE(g->SaverEnabled());
        // Drops the load entries, so the next comparison covers destruction alone.
        log.clear();
        g.reset();
        // The notice that the grid is going comes before any helper is freed, while the grid can
        // still be used. The two helpers are then freed in the reverse of their loading order.
        EXPECT_EQ(log, (QStringList{"save Редактор таблицы", "free Редактор таблицы", "free Сохранить в файле"}));
        EXPECT_EQ(captions(&user), (QStringList{"Открыть"})) << "each helper took its items away";
    }
}

// With no menu set, loading must supply one of the finder's own type. It starts directly with the
// finder's item, as there are no user items to separate from.
TEST_F(CleanRegistration, GridWithoutMenuGetsTheFinderMenu)
{
    TkwDBGrid g;
    g.Loaded();
    auto *menu = qobject_cast<TkwFinderPopupMenu *>(g.PopupMenu());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(captions(menu), (QStringList{"Поиск в таблице", "Закладки"}));
    QAction *find = menu->actions().at(0);
    EXPECT_EQ(find->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
    EXPECT_EQ(find->property("HelpContext").toInt(), 10100);
    QMenu *sub = menu->actions().at(1)->menu();
    ASSERT_NE(sub, nullptr);
    // The submenu holds two runs of ten: the remembering items from index 0 with Alt and a digit,
    // the returning items from index 10 with Ctrl and a digit. Index 13 is thus Ctrl+3 and belongs
    // to slot 3.
    ASSERT_EQ(sub->actions().size(), 20);
    EXPECT_EQ(sub->actions().at(3)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_3));
    EXPECT_EQ(sub->actions().at(13)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_3));
    // Indexes 9 and 10 are the two sides of the border between the runs, where the item class
    // changes.
    EXPECT_TRUE(qobject_cast<TkwBookMarkMenuItem *>(sub->actions().at(9)));
    EXPECT_TRUE(qobject_cast<TkwBookMark1MenuItem *>(sub->actions().at(10)));
}

// Both switches are off before Loaded, which is when the menu is composed. The result must be no
// menu at all, not an empty one.
TEST_F(CleanRegistration, AutoPopupOffAddsNothing)
{
    TkwDBGrid g;
    g.setFinderAutoPopup(false);
    g.setBookMarkAutoPopup(false);
    g.Loaded();
    EXPECT_EQ(g.PopupMenu(), nullptr);
}

TEST_F(CleanRegistration, RebindingMovesOnlyTheHelpersItems)
{
    // Grid B keeps its own helpers out of its menu, so the outside ones have room there. Grid A
    // shows its own, so it has none to give.
    TkwDBGrid a, b;
    QMenu menuB;
    menuB.addAction(QStringLiteral("Свое"));
    b.setPopupMenu(&menuB);
    b.setFinderAutoPopup(false);
    b.setBookMarkAutoPopup(false);
    b.Loaded();
    QMenu menuA;
    menuA.addAction(QStringLiteral("Печать"));
    a.setPopupMenu(&menuA);
    a.Loaded();
    // A bookmark component placed on the form, bound first to grid A's twin and then to B.
    QWidget form;
    TkwBookMark extra(&form);
    TkwFinder finder(&form);
    // The outside components are bound first and loaded afterwards, as their items can only go
    // into the menu of a grid they already know.
    extra.setThisGrid(&a);
    finder.setThisGrid(&a);
    extra.Loaded();
    finder.Loaded();
    EXPECT_EQ(captions(&menuA), (QStringList{"Печать", "-", "Поиск в таблице", "Закладки"}))
        << "a grid whose own helpers show their commands gets no second copy";
    // The bookmarks move first, so they are the ones to put the separator after the user's item.
    // The finder then finds it in place and adds only its command.
    extra.setThisGrid(&b);
    finder.setThisGrid(&b);
    EXPECT_EQ(captions(&menuB), (QStringList{"Свое", "-", "Закладки", "Поиск в таблице"}));
    // The menu of grid A is unchanged, since the outside components had put nothing there to take
    // away.
    EXPECT_EQ(captions(&menuA), (QStringList{"Печать", "-", "Поиск в таблице", "Закладки"}));
    // Back at grid A the bookmarks again add nothing. In menu B they remove their item and their
    // separator, and the finder's item, added by another helper, has to stay.
    extra.setThisGrid(&a);
    EXPECT_EQ(captions(&menuB), (QStringList{"Свое", "Поиск в таблице"}))
        << "the separator went with the bookmarks that added it";
}

// ---- finder ----------------------------------------------------------------------------------

class FinderTest : public GridTest
{
protected:
    // The dialog comes into being through Execute, so the grid must be loaded and its dataset open
    // before that. Each test then starts with a live dialog held in dlg.
    void SetUp() override
    {
        GridTest::SetUp();
        grid->Loaded();
        grid->Finder()->Execute();
        dlg = grid->Finder()->Dialog();
        ASSERT_NE(dlg, nullptr);
    }
    // The dialog is freed before the fixture takes the grid down. Some tests close it themselves,
    // and then the guarded pointer is already null and there is nothing to delete.
    void TearDown() override
    {
        clearModalAnswers();
        if (dlg)
            delete dlg.data();
        GridTest::TearDown();
    }
    // Runs a search and gives (ID of the record, selected column).
    std::pair<int, int> find(const QString &text, bool whole, bool matchCase, bool oneColumn, int direction)
    {
        // All options are set on each call, so nothing carries over from the search before. The
        // starting point is not set here: it is the dataset's current record and the grid's
        // selected column, which the caller prepares.
        dlg->EditText->setText(text);
        dlg->CheckWholeWordsOnly->setChecked(whole);
        dlg->CheckMatchCase->setChecked(matchCase);
        dlg->CheckOneColumn->setChecked(oneColumn);
        // Direction 1 searches down and 0 searches up.
        dlg->setDirectionIndex(direction);
        // The handler is called directly and returns when the search is over, so the position read
        // next is the final one.
        dlg->BitBtnFindClick();
        return {ds->FieldByName(QStringLiteral("ID")).AsInteger(), grid->SelectedIndex()};
    }
    // A QPointer turns null by itself when the dialog is destroyed, which is how the tests on
    // closing see that it is gone.
    QPointer<TkwFindDialogForm> dlg;
};

TEST_F(FinderTest, DialogTextsAndFindButton)
{
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Поиск в таблице"));
    EXPECT_EQ(dlg->BitBtnClose->text(), QStringLiteral("Отменить"));
    EXPECT_EQ(dlg->DirectionIndex(), 1);
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dlg->BitBtnFind->isEnabled());
    // Text made of blanks alone counts as empty, so the button stays disabled and Return must not
    // start a search from the first record.
    dlg->EditText->setText(QStringLiteral("   "));
    EXPECT_FALSE(dlg->BitBtnFind->isEnabled());
    QTest::keyClick(dlg->EditText, Qt::Key_Return);  // does nothing
    EXPECT_EQ(ds->RecNo(), 1);
    dlg->EditText->setText(QStringLiteral("Товар 3"));
    EXPECT_TRUE(dlg->BitBtnFind->isEnabled());
    QTest::keyClick(dlg->EditText, Qt::Key_F3);  // the dialog sees keys typed in its editor
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).AsInteger(), 3);
    dlg->EditText->setText(QStringLiteral("Товар 5"));
    QTest::keyClick(dlg->EditText, Qt::Key_Return);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).AsInteger(), 5);
    dlg->EditText->setText(QStringLiteral("Товар 3"));
    // The last hit left the cursor on record 5, below the target. Without going back to the start,
    // a downward search would reach the end and ask a question instead of finding record 3.
    ds->First();
    // This time the key goes to the dialog itself and not to its editor. Both routes must start
    // the search.
    QTest::keyClick(dlg, Qt::Key_F3);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).AsInteger(), 3);
    // The found cell has to stay marked in the grid while the dialog holds the focus.
    EXPECT_TRUE(grid->hasOption(dgAlwaysShowSelection));
}

// Each row gives a start cell, the options and the cell where the search must end. A failed
// downward search leaves the cursor on the last record, 5, in the column it started from.
TEST_F(FinderTest, ModesAndDirections)
{
    struct Case
    {
        const char *what;
        int startId, startCol;
        QString text;
        bool whole, matchCase, oneColumn;
        int direction;
        int wantId, wantCol;
    };
    // The "4" rows depend on record 3 showing "4,5" in column 2. A substring search over all
    // columns would stop there. The whole-cell match refuses it and goes on to ID 4 in column 0,
    // while the one-column search from column 1 passes it by and stops at "Товар 4".
    const Case cases[] = {
        {"substring down", 1, 0, "товар 4", false, false, false, 1, 4, 1},
        {"next column of the current record", 2, 0, "товар 2", false, false, false, 1, 2, 1},
        {"case must match: stops at the end", 1, 0, "товар 4", false, true, false, 1, 5, 0},
        {"case matches", 1, 0, "Товар 4", false, true, false, 1, 4, 1},
        {"whole word refuses longer cell", 1, 0, "Товар", true, false, false, 1, 5, 0},
        {"whole word any case", 1, 0, "товар 5", true, false, false, 1, 5, 1},
        {"exact value", 1, 0, "4", true, true, false, 1, 4, 0},
        {"exact value of a number shown as text", 1, 0, "4,5", true, true, false, 1, 3, 2},
        {"up", 5, 2, "товар 2", false, false, false, 0, 2, 1},
        {"one column skips current record", 2, 1, "товар", false, false, true, 1, 3, 1},
        {"one column stays in its column", 1, 1, "4", false, false, true, 1, 4, 1},
    };
    for (const Case &c : cases) {
        // Both parts of the start are set anew for each row, because the search before has moved
        // them.
        ds->Locate(QStringLiteral("ID"), c.startId);
        grid->setSelectedIndex(c.startCol);
        // A search that finds nothing reaches the end and is told "Нет".
        pushModalResult(2);
        const auto got = find(c.text, c.whole, c.matchCase, c.oneColumn, c.direction);
        EXPECT_EQ(got.first, c.wantId) << c.what;
        EXPECT_EQ(got.second, c.wantCol) << c.what;
        // A search that succeeded has not used its queued answer. Left in the queue, it would
        // reply to a question in a later row.
        clearModalAnswers();
        // The running flag must drop and the editor must be enabled again after a hit as well as
        // after a refusal.
        EXPECT_FALSE(dlg->InExecProc());
        EXPECT_TRUE(dlg->EditText->isEnabled());
    }
}

TEST_F(FinderTest, WrapQuestionsAndNoFurtherMessage)
{
    // Starting at record 4 and searching down for record 2 makes the end of the table unavoidable.
    // The hit can only come after the question is answered with 1, which means going on.
    ds->Locate(QStringLiteral("ID"), 4);
    grid->setSelectedIndex(0);
    QStringList asked;
    pushModalAnswer([&asked](QDialog *d) {
        asked << static_cast<TConfirmForm1 *>(d)->LabelText->text();
        d->done(1);
    });
    EXPECT_EQ(find(QStringLiteral("Товар 2"), false, false, false, 1).first, 2) << "continued from the start";
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], QStringLiteral("Поиск достиг конца таблицы?\n продолжить с начала?"));
    asked.clear();
    pushModalAnswer([&asked](QDialog *d) {
        asked << static_cast<TConfirmForm1 *>(d)->LabelText->text();
        d->done(2);
    });
    // Searching up for a text that is nowhere meets the beginning of the table, so the question
    // names the other end. The answer 2 refuses to go on.
    find(QStringLiteral("нет такого"), false, false, false, 0);
    EXPECT_EQ(asked, (QStringList{"Поиск достиг начала таблицы?\n продолжить с конца?"}));
    EXPECT_EQ(pendingModalAnswers(), 0) << "no message after the refusal";
}

TEST_F(FinderTest, ClosingDuringSearchStopsItAndKeepsTheDialog)
{
    ds->Locate(QStringLiteral("ID"), 1);
    grid->setSelectedIndex(0);
    dlg->show();
    // A zero timer fires only when the event loop turns, and here that first happens inside
    // find(). The close therefore arrives in the middle of the search.
    QTimer::singleShot(0, dlg, [this] { dlg->close(); });
    int asked = 0;
    setDefaultModalAnswer([&asked](QDialog *d) {
        ++asked;
        d->done(1);  // would go on for ever
    });
    // The text does not exist and the default answer always agrees to go on, so the close is the
    // one thing that can end this call.
    find(QStringLiteral("нет такого"), false, false, false, 1);
    // The default answer refers to the local counter, so it is removed before the test can end.
    setDefaultModalAnswer(nullptr);
    ASSERT_FALSE(dlg.isNull()) << "the first close only stops the search";
    EXPECT_FALSE(dlg->InExecProc());
    // The close may come before the first question or around it, so both 0 and 1 are allowed. More
    // would mean that the search went round again after the close.
    EXPECT_LE(asked, 1);
    // With no search running, closing now really disposes of the dialog.
    dlg->close();
    QApplication::processEvents();
    // Processing events does not by itself deliver a deferred delete, so it is sent explicitly
    // before checking that the dialog is gone.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dlg.isNull());
    EXPECT_EQ(grid->Finder()->Dialog(), nullptr);
}

TEST_F(FinderTest, FreeingTheFinderDuringSearchClosesTheDialog)
{
    ds->Locate(QStringLiteral("ID"), 1);
    dlg->show();
    // The finder is destroyed while its own search is still on the call stack. The grid serves as
    // the timer's context because it outlives the finder.
    QTimer::singleShot(0, grid.get(), [this] { delete grid->Finder(); });
    setDefaultModalAnswer([](QDialog *d) { d->done(1); });
    find(QStringLiteral("нет такого"), false, false, false, 1);
    setDefaultModalAnswer(nullptr);
    // Delivers the dialog's deferred delete in case the finder only scheduled it.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dlg.isNull());
}

// Walks the checks of Execute in order: grid, data source, dataset, open dataset. Each step
// supplies what the last message asked for, so the next check is the one to fail.
TEST(FinderChecks, ErrorsGoToAlerts)
{
    TkwDBGrid g;
    // The alert stack is shared by the whole program and may hold entries from other tests, so
    // only the newest one is read. An empty stack gives an empty string.
    auto lastAlert = [] {
        const int n = AlertStack().Count();
        return n ? AlertStack().Item(n - 1)->MessageText() : QString();
    };
    TkwFinder alone(nullptr);
    alone.Execute();
    EXPECT_EQ(lastAlert(), QStringLiteral("Не определена сетка."));
    g.Finder()->Execute();
    EXPECT_EQ(lastAlert(), QStringLiteral("Не определен объект, к которому обращается сетка."));
    TDataSource src;
    g.setDataSource(&src);
    g.Finder()->Execute();
    EXPECT_EQ(lastAlert(), QStringLiteral("Не определена таблица, к которой обращается сетка."));
    auto ds = kw::test::makeGoods(1);
    ds->Close();
    src.DataSet = ds.get();
    g.setDataSource(&src);
    g.Finder()->Execute();
    EXPECT_EQ(lastAlert(), QStringLiteral("Таблица не открыта."));
    // None of the refused calls may leave a dialog behind.
    EXPECT_EQ(g.Finder()->Dialog(), nullptr);
}

// ---- bookmarks -----------------------------------------------------------------------------

TEST_F(GridTest, BookmarksRememberAndGoBack)
{
    grid->Loaded();
    TkwBookMark *bm = grid->kwBookMark();
    QMenu *sub = nullptr;
    // The bookmark submenu is recognised as the item that has a menu of its own, so the test does
    // not depend on its place among the other commands.
    for (QAction *a : grid->PopupMenu()->actions())
        if (a->menu())
            sub = a->menu();
    ASSERT_NE(sub, nullptr);
    QAction *remember3 = sub->actions().at(3);
    QAction *goto3 = sub->actions().at(13);
    QAction *goto5 = sub->actions().at(15);
    // The returning item at index 13 leads to slot 3, the same slot that the item at index 3
    // fills.
    EXPECT_EQ(TkwBookMark::SlotOfItem(goto3), 3);
    ds->setRecNo(2);
    goto5->trigger();
    EXPECT_EQ(ds->RecNo(), 2) << "an empty slot does nothing";
    remember3->trigger();
    ds->setRecNo(4);
    remember3->trigger();
    // Moves away from both remembered records, 2 and 4, so the position after the jump shows which
    // of them the slot holds.
    ds->setRecNo(1);
    goto3->trigger();
    EXPECT_EQ(ds->RecNo(), 4) << "the second remember replaced the first";
    // A deleted record is ignored.
    ds->Delete();
    // Slot 3 still refers to the deleted record. The jump must leave the cursor on record 1 and
    // not land on a neighbour.
    ds->setRecNo(1);
    goto3->trigger();
    EXPECT_EQ(ds->RecNo(), 1);
    EXPECT_TRUE(bm->Slot(0).isNull());
}

TEST_F(GridTest, BookmarkOnClosedDatasetShowsTheMessage)
{
    grid->Loaded();
    ds->Close();
    QString shown;
    pushModalAnswer([&shown](QDialog *d) {
        shown = static_cast<TMessageForm *>(d)->Labmess->text();
        d->done(1);
    });
    // The item carries nothing but its shortcut, so the slot number 7 has to be worked out from
    // Alt+7.
    QAction item;
    item.setShortcut(QKeySequence(Qt::ALT | Qt::Key_7));
    grid->kwBookMark()->SetBookMarkClick(&item);
    // Unlike the finder, which puts its complaint on the alert stack, the bookmarks show a modal
    // message. The slot must stay empty afterwards.
    EXPECT_EQ(shown, QStringLiteral("Таблица не открыта."));
    EXPECT_TRUE(grid->kwBookMark()->Slot(7).isNull());
}

// ---- list search and colours ------------------------------------------------------------------

TEST(SearchInList, CheckListFindsNextOccurrenceEachTime)
{
    QListWidget list;
    for (const char *t : {"яблоко", "груша", "Яблоня", "слива"})
        list.addItem(QString::fromUtf8(t));
    int clicks = 0;
    TSearchInListForm *form = ShowSearchInList(&list, [&clicks](QWidget *) { ++clicks; });
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Поиск в списке:"));
    // Upper case matches both "яблоко" in row 0 and "Яблоня" in row 2, so the search ignores case
    // and looks for a part of the text.
    form->EditSearch->setText(QStringLiteral("ЯБЛО"));
    form->ButtonSearchClick();
    EXPECT_EQ(list.currentRow(), 0);
    form->ButtonSearchClick();
    EXPECT_EQ(list.currentRow(), 2) << "the second search finds the next hit";
    EXPECT_EQ(form->ButtonSearch->text(), QStringLiteral("Поиск"));
    // Past the end: asked to start again; "Да" finds the first again.
    pushModalResult(1);
    form->ButtonSearchClick();
    EXPECT_EQ(list.currentRow(), 0);
    // The callback ran once for each hit: row 0, row 2 and row 0 again after the wrap.
    EXPECT_EQ(clicks, 3);
    // Nothing anywhere: asked at each end until refused.
    form->EditSearch->setText(QStringLiteral("вишня"));
    // The first answer sends the search round once more and the second ends it. Both must be used
    // up, and the failed search leaves the current row at 0.
    pushModalResult(1);
    pushModalResult(2);
    form->ButtonSearchClick();
    EXPECT_EQ(pendingModalAnswers(), 0);
    EXPECT_EQ(list.currentRow(), 0);
    // Pressing the button while it reads "СТОП" ends the search even when the question says "Да".
    QString during;
    // The answer agrees to go on, so if the press of the button were ignored this search would
    // never end.
    setDefaultModalAnswer([&during, form](QDialog *d) {
        during = form->ButtonSearch->text();
        form->ButtonSearch->click();
        d->done(1);
    });
    form->ButtonSearchClick();
    setDefaultModalAnswer(nullptr);
    EXPECT_EQ(during, QStringLiteral("СТОП"));
    EXPECT_EQ(form->ButtonSearch->text(), QStringLiteral("Поиск"));
    // Clears the queue for the next test, as this one runs without a fixture to do it.
    clearModalAnswers();
    delete form;
}

TEST(SearchInList, EmptyAndUnknownListsAlert)
{
    auto lastAlert = [] {
        const int n = AlertStack().Count();
        return n ? AlertStack().Item(n - 1)->MessageText() : QString();
    };
    QListWidget empty;
    auto *f1 = ShowSearchInList(&empty);
    f1->EditSearch->setText(QStringLiteral("x"));
    f1->ButtonSearchClick();
    EXPECT_EQ(lastAlert(), QStringLiteral("Указанный список пуст"));
    // The button must get its normal text back even when the search gives up before it starts.
    EXPECT_EQ(f1->ButtonSearch->text(), QStringLiteral("Поиск"));
    QLabel other;
    auto *f2 = ShowSearchInList(&other);
    // Nothing is typed here, so an unknown kind of list is reported whatever the editor holds.
    f2->ButtonSearchClick();
    EXPECT_EQ(lastAlert(), QStringLiteral("Указанный список имеет неизвестный тип"));
    delete f1;
    delete f2;
}

TEST(SearchInList, TreeSearchesCellsAndStaticText)
{
    QStandardItemModel model;
    model.setColumnCount(2);
    auto *group = new QStandardItem(QStringLiteral("Аптеки"));
    auto *child = new QStandardItem(QStringLiteral("Центральная"));
    // The static text lives under its own role and not in the cell's display text, so the search
    // has to ask for it separately.
    child->setData(QStringLiteral("ул. Ленина"), StaticTextRole);
    group->appendRow({child, new QStandardItem(QStringLiteral("12"))});
    auto *other = new QStandardItem(QStringLiteral("Склады"));
    other->appendRow({new QStandardItem(QStringLiteral("Северный")), new QStandardItem(QStringLiteral("ленинский"))});
    model.appendRow(group);
    model.appendRow(other);
    QTreeView tree;
    tree.setModel(&model);
    auto *form = ShowSearchInList(&tree);
    form->EditSearch->setText(QStringLiteral("ленин"));
    form->ButtonSearchClick();
    EXPECT_EQ(tree.currentIndex().data().toString(), QStringLiteral("Центральная"));
    const int n = AlertStack().Count();
    ASSERT_GT(n, 0);
    // A hit in static text cannot be seen in the cells, so the alert gives the display text and
    // the static text joined by a carriage return.
    EXPECT_EQ(AlertStack().Item(n - 1)->MessageText(), QStringLiteral("Центральная\rул. Ленина"));
    form->ButtonSearchClick();
    // The word was found in "ленинский" in the second column, yet the current index must be on the
    // first column of that row.
    EXPECT_EQ(tree.currentIndex().data().toString(), QStringLiteral("Северный")) << "second column matched";
    delete form;
}

// Each clear button resets only its own colour, so the other one is read after the first press to
// show that it was kept.
TEST(GridColors, ClearButtonsSelectNoColour)
{
    TGetGridColorsForm f;
    f.ColorFont->SetSelected(clRed);
    f.ColorBack->SetSelected(0x00123456);
    EXPECT_EQ(f.ColorFont->Selected(), clRed);
    EXPECT_EQ(f.ColorBack->Selected(), 0x00123456) << "a colour of its own is kept";
    f.BitBtn1Click();
    EXPECT_EQ(f.ColorFont->Selected(), clNone);
    EXPECT_EQ(f.ColorBack->Selected(), 0x00123456);
    f.BitBtn2Click();
    EXPECT_EQ(f.ColorBack->Selected(), clNone);
    // The press happens inside the modal loop: Button2 accepts and Button1 cancels. The same form
    // is run twice, so a result left from the first run would show in the second.
    pushModalAnswer([](QDialog *d) { static_cast<TGetGridColorsForm *>(d)->Button2->click(); });
    EXPECT_EQ(execModal(&f), mrOk);
    pushModalAnswer([](QDialog *d) { static_cast<TGetGridColorsForm *>(d)->Button1->click(); });
    EXPECT_EQ(execModal(&f), mrCancel);
    EXPECT_EQ(f.BitBtn1->toolTip(), QStringLiteral("Очистить цвет для шрифта"));
}
