// The list window over a real database: following the element's writes,
// deleting, the pick mode, filter parameters, layouts and the read-only book.

#include "SpravFixture.h"

#include "core/kwConfirmUnit.h"
#include "core/kwMessageUnit.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"

#include <QDir>
#include <QPushButton>
#include "platform/widgets/Application.h"
#include <QRegularExpression>
#include <QMdiArea>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <gtest/gtest.h>

using namespace spravtest;
using kw::widgets::pushModalAnswer;

namespace {

// Answers a confirmation with "Да" (1) or "Нет" (2) and keeps its question.
kw::widgets::ModalAnswer confirm(int result, QStringList *asked)
{
    // The lambda copies its captures, but the list behind the pointer stays the caller's, so it
    // must outlive the dialog that is answered.
    return [=](QDialog *d) {
        auto *c = qobject_cast<TConfirmForm1 *>(d);
        // ASSERT_TRUE returns from the lambda only. If another kind of dialog turns up, the
        // failure names its class, and neither the question is stored nor done() called.
        ASSERT_TRUE(c) << d->metaObject()->className();
        *asked << c->LabelText->text();
        d->done(result);
    };
}

// Answers a message box and keeps its caption and text.
kw::widgets::ModalAnswer message(QStringList *shown)
{
    // Caption and text are joined with "|" into one string, so a test can compare the whole
    // message or just its beginning. "Ошибка|" checks the caption alone and leaves the wording of
    // a server error open.
    return [=](QDialog *d) {
        auto *m = qobject_cast<TMessageForm *>(d);
        ASSERT_TRUE(m) << d->metaObject()->className();
        *shown << m->windowTitle() + QLatin1Char('|') + m->Labmess->text();
        d->done(mrOk);
    };
}

void key(QWidget *w, int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(w, Qt::Key(k), mods);
}

}  // namespace

TEST_F(SpravTest, ListFollowsInsertUpdateAndDeleteWithoutReopening)
{
    TGoodsListForm *f = openList();
    ASSERT_TRUE(f->Table->Active());
    EXPECT_FALSE(f->DialogWithChoice());
    EXPECT_FALSE(f->PanelSelect->isVisible());
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Справочник"));
    // The number of rows fetched so far is the baseline of the whole test: one more after the
    // insert, still one more after the update, and back to this number after the delete.
    const int fetched = f->Table->RecordCount();
    ASSERT_LT(fetched, kRows) << "the list fetches as it goes";

    // Insert: the new row is in the list, current, and the list was not read again.
    pushModalAnswer(typeName(QStringLiteral("Новый товар")));
    // The modal edit window runs inside trigger(), so its answer has to be queued before the
    // action is fired. The same order holds for each dialog in these tests.
    f->ActionAdd->trigger();
    EXPECT_EQ(f->Table->RecordCount(), fetched + 1);
    EXPECT_EQ(current(f->Table), QStringLiteral("Новый товар"));
    // The ID comes from the list's current row and is then used to query the database, which ties
    // the row on screen to the row that was really stored.
    const QString newID = current(f->Table, "ID");
    EXPECT_EQ(f->GetID(), newID);
    EXPECT_EQ(dbValue(QStringLiteral("select NAME from GOODSX where ID = ?"), {kw::Variant(newID.toLongLong())})
                  .toString(),
              QStringLiteral("Новый товар"));

    // Right after an insert the element does not move the list (the new row is added by Open).
    EXPECT_FALSE(f->FindRec(QStringLiteral("8")));

    // Update: only the changed row is read again; another workstation's change stays unseen.
    apptest::exec(*other, QStringLiteral("update GOODSX set NAME = 'чужое' where ID = 5"));
    // FindRec has just refused to move, so the row to change is reached through the table itself.
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), 8));
    pushModalAnswer(typeName(QStringLiteral("Изменённый")));
    f->ActionUpdate->trigger();
    EXPECT_EQ(current(f->Table), QStringLiteral("Изменённый"));
    EXPECT_EQ(current(f->Table, "NAMENORM"), QStringLiteral("ИЗМЕНЁННЫЙ")) << "the trigger's value came back";
    EXPECT_EQ(f->Table->RecordCount(), fetched + 1);
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), 5));
    EXPECT_EQ(current(f->Table), goodsName(5));

    // Delete: the row leaves the list.
    ASSERT_TRUE(f->FindRec(QStringLiteral("9")));
    focusGrid(f);
    QStringList asked;
    pushModalAnswer(confirm(1, &asked));
    f->ActionDelete->trigger();
    EXPECT_EQ(asked, QStringList{QStringLiteral("Удалить записи?")});
    // The count falls from fetched + 1 to fetched, so exactly one row left the list. The next two
    // checks show that it was row 9, and that it is gone from the database as well.
    EXPECT_EQ(f->Table->RecordCount(), fetched);
    EXPECT_FALSE(f->Table->Locate(QStringLiteral("ID"), 9));
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from GOODSX where ID = 9")).toInt64(), 0);
    // An answer still queued here would mean that a dialog the test counted on never appeared.
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
}

