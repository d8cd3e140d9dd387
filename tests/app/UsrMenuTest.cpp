// The user menu: menu files in Windows-1251 built into a real menu bar, the
// editor window driven offscreen, commands through a recording runner, the
// access groups by user level, files anybody may write, and a database store.
#include "app/EditUsrMenuItemUnit.h"
#include "app/UserProgramUnit.h"
#include "app/UsrMenuUnit.h"
#include "app/tmDBUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwCommandRunner.h"
#include "core/kwConfirmUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/os/TerminationSignals.h"
#include "platform/rtl/CodePages.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/VirtualStringTree.h"
#include "support/PortableProgram.h"
#include "support/MemoryDBFiles.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>

#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>

namespace {

// Turns text into the bytes a Windows-1251 menu file holds. Literals passed straight to a byte
// array would stay UTF-8, two bytes for each Cyrillic letter, and contradict the declared
// encoding.
QByteArray cp(const QString &text)
{
    return kw::toWin1251(text);
}

// Replaces the file's whole content. The file is closed when f goes out of scope, so the bytes are
// on disk before the caller's next step. A failed ASSERT_TRUE returns from this helper alone: the
// calling test is marked failed but runs on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A missing file and an empty one both give an empty array, so a test that cares about the
// difference has to ask QFile::exists.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The main menu of a window: "Операции", "Администратор", "Окна".
struct MenuWindow
{
    // The window owns the bar and its menus, so bar and admin stay valid as long as this object
    // lives. The order of the three addMenu calls is what the expected shapes in the tests start
    // from.
    MenuWindow()
    {
        bar = window.menuBar();
        bar->addMenu("Операции");
        admin = bar->addMenu("Администратор");
        bar->addMenu("Окна");
    }
    // Top-level texts; "|" for a separator, sub-menus as "name(a,b)".
    QString shape() const { return describe(bar->actions()); }
    // Opens a sub-menu just when its action's name begins with "__usr_mnu_", the prefix of loaded
    // items; the fixed menus are given by text alone. A loaded "Сервис" with an item, a separator
    // and a nested menu reads "Сервис(Остатки,|,Ещё(Глубже))".
    static QString describe(const QList<QAction *> &actions)
    {
        QStringList parts;
        for (QAction *a : actions) {
            if (a->isSeparator())
                parts << "|";
            else if (a->menu())
                parts << a->text() + (a->objectName().startsWith("__usr_mnu_")
                                          ? "(" + describe(a->menu()->actions()) + ")"
                                          : QString());
            else
                parts << a->text();
        }
        return parts.join(",");
    }
    // Searches depth first in menu order and returns the first action with that text, or null. It
    // enters loaded sub-menus and skips the content of the fixed ones, by the same prefix test as
    // describe().
    QAction *find(const QString &text) const
    {
        // A std::function, because the lambda calls itself by name for each sub-menu.
        std::function<QAction *(const QList<QAction *> &)> walk = [&](const QList<QAction *> &list) -> QAction * {
            for (QAction *a : list) {
                if (a->text() == text)
                    return a;
                if (a->menu() && a->objectName().startsWith("__usr_mnu_"))
                    if (QAction *x = walk(a->menu()->actions()))
                        return x;
            }
            return nullptr;
        };
        return walk(bar->actions());
    }
    QMainWindow window;
    QMenuBar *bar = nullptr;
    QMenu *admin = nullptr;
};

// Walks the stack from its last entry down and passes over alerts that are already closing, which
// may still be listed. With no open alert it returns a null string and leaves *header as it was.
QString lastAlertText(QString *header = nullptr)
{
    for (int i = AlertStack().Count() - 1; i >= 0; --i)
        if (TDesktopAlert *a = AlertStack().Item(i); a && !a->Closing()) {
            if (header)
                *header = a->HeaderText();
            return a->MessageText();
        }
    return QString();
}

}  // namespace

