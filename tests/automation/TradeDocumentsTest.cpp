// The invoices, refusals and price lists as the trade program writes them:
// the invoice and price-list objects chosen by ID, the stock amounts, the key
// sweep of one price list, the price-list pick window and the read-only
// registry list.

#include "AutomationFixture.h"

#include "automation/AutomationServerUnit.h"
#include "automation/TMInvoiceImplUnit.h"
#include "automation/TMPricesImplUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwMessageUnit.h"
#include "documents/tmGetPricesListWHSUnit.h"
#include "documents/tmPricesWHSUnit.h"
#include "platform/fbdataset/FbDataSet.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace automationtest;
using kw::DispatchKind;
using kw::Variant;

namespace {

// These texts are compared for exact equality with what messageOf returns, so the server's wording
// and these constants have to change together.
const QString kNoHeader = QStringLiteral("Не указан код заголовка прайс-листа (ID)");
const QString kPricesClosed = QStringLiteral("Не открыт прайс-лист");
// What messageOf must return when the call it runs raises nothing; it lets one table of expected
// texts cover both refused and accepted calls.
const QString kNoFailure = QStringLiteral("<no failure>");

// Two price lists of three rows, amounts for some rows (602 has a row
// without a value, 603 none), two invoices, refusals and registry headers.
const char *const kDocumentData[] = {
    "insert into PRICES_HEADER (ID, CAN_USE, CODE) values (60, 1, 'PL-1')",
    "insert into PRICES_HEADER (ID, CAN_USE, CODE) values (70, 1, 'PL-2')",
    "insert into PRICES (ID, ID_PRICES_HEADER, ID_GOODS, PRICE, NDS, CODE) values (601, 60, 401, 10, 10, 'A1')",
    "insert into PRICES (ID, ID_PRICES_HEADER, ID_GOODS, PRICE, NDS, CODE) values (602, 60, 402, 20, 10, 'A2')",
    "insert into PRICES (ID, ID_PRICES_HEADER, ID_GOODS, PRICE, NDS, CODE) values (603, 60, 401, 30, 10, 'A3')",
    "insert into PRICES (ID, ID_PRICES_HEADER, ID_GOODS, PRICE, NDS, CODE) values (701, 70, 401, 11, 10, 'B1')",
    "insert into PRICES (ID, ID_PRICES_HEADER, ID_GOODS, PRICE, NDS, CODE) values (702, 70, 402, 21, 10, 'B2')",
    "insert into PRICES (ID, ID_PRICES_HEADER, ID_GOODS, PRICE, NDS, CODE) values (703, 70, 401, 31, 10, 'B3')",
    "insert into PRICES_AMOUNT (ID, AMOUNT) values (601, 5)",
    "insert into PRICES_AMOUNT (ID, AMOUNT) values (602, null)",
    "insert into PRICES_AMOUNT (ID, AMOUNT) values (701, 7)",
    "insert into INVOICE (ID, ID_ORG, DATE_DOC, NUMBER_DOC) values (81, 31, '2024-03-16', 'Н-81')",
    "insert into INVOICE (ID, ID_ORG, DATE_DOC, NUMBER_DOC) values (82, 32, '2024-03-17', 'Н-82')",
    "insert into INVOICE_ROWS (ID, ID_INVOICE, ID_GOODS, PRICE, QUANTITY, SERIA) values (811, 81, 401, 10, 2, 'S1')",
    "insert into INVOICE_ROWS (ID, ID_INVOICE, ID_GOODS, PRICE, QUANTITY, SERIA) values (812, 81, 402, 20, 1, 'S2')",
    "insert into INVOICE_ROWS (ID, ID_INVOICE, ID_GOODS, PRICE, QUANTITY, SERIA) values (821, 82, 401, 10, 5, 'S3')",
    "insert into REJECT (ID, ID_PREQ_ROWS, QUANTITY, INFO) values (951, 9011, 1, 'нет в наличии')",
    "insert into REGISTRY (ID, NAME) values (1001, 'Реестр 1')",
    "insert into REGISTRY (ID, NAME) values (1002, 'Реестр 2')",
    // New rows take ids above the fixed ones.
    "alter sequence GEN_SUPER restart with 5000",
};

using Picker = TtmGetPricesListWHSForm;

// Answers a confirmation with "Да" and keeps its text.
kw::widgets::ModalAnswer confirmYes(QStringList *asked)
{
    // The list pointer is copied into the returned closure, which runs later when the window
    // opens. The caller's QStringList therefore has to outlive that window.
    return [=](QDialog *d) {
        auto *c = qobject_cast<TConfirmForm1 *>(d);
        // ASSERT_TRUE returns without a value, so it works here because the lambda returns void.
        // It leaves just this answer, not the test that queued it.
        ASSERT_TRUE(c) << d->metaObject()->className();
        *asked << c->LabelText->text();
        d->done(1);
    };
}

// Answers a message box and keeps its text.
kw::widgets::ModalAnswer messageShown(QStringList *shown)
{
    return [=](QDialog *d) {
        auto *m = qobject_cast<TMessageForm *>(d);
        ASSERT_TRUE(m) << d->metaObject()->className();
        *shown << m->Labmess->text();
        d->done(mrOk);
    };
}

// Moves the picker to a header and takes it.
kw::widgets::ModalAnswer pick(qint64 header)
{
    // A missing header is reported with ADD_FAILURE, which does not leave the function. The window
    // is then rejected by hand so that its modal loop ends and the waiting Select call can return.
    return answer<Picker>([header](Picker *p) {
        if (!p->FindRec(QString::number(header))) {
            ADD_FAILURE() << "header " << header << " is not listed";
            p->reject();
            return;
        }
        // Clicking the button takes the window's own selection path, which a direct done() would
        // bypass.
        p->BtnSelect->click();
    });
}

// Shared ground for the tests below. Each test starts with the trade rows and document rows in
// place and no login, so it can check what an object does before login() as well as after. The
// static helpers drive an object by member name, as an automation client does, while value() asks
// the database itself, which lets a test compare the rows an object holds with those stored.
class TradeDocumentsTest : public AutomationTest
{
protected:
    void SetUp() override
    {
        AutomationTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone. Without this check
        // the statements below would run against a database that may not have been set up.
        if (HasFatalFailure())
            return;
        failOnAnyWindow();
        RegisterAutomationFactories();
        // The shared trade rows go in first, because the document rows refer to organisations,
        // goods and request rows by ids they do not insert themselves, such as 31, 401 and 9011.
        for (const char *sql : kTradeData)
            execSql(*db, QString::fromUtf8(sql));
        // The statements contain Cyrillic text, so they have to be read as UTF-8 and not as
        // Latin-1.
        for (const char *sql : kDocumentData)
            execSql(*db, QString::fromUtf8(sql));
    }
    void login() { ASSERT_TRUE(EnsureSrv()->ConnectWP(userName, password)); }
    Variant value(const QString &sql) { return sqlValue(*db, sql); }
    // This is the number of rows the object holds, which can differ from the number in the table
    // until the object reads again.
    static int count(kw::TAutoObject &o) { return o.call(QStringLiteral("RecordCount")).toInt(); }
    static void put(kw::TAutoObject &o, const char *name, const Variant &v) { o.put(QString::fromLatin1(name), v); }
    static Variant get(kw::TAutoObject &o, const char *name) { return o.get(QString::fromLatin1(name)); }
    // The current row's value of a field (the object's field selection changes).
    static QString field(kw::TAutoObject &o, const char *name)
    {
        put(o, "FieldName", Variant(QString::fromLatin1(name)));
        return get(o, "AsString").toString();
    }
};

}  // namespace

