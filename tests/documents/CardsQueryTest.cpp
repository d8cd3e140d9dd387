// The statement of the goods cards window over stock cards and invoice rows
// that meet the registry of rejected series (BadSeriesFixture): each filter
// with the rows it keeps, the invoice source, and the repeated column names
// of the results.

#include "CardsFixture.h"

#include "documents/CardsQueryUnit.h"
#include "platform/fbdataset/FbDataSet.h"

#include <gtest/gtest.h>

#include <set>
#include <QRegularExpression>

using namespace bstest;

using namespace cardstest;

// Each test fills a TCardsFilter, open() turns it into a statement with BuildCardsStatement and
// runs it on the filled database, and the rows that come back are compared with ids written out by
// hand. So the SQL is judged by its result and not by its text. Most filter checks go through
// ids(), which reduces the open dataset to the set of values in one column, while the tests that
// look at field values or row order keep the dataset itself. The expected numbers depend on the
// rows laid down by fillCards and fillInvoices, so a change there has to be carried over into the
// tables here.
class CardsQueryTest : public BadSeriesTest
{
protected:
    // Cards and invoices are both loaded, so a query for one source runs while rows of the other
    // are present too.
    void prepareDatabase(kw::fb::Database &db) override
    {
        fillCards(db);
        fillInvoices(db);
    }

    // The caller owns the dataset, which works through the connection and read transaction of dm
    // and must not outlive them. Exceptions from building, binding or opening are not caught here,
    // and EveryOrderRuns relies on that.
    std::unique_ptr<TFbDataSet> open(const TCardsFilter &f)
    {
        const TCardsStatement st = BuildCardsStatement(f);
        auto ds = std::make_unique<TFbDataSet>(dm->DB, dm->trRead);
        ds->setSelectSQL(st.SQL);
        // Values are bound by name after the SQL is set and before Open, since the statement
        // carries its parameters apart from its text.
        for (const auto &[name, value] : st.Params)
            ds->setParam(name, value);
        ds->Open();
        // The whole result is read up front, so the RecordCount checks do not depend on how far a
        // test has walked.
        ds->FetchAll();
        return ds;
    }

    // The values of a column over every row.
    std::set<qint64> ids(const TCardsFilter &f, const QString &column = QStringLiteral("ID"))
    {
        auto ds = open(f);
        // A set drops order and repeats, so a comparison tells only which ids came back. Row
        // counts are checked through RecordCount in the other tests.
        std::set<qint64> r;
        for (ds->First(); !ds->Eof(); ds->Next())
            r.insert(ds->FieldByName(column).AsLargeInt());
        return r;
    }

    // The starting point of the card cases: only the source is set, and everything else keeps its
    // default, which filters nothing (the "nothing set" case returns all four cards).
    static TCardsFilter cards()
    {
        TCardsFilter f;
        f.Source = csCards;
        return f;
    }
};

