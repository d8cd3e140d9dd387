// The price and defect loaders on 100,000 source rows (100,000 goods by code,
// 1,000 producers and 20 countries by name), each on its own copy of the
// project's schema, against isql-fb running a script that inserts the same
// reference rows and the 100,000 price (or defect list) rows, a price row's
// quantity included, into its own copy in one transaction, the two sides in
// alternated rounds; the price load also through a Firebird server on loopback
// (started by the program, as the tests start theirs), both sides through the
// same server. Ratios ours / isql-fb of the median round are printed; the
// target is 0.5 or better.
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "documents/DefectLoaderUnit.h"
#include "documents/PriceLoaderUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "support/BenchSupport.h"
#include "support/FbBenchSupport.h"
#include "support/FbTestDatabase.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

// KW_BENCH_LOADER_ROWS and KW_BENCH_LOADER_ROUNDS shrink a run for a profiler; the quick
// mode's defaults are 1,000 rows and one round.
int envOr(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}
const int kRows = envOr("KW_BENCH_LOADER_ROWS", kw::bench::sized(100000, 1000));
constexpr int kProducers = 1000;
constexpr int kCountries = 20;
constexpr qint64 kList = 501;
constexpr qint64 kUser = 1001;

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString goodsName(int i) { return QStringLiteral("Товар %1").arg(i); }
QString producerName(int i) { return QStringLiteral("Производитель %1").arg(i % kProducers); }
QString countryName(int i) { return QStringLiteral("Страна %1").arg(i % kCountries); }
QString price(int i) { return QString::number(10 + i % 997) + QStringLiteral(".25"); }

// The Firebird server of the rows through a server, started on loopback at the first
// such round as the tests' rig starts it. A server that cannot start stops the program:
// a figure that was never measured must not look like one.
kw::test::FirebirdServer &firebirdServer()
{
    static std::unique_ptr<kw::test::FirebirdServer> server = [] {
        auto s = std::make_unique<kw::test::FirebirdServer>();
        if (!s->start()) {
            std::fprintf(stderr, "bench_loaders: the Firebird server did not start: %s\n", qPrintable(s->errorString()));
            std::exit(1);
        }
        // isql-fb takes the server's password from the environment.
        qputenv("ISC_PASSWORD", kw::test::FirebirdServer::password().toUtf8());
        return s;
    }();
    return *server;
}

// A connection as the sides of a round open it: SYSDBA, with the server's password
// when the name is the server's.
void configure(kw::fb::Database &db, const QString &name)
{
    db.setDatabaseName(name);
    db.setUserName(QStringLiteral("SYSDBA"));
    if (!name.startsWith(QLatin1Char('/')))
        db.setPassword(kw::test::FirebirdServer::password());
}

// A fresh copy of the project's schema with one price list and one user: a file for the
// embedded engine, or (onServer) a database of the server, named by its connection string.
QString freshDatabase(const QString &name, bool onServer = false)
{
    QString path;
    if (onServer) {
        path = firebirdServer().createDatabase(name);
    } else {
        path = workDir().filePath(name);
        QFile::remove(path);
        QFile::copy(kw::test::templateDatabasePath(), path);
        QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    kw::fb::Database db;
    configure(db, path);
    db.open();
    kw::fb::Transaction t(&db, {QStringLiteral("write"), QStringLiteral("concurrency"), QStringLiteral("wait")});
    kw::fb::Query q(&db, &t);
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("insert into prices_header (id, code) values (501, 'P-1')"));
    q.execQuery();
    q.setSQL(QStringLiteral("insert into db_user (id, name) values (1001, 'Оператор')"));
    q.execQuery();
    t.commit();
    db.close();
    return path;
}

