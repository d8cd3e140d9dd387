// Received packages checked and applied to the database of the schema with fixture
// tables (a procedure, a foreign key, a trigger that records the transaction and its
// context variables): admission, upserts by the rules, deletions, the commits, the
// refused column names, the answers and the confirmed point.

#include "PackageTestSupport.h"
#include "support/QStringPrint.h"

#include "mail/MultiParserUnit.h"
#include "mail/PackageStatsUnit.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMailPackage.h"
#include "mail/TolmarMessage.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/CodePages.h"

#include <QBuffer>
#include <QFile>
#include <QScopeGuard>
#include <utility>
#include <vector>

using apptest::exec;
using kw::Variant;

namespace {

struct TColumn
{
    const char *name;
    TFieldType type;
    int size;
};

// A table of a package from its columns and rows.
std::unique_ptr<TClientDataSet> makeTable(const std::vector<TColumn> &columns, const std::vector<QList<Variant>> &rows)
{
    auto t = std::make_unique<TClientDataSet>();
    for (const TColumn &c : columns)
        t->FieldDefs.Add(QString::fromUtf8(c.name), c.type, c.size);
    t->CreateDataSet();
    for (const QList<Variant> &row : rows) {
        t->Append();
        for (int i = 0; i < row.size(); ++i)
            t->Fields(i)->setAsVariant(row[i]);
        t->Post();
    }
    return t;
}

std::unique_ptr<TClientDataSet> itemRows(int count, const QString &name = QStringLiteral("Товар"))
{
    std::vector<QList<Variant>> rows;
    for (int i = 1; i <= count; ++i)
        rows.push_back({Variant(qint64(i)), Variant(name + QString::number(i))});
    return makeTable({{"ID", ftLargeint, 0}, {"NAME", ftString, 100}}, rows);
}

class PackageApplicationTest : public apptest::DMTest
{
protected:
    void SetUp() override
    {
        apptest::DMTest::SetUp();
        savedRole = AppSubscriberType;
        AppSubscriberType = stWHS;
        exec(*other, QStringLiteral("update db_vars set my_id = 1001, db_version = 3, main_address = "
                                    "'server@kavit.example'"));
        const QString insert = QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type, "
                                              "isenabled) values (?, ?, ?, ?, ?)");
        exec(*other, insert, {1001, QStringLiteral("Склад"), QStringLiteral("whs@example.ru"), 2, 1});
        exec(*other, insert, {1002, QStringLiteral("Аптека №1"), QStringLiteral("apteka1@example.ru"), 1, 1});
        exec(*other, insert, {1003, QStringLiteral("Аптека закрытая"), QStringLiteral("off@example.ru"), 1, 0});

        for (const char *ddl : {
                 "create table T_ITEMS (ID bigint not null primary key, NAME varchar(100), NOTE varchar(100), "
                 "STID varchar(20), NOCHK varchar(5), DBUSER varchar(10), TRN bigint)",
                 "create trigger T_ITEMS_CTX for T_ITEMS before insert or update as begin "
                 "new.STID = rdb$get_context('USER_TRANSACTION', 'STID'); "
                 "new.NOCHK = rdb$get_context('USER_TRANSACTION', 'NO_CHECK_USERS'); "
                 "new.DBUSER = rdb$get_context('USER_TRANSACTION', 'ID_DB_USER'); "
                 "new.TRN = current_transaction; end",
                 "create procedure T_ITEMS_UI (ID bigint, NAME varchar(100)) as begin "
                 "update or insert into T_ITEMS (ID, NAME, NOTE) values (:ID, :NAME, 'процедура') matching (ID); end",
                 "create table T_PARENT (ID bigint not null primary key, NAME varchar(100), DELETED smallint "
                 "default 0)",
                 "create table T_CHILD (ID bigint not null primary key, ID_PARENT bigint, constraint FK_T_CHILD "
                 "foreign key (ID_PARENT) references T_PARENT (ID))",
                 "create table T_SWITCH (ID integer)",
                 "create exception E_T_STOP 'Применение остановлено'",
                 "create procedure T_STOP as begin if (exists(select * from T_SWITCH)) then exception E_T_STOP; end",
             })
            exec(*other, QString::fromUtf8(ddl));
        connectDM();
    }
    void TearDown() override
    {
        AppSubscriberType = savedRole;
        apptest::DMTest::TearDown();
    }

    // Replaces the rules of "RW" (pharmacy to wholesaler) by the given ones.
    struct TRuleRow
    {
        int order;
        QString table;
        QString keys;
        QString replacements;
        QString values;
        QString deletedFlag;
        QString sql;
    };
    void useRules(const std::vector<TRuleRow> &rules)
    {
        exec(*other, QStringLiteral("delete from mail_package_sqls where id_mail_package_types = (select id from "
                                    "mail_message_types where char_code = 'RW')"));
        for (const TRuleRow &r : rules) {
            const auto text = [](const QString &s) { return s.isEmpty() ? Variant::null() : Variant(s); };
            exec(*other,
                 QStringLiteral("insert into mail_package_sqls (id_mail_package_types, table_name, parse_order, "
                                "key_fields, field_replacements, field_values, deleted_flag, sql_text) select id, ?, "
                                "?, ?, ?, ?, ?, ? from mail_message_types where char_code = 'RW'"),
                 {text(r.table), r.order, text(r.keys), text(r.replacements), text(r.values), text(r.deletedFlag),
                  text(r.sql)});
        }
    }

    // The bytes of a package as subscriber `sender` would send it.
    QByteArray packageBytes(const QString &type, qint64 lastSID, qint64 currentSID,
                            const std::vector<std::pair<QString, TClientDataSet *>> &tables, qint64 sender = 1002,
                            qint64 recipient = 1001)
    {
        exec(*other, QStringLiteral("update db_vars set my_id = ?"), {sender});
        QBuffer buffer;
        {
            TTolmarMailPackage out;
            out.SetPackageType(type);
            out.SetRecipient(recipient);
            out.SetLastSID(lastSID);
            out.SetCurrentSID(currentSID);
            out.SetCurrentDateTime(TDateTime::encodeDate(2026, 3, 4));
            for (const auto &t : tables)
                out.ReadCDS(t.second, t.first);
            buffer.open(QIODevice::ReadWrite);
            out.SavePackageToStream(&buffer);
        }
        exec(*other, QStringLiteral("update db_vars set my_id = 1001"));
        return buffer.data();
    }

    static std::unique_ptr<TTolmarMailPackage> load(const QByteArray &bytes)
    {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        auto p = std::make_unique<TTolmarMailPackage>();
        p->LoadFromStream(&buffer);
        return p;
    }

    std::unique_ptr<TTolmarMailPackage> incoming(const QString &type, qint64 lastSID, qint64 currentSID,
                                                 const std::vector<std::pair<QString, TClientDataSet *>> &tables,
                                                 qint64 sender = 1002, qint64 recipient = 1001)
    {
        return load(packageBytes(type, lastSID, currentSID, tables, sender, recipient));
    }

    void setConfirmedPoint(const QString &type, qint64 partner, qint64 sid)
    {
        exec(*other, QStringLiteral("execute procedure save_package_sync_time (?, ?, 1, ?, current_timestamp)"),
             {type, partner, sid});
    }
    Variant confirmedPoint(const QString &type, qint64 partner)
    {
        return apptest::value(*other, QStringLiteral("select ack_sync_sid from sync where package_type = ? and "
                                                     "id_org = ?"),
                              {type, partner});
    }
    QString text(const QString &sql, const QList<Variant> &params = {})
    {
        const Variant v = apptest::value(*other, sql, params);
        return v.isNull() ? QStringLiteral("<NULL>") : v.toString();
    }

