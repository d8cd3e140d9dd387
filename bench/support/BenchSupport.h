// Helpers shared by the benchmark programs: a console reporter that keeps the time
// of every run, the ratio lines printed at the end, the peak memory of the process,
// a wall-clock timer and the CPython and Lua sides of the script comparisons.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kw::bench {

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

using RunPair = std::pair<const char *, const char *>;

// One line "  ours / reference = ratio" per pair whose two sides both ran.
inline void printRatios(const std::map<std::string, double> &times, std::initializer_list<RunPair> pairs,
                        int oursWidth, int refWidth, int precision = 2)
{
    for (const auto &[ours, ref] : pairs) {
        const double a = timeOf(times, ours), b = timeOf(times, ref);
        if (a > 0 && b > 0)
            std::printf("  %-*s / %-*s = %.*f\n", oursWidth, ours, refWidth, ref, precision, a / b);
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

} // namespace kw::bench
