// The goods cards loader on 100,000 cards (20,000 goods of 500 producers in 50 countries,
// 20 certifying bodies, all already in the books): the first load into an empty CARDS and
// an unchanged reload, against isql-fb running a script that inserts the same 100,000
// cards on its own copy of the database in the same run. The databases are copies of the
// project's schema. The two sides run in alternated rounds and the round with the median
// ratio is reported. Target: the first load at most half the time of isql-fb.
#include "documents/cardsLoaderUnit.h"

#include "core/SettingsFolderUnit.h"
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
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

const int kCards = kw::bench::sized(100000, 1000);
const int kGoods = kw::bench::sized(20000, 200);
const int kProducers = kw::bench::sized(500, 20);
constexpr int kCountries = 50;
constexpr int kBodies = 20;

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

const QStringList kWrite = {QStringLiteral("write"), QStringLiteral("concurrency"), QStringLiteral("wait")};

void exec(kw::fb::Database &db, const QString &sql)
{
    kw::fb::Transaction t(&db, kWrite);
    t.start();
    kw::fb::Query q(&db, &t);
    q.setSQL(sql);
    q.execQuery();
    q.close();
    t.commit();
}

// Ids of the books: country 1000 + c, producer 10000 + p, goods 100000 + g, body 500 + s.
QString booksDatabase(const QString &name)
{
    const QString path = workDir().filePath(name);
    QFile::remove(path);
    QFile::copy(kw::test::templateDatabasePath(), path);
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    kw::fb::Database db;
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    exec(db, QStringLiteral("execute block as declare i integer = 0; begin "
                            "while (i < %1) do begin insert into country (id, code, name) values "
                            "(1000 + :i, 'C' || :i, 'Страна ' || :i); i = i + 1; end end")
                 .arg(kCountries));
    exec(db, QStringLiteral("execute block as declare i integer = 0; begin "
                            "while (i < %1) do begin insert into producer (id, code, name, id_country) values "
                            "(10000 + :i, 'P' || :i, 'Производитель ' || :i, 1000 + mod(:i, %2)); i = i + 1; end end")
                 .arg(kProducers)
                 .arg(kCountries));
    exec(db, QStringLiteral("execute block as declare i integer = 0; begin "
                            "while (i < %1) do begin insert into goods (id, code, name, id_producer) values "
                            "(100000 + :i, 'G' || :i, 'Товар ' || :i || ' таблетки', 10000 + mod(:i, %2)); "
                            "i = i + 1; end end")
                 .arg(kGoods)
                 .arg(kProducers));
    exec(db, QStringLiteral("execute block as declare i integer = 0; begin "
                            "while (i < %1) do begin insert into certif (id, code, name) values "
                            "(500 + :i, 'S' || :i, 'Орган ' || :i); i = i + 1; end end")
                 .arg(kBodies));
    db.close();
    return path;
}

struct CardRow
{
    int goods, producer, country, body;
    double price, quantity;
};

CardRow cardRow(int i)
{
    const int g = (i * 7) % kGoods;
    const int p = g % kProducers;
    return {g, p, p % kCountries, i % kBodies, 10 + (i % 997) * 0.25, double(1 + i % 50)};
}

TClientDataSet &source()
{
    static TClientDataSet ds;
    if (ds.Active())
        return ds;
    for (const char *c : {"KEY", "CARD", "GCODE", "GNAME", "PCODE", "PNAME", "CCODE", "CNAME", "SCODE", "SNAME",
                          "PRICE", "PRICE1", "NDS", "EM", "ED", "QTY", "SERIA", "SROK", "STORAGE", "SUPPLIER", "DOC"})
        ds.FieldDefs.Add(QLatin1String(c), ftString, 100);
    ds.CreateDataSet();
    ds.DisableControls();
    for (int i = 0; i < kCards; ++i) {
        const CardRow r = cardRow(i);
        const QStringList v = {QString::number(i),
                               QStringLiteral("К%1").arg(i),
                               QStringLiteral("G%1").arg(r.goods),
                               QStringLiteral("Товар %1 таблетки").arg(r.goods),
                               QStringLiteral("P%1").arg(r.producer),
                               QStringLiteral("Производитель %1").arg(r.producer),
                               QStringLiteral("C%1").arg(r.country),
                               QStringLiteral("Страна %1").arg(r.country),
                               QStringLiteral("S%1").arg(r.body),
                               QStringLiteral("Орган %1").arg(r.body),
                               QString::number(r.price, 'f', 2),
                               QString::number(r.price * 0.8, 'f', 2),
                               QStringLiteral("10"),
                               QStringLiteral("1"),
                               QStringLiteral("уп"),
                               QString::number(r.quantity, 'f', 0),
                               QStringLiteral("СЕР-%1").arg(i % 5000),
                               QStringLiteral("31.12.2027"),
                               QStringLiteral("Основной склад"),
                               QStringLiteral("ООО Поставщик"),
                               QStringLiteral("Н-%1").arg(i / 100)};
        ds.Append();
        for (int f = 0; f < v.size(); ++f)
            ds.Fields(f)->setAsString(v[f]);
        ds.Post();
    }
    ds.EnableControls();
    ds.First();
    return ds;
}