TEST_F(SpravTest, DeleteShowsWhyARowStays)
{
    TGoodsListForm *f = openList();
    // A second workstation holds row 4 (an update not yet committed).
    kw::fb::Transaction lock(other.get(), apptest::writeWords());
    lock.start();
    kw::fb::Query q(other.get(), &lock);
    // Setting NAME to itself changes no value, but in Firebird it still makes an uncommitted
    // version of the row, and that is enough to make a delete from another transaction fail.
    q.setSQL(QStringLiteral("update GOODSX set NAME = NAME where ID = 4"));
    q.execQuery();

    // One row to delete: its ID, the answer to the confirmation, and the beginning of the message
    // expected afterwards. An empty message means that no box is to appear.
    struct Case
    {
        QString id, answer, shown;
        bool stays;
    };
    // Three ways for a row to stay: row 2 is referred to from elsewhere, row 4 is held by the open
    // transaction above, and for row 6 the user answers "Нет". For row 4 only the caption is
    // given, so the text of the error is not compared.
    const Case cases[] = {
        {QStringLiteral("2"), QStringLiteral("yes"),
         QStringLiteral("Операция не удалась|Удаление не возможно. На данную запись имеются ссылки из других "
                        "справочников или документов."),
         true},
        {QStringLiteral("4"), QStringLiteral("yes"), QStringLiteral("Ошибка|"), true},
        {QStringLiteral("6"), QStringLiteral("no"), QString(), true},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(f->FindRec(c.id));
        focusGrid(f);
        QStringList asked, shown;
        // Answers are queued in the order the dialogs come up: the confirmation first, then the
        // message that tells why the delete failed.
        pushModalAnswer(confirm(c.answer == QLatin1String("yes") ? 1 : 2, &asked));
        // The second answer is queued only where a box is expected. Queued for row 6 as well, it
        // would stay unused and break the check for pending answers.
        if (!c.shown.isEmpty())
            pushModalAnswer(message(&shown));
        f->ActionDelete->trigger();
        EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0) << c.id.toStdString();
        if (!c.shown.isEmpty()) {
            ASSERT_EQ(shown.size(), 1) << c.id.toStdString();
            EXPECT_TRUE(shown[0].startsWith(c.shown)) << shown[0].toStdString();
        }
        // The row has to survive in both places: still found in the list, and still counted in the
        // table.
        EXPECT_TRUE(f->Table->Locate(QStringLiteral("ID"), c.id.toLongLong())) << c.id.toStdString();
        EXPECT_EQ(dbValue(QStringLiteral("select count(*) from GOODSX where ID = ?"), {kw::Variant(c.id.toLongLong())})
                      .toInt64(),
                  1);
    }
    // The transaction has to stay open until the loop is over, because the case of row 4 depends
    // on it. Rolling back drops the update that held the row.
    lock.rollback();
}

