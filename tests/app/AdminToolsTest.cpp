/*
 * Runs the administrator commands by name, as the main window would, and checks which windows,
 * message boxes and alerts result. The commands return no window, so the tests look for the opened
 * ones among Qt's top-level widgets. The command table, the rights check, the user record, the
 * modal answers and the table engine are shared by the whole process, so what a test changes there
 * is put back or removed before the next one runs.
 */
#include "app/AdminToolsUnit.h"
#include "app/FrameCommandsUnit.h"
#include "core/CheckBDEUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwAdminRight.h"
#include "app/UserProgramUnit.h"
#include "grids/FBTaSeeUnit.h"
#include "grids/ImportTableUnit.h"
#include "grids/MyTaSeeUnit.h"
#include "grids/SQLScripterUnit.h"
#include "grids/kwBDE.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"

#include "DMTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>

namespace {

// Finds windows by class, hidden ones included. The returned list is a snapshot, so its windows
// can be deleted while looping over it.
template <class T>
QList<T *> openWindows()
{
    QList<T *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w))
            out << t;
    return out;
}

class AdminToolsCommandsTest : public apptest::DMTest
{
protected:
    void TearDown() override
    {
        // The windows use the data module's database and transaction, so they are deleted before
        // the base TearDown runs.
        for (auto *w : openWindows<TFBtaSeeForm>())
            delete w;
        for (auto *w : openWindows<TSQLScripterForm>())
            delete w;
        for (auto *w : openWindows<TMytaSee>())
            delete w;
        for (auto *w : openWindows<TImportTableForm>())
            delete w;
        // Drops the lambda the test installed as the rights check.
        SetAdminRightCheck({});
        UnregisterFrameCommand(QStringLiteral("ActionDATAPUMP"));
        UnregisterFrameCommand(QStringLiteral("ActionSeeTableFirebird"));
        UnregisterFrameCommand(QStringLiteral("ActionSeeTableBDE"));
        UnregisterFrameCommand(QStringLiteral("ActionSQLScripter"));
        apptest::DMTest::TearDown();
    }
};

}  // namespace

TEST_F(AdminToolsCommandsTest, MainWindowCommandsOpenTheWindowsOnTheProgramDatabase)
{
    TDM &d = connectDM();
    InstallAdminTools();
    SetAdminRightCheck([] { return true; });

    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionSQLScripter")));
    const auto scripters = openWindows<TSQLScripterForm>();
    ASSERT_EQ(scripters.size(), 1);
    // Pointers are compared: the window has to work on the program's own database object and write
    // transaction, and a second connection to the same file would fail here.
    EXPECT_EQ(scripters[0]->FDB.data(), d.DB);
    EXPECT_EQ(scripters[0]->FTR.data(), d.trWrite);

    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionSeeTableFirebird")));
    const auto viewers = openWindows<TFBtaSeeForm>();
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_EQ(viewers[0]->TransAction->defaultDatabase(), d.DB);
    // findText gives -1 for a missing item, so this proves that the table list was already filled
    // from the database when the window opened.
    EXPECT_GE(viewers[0]->FileEdit->findText(QStringLiteral("ORG")), 0);

    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionDATAPUMP")));
    const auto imports = openWindows<TImportTableForm>();
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports[0]->Database(), d.DB);
    EXPECT_GE(imports[0]->EditTableName->findText(QStringLiteral("ORG")), 0);

    // The local-table editor belongs to the application, not to a window.
    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionSeeTableBDE")));
    const auto editors = openWindows<TMytaSee>();
    ASSERT_EQ(editors.size(), 1);
    EXPECT_EQ(editors[0]->parentWidget(), nullptr);
    EXPECT_TRUE(editors[0]->isVisible());
}