// The menu code reads global state: the program name, the menu folder, the login, the command
// runner and the right check. SetUp points all but the runner at known values and TearDown resets
// them, so a test may change them freely.
class UsrMenuTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        // The name "prog" becomes the stem of the menu file names, as in prog.usrmenu.xml.
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file("prog")));
        UserMenuFolder = tmp.path();
        FBUserProgram().ResetLogin();
        FBUserProgram().Logged = true;
        // Level 0 passes the administrator check, which the editor tests need; a test for another
        // level overrides it.
        FBUserProgram().UserLevel = 0;
        // The lambda looks at the login when it is called, so a UserLevel changed later in a test
        // counts at once.
        SetAdminRightCheck([] { return IsAdministrator(FBUserProgram()); });
        kw::detail::setAlertAnimationSteps(0);
        // An answer left queued by an earlier test would be given to the first dialog of this one.
        kw::widgets::clearModalAnswers();
    }
    void TearDown() override
    {
        kw::widgets::clearModalAnswers();
        // Editors opened by EditUserMenu are not owned by the tests. They are collected first and
        // deleted afterwards, and QPointer turns null if deleting one form takes another with it,
        // so no form is deleted twice.
        QList<QPointer<TEditUsrMenuForm>> editors;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *f = qobject_cast<TEditUsrMenuForm *>(w))
                editors << f;
        for (const QPointer<TEditUsrMenuForm> &f : editors)
            delete f.data();
        CloseHints();
        // Runners set by the tests hold references to test locals, which are gone by now; dropping
        // the runner keeps a later click from reaching them.
        SetCommandRunner(nullptr);
        SetUserRights(nullptr);
        SetAdminRightCheck(nullptr);
        FBUserProgram().ResetLogin();
        UserMenuFolder.clear();
        SetProgramFileNameForSettings(QString());
        // Undoes the zero from SetUp, since the step count is global and outlives the fixture.
        kw::detail::setAlertAnimationSteps(30);
    }
    QString mainFile() const { return UserMenuFileName(0); }
    QString extraFile() const { return UserMenuFileName(1); }
};

TEST_F(UsrMenuTest, FileNamesFollowTheProgramAndTheFolder)
{
    EXPECT_EQ(UserMenuFileName(0), tmp.path() + "/prog.usrmenu.xml");
    EXPECT_EQ(UserMenuFileName(1), tmp.path() + "/prog.usrmenu1.xml");
    EXPECT_EQ(UserMenuStoreName(0), "prog.usrmenu.xml");
    EXPECT_EQ(UserMenuStoreName(1), "prog.usrmenu1.xml");
    // With no folder set, the name falls back to the settings folder. That string already ends in
    // a separator, so the file name is appended directly.
    UserMenuFolder.clear();
    EXPECT_EQ(UserMenuFileName(1), SettingsFolder() + "prog.usrmenu1.xml");
    // The shared folder of the settings kept in the database replaces it.
    TDMHooks::SharedDirsChanged = {};
    // Fills the hook emptied just above; calling the hook by hand then stands for the database
    // settings being read.
    InstallUserMenu();
    TDMHooks::SharedDirsChanged("/srv/kavit/common/");
    EXPECT_EQ(UserMenuFileName(0), "/srv/kavit/common/prog.usrmenu.xml");
    // TearDown clears the folder but not this hook, so it is emptied here.
    TDMHooks::SharedDirsChanged = {};
}