TEST_F(SpravTest, DeletingSelectedRowsGoesThroughEachAndRereadsTheList)
{
    TGoodsListForm *f = openList();
    // Multiple selection is added to the options the grid already has, which keeps the others as
    // they were.
    f->Grid->setOptions(f->Grid->Options() | dgMultiSelect);
    for (int id : {11, 2, 13}) {
        ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), id));
        // Selection works by row position and not by ID, so each row is made current first and its
        // position is then read from the table.
        f->Grid->ToggleRowSelection(f->Table->currentRow());
    }
    QStringList asked, shown;
    // A single confirmation stands for all three rows, and a single message box for the one that
    // cannot go. One more dialog of either kind would find no answer queued.
    pushModalAnswer(confirm(1, &asked));
    pushModalAnswer(message(&shown));  // row 2 is referred to
    f->ActionDelete->trigger();
    EXPECT_EQ(shown.size(), 1);
    // One of the three rows is left, so the failure on row 2 did not keep 11 and 13 from being
    // deleted.
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from GOODSX where ID in (11, 2, 13)")).toInt64(), 1);
    EXPECT_FALSE(f->Table->Locate(QStringLiteral("ID"), 11));
    EXPECT_TRUE(f->Table->Locate(QStringLiteral("ID"), 2));
}

TEST_F(SpravTest, PickWindowReturnsTheCurrentOrEverySelectedRowOrNone)
{
    // The way of leaving the window, the ID the element must hold afterwards, and the number of
    // rows picked. A count of -1 means that the number of picked rows is not checked.
    struct Case
    {
        const char *how;
        QString id;
        int picked;
    };
    const Case cases[] = {{"enter", QStringLiteral("17"), 1},
                          {"all", QStringLiteral("17"), kRows},
                          {"none", QString(), -1},
                          {"close", QStringLiteral("5"), -1}};
    for (const Case &c : cases) {
        TGoodsElement e;
        // The element starts on row 5, so the cases can be told apart afterwards: closing must
        // leave "5", picking must give "17", and choosing none must empty the ID.
        e.SetID(QStringLiteral("5"));
        // A failed ASSERT inside the lambda ends the lambda and not the test. The flag is set as
        // its last step, so the test sees whether the window was really gone through to the end.
        bool checked = false;
        pushModalAnswer([&](QDialog *d) {
            auto *f = qobject_cast<TGoodsListForm *>(d);
            ASSERT_TRUE(f);
            EXPECT_TRUE(f->DialogWithChoice());
            EXPECT_TRUE(f->PanelSelect->isVisible());
            EXPECT_EQ(f->Owner(), &e);
            EXPECT_EQ(current(f->Table, "ID"), QStringLiteral("5")) << "opened on the element's row";
            // Qt gives keyboard focus only to a widget in the active window, so the window is
            // activated before its grid is focused and sent keys.
            QApplication::setActiveWindow(f);
            focusGrid(f);
            const QString how = QLatin1String(c.how);
            if (how == QLatin1String("none")) {
                f->btnNoVibor->click();
            } else if (how == QLatin1String("close")) {
                key(f->Grid, Qt::Key_Escape);
            } else {
                // Row 17 is made current before anything is selected. Ctrl+A then selects all rows
                // without moving away from it, which is why the "all" case still ends with the ID
                // 17.
                ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), 17));
                if (how == QLatin1String("all"))
                    key(f->Grid, Qt::Key_A, Qt::ControlModifier);
                key(f->Grid, Qt::Key_Return);
            }
            checked = true;
        });
        const bool ok = e.SelectDialog();
        EXPECT_TRUE(checked);
        // Choosing "none" counts as a choice: SelectDialog returns true and the ID is emptied.
        // Only closing the window returns false, and then the element keeps the ID it had.
        EXPECT_EQ(ok, QLatin1String(c.how) != QLatin1String("close")) << c.how;
        EXPECT_EQ(e.ID(), c.id) << c.how;
        if (c.picked >= 0) {
            // This is an ASSERT because the element is indexed right below, up to kRows - 1 in the
            // "all" case.
            ASSERT_EQ(e.MultiSelectIDCount(), c.picked) << c.how;
            if (c.picked == kRows) {
                // In the order of the selection: the list's order.
                EXPECT_EQ(e.GetMultiSelectID(0), QStringLiteral("1"));
                EXPECT_EQ(e.GetMultiSelectID(kRows - 1), QString::number(kRows));
            } else {
                EXPECT_EQ(e.GetMultiSelectID(0), QStringLiteral("17"));
            }
        }
    }
}

