// The wholesaler's main window: what each user sees, the caption after every
// connection, the bar layout per user, the hint line, the tool bar that
// follows maximised children, the list of other windows and the window colour.
#include "MainFormFixture.h"

#include "app/UsrMenuUnit.h"
#include "core/ActionBarLayoutUnit.h"
#include "platform/rtl/CodePages.h"
#include "platform/widgets/VirtualStringTree.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"

#include <QColorDialog>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QStatusTipEvent>
#include <QTest>

using namespace mainformtest;

namespace {

// Expected to appear and vanish together with the administrator right. A name belongs here only if
// the menus offer the command and w.Action() knows it, since the loop checks both; menuActions
// strips a trailing "Item", so menu proxies are listed under the plain action name.
const QStringList kAdminCommands = {
    "ActionUsers",         "ActionAdmin",       "ActionUpdate",        "ActionNoTranslateOfSQLErrors",
    "ActionSeeTableFirebird", "ActionSeeTableBDE", "ActionEditScript",  "ActionUsrMenu",
    "ActionSQLScripter",   "ActionEditScheduler", "ActionLOGACTIVE",   "ActionLogOpen",
};

// Walks the rows of a table: each logs a user in, builds a fresh window and compares menus, bar
// and right checks with the row. Login comes before makeWindow so that the window is built for
// that user.
TEST_F(MainFormTest, RightsDecideWhatEachUserSeesInMenusAndOnTheBar)
{
    struct Case
    {
        // Not used for a backup operator: logIn then stores -1 as both the user level and the user
        // id.
        int level;
        bool backup;
        bool admin;       // the administrator commands
        bool reserv;      // the backup command
        bool adminRight;  // CheckAdminRight passes
    } cases[] = {
        {0, false, true, true, true},
        {1, false, true, true, true},
        {2, false, false, false, false},
        {5, false, false, false, false},
        {0, true, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << (c.backup ? " backup operator" : ""));
        logIn(c.level, c.backup);
        TTolmarWHSMainForm &w = makeWindow();
        // Both lists hold only visible items; the menu list also descends into submenus, so hiding
        // a whole submenu removes its commands from it.
        const QStringList menus = menuActions(w);
        const QStringList bar = barActions(w);
        for (const QString &name : kAdminCommands) {
            EXPECT_EQ(menus.contains(name), c.admin) << name.toStdString();
            EXPECT_EQ(w.Action(name)->isVisible(), c.admin) << name.toStdString();
        }
        // Commands without a screen of their own that only the customize dialog offers.
        for (const char *name : {"ActionDATAPUMP", "ActionIBPump", "ActionCheckDatabase", "ActionValidateFirebird"})
            EXPECT_EQ(w.Action(name)->isVisible(), c.admin) << name;
        // Backup goes by its own right, not the administrator's: in the last row admin is false,
        // yet the command must be in the menu and on the bar.
        EXPECT_EQ(menus.contains("ActionReserv"), c.reserv);
        EXPECT_EQ(bar.contains("ActionReserv"), c.reserv);
        EXPECT_EQ(HasAdminRight(), c.adminRight);
        EXPECT_EQ(HasBackupRight(), c.reserv);
        // Everybody may change the database or the user and leave.
        EXPECT_TRUE(menus.contains("ActionReconnect"));
        EXPECT_TRUE(bar.contains("ActionExit"));
        if (c.backup) {
            EXPECT_EQ(w.windowTitle(), QStringLiteral("Kavit - Поставщик - <Архив>"));
            // The lists are compared whole, so order counts as well as presence: a menu added or
            // moved in the main menu must be reflected here.
            EXPECT_EQ(visibleMenus(w), (QStringList{"BarKW", "NMDI", "BarHelp"}));
            EXPECT_EQ(bar, (QStringList{"ActionReserv", "ActionExit"}));
            EXPECT_FALSE(w.miSQLLogOptions->menuAction()->isVisible());
            EXPECT_FALSE(w.NNoTranslateErrors->isVisible());
            EXPECT_FALSE(menus.contains("ActionAdmin"));
        } else {
            EXPECT_EQ(visibleMenus(w),
                      (QStringList{"NOperation", "NSprav", "NReports", "NReestr", "BarKW", "NMDI", "BarHelp"}));
            // The design bar less the update command (hidden while updates are made
            // automatically) and, for users, the backup.
            EXPECT_EQ(bar.size(), c.reserv ? 15 : 14);
            EXPECT_EQ(w.miSQLLogOptions->menuAction()->isVisible(), c.admin);
        }
        // Disabled administrator commands cannot be run either.
        if (!c.admin) {
            int runs = 0;
            // A counting handler is registered so that a trigger that got through would show up as
            // a run; without it there would be nothing to count.
            RegisterFrameCommand("ActionUsers", [&] { ++runs; });
            w.Action("ActionUsers")->trigger();
            EXPECT_EQ(runs, 0);
        }
    }
}

// Goes through a real login against the test database instead of the fixture's logIn, because the
// caption, the user label and the rights must all come from the connection.
TEST_F(MainFormTest, CaptionNamesTheDatabaseAndFollowsEveryConnection)
{
    const qint64 admin = addUser(QStringLiteral("Админ"), HashUserPassword(QStringLiteral("а1")), 0);
    const qint64 clerk = addUser(QStringLiteral("Кладовщик"), HashUserPassword(QStringLiteral("к1")), 2);
    // The caption takes its name from this row: my_id in db_vars points at subscriber 77. Both
    // statements run before the login so that the first window already finds them.
    exec(*other, "insert into subscriber (id, name, subscriber_type) values (77, 'Склад «Север»', 2)");
    exec(*other, "update db_vars set my_id = 77");
    makeDM();
    ASSERT_TRUE(LoginToDatabase(false, false, QStringLiteral("Админ"), QStringLiteral("а1"), base->path(), QString(),
                                QString(), false));
    // The fixture's logIn does this for the other tests; here LoginToDatabase took its place, so
    // the right checks have to be installed separately.
    InstallUserRightChecks();
    TTolmarWHSMainForm &w = makeWindow();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Kavit - Поставщик - <Склад «Север»> База :%1:").arg(base->path()));
    EXPECT_EQ(w.LabelUserName->text(), QStringLiteral(" Админ "));
    EXPECT_EQ(w.TrayIcon->toolTip(), w.windowTitle());
    EXPECT_TRUE(w.Action("ActionUsers")->isVisible());

    // With a server the caption names it before the path.
    FBUserProgram().ServerName = QStringLiteral("srv");
    TDBConnectedEvent connected;
    // Assigning ServerName does not by itself refresh the window, so the connection event is
    // delivered by hand. sendEvent returns after the handler has run, and the caption can be
    // checked at once.
    QCoreApplication::sendEvent(&w, &connected);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Kavit - Поставщик - <Склад «Север»> База :srv:%1:").arg(base->path()));
    FBUserProgram().ServerName.clear();

    // "Подключиться к другой базе, сменить пользователя": the login window, then
    // the data module's connection rebuilds caption, user and rights.
    int shown = 0;
    // The answer is queued before the trigger, because it has to act while the login window is
    // open inside that call. The cast relies on the login window being the next dialog; the
    // counter proves that one appeared.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        ++shown;
        auto *form = static_cast<TFBGetUserLocForm *>(d);
        form->EditUserNameLOC->setEditText(QStringLiteral("Кладовщик"));
        form->EditPassword->setText(QStringLiteral("к1"));
        form->Button1->click();
    });
    w.Action("ActionReconnect")->trigger();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(FBUserProgram().User_DB_ID, clerk);
    EXPECT_EQ(w.LabelUserName->text(), QStringLiteral(" Кладовщик "));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Kavit - Поставщик - <Склад «Север»> База :%1:").arg(base->path()));
    EXPECT_FALSE(w.Action("ActionUsers")->isVisible());
    EXPECT_FALSE(menuActions(w).contains("ActionSQLScripter"));
    // With equal ids the check of User_DB_ID above could not tell a change of user from none.
    EXPECT_NE(admin, clerk);
}