TEST_F(UsrMenuTest, FilesBecomeItemsBeforeTheAdministratorMenu)
{
    // Mixes the case of element and attribute names and uses the unknown tags "x" and "y": names
    // match in any case, and an element with children becomes a sub-menu whatever its tag.
    writeBytes(mainFile(),
               cp("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                  "<usrmenu>\r\n"
                  "  <item NAME=\"Цены\" SCRIPT=\"price.pas\" Proc=\"Run\"/>\r\n"
                  "  <Menu name=\"Сервис\">\r\n"
                  "    <item Name=\"Остатки\" Script=\"rest.pas\" PROC=\"Show\" freescript=\"0\"/>\r\n"
                  "    <item Name=\"-\"/>\r\n"
                  "    <x Name=\"Ещё\"><y Name=\"Глубже\" Script=\"deep.exe\"/></x>\r\n"
                  "  </Menu>\r\n"
                  "  <item Name=\"-\"/>\r\n"
                  "</usrmenu>\r\n"));
    writeBytes(extraFile(), cp("<?xml version=\"1.0\" encoding=\"windows-1251\"?>"
                               "<usrmenu><item Name=\"Отчёт\" Script=\"r.fr3\" proc=\"preview\"/></usrmenu>"));
    MenuWindow w;
    // The second round loads over the first. Equal shapes prove that earlier items are taken out
    // before new ones go in; otherwise "Цены" would show twice.
    for (int round = 0; round < 2; ++round) {
        LoadUserMenu(w.bar, w.admin->menuAction(), miBefore);
        EXPECT_EQ(w.shape(), "Операции,Цены,Сервис(Остатки,|,Ещё(Глубже)),|,Отчёт,Администратор,Окна") << round;
    }
    QAction *price = w.find("Цены");
    ASSERT_NE(price, nullptr);
    // The status tip carries the command: script, "?" and procedure. Without a procedure the "?"
    // is dropped too, as "deep.exe" shows below.
    EXPECT_EQ(price->statusTip(), "price.pas?Run");
    EXPECT_EQ(price->data().toInt(), 1);  // FreeScript missing: true
    // describe() and find() depend on this prefix to tell loaded items from fixed ones.
    EXPECT_TRUE(price->objectName().contains(QRegularExpression("^__usr_mnu_[0-9]{10}$")));
    EXPECT_EQ(price->parent(), &w.window);
    EXPECT_EQ(w.find("Остатки")->data().toInt(), 0);
    EXPECT_EQ(w.find("Глубже")->statusTip(), "deep.exe");
    EXPECT_EQ(w.find("Отчёт")->statusTip(), "r.fr3?preview");

    // Placed after an anchor, and appended without one.
    LoadUserMenu(w.bar, w.bar->actions().first(), miAfter);
    EXPECT_EQ(w.shape(), "Операции,Цены,Сервис(Остатки,|,Ещё(Глубже)),|,Отчёт,Администратор,Окна");
    // A null anchor puts the items at the end of the bar, even though miBefore is asked for.
    LoadUserMenu(w.bar, nullptr, miBefore);
    EXPECT_EQ(w.shape(), "Операции,Администратор,Окна,Цены,Сервис(Остатки,|,Ещё(Глубже)),|,Отчёт");

    // Without files nothing is added and nothing is left behind.
    QFile::remove(mainFile());
    QFile::remove(extraFile());
    LoadUserMenu(w.bar, w.admin->menuAction(), miBefore);
    EXPECT_EQ(w.shape(), "Операции,Администратор,Окна");
}

TEST_F(UsrMenuTest, BadFilesAreReportedAndTheRestStays)
{
    // The additional file is good in both cases. Its item must appear although the main file
    // fails, so the error may be thrown only after the other file has been handled.
    writeBytes(extraFile(), cp("<?xml version=\"1.0\" encoding=\"windows-1251\"?><usrmenu><item Name=\"Цел\" "
                               "Script=\"a.pas\"/></usrmenu>"));
    struct Case
    {
        QByteArray main;
        mode_t mode;
        const char *errorPart;
    } cases[] = {
        {cp("<usrmenu><item Name=\"Сломан\"></usrmenu>"), 0644, "prog.usrmenu.xml\": "},
        {cp("<usrmenu><item Name=\"Чужой\" Script=\"rm.sh\"/></usrmenu>"), 0666, "могут изменить все пользователи"},
    };
    for (const Case &c : cases) {
        writeBytes(mainFile(), c.main);
        // The mode is set by chmod because the umask would strip write bits from a newly created
        // file, and the second case would then not be writable by all.
        ASSERT_EQ(::chmod(QFile::encodeName(mainFile()).constData(), c.mode), 0);
        MenuWindow w;
        try {
            LoadUserMenu(w.bar, w.admin->menuAction(), miBefore);
            ADD_FAILURE() << "no error for " << c.errorPart;
        } catch (const kw::Exception &e) {
            EXPECT_TRUE(e.message().contains(c.errorPart)) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(mainFile())) << e.message().toStdString();
        }
        // Checked after the exception: the good file's item is in the bar and none from the
        // refused file.
        EXPECT_EQ(w.shape(), "Операции,Цел,Администратор,Окна");
    }
}