// --- invoices ----------------------------------------------------------------------------

TEST_F(TradeDocumentsTest, TheInvoiceIdRoundsHalfToEvenAndReopensOnlyForANewValue)
{
    // Made before the login: the query is set up, nothing is opened.
    auto inv = kw::TAutoObject::create<TTMInvoice>();
    // The text is compared character by character, including the two spaces after "where".
    EXPECT_EQ(inv->DS().SQLText(), QStringLiteral("select * from invoice_rows where  id_invoice = :id"));
    // Activation is what needs the login. Setting ID, as the loop below does, works without one.
    EXPECT_EQ(messageOf([&] { put(*inv, "Active", Variant(true)); }), kLogin);
    const struct
    {
        // A half goes to the even neighbour: 2.5 gives 2, where ordinary rounding would give 3,
        // and 3.5 gives 4. For -0.5 the result compares equal to 0 whatever its sign.
        double in;
        double stored;
    } cases[] = {{2.5, 2}, {3.5, 4}, {81.4, 81}, {-0.5, 0}};
    for (const auto &c : cases) {
        put(*inv, "ID", Variant(c.in));
        EXPECT_EQ(get(*inv, "ID").toDouble(), c.stored) << c.in;
    }
    login();
    // On a closed object the id is only stored.
    put(*inv, "ID", Variant(81.0));
    EXPECT_FALSE(get(*inv, "Active").toBool());
    put(*inv, "Active", Variant(true));
    // Row 821 belongs to invoice 82, so its absence shows that the stored id reached the query's
    // parameter.
    EXPECT_EQ(column(*inv, QStringLiteral("ID")), (QStringList{QStringLiteral("811"), QStringLiteral("812")}));

    // The same id leaves the open rows as they are: a row added meanwhile is not read.
    execSql(*db, QStringLiteral("insert into INVOICE_ROWS (ID, ID_INVOICE, QUANTITY) values (813, 81, 1)"));
    put(*inv, "ID", Variant(81.0));
    // The table now holds three rows for invoice 81. A count of 2 is therefore the proof that
    // setting the same id read nothing.
    EXPECT_EQ(count(*inv), 2);
    // A new id shows that invoice's rows without a further activation.
    put(*inv, "ID", Variant(82.0));
    EXPECT_EQ(column(*inv, QStringLiteral("ID")), QStringList{QStringLiteral("821")});
    // Activating again re-reads even for the same id.
    put(*inv, "ID", Variant(81.0));
    // Going from 82 back to 81 is a change of id, so the rows are read again and 813 is now among
    // them: 811, 812 and 813.
    EXPECT_EQ(count(*inv), 3);
    execSql(*db, QStringLiteral("delete from INVOICE_ROWS where ID = 813"));
    put(*inv, "Active", Variant(true));
    // The id has not changed since the last read, so the drop from 3 to 2 can only come from the
    // activation itself.
    EXPECT_EQ(count(*inv), 2);
    // Id 0 opens with no rows.
    put(*inv, "ID", Variant(0.0));
    put(*inv, "Active", Variant(true));
    // An empty result still counts as open; Active tells whether the query is open, not whether it
    // has rows.
    EXPECT_TRUE(get(*inv, "Active").toBool());
    EXPECT_EQ(count(*inv), 0);
    put(*inv, "Active", Variant(false));
    EXPECT_FALSE(inv->DS().Active());
}