TEST_F(SpravTest, PickWindowListsOnlyRowsMeetingTheElementsFilters)
{
    // Conditions as macros anywhere among the select's own parameters; a
    // parameter named like a placeholder is a value, never SQL.
    TGoodsElement::Select = QStringLiteral("select a.* from GOODSX a where a.ID > :P_FROM");
    TGoodsElement e;
    // P_FROM fills the parameter that stands in the select itself. The comparison is strict, so
    // row 100 stays out and 110 is the first tenth row that can appear.
    e.SetFilterParam(QStringLiteral("P_FROM"), QStringLiteral("100"));
    e.SetFilterParam(QStringLiteral("ONLY_BAD"), QStringLiteral("a.ISBAD = 1"));
    // A condition may bring a parameter of its own. P_TEXT is not in the select; it comes in with
    // this condition and gets its value from the filter parameter set next.
    e.SetFilterParam(QStringLiteral("BY_NAME"), QStringLiteral("a.NAME containing :P_TEXT"));
    // Taken as a value, this is merely a text that no name contains, so the list is empty. Put
    // into the statement as SQL, it would change the condition and rows would show up.
    e.SetFilterParam(QStringLiteral("P_TEXT"), QStringLiteral("' or 1=1 --"));
    QStringList seen;
    pushModalAnswer([&](QDialog *d) {
        auto *f = qobject_cast<TGoodsListForm *>(d);
        seen = names(f->Table);
        d->done(mrCancel);
    });
    e.SelectDialog();
    EXPECT_TRUE(seen.isEmpty()) << seen.join(QLatin1Char(',')).toStdString();

    // Only the text is replaced. The element keeps its other filter parameters from one window to
    // the next, so P_FROM and both conditions still apply.
    e.SetFilterParam(QStringLiteral("P_TEXT"), QStringLiteral("ана"));
    pushModalAnswer([&](QDialog *d) {
        auto *f = qobject_cast<TGoodsListForm *>(d);
        seen = names(f->Table);
        d->done(mrCancel);
    });
    e.SelectDialog();
    // Rows above 100 with ISBAD = 1 (every tenth) whose name contains "ана" (АНАЛЬГИН: i % 5 == 2, never
    // a multiple of ten), so none; with "тов" every tenth row from 110 to 290.
    EXPECT_TRUE(seen.isEmpty());
    // Firebird's CONTAINING ignores case, so the lower-case "тов" finds names that begin with
    // "Товар".
    e.SetFilterParam(QStringLiteral("P_TEXT"), QStringLiteral("тов"));
    pushModalAnswer([&](QDialog *d) {
        seen = names(qobject_cast<TGoodsListForm *>(d)->Table);
        d->done(mrCancel);
    });
    e.SelectDialog();
    // From 110 to 290 in steps of ten: (290 - 110) / 10 + 1 = 19. Row 300 also meets P_FROM and
    // ISBAD, but it has no name to contain the text.
    EXPECT_EQ(seen.size(), 19);
    EXPECT_TRUE(seen.first().startsWith(QStringLiteral("Товар 110")));
}