TEST_F(AdminToolsCommandsTest, AUserBelowAdministratorGetsNoWindow)
{
    connectDM();
    InstallAdminTools();
    SetAdminRightCheck([] { return false; });  // a level-2 user
    for (const char *command : {"ActionSeeTableFirebird", "ActionSQLScripter", "ActionSeeTableBDE", "ActionDATAPUMP"}) {
        // RunFrameCommand must throw before it makes a window. If it returns, ADD_FAILURE notes
        // the command and the loop still tries the others.
        try {
            RunFrameCommand(QString::fromLatin1(command));
            ADD_FAILURE() << command << " opened";
        } catch (const kw::Exception &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Окно доступно только администратору"));
        }
    }
    EXPECT_TRUE(openWindows<TFBtaSeeForm>().isEmpty());
    EXPECT_TRUE(openWindows<TSQLScripterForm>().isEmpty());
    EXPECT_TRUE(openWindows<TMytaSee>().isEmpty());
    EXPECT_TRUE(openWindows<TImportTableForm>().isEmpty());

    // The program's own rule: a logged-in user of level 2 is no administrator, level 1 is.
    InstallUserRightChecks();
    // A copy of the shared user record, put back at the end of the test.
    const TFBUserProgram kept = FBUserProgram();
    FBUserProgram().Logged = true;
    // Turned off so that the level alone decides the outcome.
    FBUserProgram().BackUpOperator = false;
    FBUserProgram().UserLevel = 2;
    EXPECT_THROW(RunFrameCommand(QStringLiteral("ActionDATAPUMP")), kw::Exception);
    EXPECT_TRUE(openWindows<TImportTableForm>().isEmpty());
    // Nothing but the level differs from the refused call above, and the same command now opens
    // its window.
    FBUserProgram().UserLevel = 1;
    EXPECT_TRUE(RunFrameCommand(QStringLiteral("ActionDATAPUMP")));
    EXPECT_EQ(openWindows<TImportTableForm>().size(), 1);
    FBUserProgram() = kept;
}

// "Проверка библиотеки BDE": the built-in table engine passes with the plain alert; without
// the engine the error box names the missing library and no alert is shown.
TEST(LocalTableEngineCommand, ReportsTheCheck)
{
    // No animation steps while the test runs; the last line sets 30 again.
    kw::detail::setAlertAnimationSteps(0);
    InstallAdminTools();
    QStringList boxes;
    // Answers each modal dialog at once instead of waiting for a user. A dialog of another class
    // is recorded by its window title, so an unexpected one shows up in the comparison. The lambda
    // refers to the local list, so clearModalAnswers() has to run before the test returns.
    kw::widgets::setDefaultModalAnswer([&boxes](QDialog *d) {
        auto *box = qobject_cast<TMessageForm *>(d);
        boxes << (box ? box->Labmess->text() : d->windowTitle());
        d->done(mrOk);
    });
    // Gives every alert as header|message. An alert without a header therefore starts with the
    // bar, as in the first case below.
    const auto alerts = [] {
        QStringList out;
        for (int i = 0; i < AlertStack().Count(); ++i)
            if (TDesktopAlert *a = AlertStack().Item(i))
                out << a->HeaderText() + QLatin1Char('|') + a->MessageText();
        return out;
    };
    struct Case
    {
        const char *name;
        bool engine;
        QStringList boxes;
        QStringList alerts;
    };
    const std::vector<Case> cases = {
        {"engine built in", true, {}, {QStringLiteral("|Проверка пройдена успешно")}},
        {"no engine", false,
         {kw::detail::dialogLines(kw::detail::bdeMissingText())}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Alerts of the previous case would otherwise still be on the stack and be counted again.
        CloseHints();
        boxes.clear();
        // A null version provider plays the part of the missing engine.
        if (c.engine)
            InstallBDEHelpers();
        else
            SetBDEVersionProvider(nullptr);
        ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionBDE")));
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(alerts(), c.alerts);
    }
    CloseHints();
    kw::widgets::clearModalAnswers();
    // The last case left the provider null, so the engine is installed again for later tests.
    InstallBDEHelpers();
    // This test has no fixture, so it removes the commands InstallAdminTools registered itself.
    UnregisterFrameCommand(QStringLiteral("ActionBDE"));
    UnregisterFrameCommand(QStringLiteral("ActionSeeTableFirebird"));
    UnregisterFrameCommand(QStringLiteral("ActionSeeTableBDE"));
    UnregisterFrameCommand(QStringLiteral("ActionSQLScripter"));
    kw::detail::setAlertAnimationSteps(30);
}
