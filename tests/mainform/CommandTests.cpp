// The commands of the main window: each runs what its part registered or
// says which part is missing; the frame's own operations with arguments; the
// error translation switch; the integration settings that enable commands.
#include "MainFormFixture.h"

#include "app/DatabaseSchemaUnit.h"
#include "app/ExceptionHandlerUnit.h"
#include "core/kwShellUnit.h"
#include "platform/fb/FbError.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QMenuBar>

using namespace mainformtest;

namespace {

// Base of the command tests. It writes the settings and logs in but makes no window, because a
// window takes its enabled commands from the settings and rights in force; a test can still change
// them before it calls makeWindow.
class CommandTest : public MainFormTest
{
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        // Every command enabled: an administrator, the hand-overs configured.
        TMyIniFile *ini = AppIniFile();
        // Any of the positive values tried in HandOversFollowTheirIntegrationSettings would do; 0
        // and -1 would leave these commands disabled.
        ini->SetIntegrationPricesCommand(1);
        ini->SetIntegrationPreqCommand(1);
        ini->SetIntegrationInvoiceWHSCommand(1);
        ini->SetIntegrationRefusalWHSCommand(1);
        ini->SetFullIntegrationCommand(1);
        // With automatic updates on, ActionExportPacketToAll would be hidden.
        ini->SetAutoGenerateUpdates(false);
        // Level 0 is the administrator, as the re-login test below shows; level 2 has no admin
        // right.
        logIn(0);
    }
};

// Each command is triggered twice on the same window, before and after its registration. The
// second run works without rebuilding the window, so the registration is looked up at the trigger
// and not when the action is made.
TEST_F(CommandTest, EachCommandRunsItsPartOrNamesTheMissingPart)
{
    TTolmarWHSMainForm &w = makeWindow();
    messages.answerAll();
    int checked = 0;
    for (const TFrameCommandInfo &info : FrameCommandTable()) {
        // Keeps commands that belong to a part, and those of kind None that still name one. A None
        // entry with an empty part is skipped; such commands have no missing part to report.
        if (info.Kind != TFrameCommandKind::Part && !(info.Kind == TFrameCommandKind::None && !info.Part.isEmpty()))
            continue;
        SCOPED_TRACE(info.Name.toStdString());
        QAction *a = w.Action(info.Name);
        ASSERT_NE(a, nullptr);
        // QAction ignores trigger while it is disabled, so without this check a disabled command
        // would look like one that gave no message.
        ASSERT_TRUE(a->isEnabled());
        EXPECT_EQ(a->text(), info.Caption);
        EXPECT_EQ(a->statusTip(), info.Hint);
        // Not built in: the warning names the command and its part.
        messages.lines.clear();
        a->trigger();
        QString caption = info.Caption;
        // The caption carries the menu's shortcut mark, the message does not: "&Abc" is reported
        // as "Abc".
        caption.remove('&');
        EXPECT_EQ(messages.lines, QStringList{QStringLiteral("!|Функция «%1» пока недоступна: часть программы «%2» ещё "
                                                              "не встроена.")
                                                  .arg(caption, info.Part)});
        // Registered: the part's command runs and nothing is said.
        int runs = 0;
        // The lambda refers to the local counter, so the command is unregistered before the
        // counter goes out of scope at the end of the pass.
        RegisterFrameCommand(info.Name, [&] { ++runs; });
        messages.lines.clear();
        a->trigger();
        EXPECT_EQ(runs, 1);
        EXPECT_TRUE(messages.lines.isEmpty());
        UnregisterFrameCommand(info.Name);
        ++checked;
    }
    // A table or filter that let nothing through would pass the loop without checking anything;
    // the lower bound rules that out.
    EXPECT_GE(checked, 40);
    // Every part of the table is one of the ten parts.
    for (const TFrameCommandInfo &info : FrameCommandTable()) {
        if (!info.Part.isEmpty()) {
            EXPECT_TRUE(FrameParts::All().contains(info.Part)) << info.Name.toStdString();
        }
    }
}

