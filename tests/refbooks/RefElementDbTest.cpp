// The element over a real database: current rows, notifications, the
// statements it builds, writes, joins, counts and lookups.

#include "RefBookFixture.h"

#include "platform/fb/FbError.h"
#include "platform/widgets/ComboEdit.h"
#include "refbooks/kwRefComboEditUnit.h"

#include <gtest/gtest.h>

using namespace reftest;
using kw::Variant;

namespace {

// Runs the book element against real tables and checks both what it holds and what reaches the
// database. SetID loads a master row and SetIDDetail a detail row; values set on top of them are
// then written by the insert and update calls. ReadSQL and WriteSQL expose the last statement
// text, while dbValue reads the tables outside the element's own write transaction, so it sees
// committed data only. Fake list windows log the notifications an owner receives, and those logs
// are compared in order. The tests rely on the fixture's three books, with ids 1 to 3, and on
// their detail rows.
QString messageOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const kw::Exception &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// The class a fake list window is given as its own; SetID notifies the window only when this fits
// the element's class.
const QString kBookClass = QStringLiteral("reftest::TBookElement");

}  // namespace

TEST_F(RefBookTest, SetIDTrimsReadsTheRowAndTreatsZerosAsNoRow)
{
    TBookElement e;
    struct Case
    {
        QString in, id, name;
    };
    const Case cases[] = {{QStringLiteral(" 2 "), QStringLiteral("2"), QStringLiteral("Германия")},
                          {QStringLiteral("0"), QString(), QString()},
                          {QStringLiteral("000"), QString(), QString()},
                          {QString(), QString(), QString()},
                          {QStringLiteral("404"), QStringLiteral("404"), QString()}};
    for (const Case &c : cases) {
        // Plants a detail value before each SetID, so the zero count below proves that changing
        // the master drops the detail values.
        e.SetValueDetail(QStringLiteral("X"), 1);
        e.SetID(c.in);
        // " 2 " is trimmed to "2" and "000" becomes empty, but "404" is kept as the id although no
        // such row exists.
        EXPECT_EQ(e.ID(), c.id) << c.in.toStdString();
        // The column is asked for as "Name" while the table has NAME: value names ignore case.
        EXPECT_EQ(e.AsString(QStringLiteral("Name")), c.name) << c.in.toStdString();
        // Values are present exactly when a row was found, so a caller can tell "404" from a real
        // row by the count, not by the id.
        EXPECT_EQ(e.GetValueCount() == 0, c.name.isEmpty()) << c.in.toStdString();
        EXPECT_EQ(e.GetValueCountDetail(), 0);
    }
    e.SetIDInt(1);
    EXPECT_EQ(e.ID(), QStringLiteral("1"));
    EXPECT_EQ(e.GetIDInt(), 1);
    EXPECT_EQ(e.AsString(QStringLiteral("CODE")), QStringLiteral("RU"));
    // Blob columns arrive as text, numbers and dates as themselves.
    EXPECT_EQ(e.GetValue(QStringLiteral("NOTE")).toString(), QStringLiteral("первая\r\nвторая"));
    EXPECT_DOUBLE_EQ(e.AsDouble(QStringLiteral("PRICE")), 12.5);
    EXPECT_EQ(e.AsDateTime(QStringLiteral("REGDATE")).toQDateTime().date(), QDate(2024, 3, 1));
    EXPECT_EQ(e.AsString(QStringLiteral("NAME_UP")), QStringLiteral("РОССИЯ"));
}

TEST_F(RefBookTest, AnIdThatIsNotANumberRaisesWithTheIdKept)
{
    TBookElement e;
    // The text is not checked beforehand; the error comes from the database when the row is read.
    EXPECT_THROW(e.SetID(QStringLiteral("12ab")), kw::fb::FbError);
    // After the failure the id stays as given, the values are empty and the numeric id falls back
    // to 0.
    EXPECT_EQ(e.ID(), QStringLiteral("12ab"));
    EXPECT_EQ(e.GetValueCount(), 0);
    EXPECT_EQ(e.GetIDInt(), 0);
}

TEST_F(RefBookTest, SetIDTellsOnlyAnOwnerOfItsOwnClass)
{
    struct Case
    {
        QString ownerClass;
        bool disable;
        QStringList log;
    };
    // The owner hears of the change only if its class matches and controls are enabled; the list
    // is moved first and the event check follows.
    const Case cases[] = {
        {kBookClass, false, {QStringLiteral("FindRec 2"), QStringLiteral("CheckSetIDEvent")}},
        {QStringLiteral("reftest::TOtherBookElement"), false, {}},
        {kBookClass, true, {}},
    };
    for (const Case &c : cases) {
        TFakeListWindow owner(c.ownerClass);
        // The owner is the parent and deletes the element, so the loop does not.
        auto *e = new TBookElement(&owner);
        int fired = 0;
        e->OnSetID = [&](QObject *) { ++fired; };
        if (c.disable)
            e->DisableControls();
        e->SetID(QStringLiteral("2"));
        EXPECT_EQ(owner.Log, c.log) << c.ownerClass.toStdString();
        EXPECT_EQ(fired, c.disable ? 0 : 1) << c.ownerClass.toStdString();
        // The row is read in all three cases; only the notifications depend on owner and controls.
        EXPECT_EQ(e->AsString(QStringLiteral("NAME")), QStringLiteral("Германия"));
        if (c.disable) {
            e->EnableControls();
            e->SetID(QStringLiteral("3"));
            // The change to row 2 made while disabled is not delivered later: the log starts with
            // row 3, and the callback has fired once.
            EXPECT_EQ(owner.Log, (QStringList{QStringLiteral("FindRec 3"), QStringLiteral("CheckSetIDEvent")}));
            EXPECT_EQ(fired, 1);
        }
    }
}

