// Entry point of every test executable: the process gets a home of its own,
// windows are created on Qt's offscreen platform unless the caller chose
// another one (for example xcb under Xvfb), and a test that runs past its
// limit is reported and ended (support/Watchdog.h).
#include "support/GTestWatchdog.h"
#include "support/PrivateHome.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    const kw::test::PrivateHome home;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    kw::test::watchTests();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
