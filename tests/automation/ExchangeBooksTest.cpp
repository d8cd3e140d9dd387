// The read-only objects over the exchange's data: producers' price
// registries, bad series and their letters, the exchange-wide goods with
// their bad-series groups and attributes, plain and in the wholesaler's own
// codes.

#include "AutomationFixture.h"

#include "automation/AutomationServerUnit.h"
#include "automation/SRVDatasetUnit.h"
#include "automation/TMExchangeBooksImplUnit.h"
#include "platform/fb/SqlMonitor.h"

#include <QFile>

using namespace automationtest;
using kw::DispatchKind;
using kw::Variant;

namespace {

// Exchange-wide goods 801 is known by two own goods (T1, T2), 803 by one
// (T3), 802 by none; own goods 404 has no code row. Exchange-wide producer 91
// is the own P1, 92 has no own code. Registry 1: rows 11 (801/91) and 12
// (802/91); registry 2: rows 21 (801/92) and 22 (803/91). Bad series 71
// (801/91), 72 (802/92, group 5) and 73 (no goods, no producer).
const char *const kExchangeData[] = {
    "insert into GOODS (ID, NAME, CODE) values (403, 'Аспирин', 'T3')",
    "insert into GOODS (ID, NAME, CODE) values (404, 'Йод', 'T4')",
    "insert into GOODS_TOLMAR (ID, NAME, CODE, NDS, ED, EM, DIVNUM, ISLIVENEED, ISRECEPTED, MAXPROCENT, "
    "ID_GROUP_BAD_SERIES, INFO, ISPRIL, ISPROTOCOL, FORMPOS) "
    "values (801, 'Парацетамол 0,5', 'G-801', 10, 'уп', 1, 10, 1, 0, 25, 7, 'примечание', 1, 0, 'табл.')",
    "insert into GOODS_TOLMAR (ID, NAME, CODE, ID_GROUP_BAD_SERIES) values (802, 'Анальгин 0,5', 'G-802', 5)",
    "insert into GOODS_TOLMAR (ID, NAME, CODE, NDS) values (803, 'Аспирин 0,5', 'G-803', 20)",
    "insert into GOODS_CODES (ID, ID_GOODS_TOLMAR) values (401, 801)",
    "insert into GOODS_CODES (ID, ID_GOODS_TOLMAR) values (402, 801)",
    "insert into GOODS_CODES (ID, ID_GOODS_TOLMAR) values (403, 803)",
    "insert into PRODUCER_TOLMAR (ID, NAME) values (91, 'Байер АГ')",
    "insert into PRODUCER_TOLMAR (ID, NAME) values (92, 'Ранбакси Лтд')",
    "insert into PRODUCER_CODES (ID, ID_PRODUCER_TOLMAR) values (21, 91)",
    "insert into REGISTRY (ID, NAME, ISREGISTRY) values (1, 'Реестр 1', 1)",
    "insert into REGISTRY (ID, NAME, ISREGISTRY) values (2, 'Реестр 2', 1)",
    "insert into REGISTRY_ROWS (ID, ID_REGISTRY, NAME, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR, PRICEVAL) "
    "values (11, 1, 'Парацетамол', 801, 91, 12.5)",
    "insert into REGISTRY_ROWS (ID, ID_REGISTRY, NAME, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR, PRICEVAL) "
    "values (12, 1, 'Анальгин', 802, 91, 7)",
    "insert into REGISTRY_ROWS (ID, ID_REGISTRY, NAME, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR, PRICEVAL) "
    "values (21, 2, 'Парацетамол', 801, 92, 11)",
    "insert into REGISTRY_ROWS (ID, ID_REGISTRY, NAME, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR, PRICEVAL) "
    "values (22, 2, 'Аспирин', 803, 91, 30)",
    "insert into LAB_LETTERS (ID, NAME, DATE_DOC, DATE_REG) values (61, 'Письмо 1', '2023-12-01', '2023-12-05')",
    "insert into LAB_LETTERS (ID, NAME, DATE_DOC, DATE_REG) values (62, 'Письмо 2', '2024-02-01', '2024-02-03')",
    // The series keep the times given here instead of the time of the insert.
    "alter trigger BADSERIA_REGDT inactive",
    "insert into BADSERIA (ID, NAME, SERIA, ID_LAB_LETTERS, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR, REGDT) "
    "values (71, 'Парацетамол', 'S1', 61, 801, 91, '2024-01-10 10:00')",
    "insert into BADSERIA (ID, NAME, SERIA, ID_LAB_LETTERS, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR, REGDT) "
    "values (72, 'Анальгин', 'S2', 62, 802, 92, '2024-03-01 10:00')",
    "insert into BADSERIA (ID, NAME, SERIA, ID_LAB_LETTERS, REGDT) values (73, 'Неизвестно', 'S3', 62, '2024-03-05 10:00')",
};

class ExchangeBooksTest : public AutomationTest
{
protected:
    void SetUp() override
    {
        AutomationTest::SetUp();
        if (HasFatalFailure())
            return;
        failOnAnyWindow();
        RegisterAutomationFactories();
        for (const char *sql : kTradeData)
            execSql(*db, QString::fromUtf8(sql));
        for (const char *sql : kExchangeData)
            execSql(*db, QString::fromUtf8(sql));
    }
    void login()
    {
        ASSERT_TRUE(EnsureSrv()->ConnectWP(userName, password));
    }
    // "field=value,field=value" per row, rows sorted, NULL for nulls.
    static QStringList rows(TTMTableObject &o, const QStringList &fields)
    {
        QStringList out;
        TSRVWHSDataset &d = o.DS();
        for (d.First(); !d.Eof(); d.Next()) {
            QStringList row;
            for (const QString &f : fields) {
                d.SetFieldName(f);
                row << (d.IsNull() ? QStringLiteral("NULL") : d.AsString());
            }
            out << row.join(u',');
        }
        out.sort();
        return out;
    }
    static QStringList ids(TTMTableObject &o)
    {
        return rows(o, {QStringLiteral("ID")});
    }
};

}  // namespace

