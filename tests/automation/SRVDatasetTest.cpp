// The server dataset over a table of the test's own: login check, filters,
// sorting, search keys and find-or-insert, the key sweep and the exports,
// each read back by its own reader.

#include "AutomationFixture.h"

#include "automation/RovozA_TLB.h"
#include "automation/SRVDatasetUnit.h"
#include "automation/TMTableObjectUnit.h"
#include "core/kwClockTimer.h"
#include "core/CheckBDEUnit.h"
#include "grids/kwBDE.h"
#include "grids/kwClientDataSetReaders.h"
#include "platform/rtl/CodePages.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

using namespace automationtest;
using kw::Variant;
using kw::VarArray;

namespace {

// Expected whole from the three sweep calls when CurrentKeysInit has not run before them.
const QString kNoSnapshot = QStringLiteral("Список ключей не проинициализирован:  CurrentKeysInit");
const QString kSortMessage = QStringLiteral(
    "Неправильно указаны параметры полей в сортировке. Возможны значения ASC и DESC через пробел от имени поля. "
    "Поля перечисляются через \";\".");

// REGDT of row n: day 45000 + n.
TDateTime day(int n)
{
    // The five rows of SetUp get 45001 to 45005, so a bound of 0 in the date filter test cannot be
    // mistaken for the date of a row.
    return TDateTime(45000.0 + n);
}

// Datasets under test work on copies of rows, so the helpers here ask the database itself through
// db. A test can then compare what a dataset reports with what was really written.
class SRVDatasetTest : public AutomationTest
{
protected:
    void SetUp() override
    {
        AutomationTest::SetUp();
        // A fatal assertion in the base SetUp leaves that function but not this one. Without the
        // check, the statements below would run on a fixture that was not set up.
        if (HasFatalFailure())
            return;
        failOnAnyWindow();
        InstallBDEHelpers();
        // The insert trigger fills ID when a row comes without one. The update trigger moves
        // SRV_T_UPDATES on by one for each updated row; a Firebird sequence stands outside
        // transactions, so a rolled back update is counted too.
        for (const char *sql : {
                 "create table SRV_T (ID bigint not null primary key, CODE integer, NAME varchar(40), "
                 "REGDT timestamp, ISDEL smallint default 0)",
                 "create sequence SRV_T_UPDATES",
                 "create trigger SRV_T_BI for SRV_T before insert as begin "
                 "if (new.ID is null) then new.ID = next value for GEN_SUPER; end",
                 "create trigger SRV_T_AU for SRV_T after update as declare n bigint; begin "
                 "n = gen_id(SRV_T_UPDATES, 1); end",
             })
            execSql(*db, QString::fromUtf8(sql));
        const char *names[] = {"Анальгин", "Бинт", "Вата", "Гель", "Дубль"};
        // ID is left to the trigger and ISDEL to its default 0. Tests must therefore look an ID up
        // with idOfCode and not assume its value.
        for (int n = 1; n <= 5; ++n)
            execSql(*db, QStringLiteral("insert into SRV_T (CODE, NAME, REGDT) values (?, ?, ?)"),
                    {Variant(n), Variant(QString::fromUtf8(names[n - 1])), Variant(day(n))});
    }

    void TearDown() override
    {
        // The providers are set through free functions and not through the fixture, so they are
        // emptied here by hand before the base takes its own parts down.
        SetBDEVersionProvider({});
        SetBDEAliasNamesProvider({});
        AutomationTest::TearDown();
    }
    // ASSERT_TRUE needs a void function and returns from this helper alone. After a failed login
    // the calling test goes on and fails at its next dataset call.
    void login()
    {
        ASSERT_TRUE(EnsureSrv()->ConnectWP(userName, password));
    }
    // A dataset over SRV_T ordered by CODE, open.
    std::unique_ptr<TSRVWHSDataset> open(const QString &sql = QStringLiteral("select * from SRV_T order by CODE"),
                                         bool editable = false)
    {
        auto ds = std::make_unique<TSRVWHSDataset>();
        ds->SetSQLText(sql);
        // Editing needs three settings, made here before the opening: ReadOnly off, the table that
        // is written, and the field that identifies a row in it. A dataset opened without them
        // refuses changes, as ReadOnlyDatasetRefusesEveryChange checks.
        if (editable) {
            ds->ReadOnly = false;
            ds->SetUpdateTableName(QStringLiteral("SRV_T"));
            ds->SetKeyFields(QStringLiteral("ID"));
        }
        ds->SetActive(true);
        return ds;
    }
    // Selects the field first, because AsString reads the selected one, then walks from the first
    // row. Afterwards the cursor stands past the last row and the field stays selected, so a
    // caller that needs a certain row must move there again.
    QList<QString> column(TSRVDataset &ds, const QString &field)
    {
        QList<QString> out;
        ds.SetFieldName(field);
        for (ds.First(); !ds.Eof(); ds.Next())
            out << ds.AsString();
        return out;
    }
    // A step of 0 reads the sequence without moving it, so asking does not disturb the count. It
    // is 0 until the first update of a row.
    int updates() { return sqlValue(*db, QStringLiteral("select gen_id(SRV_T_UPDATES, 0) from rdb$database")).toInt(); }
    // The condition is pasted into the statement as it stands; the default 1=1 counts the whole
    // table.
    int count(const QString &where = QStringLiteral("1=1"))
    {
        return sqlValue(*db, QStringLiteral("select count(*) from SRV_T where ") + where).toInt();
    }
    qint64 idOfCode(int code)
    {
        return sqlValue(*db, QStringLiteral("select ID from SRV_T where CODE = ?"), {Variant(code)}).toInt64();
    }
};

}  // namespace

