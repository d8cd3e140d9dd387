// A minimal benchmark that shows the harness works: joining strings through
// QStringBuilder against std::string appends of the same text.
#include "support/BenchSupport.h"

#include <QString>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

static void BM_QStringAppend(benchmark::State &state)
{
    for (auto _ : state) {
        // The string starts empty in each iteration, so the growth of its buffer is part of what
        // is timed, as it is on the std::string side.
        QString s;
        for (int i = 0; i < 1000; ++i)
            s += QStringLiteral("строка;");
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_QStringAppend);

static void BM_StdStringAppend(benchmark::State &state)
{
    for (auto _ : state) {
        std::string s;
        // One piece takes 13 bytes here in UTF-8 and 14 in UTF-16, so the results are close in
        // size: 13,000 against 14,000 bytes.
        for (int i = 0; i < 1000; ++i)
            s += "строка;";
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_StdStringAppend);

int main(int argc, char **argv)
{
    kw::bench::initialize(&argc, argv);
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nQString / std::string, real time:\n");
    // The reporter has collected the runs by now; the second name is the divisor.
    kw::bench::reportRunFlows(reporter, {{"append 1,000 short strings (std::string)", "BM_QStringAppend",
                                          "BM_StdStringAppend"}});
    benchmark::Shutdown();
    return 0;
}
