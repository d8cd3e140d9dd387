// The users book: users added and changed here log in through the login
// window, disabled users stay listed in the disabled colour, passwords are
// stored as hashes and never shown, and the window is for administrators.

#include "ExchangeBooksFixture.h"

#include "app/LoginUnit.h"
#include "app/UserProgramUnit.h"
#include "app/tmIniUnit.h"
#include "grids/kwDBGrid.h"
#include "refbooks/tmUsersUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace booktest;
using kw::Variant;
using kw::widgets::pushModalAnswer;

namespace {

// Seeds users straight into db_user and watches the result from two sides: queries for the stored
// row, and a fresh login form for what the user would meet. The tests drive TUsersForm through its
// actions. Its edit window is modal, so the answer to it has to be queued with pushModalAnswer
// before the action is triggered.
class UsersBookTest : public ExchangeBooksTest
{
protected:
    void SetUp() override
    {
        ExchangeBooksTest::SetUp();
        // The login window opens the test database as its owner.
        AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("TechnicalUser"),
                                  QStringLiteral("SYSDBA"));
    }
    // Bypasses the edit window but hashes with HashUserPassword, so the row passes the same
    // password check as one saved there. The tests call it before openList, so the user is present
    // when the list loads, and use the returned id for Locate.
    qint64 addUser(const QString &name, const QString &password, int level, int enabled = 1)
    {
        return insertId(QStringLiteral("insert into db_user (name, pass, user_level, isenabled) values (?, ?, ?, ?)"),
                        {Variant(name), Variant(HashUserPassword(password)), Variant(level), Variant(enabled)});
    }
    // Looks the user up by name, so after a rename it has to be asked with the new name.
    QString storedPass(const QString &name)
    {
        return dbValue(QStringLiteral("select pass from db_user where name = ?"), {Variant(name)}).toString();
    }
    // The users the login window offers, and whether the name logs in with the password.
    QStringList loginList()
    {
        // A new form on each call reads the users afresh, so a change made just before is seen.
        // The connection is checked with EXPECT because ASSERT cannot be used in a function that
        // returns a value.
        TFBGetUserLocForm form;
        form.EditDatabaseName->setEditText(base->path());
        EXPECT_TRUE(form.TestConnect());
        QStringList names;
        for (const auto &u : form.Users())
            names << u.Name;
        return names;
    }
    // Gives false for a failed connection as well as for a refused login. An EXPECT_FALSE on it
    // therefore means a refused password only next to a call that succeeds, which is how the tests
    // pair them.
    bool logsIn(const QString &name, const QString &password)
    {
        TFBGetUserLocForm form;
        form.EditDatabaseName->setEditText(base->path());
        if (!form.TestConnect())
            return false;
        form.EditUserNameLOC->setEditText(name);
        form.EditPassword->setText(password);
        return form.LogOn();
    }
    // The edit window of the current row of the list, answered by fill.
    static void edit(TUsersForm *f, std::function<void(TEditUsersForm *)> fill)
    {
        // Queued first because the trigger does not return until the modal window has closed. The
        // caller places the list on the wanted user beforehand with Locate.
        pushModalAnswer(answer<TEditUsersForm>(std::move(fill)));
        f->ActionUpdate->trigger();
    }
};

