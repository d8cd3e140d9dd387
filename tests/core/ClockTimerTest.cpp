// The repeating timer measured on a test clock.

#include "core/kwClockTimer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

TEST(ClockTimer, PeriodsRunOnTheClockAndRestartWhenEnabledAgain)
{
    std::int64_t now = 5000;
    int fired = 0;
    TClockTimer t;
    t.SetClock([&] { return now; });
    t.SetInterval(1000);
    t.OnTimer = [&] { ++fired; };

    EXPECT_FALSE(t.Poll());  // disabled
    t.SetEnabled(true);
    now += 999;
    EXPECT_FALSE(t.Poll());
    EXPECT_EQ(t.Remaining(), 1);
    now += 1;
    EXPECT_TRUE(t.Poll());
    now += 1000;
    EXPECT_TRUE(t.Poll());
    EXPECT_EQ(fired, 2);

    // Enabling again (the store's restart) starts a whole period from now.
    now += 900;
    t.SetEnabled(false);
    t.SetEnabled(true);
    now += 900;
    EXPECT_FALSE(t.Poll());
    now += 100;
    EXPECT_TRUE(t.Poll());
    EXPECT_EQ(fired, 3);

    // A handler that disables the timer ends the repetition.
    t.OnTimer = [&] {
        ++fired;
        t.SetEnabled(false);
    };
    now += 1000;
    EXPECT_TRUE(t.Poll());
    now += 5000;
    EXPECT_FALSE(t.Poll());
    EXPECT_EQ(fired, 4);
    EXPECT_EQ(t.Remaining(), 0);
}

TEST(ClockTimer, TheRealTimerWakesItOnTheSteadyClock)
{
    TClockTimer t;
    int fired = 0;
    t.SetInterval(10);
    t.OnTimer = [&] {
        ++fired;
        t.SetEnabled(false);
    };
    t.SetEnabled(true);
    QElapsedTimer guard;
    guard.start();
    while (fired == 0 && guard.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(fired, 1);
}
