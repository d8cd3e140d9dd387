// Building packages from the database of the schema and posting them to the outbox:
// the change-number range per partner, first packages, deletions, requests and
// acknowledgements, the error texts, and the partner's sent point, which moves only
// with a stored package.

#include "PackageTestSupport.h"
#include "support/QStringPrint.h"

#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMailPackage.h"
#include "mail/TolmarMessage.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <set>

using apptest::exec;
using kw::Variant;

namespace {

// Runs package building and posting end to end against a real database. A test writes its rows
// through the connection other, generates a package for one partner, and checks the ids in its
// tables, its change-number range and its result code. Generating and storing are separate steps:
// a successful data package holds a pending sync point, and only saving it to the mail or to a
// file writes that point to the sync table. Most checks therefore read the database again after
// each step, and a follow-up package means something only once the one before it was saved. The
// fixture rows have to exist before the datamodule connects, and the tests share its store and
// connection.
class PackageGenerationTest : public mailtest::PackageDMTest
{
protected:
    // Calls apptest::DMTest::SetUp by name, so a SetUp in the direct base PackageDMTest would not
    // run. The own id 1001 and the subscribers are written before connectDM.
    void SetUp() override
    {
        apptest::DMTest::SetUp();
        exec(*other, QStringLiteral("update db_vars set my_id = 1001, db_version = 3, main_address = "
                                    "'server@kavit.example'"));
        const QString insert = QStringLiteral(
            "insert into subscriber (id, name, tolmar_mail, subscriber_type) values (?, ?, ?, ?)");
        exec(*other, insert, {1001, QStringLiteral("Склад; Южный"), QStringLiteral("whs@example.ru"), 2});
        exec(*other, insert, {1002, QStringLiteral("Аптека №5, центр"), QStringLiteral("apteka5@example.ru"), 1});
        // Has no mail address: packages can be generated for 1004, but posting them is refused
        // until a test fills the address in.
        exec(*other, insert, {1004, QStringLiteral("Аптека без адреса"), QString(), 1});
        connectDM();
        store = EnsureTolmarMail();
        // A fatal failure in SetUp makes googletest skip the test body, which is why the tests use
        // store without checking it for null.
        ASSERT_NE(store, nullptr);
    }

    // A price list for everybody with rows for three goods.
    void addPriceList()
    {
        // The ids are fixed and the expectations repeat them: producer 20, goods 31 to 33, list
        // 40, rows 41 to 43. For i = 2 the loop writes row 42 for goods 32 at 21.0.
        exec(*other, QStringLiteral("insert into producer (id, name) values (20, 'Байер')"));
        exec(*other, QStringLiteral("insert into goods (id, name, id_producer) values (31, 'Аспирин', 20)"));
        exec(*other, QStringLiteral("insert into goods (id, name, id_producer) values (32, 'Анальгин', 20)"));
        exec(*other, QStringLiteral("insert into goods (id, name, id_producer) values (33, 'Цитрамон', 20)"));
        // The header names no id_client, which is what makes the list go to all pharmacies; a
        // header with id_client goes to that one alone.
        exec(*other, QStringLiteral("insert into prices_header (id, can_use) values (40, 1)"));
        for (int i = 1; i <= 3; ++i)
            exec(*other, QStringLiteral("insert into prices (id, id_prices_header, id_goods, id_producer, price) "
                                        "values (?, 40, ?, 20, ?)"),
                 {40 + i, 30 + i, 10.5 * i});
    }

    // The highest change number in the price and goods tables and their deletion logs, which the
    // tests compare with the CurrentSID of a package. Invoice, refusal and defect tables are not
    // looked at, so the result is no upper bound once a test has written to those. An empty table
    // counts as 0 through the coalesce.
    qint64 maxSID()
    {
        qint64 best = 0;
        for (const char *t : {"goods", "prices_header", "prices", "prices_del", "prices_header_del", "goods_del"})
            best = std::max(best, apptest::value(*other, QStringLiteral("select coalesce(max(sid), 0) from ") +
                                                             QString::fromLatin1(t))
                                      .toInt64());
        return best;
    }

    // The recorded point of one package type and partner, read straight from the sync table. The
    // tests take a null result to mean that nothing has been recorded yet, which differs from a
    // recorded 0. The coalesce lets partner 0 match rows with no id_org.
    Variant sentPoint(const QString &type, qint64 partner)
    {
        return apptest::value(*other, QStringLiteral("select sync_sid from sync where package_type = ? and "
                                                     "coalesce(id_org, 0) = ?"),
                              {type, partner});
    }

    // Counts through the separate connection, so only messages whose transaction has been
    // committed show up.
    qint64 outboxCount()
    {
        return count(QStringLiteral("select count(*) from mail_messages where folder_type = 3"));
    }

    // The ids of a table entry of the package; empty when the entry is missing.
    static std::set<qint64> idsOf(const TTolmarMailPackage &p, const QString &table)
    {
        // A missing entry and an entry without rows both give an empty set, so tests that need the
        // table to be absent check FindTable for nullptr instead. Duplicate ids collapse in the
        // set and go unnoticed.
        std::set<qint64> ids;
        TZipStream *entry = p.FindTable(table);
        if (!entry)
            return ids;
        // The stream belongs to the package and its position is shared with it, so it is rewound
        // before reading and again afterwards; without the second seek, a later reader would start
        // at the end.
        entry->seek(0);
        TClientDataSet data;
        data.LoadFromStream(*entry);
        for (data.First(); !data.Eof(); data.Next())
            ids.insert(data.FieldByName(QStringLiteral("ID")).AsLargeInt());
        entry->seek(0);
        return ids;
    }

