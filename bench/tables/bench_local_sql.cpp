// The local SQL on a 200,000-row DBF table, side by side with the sqlite3 command-line tool
// running the same statements on the same rows (imported into its database beforehand, not
// timed). Two statements: the next key (select max(ID) + 1, as GetNextKey runs it) and a
// filtered select. Both sides are timed as a caller sees them: ours from opening the table to
// the last row of the answer, sqlite3 from starting the program to the end of its output.
// Each flow is reported with its ratio (target: at most 3).

#include "grids/kwBDE.h"
#include "platform/tables/Query.h"
#include "platform/tables/Table.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Row r runs from 0 to kRows - 1 and gets ID r + 1, so the highest ID is kRows and BM_OursNextKey
// expects kRows + 1.
const int kRows = kw::bench::sized(200000, 2000);
// Both engines get this same text. The price range admits r % 10000 from 271 (100.27) to 324
// (119.88), and the name pattern admits r % 4 == 1, which leaves 273, 277 up to 321: 13 rows in
// every 10,000, or 260 of 200,000.
const char *kSelect = "SELECT ID, NAME, PRICE FROM goods WHERE PRICE BETWEEN 100 AND 120 AND NAME LIKE 'Бинт%'";

// Created on the first call and removed with its contents when the program exits; the DBF and the
// sqlite3 database both live in it.
QTemporaryDir &tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString tablePath()
{
    return tempDir().filePath(QStringLiteral("goods.dbf"));
}

QString sqlitePath()
{
    return tempDir().filePath(QStringLiteral("goods.sqlite"));
}

// The names go unescaped between single quotes in the INSERT script, so none may contain an
// apostrophe. Only the second one matches the pattern in kSelect.
const QString kNames[] = {QStringLiteral("Аспирин таблетки 500 мг №10"), QStringLiteral("Бинт стерильный 7х14"),
                          QStringLiteral("Анальгин раствор 50% 2 мл №10"), QStringLiteral("Парацетамол 200 мг №10")};

QString nameOf(int r)
{
    return kNames[r % 4] + QStringLiteral(" #") + QString::number(r);
}
// Prices repeat every 10,000 rows, from 0 to 3699.63.
double priceOf(int r)
{
    return (r % 10000) * 0.37;
}

// One loop fills the DBF and builds the SQL script from the same expressions, so a change to a
// column has to be made on both sides to keep the rows equal.
void makeTables()
{
    TDbf t;
    t.TableName = tablePath();
    t.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 60);
    t.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    t.FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("GRP"), ftString, 5);
    t.CreateTable();
    t.Open();
    // A single transaction around the inserts spares sqlite3 a commit for each row.
    QByteArray script = "BEGIN;\nCREATE TABLE goods(ID INTEGER, NAME TEXT, PRICE REAL, QTY INTEGER, GRP TEXT);\n";
    for (int r = 0; r < kRows; ++r) {
        t.Append();
        t.Fields(0)->setAsInteger(r + 1);
        t.Fields(1)->setAsString(nameOf(r));
        t.Fields(2)->setAsFloat(priceOf(r));
        t.Fields(3)->setAsInteger(r % 100);
        t.Fields(4)->setAsString(QString(QChar(u'A' + r % 5)));
        t.Post();
        // Each arg() call replaces the lowest-numbered marker in the text built so far, including
        // text already inserted. A name with a percent sign directly before a digit would
        // therefore be taken for a marker; "50% 2" is spared by its space. Seventeen significant
        // digits carry the double over exactly.
        script += QStringLiteral("INSERT INTO goods VALUES (%1,'%2',%3,%4,'%5');\n")
                      .arg(r + 1)
                      .arg(nameOf(r))
                      .arg(priceOf(r), 0, 'g', 17)
                      .arg(r % 100)
                      .arg(QChar(u'A' + r % 5))
                      .toUtf8();
    }
    script += "COMMIT;\n";
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {sqlitePath()});
    p.write(script);
    // Closing its input, once the buffered script is written, is what tells sqlite3 to finish;
    // without it the unlimited wait below would not end.
    p.closeWriteChannel();
    p.waitForFinished(-1);
}

