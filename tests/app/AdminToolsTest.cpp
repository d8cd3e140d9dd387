#include "app/AdminToolsUnit.h"
#include "app/FrameCommandsUnit.h"
#include "core/kwAdminRight.h"
#include "grids/FBTaSeeUnit.h"
#include "grids/MyTaSeeUnit.h"
#include "grids/SQLScripterUnit.h"
#include "platform/rtl/Exception.h"

#include "DMTestSupport.h"

#include <QApplication>
#include <QComboBox>

namespace {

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
        for (auto *w : openWindows<TFBtaSeeForm>())
            delete w;
        for (auto *w : openWindows<TSQLScripterForm>())
            delete w;
        for (auto *w : openWindows<TMytaSee>())
            delete w;
        SetAdminRightCheck({});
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
    EXPECT_EQ(scripters[0]->FDB.data(), d.DB);
    EXPECT_EQ(scripters[0]->FTR.data(), d.trWrite);

    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionSeeTableFirebird")));
    const auto viewers = openWindows<TFBtaSeeForm>();
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_EQ(viewers[0]->TransAction->defaultDatabase(), d.DB);
    EXPECT_GE(viewers[0]->FileEdit->findText(QStringLiteral("ORG")), 0);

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
    for (const char *command : {"ActionSeeTableFirebird", "ActionSQLScripter", "ActionSeeTableBDE"}) {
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
}