    // A package of `type` for `recipient`, generated by the schema's rules in another
    // workstation's database after `sql` ran there, and written to a file as that
    // workstation writes it (its sent point moves): the first one carries no deletions,
    // each later one what changed since the one before.
    QByteArray generatedPackage(const kw::test::TestDatabase &db, const QStringList &sql,
                                const QString &type, qint64 recipient)
    {
        const QString file = tmp.file(QStringLiteral("package.zip"));
        {
            auto conn = db.connect();
            for (const QString &statement : sql)
                exec(*conn, statement);
        }
        dm.reset();
        {
            TDM workstation;
            db.configure(*workstation.DB);
            workstation.DB->open();
            TTolmarMailPackage out;
            out.SetPackageType(type);
            out.SetRecipient(recipient);
            out.GenerateFullPackage();
            EXPECT_EQ(out.ResultCode(), pprSuccess) << out.ResultString().toStdString();
            out.SavePackageToFile(file);
        }
        connectDM();
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    QByteArray wholesalerPackage(const kw::test::TestDatabase &db, const QStringList &sql)
    {
        return generatedPackage(db, sql, QStringLiteral("WR"), 1002);
    }

    static QStringList refusedRows(TTolmarMailPackage &p)
    {
        QStringList out;
        for (const TRefusedPackageRow &r : p.PackageStats().RefusedRows)
            out << r.Table + u':' +
                       (r.Reason == TRefusedPackageRow::NoKey ? QStringLiteral("#%1").arg(r.Row)
                                                              : r.Key);
        return out;
    }

    // The price lists and rows as "list:code:publisher" and "row:list:price", ordered
    // by id (the publisher "-" for the database's own).
    QString priceLists()
    {
        return text(QStringLiteral("select (select list(x, ' ') from (select h.id || ':' || "
                                   "coalesce(h.code, '') || ':' || "
                                   "coalesce(o.id_org, '-') x from prices_header h left join "
                                   "prices_header_org o on o.id = h.id "
                                   "order by h.id)) || ' / ' || (select list(x, ' ') from (select "
                                   "p.id || ':' || p.id_prices_header || "
                                   "':' || cast(p.price as numeric(18,2)) x from prices p order by "
                                   "p.id)) from rdb$database"));
    }

    TSubscriberTypes savedRole = stNONE;
};

// --- Each partner's own documents -----------------------------------------------------

// At the wholesaler: a pharmacy's package whose request, request rows or defect list
// rows carry the ids of another pharmacy's rows, or hang under another pharmacy's
// request (two databases sharing an id range, or a crafted package). Those rows are
// refused and named, nothing of them is stored, and the rest of the package is applied
// and acknowledged as usual.
TEST_F(PackageApplicationTest, RowsOfAnotherPharmacysDocumentsAreRefusedAndNamed)
{
    exec(*other,
         QStringLiteral(
             "insert into subscriber (id, name, tolmar_mail, subscriber_type, isenabled) values "
             "(1004, 'Аптека №4', 'apteka4@example.ru', 1, 1)"));
    exec(*other, QStringLiteral("insert into preq (id, code, id_org) values (500, 'З-1', 1002)"));
    for (int i = 1; i <= 3; ++i)
        exec(*other,
             QStringLiteral(
                 "insert into preq_rows (id, id_preq, quantity, price) values (?, 500, 2, 10)"),
             {500 + i});
    exec(*other,
         QStringLiteral(
             "insert into defect (id, id_org, name, quantity) values (700, 1002, 'Но-шпа', 5)"));
    const QString pharmacy1002 =
        QStringLiteral("select (select list(id || ':' || code || ':' || id_org) from preq where "
                       "id_org = 1002), (select list(id || ':' || "
                       "id_preq || ':' || quantity || ':' || price) from (select * from preq_rows "
                       "where id_preq = 500 "
                       "order by id)), (select list(id || ':' || id_org || ':' || name || ':' || "
                       "quantity) from defect "
                       "where id_org = 1002) from rdb$database");
    const QString before = text(pharmacy1002);

    auto preq = makeTable(
        {{"ID", ftLargeint, 0}, {"CODE", ftString, 50}, {"ID_ORG", ftLargeint, 0}},
        {{Variant(qint64(600)), Variant(QStringLiteral("З-4")), Variant(qint64(1001))},
         {Variant(qint64(500)), Variant(QStringLiteral("Подмена")), Variant(qint64(1001))}});
    auto rows =
        makeTable({{"ID", ftLargeint, 0},
                   {"ID_PREQ", ftLargeint, 0},
                   {"QUANTITY", ftFloat, 0},
                   {"PRICE", ftFloat, 0}},
                  {{Variant(qint64(601)), Variant(qint64(600)), Variant(7.0), Variant(1.0)},
                   {Variant(qint64(501)), Variant(qint64(600)), Variant(99.0), Variant(1.0)},
                   {Variant(qint64(602)), Variant(qint64(500)), Variant(99.0), Variant(1.0)}});
    auto defect = makeTable({{"ID", ftLargeint, 0},
                             {"ID_ORG", ftLargeint, 0},
                             {"NAME", ftString, 50},
                             {"QUANTITY", ftFloat, 0}},
                            {{Variant(qint64(800)), Variant(qint64(1001)),
                              Variant(QStringLiteral("Аспирин")), Variant(3.0)},
                             {Variant(qint64(700)), Variant(qint64(1001)),
                              Variant(QStringLiteral("Подмена")), Variant(99.0)}});
    auto p = incoming(QStringLiteral("RW"), 0, 100,
                      {{QStringLiteral("PREQ"), preq.get()},
                       {QStringLiteral("PREQ_ROWS"), rows.get()},
                       {QStringLiteral("DEFECT"), defect.get()}},
                      1004);
    p->ParsePackage();
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
    EXPECT_EQ(p->ResultCode(), pprSuccess);

    // Nothing of the other pharmacy's rows changed; the sender's own rows are stored.
    EXPECT_EQ(text(pharmacy1002), before);
    EXPECT_EQ(text(QStringLiteral("select list(id || ':' || id_org) from preq where id <> 500")),
              QStringLiteral("600:1004"));
    EXPECT_EQ(text(QStringLiteral("select list(id) from preq_rows where id_preq <> 500")),
              QStringLiteral("601"));
    EXPECT_EQ(text(QStringLiteral("select list(id || ':' || id_org) from defect where id <> 700")),
              QStringLiteral("800:1004"));

    // Named in the package's order: table and id.
    QStringList refused;
    for (const TRefusedPackageRow &r : p->PackageStats().RefusedRows)
        refused << r.Table + u':' + r.Key;
    EXPECT_EQ(refused,
              QStringList({QStringLiteral("PREQ:500"), QStringLiteral("PREQ_ROWS:501"),
                           QStringLiteral("PREQ_ROWS:602"), QStringLiteral("DEFECT:700")}));
    // The rest is acknowledged whole: the refused rows are refused for good.
    EXPECT_EQ(confirmedPoint(QStringLiteral("RW"), 1004).toInt64(), 100);
    ASSERT_NE(p->AnswerPackage(), nullptr);
    EXPECT_EQ(p->AnswerPackage()->PackageType(), QStringLiteral("RWA"));
    EXPECT_EQ(p->AnswerPackage()->CurrentSID(), 100);
    EXPECT_EQ(p->PackageStats().GetTableByName(QStringLiteral("PREQ_ROWS"))->CDSCount, 1);

    // The user is told with the sender, and so is the journal.
    SetMailJournalFileName(tmp.file(QStringLiteral("Mail/account_whs.log")));
    const auto closeJournal = qScopeGuard([] {
        MailThreadSafeLogger()->CloseLog();
        SetMailJournalFileName(QString());
    });
    TMultiParser parser;
    const QString info =
        parser.CheckPackageStats(p.get(), QStringLiteral("Аптека №4"), QStringLiteral("RW"), 0);
    EXPECT_TRUE(info.contains(QStringLiteral("Строки заявок - 1 новая запись.")))
        << info.toStdString();
    const QString lines = QStringLiteral("PREQ (Шапки заявок) - 1 запись, id: 500\r\n"
                                         "PREQ_ROWS (Строки заявок) - 2 записи, id: 501, 602\r\n"
                                         "DEFECT - 1 запись, id: 700");
    EXPECT_EQ(
        text(QStringLiteral("select msg from notify_logs where notify_log_type = 1")),
        QStringLiteral(
            "Пакет RW от Аптека №4 (1004): строки, относящиеся к документам других подписчиков, "
            "отклонены и не сохранены:\r\n") +
            lines);
    MailThreadSafeLogger()->CloseLog();
    QFile journal(tmp.file(QStringLiteral("Mail/account_whs.log")));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    const QString written = kw::fromWin1251(journal.readAll());
    EXPECT_TRUE(written.startsWith(u'!')) << written.toStdString();
    EXPECT_TRUE(written.contains(
        QStringLiteral("Пакет RW от Аптека №4 (1004): отклонены строки документов других "
                       "подписчиков: ") +
        QString(lines).replace(QStringLiteral("\r\n"), QStringLiteral("; "))))
        << written.toStdString();

    // The owner's own package still changes its own rows.
    auto own =
        makeTable({{"ID", ftLargeint, 0}, {"ID_PREQ", ftLargeint, 0}, {"QUANTITY", ftFloat, 0}},
                  {{Variant(qint64(501)), Variant(qint64(500)), Variant(4.0)}});
    auto mine = incoming(QStringLiteral("RW"), 0, 110, {{QStringLiteral("PREQ_ROWS"), own.get()}});
    mine->ParsePackage();
    ASSERT_TRUE(mine->Processed()) << mine->ResultString().toStdString();
    EXPECT_TRUE(mine->PackageStats().RefusedRows.isEmpty());
    EXPECT_EQ(text(QStringLiteral("select quantity from preq_rows where id = 501")),
              QStringLiteral("4"));
}

// At a pharmacy with two wholesalers: one wholesaler's package cannot change or delete
// the other's invoice, invoice rows or refusals (nor put rows under them); its own
// documents and its refusals of the requests made to it are taken.
TEST_F(PackageApplicationTest, AtThePharmacyAnotherWholesalersDocumentsAreRefused)
{
    AppSubscriberType = stRTL;
    exec(*other,
         QStringLiteral(
             "insert into subscriber (id, name, tolmar_mail, subscriber_type, isenabled) values "
             "(1005, 'Склад «Юг»', 'south@example.ru', 2, 1)"));
    exec(*other,
         QStringLiteral(
             "insert into invoice (id, id_org, number_doc, can_use) values (60, 1001, 'Н-60', 1)"));
    for (int id : {61, 62})
        exec(*other,
             QStringLiteral(
                 "insert into invoice_rows (id, id_invoice, price, quantity) values (?, 60, 5, 1)"),
             {id});
    // The pharmacy's requests: one to each wholesaler, each refused in part by it.
    exec(*other, QStringLiteral("insert into preq (id, id_org) values (90, 1001)"));
    exec(*other,
         QStringLiteral("insert into preq_rows (id, id_preq, quantity) values (91, 90, 3)"));
    exec(*other, QStringLiteral("insert into preq (id, id_org) values (95, 1005)"));
    exec(*other,
         QStringLiteral("insert into preq_rows (id, id_preq, quantity) values (96, 95, 3)"));
    exec(*other,
         QStringLiteral(
             "insert into reject (id, id_preq_rows, quantity, info) values (97, 91, 1, 'нет')"));
    const QString first =
        QStringLiteral("select (select list(id || ':' || id_org || ':' || number_doc) from invoice "
                       "where id = 60), (select list(id || "
                       "':' || id_invoice || ':' || quantity) from (select * from invoice_rows "
                       "where id in (61, 62) order by id)), "
                       "(select list(id || ':' || id_preq_rows || ':' || info) from reject where "
                       "id = 97) from rdb$database");
    const QString before = text(first);

    auto invoices = makeTable({{"ID", ftLargeint, 0},
                               {"ID_ORG", ftLargeint, 0},
                               {"NUMBER_DOC", ftString, 50},
                               {"CAN_USE", ftInteger, 0}},
                              {{Variant(qint64(60)), Variant(qint64(1002)),
                                Variant(QStringLiteral("Подмена")), Variant(1)},
                               {Variant(qint64(65)), Variant(qint64(1002)),
                                Variant(QStringLiteral("Н-65")), Variant(1)}});
    auto rows =
        makeTable({{"ID", ftLargeint, 0}, {"ID_INVOICE", ftLargeint, 0}, {"QUANTITY", ftFloat, 0}},
                  {{Variant(qint64(61)), Variant(qint64(65)), Variant(9.0)},
                   {Variant(qint64(66)), Variant(qint64(60)), Variant(9.0)},
                   {Variant(qint64(67)), Variant(qint64(65)), Variant(2.0)}});
    auto ids = [](std::initializer_list<qint64> list) {
        std::vector<QList<Variant>> out;
        for (qint64 id : list)
            out.push_back({Variant(id), Variant(id)});
        return makeTable({{"ID", ftLargeint, 0}, {"SID", ftLargeint, 0}}, out);
    };
    auto rowsDeleted = ids({62});
    auto invoicesDeleted = ids({60});
    auto refusalsDeleted = ids({97});
    auto refusals = makeTable(
        {{"ID", ftLargeint, 0},
         {"ID_PREQ_ROWS", ftLargeint, 0},
         {"QUANTITY", ftFloat, 0},
         {"INFO", ftString, 50}},
        {{Variant(qint64(97)), Variant(qint64(91)), Variant(3.0), Variant(QStringLiteral("чужой"))},
         {Variant(qint64(98)), Variant(qint64(96)), Variant(1.0), Variant(QStringLiteral("нет"))},
         {Variant(qint64(99)), Variant(qint64(91)), Variant(3.0),
          Variant(QStringLiteral("чужой"))}});
    const QByteArray bytes = packageBytes(QStringLiteral("WR"), 0, 100,
                                          {{QStringLiteral("INVOICE"), invoices.get()},
                                           {QStringLiteral("INVOICE_ROWS"), rows.get()},
                                           {QStringLiteral("INVOICE_ROWS_DEL"), rowsDeleted.get()},
                                           {QStringLiteral("INVOICE_DEL"), invoicesDeleted.get()},
                                           {QStringLiteral("REJECT"), refusals.get()},
                                           {QStringLiteral("REJECT_DEL"), refusalsDeleted.get()}},
                                          1005, 1002);
    exec(*other, QStringLiteral("update db_vars set my_id = 1002"));
    auto p = load(bytes);
    p->ParsePackage();
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();

    EXPECT_EQ(text(first), before);
    EXPECT_EQ(text(QStringLiteral("select list(id || ':' || id_org) from invoice where id <> 60")),
              QStringLiteral("65:1005"));
    EXPECT_EQ(text(QStringLiteral("select list(id) from invoice_rows where id_invoice = 65")),
              QStringLiteral("67"));
    EXPECT_EQ(
        text(QStringLiteral("select list(id || ':' || id_preq_rows) from reject where id <> 97")),
        QStringLiteral("98:96"));
    QStringList refused;
    for (const TRefusedPackageRow &r : p->PackageStats().RefusedRows)
        refused << r.Table + u':' + r.Key;
    EXPECT_EQ(refused,
              QStringList({QStringLiteral("INVOICE:60"), QStringLiteral("INVOICE_ROWS:61"),
                           QStringLiteral("INVOICE_ROWS:66"), QStringLiteral("INVOICE_ROWS_DEL:62"),
                           QStringLiteral("REJECT:97"), QStringLiteral("REJECT:99"),
                           QStringLiteral("REJECT_DEL:97")}));
    EXPECT_EQ(confirmedPoint(QStringLiteral("WR"), 1005).toInt64(), 100);

    // The wholesaler's own deletions go through, rows and all.
    auto mineDeleted = ids({65});
    const QByteArray deletion =
        packageBytes(QStringLiteral("WR"), 100, 120,
                     {{QStringLiteral("INVOICE_DEL"), mineDeleted.get()}}, 1005, 1002);
    exec(*other, QStringLiteral("update db_vars set my_id = 1002"));
    auto d = load(deletion);
    d->ParsePackage();
    ASSERT_TRUE(d->Processed()) << d->ResultString().toStdString();
    EXPECT_TRUE(d->PackageStats().RefusedRows.isEmpty());
    EXPECT_EQ(count(QStringLiteral("select count(*) from invoice where id = 65")), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from invoice_rows where id = 67")), 0);
    EXPECT_EQ(text(first), before);
}

// --- Each partner's own price lists ----------------------------------------------

// A pharmacy takes the price lists of two wholesalers whose databases share an id
// range. The second one's package carries a list, a price and a deleted price and list
// with the ids of the first one's: those rows are refused and named, and nothing of the
// first one's lists changes. Each wholesaler's own lists are stored as its own, and each
// goes on changing and deleting them.
TEST_F(PackageApplicationTest, TwoWholesalersFeedingOnePharmacyKeepTheirOwnPriceLists)
{
    AppSubscriberType = stRTL;
    exec(*other,
         QStringLiteral(
             "insert into subscriber (id, name, tolmar_mail, subscriber_type, isenabled) values "
             "(1005, 'Склад «Юг»', 'south@example.ru', 2, 1)"));
    exec(*other, QStringLiteral("update db_vars set my_id = 1002"));
    const auto own = [](qint64 id) {
        return QStringList{
            QStringLiteral("update db_vars set my_id = %1, db_version = 3").arg(id),
            QStringLiteral(
                "insert into subscriber (id, name, tolmar_mail, subscriber_type) values (1002, "
                "'Аптека №1', 'apteka1@example.ru', 1)")};
    };
    const auto apply = [](const QByteArray &bytes) {
        auto p = load(bytes);
        p->ParsePackage();
        EXPECT_TRUE(p->Processed()) << p->ResultString().toStdString();
        return p;
    };

    kw::test::TestDatabase north(tmp, QStringLiteral("north.fdb"));
    auto first = apply(wholesalerPackage(
        north,
        own(1001) +
            QStringList{
                QStringLiteral("insert into prices_header (id, code, can_use) values (900011, "
                               "'Север-1', 1)"),
                QStringLiteral("insert into prices_header (id, code, can_use) values (900013, "
                               "'Север-2', 1)"),
                QStringLiteral("insert into prices (id, id_prices_header, price) values (900111, "
                               "900011, 1.11)"),
                QStringLiteral("insert into prices (id, id_prices_header, price) values (900112, "
                               "900011, 2.22)")}));
    EXPECT_TRUE(first->PackageStats().RefusedRows.isEmpty());
    const QString northLists = QStringLiteral(
        "900011:Север-1:1001 900013:Север-2:1001 / 900111:900011:1.11 900112:900011:2.22");
    EXPECT_EQ(priceLists(), northLists);

    // The second wholesaler's package is a later one, so it carries its deletions.
    kw::test::TestDatabase south(tmp, QStringLiteral("south.fdb"));
    QStringList southSql = own(1005);
    southSql << QStringLiteral(
        "execute procedure save_package_sync_time ('WR', 1002, 0, 10, current_timestamp)");
    for (const char *sql : {
             "insert into prices_header (id, code, can_use) values (900011, 'ПОДМЕНА', 1)",
             "insert into prices (id, id_prices_header, price) values (900111, 900011, 0.01)",
             "insert into prices (id, id_prices_header, price) values (900112, 900011, 9.99)",
             "delete from prices where id = 900112",
             "insert into prices_header (id, code, can_use) values (900013, 'Юг-удаленный', 1)",
             "delete from prices_header where id = 900013",
             "insert into prices_header (id, code, can_use) values (900051, 'Юг-1', 1)",
             "insert into prices (id, id_prices_header, price) values (900151, 900051, 0.50)",
         })
        southSql << QString::fromUtf8(sql);
    setConfirmedPoint(QStringLiteral("WR"), 1005, 10);
    auto second = apply(wholesalerPackage(south, southSql));
    EXPECT_EQ(second->ResultCode(), pprSuccess);
    EXPECT_EQ(refusedRows(*second),
              QStringList({QStringLiteral("PRICES_HEADER:900011"), QStringLiteral("PRICES:900111"),
                           QStringLiteral("PRICES_DEL:900112"),
                           QStringLiteral("PRICES_HEADER_DEL:900013")}));
    EXPECT_EQ(priceLists(),
              QStringLiteral(
                  "900011:Север-1:1001 900013:Север-2:1001 900051:Юг-1:1005 / 900111:900011:1.11 "
                  "900112:900011:2.22 900151:900051:0.50"));
    // The rest is acknowledged; the user is told.
    EXPECT_EQ(confirmedPoint(QStringLiteral("WR"), 1005).toInt64(), second->CurrentSID());
    TMultiParser parser;
    parser.CheckPackageStats(second.get(), QStringLiteral("Склад «Юг»"), QStringLiteral("WR"), 0);
    const QString notice =
        text(QStringLiteral("select msg from notify_logs where notify_log_type = 1"));
    EXPECT_TRUE(notice.startsWith(
        QStringLiteral("Пакет WR от Склад «Юг» (1005): строки, относящиеся к документам "
                       "других подписчиков, отклонены и не сохранены:\r\nPRICES_HEADER")))
        << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("id: 900011"))) << notice.toStdString();

