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
#include <cmath>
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

// The figure of a side that did not run. A flow's figure of 0 means the same, except
// in a flow that names the resolution of its clock (Flow::resolution): there 0 is a
// side that ran and cost less than one step of that clock.
inline constexpr double notRun = -1;

// One measured flow: what is timed, our figure and the reference's (seconds unless
// `unit` names another unit) and the target, the largest ratio ours / reference that
// meets it (0 when the flow has none). A flow without a reference (`reference` 0)
// compares our figure with `limit` instead, in the same unit.
//
// `resolution` is the step of the clock the figures are read from, when a side that
// ran can cost less than one step and so read 0: the CPU time of another process as
// /proc counts it (whole clock ticks, 10 ms), the growth of a peak of memory in kB,
// os.clock of Lua (microseconds). Such a figure is reported as "below <resolution>",
// and only notRun marks a side that did not run. 0: the clock always sees a side
// that ran (nanosecond timers), and 0 means that it did not.
struct Flow
{
    std::string what;
    double ours = 0;
    double reference = 0;
    double target = 0;
    double limit = 0;
    std::string unit = "s";
    double resolution = 0;
};

// What a figure of a flow says about its side.
enum class SideState { NotRun, BelowResolution, Measured };

inline SideState sideState(double figure, double resolution)
{
    if (!(figure >= 0) || (figure == 0 && resolution <= 0))
        return SideState::NotRun;  // negative, NaN, or 0 from a clock that sees every run
    return figure < resolution ? SideState::BelowResolution : SideState::Measured;
}

// A figure for people: seconds in s, ms, us or ns; other units as they are. A figure
// that is not 0 never prints as 0.
inline std::string formatFigure(double value, const std::string &unit)
{
    char buf[64];
    if (unit != "s") {
        if (value == 0 || std::abs(value) >= 0.05)
            std::snprintf(buf, sizeof buf, "%.1f %s", value, unit.c_str());
        else
            std::snprintf(buf, sizeof buf, "%.2g %s", value, unit.c_str());
    } else if (value >= 1) {
        std::snprintf(buf, sizeof buf, "%.2f s", value);
    } else if (value >= 1e-3) {
        std::snprintf(buf, sizeof buf, "%.1f ms", value * 1e3);
    } else if (value >= 1e-6 || value == 0) {
        std::snprintf(buf, sizeof buf, "%.2f us", value * 1e6);
    } else if (value >= 5e-11) {
        std::snprintf(buf, sizeof buf, "%.1f ns", value * 1e9);
    } else {
        std::snprintf(buf, sizeof buf, "%.2g ns", value * 1e9);
    }
    return buf;
}

// One side of a flow for people: its figure, "below <resolution>" or "did not run".
inline std::string formatSide(double figure, double resolution, const std::string &unit)
{
    switch (sideState(figure, resolution)) {
    case SideState::NotRun:
        return "did not run";
    case SideState::BelowResolution:
        return "below " + formatFigure(resolution, unit);
    case SideState::Measured:
        break;
    }
    return formatFigure(figure, unit);
}

// Prints the flow's line and, when scripts/bench runs the program (KW_BENCH_TABLE
// names a file), appends it to that file as one tab-separated row: what, ours,
// reference, target, limit, unit, resolution; a side that did not run is written
// as -1, one below the resolution as 0. A flow whose two sides did not both run is
// printed as not measured. Where a side is below the resolution, the ratio is known
// only as a bound, and the target is met or missed only when that bound says so.
inline void reportFlow(const Flow &f)
{
    const SideState ours = sideState(f.ours, f.resolution);
    const SideState reference = f.reference == 0 && f.limit > 0 ? SideState::NotRun
                                                                  : sideState(f.reference, f.resolution);
    const bool withReference = reference != SideState::NotRun;
    const bool measured = ours != SideState::NotRun && (withReference || f.limit > 0);
    const std::string oursText = formatSide(f.ours, f.resolution, f.unit);
    if (!measured) {
        std::printf("  %s: not measured (ours: %s; reference: %s)\n", f.what.c_str(), oursText.c_str(),
                    f.limit > 0 && f.reference == 0 ? "none" : formatSide(f.reference, f.resolution, f.unit).c_str());
    } else if (withReference) {
        // The ratio, or the bound it lies below ('<') or above ('>'), or nothing ('?').
        char relation = '=';
        double ratio = 0;
        if (ours == SideState::Measured && reference == SideState::Measured) {
            ratio = f.ours / f.reference;
        } else if (ours == SideState::BelowResolution && reference == SideState::Measured) {
            relation = '<';
            ratio = f.resolution / f.reference;
        } else if (ours == SideState::Measured && reference == SideState::BelowResolution) {
            relation = '>';
            ratio = f.ours / f.resolution;
        } else {
            relation = '?';
        }
        std::string goal;
        if (f.target > 0) {
            const char *verdict = "cannot tell (a side is below the resolution)";
            if (relation == '=')
                verdict = ratio <= f.target ? "met" : "MISSED";
            else if (relation == '<' && ratio <= f.target)
                verdict = "met";
            else if (relation == '>' && ratio > f.target)
                verdict = "MISSED";
            char buf[120];
            std::snprintf(buf, sizeof buf, "; target at most %.2f: %s", f.target, verdict);
            goal = buf;
        }
        char ratioText[48];
        if (relation == '?')
            std::snprintf(ratioText, sizeof ratioText, "unknown");
        else if (relation == '=')
            std::snprintf(ratioText, sizeof ratioText, "%.2f", ratio);
        else
            std::snprintf(ratioText, sizeof ratioText, "%s %.2f", relation == '<' ? "below" : "above", ratio);
        std::printf("  %s: ours %s, reference %s, ratio %s%s\n", f.what.c_str(), oursText.c_str(),
                    formatSide(f.reference, f.resolution, f.unit).c_str(), ratioText, goal.c_str());
    } else {
        const char *verdict = ours == SideState::Measured ? (f.ours <= f.limit ? "met" : "MISSED")
                                                          : (f.resolution <= f.limit ? "met" : "cannot tell");
        std::printf("  %s: %s (limit %s: %s)\n", f.what.c_str(), oursText.c_str(),
                    formatFigure(f.limit, f.unit).c_str(), verdict);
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
        const auto written = [&](double figure, SideState state) {
            return state == SideState::NotRun ? notRun : state == SideState::BelowResolution ? 0.0 : figure;
        };
        std::fprintf(out, "%s\t%.9g\t%.9g\t%g\t%.9g\t%s\t%.9g\n", what.c_str(), written(f.ours, ours),
                     f.reference == 0 && f.limit > 0 ? 0.0 : written(f.reference, reference), f.target, f.limit,
                     f.unit.c_str(), f.resolution);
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
                std::fprintf(out, "%s / %s\t%.9g\t%.9g\t0\t0\tunits\t0\n", ours, ref, a, b);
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
