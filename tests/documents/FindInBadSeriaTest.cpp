// The database's check of a goods row against the registry: one fixture row
// per kind, repealed rejections left out, goods groups, and the series as
// the database normalises them.

#include "BadSeriesFixture.h"

#include <gtest/gtest.h>

using namespace bstest;

class FindInBadSeriaTest : public BadSeriesTest
{
protected:
    void prepareDatabase(kw::fb::Database &db) override
    {
        const QStringList rows = {
            QStringLiteral("INSERT INTO BADSERIA (ID, NAME, SERIA, ID_LAB_LETTERS, ID_GOODS_TOLMAR, "
                           "ID_PRODUCER_TOLMAR) VALUES (901, 'Парацетамол', 'S-100', 701, 101, 221)"),
            QStringLiteral("INSERT INTO BADSERIA (ID, NAME, SERIA, ID_LAB_LETTERS, ID_GOODS_TOLMAR, "
                           "ID_PRODUCER_TOLMAR) VALUES (902, 'Анальгин', 'все серии', 701, 102, 221)"),
            QStringLiteral("INSERT INTO BADSERIA (ID, NAME, SERIA, ID_LAB_LETTERS) "
                           "VALUES (903, 'Корвалол капли', 'KV-9', 701)"),
            QStringLiteral("INSERT INTO BADSERIA (ID, NAME, SERIA, ID_LAB_LETTERS, ID_LAB_LETTERS_REPEAL, "
                           "ID_GOODS_TOLMAR) VALUES (904, 'Амоксициллин', 'R-1', 701, 704, 103)"),
            QStringLiteral("INSERT INTO BADSERIA (ID, NAME, SERIA, ID_LAB_LETTERS, ID_GOODS_TOLMAR, "
                           "ID_PRODUCER_TOLMAR) VALUES (905, 'Ампициллин', 'G-5', 701, 104, 221)"),
        };
        for (const QString &s : rows)
            apptest::exec(db, s);
    }
};

TEST_F(FindInBadSeriaTest, EachKindWithTheRowThatGaveIt)
{
    struct Case
    {
        const char *what;
        kw::Variant goods, producer;
        QString seria, name;
        int kind;
        qint64 row;  // 0: none
    };
    const kw::Variant none = kw::Variant::null();
    const Case cases[] = {
        {"same series, same producer", qint64(101), qint64(221), QStringLiteral("s 100"), QString(), 1, 901},
        {"same series, other producer", qint64(101), qint64(222), QStringLiteral("S100"), QString(), 2, 901},
        {"same series, producer unknown", qint64(101), none, QStringLiteral("s-100"), QString(), 2, 901},
        {"similar series, same producer", qint64(101), qint64(221), QStringLiteral("S1001"), QString(), 3, 901},
        {"similar series, other producer", qint64(101), qint64(222), QStringLiteral("1S100"), QString(), 4, 901},
        {"every series of the producer", qint64(102), qint64(221), QStringLiteral("Q-1"), QString(), 5, 902},
        {"every series, other producer", qint64(102), qint64(222), QStringLiteral("Q-1"), QString(), 0, 0},
        {"similar goods name, no goods id", none, none, QStringLiteral("kv9"), QStringLiteral("корвалол"), 6, 903},
        {"similar goods name, goods id", qint64(105), none, QStringLiteral("KV 9"), QStringLiteral("Корвалол капли 25мл"),
         6, 903},
        {"name alone is not enough", none, none, QStringLiteral("kv10"), QStringLiteral("Корвалол"), 0, 0},
        {"repealed rejection", qint64(103), none, QStringLiteral("R1"), QString(), 0, 0},
        {"goods of the same group", qint64(103), qint64(221), QStringLiteral("g5"), QString(), 1, 905},
        {"short series is not similar", qint64(101), qint64(221), QStringLiteral("S1"), QString(), 0, 0},
        {"nothing", qint64(101), qint64(221), QStringLiteral("ZZZ"), QStringLiteral("Аспирин"), 0, 0},
        {"no series at all", qint64(101), qint64(221), QString(), QStringLiteral("Парацетамол"), 0, 0},
    };
    for (const Case &c : cases) {
        const kw::Variant kind = dbValue(
            QStringLiteral("select isbadseria from find_in_badseria(?, ?, ?, ?)"),
            {c.goods, c.producer, c.seria.isNull() ? kw::Variant::null() : kw::Variant(c.seria),
             c.name.isNull() ? kw::Variant::null() : kw::Variant(c.name)});
        const kw::Variant row = dbValue(
            QStringLiteral("select id_badseria from find_in_badseria(?, ?, ?, ?)"),
            {c.goods, c.producer, c.seria.isNull() ? kw::Variant::null() : kw::Variant(c.seria),
             c.name.isNull() ? kw::Variant::null() : kw::Variant(c.name)});
        EXPECT_EQ(kind.toInt(), c.kind) << c.what;
        if (c.row)
            EXPECT_EQ(row.toInt64(), c.row) << c.what;
        else
            EXPECT_TRUE(row.isNull()) << c.what;
    }
}

TEST_F(FindInBadSeriaTest, SeriesAreKeptNormalisedByTheDatabase)
{
    struct Case
    {
        QString seria, norm;
    };
    const Case cases[] = {
        {QStringLiteral("ab-12 Ёё/x"), QStringLiteral("AB12ЁЁX")},
        {QStringLiteral("серия № 5"), QStringLiteral("СЕРИЯ5")},
        {QStringLiteral("*"), QString()},
        {QString(), QString()},
    };
    for (const Case &c : cases) {
        const kw::Variant v = dbValue(QStringLiteral("select result from get_normalize_series(?)"),
                                      {c.seria.isNull() ? kw::Variant::null() : kw::Variant(c.seria)});
        EXPECT_EQ(v.isNull() ? QString() : v.toString(), c.norm) << c.seria.toStdString();
    }
    // The trigger keeps the column current, whatever a writer puts there.
    apptest::exec(*other, QStringLiteral("UPDATE BADSERIA SET SERIA = 'q-7', SERIANORM = 'wrong' WHERE ID = 901"));
    EXPECT_EQ(dbValue(QStringLiteral("select serianorm from BADSERIA where id = 901")).toString(), QStringLiteral("Q7"));
    // A new row gets its entry time and change time.
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BADSERIA where dateinput is null or regdt is null")).toInt64(),
              0);
}