    // Only generates. The caller has to check ResultCode, because a failure is reported there, and
    // has to save the package if the next one is to start after it.
    std::unique_ptr<TTolmarMailPackage> generate(const QString &type, qint64 recipient,
                                                 TSyncTimeType sync = sttSended)
    {
        auto p = std::make_unique<TTolmarMailPackage>();
        p->SetPackageType(type);
        p->SetRecipient(recipient);
        p->SetSyncTimeType(sync);
        p->GenerateFullPackage();
        return p;
    }

    // The newest outbox message, loaded.
    std::unique_ptr<TTolmarMessage> newestOutgoing()
    {
        // Newest means the highest id. Over an empty outbox max gives null, and the function
        // returns nullptr, as it does when the message cannot be loaded.
        const Variant id = apptest::value(*other, QStringLiteral("select max(id) from mail_messages where folder_type = 3"));
        if (id.isNull())
            return nullptr;
        auto m = std::make_unique<TTolmarMessage>();
        if (!store->GetMessageById(int(id.toInt64()), *m))
            return nullptr;
        return m;
    }

    TdmTolmarMail *store = nullptr;
};

TEST_F(PackageGenerationTest, FirstPackageCarriesEveryPriceRowAndNoDeletions)
{
    addPriceList();
    // A deletion before the first contact stays behind: the partner never had the row.
    exec(*other, QStringLiteral("insert into prices (id, id_prices_header, id_goods, price) values (49, 40, 31, 1)"));
    exec(*other, QStringLiteral("delete from prices where id = 49"));
    // Taken after the deletion, so it includes the change number logged for row 49. The package
    // must reach up to that number although it does not carry the deletion.
    const qint64 top = maxSID();

    // Declared before the package because the callback keeps a reference to the list, which has to
    // outlive it.
    QList<int> progress;
    auto p = std::make_unique<TTolmarMailPackage>();
    p->SetPackageType(QStringLiteral("WR"));
    p->SetRecipient(1002);
    // The callback has to be in place before generation starts, which is why this package is built
    // by hand and not through generate().
    p->OnGetPercentPackage = [&progress](int v) { progress << v; };
    p->GenerateFullPackage();

    ASSERT_EQ(p->ResultCode(), pprSuccess) << p->ResultString().toStdString();
    EXPECT_TRUE(p->Processed());
    // A partner without a recorded point starts at 0 with a null date, and this is what marks a
    // first package.
    EXPECT_EQ(p->LastSID(), 0);
    EXPECT_TRUE(p->LastDateTime().isNull());
    EXPECT_EQ(p->CurrentSID(), top);
    EXPECT_EQ(idsOf(*p, QStringLiteral("PRICES")), (std::set<qint64>{41, 42, 43}));
    EXPECT_EQ(idsOf(*p, QStringLiteral("PRICES_HEADER")), (std::set<qint64>{40}));
    EXPECT_EQ(idsOf(*p, QStringLiteral("GOODS")), (std::set<qint64>{31, 32, 33}));
    EXPECT_EQ(p->FindTable(QStringLiteral("PRICES_DEL")), nullptr);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 100);
    // is_sorted accepts equal neighbours: the percentage may repeat but must not go back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    // Generated but not stored: the partner's point has not moved.
    EXPECT_TRUE(sentPoint(QStringLiteral("WR"), 1002).isNull());
    // The point waits inside the package until saving writes it, so a package that is dropped here
    // loses no changes: the next one covers the same range.
    EXPECT_TRUE(p->SyncPointPending());

    p->SavePackageToMail();
    EXPECT_EQ(sentPoint(QStringLiteral("WR"), 1002).toInt64(), top);
    EXPECT_FALSE(p->SyncPointPending());
    ASSERT_EQ(outboxCount(), 1);

    EXPECT_EQ(apptest::value(*other, QStringLiteral("select subject from mail_messages where folder_type = 3")).toString(),
              QStringLiteral("Данные поставщика для аптеки"));
    const QString headers =
        apptest::value(*other, QStringLiteral("select headers from mail_messages where folder_type = 3")).toString();
    EXPECT_TRUE(headers.contains(QStringLiteral("X-Tolmar: MsgType=WR*"))) << headers.toStdString();

    auto m = newestOutgoing();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->MessageType, QStringLiteral("WR"));
    ASSERT_EQ(m->From.size(), 1);
    EXPECT_EQ(m->From.first().Address, QStringLiteral("whs@example.ru"));
    // The semicolon in the stored name is replaced by a space and the space after it stays, so
    // "Склад; Южный" arrives with two spaces. The comma in the recipient's name is treated the
    // same way. Both characters separate addresses in a mail header list.
    EXPECT_EQ(m->From.first().Name, QStringLiteral("Склад  Южный"));
    ASSERT_EQ(m->Recipients.size(), 1);
    EXPECT_EQ(m->Recipients.first().Address, QStringLiteral("apteka5@example.ru"));
    EXPECT_EQ(m->Recipients.first().Name, QStringLiteral("Аптека №5  центр"));
    EXPECT_EQ(m->SingleAttachStream().isEmpty(), false);
    // Counts only the parts that are attachments: the whole package must travel as a single one,
    // whatever other parts the message has.
    int attachments = 0;
    for (const auto &part : m->MessageParts)
        if (part.IsAttachment()) {
            ++attachments;
            EXPECT_EQ(part.FileName, QStringLiteral("packagedata"));
        }
    EXPECT_EQ(attachments, 1);

    // What the pharmacy reads back is what was generated.
    TTolmarMailPackage back;
    // Reads the stored message back, so this covers writing and parsing together. The sender 1001
    // is the my_id set in SetUp.
    back.LoadFromMessage(*m);
    EXPECT_EQ(back.CurrentSID(), top);
    EXPECT_EQ(back.Recipient(), 1002);
    EXPECT_EQ(back.Sender(), 1001);
    EXPECT_EQ(idsOf(back, QStringLiteral("PRICES")), (std::set<qint64>{41, 42, 43}));
}

