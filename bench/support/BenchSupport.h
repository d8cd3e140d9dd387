// Helpers shared by the benchmark programs: a console reporter that keeps the time
// of every run, the flows each program compares with its reference (printed at the
// end and handed to scripts/bench for its summary table), the peak memory of the
// process, a wall-clock timer and the CPython and Lua sides of the script comparisons.
#pragma once

#include "platform/rtl/HeapTuning.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kw::bench {

// The benchmark programs run with the heap set up as the program sets it at start-up.
inline const bool heapTuned = (kw::tuneHeapForBulkWork(), true);

// The quick mode (KW_BENCH_QUICK=1): every program runs its smallest sizes, each timed
// part once, and ends in seconds. The test suite runs every program so, to catch one that
// cannot run to its table; its figures measure nothing. Sizes that a program already reads
// from its own variables (KW_BENCH_LOADER_ROWS and the like) take their quick value as
// their default, so such a variable still wins.
inline bool quickMode()
{
    static const bool quick = [] {
        const char *v = std::getenv("KW_BENCH_QUICK");
        return v && std::string(v) == "1";
    }();
    return quick;
}

// `full` normally, `small` in the quick mode.
template <class T>
inline T sized(T full, T small)
{
    return quickMode() ? small : full;
}

// A benchmark's fixed number of iterations, and its minimum time in seconds: one
// iteration and a hundredth of a second in the quick mode.
inline benchmark::IterationCount iterations(benchmark::IterationCount full) { return sized<benchmark::IterationCount>(full, 1); }
inline double minTime(double full) { return sized(full, 0.01); }

// benchmark::Initialize; in the quick mode a benchmark that sets neither its iterations
// nor its minimum time runs for a hundredth of a second.
inline void initialize(int *argc, char **argv)
{
    if (!quickMode()) {
        benchmark::Initialize(argc, argv);
        return;
    }
    static std::string flag = "--benchmark_min_time=0.01";
    static std::vector<char *> args;
    args.assign(argv, argv + *argc);
    args.push_back(flag.data());
    args.push_back(nullptr);
    int count = *argc + 1;
    benchmark::Initialize(&count, args.data());
    // What the library did not take goes back to the caller.
    for (int i = 0; i < count && i < *argc; ++i)
        argv[i] = args[size_t(i)];
    *argc = std::min(count, *argc);
}

// Prints the usual console table and keeps, by run name, each measured run's time.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Real time in the unit the benchmark reports in.
    std::map<std::string, double> times;
    // Real seconds per iteration (runs that made at least one iteration).
    std::map<std::string, double> perIteration;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration)
                continue;
            times[r.benchmark_name()] = r.GetAdjustedRealTime();
            if (r.iterations > 0)
                perIteration[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
        }
    }
};

// The value kept for the run called `name`, or else for the first run (by name) whose
// name begins with it, such as "BM_Read" for "BM_Read/iterations:3/real_time"; 0 if none.
inline double timeOf(const std::map<std::string, double> &times, const std::string &name)
{
    const auto it = times.lower_bound(name);
    return it != times.end() && it->first.compare(0, name.size(), name) == 0 ? it->second : 0.0;
}

// The fastest time recorded under each name (0 for a name never recorded).
class BestTimes
{
public:
    void record(const std::string &name, double seconds)
    {
        const auto [it, added] = best_.try_emplace(name, seconds);
        if (!added && seconds < it->second)
            it->second = seconds;
    }
    double operator()(const std::string &name) const
    {
        const auto it = best_.find(name);
        return it != best_.end() ? it->second : 0.0;
    }

private:
    std::map<std::string, double> best_;
};

// One measured flow: what is timed, our figure and the reference's (seconds unless
// `unit` names another unit) and the target, the largest ratio ours / reference that
// meets it (0 when the flow has none). A flow without a reference (`reference` 0)
// compares our figure with `limit` instead, in the same unit.
struct Flow
{
    std::string what;
    double ours = 0;
    double reference = 0;
    double target = 0;
    double limit = 0;
    std::string unit = "s";
};

