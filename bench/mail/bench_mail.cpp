// A "WR" package of 100,000 price rows applied by the package rules to a fresh copy
// of the schema database, side by side with isql-fb inserting the same rows from a
// generated script into another fresh copy. The ratio (ours / isql-fb) is printed.
//
// Both run twice: with the database's forced writes (as the schema creates it; the
// package and the script each commit once) and with asynchronous writes (gfix -write
// async on both copies), which shows the work of the two sides without the waits for the
// disk. A third reference runs the script with a commit every 300 rows under forced
// writes, as packages were once written. The price list and its rows are checked as the
// sender's while they are written (the partner triggers).
#include "app/ExchangeTypes.h"
#include "app/tmDBUnit.h"
#include "core/SettingsFolderUnit.h"
#include "mail/TolmarMailPackage.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "support/BenchSupport.h"
#include "support/FbBenchSupport.h"
#include "support/FbTestDatabase.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

const int kRows = kw::bench::sized(100000, 1000);
constexpr qint64 kHeader = 900000;

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString dbPath(const char *name) { return workDir().filePath(QString::fromLatin1(name)); }

// The values of row i, the same for both sides.
qint64 idOf(int i) { return 1000000 + i; }
qint64 goodsOf(int i) { return 5000 + i % 3000; }
qint64 centsOf(int i) { return 1000 + qint64(i % 50000) * 3; }
QString codeOf(int i) { return QStringLiteral("К-%1").arg(i); }

void run(kw::fb::Database &db, const QString &sql)
{
    kw::fb::Transaction t(&db, {QStringLiteral("write"), QStringLiteral("concurrency"), QStringLiteral("wait")});
    kw::fb::Query q(&db, &t);
    q.setStartTransaction(true);
    q.setSQL(sql);
    q.execQuery();
    t.commit();
}

// A fresh copy of the schema database; own id and partners as a pharmacy sees them.
void freshCopy(const QString &path, qint64 ownId, bool forcedWrites)
{
    QFile::remove(path);
    QFile::copy(kw::test::templateDatabasePath(), path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    kw::fb::Database db;
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    run(db, QStringLiteral("update db_vars set my_id = %1, db_version = 3").arg(ownId));
    run(db, QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type) values (1001, 'Склад', "
                           "'whs@example.ru', 2)"));
    run(db, QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type) values (1002, 'Аптека', "
                           "'apteka@example.ru', 1)"));
    db.close();
    if (!forcedWrites)
        QProcess::execute(QStringLiteral("gfix"), {QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                                                   QStringLiteral("-write"), QStringLiteral("async"), path});
}

std::unique_ptr<TDM> connect(const QString &path)
{
    auto dm = std::make_unique<TDM>();
    dm->DB->setDatabaseName(path);
    dm->DB->setUserName(QStringLiteral("SYSDBA"));
    dm->DB->open();
    return dm;
}

// The package as the wholesaler 1001 sends it to the pharmacy 1002.
const QByteArray &packageBytes()
{
    static QByteArray bytes;
    if (!bytes.isEmpty())
        return bytes;
    const QString source = dbPath("source.fdb");
    freshCopy(source, 1001, false);
    auto dm = connect(source);
    TClientDataSet header;
    header.FieldDefs.Add(QStringLiteral("ID"), ftLargeint, 0);
    header.FieldDefs.Add(QStringLiteral("CAN_USE"), ftInteger, 0);
    header.CreateDataSet();
    header.Append();
    header.Fields(0)->setAsLargeInt(kHeader);
    header.Fields(1)->setAsInteger(1);
    header.Post();
    TClientDataSet prices;
    prices.FieldDefs.Add(QStringLiteral("ID"), ftLargeint, 0);
    prices.FieldDefs.Add(QStringLiteral("ID_PRICES_HEADER"), ftLargeint, 0);
    prices.FieldDefs.Add(QStringLiteral("ID_GOODS"), ftLargeint, 0);
    prices.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat, 0);
    prices.FieldDefs.Add(QStringLiteral("CODE"), ftString, 50);
    prices.CreateDataSet();
    for (int i = 0; i < kRows; ++i) {
        prices.Append();
        prices.Fields(0)->setAsLargeInt(idOf(i));
        prices.Fields(1)->setAsLargeInt(kHeader);
        prices.Fields(2)->setAsLargeInt(goodsOf(i));
        prices.Fields(3)->setAsFloat(double(centsOf(i)) / 100);
        prices.Fields(4)->setAsString(codeOf(i));
        prices.Post();
    }
    TTolmarMailPackage out;
    out.SetPackageType(QStringLiteral("WR"));
    out.SetRecipient(1002);
    out.SetLastSID(0);
    out.SetCurrentSID(kRows);
    out.ReadCDS(&header, QStringLiteral("PRICES_HEADER"));
    out.ReadCDS(&prices, QStringLiteral("PRICES"));
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    out.SavePackageToStream(&buffer);
    bytes = buffer.data();
    return bytes;
}