TEST_F(UsrMenuTest, AccessGroupsByUserLevel)
{
    struct Case
    {
        int level;
        const char *groups;
        bool shown;
    } cases[] = {
        {0, "2;3", true}, {0, "2, 3", true}, {0, "", true},
        {2, "2;3", true}, {2, "2, 3", true}, {2, "", true},
        {3, "2;3", true}, {3, "2, 3", false},  // " 3" is no group id
        {3, "", true},    {5, "2;3", false},
    };
    for (const Case &c : cases) {
        FBUserProgram().UserLevel = c.level;
        writeBytes(mainFile(), cp(QString("<usrmenu><item Name=\"Пункт\" accessgroups=\"%1\"/></usrmenu>").arg(c.groups)));
        MenuWindow w;
        LoadUserMenu(w.bar, w.admin->menuAction(), miBefore);
        EXPECT_EQ(w.find("Пункт") != nullptr, c.shown) << c.level << " " << c.groups;
    }
}

TEST_F(UsrMenuTest, ClickRunsTheCommandAndReportsItsProblem)
{
    QStringList calls;
    QString answer;
    bool raise = false;
    // The runner captures by reference, so changing answer or raise between two clicks changes
    // what the next command does.
    SetCommandRunner([&](const QString &line, int type, bool freeAfter) -> QString {
        calls << QString("%1|%2|%3").arg(line).arg(type).arg(freeAfter);
        if (raise)
            throw kw::Exception("Файл не найден: file.pas");
        return answer;
    });
    writeBytes(mainFile(), cp("<usrmenu><item Name=\"Скрипт\" Script=\"file.pas\" proc=\"Proc\"/>"
                              "<item Name=\"Программа\" Script=\"tool\" FreeScript=\"0\"/></usrmenu>"));
    MenuWindow w;
    LoadUserMenu(w.bar, w.admin->menuAction(), miBefore);
    w.find("Скрипт")->trigger();
    w.find("Программа")->trigger();
    // The parts are command line, type and freeAfter. The first item has no FreeScript and gets 1,
    // the second says "0" and gets 0.
    EXPECT_EQ(calls, QStringList({"file.pas?Proc|0|1", "tool|0|0"}));
    EXPECT_EQ(AlertStack().Count(), 0);

    // A command can report a problem in two ways, by returning a text or by throwing; both must
    // end in the same kind of alert.
    struct Case
    {
        QString result;
        bool raise;
        QString alert;
    } cases[] = {
        {"Процедура Proc не найдена", false, "Процедура Proc не найдена"},
        {"", true, "Файл не найден: file.pas"},
    };
    for (const Case &c : cases) {
        answer = c.result;
        raise = c.raise;
        w.find("Скрипт")->trigger();
        QString header;
        EXPECT_EQ(lastAlertText(&header), c.alert);
        EXPECT_EQ(header, "Проблема при исполнении команды");
        TDesktopAlert *a = AlertStack().Item(AlertStack().Count() - 1);
        EXPECT_EQ(a->DisplayDuration(), 0);
        // Empties the stack between cases, so that the second case cannot be satisfied by the
        // first one's alert.
        CloseHints();
    }
}

// A command the program's end stopped: the main window closes with its alerts, so the
// error goes to the start-up log and standard error (the unattended reporter). The end is
// marked already, or is a signal the main thread reads only once the command is over.
TEST_F(UsrMenuTest, ACommandStoppedByTheProgramsEndIsReportedToTheLog)
{
    QStringList reported;
    kw::widgets::setUnattendedReporter([&reported](const QString &line, bool) { reported << line; });
    // Declared after reported, so it is destroyed first and the reporter is gone before the list
    // it refers to. It also runs when a check or an exception leaves the test early.
    const auto restore = qScopeGuard([] {
        kw::widgets::setUnattendedReporter({});
        kw::widgets::setProgramEnding(false);
    });
    writeBytes(mainFile(), cp("<usrmenu><item Name=\"Скрипт\" Script=\"long.pas\"/></usrmenu>"));
    MenuWindow w;
    LoadUserMenu(w.bar, w.admin->menuAction(), miBefore);
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "signal" : "marked");
        reported.clear();
        // In this round the flag is still unset when the runner throws. The expected log line
        // therefore needs the pending signal to be handled before the error is sent to an alert or
        // to the log.
        if (bySignal)
            kw::os::installTerminationSignals([](int) { kw::widgets::setProgramEnding(true); });
        SetCommandRunner([bySignal](const QString &, int, bool) -> QString {
            // One signal only: a second one of its kind ends the process.
            if (bySignal)
                ::raise(SIGTERM);
            else
                kw::widgets::setProgramEnding(true);
            throw kw::Exception("Выполнение скрипта прервано: программа завершается");
        });
        w.find("Скрипт")->trigger();
        kw::os::removeTerminationSignals();
        // Without this reset the signal round would start with the end already marked and pass
        // without its signal.
        kw::widgets::setProgramEnding(false);
        // The log line names the command, which the alert's header does not.
        EXPECT_EQ(reported, QStringList{"Проблема при исполнении команды \"long.pas\": "
                                        "Выполнение скрипта прервано: программа завершается"});
        EXPECT_EQ(lastAlertText(), QString());
    }
}