    // Each wholesaler changes and deletes its own.
    auto third = apply(wholesalerPackage(
        north, {QStringLiteral("update prices_header set code = 'Север-1а' where id = 900011"),
                QStringLiteral("update prices set price = 2.50 where id = 900112"),
                QStringLiteral("delete from prices where id = 900111"),
                QStringLiteral("delete from prices_header where id = 900013")}));
    EXPECT_EQ(refusedRows(*third), QStringList());
    auto fourth = apply(wholesalerPackage(
        south, {QStringLiteral("delete from prices where id = 900151"),
                QStringLiteral("update prices_header set code = 'Юг-1а' where id = "
                               "900051")}));
    EXPECT_EQ(refusedRows(*fourth), QStringList());
    EXPECT_EQ(priceLists(),
              QStringLiteral("900011:Север-1а:1001 900051:Юг-1а:1005 / 900112:900011:2.50"));
}

// A wholesaler that takes another wholesaler's "WR" packages (the exchange server lets
// it): that package cannot touch the wholesaler's own lists, nor put rows under them;
// its own list is stored as its publisher's.
TEST_F(PackageApplicationTest, AnotherWholesalersPackageCannotTouchTheOwnPriceLists)
{
    exec(*other,
         QStringLiteral("update mail_message_types set recipient = 'RW' where char_code = 'WR'"));
    exec(*other,
         QStringLiteral(
             "insert into subscriber (id, name, tolmar_mail, subscriber_type, isenabled) values "
             "(1005, 'Склад «Юг»', 'south@example.ru', 2, 1)"));
    exec(*other, QStringLiteral(
                     "insert into prices_header (id, code, can_use) values (900011, 'Свой', 1)"));
    exec(*other,
         QStringLiteral(
             "insert into prices (id, id_prices_header, price) values (900111, 900011, 1.11)"));
    const QString before = priceLists();
    EXPECT_EQ(before, QStringLiteral("900011:Свой:- / 900111:900011:1.11"));

    auto headers =
        makeTable({{"ID", ftLargeint, 0}, {"CODE", ftString, 50}, {"CAN_USE", ftInteger, 0}},
                  {{Variant(qint64(900011)), Variant(QStringLiteral("ПОДМЕНА")), Variant(1)},
                   {Variant(qint64(900051)), Variant(QStringLiteral("Юг-1")), Variant(1)}});
    auto prices = makeTable(
        {{"ID", ftLargeint, 0}, {"ID_PRICES_HEADER", ftLargeint, 0}, {"PRICE", ftFloat, 0}},
        {{Variant(qint64(900111)), Variant(qint64(900011)), Variant(0.01)},
         {Variant(qint64(900152)), Variant(qint64(900011)), Variant(0.02)},
         {Variant(qint64(900151)), Variant(qint64(900051)), Variant(0.5)},
         {Variant(qint64(900111)), Variant(qint64(900051)), Variant(0.03)}});
    auto deletedPrices = makeTable({{"ID", ftLargeint, 0}}, {{Variant(qint64(900111))}});
    auto deletedLists = makeTable({{"ID", ftLargeint, 0}}, {{Variant(qint64(900011))}});
    auto p = incoming(QStringLiteral("WR"), 0, 100,
                      {{QStringLiteral("PRICES_HEADER"), headers.get()},
                       {QStringLiteral("PRICES"), prices.get()},
                       {QStringLiteral("PRICES_DEL"), deletedPrices.get()},
                       {QStringLiteral("PRICES_HEADER_DEL"), deletedLists.get()}},
                      1005, 1001);
    p->ParsePackage();
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
    // The list, a changed row, a new row under the list, a row moved out of it, the
    // deleted row and the deleted list.
    EXPECT_EQ(refusedRows(*p),
              QStringList({QStringLiteral("PRICES_HEADER:900011"), QStringLiteral("PRICES:900111"),
                           QStringLiteral("PRICES:900152"), QStringLiteral("PRICES:900111"),
                           QStringLiteral("PRICES_DEL:900111"),
                           QStringLiteral("PRICES_HEADER_DEL:900011")}));
    EXPECT_EQ(
        priceLists(),
        QStringLiteral("900011:Свой:- 900051:Юг-1:1005 / 900111:900011:1.11 900151:900051:0.50"));
    // The wholesaler's user still edits its own list as before.
    exec(*other, QStringLiteral("update prices set price = 1.50 where id = 900111"));
    EXPECT_EQ(text(QStringLiteral(
                  "select '' || cast(price as numeric(18,2)) from prices where id = 900111")),
              QStringLiteral("1.50"));
}