// The same cards as one isql-fb script of inserts, committed at the end.
QString referenceScript()
{
    QByteArray text = "SET NAMES UTF8;\nSET AUTODDL OFF;\n";
    text.reserve(kCards * 330);
    for (int i = 0; i < kCards; ++i) {
        const CardRow r = cardRow(i);
        const double price1 = QString::number(r.price * 0.8, 'f', 2).toDouble();
        text += QStringLiteral("insert into cards (id_extern, card, id_goods, id_producer, id_certif, price, nds, srok, "
                               "price_first, em, ed, quantity, name_org, number_doc, seria, storage) values ('%1', "
                               "'К%1', %2, %3, %4, %5, 10, '2027-12-31', %6, 1, 'уп', %7, 'ООО Поставщик', 'Н-%8', "
                               "'СЕР-%9', 'Основной склад');\n")
                    .arg(i)
                    .arg(100000 + r.goods)
                    .arg(10000 + r.producer)
                    .arg(500 + r.body)
                    .arg(r.price, 0, 'f', 2)
                    .arg(price1, 0, 'f', 2)
                    .arg(r.quantity, 0, 'f', 0)
                    .arg(i / 100)
                    .arg(i % 5000)
                    .toUtf8();
    }
    text += "COMMIT;\n";
    return kw::bench::writeBenchFile(workDir().filePath(QStringLiteral("cards.sql")), text);
}

QString &oursPath()
{
    static QString p;
    return p;
}
QString &referencePath()
{
    static QString p;
    return p;
}

QString &booksPath()
{
    static QString p;
    return p;
}

// A fresh copy of the books' database, so that no round meets the deleted cards of the one
// before it (the engine would clear them away during the next load).
void freshCopy(const QString &path)
{
    QFile::remove(path);
    QFile::copy(booksPath(), path);
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

struct Loader
{
    kw::fb::Database db;
    TCardsLoader loader;
    Loader()
    {
        db.setDatabaseName(oursPath());
        db.setUserName(QStringLiteral("SYSDBA"));
        db.open();
        loader.Database = &db;
        loader.ShowWait = false;
        loader.Field_ID_EXTERN = QStringLiteral("KEY");
        loader.Field_Card = QStringLiteral("CARD");
        loader.Field_Code_Goods = QStringLiteral("GCODE");
        loader.Field_Name_Goods = QStringLiteral("GNAME");
        loader.Field_Code_Producer = QStringLiteral("PCODE");
        loader.Field_Name_producer = QStringLiteral("PNAME");
        loader.Field_Code_country = QStringLiteral("CCODE");
        loader.Field_Name_country = QStringLiteral("CNAME");
        loader.Field_Code_Certif = QStringLiteral("SCODE");
        loader.Field_Name_Certif = QStringLiteral("SNAME");
        loader.Field_Price = QStringLiteral("PRICE");
        loader.Field_Price_first = QStringLiteral("PRICE1");
        loader.Field_NDS = QStringLiteral("NDS");
        loader.Field_EM = QStringLiteral("EM");
        loader.Field_ED = QStringLiteral("ED");
        loader.Field_Quantity = QStringLiteral("QTY");
        loader.Field_Seria = QStringLiteral("SERIA");
        loader.Field_Srok = QStringLiteral("SROK");
        loader.Field_Storage = QStringLiteral("STORAGE");
        loader.Field_Name_org = QStringLiteral("SUPPLIER");
        loader.Field_Number_doc = QStringLiteral("DOC");
    }
};

// A check that fails stops the program: a time of a load that did not do its work means nothing.
void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::exit(1);
    }
}

// Our round: the first load into an empty CARDS (its time is the round's), then an unchanged
// reload of the same cards (its time kept in gReloads).
std::vector<double> gReloads;

double oursRound()
{
    freshCopy(oursPath());
    double first = 0;
    {
        Loader l;
        first = kw::bench::secondsOf([&] { l.loader.LoadFromDataset(&source()); });
        require(l.loader.RecordsInserted() == kCards, "not every card was inserted");
    }
    Loader l;
    gReloads.push_back(kw::bench::secondsOf([&] { l.loader.LoadFromDataset(&source()); }));
    require(l.loader.RecordsInserted() + l.loader.RecordsUpdated() + l.loader.RecordsDeleted() == 0,
            "an unchanged reload wrote cards");
    return first;
}

double isqlRound()
{
    static const QString script = referenceScript();
    freshCopy(referencePath());
    return kw::bench::secondsOf([&] { kw::bench::runIsql(referencePath(), script); });
}

// Ours and isql-fb alternate, so that a slower or faster stretch of the disk or the machine
// falls on both sides; the round with the median ratio is reported.
const int kRounds = kw::bench::sized(5, 1);
kw::bench::AlternatedRounds gFirstLoads;

void BM_CardsLoadRounds(benchmark::State &state)
{
    for (auto _ : state)
        gFirstLoads = kw::bench::AlternatedRounds::run(kRounds, oursRound, isqlRound);
}

BENCHMARK(BM_CardsLoadRounds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(1));

}  // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    SetProgramFileNameForSettings(workDir().filePath(QStringLiteral("kavit-whs")));
    booksPath() = booksDatabase(QStringLiteral("books.fdb"));
    oursPath() = workDir().filePath(QStringLiteral("ours.fdb"));
    referencePath() = workDir().filePath(QStringLiteral("reference.fdb"));
    source();
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ngoods cards loader / isql-fb inserting the same cards, real time, %d alternated rounds:\n",
                kRounds);
    gFirstLoads.print();
    const auto [first, isqlFirst] = gFirstLoads.median();
    const auto [reload, isqlReload] = kw::bench::medianRound(gReloads, gFirstLoads.reference);
    kw::bench::reportFlows({{"first load of 100,000 cards", first, isqlFirst, 0.5},
                            {"unchanged reload of 100,000 cards", reload, isqlReload, 0}});
    kw::bench::printPeakMemory();
    benchmark::Shutdown();
    return 0;
}