TEST_F(UsrMenuTest, WriterKeepsItsFormat)
{
    // The names cover three cases: "&" needs an entity, the quotes « and » have bytes of their own
    // in Windows-1251 (AB and BB), and "✓" has none, so it is written as &#10003;, its code point
    // U+2713 in decimal.
    TUserMenuItems items(2);
    items[0].Name = "Цены & «остатки»";
    items[0].Script = "price.pas";
    items[0].Proc = "Run";
    items[0].AccessGroups = "2;3";
    items[1].Name = "Сервис ✓";
    items[1].FreeScript = false;
    // The child makes its parent an element with a closing tag; items without children close
    // themselves. True is written as -1 and false as 0.
    items[1].Items.append(TUserMenuItem{"-", "", "", "", true, {}});
    // The bytes are spelled out instead of going through cp(), so the check does not lean on the
    // conversion it is testing.
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
        "<usrmenu>\r\n"
        "  <item Name=\"\xD6\xE5\xED\xFB &amp; \xAB\xEE\xF1\xF2\xE0\xF2\xEA\xE8\xBB\" Script=\"price.pas\" proc=\"Run\" "
        "accessgroups=\"2;3\" FreeScript=\"-1\"/>\r\n"
        "  <item Name=\"\xD1\xE5\xF0\xE2\xE8\xF1 &#10003;\" Script=\"\" proc=\"\" accessgroups=\"\" FreeScript=\"0\">\r\n"
        "    <item Name=\"-\" Script=\"\" proc=\"\" accessgroups=\"\" FreeScript=\"-1\"/>\r\n"
        "  </item>\r\n"
        "</usrmenu>\r\n";
    EXPECT_EQ(WriteUserMenu(items), expected);
    // Read back unchanged, also from UTF-8 and without a declaration.
    EXPECT_EQ(ParseUserMenu(expected), items);
    // The declared encoding decides how the bytes are read.
    EXPECT_EQ(ParseUserMenu(QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-8\"?><usrmenu>"
                                              "<item Name=\"Цены\"/></usrmenu>")
                                .toUtf8())
                  .value(0)
                  .Name,
              "Цены");
    // Without a declaration the bytes are taken as Windows-1251, not as the UTF-8 that XML would
    // assume.
    EXPECT_EQ(ParseUserMenu(cp("<usrmenu><item Name=\"Цены\"/></usrmenu>")).value(0).Name, "Цены");
}

// Dialogs here are modal, so their answers are queued before the action that opens them. A helper
// called after trigger() would come too late.
class UsrMenuEditorTest : public UsrMenuTest
{
protected:
    // Queues the item dialog's answer: the fields, then "Принять" (or "Отмена").
    void answerItem(const QString &name, const QString &script, const QString &proc, const QString &groups,
                    bool freeScript, bool accept = true)
    {
        // Copies the fields, because the lambda runs when the dialog opens, after this function
        // has returned.
        kw::widgets::pushModalAnswer([=](QDialog *d) {
            auto *f = qobject_cast<TEditUSRMenuItemForm *>(d);
            ASSERT_NE(f, nullptr);
            f->EditName->setText(name);
            f->EditScriptName->setText(script);
            f->EditProcName->setText(proc);
            f->EditAccessGroups->setText(groups);
            f->EditFreeScript->setChecked(freeScript);
            (accept ? f->BtnOk : f->BtnCancel)->click();
        });
    }
    // Queues an answer to a confirmation, remembering its question.
    void answerConfirm(int result)
    {
        // The results used by the tests are 1 for yes, 2 for "Нет" and 5 for "СТОП". The question
        // is stored before done() ends the dialog.
        kw::widgets::pushModalAnswer([this, result](QDialog *d) {
            auto *f = qobject_cast<TConfirmForm1 *>(d);
            ASSERT_NE(f, nullptr);
            questions << f->LabelText->text();
            d->done(result);
        });
    }
    // Visits nested nodes as well and compares the stored name, not the text shown: a separator is
    // found as "-". The first match wins, and null means no such node.
    TVirtualNode *nodeNamed(TEditUsrMenuForm *f, const QString &name)
    {
        for (TVirtualNode *n = f->vstUserMenu->GetFirst(); n; n = f->vstUserMenu->GetNext(n))
            if (f->vstUserMenu->NodeData<TUsrMenuNodeData>(n)->Name == name)
                return n;
        return nullptr;
    }
    QStringList questions;
};