// Users 7 and 8 take turns: 7 saves a short bar, 8 must still get the design bar, and 7 must then
// find the short one again. The user id is part of the file name, which keeps them apart.
TEST_F(MainFormTest, EachUserKeepsHisOwnBarLayout)
{
    const QString prog = QFileInfo(ProgramFileName()).completeBaseName();
    logIn(0, false, 7);
    EXPECT_EQ(TBaseMainForm::LayoutFileName(),
              SettingsFolder() + QStringLiteral("buttons5531_.%1.7.ini").arg(prog));
    {
        TTolmarWHSMainForm &w = makeWindow();
        // The "-" is a separator, which barActions skips, so the bar reads back below as two
        // names.
        w.ActionManager()->SetBarItems(w.BtnToolbar, {"ActionCalc", "-", "ActionExit"});
        w.show();
        // Closing without a question (session end) keeps the layout.
        w.WMQueryEndSession();
        EXPECT_TRUE(w.close());
    }
    window.reset();
    ASSERT_TRUE(QFile::exists(SettingsFolder() + QStringLiteral("buttons5531_.%1.7.ini").arg(prog)));

    // No layout has been saved for user 8 yet, so the 15 design buttons are expected rather than
    // the two that user 7 kept.
    logIn(0, false, 8);
    EXPECT_EQ(barActions(makeWindow()).size(), 15);
    window.reset();  // destroyed without a close request: its layout is still written
    EXPECT_TRUE(QFile::exists(SettingsFolder() + QStringLiteral("buttons5531_.%1.8.ini").arg(prog)));

    logIn(0, false, 7);
    EXPECT_EQ(barActions(makeWindow()), (QStringList{"ActionCalc", "ActionExit"}));
}