TEST_F(CommandTest, CommandsWithoutHandlerStayDisabledAndTheEmptyOneDoesNothing)
{
    TTolmarWHSMainForm &w = makeWindow();
    messages.answerAll();
    // No handler and disabled go together here. The window decides this itself, since the fixture
    // has the settings and rights for everything else.
    for (const char *name : {"ActionTovarMiss", "ActionCheckDatabase", "ActionValidateFirebird", "ActionClearBase",
                             "ActionSyncTradeSetupOLD"}) {
        EXPECT_FALSE(w.Action(name)->isEnabled()) << name;
        EXPECT_FALSE(TBaseMainForm::HasHandler(w.Action(name))) << name;
    }
    QAction *pump = w.Action("ActionIBPump");
    EXPECT_TRUE(pump->isEnabled());
    // The command is enabled and has an effect on nothing: unlike an unregistered part command, it
    // does not even warn.
    pump->trigger();
    EXPECT_TRUE(messages.lines.isEmpty());
}

TEST_F(CommandTest, OperationsWithArgumentsReachTheirParts)
{
    // The two settings are the source of the arguments checked below: the address is passed on as
    // it stands, and the shared folder gets "/exe/" added for the archive.
    AppIniFile()->SetSharedDir(tmp.file("shared"));
    AppIniFile()->WriteString("support", "UpdatesUrl", "https://updates.kavit.example/whs/");
    TTolmarWHSMainForm &w = makeWindow();
    messages.answerAll();

    // Not installed: each says which part is missing.
    const struct
    {
        const char *action;
        QString part;
    } missing[] = {
        {"ActionUpdate", "Сетевой обмен"},
        {"ActionUsrMenu", "Администрирование"},
        {"ActionSyncTradeOLD", "Интеграция с торговой программой"},
    };
    for (const auto &m : missing) {
        messages.lines.clear();
        w.Action(m.action)->trigger();
        ASSERT_EQ(messages.lines.size(), 1) << m.action;
        EXPECT_TRUE(messages.lines[0].endsWith(QStringLiteral("часть программы «%1» ещё не встроена.").arg(m.part)))
            << messages.lines[0].toStdString();
    }

    // The program update: the web folder, a step that frees the automation
    // server, the archive folder; no newer program keeps the program running.
    int freed = 0;
    // The counter shows whether the step handed to the update really leads to this hook.
    TDMHooks::FreeAutomationServer = [&] { ++freed; };
    makeDM();
    QString web, archive;
    TFrameOperations::UpdateProgramFromWeb = [&](const QString &Web, const std::function<void()> &Before,
                                                 const QString &Archive) {
        web = Web;
        archive = Archive;
        Before();
        return false;
    };
    w.Action("ActionUpdate")->trigger();
    EXPECT_EQ(web, QStringLiteral("https://updates.kavit.example/whs/"));
    EXPECT_EQ(archive, tmp.file("shared") + QStringLiteral("/exe/"));
    EXPECT_EQ(freed, 1);

    // The user menu editor gets the main menu and the item it goes before.
    QMenuBar *menu = nullptr;
    // A menu has no place of its own in the bar; the action that stands for it there is
    // menuAction, which is what the editor receives.
    QAction *item = nullptr;
    int type = -1;
    TFrameOperations::EditUserMenu = [&](QMenuBar *m, QAction *i, int t) {
        menu = m;
        item = i;
        type = t;
    };
    w.Action("ActionUsrMenu")->trigger();
    EXPECT_EQ(menu, w.MainMenu);
    EXPECT_EQ(item, w.BarKW->menuAction());
    EXPECT_EQ(type, 1);

    // The old book synchronisation: an alert, then the counters shown modally.
    struct Result : TRegRecResultView
    {
        // The command takes over the result object and ends its life, so the object writes to a
        // list owned by the test, which can be read afterwards.
        QStringList *log;
        QString failure;
        // An empty failure text means the run went through and brings the alert. A text that is
        // not empty brings the error box in its place; the report is shown in both cases.
        explicit Result(QStringList *l, QString f = QString()) : log(l), failure(std::move(f)) {}
        void ShowResult(const QString &Title, bool Modal) override { *log << Title + (Modal ? "|modal" : ""); }
        QString RunFailure() const override { return failure; }
    };
    QStringList shown;
    messages.lines.clear();
    TFrameOperations::SyncRefBooksFromTradeDB = [&] { return std::make_unique<Result>(&shown); };
    w.Action("ActionSyncTradeOLD")->trigger();
    EXPECT_EQ(shown, QStringList{"Синхронизация с торговой программой|modal"});
    // The newest alert is the last one, and its index is the count less one, so an empty stack has
    // to stop the test before the index becomes -1.
    ASSERT_GE(AlertStack().Count(), 1);
    EXPECT_EQ(AlertStack().Item(AlertStack().Count() - 1)->MessageText(), QStringLiteral("Синхронизация окончена"));
    EXPECT_TRUE(messages.lines.isEmpty());
    // A run the server never let through its books: the error box says why
    // instead of the alert, and the report follows.
    shown.clear();
    // Empties the alert stack of the successful run, so that the count of 0 further down proves
    // this run added none.
    CloseHints();
    TFrameOperations::SyncRefBooksFromTradeDB = [&] {
        return std::make_unique<Result>(&shown, QStringLiteral("Сервер торговой программы недоступен: служба x не найдена"));
    };
    w.Action("ActionSyncTradeOLD")->trigger();
    EXPECT_EQ(messages.lines, QStringList{QStringLiteral("Ошибка|Синхронизация с торговой программой не выполнена.\n"
                                                         "Сервер торговой программы недоступен: служба x не найдена")});
    EXPECT_EQ(shown, QStringList{"Синхронизация с торговой программой|modal"});
    EXPECT_EQ(AlertStack().Count(), 0);
    // A failure: the error box with its message, no result.
    shown.clear();
    messages.lines.clear();
    // The return type is written out because the body only throws: the lambda would otherwise
    // return void and not fit the hook's type.
    TFrameOperations::SyncRefBooksFromTradeDB = []() -> std::unique_ptr<TRegRecResultView> {
        throw kw::Exception(QStringLiteral("Сервер торговой программы недоступен"));
    };
    w.Action("ActionSyncTradeOLD")->trigger();
    EXPECT_TRUE(shown.isEmpty());
    ASSERT_EQ(messages.lines.size(), 1);
    // Only the text after the bar is fixed, so the heading of the error box is left open here.
    EXPECT_TRUE(messages.lines[0].endsWith(QStringLiteral("|Сервер торговой программы недоступен")))
        << messages.lines[0].toStdString();
}