std::unique_ptr<TClientDataSet> sourceTable()
{
    auto t = std::make_unique<TClientDataSet>();
    for (const char *c : {"CODE", "GCODE", "NAME", "PRODUCER", "COUNTRY", "PRICE", "NDS", "QTY"})
        t->FieldDefs.Add(QString::fromLatin1(c), ftString, 60);
    t->CreateDataSet();
    for (int i = 0; i < kRows; ++i) {
        t->Append();
        t->Fields(0)->setAsString(QStringLiteral("R%1").arg(i));
        t->Fields(1)->setAsString(QStringLiteral("G%1").arg(i));
        t->Fields(2)->setAsString(goodsName(i));
        t->Fields(3)->setAsString(producerName(i));
        t->Fields(4)->setAsString(countryName(i));
        t->Fields(5)->setAsString(price(i));
        t->Fields(6)->setAsString(QStringLiteral("10"));
        t->Fields(7)->setAsString(QString::number(i % 50));
        t->Post();
    }
    t->First();
    return t;
}

// isql-fb's script: the same books and rows, one statement each, one transaction.
QString referenceScript(bool prices)
{
    QByteArray s;
    s.reserve(40 * 1024 * 1024);
    s += "set autoddl off;\nset term ^;\n";
    s += "execute block as begin rdb$set_context('USER_SESSION', 'ID_DB_USER', '1001'); end^\nset term ;^\n";
    for (int c = 0; c < std::min(kCountries, kRows); ++c)
        s += QStringLiteral("insert into country (id, code, name) values (%1, '%1', '%2');\n")
                 .arg(100000000 + c)
                 .arg(countryName(c))
                 .toUtf8();
    for (int p = 0; p < std::min(kProducers, kRows); ++p)
        s += QStringLiteral("insert into producer (id, code, id_country, name) values (%1, '%1', %2, '%3');\n")
                 .arg(200000000 + p)
                 .arg(100000000 + p % kCountries)
                 .arg(producerName(p))
                 .toUtf8();
    for (int i = 0; i < kRows; ++i) {
        s += QStringLiteral("insert into goods (id, code, name) values (%1, 'G%2', '%3');\n")
                 .arg(300000000 + i)
                 .arg(i)
                 .arg(goodsName(i))
                 .toUtf8();
        if (prices) {
            // A price row's quantity lives in PRICES_AMOUNT, keyed by the row's id, as the
            // loader writes it; the id is given here so that the second statement can name it.
            s += QStringLiteral("insert into prices (id, id_prices_header, code, id_goods, id_producer, price, nds) "
                                "values (%5, 501, 'R%1', %2, %3, %4, 10);\n"
                                "insert into prices_amount (id, amount) values (%5, %6);\n")
                     .arg(i)
                     .arg(300000000 + i)
                     .arg(200000000 + i % kProducers)
                     .arg(price(i))
                     .arg(400000000 + i)
                     .arg(i % 50)
                     .toUtf8();
        } else
            s += QStringLiteral("insert into ext_defectura (id_goods, balance, demand, avg_price, id_db_user) "
                                "values (%1, %2, 1, %3, 1001);\n")
                     .arg(300000000 + i)
                     .arg(i % 50)
                     .arg(price(i))
                     .toUtf8();
    }
    s += "commit;\n";
    return kw::bench::writeBenchFile(workDir().filePath(prices ? QStringLiteral("prices.sql")
                                                               : QStringLiteral("defect.sql")),
                                     s);
}

std::unique_ptr<TDM> connect(const QString &path)
{
    auto dm = std::make_unique<TDM>();
    configure(*dm->DB, path);
    dm->DB->open();
    return dm;
}

// The one row a query on a side's database gives, each value as text.
QStringList firstRow(const QString &path, const QString &sql)
{
    kw::fb::Database db;
    configure(db, path);
    db.open();
    kw::fb::Transaction t(&db, {QStringLiteral("read"), QStringLiteral("read_committed")});
    kw::fb::Query q(&db, &t);
    q.setStartTransaction(true);
    q.setSQL(sql);
    q.execQuery();
    QStringList values;
    for (int i = 0; i < q.fieldCount(); ++i)
        values << q.asString(i);
    q.close();
    t.commit();
    return values;
}