// Follows one user from the typed fields to the database row, the list's current record and the
// login form.
TEST_F(UsersBookTest, AnAddedUserIsOfferedByTheLoginWindowAndLogsInWithTheTypedPassword)
{
    auto *f = openList<TUsersForm>();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Пользователи в системе Kavit"));
    pushModalAnswer(answer<TEditUsersForm>([](TEditUsersForm *w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Пользователь"));
        EXPECT_EQ(w->EditPassword->text(), QString());
        EXPECT_EQ(w->EditPassword->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(w->EditID->isEnabled());
        // A new user is an ordinary, active user unless told otherwise.
        EXPECT_EQ(w->EditUser_Level->text(), QStringLiteral("2"));
        EXPECT_TRUE(w->EditIsEnabled->isChecked());
        w->EditName->setText(QStringLiteral("Кладовщик"));
        w->EditUser_Level->setText(QStringLiteral("3"));
        w->EditPassword->setText(QStringLiteral("склад-7"));
        w->done(mrOk);
    }));
    f->ActionAdd->trigger();

    const QString stored = storedPass(QStringLiteral("Кладовщик"));
    // These two checks cover the stored format and the absence of the plain text. That the hash
    // belongs to this password is settled by logsIn further down.
    EXPECT_TRUE(IsUserPasswordHash(stored)) << stored.toStdString();
    EXPECT_FALSE(stored.contains(QStringLiteral("склад-7")));
    EXPECT_EQ(dbValue(QStringLiteral("select user_level from db_user where name = 'Кладовщик'")).toInt(), 3);
    // No Locate comes before this, so it also checks that the list stands on the added user once
    // the window has closed.
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Кладовщик"));
    EXPECT_TRUE(loginList().contains(QStringLiteral("Кладовщик")));
    EXPECT_TRUE(logsIn(QStringLiteral("Кладовщик"), QStringLiteral("склад-7")));
    EXPECT_FALSE(logsIn(QStringLiteral("Кладовщик"), QStringLiteral("склад-8")));
}

// The password field is never touched here. For a new user that stores a real hash, whereas for an
// existing user an untouched field leaves the stored password as it was.
TEST_F(UsersBookTest, ANewUserWithAnEmptyPasswordGetsTheHashOfTheEmptyText)
{
    auto *f = openList<TUsersForm>();
    pushModalAnswer(answer<TEditUsersForm>([](TEditUsersForm *w) {
        w->EditName->setText(QStringLiteral("Гость"));
        w->done(mrOk);
    }));
    f->ActionAdd->trigger();
    const Variant stored = dbValue(QStringLiteral("select pass from db_user where name = 'Гость'"));
    // Stops on Null first, so the check below works on a stored value and not on text made from
    // Null.
    ASSERT_FALSE(stored.isNull());
    EXPECT_TRUE(CheckUserPassword(stored.toString(), QString()));
}

// Disabling is only a flag: isenabled becomes 0 while the row, its place in the list and the
// password hash stay. The second user remains active as the control for both the login list and
// the colour.
TEST_F(UsersBookTest, ClearingTheActiveBoxKeepsTheUserListedInTheDisabledColourAndOutOfTheLogin)
{
    const qint64 id = addUser(QStringLiteral("Бухгалтер"), QStringLiteral("б1"), 2);
    addUser(QStringLiteral("Кассир"), QStringLiteral("к1"), 2);
    AppIniFile()->SetColorDisabledCode(0x0000FF);
    auto *f = openList<TUsersForm>();
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), Variant(id)));
    edit(f, [](TEditUsersForm *w) {
        EXPECT_TRUE(w->EditIsEnabled->isChecked());
        EXPECT_EQ(w->EditPassword->text(), QString());
        w->EditIsEnabled->setChecked(false);
        w->done(mrOk);
    });
    EXPECT_EQ(dbValue(QStringLiteral("select isenabled from db_user where id = ?"), {Variant(id)}).toInt(), 0);
    EXPECT_TRUE(column(f->Table, "NAME").contains(QStringLiteral("Бухгалтер")));
    const QStringList offered = loginList();
    EXPECT_FALSE(offered.contains(QStringLiteral("Бухгалтер")));
    // Without this check an empty login list would satisfy the one above.
    EXPECT_TRUE(offered.contains(QStringLiteral("Кассир")));
    // The password was not touched.
    EXPECT_TRUE(CheckUserPassword(storedPass(QStringLiteral("Бухгалтер")), QStringLiteral("б1")));

    // Every cell of a disabled user's row, highlighted or not, takes the colour.
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), Variant(id)));
    for (bool highlight : {false, true}) {
        for (int c = 0; c < f->Grid->Columns().Count(); ++c) {
            // A new font for each cell keeps a colour set for one cell from hiding a miss on the
            // next.
            TkwFont font;
            TColor background = clWindow;
            f->UsersGridGetCellParams(f->Grid, f->Grid->Columns()[c]->Field(), font, background, highlight);
            EXPECT_EQ(font.Color, 0x0000FF) << c << highlight;
        }
    }
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("NAME"), Variant(QStringLiteral("Кассир"))));
    TkwFont font;
    TColor background = clWindow;
    // The handler must cope with a null field. Only the Locate above tells it which user is meant,
    // so the colour comes from the table's current record.
    f->UsersGridGetCellParams(f->Grid, nullptr, font, background, false);
    EXPECT_NE(font.Color, 0x0000FF);
}

