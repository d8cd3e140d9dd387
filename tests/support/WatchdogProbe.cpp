// The watchdog's subject: a test program with the suite's own main() whose tests
// hang in known places, or end in time. Not a test of the suite: the watchdog's
// tests (support_tests.cpp) run it with a short KW_TEST_LIMIT.
#include <QProcess>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

// Named and exported (ENABLE_EXPORTS), so that the stacks show them by name.
extern "C" __attribute__((noinline)) void kwProbeHelperThreadWaits()
{
    std::this_thread::sleep_for(std::chrono::hours(1));
}

extern "C" __attribute__((noinline)) void kwProbeTestWaitsForever()
{
    std::this_thread::sleep_for(std::chrono::hours(1));
}

TEST(WatchdogProbe, HangsWithAChildProcess)
{
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("3600")});
    ASSERT_TRUE(child.waitForStarted());
    std::printf("child %lld\n", child.processId());
    std::fflush(stdout);
    std::thread(kwProbeHelperThreadWaits).detach();
    kwProbeTestWaitsForever();
}

// Sleeps a little less than the limit the watchdog's tests give; run repeatedly.
TEST(WatchdogProbe, EndsInTime)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}