TEST_F(PackageGenerationTest, NothingChangedGivesAnEmptyPackageUnlessEmptyOnesAreKept)
{
    addPriceList();
    auto first = generate(QStringLiteral("WR"), 1002);
    ASSERT_EQ(first->ResultCode(), pprSuccess) << first->ResultString().toStdString();
    first->SavePackageToMail();
    // The point left by the first package; the second package has to start here and, being empty,
    // must leave it alone.
    const qint64 point = sentPoint(QStringLiteral("WR"), 1002).toInt64();

    // A goods row named by no price list changes: nothing for the pharmacy.
    exec(*other, QStringLiteral("insert into goods (id, name) values (39, 'Нигде не продается')"));
    const qint64 top = maxSID();
    // Guards the case itself: if the new goods row had not raised the highest change number, an
    // empty package would prove nothing.
    ASSERT_GT(top, point);

    auto empty = generate(QStringLiteral("WR"), 1002);
    // An empty result leaves no pending point, so the next package looks through the same range
    // again. That costs a repeated search but loses nothing.
    EXPECT_EQ(empty->ResultCode(), pprEmpty) << empty->ResultString().toStdString();
    EXPECT_EQ(empty->LastSID(), point);
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_FALSE(empty->SyncPointPending());
    EXPECT_EQ(sentPoint(QStringLiteral("WR"), 1002).toInt64(), point);

    auto kept = std::make_unique<TTolmarMailPackage>();
    kept->SetPackageType(QStringLiteral("WR"));
    kept->SetRecipient(1002);
    // With this set, a range without rows ends in pprSuccess and not in pprEmpty. Saving then
    // moves the point to the top, past the goods row that concerns nobody, and the range is not
    // searched again.
    kept->SetSaveEmptyPackageLastDateTime(true);
    kept->GenerateFullPackage();
    EXPECT_EQ(kept->ResultCode(), pprSuccess) << kept->ResultString().toStdString();
    EXPECT_EQ(kept->CurrentSID(), top);
    kept->SavePackageToMail();
    EXPECT_EQ(sentPoint(QStringLiteral("WR"), 1002).toInt64(), top);
    // A package with nothing but its header travels as the body.
    auto m = newestOutgoing();
    ASSERT_NE(m, nullptr);
    ASSERT_FALSE(m->Body.isEmpty());
    EXPECT_EQ(m->Body.first(), QStringLiteral("[COMMON]"));
}

TEST_F(PackageGenerationTest, DeletedAndChangedRowsTravelInTheNextPackage)
{
    addPriceList();
    auto first = generate(QStringLiteral("WR"), 1002);
    // Without this the partner would have no point, and the following package would be a first one
    // again, with all rows and no deletions.
    first->SavePackageToMail();

    exec(*other, QStringLiteral("delete from prices where id = 42"));
    exec(*other, QStringLiteral("update prices set price = 99 where id = 43"));

    auto next = generate(QStringLiteral("WR"), 1002);
    ASSERT_EQ(next->ResultCode(), pprSuccess) << next->ResultString().toStdString();
    // The ranges join without a gap or overlap: the second starts at the number where the first
    // ended. Row 41 was not touched after it and so stays out.
    EXPECT_EQ(next->LastSID(), first->CurrentSID());
    EXPECT_EQ(idsOf(*next, QStringLiteral("PRICES_DEL")), (std::set<qint64>{42}));
    EXPECT_EQ(idsOf(*next, QStringLiteral("PRICES")), (std::set<qint64>{43}));
    // The goods of the changed row go along; the untouched list header does not.
    EXPECT_EQ(idsOf(*next, QStringLiteral("GOODS")), (std::set<qint64>{33}));
    EXPECT_EQ(next->FindTable(QStringLiteral("PRICES_HEADER")), nullptr);
}

