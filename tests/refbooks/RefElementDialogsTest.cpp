// The edit and pick windows of the element, driven offscreen through the
// modal-answer queue.

#include "RefBookFixture.h"

#include "core/kwConfirmUnit.h"
#include "core/kwMessageUnit.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace reftest;
using kw::widgets::pushModalAnswer;

namespace {

// Drives the modal edit and pick windows of a book element without a user: a test first queues
// answers, then makes the dialog call, which takes them in the order they were pushed. An answer
// is a function that gets the open window, reads or fills it and closes it with a result code. The
// helpers below build answers for the edit window, the error box and the confirmation, and hand
// back what was shown through lists owned by the test. Outcomes are then checked on the element,
// in the database and by the count of answers still queued.
const QString kBookClass = QStringLiteral("reftest::TBookElement");

// Fills the book's edit window and closes it with a result.
kw::widgets::ModalAnswer fillEdit(const QString &id, const QString &name, const QString &code, int result,
                                  QStringList *seen = nullptr)
{
    // The strings are captured by copy but seen as a bare pointer, so the list must outlive the
    // queued answer.
    return [=](QDialog *d) {
        auto *f = qobject_cast<TBookEditForm *>(d);
        ASSERT_TRUE(f);
        // Recorded before the fields are changed, so seen holds what the window showed on opening,
        // as ID|name|code.
        if (seen)
            *seen << f->EditID->text() + QLatin1Char('|') + f->EditName->text() + QLatin1Char('|') +
                         f->EditCode->text();
        // A null string leaves the field as it is; an empty but non-null one would clear it.
        if (!id.isNull())
            f->EditID->setText(id);
        if (!name.isNull())
            f->EditName->setText(name);
        if (!code.isNull())
            f->EditCode->setText(code);
        d->done(result);
    };
}

// Answers an error box and keeps its text.
kw::widgets::ModalAnswer takeError(QStringList *errors)
{
    return [=](QDialog *d) {
        auto *m = qobject_cast<TMessageForm *>(d);
        ASSERT_TRUE(m) << d->metaObject()->className();
        *errors << m->Labmess->text();
        d->done(mrOk);
    };
}

kw::widgets::ModalAnswer answerConfirm(int result, QStringList *questions)
{
    return [=](QDialog *d) {
        auto *c = qobject_cast<TConfirmForm1 *>(d);
        ASSERT_TRUE(c) << d->metaObject()->className();
        *questions << c->LabelText->text();
        d->done(result);
    };
}

}  // namespace

TEST_F(RefBookTest, InsertDialogReopensWithTheUsersInputAfterAnError)
{
    TFakeListWindow owner(kBookClass);
    auto *e = new TBookElement(&owner);
    e->EditClass = kwFormClass<TBookEditForm>();
    // The counters are static and would otherwise still include windows from earlier tests.
    TBookEditForm::Created = TBookEditForm::Freed = 0;
    QStringList errors, seen;
    // RU is already the code of row 1, so the save breaks the unique constraint and the error box
    // comes next.
    pushModalAnswer(fillEdit(QString(), QStringLiteral("Дубль"), QStringLiteral("RU"), mrOk));
    pushModalAnswer(takeError(&errors));
    pushModalAnswer(fillEdit(QString(), QString(), QString(), mrCancel, &seen));
    EXPECT_FALSE(e->InsertDialog());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("UQ_BOOK_CODE"))) << errors[0].toStdString();
    EXPECT_EQ(seen, QStringList{QStringLiteral("|Дубль|RU")});
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BOOK where NAME = 'Дубль'")).toInt64(), 0);
    // One creation for two showings: the same window is shown again after the error, which is how
    // the typed input survives.
    EXPECT_EQ(TBookEditForm::Created, 1);
    EXPECT_EQ(TBookEditForm::Freed, 1);
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);

    // Corrected, the same window saves.
    pushModalAnswer(fillEdit(QString(), QStringLiteral("Дубль"), QStringLiteral("RU"), mrOk));
    pushModalAnswer(takeError(&errors));
    pushModalAnswer(fillEdit(QString(), QString(), QStringLiteral("DU"), mrOk));
    // Cleared so that last() cannot return an entry left by the cancelled insert.
    owner.Log.clear();
    EXPECT_TRUE(e->InsertDialog());
    EXPECT_EQ(dbValue(QStringLiteral("select CODE from BOOK where NAME = 'Дубль'")).toString(), QStringLiteral("DU"));
    EXPECT_EQ(e->AsString(QStringLiteral("CODE")), QStringLiteral("DU"));
    EXPECT_EQ(owner.Log.last(), QStringLiteral("Open 1"));
}