TEST_F(SpravTest, PickAndListWindowsKeepSeparateColumnLayouts)
{
    // The slash at the end matters, since "Grids" is appended to this string directly when the
    // files are listed.
    const QString folder = QDir(tmp.path()).filePath(QStringLiteral("layouts/"));
    QDir().mkpath(folder);
    // The registered saver is shared by the whole program, so the earlier one is remembered here
    // and put back at the end for the tests that follow.
    const TkwGridHelperFactory previous = RegisteredGridHelper(TkwGridHelperKind::Saver);
    RegisterLayoutSaver();
    SetGridLayoutDir(folder);
    {
        TGoodsListForm *list = openList();
        // The variant ends up in the name of the layout file. The plain select name serves the
        // list window, and the same name with ".dialog" serves the pick window, so neither
        // overwrites the other's columns.
        EXPECT_EQ(list->Grid->Saver()->property("ThVariant").toString(), QStringLiteral("GOODSX"));
        // The list window is destroyed here and the element goes at the end of the block, so the
        // folder is read only after both windows are done.
        delete list;
        TGoodsElement e;
        pushModalAnswer([](QDialog *d) {
            EXPECT_EQ(qobject_cast<TSpravForm *>(d)->Grid->Saver()->property("ThVariant").toString(),
                      QStringLiteral("GOODSX.dialog"));
            d->done(mrCancel);
        });
        e.SelectDialog();
    }
    const QStringList files = QDir(folder + QStringLiteral("Grids")).entryList(QDir::Files);
    EXPECT_TRUE(files.filter(QStringLiteral(".Grid.GOODSX.dialog.ini")).size() == 1) << files.join(' ').toStdString();
    // The pattern wants ".ini" directly after GOODSX and at the end of the name. A plain substring
    // such as ".Grid.GOODSX" would also count the file of the pick window.
    EXPECT_TRUE(files.filter(QRegularExpression(QStringLiteral("\\.Grid\\.GOODSX\\.ini$"))).size() == 1)
        << files.join(' ').toStdString();
    SetGridLayoutDir(QString());
    RegisterGridHelper(TkwGridHelperKind::Saver, previous);
}

TEST_F(SpravTest, BookWithoutEditWindowIsReadOnlyInItsList)
{
    // The edit class belongs to the element's class and not to one window, so it is cleared before
    // the list is opened.
    TGoodsElement::EditClass = {};
    TGoodsListForm *f = openList();
    for (QAction *a : {f->ActionAdd, f->ActionDelete, f->ActionUpdate, f->ActionJoin, f->ActionClearExternalCodes}) {
        EXPECT_FALSE(a->isVisible()) << a->objectName().toStdString();
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    }
    EXPECT_TRUE(f->ActionRefresh->isVisible());
    // Insert and Delete do nothing.
    focusGrid(f);
    // No modal answer is queued, because neither key may open a dialog. The unchanged row count
    // then shows that nothing was inserted or deleted.
    key(f->Grid, Qt::Key_Insert);
    key(f->Grid, Qt::Key_Delete);
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from GOODSX")).toInt64(), kRows);

    // An editable book offers clearing external codes only when it allows it.
    TGoodsElement::EditClass = kwFormClass<TGoodsEditForm>();
    TGoodsListForm *g = openList();
    EXPECT_TRUE(g->ActionAdd->isVisible());
    EXPECT_FALSE(g->ActionClearExternalCodes->isVisible());
    g->SetEditActionAllowed(g->ActionClearExternalCodes, true);
    EXPECT_TRUE(g->ActionClearExternalCodes->isVisible());
    ASSERT_TRUE(g->FindRec(QStringLiteral("3")));
    g->ActionClearExternalCodes->trigger();
    // Clearing detaches the codes and does not delete them: two code rows now have a Null
    // ID_GOODSX. Code 3 belongs to row 4 and keeps its link, so only the current row's codes were
    // touched.
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from GOODSX_CODES where ID_GOODSX is null")).toInt64(), 2);
    EXPECT_EQ(dbValue(QStringLiteral("select ID_GOODSX from GOODSX_CODES where ID = 3")).toInt64(), 4);
}

TEST_F(SpravTest, RefreshKeepsTheRowAndSeesOtherWorkstationsChanges)
{
    TGoodsListForm *f = openList();
    ASSERT_TRUE(f->FindRec(QStringLiteral("42")));
    apptest::exec(*other, QStringLiteral("update GOODSX set NAME = 'обновлено' where ID = 42"));
    // The old name is checked first, so that the new one further down can only be the work of the
    // refresh.
    EXPECT_EQ(current(f->Table), goodsName(42));
    QTest::keyClick(f->Grid, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(current(f->Table, "ID"), QStringLiteral("42"));
    EXPECT_EQ(current(f->Table), QStringLiteral("обновлено"));
    // Blob columns show on one line.
    ASSERT_TRUE(f->FindRec(QStringLiteral("1")));
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("NOTE")).DisplayText(), QStringLiteral("строка 1 строка 2"));
}

