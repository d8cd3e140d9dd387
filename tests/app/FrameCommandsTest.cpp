#include "app/FrameCommandsUnit.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(FrameCommands, RegisteredCommandRunsByNameWithoutRegardToCase)
{
    int runs = 0;
    RegisterFrameCommand(QStringLiteral("ActionTestOpen"), [&] { ++runs; });
    EXPECT_TRUE(IsFrameCommandRegistered(QStringLiteral("actiontestopen")));
    EXPECT_TRUE(RunFrameCommand(QStringLiteral("ACTIONTESTOPEN")));
    EXPECT_EQ(runs, 1);
    UnregisterFrameCommand(QStringLiteral("ActionTestOpen"));
    EXPECT_FALSE(RunFrameCommand(QStringLiteral("ActionTestOpen")));
    EXPECT_EQ(runs, 1);
}

TEST(FrameCommands, ACommandMayReplaceItselfWhileItRuns)
{
    int second = 0;
    RegisterFrameCommand(QStringLiteral("ActionTestSelf"), [&] {
        RegisterFrameCommand(QStringLiteral("ActionTestSelf"), [&] { ++second; });
        throw std::runtime_error("first run fails");
    });
    EXPECT_THROW(RunFrameCommand(QStringLiteral("ActionTestSelf")), std::runtime_error);
    EXPECT_TRUE(RunFrameCommand(QStringLiteral("ActionTestSelf")));
    EXPECT_EQ(second, 1);
    UnregisterFrameCommand(QStringLiteral("ActionTestSelf"));
}
