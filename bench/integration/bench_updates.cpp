// Opening the list of updates ("Список обновлений в базе данных") on a database with
// 500,000 price rows in 1,000 price lists and 200,000 request rows in 20,000 requests
// of 200 organisations (with invoices, defect lists and refusals besides), against
// isql-fb running the same statement on its own copy of the database in the same run.
// Ours: the statement, the copy into the client dataset with its three indexes and
// the tree. Target: at most 1.5 times the time of isql-fb.
#include "integration/ShowUpdatesUnit.h"

#include "app/tmDBUnit.h"
#include "core/SettingsFolderUnit.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/widgets/VirtualStringTree.h"
#include "support/BenchSupport.h"
#include "support/FbBenchSupport.h"
#include "support/FbTestDatabase.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

// Each size is a pair: the full run's count, then the quick mode's. Later SQL takes a row's parent
// from the remainder of its number, so the ratios set the shape of the data: 500 prices per list
// in a full run (500,000 / 1,000), 100 in a quick one (5,000 / 50), and 10 rows per request in
// both.
const int kOrgs = kw::bench::sized(200, 20);
const int kPriceLists = kw::bench::sized(1000, 50);
const int kPrices = kw::bench::sized(500000, 5000);
const int kRequests = kw::bench::sized(20000, 200);
const int kRequestRows = kw::bench::sized(200000, 2000);
const int kInvoices = kw::bench::sized(2000, 20);
const int kInvoiceRows = kw::bench::sized(20000, 200);
const int kDefects = kw::bench::sized(5000, 50);
const int kRejects = kw::bench::sized(5000, 50);

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

const QStringList kWrite = {QStringLiteral("write"), QStringLiteral("concurrency"), QStringLiteral("wait")};

// Runs the statements in one transaction.
void exec(kw::fb::Database &db, const QStringList &sqls)
{
    kw::fb::Transaction t(&db, kWrite);
    t.start();
    kw::fb::Query q(&db, &t);
    for (const QString &sql : sqls) {
        q.setSQL(sql);
        q.execQuery();
        q.close();
    }
    t.commit();
}

// The rows are made inside the engine by one EXECUTE BLOCK, with i running from 0 to count - 1.
// The body refers to the counter as :i, must end with its own semicolon and must have its
// placeholders filled already, since nothing fills them here. The variable ctx is there for bodies
// built by fromSender.
QString loop(int count, const QString &body)
{
    return QStringLiteral("execute block as declare i integer = 0; declare ctx integer; begin "
                          "while (i < %1) do begin %2 i = i + 1; end end")
        .arg(count)
        .arg(body);
}

// The statement of a loop body as a received package writes it: its transaction names the
// sender (STID), and the sender may write only its own documents.
QString fromSender(const QString &sender, const QString &statement)
{
    // rdb$set_context returns a value, which PSQL has to put somewhere, hence ctx. The sender is
    // an SQL expression evaluated again for each row, so it must give the owner of that very row:
    // request row 20201 of a full run belongs to request 1000000 + 201, whose organisation is 1000
    // + mod(201, 200) = 1001, and the nested mod of the caller gives the same 1001.
    return QStringLiteral("ctx = rdb$set_context('USER_TRANSACTION', 'STID', %1); %2").arg(sender, statement);
}