TEST_F(SRVDatasetTest, OpeningAndClosingNeedALogin)
{
    TSRVWHSDataset ds;
    ds.SetSQLText(QStringLiteral("select * from SRV_T"));
    // The login is checked before anything else, so even closing a dataset that was not open gives
    // the login message. The same object works once login() has run, without being created again.
    EXPECT_EQ(messageOf([&] { ds.SetActive(true); }), kLogin);
    EXPECT_EQ(messageOf([&] { ds.SetActive(false); }), kLogin);
    EXPECT_FALSE(ds.Active());
    login();
    ds.SetActive(true);
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 5);
    EXPECT_TRUE(ds.SRV()->Connected());

    // A failed open leaves the dataset closed with the database's message.
    ds.SetSQLText(QStringLiteral("select NOSUCH from SRV_T"));
    // The dataset was open with five rows before this call. The failed query must not leave it
    // open on those old rows.
    const QString m = messageOf([&] { ds.SetActive(true); });
    EXPECT_TRUE(m.contains(QStringLiteral("NOSUCH"))) << m.toStdString();
    EXPECT_FALSE(ds.Active());
}

TEST_F(SRVDatasetTest, FieldAccessByIndexAndName)
{
    login();
    auto ds = open();
    EXPECT_EQ(ds->GetFieldNames(), QStringLiteral("ID;CODE;NAME;REGDT;ISDEL"));
    // Indexes run from 0 to FieldCount() - 1. With five fields, index 5 is one past the end and
    // selects no field: the index becomes -1 and the name empty, without an error.
    ds->SetFieldIndex(ds->FieldCount());
    EXPECT_EQ(ds->FieldIndex(), -1);
    EXPECT_EQ(ds->FieldName(), QString());
    ds->SetFieldName(QString());
    EXPECT_EQ(ds->FieldIndex(), -1);
    EXPECT_EQ(messageOf([&] { ds->SetFieldName(QStringLiteral("nosuch")); }), QStringLiteral("Поле nosuch не найдено."));
    EXPECT_EQ(ds->FieldIndex(), -1);
    // Field names match in either case: "name" finds NAME, the third column, hence index 2.
    ds->SetFieldName(QStringLiteral("name"));
    EXPECT_EQ(ds->FieldIndex(), 2);
    EXPECT_EQ(ds->AsString(), QStringLiteral("Анальгин"));
    ds->SetFieldName(QStringLiteral("REGDT"));
    EXPECT_EQ(ds->AsDateTime().value(), day(1).value());
    const Variant rec = ds->GetRecord();
    ASSERT_TRUE(rec.isArray());
    // The record array follows the column order of the query, so element 1 is CODE; the cursor is
    // still on the first row, whose code is 1.
    EXPECT_EQ(rec.array().at(1).toInt(), 1);
    // Blanks around the names are dropped when the list is stored. The list also sets the order of
    // GetRecordFU: NAME stands first here, though it comes after CODE in the table.
    ds->SetFieldNamesForUpdate(QStringLiteral(" NAME; CODE "));
    EXPECT_EQ(ds->FieldNamesForUpdate(), QStringLiteral("NAME;CODE"));
    EXPECT_EQ(ds->GetRecordFU().array().at(0).toString(), QStringLiteral("Анальгин"));
    // The packet holds every row.
    TClientDataSet cds;
    cds.setXMLData(ds->GetData());
    EXPECT_EQ(cds.RecordCount(), 5);
}

TEST_F(SRVDatasetTest, ParametersAndMacrosOfTheQuery)
{
    login();
    TSRVWHSDataset ds;
    // The query holds an ordinary parameter, p_code, and a macro, extra, whose text after the
    // percent sign is its default. ParamExists answers for both kinds and ignores case.
    ds.SetSQLText(QStringLiteral("select * from SRV_T where CODE > :p_code @@extra%and 1=1@ order by CODE"));
    EXPECT_TRUE(ds.ParamExists(QStringLiteral("P_CODE")));
    EXPECT_TRUE(ds.ParamExists(QStringLiteral("extra")));
    EXPECT_FALSE(ds.ParamExists(QStringLiteral("nosuch")));
    ds.SetParam(QStringLiteral("p_code"), 3);
    EXPECT_EQ(ds.GetParamValue(QStringLiteral("p_code")).toInt(), 3);
    ds.SetActive(true);
    EXPECT_EQ(column(ds, QStringLiteral("CODE")), (QList<QString>{"4", "5"}));
    ds.SetParam(QStringLiteral("extra"), QStringLiteral("and NAME = 'Гель'"));
    // SetActive(true) on an open dataset runs the query again, and that brings the new macro text
    // into effect. CODE > 3 leaves 4 and 5, and the added name condition leaves 4.
    ds.SetActive(true);
    EXPECT_EQ(column(ds, QStringLiteral("CODE")), (QList<QString>{"4"}));
    // The default "and 1=1" restricts nothing, so the rows 4 and 5 come back; p_code keeps its
    // value 3 through this.
    ds.SetParamToDefault(QStringLiteral("extra"));
    ds.SetActive(true);
    EXPECT_EQ(ds.RecordCount(), 2);
}

