// The table file loader on a 100,000-row price list, side by side with python3 reading the
// same files: a ";"-separated text through the loader's text driver against the csv module,
// and a DBF through the built-in DBF driver against dbfread. Both sides build every row
// with all its values in memory. The ratios are printed.
#include "grids/ReadTableUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rtl/CodePages.h"
#include "platform/tables/Table.h"
#include "support/BenchSupport.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

// Both generators and all the row count checks use this value, so a changed size stays consistent
// on the loader's side and in the python scripts.
const int kRows = kw::bench::sized(100000, 1000);

QTemporaryDir &folder()
{
    // Lives until the program exits; its destructor then deletes the generated files.
    static QTemporaryDir dir;
    return dir;
}

// Declared ahead because the two path functions below call the generators before their
// definitions.
void makeCsv(const QString &path);
void makeDbf(const QString &path);

// The files are written on first use, so that a run of one benchmark writes only its own.
QString csvFile()
{
    // The lambda runs once, when the static is initialised, so later calls return the stored path
    // without writing the file again.
    static const QString path = [] {
        const QString p = folder().filePath(QStringLiteral("price.csv"));
        makeCsv(p);
        return p;
    }();
    return path;
}

QString dbfFile()
{
    static const QString path = [] {
        const QString p = folder().filePath(QStringLiteral("PRICE.DBF"));
        makeDbf(p);
        return p;
    }();
    return path;
}

// The names repeat in a cycle of 97: i = 0 ends in 1, i = 96 in 97, and i = 97 in 1 again.
QString nameOf(int i) { return QStringLiteral("Аспирин таб. 500мг №%1").arg(i % 97 + 1); }
QString producerOf(int i) { return i % 3 ? QStringLiteral("Фармстандарт") : QStringLiteral("Bayer AG"); }

void makeCsv(const QString &path)
{
    // The heading line counts as a row for python's csv reader but not as a record for the loader,
    // hence the different expected counts in the checks below.
    QString text = QStringLiteral("CODE;NAME;PRICE;QTY;PRODUCER\r\n");
    // No generated value contains a semicolon, a quote or a line break, so the fields are joined
    // without quoting. The price always has a dot and two decimals: i = 1250 gives 12.5 + 250 and
    // is written as "262.50".
    for (int i = 0; i < kRows; ++i)
        text += QStringLiteral("%1;%2;%3;%4;%5\r\n")
                    .arg(100000 + i)
                    .arg(nameOf(i))
                    .arg(QString::number(12.5 + i % 1000, 'f', 2))
                    .arg(i % 50)
                    .arg(producerOf(i));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The code page must agree with the encoding='cp1251' in the python script. The file is
    // flushed and closed by the destructor of f when the function returns, before the path is
    // handed out.
    f.write(kw::encodeCodePage(kw::CodePage::Win1251, text));
}

void makeDbf(const QString &path)
{
    TDbf t;
    t.TableName = path;
    t.LanguageByte = 201;
    t.TableLevel = 4;  // dBase IV, which dbfread reads
    // With 100,000 rows the codes run from 100000 to 199999, six characters in a field of ten.
    t.FieldDefs.Add(QStringLiteral("CODE"), ftString, 10);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 60);
    t.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    t.FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("PRODUCER"), ftString, 40);
    t.CreateTable();
    t.Open();
    for (int i = 0; i < kRows; ++i) {
        t.Append();
        // The same formulas as in makeCsv(), so the two files carry the same values, set here by
        // position in the FieldDefs order.
        t.Fields(0)->setAsString(QString::number(100000 + i));
        t.Fields(1)->setAsString(nameOf(i));
        t.Fields(2)->setAsFloat(12.5 + i % 1000);
        t.Fields(3)->setAsInteger(i % 50);
        t.Fields(4)->setAsString(producerOf(i));
        t.Post();
    }
    t.Close();
}