TEST_F(RefBookTest, DialogsWithoutWindowClassesShowNothing)
{
    TBookElement e;
    // Stays in the queue unless a window opens, so the final count of 1 shows that none of the
    // calls below opened one.
    pushModalAnswer([](QDialog *d) { d->done(mrOk); });
    EXPECT_FALSE(e.InsertDialog());
    EXPECT_FALSE(e.SelectDialog());
    EXPECT_FALSE(e.InsertDialogdetail());
    EXPECT_FALSE(e.SelectDialogDetail());
    // Without an ID the update calls throw; once SetID gives one, the missing window class makes
    // them return false like the insert calls.
    EXPECT_THROW(e.UpdateDialog(), kw::Exception);
    EXPECT_THROW(e.UpdateDialogDetail(), kw::Exception);
    e.SetID(QStringLiteral("1"));
    EXPECT_FALSE(e.UpdateDialog());
    EXPECT_FALSE(e.UpdateDialogDetail());
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 1);
}

TEST_F(RefBookTest, UpdateDialogAsksBeforeJoiningWithAnExistingCode)
{
    struct Case
    {
        int answer;
        bool saved;
    };
    // The refusal has to run first: it leaves rows 1 and 2 as they were for the next pass, while
    // the join removes row 1.
    for (const Case c : {Case{mrNo, false}, Case{mrOk, true}}) {
        TBookElement e;
        e.EditClass = kwFormClass<TBookEditForm>();
        e.SetID(QStringLiteral("1"));
        QStringList questions, seen;
        pushModalAnswer(fillEdit(QStringLiteral("2"), QString(), QStringLiteral("DE"), mrOk, &seen));
        pushModalAnswer(answerConfirm(c.answer == mrNo ? 2 : 1, &questions));
        EXPECT_EQ(e.UpdateDialog(), c.saved);
        EXPECT_EQ(seen, QStringList{QStringLiteral("1|Россия|RU")});
        EXPECT_EQ(questions, QStringList{QStringLiteral("Новый код существует: Германия\nОбъединить с данным кодом?")});
        // After a join row 1 is gone, row 2 carries the name from the window and the element moves
        // to ID 2; after a refusal all three stay as before.
        EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BOOK where ID = 1")).toInt64(), c.saved ? 0 : 1);
        EXPECT_EQ(dbValue(QStringLiteral("select NAME from BOOK where ID = 2")).toString(),
                  c.saved ? QStringLiteral("Россия") : QStringLiteral("Германия"));
        EXPECT_EQ(e.ID(), c.saved ? QStringLiteral("2") : QStringLiteral("1"));
    }
}

TEST_F(RefBookTest, UpdateDialogShowsAJoinWithAMissingCodeAndReopens)
{
    TBookElement e;
    e.EditClass = kwFormClass<TBookEditForm>();
    e.SetID(QStringLiteral("1"));
    QStringList errors, seen;
    // No row 999 exists, so there is nothing to confirm and the error box comes straight after OK.
    pushModalAnswer(fillEdit(QStringLiteral("999"), QString(), QString(), mrOk));
    pushModalAnswer(takeError(&errors));
    pushModalAnswer(fillEdit(QString(), QString(), QString(), mrCancel, &seen));
    EXPECT_FALSE(e.UpdateDialog());
    EXPECT_EQ(errors, QStringList{QStringLiteral("Не найден один из объединяемых кодов")});
    EXPECT_EQ(seen, QStringList{QStringLiteral("999|Россия|RU")});
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BOOK")).toInt64(), 3);
}