// Invoices ready to be sent and refusals go to the subscriber they belong to, with
// the goods the invoice rows name; an invoice made ready later takes its older rows
// along; deleted invoices and refusals follow. A pharmacy's defect lists go to the
// wholesaler by their change numbers.
TEST_F(PackageGenerationTest, InvoicesAndRefusalsGoToTheirSubscriber)
{
    addPriceList();
    exec(*other, QStringLiteral("insert into goods (id, name) values (34, 'Но-шпа')"));
    // can_use decides whether an invoice is ready. Of the three below, 60 is ready for 1002, 70 is
    // held back for the same subscriber and 80 is ready for 1004.
    const QString invoice = QStringLiteral("insert into invoice (id, id_org, number_doc, can_use) values (?, ?, ?, ?)");
    const QString row = QStringLiteral("insert into invoice_rows (id, id_invoice, id_goods, price, quantity) values "
                                       "(?, ?, ?, 12.5, 2)");
    exec(*other, invoice, {60, 1002, QStringLiteral("Н-60"), 1});
    exec(*other, row, {61, 60, 34});
    exec(*other, row, {62, 60, 31});
    exec(*other, invoice, {70, 1002, QStringLiteral("Н-70"), 0});
    exec(*other, row, {71, 70, 32});
    exec(*other, invoice, {80, 1004, QStringLiteral("Н-80"), 1});
    exec(*other, row, {81, 80, 34});
    exec(*other, QStringLiteral("insert into preq (id, id_org) values (90, 1002)"));
    exec(*other, QStringLiteral("insert into preq (id, id_org) values (95, 1004)"));
    // A refusal names no subscriber itself; it is reached through the request row and the request.
    // Refusal 97 leads to row 91, request 90 and so to 1002; refusal 98 leads to row 96, request
    // 95 and so to 1004.
    for (const auto &[id, preq] : {std::pair{91, 90}, std::pair{92, 90}, std::pair{96, 95}})
        exec(*other, QStringLiteral("insert into preq_rows (id, id_preq, quantity) values (?, ?, 3)"), {id, preq});
    exec(*other, QStringLiteral("insert into reject (id, id_preq_rows, quantity, info) values (97, 91, 1, 'нет')"));
    exec(*other, QStringLiteral("insert into reject (id, id_preq_rows, quantity, info) values (98, 96, 3, 'нет')"));

    auto first = generate(QStringLiteral("WR"), 1002);
    ASSERT_EQ(first->ResultCode(), pprSuccess) << first->ResultString().toStdString();
    EXPECT_EQ(idsOf(*first, QStringLiteral("INVOICE")), (std::set<qint64>{60}));
    EXPECT_EQ(idsOf(*first, QStringLiteral("INVOICE_ROWS")), (std::set<qint64>{61, 62}));
    EXPECT_EQ(idsOf(*first, QStringLiteral("REJECT")), (std::set<qint64>{97}));
    // Goods 34 are in no price list and come in only through invoice row 61; 31 to 33 come with
    // the list for everybody.
    EXPECT_EQ(idsOf(*first, QStringLiteral("GOODS")), (std::set<qint64>{31, 32, 33, 34}));
    auto other1004 = generate(QStringLiteral("WR"), 1004);
    ASSERT_EQ(other1004->ResultCode(), pprSuccess) << other1004->ResultString().toStdString();
    EXPECT_EQ(idsOf(*other1004, QStringLiteral("INVOICE")), (std::set<qint64>{80}));
    EXPECT_EQ(idsOf(*other1004, QStringLiteral("REJECT")), (std::set<qint64>{98}));
    first->SavePackageToMail();
    // The package for 1004 was generated while the address was still empty. Filling it in before
    // saving is enough, since the address is needed only at posting.
    exec(*other, QStringLiteral(
                     "update subscriber set tolmar_mail = 'apteka4@example.ru' where id = 1004"));
    other1004->SavePackageToMail();

    // Made ready now: the invoice with its row written before the last package.
    exec(*other, QStringLiteral("update invoice set can_use = 1 where id = 70"));
    exec(*other, QStringLiteral("delete from reject where id = 97"));
    // Only the invoice is deleted here, yet rows 61 and 62 are expected among the deletions below:
    // removing an invoice must log its rows too.
    exec(*other, QStringLiteral("delete from invoice where id = 60"));
    auto next = generate(QStringLiteral("WR"), 1002);
    ASSERT_EQ(next->ResultCode(), pprSuccess) << next->ResultString().toStdString();
    EXPECT_EQ(idsOf(*next, QStringLiteral("INVOICE")), (std::set<qint64>{70}));
    // Row 71 got its change number before the last package, so a range check on the row alone
    // would miss it. It is carried because its invoice 70 changed within the range.
    EXPECT_EQ(idsOf(*next, QStringLiteral("INVOICE_ROWS")), (std::set<qint64>{71}));
    EXPECT_EQ(idsOf(*next, QStringLiteral("INVOICE_DEL")), (std::set<qint64>{60}));
    EXPECT_EQ(idsOf(*next, QStringLiteral("INVOICE_ROWS_DEL")), (std::set<qint64>{61, 62}));
    EXPECT_EQ(idsOf(*next, QStringLiteral("REJECT_DEL")), (std::set<qint64>{97}));
    EXPECT_EQ(next->FindTable(QStringLiteral("REJECT")), nullptr);
    // The deletions go to their subscriber only: the other one gets nothing at all.
    auto nothing1004 = generate(QStringLiteral("WR"), 1004);
    EXPECT_EQ(nothing1004->ResultCode(), pprEmpty) << nothing1004->ResultString().toStdString();
    next->SavePackageToMail();

    // A request the wholesaler deletes takes its refusals along; they go to its
    // subscriber. A deletion logged before the log kept the subscriber goes to all.
    exec(*other, QStringLiteral("delete from preq where id = 95"));
    // Only the id is given, so the entry has no subscriber and must reach both partners. Number
    // 555 belongs to no invoice row of this test, so it cannot come from another deletion.
    exec(*other, QStringLiteral("insert into invoice_rows_del (id) values (555)"));
    auto after1002 = generate(QStringLiteral("WR"), 1002);
    ASSERT_EQ(after1002->ResultCode(), pprSuccess) << after1002->ResultString().toStdString();
    EXPECT_EQ(after1002->FindTable(QStringLiteral("REJECT_DEL")), nullptr);
    EXPECT_EQ(idsOf(*after1002, QStringLiteral("INVOICE_ROWS_DEL")), (std::set<qint64>{555}));
    auto after1004 = generate(QStringLiteral("WR"), 1004);
    ASSERT_EQ(after1004->ResultCode(), pprSuccess) << after1004->ResultString().toStdString();
    EXPECT_EQ(idsOf(*after1004, QStringLiteral("REJECT_DEL")), (std::set<qint64>{98}));
    EXPECT_EQ(idsOf(*after1004, QStringLiteral("INVOICE_ROWS_DEL")), (std::set<qint64>{555}));

    // The pharmacy's side: its defect list goes to the wholesaler.
    exec(*other, QStringLiteral("insert into defect (id, id_org, name, quantity) values (99, 1001, 'Но-шпа', 10)"));
    // The insert names no sid, so the database has to assign one. A row left without a number
    // would fall outside every range and not be sent.
    EXPECT_GT(apptest::value(*other, QStringLiteral("select sid from defect where id = 99")).toInt64(), 0);
    // The recipient equals the own id of this database. Generation accepts that; posting such a
    // package is refused, so this one is only inspected.
    auto defects = generate(QStringLiteral("RW"), 1001);
    ASSERT_EQ(defects->ResultCode(), pprSuccess) << defects->ResultString().toStdString();
    EXPECT_EQ(idsOf(*defects, QStringLiteral("DEFECT")), (std::set<qint64>{99}));
}

