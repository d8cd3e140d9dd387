// One wholesaler and three pharmacies exchanging through real mail servers and one
// Firebird server: a pharmacy whose ids collide with another pharmacy's (two databases
// sharing an id range, or a crafted package) never changes that pharmacy's request or
// defect list at the wholesaler, and is told which rows were refused; a document the
// wholesaler deletes reaches only the pharmacy it was sent to, and wakes nobody else.

#include "ExchangeRig.h"

#include "platform/os/NetworkState.h"
#include "support/QStringPrint.h"

#include <gtest/gtest.h>

using exchange::ExchangeRig;
using exchange::RunResult;
using exchange::Side;
using kw::Variant;

namespace {

class ExchangePartnersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!IsNetworkOnline())
            GTEST_SKIP() << "no network on this machine: the workstations would not dispatch";
        ASSERT_TRUE(rig.start()) << rig.error().toStdString();
        rig.addPriceList(30);
        // The price list reaches every pharmacy.
        expectClean(Side::Whs, rig.run(Side::Whs));
        for (Side s : {Side::Apt, Side::Apt2, Side::Apt3}) {
            expectClean(s, rig.run(s));
            EXPECT_EQ(rig.count(s, QStringLiteral("select count(*) from prices")), 30)
                << ExchangeRig::name(s).toStdString();
        }
    }

    void expectClean(Side s, const RunResult &r)
    {
        EXPECT_EQ(r.code, 0) << ExchangeRig::name(s).toStdString() << ": " << r.err.toStdString();
    }

    void settle()
    {
        QString why;
        ASSERT_TRUE(rig.settle(&why)) << why.toStdString();
    }

    // The mail each pharmacy has waiting in its mailbox.
    QList<qsizetype> mailboxes()
    {
        QList<qsizetype> out;
        for (Side s : {Side::Apt, Side::Apt2, Side::Apt3})
            out << rig.pop3().messages(ExchangeRig::name(s)).size();
        return out;
    }

    ExchangeRig rig{3};
};

