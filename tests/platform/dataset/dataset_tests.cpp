// Cursor, editing, bookmarks, searching, indexes, ranges, filters and clones of the
// in-memory client dataset.

#include "platform/dataset/ClientDataSet.h"

#include <gtest/gtest.h>

namespace {

// A small goods table: ID, NAME, PRICE, REGDT.
void makeGoods(TClientDataSet &cds, const std::vector<std::tuple<int, QString, double>> &rows)
{
    // Definitions are cleared first, so the table has exactly the four fields below, whatever was
    // defined before.
    cds.FieldDefs.Clear();
    // ID is required, so a row posted without it is refused. Tests that append rows to this table
    // set ID for that reason.
    cds.FieldDefs.Add(QStringLiteral("ID"), ftLargeint, 0, true);
    cds.FieldDefs.Add(QStringLiteral("NAME"), ftString, 40);
    cds.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    cds.FieldDefs.Add(QStringLiteral("REGDT"), ftDateTime);
    cds.CreateDataSet();
    for (const auto &[id, name, price] : rows) {
        cds.Append();
        cds.FieldByName(QStringLiteral("ID")).setAsLargeInt(id);
        // A null string leaves NAME Null, while an empty but non-null one would be stored as text.
        // Row 4 of kGoods relies on this.
        if (!name.isNull())
            cds.FieldByName(QStringLiteral("NAME")).setAsString(name);
        cds.FieldByName(QStringLiteral("PRICE")).setAsFloat(price);
        // The day is the ID modulo 28 plus one, so it exists in every month: ID 1 gets 2 January
        // and ID 5 gets 6 January. The date filters below count on these values.
        cds.FieldByName(QStringLiteral("REGDT")).setAsDateTime(TDateTime::encodeDate(2024, 1, id % 28 + 1));
        cds.Post();
    }
}

// Lists the IDs of the visible rows in the current order, so it reflects the index, range and
// filter in force. It walks with the real cursor and then puts it back, so a test can call it
// between steps.
QList<qint64> ids(TClientDataSet &cds)
{
    QList<qint64> out;
    const TBookmark b = cds.GetBookmark();
    for (cds.First(); !cds.Eof(); cds.Next())
        out << cds.FieldByName(QStringLiteral("ID")).AsLargeInt();
    // With no current record there is no valid bookmark to return to, and the cursor stays where
    // the walk ended.
    if (!b.isNull() && cds.BookmarkValid(b))
        cds.GotoBookmark(b);
    return out;
}

// The rows are chosen for contrast: names that differ in case, one name that begins with another,
// one Null name, and prices whose order differs from the IDs.
const std::vector<std::tuple<int, QString, double>> kGoods = {
    {1, QStringLiteral("Аспирин"), 12.5},  {2, QStringLiteral("анальгин"), 7},
    {3, QStringLiteral("Бинт"), 30},       {4, QString(), 1},
    {5, QStringLiteral("аспирин кардио"), 99.9}};

// Collects the notifications in order of arrival; the integer argument is ignored.
struct Observer : TDataSetObserver
{
    QList<DataEvent> events;
    void dataSetEvent(TDataSet &, DataEvent ev, int) override { events << ev; }
};

TEST(ClientDataSet, CursorWalksRowsAndReportsBofEof)
{
    TClientDataSet cds;
    makeGoods(cds, kGoods);
    cds.First();
    EXPECT_TRUE(cds.Bof());
    EXPECT_FALSE(cds.Eof());
    EXPECT_EQ(cds.RecNo(), 1);
    cds.Prior();
    EXPECT_TRUE(cds.Bof());
    // Returns the rows actually passed, not the number asked for: from row 1 only four more rows
    // exist. Running out of rows is also what sets Eof, while the cursor stays on row 5.
    EXPECT_EQ(cds.MoveBy(10), 4);
    EXPECT_TRUE(cds.Eof());
    EXPECT_EQ(cds.RecNo(), 5);
    cds.Next();
    EXPECT_TRUE(cds.Eof());
    EXPECT_EQ(cds.RecordCount(), 5);
    cds.setRecNo(3);
    EXPECT_EQ(cds.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Бинт"));
    EXPECT_EQ(ids(cds), (QList<qint64>{1, 2, 3, 4, 5}));
}

TEST(ClientDataSet, EmptyDatasetHasBofAndEofAndNullFields)
{
    TClientDataSet cds;
    makeGoods(cds, {});
    EXPECT_TRUE(cds.Bof());
    EXPECT_TRUE(cds.Eof());
    EXPECT_TRUE(cds.IsEmpty());
    EXPECT_EQ(cds.RecNo(), 0);
    EXPECT_TRUE(cds.FieldByName(QStringLiteral("ID")).IsNull());
    // With no record the text reads as empty instead of raising, whereas Delete has nothing to
    // remove and raises.
    EXPECT_EQ(cds.FieldByName(QStringLiteral("NAME")).AsString(), QString());
    EXPECT_THROW(cds.Delete(), EDatabaseError);
}

TEST(ClientDataSet, InsertPutsRowBeforeCurrentAndCancelDropsIt)
{
    TClientDataSet cds;
    makeGoods(cds, kGoods);
    cds.setRecNo(2);
    cds.Insert();
    cds.FieldByName(QStringLiteral("ID")).setAsInteger(10);
    cds.Post();
    EXPECT_EQ(cds.RecNo(), 2);
    // The new row takes record number 2 and pushes the old second row to third place.
    EXPECT_EQ(ids(cds), (QList<qint64>{1, 10, 2, 3, 4, 5}));
    cds.Append();
    cds.FieldByName(QStringLiteral("ID")).setAsInteger(11);
    // The appended row was never posted, so cancelling removes it and the count stays at the five
    // original rows plus the one inserted.
    cds.Cancel();
    EXPECT_EQ(cds.RecordCount(), 6);
    EXPECT_EQ(cds.State(), dsBrowse);
}

TEST(ClientDataSet, EditPostAndCancelAndWritesOutsideEditRaise)
{
    TClientDataSet cds;
    makeGoods(cds, kGoods);
    cds.First();
    // One reference serves the whole test: the field reads whatever record is current, so it needs
    // no new lookup after a move or a cancel.
    TField &name = cds.FieldByName(QStringLiteral("NAME"));
    // The dataset is still in browse state, and a field may be written only after Edit, Insert or
    // Append.
    EXPECT_THROW(name.setAsString(QStringLiteral("x")), EDatabaseError);
    cds.Edit();
    name.setAsString(QStringLiteral("Парацетамол"));
    EXPECT_TRUE(cds.Modified());
    cds.Cancel();
    EXPECT_EQ(name.AsString(), QStringLiteral("Аспирин"));
    cds.Edit();
    name.setAsString(QStringLiteral("Парацетамол"));
    cds.Next();  // leaving the row posts the change
    cds.First();
    EXPECT_EQ(name.AsString(), QStringLiteral("Парацетамол"));
}

TEST(ClientDataSet, FieldRulesOnWrite)
{
    TClientDataSet cds;
    makeGoods(cds, kGoods);
    cds.First();
    cds.Edit();
    // Too long for the field: refused, old value kept.
    EXPECT_THROW(cds.FieldByName(QStringLiteral("NAME")).setAsString(QString(41, u'x')), EDatabaseError);
    EXPECT_EQ(cds.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Аспирин"));
    // Not a number.
    EXPECT_THROW(cds.FieldByName(QStringLiteral("PRICE")).setAsString(QStringLiteral("abc")), kw::Exception);
    // An empty text makes a numeric field Null; the Russian decimal comma is read.
    cds.FieldByName(QStringLiteral("PRICE")).setAsString(QString());
    EXPECT_TRUE(cds.FieldByName(QStringLiteral("PRICE")).IsNull());
    cds.FieldByName(QStringLiteral("PRICE")).setAsString(QStringLiteral("12,75"));
    EXPECT_DOUBLE_EQ(cds.FieldByName(QStringLiteral("PRICE")).AsFloat(), 12.75);
    // A required field left empty stops the post.
    cds.FieldByName(QStringLiteral("ID")).Clear();
    // The failed Post leaves the edit pending, and Cancel below ends it.
    EXPECT_THROW(cds.Post(), EDatabaseError);
    cds.Cancel();
}

TEST(ClientDataSet, DeleteKeepsCursorOnNextRow)
{
    TClientDataSet cds;
    makeGoods(cds, kGoods);
    cds.setRecNo(2);
    cds.Delete();
    // Removing record 2 brings the record with ID 3 into its place. Removing the last record has
    // no next one to offer, so the cursor falls back to ID 4.
    EXPECT_EQ(cds.FieldByName(QStringLiteral("ID")).AsInteger(), 3);
    cds.Last();
    cds.Delete();
    EXPECT_EQ(cds.FieldByName(QStringLiteral("ID")).AsInteger(), 4);
    EXPECT_EQ(ids(cds), (QList<qint64>{1, 3, 4}));
}

TEST(ClientDataSet, BookmarksSurviveReorderingAndDieWithTheirRow)
{
    TClientDataSet cds;
    makeGoods(cds, kGoods);
    cds.setRecNo(3);
    // The bookmark stands for the record, not its position: sorting by price moves ID 3 from third
    // to fourth place, and the bookmark must still find it.
    const TBookmark b = cds.GetBookmark();
    cds.setIndexFieldNames(QStringLiteral("PRICE"));
    cds.First();
    cds.GotoBookmark(b);
    EXPECT_EQ(cds.FieldByName(QStringLiteral("ID")).AsInteger(), 3);
    cds.Delete();
    EXPECT_FALSE(cds.BookmarkValid(b));
    // Going to a dead bookmark raises instead of landing on some other row.
    EXPECT_THROW(cds.GotoBookmark(b), EDatabaseError);
    // A new record reusing the slot does not revive the old bookmark.
    cds.Append();
    cds.FieldByName(QStringLiteral("ID")).setAsInteger(77);
    cds.Post();
    EXPECT_FALSE(cds.BookmarkValid(b));
}

TEST(ClientDataSet, LocateExactPartialAndCaseInsensitive)
{
    struct Case
    {
        QString value;
        TLocateOptions options;
        int expectedId;  // 0: not found
    };
    const Case cases[] = {
        {QStringLiteral("Аспирин"), 0, 1},
        {QStringLiteral("аспирин"), 0, 0},
        {QStringLiteral("аспирин"), loCaseInsensitive, 1},
        {QStringLiteral("аспирин к"), loPartialKey, 5},
        {QStringLiteral("АСП"), loPartialKey | loCaseInsensitive, 1},
        {QStringLiteral("Асп"), 0, 0},
    };
    // Each case runs without an index and with a case-insensitive one. The index may speed up the
    // search but must not change the answer: the lower-case name without options is still not
    // found, though the index treats it as equal.
    for (const bool indexed : {false, true}) {
        TClientDataSet cds;
        makeGoods(cds, kGoods);
        if (indexed) {
            cds.AddIndex(QStringLiteral("byName"), QStringLiteral("NAME"), ixCaseInsensitive);
            cds.setIndexName(QStringLiteral("byName"));
        }
        for (const Case &c : cases) {
            // Starts each case from the same row, so an earlier hit cannot influence the result.
            cds.First();
            const bool found = cds.Locate(QStringLiteral("NAME"), Variant(c.value), c.options);
            EXPECT_EQ(found, c.expectedId != 0) << c.value.toStdString() << " indexed=" << indexed;
            if (found) {
                EXPECT_EQ(cds.FieldByName(QStringLiteral("ID")).AsInteger(), c.expectedId)
                    << c.value.toStdString();
            }
        }
    }
}

TEST(ClientDataSet, LocateSeveralFieldsNullsAndLookup)
{
    TClientDataSet cds;
    makeGoods(cds, kGoods);
    // The bounds are inclusive, so 0 to 1 gives two elements, one for each field in the list and
    // in the same order.
    kw::VarArray key(0, 1);
    key.at(0) = Variant(3);
    key.at(1) = Variant(QStringLiteral("Бинт"));
    EXPECT_TRUE(cds.Locate(QStringLiteral("ID;NAME"), Variant(key)));
    EXPECT_EQ(cds.RecNo(), 3);
    // A Null key matches the record whose field is Null, which here is the unnamed row 4.
    EXPECT_TRUE(cds.Locate(QStringLiteral("NAME"), Variant::null()));
    EXPECT_EQ(cds.FieldByName(QStringLiteral("ID")).AsInteger(), 4);
    // A key that cannot be converted matches nothing.
    EXPECT_FALSE(cds.Locate(QStringLiteral("ID"), Variant(QStringLiteral("abc"))));
    // An unknown field is an error in the call and raises, while a key that merely matches nothing
    // returns false.
    EXPECT_THROW(cds.Locate(QStringLiteral("NOSUCH"), Variant(1)), EDatabaseError);
    cds.First();
    EXPECT_EQ(cds.Lookup(QStringLiteral("ID"), Variant(5), QStringLiteral("NAME")).toString(),
              QStringLiteral("аспирин кардио"));
    EXPECT_EQ(cds.RecNo(), 1);  // the cursor did not move
    // A missing record gives Null, not an exception.
    EXPECT_TRUE(cds.Lookup(QStringLiteral("ID"), Variant(99), QStringLiteral("NAME")).isNull());
}

// By default the rows read a, b, a, c. Sorted by name they read a, a, b, c, so the two matches are
// adjacent. Both orders must give IDs 1 and then 3.
TEST(ClientDataSet, LocateNextStepsThroughMatches)
{
    for (const bool indexed : {false, true}) {
        TClientDataSet cds;
        makeGoods(cds, {{1, QStringLiteral("a"), 1}, {2, QStringLiteral("b"), 1}, {3, QStringLiteral("a"), 1},
                        {4, QStringLiteral("c"), 1}});
        if (indexed)
            cds.setIndexFieldNames(QStringLiteral("NAME"));
        ASSERT_TRUE(cds.Locate(QStringLiteral("NAME"), Variant(QStringLiteral("a"))));
        EXPECT_EQ(cds.FieldByName(QStringLiteral("ID")).AsInteger(), 1);
        // The search starts after the current row; otherwise it would find ID 1 again and never
        // advance.
        ASSERT_TRUE(cds.LocateNext(QStringLiteral("NAME"), Variant(QStringLiteral("a"))));
        EXPECT_EQ(cds.FieldByName(QStringLiteral("ID")).AsInteger(), 3);
        EXPECT_FALSE(cds.LocateNext(QStringLiteral("NAME"), Variant(QStringLiteral("a"))));
        // From a row before the matches the search goes forward to the first of them.
        cds.First();
        ASSERT_TRUE(cds.LocateNext(QStringLiteral("NAME"), Variant(QStringLiteral("c"))));
        EXPECT_EQ(cds.FieldByName(QStringLiteral("ID")).AsInteger(), 4);
        // The cursor is on the last row, and the matches lie behind it. The search does not wrap
        // round to the start.
        EXPECT_FALSE(cds.LocateNext(QStringLiteral("NAME"), Variant(QStringLiteral("a")))) << indexed;
    }
}

TEST(ClientDataSet, IndexesSortAscendingDescendingAndCaseInsensitive)
{
    TClientDataSet cds;
    makeGoods(cds, kGoods);
    cds.setIndexFieldNames(QStringLiteral("PRICE"));
    // The prices in this order are 1, 7, 12.5, 30 and 99.9.
    EXPECT_EQ(ids(cds), (QList<qint64>{4, 2, 1, 3, 5}));
    // The two trailing arguments name the descending and the case-insensitive fields, so the
    // options can stay 0.
    cds.AddIndex(QStringLiteral("nameDesc"), QStringLiteral("NAME"), 0, QStringLiteral("NAME"),
                 QStringLiteral("NAME"));
    cds.setIndexName(QStringLiteral("nameDesc"));
    // Case-insensitive descending; Null sorts first ascending, so last here.
    EXPECT_EQ(ids(cds), (QList<qint64>{3, 5, 1, 2, 4}));
    EXPECT_THROW(cds.setIndexFieldNames(QStringLiteral("NOPE")), EDatabaseError);
    // A refused index leaves the previous one active instead of dropping to no order at all.
    EXPECT_EQ(cds.IndexName(), QStringLiteral("nameDesc"));
    // A posted change moves the row to its sorted place.
    cds.setIndexFieldNames(QStringLiteral("ID"));
    cds.First();
    cds.Edit();
    cds.FieldByName(QStringLiteral("ID")).setAsInteger(100);
    cds.Post();
    // The key changed from 1 to 100, so the row moves from first place to last, and the cursor
    // goes with it.
    EXPECT_EQ(cds.RecNo(), 5);
    EXPECT_EQ(ids(cds), (QList<qint64>{2, 3, 4, 5, 100}));
}

TEST(ClientDataSet, FindKeyAndRanges)
{
    TClientDataSet cds;
    makeGoods(cds, kGoods);
    cds.setIndexFieldNames(QStringLiteral("ID"));
    // Key searches use the fields of the current index, so the index has to be set first.
    EXPECT_TRUE(cds.FindKey({Variant(4)}));
    EXPECT_EQ(cds.RecNo(), 4);
    EXPECT_FALSE(cds.FindKey({Variant(42)}));
    cds.FindNearest({Variant(3)});
    EXPECT_EQ(cds.FieldByName(QStringLiteral("ID")).AsInteger(), 3);
    // Both ends are included, so the range 2 to 4 shows three rows.
    cds.SetRange({Variant(2)}, {Variant(4)});
    EXPECT_EQ(ids(cds), (QList<qint64>{2, 3, 4}));
    // A record posted outside the range leaves the visible rows.
    cds.Append();
    cds.FieldByName(QStringLiteral("ID")).setAsInteger(50);
    cds.Post();
    EXPECT_EQ(cds.RecordCount(), 3);
    cds.CancelRange();
    // The row with ID 50 was stored all along; the range merely hid it.
    EXPECT_EQ(ids(cds), (QList<qint64>{1, 2, 3, 4, 5, 50}));
}

TEST(ClientDataSet, KeyBufferSearchesOverLeadingFieldsAndLeavesTheKeyState)
{
    TClientDataSet cds;
    makeGoods(cds, kGoods);
    // The second field makes the key longer than what the tests below fill in, which is where the
    // number of compared fields matters.
    cds.AddIndex(QStringLiteral("byName"), QStringLiteral("NAME;ID"), ixCaseInsensitive);
    cds.setIndexName(QStringLiteral("byName"));
    EXPECT_EQ(cds.IndexFieldCount(), 2);
    cds.SetKey();
    EXPECT_EQ(cds.State(), dsSetKey);
    // In key state this write goes into the search key, not into a record.
    cds.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("АСПИРИН"));
    // Both fields count unless KeyFieldCount says otherwise.
    EXPECT_FALSE(cds.GotoKey());
    EXPECT_EQ(cds.State(), dsBrowse);
    // EditKey keeps the values entered before, while SetKey starts with an empty key. The name is
    // therefore still there, and only the number of compared fields has to change. The upper-case
    // text matches because the index ignores case.
    cds.EditKey();
    cds.setKeyFieldCount(1);
    EXPECT_TRUE(cds.GotoKey());
    EXPECT_EQ(cds.FieldByName(QStringLiteral("ID")).AsInteger(), 1);
    // Reading fields in the key state reads the key, not the record.
    cds.SetKey();
    EXPECT_TRUE(cds.FieldByName(QStringLiteral("NAME")).IsNull());
    // Leaves the key state, and fields read from the record again.
    cds.Cancel();
    EXPECT_EQ(cds.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Аспирин"));
    // A range with only a start stays open at its end.
    cds.SetRangeStart();
    cds.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Бинт"));
    cds.setKeyFieldCount(1);
    cds.ApplyRange();
    // In index order Бинт is the last name, so an open-ended range starting there holds just that
    // row.
    EXPECT_EQ(ids(cds), (QList<qint64>{3}));
    cds.CancelRange();
    EXPECT_EQ(cds.RecordCount(), 5);
}

TEST(ClientDataSet, UniqueIndexesGuardInsertsAndEdits)
{
    TClientDataSet cds;
    makeGoods(cds, kGoods);
    // Existing keys are unique, so the index can be built; from then on Post checks each row
    // against it.
    cds.AddIndex(QStringLiteral("pk"), QStringLiteral("ID"), ixPrimary);
    cds.First();
    cds.Edit();
    cds.FieldByName(QStringLiteral("PRICE")).setAsFloat(1);
    cds.Post();   // its own key is no duplicate
    cds.Edit();
    cds.FieldByName(QStringLiteral("ID")).setAsInteger(2);
    EXPECT_THROW(cds.Post(), EDatabaseError);
    // The refused row stays in edit state, so the value can be corrected or the change cancelled.
    EXPECT_EQ(cds.State(), dsEdit);
    cds.Cancel();
    // Without the index the duplicate ID is accepted. The table then has two rows with ID 2, which
    // the next check needs.
    cds.DeleteIndex(QStringLiteral("pk"));
    cds.Edit();
    cds.FieldByName(QStringLiteral("ID")).setAsInteger(2);
    cds.Post();
    EXPECT_THROW(cds.AddIndex(QStringLiteral("u"), QStringLiteral("ID"), ixUnique), EDatabaseError);
    // The index was refused because of the duplicate, and it must not remain in the list
    // half-made.
    EXPECT_TRUE(cds.GetIndexNames().isEmpty());
}

// Runs expressions over the same five rows and compares the IDs that stay visible, then checks
// that faulty expressions are refused.
TEST(ClientDataSet, FilterExpressions)
{
    struct Case
    {
        const char16_t *filter;
        TFilterOptions options;
        QList<qint64> ids;
    };
    // A comparison with the Null name is neither true nor false, so row 4 is missing from the
    // negated cases too and appears only through the explicit Null tests. A trailing asterisk
    // matches a beginning, unless foNoPartialCompare makes it an ordinary character. Dates are
    // read in both the Russian and the ISO form.
    const Case cases[] = {
        {u"PRICE > 10", 0, {1, 3, 5}},
        {u"PRICE >= 7 and PRICE < 31", 0, {1, 2, 3}},
        {u"NAME = 'Аспирин' or ID = 4", 0, {1, 4}},
        {u"NAME = 'аспирин*'", 0, {5}},
        {u"NAME = 'аспирин*'", foCaseInsensitive, {1, 5}},
        {u"NAME = 'аспирин*'", foNoPartialCompare, {}},
        {u"NAME like '%ин%'", 0, {1, 2, 3, 5}},
        {u"NAME like '_нальгин'", 0, {2}},
        {u"not (NAME = 'Бинт')", 0, {1, 2, 5}},
        {u"not (NAME like 'а%')", 0, {1, 3}},
        {u"NAME is null", 0, {4}},
        {u"NAME = NULL", 0, {4}},
        {u"NAME <> NULL", 0, {1, 2, 3, 5}},
        {u"[NAME] is not null and ID in (1, 2, 4)", 0, {1, 2}},
        {u"REGDT >= '04.01.2024'", 0, {3, 4, 5}},
        {u"REGDT < '2024-01-03'", 0, {1}},
        {u"UPPER(NAME) = 'БИНТ'", 0, {3}},
        {u"PRICE * 2 = 25", 0, {1}},
        {u"NAME = 'it''s'", 0, {}},
    };
    TClientDataSet cds;
    makeGoods(cds, kGoods);
    for (const Case &c : cases) {
        // Filtering is off while the options and the text change, so the expression of the
        // previous case is not applied with the options of this one.
        cds.setFiltered(false);
        cds.setFilterOptions(c.options);
        cds.setFilter(QString::fromUtf16(c.filter));
        cds.setFiltered(true);
        EXPECT_EQ(ids(cds), c.ids) << QString::fromUtf16(c.filter).toStdString();
    }
    // On an open dataset the text is checked as soon as it is set, so a bad expression raises here
    // and not at the next move.
    EXPECT_THROW(cds.setFilter(QStringLiteral("PRICE > ")), EDatabaseError);
    EXPECT_THROW(cds.setFilter(QStringLiteral("NAME = 'open")), EDatabaseError);
    EXPECT_THROW(cds.setFilter(QStringLiteral("NOSUCH = 1")), EDatabaseError);
    // A filter naming a missing field stops the opening cleanly.
    TClientDataSet other;
    other.FieldDefs.Add(QStringLiteral("A"), ftInteger);
    // The dataset is closed and has no field list to check against yet, so the unknown name is
    // accepted here and reported when the dataset is created.
    other.setFilter(QStringLiteral("B = 1"));
    other.setFiltered(true);
    EXPECT_THROW(other.CreateDataSet(), EDatabaseError);
    EXPECT_FALSE(other.Active());
    // After the failed creation the dataset is still usable: a corrected filter is enough, and the
    // definitions need not be added again.
    other.setFilter(QStringLiteral("A = 1"));
    other.CreateDataSet();
    EXPECT_TRUE(other.Active());
    // The previous filter stays in force after a rejected one.
    EXPECT_EQ(cds.Filter(), QStringLiteral("NAME = 'it''s'"));
}

TEST(ClientDataSet, FilterPredicateCombinesWithExpression)
{
    TClientDataSet cds;
    makeGoods(cds, kGoods);
    cds.setFilter(QStringLiteral("PRICE > 5"));
    // A record must pass both tests. The price keeps 1, 2, 3 and 5, and the odd-ID rule then
    // removes 2.
    cds.OnFilterRecord = [](TDataSet &ds) { return ds.FieldByName(QStringLiteral("ID")).AsInteger() % 2 == 1; };
    cds.setFiltered(true);
    EXPECT_EQ(ids(cds), (QList<qint64>{1, 3, 5}));
    cds.setFilter(QString());
    // With the expression gone the predicate still applies, and without the price test it picks
    // the same three rows.
    EXPECT_EQ(ids(cds), (QList<qint64>{1, 3, 5}));
    cds.setFiltered(false);
    EXPECT_EQ(cds.RecordCount(), 5);
}

TEST(ClientDataSet, CloneCursorSharesRecordsWithOwnPosition)
{
    TClientDataSet cds, clone;
    makeGoods(cds, kGoods);
    cds.setIndexFieldNames(QStringLiteral("PRICE"));
    // The clone takes over the sort order as well as the records.
    clone.CloneCursor(cds);
    EXPECT_EQ(clone.IndexFieldNames(), QStringLiteral("PRICE"));
    EXPECT_EQ(ids(clone), (QList<qint64>{4, 2, 1, 3, 5}));
    clone.Last();
    cds.First();
    // Moving the source to its first row must leave the clone on its last row.
    EXPECT_EQ(clone.FieldByName(QStringLiteral("ID")).AsInteger(), 5);
    // A change through one cursor is seen by the other.
    cds.Edit();
    // By price the first row is ID 4, the one with the Null name, so the new name can only have
    // come from this edit.
    cds.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Вата"));
    cds.Post();
    ASSERT_TRUE(clone.Locate(QStringLiteral("ID"), Variant(4)));
    EXPECT_EQ(clone.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Вата"));
    // A clone of an empty dataset sees rows added later without an explicit First.
    TClientDataSet empty, emptyClone;
    makeGoods(empty, {});
    emptyClone.CloneCursor(empty);
    EXPECT_TRUE(emptyClone.Eof());
    empty.Append();
    empty.FieldByName(QStringLiteral("ID")).setAsInteger(1);
    empty.Post();
    emptyClone.Next();
    EXPECT_EQ(emptyClone.RecordCount(), 1);
    EXPECT_EQ(emptyClone.FieldByName(QStringLiteral("ID")).AsInteger(), 1);

    TClientDataSet reset;
    // The second argument drops the inherited order, so the clone shows the rows as they were
    // added.
    reset.CloneCursor(cds, true);
    EXPECT_EQ(ids(reset), (QList<qint64>{1, 2, 3, 4, 5}));
    // The records are shared, so emptying them through the source empties the clone too.
    cds.EmptyDataSet();
    clone.First();
    EXPECT_TRUE(clone.IsEmpty());
}

TEST(ClientDataSet, DisableControlsNestsClampsAndReportsOnce)
{
    TClientDataSet cds;
    makeGoods(cds, kGoods);
    Observer obs;
    cds.addObserver(&obs);
    // Calls nest: notifications resume only when each disable has been matched by an enable.
    cds.DisableControls();
    cds.DisableControls();
    cds.First();
    cds.Next();
    cds.EnableControls();
    EXPECT_TRUE(obs.events.isEmpty());
    EXPECT_TRUE(cds.ControlsDisabled());
    cds.EnableControls();
    // One general notice stands for both moves made while notifications were off; the single steps
    // are not replayed.
    EXPECT_EQ(obs.events, (QList<DataEvent>{DataEvent::DataSetChanged}));
    cds.EnableControls();  // one too many: ignored
    EXPECT_FALSE(cds.ControlsDisabled());
    // Shows that the surplus call did not push the counter below zero. If it had, this disable
    // would only bring it back to zero and have no effect.
    cds.DisableControls();
    EXPECT_TRUE(cds.ControlsDisabled());
    cds.EnableControls();
    obs.events.clear();
    cds.Next();
    EXPECT_EQ(obs.events, (QList<DataEvent>{DataEvent::Scrolled}));
    // The dataset holds a pointer to the observer. The observer was declared later and is
    // destroyed first, so it has to be detached here.
    cds.removeObserver(&obs);
}

TEST(ClientDataSet, EventsFireInOrder)
{
    TClientDataSet cds;
    QStringList log;
    // Builds a handler that logs its own name. The name is captured by value, since it is a
    // parameter that is gone when the handler runs; the log is shared by reference.
    auto rec = [&log](const char *n) { return [&log, n](TDataSet &) { log << QString::fromLatin1(n); }; };
    cds.BeforeInsert = rec("BeforeInsert");
    cds.OnNewRecord = [&log](TDataSet &ds) {
        log << QStringLiteral("OnNewRecord");
        // Fills the required ID, without which the Post below would be refused and the later
        // events would not fire.
        ds.FieldByName(QStringLiteral("ID")).setAsInteger(7);
    };
    cds.AfterInsert = rec("AfterInsert");
    cds.BeforePost = rec("BeforePost");
    cds.AfterPost = rec("AfterPost");
    cds.BeforeDelete = rec("BeforeDelete");
    cds.AfterDelete = rec("AfterDelete");
    makeGoods(cds, {});
    // Drops anything recorded while the table was being created.
    log.clear();
    cds.Append();
    cds.Post();
    cds.Delete();
    EXPECT_EQ(log, (QStringList{QStringLiteral("BeforeInsert"), QStringLiteral("OnNewRecord"),
                                QStringLiteral("AfterInsert"), QStringLiteral("BeforePost"),
                                QStringLiteral("AfterPost"), QStringLiteral("BeforeDelete"),
                                QStringLiteral("AfterDelete")}));
}

TEST(ClientDataSet, ChangeLogUndoesTheLastChangesFirst)
{
    TClientDataSet cds;
    makeGoods(cds, kGoods);
    EXPECT_EQ(cds.ChangeCount(), 0);  // off by default
    // Turned on after the rows are in place, so the five inserts are not part of the log and
    // cannot be undone.
    cds.LogChanges = true;
    cds.setRecNo(2);
    cds.Edit();
    cds.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("первое"));
    cds.Post();
    cds.Edit();
    cds.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("второе"));
    cds.Post();
    cds.Delete();  // the edited row goes
    cds.Append();
    cds.FieldByName(QStringLiteral("ID")).setAsInteger(9);
    cds.Post();
    // Each post and each delete counts separately: two edits of the same row, one delete and one
    // append.
    EXPECT_EQ(cds.ChangeCount(), 4);
    EXPECT_EQ(ids(cds), (QList<qint64>{1, 3, 4, 5, 9}));

    // With true the cursor goes to the restored record, which the check after the second undo
    // depends on. With false the test has to locate the row itself.
    ASSERT_TRUE(cds.UndoLastChange(true));  // the append
    EXPECT_EQ(ids(cds), (QList<qint64>{1, 3, 4, 5}));
    ASSERT_TRUE(cds.UndoLastChange(true));  // the delete: back in its place, cursor on it
    EXPECT_EQ(cds.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("второе"));
    EXPECT_EQ(ids(cds), (QList<qint64>{1, 2, 3, 4, 5}));
    ASSERT_TRUE(cds.UndoLastChange(false));  // the second edit
    ASSERT_TRUE(cds.Locate(QStringLiteral("ID"), Variant(2)));
    EXPECT_EQ(cds.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("первое"));
    // Only the first edit is left in the log by now. Undoing it brings back the name the row was
    // created with.
    cds.CancelUpdates();
    EXPECT_EQ(cds.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("анальгин"));
    EXPECT_EQ(cds.ChangeCount(), 0);
    EXPECT_FALSE(cds.UndoLastChange(false));
    cds.Edit();
    cds.FieldByName(QStringLiteral("PRICE")).setAsFloat(1);
    cds.Post();
    // Accepts the changes for good: the log is emptied, the new price stays, and there is nothing
    // left to undo.
    cds.MergeChangeLog();
    EXPECT_FALSE(cds.UndoLastChange(false));
    EXPECT_DOUBLE_EQ(cds.FieldByName(QStringLiteral("PRICE")).AsFloat(), 1);
}

TEST(ClientDataSet, ReadOnlyRefusesChanges)
{
    TClientDataSet cds;
    makeGoods(cds, kGoods);
    // Set after the table is filled, because the filling itself appends rows.
    cds.ReadOnly = true;
    EXPECT_THROW(cds.Edit(), EDatabaseError);
    EXPECT_THROW(cds.Append(), EDatabaseError);
    EXPECT_THROW(cds.Delete(), EDatabaseError);
}

TEST(ClientDataSet, RowAccessDoesNotMoveCursor)
{
    TClientDataSet cds;
    makeGoods(cds, kGoods);
    cds.setRecNo(2);
    // Row and column count from 0 here, while RecNo counts from 1: row 2 is the third record, ID
    // 3.
    EXPECT_EQ(cds.rowText(2, 1), QStringLiteral("Бинт"));
    EXPECT_EQ(cds.rowValue(4, 0).toInt64(), 5);
    EXPECT_TRUE(cds.rowValue(3, 1).isNull());
    EXPECT_EQ(cds.RecNo(), 2);
    cds.Fields(1)->OnGetText = [](const TField &, const QString &t) { return t.toUpper(); };
    // The display hook of the field is applied to direct row access too, so the text comes back in
    // upper case.
    EXPECT_EQ(cds.rowText(0, 1), QStringLiteral("АСПИРИН"));
}

TEST(ClientDataSet, OpenWithoutDataOrFieldsFails)
{
    TClientDataSet cds;
    // There is neither a file name nor any definition, so opening has no source for a layout, and
    // creating has no fields to build.
    EXPECT_THROW(cds.Open(), EDatabaseError);
    EXPECT_THROW(cds.CreateDataSet(), EDatabaseError);
    EXPECT_FALSE(cds.Active());
}

TEST(ClientDataSet, LoadFromDataSetCopiesRowsAndConvertsIntoPersistentFields)
{
    TClientDataSet src;
    makeGoods(src, kGoods);
    // Hides ID 5 with its price of 99.9. Unlike CopyDataFrom, this load takes only the rows
    // visible in the source.
    src.setFilter(QStringLiteral("PRICE < 50"));
    src.setFiltered(true);
    TClientDataSet dst;
    dst.LoadFromDataSet(src);
    EXPECT_EQ(dst.FieldCount(), 4);
    EXPECT_EQ(ids(dst), (QList<qint64>{1, 2, 3, 4}));
    TClientDataSet typed;
    // Fields added beforehand fix the layout: ID is converted from a number to text, EXTRA has no
    // counterpart in the source and stays Null, and the other source columns are not brought in.
    typed.AddField(QStringLiteral("ID"), ftString, 10);
    typed.AddField(QStringLiteral("EXTRA"), ftInteger);
    typed.LoadFromDataSet(src);
    typed.First();
    EXPECT_EQ(typed.FieldCount(), 2);
    EXPECT_EQ(typed.FieldByName(QStringLiteral("ID")).AsString(), QStringLiteral("1"));
    EXPECT_TRUE(typed.FieldByName(QStringLiteral("EXTRA")).IsNull());
}

}  // namespace