TEST_F(CardsQueryTest, EachFilterOfTheCardsKeepsItsRows)
{
    struct Case
    {
        const char *what;
        std::function<void(TCardsFilter &)> set;
        std::set<qint64> expected;
    };
    // Choices with numbers split the cards between them: Stock 1, 2 and 3 give {3001, 3004},
    // {3002} and {3003}, together all four. For Item and Registered, 1 means present and 2 absent,
    // as series 1 keeps 3001, 3002, 3004 and series 2 keeps 3003. An Item of -1 goes with typed
    // text, where percent signs act as wildcards.
    const Case cases[] = {
        {"nothing set", [](TCardsFilter &) {}, {3001, 3002, 3003, 3004}},
        {"storage with an apostrophe", [](TCardsFilter &f) { f.Storage = QStringLiteral("Склад О'Нил"); },
         {3001, 3004}},
        {"stock on hand", [](TCardsFilter &f) { f.Stock = 1; }, {3001, 3004}},
        {"stock zero", [](TCardsFilter &f) { f.Stock = 2; }, {3002}},
        {"stock negative", [](TCardsFilter &f) { f.Stock = 3; }, {3003}},
        {"producer chosen", [](TCardsFilter &f) { f.Producer.Id = 21; }, {3001, 3004}},
        {"producer typed in lower case", [](TCardsFilter &f) { f.Producer.Text = QStringLiteral("местн"); },
         {3002, 3003}},
        {"producer typed with a quote", [](TCardsFilter &f) { f.Producer.Text = QStringLiteral("' or 1=1 --"); }, {}},
        {"supplier chosen", [](TCardsFilter &f) { f.Org.Id = kOrgSupplier; }, {3001}},
        {"supplier typed", [](TCardsFilter &f) { f.Org.Text = QStringLiteral("дистриб"); }, {3002}},
        {"period",
         [](TCardsFilter &f) {
             // Both ends are set here, which leaves out 3003 and 3004; the invoice table below
             // tries the lower end alone.
             f.DateMin = QDate(2026, 3, 1);
             f.DateMax = QDate(2026, 3, 31);
         },
         {3001, 3002}},
        {"series set", [](TCardsFilter &f) { f.Seria.Item = 1; }, {3001, 3002, 3004}},
        {"without series", [](TCardsFilter &f) { f.Seria.Item = 2; }, {3003}},
        {"series typed between percent signs", [](TCardsFilter &f) { f.Seria = {-1, QStringLiteral("%123%")}; },
         {3001, 3002, 3004}},
        {"series typed in another case", [](TCardsFilter &f) { f.Seria = {-1, QStringLiteral("AB-1%")}; },
         {3001, 3004}},
        {"card", [](TCardsFilter &f) { f.Card = QStringLiteral("K-%"); }, {3001, 3002, 3004}},
        {"with bar codes", [](TCardsFilter &f) { f.Barcode.Item = 1; }, {3001, 3004}},
        {"without certificate", [](TCardsFilter &f) { f.Certif.Item = 2; }, {3002, 3004}},
        {"bar code typed", [](TCardsFilter &f) { f.Barcode = {-1, QStringLiteral("%04")}; }, {3004}},
        {"identification number", [](TCardsFilter &f) { f.Regn.Item = 1; }, {3001}},
        {"prescription goods", [](TCardsFilter &f) { f.Recepted = 1; }, {3001, 3004}},
        {"no prescription", [](TCardsFilter &f) { f.Recepted = 2; }, {3002, 3003}},
        {"vital goods", [](TCardsFilter &f) { f.LiveNeed = 1; }, {3001}},
        {"invoice number", [](TCardsFilter &f) { f.NumberDoc = QStringLiteral("Н-%"); }, {3001, 3002}},
        {"expiry from", [](TCardsFilter &f) { f.Srok = QDate(2027, 1, 1); }, {3001}},
        {"certificate valid from", [](TCardsFilter &f) { f.SrokCertif = QDate(2026, 6, 1); }, {3001}},
        {"every kind of rejection", [](TCardsFilter &f) { f.BadAll = true; }, {3001, 3002}},
        {"kind 1", [](TCardsFilter &f) { f.BadKinds[0] = true; }, {3001}},
        {"kinds 1 and 2 together",
         [](TCardsFilter &f) {
             // Kinds add up rather than narrow each other: the first alone keeps 3001, and the
             // second brings in 3002.
             f.BadKinds[0] = true;
             f.BadKinds[1] = true;
         },
         {3001, 3002}},
        {"letter chosen", [](TCardsFilter &f) { f.Letter.Id = kLetter1; }, {3001, 3002}},
        {"letter typed in lower case", [](TCardsFilter &f) { f.Letter.Text = QStringLiteral("п-1"); },
         {3001, 3002}},
        {"rejected from a date", [](TCardsFilter &f) { f.BadDateMin = QDate(2024, 1, 10); }, {3001, 3002}},
        {"rejected before a date", [](TCardsFilter &f) { f.BadDateMax = QDate(2024, 1, 9); }, {}},
        {"goods registered", [](TCardsFilter &f) { f.Registered[0] = 1; }, {3001, 3002, 3004}},
        {"goods not registered", [](TCardsFilter &f) { f.Registered[0] = 2; }, {3003}},
        {"producer registered", [](TCardsFilter &f) { f.Registered[1] = 1; }, {3001, 3004}},
        {"producer not registered", [](TCardsFilter &f) { f.Registered[1] = 2; }, {3002, 3003}},
    };
    for (const Case &c : cases) {
        // A new filter for each case, so that one case's setting does not carry into the next.
        TCardsFilter f = cards();
        c.set(f);
        // EXPECT lets the remaining cases run after a mismatch, and the label tells which one
        // failed.
        EXPECT_EQ(ids(f), c.expected) << c.what;
    }
}