TEST_F(PackageGenerationTest, PriceListForOneClientGoesOnlyToThatClient)
{
    exec(*other, QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type) values "
                                "(1003, 'Аптека №7', 'apteka7@example.ru', 1)"));
    exec(*other, QStringLiteral("insert into goods (id, name) values (31, 'Аспирин')"));
    // id_client ties the list to 1003. For 1002 the range does contain new rows, but none concern
    // it, so the result is pprEmpty.
    exec(*other, QStringLiteral("insert into prices_header (id, id_client, can_use) values (50, 1003, 1)"));
    exec(*other, QStringLiteral("insert into prices (id, id_prices_header, id_goods, price) values (51, 50, 31, 7)"));

    auto other5 = generate(QStringLiteral("WR"), 1002);
    EXPECT_EQ(other5->ResultCode(), pprEmpty) << other5->ResultString().toStdString();
    auto own = generate(QStringLiteral("WR"), 1003);
    ASSERT_EQ(own->ResultCode(), pprSuccess) << own->ResultString().toStdString();
    EXPECT_EQ(idsOf(*own, QStringLiteral("PRICES")), (std::set<qint64>{51}));
    EXPECT_EQ(idsOf(*own, QStringLiteral("PRICES_HEADER")), (std::set<qint64>{50}));
}

// The deletion of a row of a list for one client, and of the whole list, goes to that
// client alone; the other pharmacy gets no package at all. Deletions of the list for
// everybody, and those logged before the log kept the client, go to both.
TEST_F(PackageGenerationTest, PriceDeletionsGoWhereTheListWent)
{
    addPriceList();
    exec(*other, QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type) values "
                                "(1003, 'Аптека №7', 'apteka7@example.ru', 1)"));
    exec(*other, QStringLiteral("insert into prices_header (id, id_client, can_use) values (50, 1003, 1)"));
    // Writes rows 51 to 53 at 7, 14 and 21, all for the same goods.
    for (int i = 1; i <= 3; ++i)
        exec(*other, QStringLiteral("insert into prices (id, id_prices_header, id_goods, price) values (?, 50, 31, ?)"),
             {50 + i, 7 * i});
    // Both pharmacies have had their first package (which carries no deletions).
    for (const qint64 to : {1002, 1003}) {
        auto first = generate(QStringLiteral("WR"), to);
        ASSERT_EQ(first->ResultCode(), pprSuccess) << first->ResultString().toStdString();
        first->SavePackageToMail();
    }

    exec(*other, QStringLiteral("delete from prices where id = 51"));
    auto nothing = generate(QStringLiteral("WR"), 1002);
    EXPECT_EQ(nothing->ResultCode(), pprEmpty) << nothing->ResultString().toStdString();
    auto rowGone = generate(QStringLiteral("WR"), 1003);
    ASSERT_EQ(rowGone->ResultCode(), pprSuccess) << rowGone->ResultString().toStdString();
    EXPECT_EQ(idsOf(*rowGone, QStringLiteral("PRICES_DEL")), (std::set<qint64>{51}));
    // Moves the point of 1003 past the deletion of row 51, so the next package is expected to hold
    // only 52 and 53.
    rowGone->SavePackageToMail();

    // The whole list, its rows first.
    exec(*other, QStringLiteral("delete from prices where id_prices_header = 50"));
    exec(*other, QStringLiteral("delete from prices_header where id = 50"));
    nothing = generate(QStringLiteral("WR"), 1002);
    EXPECT_EQ(nothing->ResultCode(), pprEmpty) << nothing->ResultString().toStdString();
    auto listGone = generate(QStringLiteral("WR"), 1003);
    ASSERT_EQ(listGone->ResultCode(), pprSuccess) << listGone->ResultString().toStdString();
    EXPECT_EQ(idsOf(*listGone, QStringLiteral("PRICES_DEL")), (std::set<qint64>{52, 53}));
    EXPECT_EQ(idsOf(*listGone, QStringLiteral("PRICES_HEADER_DEL")), (std::set<qint64>{50}));
    listGone->SavePackageToMail();

    // The list for everybody: its row's deletion, an entry without a client and the
    // list itself go to both.
    exec(*other, QStringLiteral("delete from prices where id = 42"));
    // Writes straight to the log without a client, as an older entry would look.
    exec(*other, QStringLiteral("insert into prices_del (id) values (555)"));
    exec(*other, QStringLiteral("delete from prices where id_prices_header = 40"));
    exec(*other, QStringLiteral("delete from prices_header where id = 40"));
    for (const qint64 to : {1002, 1003}) {
        auto everybody = generate(QStringLiteral("WR"), to);
        ASSERT_EQ(everybody->ResultCode(), pprSuccess) << to << ": " << everybody->ResultString().toStdString();
        // Row 42 was deleted alone, 41 and 43 with the list, and 555 was logged by hand. The range
        // of 1002 still starts at its first package, because its empty results moved no point. It
        // therefore spans the deletions of 51 to 53 as well, and they must be filtered out by
        // client, not by number.
        EXPECT_EQ(idsOf(*everybody, QStringLiteral("PRICES_DEL")), (std::set<qint64>{41, 42, 43, 555})) << to;
        EXPECT_EQ(idsOf(*everybody, QStringLiteral("PRICES_HEADER_DEL")), (std::set<qint64>{40})) << to;
    }
}