// The inserts of the rows; with commitEvery > 0 a commit after that many rows.
QString insertScript(int commitEvery = 0)
{
    static QString paths[2];
    QString &path = paths[commitEvery > 0 ? 1 : 0];
    if (path.isEmpty()) {
        QByteArray s = "SET AUTODDL OFF;\n";
        s += QStringLiteral("insert into prices_header (id, can_use) values (%1, 1);\n").arg(kHeader).toUtf8();
        for (int i = 0; i < kRows; ++i) {
            const qint64 cents = centsOf(i);
            s += QStringLiteral("insert into prices (id, id_prices_header, id_goods, price, code) values (%1, %2, %3, "
                                "%4.%5, '%6');\n")
                     .arg(idOf(i))
                     .arg(kHeader)
                     .arg(goodsOf(i))
                     .arg(cents / 100)
                     .arg(cents % 100, 2, 10, QLatin1Char('0'))
                     .arg(codeOf(i))
                     .toUtf8();
            if (commitEvery > 0 && (i + 2) % commitEvery == 0)
                s += "commit;\n";
        }
        s += "commit;\n";
        path = kw::bench::writeBenchFile(dbPath(commitEvery > 0 ? "insert-commits.sql" : "insert.sql"), s);
    }
    return path;
}

void BM_ApplyPackage(benchmark::State &state)
{
    const QByteArray &bytes = packageBytes();
    const QString path = dbPath("apply.fdb");
    for (auto _ : state) {
        state.PauseTiming();
        freshCopy(path, 1002, state.range(0) != 0);
        auto dm = connect(path);
        state.ResumeTiming();
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        TTolmarMailPackage p;
        p.LoadFromStream(&buffer);
        p.ParsePackage();
        state.PauseTiming();
        if (!p.Processed())
            state.SkipWithError(p.ResultString().toStdString().c_str());
        const kw::Variant n = dm->QueryValue(QStringLiteral("select count(*) from prices"));
        if (n.toInt64() != kRows)
            state.SkipWithError("wrong row count");
        dm.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ApplyPackage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));

void BM_ApplyIsql(benchmark::State &state)
{
    const QString path = dbPath("isql.fdb");
    const QString script = insertScript();
    for (auto _ : state) {
        state.PauseTiming();
        freshCopy(path, 1002, state.range(0) != 0);
        state.ResumeTiming();
        kw::bench::runIsql(path, script);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ApplyIsql)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));

// The same script committing every 300 rows.
void BM_ApplyIsqlCommits(benchmark::State &state)
{
    const QString path = dbPath("isql-commits.fdb");
    const QString script = insertScript(300);
    for (auto _ : state) {
        state.PauseTiming();
        freshCopy(path, 1002, state.range(0) != 0);
        state.ResumeTiming();
        kw::bench::runIsql(path, script);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ApplyIsqlCommits)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(3));

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetProgramFileNameForSettings(workDir().filePath(QStringLiteral("prog")));
    TDMHooks::ErrorBox = [](const QString &m) { std::fprintf(stderr, "%s\n", qPrintable(m)); };
    AppSubscriberType = stRTL;  // the receiving side is a pharmacy
    kw::bench::initialize(&argc, argv);
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / isql-fb, real time (below 1 means faster; target 1.5):\n");
    kw::bench::reportRunFlows(
        reporter,
        {{"apply a WR package of 100,000 price rows, forced writes (isql-fb script)", "BM_ApplyPackage/1/",
          "BM_ApplyIsql/1/", 1.5},
         {"apply a WR package of 100,000 price rows, async writes (isql-fb script)", "BM_ApplyPackage/0/",
          "BM_ApplyIsql/0/", 1.5},
         {"apply a WR package of 100,000 price rows, forced writes (isql-fb script committing every 300 rows)",
          "BM_ApplyPackage/1/", "BM_ApplyIsqlCommits/1/", 1.5}});
    benchmark::Shutdown();
    return 0;
}