TEST_F(CardsQueryTest, RowsCarryTheirRejectionAndTheExchangeBooks)
{
    TCardsFilter f = cards();
    f.Order = 4;  // card number
    auto ds = open(f);
    ASSERT_EQ(ds->RecordCount(), 4);
    // Locate moves the cursor, and the FieldByName reads below take their values from the row it
    // found.
    ASSERT_TRUE(ds->Locate(QStringLiteral("ID"), kw::Variant(qint64(3001))));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ISBADSERIA")).AsInteger(), 1);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("FBSTEXT")).AsString(),
              QStringLiteral("Эта серия найдена в браке у данного производителя"));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("BADSERIA")).AsString(), QStringLiteral("AB-123"));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("BADSERIA_LETTER")).AsString(), QStringLiteral("П-1"));
    // The card's own name and the exchange book's name differ on purpose of the check: mixing up
    // the two columns would fail one of these two lines.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Парацетамол свой"));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NAME_TOLMAR")).AsString(), QStringLiteral("Парацетамол"));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NAME_PRODUCER_TOLMAR")).AsString(), QStringLiteral("Байер-К"));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NAME_COUNTRY_TOLMAR")).AsString(), QStringLiteral("Германия-К"));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("CODE_PRODUCER")).AsString(), QStringLiteral("P1"));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NAME_ORG_BY_ID")).AsString(), QStringLiteral("ООО Поставщик"));
    // Repeated column names are all kept.
    EXPECT_EQ(ds->FieldNames().filter(QRegularExpression(QStringLiteral("^CODE_PRODUCER$"),
                                                         QRegularExpression::CaseInsensitiveOption))
                  .size(),
              2);
    // A card with no match stays in the result, with 0 as its mark and nulls in the joined
    // columns, instead of dropping out.
    ASSERT_TRUE(ds->Locate(QStringLiteral("ID"), kw::Variant(qint64(3003))));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ISBADSERIA")).AsInteger(), 0);
    EXPECT_TRUE(ds->FieldByName(QStringLiteral("FBSTEXT")).IsNull());
    EXPECT_TRUE(ds->FieldByName(QStringLiteral("NAME_TOLMAR")).IsNull());
    // Ordered by the card number.
    QStringList cardsInOrder;
    // The cursor still stands on 3003 after Locate, so the walk has to start again from First.
    for (ds->First(); !ds->Eof(); ds->Next())
        cardsInOrder << ds->FieldByName(QStringLiteral("CARD")).AsString();
    // X-003 belongs to card 3003, so sorting by ID would put it third; last place shows that the
    // card number decides.
    EXPECT_EQ(cardsInOrder, (QStringList{QStringLiteral("K-001"), QStringLiteral("K-002"), QStringLiteral("K-004"),
                                         QStringLiteral("X-003")}));
}

