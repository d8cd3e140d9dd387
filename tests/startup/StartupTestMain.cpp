// Entry point of the frame tests: the program's own application object on
// Qt's offscreen platform.
#include "app/ExceptionHandlerUnit.h"
#include "support/PrivateHome.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    const kw::test::PrivateHome home;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TKavitApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