// Fills a copy of the template, parents before children, each exec committing before the next
// begins. Every table has its own range of ids (prices end at 599999 in a full run, requests start
// at 1000000), so a parent's id can be computed from the row number without a lookup.
QString bigDatabase(const QString &name)
{
    const QString path = workDir().filePath(name);
    // QFile::copy does not overwrite an existing file, so an old one has to go first.
    QFile::remove(path);
    QFile::copy(kw::test::templateDatabasePath(), path);
    // The copy inherits the template's permissions; the owner needs write access for the inserts
    // below.
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    kw::fb::Database db;
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    exec(db, {loop(kOrgs, QStringLiteral("insert into subscriber (id, name, subscriber_type, isenabled) values "
                                         "(1000 + :i, 'Аптека ' || :i, 1, 1);"))});
    // Even-numbered lists get a client, odd ones null: list 202 goes to organisation 1002 in a
    // full run, list 203 to none.
    exec(db, {loop(kPriceLists, QStringLiteral("insert into prices_header (id, id_client, code) values (10000 + :i, "
                                               "iif(mod(:i, 2) = 0, 1000 + mod(:i, %1), null), 'П' || :i);")
                                    .arg(kOrgs)),
              loop(kPrices, QStringLiteral("insert into prices (id, id_prices_header, price) values (100000 + :i, "
                                           "10000 + mod(:i, %1), 10);")
                                .arg(kPriceLists))});
    // The requests came in the packages of their pharmacies.
    exec(db, {loop(kRequests, fromSender(QStringLiteral("1000 + mod(:i, %1)").arg(kOrgs),
                                         QStringLiteral("insert into preq (id, id_org, code) values (1000000 + :i, "
                                                        "1000 + mod(:i, %1), 'З' || :i);")
                                             .arg(kOrgs))),
              loop(kRequestRows, fromSender(QStringLiteral("1000 + mod(mod(:i, %1), %2)").arg(kRequests).arg(kOrgs),
                                            QStringLiteral("insert into preq_rows (id, id_preq, quantity) values "
                                                           "(2000000 + :i, 1000000 + mod(:i, %1), 1);")
                                                .arg(kRequests)))});
    // Refusals point at request rows, so these come after the requests are committed. Multiplying
    // by 7 spreads them: refusal 3 refers to row 2000021, and as 4999 * 7 is below 200,000 no row
    // is refused twice.
    exec(db, {loop(kInvoices, QStringLiteral("insert into invoice (id, id_org) values (3000000 + :i, 1000 + mod(:i, "
                                             "%1));")
                                  .arg(kOrgs)),
              loop(kInvoiceRows, QStringLiteral("insert into invoice_rows (id, id_invoice) values (3100000 + :i, "
                                                "3000000 + mod(:i, %1));")
                                     .arg(kInvoices)),
              loop(kDefects, QStringLiteral("insert into defect (id, id_org) values (4000000 + :i, 1000 + mod(:i, "
                                            "%1));")
                                 .arg(kOrgs)),
              loop(kRejects, QStringLiteral("insert into reject (id, id_preq_rows, quantity) values (5000000 + :i, "
                                            "2000000 + mod(:i * 7, %1), 1);")
                                 .arg(kRequestRows))});
    db.close();
    return path;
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

std::unique_ptr<TDM> &dataModule()
{
    static std::unique_ptr<TDM> dm;
    return dm;
}

void BM_ShowUpdatesOpen(benchmark::State &state)
{
    // Building and destroying the form is timed together with opening the list.
    for (auto _ : state) {
        TShowUpdatesForm form;
        form.ActionOpenExecute();
        // A lower bound, 607 nodes with 200 organisations; a shorter tree marks the run as failed,
        // so that a partly filled list does not pass for a fast one.
        if (form.Tree->TotalCount() < 7 + 3 * kOrgs)
            state.SkipWithError("the tree lacks rows");
    }
}

void BM_IsqlUpdateList(benchmark::State &state)
{
    // Trimming comes first so that a semicolon followed by a line break is still found. The script
    // ends the statement with ^ instead, which leaves semicolons inside it alone.
    QString sql = UpdateListSQL().trimmed();
    if (sql.endsWith(QLatin1Char(';')))
        sql.chop(1);
    const QString script = kw::bench::writeBenchFile(
        workDir().filePath(QStringLiteral("updates.sql")),
        (QStringLiteral("SET NAMES UTF8;\nSET TERM ^ ;\n") + sql + QStringLiteral("^\nSET TERM ; ^\n")).toUtf8());
    // The script is written before the loop, so only the isql-fb run is timed.
    for (auto _ : state)
        kw::bench::runIsql(referencePath(), script);
}

// Real time is needed here: isql-fb works in a child process, whose CPU time would not show in
// this one's.
BENCHMARK(BM_IsqlUpdateList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(5));
BENCHMARK(BM_ShowUpdatesOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(5));

}  // namespace

int main(int argc, char **argv)
{
    // Qt reads the platform when QApplication is constructed, so this must precede it; a value
    // already set is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    SetProgramFileNameForSettings(workDir().filePath(QStringLiteral("kavit-whs")));
    oursPath() = bigDatabase(QStringLiteral("ours.fdb"));
    referencePath() = workDir().filePath(QStringLiteral("reference.fdb"));
    // Copied after bigDatabase has closed the file and before the data module opens it, so both
    // sides start from the same complete data.
    QFile::copy(oursPath(), referencePath());
    dataModule() = std::make_unique<TDM>();
    dataModule()->DB->setDatabaseName(oursPath());
    dataModule()->DB->setUserName(QStringLiteral("SYSDBA"));
    dataModule()->DB->open();
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nlist of updates / isql-fb running the same statement, real time:\n");
    // The names end in a slash because the library appends parts such as the iteration count to a
    // run's name.
    kw::bench::reportRunFlows(reporter, {{"list of updates on 500,000 price and 200,000 request rows",
                                          "BM_ShowUpdatesOpen/", "BM_IsqlUpdateList/", 1.5}});
    kw::bench::printPeakMemory();
    // The module is held in a static, which would otherwise outlive the QApplication local to
    // main.
    dataModule().reset();
    benchmark::Shutdown();
    return 0;
}
