// A PascalScript reading 200,000 rows through a TFIBQuery (ExecQuery, Next and
// FieldByName(...).AsString of every column), side by side with isql-fb printing the
// same select to the null device, both on one embedded database file. Target: within 2x of isql-fb.
// Fastest of the rounds of each side.
#include "scripting/FastScriptUnit.h"
#include "support/BenchSupport.h"
#include "support/FbBenchSupport.h"

#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Times two ways of reading the same table and reports their ratio. Both benchmark functions call
// filledDatabase, which fills a Firebird file on its first call and returns the same path
// afterwards, so the inserts stay out of the measurements. One function runs a compiled script
// inside this process, the other starts isql-fb anew for each iteration, and both record their
// seconds in g_best, which main reads after the runs. The quick mode cuts the table to 2,000 rows.
const int kRows = kw::bench::sized(200000, 2000);

// The directory is made on the first call and removed with its contents when the static is
// destroyed at exit, so the files in it outlive every benchmark.
QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// One database with the rows, made once.
QString filledDatabase()
{
    static QString path;
    if (!path.isEmpty())
        return path;
    path = workDir().filePath(QStringLiteral("rows.fdb"));
    kw::bench::createBenchDatabase(path, {QStringLiteral("create table bench_rows (id bigint, name varchar(100), "
                                                         "price numeric(15,2), qty integer, created timestamp)")});
    kw::fb::Database db;
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    kw::fb::Transaction t(&db, {QStringLiteral("write"), QStringLiteral("concurrency"), QStringLiteral("wait")});
    t.start();
    kw::fb::Query q(&db, &t);
    q.setSQL(QStringLiteral("insert into bench_rows values (?, ?, ?, ?, ?)"));
    const kw::TDateTime created(kw::TDateTime::encodeDate(2024, 1, 2) + kw::TDateTime::encodeTime(10, 11, 12));
    for (int i = 0; i < kRows; ++i) {
        q.setParam(0, qint64(i));
        q.setParam(1, QStringLiteral("Товар номер %1").arg(i));
        // The raw value is a multiple of 100 between 100 and 69,999,400: row 3 gets 3 * 700 + 100
        // = 2200.
        q.setParam(2, kw::Currency::fromRaw(qint64(i % 100000) * 700 + 100));
        q.setParam(3, qint32(i % 1000));
        q.setParam(4, created);
        q.execQuery();
    }
    // The script and isql-fb read through connections of their own, which see only committed rows.
    t.commit();
    db.close();
    return path;
}

// Connecting, starting the transaction and freeing the objects happen inside the script and so are
// timed, as isql-fb's own connection is. The row count is checked at the end, so that a short read
// raises an exception instead of counting as a fast run.
const char *const kPascal =
    "var D: TpFIBDatabase; T: TpFIBTransaction; Q: TFIBQuery; N: Integer; S: string;\n"
    "begin\n"
    "  D := TpFIBDatabase.Create(nil); D.DBName := DBPath; D.ConnectParams.UserName := 'SYSDBA';\n"
    "  D.Connected := True;\n"
    "  T := TpFIBTransaction.Create(nil); T.DefaultDatabase := D; T.StartTransaction;\n"
    "  Q := TFIBQuery.Create(nil); Q.Transaction := T;\n"
    "  Q.SQL.Text := 'select ID, NAME, PRICE, QTY, CREATED from BENCH_ROWS';\n"
    "  N := 0;\n"
    "  Q.ExecQuery;\n"
    "  while not Q.Eof do begin\n"
    "    S := Q.FieldByName('ID').AsString + Q.FieldByName('NAME').AsString + Q.FieldByName('PRICE').AsString +\n"
    "         Q.FieldByName('QTY').AsString + Q.FieldByName('CREATED').AsString;\n"
    "    N := N + 1;\n"
    "    Q.Next;\n"
    "  end;\n"
    "  Q.Close; T.Commit; Q.Free; T.Free; D.Connected := False; D.Free;\n"
    "  if N <> Rows then raise Exception.Create('rows: ' + IntToStr(N));\n"
    "end.";

kw::bench::BestTimes g_best;

// Compiles the script once, outside the timing, and times only Execute. An error in compiling or
// in a run skips the benchmark with the engine's message.
void BM_ScriptQuery(benchmark::State &state)
{
    const QString path = filledDatabase();
    TMyFastScript s;
    s.SetLines(QString::fromUtf8(kPascal).split(u'\n'));
    // The script uses DBPath and Rows without declaring them, so both are supplied before Compile.
    s.SetVariable(QStringLiteral("DBPath"), QStringLiteral("string"), kw::Variant(path));
    s.SetVariable(QStringLiteral("Rows"), QStringLiteral("Integer"), kw::Variant(kRows));
    if (!s.Compile()) {
        state.SkipWithError(s.ErrorMsg.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        const double dt = kw::bench::secondsOf([&] { s.Execute(); });
        if (!s.ErrorMsg.isEmpty()) {
            state.SkipWithError(s.ErrorMsg.toStdString().c_str());
            return;
        }
        state.SetIterationTime(dt);
        g_best.record("ours", dt);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_IsqlSelect(benchmark::State &state)
{
    const QString path = filledDatabase();
    const QString script = kw::bench::writeBenchFile(workDir().filePath(QStringLiteral("select.sql")),
                                                     "select ID, NAME, PRICE, QTY, CREATED from BENCH_ROWS;\n");
    for (auto _ : state) {
        QProcess p;
        // isql-fb still formats the rows, but the text never passes through this process.
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const double dt = kw::bench::secondsOf([&] {
            p.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                                                QStringLiteral("-ch"), QStringLiteral("UTF8"), QStringLiteral("-i"), script,
                                                path});
            // With its input closed isql-fb cannot sit waiting for typed commands; the wait below
            // has no time limit.
            p.closeWriteChannel();
            p.waitForFinished(-1);
        });
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            state.SkipWithError("isql-fb failed");
            return;
        }
        state.SetIterationTime(dt);
        g_best.record("isql", dt);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

int main(int argc, char **argv)
{
    // This has to be set before QApplication is built, which loads its platform plugin then;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallScriptHost();
    benchmark::RegisterBenchmark("PascalScript/TFIBQuery_200000_rows", BM_ScriptQuery)
        ->UseManualTime()->Iterations(kw::bench::iterations(3))->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("isql-fb/select_200000_rows", BM_IsqlSelect)
        ->UseManualTime()->Iterations(kw::bench::iterations(3))->Unit(benchmark::kMillisecond);
    kw::bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nfastest run of each:\n");
    // The ratio is ours divided by isql-fb's: 0.6 s against 0.4 s gives 1.50 and meets the 2.0. A
    // side with no recorded time reads as 0 and the flow is printed as not measured.
    kw::bench::reportFlow({"200,000 rows read by a PascalScript through TFIBQuery, FieldByName(...).AsString of five "
                           "columns (isql-fb printing the same select to /dev/null)",
                           g_best("ours"), g_best("isql"), 2.0});
    return 0;
}