TClientDataSet &source()
{
    static std::unique_ptr<TClientDataSet> t = sourceTable();
    return *t;
}

// What a side wrote, in figures both sides must reach: the books, the rows (the fifth
// figure is the number of price or defect list rows) and the values a row carries.
QStringList writtenRows(const QString &path, bool prices)
{
    return firstRow(path,
                    prices ? QStringLiteral("select (select count(*) from country), (select count(*) from producer), "
                                            "(select count(*) from goods), (select count(id_producer) from goods), "
                                            "(select count(*) from prices), (select count(code) from prices), "
                                            "(select count(id_producer) from prices), (select sum(price) from prices), "
                                            "(select sum(nds) from prices), (select count(*) from prices_amount), "
                                            "(select sum(amount) from prices_amount) from rdb$database")
                           : QStringLiteral("select (select count(*) from country), (select count(*) from producer), "
                                            "(select count(*) from goods), (select count(id_producer) from goods), "
                                            "(select count(*) from ext_defectura), (select sum(balance) from "
                                            "ext_defectura), (select sum(demand) from ext_defectura), (select "
                                            "sum(avg_price) from ext_defectura) from rdb$database"));
}

// One load of each kind on a fresh copy, timed from the loader's start to its end. A load
// that does not write every row stops the program (a figure of half a load means nothing),
// and so does a round whose figures differ from the run's first round of that kind: the two
// sides must do the same work for their ratio to mean anything.
void checkComplete(const QString &path, bool prices, const char *who)
{
    const QStringList figures = writtenRows(path, prices);
    if (figures.value(4).toLongLong() != kRows) {
        std::fprintf(stderr, "%s did not write every row into %s\n", who, prices ? "prices" : "ext_defectura");
        std::exit(1);
    }
    static QString firstFigures[2];
    QString &first = firstFigures[prices ? 0 : 1];
    const QString joined = figures.join(QLatin1Char(' '));
    if (first.isEmpty())
        first = joined;
    else if (joined != first) {
        std::fprintf(stderr, "%s wrote other rows than the first round: %s against %s\n", who, qPrintable(joined),
                     qPrintable(first));
        std::exit(1);
    }
}

// CPU time of this process (all its threads, the embedded server's among them; isql-fb
// runs in a child and is not counted): a figure that a busy machine disturbs less.
double processCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}
std::vector<double> gPriceCpu;

double priceRound(bool onServer)
{
    const QString path = freshDatabase(QStringLiteral("ours-prices.fdb"), onServer);
    auto dm = connect(path);
    TPriceLoader loader;
    loader.ShowWait = false;
    loader.Field_Code = QStringLiteral("CODE");
    loader.Field_Code_Goods = QStringLiteral("GCODE");
    loader.Field_Name_Goods = QStringLiteral("NAME");
    loader.Field_Name_producer = QStringLiteral("PRODUCER");
    loader.Field_Name_country = QStringLiteral("COUNTRY");
    loader.Field_NDS = QStringLiteral("NDS");
    loader.SetID_Price(kList);
    loader.SetField_Price(QStringLiteral("PRICE"));
    loader.SetField_Quantity(QStringLiteral("QTY"));
    const double cpu0 = processCpuSeconds();
    const double s = kw::bench::secondsOf([&] { loader.LoadFromDataset(&source()); });
    if (!onServer)
        gPriceCpu.push_back(processCpuSeconds() - cpu0);
    dm.reset();
    checkComplete(path, true, "the price loader");
    return s;
}