// --- the producers' price registry ----------------------------------------------------------

TEST_F(ExchangeBooksTest, TheRegistryShowsAllRegistriesOrTheOneChosenAndRerunsForEveryId)
{
    login();
    auto r = kw::TAutoObject::create<TTMProducerPriceRegistry>();
    EXPECT_EQ(r->DS().SQLText(), TTMProducerPriceRegistry::PlainSQL());
    EXPECT_TRUE(r->DS().SQLText().endsWith(u' '));
    r->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(ids(*r), (QStringList{"11", "12", "21", "22"}));

    int runs = 0;
    const int monitor = kw::fb::addSqlMonitor([&](kw::fb::TraceKind kind, const QString &text) {
        if (kind == kw::fb::TraceKind::Execute && text.contains(QStringLiteral("from registry_rows"), Qt::CaseInsensitive))
            ++runs;
    });
    // Open with ID 0: Active True again runs nothing.
    r->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(runs, 0);
    // Ids arrive as doubles, rounded half to even.
    r->put(QStringLiteral("ID"), Variant(1.5));
    EXPECT_EQ(r->get(QStringLiteral("ID")).toDouble(), 2.0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ids(*r), (QStringList{"21", "22"}));
    r->put(QStringLiteral("ID"), Variant(0.5));
    EXPECT_EQ(r->get(QStringLiteral("ID")).toDouble(), 0.0);
    EXPECT_EQ(ids(*r), (QStringList{"11", "12", "21", "22"}));
    r->put(QStringLiteral("ID"), Variant(1.0));
    EXPECT_EQ(ids(*r), (QStringList{"11", "12"}));
    const int before = runs;
    // The same id re-runs, and so does Active True with an id.
    r->put(QStringLiteral("ID"), Variant(1.0));
    EXPECT_EQ(runs, before + 1);
    r->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(runs, before + 2);
    EXPECT_EQ(ids(*r), (QStringList{"11", "12"}));
    kw::fb::removeSqlMonitor(monitor);

    // An unknown registry: no rows, no failure.
    r->put(QStringLiteral("ID"), Variant(999.0));
    EXPECT_TRUE(r->DS().Active());
    EXPECT_EQ(r->call(QStringLiteral("RecordCount")).toInt(), 0);
    r->put(QStringLiteral("ID"), Variant(0.0));
    EXPECT_EQ(ids(*r), (QStringList{"11", "12", "21", "22"}));
    // A closed object only keeps the id.
    r->put(QStringLiteral("Active"), Variant(false));
    r->put(QStringLiteral("ID"), Variant(2.0));
    EXPECT_FALSE(r->DS().Active());
    r->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(ids(*r), (QStringList{"21", "22"}));
}