// Without a shared folder (or with a relative one) the update has no place for
// the program's copy: it says so and writes nothing where the program started.
TEST_F(CommandTest, UpdateWithoutASharedFolderSaysSoAndCreatesNothing)
{
    TTolmarWHSMainForm &w = makeWindow();
    messages.answerAll();
    int calls = 0;
    TFrameOperations::UpdateProgramFromWeb = [&](const QString &, const std::function<void()> &, const QString &) {
        ++calls;
        return false;
    };
    // The temporary folder becomes the current one, so whatever a relative path made would land
    // there and not where the tests were started.
    const QString started = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(tmp.path()));
    // A value of blanks counts as not set, just like an empty one. A relative name gets a message
    // of its own, which quotes the name.
    const struct
    {
        QString shared, says;
    } cases[] = {
        {"", "не задан каталог общего доступа"},
        {"   ", "не задан каталог общего доступа"},
        {"shared", "каталог общего доступа «shared» задан не полным путём"},
    };
    for (const auto &c : cases) {
        AppIniFile()->SetSharedDir(c.shared);
        messages.lines.clear();
        w.Action("ActionUpdate")->trigger();
        ASSERT_EQ(messages.lines.size(), 1);
        EXPECT_TRUE(messages.lines[0].startsWith("Ошибка|Программа не обновлена: " + c.says + ","))
            << messages.lines[0].toStdString();
    }
    QDir::setCurrent(started);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).filter("exe").isEmpty());
    // The lambda refers to a local counter, so the static hook is emptied before the test ends.
    TFrameOperations::UpdateProgramFromWeb = {};
}