TEST_F(UsrMenuEditorTest, EditingCommandsGiveTheExpectedFile)
{
    MenuWindow w;
    EditUserMenu(w.bar, w.admin->menuAction(), miBefore);
    TEditUsrMenuForm *f = nullptr;
    for (QWidget *t : QApplication::topLevelWidgets())
        if (auto *e = qobject_cast<TEditUsrMenuForm *>(t))
            f = e;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->windowTitle(), "Пользовательское меню");
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(f->HasStore());
    EXPECT_EQ(f->EditVarMenu->count(), 2);
    EXPECT_EQ(f->EditVarMenu->itemText(0), "Основное");
    QStringList columns;
    for (int i = 0; i < f->vstUserMenu->ColumnCount(); ++i)
        columns << f->vstUserMenu->ColumnText(i);
    EXPECT_EQ(columns, QStringList({"Название", "Скрипт", "Процедура", "Доступ (группы)"}));

    answerItem("Первый", "a.pas", "A", "", true);
    f->ActionEdit->trigger();  // nothing selected: adds
    // With a node selected, ActionPlus adds a child to it, so the selection is cleared to add at
    // the top level.
    f->SelectNode(nullptr);
    answerItem("Второй", "b.exe", "-x", "2;3", false);
    f->ActionPlus->trigger();
    f->SelectNode(nullptr);
    answerItem("", "", "", "", true);  // an empty name is a separator
    f->ActionPlus->trigger();
    // The empty name typed above is stored as "-", while the tree shows a label for it.
    EXPECT_EQ(f->vstUserMenu->GetText(nodeNamed(f, "-"), 0), "[Разделитель]");
    EXPECT_TRUE(f->Changed());

    f->SelectNode(nodeNamed(f, "Второй"));
    answerItem("Второй пункт", "b.exe", "-y", "2;3", false);
    f->ActionEdit->trigger();
    f->SelectNode(nodeNamed(f, "Второй пункт"));
    // The tree is now Первый(Второй пункт), "-". Each move below starts from the result of the one
    // before, so the order of these steps matters.
    f->ActionRight->trigger();  // into "Первый"
    f->SelectNode(nodeNamed(f, "-"));
    f->ActionUp->trigger();  // before "Первый"
    f->SelectNode(nodeNamed(f, "Первый"));
    answerItem("Третий", "c.pas", "", "", true);
    f->ActionPlus->trigger();  // a child of "Первый", after "Второй пункт"
    f->SelectNode(nodeNamed(f, "Третий"));
    // Gives "-", Первый(Третий, Второй пункт). Having "Третий" in front lets the next step show
    // that moving left goes by the parent's place, not by the place among the children.
    f->ActionUp->trigger();
    f->SelectNode(nodeNamed(f, "Второй пункт"));
    f->ActionLeft->trigger();  // right after "Первый"
    f->SelectNode(nodeNamed(f, "-"));
    // Gives Первый(Третий), "-", Второй пункт; once "Третий" is deleted, this is the order the
    // saved file must have.
    f->ActionDown->trigger();  // after "Первый"
    // Deleting asks first; "Нет" keeps the node.
    f->SelectNode(nodeNamed(f, "Третий"));
    answerConfirm(2);
    f->ActionMinus->trigger();
    EXPECT_NE(nodeNamed(f, "Третий"), nullptr);
    answerConfirm(1);
    f->ActionMinus->trigger();
    EXPECT_EQ(nodeNamed(f, "Третий"), nullptr);
    EXPECT_EQ(questions, QStringList({"Вы хотите удалить выделенный пункт меню?",
                                      "Вы хотите удалить выделенный пункт меню?"}));
    // All edits so far live in the tree; the file first appears on saving.
    EXPECT_FALSE(QFile::exists(mainFile()));

    f->ActionSave->trigger();
    EXPECT_FALSE(f->Changed());
    EXPECT_EQ(lastAlertText(), "Сохранено");
    const QByteArray expected = cp("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                                   "<usrmenu>\r\n"
                                   "  <item Name=\"Первый\" Script=\"a.pas\" proc=\"A\" accessgroups=\"\" FreeScript=\"-1\"/>\r\n"
                                   "  <item Name=\"-\" Script=\"\" proc=\"\" accessgroups=\"\" FreeScript=\"-1\"/>\r\n"
                                   "  <item Name=\"Второй пункт\" Script=\"b.exe\" proc=\"-y\" accessgroups=\"2;3\" FreeScript=\"0\"/>\r\n"
                                   "</usrmenu>\r\n");
    EXPECT_EQ(readBytes(mainFile()), expected);
    // The main menu was rebuilt from the saved file.
    EXPECT_EQ(w.shape(), "Операции,Первый,|,Второй пункт,Администратор,Окна");
    // No answer is queued: after saving there is no change left to ask about.
    EXPECT_TRUE(f->close());
}

