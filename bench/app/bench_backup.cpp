// Backs a database of about 200 MB up into a ZIP archive the way the backup window
// does (the engine's backup service with its verbose lines streamed into the archive,
// deflate at level 9), and
// does the same with "gbak -b" followed by "zip -9" in the same run; prints our time
// over theirs.
#include "app/UserProgramUnit.h"
#include "app/reservUnit.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "support/BenchSupport.h"
#include "support/FbBenchSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Both sides write their output beside the database, so the one QTemporaryDir removes everything
// at exit.
struct Data
{
    QTemporaryDir dir;
    QString db;
};

// Goods rows like the price lists carry, until the file holds about 200 MB (2 MB in the
// quick mode).
Data &data()
{
    // The lambda runs once, on the first call. main makes that call to print the size before the
    // benchmarks start, so filling the table is in neither side's time.
    static Data d = [] {
        Data x;
        x.db = x.dir.filePath(QStringLiteral("bench.fdb"));
        kw::bench::createBenchDatabase(
            x.db, {QStringLiteral("create table goods (id integer not null primary key, code varchar(20), "
                                  "name varchar(200), maker varchar(120), price numeric(15,2), qty integer, "
                                  "changed timestamp, note varchar(300))")});
        kw::fb::Database db;
        db.setDatabaseName(x.db);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.open();
        int batch = 0;
        const qint64 size = kw::bench::sized<qint64>(200LL * 1000 * 1000, 2LL * 1000 * 1000);
        const int rows = kw::bench::sized(50000, 2000);
        // The size is looked at only between batches, so the file can pass the target by up to one
        // batch. The cap of 100 batches (5,000,000 rows at 50,000 each) ends the loop even when
        // the file stays short of it.
        while (QFileInfo(x.db).size() < size && batch < 100) {
            kw::fb::Transaction t(&db, {QStringLiteral("write"), QStringLiteral("concurrency"), QStringLiteral("wait")});
            kw::fb::Query q(&db, &t);
            q.setStartTransaction(true);
            // %1 is the batch and %2 the rows per batch, so ids never collide: batch 3 with 50,000
            // rows fills 150,000 to 199,999. The random UUID text differs in each row, which keeps
            // deflate from shrinking the data to almost nothing.
            q.setSQL(QStringLiteral(
                         "execute block as declare i integer = 0; begin while (i < %2) do begin "
                         "insert into goods values (%1 * %2 + :i, 'К' || (%1 * %2 + :i), "
                         "'Препарат ' || uuid_to_char(gen_uuid()) || ' таб. п/о ' || mod(:i, 997) || 'мг №' || mod(:i, 60), "
                         "'Производитель ' || mod(:i, 311) || ' ' || uuid_to_char(gen_uuid()), "
                         "mod(:i * 7919, 1000000) / 100.0, mod(:i, 5000), current_timestamp, "
                         "uuid_to_char(gen_uuid()) || uuid_to_char(gen_uuid()) || ' серия ' || mod(:i, 99991)); "
                         "i = i + 1; end end")
                         .arg(batch)
                         .arg(rows));
            q.execQuery();
            t.commit();
            ++batch;
        }
        db.close();
        return x;
    }();
    return d;
}

double megabytes(const QString &file)
{
    return double(QFileInfo(file).size()) / 1e6;
}

void runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    // Without -1 the wait would give up after QProcess's default 30 seconds, which a long backup
    // can exceed.
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
}

void BM_BackupZipOurs(benchmark::State &state)
{
    Data &d = data();
    TFBUserProgram &u = FBUserProgram();
    u.UserName = QStringLiteral("SYSDBA");
    u.DatabaseName = d.db;
    u.ServerName.clear();
    // Backups are an administrator's work.
    u.Logged = true;
    u.BackUpOperator = false;
    u.UserLevel = 0;
    const QString out = d.dir.filePath(QStringLiteral("ours"));
    for (auto _ : state) {
        // Clearing the folder leaves one run's output at a time, so the archive measured after the
        // loop is from the last run. The reference deletes its old files inside the timed loop
        // too.
        QDir(out).removeRecursively();
        const QString result = BackupDatabase(out, true, d.dir.filePath(QStringLiteral("work")));
        // SkipWithError does not leave the body; it marks the run as failed and the loop ends at
        // its next check.
        if (!result.isEmpty())
            state.SkipWithError(qPrintable(result));
    }
    const QStringList zips = QDir(out).entryList({QStringLiteral("*.zip")}, QDir::Files);
    state.counters["archive_MB"] = zips.isEmpty() ? 0.0 : megabytes(out + QLatin1Char('/') + zips.first());
}

void BM_BackupZipGbak(benchmark::State &state)
{
    Data &d = data();
    const QString fbk = d.dir.filePath(QStringLiteral("ref.fbk")), zip = d.dir.filePath(QStringLiteral("ref.zip"));
    for (auto _ : state) {
        QFile::remove(fbk);
        // zip updates an archive that already exists, so a leftover one would change the work
        // being timed.
        QFile::remove(zip);
        runTool(QStringLiteral("gbak"), {QStringLiteral("-b"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), d.db, fbk});
        runTool(QStringLiteral("zip"), {QStringLiteral("-9"), QStringLiteral("-q"), QStringLiteral("-j"), zip, fbk});
        QFile::remove(fbk);
    }
    state.counters["archive_MB"] = megabytes(zip);
}

// Wall time is compared because the reference spends its CPU time in child processes, which this
// process's own CPU clock would not count.
BENCHMARK(BM_BackupZipOurs)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(kw::bench::iterations(2));
BENCHMARK(BM_BackupZipGbak)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(kw::bench::iterations(2));

} // namespace

int main(int argc, char **argv)
{
    // Qt reads this when the application object is built, so it has to be set first; it lets the
    // run go without a display.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    QTemporaryDir settings;
    SetProgramFileNameForSettings(settings.filePath(QStringLiteral("prog")));
    std::printf("data: database of %.1f MB\n", megabytes(data().db));
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / gbak -b + zip -9, real time:\n");
    // A fixed iteration count and real time add suffixes to the run names, such as
    // BM_BackupZipOurs/iterations:2/real_time, hence the slash that ends each name here.
    kw::bench::reportRunFlows(reporter, {{"backup of a 200 MB database into a ZIP (gbak -b, zip -9)",
                                          "BM_BackupZipOurs/", "BM_BackupZipGbak/", 1.0}});
    FreeAppIniFile();
    SetProgramFileNameForSettings(QString());
    benchmark::Shutdown();
    return 0;
}