// The web site and the support mail open through the desktop; when it has no
// program for them, the user reads that in a window.
TEST_F(CommandTest, WebAndMailCommandsSayWhenNothingOpensThem)
{
    // This script takes the place of the desktop's opener: it complains on its error output and
    // ends with code 3, so the failure is the same on a machine with or without a browser.
    const QString opener = tmp.write("bin/xdg-open", "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\n"
                                                     "exit 3\n");
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    // The script's folder goes in front, so it is found before a real xdg-open, while the old
    // entries stay for the other programs.
    qputenv("PATH", tmp.file("bin").toUtf8() + ":" + oldPath);
    TTolmarWHSMainForm &w = makeWindow();
    messages.answerAll();
    for (const char *action : {"ActionVeskWeb", "ActionEmailUs"}) {
        messages.lines.clear();
        w.Action(action)->trigger();
        // The opener runs beside the program, and its failure arrives later. This keeps the event
        // loop going until no open is pending, for up to 60 seconds, before the message is read.
        QTRY_COMPARE_WITH_TIMEOUT(PendingShellOpens(), 0, 60000);
        ASSERT_EQ(messages.lines.size(), 1) << action;
        EXPECT_TRUE(messages.lines[0].startsWith("Ошибка|Не удалось открыть «")) << messages.lines[0].toStdString();
        // The name appears twice because the first is the program's label for the source and the
        // second begins the script's own text.
        EXPECT_TRUE(messages.lines[0].contains("в системе нет программы, которая это открывает.\n"
                                               "Сообщение xdg-open: xdg-open: no method available"))
            << messages.lines[0].toStdString();
    }
    qputenv("PATH", oldPath);
}

TEST_F(CommandTest, SqlLogOpensInTheViewerOrSaysThereIsNoneYet)
{
    TDM &dm = connectDM();
    TTolmarWHSMainForm &w = makeWindow();
    messages.answerAll();
    QStringList opened;
    TFrameOperations::ShowTextFile = [&](const QString &f) { opened << f; };
    // The action is a switch: the first trigger starts the log and the second stops it. The query
    // between them gives the log something to hold.
    QAction *log = w.Action("ActionLOGACTIVE");
    log->trigger();
    EXPECT_TRUE(log->isChecked());
    EXPECT_TRUE(dm.SQLMonitorActive());
    dm.QueryValue(QStringLiteral("select 1 from rdb$database"));
    log->trigger();
    EXPECT_FALSE(dm.SQLMonitorActive());
    w.Action("ActionLogOpen")->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], SQLLogFileName());
    EXPECT_TRUE(QFile::exists(opened[0]));
    // Removing the file brings back the state before the first log, which the second half of the
    // test needs.
    QFile::remove(opened[0]);
    EXPECT_TRUE(messages.lines.isEmpty());
    // Without a log there is nothing to show, and the command says so.
    w.Action("ActionLogOpen")->trigger();
    EXPECT_EQ(opened.size(), 1);
    ASSERT_EQ(messages.lines.size(), 1);
    EXPECT_TRUE(messages.lines[0].contains("Журнал SQL ещё не записан")) << messages.lines[0].toStdString();
}