TEST_F(RefBookTest, SetIDShowsTheRowInAComboEditOwner)
{
    TComboEdit combo;
    auto *e = BindElementToComboEdit<TBookElement>(&combo);
    int fired = 0;
    e->OnSetID = [&](QObject *) { ++fired; };
    e->SetID(QStringLiteral("3"));
    EXPECT_EQ(combo.text(), QStringLiteral("Франция"));
    EXPECT_FALSE(combo.FontUnderline());
    EXPECT_EQ(fired, 1);
    e->SetID(QString());
    EXPECT_EQ(combo.text(), QString());
    // An empty id turns the combo to its underlined look, the same state that typing leaves
    // behind.
    EXPECT_TRUE(combo.FontUnderline());
    EXPECT_EQ(combo.FontColor(), clHotLight);
}

TEST_F(RefBookTest, DetailRowsNotifyTheOwnerInReverseOrder)
{
    TFakeListWindow owner(kBookClass);
    auto *e = new TBookElement(&owner);
    e->SetID(QStringLiteral("2"));
    // Removes the entries of the master's SetID, so the log below holds the detail calls alone.
    owner.Log.clear();
    e->SetIDDetail(QStringLiteral(" 13 "));
    EXPECT_EQ(e->IDDetail(), QStringLiteral("13"));
    EXPECT_EQ(e->DetailAsString(QStringLiteral("NOTE")), QStringLiteral("second ref to 2"));
    // For a master row the list moves first and the event check comes second; for a detail row it
    // is the other way round.
    EXPECT_EQ(owner.Log, (QStringList{QStringLiteral("CheckSetIDEventDetail"), QStringLiteral("FindRecDetail 13")}));
    // Without a master row the detail row is not read.
    TBookElement lone;
    // The element has no master id here, so 13 is not looked up even though that row exists.
    lone.SetIDDetail(QStringLiteral("13"));
    EXPECT_EQ(lone.GetValueCountDetail(), 0);
}

TEST_F(RefBookTest, RowStatementsKeepTheSelectAndAddTheIdCondition)
{
    struct Case
    {
        QString select;
        QString id;
        QString expectedPart;
        QString name;
    };
    // With no select the element builds its own with alias a. Otherwise it takes the alias from
    // the select, b in the third case, puts an existing condition in brackets and adds the id
    // condition to it.
    const Case cases[] = {
        {QString(), QStringLiteral("2"), QStringLiteral("select * from BOOK a where id = :p_ID"),
         QStringLiteral("Германия")},
        {QStringLiteral("select a.*, r.NOTE as REF_NOTE from BOOK a left join BOOK_REF r on r.ID_BOOK = a.ID "
                        "where a.CODE <> 'XX' order by r.NOTE desc"),
         QStringLiteral("2"), QStringLiteral("where (a.CODE <> 'XX') and   a.ID = :p_id"), QStringLiteral("Германия")},
        {QStringLiteral("select b.* from BOOK b"), QStringLiteral("3"), QStringLiteral("where b.ID = :p_id"),
         QStringLiteral("Франция")},
        // An "or" in the select's own condition does not take the id condition apart.
        {QStringLiteral("select a.* from BOOK a where a.CODE = 'RU' or a.CODE = 'DE'"), QStringLiteral("2"),
         QStringLiteral("where (a.CODE = 'RU' or a.CODE = 'DE') and   a.ID = :p_id"), QStringLiteral("Германия")},
    };
    for (const Case &c : cases) {
        TBookElement e;
        e.Select = c.select;
        e.SetID(c.id);
        // Only a part is compared, since the rest of the select is kept around the added
        // condition.
        EXPECT_TRUE(e.ReadSQL().contains(c.expectedPart)) << e.ReadSQL().toStdString();
        EXPECT_EQ(e.AsString(QStringLiteral("NAME")), c.name) << c.select.toStdString();
    }
    // Repeats the joined case to show that the join and the ordering survive the added condition.
    TBookElement joined;
    joined.Select = cases[1].select;
    joined.SetID(QStringLiteral("2"));
    EXPECT_TRUE(joined.ReadSQL().contains(QStringLiteral("left join BOOK_REF r")));
    EXPECT_TRUE(joined.ReadSQL().contains(QStringLiteral("order by r.NOTE desc")));
    // The first row of the ordered select.
    EXPECT_EQ(joined.AsString(QStringLiteral("REF_NOTE")), QStringLiteral("second ref to 2"));
}

