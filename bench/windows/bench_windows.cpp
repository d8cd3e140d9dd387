// A long operation of 100,000 steps that reports progress and polls for a
// stop on every step, with its wait window visible, against the same loop
// without a wait window. Each step does a little work of its own (reading one
// price-list line), as the program's loaders do. The ratio is printed.
#include "core/kwWaitUnit1.h"
#include "support/BenchSupport.h"

#include <QApplication>
#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

const int kSteps = kw::bench::sized(100000, 2000);

// The work of one step: split a line and add up its amount.
double oneStep(int i)
{
    const QString line = QStringLiteral("4601234%1;Товар %1;шт;%1.50").arg(i);
    const QStringList parts = line.split(QLatin1Char(';'));
    return parts.value(3).toDouble();
}

void BM_LoopWithWaitWindow(benchmark::State &state)
{
    TMyWait wait(QStringLiteral("Загрузка прайс-листа"), nullptr, nullptr, true);
    wait.SetProgressBounds(0, kSteps);
    QApplication::processEvents();
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kSteps; ++i) {
            sum += oneStep(i);
            wait.SetProgressBarPosition(i);
            if (wait.CheckStop())
                break;
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_LoopWithoutWindow(benchmark::State &state)
{
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kSteps; ++i)
            sum += oneStep(i);
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(BM_LoopWithWaitWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kw::bench::minTime(2.0));
BENCHMARK(BM_LoopWithoutWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kw::bench::minTime(2.0));

}  // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nwith / without the wait window, real time:\n");
    kw::bench::reportRunFlows(reporter, {{"100,000 CheckStop steps with a visible wait window (without)",
                                          "BM_LoopWithWaitWindow/", "BM_LoopWithoutWindow/", 1.5}});
    benchmark::Shutdown();
    return 0;
}