TEST_F(CardsQueryTest, InvoiceSourceShowsEveryInvoiceRow)
{
    TCardsFilter f;
    f.Source = csInvoices;
    // What the cards' own filters hold is not applied to invoices.
    f.Storage = QStringLiteral("Склад О'Нил");
    // With the cards as source these two settings would keep only some rows; here all three
    // invoice rows must still come back.
    f.Stock = 1;
    auto ds = open(f);
    ASSERT_EQ(ds->RecordCount(), 3);
    std::set<qint64> cardsSeen;
    for (ds->First(); !ds->Eof(); ds->Next()) {
        // For invoices CARD holds the number of the invoice row, not of a stock card.
        cardsSeen.insert(ds->FieldByName(QStringLiteral("CARD")).AsLargeInt());
        EXPECT_TRUE(ds->FieldByName(QStringLiteral("STORAGE")).IsNull());
    }
    EXPECT_EQ(cardsSeen, (std::set<qint64>{1201, 1202, 1203}));
    // ID names the invoice first and the row second: a lookup finds the invoice.
    EXPECT_EQ(ds->FieldNames().filter(QRegularExpression(QStringLiteral("^ID$"),
                                                         QRegularExpression::CaseInsensitiveOption))
                  .size(),
              2);
    ASSERT_TRUE(ds->Locate(QStringLiteral("CARD"), kw::Variant(qint64(1203))));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).AsLargeInt(), 1102);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NAME_ORG_BY_ID")).AsString(), QStringLiteral("Дистрибьютор"));
    // The mark is more than yes or no: row 1203 gives 2, row 1201 gives 1, and the unmatched card
    // above gave 0.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ISBADSERIA")).AsInteger(), 2);
    ASSERT_TRUE(ds->Locate(QStringLiteral("CARD"), kw::Variant(qint64(1201))));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("DOC_REASON")).AsString(), QStringLiteral("основание"));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ISBADSERIA")).AsInteger(), 1);

    struct Case
    {
        const char *what;
        std::function<void(TCardsFilter &)> set;
        std::set<qint64> expected;
    };
    const Case cases[] = {
        {"producer chosen", [](TCardsFilter &f) { f.Producer.Id = 22; }, {1202, 1203}},
        {"supplier chosen", [](TCardsFilter &f) { f.Org.Id = 11; }, {1201, 1202}},
        {"period", [](TCardsFilter &f) { f.DateMin = QDate(2026, 3, 10); }, {1203}},
        {"series typed", [](TCardsFilter &f) { f.Seria = {-1, QStringLiteral("%AB1%")}; }, {1203}},
        {"without series", [](TCardsFilter &f) { f.Seria.Item = 2; }, {1202}},
        {"row number as the card", [](TCardsFilter &f) { f.Card = QStringLiteral("1203"); }, {1203}},
        {"invoice number", [](TCardsFilter &f) { f.NumberDoc = QStringLiteral("Н-2%"); }, {1203}},
        {"certificate valid from", [](TCardsFilter &f) { f.SrokCertif = QDate(2026, 1, 1); }, {1201}},
        {"kinds 1 and 2", [](TCardsFilter &f) { f.BadKinds = {true, true, false, false, false, false}; },
         {1201, 1203}},
        {"goods not registered", [](TCardsFilter &f) { f.Registered[0] = 2; }, {1202}},
    };
    for (const Case &c : cases) {
        // The copy keeps the storage and stock set above, so each case also runs with those card
        // filters present and ignored.
        TCardsFilter g = f;
        c.set(g);
        // Rows are told apart by CARD, because ID would yield the invoice they belong to.
        EXPECT_EQ(ids(g, QStringLiteral("CARD")), c.expected) << c.what;
    }
}

TEST_F(CardsQueryTest, EveryOrderRuns)
{
    // The bound comes from CardsOrderItems, so an order added to that list is run for both sources
    // without a change here.
    for (int source : {int(csInvoices), int(csCards)})
        for (int order = 0; order < CardsOrderItems().size(); ++order) {
            TCardsFilter f;
            f.Source = source;
            f.Order = order;
            EXPECT_NO_THROW(open(f)) << source << ' ' << order;
        }
    // An index outside the list falls back to ordering by CODE; the surrounding spaces are part of
    // the expected text.
    EXPECT_EQ(CardsOrderClause(-3), QStringLiteral(" CODE "));
}