// Follows a document through the objects as a client would write it: a header, its rows under the
// id that Post returned, an edit, a delete and a refusal. Each result is then looked up in the
// tables instead of in the object that wrote it.
TEST_F(TradeDocumentsTest, InvoicesAndRefusalsAreWrittenBackRowByRow)
{
    login();
    auto list = kw::TAutoObject::create<TTMInvoiceList>();
    put(*list, "Active", Variant(true));
    EXPECT_EQ(count(*list), 2);
    // Srv gives the root object like every table object.
    const Variant srv = get(*list, "Srv");
    ASSERT_TRUE(srv.isObject());
    // The raw pointer is borrowed from srv, so srv stays in scope for as long as root is used.
    auto *root = dynamic_cast<kw::TAutoObject *>(srv.object().get());
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->get(QStringLiteral("Connected")).toBool());

    // A new header, then its rows through the invoice object.
    list->call(QStringLiteral("Insert"));
    // A value is written in two steps: FieldName selects the field, then AsFloat or AsString
    // assigns to the selected one. Swapping the steps would write into whichever field was
    // selected before.
    put(*list, "FieldName", Variant(QStringLiteral("ID_ORG")));
    put(*list, "AsFloat", Variant(31.0));
    put(*list, "FieldName", Variant(QStringLiteral("NUMBER_DOC")));
    put(*list, "AsString", Variant(QStringLiteral("Н-90")));
    // The client never sets ID. Post returns the id the new row was given, and the rows below need
    // it to refer to their header.
    const double header = list->call(QStringLiteral("Post")).toDouble();
    // Ids drawn after the restart of GEN_SUPER lie above 5000, which tells a generated id from the
    // fixed 81 and 82.
    ASSERT_GT(header, 5000);
    auto inv = kw::TAutoObject::create<TTMInvoice>();
    put(*inv, "ID", Variant(header));
    put(*inv, "Active", Variant(true));
    for (const char *seria : {"N1", "N2"}) {
        inv->call(QStringLiteral("Insert"));
        put(*inv, "FieldName", Variant(QStringLiteral("ID_INVOICE")));
        put(*inv, "AsFloat", Variant(header));
        put(*inv, "FieldName", Variant(QStringLiteral("SERIA")));
        put(*inv, "AsString", Variant(QString::fromLatin1(seria)));
        inv->call(QStringLiteral("Post"));
    }
    // LIST promises no order of its own, so the inner select sorts the rows first. The id is cast
    // to qint64 so that it enters the statement as a plain integer and not in a floating-point
    // format.
    EXPECT_EQ(value(QStringLiteral("select list(SERIA, ',') from (select SERIA from INVOICE_ROWS where ID_INVOICE = %1 "
                                   "order by SERIA)")
                        .arg(qint64(header)))
                  .toString(),
              QStringLiteral("N1,N2"));
    // An edit of an existing row; a delete.
    put(*inv, "ID", Variant(81.0));
    // The steps below go by position: sorted by ID, First stands on 811 and the single Next on
    // 812.
    inv->call(QStringLiteral("Sort"), {Variant(QStringLiteral("ID"))});
    inv->call(QStringLiteral("First"));
    inv->call(QStringLiteral("Edit"));
    put(*inv, "FieldName", Variant(QStringLiteral("QUANTITY")));
    put(*inv, "AsFloat", Variant(7.5));
    // For an edited row Post returns the id the row already had, so a client can treat it the same
    // way after Insert and after Edit.
    EXPECT_EQ(inv->call(QStringLiteral("Post")).toDouble(), 811.0);
    inv->call(QStringLiteral("Next"));
    // Delete takes effect in the table at once; no Post follows it.
    inv->call(QStringLiteral("Delete"));
    EXPECT_EQ(value(QStringLiteral("select QUANTITY from INVOICE_ROWS where ID = 811")).toDouble(), 7.5);
    EXPECT_EQ(value(QStringLiteral("select count(*) from INVOICE_ROWS where ID = 812")).toInt(), 0);

    auto refusals = kw::TAutoObject::create<TTMRefusal>();
    put(*refusals, "Active", Variant(true));
    EXPECT_EQ(count(*refusals), 1);
    refusals->call(QStringLiteral("Insert"));
    put(*refusals, "FieldName", Variant(QStringLiteral("ID_PREQ_ROWS")));
    // The one refusal present so far is for 9011, so a row found for 9021 must come from this
    // Insert.
    put(*refusals, "AsFloat", Variant(9021.0));
    put(*refusals, "FieldName", Variant(QStringLiteral("INFO")));
    put(*refusals, "AsString", Variant(QStringLiteral("снят с продажи")));
    refusals->call(QStringLiteral("Post"));
    EXPECT_EQ(value(QStringLiteral("select INFO from REJECT where ID_PREQ_ROWS = 9021")).toString(),
              QStringLiteral("снят с продажи"));
}

