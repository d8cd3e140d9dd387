// The script engine against CPython on the same small programs, in the same run:
// a counting loop, string building, recursion and an array sum. Each side times only
// the work (the engine: Execute of a compiled script; python3: the function call
// measured inside the interpreter). At the end the ratios engine/CPython are printed
// (below 1 means the engine is faster), from the best run of each side, which is the
// one least disturbed by other work on the machine. Also measured: creating an engine object
// with every registered module.

#include "platform/script/fsScript.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

namespace {

struct Program
{
    const char *name;
    const char *pascal;
    const char *python;
};

const Program programs[] = {
    {"loop",
     "var i, s: Integer; begin s := 0; for i := 1 to 3000000 do s := (s + i * 3) mod 1000003; end.",
     "def work():\n"
     "    s = 0\n"
     "    for i in range(1, 3000001):\n"
     "        s = (s + i * 3) % 1000003\n"
     "    return s\n"},
    {"strings",
     "var i: Integer; s: string; begin s := ''; for i := 1 to 300000 do s := s + IntToStr(i mod 10); "
     "if Length(s) <> 300000 then raise Exception.Create('length'); end.",
     "def work():\n"
     "    s = ''\n"
     "    for i in range(1, 300001):\n"
     "        s = s + str(i % 10)\n"
     "    assert len(s) == 300000\n"},
    {"fib",
     "function Fib(n: Integer): Integer; begin if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2); end;\n"
     "begin if Fib(25) <> 75025 then raise Exception.Create('fib'); end.",
     "def fib(n):\n"
     "    if n < 2:\n"
     "        return n\n"
     "    return fib(n - 1) + fib(n - 2)\n"
     "def work():\n"
     "    assert fib(25) == 75025\n"},
    {"array_sum",
     "var a: array[0..99999] of Integer; i, k, s: Integer; begin for i := 0 to 99999 do a[i] := i mod 100; "
     "s := 0; for k := 1 to 10 do for i := 0 to 99999 do s := s + a[i]; if s <> 49500000 then raise Exception.Create('sum'); end.",
     "def work():\n"
     "    a = [0] * 100000\n"
     "    for i in range(100000):\n"
     "        a[i] = i % 100\n"
     "    s = 0\n"
     "    for k in range(10):\n"
     "        for i in range(100000):\n"
     "            s = s + a[i]\n"
     "    assert s == 49500000\n"},
};

std::map<std::string, double> g_engine, g_python;   // best (least disturbed) seconds per run

void BM_Engine(benchmark::State &state, const Program *p)
{
    TfsScript script;
    script.AddRTTI();
    script.Lines = QString::fromUtf8(p->pascal).split(QLatin1Char('\n'));
    if (!script.Compile()) {
        state.SkipWithError(script.ErrorMsg.toStdString().c_str());
        return;
    }
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        const double dt = kw::bench::secondsOf([&] { script.Execute(); });
        if (!script.ErrorMsg.isEmpty()) {
            state.SkipWithError(script.ErrorMsg.toStdString().c_str());
            return;
        }
        state.SetIterationTime(dt);
        total = n ? std::min(total, dt) : dt;
        ++n;
    }
    if (n)
        g_engine[p->name] = total;
}

void BM_CPython(benchmark::State &state, const Program *p)
{
    // one interpreter per benchmark; it runs the work as often as asked and prints each time
    const auto times = kw::bench::pythonRoundTimes(QString::fromUtf8(p->python), 10);
    if (!times) {
        state.SkipWithError("python3 failed");
        return;
    }
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        const double dt = (*times)[size_t(n) % times->size()];
        state.SetIterationTime(dt);
        total = n ? std::min(total, dt) : dt;
        ++n;
    }
    if (n)
        g_python[p->name] = total;
}

void BM_EngineStartup(benchmark::State &state)
{
    fsGlobalUnit();   // the system library is built once per process
    for (auto _ : state) {
        TfsScript s;
        s.AddRTTI();
        benchmark::DoNotOptimize(&s);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (const Program &p : programs) {
        benchmark::RegisterBenchmark((std::string("Engine/") + p.name).c_str(), BM_Engine, &p)
            ->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("CPython/") + p.name).c_str(), BM_CPython, &p)
            ->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("EngineStartup", BM_EngineStartup)->Unit(benchmark::kMicrosecond);
    {
        // first engine in the process: system library plus modules
        const double ms = kw::bench::secondsOf([] {
                              TfsScript s;
                              s.AddRTTI();
                          })
                          * 1000;
        std::printf("first engine object with all modules: %.2f ms (target: under 20 ms)\n", ms);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nengine / CPython time ratio (below 1.00 = engine faster):\n");
    for (const Program &p : programs) {
        const auto e = g_engine.find(p.name), c = g_python.find(p.name);
        if (e != g_engine.end() && c != g_python.end() && c->second > 0)
            std::printf("  %-10s %.2f  (engine %.1f ms, CPython %.1f ms)\n", p.name, e->second / c->second,
                        e->second * 1000, c->second * 1000);
    }
    return 0;
}