TEST_F(RefBookTest, TableNamesWithAlias)
{
    TBookElement e;
    // Without a select the table name serves as its own alias.
    EXPECT_EQ(e.TableNameWithAlias(), QStringLiteral("BOOK BOOK"));
    e.Select = QStringLiteral("select x.* from BOOK x");
    // The alias x comes from the select. When the select does not name BOOK, as in the next case,
    // the bare table name is returned.
    EXPECT_EQ(e.TableNameWithAlias(), QStringLiteral("BOOK x"));
    e.Select = QStringLiteral("select * from OTHER_TABLE o");
    EXPECT_EQ(e.TableNameWithAlias(), QStringLiteral("BOOK"));
    EXPECT_EQ(e.TableNameDetailWithAlias(), QStringLiteral("BOOK_REF BOOK_REF"));
    EXPECT_EQ(e.GetMasterIDName(), QStringLiteral("ID_BOOK"));
}

TEST_F(RefBookTest, CountAppliesFilterConditionsAndBindsUserValues)
{
    TBookElement e;
    // All three books count, and with no filter the statement has no where clause.
    EXPECT_EQ(e.Count(), 3);
    EXPECT_EQ(e.ReadSQL(), QStringLiteral("select count(*) from BOOK"));

    e.SetFilterParam(QStringLiteral("F1"), QStringLiteral("CODE <> 'RU'"));
    e.SetFilterParam(QStringLiteral("F2"), QStringLiteral("NAME starting 'Г'"));
    // The first condition leaves books 2 and 3, the second only Германия, so the two are joined by
    // "and".
    EXPECT_EQ(e.Count(), 1);
    // The statement text shows the parameter names as marks, not the conditions, so it does not
    // reveal what was filtered.
    EXPECT_EQ(e.ReadSQL(), QStringLiteral("select count(*) from BOOK\r\nwhere\r\n@@F1@\r\nand \r\n@@F2@"));

    // A user's text given as the value of a placeholder is bound, never spliced.
    TBookElement u;
    // The condition carries a placeholder of its own. Its value is set below through the same
    // call, under the placeholder's name.
    u.SetFilterParam(QStringLiteral("BYNAME"), QStringLiteral("NAME containing :P_NAME"));
    struct Case
    {
        QString typed;
        qint64 count;
    };
    // "ан" occurs in Германия and Франция, hence 2. The second text would match every row if it
    // became part of the SQL; as a value it is just searched for and found nowhere.
    const Case cases[] = {{QStringLiteral("ан"), 2},
                          {QStringLiteral("x' or 1=1 or NAME <> 'y"), 0},
                          {QStringLiteral("'"), 0}};
    for (const Case &c : cases) {
        u.SetFilterParam(QStringLiteral("P_NAME"), c.typed);
        EXPECT_EQ(u.Count(), c.count) << c.typed.toStdString();
        // P_NAME adds no condition of its own: it only fills the placeholder, so the statement is
        // the same for each typed text.
        EXPECT_EQ(u.ReadSQL(), QStringLiteral("select count(*) from BOOK\r\nwhere\r\n@@BYNAME@"));
    }
}

TEST_F(RefBookTest, ExistenceChecksApplyFilterParameters)
{
    TBookElement e;
    EXPECT_TRUE(e.IsValidID(QStringLiteral("1")));
    EXPECT_FALSE(e.IsValidID(QStringLiteral("404")));
    EXPECT_FALSE(e.IsValidID(QString()));
    // The condition uses alias a because the existence check selects from "BOOK a"; the counts
    // above use no alias, so their conditions name columns bare.
    e.SetFilterParam(QStringLiteral("NOT_RU"), QStringLiteral("a.CODE <> 'RU'"));
    // Row 1 exists but fails the filter, so a valid id here means present and allowed by the
    // filter.
    EXPECT_FALSE(e.IsValidID(QStringLiteral("1")));
    EXPECT_TRUE(e.IsValidID(QStringLiteral("2")));
    EXPECT_EQ(e.ReadSQL(), QStringLiteral("select * from BOOK a where ID = :p_ID\r\nand \r\n@@NOT_RU@"));
    const QString bad = messageOf([&] { e.IsValidID(QStringLiteral("zz")); });
    // The database error is passed on with the method's name in front; only that start is
    // compared.
    EXPECT_TRUE(bad.startsWith(QStringLiteral("Ошибка в IsValidID: "))) << bad.toStdString();

    EXPECT_FALSE(e.IsValidIDDetail(QString()));
    // Detail filters are kept apart from the master's: NOT_RU is still set, yet it does not appear
    // in the detail statement below.
    e.SetFilterParamDetail(QStringLiteral("D1"), QStringLiteral("a.NOTE starting 'second'"));
    EXPECT_TRUE(e.IsValidIDDetail(QStringLiteral("13")));
    EXPECT_FALSE(e.IsValidIDDetail(QStringLiteral("12")));
    EXPECT_EQ(e.ReadSQL(), QStringLiteral("select * from BOOK_REF a where ID = :p_ID\r\nand\r\n@@D1@"));

    // Unlike the existence checks, FindKey also makes the row current, so its name can be read
    // afterwards.
    EXPECT_TRUE(e.FindKey(QStringLiteral("3")));
    EXPECT_EQ(e.AsString(QStringLiteral("NAME")), QStringLiteral("Франция"));
    EXPECT_FALSE(e.FindKey(QStringLiteral("1")));  // filtered out
}