// A pharmacy of two wholesalers holds lists whose publisher is not known (marked so by
// the upgrade). Neither a deletion nor a change of a price takes such a list: those
// rows are refused and named, and the list stays not known. The wholesaler whose
// package sends the list itself (its header) takes it, with the rows of that package;
// the user and the journal are told which lists changed hands. From then on the list
// is that wholesaler's alone; a list not known is never deleted by a package.
TEST_F(PackageApplicationTest, AListWhosePublisherIsNotKnownGoesToTheWholesalerThatSendsIt)
{
    AppSubscriberType = stRTL;
    exec(*other,
         QStringLiteral(
             "insert into subscriber (id, name, tolmar_mail, subscriber_type, isenabled) values "
             "(1005, 'Склад «Юг»', 'south@example.ru', 2, 1)"));
    exec(*other, QStringLiteral("update db_vars set my_id = 1002"));
    for (const char *sql : {
             "insert into prices_header (id, code, can_use) values (900011, 'Север-1', 1)",
             "insert into prices_header (id, code, can_use) values (900013, 'Север-2', 1)",
             "insert into prices (id, id_prices_header, price) values (900111, 900011, 1.11)",
             "insert into prices (id, id_prices_header, price) values (900112, 900011, 2.22)",
             "insert into prices_header_org (id, id_org) values (900011, -1)",
             "insert into prices_header_org (id, id_org) values (900013, -1)",
         })
        exec(*other, QString::fromUtf8(sql));
    SetMailJournalFileName(tmp.file(QStringLiteral("Mail/account_rtl.log")));
    const auto closeJournal = qScopeGuard([] {
        MailThreadSafeLogger()->CloseLog();
        SetMailJournalFileName(QString());
    });
    const auto headers = [](const QString &code) {
        return makeTable({{"ID", ftLargeint, 0}, {"CODE", ftString, 50}, {"CAN_USE", ftInteger, 0}},
                         {{Variant(qint64(900011)), Variant(code), Variant(1)}});
    };
    const auto prices = [](double price) {
        return makeTable({{"ID", ftLargeint, 0}, {"ID_PRICES_HEADER", ftLargeint, 0}, {"PRICE", ftFloat, 0}},
                         {{Variant(qint64(900111)), Variant(qint64(900011)), Variant(price)}});
    };
    const auto ids = [](qint64 id) { return makeTable({{"ID", ftLargeint, 0}}, {{Variant(id)}}); };
    const auto apply = [&](qint64 sender, qint64 last, qint64 current,
                           const std::vector<std::pair<QString, TClientDataSet *>> &tables) {
        auto p = incoming(QStringLiteral("WR"), last, current, tables, sender, 1002);
        exec(*other, QStringLiteral("update db_vars set my_id = 1002"));
        p->ParsePackage();
        EXPECT_TRUE(p->Processed()) << p->ResultString().toStdString();
        return p;
    };
    const QString before = QStringLiteral(
        "900011:Север-1:-1 900013:Север-2:-1 / 900111:900011:1.11 900112:900011:2.22");
    ASSERT_EQ(priceLists(), before);

    // A deletion and a change by the second wholesaler take nothing.
    auto changed = prices(0.01);
    auto deleted = ids(900112);
    auto deletedList = ids(900013);
    auto south = apply(1005, 0, 10,
                       {{QStringLiteral("PRICES"), changed.get()},
                        {QStringLiteral("PRICES_DEL"), deleted.get()},
                        {QStringLiteral("PRICES_HEADER_DEL"), deletedList.get()}});
    EXPECT_EQ(refusedRows(*south), QStringList({QStringLiteral("PRICES:900111"), QStringLiteral("PRICES_DEL:900112"),
                                                QStringLiteral("PRICES_HEADER_DEL:900013")}));
    EXPECT_TRUE(south->PackageStats().TakenPriceLists.isEmpty());
    EXPECT_EQ(priceLists(), before);

    // The first wholesaler sends the list itself and its changed price: the list is its.
    auto header = headers(QStringLiteral("Север-1а"));
    auto own = prices(9.99);
    auto north = apply(1001, 0, 20,
                       {{QStringLiteral("PRICES_HEADER"), header.get()}, {QStringLiteral("PRICES"), own.get()}});
    EXPECT_EQ(refusedRows(*north), QStringList());
    ASSERT_EQ(north->PackageStats().TakenPriceLists.size(), 1);
    EXPECT_EQ(north->PackageStats().TakenPriceListsText(), QStringLiteral("900011 «Север-1а»"));
    EXPECT_EQ(priceLists(), QStringLiteral("900011:Север-1а:1001 900013:Север-2:-1 / 900111:900011:9.99 "
                                           "900112:900011:2.22"));
    TMultiParser parser;
    parser.CheckPackageStats(north.get(), QStringLiteral("Склад"), QStringLiteral("WR"), 0);
    const QString notice = text(QStringLiteral("select msg from notify_logs where msg containing 'издатель'"));
    EXPECT_TRUE(notice.startsWith(QStringLiteral("Пакет WR от Склад (1001) прислал прайс-листы, издатель которых не "
                                                 "был известен, и они отданы этому поставщику: 900011 «Север-1а».")))
        << notice.toStdString();
    MailThreadSafeLogger()->CloseLog();
    QFile journal(tmp.file(QStringLiteral("Mail/account_rtl.log")));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    const QString written = kw::fromWin1251(journal.readAll());
    EXPECT_TRUE(written.startsWith(u'!')) << written.toStdString();
    EXPECT_TRUE(written.contains(QStringLiteral(
        "Пакет WR от Склад (1001): прайс-листы с неизвестным издателем отданы отправителю: 900011 «Север-1а»")))
        << written.toStdString();

    // Now it is that wholesaler's alone: the other's deletion is refused, its own goes through.
    auto southAgain = apply(1005, 10, 30, {{QStringLiteral("PRICES_DEL"), deleted.get()}});
    EXPECT_EQ(refusedRows(*southAgain), QStringList({QStringLiteral("PRICES_DEL:900112")}));
    auto northAgain = apply(1001, 20, 40, {{QStringLiteral("PRICES_DEL"), deleted.get()}});
    EXPECT_EQ(refusedRows(*northAgain), QStringList());
    EXPECT_TRUE(northAgain->PackageStats().TakenPriceLists.isEmpty());
    EXPECT_EQ(priceLists(), QStringLiteral("900011:Север-1а:1001 900013:Север-2:-1 / 900111:900011:9.99"));
}

// --- Admission -----------------------------------------------------------------

