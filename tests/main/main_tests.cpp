#include "main/StartUp.h"

#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <gtest/gtest.h>

TEST(MainWindowTest, ShowsWithTheProgramTitle)
{
    auto window = kw::mainprog::createMainWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(window->windowTitle(),
              QStringLiteral("Kavit-WHS - рабочее место поставщика прайс-листов"));
    bool found = false;
    for (QWidget *w : QApplication::topLevelWidgets())
        found = found || (w == window.get() && w->isVisible());
    EXPECT_TRUE(found);
}