// An unreadable layout must not stop the window from opening: the design bar stays and one alert
// names the file. The file is written after logIn, as its name depends on the user, and before the
// window that reads it.
TEST_F(MainFormTest, DamagedLayoutFileLeavesTheDesignBarAndSaysSo)
{
    logIn(0);
    QFile f(TBaseMainForm::LayoutFileName());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The length is given explicitly because the data contains a zero byte, where a plain C string
    // would end.
    f.write(QByteArray("TPF0\x0eTActionManager\x00\x01\xff\xfe garbage", 30));
    f.close();
    TTolmarWHSMainForm &w = makeWindow();
    EXPECT_EQ(barActions(w).size(), 15);
    // Stops the test if there is no alert, since the next lines read the first one.
    ASSERT_EQ(AlertStack().Count(), 1);
    EXPECT_EQ(AlertStack().Item(0)->HeaderText(), QStringLiteral("Загрузка меню и кнопок!"));
    EXPECT_TRUE(AlertStack().Item(0)->MessageText().contains(TBaseMainForm::LayoutFileName()));
}

TEST_F(MainFormTest, BadWindowSettingsFallBackToDefaults)
{
    logIn(0);
    // Text where a number and a flag are expected: the colour falls back to clAppWorkSpace and the
    // option to unchecked.
    AppIniFile()->WriteString("TTolmarWHSMainForm", "MainColor", "синий");
    AppIniFile()->WriteString("TTolmarWHSMainForm", "NoTranslaterOfSQLErrors", "может быть");
    EXPECT_EQ(makeWindow().MainColor(), clAppWorkSpace);
    EXPECT_FALSE(window->Action("ActionNoTranslateOfSQLErrors")->isChecked());
    // Being a number is not enough: this value parses but is still refused, while 0x00336699, with
    // a zero top byte, is taken as it stands.
    AppIniFile()->WriteInteger("TTolmarWHSMainForm", "MainColor", 0x7F123456);
    EXPECT_EQ(makeWindow().MainColor(), clAppWorkSpace);
    AppIniFile()->WriteInteger("TTolmarWHSMainForm", "MainColor", 0x00336699);
    EXPECT_EQ(makeWindow().MainColor(), TColor(0x00336699));
}

// Maximised, and where nothing maximises windows (an X server without a window manager)
// it still has the screen's room, not a smaller window in its corner.
TEST_F(MainFormTest, TheWindowTakesTheScreensRoom)
{
    logIn(0);
    TTolmarWHSMainForm &w = makeWindow();
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
    // The window has not been shown at this point, so the state and the full geometry must both be
    // in place once it is constructed.
    EXPECT_EQ(w.geometry(), QGuiApplication::primaryScreen()->availableGeometry());
}