// A figure for people: seconds in s, ms or us; other units as they are.
inline std::string formatFigure(double value, const std::string &unit)
{
    char buf[64];
    if (unit != "s")
        std::snprintf(buf, sizeof buf, "%.1f %s", value, unit.c_str());
    else if (value >= 1)
        std::snprintf(buf, sizeof buf, "%.2f s", value);
    else if (value >= 1e-3)
        std::snprintf(buf, sizeof buf, "%.1f ms", value * 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.2f us", value * 1e6);
    return buf;
}

// Prints the flow's line and, when scripts/bench runs the program (KW_BENCH_TABLE
// names a file), appends it to that file as one tab-separated row: what, ours,
// reference, target, limit, unit. A flow whose two sides did not both run is
// printed as not measured.
inline void reportFlow(const Flow &f)
{
    const bool measured = f.ours > 0 && (f.reference > 0 || f.limit > 0);
    if (!measured) {
        std::printf("  %s: not measured\n", f.what.c_str());
    } else if (f.reference > 0) {
        std::string goal;
        if (f.target > 0) {
            char buf[80];
            std::snprintf(buf, sizeof buf, "; target at most %.2f: %s", f.target,
                          f.ours / f.reference <= f.target ? "met" : "MISSED");
            goal = buf;
        }
        std::printf("  %s: ours %s, reference %s, ratio %.2f%s\n", f.what.c_str(),
                    formatFigure(f.ours, f.unit).c_str(), formatFigure(f.reference, f.unit).c_str(),
                    f.ours / f.reference, goal.c_str());
    } else {
        std::printf("  %s: %s (limit %s: %s)\n", f.what.c_str(), formatFigure(f.ours, f.unit).c_str(),
                    formatFigure(f.limit, f.unit).c_str(), f.ours <= f.limit ? "met" : "MISSED");
    }
    std::fflush(stdout);
    const char *table = std::getenv("KW_BENCH_TABLE");
    if (!table || !*table)
        return;
    if (std::FILE *out = std::fopen(table, "a")) {
        std::string what = f.what;
        for (char &c : what)
            if (c == '\t' || c == '\n')
                c = ' ';
        std::fprintf(out, "%s\t%.9g\t%.9g\t%g\t%.9g\t%s\n", what.c_str(), measured ? f.ours : 0.0,
                     f.reference, f.target, f.limit, f.unit.c_str());
        std::fclose(out);
    }
}

inline void reportFlows(std::initializer_list<Flow> flows)
{
    for (const Flow &f : flows)
        reportFlow(f);
}

// A flow between two benchmark runs of this program (run names or their beginnings,
// as for timeOf), timed by real seconds per iteration.
struct RunFlow
{
    const char *what;
    const char *ours;
    const char *reference;
    double target = 0;
};

inline void reportRunFlows(const RatioReporter &reporter, std::initializer_list<RunFlow> flows)
{
    for (const RunFlow &f : flows)
        reportFlow({f.what, timeOf(reporter.perIteration, f.ours), timeOf(reporter.perIteration, f.reference),
                    f.target});
}

// The round (ours and the reference's time) whose ratio is the median of the rounds' ratios:
// a round compares two flows run one right after the other, so a busy moment of the machine
// weighs on both sides of it. Zeros without rounds.
inline std::pair<double, double> medianRound(const std::vector<double> &ours, const std::vector<double> &reference)
{
    std::vector<size_t> order(std::min(ours.size(), reference.size()));
    if (order.empty())
        return {0.0, 0.0};
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return ours[a] / reference[a] < ours[b] / reference[b]; });
    const size_t m = order[order.size() / 2];
    return {ours[m], reference[m]};
}

// Times of two flows measured in alternated rounds: ours, then the reference, `rounds` times.
// `ours` and `reference` run one round each and return its seconds (per item when a round
// repeats the flow). Report the median round through reportFlow.
struct AlternatedRounds
{
    std::vector<double> ours, reference;

    template <class Ours, class Reference>
    static AlternatedRounds run(int rounds, Ours &&oursRound, Reference &&referenceRound)
    {
        AlternatedRounds r;
        for (int i = 0; i < rounds; ++i) {
            r.ours.push_back(oursRound());
            r.reference.push_back(referenceRound());
        }
        return r;
    }
    std::pair<double, double> median() const { return medianRound(ours, reference); }
    // One line per round: both times and their ratio.
    void print() const
    {
        for (size_t i = 0; i < ours.size() && i < reference.size(); ++i)
            std::printf("  round %zu: ours %s, reference %s, ratio %.2f\n", i + 1,
                        formatFigure(ours[i], "s").c_str(), formatFigure(reference[i], "s").c_str(),
                        ours[i] / reference[i]);
    }
};

using RunPair = std::pair<const char *, const char *>;

// One line "  ours / reference = ratio" per pair whose two sides both ran; each pair
// also goes to the summary table of scripts/bench (in the runs' own time unit, no target).
// New programs use reportRunFlows, which names the flow and its target.
inline void printRatios(const std::map<std::string, double> &times, std::initializer_list<RunPair> pairs,
                        int oursWidth, int refWidth, int precision = 2)
{
    for (const auto &[ours, ref] : pairs) {
        const double a = timeOf(times, ours), b = timeOf(times, ref);
        if (a > 0 && b > 0)
            std::printf("  %-*s / %-*s = %.*f\n", oursWidth, ours, refWidth, ref, precision, a / b);
        const char *table = std::getenv("KW_BENCH_TABLE");
        if (table && *table && a > 0 && b > 0)
            if (std::FILE *out = std::fopen(table, "a")) {
                std::fprintf(out, "%s / %s\t%.9g\t%.9g\t0\t0\tunits\n", ours, ref, a, b);
                std::fclose(out);
            }
    }
}

