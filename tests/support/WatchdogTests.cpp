// The watchdog of every test process (support/Watchdog.h), seen from outside: the
// probe program (WatchdogProbe.cpp), a test program like any other, run with a
// short limit.
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace kw::test;

namespace {

// No process `pid` any more, or only its exit status waiting for a parent.
bool wdProcessEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

struct wdRun
{
    QProcess::ExitStatus status;
    int exitCode;
    qint64 ms;
    QString out, err;
};

// The probe with KW_TEST_LIMIT=`limit` and the given arguments; `path` replaces PATH.
wdRun wdProbe(int limit, const QStringList &arguments, const QString &path = QString())
{
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KW_TEST_LIMIT"), QString::number(limit));
    // An aborted probe cannot remove its temporary folders: they go with this one.
    const TempDir probeTemp;
    env.insert(QStringLiteral("TMPDIR"), probeTemp.path());
    if (!path.isNull())
        env.insert(QStringLiteral("PATH"), path);
    probe.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    probe.start(binaryDir() + QStringLiteral("/bin/watchdog_probe"), arguments);
    // gdb attaching to a Qt program on a loaded machine takes a while.
    if (!probe.waitForFinished(180000)) {
        probe.kill();
        probe.waitForFinished();
    }
    return {probe.exitStatus(), probe.exitCode(), clock.elapsed(), QString::fromUtf8(probe.readAllStandardOutput()),
            QString::fromUtf8(probe.readAllStandardError())};
}

class WatchdogTest : public ::testing::TestWithParam<bool>
{
};

}  // namespace

// With gdb, and without it (each thread's own backtrace from a signal handler).
TEST_P(WatchdogTest, EndsAHungTestAtItsLimitAndSaysWhereItHung)
{
    const bool withGdb = GetParam();
    TempDir noGdb;
    const wdRun run = wdProbe(3, {QStringLiteral("--gtest_filter=WatchdogProbe.HangsWithAChildProcess")},
                              withGdb ? QString() : noGdb.path());
    const std::string report = run.err.toStdString();
    EXPECT_EQ(run.status, QProcess::CrashExit) << report;
    EXPECT_GE(run.ms, 3000);
    EXPECT_TRUE(run.err.contains(
        QStringLiteral("[watchdog] test WatchdogProbe.HangsWithAChildProcess: still running after 3 s")))
        << report;
    // Where the test's thread and the thread it started stand.
    EXPECT_TRUE(run.err.contains(QStringLiteral("kwProbeTestWaitsForever"))) << report;
    EXPECT_TRUE(run.err.contains(QStringLiteral("kwProbeHelperThreadWaits"))) << report;
    EXPECT_EQ(run.err.contains(QStringLiteral("gdb could not show the stacks")), false) << report;
    EXPECT_EQ(run.err.contains(QStringLiteral("no gdb on PATH")), !withGdb) << report;
    // The process it started is named and ended.
    const QRegularExpressionMatch child = QRegularExpression(QStringLiteral("child (\\d+)")).match(run.out);
    ASSERT_TRUE(child.hasMatch()) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("a process it started: %1: /bin/sleep 3600").arg(child.captured(1))))
        << report;
    EXPECT_TRUE(wdProcessEnded(child.captured(1).toLongLong()));
    EXPECT_TRUE(run.err.contains(
        QStringLiteral("[watchdog] test WatchdogProbe.HangsWithAChildProcess: aborted at its limit of 3 s")))
        << report;
}

INSTANTIATE_TEST_SUITE_P(Stacks, WatchdogTest, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "ByGdb" : "BySignals"); });

// The limit is each test's: tests that each end in time run on, however long all
// of them take together (here 6 s against a limit of 4).
TEST(WatchdogLimitTest, CountsEachTestOnItsOwn)
{
    const wdRun run = wdProbe(4, {QStringLiteral("--gtest_filter=WatchdogProbe.EndsInTime"),
                                  QStringLiteral("--gtest_repeat=4")});
    EXPECT_EQ(run.status, QProcess::NormalExit) << run.err.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_GE(run.ms, 6000);
    EXPECT_FALSE(run.err.contains(QStringLiteral("[watchdog]"))) << run.err.toStdString();
}