TEST_F(PackageGenerationTest, AssignedStartIsLoweredToThePartnersPoint)
{
    addPriceList();
    // Records 300 as the point the partner has confirmed. The start of 500 assigned below lies
    // after it, and using it would skip the changes from 301 to 500.
    dm->SavePackageSyncTime(QStringLiteral("WR"), sttConfirmed, TDateTime(45000.5), 300, 1002);
    // Lifts the numbers well above 300, so the price update falls inside the range. The rows
    // written earlier have to stay at or below 300 for the expectation of row 41 alone to hold.
    exec(*other, QStringLiteral("alter sequence gen_super restart with 1000"));
    exec(*other, QStringLiteral("update prices set price = 2 where id = 41"));

    auto p = std::make_unique<TTolmarMailPackage>();
    p->SetPackageType(QStringLiteral("WR"));
    p->SetRecipient(1002);
    p->SetLastSID(500);
    p->GenerateFullPackage();
    ASSERT_EQ(p->ResultCode(), pprSuccess) << p->ResultString().toStdString();
    // Assigning a start switches the package to sttCustom, but the lower of the two numbers wins:
    // min(500, 300) gives 300. The date is taken from the recorded point along with it.
    EXPECT_EQ(p->SyncTimeType(), sttCustom);
    EXPECT_EQ(p->LastSID(), 300);
    EXPECT_DOUBLE_EQ(p->LastDateTime().value(), 45000.5);
    EXPECT_EQ(idsOf(*p, QStringLiteral("PRICES")), (std::set<qint64>{41}));
}

TEST_F(PackageGenerationTest, RequestCarriesNoRowsAndTravelsAsTheBody)
{
    addPriceList();
    // The point is stored under RW, the type being asked for, while the package generated below is
    // of type RWR. The request has to look up the point of the other type to tell the partner
    // where to start.
    dm->SavePackageSyncTime(QStringLiteral("RW"), sttConfirmed, TDateTime(45001.25), 300, 1002);

    auto p = generate(QStringLiteral("RWR"), 1002, sttConfirmed);
    // Only an error is ruled out, since the check that matters is that the request is empty.
    ASSERT_NE(p->ResultCode(), pprError) << p->ResultString().toStdString();
    EXPECT_TRUE(p->IsEmpty());
    EXPECT_EQ(p->LastSID(), 300);
    // Both ends of the range are 300, so it covers no rows, and the confirmed number reaches the
    // partner as CurrentSID in the body.
    EXPECT_EQ(p->CurrentSID(), 300);
    EXPECT_FALSE(p->SyncPointPending());

    p->SavePackageToMail();
    auto m = newestOutgoing();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->MessageType, QStringLiteral("RWR"));
    ASSERT_FALSE(m->Body.isEmpty());
    EXPECT_EQ(m->Body.first(), QStringLiteral("[COMMON]"));
    EXPECT_TRUE(m->Body.contains(QStringLiteral("CurrentSID=300")));
    for (const auto &part : m->MessageParts)
        EXPECT_FALSE(part.IsAttachment());
    // A request moves no sent point.
    EXPECT_TRUE(sentPoint(QStringLiteral("RWR"), 1002).isNull());
}