// "Подключиться к другой базе, сменить пользователя" that ends without a login (the
// window cancelled at once, or after a refused password) leaves the session as it
// was: the same user and rights, the main database still open.
TEST_F(CommandTest, ACancelledReloginLeavesTheSessionAsItWas)
{
    const qint64 id = addUser(QStringLiteral("Админ"), HashUserPassword(QStringLiteral("пароль")), 0);
    addUser(QStringLiteral("Кассир"), HashUserPassword(QStringLiteral("к1")), 2);
    TDM &dm = makeDM();
    FBUserProgram() = TFBUserProgram();
    ASSERT_TRUE(LoginToDatabase(false, false, QStringLiteral("Админ"), QStringLiteral("пароль"), base->path(), QString(),
                                QString(), false));
    InstallUserRightChecks();
    // A copy, not a reference: the commands below work on the global record itself, and a
    // reference would compare it with itself.
    const TFBUserProgram session = FBUserProgram();
    ASSERT_TRUE(HasAdminRight());
    TTolmarWHSMainForm &w = makeWindow();
    const QString caption = w.windowTitle();
    struct Case
    {
        const char *name;
        const char *user, *password;  // typed and tried before the cancel; none: cancelled at once
    } cases[] = {
        {"cancelled at once", nullptr, nullptr},
        {"a refused password, then cancelled", "Админ", "неверный"},
        {"another user refused, then cancelled", "Кассир", "не тот"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool shown = false;
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            auto *form = qobject_cast<TFBGetUserLocForm *>(d);
            ASSERT_NE(form, nullptr);
            shown = true;
            if (c.user) {
                form->EditUserNameLOC->setEditText(QString::fromUtf8(c.user));
                form->EditPassword->setText(QString::fromUtf8(c.password));
                // A refused login keeps the window open, so the same window is then cancelled with
                // the other button. Both ways therefore end in a cancel, and the second has gone
                // through a failed attempt first.
                form->Button1->click();
                EXPECT_TRUE(form->isVisible());
            }
            form->Button2->click();
        });
        w.Action("ActionReconnect")->trigger();
        // Without this a command that opened no window would pass, since the session would then be
        // unchanged as well.
        EXPECT_TRUE(shown);
        const TFBUserProgram &u = FBUserProgram();
        EXPECT_TRUE(u.Logged);
        EXPECT_EQ(u.User_DB_ID, id);
        EXPECT_EQ(u.UserLevel, session.UserLevel);
        EXPECT_EQ(u.UserNameLoc, session.UserNameLoc);
        EXPECT_EQ(u.PasswordLoc, session.PasswordLoc);
        EXPECT_EQ(u.DatabaseName, session.DatabaseName);
        EXPECT_FALSE(u.BackUpOperator);
        EXPECT_TRUE(HasAdminRight());
        EXPECT_TRUE(dm.DB->connected());
        EXPECT_EQ(w.windowTitle(), caption);
        // Alerts and queued events of this case are worked off here, so they do not reach the next
        // one.
        CloseHints();
        QCoreApplication::processEvents();
    }
    // A login that does happen changes the session.
    kw::widgets::pushModalAnswer([](QDialog *d) {
        auto *form = static_cast<TFBGetUserLocForm *>(d);
        form->EditUserNameLOC->setEditText(QStringLiteral("Кассир"));
        form->EditPassword->setText(QStringLiteral("к1"));
        form->Button1->click();
    });
    w.Action("ActionReconnect")->trigger();
    EXPECT_EQ(FBUserProgram().UserNameLoc, QStringLiteral("Кассир"));
    EXPECT_EQ(FBUserProgram().UserLevel, 2);
    EXPECT_FALSE(HasAdminRight());
}

