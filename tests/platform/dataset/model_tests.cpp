// The table model over datasets, with a lazily fetching dataset.

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataSetModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTableView>
#include <gtest/gtest.h>

namespace {

// Hands out `total` numbered rows, as many per fetch as asked.
class CountingDataSet : public TDataSet
{
public:
    explicit CountingDataSet(int total) : total_(total) {}
    int fetched = 0;
    bool CanFetchMore() const override { return Active() && fetched < total_; }

protected:
    void doOpen() override
    {
        fetched = 0;
        FieldDefs.Clear();
        FieldDefs.Add(QStringLiteral("N"), ftInteger);
        FieldDefs.Add(QStringLiteral("TXT"), ftString, 20);
        bindFields();
        doFetch(10);
    }
    int doFetch(int count) override
    {
        kw::ds::RecordWriter w(2);
        int n = 0;
        for (; n < count && fetched < total_; ++n, ++fetched) {
            w.reset(2);
            w.setInt(0, fetched + 1);
            const QString t = QStringLiteral("строка %1").arg(fetched + 1);
            w.setText(1, t);
            appendFetched(store().add(w.finish()));
        }
        return n;
    }

private:
    int total_;
};

TEST(DataSetModel, RowsGrowAsTheViewFetchesMore)
{
    CountingDataSet ds(1000);
    ds.Open();
    TDataSetModel model(&ds);
    EXPECT_EQ(model.rowCount(), 10);
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_TRUE(model.canFetchMore(QModelIndex()));
    model.fetchBlock = 100;
    model.fetchMore(QModelIndex());
    EXPECT_EQ(model.rowCount(), 110);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.data(model.index(109, 1)).toString(), QStringLiteral("строка 110"));
    EXPECT_EQ(ds.RecNo(), 1);  // reading cells does not move the cursor
    ds.Last();
    EXPECT_EQ(model.rowCount(), 1000);
    EXPECT_FALSE(model.canFetchMore(QModelIndex()));
}

TEST(DataSetModel, CursorMovesFetchRowsOnDemand)
{
    CountingDataSet ds(25);
    ds.Open();
    EXPECT_EQ(ds.RecordCount(), 10);
    int seen = 0;
    for (ds.First(); !ds.Eof(); ds.Next())
        ++seen;
    EXPECT_EQ(seen, 25);
    EXPECT_TRUE(ds.Locate(QStringLiteral("N"), Variant(25)));

    // A search reads further rows only as far as it needs them.
    CountingDataSet lazy(10000);
    lazy.Open();
    ASSERT_TRUE(lazy.Locate(QStringLiteral("N"), Variant(1500)));
    EXPECT_LT(lazy.fetched, 10000);
    EXPECT_EQ(lazy.RecNo(), 1500);
    EXPECT_FALSE(lazy.Locate(QStringLiteral("N"), Variant(20000)));
    EXPECT_EQ(lazy.fetched, 10000);

    // A filter that lets few rows through: walking still reaches all of them.
    CountingDataSet filtered(1000);
    filtered.setFilter(QStringLiteral("N > 990 or N = 500"));
    filtered.setFiltered(true);
    filtered.Open();
    QList<int> values;
    for (filtered.First(); !filtered.Eof(); filtered.Next())
        values << filtered.FieldByName(QStringLiteral("N")).AsInteger();
    EXPECT_EQ(values, (QList<int>{500, 991, 992, 993, 994, 995, 996, 997, 998, 999, 1000}));
}

TEST(DataSetModel, FollowsEditsInsertsDeletesAndFilters)
{
    TClientDataSet cds;
    cds.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
    cds.FieldDefs.Add(QStringLiteral("NAME"), ftString, 10);
    cds.CreateDataSet();
    TDataSetModel model(&cds);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (int i = 1; i <= 3; ++i) {
        cds.Append();
        cds.Fields(0)->setAsInteger(i);
        cds.Fields(1)->setAsString(QStringLiteral("n%1").arg(i));
        cds.Post();
    }
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("NAME"));
    cds.Fields(1)->DisplayLabel = QStringLiteral("Наименование");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Наименование"));

    // An edit through the model goes through the dataset.
    EXPECT_TRUE(model.setData(model.index(1, 1), QStringLiteral("новое")));
    ASSERT_TRUE(cds.Locate(QStringLiteral("ID"), Variant(2)));
    EXPECT_EQ(cds.Fields(1)->AsString(), QStringLiteral("новое"));
    // A refused value leaves the row unchanged and reports the reason.
    QSignalSpy errors(&model, &TDataSetModel::editError);
    EXPECT_FALSE(model.setData(model.index(1, 1), QStringLiteral("слишком длинное")));
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(model.data(model.index(1, 1)).toString(), QStringLiteral("новое"));
    EXPECT_EQ(cds.State(), dsBrowse);

    cds.First();
    cds.Delete();
    EXPECT_EQ(model.rowCount(), 2);
    cds.setFilter(QStringLiteral("ID = 3"));
    cds.setFiltered(true);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QStringLiteral("3"));
    model.displayText = [](const TField &, int, const QString &t) { return QStringLiteral("<%1>").arg(t); };
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QStringLiteral("<3>"));
    cds.Close();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);
}