TEST_F(PackageApplicationTest, RefusedPackagesAreNotAppliedAndSayWhy)
{
    useRules({{10, QStringLiteral("T_ITEMS"), QStringLiteral("ID"), {}, {}, {}, {}}});
    setConfirmedPoint(QStringLiteral("RW"), 1002, 90);
    setConfirmedPoint(QStringLiteral("WR"), 1002, 50);
    struct Case
    {
        const char *what;
        const char *type;
        qint64 sender, recipient, last, current;
        TPackageProcessingResultErrorCode code;
        const char *text;  // the whole text, or its beginning when it ends with "..."
    };
    const Case cases[] = {
        {"another recipient", "RW", 1002, 1005, 90, 100, recNone, "Этот пакет не предназначен данному пользователю."},
        {"unknown type", "ZZ", 1002, 1001, 0, 100, recNone,
         "Неправильно указаны свойства пакета. Ошибка требует вмешательства службы поддержки."},
        {"unknown sender", "RW", 1009, 1001, 90, 100, recInvalidSubscriber,
         "Пакет от подписчика , который не найден в списке"},
        {"disabled sender", "RW", 1003, 1001, 0, 100, recInvalidSubscriber,
         "Пакет от подписчика Аптека закрытая, который в данный момент отключен."},
        {"wrong role", "WR", 1002, 1001, 0, 100, recNone,
         "Данные типы пользователей не могут посылать пакеты данного типа."},
        {"script from a subscriber", "DS", 1002, 1001, 0, 0, recNone,
         "Данные типы пользователей не могут посылать пакеты данного типа."},
        {"range upside down", "RW", 1002, 1001, 120, 110, recNone,
         "Конечная дата в указанном диапазоне (110) меньше начальной даты (120)."},
        {"gap", "RW", 1002, 1001, 100, 130, recMissInterval, "В пакете пропущен временной интервал с 90 до 100."},
        {"repeat", "RW", 1002, 1001, 80, 90, recDoublePoint, "Устаревший пакет (90). Сейчас зарегистрирована точка 90."},
        {"older than the point", "RW", 1002, 1001, 0, 60, recDoublePoint, "Устаревший пакет (..."},
        {"acknowledged already", "WRA", 1002, 1001, 0, 40, recDoublePoint,
         "Подтверждение  с точкой 40  уже было. Сейчас зарегистрирована точка 50."},
    };
    auto rows = itemRows(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto p = incoming(QString::fromUtf8(c.type), c.last, c.current, {{QStringLiteral("T_ITEMS"), rows.get()}},
                          c.sender, c.recipient);
        EXPECT_FALSE(p->CheckIncomingPackage());
        p->ParsePackage();
        EXPECT_FALSE(p->Processed());
        EXPECT_EQ(p->ResultCode(), pprError);
        EXPECT_EQ(p->ResultErrorCode(), c.code);
        const QString expected = QString::fromUtf8(c.text);
        if (expected.endsWith(QLatin1String("...")))
            EXPECT_TRUE(p->ResultString().startsWith(expected.chopped(3))) << p->ResultString().toStdString();
        else
            EXPECT_EQ(p->ResultString(), expected);
        EXPECT_EQ(p->AnswerPackage(), nullptr);
        EXPECT_EQ(count(QStringLiteral("select count(*) from T_ITEMS")), 0);
    }
    EXPECT_EQ(confirmedPoint(QStringLiteral("RW"), 1002).toInt64(), 90);
}

TEST_F(PackageApplicationTest, PackageFromMailMustComeFromTheSendersAddress)
{
    useRules({{10, QStringLiteral("T_ITEMS"), QStringLiteral("ID"), {}, {}, {}, {}}});
    auto rows = itemRows(1);
    const QByteArray bytes = packageBytes(QStringLiteral("RW"), 0, 10, {{QStringLiteral("T_ITEMS"), rows.get()}});
    struct Case
    {
        const char *from;
        bool accepted;
    };
    const Case cases[] = {
        {"evil@example.ru", false},
        {"", false},
        {"apteka1@example.ru.evil.example", false},
        {" APTEKA1@Example.RU ", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        exec(*other, QStringLiteral("delete from sync"));
        TTolmarMessage msg;
        msg.From = {TkwMailAddress{QStringLiteral("Аптека"), QString::fromUtf8(c.from), {}, {}}};
        {
            auto p = load(bytes);
            p->SavePackageToMessage(msg);
        }
        TTolmarMailPackage p;
        p.LoadFromMessage(msg);
        EXPECT_TRUE(p.LoadedFromMessage());
        p.ParsePackage();
        EXPECT_EQ(p.Processed(), c.accepted) << p.ResultString().toStdString();
        if (!c.accepted) {
            EXPECT_EQ(p.ResultErrorCode(), recNone);
            EXPECT_EQ(p.ResultString(),
                      QStringLiteral("Адрес отправителя письма не совпадает с адресом подписчика в системе Kavit."));
            EXPECT_EQ(count(QStringLiteral("select count(*) from T_ITEMS")), 0);
        } else {
            EXPECT_EQ(count(QStringLiteral("select count(*) from T_ITEMS")), 1);
        }
    }
    // The same package read from a file is not a message: no address to compare.
    exec(*other, QStringLiteral("delete from sync"));
    auto fromFile = load(bytes);
    EXPECT_FALSE(fromFile->LoadedFromMessage());
    fromFile->ParsePackage();
    EXPECT_TRUE(fromFile->Processed()) << fromFile->ResultString().toStdString();
}

TEST_F(PackageApplicationTest, ServerPackagesAreCheckedAgainstTheMainAddress)
{
    // An information package from the exchange server (sender 0) by mail.
    exec(*other, QStringLiteral("update db_vars set main_address = 'Server@Kavit.example'"));
    const QByteArray bytes = packageBytes(QStringLiteral("A"), 0, 0, {}, 0, 1001);
    for (const auto &[from, accepted] : {std::pair{"server@kavit.example", true}, std::pair{"x@kavit.example", false}}) {
        SCOPED_TRACE(from);
        TTolmarMessage msg;
        msg.From = {TkwMailAddress{QString(), QString::fromUtf8(from), {}, {}}};
        load(bytes)->SavePackageToMessage(msg);
        TTolmarMailPackage p;
        p.LoadFromMessage(msg);
        EXPECT_EQ(p.CheckIncomingPackage(), accepted) << p.ResultString().toStdString();
    }
}

// --- Data packages -------------------------------------------------------------

TEST_F(PackageApplicationTest, RowsAreUpsertedByTheFirstFieldAndAcknowledged)
{
    useRules({
        {5, QStringLiteral("T_CHILD"), QStringLiteral("ID"), {}, {}, {}, {}},  // no entry in the package: skipped
        {10, QStringLiteral("t_items"), {}, {}, {}, {}, {}},
        {20, {}, {}, {}, {}, {}, QStringLiteral("update T_PARENT set NAME = 'от ' || :id_org_from where ID = 1")},
    });
    exec(*other, QStringLiteral("insert into T_ITEMS (ID, NAME, NOTE) values (2, 'старое', 'старое')"));
    exec(*other, QStringLiteral("insert into T_PARENT (ID, NAME) values (1, 'никто')"));
    auto rows = itemRows(3);
    auto p = incoming(QStringLiteral("RW"), 0, 700, {{QStringLiteral("T_ITEMS"), rows.get()}});
    QList<int> percents;
    QStringList texts;
    p->OnGetPercentPackage = [&](int v) { percents << v; };
    p->OnGetAdvancedTextPackage = [&](const QString &v) { texts << v; };
    p->ParsePackage();
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
    EXPECT_EQ(p->ResultCode(), pprSuccess);
    EXPECT_EQ(p->ResultErrorCode(), recNone);

    EXPECT_EQ(count(QStringLiteral("select count(*) from T_ITEMS")), 3);
    EXPECT_EQ(text(QStringLiteral("select NAME from T_ITEMS where ID = 2")), QStringLiteral("Товар2"));
    EXPECT_EQ(text(QStringLiteral("select NOTE from T_ITEMS where ID = 2")), QStringLiteral("старое"));
    EXPECT_EQ(text(QStringLiteral("select list(STID || '/' || NOCHK || '/' || DBUSER) from (select distinct STID, "
                                  "NOCHK, DBUSER from T_ITEMS)")),
              QStringLiteral("1002/1/NULL"));
    EXPECT_EQ(text(QStringLiteral("select NAME from T_PARENT where ID = 1")), QStringLiteral("от 1002"));
    EXPECT_EQ(percents, QList<int>({0, 33, 66, 100}));
    EXPECT_EQ(texts, QStringList({QStringLiteral("0%"), QStringLiteral("33%"), QStringLiteral("67%")}));

    EXPECT_EQ(confirmedPoint(QStringLiteral("RW"), 1002).toInt64(), 700);
    TTolmarMailPackage *answer = p->AnswerPackage();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->PackageType(), QStringLiteral("RWA"));
    EXPECT_EQ(answer->Recipient(), 1002);
    EXPECT_EQ(answer->CurrentSID(), 700);
    // A header alone: generated, with nothing but the point in it.
    EXPECT_NE(answer->ResultCode(), pprError) << answer->ResultString().toStdString();

    ASSERT_EQ(p->PackageStats().Tables.size(), 1u);
    EXPECT_EQ(p->PackageStats().Tables[0]->TableName, QStringLiteral("T_ITEMS"));
    EXPECT_EQ(p->PackageStats().Tables[0]->CDSCount, 3);

    // The same package again is a repeat and changes nothing.
    auto again = incoming(QStringLiteral("RW"), 0, 700, {{QStringLiteral("T_ITEMS"), rows.get()}});
    again->ParsePackage();
    EXPECT_EQ(again->ResultErrorCode(), recDoublePoint);
}

