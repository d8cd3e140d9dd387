// The Firebird dataset against the embedded database: lazy fetching, edits written by
// key, new ids read back, refresh, rows gone in another attachment, sort kept on reopen.

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataSetModel.h"
#include "platform/fb/Query.h"
#include "platform/fbdataset/FbDataSet.h"
#include "support/FbSql.h"
#include "support/FbTestDatabase.h"

#include <gtest/gtest.h>

using kw::Variant;
using namespace kw::fb;

namespace {

// With nowait a lock conflict fails at once. Both attachments are driven from the test's one
// thread, so waiting for the other one's lock would hang the test.
const QStringList kWrite = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                            QStringLiteral("read_committed")};
// A read_committed transaction sees what others commit after it has started. The refresh tests
// rely on this, since the reading transaction may stay open while the other attachment changes
// rows.
const QStringList kRead = {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                           QStringLiteral("read_committed")};

// Gives each test a fresh database with two attachments. The dataset works on db through readTr
// and writeTr, while other plays a second user: it changes rows behind the dataset's back, and a
// value read through it shows that a write was really committed.
class FbDataSetTest : public kw::test::TempDirTest
{
protected:
    // The order matters: the attachments need the database, and the transactions need their
    // attachment.
    void SetUp() override
    {
        base = std::make_unique<kw::test::TestDatabase>(tmp);
        db = base->connect();
        other = base->connect();
        readTr = std::make_unique<Transaction>(db.get(), kRead);
        writeTr = std::make_unique<Transaction>(db.get(), kWrite);
        // Rows get ids 1001 to 1025 and subjects numbered 01 to 25, padded to two digits so that
        // they sort as text in number order. The type is i % 3: eight rows of type 0, nine of type
        // 1 and eight of type 2. Many expected counts and ids below follow from this.
        for (int i = 1; i <= 25; ++i)
            exec(other.get(), QStringLiteral("insert into notify_logs (id, subject, sender, notify_log_type) "
                                             "values (%1, 'Тема %2', 'отправитель', %3)")
                                  .arg(1000 + i)
                                  .arg(i, 2, 10, QLatin1Char('0'))
                                  .arg(i % 3));
    }

    static void exec(Database *on, const QString &sql) { kw::test::execSql(*on, kWrite, sql); }
    // Gives the first value of the select, or null when no row is found; the delete test depends
    // on the latter.
    static Variant one(Database *on, const QString &sql) { return kw::test::firstValue(*on, kRead, sql); }

    // The dataset is handed over closed, so a test can still set the fetch block, parameters or
    // macros before Open. It borrows the fixture's attachment and transactions, and as a local of
    // the test body it is gone before they are.
    std::unique_ptr<TFbDataSet> dataset(const QString &sql = QStringLiteral(
                                            "select n.id, n.subject, n.sender, n.notify_log_type, n.regdt_create, "
                                            "n.msg from notify_logs n order by n.id"))
    {
        auto ds = std::make_unique<TFbDataSet>(db.get(), readTr.get());
        ds->setUpdateTransaction(writeTr.get());
        // Each post or delete commits writeTr by itself, which is what lets the other attachment
        // see the result straight away.
        ds->AutoCommit = true;
        ds->UpdateTableName = QStringLiteral("notify_logs");
        ds->setSelectSQL(sql);
        return ds;
    }

    // Members are destroyed in reverse order of declaration: first the transactions, then the
    // attachments, then the database. Moving a line here would change that.
    std::unique_ptr<kw::test::TestDatabase> base;
    std::unique_ptr<Database> db, other;
    std::unique_ptr<Transaction> readTr, writeTr;
};

