/*
 * Drives a queue of deferred calls and the guard counter that holds it back. The fixture gives the
 * queue a clock the tests move by hand, switches its timer off and collects calls and error
 * reports in vectors, so a pass happens where a test calls RunProcessStack. With false a pass runs
 * what is due, with true also what is not yet due, and with a TActiveProcess alive it runs
 * nothing. Queue, clock and error handler outlive a single test, so they are reset around each
 * one. The last two tests do without the fixture, for real threads and a real event loop.
 */
#include "core/ActiveProcessUnit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

class ProcessStackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetProcessStackTimerEnabled(false);
        ClearProcessStack();
        SetProcessStackClock([this] { return now; });
        SetProcessStackErrorHandler([this](const QString &h, const QString &m) {
            alerts.push_back(h + QLatin1Char('|') + m);
        });
    }
    void TearDown() override
    {
        // The queued recorders, the clock and the error handler all hold a pointer to this
        // fixture, so they must go before it is destroyed.
        ClearProcessStack();
        SetProcessStackClock({});
        SetProcessStackErrorHandler({});
        SetProcessStackTimerEnabled(true);
    }

    TProcessStackMethod record(const QString &name)
    {
        return [this, name](QObject *) { calls.push_back(name); };
    }

    std::int64_t now = 1000;
    std::vector<QString> calls;
    std::vector<QString> alerts;
};

TEST_F(ProcessStackTest, NothingFiresWhileAGuardIsHeldThenAllDueInOrder)
{
    {
        TActiveProcess guard;
        EXPECT_EQ(TActiveProcess::Count(), 1);
        AddToProcessStack(nullptr, 0, record("a"));
        AddToProcessStack(nullptr, 10, record("b"));
        AddToProcessStack(nullptr, 0, record("c"));
        // Far past all three delays, so the guard alone can be what holds the calls back.
        now += 1000000;
        RunProcessStack(false);
        RunProcessStack(true);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(ProcessStackCount(), 3);
    }
    EXPECT_EQ(TActiveProcess::Count(), 0);
    RunProcessStack(false);
    // "b" has the longest delay yet runs second: the order is that of adding, not of falling due.
    EXPECT_EQ(calls, (std::vector<QString>{"a", "b", "c"}));
    EXPECT_EQ(ProcessStackCount(), 0);
}

TEST_F(ProcessStackTest, DueOnlyStrictlyAfterTheDelay)
{
    struct Case { int delay; std::int64_t advance; bool fires; };
    // The clock runs on from case to case. The third adds at 1001 and looks at 6001: 5000 elapsed
    // is not more than 5000, so nothing fires.
    const Case cases[] = {
        {0, 0, false}, {0, 1, true}, {5000, 5000, false}, {5000, 5001, true}, {5000, 4000, false},
    };
    for (const Case &c : cases) {
        // A case that does not fire leaves its entry behind, which would come due in a later case
        // and spoil its result.
        ClearProcessStack();
        calls.clear();
        AddToProcessStack(nullptr, c.delay, record("x"));
        now += c.advance;
        RunProcessStack(false);
        EXPECT_EQ(!calls.empty(), c.fires) << c.delay << " after " << c.advance;
    }
}

TEST_F(ProcessStackTest, ForceFiresEntriesNotYetDue)
{
    AddToProcessStack(nullptr, 60000, record("late"));
    RunProcessStack(false);
    EXPECT_TRUE(calls.empty());
    RunProcessStack(true);
    EXPECT_EQ(calls, (std::vector<QString>{"late"}));
}

TEST_F(ProcessStackTest, NotDueEntriesAreSkippedAndKeepTheirPlace)
{
    AddToProcessStack(nullptr, 5000, record("slow"));
    AddToProcessStack(nullptr, 0, record("fast"));
    now += 10;
    RunProcessStack(false);
    EXPECT_EQ(calls, (std::vector<QString>{"fast"}));
    EXPECT_EQ(ProcessStackCount(), 1);
    // The clock is now 5010 past the adding of "slow", just over its 5000.
    now += 5000;
    RunProcessStack(false);
    EXPECT_EQ(calls, (std::vector<QString>{"fast", "slow"}));
}

