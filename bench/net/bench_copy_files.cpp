// Copies a tree of 200 files (500 MB in all) with the folder copy thread at its
// default block size, and the same tree with `cp -r --reflink=never`, in the same
// run; then a tree of 400 small files, written out by the thread (every source
// file checked for locks and writers) and by cp in alternated rounds (the medians
// compared); prints our times over cp's.
#include "net/kwCopyFilesThread.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Loops, path checks and expected counts use this constant, so a smaller run stays consistent with
// itself.
const int cfbFiles = kw::bench::sized(200, 10);
const qint64 cfbFileSize = kw::bench::sized<qint64>(2500 * 1000, 100 * 1000);  // 200 x 2.5 MB = 500 MB

struct cfbData
{
    // Owns the whole tree: QTemporaryDir deletes its folder when destroyed, so source is valid
    // only while this object lives.
    QTemporaryDir dir;
    QString source;
};

cfbData &cfbTree()
{
    // Built once, on the first call. The seed is fixed, so each run copies the same bytes.
    static cfbData d = [] {
        cfbData x;
        x.source = x.dir.filePath(QStringLiteral("src"));
        QByteArray block(cfbFileSize, Qt::Uninitialized);
        quint32 v = 12345;
        for (qint64 i = 0; i < cfbFileSize; ++i) {
            v = v * 1664525u + 1013904223u;
            // The product wraps modulo 2^32, and the low bits of such a generator repeat after
            // short periods, so the top byte is used.
            block[i] = char(v >> 24);
        }
        for (int i = 0; i < cfbFiles; ++i) {
            // File 5 becomes /part1/prices_005.dat. cfbSameTree builds the same names by the same
            // rule, so the two must change together.
            const QString folder = x.source + QStringLiteral("/part%1").arg(i % 4);
            QDir().mkpath(folder);
            QFile f(folder + QStringLiteral("/prices_%1.dat").arg(i, 3, 10, QLatin1Char('0')));
            f.open(QIODevice::WriteOnly);
            // Only the first byte changes from file to file; 200 files stay below the 256 values a
            // char can hold, so no two are equal.
            block[0] = char(i);  // files differ
            f.write(block);
        }
        return x;
    }();
    return d;
}

QString cfbTarget()
{
    // A sibling of the source in the same temporary folder, so both copiers read and write under
    // one parent.
    return cfbTree().dir.filePath(QStringLiteral("dst"));
}

// The copy equals the source, file by file (checked outside the timing).
bool cfbSameTree(benchmark::State &state)
{
    // Reading both trees back would otherwise count as copying time. The loop below ends at the
    // first difference without returning, so the timer is resumed on each path.
    state.PauseTiming();
    bool same = true;
    for (int i = 0; i < cfbFiles && same; ++i) {
        const QString rel = QStringLiteral("/part%1/prices_%2.dat").arg(i % 4).arg(i, 3, 10, QLatin1Char('0'));
        QFile a(cfbTree().source + rel), b(cfbTarget() + rel);
        same = a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() == b.readAll();
    }
    state.ResumeTiming();
    return same;
}

// Removes the last copy before each iteration. Without this cp -r would find dst present and copy
// into dst/src instead of making dst itself.
void cfbClean(benchmark::State &state)
{
    state.PauseTiming();
    QDir(cfbTarget()).removeRecursively();
    state.ResumeTiming();
}

void BM_CopyThread(benchmark::State &state)
{
    for (auto _ : state) {
        cfbClean(state);
        std::shared_ptr<TkwCopyFilesThread> t = TkwCopyFilesThread::Create();
        // In this mode Directory is the side read from and LocalDirectory the side written to;
        // cfsSmallFiles uses wmWrite with the two swapped.
        t->WorkMode = wmRead;
        t->Directory = cfbTree().source;
        t->LocalDirectory = cfbTarget();
        t->ShowResultFilesCount = false;
        t->Start();
        t->wait();
        // No event loop runs in this program, so events posted to the main thread are delivered
        // here, before the results are read.
        QCoreApplication::processEvents();
        // The count is tested first, so the slow comparison runs only when the number of files is
        // right. SkipWithError does not leave the loop by itself, hence the break.
        if (t->ResultFilesCount() != cfbFiles || !cfbSameTree(state)) {
            state.SkipWithError((QStringLiteral("copy failed: ") + t->ExceptionMessage()).toUtf8().constData());
            break;
        }
    }
}

void BM_CpProgram(benchmark::State &state)
{
    for (auto _ : state) {
        cfbClean(state);
        QProcess p;
        // With --reflink=never cp must copy the bytes; on a copy-on-write file system it could
        // otherwise just share the blocks. Starting the process is part of the measured time.
        p.start(QStringLiteral("cp"), {QStringLiteral("-r"), QStringLiteral("--reflink=never"), cfbTree().source,
                                       cfbTarget()});
        // Waits up to ten minutes. A cp that could not be started also makes the wait return
        // false, so the exit code is not consulted.
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            state.SkipWithError("cp failed");
            break;
        }
    }
}

// ---- 400 small files -------------------------------------------------------------------

const int cfsFiles = kw::bench::sized(400, 20);
const int cfsRounds = kw::bench::sized(5, 1);

struct cfsData
{
    QTemporaryDir dir;
    QString source;
};