TEST_F(RefBookTest, CountDetailCountsTheRowsOfAMaster)
{
    TBookElement e;
    e.SetID(QStringLiteral("2"));
    EXPECT_EQ(e.CountDetail(), 2);
    // A given master id takes precedence over the current one, which is still 2.
    EXPECT_EQ(e.CountDetail(QStringLiteral("1")), 1);
    EXPECT_EQ(e.ReadSQL(), QStringLiteral("select count(*) from BOOK_REF where ID_BOOK=:ID"));
    // Of the two detail rows of book 2 only one starts with "second", so the count drops from 2 to
    // 1.
    e.SetFilterParamDetail(QStringLiteral("D1"), QStringLiteral("NOTE starting 'second'"));
    EXPECT_EQ(e.CountDetail(), 1);
    EXPECT_EQ(e.ReadSQL(), QStringLiteral("select count(*) from BOOK_REF where ID_BOOK=:ID\r\nand \r\n@@D1@"));
    TBookElement none;
    // With no master id the count is 0, not the number of all detail rows.
    EXPECT_EQ(none.CountDetail(), 0);
}

TEST_F(RefBookTest, LocateFindsByColumnsAndRefusesOtherNames)
{
    TBookElement e;
    // The bounds are inclusive: 0 to 1 makes two elements, one for each column named in
    // "CODE;NAME".
    kw::VarArray pair(0, 1);
    pair.at(0) = QStringLiteral("DE");
    pair.at(1) = QStringLiteral("Германия");
    {
        // Records the statements prepared in this block, to show that column names go into the
        // text and values are bound as question marks.
        TSqlCapture sql;
        EXPECT_TRUE(e.Locate(QStringLiteral("CODE;NAME"), Variant(pair)));
        EXPECT_TRUE(sql.Prepared.contains(
            QStringLiteral("select first 1 id from BOOK where 1=1\r\nand CODE = ?\r\nand NAME = ?")))
            << sql.Prepared.join('\n').toStdString();
    }
    EXPECT_EQ(e.ID(), QStringLiteral("2"));

    // Bounds 0 to 0 give one element, so a single column accepts an array as well as the plain
    // value used further down.
    kw::VarArray one(0, 0);
    one.at(0) = QStringLiteral("Франция");
    EXPECT_TRUE(e.Locate(QStringLiteral("name"), Variant(one)));
    EXPECT_EQ(e.ID(), QStringLiteral("3"));

    // A failed search does not keep the former row: the id was 3 and is now empty.
    EXPECT_FALSE(e.Locate(QStringLiteral("NAME"), QStringLiteral("Нет такой")));
    EXPECT_EQ(e.ID(), QString());

    // Column names become part of the SQL text, so only real columns of the table are let through.
    // An expression, a computed column and a column of a joined table are all refused, with the
    // name quoted in the error.
    for (const QString &n : {QStringLiteral("ID = ID or NAME"), QStringLiteral("NAME_UP"), QStringLiteral("REF_NOTE")})
        EXPECT_EQ(messageOf([&] { e.Locate(n, 1); }),
                  QStringLiteral("Поле ") + n + QStringLiteral(" не найдено в таблице BOOK"));
    // A lone separator yields an empty column name, which is why the message has two spaces in a
    // row.
    EXPECT_EQ(messageOf([&] { e.Locate(QStringLiteral(";"), 1); }),
              QStringLiteral("Поле  не найдено в таблице BOOK"));
}

TEST_F(RefBookTest, InsertTakesTheReturnedIdOrKeepsTheGivenOne)
{
    TFakeListWindow owner(kBookClass);
    auto *e = new TBookElement(&owner);
    e->SetValue(QStringLiteral("NAME"), QStringLiteral("Италия"));
    e->SetValue(QStringLiteral("CODE"), QStringLiteral("IT"));
    // REF_NOTE is no column of BOOK and NAME_UP is computed, so neither may reach the insert
    // statement.
    e->SetValue(QStringLiteral("REF_NOTE"), QStringLiteral("not a column"));
    e->SetValue(QStringLiteral("NAME_UP"), QStringLiteral("computed"));
    e->Insert();
    // No ID value was set, so the column is left out and the id comes back through "returning".
    EXPECT_EQ(e->WriteSQL(), QStringLiteral("insert into BOOK (NAME,CODE) values (:NAME,:CODE) returning id"));
    const QString id = e->ID();
    // Ids 1 to 3 are taken by the fixture; the exact new number is left open.
    EXPECT_GT(id.toLongLong(), 3);
    EXPECT_EQ(e->AsString(QStringLiteral("ID")), id);
    EXPECT_EQ(e->LastOperationKind(), lokInsert);
    EXPECT_EQ(e->AfterUpdateCalls, 1);
    EXPECT_EQ(dbValue(QStringLiteral("select NAME from BOOK where ID = ?"), {id.toLongLong()}).toString(),
              QStringLiteral("Италия"));
    // The list did not find the new row; Open adds it.
    EXPECT_EQ(owner.Log.last(), QStringLiteral("Open 1"));
    // The insert started its own transaction and has ended it; nothing is left open for the caller
    // to commit.
    EXPECT_FALSE(e->WriteTransaction()->active());

    TBookElement given;
    // An ID value set beforehand is written as it is and becomes the current id.
    given.SetValue(QStringLiteral("ID"), 777);
    given.SetValue(QStringLiteral("NAME"), QStringLiteral("Испания"));
    given.Insert();
    EXPECT_EQ(given.ID(), QStringLiteral("777"));
    EXPECT_EQ(dbValue(QStringLiteral("select NAME from BOOK where ID = 777")).toString(), QStringLiteral("Испания"));
}