TEST_F(FbDataSetTest, FetchesOnDemandAndMapsColumnTypes)
{
    auto ds = dataset();
    // With 25 rows and blocks of 10, Open reads the first block and leaves more to fetch.
    ds->FetchBlock = 10;
    ds->Open();
    EXPECT_EQ(ds->RecordCount(), 10);
    EXPECT_TRUE(ds->CanFetchMore());
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).DataType(), ftLargeint);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("SUBJECT")).DataType(), ftString);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("SUBJECT")).Size(), 255);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NOTIFY_LOG_TYPE")).DataType(), ftSmallint);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("REGDT_CREATE")).DataType(), ftDateTime);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("MSG")).DataType(), ftMemo);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("SUBJECT")).Origin, QStringLiteral("NOTIFY_LOGS.SUBJECT"));
    int n = 0;
    // Next reads further blocks when it runs out of buffered rows, so Eof comes after the last row
    // of the select and not after the tenth.
    for (ds->First(); !ds->Eof(); ds->Next())
        ++n;
    EXPECT_EQ(n, 25);
    EXPECT_FALSE(ds->CanFetchMore());
    ASSERT_TRUE(ds->Locate(QStringLiteral("SUBJECT"), Variant(QStringLiteral("Тема 17"))));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).AsLargeInt(), 1017);
}

TEST_F(FbDataSetTest, EditWritesOnlyModifiedColumnsByKey)
{
    auto ds = dataset();
    ds->Open();
    ASSERT_TRUE(ds->Locate(QStringLiteral("ID"), Variant(qint64(1003))));
    // Another attachment changes a column this dataset does not touch.
    exec(other.get(), QStringLiteral("update notify_logs set sender = 'другой' where id = 1003"));
    ds->Edit();
    ds->FieldByName(QStringLiteral("SUBJECT")).setAsString(QStringLiteral("Новая тема"));
    ds->Post();
    EXPECT_EQ(one(other.get(), QStringLiteral("select subject from notify_logs where id = 1003")).toString(),
              QStringLiteral("Новая тема"));
    // An update that wrote all columns would have put back the old sender still held in the
    // dataset's buffer.
    EXPECT_EQ(one(other.get(), QStringLiteral("select sender from notify_logs where id = 1003")).toString(),
              QStringLiteral("другой"));
    EXPECT_FALSE(writeTr->active());  // committed after the post
    // Nothing modified: no statement, no error.
    ds->Edit();
    ds->Post();
}

// The test sets no id, type or creation time. The database fills them in, and the dataset has to
// show them after Post without being reopened.
TEST_F(FbDataSetTest, InsertReadsGeneratedValuesBack)
{
    auto ds = dataset();
    ds->Open();
    ds->Append();
    ds->FieldByName(QStringLiteral("SUBJECT")).setAsString(QStringLiteral("Вставка"));
    ds->FieldByName(QStringLiteral("MSG")).setAsString(QStringLiteral("строка 1\nстрока 2"));
    ds->Post();
    const qint64 id = ds->FieldByName(QStringLiteral("ID")).AsLargeInt();
    EXPECT_GT(id, 0);
    EXPECT_FALSE(ds->FieldByName(QStringLiteral("REGDT_CREATE")).IsNull());        // column default
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NOTIFY_LOG_TYPE")).AsInteger(), 0);  // column default
    EXPECT_EQ(one(other.get(), QStringLiteral("select subject from notify_logs where id = %1").arg(id)).toString(),
              QStringLiteral("Вставка"));
    EXPECT_EQ(one(other.get(), QStringLiteral("select msg from notify_logs where id = %1").arg(id)).toString(),
              QStringLiteral("строка 1\nстрока 2"));
    // The inserted row stays in the buffer next to the 25 of the fixture.
    EXPECT_EQ(ds->RecordCount(), 26);
}

TEST_F(FbDataSetTest, DeleteRemovesTheRowAndAFailedPostKeepsEditing)
{
    auto ds = dataset();
    ds->Open();
    ASSERT_TRUE(ds->Locate(QStringLiteral("ID"), Variant(qint64(1005))));
    ds->Delete();
    EXPECT_TRUE(one(other.get(), QStringLiteral("select id from notify_logs where id = 1005")).isNull());
    // After a delete the cursor stands on the row that followed, here 1006. The next steps edit
    // that row.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).AsLargeInt(), 1006);
    // A check constraint refuses the value: the error passes on, the edit stays open.
    ds->Edit();
    ds->FieldByName(QStringLiteral("NOTIFY_LOG_TYPE")).setAsInteger(9);
    EXPECT_THROW(ds->Post(), kw::Exception);
    EXPECT_EQ(ds->State(), dsEdit);
    ds->Cancel();
    // The type is still 6 % 3 = 0, so nothing of the refused value reached the table.
    EXPECT_EQ(one(other.get(), QStringLiteral("select notify_log_type from notify_logs where id = 1006")).toInt(), 0);
    // A refused post must not leave the write transaction open, or it would go on holding its
    // locks.
    EXPECT_FALSE(writeTr->active());
}