TEST_F(SRVDatasetTest, TextFilterJoinsTheMainWhereAndRefusesMoreThanOneCondition)
{
    login();
    auto ds = open();
    ds->SetFilter(QStringLiteral("CODE > 2"));
    ds->SetFiltered(true);
    EXPECT_TRUE(ds->Filtered());
    EXPECT_EQ(ds->RecordCount(), 3);
    // A new text applies when the filter is switched on again.
    ds->SetFilter(QStringLiteral("CODE > 3 or NAME = 'Бинт'"));
    // Setting a text switches the filter off but does not reload the rows; they change when
    // SetFiltered(true) is called again.
    EXPECT_FALSE(ds->Filtered());
    ds->SetFiltered(true);
    EXPECT_EQ(column(*ds, QStringLiteral("CODE")), (QList<QString>{"2", "4", "5"}));
    // Refused texts leave the dataset as it was.
    for (const char *bad : {"CODE > 1; delete from SRV_T", "CODE > 1 -- x", "CODE > 1 /* x */", "1=1) or (1=1",
                            "(CODE > 1", "NAME = 'x", "\"NAME = 1"}) {
        // Each text reaches beyond a single condition: a second statement, a comment, or a bracket
        // or quote left open. "1=1) or (1=1" has as many opening as closing brackets, so counting
        // them is not enough; a bracket must not close before it was opened.
        ds->SetFilter(QString::fromUtf8(bad));
        EXPECT_EQ(messageOf([&] { ds->SetFiltered(true); }), QStringLiteral("Недопустимый текст фильтра: ") + bad);
        EXPECT_TRUE(ds->Active());
        // Three rows, not five: the result of the last accepted filter (codes 2, 4 and 5) is still
        // in place after a refusal.
        EXPECT_EQ(ds->RecordCount(), 3) << bad;
    }
    // Asked of the table itself, to show that the delete in the first refused text did not run.
    EXPECT_EQ(count(), 5);
    ds->SetFiltered(false);
    EXPECT_EQ(ds->RecordCount(), 5);

    // A sub-select with its own WHERE in the select list stays intact.
    auto sub = open(QStringLiteral("select t.ID, t.CODE, (select count(*) from SRV_T x where x.CODE <= t.CODE) as RANK_NO "
                                   "from SRV_T t where t.ISDEL = 0 order by t.CODE"));
    // The main WHERE already has a condition and the filter contains "or", so the two have to be
    // joined as whole conditions. Code 4 passes by its name and code 1 by the second half.
    sub->SetFilter(QStringLiteral("t.CODE in (select CODE from SRV_T where NAME starting with 'Г') or t.CODE = 1"));
    sub->SetFiltered(true);
    EXPECT_EQ(column(*sub, QStringLiteral("CODE")), (QList<QString>{"1", "4"}));
    // RANK_NO of code 4 is 4 although just two rows pass the filter: the inner count still sees
    // the whole table.
    EXPECT_EQ(column(*sub, QStringLiteral("RANK_NO")), (QList<QString>{"1", "4"}));
}

TEST_F(SRVDatasetTest, DateFilterBoundsAndANewText)
{
    login();
    struct Case
    {
        // A bound of 0 means no bound on that side.
        double from, to;
        QList<QString> codes;
    };
    const Case cases[] = {
        {0, 0, {"1", "2", "3", "4", "5"}},
        {day(2), 0, {"3", "4", "5"}},     // the lower bound is exclusive
        {0, day(3), {"1", "2", "3"}},     // the upper bound inclusive
        {day(2), day(4), {"3", "4"}},
    };
    for (const Case &c : cases) {
        // A fresh dataset for each case, so that no bound is carried over from the case before.
        auto ds = open();
        ds->SetRegDTFrom(c.from);
        ds->SetRegDTTo(c.to);
        ds->SetRegDTFiltered(true);
        EXPECT_TRUE(ds->RegDTFiltered());
        EXPECT_EQ(column(*ds, QStringLiteral("CODE")), c.codes) << c.from << " " << c.to;
        if (c.from == 0 && c.to == 0) {
            // A missing bound turns its macro into a condition that is true for every row. The
            // query keeps its shape and stays valid with one bound, both or none.
            EXPECT_EQ(ds->FibDataset()->query().macroValue(QStringLiteral("regdtfrom")), QStringLiteral("1=1"));
            EXPECT_EQ(ds->FibDataset()->query().macroValue(QStringLiteral("regdtto")), QStringLiteral("1=1"));
        }
    }
    // A bound changed while the filter is on applies after switching it off and on.
    auto ds = open();
    ds->SetRegDTTo(day(2));
    ds->SetRegDTFiltered(true);
    ds->SetRegDTTo(day(4));
    // Reopening is not enough: the query still carries day(2), which leaves codes 1 and 2. Only
    // switching the filter off and on takes over day(4), which leaves codes 1 to 4.
    ds->SetActive(true);
    EXPECT_EQ(ds->RecordCount(), 2);
    ds->SetRegDTFiltered(false);
    ds->SetRegDTFiltered(true);
    EXPECT_EQ(ds->RecordCount(), 4);
    // The text filter is independent of it.
    ds->SetFilter(QStringLiteral("CODE <> 1"));
    ds->SetFiltered(true);
    // Both filters hold together: the date bound leaves codes 1 to 4, and the text filter takes
    // code 1 away.
    EXPECT_EQ(ds->RecordCount(), 3);
    EXPECT_TRUE(ds->RegDTFiltered());
    // A new query text drops both filters; switching the date filter on applies it to the new text.
    ds->SetSQLText(QStringLiteral("select * from SRV_T where ISDEL = 0"));
    EXPECT_FALSE(ds->RegDTFiltered());
    EXPECT_FALSE(ds->Filtered());
    ds->SetActive(true);
    EXPECT_EQ(ds->RecordCount(), 5);
    // A new query text drops the switch but not the bound. day(4) is still set, so four of the
    // five rows remain after the reopening.
    ds->SetRegDTFiltered(true);
    ds->SetActive(true);
    EXPECT_EQ(ds->RecordCount(), 4);
}