TEST_F(ExchangeBooksTest, TheAdaptedRegistryCarriesOwnCodesAndDropsRowsWithoutThem)
{
    login();
    auto r = kw::TAutoObject::create<TTMProducerPriceRegistry>();
    r->put(QStringLiteral("Active"), Variant(true));
    for (bool value : {true, true, false, true}) {
        r->put(QStringLiteral("Active"), Variant(true));
        r->put(QStringLiteral("Adapted"), Variant(value));
        EXPECT_FALSE(r->DS().Active()) << value;
        EXPECT_EQ(r->get(QStringLiteral("Adapted")).toBool(), value);
    }
    EXPECT_EQ(r->DS().SQLText(), TTMProducerPriceRegistry::AdaptedSQL());
    r->put(QStringLiteral("Active"), Variant(true));
    const QStringList fields{"ID", "T_CODE", "P_CODE"};
    // 11 once per own code of its goods; 12 (goods without codes) and 21
    // (producer without codes) left out.
    EXPECT_EQ(rows(*r, fields), (QStringList{"11,T1,P1", "11,T2,P1", "22,T3,P1"}));
    r->put(QStringLiteral("ID"), Variant(1.0));
    EXPECT_EQ(rows(*r, fields), (QStringList{"11,T1,P1", "11,T2,P1"}));
    r->put(QStringLiteral("ID"), Variant(0.0));
    EXPECT_EQ(rows(*r, fields).size(), 3);
}

TEST_F(ExchangeBooksTest, ObjectsAreMadeAndClosedBeforeLoginButOpenOnlyAfterIt)
{
    auto r = kw::TAutoObject::create<TTMProducerPriceRegistry>();
    r->put(QStringLiteral("Active"), Variant(false));
    r->put(QStringLiteral("Adapted"), Variant(true));
    auto b = kw::TAutoObject::create<TTMBadSeries>();
    b->put(QStringLiteral("Adapted"), Variant(true));
    std::vector<std::shared_ptr<TTMTableObject>> objects{r, b, kw::TAutoObject::create<TTMBadSeriesLetters>(),
                                                         kw::TAutoObject::create<TTMGOODS_Tolmar>(),
                                                         kw::TAutoObject::create<TTMGroup_Bad_Series>(),
                                                         kw::TAutoObject::create<TTMGoodsAttributes>()};
    for (const auto &o : objects)
        EXPECT_EQ(messageOf([&] { o->put(QStringLiteral("Active"), Variant(true)); }), kLogin) << o->className().toStdString();
}

// --- bad series and letters -------------------------------------------------------------------

TEST_F(ExchangeBooksTest, BadSeriesPlainAndAdaptedShowTheSameSeries)
{
    login();
    auto b = kw::TAutoObject::create<TTMBadSeries>();
    b->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(ids(*b), (QStringList{"71", "72", "73"}));
    EXPECT_FALSE(b->call(QStringLiteral("FieldExists"), {Variant(QStringLiteral("t_code"))}).toBool());
    b->put(QStringLiteral("Adapted"), Variant(true));
    EXPECT_FALSE(b->DS().Active());
    b->put(QStringLiteral("Active"), Variant(true));
    // Left joins: every series stays, 71 once per own code of its goods.
    EXPECT_EQ(rows(*b, {"ID", "T_CODE", "P_CODE", "ID_GROUP_BAD_SERIES", "REDIR"}),
              (QStringList{"71,T1,P1,7,0", "71,T2,P1,7,0", "72,NULL,NULL,5,0", "73,NULL,NULL,NULL,0"}));
    b->put(QStringLiteral("Adapted"), Variant(false));
    EXPECT_FALSE(b->DS().Active());
    EXPECT_EQ(b->DS().SQLText(), TTMBadSeries::PlainSQL());
}

