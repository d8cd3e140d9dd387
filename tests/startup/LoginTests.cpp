#include "StartupFixture.h"

#include "app/DatabaseSchemaUnit.h"
#include "core/kwCryptUnit.h"
#include "support/LoopbackServer.h"
#include "support/QStringPrint.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <csignal>

using namespace starttest;

namespace {

class LoginTest : public FrameTest
{
protected:
    bool login(const QString &user, const QString &password, bool onlyAdmins = false)
    {
        return LoginToDatabase(onlyAdmins, onlyAdmins, user, password, base->path(), QString(), QString(), false);
    }
};

TEST_F(LoginTest, CommandLineUserLogsInWithoutTheWindow)
{
    const qint64 id = addUser(QStringLiteral("Кассир"), HashUserPassword(QStringLiteral("секрет-1")), 2);
    TDM &dm = makeDM();
    kw::widgets::setDefaultModalAnswer([](QDialog *d) {
        ADD_FAILURE() << "a window was shown: " << d->windowTitle().toStdString();
        d->reject();
    });

    ASSERT_TRUE(login(QStringLiteral("кассир"), QStringLiteral("секрет-1")));

    const TFBUserProgram &u = FBUserProgram();
    EXPECT_TRUE(u.Logged);
    EXPECT_FALSE(u.BackUpOperator);
    EXPECT_EQ(u.User_DB_ID, id);
    EXPECT_EQ(u.UserLevel, 2);
    EXPECT_EQ(u.UserName, QStringLiteral("SYSDBA"));
    EXPECT_EQ(u.UserNameLoc, QStringLiteral("кассир"));
    EXPECT_TRUE(dm.DB->connected());
    EXPECT_TRUE(dmErrors.isEmpty()) << dmErrors.join('\n').toStdString();
    // The login is remembered, the password never.
    EXPECT_EQ(AppIniFile()->ReadString("TFBGetUserLocForm", "USERNAMELOC", ""), QStringLiteral("кассир"));
    EXPECT_EQ(AppIniFile()->ReadString("TFBGetUserLocForm", "DATABASENAME", ""), base->path());
    QFile ini(AppIniFileName());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QString::fromUtf8(ini.readAll()).contains(QStringLiteral("секрет-1")));
}

// A refused first attempt opens the window with the reason; cancelling it
// leaves the user logged out.
TEST_F(LoginTest, RefusedCommandLineLoginShowsTheWindowWithTheReason)
{
    addUser(QStringLiteral("Кассир"), HashUserPassword(QStringLiteral("верный")), 2);
    addUser(QStringLiteral("Админ"), HashUserPassword(QStringLiteral("админ")), 1);
    addUser(QStringLiteral("Уволен"), HashUserPassword(QStringLiteral("уволен")), 0, 0);
    struct Case
    {
        const char *user, *password;
        bool onlyAdmins;
        QString alert;
    } cases[] = {
        {"Кассир", "неверный", false, QStringLiteral("Пароль указан неверно!")},
        {"Кассир", "верный", true, QStringLiteral("Здесь можно входить только пользователям с правами администраторов.")},
        {"Уволен", "уволен", false,
         QStringLiteral("Не найден пользователь с таким именем в данной системе или он отключен.\rПопробуйте "
                        "выбрать его их списка пользователей")},
        {"Кассир", "", false, QStringLiteral("Укажите пароль!")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        CloseHints();
        QStringList seen;
        bool shown = false;
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            shown = true;
            auto *form = qobject_cast<TFBGetUserLocForm *>(d);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->windowTitle(), QStringLiteral("Вход в систему"));
            seen = alertTexts();
            form->Button2->click();
        });
        EXPECT_FALSE(login(QString::fromUtf8(c.user), QString::fromUtf8(c.password), c.onlyAdmins));
        EXPECT_TRUE(shown);
        EXPECT_TRUE(seen.contains(c.alert)) << seen.join(" | ").toStdString();
        EXPECT_FALSE(FBUserProgram().Logged);
    }
}