TEST_F(SRVDatasetTest, SortingAndSearchKeys)
{
    // Codes 2 and 5 now share one name. The second sort field and the search for repeated matches
    // both need such a pair.
    execSql(*db, QStringLiteral("update SRV_T set NAME = 'Дубль' where CODE = 2"));
    login();
    auto ds = open();
    ds->Sort(QStringLiteral("NAME DESC;CODE"));
    // By falling name the shared one comes first, and CODE orders its two rows as 2, 5; then
    // follow codes 4, 3 and 1.
    EXPECT_EQ(column(*ds, QStringLiteral("CODE")), (QList<QString>{"2", "5", "4", "3", "1"}));
    // The second text is refused for its blank after the semicolon: a blank may stand only between
    // a field name and its direction.
    for (const char *bad : {"NAME DOWN", "NAME; CODE"})
        EXPECT_EQ(messageOf([&] { ds->Sort(QString::fromUtf8(bad)); }), kSortMessage) << bad;
    EXPECT_EQ(messageOf([&] { ds->Sort(QString()); }), QStringLiteral("Не указаны поля сортировки"));
    // The order survives a reopen.
    ds->SetActive(true);
    EXPECT_EQ(column(*ds, QStringLiteral("CODE")).first(), QStringLiteral("2"));

    ds->SetKey(QStringLiteral("code"), 5);
    EXPECT_EQ(ds->GetKey(QStringLiteral("CODE")).toInt(), 5);
    // This exact text stands for null in a search key; the key is stored as null and not as a
    // string.
    ds->SetKey(QStringLiteral("NAME"), QStringLiteral("1c_NULL_value"));
    EXPECT_TRUE(ds->GetKey(QStringLiteral("name")).isNull());
    EXPECT_EQ(ds->KeyCount(), 2);
    ds->ClearKeys();
    EXPECT_EQ(messageOf([&] { ds->FindKey(); }), QStringLiteral("Не указаны поля для поиска"));

    // Two matches are found one after the other, in a plain order and in a sort by the key.
    for (const char *sort : {"CODE", "NAME"}) {
        ds->Sort(QString::fromLatin1(sort));
        ds->SetKeys(QStringLiteral("NAME"), QStringLiteral("Дубль"));
        ds->SetFieldName(QStringLiteral("CODE"));
        QStringList found;
        // FindKey goes on from the last match, so repeated calls walk through the matching rows
        // until one returns false.
        while (ds->FindKey())
            found << ds->AsString();
        // Rows with equal names have no fixed order in the sort by NAME, so the codes are sorted
        // before they are compared.
        found.sort();
        EXPECT_EQ(found, (QStringList{"2", "5"})) << sort;
        // After the last match the search does not start again from the top; a further call still
        // gives false.
        EXPECT_FALSE(ds->FindKey());
    }
}

TEST_F(SRVDatasetTest, UpdateInsertsOnceAndWritesOnlyChanges)
{
    login();
    auto ds = open(QStringLiteral("select * from SRV_T order by CODE"), true);
    ds->Sort(QStringLiteral("CODE"));
    ds->SetFieldNamesForUpdate(QStringLiteral("NAME;ISDEL"));
    // Without search keys Update refuses the call; it does not treat the missing keys as "not
    // found" and insert a row.
    EXPECT_EQ(messageOf([&] { ds->Update(Variant()); }), QStringLiteral("Не указаны поля для поиска, SetKey или SetKeys"));

    ds->SetKeys(QStringLiteral("CODE"), arr({10}));
    // No row has code 10, so one is inserted. NAME and ISDEL come from the values, in the order of
    // SetFieldNamesForUpdate, while CODE comes from the search key. The result is the ID that the
    // trigger gave.
    const qint64 id = ds->Update(arr({QStringLiteral("Новый"), 0}));
    EXPECT_GT(id, 0);
    EXPECT_EQ(id, idOfCode(10));
    EXPECT_EQ(count(QStringLiteral("CODE = 10")), 1);
    const int before = updates();
    // Equal values (an integer sent as a double too) write nothing.
    ds->SetKeys(QStringLiteral("CODE"), 10.0);
    EXPECT_EQ(ds->Update(arr({QStringLiteral("Новый"), 0.0})), id);
    EXPECT_EQ(updates(), before);
    EXPECT_FALSE(ds->IsEditing());
    // A changed value is written once.
    ds->SetKeys(QStringLiteral("CODE"), 10);
    // An empty Variant leaves its field as it is and does not write null. NAME stays "Новый" while
    // ISDEL becomes 1, which gives "Новый1" below, with one update counted.
    EXPECT_EQ(ds->Update(arr({Variant(), 1})), id);
    EXPECT_EQ(updates(), before + 1);
    EXPECT_EQ(sqlValue(*db, QStringLiteral("select NAME || ISDEL from SRV_T where ID = ?"), {Variant(id)}).toString(),
              QStringLiteral("Новый1"));
    EXPECT_EQ(count(), 6);

    // Post after Insert gives the new row's id; a failed post keeps the edit for Cancel.
    ds->Insert();
    ds->SetFieldName(QStringLiteral("CODE"));
    ds->SetAsInteger(11);
    const qint64 newId = ds->Post();
    EXPECT_EQ(newId, idOfCode(11));
    ds->Insert();
    ds->SetFieldName(QStringLiteral("ID"));
    // Repeats the primary key of the row just added, so the database refuses the post. The dataset
    // stays in insert mode until Cancel; the total of 7 is the first five rows plus codes 10 and
    // 11.
    ds->SetAsFloat(double(newId));
    EXPECT_NE(messageOf([&] { ds->Post(); }), QStringLiteral("<no failure>"));
    EXPECT_TRUE(ds->IsInserting());
    ds->Cancel();
    EXPECT_EQ(count(), 7);
}