TEST_F(UsrMenuEditorTest, SavingTheAdditionalVariantLeavesTheMainFile)
{
    // Laid out unlike the writer's output, with the item on the root's line and three attributes
    // left out. Saving it again, even with the same item, would change the bytes, so equality
    // proves the file was not rewritten.
    const QByteArray main = cp("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<usrmenu><item Name=\"Главный\" "
                               "Script=\"m.pas\"/></usrmenu>");
    writeBytes(mainFile(), main);
    MenuWindow w;
    EditUserMenu(w.bar, w.admin->menuAction(), miBefore);
    TEditUsrMenuForm *f = nullptr;
    for (QWidget *t : QApplication::topLevelWidgets())
        if (auto *e = qobject_cast<TEditUsrMenuForm *>(t))
            f = e;
    ASSERT_NE(f, nullptr);
    EXPECT_NE(nodeNamed(f, "Главный"), nullptr);

    // A change, then another variant: the editor asks; "Нет" drops the change.
    answerItem("Лишний", "x.pas", "", "", true);
    f->ActionPlus->trigger();
    // Queued before the index changes, since that change itself asks the question.
    answerConfirm(2);
    f->EditVarMenu->setCurrentIndex(1);
    EXPECT_EQ(questions, QStringList({"Меню изменено. Сохранить?"}));
    // The additional file does not exist yet, so its variant loads as an empty tree and the
    // dropped item must not turn up in it.
    EXPECT_EQ(f->LoadedVariant(), 1);
    EXPECT_EQ(f->vstUserMenu->TotalCount(), 0);
    EXPECT_EQ(readBytes(mainFile()), main);

    f->SelectNode(nullptr);
    answerItem("Доп", "d.pas", "Go", "", true);
    f->ActionPlus->trigger();
    f->ActionSave->trigger();
    EXPECT_EQ(readBytes(mainFile()), main);
    EXPECT_EQ(readBytes(extraFile()),
              "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<usrmenu>\r\n"
              "  <item Name=\"\xC4\xEE\xEF\" Script=\"d.pas\" proc=\"Go\" accessgroups=\"\" FreeScript=\"-1\"/>\r\n"
              "</usrmenu>\r\n");
    // The rebuilt menu joins both files, main first, although just the additional one was saved.
    EXPECT_EQ(w.shape(), "Операции,Главный,Доп,Администратор,Окна");

    // Closing with a change: "СТОП" stays, "Нет" closes without saving.
    answerItem("Ещё", "e.pas", "", "", true);
    f->ActionPlus->trigger();
    // Refuses the close and keeps the change, so the second close has to ask again.
    answerConfirm(5);
    EXPECT_FALSE(f->close());
    EXPECT_TRUE(f->isVisible());
    answerConfirm(2);
    EXPECT_TRUE(f->close());
    // Skips the first question, which came from switching the variant.
    EXPECT_EQ(questions.mid(1), QStringList({"Сохранить изменения?", "Сохранить изменения?"}));
    EXPECT_FALSE(readBytes(extraFile()).contains("e.pas"));
}