TEST_F(ProcessStackTest, AThrowingCallEndsThePassAndTheNextTickContinues)
{
    AddToProcessStack(nullptr, 0, record("first"));
    AddToProcessStack(nullptr, 0, [](QObject *) { throw std::runtime_error("Сбой вызова"); });
    AddToProcessStack(nullptr, 0, record("third"));
    now += 1;
    RunProcessStack(false);
    EXPECT_EQ(calls, (std::vector<QString>{"first"}));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], QStringLiteral("Ошибка TTimerEventClass|Сбой вызова"));
    EXPECT_EQ(ProcessStackCount(), 1);  // the failed entry is gone
    // The clock has not moved: "third" was already due and only waited for another pass.
    RunProcessStack(false);
    EXPECT_EQ(calls, (std::vector<QString>{"first", "third"}));
    EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(ProcessStackTest, RemoveDropsTheMethodForEverySender)
{
    QObject a, b;
    AddToProcessStack(&a, 0, record("m-a"), "method");
    AddToProcessStack(&b, 0, record("other"), "other");
    AddToProcessStack(&b, 0, record("m-b"), "method");
    RemoveFromProcessStack("method");
    RemoveFromProcessStack(QString());  // an empty key removes nothing
    EXPECT_EQ(ProcessStackCount(), 1);
    now += 1;
    RunProcessStack(false);
    EXPECT_EQ(calls, (std::vector<QString>{"other"}));
}

TEST_F(ProcessStackTest, SenderIsPassedAndBecomesNullWhenDestroyed)
{
    QObject kept;
    std::vector<QObject *> seen;
    auto watch = [&seen](QObject *s) { seen.push_back(s); };
    AddToProcessStack(&kept, 0, watch);
    {
        // Destroyed before the pass, while its entry stays queued: the call is still made, with a
        // null sender.
        QObject gone;
        AddToProcessStack(&gone, 0, watch);
    }
    now += 1;
    RunProcessStack(false);
    EXPECT_EQ(seen, (std::vector<QObject *>{&kept, nullptr}));
}

TEST_F(ProcessStackTest, RequeuePatternAndEntriesAddedDuringThePass)
{
    // A handler that finds a running operation re-queues itself; one added
    // while the pass runs fires in the same pass once due.
    int runs = 0;
    std::function<void(QObject *)> handler = [&](QObject *sender) {
        if (TActiveProcess::Count() != 0) {
            AddToProcessStack(sender, 0, handler);
            return;
        }
        TActiveProcess busy;
        ++runs;
    };
    {
        TActiveProcess guard;
        // Called directly under the guard, so it takes the re-queue branch and runs stays 0.
        handler(nullptr);
    }
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(ProcessStackCount(), 1);
    // The delay of -1 makes the new entry due at once (0 elapsed is more than -1); with 0 it would
    // need the clock to move.
    AddToProcessStack(nullptr, 0, [&](QObject *) { AddToProcessStack(nullptr, -1, record("added")); });
    now += 1;
    RunProcessStack(false);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(calls, (std::vector<QString>{"added"}));
    EXPECT_EQ(ProcessStackCount(), 0);
}

TEST_F(ProcessStackTest, ClearReleasesEntriesWithoutCalling)
{
    auto token = std::make_shared<int>(0);
    AddToProcessStack(nullptr, 0, [token, this](QObject *) { calls.push_back("x"); });
    // One owner is the local, the other the lambda in the queue; a count of 1 after clearing shows
    // that the lambda was destroyed.
    EXPECT_EQ(token.use_count(), 2);
    ClearProcessStack();
    EXPECT_EQ(token.use_count(), 1);
    RunProcessStack(true);
    EXPECT_TRUE(calls.empty());
}

TEST(ActiveProcess, CountIsConsistentAcrossThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // 20000 raises and as many drops in all; a lost update would leave the count off zero.
            for (int i = 0; i < 5000; ++i) {
                TActiveProcess p;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(TActiveProcess::Count(), 0);
}

TEST(ProcessStackTimer, TheTimerFiresQueuedCallsFromTheEventLoop)
{
    SetProcessStackClock({});
    SetProcessStackTimerEnabled(true);
    bool fired = false;
    QEventLoop loop;
    AddToProcessStack(nullptr, 0, [&](QObject *) {
        fired = true;
        loop.quit();
    });
    EXPECT_TRUE(ProcessStackTimerActive());
    // Ends the loop if the call never comes, so the test fails on fired instead of hanging.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);  // safety net only
    loop.exec();
    EXPECT_TRUE(fired);
}

}  // namespace