TEST_F(ExchangeBooksTest, FiltersSetBeforeAnAdaptedChangeApplyAgainOnlyWhenSwitchedOn)
{
    login();
    auto b = kw::TAutoObject::create<TTMBadSeries>();
    b->put(QStringLiteral("RegdtFrom"), Variant(TDateTime::encodeDate(2024, 2, 1)));
    b->put(QStringLiteral("RegdtFiltered"), Variant(true));
    b->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(ids(*b), (QStringList{"72", "73"}));

    b->put(QStringLiteral("Adapted"), Variant(true));
    EXPECT_FALSE(b->get(QStringLiteral("RegdtFiltered")).toBool());
    b->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(ids(*b).size(), 4);  // the whole adapted text
    b->put(QStringLiteral("RegdtTo"), Variant(TDateTime::encodeDate(2024, 3, 2)));
    b->put(QStringLiteral("RegdtFiltered"), Variant(true));
    EXPECT_TRUE(b->DS().Active());
    EXPECT_EQ(ids(*b), (QStringList{"72"}));

    // The text filter: off after the change until Filtered is set again.
    b->put(QStringLiteral("RegdtFiltered"), Variant(false));
    b->put(QStringLiteral("Filter"), Variant(QStringLiteral("seria = 'S3'")));
    b->put(QStringLiteral("Filtered"), Variant(true));
    b->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(ids(*b), (QStringList{"73"}));
    b->put(QStringLiteral("Adapted"), Variant(false));
    b->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(ids(*b).size(), 3);
    b->put(QStringLiteral("Filtered"), Variant(false));
    b->put(QStringLiteral("Filtered"), Variant(true));
    b->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(ids(*b), (QStringList{"73"}));
}

TEST_F(ExchangeBooksTest, LettersListEveryLetterAndNarrowByTheTextFilter)
{
    login();
    auto l = kw::TAutoObject::create<TTMBadSeriesLetters>();
    l->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(rows(*l, {"ID", "NAME"}), (QStringList{"61,Письмо 1", "62,Письмо 2"}));
    l->put(QStringLiteral("Filter"), Variant(QStringLiteral("date_doc > '01.01.2024'")));
    l->put(QStringLiteral("Filtered"), Variant(true));
    l->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(ids(*l), (QStringList{"62"}));
}

// --- goods --------------------------------------------------------------------------------------

TEST_F(ExchangeBooksTest, GoodsListsShowMappedOwnGoodsOnce)
{
    login();
    auto all = kw::TAutoObject::create<TTMGOODS_Tolmar>();
    auto groups = kw::TAutoObject::create<TTMGroup_Bad_Series>();
    auto attrs = kw::TAutoObject::create<TTMGoodsAttributes>();
    for (const auto &o : std::vector<std::shared_ptr<TTMTableObject>>{all, groups, attrs})
        EXPECT_TRUE(o->call(QStringLiteral("ReadOnly")).toBool()) << o->className().toStdString();
    // Its own answer: not even a writable dataset changes it.
    all->DS().ReadOnly = false;
    EXPECT_TRUE(all->call(QStringLiteral("ReadOnly")).toBool());
    all->DS().ReadOnly = true;

    for (const auto &o : std::vector<std::shared_ptr<TTMTableObject>>{all, groups, attrs})
        o->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(ids(*all), (QStringList{"801", "802", "803"}));
    // Own goods 404 has no code row, exchange-wide 802 no own goods.
    EXPECT_EQ(rows(*groups, {"ID", "CODE", "ID_GROUP_BAD_SERIES"}), (QStringList{"401,T1,7", "402,T2,7", "403,T3,NULL"}));
    EXPECT_EQ(rows(*attrs, {"CODE", "ID", "ID_1", "TOLMAR_CODE", "NDS", "INFO", "ISPRIL", "FORMPOS"}),
              (QStringList{"T1,401,801,G-801,10,примечание,1,табл.", "T2,402,801,G-801,10,примечание,1,табл.",
                           "T3,403,803,G-803,20,NULL,0,NULL"}));
    for (const auto &[o, expected] : std::vector<std::pair<std::shared_ptr<TTMTableObject>, bool>>{
             {all, false}, {groups, false}, {attrs, true}})
        EXPECT_EQ(o->call(QStringLiteral("FieldExists"), {Variant(QStringLiteral("tolmar_code"))}).toBool(), expected)
            << o->className().toStdString();
    EXPECT_TRUE(all->call(QStringLiteral("ReadOnly")).toBool());
    EXPECT_TRUE(attrs->call(QStringLiteral("ReadOnly")).toBool());
}