// An unattended run (start-up scripts that end the program, AUTO) has nobody
// to answer the login window: a refused login returns at once with its reason.
TEST_F(LoginTest, UnattendedLoginNeverWaitsOnAWindow)
{
    addUser(QStringLiteral("Кассир"), HashUserPassword(QStringLiteral("верный")), 2);
    addUser(QStringLiteral("Уволен"), HashUserPassword(QStringLiteral("уволен")), 0, 0);
    kw::widgets::setDefaultModalAnswer([](QDialog *d) {
        ADD_FAILURE() << "a window was shown: " << d->windowTitle().toStdString();
        d->reject();
    });
    struct Case
    {
        const char *user, *password;
        bool onlyAdmins;
        QString database;  // empty: the test database
        bool logged;
        QString reason;    // the start of LastLoginError()
    } cases[] = {
        {"Кассир", "неверный", false, {}, false, QStringLiteral("Пароль указан неверно!")},
        {"Кассир", "верный", true, {}, false,
         QStringLiteral("Здесь можно входить только пользователям с правами администраторов.")},
        {"Уволен", "уволен", false, {}, false,
         QStringLiteral("Не найден пользователь с таким именем в данной системе или он отключен.")},
        {"Кассир", "верный", false, QStringLiteral("none.fdb"), false,
         QStringLiteral("Невозможно подключиться к указанной базе данных:")},
        {"Кассир", "верный", false, {}, true, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user + std::string(" ") + c.password);
        CloseHints();
        FBUserProgram().ResetLogin();
        SetUnattendedLogin(true);
        const QString database = c.database.isEmpty() ? base->path() : tmp.file(c.database);
        const bool logged = LoginToDatabase(c.onlyAdmins, c.onlyAdmins, QString::fromUtf8(c.user),
                                            QString::fromUtf8(c.password), database, QString(), QString(), false);
        SetUnattendedLogin(false);
        EXPECT_EQ(logged, c.logged);
        EXPECT_EQ(FBUserProgram().Logged, c.logged);
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(LastLoginError().isEmpty()) << LastLoginError().toStdString();
        } else {
            EXPECT_TRUE(LastLoginError().startsWith(c.reason)) << LastLoginError().toStdString();
        }
    }
}

