// Entry point of the frame tests: the program's own application object on
// Qt's offscreen platform, and the program's own file-creation mask, so that
// the start-up finds what it wrote as the program leaves it. A test that runs
// past its limit is reported and ended (support/Watchdog.h).
#include "app/ExceptionHandlerUnit.h"
#include "platform/os/PrivateFiles.h"
#include "support/GTestWatchdog.h"
#include "support/PrivateHome.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    kw::os::usePrivateFileModes();
    const kw::test::PrivateHome home;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    kw::test::watchTests();
    TKavitApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