// A re-login to a database whose schema the program refuses (here one newer than
// the program) says why, and the session goes on with its own database.
TEST_F(CommandTest, AReloginToARefusedDatabaseKeepsTheSessionsDatabase)
{
    addUser(QStringLiteral("Админ"), HashUserPassword(QStringLiteral("пароль")), 0);
    // A second database in the same temporary folder. Its user has the same name but another
    // password, so a login that went to the session's own database by mistake would be refused for
    // the password and not for the schema.
    const kw::test::TestDatabase newer(tmp, QStringLiteral("newer.fdb"));
    {
        auto db = newer.connect();
        exec(*db, QStringLiteral("insert into db_user (name, pass, user_level, isenabled) values ('Админ', ?, 0, 1)"),
             {kw::Variant(HashUserPassword(QStringLiteral("другой")))});
        // One above the program's own version, whatever that is, so the test holds when the schema
        // moves on.
        exec(*db, QStringLiteral("update db_vars set db_version = ?"), {kw::Variant(ProgramSchemaVersion() + 1)});
    }
    // The hook runs the check on the database being opened; with no check installed, nothing here
    // would refuse the newer one.
    TDM &dm = makeDM();
    // As the start-up installs it.
    TDMHooks::CheckDatabaseSchema = [](TFIBDatabase *db) { CheckDatabaseSchema(*db); };
    FBUserProgram() = TFBUserProgram();
    ASSERT_TRUE(LoginToDatabase(false, false, QStringLiteral("Админ"), QStringLiteral("пароль"), base->path(), QString(),
                                QString(), false));
    InstallUserRightChecks();
    TTolmarWHSMainForm &w = makeWindow();
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        // The order is that of a user: the database first, then the connection, then name and
        // password.
        auto *form = static_cast<TFBGetUserLocForm *>(d);
        form->EditDatabaseName->setEditText(newer.path());
        form->ConnectTimerTimer();  // what the window does once the name is typed
        form->EditUserNameLOC->setEditText(QStringLiteral("Админ"));
        form->EditPassword->setText(QStringLiteral("другой"));
        form->Button1->click();
    });
    // The exception comes straight through the trigger to this test, as no handler stands between
    // them. The line after the trigger is reached only when nothing was thrown, and then it fails
    // the test.
    try {
        w.Action("ActionReconnect")->trigger();
        ADD_FAILURE() << "the newer database was not refused";
    } catch (const ESchemaMismatch &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("имеет схему версии %1").arg(ProgramSchemaVersion() + 1)))
            << e.message().toStdString();
    }
    EXPECT_TRUE(FBUserProgram().Logged);
    // The session record and the data module each hold a database name, so both are checked: one
    // could return to the old database while the other stayed on the refused one.
    EXPECT_EQ(FBUserProgram().DatabaseName, base->path());
    EXPECT_TRUE(dm.DB->connected());
    EXPECT_EQ(dm.DB->databaseName(), base->path());
}

TEST_F(CommandTest, CurrencyRatesReachTheExceptionHandler)
{
    TTolmarWHSMainForm &w = makeWindow();
    InstallGlobalExceptionHandler();
    QString shown;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        shown = static_cast<TExceptForm *>(d)->MemoMessage->toPlainText();
        d->reject();
    });
    // As the application object delivers a click on the menu item.
    DeliverGuarded(w.Action("ActionKurs"), [&] {
        w.Action("ActionKurs")->trigger();
        return true;
    });
    EXPECT_EQ(shown, QStringLiteral("Пока не реализовано!"));
}

// "Операции" offers every hand-over to the trade program and the reference books from its
// server, after the synchronisation sub-menu.
TEST_F(CommandTest, TheOperationsMenuOffersTheTradeProgramCommands)
{
    TTolmarWHSMainForm &w = makeWindow();
    QStringList items;
    collectMenu(w.NOperation, items);
    const QStringList wanted = {"ActionSyncTrade1",     "ActionSyncPrice",     "ActionSyncPreq",    "ActionSyncInvoiceWHS",
                                "ActionSyncRefusalWHS", "ActionSyncDefectWHS", "ActionSyncTradeOLD"};
    // The commands must stand side by side in this order, so the list is cut at the first one. A
    // list that is too short gives a shorter piece and fails the comparison; a missing first entry
    // stops at the check below.
    const qsizetype first = items.indexOf(wanted.first());
    ASSERT_GE(first, 0) << items.join(u' ').toStdString();
    EXPECT_EQ(items.mid(first, wanted.size()), wanted);
    EXPECT_EQ(w.Action("ActionSyncDefectWHS")->text(), QStringLiteral("Передача дефектуры"));
    EXPECT_EQ(w.Action("ActionSyncTradeOLD")->text(), QStringLiteral("Синхронизация с торговой программой"));
}