// Resident-set peak of this process so far.
inline void printPeakMemory()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak memory of the run: %.1f MB\n", ru.ru_maxrss / 1024.0);
}

// Wall-clock seconds taken by f().
template <class F>
double secondsOf(F &&f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs `program` with `interpreter` and reads one number per line of its output: the
// seconds of each round as the interpreter measured them; nothing when it failed.
inline std::optional<std::vector<double>> interpreterRoundTimes(const QString &interpreter, const QStringList &arguments)
{
    QProcess p;
    p.start(interpreter, arguments);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    std::vector<double> result;
    for (const QByteArray &line : p.readAllStandardOutput().trimmed().split('\n'))
        result.push_back(line.toDouble());
    return result;
}

// Runs `work()`, defined by the Python source `code`, `rounds` times in one python3
// process and returns the seconds of each round as the interpreter measured them;
// nothing when python3 could not run the code. `interpreter` chooses another python
// (the system one, for modules installed as Debian packages).
inline std::optional<std::vector<double>> pythonRoundTimes(const QString &code, int rounds,
                                                          const QString &interpreter = QStringLiteral("python3"))
{
    const QString program = code
                            + QStringLiteral("import time\nfor _ in range(%1):\n"
                                             "    t = time.perf_counter()\n    work()\n"
                                             "    print(time.perf_counter() - t)\n")
                                  .arg(rounds);
    return interpreterRoundTimes(interpreter, {QStringLiteral("-c"), program});
}

// The same for Lua 5.4: `code` defines the global function work(); the rounds are timed
// with os.clock (processor time of the interpreter, which does nothing else).
inline std::optional<std::vector<double>> luaRoundTimes(const QString &code, int rounds)
{
    const QString program = code
                            + QStringLiteral("\nfor _ = 1, %1 do\n"
                                             "  local t = os.clock()\n  work()\n"
                                             "  print(string.format('%.9f', os.clock() - t))\n"
                                             "end\n")
                                  .arg(rounds);
    return interpreterRoundTimes(QStringLiteral("lua5.4"), {QStringLiteral("-e"), program});
}

// A python3 or lua5.4 process that keeps `work()` loaded and runs one round each time it
// is asked, so that a benchmark can alternate its own rounds with the interpreter's and
// both meet the same load on the machine. Each round's seconds are measured inside the
// interpreter (Lua: processor time, as luaRoundTimes). A failed start or round gives
// nothing; the process ends with the object.
class InterpreterRounds
{
public:
    // `interpreter` chooses another python (the system one, for modules installed as
    // Debian packages).
    static std::unique_ptr<InterpreterRounds> python(const QString &code,
                                                     const QString &interpreter = QStringLiteral("python3"))
    {
        return start(interpreter,
                     {QStringLiteral("-c"),
                      code
                          + QStringLiteral("import sys, time\nwhile sys.stdin.readline():\n"
                                           "    t = time.perf_counter()\n    work()\n"
                                           "    print(time.perf_counter() - t, flush=True)\n")});
    }
    static std::unique_ptr<InterpreterRounds> lua(const QString &code)
    {
        return start(QStringLiteral("lua5.4"),
                     {QStringLiteral("-e"),
                      code
                          + QStringLiteral("\nwhile io.read('l') do\n"
                                           "  local t = os.clock()\n  work()\n"
                                           "  io.write(string.format('%.9f\\n', os.clock() - t))\n  io.flush()\n"
                                           "end\n")});
    }
    ~InterpreterRounds()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    std::optional<double> round()
    {
        if (m_process.state() != QProcess::Running || m_process.write("\n") != 1)
            return std::nullopt;
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(600000))
                return std::nullopt;
        bool ok = false;
        const double seconds = m_process.readLine().trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
        return seconds;
    }

private:
    static std::unique_ptr<InterpreterRounds> start(const QString &program, const QStringList &arguments)
    {
        std::unique_ptr<InterpreterRounds> r(new InterpreterRounds);
        r->m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        r->m_process.start(program, arguments);
        if (!r->m_process.waitForStarted(30000))
            return nullptr;
        return r;
    }
    InterpreterRounds() = default;
    QProcess m_process;
};

} // namespace kw::bench