TEST_F(ExchangeBooksTest, NoObjectCanBeEdited)
{
    login();
    std::vector<std::shared_ptr<TTMTableObject>> objects{
        kw::TAutoObject::create<TTMProducerPriceRegistry>(), kw::TAutoObject::create<TTMBadSeries>(),
        kw::TAutoObject::create<TTMBadSeriesLetters>(),      kw::TAutoObject::create<TTMGOODS_Tolmar>(),
        kw::TAutoObject::create<TTMGroup_Bad_Series>(),      kw::TAutoObject::create<TTMGoodsAttributes>()};
    for (const auto &o : objects) {
        o->put(QStringLiteral("Active"), Variant(true));
        ASSERT_GT(o->call(QStringLiteral("RecordCount")).toInt(), 0) << o->className().toStdString();
        for (const char *member : {"Edit", "Insert", "Delete"})
            EXPECT_EQ(messageOf([&] { o->call(QString::fromLatin1(member)); }), kReadOnly)
                << o->className().toStdString() << " " << member;
        EXPECT_TRUE(o->DS().UpdateTableName().isEmpty());
        EXPECT_TRUE(o->DS().KeyFields().isEmpty());
    }
    // An update that would change a row is refused; the row stays as it was.
    auto &registry = objects[0];
    kw::VarArray key(0, 0), values(0, 0);
    key.at(0) = Variant(11);
    values.at(0) = Variant(QStringLiteral("Другое"));
    registry->put(QStringLiteral("FieldNamesForUpdate"), Variant(QStringLiteral("NAME")));
    registry->call(QStringLiteral("SetKeys"), {Variant(QStringLiteral("ID")), Variant(key)});
    EXPECT_EQ(messageOf([&] { registry->call(QStringLiteral("Update"), {Variant(values)}); }), kReadOnly);
    EXPECT_EQ(sqlValue(*db, QStringLiteral("select NAME from REGISTRY_ROWS where ID = 11")).toString(), QStringLiteral("Парацетамол"));
}

// --- over the bus ---------------------------------------------------------------------------------