TEST_F(FbDataSetTest, RefreshReadsChangesAndDropsRowsGoneElsewhere)
{
    auto ds = dataset();
    ds->Open();
    ASSERT_TRUE(ds->Locate(QStringLiteral("ID"), Variant(qint64(1002))));
    exec(other.get(), QStringLiteral("update notify_logs set subject = 'изменено' where id = 1002"));
    // True means that the row still exists and was read again; the cursor stays where it was, on
    // the second row.
    EXPECT_TRUE(ds->RefreshRecord());
    EXPECT_EQ(ds->FieldByName(QStringLiteral("SUBJECT")).AsString(), QStringLiteral("изменено"));
    EXPECT_EQ(ds->RecNo(), 2);
    exec(other.get(), QStringLiteral("delete from notify_logs where id = 1002"));
    // False means that the row is gone. It is dropped from the buffer and the cursor moves to the
    // next one, 1003.
    EXPECT_FALSE(ds->RefreshRecord());
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).AsLargeInt(), 1003);
    EXPECT_FALSE(ds->Locate(QStringLiteral("ID"), Variant(qint64(1002))));
    // A row added elsewhere is brought into the buffer by its key.
    exec(other.get(), QStringLiteral("insert into notify_logs (id, subject) values (5000, 'новая')"));
    // The new row also becomes the current one, which is why the field read next shows its
    // subject. A key without a row, as 4999 below, gives false.
    EXPECT_TRUE(ds->InsertRowByKey(Variant(qint64(5000))));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("SUBJECT")).AsString(), QStringLiteral("новая"));
    EXPECT_FALSE(ds->InsertRowByKey(Variant(qint64(4999))));
    // A whole refresh keeps the cursor on the same key.
    ds->Refresh();
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).AsLargeInt(), 5000);
}

TEST_F(FbDataSetTest, SortInMemorySurvivesReopen)
{
    auto ds = dataset();
    ds->FetchBlock = 5;
    ds->Open();
    // The second list says which fields run downwards: type ascending, subject descending within
    // each type.
    ds->Sort({QStringLiteral("NOTIFY_LOG_TYPE"), QStringLiteral("SUBJECT")}, {false, true});
    // Sorting in memory needs the complete result, so the remaining rows are fetched although the
    // block is 5.
    EXPECT_EQ(ds->RecordCount(), 25);
    ds->First();
    // Type 0 comes first, and its highest subject is 24, from row 1024.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("SUBJECT")).AsString(), QStringLiteral("Тема 24"));
    ds->Close();
    ds->Open();
    ds->First();
    EXPECT_EQ(ds->FieldByName(QStringLiteral("SUBJECT")).AsString(), QStringLiteral("Тема 24"));
    ds->Last();
    // The last group is type 2, and its lowest subject is 02.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("SUBJECT")).AsString(), QStringLiteral("Тема 02"));
    // A locate on the sort's leading field uses the order.
    ASSERT_TRUE(ds->Locate(QStringLiteral("NOTIFY_LOG_TYPE"), Variant(1)));
    // Of the rows with type 1, the first in sort order is the one with the highest subject, 25.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("SUBJECT")).AsString(), QStringLiteral("Тема 25"));
    EXPECT_THROW(ds->Sort({QStringLiteral("NOSUCH")}, {}), EDatabaseError);
}

TEST_F(FbDataSetTest, MacrosAndParametersOfTheSelect)
{
    auto ds = dataset(QStringLiteral("select n.id, n.subject from notify_logs n where @@flt%1=1@ and n.id > :p_from "
                                     "order by n.id"));
    ds->setParam(QStringLiteral("p_from"), Variant(qint64(1020)));
    ds->Open();
    // The macro's default 1=1 lets all rows pass, so the parameter decides alone: 1021 to 1025.
    EXPECT_EQ(ds->RecordCount(), 5);
    ds->Close();
    // The macro is changed while the dataset is closed and takes effect at the next Open. The
    // parameter keeps its value of 1020 from before.
    ds->setMacro(QStringLiteral("flt"), QStringLiteral("n.notify_log_type = 0"));
    ds->Open();
    ds->FetchAll();
    EXPECT_EQ(ds->RecordCount(), 2);  // 1021 and 1024
    // Refresh of a row goes through the same macros and parameters.
    ds->Last();
    EXPECT_TRUE(ds->RefreshRecord());
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).AsLargeInt(), 1024);
}

