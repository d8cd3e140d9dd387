// Reading and writing a settings file: the project's INI engine against
// QSettings in INI mode doing the same work on the same file. Prints the
// time ratio (ours / QSettings) of each pair at the end.
#include "platform/os/IniFiles.h"
#include "support/BenchSupport.h"

#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// 40 sections of 25 keys make 1000 key lines, plus the 40 section headings.
constexpr int kSections = 40;
constexpr int kKeys = 25;

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// Writes the file on the first call only; the folder is new for each process, so an old copy
// cannot be picked up. The QFile is closed at the end of the inner block, so the content is on
// disk before a reader opens it.
QString sampleFile()
{
    const QString path = workDir().filePath("sample.ini");
    if (!QFile::exists(path)) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        for (int s = 0; s < kSections; ++s) {
            f.write(QString("[Section%1]\n").arg(s).toUtf8());
            // Section 2, key 3 becomes "Key3=value 6 of section 2".
            for (int k = 0; k < kKeys; ++k)
                f.write(QString("Key%1=value %2 of section %3\n").arg(k).arg(k * s).arg(s).toUtf8());
        }
    }
    return path;
}

// Open the file and read 200 values spread over it (a start-up pattern).
void BM_OpenAndRead_Ours(benchmark::State &state)
{
    const QString path = sampleFile();
    for (auto _ : state) {
        // Constructed inside the loop so that opening the file counts in every iteration.
        TIniFile ini(path);
        // The two remainders first repeat together after 200 steps, the least common multiple of
        // 40 and 25, so no section and key pair is read twice. DoNotOptimize keeps the results
        // from being discarded.
        for (int i = 0; i < 200; ++i)
            benchmark::DoNotOptimize(
                ini.ReadString(QString("Section%1").arg(i % kSections), QString("Key%1").arg(i % kKeys), ""));
    }
}
BENCHMARK(BM_OpenAndRead_Ours);

void BM_OpenAndRead_QSettings(benchmark::State &state)
{
    const QString path = sampleFile();
    for (auto _ : state) {
        QSettings ini(path, QSettings::IniFormat);
        for (int i = 0; i < 200; ++i)
            benchmark::DoNotOptimize(
                ini.value(QString("Section%1/Key%2").arg(i % kSections).arg(i % kKeys)).toString());
    }
}
BENCHMARK(BM_OpenAndRead_QSettings);

// Ten writes that each reach the disk before the next.
void BM_WriteThrough_Ours(benchmark::State &state)
{
    const QString path = workDir().filePath("ours.ini");
    // The framework may call this function several times while it looks for an iteration count,
    // and QFile::copy() does not overwrite, so the old copy has to go first.
    QFile::remove(path);
    QFile::copy(sampleFile(), path);
    TIniFile ini(path);
    // The counter keeps rising across iterations, so each write changes the stored value and
    // cannot be dropped as unchanged.
    int n = 0;
    for (auto _ : state)
        for (int i = 0; i < 10; ++i)
            ini.WriteString(QString("Section%1").arg(i), "Counter", QString::number(++n));
}
BENCHMARK(BM_WriteThrough_Ours);

void BM_WriteThrough_QSettings(benchmark::State &state)
{
    const QString path = workDir().filePath("qsettings.ini");
    QFile::remove(path);
    QFile::copy(sampleFile(), path);
    QSettings ini(path, QSettings::IniFormat);
    int n = 0;
    for (auto _ : state)
        for (int i = 0; i < 10; ++i) {
            ini.setValue(QString("Section%1/Counter").arg(i), QString::number(++n));
            // QSettings holds changes in memory and writes them later; syncing after each value
            // forces ten separate writes, to match the other side.
            ini.sync();
        }
}
BENCHMARK(BM_WriteThrough_QSettings);

}  // namespace

int main(int argc, char **argv)
{
    kw::bench::initialize(&argc, argv);
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / QSettings, real time:\n");
    // These benchmarks are registered without extra options, so their names carry no suffix and
    // are given in full.
    kw::bench::reportRunFlows(
        reporter, {{"INI: open a 1000-line file, read 200 values (QSettings)", "BM_OpenAndRead_Ours", "BM_OpenAndRead_QSettings"},
                   {"INI: ten durable writes (QSettings)", "BM_WriteThrough_Ours", "BM_WriteThrough_QSettings"}});
    benchmark::Shutdown();
    return 0;
}