TEST(DataSetModel, ShowsInATableView)
{
    CountingDataSet ds(500);
    ds.Open();
    TDataSetModel model(&ds);
    QTableView view;
    view.setModel(&model);
    view.resize(300, 200);
    view.show();
    view.scrollToBottom();
    QCoreApplication::processEvents();
    EXPECT_GT(model.rowCount(), 10);  // the view asked for more rows
    EXPECT_EQ(ds.RecNo(), 1);
}

}  // namespace

namespace {

TEST(DataSetModel, DisplayTextHookReadsTheRowItShows)
{
    CountingDataSet ds(5);
    ds.Open();
    // The hook shows another column of the same row, as number formats and
    // twin-column handlers do.
    TField &n = ds.FieldByName(QStringLiteral("N"));
    n.OnGetText = [&ds](const TField &f, const QString &) -> QString {
        return QString::number(f.AsInteger() * 10) + u'/' + ds.FieldByName(QStringLiteral("TXT")).AsString();
    };
    ds.First();  // the cursor stays on the first row
    TDataSetModel model(&ds);
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(model.data(model.index(r, 0)).toString(),
                  QStringLiteral("%1/строка %2").arg((r + 1) * 10).arg(r + 1));
    EXPECT_EQ(ds.rowText(3, n.Index()), QStringLiteral("40/строка 4"));
    EXPECT_EQ(n.AsInteger(), 1) << "the current row is left as it was";
    EXPECT_EQ(n.DisplayText(), QStringLiteral("10/строка 1"));
}

}  // namespace

// A record being inserted shows as a row of its own: at the cursor for Insert, after the
// last row for Append (also when more rows are fetched meanwhile); values written through
// the model go into it, Cancel takes the row away and Post leaves it in the dataset's place.
TEST(DataSetModel, ShowsTheInsertedRecordAsARowOfItsOwn)
{
    CountingDataSet ds(1000);
    ds.Open();
    TDataSetModel model(&ds);
    model.fetchBlock = 5;
    // (No model tester here: it fetches more rows from inside its own row signals.)
    auto cell = [&](int row, int col) { return model.data(model.index(row, col)).toString(); };
    const int n = model.rowCount();
    ASSERT_EQ(n, 10);

    ds.setRecNo(4);
    ds.Insert();
    EXPECT_EQ(model.rowCount(), n + 1);
    EXPECT_EQ(model.insertModelRow(), 3);
    EXPECT_EQ(cell(3, 0), QString());
    EXPECT_EQ(cell(4, 0), QStringLiteral("4")) << "the current record moved down";
    EXPECT_TRUE(model.setData(model.index(3, 1), QStringLiteral("новая")));
    EXPECT_EQ(ds.State(), dsInsert) << "the new record stays open for its other fields";
    EXPECT_EQ(cell(3, 1), QStringLiteral("новая"));
    ds.Cancel();
    EXPECT_EQ(model.rowCount(), n);
    EXPECT_EQ(model.insertModelRow(), -1);
    EXPECT_EQ(cell(3, 0), QStringLiteral("4"));

    ds.Append();
    EXPECT_EQ(model.insertModelRow(), n);
    model.fetchMore(QModelIndex());
    ASSERT_EQ(model.rowCount(), n + 1 + 5);
    const int last = model.rowCount() - 1;
    EXPECT_EQ(model.insertModelRow(), last) << "fetched rows come before the appended record";
    EXPECT_EQ(cell(last - 1, 0), QString::number(last));
    ds.FieldByName(QStringLiteral("N")).setAsInteger(99);
    EXPECT_EQ(cell(last, 0), QStringLiteral("99"));
    ds.Post();
    EXPECT_EQ(model.insertModelRow(), -1);
    EXPECT_EQ(model.rowCount(), last + 1);
    EXPECT_EQ(cell(last, 0), QStringLiteral("99"));
    EXPECT_EQ(ds.RecNo(), last + 1);
}