TEST_F(MainFormTest, HintLineAddsTheDateToTheWindowsOwnHint)
{
    logIn(0);
    TTolmarWHSMainForm &w = makeWindow();
    // Latin C in "Cегодня", as the program always wrote it.
    const QString today =
        QStringLiteral(" :C\u0435годня :") + kw::formatDateTime(u"dddddd (dddd)", TDateTime::now());
    EXPECT_EQ(w.PanelHint->text(),
              QStringLiteral("Kavit - система обмена данными между оптовыми и розничными контрагентами") + today);
    // An incoming hint replaces the whole line, date included, and its line break becomes a single
    // space.
    QStatusTipEvent tip(QStringLiteral("Строка\r\nвторая"));
    QCoreApplication::sendEvent(&w, &tip);
    EXPECT_EQ(w.PanelHint->text(), QStringLiteral("Строка вторая"));
    // Braces are needed: with parentheses this would declare a function. An empty hint leaves the
    // date alone and does not bring back the window's own text.
    QStatusTipEvent none{QString()};
    QCoreApplication::sendEvent(&w, &none);
    EXPECT_EQ(w.PanelHint->text(), today);
    // A menu item's hint reaches the line.
    w.show();
    w.Action("ActionCalc")->showStatusText(&w);
    EXPECT_EQ(w.PanelHint->text(), QStringLiteral("Вызов внешнего калькулятора (см. установки)"));
}

// The bar hides while the first child is maximised and returns when that child is restored or
// deleted. Pending events are processed before each check so that the window has reacted to the
// change.
TEST_F(MainFormTest, ToolbarFollowsTheFirstChildWhenAutoHideIsOn)
{
    logIn(0);
    AppIniFile()->SetToolbarAutoHide(true);
    TTolmarWHSMainForm &w = makeWindow();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_TRUE(w.BtnToolbar->isVisible());
    // Creation order matters: this child is the one whose state the bar must follow, and the
    // second stays unmaximised until the option is switched off.
    auto *first = w.MdiArea->addSubWindow(new QWidget);
    auto *second = w.MdiArea->addSubWindow(new QWidget);
    first->show();
    second->show();
    first->showMaximized();
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.BtnToolbar->isVisible());
    first->showNormal();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.BtnToolbar->isVisible());
    first->showMaximized();
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.BtnToolbar->isVisible());
    // Deleted while still maximised, so the bar has to come back without the child ever being
    // restored.
    delete first;
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.BtnToolbar->isVisible());
    // Off: the bar stays whatever the children do.
    AppIniFile()->SetToolbarAutoHide(false);
    // Now the only child left, and maximised; the bar stays because the option was switched off
    // while the window was already running.
    second->showMaximized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.BtnToolbar->isVisible());
}

// Covers three kinds of window: a shown dialog, one never shown, and an MDI child, which must stay
// out of the list. The main window must not list itself either.
TEST_F(MainFormTest, WindowMenuListsTheOtherWindowsAsPlainText)
{
    logIn(0);
    TTolmarWHSMainForm &w = makeWindow();
    QDialog visible;
    visible.setObjectName("PriceDialog");
    visible.setWindowTitle(QStringLiteral("Прайс & остатки"));
    visible.show();
    QDialog hidden;
    hidden.setObjectName("HiddenDialog");
    hidden.setWindowTitle(QStringLiteral("Скрытое"));
    auto *child = w.MdiArea->addSubWindow(new QWidget);
    child->setWindowTitle(QStringLiteral("Дочернее"));
    child->show();
    w.FindAllWindows(w.NSDI);
    QStringList items, hints;
    for (QAction *a : w.NSDI->actions()) {
        items << a->text();
        hints << a->statusTip();
    }
    // A single ampersand in a menu text marks a shortcut letter, so the title's "&" has to be
    // doubled to be displayed.
    EXPECT_TRUE(items.contains(QStringLiteral("Прайс && остатки"))) << items.join('|').toStdString();
    EXPECT_TRUE(items.contains(QStringLiteral("Скрытое -- Invisible")));
    EXPECT_FALSE(items.contains(QStringLiteral("Дочернее")));
    EXPECT_FALSE(hints.contains(w.objectName()));
    EXPECT_TRUE(hints.contains("HiddenDialog"));
    // Clicking an item shows its window.
    w.NSDI->actions().at(int(hints.indexOf("HiddenDialog")))->trigger();
    EXPECT_TRUE(hidden.isVisible());
}