// Tables the receiver has no rule for: what has rules is applied, the rest is named
// with its rows and held back from the change number before its first row (from the
// package's start when the rows carry none or cannot be read); the acknowledgement
// stops there, the receiver's own point does not.
TEST_F(PackageApplicationTest, TablesWithoutARuleAreNamedAndHoldTheAcknowledgementBack)
{
    useRules({{10, QStringLiteral("T_ITEMS"), QStringLiteral("ID"), {}, {}, {}, {}}});
    const auto numbered = [](const std::vector<qint64> &sids) {
        std::vector<QList<Variant>> rows;
        for (qint64 sid : sids)
            rows.push_back({Variant(sid), Variant(QStringLiteral("строка")), Variant(sid)});
        return makeTable({{"ID", ftLargeint, 0}, {"NAME", ftString, 50}, {"SID", ftLargeint, 0}}, rows);
    };
    auto inRange = numbered({130, 121, 180});
    auto beforeRange = numbered({150, 5});
    auto empty = numbered({});
    auto plain = itemRows(2);
    struct Case
    {
        const char *what;
        TClientDataSet *extra;  // nullptr: an entry that is no table
        int rows;               // -1: not readable; 0: nothing is held
        qint64 held;
    };
    const Case cases[] = {
        {"rows with change numbers", inRange.get(), 3, 120},
        {"a change number before the package's range", beforeRange.get(), 2, 100},
        {"rows without change numbers", plain.get(), 2, 100},
        {"an entry that is no table", nullptr, -1, 100},
        {"a table without rows", empty.get(), 0, -1},
    };
    auto items = itemRows(3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        exec(*other, QStringLiteral("delete from sync"));
        exec(*other, QStringLiteral("delete from T_ITEMS"));
        setConfirmedPoint(QStringLiteral("RW"), 1002, 100);
        std::vector<std::pair<QString, TClientDataSet *>> tables{{QStringLiteral("T_ITEMS"), items.get()}};
        if (c.extra)
            tables.emplace_back(QStringLiteral("REJECT"), c.extra);
        auto p = incoming(QStringLiteral("RW"), 100, 200, tables);
        if (!c.extra) {
            auto junk = std::make_unique<TZipStream>(QStringLiteral("REJECT.cds"));
            junk->open(QIODevice::ReadWrite);
            junk->write("no table here");
            junk->seek(0);
            p->StreamList().push_back(std::move(junk));
        }
        p->ParsePackage();
        ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
        EXPECT_EQ(count(QStringLiteral("select count(*) from T_ITEMS")), 3);
        EXPECT_EQ(count(QStringLiteral("select count(*) from REJECT")), 0);
        EXPECT_EQ(confirmedPoint(QStringLiteral("RW"), 1002).toInt64(), 200);
        EXPECT_EQ(p->HeldSID(), c.held);
        ASSERT_NE(p->AnswerPackage(), nullptr);
        EXPECT_EQ(p->AnswerPackage()->CurrentSID(), c.held < 0 ? 200 : c.held);
        EXPECT_LE(p->AnswerPackage()->LastSID(), p->AnswerPackage()->CurrentSID());
        if (c.rows == 0) {
            EXPECT_TRUE(p->DroppedTables().isEmpty());
            EXPECT_EQ(text(QStringLiteral("select held_sid from sync where package_type = 'RW'")),
                      QStringLiteral("<NULL>"));
            continue;
        }
        ASSERT_EQ(p->DroppedTables().size(), 1);
        EXPECT_EQ(p->DroppedTables()[0].TableName, QStringLiteral("REJECT"));
        EXPECT_EQ(p->DroppedTables()[0].Rows, c.rows);
        // Written with the point, in a transaction of their own here.
        EXPECT_EQ(text(QStringLiteral("select held_sid || ':' || held_tables from sync where package_type = 'RW'")),
                  QStringLiteral("%1:REJECT").arg(c.held));
        // The user is told which table stayed out and how many rows it had.
        TMultiParser parser;
        parser.CheckPackageStats(p.get(), QStringLiteral("Аптека №1"), QStringLiteral("RW"), 0);
        EXPECT_EQ(count(QStringLiteral("select count(*) from notify_logs where notify_log_type = 1 and msg "
                                       "containing ?"),
                        {c.rows < 0 ? QStringLiteral("REJECT (Отказы по заявкам) - не читается как таблица")
                                    : QStringLiteral("REJECT (Отказы по заявкам) - %1 записи").arg(c.rows)}),
                  1);
        exec(*other, QStringLiteral("delete from notify_logs"));
    }
    MailThreadSafeLogger()->CloseLog();
}

// Held data of two packages: the lower point and the tables of both.
TEST_F(PackageApplicationTest, HeldDataOfSeveralPackagesIsMerged)
{
    useRules({{10, QStringLiteral("T_ITEMS"), QStringLiteral("ID"), {}, {}, {}, {}}});
    const auto numbered = [](qint64 sid) {
        return makeTable({{"ID", ftLargeint, 0}, {"SID", ftLargeint, 0}}, {{Variant(sid), Variant(sid)}});
    };
    auto items = itemRows(1);
    auto first = numbered(150);
    auto second = numbered(220);
    struct Step
    {
        qint64 last, current;
        const char *table;
        TClientDataSet *rows;
        const char *held;
        qint64 acknowledged;
    };
    const Step steps[] = {
        {100, 200, "T_PARENT", first.get(), "149:T_PARENT", 149},
        {200, 250, "T_CHILD", second.get(), "149:T_CHILD\r\nT_PARENT", 149},
        {250, 300, nullptr, nullptr, "149:T_CHILD\r\nT_PARENT", 149},
    };
    setConfirmedPoint(QStringLiteral("RW"), 1002, 100);
    for (const Step &st : steps) {
        SCOPED_TRACE(st.current);
        std::vector<std::pair<QString, TClientDataSet *>> tables{{QStringLiteral("T_ITEMS"), items.get()}};
        if (st.table)
            tables.emplace_back(QString::fromLatin1(st.table), st.rows);
        auto p = incoming(QStringLiteral("RW"), st.last, st.current, tables);
        kw::fb::Transaction tr(dm->DB, apptest::writeWords());
        p->ParsePackage(&tr);
        ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
        tr.commit();
        EXPECT_EQ(text(QStringLiteral("select held_sid || ':' || held_tables from sync where package_type = 'RW'")),
                  QString::fromUtf8(st.held));
        EXPECT_EQ(p->AnswerPackage()->CurrentSID(), st.acknowledged);
        EXPECT_EQ(confirmedPoint(QStringLiteral("RW"), 1002).toInt64(), st.current);
    }
}

TEST_F(PackageApplicationTest, ReplacedAndComputedFieldsAndProcedures)
{
    useRules({
        {10, QStringLiteral("T_ITEMS"), QStringLiteral("ID"), QStringLiteral("TITLE =NAME\r\nnote  =\r\nCODE="),
         QStringLiteral("NAME = upper(:TITLE)"), {}, {}},
        {20, QStringLiteral("T_ITEMS_UI"), {}, {}, {}, {}, {}},
    });
    exec(*other, QStringLiteral("insert into T_ITEMS (ID, NAME, NOTE) values (1, 'старое', 'своё')"));
    auto items = makeTable({{"ID", ftLargeint, 0}, {"TITLE", ftString, 50}, {"NOTE", ftString, 50}, {"CODE", ftString, 9}},
                           {{Variant(qint64(1)), Variant(QStringLiteral("аспирин")), Variant(QStringLiteral("чужое")),
                             Variant(QStringLiteral("x"))},
                            {Variant(qint64(2)), Variant(QStringLiteral("анальгин")), Variant(QStringLiteral("чужое")),
                             Variant(QStringLiteral("y"))}});
    auto proc = makeTable({{"ID", ftLargeint, 0}, {"NAME", ftString, 50}, {"EXTRA", ftString, 5}},
                          {{Variant(qint64(3)), Variant(QStringLiteral("цитрамон")), Variant(QStringLiteral("z"))}});
    auto p = incoming(QStringLiteral("RW"), 0, 10,
                      {{QStringLiteral("T_ITEMS"), items.get()}, {QStringLiteral("T_ITEMS_UI"), proc.get()}});
    p->ParsePackage();
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
    EXPECT_EQ(text(QStringLiteral("select NAME || '|' || coalesce(NOTE, '-') from T_ITEMS where ID = 1")),
              QStringLiteral("АСПИРИН|своё"));
    EXPECT_EQ(text(QStringLiteral("select NAME || '|' || coalesce(NOTE, '-') from T_ITEMS where ID = 2")),
              QStringLiteral("АНАЛЬГИН|-"));
    EXPECT_EQ(text(QStringLiteral("select NAME || '|' || NOTE || '|' || STID from T_ITEMS where ID = 3")),
              QStringLiteral("цитрамон|процедура|1002"));
    // Both rules count as the one table T_ITEMS.
    ASSERT_EQ(p->PackageStats().Tables.size(), 1u);
    EXPECT_EQ(p->PackageStats().Tables[0]->CDSCount, 1);
}

