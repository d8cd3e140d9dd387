// The table objects: the standard members over the server dataset, the
// reference-book object, the subscribers and their external codes, the
// requests as the trade program reads and marks them, and the pick windows.

#include "AutomationFixture.h"

#include "automation/AutomationServerUnit.h"
#include "automation/RovozA_TLB.h"
#include "automation/SRVDatasetUnit.h"
#include "automation/TMPreqImplUnit.h"
#include "automation/TMRefTableImplUnit.h"
#include "automation/TMSubscribersImplUnit.h"
#include "core/CheckBDEUnit.h"
#include "grids/kwBDE.h"
#include "documents/tmSpravPReqsWHSUnit.h"
#include "platform/fb/SqlMonitor.h"
#include "platform/fbdataset/FbDataSet.h"
#include "refbooks/tmSubscriberUnit.h"

#include <QFileInfo>
#include <QPushButton>
#include <QWidget>

using namespace automationtest;
using kw::DispatchKind;
using kw::Variant;
using kw::VarArray;

namespace {

const QString kNotOpen = QStringLiteral("Не открыта таблица");
const QString kNoRequest = QStringLiteral("Не выбрана заявка");

class TableObjectsTest : public AutomationTest
{
protected:
    void SetUp() override
    {
        AutomationTest::SetUp();
        if (HasFatalFailure())
            return;
        failOnAnyWindow();
        InstallBDEHelpers();
        RegisterAutomationFactories();
        for (const char *sql : kTradeData)
            execSql(*db, QString::fromUtf8(sql));
    }
    void TearDown() override
    {
        TDM::Today = {};
        SetBDEVersionProvider({});
        SetBDEAliasNamesProvider({});
        AutomationTest::TearDown();
    }
    void login()
    {
        ASSERT_TRUE(EnsureSrv()->ConnectWP(userName, password));
    }
    Variant value(const QString &sql)
    {
        return sqlValue(*db, sql);
    }
};

}  // namespace

// --- the reference-book object ------------------------------------------------------------

TEST_F(TableObjectsTest, ARefTableNeedsALoginToBeCreated)
{
    EXPECT_EQ(messageOf([] { kw::TAutoObject::create<TTMRefTable>(); }), kLogin);
    const auto r = runSteps(QJsonArray{QJsonObject{{"new", "t"}, {"progid", "RovozA.TMRefTable"}}});
    EXPECT_EQ(r[0].value("error").toString(), QStringLiteral("ru.kavit.RovozA.Error"));
    EXPECT_EQ(r[0].value("message").toString(), kLogin);
}

TEST_F(TableObjectsTest, TheTableTypeChoosesTheBookAndItsUpdateTable)
{
    login();
    auto t = kw::TAutoObject::create<TTMRefTable>();
    EXPECT_EQ(t->TableType(), RovozA::ttGoods);
    EXPECT_EQ(t->GetTableName(), QStringLiteral("GOODS"));
    const struct
    {
        int type;
        const char *table;
    } cases[] = {{0, "GOODS"}, {1, "PRODUCER"}, {2, "CERTIF"}, {3, "ORG"}, {4, "COUNTRY"}, {5, "VALUTA"}, {6, ""}, {-1, ""}};
    for (const auto &c : cases) {
        t->put(QStringLiteral("TableType"), Variant(c.type));
        EXPECT_EQ(t->call(QStringLiteral("GetTableName")).toString(), QString::fromLatin1(c.table)) << c.type;
        EXPECT_EQ(t->DS().UpdateTableName(), QString::fromLatin1(c.table)) << c.type;
    }

    // Every book row with the exchange-wide id of its _codes row.
    t->SetTableType(RovozA::ttCountry);
    t->DS().SetActive(true);
    EXPECT_EQ(column(*t, QStringLiteral("NAME")), (QStringList{QStringLiteral("Германия"), QStringLiteral("Индия")}));
    EXPECT_EQ(column(*t, QStringLiteral("ID_TOLMAR")), (QStringList{QStringLiteral("71"), QStringLiteral("NULL")}));
    // Setting the same type again closes and rebuilds all the same.
    t->SetTableType(RovozA::ttCountry);
    EXPECT_FALSE(t->DS().Active());

    // Currencies have no mapping.
    t->SetTableType(RovozA::ttValute);
    t->DS().SetActive(true);
    EXPECT_EQ(column(*t, QStringLiteral("ID_TOLMAR")), (QStringList{QStringLiteral("NULL"), QStringLiteral("NULL")}));
}

TEST_F(TableObjectsTest, AnAgentRowIsEditedThroughKeysAndUpdate)
{
    login();
    auto t = kw::TAutoObject::create<TTMRefTable>();
    t->put(QStringLiteral("TableType"), Variant(int(RovozA::ttAgent)));
    EXPECT_EQ(t->call(QStringLiteral("GetTableName")).toString(), QStringLiteral("ORG"));
    t->put(QStringLiteral("Active"), Variant(true));
    t->put(QStringLiteral("FieldNamesForUpdate"), Variant(QStringLiteral("NAME")));
    t->call(QStringLiteral("SetKeys"), {Variant(QStringLiteral("ID")), arr({Variant(61)})});
    const Variant id = t->call(QStringLiteral("Update"), {arr({Variant(QStringLiteral("Поставщик ООО"))})});
    EXPECT_EQ(id.toDouble(), 61.0);
    EXPECT_EQ(value(QStringLiteral("select NAME from ORG where ID = 61")).toString(), QStringLiteral("Поставщик ООО"));
    // A new row by a key that is not there.
    t->put(QStringLiteral("FieldNamesForUpdate"), Variant(QStringLiteral("NAME;CODE")));
    t->call(QStringLiteral("SetKeys"), {Variant(QStringLiteral("CODE")), arr({Variant(QStringLiteral("K-7"))})});
    const double newId = t->call(QStringLiteral("Update"), {arr({Variant(QStringLiteral("Новый")), Variant(QStringLiteral("K-7"))})}).toDouble();
    EXPECT_GT(newId, 0);
    EXPECT_EQ(value(QStringLiteral("select NAME from ORG where CODE = 'K-7'")).toString(), QStringLiteral("Новый"));
}