TEST_F(RefBookTest, InsertAndUpdateRefuseAnEmptyName)
{
    TBookElement e;
    // A marker: both refused writes must leave the kind untouched, which shows that the name is
    // checked before the operation is recorded.
    e.SetLastOperationKind(lokDelete);
    e.SetValue(QStringLiteral("Name"), QString());
    EXPECT_EQ(messageOf([&] { e.Insert(); }), QStringLiteral("Не введено наименование"));
    EXPECT_EQ(messageOf([&] { e.Update(); }), QStringLiteral("Не введено наименование"));
    EXPECT_EQ(e.LastOperationKind(), lokDelete);
}

TEST_F(RefBookTest, UpdateWritesOnlyTableColumns)
{
    TFakeListWindow owner(kBookClass);
    auto *e = new TBookElement(&owner);
    // The select adds REF_NOTE from the join to the loaded values, and that must not end up in the
    // update.
    e->Select = QStringLiteral("select a.*, r.NOTE as REF_NOTE from BOOK a left join BOOK_REF r on r.ID_BOOK = a.ID");
    e->SetID(QStringLiteral("1"));
    e->SetValue(QStringLiteral("NAME"), QStringLiteral("Российская Федерация"));
    owner.Log.clear();
    e->Update();
    // All real columns are written, changed or not. The old id has its own parameter, since ID
    // itself is among the columns being set.
    EXPECT_EQ(e->WriteSQL(), QStringLiteral("update BOOK set ID=:ID,NAME=:NAME,CODE=:CODE,NOTE=:NOTE,PRICE=:PRICE,"
                                            "REGDATE=:REGDATE where id = :__PARAM_OLD_ID"));
    EXPECT_EQ(e->LastOperationKind(), lokUpdate);
    EXPECT_EQ(dbValue(QStringLiteral("select NAME from BOOK where ID = 1")).toString(),
              QStringLiteral("Российская Федерация"));
    // The blob was only loaded, yet it is written back too, so its text and line break must
    // survive the round trip.
    EXPECT_EQ(dbValue(QStringLiteral("select NOTE from BOOK where ID = 1")).toString(),
              QStringLiteral("первая\r\nвторая"));
    // The list is moved to the row again and then reopened, so it shows the written values.
    EXPECT_EQ(owner.Log, (QStringList{QStringLiteral("FindRec 1"), QStringLiteral("CheckSetIDEvent"),
                                      QStringLiteral("Open 2")}));
}

TEST_F(RefBookTest, UpdateWithoutCurrentRowInsertsOrUpdatesByTheIdValue)
{
    TBookElement e;
    // Only the ID value is set, not the current id, so Update has to look in the table to decide
    // between insert and update.
    e.SetValue(QStringLiteral("ID"), 900);
    e.SetValue(QStringLiteral("NAME"), QStringLiteral("Новая"));
    e.Update();
    EXPECT_EQ(e.LastOperationKind(), lokInsert);
    EXPECT_EQ(dbValue(QStringLiteral("select NAME from BOOK where ID = 900")).toString(), QStringLiteral("Новая"));

    TBookElement again;
    again.SetValue(QStringLiteral("ID"), 900);
    again.SetValue(QStringLiteral("NAME"), QStringLiteral("Новая 2"));
    // Row 900 exists by now, so the same steps end in an update and the table still has a single
    // row with that id.
    again.Update();
    EXPECT_EQ(again.LastOperationKind(), lokUpdate);
    EXPECT_EQ(again.ID(), QStringLiteral("900"));
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BOOK where ID = 900")).toInt64(), 1);
    EXPECT_EQ(dbValue(QStringLiteral("select NAME from BOOK where ID = 900")).toString(), QStringLiteral("Новая 2"));
}

TEST_F(RefBookTest, UpdateToAnotherExistingIdJoinsTheRows)
{
    TBookElement e;
    e.SetID(QStringLiteral("1"));
    // An ID value that differs from the current id asks for a join: row 1 is to be merged into row
    // 2.
    e.SetValue(QStringLiteral("ID"), QStringLiteral("2"));
    // SetID loaded the code of row 1, so it is set to that of row 2 before the values are written
    // there.
    e.SetValue(QStringLiteral("CODE"), QStringLiteral("DE"));
    e.SetValue(QStringLiteral("NAME"), QStringLiteral("Германия (объединено)"));
    e.Update();
    EXPECT_EQ(e.ID(), QStringLiteral("2"));
    EXPECT_EQ(e.LastOperationKind(), lokUpdate);
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BOOK where ID = 1")).toInt64(), 0);
    // The detail row that pointed to book 1 now points to book 2, so the merge loses no
    // references.
    EXPECT_EQ(dbValue(QStringLiteral("select ID_BOOK from BOOK_REF where ID = 11")).toInt64(), 2);
    // The surviving row carries the element's values, not the ones it had before.
    EXPECT_EQ(dbValue(QStringLiteral("select NAME from BOOK where ID = 2")).toString(),
              QStringLiteral("Германия (объединено)"));
}