TEST_F(SpravTest, ASelectThatFailsLeavesTheWindowOpenAndEmpty)
{
    TGoodsElement::Select = QStringLiteral("select a.* from GOODSX a where a.NO_SUCH_COLUMN = 1");
    QStringList shown;
    // The select fails while the window is being opened, so the answer to the error box is queued
    // before openList.
    pushModalAnswer(message(&shown));
    TGoodsListForm *f = openList();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Ошибка|"))) << shown[0].toStdString();
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(f->Table->Active());
    // A refresh meets the same error, which goes on to the program's handler of errors.
    EXPECT_THROW(f->ActionRefreshExecute(), kw::Exception);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
}

TEST_F(SpravTest, ListWindowBecomesAnMdiChildOfAnMdiMainWindow)
{
    QMainWindow main;
    auto *area = new QMdiArea(&main);
    main.setCentralWidget(area);
    // The main form has to be set before the list is opened, since the new window is expected to
    // land in its MDI area at once.
    kw::widgets::setMainForm(&main);
    main.show();
    // QPointer turns null when the window is destroyed, which lets the test ask about it after
    // closing without touching freed memory.
    QPointer<TGoodsListForm> f = openList();
    EXPECT_TRUE(qobject_cast<QMdiSubWindow *>(f->parentWidget()));
    EXPECT_EQ(area->subWindowList().size(), 1);
    f->close();
    // A deferred delete normally waits for the event loop, which does not run here. Sending the
    // posted events of this type carries it out now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(f.isNull()) << "a list window is freed when closed";
    EXPECT_TRUE(area->subWindowList().isEmpty());
    // The main window is a local variable, so the program must forget it before it goes out of
    // scope.
    kw::widgets::setMainForm(nullptr);
}

TEST_F(SpravTest, DetailListFollowsTheMasterRowOnceOpened)
{
    TBookListForm *f = openList<TBookListForm>();
    EXPECT_EQ(f->TableDetail->SelectSQL(),
              QStringLiteral("select * from BOOK_REF a  where  a.id_BOOK=@@id_master%a.id_BOOK@"));
    EXPECT_FALSE(f->TableDetail->Active()) << "a book opens it when it shows it";
    // Until the master moves, every row that has a master.
    f->TableDetail->Open();
    // Until a master row is set, the text after "%" takes the macro's place and the condition
    // reads a.id_BOOK=a.id_BOOK. That holds for each row whose id_BOOK is not Null: one for book 1
    // and two for book 2.
    EXPECT_EQ(f->TableDetail->RecordCount(), 3);
    struct Case
    {
        QString master;
        QStringList notes;
    };
    // Book 3 comes last on purpose: it has no references, so the detail list must become empty and
    // not keep the rows of the book before it.
    const Case cases[] = {{QStringLiteral("2"), {QStringLiteral("ref to 2"), QStringLiteral("second ref to 2")}},
                          {QStringLiteral("1"), {QStringLiteral("ref to 1")}},
                          {QStringLiteral("3"), {}}};
    for (const Case &c : cases) {
        // Only the master is moved. The detail list has to read its new rows by itself, as nothing
        // here reopens it.
        ASSERT_TRUE(f->FindRec(c.master));
        QStringList notes;
        for (int r = 0; r < f->TableDetail->rowCount(); ++r)
            notes << f->TableDetail->rowText(r, f->TableDetail->FieldByName(QStringLiteral("NOTE")).Index());
        EXPECT_EQ(notes, c.notes) << c.master.toStdString();
    }
    // The element's detail filters narrow the detail list.
    f->Element->SetFilterParamDetail(QStringLiteral("ONLY_SECOND"), QStringLiteral("a.NOTE starting 'second'"));
    // The loop left the master on book 3, so this is a real move and makes the detail list read
    // again with the new condition. Of the two notes of book 2, only "second ref to 2" begins with
    // "second".
    ASSERT_TRUE(f->FindRec(QStringLiteral("2")));
    EXPECT_EQ(f->TableDetail->RecordCount(), 1);
    EXPECT_EQ(names(f->Table).size(), 3) << "the master list stays whole";
}