TEST_F(PackageGenerationTest, WaitingAcknowledgementIsUpdatedInsteadOfPostedTwice)
{
    // An acknowledgement gets its number and date from the caller, before generation, and not from
    // the data. The date grows with the number: ack(100) carries 45100.1 and ack(200) carries
    // 45100.2.
    const auto ack = [](qint64 sid) {
        auto p = std::make_unique<TTolmarMailPackage>();
        p->SetPackageType(QStringLiteral("WRA"));
        p->SetRecipient(1002);
        p->SetCurrentSID(sid);
        p->SetCurrentDateTime(TDateTime(45100.0 + double(sid) / 1000));
        p->GenerateFullPackage();
        return p;
    };
    auto first = ack(100);
    ASSERT_NE(first->ResultCode(), pprError) << first->ResultString().toStdString();
    first->SavePackageToMail();
    ASSERT_EQ(outboxCount(), 1);
    const int firstId = int(apptest::value(*other, QStringLiteral("select max(id) from mail_messages")).toInt64());

    auto second = ack(200);
    second->SavePackageToMail();
    ASSERT_EQ(outboxCount(), 1);
    TTolmarMessage m;
    // Reading by the first id shows that the same message was rewritten in place and now carries
    // 200.
    ASSERT_TRUE(store->GetMessageById(firstId, m));
    EXPECT_TRUE(m.IsTolmarMessage);
    TTolmarMailPackage stored;
    stored.LoadFromMessage(m);
    EXPECT_EQ(stored.CurrentSID(), 200);

    // While the sender holds the waiting message, a new one is posted.
    kw::fb::Transaction sender(other.get(), apptest::writeWords());
    kw::fb::Query lock(other.get(), &sender);
    sender.start();
    lock.setSQL(QStringLiteral("update MAIL_MESSAGES set ID = ID where id = :msg_id"));
    lock.setParam(QStringLiteral("msg_id"), firstId);
    lock.execQuery();
    auto third = ack(300);
    // Has to run while the lock is held. Saving must neither wait for the lock nor fail, but add a
    // second message.
    third->SavePackageToMail();
    sender.commit();
    EXPECT_EQ(outboxCount(), 2);
    ASSERT_TRUE(store->GetMessageById(firstId, m));
    TTolmarMailPackage unchanged;
    unchanged.LoadFromMessage(m);
    // The message being sent keeps 200; the number 300 is in the new one.
    EXPECT_EQ(unchanged.CurrentSID(), 200);
}

TEST_F(PackageGenerationTest, ErrorPackageGoesToTheSubscriberAndTheExchangeServer)
{
    auto p = std::make_unique<TTolmarMailPackage>();
    p->SetPackageType(QStringLiteral("ERR"));
    p->SetRecipient(1002);
    p->SetPackageText(QStringLiteral("Пакет не применен"));
    p->GenerateFullPackage();
    ASSERT_NE(p->ResultCode(), pprError) << p->ResultString().toStdString();
    p->SavePackageToMail();
    auto m = newestOutgoing();
    ASSERT_NE(m, nullptr);
    // The first address is the subscriber's own, the second is main_address from db_vars, set in
    // SetUp.
    ASSERT_EQ(m->Recipients.size(), 2);
    EXPECT_EQ(m->Recipients[0].Address, QStringLiteral("apteka5@example.ru"));
    EXPECT_EQ(m->Recipients[1].Address, QStringLiteral("server@kavit.example"));
    EXPECT_EQ(m->Subject, QStringLiteral("Ошибка обработки пакета"));
}

TEST_F(PackageGenerationTest, ErrorAnswerIsAddressedToTheSenderOfThePackageItAnswers)
{
    // A request from the pharmacy, as its message body arrives.
    TTolmarMessage incoming;
    incoming.MessageType = QStringLiteral("RWR");
    // The body is the whole package here: with no tables to carry, the header section alone is
    // enough for LoadFromMessage to restore the type, both parties and the range.
    incoming.Body = {QStringLiteral("[COMMON]"), QStringLiteral("PacketType=RWR"), QStringLiteral("Recipient=1001"),
                     QStringLiteral("Sender=1002"), QStringLiteral("CurrentSID=0"), QStringLiteral("LastSID=0")};
    TTolmarMailPackage received;
    received.LoadFromMessage(incoming);
    ASSERT_EQ(received.Sender(), 1002);

    auto *answer = new TTolmarMailPackage(&received);  // owned by the package it answers
    answer->SetPackageType(QStringLiteral("ERR"));
    // No subscriber has the id 777. The package being answered decides the recipient, so its
    // sender 1002 must replace this value.
    answer->SetRecipient(777);
    answer->GenerateFullPackage();
    ASSERT_NE(answer->ResultCode(), pprError) << answer->ResultString().toStdString();
    EXPECT_EQ(answer->Recipient(), 1002);
    answer->SavePackageToMail();
    auto m = newestOutgoing();
    ASSERT_NE(m, nullptr);
    ASSERT_FALSE(m->Recipients.isEmpty());
    EXPECT_EQ(m->Recipients.first().Address, QStringLiteral("apteka5@example.ru"));
}

