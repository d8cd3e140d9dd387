// Downloads 200 MB from the loopback test server (plain HTTP and HTTPS) into a
// result file with TkwHTTPSend showing its wait window (offscreen), and the same
// with `curl -o` in the same run; prints our time over curl's.
#include "core/kwHTTPSend.h"
#include "core/kwWaitUnit1.h"
#include "support/BenchSupport.h"
#include "support/HttpsService.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Decimal megabytes: 200 * 1000 * 1000 is 200,000,000 bytes. The servers send this size and
// checkSize() expects it.
const qint64 kBytes = kw::bench::sized<qint64>(200LL * 1000 * 1000, 2LL * 1000 * 1000);

struct Servers
{
    // Members are destroyed in reverse order, so both services are gone before the folder with the
    // downloads is deleted.
    QTemporaryDir dir;
    std::unique_ptr<kw::test::HttpsService> plain;
    std::unique_ptr<kw::test::HttpsService> tls;
};

Servers &servers()
{
    // The first call starts both servers, even when the run uses one of them, and later calls
    // share them. If either cannot start, the program ends with exit code 1 instead of producing a
    // comparison.
    static Servers s = [] {
        Servers x;
        x.plain = std::make_unique<kw::test::HttpsService>(kw::test::HttpsService::Scheme::Http);
        x.tls = std::make_unique<kw::test::HttpsService>();
        for (auto *service : {x.plain.get(), x.tls.get()}) {
            if (!service->start()) {
                std::fprintf(stderr, "cannot start the test server: %s\n", qPrintable(service->errorString()));
                std::exit(1);
            }
            service->setBigSize(kBytes);
        }
        return x;
    }();
    return s;
}

// All the benchmarks download to this one path, which works because they run one after another and
// checkSize() removes the file each time.
QString target() { return servers().dir.filePath(QStringLiteral("download.bin")); }

void checkSize(benchmark::State &state)
{
    // A missing file reports size 0, so a download that wrote nothing fails here as well.
    if (QFileInfo(target()).size() != kBytes)
        state.SkipWithError("the downloaded file has the wrong size");
    // Removed even after a mismatch, so the next round creates its own file and cannot be judged
    // by an old one.
    QFile::remove(target());
}

void ours(benchmark::State &state, kw::test::HttpsService *service)
{
    // One window serves all rounds and is shown before the loop, so the time covers updating it
    // but not creating it.
    TMyWait wait(QStringLiteral("Загрузка"), nullptr, nullptr, true);
    wait.SHOW();
    for (auto _ : state) {
        // A new client object each round, as curl gets a new process each round.
        TkwHTTPSend http;
        // The counterpart of curl's --cacert below: both clients are given the test server's CA
        // file, for plain HTTP too.
        http.CAFile = service->caFile();
        http.SetWaitForm(&wait);
        http.UseContentSize = true;
        http.ResultFileName = target();
        if (!http.HTTPMethod(QStringLiteral("GET"), service->baseUrl() + QStringLiteral("/big/"))) {
            state.SkipWithError(qPrintable(http.MethodResultText()));
            break;
        }
        // The size check and the file removal are kept out of the measured time on both sides.
        state.PauseTiming();
        checkSize(state);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void reference(benchmark::State &state, kw::test::HttpsService *service)
{
    for (auto _ : state) {
        QProcess curl;
        // With -f curl turns an HTTP error status into a non-zero exit code instead of saving the
        // error page as a result; -s keeps its progress meter quiet.
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--cacert"),
                                            service->caFile(), QStringLiteral("-o"), target(),
                                            service->baseUrl() + QStringLiteral("/big/")});
        // The -1 waits without a time limit. A curl that cannot be started also makes
        // waitForFinished() return false, so it lands in the same branch. Starting the process is
        // part of the measured time.
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0) {
            state.SkipWithError("curl failed");
            break;
        }
        state.PauseTiming();
        checkSize(state);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

// The servers() argument is evaluated before the measuring loop, so starting them is not timed.
void BM_HttpOurs(benchmark::State &state) { ours(state, servers().plain.get()); }
void BM_HttpCurl(benchmark::State &state) { reference(state, servers().plain.get()); }
void BM_HttpsOurs(benchmark::State &state) { ours(state, servers().tls.get()); }
void BM_HttpsCurl(benchmark::State &state) { reference(state, servers().tls.get()); }

// Wall-clock time is what can be compared here, since curl does its work in another process whose
// CPU time is not counted in this one.
BENCHMARK(BM_HttpOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));
BENCHMARK(BM_HttpCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));
BENCHMARK(BM_HttpsOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));
BENCHMARK(BM_HttpsCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));

}  // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which picks the platform as it is constructed; offscreen lets
    // the wait window be shown without a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours (TkwHTTPSend with its wait window) / curl -o, real time:\n");
    // The prefixes pair each of our runs with the curl run of the same scheme, so HTTP and HTTPS
    // get separate ratios.
    kw::bench::reportRunFlows(reporter,
                              {{"200 MB over HTTP from loopback to a result file (curl -o)", "BM_HttpOurs/",
                                "BM_HttpCurl/", 1.2},
                               {"200 MB over HTTPS from loopback to a result file (curl -o)", "BM_HttpsOurs/",
                                "BM_HttpsCurl/", 1.2}});
    benchmark::Shutdown();
    return 0;
}