double defectRound()
{
    const QString path = freshDatabase(QStringLiteral("ours-defect.fdb"));
    auto dm = connect(path);
    TDefectLoader loader;
    loader.ShowWait = false;
    loader.Field_CODE_Goods = QStringLiteral("GCODE");
    loader.Field_Name_Goods = QStringLiteral("NAME");
    loader.Field_Name_producer = QStringLiteral("PRODUCER");
    loader.Field_name_country = QStringLiteral("COUNTRY");
    loader.Field_Balance = QStringLiteral("QTY");
    loader.Field_Demand = QStringLiteral("1");
    loader.Field_avg_price = QStringLiteral("PRICE");
    const double s = kw::bench::secondsOf([&] { loader.LoadFromDataset(&source()); });
    dm.reset();
    checkComplete(path, false, "the defect loader");
    return s;
}

double isqlRound(bool prices, bool onServer = false)
{
    static const QString priceScript = referenceScript(true);
    static const QString defectScript = referenceScript(false);
    const QString path =
        freshDatabase(prices ? QStringLiteral("isql-prices.fdb") : QStringLiteral("isql-defect.fdb"), onServer);
    const double s = kw::bench::secondsOf([&] { kw::bench::runIsql(path, prices ? priceScript : defectScript); });
    checkComplete(path, prices, "isql-fb");
    return s;
}

// Ours and isql-fb alternate, so that a slower or faster stretch of the disk or the machine
// falls on both sides; the round with the median ratio is reported.
const int kRounds = envOr("KW_BENCH_LOADER_ROUNDS", kw::bench::sized(5, 1));
kw::bench::AlternatedRounds gPrices, gDefect, gServerPrices;

void BM_PriceLoadRounds(benchmark::State &state)
{
    for (auto _ : state)
        gPrices = kw::bench::AlternatedRounds::run(kRounds, [] { return priceRound(false); },
                                                   [] { return isqlRound(true); });
}

// The same load through a Firebird server on loopback, as the workstations of an office
// load it, beside isql-fb running the same inserts through the same server.
void BM_ServerPriceLoadRounds(benchmark::State &state)
{
    for (auto _ : state)
        gServerPrices = kw::bench::AlternatedRounds::run(kRounds, [] { return priceRound(true); },
                                                         [] { return isqlRound(true, true); });
}

void BM_DefectLoadRounds(benchmark::State &state)
{
    TDMHooks::UserDBID = [] { return kUser; };
    for (auto _ : state)
        gDefect = kw::bench::AlternatedRounds::run(kRounds, defectRound, [] { return isqlRound(false); });
}

BENCHMARK(BM_PriceLoadRounds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(1));
BENCHMARK(BM_DefectLoadRounds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(1));
BENCHMARK(BM_ServerPriceLoadRounds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(1));

}  // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    SetProgramFileNameForSettings(workDir().filePath(QStringLiteral("kavit-whs")));
    source();
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nloaders / isql-fb inserting the same rows, real time, %d alternated rounds:\n", kRounds);
    if (!gPrices.ours.empty()) {
        std::printf("price load:\n");
        gPrices.print();
        std::printf("  ours, CPU time of each round:");
        for (double c : gPriceCpu)
            std::printf(" %.2f s", c);
        std::printf("\n");
    }
    if (!gDefect.ours.empty()) {
        std::printf("defect list load:\n");
        gDefect.print();
    }
    if (!gServerPrices.ours.empty()) {
        std::printf("price load through a Firebird server on loopback:\n");
        gServerPrices.print();
    }
    const auto [prices, isqlPrices] = gPrices.median();
    const auto [defect, isqlDefect] = gDefect.median();
    const auto [serverPrices, isqlServerPrices] = gServerPrices.median();
    kw::bench::reportFlows(
        {{"price load of 100,000 rows with its books", prices, isqlPrices, 0.5},
         {"defect list load of 100,000 rows with its books", defect, isqlDefect, 0.5},
         {"price load of 100,000 rows with its books through a Firebird server", serverPrices, isqlServerPrices,
          0.5}});
    benchmark::Shutdown();
    return 0;
}