TEST_F(PackageGenerationTest, FailuresEndInAnErrorResultAndMoveNothing)
{
    addPriceList();
    // One way to fail: setup brings it about, cleanup undoes it. An empty textStart or textEnd
    // skips that check; the same text in both means that nothing may stand before or after it.
    struct Case
    {
        const char *what;
        QStringList setup;
        QStringList cleanup;
        QString textStart;
        QString textEnd;
    };
    // The statement expected for a rule that gives only a table name. The range leaves out its
    // start and includes its end, so adjoining packages do not share a row. The error text quotes
    // the statement as it is, so the spacing has to match too.
    const QString badSQL = QStringLiteral("select * from NO_SUCH_TABLE where SID> :last_SID and SID <=:current_SID");
    // The order matters. The second case lifts the generator again to 100000, above the numbers in
    // use, while the last has no cleanup and leaves both the generator and row 41 beyond 32 bits,
    // so a case added after it would fail for that reason. The start 2147483650 lies just above
    // the 32-bit limit of 2147483647.
    const QList<Case> cases = {
        {"a rule naming a missing table",
         {QStringLiteral("insert into mail_package_sqls (id_mail_package_types, table_name, parse_order) "
                         "select id, 'NO_SUCH_TABLE', 99 from mail_message_types where char_code = 'WR'")},
         {QStringLiteral("delete from mail_package_sqls where table_name = 'NO_SUCH_TABLE'")},
         QString(),
         QStringLiteral("\rТаблица/процедура : NO_SUCH_TABLE\r SQL : ") + badSQL},
        {"the generator behind the data",
         {QStringLiteral("alter sequence gen_super restart with 5")},
         {QStringLiteral("alter sequence gen_super restart with 100000")},
         QStringLiteral("Значение генератора не может быть меньше, чем макс.значение полей SID в таблицах.  "),
         QStringLiteral("Значение генератора не может быть меньше, чем макс.значение полей SID в таблицах.  ")},
        {"a change number beyond 32 bits",
         {QStringLiteral("alter sequence gen_super restart with 2147483650"),
          QStringLiteral("update prices set price = 1 where id = 41")},
         {},
         QStringLiteral("Ошибка проверки диапазона"),
         QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString &sql : c.setup)
            exec(*other, sql);
        auto p = generate(QStringLiteral("WR"), 1002);
        EXPECT_EQ(p->ResultCode(), pprError);
        EXPECT_FALSE(p->Processed());
        EXPECT_FALSE(p->SyncPointPending());
        if (!c.textStart.isEmpty()) {
            EXPECT_TRUE(p->ResultString().startsWith(c.textStart)) << p->ResultString().toStdString();
        }
        if (!c.textEnd.isEmpty()) {
            EXPECT_TRUE(p->ResultString().endsWith(c.textEnd)) << p->ResultString().toStdString();
        }
        // Holds across the cases because none of them ever stores a package: the point stays null
        // and the outbox stays empty throughout.
        EXPECT_TRUE(sentPoint(QStringLiteral("WR"), 1002).isNull());
        EXPECT_EQ(outboxCount(), 0);
        // The cases share one datamodule, so a failed generation must end its transaction and not
        // leave it open for the next.
        EXPECT_FALSE(store->PackageSnapshotTransaction->active());
        for (const QString &sql : c.cleanup)
            exec(*other, sql);
    }
}

TEST_F(PackageGenerationTest, PostingRefusalsStoreNothingAndKeepThePoint)
{
    addPriceList();
    auto noAddress = generate(QStringLiteral("WR"), 1004);
    ASSERT_EQ(noAddress->ResultCode(), pprSuccess) << noAddress->ResultString().toStdString();
    // Caught by hand because the text is checked as well as the throw. ADD_FAILURE marks the path
    // where nothing was thrown.
    try {
        noAddress->SavePackageToMail();
        ADD_FAILURE() << "posted without an address";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Для отправки пакета через почту обязательно необходимо заполнить "
                                              "поле \"Кому\"!"));
    }
    EXPECT_TRUE(sentPoint(QStringLiteral("WR"), 1004).isNull());
    EXPECT_EQ(outboxCount(), 0);

    // 1001 is the own id from db_vars. The check sits in posting, so the exception is expected
    // from the save and not from generation.
    auto self = generate(QStringLiteral("WR"), 1001);
    try {
        self->SavePackageToMail();
        ADD_FAILURE() << "posted to itself";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("ID отправителя не может совпадать с ID получателя!"));
    }
    EXPECT_TRUE(sentPoint(QStringLiteral("WR"), 1001).isNull());
    EXPECT_EQ(outboxCount(), 0);

    // The address filled in later: the same range goes out.
    exec(*other, QStringLiteral("update subscriber set tolmar_mail = 'late@example.ru' where id = 1004"));
    auto later = generate(QStringLiteral("WR"), 1004);
    // The refused posting recorded no point, so this counts as a first package again and carries
    // the full list.
    EXPECT_EQ(later->LastSID(), 0);
    EXPECT_EQ(idsOf(*later, QStringLiteral("PRICES")), (std::set<qint64>{41, 42, 43}));
}

TEST_F(PackageGenerationTest, PackageWrittenToAFileRecordsThePointOnceTheFileIsComplete)
{
    addPriceList();
    auto p = generate(QStringLiteral("WR"), 1002);
    ASSERT_EQ(p->ResultCode(), pprSuccess) << p->ResultString().toStdString();
    const QString name = tmp.file(QStringLiteral("out/wr.zip"));
    p->SavePackageToFile(name);
    EXPECT_TRUE(QFileInfo::exists(name));
    // Writing to a file counts as handing the package over: it moves the same point as posting
    // does.
    EXPECT_EQ(sentPoint(QStringLiteral("WR"), 1002).toInt64(), p->CurrentSID());

    // Starts from the point just recorded, and as nothing has changed since, it comes out empty.
    auto q = generate(QStringLiteral("WR"), 1002);
    EXPECT_EQ(q->ResultCode(), pprEmpty);
    // A file that cannot be written moves nothing.
    exec(*other, QStringLiteral("update prices set price = 5 where id = 41"));
    auto r = generate(QStringLiteral("WR"), 1002);
    ASSERT_EQ(r->ResultCode(), pprSuccess);
    // Creates a plain file under the name that the path below uses as a directory, so opening
    // blocked/wr.zip has to fail.
    QFile blocker(tmp.file(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_ANY_THROW(r->SavePackageToFile(tmp.file(QStringLiteral("blocked/wr.zip"))));
    // Still the point of the first file: the price change in the failed package stays in the range
    // of the next one.
    EXPECT_EQ(sentPoint(QStringLiteral("WR"), 1002).toInt64(), p->CurrentSID());
}

} // namespace