TEST_F(ExchangePartnersTest, CollidingIdsNeverChangeAnotherPharmacysDocuments)
{
    // Pharmacy B's request of 26 rows and a defect list row reach the wholesaler.
    rig.addRequest(26, Side::Apt2);
    rig.exec(Side::Apt2,
             QStringLiteral(
                 "insert into defect (id, id_org, name, quantity, price) values (next value for "
                 "gen_super, 1, 'Но-шпа', 5, 120)"));
    expectClean(Side::Apt2, rig.run(Side::Apt2));
    expectClean(Side::Whs, rig.run(Side::Whs));
    const QList<Variant> b{Variant(exchange::kApt2Id)};
    const qint64 bRequest =
        rig.count(Side::Whs, QStringLiteral("select id from preq where id_org = ?"), b);
    ASSERT_GT(bRequest, 0);
    const QStringList bRows =
        rig.rows(Side::Whs,
                 QStringLiteral("select first 10 id from preq_rows where id_preq = ? "
                                "order by id"),
                 {Variant(bRequest)});
    ASSERT_EQ(bRows.size(), 10);
    const qint64 bDefect =
        rig.count(Side::Whs, QStringLiteral("select id from defect where id_org = ?"), b);
    const auto bDocuments = [&] {
        return rig.rows(
                   Side::Whs,
                   QStringLiteral("select id, code, info from preq where id_org = ? order by id"),
                   b) +
               rig.rows(Side::Whs,
                        QStringLiteral(
                            "select r.id, r.id_preq, r.quantity, r.price from preq_rows r join "
                            "preq p on p.id = r.id_preq where p.id_org = ? order by r.id"),
                        b) +
               rig.rows(Side::Whs,
                        QStringLiteral(
                            "select id, name, quantity, price from defect where id_org = ? order "
                            "by id"),
                        b);
    };
    const QStringList before = bDocuments();
    ASSERT_EQ(before.size(), 1 + 26 + 1);

    // Pharmacy A's request: 10 rows with the ids of B's rows and 5 of its own.
    const qint64 aRequest =
        rig.count(Side::Apt, QStringLiteral("select next value for gen_super from rdb$database"));
    const QString request =
        QStringLiteral("insert into preq (id, code, id_org, info, date_doc) values (?, ?, 1, ?, "
                       "current_date)");
    const QString row = QStringLiteral(
        "insert into preq_rows (id, id_preq, id_prices, quantity, price) values (%1, ?, "
        "(select min(id) from prices), ?, 1)");
    rig.exec(Side::Apt, request,
             {Variant(aRequest), Variant(QStringLiteral("З-А")), Variant(QStringLiteral("Своя"))});
    for (const QString &id : bRows)
        rig.exec(Side::Apt, row.arg(QStringLiteral("?")),
                 {Variant(id.toLongLong()), Variant(aRequest), Variant(99.0)});
    for (int i = 0; i < 5; ++i)
        rig.exec(Side::Apt, row.arg(QStringLiteral("next value for gen_super")),
                 {Variant(aRequest), Variant(4.0)});
    expectClean(Side::Apt, rig.run(Side::Apt));
    expectClean(Side::Whs, rig.run(Side::Whs));

    // B's documents are as B sent them; A's own rows are there, filed under A.
    EXPECT_EQ(bDocuments(), before);
    EXPECT_EQ(rig.count(Side::Whs,
                        QStringLiteral("select count(*) from preq_rows where id_preq = ?"),
                        {Variant(bRequest)}),
              26);
    EXPECT_EQ(rig.count(Side::Whs,
                        QStringLiteral("select count(*) from preq_rows where id_preq = ?"),
                        {Variant(aRequest)}),
              5);
    EXPECT_EQ(rig.rows(Side::Whs, QStringLiteral("select id_org from preq where id = ?"),
                       {Variant(aRequest)}),
              QStringList{QStringLiteral("2")});

    // The wholesaler's user and journal are told which rows of whom were refused.
    const QString refusedRows =
        QStringLiteral("select msg from notify_logs where notify_log_type = 1 and msg starting "
                       "with 'Пакет RW от' order by id");
    QStringList notices = rig.rows(Side::Whs, refusedRows);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(
        notices[0],
        QStringLiteral("Пакет RW от Аптека №7 (2): строки, относящиеся к документам других "
                       "подписчиков, отклонены и не сохранены:\r\nPREQ_ROWS (Строки заявок) - 10 "
                       "записей, id: ") +
            bRows.join(QStringLiteral(", ")));
    EXPECT_TRUE(rig.journal(Side::Whs).contains(
        QStringLiteral("Пакет RW от Аптека №7 (2): отклонены строки документов "
                       "других подписчиков: PREQ_ROWS (Строки заявок) - 10 "
                       "записей, id: ") +
        bRows.join(QStringLiteral(", "))))
        << rig.journal(Side::Whs).toStdString();

    // Then a request with the id of B's request and two new rows under it, and a defect
    // list row with the id of B's.
    rig.exec(
        Side::Apt, request,
        {Variant(bRequest), Variant(QStringLiteral("З-Б")), Variant(QStringLiteral("Подмена"))});
    for (int i = 0; i < 2; ++i)
        rig.exec(Side::Apt, row.arg(QStringLiteral("next value for gen_super")),
                 {Variant(bRequest), Variant(77.0)});
    rig.exec(Side::Apt,
             QStringLiteral(
                 "insert into defect (id, id_org, name, quantity) values (?, 1, 'Подмена', 99)"),
             {Variant(bDefect)});
    expectClean(Side::Apt, rig.run(Side::Apt));
    expectClean(Side::Whs, rig.run(Side::Whs));
    EXPECT_EQ(bDocuments(), before);
    EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from defect where id_org = ?"),
                        {Variant(exchange::kAptId)}),
              0);
    notices = rig.rows(Side::Whs, refusedRows);
    ASSERT_EQ(notices.size(), 2);
    const QStringList parts{QStringLiteral("PREQ (Шапки заявок) - 1 запись, id: %1").arg(bRequest),
                            QStringLiteral("PREQ_ROWS (Строки заявок) - 2 записи, id: "),
                            QStringLiteral("DEFECT - 1 запись, id: %1").arg(bDefect)};
    for (const QString &part : parts)
        EXPECT_TRUE(notices[1].contains(part)) << part.toStdString() << "\n"
                                               << notices[1].toStdString();

    // Everything settles; B's request is still the one B has, and nothing of it went
    // anywhere else.
    settle();
    EXPECT_EQ(bDocuments(), before);
    const QString ownRows = QStringLiteral("select id, quantity, price from preq_rows order by id");
    EXPECT_EQ(rig.rows(Side::Apt2, ownRows),
              rig.rows(Side::Whs,
                       QStringLiteral(
                           "select r.id, r.quantity, r.price from preq_rows r join preq p on p.id "
                           "= r.id_preq where p.id_org = ? order by r.id"),
                       b));
    for (Side s : {Side::Apt2, Side::Apt3})
        EXPECT_EQ(rig.count(s, QStringLiteral(
                                   "select count(*) from preq_rows where quantity in (77, 99)")),
                  0)
            << ExchangeRig::name(s).toStdString();
}