// Sets a client's Post against an open transaction that has changed the same row. The Post must
// fail without waiting, leave the stored value alone, and succeed when repeated after the other
// transaction has ended.
TEST_F(TradeDocumentsTest, ARowLockedByTheWorkstationFailsAtOnceAndNothingIsWritten)
{
    login();
    auto inv = kw::TAutoObject::create<TTMInvoice>();
    put(*inv, "ID", Variant(81.0));
    put(*inv, "Active", Variant(true));
    inv->call(QStringLiteral("Sort"), {Variant(QStringLiteral("ID"))});
    inv->call(QStringLiteral("First"));

    // The workstation's user holds the row in an open transaction.
    kw::fb::Transaction user(db.get(), {QStringLiteral("write"), QStringLiteral("nowait"),
                                        QStringLiteral("read_committed"), QStringLiteral("rec_version")});
    user.start();
    // The query is bound to the user transaction, so its update stays uncommitted and keeps row
    // 811 held until the rollback below.
    kw::fb::Query q(db.get(), &user);
    q.setSQL(QStringLiteral("update INVOICE_ROWS set SERIA = 'У пользователя' where ID = 811"));
    q.execQuery();

    // Edit and the assignment are expected to pass while the row is held. The conflict has to
    // surface at Post, which is the one call wrapped in messageOf.
    inv->call(QStringLiteral("Edit"));
    put(*inv, "FieldName", Variant(QStringLiteral("SERIA")));
    put(*inv, "AsString", Variant(QStringLiteral("От клиента")));
    QElapsedTimer t;
    t.start();
    const QString message = messageOf([&] { inv->call(QStringLiteral("Post")); });
    // Firebird may word this refusal either way, so a part of the text is matched, without regard
    // to case.
    EXPECT_TRUE(message.contains(QStringLiteral("lock conflict"), Qt::CaseInsensitive) ||
                message.contains(QStringLiteral("deadlock"), Qt::CaseInsensitive))
        << message.toStdString();
    // The holder is rolled back by this same thread after Post has returned, so a Post that waited
    // could not be released by the test. The generous limit tells an immediate refusal from a long
    // wait on a slow machine.
    EXPECT_LT(t.elapsed(), 30000);  // no wait for the other transaction
    inv->call(QStringLiteral("Cancel"));
    user.rollback();
    // S1 is the seeded value: the user's change was rolled back and the client's was refused, so
    // neither text may be there.
    EXPECT_EQ(value(QStringLiteral("select SERIA from INVOICE_ROWS where ID = 811")).toString(), QStringLiteral("S1"));
    // Once the user lets go, the same change goes through.
    inv->call(QStringLiteral("Edit"));
    // SERIA is still the selected field from before the failed Post, so FieldName is not set
    // again.
    put(*inv, "AsString", Variant(QStringLiteral("От клиента")));
    inv->call(QStringLiteral("Post"));
    EXPECT_EQ(value(QStringLiteral("select SERIA from INVOICE_ROWS where ID = 811")).toString(),
              QStringLiteral("От клиента"));
}

// --- price lists -------------------------------------------------------------------------

TEST_F(TradeDocumentsTest, PricesNeedAHeaderIdAndARefusedActivationKeepsTheRows)
{
    auto prices = kw::TAutoObject::create<TTMPrices>();
    // A new object has ID 0, which price lists treat as no header at all. That is why the
    // activation below is refused, whereas an invoice object with ID 0 opens with no rows.
    EXPECT_EQ(get(*prices, "ID").toDouble(), 0.0);
    login();
    EXPECT_EQ(messageOf([&] { put(*prices, "Active", Variant(true)); }), kNoHeader);
    EXPECT_FALSE(prices->DS().Active());
    put(*prices, "ID", Variant(60.0));
    put(*prices, "Active", Variant(true));
    EXPECT_EQ(column(*prices, QStringLiteral("CODE")),
              (QStringList{QStringLiteral("A1"), QStringLiteral("A2"), QStringLiteral("A3")}));
    // ID 0 on the open object: no rows; activating then is refused and the
    // object stays open as it was.
    put(*prices, "ID", Variant(0.0));
    EXPECT_EQ(count(*prices), 0);
    EXPECT_EQ(messageOf([&] { put(*prices, "Active", Variant(true)); }), kNoHeader);
    // A refused activation must not close an object that was already open; the next step relies on
    // this.
    EXPECT_TRUE(prices->DS().Active());
    // 70.4 is stored as 70. As the object is still open, the new id loads that list's rows without
    // another activation.
    put(*prices, "ID", Variant(70.4));
    EXPECT_EQ(column(*prices, QStringLiteral("CODE")),
              (QStringList{QStringLiteral("B1"), QStringLiteral("B2"), QStringLiteral("B3")}));
    prices->call(QStringLiteral("First"));
    prices->call(QStringLiteral("Next"));
    EXPECT_EQ(field(*prices, "CODE"), QStringLiteral("B2"));
    // Rows of the list are edited and written back by id.
    prices->call(QStringLiteral("Edit"));
    put(*prices, "FieldName", Variant(QStringLiteral("PRICE")));
    put(*prices, "AsFloat", Variant(22.5));
    // The returned 702 is the id of the price row, not of the list it belongs to.
    EXPECT_EQ(prices->call(QStringLiteral("Post")).toDouble(), 702.0);
    EXPECT_EQ(value(QStringLiteral("select PRICE from PRICES where ID = 702")).toDouble(), 22.5);
}

