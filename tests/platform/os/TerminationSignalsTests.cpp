// Termination signals reach the program as ordinary events of its main thread.
#include "platform/os/TerminationSignals.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// Lets the event loop read the signal pipe.
void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

TEST(TerminationSignalsTest, SignalsArriveInTheMainThreadOnceEach)
{
    QList<int> got;
    kw::os::installTerminationSignals([&](int sig) { got << sig; });
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        std::raise(sig);
    settle();
    EXPECT_EQ(got, (QList<int>{SIGTERM, SIGINT, SIGHUP}));
    // After the first signal of a kind the system's default is back: a second
    // Ctrl+C ends a program that no longer answers.
    struct sigaction now = {};
    ::sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    kw::os::removeTerminationSignals();
}

TEST(TerminationSignalsTest, ASignalIgnoredAtStartStaysIgnored)
{
    ::signal(SIGHUP, SIG_IGN);
    QList<int> got;
    kw::os::installTerminationSignals([&](int sig) { got << sig; });
    // Held by the program (no library can take it over), but without effect.
    struct sigaction now = {};
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_NE(now.sa_handler, SIG_IGN);
    std::raise(SIGHUP);
    std::raise(SIGHUP);
    std::raise(SIGTERM);
    settle();
    EXPECT_EQ(got, QList<int>{SIGTERM});
    kw::os::removeTerminationSignals();
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ::signal(SIGHUP, SIG_DFL);
}