TEST_F(UsrMenuEditorTest, MalformedFileShowsTheErrorAndKeepsWhatWasRead)
{
    writeBytes(mainFile(), cp("<usrmenu><item Name=\"Успел\"/><item Name=\"Оборван\">"));
    // The constructor loads the main file by itself. A parse error becomes an alert here instead
    // of the exception LoadUserMenu throws, and even the item whose element never closes is kept.
    TEditUsrMenuForm f;
    EXPECT_NE(nodeNamed(&f, "Успел"), nullptr);
    EXPECT_NE(nodeNamed(&f, "Оборван"), nullptr);
    QString header;
    EXPECT_TRUE(lastAlertText(&header).startsWith("Ошибка: "));
    EXPECT_EQ(AlertStack().Item(AlertStack().Count() - 1)->DisplayDuration(), 0);
}

TEST_F(UsrMenuEditorTest, OnlyAdministratorsOpenTheEditor)
{
    // Level 2 can be named in an item's access groups but does not make an administrator.
    FBUserProgram().UserLevel = 2;
    MenuWindow w;
    EXPECT_THROW(EditUserMenu(w.bar, w.admin->menuAction(), miBefore), kw::Exception);
}

TEST_F(UsrMenuEditorTest, TheEditorOpensCentredOverTheMainWindow)
{
    MenuWindow w;
    // Off the screen's corner, and large enough that the centred editor stays on the screen.
    w.window.setGeometry(20, 40, 770, 520);
    w.window.show();
    kw::widgets::setMainForm(&w.window);
    EditUserMenu(w.bar, w.admin->menuAction(), miBefore);
    TEditUsrMenuForm *editor = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *e = qobject_cast<TEditUsrMenuForm *>(top))
            editor = e;
    // Reset before the assertion, which may leave the test: the main form would otherwise point to
    // a window that has been destroyed.
    kw::widgets::setMainForm(nullptr);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    const QPoint centre = w.window.frameGeometry().center();
    const QPoint own = editor->frameGeometry().center();
    // The length is the sum of both axes, so 2 allows one pixel on each, as halving an odd size
    // can give.
    EXPECT_LE((own - centre).manhattanLength(), 2) << own.x() << "," << own.y();
    // Deleted while the main window still exists; TearDown would come after it is gone.
    delete editor;
}

TEST_F(UsrMenuEditorTest, DatabaseStoreAddsTwoVariants)
{
    auto *store = new kw::test::MemoryDBFiles(qApp);
    // Stored under the name without a folder, so the same menu name can exist both in the database
    // and as a file.
    store->Put(UserMenuStoreName(0), cp("<usrmenu><item Name=\"Из базы\" Script=\"db.pas\"/></usrmenu>"));
    writeBytes(mainFile(), cp("<usrmenu><item Name=\"Из файла\" Script=\"f.pas\"/></usrmenu>"));
    MenuWindow w;
    LoadUserMenu(w.bar, w.admin->menuAction(), miBefore);
    EXPECT_EQ(w.shape(), "Операции,Из файла,Из базы,Администратор,Окна");

    {
        TEditUsrMenuForm f;
        f.SetMenu(w.bar, w.admin->menuAction(), miBefore);
        EXPECT_TRUE(f.HasStore());
        EXPECT_EQ(f.EditVarMenu->count(), 4);
        // With a store the list holds two file variants (0, 1) and two database ones (2, 3). The
        // editor starts on 2, so the save below goes to the store and not to the file.
        EXPECT_EQ(f.EditVarMenu->currentIndex(), 2);
        EXPECT_EQ(f.EditVarMenu->itemText(3), "Дополнительное в базе");
        EXPECT_NE(nodeNamed(&f, "Из базы"), nullptr);
        f.SelectNode(nullptr);
        answerItem("Новый", "n.pas", "", "", true);
        f.ActionPlus->trigger();
        f.ActionSave->trigger();
    }
    // The item read from the store keeps index 0 and the new one follows at index 1.
    EXPECT_TRUE(ParseUserMenu(store->Content(UserMenuStoreName(0))).value(1).Name == "Новый");
    EXPECT_EQ(w.shape(), "Операции,Из файла,Из базы,Новый,Администратор,Окна");
    // Removed by hand because its parent is the application, which outlives the test, and the
    // other editor tests expect no store.
    delete store;
}