// Three edits of one user separate a typed password, an untouched field and a field emptied by
// hand. The middle one changes the stored hash while the edit window is already open.
TEST_F(UsersBookTest, APasswordSetHereLetsTheUserLogInAndAnUntouchedFieldKeepsTheLoginWindowsChange)
{
    const qint64 id = addUser(QStringLiteral("Кассир"), QStringLiteral("старый"), 2);
    auto *f = openList<TUsersForm>();
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), Variant(id)));
    edit(f, [](TEditUsersForm *w) {
        w->EditPassword->setFocus();
        typeInto(w->EditPassword, QStringLiteral("новый-1"));
        w->done(mrOk);
    });
    EXPECT_TRUE(logsIn(QStringLiteral("Кассир"), QStringLiteral("новый-1")));
    EXPECT_FALSE(logsIn(QStringLiteral("Кассир"), QStringLiteral("старый")));

    // The user changes the password in the login window while the book's
    // edit window is open; saving the name there keeps that change.
    edit(f, [this](TEditUsersForm *w) {
        {
            // The inner block destroys the login form before the book's window is saved, so the
            // password change is complete by then.
            TFBGetUserLocForm login;
            login.EditDatabaseName->setEditText(base->path());
            ASSERT_TRUE(login.TestConnect());
            login.EditUserNameLOC->setEditText(QStringLiteral("Кассир"));
            login.EditPassword->setText(QStringLiteral("новый-1"));
            // Queued from inside the answer to the edit window, because the click below opens
            // another modal window on top of it.
            pushModalAnswer([](QDialog *c) {
                auto *change = qobject_cast<TChangeUserPassWordForm *>(c);
                ASSERT_TRUE(change);
                change->EditPassWord->setText(QStringLiteral("из-окна-входа"));
                change->EditPassWord1->setText(QStringLiteral("из-окна-входа"));
                change->BtnOk->click();
            });
            login.BtnChangePassClick();
        }
        // Only the name is edited. If saving also wrote back the password as it was when the
        // window opened, the login below would fail.
        w->EditName->setText(QStringLiteral("Кассир Иванова"));
        w->done(mrOk);
    });
    EXPECT_TRUE(logsIn(QStringLiteral("Кассир Иванова"), QStringLiteral("из-окна-входа")));

    // Clearing the field is an edit: the empty password is set.
    edit(f, [](TEditUsersForm *w) {
        w->EditPassword->setFocus();
        // One character typed and removed leaves the field as empty as it opened. The text alone
        // cannot tell this from an untouched field, so the window has to go by the fact that it
        // was edited.
        typeInto(w->EditPassword, QStringLiteral("x"));
        QTest::keyClick(w->EditPassword, Qt::Key_Backspace);
        w->done(mrOk);
    });
    EXPECT_TRUE(CheckUserPassword(storedPass(QStringLiteral("Кассир Иванова")), QString()));
}

// 99999999999 lies above 2147483647, the largest 32-bit integer. One trigger uses up three queued
// answers in order: the edit window, the message and the reopened edit window, which must still
// hold the refused text.
TEST_F(UsersBookTest, AGroupOutsideTheIntegerRangeIsRefusedAndTheWindowReopens)
{
    const qint64 id = addUser(QStringLiteral("Кассир"), QStringLiteral("к1"), 2);
    auto *f = openList<TUsersForm>();
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), Variant(id)));
    QStringList shown;
    pushModalAnswer(answer<TEditUsersForm>([](TEditUsersForm *w) {
        EXPECT_EQ(w->EditUser_Level->text(), QStringLiteral("2"));
        w->EditUser_Level->setText(QStringLiteral("99999999999"));
        w->done(mrOk);
    }));
    pushModalAnswer(message(&shown));
    pushModalAnswer(answer<TEditUsersForm>([](TEditUsersForm *w) {
        EXPECT_EQ(w->EditUser_Level->text(), QStringLiteral("99999999999"));
        // Letters typed into the group become zeros.
        w->EditUser_Level->setText(QStringLiteral("1x"));
        // Read back before the window is closed, so the letter is replaced as the text changes and
        // not on saving.
        EXPECT_EQ(w->EditUser_Level->text(), QStringLiteral("10"));
        w->done(mrOk);
    }));
    f->ActionUpdate->trigger();
    // Guards the index below and shows that the corrected value raised no second message.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("99999999999"))) << shown[0].toStdString();
    EXPECT_EQ(dbValue(QStringLiteral("select user_level from db_user where id = ?"), {Variant(id)}).toInt(), 10);
}

// The refusal comes from the constructor as an exception, so no window ever exists for a user
// without the right.
TEST_F(UsersBookTest, OnlyAdministratorsOpenTheBook)
{
    SetAdminRightCheck([] { return false; });
    try {
        TUsersForm f(nullptr);
        // Reached only when the constructor does not throw; without it the test would pass in that
        // case.
        ADD_FAILURE() << "the window opened";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Окно доступно только администратору"));
    }
}

}  // namespace