TEST_F(ExchangeBooksTest, EveryObjectIsServedOnTheBusWithItsOwnMembers)
{
    const auto r = runSteps(QJsonArray{
        QJsonObject{{"new", "s"}, {"progid", "RovozA.TMSrv"}},
        QJsonObject{{"call", "s"}, {"iface", "ITMSrv"}, {"member", "ConnectWP"}, {"args", QJsonArray{userName, password}}},
        QJsonObject{{"new", "r"}, {"progid", "RovozA.TMProducerPriceRegistry"}},
        QJsonObject{{"call", "r"}, {"iface", "ITMProducerPriceRegistry"}, {"member", "put_ID"}, {"args", QJsonArray{2.0}}},
        QJsonObject{{"call", "r"}, {"iface", "ITMTable"}, {"member", "put_Active"}, {"args", QJsonArray{true}}},
        QJsonObject{{"call", "r"}, {"iface", "ITMTable"}, {"member", "RecordCount"}},
        QJsonObject{{"new", "l"}, {"progid", "RovozA.TMBadSeriesLetters"}},
        QJsonObject{{"call", "l"}, {"iface", "ITMTable"}, {"member", "put_Active"}, {"args", QJsonArray{true}}},
        QJsonObject{{"call", "l"}, {"iface", "ITMTable"}, {"member", "Edit"}},
        QJsonObject{{"new", "g"}, {"progid", "RovozA.TMGOODS_Tolmar"}},
        QJsonObject{{"call", "g"}, {"iface", "ITMTable"}, {"member", "ReadOnly"}},
        QJsonObject{{"new", "q"}, {"progid", "RovozA.TMGroup_Bad_Series"}},
        QJsonObject{{"call", "q"}, {"iface", "ITMTable"}, {"member", "put_Active"}, {"args", QJsonArray{true}}},
        QJsonObject{{"call", "q"}, {"iface", "ITMTable"}, {"member", "RecordCount"}},
    });
    EXPECT_EQ(r[5].value("ok").toDouble(), 2.0) << QJsonDocument(r[5]).toJson().toStdString();
    EXPECT_EQ(r[8].value("message").toString(), kReadOnly);
    EXPECT_EQ(r[10].value("ok").toBool(), true) << QJsonDocument(r[10]).toJson().toStdString();
    EXPECT_EQ(r[13].value("ok").toDouble(), 3.0);
    EXPECT_TRUE(waitUntil([] { return kw::ComServer().ObjectCount() == 0; }));
}

TEST_F(ExchangeBooksTest, ThePythonSynchronisationReadsOwnCodesAndExportsTheAttributes)
{
    const QString file = tmp.file(QStringLiteral("attributes.txt"));
    const auto r = bus.runClient(kw::test::DBusSession::python(),
                                 {clientScript(QStringLiteral("exchange_sync.py")), userName, password, QStringLiteral("1"), file},
                                 120000);
    ASSERT_TRUE(r.finished) << r.text().toStdString();
    ASSERT_EQ(r.exitCode, 0) << r.text().toStdString();
    const QJsonObject out = QJsonDocument::fromJson(r.out).object();
    EXPECT_FALSE(out.value("registry_open_after_adapted").toBool());
    const QJsonArray registry = out.value("registry").toArray();
    ASSERT_EQ(registry.size(), 2) << r.text().toStdString();
    EXPECT_EQ(registry[0].toObject().value("T_CODE").toString(), QStringLiteral("T1"));
    EXPECT_EQ(registry[1].toObject().value("T_CODE").toString(), QStringLiteral("T2"));
    EXPECT_EQ(registry[1].toObject().value("P_CODE").toString(), QStringLiteral("P1"));
    EXPECT_TRUE(out.value("adapted_flag").toBool());
    const QJsonArray bad = out.value("bad_series").toArray();
    ASSERT_EQ(bad.size(), 4) << r.text().toStdString();
    EXPECT_TRUE(bad[2].toObject().value("T_CODE").isNull());
    EXPECT_EQ(bad[2].toObject().value("ID_GROUP_BAD_SERIES").toString(), QStringLiteral("5"));
    for (const QJsonValue &row : bad)
        EXPECT_EQ(row.toObject().value("REDIR").toString(), QStringLiteral("0"));
    EXPECT_TRUE(out.value("attribute_fields").toString().contains(QStringLiteral("ID_1"))) << r.text().toStdString();

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("G-801"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("T3"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("T4"))) << text.toStdString();
    EXPECT_TRUE(waitUntil([] { return kw::ComServer().ObjectCount() == 0; }));
}

TEST_F(ExchangeBooksTest, EveryClassHasCodeForEveryMember)
{
    for (const kw::TAutoClass *c : {&TTMProducerPriceRegistry::Class(), &TTMBadSeries::Class(), &TTMBadSeriesLetters::Class(),
                                    &TTMGOODS_Tolmar::Class(), &TTMGroup_Bad_Series::Class(), &TTMGoodsAttributes::Class()})
        for (const kw::TlMember *m : c->members())
            EXPECT_NE(c->implementation(*m), nullptr) << c->progId().toStdString() << " " << m->name.toStdString();
}