TEST_F(TableObjectsTest, AnUnknownTableTypeFailsToOpenAndTheObjectStaysUsable)
{
    login();
    auto t = kw::TAutoObject::create<TTMRefTable>();
    t->put(QStringLiteral("TableType"), Variant(9));
    EXPECT_EQ(t->call(QStringLiteral("TableType")).toInt(), 9);
    const QString message = messageOf([&] { t->put(QStringLiteral("Active"), Variant(true)); });
    EXPECT_NE(message, QStringLiteral("<no failure>"));
    EXPECT_TRUE(message.contains(QStringLiteral("syntax"), Qt::CaseInsensitive) ||
                message.contains(QStringLiteral("Token unknown"), Qt::CaseInsensitive))
        << message.toStdString();
    EXPECT_FALSE(t->DS().Active());
    t->put(QStringLiteral("TableType"), Variant(int(RovozA::ttCountry)));
    t->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(t->call(QStringLiteral("RecordCount")).toInt(), 2);
}

// --- the subscribers object ---------------------------------------------------------------

TEST_F(TableObjectsTest, ExternalCodesMapToSubscribersWithoutAnOpenDataset)
{
    login();
    auto s = kw::TAutoObject::create<TTMSubscribers>();
    EXPECT_FALSE(s->DS().Active());
    s->call(QStringLiteral("SaveExternalCode"), {Variant(QStringLiteral("abc")), Variant(31.0)});
    EXPECT_EQ(s->call(QStringLiteral("GetIDByExternalCode"), {Variant(QStringLiteral("ABC"))}).toDouble(), 31.0);
    EXPECT_EQ(s->call(QStringLiteral("GetIDByExternalCode"), {Variant(QStringLiteral("нет"))}).toDouble(), 0.0);
    // A code bound to another subscriber stays where it is, without a failure.
    s->call(QStringLiteral("SaveExternalCode"), {Variant(QStringLiteral("ABC")), Variant(32.0)});
    EXPECT_EQ(value(QStringLiteral("select count(*) from SUBSCRIBER_CODES")).toInt(), 1);
    EXPECT_EQ(s->GetIDByExternalCode(QStringLiteral("abc")), 31.0);

    s->SaveExternalCode(QStringLiteral("B"), 31);
    const struct
    {
        double id;
        const char *delimiter;
        const char *joined;
    } cases[] = {{31, ";", "abc;B"}, {31, ", ", "abc, B"}, {32, ";", ""}, {4242, ";", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(s->call(QStringLiteral("GetExternalCodeSTRByID"), {Variant(c.id), Variant(QString::fromLatin1(c.delimiter))})
                      .toString(),
                  QString::fromLatin1(c.joined))
            << c.id;
    const Variant codes = s->call(QStringLiteral("GetExternalCodeARRByID"), {Variant(31.0)});
    ASSERT_TRUE(codes.isArray());
    EXPECT_EQ(codes.array().lowBound(), 0);
    EXPECT_EQ(codes.array().highBound(), 1);
    EXPECT_TRUE(s->call(QStringLiteral("GetExternalCodeARRByID"), {Variant(4242.0)}).isNull());
    EXPECT_EQ(s->call(QStringLiteral("GetExternalCodeByID"), {Variant(32.0)}).toString(), QString());

    // Deleting names the subscriber too: another subscriber's code is left alone.
    s->call(QStringLiteral("DeleteExternalCode"), {Variant(QStringLiteral("B")), Variant(32.0)});
    EXPECT_EQ(s->GetExternalCodeSTRByID(31, QStringLiteral(";")), QStringLiteral("abc;B"));
    s->call(QStringLiteral("DeleteExternalCode"), {Variant(QStringLiteral("B")), Variant(31.0)});
    EXPECT_EQ(s->GetExternalCodeSTRByID(31, QStringLiteral(";")), QStringLiteral("abc"));
    // Ids round half to even: 30.5 is 30, no subscriber's.
    s->call(QStringLiteral("DeleteExternalCode"), {Variant(QStringLiteral("abc")), Variant(30.5)});
    EXPECT_EQ(s->GetExternalCodeByID(31), QStringLiteral("abc"));

    // A database refusal (no such subscriber) fails the call; later changes still commit.
    const QString refused = messageOf([&] { s->call(QStringLiteral("SaveExternalCode"), {Variant(QStringLiteral("X")), Variant(777.0)}); });
    EXPECT_TRUE(refused.contains(QStringLiteral("FK_SUBSCRIBER_CODES"))) << refused.toStdString();
    s->SaveExternalCode(QStringLiteral("C"), 32);
    EXPECT_EQ(value(QStringLiteral("select ID_SUBSCRIBER from SUBSCRIBER_CODES where CODE = 'C'")).toInt(), 32);
    EXPECT_EQ(value(QStringLiteral("select count(*) from SUBSCRIBER_CODES where CODE = 'X'")).toInt(), 0);
}

TEST_F(TableObjectsTest, BothRepeatedIdColumnsOfTheSubscribersRead)
{
    login();
    auto s = kw::TAutoObject::create<TTMSubscribers>();
    s->put(QStringLiteral("Active"), Variant(true));
    const QStringList names = s->call(QStringLiteral("GetFieldNames")).toString().split(QLatin1Char(';'));
    EXPECT_EQ(names.count(QStringLiteral("ID")), 1);
    EXPECT_EQ(names.count(QStringLiteral("ID_1")), 1);
    EXPECT_EQ(names.count(QStringLiteral("NAME_1")), 1);
    EXPECT_TRUE(names.contains(QStringLiteral("NAME_CITY")));
    EXPECT_TRUE(s->call(QStringLiteral("FieldExists"), {Variant(QStringLiteral("id_1"))}).toBool());
    EXPECT_EQ(column(*s, QStringLiteral("ID")), column(*s, QStringLiteral("ID_1")));
    s->put(QStringLiteral("FieldName"), Variant(QStringLiteral("NAME_CITY")));
    s->call(QStringLiteral("First"));
    EXPECT_EQ(s->get(QStringLiteral("AsString")).toString(), QStringLiteral("Самара"));
    s->call(QStringLiteral("Sort"), {Variant(QStringLiteral("ID_1 DESC"))});
    EXPECT_EQ(column(*s, QStringLiteral("ID_1")), (QStringList{QStringLiteral("41"), QStringLiteral("32"), QStringLiteral("31")}));
    // The sort by the renamed column stays when the object opens again.
    s->put(QStringLiteral("Active"), Variant(false));
    s->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(column(*s, QStringLiteral("ID_1")), (QStringList{QStringLiteral("41"), QStringLiteral("32"), QStringLiteral("31")}));
    // Read-only: no edits.
    EXPECT_EQ(messageOf([&] { s->call(QStringLiteral("Edit")); }), kReadOnly);
}

TEST(RepeatedFieldNames, SecondAndLaterCopiesGetTheNextFreeNumber)
{
    const struct
    {
        QStringList in;
        QStringList out;
    } cases[] = {
        {{"ID", "NAME", "ID"}, {"ID", "NAME", "ID_1"}},
        {{"ID", "id", "Id"}, {"ID", "id_1", "Id_2"}},
        // A name the query already has is skipped.
        {{"ID", "ID_1", "ID"}, {"ID", "ID_1", "ID_2"}},
        {{"A", "B"}, {"A", "B"}},
    };
    for (const auto &c : cases) {
        TFbDataSet d;
        for (const QString &n : c.in)
            d.AddField(n, ftString, 10);
        NameRepeatedFields(d);
        EXPECT_EQ(d.FieldNames(), c.out) << c.in.join(u',').toStdString();
    }
}

// --- requests -----------------------------------------------------------------------------

TEST_F(TableObjectsTest, MarkingARequestTakenWritesItWithoutRefreshingTheList)
{
    login();
    auto list = kw::TAutoObject::create<TTMPreqList>();
    EXPECT_EQ(messageOf([&] { list->put(QStringLiteral("UsedDateTime"), Variant(TDateTime(45500.5))); }), kNotOpen);
    list->put(QStringLiteral("Filter"), Variant(QStringLiteral("regdt_used_trade is null")));
    list->put(QStringLiteral("Filtered"), Variant(true));
    list->put(QStringLiteral("Active"), Variant(true));
    list->call(QStringLiteral("Sort"), {Variant(QStringLiteral("ID"))});
    EXPECT_EQ(column(*list, QStringLiteral("ID")), (QStringList{QStringLiteral("901"), QStringLiteral("902")}));
    EXPECT_EQ(column(*list, QStringLiteral("NAME_ORG")),
              (QStringList{QStringLiteral("Аптека №1"), QStringLiteral("Аптека Ромашка")}));
    EXPECT_EQ(column(*list, QStringLiteral("NAME_ORG2")), (QStringList{QStringLiteral("Сеть аптек"), QStringLiteral("NULL")}));

    list->call(QStringLiteral("First"));
    list->put(QStringLiteral("UsedDateTime"), Variant(TDateTime(45500.5)));
    EXPECT_EQ(value(QStringLiteral("select REGDT_USED_TRADE from PREQ where ID = 901")).toDateTime().value(), 45500.5);
    // The open list still shows the old value; id stays the current field.
    EXPECT_EQ(list->get(QStringLiteral("FieldName")).toString().toUpper(), QStringLiteral("ID"));
    EXPECT_EQ(list->get(QStringLiteral("UsedDateTime")).toDateTime().value(), 0.0);
    EXPECT_EQ(list->get(QStringLiteral("FieldName")).toString().toUpper(), QStringLiteral("REGDT_USED_TRADE"));
    EXPECT_EQ(list->call(QStringLiteral("RecordCount")).toInt(), 2);
    // Reopened, the request is no longer waiting; the rest of the row is untouched.
    list->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(column(*list, QStringLiteral("ID")), (QStringList{QStringLiteral("902")}));
    EXPECT_EQ(value(QStringLiteral("select CODE || ID_ORG || INFO from PREQ where ID = 901")).isNull(), true);
    EXPECT_EQ(value(QStringLiteral("select CODE || ID_ORG || ID_ORG2 from PREQ where ID = 901")).toString(),
              QStringLiteral("З-13141"));

    // 0 clears the mark.
    list->put(QStringLiteral("Filtered"), Variant(false));
    list->put(QStringLiteral("Active"), Variant(true));
    list->call(QStringLiteral("First"));
    ASSERT_EQ(list->DS().AsFloat(), 901.0);
    list->put(QStringLiteral("UsedDateTime"), Variant(TDateTime(0)));
    EXPECT_TRUE(value(QStringLiteral("select REGDT_USED_TRADE from PREQ where ID = 901")).isNull());

    // A list without a current request.
    list->put(QStringLiteral("Filter"), Variant(QStringLiteral("1 = 0")));
    list->put(QStringLiteral("Filtered"), Variant(true));
    EXPECT_EQ(messageOf([&] { list->put(QStringLiteral("UsedDateTime"), Variant(TDateTime(45500.5))); }), kNoRequest);
    // Read-only.
    for (const char *member : {"Edit", "Insert", "Delete"})
        EXPECT_EQ(messageOf([&] { list->call(QString::fromLatin1(member)); }), kReadOnly) << member;
}

TEST_F(TableObjectsTest, ARequestWithIdZeroOrDeletedMeanwhileIsNotMarked)
{
    execSql(*db, QStringLiteral("insert into PREQ (ID, CODE, ID_ORG) values (0, 'З-0', 31)"));
    login();
    auto list = kw::TAutoObject::create<TTMPreqList>();
    list->put(QStringLiteral("Active"), Variant(true));
    list->call(QStringLiteral("Sort"), {Variant(QStringLiteral("ID"))});
    list->call(QStringLiteral("First"));
    EXPECT_EQ(messageOf([&] { list->put(QStringLiteral("UsedDateTime"), Variant(TDateTime(45500.5))); }), kNoRequest);
    // 902 was deleted after the list was read: nothing is written back.
    list->call(QStringLiteral("Next"));
    list->call(QStringLiteral("Next"));
    ASSERT_EQ(list->DS().AsFloat(), 902.0);
    execSql(*db, QStringLiteral("delete from PREQ where ID = 902"));
    EXPECT_EQ(messageOf([&] { list->put(QStringLiteral("UsedDateTime"), Variant(TDateTime(45500.5))); }),
              QStringLiteral("Заявка 902 не найдена"));
    EXPECT_EQ(value(QStringLiteral("select count(*) from PREQ where ID = 902")).toInt(), 0);
}

TEST_F(TableObjectsTest, RequestRowsComeFromCurrentOrOldPrices)
{
    login();
    auto rows = kw::TAutoObject::create<TTMPreq>();
    EXPECT_FALSE(rows->get(QStringLiteral("Adapted")).toBool());
    // Ids round half to even.
    for (const auto &[in, out] : {std::pair{2.5, 2.0}, {3.5, 4.0}, {901.0, 901.0}}) {
        rows->put(QStringLiteral("ID"), Variant(in));
        EXPECT_EQ(rows->get(QStringLiteral("ID")).toDouble(), out) << in;
    }
    EXPECT_FALSE(rows->DS().Active());  // set while closed: only stored
    rows->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(column(*rows, QStringLiteral("ID")).size(), 2);
    EXPECT_FALSE(rows->DS().FieldExists(QStringLiteral("CODE_PRICES")));

    rows->put(QStringLiteral("Adapted"), Variant(true));
    EXPECT_FALSE(rows->DS().Active());
    rows->put(QStringLiteral("Active"), Variant(true));
    rows->call(QStringLiteral("Sort"), {Variant(QStringLiteral("ID"))});
    EXPECT_EQ(column(*rows, QStringLiteral("ID")), (QStringList{QStringLiteral("9011"), QStringLiteral("9012")}));
    EXPECT_EQ(column(*rows, QStringLiteral("CODE_PRICES")), (QStringList{QStringLiteral("C501"), QStringLiteral("C502")}));
    EXPECT_EQ(column(*rows, QStringLiteral("NDS")), (QStringList{QStringLiteral("10"), QStringLiteral("20")}));
    EXPECT_EQ(column(*rows, QStringLiteral("NAME_GOODS")), (QStringList{QStringLiteral("Парацетамол"), QStringLiteral("Анальгин")}));
    EXPECT_EQ(column(*rows, QStringLiteral("NAME_COUNTRY")), (QStringList{QStringLiteral("Германия"), QStringLiteral("Индия")}));
    EXPECT_EQ(column(*rows, QStringLiteral("ID_PRICES_HEADER")), (QStringList{QStringLiteral("50"), QStringLiteral("50")}));
    rows->put(QStringLiteral("FieldName"), Variant(QStringLiteral("FIRST_DATE")));
    rows->call(QStringLiteral("Last"));
    EXPECT_EQ(rows->get(QStringLiteral("AsDateTime")).toDateTime().value(),
              TDateTime::encodeDate(2024, 2, 1).value());
    rows->call(QStringLiteral("First"));
    EXPECT_EQ(rows->get(QStringLiteral("AsDateTime")).toDateTime().value(),
              TDateTime::encodeDate(2024, 1, 10).value());
    rows->put(QStringLiteral("FieldName"), Variant(QStringLiteral("PRICE_PRICES")));
    rows->call(QStringLiteral("Last"));
    EXPECT_EQ(rows->get(QStringLiteral("AsFloat")).toDouble(), 50.0);

    // A new id on an open object shows its rows at once.
    rows->put(QStringLiteral("ID"), Variant(902.0));
    EXPECT_TRUE(rows->DS().Active());
    EXPECT_EQ(column(*rows, QStringLiteral("ID")), (QStringList{QStringLiteral("9021")}));
    for (const char *member : {"Edit", "Insert", "Delete"})
        EXPECT_EQ(messageOf([&] { rows->call(QString::fromLatin1(member)); }), kReadOnly) << member;
}

TEST_F(TableObjectsTest, OpeningARequestTwiceForOneIdRunsItsQueryOnce)
{
    login();
    auto rows = kw::TAutoObject::create<TTMPreq>();
    rows->put(QStringLiteral("ID"), Variant(901.0));
    int runs = 0;
    const int monitor = kw::fb::addSqlMonitor([&](kw::fb::TraceKind kind, const QString &text) {
        if (kind == kw::fb::TraceKind::Execute && text.contains(QStringLiteral("from preq_rows"), Qt::CaseInsensitive))
            ++runs;
    });
    rows->put(QStringLiteral("Active"), Variant(true));
    rows->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(runs, 1);
    rows->DS().SetParam(QStringLiteral("id"), Variant(902));  // bound elsewhere: the id decides
    rows->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(runs, 1);
    rows->put(QStringLiteral("ID"), Variant(902.0));
    rows->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(runs, 2);
    rows->put(QStringLiteral("Active"), Variant(false));
    EXPECT_FALSE(rows->DS().Active());
    rows->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(runs, 3);
    kw::fb::removeSqlMonitor(monitor);
}

// --- the standard members -------------------------------------------------------------------

TEST_F(TableObjectsTest, EveryServedTableClassHasCodeForEveryMember)
{
    for (const kw::TAutoClass *c : {&TTMRefTable::Class(), &TTMSubscribers::Class(), &TTMPreq::Class(), &TTMPreqList::Class()}) {
        int table = 0;
        for (const kw::TlMember *m : c->members()) {
            EXPECT_NE(c->implementation(*m), nullptr) << c->progId().toStdString() << " " << m->name.toStdString();
            table += m->interfaceName == QLatin1String("ITMTable");
        }
        EXPECT_EQ(table, 77) << c->progId().toStdString();
    }
    // The base interface is no class of its own.
    const auto r = runSteps(QJsonArray{QJsonObject{{"new", "t"}, {"progid", "RovozA.TMTable"}}});
    EXPECT_EQ(r[0].value("error").toString(), QStringLiteral("ru.kavit.RovozA.ClassNotRegistered"));
}

// Each ITMTable member called by name on a book over COUNTRY (ordered by ID:
// 1 Германия DE mapped to 71, 2 Индия IN), in order, with its answer.
TEST_F(TableObjectsTest, EveryStandardMemberReachesTheDataset)
{
    login();
    auto t = kw::TAutoObject::create<TTMRefTable>();
    t->put(QStringLiteral("TableType"), Variant(int(RovozA::ttCountry)));
    const QString dir = tmp.path();
    using K = DispatchKind;
    struct Step
    {
        const char *member;
        K kind;
        QList<Variant> args;
        Variant expected;               // compared when check is empty and message is empty
        const char *message = nullptr;  // the failure expected ("*": any)
        std::function<void(const Variant &)> check = {};
    };
    const Variant none;
    const auto file = [&](const char *name) { return Variant(dir + QLatin1Char('/') + QString::fromLatin1(name)); };
    const auto fileWritten = [&](const char *name) {
        return [path = QString(dir + QLatin1Char('/') + QString::fromLatin1(name))](const Variant &) {
            EXPECT_GT(QFileInfo(path).size(), 0) << path.toStdString();
        };
    };
    const std::vector<Step> steps = {
        // Closed: a member that needs rows fails, and the object goes on.
        {"AsString", K::PropertyGet, {}, none, "*"},
        {"Active", K::PropertyGet, {}, Variant(false)},
        {"Active", K::PropertyPut, {Variant(true)}, none},
        {"Sort", K::Method, {Variant(QStringLiteral("ID"))}, none},
        {"Srv", K::PropertyGet, {}, none, nullptr, [](const Variant &v) {
             ASSERT_TRUE(v.isObject());
             EXPECT_EQ(v.object()->className(), QStringLiteral("TTMSrv"));
         }},
        {"ReadOnly", K::Method, {}, Variant(false)},
        {"Exists", K::Method, {}, Variant(true)},
        {"RecordCount", K::Method, {}, Variant(2)},
        {"FieldCount", K::Method, {}, Variant(8)},
        {"GetFieldNames", K::Method, {}, Variant(QStringLiteral("ID;NAME;NAMEENG;CODE;SID;REGDT;ISDISABLED;ID_TOLMAR"))},
        {"FieldExists", K::Method, {Variant(QStringLiteral("code"))}, Variant(true)},
        {"FieldExists", K::Method, {Variant(QStringLiteral("nope"))}, Variant(false)},
        {"First", K::Method, {}, none},
        {"BOF", K::Method, {}, Variant(true)},
        {"EOF", K::Method, {}, Variant(false)},
        {"FieldName", K::PropertyPut, {Variant(QStringLiteral("name"))}, none},
        {"FieldName", K::PropertyGet, {}, Variant(QStringLiteral("NAME"))},
        {"FieldIndex", K::PropertyGet, {}, Variant(1)},
        {"AsString", K::PropertyGet, {}, Variant(QStringLiteral("Германия"))},
        {"FieldName", K::PropertyPut, {Variant(QStringLiteral("nope"))}, none, "Поле nope не найдено."},
        {"FieldIndex", K::PropertyPut, {Variant(7)}, none},
        {"AsInteger", K::PropertyGet, {}, Variant(71)},
        {"AsFloat", K::PropertyGet, {}, Variant(71.0)},
        {"AsBool", K::PropertyGet, {}, Variant(true)},
        {"AsVariant", K::PropertyGet, {}, Variant(qint64(71))},
        {"IsNull", K::Method, {}, Variant(false)},
        {"GetRecord", K::Method, {}, none, nullptr, [](const Variant &v) {
             ASSERT_TRUE(v.isArray());
             EXPECT_EQ(v.array().at(1).toString(), QStringLiteral("Германия"));
             EXPECT_TRUE(v.array().at(2).isNull());
             EXPECT_EQ(v.array().at(3).toString(), QStringLiteral("DE"));
         }},
        {"Next", K::Method, {}, none},
        {"BOF", K::Method, {}, Variant(false)},
        {"IsNull", K::Method, {}, Variant(true)},
        {"AsVariant", K::PropertyGet, {}, Variant::null()},
        {"Last", K::Method, {}, none},
        {"Next", K::Method, {}, none},
        {"EOF", K::Method, {}, Variant(true)},
        // Filters.
        {"RegdtFrom", K::PropertyPut, {Variant(TDateTime(45000))}, none},
        {"RegdtFrom", K::PropertyGet, {}, Variant(TDateTime(45000))},
        {"RegdtTo", K::PropertyPut, {Variant(TDateTime(45100.5))}, none},
        {"RegdtTo", K::PropertyGet, {}, Variant(TDateTime(45100.5))},
        {"RegdtFiltered", K::PropertyGet, {}, Variant(false)},
        {"Filter", K::PropertyPut, {Variant(QStringLiteral("CODE = 'IN'"))}, none},
        {"Filter", K::PropertyGet, {}, Variant(QStringLiteral("CODE = 'IN'"))},
        {"Filtered", K::PropertyPut, {Variant(true)}, none},
        {"Filtered", K::PropertyGet, {}, Variant(true)},
        {"RecordCount", K::Method, {}, Variant(1)},
        {"Filtered", K::PropertyPut, {Variant(false)}, none},
        {"RecordCount", K::Method, {}, Variant(2)},
        // Keys.
        {"ClearKeys", K::Method, {}, none},
        {"SetKey", K::Method, {Variant(QStringLiteral("CODE")), Variant(QStringLiteral("IN"))}, none},
        {"SetKey", K::Method, {Variant(QStringLiteral("NAME")), Variant(QStringLiteral("Индия"))}, none},
        {"KeyCount", K::Method, {}, Variant(2)},
        {"GetKey", K::Method, {Variant(QStringLiteral("code"))}, Variant(QStringLiteral("IN"))},
        {"FindKey", K::Method, {}, Variant(true)},
        {"FindKey", K::Method, {}, Variant(false)},
        // Editing.
        {"FieldName", K::PropertyPut, {Variant(QStringLiteral("NAMEENG"))}, none},
        {"IsEditing", K::Method, {}, Variant(false)},
        {"Edit", K::Method, {}, none},
        {"IsEditing", K::Method, {}, Variant(true)},
        {"AsString", K::PropertyPut, {Variant(QStringLiteral("India"))}, none},
        {"Post", K::Method, {}, Variant(2.0)},
        {"Edit", K::Method, {}, none},
        {"Clear", K::Method, {}, none},
        {"IsNull", K::Method, {}, Variant(true)},
        {"Cancel", K::Method, {}, none},
        {"AsString", K::PropertyGet, {}, Variant(QStringLiteral("India"))},
        {"SetRecord", K::Method, {{arr({Variant(), Variant(QStringLiteral("Индия"))})}}, none, "Набор данных не в режиме редактирования или вставки"},
        {"Insert", K::Method, {}, none},
        {"IsInserting", K::Method, {}, Variant(true)},
        {"SetRecord", K::Method, {{arr({Variant(), Variant(QStringLiteral("Франция")), Variant(), Variant(QStringLiteral("FR"))})}}, none},
        {"Post", K::Method, {}, none, nullptr, [](const Variant &v) { EXPECT_GT(v.toDouble(), 2.0); }},
        {"IsInserting", K::Method, {}, Variant(false)},
        {"FieldNamesForUpdate", K::PropertyPut, {Variant(QStringLiteral("NAME;CODE"))}, none},
        {"FieldNamesForUpdate", K::PropertyGet, {}, Variant(QStringLiteral("NAME;CODE"))},
        {"GetRecordFU", K::Method, {}, none, nullptr, [](const Variant &v) {
             ASSERT_TRUE(v.isArray());
             EXPECT_EQ(v.array().at(1).toString(), QStringLiteral("FR"));
         }},
        {"SetKeys", K::Method, {Variant(QStringLiteral("CODE")), arr({Variant(QStringLiteral("IT"))})}, none},
        {"Update", K::Method, {arr({Variant(QStringLiteral("Италия")), Variant(QStringLiteral("IT"))})}, none, nullptr,
         [](const Variant &v) { EXPECT_GT(v.toDouble(), 2.0); }},
        {"SetRecordFU", K::Method, {arr({Variant(QStringLiteral("Италия")), Variant(QStringLiteral("IT"))})}, none},
        {"Delete", K::Method, {}, none},
        {"RecordCount", K::Method, {}, Variant(3)},
        // The key sweep: FR was not in the client's list.
        {"CurrentKeysInit", K::Method, {Variant(QStringLiteral("CODE"))}, Variant(3)},
        {"SetKeys", K::Method, {Variant(QStringLiteral("CODE")), arr({Variant(QStringLiteral("DE"))})}, none},
        {"CurrentKeysCheck", K::Method, {}, none},
        {"CurrentKeysCheckWP", K::Method, {arr({Variant(QStringLiteral("IN"))})}, none},
        {"ClearKeys", K::Method, {}, none},
        {"CurrentKeysUpdateNotUsed", K::Method, {}, none, "Не указаны ключевые поля (Keys)"},
        {"CurrentKeysDeleteNotUsed", K::Method, {}, Variant(1)},
        {"Active", K::PropertyPut, {Variant(true)}, none},
        {"RecordCount", K::Method, {}, Variant(2)},
        // Exports.
        {"SaveToTXT", K::Method, {file("c.txt"), Variant(QStringLiteral(";"))}, none, nullptr, fileWritten("c.txt")},
        {"SaveToXML", K::Method, {file("c.xml")}, none, nullptr, fileWritten("c.xml")},
        {"SaveToExcel", K::Method, {file("c.xlsx")}, none, nullptr, fileWritten("c.xlsx")},
        {"SaveToBDE", K::Method, {file("c.dbf"), Variant(QString()), Variant(true)}, none, nullptr, fileWritten("c.dbf")},
        {"SaveToADO", K::Method, {Variant(QStringLiteral("C")), Variant(QStringLiteral("Provider=SQLOLEDB")), Variant(true)}, none, "*"},
        {"SaveToString", K::Method, {Variant(QStringLiteral(";"))}, none, nullptr, [](const Variant &v) {
             EXPECT_TRUE(v.toString().contains(QStringLiteral("Индия"))) << v.toString().toStdString();
         }},
        {"SaveToVarArray", K::Method, {}, none, nullptr, [](const Variant &v) {
             ASSERT_TRUE(v.isArray());
             EXPECT_EQ(v.array().highBound(1) - v.array().lowBound(1) + 1, 8);  // columns first
             EXPECT_EQ(v.array().highBound(2) - v.array().lowBound(2) + 1, 2);
         }},
        {"SaveToVarArray1", K::Method, {}, none, nullptr, [](const Variant &v) {
             ASSERT_TRUE(v.isArray());
             EXPECT_EQ(v.array().highBound(1) - v.array().lowBound(1) + 1, 2);  // rows first
             EXPECT_EQ(v.array().highBound(2) - v.array().lowBound(2) + 1, 8);
         }},
        {"GetData", K::Method, {}, none, nullptr, [](const Variant &v) {
             ASSERT_TRUE(v.isArray());
             QByteArray bytes;
             for (int i = v.array().lowBound(); i <= v.array().highBound(); ++i)
                 bytes.append(char(v.array().at(i).toInt()));
             EXPECT_TRUE(bytes.startsWith("<?xml")) << bytes.left(40).toStdString();
             EXPECT_TRUE(QString::fromUtf8(bytes).contains(QStringLiteral("Индия")));
         }},
        {"Active", K::PropertyPut, {Variant(false)}, none},
        {"GetData", K::Method, {}, none, nullptr, [](const Variant &v) { EXPECT_EQ(v.array().highBound(), -1); }},
    };
    for (const Step &s : steps) {
        const QString name = QString::fromLatin1(s.member);
        SCOPED_TRACE(std::string(s.member) + (s.kind == K::PropertyPut ? " put" : ""));
        Variant result;
        QString failure;
        try {
            kw::DispatchParams params;
            params.args = s.args;
            result = t->invoke(t->dispIdOfName(name), s.kind, params);
        } catch (const kw::Exception &e) {
            failure = e.message();
        }
        if (s.message) {
            if (QString::fromUtf8(s.message) == QLatin1String("*"))
                EXPECT_FALSE(failure.isEmpty()) << failure.toStdString();
            else
                EXPECT_EQ(failure, QString::fromUtf8(s.message));
            continue;
        }
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        if (s.check) {
            s.check(result);
        } else if (!s.expected.isEmpty()) {
            EXPECT_TRUE(SameFieldValue(result, s.expected) && result.type() == s.expected.type())
                << result.toString().toStdString() << " type " << int(result.type());
        }
    }
    EXPECT_EQ(value(QStringLiteral("select count(*) from COUNTRY where CODE in ('FR', 'IT')")).toInt(), 0);
    EXPECT_EQ(value(QStringLiteral("select NAMEENG from COUNTRY where ID = 2")).toString(), QStringLiteral("India"));
}

// --- pick windows -------------------------------------------------------------------------

TEST_F(TableObjectsTest, SelectAnswersThePickedIdOrZeroAndGivesWayToTheClient)
{
    // The request window lists the requests from the day before "today".
    TDM::Today = [] { return TDateTime::encodeDate(2024, 3, 15); };
    login();
    auto subscribers = kw::TAutoObject::create<TTMSubscribers>();
    auto requests = kw::TAutoObject::create<TTMPreqList>();
    QStringList listed;
    kw::widgets::pushModalAnswer(answer<TSpravSubscriberClForm>([&](TSpravSubscriberClForm *f) {
        for (f->Table->First(); !f->Table->Eof(); f->Table->Next())
            listed << f->Table->FieldByName(QStringLiteral("ID")).AsString();
        if (!f->Table->Locate(QStringLiteral("ID"), Variant(qint64(32)))) {
            ADD_FAILURE() << "subscriber 32 is not listed";
            static_cast<QDialog *>(f)->reject();
            return;
        }
        f->ActionSelect->trigger();
    }));
    EXPECT_EQ(subscribers->call(QStringLiteral("Select")).toDouble(), 32.0);
    // Only the pharmacies: the role opposite to the wholesaler's.
    listed.sort();
    EXPECT_EQ(listed, (QStringList{QStringLiteral("31"), QStringLiteral("32")}));
    kw::widgets::pushModalAnswer([](QDialog *d) { d->reject(); });
    EXPECT_EQ(subscribers->call(QStringLiteral("Select")).toDouble(), 0.0);

    kw::widgets::pushModalAnswer(answer<TtmSpravPReqsWHSForm>([&](TtmSpravPReqsWHSForm *w) {
        if (!w->TablePReqs->Locate(QStringLiteral("ID"), Variant(qint64(902)))) {
            ADD_FAILURE() << "request 902 is not listed";
            w->reject();
            return;
        }
        w->BtnSelect->click();
    }));
    EXPECT_EQ(requests->call(QStringLiteral("Select")).toDouble(), 902.0);
    kw::widgets::pushModalAnswer([](QDialog *d) { d->reject(); });
    EXPECT_EQ(requests->call(QStringLiteral("Select")).toDouble(), 0.0);

    // Started by a client, the program's windows are minimised after the pick.
    QWidget window;
    window.setWindowTitle(QStringLiteral("окно программы"));
    window.show();
    TStartUpHooks::StartedForAutomation = [] { return true; };
    kw::widgets::pushModalAnswer([](QDialog *d) { d->reject(); });
    EXPECT_EQ(subscribers->call(QStringLiteral("Select")).toDouble(), 0.0);
    EXPECT_TRUE(window.isMinimized());
    window.showNormal();
    kw::widgets::pushModalAnswer(answer<TtmSpravPReqsWHSForm>([&](TtmSpravPReqsWHSForm *w) {
        if (!w->TablePReqs->Locate(QStringLiteral("ID"), Variant(qint64(901)))) {
            ADD_FAILURE() << "request 901 is not listed";
            w->reject();
            return;
        }
        w->BtnSelect->click();
    }));
    EXPECT_EQ(requests->call(QStringLiteral("Select")).toDouble(), 901.0);
    EXPECT_TRUE(window.isMinimized());
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
}

// --- the trade program's round --------------------------------------------------------------

TEST_F(TableObjectsTest, ThePythonTradeProgramTakesTheWaitingRequests)
{
    const auto r = bus.runClient(kw::test::DBusSession::python(),
                                 {clientScript(QStringLiteral("preq_round.py")), userName, password}, 120000);
    ASSERT_TRUE(r.finished) << r.text().toStdString();
    ASSERT_EQ(r.exitCode, 0) << r.text().toStdString();
    const QJsonObject out = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(out.value("waiting").toArray(), (QJsonArray{901, 902}));
    const QJsonArray rows901 = out.value("requests").toObject().value("901").toArray();
    ASSERT_EQ(rows901.size(), 2) << r.text().toStdString();
    // Ordered from a price row deleted since: completed from the old prices.
    QJsonObject old;
    for (const QJsonValue &row : rows901)
        if (row.toObject().value("ID").toDouble() == 9012)
            old = row.toObject();
    EXPECT_EQ(old.value("CODE_PRICES").toString(), QStringLiteral("C502"));
    EXPECT_EQ(old.value("PRICE_PRICES").toDouble(), 50.0);
    EXPECT_EQ(old.value("NDS").toDouble(), 20.0);
    EXPECT_FALSE(old.value("FIRST_DATE").isNull());
    EXPECT_EQ(old.value("NAME_GOODS").toString(), QStringLiteral("Анальгин"));
    EXPECT_EQ(out.value("requests").toObject().value("902").toArray().size(), 1);
    EXPECT_EQ(out.value("waiting_after").toArray(), QJsonArray());
    EXPECT_EQ(out.value("waiting_cleared").toArray(), (QJsonArray{901}));
    EXPECT_EQ(value(QStringLiteral("select count(*) from PREQ where REGDT_USED_TRADE is null")).toInt(), 1);
    EXPECT_EQ(out.value("code_id").toDouble(), 31.0);
    EXPECT_EQ(out.value("codes").toString(), QStringLiteral("tp-31"));
    EXPECT_EQ(out.value("book").toString(), QStringLiteral("ORG"));
    EXPECT_EQ(out.value("book_id").toDouble(), 61.0);
    EXPECT_EQ(value(QStringLiteral("select NAME from ORG where ID = 61")).toString(), QStringLiteral("Поставщик (торг.)"));
    EXPECT_TRUE(waitUntil([] { return kw::ComServer().ObjectCount() == 0; }));
}