TEST_F(RefBookTest, UpdateDialogRetriesARowLockedElsewhere)
{
    auto lock = std::make_unique<kw::fb::Transaction>(other.get(), apptest::writeWords());
    kw::fb::Query q(other.get(), lock.get());
    lock->start();
    // Setting NAME to itself changes no data, but the uncommitted update keeps row 3 locked
    // against other transactions.
    q.setSQL(QStringLiteral("update BOOK set NAME = NAME where ID = 3"));
    q.execQuery();

    TBookElement e;
    e.EditClass = kwFormClass<TBookEditForm>();
    e.SetID(QStringLiteral("3"));
    QStringList errors, seen;
    pushModalAnswer(fillEdit(QString(), QStringLiteral("Франция!"), QString(), mrOk));
    // The lock is released while the error box is being answered; if it were still held at the
    // second OK, that save would meet the same conflict.
    pushModalAnswer([&](QDialog *d) {
        takeError(&errors)(d);
        lock->rollback();
    });
    // Types nothing: the name from the first try must still be in the window, and OK now saves it.
    pushModalAnswer(fillEdit(QString(), QString(), QString(), mrOk, &seen));
    EXPECT_TRUE(e.UpdateDialog());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("lock conflict"), Qt::CaseInsensitive) ||
                errors[0].contains(QStringLiteral("update conflict"), Qt::CaseInsensitive))
        << errors[0].toStdString();
    EXPECT_EQ(seen, QStringList{QStringLiteral("3|Франция!|FR")});
    EXPECT_EQ(dbValue(QStringLiteral("select NAME from BOOK where ID = 3")).toString(), QStringLiteral("Франция!"));
}

TEST_F(RefBookTest, SelectDialogReturnsThePickedRowsInSelectionOrder)
{
    TBookElement e;
    e.SelectClass = kwFormClass<TBookPickForm>();
    e.SetCaptionDialogForm(QStringLiteral("Выбор страны"));
    e.SetFilterStringLine(1, QStringLiteral("ан"));
    QString caption;
    QObject *owner = nullptr;
    QStringList calls;
    // The window's fields are copied out here because it is gone by the time SelectDialog returns.
    pushModalAnswer([&](QDialog *d) {
        auto *pick = qobject_cast<TBookPickForm *>(d);
        ASSERT_TRUE(pick);
        caption = d->windowTitle();
        owner = pick->OwnerObject;
        calls = pick->Calls;
        // Picked fills the multi-select list in this order, 3 before 1, while ChosenID becomes the
        // element's ID.
        pick->Picked = {QStringLiteral("3"), QStringLiteral("1")};
        pick->ChosenID = QStringLiteral("1");
        d->done(mrOk);
    });
    EXPECT_TRUE(e.SelectDialog());
    EXPECT_EQ(caption, QStringLiteral("Выбор страны"));
    EXPECT_EQ(owner, &e);
    EXPECT_EQ(calls, QStringList{QStringLiteral("SetFilterString ан")});
    EXPECT_EQ(e.ID(), QStringLiteral("1"));
    EXPECT_EQ(e.AsString(QStringLiteral("NAME")), QStringLiteral("Россия"));
    ASSERT_EQ(e.MultiSelectIDCount(), 2);
    EXPECT_EQ(e.GetMultiSelectID(0), QStringLiteral("3"));
    EXPECT_EQ(e.GetMultiSelectID(1), QStringLiteral("1"));
    EXPECT_EQ(TBookPickForm::Last, nullptr);

    // With a current row the window is moved to it; "Без выбора" closes with
    // OK and no row.
    pushModalAnswer([&](QDialog *d) {
        calls = qobject_cast<TBookPickForm *>(d)->Calls;
        qobject_cast<TBookPickForm *>(d)->ChosenID.clear();
        d->done(mrOk);
    });
    EXPECT_TRUE(e.SelectDialog());
    // FindRec is the sole call recorded: the filter line handed to the first window is not passed
    // a second time.
    EXPECT_EQ(calls, QStringList{QStringLiteral("FindRec 1")});
    EXPECT_EQ(e.ID(), QString());

    pushModalAnswer([](QDialog *d) { d->done(mrCancel); });
    e.SetID(QStringLiteral("2"));
    EXPECT_FALSE(e.SelectDialog());
    EXPECT_EQ(e.ID(), QStringLiteral("2"));
}

