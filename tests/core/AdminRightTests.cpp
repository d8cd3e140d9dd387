/*
 * Checks that the admin and backup questions are answered with no while their rule is empty, and
 * that an installed rule is asked anew at each call. The two rules are separate and process-wide,
 * so a test has to empty what it installed.
 */
#include "core/kwAdminRight.h"
#include "platform/rtl/Exception.h"

#include <gtest/gtest.h>

namespace {
struct AdminRightTest : ::testing::Test {
    void TearDown() override { SetAdminRightCheck({}); }
};
}  // namespace

TEST_F(AdminRightTest, NobodyPassesWithoutAnInstalledRule)
{
    SetAdminRightCheck({});
    EXPECT_FALSE(HasAdminRight());
    try {
        CheckAdminRight();
        FAIL() << "no exception";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Окно доступно только администратору"));
    }
}

TEST_F(AdminRightTest, TheInstalledRuleDecidesAtEveryCall)
{
    int level = 1;
    SetAdminRightCheck([&] { return level < 2; });
    EXPECT_NO_THROW(CheckAdminRight());
    level = 2;
    EXPECT_THROW(CheckAdminRight(), kw::Exception);
}

TEST_F(AdminRightTest, TheBackupWindowHasARuleOfItsOwn)
{
    SetBackupRightCheck({});
    EXPECT_FALSE(HasBackupRight());
    bool backupOperator = true;
    SetAdminRightCheck([] { return false; });
    SetBackupRightCheck([&] { return backupOperator; });
    EXPECT_FALSE(HasAdminRight());
    EXPECT_TRUE(HasBackupRight());
    backupOperator = false;
    EXPECT_FALSE(HasBackupRight());
    // TearDown empties the admin rule alone, and this one refers to a local of the test.
    SetBackupRightCheck({});
}