// Two clients writing the same 150 codes into one price list at once, each with
// SetKeys("CODE", k) and Update: one row per code, with the values written last.
TEST_F(TradeDocumentsTest, TwoClientsUpsertingOnePriceListLeaveOneRowPerCode)
{
    login();
    std::shared_ptr<TTMPrices> clients[2] = {kw::TAutoObject::create<TTMPrices>(), kw::TAutoObject::create<TTMPrices>()};
    // Both clients open the list before either of them writes, so the codes added later are in
    // neither client's rows at the time of opening. The second writer has to discover the first
    // one's row by itself.
    for (const auto &c : clients) {
        put(*c, "ID", Variant(60.0));
        put(*c, "Active", Variant(true));
        c->call(QStringLiteral("Sort"), {Variant(QStringLiteral("CODE"))});
        put(*c, "FieldNamesForUpdate", Variant(QStringLiteral("ID_PRICES_HEADER;PRICE")));
    }
    // The clients take turns on each code: client 0 writes it and client 1 writes the same code
    // right after. An Update that trusted the rows read at opening would insert a second row here.
    for (int k = 0; k < 150; ++k)
        for (int n = 0; n < 2; ++n) {
            const QString code = QStringLiteral("K%1").arg(k);
            // The arguments are the lower and upper bounds, both inclusive: (0, 0) holds one
            // element and (0, 1) holds two.
            kw::VarArray names(0, 0);
            names.at(0) = Variant(code);
            clients[n]->call(QStringLiteral("SetKeys"), {Variant(QStringLiteral("CODE")), Variant(names)});
            kw::VarArray values(0, 1);
            // The values follow the order of FieldNamesForUpdate: position 0 is ID_PRICES_HEADER
            // and position 1 is PRICE.
            values.at(0) = Variant(60);
            // The price shows who wrote it. For K7 client 0 writes 7 and client 1 writes 107, so
            // 107 must remain at the end.
            values.at(1) = Variant(double(100 * n + k));
            clients[n]->call(QStringLiteral("Update"), {Variant(values)});
        }
    EXPECT_EQ(value(QStringLiteral("select count(*) from PRICES where ID_PRICES_HEADER = 60 and CODE starting with 'K'"))
                  .toInt(),
              150);
    // Covers the whole list, the seeded A1 to A3 included: 153 rows with 153 different codes. A
    // duplicate would raise the second number alone.
    EXPECT_EQ(value(QStringLiteral("select count(distinct CODE) from PRICES where ID_PRICES_HEADER = 60")).toInt(),
              value(QStringLiteral("select count(*) from PRICES where ID_PRICES_HEADER = 60")).toInt());
    EXPECT_EQ(value(QStringLiteral("select PRICE from PRICES where ID_PRICES_HEADER = 60 and CODE = 'K7'")).toDouble(),
              107.0);
}

// Amount lives in PRICES_AMOUNT under the id of the current price row, apart from the row's own
// fields. The test checks that using it needs an open list, bypasses Edit and Post, and gives back
// the client's field selection on success and on failure.
TEST_F(TradeDocumentsTest, TheAmountOfTheCurrentRowIsReadAndWrittenAndTheSelectedFieldStays)
{
    login();
    auto prices = kw::TAutoObject::create<TTMPrices>();
    EXPECT_EQ(messageOf([&] { get(*prices, "Amount"); }), kPricesClosed);
    EXPECT_EQ(messageOf([&] { put(*prices, "Amount", Variant(1.0)); }), kPricesClosed);
    put(*prices, "ID", Variant(60.0));
    put(*prices, "Active", Variant(true));
    // Sorting by ID ties the number of moves in the table below to the rows: 0 is 601, 1 is 602
    // and 2 is 603.
    prices->call(QStringLiteral("Sort"), {Variant(QStringLiteral("ID"))});
    put(*prices, "FieldName", Variant(QStringLiteral("CODE")));
    const struct
    {
        int row;  // moves from the first row
        double amount;
    } cases[] = {{0, 5}, {1, 0}, {2, 0}};  // a row, a Null amount, no row at all
    for (const auto &c : cases) {
        prices->call(QStringLiteral("First"));
        for (int i = 0; i < c.row; ++i)
            prices->call(QStringLiteral("Next"));
        // A Null amount and a missing amount row both read as 0, so a client cannot tell the two
        // apart through this property.
        EXPECT_EQ(get(*prices, "Amount").toDouble(), c.amount) << c.row;
        EXPECT_EQ(get(*prices, "FieldName").toString(), QStringLiteral("CODE"));
    }
    // Written at once, without Edit or Post, for the row the object stands on.
    put(*prices, "FieldIndex", Variant(2));
    const QString selected = get(*prices, "FieldName").toString();
    // The loop ended on row 603, which has no amount row yet, so this write has to create one. The
    // later write for 601 replaces the existing 5.
    put(*prices, "Amount", Variant(12.5));
    EXPECT_EQ(get(*prices, "FieldName").toString(), selected);
    EXPECT_EQ(get(*prices, "Amount").toDouble(), 12.5);
    EXPECT_EQ(get(*prices, "FieldIndex").toInt(), 2);
    EXPECT_EQ(value(QStringLiteral("select AMOUNT from PRICES_AMOUNT where ID = 603")).toDouble(), 12.5);
    prices->call(QStringLiteral("First"));
    put(*prices, "Amount", Variant(6.0));
    EXPECT_EQ(value(QStringLiteral("select AMOUNT from PRICES_AMOUNT where ID = 601")).toDouble(), 6.0);
    // Writing an amount must not leave the object in edit mode, or a later Post or Cancel would
    // act on an edit the client never began.
    EXPECT_FALSE(prices->call(QStringLiteral("IsEditing")).toBool());

    // The database's refusal reaches the client; the field selection still comes back.
    prices->call(QStringLiteral("Last"));
    // The object still stands on 603 although the price row is gone from the table. An amount
    // written for it then has no parent row and breaks the foreign key.
    execSql(*db, QStringLiteral("delete from PRICES where ID = 603"));
    put(*prices, "FieldName", Variant(QStringLiteral("PRICE")));
    const QString refused = messageOf([&] { put(*prices, "Amount", Variant(3.0)); });
    // The constraint's name is looked for within the message, since the database adds its own text
    // around it.
    EXPECT_TRUE(refused.contains(QStringLiteral("FK_PRICES_AMOUNT_PRICES"))) << refused.toStdString();
    EXPECT_EQ(get(*prices, "FieldName").toString(), QStringLiteral("PRICE"));
    prices->call(QStringLiteral("First"));
    put(*prices, "Amount", Variant(4.0));
    EXPECT_EQ(value(QStringLiteral("select AMOUNT from PRICES_AMOUNT where ID = 601")).toDouble(), 4.0);

    // A result without the column ID.
    auto bare = kw::TAutoObject::create<TTMPrices>();
    // The statement keeps :id, so ID and Active work as usual, but the result has no ID column
    // from which Amount could learn the current row.
    bare->DS().SetSQLText(QStringLiteral("select CODE from PRICES where ID_PRICES_HEADER = :id"));
    bare->DS().SetKeyFields(QString());
    bare->DS().SetUpdateTableName(QString());
    put(*bare, "ID", Variant(70.0));
    put(*bare, "Active", Variant(true));
    put(*bare, "FieldName", Variant(QStringLiteral("CODE")));
    EXPECT_EQ(messageOf([&] { get(*bare, "Amount"); }), QStringLiteral("Поле ID не найдено."));
    // The selection must also come back when the lookup of ID itself fails.
    EXPECT_EQ(get(*bare, "FieldName").toString(), QStringLiteral("CODE"));
}