TEST_F(CommandTest, HandOversFollowTheirIntegrationSettings)
{
    // Only values above zero switch a hand-over on; -1 counts as off, the same as 0.
    struct Case
    {
        int command;
        bool enabled;
    } cases[] = {{0, false}, {1, true}, {2, true}, {3, true}, {-1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        TMyIniFile *ini = AppIniFile();
        ini->SetIntegrationPricesCommand(c.command);
        ini->SetIntegrationPreqCommand(c.command);
        ini->SetIntegrationInvoiceWHSCommand(c.command);
        ini->SetIntegrationRefusalWHSCommand(c.command);
        ini->SetFullIntegrationCommand(c.command);
        // The window is made anew after the settings are written, so each case is judged by a
        // window that started with them.
        TTolmarWHSMainForm &w = makeWindow();
        EXPECT_EQ(w.Action("ActionSyncPrice")->text(), QStringLiteral("Прием прайс-листов"));
        for (const char *name : {"ActionSyncPrice", "ActionSyncPreq", "ActionSyncInvoiceWHS", "ActionSyncRefusalWHS",
                                 "ActionSyncTrade1"})
            EXPECT_EQ(w.Action(name)->isEnabled(), c.enabled) << name;
        // This hand-over does not depend on the five settings and stays enabled even at 0 and -1.
        EXPECT_TRUE(w.Action("ActionSyncDefectWHS")->isEnabled());
    }
    // Updates for all organisations are offered only while they are not made automatically.
    AppIniFile()->SetAutoGenerateUpdates(false);
    EXPECT_TRUE(makeWindow().Action("ActionExportPacketToAll")->isVisible());
    AppIniFile()->SetAutoGenerateUpdates(true);
    EXPECT_FALSE(makeWindow().Action("ActionExportPacketToAll")->isVisible());
}

TEST_F(CommandTest, DatabaseErrorsAreShownInRussianUntilTranslationIsSwitchedOff)
{
    TDM &dm = connectDM();
    // The key of this table has no name of its own, so the server makes one from INTEG_ and a
    // number. The number can vary, which is why the expected text for the duplicate stops at
    // "INTEG_".
    exec(*other, "create table T_MASTER (ID integer not null primary key)");
    exec(*other, "create table T_DETAIL (ID integer not null primary key, MASTER integer not null "
                 "constraint FK_DETAIL_MASTER references T_MASTER (ID), QTY integer constraint CHK_QTY check (QTY > 0))");
    exec(*other, "create exception E_PRICE 'Цена не может быть отрицательной'");
    // This row makes the first case a duplicate. It also gives the third case a valid master, so
    // that one breaks the quantity check and nothing else.
    exec(*other, "insert into T_MASTER (ID) values (1)");

    struct Case
    {
        QString sql;
        QString russian;
    } cases[] = {
        {"insert into T_MASTER (ID) values (1)",
         "Такая запись уже есть в базе данных (ограничение INTEG_"},
        {"insert into T_DETAIL (ID, MASTER) values (1, 99)",
         "Нарушена связь между данными (ограничение FK_DETAIL_MASTER, таблица T_DETAIL)"},
        {"insert into T_DETAIL (ID, MASTER, QTY) values (2, 1, -5)",
         "Значение не прошло проверку базы данных (ограничение CHK_QTY, таблица T_DETAIL)."},
        {"execute block as begin exception E_PRICE; end", "Цена не может быть отрицательной"},
    };
    // The exception is examined inside the catch block, because it is the current one only there.
    // A statement that goes through is a failure in itself and gives an empty record.
    auto errorOf = [&](const QString &sql) -> TExceptionInfo {
        try {
            dm.ExecSQL(sql);
        } catch (...) {
            return CurrentExceptionInfo();
        }
        ADD_FAILURE() << "no error: " << sql.toStdString();
        return {};
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        const TExceptionInfo e = errorOf(c.sql);
        EXPECT_TRUE(e.Message.startsWith(c.russian)) << e.Message.toStdString();
        // With translation on, the server's text is kept beside the Russian one. With it off, as
        // checked further down, this field is empty and the message itself carries the server's
        // text.
        EXPECT_FALSE(e.ServerMessage.isEmpty());
        EXPECT_NE(e.ServerMessage, e.Message);
    }

    // The stored mark shows after start, but the handler keeps translating until the command runs.
    AppIniFile()->WriteBool("TTolmarWHSMainForm", "NoTranslaterOfSQLErrors", true);
    TTolmarWHSMainForm &w = makeWindow();
    // The check mark and the handler's options are separate states: the stored setting moves only
    // the mark, and a trigger brings the two together again.
    QAction *noTranslate = w.Action("ActionNoTranslateOfSQLErrors");
    EXPECT_TRUE(noTranslate->isChecked());
    EXPECT_EQ(dm.ErrorHandlerOptions(), AllErrorHandlerOptions);
    noTranslate->trigger();  // cleared: all five options
    EXPECT_FALSE(noTranslate->isChecked());
    EXPECT_EQ(dm.ErrorHandlerOptions(), AllErrorHandlerOptions);
    noTranslate->trigger();  // set: the server's own texts
    EXPECT_EQ(dm.ErrorHandlerOptions(), 0);
    // The same statements fail again because their first failure left no rows behind, so the two
    // runs differ only in the options.
    for (const Case &c : cases) {
        const TExceptionInfo e = errorOf(c.sql);
        EXPECT_TRUE(e.ServerMessage.isEmpty());
        EXPECT_FALSE(e.Message.startsWith(c.russian)) << e.Message.toStdString();
        // The server's own text, under a Russian heading.
        EXPECT_TRUE(e.Message.startsWith(QStringLiteral("Сервер базы данных сообщил об ошибке.\n"))) << e.Message.toStdString();
        // The heading with its line break is 38 characters long, so a length above 40 means the
        // server's text really follows it.
        EXPECT_GT(e.Message.size(), 40);
    }
    // The mark is kept when the window goes.
    window.reset();
    // The default is false, so a key lost when the window went would show up here.
    EXPECT_TRUE(AppIniFile()->ReadBool("TTolmarWHSMainForm", "NoTranslaterOfSQLErrors", false));
}

TEST_F(CommandTest, TheDetailsOfATranslatedErrorShowTheServersText)
{
    connectDM();
    exec(*other, "create table T_ONE (ID integer not null primary key)");
    exec(*other, "insert into T_ONE (ID) values (1)");
    InstallGlobalExceptionHandler();
    QString memo, details;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *form = static_cast<TExceptForm *>(d);
        memo = form->MemoMessage->toPlainText();
        // The answer for the second window is queued from inside the first, just before the click
        // that opens it. That click returns only when the details are closed, and then the outer
        // window is closed in turn.
        kw::widgets::pushModalAnswer([&](QDialog *dd) {
            details = static_cast<TGlobalExceptionDetailsForm *>(dd)->MemoComment->toPlainText();
            dd->reject();
        });
        form->BitBtn1->click();
        d->reject();
    });
    QObject receiver;
    DeliverGuarded(&receiver, [&]() -> bool {
        DM->ExecSQL(QStringLiteral("insert into T_ONE (ID) values (1)"));
        return true;
    });
    EXPECT_TRUE(memo.startsWith(QStringLiteral("Такая запись уже есть в базе данных"))) << memo.toStdString();
    // The heading and the table name together show that the server's text is there: the main
    // window's message is checked only for its Russian beginning.
    EXPECT_TRUE(details.contains(QStringLiteral("Сообщение сервера базы данных:"))) << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("T_ONE"))) << details.toStdString();
}

TEST_F(CommandTest, AnErrorBringsTheWindowBackWhenThereIsNoTray)
{
    InstallGlobalExceptionHandler();
    // A standing answer, not a queued one, since an error window can come up in each of the three
    // cases.
    kw::widgets::setDefaultModalAnswer([](QDialog *d) { d->reject(); });
    // Only a start without a tray and without AUTO brings the window back. AUTO keeps it down even
    // without a tray, and with no switches it stays minimised.
    struct Case
    {
        QStringList args;
        bool shownAgain;
    } cases[] = {{{"-NOSYSTRAY"}, true}, {{"-AUTO", "-NOSYSTRAY"}, false}, {{}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        SetStartUpArguments(c.args);
        TTolmarWHSMainForm &w = makeWindow();
        w.show();
        w.showMinimized();
        // The window must really be minimised before the error; otherwise the first case would
        // pass without anything having brought it back.
        ASSERT_TRUE(w.isMinimized());
        QObject receiver;
        // The lambda only throws, so its bool return type has to be written out to fit what the
        // guard expects.
        DeliverGuarded(&receiver, []() -> bool { throw kw::Exception(QStringLiteral("сбой")); });
        EXPECT_EQ(!w.isMinimized(), c.shownAgain);
    }
}

}  // namespace
