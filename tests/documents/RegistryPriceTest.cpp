// The producers' price registry and the supervision report in the database:
// the registered price of a goods item on a date, the report tables' own
// values, and the change times of the bindings of own books.

#include "BadSeriesFixture.h"

#include <gtest/gtest.h>

using namespace bstest;

namespace {

kw::Variant day(int y, int m, int d) { return kw::Variant(kw::TDateTime::fromQDate(QDate(y, m, d))); }

void fillPriceRegistry(kw::fb::Database &db)
{
    const QStringList rows = {
        QStringLiteral("INSERT INTO VALUTA_TOLMAR (ID, NAME) VALUES (1, 'Руб')"),
        // A complete registry, a supplement, a later complete registry, one
        // more of the same date entered later, and a registry of the future.
        QStringLiteral("INSERT INTO REGISTRY (ID, NAME, ISREGISTRY, DATEREGISTRY) VALUES (31, 'Р1', 1, '2024-01-01')"),
        QStringLiteral("INSERT INTO REGISTRY (ID, NAME, ISREGISTRY, DATEREGISTRY) VALUES (32, 'Д1', 0, '2024-02-01')"),
        QStringLiteral("INSERT INTO REGISTRY (ID, NAME, ISREGISTRY, DATEREGISTRY) VALUES (33, 'Р2', 1, '2024-03-01')"),
        QStringLiteral("INSERT INTO REGISTRY (ID, NAME, ISREGISTRY, DATEREGISTRY) VALUES (34, 'Д2', 0, '2024-03-01')"),
        QStringLiteral("INSERT INTO REGISTRY (ID, NAME, ISREGISTRY, DATEREGISTRY) VALUES (35, 'Р3', 1, '2999-01-01')"),
        QStringLiteral("INSERT INTO REGISTRY_ROWS (ID_REGISTRY, CODE, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR, "
                       "ID_VALUTA_TOLMAR, PRICEVAL) VALUES (31, '1', 101, 221, 1, 10.5)"),
        QStringLiteral("INSERT INTO REGISTRY_ROWS (ID_REGISTRY, CODE, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR, PRICEVAL) "
                       "VALUES (31, '2', 101, 222, 70)"),
        QStringLiteral("INSERT INTO REGISTRY_ROWS (ID_REGISTRY, CODE, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR, PRICEVAL) "
                       "VALUES (32, '1', 101, 221, 11)"),
        QStringLiteral("INSERT INTO REGISTRY_ROWS (ID_REGISTRY, CODE, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR, PRICEVAL) "
                       "VALUES (33, '1', 101, 221, 12)"),
        QStringLiteral("INSERT INTO REGISTRY_ROWS (ID_REGISTRY, CODE, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR, PRICEVAL) "
                       "VALUES (34, '1', 101, 221, 12.25)"),
        QStringLiteral("INSERT INTO REGISTRY_ROWS (ID_REGISTRY, CODE, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR, PRICEVAL) "
                       "VALUES (35, '1', 101, 221, 99)"),
    };
    for (const QString &s : rows)
        apptest::exec(db, s);
}

}  // namespace

class RegistryPriceTest : public BadSeriesTest
{
protected:
    void prepareDatabase(kw::fb::Database &db) override { fillPriceRegistry(db); }
};