cfsData &cfsTree()
{
    static cfsData d = [] {
        cfsData x;
        x.source = x.dir.filePath(QStringLiteral("src"));
        quint32 v = 4242;
        for (int i = 0; i < cfsFiles; ++i) {
            // Every fifth file lies in the root of the tree, the others in part1 to part4: file 5
            // is /order_005.txt, file 7 is /part2/order_007.txt. cfsSameTree repeats this rule.
            const QString folder = x.source + (i % 5 == 0 ? QString() : QStringLiteral("/part%1").arg(i % 5));
            QDir().mkpath(folder);
            // Sizes run from 1000 to at most 7999 bytes: file 10 has 1370, and file 200 has 1400,
            // since 7400 % 7000 is 400.
            QByteArray bytes(1000 + (i * 37) % 7000, Qt::Uninitialized);
            for (char &c : bytes) {
                v = v * 1664525u + 1013904223u;
                c = char(v >> 24);
            }
            QFile f(folder + QStringLiteral("/order_%1.txt").arg(i, 3, 10, QLatin1Char('0')));
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
        }
        return x;
    }();
    return d;
}

QString cfsTarget()
{
    return cfsTree().dir.filePath(QStringLiteral("dst"));
}

// Every file of the source has its copy (checked outside the timing).
bool cfsSameTree()
{
    int seen = 0;
    for (int i = 0; i < cfsFiles; ++i) {
        const QString rel = (i % 5 == 0 ? QString() : QStringLiteral("/part%1").arg(i % 5))
                            + QStringLiteral("/order_%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        QFile a(cfsTree().source + rel), b(cfsTarget() + rel);
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll())
            return false;
        ++seen;
    }
    return seen == cfsFiles;
}

// Takes a copy, so sorting leaves the caller's rounds in order. With an even count it picks the
// upper of the two middle values: 1, 2, 3, 4 gives 3. An empty list gives 0.
double cfsMedian(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Alternated rounds of the thread (writing the tree out) and of cp; the medians.
kw::bench::Flow cfsSmallFiles()
{
    // Both times are filled in only after the last round; a failed round returns early with
    // neither set.
    kw::bench::Flow flow{"write out a tree of 400 small files, 1-8 KB each (cp -r --reflink=never)"};
    flow.target = 3.0;
    std::vector<double> ours, cp;
    for (int r = 0; r < cfsRounds; ++r) {
        // Done outside the timed lambda, so deleting the last copy costs neither side anything.
        QDir(cfsTarget()).removeRecursively();
        QString failure;
        const double t = kw::bench::secondsOf([&] {
            std::shared_ptr<TkwCopyFilesThread> th = TkwCopyFilesThread::Create();
            // For writing out, LocalDirectory is the source and Directory the target, the reverse
            // of BM_CopyThread.
            th->WorkMode = wmWrite;
            th->LocalDirectory = cfsTree().source;
            th->Directory = cfsTarget();
            th->ShowResultFilesCount = false;
            th->Start();
            th->wait();
            QCoreApplication::processEvents();
            if (th->ResultFilesCount() != cfsFiles)
                failure = th->ExceptionMessage();
        });
        // The trees are compared as well, because a wrong count can come with an empty exception
        // message.
        if (!failure.isEmpty() || !cfsSameTree()) {
            std::fprintf(stderr, "copy failed: %s\n", qPrintable(failure));
            return flow;
        }
        // Recorded only once the copy has been verified; the target is then emptied so that cp
        // starts from the same state.
        ours.push_back(t);
        QDir(cfsTarget()).removeRecursively();
        bool ok = false;
        const double c = kw::bench::secondsOf([&] {
            QProcess p;
            p.start(QStringLiteral("cp"),
                    {QStringLiteral("-r"), QStringLiteral("--reflink=never"), cfsTree().source, cfsTarget()});
            ok = p.waitForFinished(600000) && p.exitCode() == 0;
        });
        if (!ok || !cfsSameTree()) {
            std::fprintf(stderr, "cp failed\n");
            return flow;
        }
        cp.push_back(c);
        std::printf("  round %d: ours %.3f s, cp %.3f s\n", r + 1, t, c);
    }
    flow.ours = cfsMedian(ours);
    flow.reference = cfsMedian(cp);
    return flow;
}

// Real time is what counts here: the work is done in another thread or a child process, which the
// main thread's CPU time leaves out. Main looks for the results under these function names.
BENCHMARK(BM_CopyThread)->Iterations(kw::bench::iterations(3))->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpProgram)->Iterations(kw::bench::iterations(3))->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    // The product is computed in 64 bits because cfbFileSize is qint64: 200 x 2500000 gives 500
    // MB.
    std::printf("data: %d files, %.0f MB\n", cfbFiles, double(cfbFiles * cfbFileSize) / 1e6);
    // Creates the files before the benchmarks start, so no iteration pays for it.
    cfbTree();
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%d small files, %d alternated rounds:\n", cfsFiles, cfsRounds);
    cfsTree();
    // Runs before the ratios are printed, so its lines per round stay above the results.
    const kw::bench::Flow small = cfsSmallFiles();
    std::printf("\nours / cp, real time:\n");
    kw::bench::reportRunFlows(reporter, {{"copy a tree of 200 files, 500 MB (cp -r --reflink=never)",
                                          "BM_CopyThread", "BM_CpProgram", 2.0}});
    kw::bench::reportFlow(small);
    benchmark::Shutdown();
    return 0;
}
