#include "main/StartUp.h"

#include "app/StartUpUnit.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "support/PortableProgram.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class MainWindowTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("kavit-whs"))));
        FreeAppIniFile();
    }
    void TearDown() override
    {
        TStartUpHooks::CreateMainWindow = {};
        TStartUpHooks::CreateSplash = {};
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
    }
};

TEST_F(MainWindowTest, TheProgramsMainWindowIsTheWholesalersWindow)
{
    EXPECT_EQ(kw::mainprog::programTitle(), QStringLiteral("Kavit-WHS - рабочее место поставщика прайс-листов"));
    kw::mainprog::installWindows();
    ASSERT_TRUE(bool(TStartUpHooks::CreateMainWindow));
    std::unique_ptr<QWidget> window(TStartUpHooks::CreateMainWindow());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(QString::fromLatin1(window->metaObject()->className()), QStringLiteral("TTolmarWHSMainForm"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Kavit - Поставщик"));
    bool found = false;
    for (QWidget *w : QApplication::topLevelWidgets())
        found = found || (w == window.get() && w->isVisible());
    EXPECT_TRUE(found);

    std::unique_ptr<QWidget> splash(TStartUpHooks::CreateSplash());
    EXPECT_EQ(QString::fromLatin1(splash->metaObject()->className()), QStringLiteral("TTolmarLabelForm"));
    EXPECT_EQ(splash->size(), QSize(280, 132));
}

}  // namespace