TEST_F(RefBookTest, UpdateToAMissingIdFailsAndChangesNothing)
{
    TBookElement e;
    e.SetID(QStringLiteral("1"));
    // Row 999 does not exist, so there is nothing to join with and the whole update is refused,
    // the new name included.
    e.SetValue(QStringLiteral("ID"), QStringLiteral("999"));
    e.SetValue(QStringLiteral("NAME"), QStringLiteral("Другое"));
    EXPECT_EQ(messageOf([&] { e.Update(); }), QStringLiteral("Не найден один из объединяемых кодов"));
    // A failed write leaves the kind unknown, so a caller cannot take it for a finished update.
    EXPECT_EQ(e.LastOperationKind(), lokUnknown);
    EXPECT_EQ(dbValue(QStringLiteral("select NAME from BOOK where ID = 1")).toString(), QStringLiteral("Россия"));
}

TEST_F(RefBookTest, TheSameIdWrittenDifferentlyIsNoJoin)
{
    TBookElement e;
    e.SetID(QStringLiteral("1"));
    // " 0001" and "1" are the same number, so this must be a plain update of row 1 and not a join.
    e.SetValue(QStringLiteral("ID"), QStringLiteral(" 0001"));
    e.SetValue(QStringLiteral("NAME"), QStringLiteral("Россия!"));
    e.Update();
    EXPECT_EQ(dbValue(QStringLiteral("select NAME from BOOK where ID = 1")).toString(), QStringLiteral("Россия!"));
    // Joining a row with itself would delete it.
    EXPECT_EQ(messageOf([&] { e.JoinIDs(QStringLiteral("1"), QStringLiteral("01")); }),
              QStringLiteral("Нельзя объединить код с самим собой"));
    // The refused join left the row in place.
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BOOK where ID = 1")).toInt64(), 1);
}

TEST_F(RefBookTest, AFailedUpdateRollsBackAndTheNextInsertCommitsItself)
{
    TBookElement e;
    e.SetID(QStringLiteral("1"));
    e.SetValue(QStringLiteral("NAME"), QStringLiteral("Не сохранится"));
    // Makes the element fail after its update statement has run, so the test covers work that was
    // done but not yet committed.
    e.FailAfterUpdate = true;
    EXPECT_EQ(messageOf([&] { e.Update(); }), QStringLiteral("after update failed"));
    // The failure ends the transaction, and the old name is back in the table.
    EXPECT_FALSE(e.WriteTransaction()->active());
    EXPECT_EQ(e.LastOperationKind(), lokUnknown);
    EXPECT_EQ(dbValue(QStringLiteral("select NAME from BOOK where ID = 1")).toString(), QStringLiteral("Россия"));

    e.FailAfterUpdate = false;
    // Drops the loaded values, among them ID 1, so that the next insert gets a new id instead of
    // colliding with that row.
    e.ClearValues();
    e.SetValue(QStringLiteral("NAME"), QStringLiteral("После сбоя"));
    e.Insert();
    // The failed update left no open transaction behind, so this insert started its own and
    // committed it.
    EXPECT_FALSE(e.WriteTransaction()->active());
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BOOK where NAME = 'После сбоя'")).toInt64(), 1);
}

TEST_F(RefBookTest, AWriteInsideTheCallersTransactionIsNotCommitted)
{
    TBookElement e;
    // The caller opens the transaction first, and the element then leaves both commit and rollback
    // to the caller.
    e.WriteTransaction()->start();
    e.SetValue(QStringLiteral("NAME"), QStringLiteral("В общей транзакции"));
    e.Insert();
    EXPECT_TRUE(e.WriteTransaction()->active());
    // Not visible from outside until the caller commits; the same query finds the row afterwards.
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BOOK where NAME = 'В общей транзакции'")).toInt64(), 0);
    e.WriteTransaction()->commit();
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BOOK where NAME = 'В общей транзакции'")).toInt64(), 1);
}

TEST_F(RefBookTest, DeleteRemovesTheRowAndLeavesTheValues)
{
    TFakeListWindow owner(kBookClass);
    auto *e = new TBookElement(&owner);
    // With no current id Delete does nothing: no error, no recorded operation, all three rows
    // still there.
    e->Delete();
    EXPECT_EQ(e->LastOperationKind(), lokUnknown);
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BOOK")).toInt64(), 3);

    e->SetID(QStringLiteral("3"));
    owner.Log.clear();
    e->Delete();
    EXPECT_EQ(e->WriteSQL(), QStringLiteral("delete from BOOK where ID = :p_ID "));
    EXPECT_EQ(e->LastOperationKind(), lokDelete);
    // The id and values outlive the row, so a caller can still show what was deleted. The owner is
    // not notified either and has to refresh its list itself.
    EXPECT_EQ(e->ID(), QStringLiteral("3"));
    EXPECT_EQ(e->AsString(QStringLiteral("NAME")), QStringLiteral("Франция"));
    EXPECT_TRUE(owner.Log.isEmpty());
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BOOK where ID = 3")).toInt64(), 0);

    // A row others refer to stays; the error reaches the caller.
    try {
        // Book 1 has a detail row, so the foreign key stops the delete. The id is passed in, while
        // the current id is still 3.
        e->Delete(QStringLiteral("1"));
        FAIL() << "no error";
    } catch (const kw::fb::FbError &err) {
        EXPECT_TRUE(err.isForeignKeyViolation()) << err.what();
    }
    // The earlier successful delete is no longer reported: a failure resets the kind.
    EXPECT_EQ(e->LastOperationKind(), lokUnknown);
    EXPECT_FALSE(e->WriteTransaction()->active());
}