// The sweep runs in three steps: CurrentKeysInit notes the keys of the open rows, the check calls
// mark those still wanted, and CurrentKeysDeleteNotUsed deletes the unmarked ones. Its reach must
// end at the list that is open.
TEST_F(TradeDocumentsTest, TheKeySweepOfAPriceListTouchesOnlyItsRows)
{
    login();
    auto prices = kw::TAutoObject::create<TTMPrices>();
    // On an object that is not open the sweep starts with 0 keys and raises no error.
    EXPECT_EQ(prices->call(QStringLiteral("CurrentKeysInit"), {Variant(QStringLiteral("CODE"))}).toInt(), 0);
    put(*prices, "ID", Variant(60.0));
    put(*prices, "Active", Variant(true));
    EXPECT_EQ(prices->call(QStringLiteral("CurrentKeysInit"), {Variant(QStringLiteral("CODE"))}).toInt(), 3);
    // CurrentKeysCheck takes the key set here by SetKeys, while CurrentKeysCheckWP below is handed
    // its key values directly.
    prices->call(QStringLiteral("SetKeys"), {Variant(QStringLiteral("CODE")), arr({Variant(QStringLiteral("A2"))})});
    prices->call(QStringLiteral("CurrentKeysCheck"));
    // B1 is a code of the other list: checking it marks nothing here.
    prices->call(QStringLiteral("CurrentKeysCheckWP"), {arr({Variant(QStringLiteral("B1"))})});
    // A1 and A3 are deleted and A2 stays, being the one marked row. Had B1 matched anything here,
    // the number would be lower.
    EXPECT_EQ(prices->call(QStringLiteral("CurrentKeysDeleteNotUsed")).toInt(), 2);
    EXPECT_EQ(value(QStringLiteral("select list(CODE) from PRICES where ID_PRICES_HEADER = 60")).toString(),
              QStringLiteral("A2"));
    EXPECT_EQ(value(QStringLiteral("select count(*) from PRICES where ID_PRICES_HEADER = 70")).toInt(), 3);
    // List 50 comes from the shared trade rows, not from the document rows above.
    EXPECT_EQ(value(QStringLiteral("select count(*) from PRICES where ID_PRICES_HEADER = 50")).toInt(), 1);
}

// --- the price-list pick window ----------------------------------------------------------

TEST_F(TradeDocumentsTest, SelectWithoutDeletingOffersOnlyANewList)
{
    login();
    auto list = kw::TAutoObject::create<TTMPricesList>();
    EXPECT_EQ(list->DS().SQLText(), QStringLiteral("select * from prices_header"));
    qint64 created = 0;
    // The answer captures locals by reference. This is sound because Select is modal: the answer
    // has run before the call returns.
    kw::widgets::pushModalAnswer(answer<Picker>([&](Picker *p) {
        // Both rows are tried because a window may set its actions anew whenever the current row
        // changes.
        for (const QString &id : {QStringLiteral("60"), QStringLiteral("70")}) {
            ASSERT_TRUE(p->FindRec(id));
            EXPECT_FALSE(p->ActionDeleteHeader->isEnabled());
            EXPECT_FALSE(p->ActionChangeHeader->isEnabled());
            EXPECT_FALSE(p->NDelete->isEnabled());
            EXPECT_FALSE(p->NEdit->isEnabled());
            EXPECT_TRUE(p->ActionNewHeader->isEnabled());
        }
        // The editor's answer is queued before the action is triggered, because trigger() opens
        // that window and does not return until it is closed.
        kw::widgets::pushModalAnswer(answer<TEditPriceHeaderWHSForm>([](TEditPriceHeaderWHSForm *e) {
            e->EditCode->setText(QStringLiteral("PL-NEW"));
            e->done(mrOk);
        }));
        p->ActionNewHeader->trigger();
        // Deleting stays refused even when asked for.
        p->ActionDeleteHeader->trigger();
        // Read after the attempted delete and before the window closes, so it also shows that the
        // new header is still the current one.
        created = p->CurrentHeaderID();
        p->BtnSelect->click();
    }));
    const double id = list->call(QStringLiteral("Select"), {Variant(false)}).toDouble();
    // created starts at 0, so this fails as well if the answer never ran or no header was added.
    ASSERT_GT(created, 5000);
    EXPECT_EQ(id, double(created));
    EXPECT_EQ(value(QStringLiteral("select CODE from PRICES_HEADER where ID = %1").arg(created)).toString(),
              QStringLiteral("PL-NEW"));
    // The list was opened by Select and stands on the new header.
    EXPECT_TRUE(list->DS().Active());
    // The four headers are 50 from the shared trade rows, 60, 70 and the new one.
    EXPECT_EQ(count(*list), 4);
    EXPECT_EQ(field(*list, "CODE"), QStringLiteral("PL-NEW"));
    // Nothing left in the queue means that both the pick window and the editor were really opened.
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
}

