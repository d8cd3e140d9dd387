// The benchmarks' reports (bench/support/BenchSupport.h) and scripts/bench, which
// reads them into its table: a side that did not run against one whose cost was
// too small for its clock to see, figures that never print as 0, and the quick
// mode's verdict on each.
#include "support/BenchSupport.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <string>

using namespace kw::test;
namespace kb = kw::bench;

namespace {

// Debian's python3, as the rigs run it (one earlier on the PATH may be a version
// manager's wrapper that takes seconds to start on a busy machine).
QString python()
{
    return QStringLiteral("/usr/bin/python3");
}

// No process `pid` any more, or only its exit status waiting for a parent.
bool processEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

// The flow reported with KW_BENCH_TABLE set to `table`: the printed line; the row lands in `table`.
std::string reportInto(const QString &table, const kb::Flow &flow)
{
    qputenv("KW_BENCH_TABLE", QFile::encodeName(table));
    ::testing::internal::CaptureStdout();
    kb::reportFlow(flow);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    qunsetenv("KW_BENCH_TABLE");
    return printed;
}

struct FlowCase
{
    const char *name;
    kb::Flow flow;
    const char *printed;  // a part of the printed line
    const char *row;      // the row's figures: ours, reference, target, limit, unit, resolution
    // scripts/bench's table: ours, reference, ratio, target, met
    const char *cells[5];
    bool quickFails;  // the quick mode counts a side as not run
};

// The case's name in test names and messages.
void PrintTo(const FlowCase &c, std::ostream *os)
{
    *os << c.name;
}

const double tick = 0.01;

const FlowCase flowCases[] = {
    {"BothMeasured", {"flow", 0.5, 1.0, 1.0}, "ours 500.0 ms, reference 1.00 s, ratio 0.50; target at most 1.00: met",
     "\t0.5\t1\t1\t0\ts\t0\n", {"500.0 ms", "1.00 s", "0.50", "<= 1", "yes"}, false},
    {"OursBelowTheClock", {"flow", 0, 0.02, 1.0, 0, "s", tick},
     "ours below 10.0 ms, reference 20.0 ms, ratio below 0.50; target at most 1.00: met",
     "\t0\t0.02\t1\t0\ts\t0.01\n", {"< 10.0 ms", "20.0 ms", "< 0.50", "<= 1", "yes"}, false},
    {"ReferenceBelowTheClock", {"flow", 0.05, 0, 2.0, 0, "s", tick},
     "ours 50.0 ms, reference below 10.0 ms, ratio above 5.00; target at most 2.00: MISSED",
     "\t0.05\t0\t2\t0\ts\t0.01\n", {"50.0 ms", "< 10.0 ms", "> 5.00", "<= 2", "NO"}, false},
    {"BothBelowTheClock", {"flow", 0, 0, 1.0, 0, "s", tick},
     "ours below 10.0 ms, reference below 10.0 ms, ratio unknown; target at most 1.00: cannot tell",
     "\t0\t0\t1\t0\ts\t0.01\n", {"< 10.0 ms", "< 10.0 ms", "-", "<= 1", "?"}, false},
    {"OursDidNotRunBesideAClock", {"flow", kb::notRun, 0.02, 1.0, 0, "s", tick},
     "not measured (ours: did not run; reference: 20.0 ms)", "\t-1\t0.02\t1\t0\ts\t0.01\n",
     {"-", "20.0 ms", "-", "-", "not run"}, true},
    {"OursDidNotRun", {"flow", 0, 0.02}, "not measured (ours: did not run; reference: 20.0 ms)",
     "\t-1\t0.02\t0\t0\ts\t0\n", {"-", "20.0 ms", "-", "-", "not run"}, true},
    {"ReferenceDidNotRun", {"flow", 0.02, 0}, "not measured (ours: 20.0 ms; reference: did not run)",
     "\t0.02\t-1\t0\t0\ts\t0\n", {"20.0 ms", "-", "-", "-", "not run"}, true},
    {"UnderALimit", {"flow", 0.005, 0, 0, 0.02}, "flow: 5.0 ms (limit 20.0 ms: met)", "\t0.005\t0\t0\t0.02\ts\t0\n",
     {"5.0 ms", "-", "-", "<= 20.0 ms", "yes"}, false},
    {"Nanoseconds", {"flow", 3e-9, 2e-9}, "ours 3.0 ns, reference 2.0 ns, ratio 1.50", "\t3e-09\t2e-09\t0\t0\ts\t0\n",
     {"3.0 ns", "2.0 ns", "1.50", "-", "-"}, false},
};

class FlowReportTest : public ::testing::TestWithParam<FlowCase>
{
protected:
    TempDir tmp;
};

}  // namespace

