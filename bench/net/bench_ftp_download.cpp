// Downloads 40 files (400 MB in all) from a loopback FTP server with the FTP
// transfer thread, and the same files with curl (a process a file), in the same run;
// prints our time over curl's.
#include "net/kwFTPThread.h"
#include "support/BenchSupport.h"
#include "support/FtpService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

const int fdbFiles = kw::bench::sized(40, 4);
const qint64 fdbFileSize = kw::bench::sized<qint64>(10 * 1000 * 1000, 200 * 1000);  // 40 x 10 MB = 400 MB

struct fdbData
{
    // The server and the download folder live in one static object, so both benchmarks use the
    // same server and the same files.
    kw::test::FtpService server;
    QTemporaryDir dir;
    QByteArray block;
    bool ready = false;
};

fdbData &fdbRig()
{
    static fdbData d;
    if (!d.ready) {
        // Set before the work, so the rig is set up once even if the server fails to start, which
        // is only reported on stderr.
        d.ready = true;
        if (!d.server.start())
            std::fprintf(stderr, "FTP server: %s\n", qPrintable(d.server.errorString()));
        d.block.resize(fdbFileSize);
        quint32 v = 777;
        for (qint64 i = 0; i < fdbFileSize; ++i) {
            v = v * 1664525u + 1013904223u;
            d.block[i] = char(v >> 24);
        }
        // This folder under the server's home is what both clients address as /dl.
        QDir().mkpath(d.server.home() + QStringLiteral("/dl"));
        for (int i = 0; i < fdbFiles; ++i) {
            QFile f(d.server.home() + QStringLiteral("/dl/prices_%1.dat").arg(i, 2, 10, QLatin1Char('0')));
            f.open(QIODevice::WriteOnly);
            // The copy shares its data until the next line writes to it; that write detaches b and
            // leaves d.block unchanged.
            QByteArray b = d.block;
            // Gives each of the 40 files its own first byte, so content saved under the wrong name
            // fails the comparison in fdbComplete.
            b[0] = char(i);
            f.write(b);
        }
    }
    return d;
}

QString fdbTarget()
{
    return fdbRig().dir.filePath(QStringLiteral("dst"));
}

// Every file arrived whole (checked outside the timing).
bool fdbComplete(benchmark::State &state)
{
    state.PauseTiming();
    bool same = true;
    // Stops at the first missing or different file, but still reaches ResumeTiming below.
    for (int i = 0; i < fdbFiles && same; ++i) {
        const QString name = QStringLiteral("/prices_%1.dat").arg(i, 2, 10, QLatin1Char('0'));
        QFile a(fdbRig().server.home() + QStringLiteral("/dl") + name), b(fdbTarget() + name);
        same = a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() == b.readAll();
    }
    state.ResumeTiming();
    return same;
}

void fdbClean(benchmark::State &state)
{
    state.PauseTiming();
    QDir(fdbTarget()).removeRecursively();
    // The folder is made again because curl's -o does not create missing directories; both clients
    // therefore start with an empty, existing target.
    QDir().mkpath(fdbTarget());
    state.ResumeTiming();
}

void BM_FtpThreadDownload(benchmark::State &state)
{
    kw::test::FtpService &s = fdbRig().server;
    for (auto _ : state) {
        fdbClean(state);
        // A new thread object for each iteration, so connecting and logging in are part of the
        // time, as they are for each curl process.
        std::shared_ptr<TkwFTPThread> t = TkwFTPThread::Create(ftpEnIndy);
        TkwFTPEngine &e = t->Server();
        e.SetHost(s.host());
        e.SetPort(QString::number(s.port()));
        e.SetUsername(s.user());
        e.SetPassword(s.password());
        // Matches --ftp-pasv in BM_CurlDownload: in both cases the client opens the data
        // connections.
        e.SetPassive(true);
        t->WorkMode = wmRead;
        t->Directory = QStringLiteral("/dl");
        t->LocalDirectory = fdbTarget();
        t->ShowResultFilesCount = false;
        t->Start();
        t->wait();
        // Delivers events posted to the main thread, which runs no event loop of its own, before
        // the count and the message are read.
        QCoreApplication::processEvents();
        // The cheap count comes first; only a full set of files is then compared byte by byte,
        // with the timer paused.
        if (t->ResultFilesCount() != fdbFiles || !fdbComplete(state)) {
            state.SkipWithError((QStringLiteral("download failed: ") + t->ExceptionMessage()).toUtf8().constData());
            break;
        }
    }
}

// One curl process a file: a single curl fetching several files over one
// connection waits about a second after each file for this server, which would
// flatter us.
void BM_CurlDownload(benchmark::State &state)
{
    kw::test::FtpService &s = fdbRig().server;
    for (auto _ : state) {
        fdbClean(state);
        bool ok = true;
        // The files are fetched one after another, and the first failure ends the loop, so the
        // time includes 40 process starts and 40 logins.
        for (int i = 0; i < fdbFiles && ok; ++i) {
            const QString name = QStringLiteral("prices_%1.dat").arg(i, 2, 10, QLatin1Char('0'));
            QProcess p;
            p.start(QStringLiteral("curl"),
                    {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("--ftp-pasv"), QStringLiteral("-u"),
                     s.user() + u':' + s.password(), QStringLiteral("-o"), fdbTarget() + u'/' + name,
                     QStringLiteral("ftp://%1:%2/dl/%3").arg(s.host()).arg(s.port()).arg(name)});
            // The ten-minute limit applies to each file, not to the whole set. A curl that is not
            // installed fails here too, as the wait returns false.
            ok = p.waitForFinished(600000) && p.exitCode() == 0;
        }
        if (!ok || !fdbComplete(state)) {
            state.SkipWithError("curl failed");
            break;
        }
    }
}

// Measured in real time, since the transfer runs outside the main thread. The iteration count is
// fixed, so the library does not choose its own.
BENCHMARK(BM_FtpThreadDownload)->Iterations(kw::bench::iterations(3))->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlDownload)->Iterations(kw::bench::iterations(3))->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    // 40 x 10000000 bytes, multiplied in 64 bits, prints as 400 MB.
    std::printf("data: %d files, %.0f MB\n", fdbFiles, double(fdbFiles * fdbFileSize) / 1e6);
    // Starts the server and writes its files now, so the first benchmark does not include that
    // work.
    fdbRig();
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / curl, real time:\n");
    // Must follow the run, which fills the reporter; the two names are those of the functions
    // registered above.
    kw::bench::reportRunFlows(reporter, {{"download 40 files, 400 MB, from a loopback FTP server (curl)",
                                          "BM_FtpThreadDownload", "BM_CurlDownload", 1.2}});
    benchmark::Shutdown();
    return 0;
}