// Before the login the pick window would have nothing to list: Select says so and opens nothing.
TEST_F(TradeDocumentsTest, SelectBeforeTheLoginOpensNoWindow)
{
    auto list = kw::TAutoObject::create<TTMPricesList>();
    EXPECT_EQ(messageOf([&] { list->call(QStringLiteral("Select"), {Variant(true)}); }), kLogin);
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
    login();
    // The object that was refused before the login is used again here; it needs no re-creation
    // once the login is done.
    kw::widgets::pushModalAnswer(pick(70));
    EXPECT_EQ(list->call(QStringLiteral("Select"), {Variant(false)}).toDouble(), 70.0);
}

// Select moves the client's own list object, so it must not disturb what the client has set on it:
// its search keys and its sort order. The three ways out of the window are covered in turn: a
// choice, Cancel and no choice.
TEST_F(TradeDocumentsTest, SelectStandsOnTheChoiceAndLeavesTheClientsKeysAlone)
{
    auto list = kw::TAutoObject::create<TTMPricesList>();
    login();
    put(*list, "Active", Variant(true));
    list->call(QStringLiteral("Sort"), {Variant(QStringLiteral("ID"))});
    // The key points at header 60 while the window is going to pick 70, so a mix-up of the two
    // searches would show.
    list->call(QStringLiteral("SetKey"), {Variant(QStringLiteral("CODE")), Variant(QStringLiteral("PL-1"))});
    kw::widgets::pushModalAnswer(pick(70));
    EXPECT_EQ(list->call(QStringLiteral("Select"), {Variant(false)}).toDouble(), 70.0);
    EXPECT_EQ(field(*list, "ID"), QStringLiteral("70"));
    // The client's key is still the only one, and searches by it alone.
    EXPECT_EQ(list->call(QStringLiteral("KeyCount")).toInt(), 1);
    EXPECT_TRUE(list->call(QStringLiteral("GetKey"), {Variant(QStringLiteral("ID"))}).isNull());
    // Had Select left a key ID = 70 beside CODE = PL-1, no row would match both and this search
    // would fail.
    EXPECT_TRUE(list->call(QStringLiteral("FindKey")).toBool());
    EXPECT_EQ(field(*list, "ID"), QStringLiteral("60"));

    // Cancel: 0, and the list stays on its row.
    kw::widgets::pushModalAnswer(answer<Picker>([](Picker *p) { p->BtnCancel->click(); }));
    EXPECT_EQ(list->call(QStringLiteral("Select"), {Variant(false)}).toDouble(), 0.0);
    EXPECT_EQ(field(*list, "ID"), QStringLiteral("60"));
    // "Без выбора": 0, the list opened again at its first row (sorted as the client asked).
    list->call(QStringLiteral("Last"));
    kw::widgets::pushModalAnswer(answer<Picker>([](Picker *p) { p->BtnNoVibor->click(); }));
    EXPECT_EQ(list->call(QStringLiteral("Select"), {Variant(false)}).toDouble(), 0.0);
    // The row before Select was 70, reached by Last. Standing on 50, the lowest ID, therefore
    // shows both the reopening and the kept sort order.
    EXPECT_EQ(field(*list, "ID"), QStringLiteral("50"));
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
}

// Deletes two headers from inside the pick window, one freely and one still referred to by another
// table. The refusal has to be shown in the window, which stays usable, and the client's list must
// match the database afterwards.
TEST_F(TradeDocumentsTest, HeadersDeletedInThePickWindowAreGoneAndARefusedDeleteIsShownThere)
{
    login();
    // A document of another kind that still needs list 60.
    execSql(*db, QStringLiteral("create table T_HOLDS_HEADER (ID_PRICES_HEADER bigint references PRICES_HEADER (ID))"));
    // This reference makes the database refuse to delete header 60, while nothing in this table
    // holds 70.
    execSql(*db, QStringLiteral("insert into T_HOLDS_HEADER values (60)"));
    auto list = kw::TAutoObject::create<TTMPricesList>();
    put(*list, "Active", Variant(true));
    EXPECT_EQ(count(*list), 3);
    QStringList asked;
    QStringList shown;
    kw::widgets::pushModalAnswer(answer<Picker>([&](Picker *p) {
        ASSERT_TRUE(p->FindRec(QStringLiteral("70")));
        kw::widgets::pushModalAnswer(confirmYes(&asked));
        p->ActionDeleteHeader->trigger();
        ASSERT_TRUE(p->FindRec(QStringLiteral("60")));
        // Two windows follow one trigger, so two answers are queued in the order in which they
        // appear: the confirmation, then the message with the refusal.
        kw::widgets::pushModalAnswer(confirmYes(&asked));
        kw::widgets::pushModalAnswer(messageShown(&shown));
        p->ActionDeleteHeader->trigger();
        ASSERT_TRUE(p->FindRec(QStringLiteral("60")));
        p->BtnSelect->click();
    }));
    EXPECT_EQ(list->call(QStringLiteral("Select"), {Variant(true)}).toDouble(), 60.0);
    EXPECT_EQ(asked.size(), 2);
    // Fatal, because shown[0] is read next and must exist.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("T_HOLDS_HEADER"), Qt::CaseInsensitive) ||
                shown[0].contains(QStringLiteral("FOREIGN KEY"), Qt::CaseInsensitive))
        << shown[0].toStdString();
    // Of the three headers 50, 60 and 70 the last is gone, and the open list shows this without
    // the client activating it again.
    EXPECT_EQ(count(*list), 2);
    EXPECT_EQ(column(*list, QStringLiteral("ID")).contains(QStringLiteral("70")), false);
    // Deleting a header takes its price rows with it, as the next line shows for 70. A refused
    // delete must leave all three rows of list 60 in place.
    EXPECT_EQ(value(QStringLiteral("select count(*) from PRICES where ID_PRICES_HEADER = 60")).toInt(), 3);
    EXPECT_EQ(value(QStringLiteral("select count(*) from PRICES where ID_PRICES_HEADER = 70")).toInt(), 0);
}