// Two clients upserting the same keys at once (each with its own copy of the rows), a
// client repeating an upsert, and a row another workstation inserts between the look-up
// and the insert: every key ends as one row with the last values written.
TEST_F(SRVDatasetTest, ConcurrentUpsertsOfOneKeyLeaveOneRow)
{
    login();
    auto a = open(QStringLiteral("select * from SRV_T order by CODE"), true);
    // Both datasets are opened before any upsert, so neither copy holds the rows that the other
    // one is about to add.
    auto b = open(QStringLiteral("select * from SRV_T order by CODE"), true);
    for (TSRVWHSDataset *ds : {a.get(), b.get()}) {
        ds->Sort(QStringLiteral("CODE"));
        ds->SetFieldNamesForUpdate(QStringLiteral("NAME"));
    }
    for (int code = 100; code < 150; ++code) {
        a->SetKeys(QStringLiteral("CODE"), arr({code}));
        const qint64 id = a->Update(QStringLiteral("от первого"));
        b->SetKeys(QStringLiteral("CODE"), arr({code}));
        // The row is missing from the second client's copy, so Update has to find it in the
        // database. Getting the same ID shows that it changed the first client's row and added
        // none.
        EXPECT_EQ(b->Update(QStringLiteral("от второго")), id) << code;
        // The same keys again on the first client: its search steps past the row, the
        // database still has it.
        EXPECT_EQ(a->Update(QStringLiteral("от первого")), id) << code;
    }
    EXPECT_EQ(count(QStringLiteral("CODE between 100 and 149")), 50);
    EXPECT_EQ(count(QStringLiteral("CODE between 100 and 149 and NAME = 'от первого'")), 50);
    // The second client's copy holds each row once.
    EXPECT_EQ(b->RecordCount(), 55);

    // Another workstation commits the same code after the look-up and before the
    // insert (a trigger does it in a transaction of its own): the table's unique key
    // refuses the second row and its row takes the values.
    execSql(*db, QStringLiteral("create unique index SRV_T_CODE on SRV_T (CODE)"));
    // The nested insert fires this trigger again. The session variable is set before it, and the
    // autonomous transaction shares the session, so the second run skips the block and the
    // recursion ends. Position 1 puts the trigger after SRV_T_BI. The inner row is committed at
    // once, and the outer insert then meets the unique index.
    execSql(*db, QStringLiteral(
                     "create trigger SRV_T_RACE for SRV_T before insert position 1 as begin "
                     "if (new.CODE = 777 and rdb$get_context('USER_SESSION', 'RACE') is null) then begin "
                     "rdb$set_context('USER_SESSION', 'RACE', '1'); "
                     "in autonomous transaction do insert into SRV_T (CODE, NAME) values (777, 'другой'); end end"));
    a->SetKeys(QStringLiteral("CODE"), arr({777}));
    const qint64 raced = a->Update(QStringLiteral("наш"));
    EXPECT_EQ(raced, idOfCode(777));
    EXPECT_EQ(count(QStringLiteral("CODE = 777")), 1);
    EXPECT_EQ(sqlValue(*db, QStringLiteral("select NAME from SRV_T where CODE = 777")).toString(), QStringLiteral("наш"));
    EXPECT_FALSE(a->IsInserting());
    // A unique key the search keys do not cover still fails the call, nothing doubled.
    a->SetKeys(QStringLiteral("NAME"), arr({QStringLiteral("новое имя")}));
    a->SetFieldNamesForUpdate(QStringLiteral("CODE"));
    EXPECT_TRUE(messageOf([&] { a->Update(arr({777})); }).startsWith(QStringLiteral("Такая запись уже есть")));
    EXPECT_FALSE(a->IsInserting());
    EXPECT_EQ(count(QStringLiteral("CODE = 777")), 1);
}

TEST_F(SRVDatasetTest, ReadOnlyDatasetRefusesEveryChange)
{
    login();
    auto ds = open();
    EXPECT_EQ(messageOf([&] { ds->Edit(); }), kReadOnly);
    EXPECT_EQ(messageOf([&] { ds->Insert(); }), kReadOnly);
    EXPECT_EQ(messageOf([&] { ds->Delete(); }), kReadOnly);
    ds->SetFieldNamesForUpdate(QStringLiteral("NAME"));
    // No matching row: the insert is refused.
    ds->SetKey(QStringLiteral("CODE"), 99);
    EXPECT_EQ(messageOf([&] { ds->Update(QStringLiteral("x")); }), kReadOnly);
    // A matching row with another value: refused at the first change, nothing written.
    ds->SetKey(QStringLiteral("CODE"), 2);
    EXPECT_EQ(messageOf([&] { ds->Update(QStringLiteral("Другое")); }), kReadOnly);
    EXPECT_FALSE(ds->IsEditing());
    EXPECT_EQ(messageOf([&] { ds->SetRecordFU(QStringLiteral("Другое")); }), kReadOnly);
    // Equal values give the row's id without a write.
    ds->SetKey(QStringLiteral("CODE"), 2);
    // The read-only check comes with the first real change. "Бинт" is already the name of code 2,
    // so nothing has to be written and the call succeeds.
    EXPECT_EQ(ds->Update(QStringLiteral("Бинт")), idOfCode(2));
    EXPECT_EQ(updates(), 0);
}

