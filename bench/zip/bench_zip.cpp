// Packs and unpacks about 50 MB of table files in memory with the ZIP unit, and does
// the same with the zip/unzip programs on the same files, in the same run; prints
// our time over theirs.
#include "core/kwZIPUnit.h"
#include "support/BenchSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// Each file is kept twice, on disk under in/ for the zip program and in memory for the unit, so
// both sides work on the same bytes. names[i] belongs to contents[i], and the temporary directory
// goes away with the static object at program exit.
struct Data
{
    QTemporaryDir dir;
    QStringList names;
    QList<QByteArray> contents;
    QByteArray zipBytes; // the archive packed by the unit
    QString zipFile;     // the archive packed by the zip program
};

// Rows like the exchange tables carry: ids, codes, names, prices, dates.
QByteArray tableFile(int rows, quint32 seed)
{
    static const char *goods[] = {"Аспирин таб. 500мг №10", "Парацетамол 200мг", "Нурофен гель 5%",
                                  "Витамин C шип. №20", "Бинт стерильный 7х14", "Йод 5% 10мл"};
    // A fixed seed repeats the same rows on every run; the caller passes i + 1, so no two files
    // share a seed.
    QRandomGenerator gen(seed);
    QByteArray out;
    // Only a capacity guess that spares regrowth while appending; the returned size is whatever
    // the rows come to.
    out.reserve(rows * 110);
    for (int r = 0; r < rows; ++r) {
        out += QByteArray::number(100000 + r) + ';' + QByteArray::number(gen.bounded(1000000)) + ';';
        out += goods[gen.bounded(6)];
        // The draw is 0 to 99999, so 12345 becomes "123.45" and the highest price is "999.99".
        out += ';' + QByteArray::number(gen.bounded(100000) / 100.0, 'f', 2) + ';';
        // Days stop at 28, which keeps the date real in every month; neither month nor day is
        // padded, as in 2026-3-7.
        out += QByteArray::number(gen.bounded(5000)) + ";2026-" + QByteArray::number(1 + gen.bounded(12)) + "-"
               + QByteArray::number(1 + gen.bounded(28)) + ";" + QByteArray::number(gen.generate(), 16) + "\r\n";
    }
    return out;
}

// The first call generates and writes the files, later calls return the same object, so what one
// benchmark leaves in it is there for the next.
Data &data()
{
    static Data d = [] {
        Data x;
        const int files = kw::bench::sized(10, 2);
        for (int i = 0; i < files; ++i) {
            const QString name = QStringLiteral("TABLE_%1.cds").arg(i);
            const QByteArray content = tableFile(kw::bench::sized(66500, 2000), quint32(i + 1)); // about 5 MB each
            QFile f(x.dir.filePath(QStringLiteral("in/") + name));
            // The directory has to exist before open(), since QFile creates no directories;
            // constructing f earlier only stores the path.
            QDir().mkpath(x.dir.filePath(QStringLiteral("in")));
            f.open(QIODevice::WriteOnly);
            f.write(content);
            x.names << name;
            x.contents << content;
        }
        x.zipFile = x.dir.filePath(QStringLiteral("ref.zip"));
        return x;
    }();
    return d;
}

// Unpacked size, used for packing and unpacking alike, so the throughput figures share one base.
qint64 totalBytes()
{
    qint64 n = 0;
    for (const QByteArray &c : data().contents)
        n += c.size();
    return n;
}

// Relative names in args resolve against dir. The -1 lifts QProcess's default 30-second limit, and
// a nonzero exit code is printed without stopping the run.
void runTool(const QString &program, const QStringList &args, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
}

void BM_PackUnit(benchmark::State &state)
{
    Data &d = data();
    for (auto _ : state) {
        QBuffer zip;
        for (int i = 0; i < d.names.size(); ++i) {
            QBuffer src;
            src.setData(d.contents[i]);
            ZipAddSS(&zip, &src, d.names[i]);
        }
        // The byte array is implicitly shared, so this keeps the archive beyond the buffer's life
        // without copying it. The last iteration's archive stays for BM_UnpackUnit.
        d.zipBytes = zip.data();
        benchmark::DoNotOptimize(d.zipBytes.size());
    }
    state.SetBytesProcessed(state.iterations() * totalBytes());
    state.counters["archive_MB"] = double(d.zipBytes.size()) / 1e6;
}

void BM_PackZipProgram(benchmark::State &state)
{
    Data &d = data();
    for (auto _ : state) {
        // zip updates an archive that already exists, so without this the second iteration would
        // time an update instead of a fresh pack.
        QFile::remove(d.zipFile);
        runTool(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), d.zipFile} + d.names,
                d.dir.filePath(QStringLiteral("in")));
    }
    state.SetBytesProcessed(state.iterations() * totalBytes());
    state.counters["archive_MB"] = double(QFileInfo(d.zipFile).size()) / 1e6;
}

void BM_UnpackUnit(benchmark::State &state)
{
    Data &d = data();
    // Empty when a filter leaves BM_PackUnit out; the archive is then built here, before the timed
    // loop.
    if (d.zipBytes.isEmpty()) {
        QBuffer zip;
        for (int i = 0; i < d.names.size(); ++i) {
            QBuffer src;
            src.setData(d.contents[i]);
            ZipAddSS(&zip, &src, d.names[i]);
        }
        d.zipBytes = zip.data();
    }
    for (auto _ : state) {
        QBuffer zip;
        zip.setData(d.zipBytes);
        TZipStreamList list;
        ZipExtractAllSL(&zip, list);
        benchmark::DoNotOptimize(list.size());
    }
    state.SetBytesProcessed(state.iterations() * totalBytes());
}

void BM_UnpackUnzipProgram(benchmark::State &state)
{
    Data &d = data();
    if (!QFileInfo::exists(d.zipFile))
        runTool(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), d.zipFile} + d.names,
                d.dir.filePath(QStringLiteral("in")));
    const QString out = d.dir.filePath(QStringLiteral("out"));
    for (auto _ : state) {
        // Every iteration extracts into a missing directory, and the removal counts in the
        // measured time.
        QDir(out).removeRecursively();
        runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), d.zipFile,
                                          QStringLiteral("-d"), out},
                d.dir.path());
    }
    state.SetBytesProcessed(state.iterations() * totalBytes());
}

// Real time is needed because the tools work in child processes, whose CPU time is not in this
// process's own count. Packing is registered before unpacking so that its archives can be reused.
BENCHMARK(BM_PackUnit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kw::bench::minTime(2.0));
BENCHMARK(BM_PackZipProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kw::bench::minTime(2.0));
BENCHMARK(BM_UnpackUnit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kw::bench::minTime(2.0));
BENCHMARK(BM_UnpackUnzipProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kw::bench::minTime(2.0));

} // namespace

int main(int argc, char **argv)
{
    kw::bench::initialize(&argc, argv);
    // This first use of data() creates the files before any timing starts.
    std::printf("data: %d table files, %.1f MB\n", int(data().names.size()), double(totalBytes()) / 1e6);
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / the zip programs, real time:\n");
    // MinTime and UseRealTime add suffixes after a slash to the benchmark names, hence the slash
    // that ends each name here.
    kw::bench::reportRunFlows(reporter,
                              {{"pack 50 MB of table files (zip -q)", "BM_PackUnit/", "BM_PackZipProgram/", 1.2},
                               {"unpack 50 MB of table files (unzip -q)", "BM_UnpackUnit/", "BM_UnpackUnzipProgram/", 1.2}});
    benchmark::Shutdown();
    return 0;
}