// --- what may be edited ------------------------------------------------------------------

TEST_F(TradeDocumentsTest, TheRegistryListIsReadOnlyWhileInvoicesAndRefusalsAcceptEdits)
{
    login();
    const struct
    {
        // Held by the common base type, so that one loop can drive three different classes by
        // member name.
        std::shared_ptr<kw::TAutoObject> object;
        int rows;
        bool readOnly;
    } cases[] = {
        {kw::TAutoObject::create<TTMProducerPriceRegistryList>(), 2, true},
        {kw::TAutoObject::create<TTMInvoiceList>(), 2, false},
        {kw::TAutoObject::create<TTMRefusal>(), 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.object->className().toStdString());
        put(*c.object, "Active", Variant(true));
        EXPECT_EQ(count(*c.object), c.rows);
        EXPECT_EQ(c.object->call(QStringLiteral("ReadOnly")).toBool(), c.readOnly);
        // Delete comes last on purpose: Edit and Insert are cancelled again, while Delete really
        // removes a row.
        for (const char *member : {"Edit", "Insert", "Delete"}) {
            // Each call starts from an existing row, so a refusal cannot come from having no
            // current row.
            c.object->call(QStringLiteral("First"));
            const QString m = messageOf([&] { c.object->call(QString::fromLatin1(member)); });
            EXPECT_EQ(m, c.readOnly ? kReadOnly : kNoFailure) << member;
            if (!c.readOnly && std::string(member) != "Delete")
                c.object->call(QStringLiteral("Cancel"));
        }
    }
    // The refused Delete must also have left the table itself untouched.
    EXPECT_EQ(value(QStringLiteral("select count(*) from REGISTRY")).toInt(), 2);
}

// --- the trade program's round -----------------------------------------------------------

TEST_F(TradeDocumentsTest, ThePythonTradeProgramHandsOverItsDocumentsAndPicksAList)
{
    // Queued before the program starts, because its Select opens the pick window in this process
    // while runClient is still waiting for it.
    kw::widgets::pushModalAnswer(pick(70));
    const auto r = bus.runClient(kw::test::DBusSession::python(),
                                 {clientScript(QStringLiteral("trade_documents.py")), userName, password}, 120000);
    ASSERT_TRUE(r.finished) << r.text().toStdString();
    ASSERT_EQ(r.exitCode, 0) << r.text().toStdString();
    // The program reports its results as one JSON object on its standard output; a missing member
    // would read as 0 or false and fail the comparisons below.
    const QJsonObject out = QJsonDocument::fromJson(r.out).object();
    EXPECT_TRUE(out.value("connected").toBool());
    EXPECT_EQ(out.value("invoice_rows").toInt(), 2);
    EXPECT_EQ(out.value("picked").toDouble(), 70.0);
    EXPECT_EQ(out.value("current").toDouble(), 70.0);
    EXPECT_EQ(out.value("keys").toInt(), 1);
    const QJsonObject amounts = out.value("amounts").toObject();
    EXPECT_EQ(amounts.value("A1").toObject().value("id").toDouble(), 601.0);
    EXPECT_EQ(amounts.value("A1").toObject().value("amount").toDouble(), 12.5);
    // A4 is not among the seeded codes A1 to A3, so its amount belongs to a price row the program
    // added.
    EXPECT_EQ(amounts.value("A4").toObject().value("amount").toDouble(), 3.0);
    EXPECT_EQ(amounts.value("A4").toObject().value("field").toString(), QStringLiteral("PRICE"));
    // The program's objects are released some time after it exits, so the count is polled until it
    // reaches 0 and not read once.
    EXPECT_TRUE(waitUntil([] { return kw::ComServer().ObjectCount() == 0; }));

    // Read back on the test's own attachment, apart from the program's.
    const qint64 invoice = qint64(out.value("invoice").toDouble());
    const struct
    {
        // Each statement yields a single text value. The casts to integer drop the decimals, so a
        // quantity of 10 reads as "10" and can be compared as text.
        QString sql;
        QString expected;
    } checks[] = {
        {QStringLiteral("select NUMBER_DOC || '/' || ID_ORG from INVOICE where ID = %1").arg(invoice),
         QStringLiteral("ТН-500/31")},
        {QStringLiteral("select list(SERIA || '=' || cast(QUANTITY as integer), ',') from (select SERIA, QUANTITY "
                        "from INVOICE_ROWS where ID_INVOICE = %1 order by SERIA)")
             .arg(invoice),
         QStringLiteral("ПС-1=10,ПС-2=4")},
        {QStringLiteral("select INFO from REJECT where ID_PREQ_ROWS = 9021"), QStringLiteral("нет на складе")},
        {QStringLiteral("select cast(PRICE as integer) from PRICES where ID = 601"), QStringLiteral("15")},
        {QStringLiteral("select cast(AMOUNT as varchar(20)) from PRICES_AMOUNT A join PRICES P on P.ID = A.ID "
                        "where P.CODE = 'A4' and P.ID_PRICES_HEADER = 60"),
         QStringLiteral("3.000000000000000")},
    };
    for (const auto &c : checks)
        EXPECT_EQ(value(c.sql).toString(), c.expected) << c.sql.toStdString();
}