TEST_F(RefBookTest, APickWindowOfAnotherClassIsNeverShown)
{
    TBookElement e;
    e.SelectClass = kwFormClass<TBookPickForm>();
    TBookPickForm::ReportedClass = QStringLiteral("reftest::TOtherBookElement");
    // One answer serves both attempts, since neither may show a window and use it up.
    pushModalAnswer([](QDialog *d) { d->done(mrOk); });
    EXPECT_FALSE(e.SelectDialog());
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 1);
    EXPECT_EQ(TBookPickForm::Last, nullptr);
    // A window that is no pick window at all.
    e.SelectClass = kwFormClass<TBookEditForm>();
    EXPECT_FALSE(e.SelectDialog());
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 1);
}

TEST_F(RefBookTest, WindowsStayOnTopWhileAutomationClientsAreConnected)
{
    TBookElement e;
    e.EditClass = kwFormClass<TBookEditForm>();
    e.SelectClass = kwFormClass<TBookPickForm>();
    e.SetID(QStringLiteral("1"));
    QList<bool> onTop;
    auto record = [&](QDialog *d) {
        onTop << d->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        // Cancelling keeps ID 1 on the element, so UpdateDialog still has a row to edit in the
        // second pass.
        d->done(mrCancel);
    };
    for (int clients : {0, 2}) {
        // The count is captured by value because the hook is stored outside the loop and must not
        // refer to the loop variable.
        TRefBookHooks::AutomationObjectCount = [clients] { return clients; };
        pushModalAnswer(record);
        pushModalAnswer(record);
        pushModalAnswer(record);
        e.InsertDialog();
        e.UpdateDialog();
        e.SelectDialog();
    }
    EXPECT_EQ(onTop, (QList<bool>{false, false, false, true, true, true}));
}

TEST_F(RefBookTest, DetailDialogsFillTheMasterId)
{
    TBookElement e;
    e.EditClassDetail = kwFormClass<TBookEditForm>();
    e.SetID(QStringLiteral("3"));
    // In the detail dialogs the name field carries NOTE; ID_BOOK is not typed but comes from the
    // master's ID, 3.
    pushModalAnswer(fillEdit(QString(), QStringLiteral("строка к Франции"), QString(), mrOk));
    EXPECT_TRUE(e.InsertDialogdetail());
    EXPECT_EQ(e.DetailAsString(QStringLiteral("ID_BOOK")), QStringLiteral("3"));
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BOOK_REF where ID_BOOK = 3")).toInt64(), 1);
    const QString detailID = e.IDDetail();

    QStringList seen;
    pushModalAnswer(fillEdit(QString(), QStringLiteral("исправлена"), QString(), mrOk, &seen));
    EXPECT_TRUE(e.UpdateDialogDetail());
    EXPECT_EQ(seen, QStringList{QStringLiteral("|строка к Франции|")});
    EXPECT_EQ(dbValue(QStringLiteral("select NOTE from BOOK_REF where ID = ?"), {detailID.toLongLong()}).toString(),
              QStringLiteral("исправлена"));
}