TEST_F(PackageApplicationTest, ColumnNamesThatAreNoColumnsRefuseThePackage)
{
    useRules({
        {10, QStringLiteral("T_PARENT"), QStringLiteral("ID"), {}, {}, {}, {}},
        {20, QStringLiteral("T_ITEMS"), {}, {}, {}, {}, {}},
    });
    auto parents = makeTable({{"ID", ftLargeint, 0}, {"NAME", ftString, 50}},
                             {{Variant(qint64(1)), Variant(QStringLiteral("первый"))}});
    struct Case
    {
        const char *field;
        bool first;  // the name is the table's first field (and so its key)
    };
    const Case cases[] = {{"NAME\" = 'x'; --", false}, {"NOPE", false}, {"x\" = 1 or \"ID", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        const QString field = QString::fromUtf8(c.field);
        auto items = c.first ? makeTable({{c.field, ftString, 20}, {"ID", ftLargeint, 0}},
                                         {{Variant(QStringLiteral("a")), Variant(qint64(5))}})
                             : makeTable({{"ID", ftLargeint, 0}, {c.field, ftString, 20}},
                                         {{Variant(qint64(5)), Variant(QStringLiteral("a"))}});
        auto p = incoming(QStringLiteral("RW"), 0, 10,
                          {{QStringLiteral("T_PARENT"), parents.get()}, {QStringLiteral("T_ITEMS"), items.get()}});
        p->ParsePackage();
        EXPECT_FALSE(p->Processed());
        EXPECT_EQ(p->ResultCode(), pprError);
        EXPECT_TRUE(p->ResultString().startsWith(QStringLiteral("Поле ") + field +
                                                 QStringLiteral(" пакета не найдено в таблице T_ITEMS.")))
            << p->ResultString().toStdString();
        EXPECT_EQ(count(QStringLiteral("select count(*) from T_PARENT")), 0);
        EXPECT_EQ(count(QStringLiteral("select count(*) from T_ITEMS")), 0);
        ASSERT_NE(p->AnswerPackage(), nullptr);
        EXPECT_EQ(p->AnswerPackage()->PackageType(), QStringLiteral("ERR"));
        EXPECT_EQ(p->AnswerPackage()->Recipient(), 1002);
        EXPECT_TRUE(p->AnswerPackage()->PackageText().contains(QStringLiteral("пакета не найдено")));
        EXPECT_TRUE(confirmedPoint(QStringLiteral("RW"), 1002).isNull());
    }
}

TEST_F(PackageApplicationTest, ValuesThatDoNotConvertEndInAnErrorAnswer)
{
    useRules({{10, QStringLiteral("T_ITEMS"), QStringLiteral("ID"), {}, {}, {}, {}}});
    auto items = makeTable({{"ID", ftString, 20}, {"NAME", ftString, 20}},
                           {{Variant(QStringLiteral("7")), Variant(QStringLiteral("ok"))},
                            {Variant(QStringLiteral("не число")), Variant(QStringLiteral("bad"))}});
    auto p = incoming(QStringLiteral("RW"), 0, 10, {{QStringLiteral("T_ITEMS"), items.get()}});
    p->ParsePackage();
    EXPECT_FALSE(p->Processed());
    EXPECT_EQ(p->ResultCode(), pprError);
    const QString result = p->ResultString();
    EXPECT_TRUE(result.contains(QStringLiteral(" Значения таблиц: \rТаблица T_ITEMS:\rID = не число\rNAME = bad\r")))
        << result.toStdString();
    EXPECT_TRUE(result.contains(QStringLiteral("\rЗапрос чтения: \rselect \"ID\" from \r\nT_ITEMS where \r\n\"ID\" = "
                                               "\r\n:ID\r\n")))
        << result.toStdString();
    ASSERT_NE(p->AnswerPackage(), nullptr);
    EXPECT_EQ(p->AnswerPackage()->PackageType(), QStringLiteral("ERR"));
    // Nothing of the failed package stays, not even the row before the failure.
    EXPECT_EQ(count(QStringLiteral("select count(*) from T_ITEMS")), 0);
}

TEST_F(PackageApplicationTest, RowsAndPointAreCommittedInOneTransaction)
{
    useRules({{10, QStringLiteral("T_ITEMS"), QStringLiteral("ID"), {}, {}, {}, {}},
              {20, QStringLiteral("T_PARENT"), QStringLiteral("ID"), {}, {}, {}, {}}});
    auto rows = itemRows(301);
    auto parents = makeTable({{"ID", ftLargeint, 0}, {"NAME", ftString, 50}},
                             {{Variant(qint64(1)), Variant(QStringLiteral("один"))}});
    auto p = incoming(
        QStringLiteral("RW"), 0, 10,
        {{QStringLiteral("T_ITEMS"), rows.get()}, {QStringLiteral("T_PARENT"), parents.get()}});
    p->ParsePackage();
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
    // Read through a second attachment: every row is committed, by one transaction.
    EXPECT_EQ(count(QStringLiteral("select count(*) from T_ITEMS")), 301);
    EXPECT_EQ(count(QStringLiteral("select count(distinct TRN) from T_ITEMS")), 1);
    EXPECT_EQ(confirmedPoint(QStringLiteral("RW"), 1002).toInt64(), 10);
}

// A request-row package with a row without its id and a row without its request fails
// at the second row, every time it is applied: nothing of it stays, in a transaction of
// its own or in its caller's (which keeps what it wrote itself), and the row without
// its id is refused and named, never inserted under a fresh id.
TEST_F(PackageApplicationTest, AFailedPackageLeavesNothingHoweverOftenItIsApplied)
{
    exec(*other, QStringLiteral("insert into preq (id, code, id_org) values (500, 'З-1', 1002)"));
    const QString rowsNow = QStringLiteral("select count(*) from preq_rows");
    auto rows =
        makeTable({{"ID", ftLargeint, 0}, {"ID_PREQ", ftLargeint, 0}, {"QUANTITY", ftFloat, 0}},
                  {{Variant::null(), Variant(qint64(500)), Variant(1.0)},
                   {Variant(qint64(502)), Variant::null(), Variant(2.0)}});
    const QByteArray bytes =
        packageBytes(QStringLiteral("RW"), 0, 40, {{QStringLiteral("PREQ_ROWS"), rows.get()}});
    for (const bool callers : {false, true}) {
        for (int attempt = 1; attempt <= 3; ++attempt) {
            SCOPED_TRACE(testing::Message()
                         << (callers ? "caller's transaction" : "own transaction") << ", attempt "
                         << attempt);
            auto p = load(bytes);
            kw::fb::Transaction tr(dm->DB, apptest::writeWords());
            if (callers) {
                tr.start();
                kw::fb::Query q(dm->DB, &tr);
                q.setSQL(QStringLiteral(
                    "insert into notify_logs (notify_log_type, msg) values (0, 'до пакета')"));
                q.execQuery();
            }
            p->ParsePackage(callers ? &tr : nullptr);
            EXPECT_FALSE(p->Processed());
            EXPECT_EQ(p->ResultCode(), pprError);
            EXPECT_TRUE(p->ResultString().startsWith(
                QStringLiteral("Не заполнено обязательное поле ID_PREQ таблицы PREQ_ROWS.")))
                << p->ResultString().toStdString();
            ASSERT_NE(p->AnswerPackage(), nullptr);
            EXPECT_EQ(p->AnswerPackage()->PackageType(), QStringLiteral("ERR"));
            EXPECT_EQ(refusedRows(*p), QStringList{QStringLiteral("PREQ_ROWS:#1")});
            if (callers) {
                // The caller's transaction goes on without the package's sender.
                kw::fb::Query q(dm->DB, &tr);
                q.setSQL(QStringLiteral(
                    "select rdb$get_context('USER_TRANSACTION', 'STID') from rdb$database"));
                q.execQuery();
                EXPECT_TRUE(q.isNull(0));
                q.close();
                tr.commit();
            }
            EXPECT_EQ(count(rowsNow), 0);
            EXPECT_TRUE(confirmedPoint(QStringLiteral("RW"), 1002).isNull());
        }
    }
    EXPECT_EQ(count(QStringLiteral("select count(*) from notify_logs where msg = 'до пакета'")), 3);

    // Without the row that fails, the package is applied and the row without its id
    // is named.
    auto good =
        makeTable({{"ID", ftLargeint, 0}, {"ID_PREQ", ftLargeint, 0}, {"QUANTITY", ftFloat, 0}},
                  {{Variant(qint64(501)), Variant(qint64(500)), Variant(3.0)},
                   {Variant::null(), Variant(qint64(500)), Variant(4.0)}});
    auto p = incoming(QStringLiteral("RW"), 0, 40, {{QStringLiteral("PREQ_ROWS"), good.get()}});
    p->ParsePackage();
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
    EXPECT_EQ(
        text(QStringLiteral("select list(id || ':' || cast(quantity as integer)) from preq_rows")),
        QStringLiteral("501:3"));
    EXPECT_EQ(refusedRows(*p), QStringList{QStringLiteral("PREQ_ROWS:#2")});
    EXPECT_EQ(p->PackageStats().GetTableByName(QStringLiteral("PREQ_ROWS"))->CDSCount, 1);
    TMultiParser parser;
    parser.CheckPackageStats(p.get(), QStringLiteral("Аптека №1"), QStringLiteral("RW"), 0);
    EXPECT_EQ(
        text(QStringLiteral("select msg from notify_logs where notify_log_type = 1")),
        QStringLiteral(
            "Пакет RW от Аптека №1 (1002): строки без значения ключа отклонены и не сохранены:\r\n"
            "PREQ_ROWS (Строки заявок) - 1 запись без значения ключа ID, строки пакета: 2"));
}

TEST_F(PackageApplicationTest, PackageStoppedHalfWayIsAppliedAgainAsOnce)
{
    useRules({
        {10, QStringLiteral("T_PARENT"), QStringLiteral("ID"), {}, {}, {}, {}},
        {20, {}, {}, {}, {}, {}, QStringLiteral("execute procedure T_STOP")},
        {30, QStringLiteral("T_ITEMS"), QStringLiteral("ID"), {}, {}, {}, {}},
    });
    exec(*other, QStringLiteral("insert into T_SWITCH (ID) values (1)"));
    auto parents = makeTable({{"ID", ftLargeint, 0}, {"NAME", ftString, 50}},
                             {{Variant(qint64(1)), Variant(QStringLiteral("один"))},
                              {Variant(qint64(2)), Variant(QStringLiteral("два"))}});
    auto items = itemRows(4);
    const QByteArray bytes = packageBytes(QStringLiteral("RW"), 0, 55,
                                          {{QStringLiteral("T_PARENT"), parents.get()},
                                           {QStringLiteral("T_ITEMS"), items.get()}});
    auto first = load(bytes);
    first->ParsePackage();
    EXPECT_FALSE(first->Processed());
    EXPECT_TRUE(first->ResultString().contains(QStringLiteral("Применение остановлено"))) << first->ResultString().toStdString();
    EXPECT_TRUE(first->ResultString().contains(QStringLiteral("\r [При выполнении SQL]\r\r Значения таблиц: ")))
        << first->ResultString().toStdString();
    ASSERT_NE(first->AnswerPackage(), nullptr);
    EXPECT_EQ(first->AnswerPackage()->PackageType(), QStringLiteral("ERR"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from T_PARENT")), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from T_ITEMS")), 0);
    EXPECT_TRUE(confirmedPoint(QStringLiteral("RW"), 1002).isNull());

    exec(*other, QStringLiteral("delete from T_SWITCH"));
    auto second = load(bytes);
    second->ParsePackage();
    ASSERT_TRUE(second->Processed()) << second->ResultString().toStdString();
    EXPECT_EQ(count(QStringLiteral("select count(*) from T_PARENT")), 2);
    EXPECT_EQ(count(QStringLiteral("select count(*) from T_ITEMS")), 4);
    EXPECT_EQ(confirmedPoint(QStringLiteral("RW"), 1002).toInt64(), 55);
}