TEST_F(SRVDatasetTest, KeySweepDeletesOrMarksTheRowsNotSeen)
{
    login();
    auto ds = open(QStringLiteral("select * from SRV_T"), true);
    for (auto call : std::initializer_list<std::function<void()>>{
             [&] { ds->CurrentKeysDeleteNotUsed(); },
             [&] { ds->CurrentKeysUpdateNotUsed(); },
             [&] { ds->CurrentKeysCheckWP(1); },
         })
        EXPECT_EQ(messageOf(call), kNoSnapshot);
    // Names are checked against the fields of the dataset, and the text between separators is
    // taken as one name. SQL added after a real field name therefore ends up in the "not found"
    // message and not in a statement.
    EXPECT_EQ(messageOf([&] { ds->CurrentKeysInit(QStringLiteral("CODE;nosuch")); }),
              QStringLiteral("Поле nosuch не найдено."));
    EXPECT_EQ(messageOf([&] { ds->CurrentKeysInit(QStringLiteral("CODE from rdb$database --")); }),
              QStringLiteral("Поле CODE from rdb$database -- не найдено."));

    EXPECT_EQ(ds->CurrentKeysInit(QStringLiteral("code")), 5);
    EXPECT_EQ(messageOf([&] { ds->CurrentKeysCheck(); }), QStringLiteral("Не указаны ключи поиска в свойстве Keys"));
    // CurrentKeysCheck takes its values from the search keys, CurrentKeysCheckWP from its
    // argument, as an array or a plain value. Codes 2 and 4 are marked as seen this way, so 3 of
    // the 5 snapshot keys are left to delete.
    ds->SetKey(QStringLiteral("CODE"), 2);
    ds->CurrentKeysCheck();
    ds->CurrentKeysCheckWP(arr({4}));
    ds->CurrentKeysCheckWP(77);  // no such row: nothing happens
    EXPECT_EQ(ds->CurrentKeysDeleteNotUsed(), 3);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(count(QStringLiteral("CODE in (2, 4)")), 2);

    // Keys ID and ISDEL: only ISDEL is written, into the row the ID key names.
    EXPECT_EQ(ds->CurrentKeysInit(QString()), 2);
    const qint64 target = idOfCode(4);
    ds->SetKeys(QStringLiteral("ID;ISDEL"), arr({target, 1}));
    // The result counts unseen keys, not changed rows. Neither key was checked, so it is 2, but
    // the ID key sends both writes to the same row and one row ends up marked.
    EXPECT_EQ(ds->CurrentKeysUpdateNotUsed(), 2);
    EXPECT_EQ(count(QStringLiteral("ISDEL = 1")), 1);
    EXPECT_EQ(count(QStringLiteral("ISDEL = 1 and CODE = 4")), 1);
    // Plain ISDEL marks every unseen row; the row checked by ID stays.
    execSql(*db, QStringLiteral("update SRV_T set ISDEL = 0"));
    ds->CurrentKeysInit(QString());
    // Removes the ID key set above; if it stayed, the next sweep would again write into that one
    // row and not into the unseen ones.
    ds->ClearKeys();
    ds->CurrentKeysCheckWP(target);
    ds->SetKey(QStringLiteral("ISDEL"), 1);
    EXPECT_EQ(ds->CurrentKeysUpdateNotUsed(), 1);
    EXPECT_EQ(count(QStringLiteral("ISDEL = 1 and CODE = 2")), 1);
    EXPECT_EQ(count(QStringLiteral("ISDEL = 0 and CODE = 4")), 1);

    // The key ID alone, an unknown key column.
    ds->SetKeys(QStringLiteral("ID"), target);
    EXPECT_EQ(messageOf([&] { ds->CurrentKeysUpdateNotUsed(); }), QStringLiteral("Не указаны ключевые поля (Keys)"));
    // The quotes are taken off and what stood between them is looked up as a single field name,
    // comma and equals sign included.
    ds->SetKeys(QStringLiteral("\"ISDEL = 1, NAME\""), 1);
    EXPECT_EQ(messageOf([&] { ds->CurrentKeysUpdateNotUsed(); }), QStringLiteral("Поле ISDEL = 1, NAME не найдено."));
}

TEST_F(SRVDatasetTest, AFailingSweepStatementKeepsWhatWasDone)
{
    execSql(*db, QStringLiteral("create table SRV_CHILD (ID bigint not null primary key, "
                                "T_ID bigint references SRV_T (ID))"));
    // The child row refers to code 3, so the foreign key stops the sweep there. The query is
    // ordered by CODE, which makes it certain that codes 1 and 2 come first.
    execSql(*db, QStringLiteral("insert into SRV_CHILD (ID, T_ID) values (1, ?)"), {Variant(idOfCode(3))});
    login();
    auto ds = open(QStringLiteral("select * from SRV_T order by CODE"), true);
    ds->CurrentKeysInit(QStringLiteral("CODE"));
    const QString m = messageOf([&] { ds->CurrentKeysDeleteNotUsed(); });
    EXPECT_TRUE(m.contains(QStringLiteral("SRV_CHILD")) || m.contains(QStringLiteral("FOREIGN KEY"))) << m.toStdString();
    // The rows before the failing one (CODE 1 and 2) are deleted and committed.
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(count(QStringLiteral("CODE < 3")), 0);
}

TEST_F(SRVDatasetTest, UpdateTransactionLeftActiveIsRolledBackAfterAMinute)
{
    login();
    auto ds = open(QStringLiteral("select * from SRV_T"), true);
    std::int64_t now = 1000;
    // The clock reads the local variable by reference, so the test moves time on by changing now
    // and calling Poll, without waiting.
    ds->SetClock([&] { return now; });
    ds->UpdateTransaction()->start();
    now += 1000;  // the check sees the transaction
    ds->TimeoutTimer()->Poll();
    now += 59000;
    // The minute runs from the check that first saw the transaction, at 2000. This poll is at
    // 61000, which is 59 seconds later, so the transaction stays; the next one, at 62000,
    // completes the 60 seconds.
    ds->TimeoutTimer()->Poll();
    EXPECT_TRUE(ds->UpdateTransaction()->active());
    now += 1000;
    ds->TimeoutTimer()->Poll();
    EXPECT_FALSE(ds->UpdateTransaction()->active());
}