void readOurs(benchmark::State &state, int driver, const QString &file)
{
    for (auto _ : state) {
        // A new dataset for each round, so a load starts empty. Its construction and destruction
        // fall outside secondsOf() and are not counted.
        TClientDataSet cds;
        bool ok = false;
        const double dt = kw::bench::secondsOf([&] {
            // The arguments are the same for both drivers, including the separator, so the two
            // loader benchmarks differ just in driver and file.
            ok = ReadTableFromParams(&cds, file, QString(), QString(), QString(), driver, ctNone, 0, false, 0,
                                     QString(), false, QStringLiteral(";"));
        });
        // Checked after the clock has stopped. A load that returns true but yields a different
        // number of records also fails the run, so a partial read cannot pass as a fast one.
        if (!ok || cds.RecordCount() != kRows) {
            state.SkipWithError("the loader did not read every row");
            return;
        }
        state.SetIterationTime(dt);
    }
}

void readPython(benchmark::State &state, const char *code)
{
    // The python rounds are measured here, before the benchmark loop; the loop below merely
    // reports their times.
    const auto times = kw::bench::pythonRoundTimes(QString::fromUtf8(code), 3, QStringLiteral("/usr/bin/python3"));
    // The empty case must be ruled out because the loop takes a remainder by the number of times.
    if (!times || times->empty()) {
        state.SkipWithError("python3 failed");
        return;
    }
    size_t n = 0;
    // If there are more iterations than measured rounds, the times are used again in turn: three
    // times and five iterations read the indexes 0, 1, 2, 0, 1.
    for (auto _ : state)
        state.SetIterationTime((*times)[n++ % times->size()]);
}

// The file path is an argument, so a file not yet written is generated before readOurs() starts
// measuring.
void BM_ReadCsvOurs(benchmark::State &state) { readOurs(state, rtdDelimitedText, csvFile()); }
void BM_ReadDbfOurs(benchmark::State &state) { readOurs(state, rtdDbfBuiltIn, dbfFile()); }

std::string pythonCsv()
{
    // The path sits in a raw triple-quoted string, so python keeps backslashes as they are. The
    // list holds every row with its split fields, and the assert expects the heading too: 100,001
    // rows for 100,000 records.
    return "import csv\n"
           "def work():\n"
           "    with open(r'''" + csvFile().toStdString() + "''', newline='', encoding='cp1251') as f:\n"
           "        rows = [r for r in csv.reader(f, delimiter=';')]\n"
           "    assert len(rows) == " + std::to_string(kRows + 1) + "\n";
}

std::string pythonDbf()
{
    // dbfread yields records one at a time; list() forces all of them into memory. There is no
    // heading row here, so the count is exactly kRows.
    return "from dbfread import DBF\n"
           "def work():\n"
           "    rows = list(DBF(r'''" + dbfFile().toStdString() + "''', encoding='cp1251'))\n"
           "    assert len(rows) == " + std::to_string(kRows) + "\n";
}

// The temporary string lives until the end of the full expression, so the pointer stays valid for
// the whole call.
void BM_ReadCsvPython(benchmark::State &state) { readPython(state, pythonCsv().c_str()); }
void BM_ReadDbfPython(benchmark::State &state) { readPython(state, pythonDbf().c_str()); }

// Manual time makes the library report the values passed to SetIterationTime(), which leaves out
// dataset setup on one side and handing over stored times on the other.
BENCHMARK(BM_ReadCsvOurs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kw::bench::iterations(3));
BENCHMARK(BM_ReadCsvPython)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kw::bench::iterations(3));
BENCHMARK(BM_ReadDbfOurs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kw::bench::iterations(3));
BENCHMARK(BM_ReadDbfPython)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kw::bench::iterations(3));

}  // namespace

int main(int argc, char **argv)
{
    // The platform has to be chosen before QApplication is constructed. A variable that is already
    // set is left alone, even if it is empty.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ntable file loader / python3, real time per read of %d rows:\n", kRows);
    // The reporter has collected the times during the run above, so the comparison can be made
    // just after it.
    kw::bench::reportRunFlows(
        reporter,
        {{"loader: ';'-separated text, text driver (python3 csv)", "BM_ReadCsvOurs", "BM_ReadCsvPython", 0.5},
         {"loader: DBF, built-in DBF driver (python3 dbfread)", "BM_ReadDbfOurs", "BM_ReadDbfPython", 0.5}});
    benchmark::Shutdown();
    return 0;
}
