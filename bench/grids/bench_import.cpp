// The table import window moving 50,000 rows of a DBF table into a five-column table of
// a Firebird database (the pairing by same names, one insert per record, the log line of
// every record, one transaction committed by the user's button), side by side with
// isql-fb running the same inserts from a script in one transaction. The ratio
// (ours / isql-fb) is printed at the end.
#include "core/kwAdminRight.h"
#include "grids/ImportTableUnit.h"
#include "platform/fb/Database.h"
#include "platform/rtl/CodePages.h"
#include "platform/tables/Table.h"
#include "support/BenchSupport.h"
#include "support/FbBenchSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// The source table, the insert script and the items counters all use this count, so both sides
// move the same rows.
const int kRows = kw::bench::sized(50000, 500);

QTemporaryDir &workDir()
{
    // Created on the first call and kept until the program exits, when its destructor deletes the
    // folder with the databases, tables and script in it.
    static QTemporaryDir dir;
    return dir;
}

QString pathOf(const char *name) { return workDir().filePath(QString::fromLatin1(name)); }

// The column names equal the field names given to the DBF in sourceTable(), which the pairing by
// same names depends on. Rename a column in one place and the other must follow.
const QString kTable = QStringLiteral(
    "create table BENCH_GOODS (ID integer, CODE varchar(20), NAME varchar(100), PRICE numeric(15,2), QTY integer)");

QString codeOf(int i) { return QStringLiteral("K%1").arg(i); }
QString nameOf(int i) { return QStringLiteral("Товар номер %1 таблетки").arg(i); }
// Prices are kept as whole cents so that the DBF and the script derive the same amount from one
// integer: i = 12345 gives 12345 * 7 + 1 = 86416, that is 864.16.
int centsOf(int i) { return (i % 100000) * 7 + 1; }
int qtyOf(int i) { return i % 1000; }

// The source table as reading a file leaves it.
QString sourceTable()
{
    static QString path;
    // A filled path means the table has already been written, so later calls return at once.
    if (!path.isEmpty())
        return path;
    path = pathOf("source.dbf");
    TTable t;
    t.TableName = path;
    t.TableType = ttDBase;
    t.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("CODE"), ftString, 20);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 100);
    // For this field the third argument is the number of decimals, not a length as for the
    // strings. The total width goes in through the returned reference and has to be set before
    // CreateTable().
    TFieldDef &price = t.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat, 2);  // N(15,2)
    price.Precision = 15;
    t.FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
    t.CreateTable();
    t.Open();
    for (int i = 0; i < kRows; ++i) {
        t.Append();
        // Fields are addressed by position, so these indexes must follow the order of the
        // FieldDefs.Add calls above.
        t.Fields(0)->setAsInteger(i);
        t.Fields(1)->setAsString(codeOf(i));
        t.Fields(2)->setAsString(nameOf(i));
        t.Fields(3)->setAsFloat(centsOf(i) / 100.0);
        t.Fields(4)->setAsInteger(qtyOf(i));
        t.Post();
    }
    t.Close();
    return path;
}

QString insertScript()
{
    static QString path;
    if (!path.isEmpty())
        return path;
    QByteArray s = "SET AUTODDL OFF;\n";
    // A capacity hint: 50,000 rows reserve 6,000,000 bytes, and appending still grows the array if
    // the text is longer.
    s.reserve(kRows * 120);
    for (int i = 0; i < kRows; ++i) {
        const int cents = centsOf(i);
        // The two-string arg() call fills %2 and %3 in one step. The cents are padded to two
        // digits: i = 1 gives 8 cents and "0.08", where an unpadded value would read "0.8". The
        // generated code and name contain no apostrophe, so they can stand between SQL quotes
        // unescaped.
        s += QStringLiteral("insert into BENCH_GOODS (ID, CODE, NAME, PRICE, QTY) values (%1, '%2', '%3', %4.%5, %6);\n")
                 .arg(i)
                 .arg(codeOf(i), nameOf(i))
                 .arg(cents / 100)
                 .arg(cents % 100, 2, 10, QLatin1Char('0'))
                 .arg(qtyOf(i))
                 .toUtf8();
    }
    // One commit after the last insert keeps the whole script in a single transaction, like the
    // window's run.
    s += "commit;\n";
    path = kw::bench::writeBenchFile(pathOf("insert.sql"), s);
    return path;
}

void BM_ImportWindow(benchmark::State &state)
{
    const QString dbFile = pathOf("import.fdb");
    for (auto _ : state) {
        // Each round starts from a newly prepared database. Creating it, connecting, copying the
        // source and building the form all stay outside the measured time.
        state.PauseTiming();
        kw::bench::createBenchDatabase(dbFile, {kTable});
        kw::fb::Database db;
        db.setDatabaseName(dbFile);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.open();
        // The window owns its source and deletes it: it gets a copy.
        const QString source = pathOf("work.dbf");
        // QFile::copy() refuses to overwrite an existing file, so a leftover from an earlier round
        // has to go first.
        QFile::remove(source);
        QFile::copy(sourceTable(), source);
        auto *form = new TImportTableForm(nullptr, &db);
        // With automatic commit off, the rows wait for the explicit commit below, which keeps the
        // import in one transaction.
        form->CheckAutoCommit->setChecked(false);
        form->CheckClearBefore->setChecked(false);
        state.ResumeTiming();

        form->OpenSource(source);
        // findText() returns -1 for a name that is not in the list, and that index would leave no
        // table selected.
        form->EditTableName->setCurrentIndex(form->EditTableName->findText(QStringLiteral("BENCH_GOODS")));
        form->BtnCopyFieldsClick();
        form->BtnGoClick();
        // This goes through the button itself, unlike the two direct handler calls above; click()
        // does nothing on a disabled button. The commit is part of the measured time.
        form->BtnCommitALL->click();

        state.PauseTiming();
        // The form was given a pointer to db, so it is destroyed while the connection is still
        // open.
        delete form;
        db.close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ImportWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));

void BM_ImportIsql(benchmark::State &state)
{
    const QString dbFile = pathOf("isql.fdb");
    // The script is fetched before the loop, so generating it is never measured.
    const QString script = insertScript();
    for (auto _ : state) {
        state.PauseTiming();
        kw::bench::createBenchDatabase(dbFile, {kTable});
        state.ResumeTiming();
        kw::bench::runIsql(dbFile, script);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
// Wall-clock time is needed because the inserts run outside this thread, and its CPU time would
// miss that work.
BENCHMARK(BM_ImportIsql)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));

}  // namespace

int main(int argc, char **argv)
{
    // Qt reads the platform name when QApplication is constructed, so the default must be in place
    // before that. A value set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    // The installed check answers true to every call, and it is set before a window is created.
    SetAdminRightCheck([] { return true; });
    sourceTable();
    insertScript();
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / isql-fb, real time:\n");
    // The trailing slash in the prefixes matches the run names, to which the benchmark library
    // appends parts such as the iteration count after a slash.
    kw::bench::reportRunFlows(reporter, {{"import 50,000 DBF rows into a five-column table in one transaction "
                                          "(isql-fb script)",
                                          "BM_ImportWindow/", "BM_ImportIsql/", 1.5}});
    kw::bench::printPeakMemory();
    benchmark::Shutdown();
    return 0;
}