namespace {

// Runs the code in a separate interpreter, where args become sys.argv[1] and on. EXPECT is used
// because a fatal assertion cannot stand in a function that returns a value; after a failure the
// caller gets whatever was printed.
QByteArray runPython(const QString &code, const QStringList &args)
{
    QProcess py;
    py.start(kw::test::DBusSession::python(), QStringList{QStringLiteral("-c"), code} + args);
    py.waitForFinished(60000);
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    return py.readAllStandardOutput();
}

}  // namespace

TEST_F(SRVDatasetTest, ExportsReadBackInTheirReaders)
{
    login();
    auto ds = open();
    // A filter and a falling sort are set so that the exports show whether they follow the current
    // view: three rows, codes 3, 2, 1, and not the table's five.
    ds->SetFilter(QStringLiteral("CODE <= 3"));
    ds->SetFiltered(true);
    ds->Sort(QStringLiteral("CODE DESC"));

    const QString txt = tmp.file(QStringLiteral("rows.txt"));
    ds->SaveToTXT(txt, QStringLiteral(";"));
    QFile f(txt);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = kw::decodeUtf8Or1251(f.readAll()).split(QRegularExpression(QStringLiteral("\r?\n")),
                                                                    Qt::SkipEmptyParts);
    // One heading line and three rows. The check below starts at the separator before CODE, so it
    // does not depend on the generated ID.
    ASSERT_EQ(lines.size(), 4) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral(";3;Вата;"))) << lines[1].toStdString();
    EXPECT_EQ(ds->SaveToString(QStringLiteral("\t")).count(u'\n') >= 3, true);

    const QString xlsx = tmp.file(QStringLiteral("rows.xlsx"));
    ds->SaveToExcel(xlsx);
    // Column C is NAME, the third field, with the field name in the first row.
    const QByteArray cells = runPython(QStringLiteral("import sys, openpyxl\n"
                                                      "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                                                      "print('|'.join(str(c.value) for c in ws['C']))"),
                                       {xlsx});
    EXPECT_EQ(QString::fromUtf8(cells).trimmed(), QStringLiteral("NAME|Вата|Бинт|Анальгин"));

    const QString xml = tmp.file(QStringLiteral("rows.xml"));
    ds->SaveToXML(xml);
    TClientDataSet back;
    ASSERT_TRUE(ReadXML(&back, xml));
    EXPECT_EQ(back.RecordCount(), 3);
    EXPECT_EQ(back.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Вата"));

    const QString dbfDir = tmp.file(QStringLiteral("dbf"));
    QDir().mkpath(dbfDir);
    // The data source of the connection string is a folder, and the table name becomes the file in
    // it; ROWS.DBF is read back from there.
    ds->SaveToADO(QStringLiteral("ROWS.DBF"),
                  QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Extended Properties=dBase IV").arg(dbfDir),
                  true);
    const QByteArray dbf = runPython(QStringLiteral("import sys, dbfread\n"
                                                    "t = dbfread.DBF(sys.argv[1], encoding='cp866')\n"
                                                    "print('|'.join(str(r['CODE']) for r in t))"),
                                     {dbfDir + QStringLiteral("/ROWS.DBF")});
    EXPECT_EQ(QString::fromUtf8(dbf).trimmed(), QStringLiteral("3|2|1"));

    const QString bde = tmp.file(QStringLiteral("bde"));
    QDir().mkpath(bde);
    ds->SaveTOBDE(bde + QStringLiteral("/OUT.DBF"), QString(), true);
    // A second export to the same file, with the last argument false, replaces its rows: the
    // reader finds 3 records, not 6.
    ds->SaveTOBDE(bde + QStringLiteral("/OUT.DBF"), QString(), false);
    const QByteArray out = runPython(QStringLiteral("import sys, dbfread\n"
                                                    "print(len(list(dbfread.DBF(sys.argv[1], encoding='cp866'))))"),
                                     {bde + QStringLiteral("/OUT.DBF")});
    EXPECT_EQ(QString::fromUtf8(out).trimmed(), QStringLiteral("3"));

    // Columns first and rows first are transposes of each other.
    const Variant cols = ds->SaveToVarARRAY(true);
    const Variant rows = ds->SaveToVarARRAY(false);
    // Dimensions are counted from 1 but indexes from 0, so a high bound of 4 means five columns
    // and 2 means three rows.
    ASSERT_EQ(cols.array().highBound(1), 4);
    ASSERT_EQ(rows.array().highBound(1), 2);
    for (int c = 0; c <= 4; ++c)
        for (int r = 0; r <= 2; ++r)
            EXPECT_EQ(cols.array().at(c, r), rows.array().at(r, c)) << c << "," << r;
}

TEST_F(SRVDatasetTest, ExportsRefuseSpecialFilesAndKeepTheOldFileOnFailure)
{
    login();
    auto ds = open();
    const QString fifo = tmp.file(QStringLiteral("pipe.txt"));
    // Opening a pipe for writing waits until a reader comes. The kind of file has to be checked
    // before the opening, or the exports below would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (auto call : std::initializer_list<std::function<void()>>{
             [&] { ds->SaveToTXT(fifo, QString()); },
             [&] { ds->SaveToXML(fifo); },
             [&] { ds->SaveToExcel(fifo); },
             [&] { ds->SaveToTXT(QStringLiteral("/dev/null"), QString()); },
         })
        EXPECT_TRUE(messageOf(call).endsWith(QStringLiteral(": это не обычный файл")));

    // A file in place is replaced whole; a failure (the dataset closed) leaves it as it was.
    const QString txt = tmp.file(QStringLiteral("keep.txt"));
    {
        // The inner block closes the file before the export gets to work on the same path.
        QFile f(txt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    // The new text closes the way to an open dataset: the export has to run this query and fails
    // on the unknown column.
    ds->SetSQLText(QStringLiteral("select NOSUCH from SRV_T"));
    EXPECT_NE(messageOf([&] { ds->SaveToTXT(txt, QString()); }), QStringLiteral("<no failure>"));
    QFile f(txt);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old"));
    // Looks for a leftover work file beside the target. Names that begin with a dot are listed
    // only with QDir::Hidden, so without that flag the check would pass whatever was there.
    EXPECT_EQ(QDir(tmp.path()).entryList(QStringList{QStringLiteral(".keep*")}, QDir::Hidden | QDir::Files),
              QStringList());
}

namespace {

// A table object over SRV_T for the bus client: the table-object base with a
// query and update table of the test's own.
class BusTable : public TTMTableObject
{
public:
    BusTable() : TTMTableObject(BaseClass()) {}
    // The base part runs first; the query and the update table are then set for SRV_T, with ID as
    // the key that finds a row.
    void Initialize() override
    {
        TTMTableObject::Initialize();
        DS().SetSQLText(QStringLiteral("select * from SRV_T order by CODE"));
        SetEditable(QStringLiteral("SRV_T"), QStringLiteral("ID"));
    }
    // Gives the same class that the constructor passes to the base, so the test object has no
    // class of its own.
    static const kw::TAutoClass &Class() { return BaseClass(); }
};

}  // namespace

// The trade program's round over the bus: a list of five goods (two kept, one
// renamed, two new) mirrored into the table, the rest swept away, the table
// exported to every format and read back by the formats' own readers.
TEST_F(SRVDatasetTest, APythonClientMirrorsAListAndExportsTheTable)
{
    RegisterTableObjectFactory<BusTable>();
    const QString out = tmp.file(QStringLiteral("out"));
    QDir().mkpath(out);
    // Read before the client runs, to show later that the row of code 2 was matched and not
    // deleted and inserted anew.
    const qint64 kept = idOfCode(2);
    const QByteArray list = R"([[2, "Бинт"], [3, "Вата медицинская"], [7, "Йод"], [8, "Пластырь"], [4, "Гель"]])";
    // The client gets the user name and password as arguments; this test does not call login()
    // itself.
    const auto r = bus.runClient(kw::test::DBusSession::python(),
                                 {clientScript(QStringLiteral("mirror_list.py")), userName, password,
                                  QStringLiteral("RovozA.TMTable"), out},
                                 120000, list);
    ASSERT_TRUE(r.finished) << r.text().toStdString();
    ASSERT_EQ(r.exitCode, 0) << r.text().toStdString();
    // The script's output must be one JSON object and nothing more. Other text would make the
    // parse fail, and the answers below would read as zeros and empty strings.
    const QJsonObject answers = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(answers.value("snapshot").toInt(), 5);
    // Codes 1 and 5 are in the table but not in the list. Two rows go and codes 7 and 8 come, so
    // the count is 5 again.
    EXPECT_EQ(answers.value("deleted").toInt(), 2);
    EXPECT_EQ(answers.value("count").toInt(), 5);
    const QJsonArray ids = answers.value("ids").toArray();
    ASSERT_EQ(ids.size(), 5);
    // The IDs come back in list order: element 0 belongs to code 2 and element 2 to code 7. JSON
    // numbers are read as doubles, hence the conversion.
    EXPECT_EQ(qint64(ids[0].toDouble()), kept);
    EXPECT_EQ(qint64(ids[2].toDouble()), idOfCode(7));
    EXPECT_EQ(answers.value("bad_filter").toString(), QStringLiteral("Недопустимый текст фильтра: CODE > 0; delete from SRV_T"));
    EXPECT_EQ(count(), 5);
    EXPECT_EQ(count(QStringLiteral("CODE = 3 and NAME = 'Вата медицинская'")), 1);
    // The new name of code 3 is the one update. Codes 2 and 4 arrive with the values they have,
    // and inserts do not fire the update trigger.
    EXPECT_EQ(updates(), 1);

    const QString codes = QStringLiteral("2|3|4|7|8");
    // Column B is CODE, and the slice from 1 skips the heading. The exports come in the order of
    // BusTable's query, by code, and not in the order of the list.
    const QByteArray xlsx = runPython(QStringLiteral("import sys, openpyxl\n"
                                                     "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                                                     "print('|'.join(str(c.value) for c in ws['B'][1:]))"),
                                      {out + QStringLiteral("/goods.xlsx")});
    EXPECT_EQ(QString::fromUtf8(xlsx).trimmed(), codes);
    const QByteArray dbf = runPython(QStringLiteral("import sys, dbfread\n"
                                                    "t = dbfread.DBF(sys.argv[1], encoding='cp866')\n"
                                                    "print('|'.join(str(r['CODE']) for r in t))"),
                                     {out + QStringLiteral("/GOODS.DBF")});
    EXPECT_EQ(QString::fromUtf8(dbf).trimmed(), codes);
    TClientDataSet xml;
    ASSERT_TRUE(ReadXML(&xml, out + QStringLiteral("/goods.xml")));
    EXPECT_EQ(xml.RecordCount(), 5);
    QFile txt(out + QStringLiteral("/goods.txt"));
    ASSERT_TRUE(txt.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kw::decodeUtf8Or1251(txt.readAll()).contains(QStringLiteral(";Вата медицинская;")));
}