TEST_F(ExchangePartnersTest, DeletionsReachOnlyThePharmacyTheDocumentWentTo)
{
    rig.addRequest(6, Side::Apt);
    rig.addRequest(6, Side::Apt2);
    for (Side s : {Side::Apt, Side::Apt2, Side::Whs})
        expectClean(s, rig.run(s));
    rig.addTradeDocuments(3, 2, Side::Apt);
    rig.addTradeDocuments(3, 2, Side::Apt2);
    settle();
    // A pharmacy's invoices with their rows and the refusals of its request rows, as
    // the side keeps them under `org` (at a pharmacy: the wholesaler).
    const auto documents = [&](Side side, qint64 org) {
        const QList<Variant> p{Variant(org)};
        return rig.rows(side,
                        QStringLiteral(
                            "select id, number_doc from invoice where id_org = ? order by id"),
                        p) +
               rig.rows(
                   side,
                   QStringLiteral(
                       "select r.id, r.id_invoice, r.quantity from invoice_rows r join invoice i "
                       "on i.id = r.id_invoice where i.id_org = ? order by r.id"),
                   p) +
               rig.rows(
                   side,
                   QStringLiteral(
                       "select j.id, j.id_preq_rows, j.quantity from reject j join preq_rows r on "
                       "r.id = j.id_preq_rows join preq p on p.id = r.id_preq where p.id_org = ? "
                       "order by j.id"),
                   p);
    };
    const auto atWholesaler = [&](qint64 pharmacy) { return documents(Side::Whs, pharmacy); };
    const auto atPharmacy = [&](Side pharmacy) { return documents(pharmacy, exchange::kWhsId); };
    ASSERT_EQ(atPharmacy(Side::Apt).size(), 1 + 3 + 2);
    EXPECT_EQ(atPharmacy(Side::Apt), atWholesaler(exchange::kAptId));
    EXPECT_EQ(atPharmacy(Side::Apt2), atWholesaler(exchange::kApt2Id));
    EXPECT_TRUE(atPharmacy(Side::Apt3).isEmpty());
    const QStringList bBefore = atPharmacy(Side::Apt2);
    const qint64 cReceived =
        rig.count(Side::Apt3, QStringLiteral("select count(*) from mail_messages where received is "
                                             "not null"));

    // The wholesaler deletes one of A's invoice rows and one of A's refusals: the
    // deletion goes to A alone.
    const QList<Variant> a{Variant(exchange::kAptId)};
    rig.exec(Side::Whs,
             QStringLiteral(
                 "delete from invoice_rows where id = (select min(r.id) from invoice_rows r join "
                 "invoice i on i.id = r.id_invoice where i.id_org = ?)"),
             a);
    rig.exec(Side::Whs,
             QStringLiteral(
                 "delete from reject where id = (select min(j.id) from reject j join preq_rows r "
                 "on r.id = j.id_preq_rows join preq p on p.id = r.id_preq where p.id_org = ?)"),
             a);
    expectClean(Side::Whs, rig.run(Side::Whs));
    EXPECT_EQ(mailboxes(), (QList<qsizetype>{1, 0, 0}));

    expectClean(Side::Apt, rig.run(Side::Apt));
    EXPECT_EQ(atPharmacy(Side::Apt).size(), 1 + 2 + 1);
    EXPECT_EQ(atPharmacy(Side::Apt), atWholesaler(exchange::kAptId));

    // A whole invoice of B deleted goes to B alone, its rows with it.
    rig.exec(Side::Whs, QStringLiteral("delete from invoice where id_org = ?"),
             {Variant(exchange::kApt2Id)});
    expectClean(Side::Whs, rig.run(Side::Whs));
    EXPECT_EQ(mailboxes(), (QList<qsizetype>{0, 1, 0}));
    settle();
    EXPECT_EQ(atPharmacy(Side::Apt), atWholesaler(exchange::kAptId));
    EXPECT_EQ(atPharmacy(Side::Apt2), atWholesaler(exchange::kApt2Id));
    EXPECT_EQ(atPharmacy(Side::Apt2).size(), bBefore.size() - 1 - 3);
    // The silent pharmacy received nothing at all.
    EXPECT_EQ(
        rig.count(Side::Apt3,
                  QStringLiteral("select count(*) from mail_messages where received is not null")),
        cReceived);
}