// A database with no schema to work with is refused by the login with the
// reason, the version the program needs and what to do, never with the error of
// a table it lacks: the login raises it at once to its caller (the start-up, a
// script's ConnectToDB, the automation server), which shows it in a window that
// stays until read or logs it; the login window does not wait on that database
// (its alert says it too). A database left by an interrupted creation after its
// users were in (its mark still there) is refused as well, and so are a file
// with no byte in it and another program's database whose table DB_VARS has no
// DB_VERSION. No database is changed.
TEST_F(LoginTest, DatabaseWithoutSchemaIsRefusedWithTheReason)
{
    const DatabasesWithoutSchema refused = makeDatabasesWithoutSchema(tmp);
    const QString empty = refused.empty, zero = refused.zero, foreignVars = refused.foreignVars;
    addUser(QStringLiteral("Кассир"), HashUserPassword(QStringLiteral("верный")), 2);
    exec(*other, QStringLiteral("create table kw_creation_unfinished (started timestamp)"));
    struct Case
    {
        const char *name;
        QString database, words;
    } cases[] = {
        {"nothing in it", empty, QStringLiteral("создана не до конца")},
        {"no byte in the file", zero, QStringLiteral("создана не до конца")},
        {"another program's DB_VARS", foreignVars, QStringLiteral("нет номера версии схемы")},
        {"creation mark", base->path(), QStringLiteral("осталась от прерванного создания")},
    };
    for (const Case &c : cases) {
        for (const bool unattended : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (unattended ? " unattended" : " window"));
            CloseHints();
            FBUserProgram().ResetLogin();
            kw::widgets::setDefaultModalAnswer([](QDialog *d) {
                ADD_FAILURE() << "a window was shown: " << d->windowTitle().toStdString();
                d->reject();
            });
            SetUnattendedLogin(unattended);
            try {
                LoginToDatabase(false, false, QStringLiteral("Кассир"), QStringLiteral("верный"), c.database, QString(),
                                QString(), false);
                ADD_FAILURE() << "not refused";
            } catch (const ESchemaMismatch &e) {
                EXPECT_TRUE(e.message().contains(c.words)) << e.message().toStdString();
                EXPECT_TRUE(e.message().contains(c.database)) << e.message().toStdString();
                EXPECT_TRUE(e.message().contains(
                    QStringLiteral("нужна база со схемой версии %1").arg(ProgramSchemaVersion())))
                    << e.message().toStdString();
            }
            SetUnattendedLogin(false);
            kw::widgets::clearModalAnswers();
            EXPECT_FALSE(FBUserProgram().Logged);
            const QStringList seen = alertTexts();
            EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const QString &t) { return t.contains(c.words); }))
                << seen.join(" | ").toStdString();
            EXPECT_FALSE(seen.join(' ').contains(QStringLiteral("DB_USER"))) << seen.join(" | ").toStdString();
        }
    }
    kw::fb::Database db;
    db.setDatabaseName(empty);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    EXPECT_EQ(value(db, QStringLiteral("select count(*) from rdb$relations where rdb$system_flag = 0")).toInt(), 0);
    EXPECT_EQ(QFileInfo(zero).size(), 0);
    {
        kw::fb::Database foreign;
        foreign.setDatabaseName(foreignVars);
        foreign.setUserName(QStringLiteral("SYSDBA"));
        foreign.open();
        EXPECT_EQ(value(foreign, QStringLiteral("select val from db_vars")).toString(),
                  QStringLiteral("другая программа"));
    }
    EXPECT_EQ(value(*other, QStringLiteral("select count(*) from rdb$relations where rdb$relation_name = "
                                           "'KW_CREATION_UNFINISHED'"))
                  .toInt(),
              1);
}

// A database that cannot be opened is reported once, not once by the
// pre-check and again by the first attempt.
TEST_F(LoginTest, ConnectionFailureIsShownOnce)
{
    QStringList seen;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        seen = alertTexts();
        d->reject();
    });
    EXPECT_FALSE(LoginToDatabase(false, false, QStringLiteral("Кассир"), QStringLiteral("пароль"),
                                 tmp.file(QStringLiteral("none.fdb")), QString(), QString(), false));
    const QString failure = QStringLiteral("Невозможно подключиться к указанной базе данных: <%1>!")
                                .arg(tmp.file(QStringLiteral("none.fdb")));
    int count = 0;
    for (const QString &text : seen)
        count += text.startsWith(failure) ? 1 : 0;
    EXPECT_EQ(count, 1) << seen.join(" | ").toStdString();
    // Once that alert is gone, the same failure is shown again.
    CloseHints();
    QCoreApplication::processEvents();
    TFBGetUserLocForm form;
    form.EditDatabaseName->setEditText(tmp.file(QStringLiteral("none.fdb")));
    EXPECT_FALSE(form.TestConnect());
    ASSERT_EQ(alertTexts().size(), 1);
    EXPECT_TRUE(alertTexts()[0].startsWith(failure));
}

TEST_F(LoginTest, TheWindowLogsInAndRemembersANewDatabase)
{
    const qint64 id = addUser(QStringLiteral("Админ"), HashUserPassword(QStringLiteral("пароль")), 0);
    AppIniFile()->WriteString("logdatabases", "item0", "/srv/other.fdb");
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *form = static_cast<TFBGetUserLocForm *>(d);
        // The saved database is offered, the given one is in the field.
        EXPECT_GE(form->EditDatabaseName->findText("/srv/other.fdb"), 0);
        EXPECT_TRUE(form->WaitForTest());
        EXPECT_TRUE(form->QueryActive());
        EXPECT_GE(form->EditUserNameLOC->findText(QStringLiteral("Админ")), 0);
        form->EditUserNameLOC->setEditText(QStringLiteral("Админ"));
        form->EditPassword->setText(QStringLiteral("пароль"));
        form->Button1->click();
    });
    ASSERT_TRUE(login(QString(), QString()));
    EXPECT_EQ(FBUserProgram().User_DB_ID, id);
    EXPECT_EQ(FBUserProgram().UserLevel, 0);
    EXPECT_EQ(AppIniFile()->ReadString("logdatabases", "item1", ""), base->path());
}