TEST_P(FlowReportTest, PrintsWritesAndTabulatesEachSideAsItRan)
{
    const FlowCase &c = GetParam();
    const QString table = tmp.file(QStringLiteral("flows.tsv"));
    const std::string printed = reportInto(table, c.flow);
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    const QByteArray row = tmp.read(QStringLiteral("flows.tsv"));
    EXPECT_EQ(row.toStdString(), std::string("flow") + c.row);

    // scripts/bench on a program that reports that row: its table, and in the quick
    // mode a failure only for a side that did not run.
    const QString program = tmp.write(QStringLiteral("bench_fake"),
                                      "#!/bin/sh\ncat '" + QFile::encodeName(table) + "' >> \"$KW_BENCH_TABLE\"\n");
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    QProcess bench;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KW_BUILD_DIR"), tmp.file(QStringLiteral("build")));
    bench.setProcessEnvironment(env);
    bench.start(python(), {sourceDir() + QStringLiteral("/scripts/bench"), QStringLiteral("--quick"), program});
    ASSERT_TRUE(bench.waitForFinished(60000));
    const QString out = QString::fromUtf8(bench.readAllStandardOutput());
    const QString err = QString::fromUtf8(bench.readAllStandardError());
    QStringList cells;
    for (const QString &line : out.split(u'\n'))
        if (line.startsWith(QLatin1String("bench_fake  ")))
            cells = line.split(QRegularExpression(QStringLiteral("\\s{2,}")));
    ASSERT_EQ(cells.size(), 7) << out.toStdString();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(cells[i + 2], QString::fromUtf8(c.cells[i])) << "column " << i + 2 << "\n" << out.toStdString();
    EXPECT_EQ(bench.exitCode(), c.quickFails ? 1 : 0) << out.toStdString() << err.toStdString();
    EXPECT_EQ(err.contains(QStringLiteral("failed to run: bench_fake")), c.quickFails) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Flows, FlowReportTest, ::testing::ValuesIn(flowCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BenchFigureTest, NoFigureButZeroPrintsAsZero)
{
    EXPECT_EQ(kb::formatFigure(3e-9, "s"), "3.0 ns");
    EXPECT_EQ(kb::formatFigure(2e-12, "s"), "0.002 ns");
    EXPECT_EQ(kb::formatFigure(4e-6, "s"), "4.00 us");
    EXPECT_EQ(kb::formatFigure(0.04, "MB"), "0.04 MB");
    EXPECT_EQ(kb::formatFigure(1.0 / 1024, "MB"), "0.00098 MB");
    EXPECT_EQ(kb::formatFigure(0, "MB"), "0.0 MB");
    EXPECT_EQ(kb::formatFigure(2.5, "MB"), "2.5 MB");
    EXPECT_EQ(kb::formatFigure(1.5, "s"), "1.50 s");
}

// A benchmark program that hangs in the suite (KW_TEST_LIMIT set) is ended at the
// limit with where it stood, and scripts/bench fails.
TEST(BenchQuickLimitTest, EndsAHungProgramAtItsLimitAndSaysWhere)
{
    TempDir tmp;
    const QString program = tmp.write(QStringLiteral("bench_hangs"), "#!/bin/sh\nsleep 3600 &\necho \"child $!\"\nwait\n");
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    QProcess bench;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KW_BUILD_DIR"), tmp.file(QStringLiteral("build")));
    env.insert(QStringLiteral("KW_TEST_LIMIT"), QStringLiteral("2"));
    bench.setProcessEnvironment(env);
    bench.start(python(), {sourceDir() + QStringLiteral("/scripts/bench"), QStringLiteral("--quick"), program});
    ASSERT_TRUE(bench.waitForFinished(180000));
    const QString out = QString::fromUtf8(bench.readAllStandardOutput());
    const QString err = QString::fromUtf8(bench.readAllStandardError());
    EXPECT_EQ(bench.exitCode(), 1);
    EXPECT_TRUE(err.contains(QStringLiteral("[watchdog] bench_hangs: still running after 2 s"))) << err.toStdString();
    const QRegularExpressionMatch child = QRegularExpression(QStringLiteral("child (\\d+)")).match(out);
    ASSERT_TRUE(child.hasMatch()) << out.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("a process it started: %1: sleep 3600").arg(child.captured(1))))
        << err.toStdString();
    EXPECT_TRUE(processEnded(child.captured(1).toLongLong()));
    EXPECT_TRUE(err.contains(QStringLiteral("failed to run: bench_hangs"))) << err.toStdString();
}
