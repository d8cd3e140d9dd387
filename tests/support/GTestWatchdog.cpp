#include "support/GTestWatchdog.h"

#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <string>

namespace kw::test {
namespace {

class WatchdogNames : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo &test) override
    {
        const std::string name = std::string(test.test_suite_name()) + '.' + test.name();
        watchdog::begin(("test " + name).c_str(), m_ended > 0);
    }
    void OnTestEnd(const ::testing::TestInfo &test) override
    {
        ++m_ended;
        const std::string name = std::string(test.test_suite_name()) + '.' + test.name();
        watchdog::begin(("after test " + name + " (the tear-down of its suite, or the program's end)").c_str(), false);
    }

    int m_ended = 0;
};

}  // namespace

void watchTests()
{
    if (watchdog::start("the test program's start, before its first test") > 0)
        ::testing::UnitTest::GetInstance()->listeners().Append(new WatchdogNames);
}

}  // namespace kw::test