TEST_F(RefBookTest, ALockedRowFailsAtOnceAndRollsBack)
{
    // A second connection holds the lock, as another user would.
    kw::fb::Transaction lock(other.get(), apptest::writeWords());
    kw::fb::Query q(other.get(), &lock);
    lock.start();
    // Sets the name to itself: the data stays the same, but the row is locked until this
    // transaction ends.
    q.setSQL(QStringLiteral("update BOOK set NAME = NAME where ID = 2"));
    q.execQuery();

    TBookElement e;
    e.SetID(QStringLiteral("2"));
    e.SetValue(QStringLiteral("NAME"), QStringLiteral("Занято"));
    try {
        e.Update();
        FAIL() << "no error";
    } catch (const kw::fb::FbError &err) {
        // The conflict is reported as its own error kind, so callers can tell a busy row from
        // other failures.
        EXPECT_EQ(err.kind(), kw::fb::FbErrorKind::LockConflict) << err.what();
    }
    EXPECT_FALSE(e.WriteTransaction()->active());
    lock.rollback();
    // The element kept its values through the failure, so the same call succeeds once the lock is
    // released.
    e.Update();
    EXPECT_EQ(dbValue(QStringLiteral("select NAME from BOOK where ID = 2")).toString(), QStringLiteral("Занято"));
}

TEST_F(RefBookTest, JoinProceduresAreFoundByTheirCutName)
{
    TLongBookElement e;
    // The join only works if the procedure is found under the shortened name. The first id is the
    // one that stays: row 1 remains and row 2 is gone.
    e.JoinIDs(QStringLiteral("1"), QStringLiteral("2"));
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from A_VERY_LONG_BOOK_TABLE_NAME")).toInt64(), 1);
    EXPECT_EQ(dbValue(QStringLiteral("select ID from A_VERY_LONG_BOOK_TABLE_NAME")).toInt64(), 1);

    // This table has no join procedure. The existence of both ids is checked before that: with the
    // missing id 5 the error is about the id, not the procedure.
    TPlainBookElement plain;
    EXPECT_EQ(messageOf([&] { plain.JoinIDs(QStringLiteral("1"), QStringLiteral("2")); }),
              QStringLiteral("Функция объединения кодов не реализована для данного типа справочников"));
    EXPECT_EQ(messageOf([&] { plain.JoinIDs(QStringLiteral("1"), QStringLiteral("5")); }),
              QStringLiteral("Не найден один из объединяемых кодов"));
    // Both refused joins left the two rows alone.
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from PLAIN_BOOK")).toInt64(), 2);
}

TEST_F(RefBookTest, JoinWithIdMergesTheCurrentRow)
{
    TSqlCapture sql;
    TBookElement e;
    e.SetID(QStringLiteral("2"));
    // Merges the current row 2 into row 3, and the element moves on to the surviving row.
    e.JoinWithID(QStringLiteral("3"));
    EXPECT_TRUE(sql.Prepared.contains(QStringLiteral("execute procedure CHANGE_ID_BOOK ?, ?")));
    EXPECT_EQ(e.ID(), QStringLiteral("3"));
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BOOK where ID = 2")).toInt64(), 0);
    // Both detail rows of book 2 now belong to book 3.
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BOOK_REF where ID_BOOK = 3")).toInt64(), 2);
    // A join called directly is not recorded as an operation, whereas a join made through Update
    // ends as an update.
    EXPECT_EQ(e.LastOperationKind(), lokUnknown);
}

TEST_F(RefBookTest, ExchangeWideIdComesFromTheCodesRow)
{
    TBookElement e;
    // Without a current row the answer is 0.
    EXPECT_EQ(e.Tolmar_IDInt(), 0);
    e.SetID(QStringLiteral("1"));
    EXPECT_EQ(e.Tolmar_IDInt(), 501);
    EXPECT_EQ(e.ReadSQL(), QStringLiteral("select c.id_BOOK_tolmar from BOOK a, BOOK_codes c  where a.id = c.id and "
                                          "a.id = :p_ID"));
    e.SetID(QStringLiteral("2"));
    // Row 2 gives 0 as well, so 0 stands for "no exchange id" and not for a real one.
    EXPECT_EQ(e.Tolmar_IDInt(), 0);
}

