// Downloads a 300 MB file from nginx on loopback over HTTPS with
// TWebFileDownloader (a progress handler, no window) and the same with
// `curl -o` in the same run; prints our time over curl's.
#include "net/WebFileDownloader.h"
#include "support/BenchSupport.h"
#include "support/HttpsService.h"
#include "support/PrivateHome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// This one number sets the size of the served file, the progress total expected from our
// downloader, the size check on disk and the throughput figure, so all four agree whatever size is
// chosen.
const qint64 kBytes = kw::bench::sized<qint64>(300LL * 1000 * 1000, 2LL * 1000 * 1000);

// Holds the folder that receives the downloads together with the running web service. It is
// returned by value from the initialiser in server(), so its members must be movable.
struct Server
{
    QTemporaryDir dir;
    std::unique_ptr<kw::test::HttpsService> web;
};

// The first call creates the service, and later calls return the same object, which lives until
// the process exits. Both benchmarks thus fetch from one nginx instance.
Server &server()
{
    static Server s = [] {
        Server x;
        x.web = std::make_unique<kw::test::HttpsService>(kw::test::HttpsService::Scheme::Https,
                                                         kw::test::HttpsService::Engine::Nginx);
        // The file is registered with empty content and then stretched with resize(), which avoids
        // building a buffer of kBytes in memory. The added bytes read as zeros.
        QFile f(x.web->serveFile(QStringLiteral("big.bin"), QByteArray()));
        if (!f.open(QIODevice::WriteOnly) || !f.resize(kBytes)) {
            std::fprintf(stderr, "cannot make the served file\n");
            std::exit(1);
        }
        f.close();
        if (!x.web->start()) {
            std::fprintf(stderr, "cannot start nginx: %s\n", qPrintable(x.web->errorString()));
            std::exit(1);
        }
        return x;
    }();
    return s;
}

QString target() { return server().dir.filePath(QStringLiteral("download.bin")); }
QString url() { return server().web->baseUrl() + QStringLiteral("/big.bin"); }

// QFileInfo reports size 0 for a missing file, so a download that left nothing behind fails here
// too. Removing the file matters because both benchmarks write to the same path.
void checkSize(benchmark::State &state)
{
    if (QFileInfo(target()).size() != kBytes)
        state.SkipWithError("the downloaded file has the wrong size");
    QFile::remove(target());
}

void BM_WebDownloaderOurs(benchmark::State &state)
{
    for (auto _ : state) {
        // Each round starts without a partial file or its record.
        state.PauseTiming();
        QDir(TWebFileDownloader::TempFolder()).removeRecursively();
        QFile::remove(TWebFileDownloader::SettingsFileName());
        state.ResumeTiming();
        TWebFileDownloader d(url(), target(), false);
        // Our downloader gets the same CA file that curl gets through --cacert, and it has to be
        // set before GetFile() connects.
        d.CAFile = server().web->caFile();
        qint64 seen = 0;
        d.OnDownloadProgress = [&seen](QObject *, qint64, qint64 Done, bool &) { seen = Done; };
        try {
            // Success needs both a true result and a last progress report equal to kBytes, so a
            // handler that is not told of the final byte fails the round.
            if (!d.GetFile() || seen != kBytes) {
                state.SkipWithError("the download did not finish");
                break;
            }
        } catch (const kw::Exception &e) {
            state.SkipWithError(qPrintable(e.message()));
            break;
        }
        // The check and the deletion stay out of the measured time. The downloader itself is
        // destroyed at the end of the round, after timing has resumed.
        state.PauseTiming();
        checkSize(state);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_WebDownloaderCurl(benchmark::State &state)
{
    for (auto _ : state) {
        QProcess curl;
        // With -f an HTTP error gives a non-zero exit code instead of a saved error page. Starting
        // the curl process is part of the measured time.
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--cacert"),
                                            server().web->caFile(), QStringLiteral("-o"), target(), url()});
        // The wait of -1 has no time limit; it returns false if curl could not be started.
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

// Real time is needed because curl works in a child process, whose CPU time is not this thread's.
// Fixing the iterations adds a suffix to the benchmark name, which is why main() looks the results
// up by a prefix ending in a slash.
BENCHMARK(BM_WebDownloaderOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));
BENCHMARK(BM_WebDownloaderCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));

}  // namespace

int main(int argc, char **argv)
{
    // The partial files and their records go to a home of the run's own.
    const kw::test::PrivateHome home;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours (TWebFileDownloader with a progress handler) / curl -o, real time:\n");
    kw::bench::reportRunFlows(reporter, {{"300 MB over HTTPS from nginx on loopback to a file (curl -o)",
                                          "BM_WebDownloaderOurs/", "BM_WebDownloaderCurl/", 1.2}});
    benchmark::Shutdown();
    return 0;
}
