// Termination signals reach the program as ordinary events of its main thread.
#include "support/TestPaths.h"
#include "platform/os/TerminationSignals.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>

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

// One signal, as a service manager, timeout(1) or a closing terminal sends it,
// always ends the program within the grace period: the normal way while it
// answers its events and closes, and by the signal's own default action (with a
// word on standard error) once the grace period has passed while its main thread
// waits in a call that never returns, before it read the signal or in its closing
// after that.
TEST(TerminationSignalsTest, OneSignalEndsTheProgramEvenWhenItDoesNotAnswer)
{
    struct Case
    {
        const char *mode;
        const char *graceMs;
        int signal;
        const char *line;  // on standard error; nullptr: a normal close, nothing said
    } cases[] = {
        {"answering", "60000", SIGTERM, nullptr},
        {"answering", "60000", SIGINT, nullptr},
        {"stuck", "300", SIGTERM, "сигнал 15 не принят за 300 мс (программа не отвечает)"},
        {"stuck", "300", SIGINT, "сигнал 2 не принят за 300 мс (программа не отвечает)"},
        {"stuck", "300", SIGHUP, "сигнал 1 не принят за 300 мс (программа не отвечает)"},
        {"closing", "300", SIGTERM, "программа не закрылась за 300 мс после сигнала 15"},
        {"closing", "300", SIGINT, "программа не закрылась за 300 мс после сигнала 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.signal));
        QProcess p;
        // The signals at their defaults, as a program started from a terminal has them.
        p.setChildProcessModifier([] {
            for (int sig : {SIGINT, SIGTERM, SIGHUP})
                ::signal(sig, SIG_DFL);
        });
        p.start(kw::test::binaryDir() + QStringLiteral("/bin/signal_target"),
                {QString::fromLatin1(c.mode), QString::fromLatin1(c.graceMs)});
        ASSERT_TRUE(p.waitForStarted());
        QByteArray out;
        while (!out.contains("ready") && p.waitForReadyRead(60000))
            out += p.readAllStandardOutput();
        ASSERT_TRUE(out.contains("ready")) << p.readAllStandardError().constData();
        ::kill(pid_t(p.processId()), c.signal);
        ASSERT_TRUE(p.waitForFinished(60000)) << "the program survived the signal";
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        if (!c.line) {
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 0);
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        } else {
            EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
            EXPECT_EQ(p.exitCode(), c.signal);
            EXPECT_TRUE(err.contains(QString::fromUtf8(c.line))) << err.toStdString();
        }
    }
}

// Work that keeps the main thread away from its events (a script that computes) hears
// of a signal at once: the arrival function runs in a thread of its own, before the
// main thread reads the signal, which it does when it looks next.
TEST(TerminationSignalsTest, ArrivalIsToldWhileTheMainThreadIsBusy)
{
    static std::atomic<int> arrived{0};
    static std::atomic<bool> onMainThread{false};
    static pthread_t mainThread;
    mainThread = ::pthread_self();
    arrived = 0;
    QList<int> got;
    kw::os::installTerminationSignals([&](int sig) { got << sig; }, std::chrono::minutes(5));
    kw::os::setTerminationSignalArrival([](int sig) {
        onMainThread = ::pthread_equal(::pthread_self(), mainThread) != 0;
        arrived = sig;
    });
    std::raise(SIGTERM);
    // Busy, without events, until the arrival is seen (a minute at most).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (arrived.load() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    EXPECT_EQ(arrived.load(), SIGTERM);
    EXPECT_FALSE(onMainThread.load());
    EXPECT_TRUE(got.isEmpty());
    // The main thread reads it when it looks, outside the event loop too.
    kw::os::deliverPendingTerminationSignals();
    EXPECT_EQ(got, QList<int>{SIGTERM});
    kw::os::removeTerminationSignals();
}