TEST_F(RegistryPriceTest, PriceOfTheNewestRegistryOnOrBeforeTheDate)
{
    struct Case
    {
        const char *what;
        kw::Variant goods, producer, date;
        double price;  // < 0: none
    };
    const kw::Variant none = kw::Variant::null();
    const Case cases[] = {
        {"before every registry", qint64(101), qint64(221), day(2023, 12, 31), -1},
        {"the day of the first registry", qint64(101), qint64(221), day(2024, 1, 1), 10.5},
        {"a supplement overrides the registry", qint64(101), qint64(221), day(2024, 2, 20), 11},
        {"two registries of one date: the later entered", qint64(101), qint64(221), day(2024, 3, 1), 12.25},
        {"today: a registry of the future is not yet valid", qint64(101), qint64(221), none, 12.25},
        {"another producer keeps its own price", qint64(101), qint64(222), day(2024, 5, 1), 70},
        {"a producer the registry does not list", qint64(101), qint64(223), day(2024, 5, 1), -1},
        {"goods the registry does not list", qint64(102), qint64(221), day(2024, 5, 1), -1},
        {"no goods", none, qint64(221), day(2024, 5, 1), -1},
        {"no producer", qint64(101), none, day(2024, 5, 1), -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(count(QStringLiteral("select count(*) from get_registry_price(?, ?, ?)"),
                        {c.goods, c.producer, c.date}),
                  1)
            << c.what;
        const kw::Variant v =
            dbValue(QStringLiteral("select price from get_registry_price(?, ?, ?)"), {c.goods, c.producer, c.date});
        if (c.price < 0)
            EXPECT_TRUE(v.isNull()) << c.what;
        else
            EXPECT_DOUBLE_EQ(v.toDouble(), c.price) << c.what;
    }
    // The price of each invoice row in one statement, as the invoice windows ask.
    EXPECT_DOUBLE_EQ(dbValue(QStringLiteral("select (select price from get_registry_price(g.id, 221, '2024-02-02')) "
                                            "from goods_tolmar g where g.id = 101"))
                         .toDouble(),
                     11);
}

TEST_F(RegistryPriceTest, DeletingARegistryTakesItsRowsAndItsPrices)
{
    apptest::exec(*other, QStringLiteral("DELETE FROM REGISTRY WHERE ID IN (33, 34)"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from registry_rows where id_registry in (33, 34)")), 0);
    EXPECT_DOUBLE_EQ(
        dbValue(QStringLiteral("select price from get_registry_price(101, 221, '2024-06-01')")).toDouble(), 11);
    // Rows keep their registry when the exchange-wide goods goes away.
    apptest::exec(*other, QStringLiteral("DELETE FROM BADSERIA"));
    apptest::exec(*other, QStringLiteral("DELETE FROM GOODS_TOLMAR WHERE ID = 101"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from registry_rows where id_goods_tolmar is null")), 4);
}

TEST_F(RegistryPriceTest, ReportHeadersAndBodiesGetTheirOwnValues)
{
    apptest::exec(*other, QStringLiteral("INSERT INTO DEFECT_INFO_HEADER (HEADER_COMMENT) VALUES (NULL)"));
    const qint64 header = dbValue(QStringLiteral("select max(id) from defect_info_header")).toInt64();
    EXPECT_GT(header, 0);
    EXPECT_EQ(dbValue(QStringLiteral("select create_date from defect_info_header where id = ?"), {header}).toDateTime().toQDate(),
              dbValue(QStringLiteral("select current_date from rdb$database")).toDateTime().toQDate());
    apptest::exec(*other,
                  QStringLiteral("INSERT INTO DEFECT_INFO_BODY (HEADER_ID, DRUG_NAME, COUNT_IN) VALUES (?, 'X', 2.5)"),
                  {header});
    EXPECT_EQ(count(QStringLiteral("select count(*) from defect_info_body where header_id = ? and id is not null"),
                    {header}),
              1);
    // A body row needs its report.
    EXPECT_ANY_THROW(apptest::exec(
        *other, QStringLiteral("INSERT INTO DEFECT_INFO_BODY (HEADER_ID, DRUG_NAME) VALUES (?, 'Y')"), {header + 1}));
    apptest::exec(*other, QStringLiteral("DELETE FROM DEFECT_INFO_HEADER WHERE ID = ?"), {header});
    EXPECT_EQ(count(QStringLiteral("select count(*) from defect_info_body")), 0);
}

TEST_F(RegistryPriceTest, BindingsOfOwnBooksKeepTheirChangeTime)
{
    struct Case
    {
        const char *table;
        const char *change;
    };
    const Case cases[] = {
        {"GOODS_CODES", "UPDATE GOODS_CODES SET REGDT = '2000-01-01', ISBAD = 1 WHERE ID = 401"},
        {"PRODUCER_CODES", "UPDATE PRODUCER_CODES SET REGDT = '2000-01-01', ISBAD = 1 WHERE ID = 21"},
        {"COUNTRY_CODES", "INSERT INTO COUNTRY_CODES (ID, REGDT) VALUES (1, '2000-01-01')"},
    };
    for (const Case &c : cases) {
        apptest::exec(*other, QString::fromLatin1(c.change));
        EXPECT_EQ(count(QStringLiteral("select count(*) from %1 where regdt is null or cast(regdt as date) < "
                                       "current_date - 1")
                            .arg(QLatin1String(c.table))),
                  0)
            << c.table;
    }
}