TEST_F(RefBookTest, DetailWritesKeepTheMasterValues)
{
    TFakeListWindow owner(kBookClass);
    auto *e = new TBookElement(&owner);
    e->SetID(QStringLiteral("2"));
    owner.Log.clear();
    // The reference to the master is set by hand here, like the other detail values.
    e->SetValueDetail(QStringLiteral("ID_BOOK"), QStringLiteral("2"));
    e->SetValueDetail(QStringLiteral("NOTE"), QStringLiteral("новая строка"));
    e->InsertDetail();
    // The new row's id becomes the current detail id, as it does for a master insert.
    const QString detailID = e->IDDetail();
    EXPECT_FALSE(detailID.isEmpty());
    EXPECT_EQ(e->DetailAsString(QStringLiteral("ID")), detailID);
    EXPECT_EQ(e->LastOperationKind(), lokDetailInsert);
    // Writing a detail row leaves the master values alone, whereas setting the master id clears
    // the detail values.
    EXPECT_EQ(e->AsString(QStringLiteral("NAME")), QStringLiteral("Германия"));
    EXPECT_EQ(owner.Log, (QStringList{QStringLiteral("CheckSetIDEventDetail"), QStringLiteral("FindRecDetail ") + detailID,
                                      QStringLiteral("OpenDetail 4")}));
    // Two rows from the fixture and the new one.
    EXPECT_EQ(e->CountDetail(), 3);

    e->SetValueDetail(QStringLiteral("NOTE"), QStringLiteral("изменена"));
    e->UpdateDetail();
    EXPECT_EQ(e->LastOperationKind(), lokDetailUpdate);
    EXPECT_EQ(dbValue(QStringLiteral("select NOTE from BOOK_REF where ID = ?"), {detailID.toLongLong()}).toString(),
              QStringLiteral("изменена"));

    // A changed ID value means a join for the master, but for a detail row it is refused.
    e->SetValueDetail(QStringLiteral("ID"), QStringLiteral("12"));
    EXPECT_EQ(messageOf([&] { e->UpdateDetail(); }),
              QStringLiteral("Данная процедура НЕ предполагает изменение существующего кода"));
    // Nor does a detail update without a current row turn into an insert, as it does for the
    // master.
    e->SetIDDetail(QString());
    EXPECT_EQ(messageOf([&] { e->UpdateDetail(); }),
              QStringLiteral("Данная процедура предполагает изменение существующего кода"));

    // The current detail id was emptied above, so the row to delete is named explicitly.
    e->DeleteDetail(detailID);
    EXPECT_EQ(e->LastOperationKind(), lokDetailDelete);
    EXPECT_EQ(e->CountDetail(), 2);
    e->DeleteAllDetail();
    // Deleting all rows at once is not recorded as an operation, and the kind of the single delete
    // before it does not remain.
    EXPECT_EQ(e->LastOperationKind(), lokUnknown);
    EXPECT_EQ(e->CountDetail(), 0);
    EXPECT_EQ(e->WriteSQL(), QStringLiteral("delete from BOOK_REF where ID_BOOK = :p_ID "));
    // Only the rows of the current master are deleted; the one of book 1 stays.
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BOOK_REF where ID_BOOK = 1")).toInt64(), 1);

    TBookElement none;
    // Without a master id, or with one that has no row, the call raises instead of quietly
    // deleting nothing.
    EXPECT_EQ(messageOf([&] { none.DeleteAllDetail(); }), QStringLiteral("Не указан ID для удаления"));
    none.SetID(QStringLiteral("404"));
    EXPECT_EQ(messageOf([&] { none.DeleteAllDetail(); }), QStringLiteral("Указанный ID = 404 не существует"));
}

TEST_F(RefBookTest, SynchronizeToMovesOtherElementsAndTreeHelpers)
{
    struct TFakeTreeHelper : QObject, IkwTreeViewSync
    {
        using QObject::QObject;
        void SynchronizeFrom(IkwRefElementID *Element) override { Followed = Element->GetIDInt(); }
        // Starts at -1, so a call with id 0 could be told from no call at all.
        qint64 Followed = -1;
    };
    TBookElement source;
    source.SetID(QStringLiteral("3"));
    QObject withElement, withTree, withNothing;
    auto *target = new TBookElement(&withElement);
    target->SetID(QStringLiteral("1"));
    auto *helper = new TFakeTreeHelper(&withTree);
    // Each object is searched for something to move: an element takes the id and reads its row, a
    // tree helper is handed the source. An object with neither is skipped without an error.
    source.SynchronizeTo({&withElement, &withTree, &withNothing});
    EXPECT_EQ(target->ID(), QStringLiteral("3"));
    EXPECT_EQ(target->AsString(QStringLiteral("NAME")), QStringLiteral("Франция"));
    EXPECT_EQ(helper->Followed, 3);
    // The cast is needed to compare pointers of the same interface type, which may differ in
    // address from the element itself.
    EXPECT_EQ(FindRefElementID(&withElement, false), static_cast<IkwRefElementID *>(target));
    // With true a missing element raises, so the quiet skip above is a matter of the flag used.
    EXPECT_EQ(messageOf([&] { FindRefElementID(&withNothing, true); }),
              QStringLiteral("GetElement: искомый объект типа tkwRefElement не найден"));
}

TEST_F(RefBookTest, ColumnListsLeaveComputedColumnsOut)
{
    TBookElement e;
    QStringList columns = e.TableColumns(QStringLiteral("book"));
    // The order of the columns is not part of what is checked, so both lists are compared sorted.
    columns.sort();
    EXPECT_EQ(columns, (QStringList{QStringLiteral("CODE"), QStringLiteral("ID"), QStringLiteral("NAME"),
                                    QStringLiteral("NOTE"), QStringLiteral("PRICE"), QStringLiteral("REGDATE")}));
    // Read once per connection.
    TSqlCapture sql;
    // The table was first asked for as "book", so the remembered list is found whatever the case
    // of the name.
    e.TableColumns(QStringLiteral("BOOK"));
    EXPECT_TRUE(sql.Prepared.isEmpty()) << sql.Prepared.join('\n').toStdString();
}