TEST_F(PackageApplicationTest, DeletingAReferencedRow)
{
    struct Case
    {
        const char *flag;
        bool processed;
    };
    for (const Case &c : {Case{"DELETED = 1", true}, Case{"", false}}) {
        SCOPED_TRACE(c.flag);
        exec(*other, QStringLiteral("delete from T_CHILD"));
        exec(*other, QStringLiteral("delete from T_PARENT"));
        exec(*other, QStringLiteral("delete from sync"));
        exec(*other, QStringLiteral("insert into T_PARENT (ID, NAME) values (1, 'нужен')"));
        exec(*other, QStringLiteral("insert into T_PARENT (ID, NAME) values (2, 'лишний')"));
        exec(*other, QStringLiteral("insert into T_CHILD (ID, ID_PARENT) values (10, 1)"));
        useRules({{10, QStringLiteral("T_PARENT_DEL"), QStringLiteral("ID"), {}, {}, QString::fromUtf8(c.flag), {}}});
        auto deleted = makeTable({{"ID", ftLargeint, 0}}, {{Variant(qint64(1))}, {Variant(qint64(2))}});
        auto p = incoming(QStringLiteral("RW"), 0, 10, {{QStringLiteral("T_PARENT_DEL"), deleted.get()}});
        p->ParsePackage();
        EXPECT_EQ(p->Processed(), c.processed) << p->ResultString().toStdString();
        ASSERT_NE(p->AnswerPackage(), nullptr);
        EXPECT_EQ(p->AnswerPackage()->Recipient(), 1002);
        if (c.processed) {
            EXPECT_EQ(text(QStringLiteral("select list(ID || ':' || DELETED) from T_PARENT")), QStringLiteral("1:1"));
            EXPECT_EQ(p->AnswerPackage()->PackageType(), QStringLiteral("RWA"));
        } else {
            EXPECT_TRUE(p->ResultString().contains(QStringLiteral("\r [При удалении]\r\r"))) << p->ResultString().toStdString();
            EXPECT_TRUE(p->ResultString().contains(QStringLiteral("\rЗапрос обновления/удаления: \rdelete from T_PARENT "
                                                                  "where \"ID\" = :ID")))
                << p->ResultString().toStdString();
            EXPECT_EQ(p->AnswerPackage()->PackageType(), QStringLiteral("ERR"));
            EXPECT_EQ(count(QStringLiteral("select count(*) from T_PARENT")), 2);
        }
    }
}

TEST_F(PackageApplicationTest, PointIsWrittenInTheCallersTransaction)
{
    useRules({{10, QStringLiteral("T_ITEMS"), QStringLiteral("ID"), {}, {}, {}, {}}});
    auto rows = itemRows(2);
    auto p = incoming(QStringLiteral("RW"), 0, 77, {{QStringLiteral("T_ITEMS"), rows.get()}});
    kw::fb::Transaction tr(dm->DB, apptest::writeWords());
    p->ParsePackage(&tr);
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
    EXPECT_TRUE(tr.active());
    EXPECT_TRUE(confirmedPoint(QStringLiteral("RW"), 1002).isNull());
    tr.commit();
    EXPECT_EQ(confirmedPoint(QStringLiteral("RW"), 1002).toInt64(), 77);
}

TEST_F(PackageApplicationTest, AcknowledgementMovesTheConfirmedPointOfItsData)
{
    setConfirmedPoint(QStringLiteral("WR"), 1002, 30);
    auto p = incoming(QStringLiteral("WRA"), 0, 45, {});
    p->ParsePackage();
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
    EXPECT_EQ(p->ResultCode(), pprSuccess);
    EXPECT_EQ(confirmedPoint(QStringLiteral("WR"), 1002).toInt64(), 45);
    EXPECT_EQ(p->AnswerPackage(), nullptr);
}

TEST_F(PackageApplicationTest, RequestIsAnsweredWithTheAskedData)
{
    exec(*other, QStringLiteral("insert into prices_header (id, can_use) values (40, 1)"));
    exec(*other, QStringLiteral("insert into prices (id, id_prices_header, price) values (41, 40, 10.5)"));
    auto p = incoming(QStringLiteral("WRR"), 0, 0, {});
    p->ParsePackage();
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
    EXPECT_EQ(p->ResultCode(), pprSuccess);
    TTolmarMailPackage *answer = p->AnswerPackage();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->PackageType(), QStringLiteral("WR"));
    EXPECT_EQ(answer->Recipient(), 1002);
    EXPECT_EQ(answer->SyncTimeType(), sttCustom);
    EXPECT_NE(answer->FindTable(QStringLiteral("PRICES")), nullptr);
}

TEST_F(PackageApplicationTest, QueryAndScriptPackagesWithoutTheirEntryAreLeftUnprocessed)
{
    for (const char *type : {"PQ", "DS"}) {
        SCOPED_TRACE(type);
        auto p = incoming(QString::fromLatin1(type), 0, 0, {}, 0, 1001);
        p->ParsePackage();
        EXPECT_FALSE(p->Processed());
        EXPECT_EQ(p->ResultCode(), pprError);
        EXPECT_TRUE(p->ResultString().isEmpty());
        EXPECT_EQ(p->AnswerPackage(), nullptr);
    }
}

TEST_F(PackageApplicationTest, CodeTablesAreCountedAfterTheirRule)
{
    // The schema's table: a codes row belongs to a goods row of the same id.
    for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 21, 22})
        exec(*other, QStringLiteral("insert into GOODS (ID, NAME) values (?, 'товар')"), {i});
    exec(*other, QStringLiteral("insert into GOODS_TOLMAR (ID, NAME) values (5, 'свой')"));
    for (int i = 1; i <= 10; ++i)
        exec(*other, QStringLiteral("insert into GOODS_CODES (ID, ID_GOODS) values (?, ?)"), {i, i});
    exec(*other, QStringLiteral("insert into GOODS_CODES (ID, ID_GOODS, ID_GOODS_TOLMAR) values (11, 11, 5)"));
    useRules({{10, QStringLiteral("GOODS_CODES"), QStringLiteral("ID"), {}, {}, {}, {}}});
    auto codes = makeTable({{"ID", ftLargeint, 0}, {"ID_GOODS", ftLargeint, 0}, {"ISBAD", ftInteger, 0}},
                           {{Variant(qint64(21)), Variant(qint64(21)), Variant(1)},
                            {Variant(qint64(22)), Variant(qint64(22)), Variant(0)}});
    auto p = incoming(QStringLiteral("RW"), 0, 10, {{QStringLiteral("GOODS_CODES"), codes.get()}});
    p->ParsePackage();
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
    TPackageTable *t = p->PackageStats().GetTableByName(QStringLiteral("goods_codes"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->CDSCount, 2);
    EXPECT_EQ(t->NotRegistered, 12);
    EXPECT_EQ(t->IsBad, 1);

    TMultiParser parser;
    EXPECT_EQ(parser.CheckPackageStats(p.get(), QString(), QString(), 0),
              QStringLiteral("Таблица согласования кодов товаров - не зарегистрировано 12  записей\r\n"
                             "Таблица согласования кодов товаров - записей, не прошедших ОТК: 1."));
}

// --- Round trip --------------------------------------------------------------------

// A pharmacy's requests built by package generation in its own database, applied by
// the wholesaler with the schema's own rules.
TEST_F(PackageApplicationTest, RequestsBuiltByAPharmacyReachTheWholesaler)
{
    kw::test::TestDatabase pharmacy(tmp, QStringLiteral("pharmacy.fdb"));
    QStringList sql{
        QStringLiteral("update db_vars set my_id = 1002, db_version = 3"),
        QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type) values "
                       "(1001, 'Склад', "
                       "'whs@example.ru', 2)"),
        QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type) values "
                       "(1002, 'Аптека №1', "
                       "'apteka1@example.ru', 1)"),
        // The rows name some other subscriber and a hand-over mark: neither is taken.
        QStringLiteral(
            "insert into preq (id, code, id_org, info, regdt_used_trade) values (500, 'З-1', 1004, "
            "'срочно', current_timestamp)")};
    for (int i = 1; i <= 3; ++i)
        sql << QStringLiteral("insert into preq_rows (id, id_preq, id_prices, quantity, price) "
                              "values (%1, 500, %2, "
                              "%3, 12.5)")
                   .arg(500 + i)
                   .arg(40 + i)
                   .arg(2 * i);
    const QByteArray bytes = generatedPackage(pharmacy, sql, QStringLiteral("RW"), 1001);

    auto p = load(bytes);
    EXPECT_EQ(p->Sender(), 1002);
    p->ParsePackage();
    ASSERT_TRUE(p->Processed()) << p->ResultString().toStdString();
    EXPECT_EQ(text(QStringLiteral("select code || ':' || info || ':' || id_org || ':' || trim(iif(regdt_used_trade "
                                  "is null, 'new', 'used')) from preq")),
              QStringLiteral("З-1:срочно:1002:new"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from preq_rows where id_preq = 500")), 3);
    EXPECT_EQ(count(QStringLiteral("select sum(quantity) from preq_rows")), 12);
    EXPECT_EQ(confirmedPoint(QStringLiteral("RW"), 1002).toInt64(), p->CurrentSID());
    ASSERT_NE(p->AnswerPackage(), nullptr);
    EXPECT_EQ(p->AnswerPackage()->PackageType(), QStringLiteral("RWA"));

    // The wholesaler tells its user.
    TMultiParser parser;
    const QString notice = parser.CheckPackageStats(p.get(), QStringLiteral("Аптека №1"), QStringLiteral("Заявка"), 0);
    EXPECT_EQ(notice, QStringLiteral("Поступили ЗАЯВКИ от покупателей!\r\nСтроки заявок - 3  новые записи."));
    EXPECT_TRUE(parser.ShouldCallSyncPreq);
}

} // namespace
