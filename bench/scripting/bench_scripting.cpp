// The four dialects of the script engine and CPython on the same programs, in one run:
// a counting loop, string building, recursion and an array sum. Every dialect runs the
// same work through its own front end; only Execute of the compiled script is timed
// (python3: the work function, timed inside the interpreter). The summary prints, per
// program, each dialect's time against the Pascal front end (the goal: within 1.2) and
// against CPython, from the fastest of ten runs of each side, then each dialect against
// the Pascal front end in CPU time (medians of the runs), which other work on a busy
// machine disturbs far less.

#include "platform/script/CFamilyFrontEnd.h"
#include "platform/script/fsScript.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>
#include <algorithm>
#include <time.h>

namespace {

const char *const kDialects[] = {"PascalScript", "C++Script", "JScript", "BasicScript"};

struct Work
{
    const char *name;
    const char *text[4];   // in the order of kDialects
    const char *python;
};

const Work kWork[] = {
    {"loop",
     {"var i, s: Integer; begin s := 0; for i := 1 to 3000000 do s := (s + i * 3) mod 1000003; end.",
      "int i, s; { s = 0; for (i = 1; i <= 3000000; i++) s = (s + i * 3) % 1000003; }",
      "var i, s = 0; for (i = 1; i <= 3000000; i++) s = (s + i * 3) % 1000003;",
      "Dim i, s As Integer\ns = 0\nFor i = 1 To 3000000\n  s = (s + i * 3) Mod 1000003\nNext"},
     "def work():\n    s = 0\n    for i in range(1, 3000001):\n        s = (s + i * 3) % 1000003\n"},
    {"strings",
     {"var i: Integer; s: string; begin s := ''; for i := 1 to 300000 do s := s + IntToStr(i mod 10); "
      "if Length(s) <> 300000 then raise Exception.Create('length'); end.",
      "int i; string s; { s = \"\"; for (i = 1; i <= 300000; i++) s = s + IntToStr(i % 10); "
      "if (Length(s) != 300000) throw \"length\"; }",
      "var i, s = \"\"; for (i = 1; i <= 300000; i++) s = s + IntToStr(i % 10); "
      "if (Length(s) != 300000) throw \"length\";",
      "Dim i As Integer, s As String\ns = \"\"\nFor i = 1 To 300000\n  s = s + IntToStr(i Mod 10)\nNext\n"
      "If Length(s) <> 300000 Then Throw \"length\""},
     "def work():\n    s = ''\n    for i in range(1, 300001):\n        s = s + str(i % 10)\n    assert len(s) == 300000\n"},
    {"fib",
     {"function Fib(n: Integer): Integer; begin if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2); end;\n"
      "begin if Fib(25) <> 75025 then raise Exception.Create('fib'); end.",
      "int Fib(int n) { if (n < 2) return n; return Fib(n - 1) + Fib(n - 2); }\n"
      "{ if (Fib(25) != 75025) throw \"fib\"; }",
      "function Fib(n) { if (n < 2) return n; return Fib(n - 1) + Fib(n - 2); }\n"
      "if (Fib(25) != 75025) throw \"fib\";",
      "Function Fib(n As Integer) As Integer\n  If n < 2 Then\n    Fib = n\n  Else\n    Fib = Fib(n - 1) + Fib(n - 2)\n"
      "  End If\nEnd Function\nIf Fib(25) <> 75025 Then Throw \"fib\""},
     "def fib(n):\n    if n < 2:\n        return n\n    return fib(n - 1) + fib(n - 2)\n"
     "def work():\n    assert fib(25) == 75025\n"},
    {"array_sum",
     {"var a: array[0..99999] of Integer; i, k, s: Integer; begin for i := 0 to 99999 do a[i] := i mod 100; "
      "s := 0; for k := 1 to 10 do for i := 0 to 99999 do s := s + a[i]; "
      "if s <> 49500000 then raise Exception.Create('sum'); end.",
      "int a[100000]; int i, k, s; { for (i = 0; i <= 99999; i++) a[i] = i % 100; s = 0; "
      "for (k = 1; k <= 10; k++) for (i = 0; i <= 99999; i++) s = s + a[i]; if (s != 49500000) throw \"sum\"; }",
      "var a = VarArrayCreate([0, 99999], varInteger); var i, k, s; for (i = 0; i <= 99999; i++) a[i] = i % 100; "
      "s = 0; for (k = 1; k <= 10; k++) for (i = 0; i <= 99999; i++) s = s + a[i]; if (s != 49500000) throw \"sum\";",
      "Dim a(99999) As Integer\nDim i, k, s As Integer\nFor i = 0 To 99999\n  a(i) = i Mod 100\nNext\ns = 0\n"
      "For k = 1 To 10\n  For i = 0 To 99999\n    s = s + a(i)\n  Next\nNext\nIf s <> 49500000 Then Throw \"sum\""},
     "def work():\n    a = [0] * 100000\n    for i in range(100000):\n        a[i] = i % 100\n    s = 0\n"
     "    for k in range(10):\n        for i in range(100000):\n            s = s + a[i]\n    assert s == 49500000\n"},
};

kw::bench::BestTimes g_best;   // "<dialect>/<work>" -> fastest seconds
// "<dialect>/<work>" -> this thread's CPU seconds of each run: other work on the machine
// stretches wall time far more than CPU time, so the medians of these back the ratios
std::map<std::string, std::vector<double>> g_cpu;

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double cpuMedian(const std::string &key)
{
    const auto it = g_cpu.find(key);
    if (it == g_cpu.end() || it->second.empty())
        return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_Dialect(benchmark::State &state, int dialect, const Work *w)
{
    kw::script::registerExtraDialects();
    TfsScript script;
    script.AddRTTI();
    script.SyntaxType = QString::fromLatin1(kDialects[dialect]);
    script.Lines = QString::fromUtf8(w->text[dialect]).split(QLatin1Char('\n'));
    if (!script.Compile()) {
        state.SkipWithError(QString(script.ErrorPos + QStringLiteral(" ") + script.ErrorMsg).toStdString().c_str());
        return;
    }
    const std::string key = std::string(kDialects[dialect]) + "/" + w->name;
    for (auto _ : state) {
        const double c0 = threadCpuSeconds();
        const double dt = kw::bench::secondsOf([&] { script.Execute(); });
        g_cpu[key].push_back(threadCpuSeconds() - c0);
        if (!script.ErrorMsg.isEmpty()) {
            state.SkipWithError(script.ErrorMsg.toStdString().c_str());
            return;
        }
        state.SetIterationTime(dt);
        g_best.record(key, dt);
    }
}

void BM_Python(benchmark::State &state, const Work *w)
{
    const auto times = kw::bench::pythonRoundTimes(QString::fromUtf8(w->python), int(kw::bench::iterations(10)));
    if (!times) {
        state.SkipWithError("python3 failed");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        const double dt = (*times)[size_t(n++) % times->size()];
        state.SetIterationTime(dt);
        g_best.record(std::string("CPython/") + w->name, dt);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (const Work &w : kWork) {
        for (int d = 0; d < 4; ++d)
            benchmark::RegisterBenchmark((std::string(kDialects[d]) + "/" + w.name).c_str(), BM_Dialect, d, &w)
                ->UseManualTime()->Iterations(kw::bench::iterations(10))->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("CPython/") + w.name).c_str(), BM_Python, &w)
            ->UseManualTime()->Iterations(kw::bench::iterations(10))->Unit(benchmark::kMillisecond);
    }
    kw::bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Fastest run of each: every other dialect against PascalScript, PascalScript against CPython.
    std::printf("\ndialect / PascalScript and PascalScript / CPython, fastest run of each:\n");
    for (const Work &w : kWork) {
        const double pas = g_best(std::string("PascalScript/") + w.name);
        for (int d = 0; d < 4; ++d) {
            if (std::string(kDialects[d]) == "PascalScript")
                continue;
            kw::bench::reportFlow({std::string(kDialects[d]) + " program " + w.name + " (the same in PascalScript)",
                                   g_best(std::string(kDialects[d]) + "/" + w.name), pas, 1.2});
        }
        kw::bench::reportFlow({std::string("PascalScript program ") + w.name + " (the same in CPython)", pas,
                               g_best(std::string("CPython/") + w.name)});
    }
    std::printf("\ndialect / PascalScript in this thread's CPU time, medians of the runs:\n");
    for (const Work &w : kWork) {
        const double pas = cpuMedian(std::string("PascalScript/") + w.name);
        for (int d = 1; d < 4; ++d)
            if (const double x = cpuMedian(std::string(kDialects[d]) + "/" + w.name); x > 0 && pas > 0)
                std::printf("  %-10s %-10s %8.2f ms %8.2f ms  %.2f\n", kDialects[d], w.name, x * 1000, pas * 1000, x / pas);
    }
    return 0;
}