// Slot 0 holds the next key and slot 1 the select; zero means nothing measured yet.
double gOurs[2] = {0, 0}, gSqlite[2] = {0, 0};

// Keeps the shortest time: 5, 7 and 4 in turn leave 5, 5 and 4.
void keep(double &slot, double dt)
{
    slot = slot > 0 ? std::min(slot, dt) : dt;
}

void BM_OursNextKey(benchmark::State &state)
{
    for (auto _ : state) {
        int key = 0;
        const double dt = kw::bench::secondsOf(
            [&] { key = GetNextKey(QString(), tempDir().path(), QStringLiteral("goods"), QStringLiteral("ID")); });
        if (key != kRows + 1)
            state.SkipWithError("wrong key");
        state.SetIterationTime(dt);
        keep(gOurs[0], dt);
    }
}

void BM_OursSelect(benchmark::State &state)
{
    for (auto _ : state) {
        int rows = 0;
        // The query is built and destroyed inside the timed call, so every iteration pays for
        // opening the table again.
        const double dt = kw::bench::secondsOf([&] {
            TQuery q;
            q.DatabaseName = tempDir().path();
            q.SQL = QStringList{QString::fromUtf8(kSelect)};
            q.Open();
            for (q.First(); !q.Eof(); q.Next())
                ++rows;
        });
        benchmark::DoNotOptimize(rows);
        state.SetIterationTime(dt);
        keep(gOurs[1], dt);
    }
}

// The statement is passed as an argument, so sqlite3 runs it and exits; process start and
// collecting the output are both inside the measured time.
void runSqlite(benchmark::State &state, const QString &sql, double &slot)
{
    for (auto _ : state) {
        QByteArray out;
        const double dt = kw::bench::secondsOf([&] {
            QProcess p;
            p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), sqlitePath(), sql});
            p.waitForFinished(-1);
            out = p.readAllStandardOutput();
        });
        benchmark::DoNotOptimize(out);
        state.SetIterationTime(dt);
        keep(slot, dt);
    }
}

void BM_SqliteNextKey(benchmark::State &state)
{
    runSqlite(state, QStringLiteral("select max(a.\"ID\") + 1 from \"goods\" a"), gSqlite[0]);
}

void BM_SqliteSelect(benchmark::State &state)
{
    runSqlite(state, QString::fromUtf8(kSelect), gSqlite[1]);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty()) {
        std::printf("sqlite3 is not installed (scripts/install-deps)\n");
        return 1;
    }
    // Must come before the benchmarks, which all read these files; its duration is only printed.
    const double made = kw::bench::secondsOf(makeTables);
    std::printf("table of %d rows written and imported into sqlite3 in %.2f s\n", kRows, made);
    using Fn = void (*)(benchmark::State &);
    const std::pair<const char *, Fn> runs[] = {{"Ours/NextKey", BM_OursNextKey},
                                                {"sqlite3/NextKey", BM_SqliteNextKey},
                                                {"Ours/Select", BM_OursSelect},
                                                {"sqlite3/Select", BM_SqliteSelect}};
    // Manual time makes the library use the values given to SetIterationTime, leaving out the
    // checks around the timed calls.
    for (const auto &[name, fn] : runs)
        benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Iterations(kw::bench::iterations(5))->Unit(benchmark::kMillisecond);
    kw::bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const char *what[] = {"local SQL on a 200,000-row DBF: next key (sqlite3 on the same rows)",
                          "local SQL on a 200,000-row DBF: filtered select (sqlite3 on the same rows)"};
    // The slots are filled by the run above, and the order of the titles must match their indexes.
    for (int i = 0; i < 2; ++i)
        kw::bench::reportFlow({what[i], gOurs[i], gSqlite[i], 3.0});
    kw::bench::printPeakMemory();
    return 0;
}