TEST_F(LoginTest, OldEncipheredPasswordIsAcceptedOnceAndRehashed)
{
    const qint64 id = addUser(QStringLiteral("Старый"), EncryptString(QStringLiteral("давний"), UsersPasswordKey()), 2);
    ASSERT_TRUE(login(QStringLiteral("Старый"), QStringLiteral("давний")));
    const QString stored = storedPass(id);
    EXPECT_TRUE(IsUserPasswordHash(stored)) << stored.toStdString();
    EXPECT_TRUE(CheckUserPassword(stored, QStringLiteral("давний")));
    // The next login checks the hash.
    FBUserProgram().ResetLogin();
    EXPECT_TRUE(login(QStringLiteral("Старый"), QStringLiteral("давний")));
}

TEST_F(LoginTest, EveryLoginStartsFromAFreshState)
{
    const qint64 id = addUser(QStringLiteral("Кассир"), HashUserPassword(QStringLiteral("к1")), 2);
    ASSERT_TRUE(login(BackupOperatorName(), BackupOperatorName().toUpper()));
    EXPECT_TRUE(FBUserProgram().BackUpOperator);
    EXPECT_EQ(FBUserProgram().User_DB_ID, -1);
    EXPECT_EQ(FBUserProgram().UserLevel, -1);

    ASSERT_TRUE(login(QStringLiteral("Кассир"), QStringLiteral("к1")));
    EXPECT_FALSE(FBUserProgram().BackUpOperator);
    EXPECT_EQ(FBUserProgram().User_DB_ID, id);
    EXPECT_EQ(FBUserProgram().UserLevel, 2);
}

TEST_F(LoginTest, PasswordChangeStoresAHashAndLogsIn)
{
    const qint64 id = addUser(QStringLiteral("Кассир"), HashUserPassword(QStringLiteral("старый")), 2);
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *form = static_cast<TFBGetUserLocForm *>(d);
        form->EditUserNameLOC->setEditText(QStringLiteral("Кассир"));
        form->EditPassword->setText(QStringLiteral("старый"));
        // First the two entries differ, then they agree.
        kw::widgets::pushModalAnswer([](QDialog *c) {
            auto *change = static_cast<TChangeUserPassWordForm *>(c);
            change->EditPassWord->setText("новый-1");
            change->EditPassWord1->setText("новый-2");
            change->BtnOk->click();
        });
        kw::widgets::pushModalAnswer([](QDialog *c) {
            auto *change = static_cast<TChangeUserPassWordForm *>(c);
            EXPECT_TRUE(alertTexts().contains(QStringLiteral("Пароли не совпадают!\rБудьте внимательны!")));
            change->EditPassWord->setText("новый-1");
            change->EditPassWord1->setText("новый-1");
            change->BtnOk->click();
        });
        form->BtnChangePass->click();
    });
    ASSERT_TRUE(login(QString(), QString()));
    EXPECT_TRUE(CheckUserPassword(storedPass(id), QStringLiteral("новый-1")));
    EXPECT_FALSE(CheckUserPassword(storedPass(id), QStringLiteral("старый")));
    EXPECT_EQ(FBUserProgram().PasswordLoc, QStringLiteral("новый-1"));
    EXPECT_TRUE(alertTexts().contains(
        QStringLiteral("Пароль сменен и произведен вход в базу данных. Не забудьте новый пароль!")));
}