TEST_F(ExchangePartnersTest, PriceDeletionsReachOnlyTheClientOfTheList)
{
    // A list for B alone reaches B alone.
    rig.addPriceList(8, Side::Apt2);
    expectClean(Side::Whs, rig.run(Side::Whs));
    EXPECT_EQ(mailboxes(), (QList<qsizetype>{0, 1, 0}));
    settle();
    const QList<Variant> b{Variant(exchange::kApt2Id)};
    const QString bList = QStringLiteral("select p.id, p.price from prices p join prices_header h on h.id = "
                                         "p.id_prices_header where h.id_client = ? order by p.id");
    const auto prices = [&](Side s) {
        return rig.rows(s, QStringLiteral("select id, id_prices_header, price from prices order by id"));
    };
    ASSERT_EQ(rig.rows(Side::Apt2, bList, b).size(), 8);
    const QStringList aBefore = prices(Side::Apt);
    const QStringList cBefore = prices(Side::Apt3);
    const qint64 cReceived =
        rig.count(Side::Apt3, QStringLiteral("select count(*) from mail_messages where received is "
                                             "not null"));

    // A row of B's list deleted at the wholesaler: the deletion goes to B alone.
    rig.exec(Side::Whs,
             QStringLiteral("delete from prices where id = (select min(p.id) from prices p join "
                            "prices_header h on h.id = p.id_prices_header where h.id_client = ?)"),
             b);
    expectClean(Side::Whs, rig.run(Side::Whs));
    EXPECT_EQ(mailboxes(), (QList<qsizetype>{0, 1, 0}));
    expectClean(Side::Apt2, rig.run(Side::Apt2));
    EXPECT_EQ(rig.rows(Side::Apt2, bList, b), rig.rows(Side::Whs, bList, b));
    EXPECT_EQ(rig.rows(Side::Apt2, bList, b).size(), 7);

    // B's whole list, its rows first: to B alone, and B has no list of its own left.
    rig.exec(Side::Whs,
             QStringLiteral("delete from prices where id_prices_header in (select id from "
                            "prices_header where id_client = ?)"),
             b);
    rig.exec(Side::Whs, QStringLiteral("delete from prices_header where id_client = ?"), b);
    expectClean(Side::Whs, rig.run(Side::Whs));
    EXPECT_EQ(mailboxes(), (QList<qsizetype>{0, 1, 0}));
    settle();
    EXPECT_EQ(rig.count(Side::Apt2,
                        QStringLiteral("select count(*) from prices_header where id_client = ?"), b),
              0);
    EXPECT_TRUE(rig.rows(Side::Apt2, bList, b).isEmpty());
    EXPECT_EQ(prices(Side::Apt), aBefore);
    EXPECT_EQ(prices(Side::Apt3), cBefore);
    EXPECT_EQ(
        rig.count(Side::Apt3,
                  QStringLiteral("select count(*) from mail_messages where received is not null")),
        cReceived);

    // A row of the list for everybody: to every pharmacy.
    rig.exec(Side::Whs, QStringLiteral("delete from prices where id = (select max(id) from prices)"));
    expectClean(Side::Whs, rig.run(Side::Whs));
    EXPECT_EQ(mailboxes(), (QList<qsizetype>{1, 1, 1}));
    settle();
    for (Side s : {Side::Apt, Side::Apt2, Side::Apt3})
        EXPECT_EQ(prices(s), prices(Side::Whs)) << ExchangeRig::name(s).toStdString();
    EXPECT_EQ(prices(Side::Apt).size(), 29);
}

} // namespace
