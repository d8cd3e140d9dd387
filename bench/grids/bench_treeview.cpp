// Building a grouped check tree of 50,000 rows in two levels (TTreeViewHelper::
// GenerateList: query, sort, group nodes, leaves, totals) side by side with the
// plain way: the same query sorted by the server, read row by row, and a
// QStandardItemModel filled with the same groups and checkable leaves shown in
// a QTreeView. The ratio (ours / plain) is printed at the end.
#include "grids/TreeViewUtils.h"
#include "grids/kwDB.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "support/BenchSupport.h"
#include "support/FbBenchSupport.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

const int kRows = kw::bench::sized(50000, 500);

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString treeDatabase()
{
    static QString path;
    // Both benchmarks and main() ask for this path; the database is created and filled on the
    // first call alone.
    if (!path.isEmpty())
        return path;
    path = workDir().filePath(QStringLiteral("tree.fdb"));
    kw::bench::createBenchDatabase(
        path, {QStringLiteral("create table bench_tree (id bigint not null primary key, code varchar(20), "
                              "name varchar(100), grp varchar(40), grp_id bigint, sub varchar(40), cnt integer)")});
    kw::fb::Database db;
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    kw::fb::Transaction t(&db, {QStringLiteral("write"), QStringLiteral("concurrency"), QStringLiteral("wait")});
    t.start();
    kw::fb::Query q(&db, &t);
    // The insert names no columns, so the seven values must follow the column order of the create
    // table statement.
    q.setSQL(QStringLiteral("insert into bench_tree values (?, ?, ?, ?, ?, ?, ?)"));
    for (int i = 0; i < kRows; ++i) {
        // 7 and 40 share no factor, so the rows reach all 40 groups in a scattered order: 0, 7,
        // 14, 21, 28, 35, 2. Together with i % 12 the pattern repeats every 120 rows, which gives
        // each group three categories and 120 second-level nodes in total, about 417 leaves each
        // for 50,000 rows.
        const int g = (i * 7) % 40;
        // Multiplying by 13 takes the names out of id order, so sorting by name has real work to
        // do: with 50,000 rows, i = 3847 gives 50011 % 50000 = 11.
        q.setParams({kw::Variant(qint64(i + 1)), QStringLiteral("K%1").arg(i), QStringLiteral("Товар %1 таблетки").arg(i * 13 % kRows),
                     QStringLiteral("Производитель %1").arg(g), kw::Variant(qint64(g + 1)),
                     QStringLiteral("Категория %1").arg(i % 12), kw::Variant(1)});
        q.execQuery();
    }
    // Committed before closing, so that the connections opened later by the benchmarks see the
    // rows.
    t.commit();
    db.close();
    return path;
}

// There is no order by here: the plain benchmark appends its own, while the tree helper gets the
// bare query.
const QString kSelect = QStringLiteral("select id, code, name, grp, grp_id, sub, cnt from bench_tree");

struct Connection
{
    Connection()
    {
        // Asking for the path also builds the database if that has not happened yet.
        db.setDatabaseName(treeDatabase());
        db.setUserName(QStringLiteral("SYSDBA"));
        db.open();
        SetFIBTransactionParams(&tr, false, false, false);
    }
    // The order of these two members matters: tr takes the address of db, and reverse destruction
    // ends the transaction object before the database it points to.
    kw::fb::Database db;
    kw::fb::Transaction tr{&db};
};

void BM_TreeHelper(benchmark::State &state)
{
    // Declared before the tree so that it is destroyed after it; the helper keeps a pointer to its
    // transaction.
    Connection c;
    TVirtualStringTree tree;
    tree.setObjectName(QStringLiteral("BenchTree"));
    auto *h = new TTreeViewHelper(&tree);
    h->InitFull();
    h->FibTransaction = &c.tr;
    h->SQLText = kSelect;
    // The groups are added once, outside the loop. Adding them in each round would pile up levels.
    h->AddGroup(QStringLiteral("Производитель"), QStringLiteral("grp"), QStringLiteral("grp_id"));
    h->AddGroup(QStringLiteral("Категория"), QStringLiteral("sub"));
    for (auto _ : state) {
        // The numbers are positions in the order of the AddGroup calls: producer on the outer
        // level, category inside it.
        h->SetGroupsOrder({0, 1});
        h->GenerateList();
        benchmark::DoNotOptimize(tree.TotalCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PlainModel(benchmark::State &state)
{
    Connection c;
    QTreeView view;
    QStandardItemModel model;
    view.setModel(&model);
    for (auto _ : state) {
        // Removes the items of the previous round, so freeing them is part of the measured time
        // from the second round on.
        model.clear();
        // Each round ends with a commit, so the next one has to start the transaction again.
        c.tr.startIfInactive();
        kw::fb::Query q(&c.db, &c.tr);
        // Sorting by grp and then sub puts equal keys next to each other. The loop below compares
        // a row just with the one before it, so unsorted rows would open the same group several
        // times.
        q.setSQL(kSelect + QStringLiteral(" order by grp, sub, name"));
        q.execQuery();
        const int iId = q.fieldIndex(QStringLiteral("ID")), iName = q.fieldIndex(QStringLiteral("NAME")),
                  iGrp = q.fieldIndex(QStringLiteral("GRP")), iSub = q.fieldIndex(QStringLiteral("SUB"));
        // A tab matches none of the group or category texts, so the first row opens a node on both
        // levels and neither pointer is used while null.
        QString lastGrp = QStringLiteral("\t"), lastSub = QStringLiteral("\t");
        QStandardItem *grp = nullptr, *sub = nullptr;
        // Fetched anew in each round because clear() replaces the model's root item.
        QStandardItem *root = model.invisibleRootItem();
        for (; !q.eof(); q.next()) {
            const QString g = q.asString(iGrp), s = q.asString(iSub);
            if (g != lastGrp) {
                lastGrp = g;
                // The next group may begin with the category the last one ended with. Without this
                // reset its leaves would be added under the previous group's node.
                lastSub = QStringLiteral("\t");
                grp = new QStandardItem(g);
                grp->setCheckable(true);
                grp->setAutoTristate(true);
                // appendRow() passes ownership to the parent, so the items created here are freed
                // with the model or by clear().
                root->appendRow(grp);
            }
            if (s != lastSub) {
                lastSub = s;
                sub = new QStandardItem(s);
                sub->setCheckable(true);
                grp->appendRow(sub);
            }
            auto *leaf = new QStandardItem(q.asString(iName));
            leaf->setCheckable(true);
            leaf->setData(q.value(iId).toInt64(), Qt::UserRole);
            sub->appendRow(leaf);
        }
        // The query is closed before its transaction is committed.
        q.close();
        c.tr.commit();
        view.expandAll();
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Wall-clock time, so that waiting for the database counts on both sides.
BENCHMARK(BM_TreeHelper)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(5));
BENCHMARK(BM_PlainModel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kw::bench::iterations(5));

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kw::bench::initialize(&argc, argv);
    // Fills the database before the first benchmark, so neither side carries that cost.
    treeDatabase();
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio (ours / QStandardItemModel, real time; target 2 or better):\n");
    kw::bench::printRatios(reporter.times,
                           {{"BM_TreeHelper/", "BM_PlainModel/"}}, 14, 14);
    kw::bench::printPeakMemory();
    benchmark::Shutdown();
    return 0;
}