TEST_F(LoginTest, SameUserAgainOnlyReconnects)
{
    addUser(QStringLiteral("Кассир"), HashUserPassword(QStringLiteral("к1")), 2);
    ASSERT_TRUE(login(QStringLiteral("Кассир"), QStringLiteral("к1")));
    int reconnects = 0;
    TLoginHooks::ReconnectMainDatabase = [&] { ++reconnects; };
    // The user row is gone: only the shortcut can succeed.
    exec(*other, QStringLiteral("delete from db_user"));
    EXPECT_TRUE(LoginToDatabase(false, false, QStringLiteral("Кассир"), QStringLiteral("к1"), QString(), QString(),
                                QString(), false));
    EXPECT_EQ(reconnects, 1);
}

TEST_F(LoginTest, ServerCheckFollowsThePort)
{
    TFBGetUserLocForm form;
    form.EditServerName->setText(QStringLiteral("127.0.0.1"));
    form.EditDatabaseName->setEditText(QString());
    // A service name skips the check: no alert, and no database means no list.
    form.EditPort->setText(QStringLiteral("gds_db"));
    EXPECT_FALSE(form.TestConnect());
    EXPECT_TRUE(alertTexts().isEmpty());
    // A numeric port nobody listens on is reported.
    const quint16 closed = kw::test::freeLoopbackPort();
    form.EditPort->setText(QString::number(closed));
    EXPECT_FALSE(form.TestConnect());
    ASSERT_EQ(alertTexts().size(), 1);
    EXPECT_TRUE(alertTexts()[0].startsWith(QStringLiteral("Невозможно подключиться к указанному серверу: <127.0.0.1>!")));
    // With the check switched off nothing is tried, and editing the server
    // waits for "Принять".
    CloseHints();
    QCoreApplication::processEvents();
    form.CheckNotPing->setChecked(true);
    EXPECT_FALSE(form.TestConnect());
    EXPECT_TRUE(alertTexts().isEmpty());
    form.EditDatabaseName->setEditText(base->path());
    form.EditServerName->setText(QString());
    form.EditServerNameChange();
    EXPECT_TRUE(form.ConnectTimer->isActive());
    form.ConnectTimerTimer();
    EXPECT_FALSE(form.QueryActive());
    // Without the switch the pre-check loads the user list (the window waits for it while it answers).
    form.CheckNotPing->setChecked(false);
    form.ConnectTimerTimer();
    EXPECT_TRUE(form.TestRunning());
    EXPECT_TRUE(form.WaitForTest());
    EXPECT_TRUE(form.QueryActive());
    EXPECT_TRUE(form.EditServerName->font().bold());
}

}  // namespace

// A termination signal while the error window of a failed login is up ends the
// login: that window is cancelled and the login window does not come back.
TEST_F(LoginTest, ASignalAtTheLoginErrorWindowEndsTheLogin)
{
    addUser(QStringLiteral("Кассир"), HashUserPassword(QStringLiteral("верный")), 2);
    QStringList windows;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *form = static_cast<TFBGetUserLocForm *>(d);
        windows << QStringLiteral("login");
        form->EditUserNameLOC->setEditText(QStringLiteral("Кассир"));
        form->EditPassword->setText(QStringLiteral("верный"));
        // The users were read; the database to connect to is then gone.
        form->EditDatabaseName->setEditText(tmp.file(QStringLiteral("gone.fdb")));
        form->Button1->click();
    });
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        const QList<QLabel *> labels = d->findChildren<QLabel *>();
        const bool error = std::any_of(labels.begin(), labels.end(), [](QLabel *l) {
            return l->text().startsWith(QStringLiteral("Ошибка при входе"));
        });
        windows << (error ? QStringLiteral("error") : d->windowTitle());
        RequestProgramEnd(SIGTERM);
    });
    kw::widgets::setDefaultModalAnswer([&](QDialog *d) {
        windows << QStringLiteral("shown after the signal: ") + d->windowTitle();
        d->reject();
    });
    const bool logged = login(QString(), QString());
    ResetProgramEnd();
    QCoreApplication::processEvents();
    EXPECT_FALSE(logged);
    EXPECT_EQ(windows, (QStringList{QStringLiteral("login"), QStringLiteral("error")}));
}