// The table name is what makes a dataset writable: without it there is nothing to aim an update
// at, and Edit throws instead of letting a change begin that could not be saved.
TEST_F(FbDataSetTest, WithoutUpdateTableItIsReadOnly)
{
    auto ds = dataset();
    ds->UpdateTableName.clear();
    ds->Open();
    EXPECT_FALSE(ds->CanModify());
    EXPECT_THROW(ds->Edit(), EDatabaseError);
}

TEST_F(FbDataSetTest, ModelShowsFetchedRows)
{
    auto ds = dataset();
    ds->FetchBlock = 10;
    ds->Open();
    TDataSetModel model(ds.get());
    // The model reports the rows fetched so far, not the size of the result.
    EXPECT_EQ(model.rowCount(), 10);
    ASSERT_TRUE(model.canFetchMore(QModelIndex()));
    model.fetchMore(QModelIndex());
    // A single fetchMore brings in the 15 rows still missing, more than one block of 10.
    EXPECT_EQ(model.rowCount(), 25);
    // Indexes count from 0, so this is the 25th row and the second column, the subject.
    EXPECT_EQ(model.data(model.index(24, 1)).toString(), QStringLiteral("Тема 25"));
    // An edit from the view is written to the database.
    EXPECT_TRUE(model.setData(model.index(0, 1), QStringLiteral("из таблицы")));
    EXPECT_EQ(one(other.get(), QStringLiteral("select subject from notify_logs where id = 1001")).toString(),
              QStringLiteral("из таблицы"));
}

}  // namespace

namespace {

// A copy must hold the complete result, although the source would fetch 5 rows at a time. The
// source was closed before the call, so it is closed again afterwards.
TEST_F(FbDataSetTest, ClientDatasetCopiesEveryRowOfALazySelect)
{
    auto ds = dataset();
    ds->FetchBlock = 5;
    TClientDataSet copy;
    copy.LoadFromDataSet(*ds);  // opened for the copy and closed again
    EXPECT_FALSE(ds->Active());
    EXPECT_EQ(copy.RecordCount(), 25);
    // FindKey compares its values with the index fields, so the index has to be set first.
    copy.setIndexFieldNames(QStringLiteral("ID"));
    ASSERT_TRUE(copy.FindKey({Variant(qint64(1025))}));
    EXPECT_EQ(copy.FieldByName(QStringLiteral("SUBJECT")).AsString(), QStringLiteral("Тема 25"));
    EXPECT_EQ(copy.FieldByName(QStringLiteral("ID")).DataType(), ftLargeint);
}

}  // namespace