TEST_F(MainFormTest, WindowColourIsChosenKeptAndWrittenOnExit)
{
    logIn(0);
    TTolmarWHSMainForm &w = makeWindow();
    kw::widgets::pushModalAnswer([](QDialog *d) {
        static_cast<QColorDialog *>(d)->setCurrentColor(QColor(0x11, 0x22, 0x33));
        d->accept();
    });
    w.Action("ActionColor")->trigger();
    // TColor keeps red in the lowest byte: red 0x11, green 0x22, blue 0x33 become 0x332211. The
    // MDI background must show the same colour in Qt's order.
    EXPECT_EQ(w.MainColor(), TColor(0x332211));
    EXPECT_EQ(w.MdiArea->background().color(), QColor(0x11, 0x22, 0x33));
    // Queued in advance as the reply to the question that ConfirmExit asks.
    kw::widgets::pushModalResult(mrOk);
    EXPECT_TRUE(w.ConfirmExit());
    // Read while the window still exists, which shows that confirming the exit stores the colour;
    // the window built afterwards must then pick it up.
    EXPECT_EQ(AppIniFile()->ReadInteger("TTolmarWHSMainForm", "MainColor", 0), 0x332211);
    window.reset();
    EXPECT_EQ(makeWindow().MainColor(), TColor(0x332211));
}

TEST_F(MainFormTest, TrayMenuOffersTheWindowAndTheMailCommands)
{
    logIn(0);
    TTolmarWHSMainForm &w = makeWindow();
    QStringList items;
    for (QAction *a : w.PopupMenuIcon->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // The exact order also supports the clicks below, which pick "Открыть" and "Закрыть" by
    // positions 0 and 1.
    EXPECT_EQ(items, (QStringList{"Открыть", "Закрыть", "-", "Доставить почту", "Создать запросы на обновление",
                                  "Создание пакетов синхронизации", "-", "Выход с остановкой"}));
    EXPECT_EQ(w.TrayIcon->toolTip(), w.windowTitle());
    // "Закрыть" hides to the tray (minimised where the desktop has none), "Открыть" brings it back.
    w.show();
    w.PopupMenuIcon->actions().at(1)->trigger();
    EXPECT_TRUE(w.isMinimized() || !w.isVisible());
    w.PopupMenuIcon->actions().at(0)->trigger();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
}

}  // namespace

TEST_F(MainFormTest, UserMenuItemsStandBeforeTheAdministratorMenu)
{
    logIn(0);
    InstallUserMenu();
    const QString file = UserMenuFileName(0);
    // Opening a file for writing does not create missing folders, so the path is made first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The bytes must match the encoding named in the XML header, hence the conversion to
    // windows-1251.
    f.write(kw::toWin1251(QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<usrmenu>"
                                         "<item Name=\"Прайс в торговую\" Script=\"price.pas\" proc=\"Run\"/>"
                                         "</usrmenu>\r\n")));
    f.close();
    TTolmarWHSMainForm &w = makeWindow();
    const QList<QAction *> top = w.MainMenu->actions();
    const qsizetype admin = top.indexOf(w.BarKW->menuAction());
    // Also rules out -1 for a menu that was not found; either that or 0 would make the index admin
    // - 1 invalid.
    ASSERT_GT(admin, 0);
    EXPECT_EQ(top[admin - 1]->text(), QStringLiteral("Прайс в торговую"));
    // The item's script and procedure are joined with a question mark: "price.pas" and "Run" give
    // "price.pas?Run".
    EXPECT_EQ(top[admin - 1]->statusTip(), QStringLiteral("price.pas?Run"));
    // The editor opens from the administrator's command.
    w.Action("ActionUsrMenu")->trigger();
    // The command returns with the editor still open, so it is looked up among the top-level
    // windows. Its tree must hold the one item from the file, and the test deletes it before the
    // fixture is torn down.
    TEditUsrMenuForm *editor = nullptr;
    for (QWidget *t : QApplication::topLevelWidgets())
        if (auto *e = qobject_cast<TEditUsrMenuForm *>(t))
            editor = e;
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->vstUserMenu->TotalCount(), 1);
    delete editor;
}