namespace {

// The ids of every row the dataset shows, opened anew.
QList<qint64> openIds(TFbDataSet &ds)
{
    // Macros, parameters and conditions go into the statement when it is opened, so an open
    // dataset has to be closed first to pick them up.
    ds.Close();
    ds.Open();
    QList<qint64> out;
    for (ds.First(); !ds.Eof(); ds.Next())
        out << ds.FieldByName(QStringLiteral("ID")).AsLargeInt();
    return out;
}

TEST_F(FbDataSetTest, NamedConditionsJoinTheWhereClauseOnlyWhenApplied)
{
    // Kinds: id % 3, so 1003, 1006, ... are kind 0; ids 1001..1025.
    auto ds = dataset(QStringLiteral("select n.id from notify_logs n where n.id <= @@top%1010@ order by n.id"));
    auto &c = ds->Conditions();
    // The name ends at the first "="; the rest, with any further "=" in it, is the condition.
    c.AddLine(QStringLiteral("Kind0=n.notify_log_type = 0 /*только информация*/"));
    c.AddLine(QStringLiteral("From=n.id >= :p_from"));
    c.Add(QStringLiteral("Never"), QStringLiteral("1=0"));
    ASSERT_EQ(c.Count(), 3);
    // Conditions are found by name without regard to case, and positions count from 0.
    EXPECT_EQ(c.IndexOf(QStringLiteral("from")), 1);
    EXPECT_EQ(c.Fragment(1), QStringLiteral("n.id >= :p_from"));

    // The macro's default of 1010 cuts the 25 rows to these ten.
    const QList<qint64> all = {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010};
    struct Case
    {
        const char *what;
        QStringList enabled;
        // When false, the conditions are switched on but Apply is not called, and the select must
        // not change.
        bool apply;
        QList<qint64> ids;
    };
    // With both Kind0 and From, p_from is 1005: of 1003, 1006 and 1009 the first falls out.
    const Case cases[] = {
        {"nothing enabled, applied", {}, true, all},
        {"enabled but not applied", {QStringLiteral("Kind0")}, false, all},
        {"one condition", {QStringLiteral("Kind0")}, true, {1003, 1006, 1009}},
        {"two conditions are ANDed", {QStringLiteral("Kind0"), QStringLiteral("From")}, true, {1006, 1009}},
        {"a condition that excludes everything", {QStringLiteral("Never"), QStringLiteral("Kind0")}, true, {}},
    };
    for (const Case &k : cases) {
        // The cases share one dataset, so the conditions of the case before must be withdrawn and
        // switched off first.
        c.CancelApply();
        c.DisableAll();
        for (const QString &n : k.enabled)
            c.SetEnabled(n, true);
        if (k.apply) {
            c.Apply();
            // The parameter exists in the query when From has been joined in, so the other cases
            // must not set it.
            if (ds->query().hasParam(QStringLiteral("p_from")))
                ds->setParam(QStringLiteral("p_from"), Variant(qint64(1005)));
        }
        EXPECT_EQ(openIds(*ds), k.ids) << k.what;
        // The macro keeps its default and the select as set stays as it was.
        EXPECT_TRUE(ds->SelectSQL().startsWith(QStringLiteral("select n.id from notify_logs n where n.id <= @@top")))
            << k.what;
    }

    // Switching a condition after Apply changes nothing until the next Apply.
    c.CancelApply();
    c.DisableAll();
    c.SetEnabled(QStringLiteral("Kind0"), true);
    c.Apply();
    c.SetEnabled(QStringLiteral("Kind0"), false);
    // Kind0 is off by now, yet the result still follows the state at the time of Apply.
    EXPECT_EQ(openIds(*ds), (QList<qint64>{1003, 1006, 1009}));
    // Cancelling gives every row back; a set macro still works with the conditions.
    c.CancelApply();
    EXPECT_FALSE(c.Applied());
    EXPECT_EQ(openIds(*ds), all);
    c.SetEnabled(QStringLiteral("Kind0"), true);
    c.Apply();
    ds->setMacro(QStringLiteral("top"), QStringLiteral("1013"));
    // The raised limit lets 1012 in as well, so macro and condition act together.
    EXPECT_EQ(openIds(*ds), (QList<qint64>{1003, 1006, 1009, 1012}));
    EXPECT_THROW(c.SetEnabled(QStringLiteral("missing"), true), EDatabaseError);
    // Nothing stands before the first "=", and a condition without a name is refused.
    EXPECT_THROW(c.AddLine(QStringLiteral("=1=1")), EDatabaseError);
}

TEST_F(FbDataSetTest, MainConditionStaysUnderTheNamedConditions)
{
    // The main condition holds macros of its own; their defaults let every row through.
    auto ds = dataset(QStringLiteral("select * from notify_logs where @@all%1=1@ order by id"));
    ds->setMainCondition(QStringLiteral("(@@filter%1=1@ and @@filtertype%1=1@)"));
    EXPECT_EQ(openIds(*ds).size(), 25);
    ds->setMacro(QStringLiteral("filtertype"), QStringLiteral("notify_log_type=1"));
    // A macro inside the main condition is set like one in the select. Nine of the 25 rows have
    // type 1.
    EXPECT_EQ(openIds(*ds).size(), 9);
    // The third argument switches the condition on as it is added, so Apply can follow directly.
    ds->Conditions().Add(QStringLiteral("Low"), QStringLiteral("id < 1010"), true);
    ds->Conditions().Apply();
    // Both conditions hold at once: 1010 also has type 1 but is not below 1010.
    EXPECT_EQ(openIds(*ds), (QList<qint64>{1001, 1004, 1007}));
    ds->Conditions().CancelApply();
    // Withdrawing the named conditions leaves the main condition in place, so the nine rows return
    // and not all 25.
    EXPECT_EQ(openIds(*ds).size(), 9);
    // Rows are refreshed under the same conditions.
    EXPECT_TRUE(ds->refreshSQL().contains(QStringLiteral("notify_log_type=1")));
}

}  // namespace

// Columns that repeat names: every column stays a field of its own under its
// own name, a lookup by name finds the first, and edits, keys and refresh use
// the updated table's columns by position.
TEST_F(FbDataSetTest, RepeatedColumnNamesStayFieldsOfTheirOwn)
{
    // The first ID and SUBJECT are expressions ahead of the table's own columns.
    auto ds = dataset(QStringLiteral(
        "select cast(n.id + 100 as bigint) as id, 'копия ' || n.subject as subject, n.id, n.subject, "
        "n.notify_log_type from notify_logs n where n.id between 1001 and 1003 order by n.id"));
    ds->Open();
    ASSERT_EQ(ds->FieldCount(), 5);
    EXPECT_EQ(ds->FieldNames(), (QStringList{QStringLiteral("ID"), QStringLiteral("SUBJECT"), QStringLiteral("ID"),
                                             QStringLiteral("SUBJECT"), QStringLiteral("NOTIFY_LOG_TYPE")}));
    // The search by name uses the first ID, which is the key plus 100, so 1103 leads to the row
    // with key 1003.
    ASSERT_TRUE(ds->Locate(QStringLiteral("id"), Variant(qint64(1103))));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).Index(), 0);
    EXPECT_EQ(ds->Fields(2)->AsLargeInt(), 1003);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("SUBJECT")).AsString(), QStringLiteral("копия Тема 03"));
    EXPECT_EQ(ds->Fields(3)->AsString(), QStringLiteral("Тема 03"));

    // An edit of the table's SUBJECT writes its row by the table's own key.
    ds->Edit();
    // The field has to be reached by position: FieldByName would return the first SUBJECT, an
    // expression that has no column to write to.
    ds->Fields(3)->setAsString(QStringLiteral("своя тема"));
    ds->Post();
    EXPECT_EQ(one(other.get(), QStringLiteral("select subject from notify_logs where id = 1003")).toString(),
              QStringLiteral("своя тема"));

    // A refresh comes back to the row by the key column, not by the first ID.
    ds->First();
    // Moving to the end puts the cursor back on row 1003, the one the refresh must return to.
    ds->Last();
    ds->Refresh();
    EXPECT_EQ(ds->Fields(2)->AsLargeInt(), 1003);
    EXPECT_EQ(ds->Fields(3)->AsString(), QStringLiteral("своя тема"));
    // The expression is computed by the database, so it shows the new subject once the rows have
    // been read again.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("SUBJECT")).AsString(), QStringLiteral("копия своя тема"));
    ds->First();
    // A lookup by the first ID would search for key 1101, which the table does not have, and would
    // give false.
    EXPECT_TRUE(ds->RefreshRecord());
    EXPECT_EQ(ds->Fields(2)->AsLargeInt(), 1001);
}

// Persistent fields: a repeated name adds a field of its own as well.
TEST(DataSetFields, AddFieldKeepsARepeatedName)
{
    TClientDataSet cds;
    TField *a = cds.AddField(QStringLiteral("CODE"), ftString, 10);
    TField *b = cds.AddField(QStringLiteral("code"), ftInteger);
    // The names differ in letter case alone and so count as the same name; the second call must
    // still make a new field, not return the first.
    ASSERT_NE(a, b);
    EXPECT_EQ(cds.FieldCount(), 2);
    // A search by name stops at the first match, so the second field is reached through its
    // pointer or its position.
    EXPECT_EQ(cds.FindField(QStringLiteral("CODE")), a);
    EXPECT_EQ(b->DataType(), ftInteger);
}
