// The goods cards loader over the test's own database: synchronisation by external key
// (inserted, updated, deleted, unchanged cards left alone, em 0 not rewritten), the whole
// table replaced or added to without a key, the books resolved and created, values parsed
// and cut, and a failing load leaving cards and books exactly as they were.

#include "documents/cardsLoaderUnit.h"
#include "documents/LoaderSupport.h"

#include "app/DMTestSupport.h"
#include "platform/dataset/ClientDataSet.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <map>

namespace {

// A source table of text columns.
std::unique_ptr<TClientDataSet> source(const QStringList &columns, const QList<QStringList> &rows)
{
    auto ds = std::make_unique<TClientDataSet>();
    for (const QString &c : columns)
        ds->FieldDefs.Add(c, ftString, 300);
    ds->CreateDataSet();
    for (const QStringList &r : rows) {
        ds->Append();
        for (int i = 0; i < r.size() && i < columns.size(); ++i)
            if (!r[i].isNull())
                ds->Fields(i)->setAsString(r[i]);
        ds->Post();
    }
    ds->First();
    return ds;
}

const QStringList kColumns = {"KEY", "GCODE", "GNAME", "PCODE", "PNAME", "PRICE", "QTY", "EM", "SERIA", "SROK"};

QStringList row(int key, const QString &price = QStringLiteral("10,5"), const QString &em = QStringLiteral("1"))
{
    return {QString::number(key),
            QStringLiteral("G%1").arg(key),
            QStringLiteral("Товар %1").arg(key),
            QStringLiteral("P1"),
            QStringLiteral("Производитель 1"),
            price,
            QStringLiteral("3"),
            em,
            QStringLiteral("С-%1").arg(key),
            QStringLiteral("31.12.2027")};
}

class CardsLoaderTest : public apptest::DMTest
{
protected:
    void SetUp() override
    {
        apptest::DMTest::SetUp();
        // Every rewrite of a card counts in a column of the test's copy.
        apptest::exec(*other, QStringLiteral("ALTER TABLE CARDS ADD TEST_WRITES INTEGER DEFAULT 0"));
        apptest::exec(*other, QStringLiteral("CREATE TRIGGER CARDS_TEST_BU FOR CARDS BEFORE UPDATE AS BEGIN "
                                             "NEW.TEST_WRITES = COALESCE(OLD.TEST_WRITES, 0) + 1; END"));
        connectDM();
    }
    void map(TCardsLoader &l, bool withKey = true)
    {
        l.ShowWait = false;
        l.Database = dm->DB;
        if (withKey)
            l.Field_ID_EXTERN = QStringLiteral("key");  // letter case differs from the column
        l.Field_Code_Goods = QStringLiteral("GCODE");
        l.Field_Name_Goods = QStringLiteral("GNAME");
        l.Field_Code_Producer = QStringLiteral("PCODE");
        l.Field_Name_producer = QStringLiteral("PNAME");
        l.Field_Price = QStringLiteral("PRICE");
        l.Field_Quantity = QStringLiteral("QTY");
        l.Field_EM = QStringLiteral("EM");
        l.Field_Seria = QStringLiteral("SERIA");
        l.Field_Srok = QStringLiteral("SROK");
    }
    void load(TCardsLoader &l, const QList<QStringList> &rows, const QStringList &columns = kColumns)
    {
        auto ds = source(columns, rows);
        l.LoadFromDataset(ds.get());
    }
    static std::tuple<int, int, int, int> counters(const TCardsLoader &l)
    {
        return {l.RecordsInserted(), l.RecordsUpdated(), l.RecordsDeleted(), l.RecordsMissed()};
    }
    // id_extern -> times the card was rewritten.
    std::map<QString, int> writes()
    {
        std::map<QString, int> m;
        kw::fb::Transaction tr(other.get(), apptest::writeWords());
        tr.start();
        kw::fb::Query q(other.get(), &tr);
        q.setSQL(QStringLiteral("select id_extern, test_writes from cards"));
        q.execQuery();
        for (; !q.eof(); q.next())
            m[q.asString(0)] = int(q.asInt64(1));
        tr.commit();
        return m;
    }
    // The first row of a statement.
    QList<kw::Variant> values(const QString &sql, const QList<kw::Variant> &params)
    {
        kw::fb::Transaction tr(other.get(), apptest::writeWords());
        tr.start();
        kw::fb::Query q(other.get(), &tr);
        q.setSQL(sql);
        q.setParams(params);
        q.execQuery();
        QList<kw::Variant> r = q.eof() ? QList<kw::Variant>() : q.row();
        tr.commit();
        return r;
    }
    // Every column of every card, as text, in id order.
    QStringList dump(const QString &table = QStringLiteral("cards"))
    {
        QStringList out;
        kw::fb::Transaction tr(other.get(), apptest::writeWords());
        tr.start();
        kw::fb::Query q(other.get(), &tr);
        q.setSQL(QStringLiteral("select * from ") + table + QStringLiteral(" order by id"));
        q.execQuery();
        for (; !q.eof(); q.next()) {
            QStringList cells;
            for (int i = 0; i < q.fieldCount(); ++i)
                cells << (q.isNull(i) ? QStringLiteral("<null>") : q.asString(i));
            out << cells.join(u'|');
        }
        tr.commit();
        return out;
    }
};

TEST_F(CardsLoaderTest, FollowsTheSourceByKey)
{
    TCardsLoader l;
    map(l);
    load(l, {row(1), row(2), row(3), row(4), row(5)});
    EXPECT_EQ(counters(l), std::make_tuple(5, 0, 0, 0));
    EXPECT_EQ(count("select count(*) from cards"), 5);

    // B: 2 changed, 4 gone, 6 new.
    const QList<QStringList> b = {row(1), row(2, QStringLiteral("11.25")), row(3), row(5), row(6)};
    load(l, b);
    EXPECT_EQ(counters(l), std::make_tuple(1, 1, 1, 0));
    const std::map<QString, int> w = writes();
    const std::map<QString, int> expected = {{"1", 0}, {"2", 1}, {"3", 0}, {"5", 0}, {"6", 0}};
    EXPECT_EQ(w, expected);
    EXPECT_DOUBLE_EQ(apptest::value(*other, "select price from cards where id_extern = '2'").toDouble(), 11.25);

    load(l, b);
    EXPECT_EQ(counters(l), std::make_tuple(0, 0, 0, 0));

    // A pack of 0 is stored as 1 and then compares as unchanged.
    QList<QStringList> em0 = b;
    em0[0][7] = QStringLiteral("0");
    load(l, em0);
    EXPECT_EQ(counters(l), std::make_tuple(0, 0, 0, 0));
    em0[0][7] = QStringLiteral("6");
    load(l, em0);
    EXPECT_EQ(counters(l), std::make_tuple(0, 1, 0, 0));
    EXPECT_EQ(apptest::value(*other, "select em from cards where id_extern = '1'").toInt64(), 6);
    em0[0][7] = QStringLiteral("0");
    load(l, em0);
    load(l, em0);
    EXPECT_EQ(counters(l), std::make_tuple(0, 0, 0, 0));
    EXPECT_EQ(apptest::value(*other, "select em from cards where id_extern = '1'").toInt64(), 1);
}

// A first load into an empty table does not look each key up, yet a key met
// again in the same source (also with a trailing blank, as the database
// compares it) still finds the card the load has just made.
TEST_F(CardsLoaderTest, AFirstLoadStillFindsTheCardsItHasMade)
{
    TCardsLoader l;
    map(l);
    QList<QStringList> rows = {row(7), row(8), row(7, QStringLiteral("12")), row(8), row(9)};
    rows[3][0] = QStringLiteral("8 ");
    load(l, rows);
    EXPECT_EQ(counters(l), std::make_tuple(3, 1, 0, 0));
    const std::map<QString, int> expected = {{"7", 1}, {"8", 0}, {"9", 0}};
    EXPECT_EQ(writes(), expected);
    EXPECT_DOUBLE_EQ(apptest::value(*other, "select price from cards where id_extern = '7'").toDouble(), 12);
}

TEST_F(CardsLoaderTest, WithoutKeyTheTableIsReplacedOrAddedTo)
{
    TCardsLoader l;
    map(l);
    load(l, {row(1), row(2), row(3)});
    TCardsLoader noKey;
    map(noKey, false);
    load(noKey, {row(1), row(7)});
    EXPECT_EQ(counters(noKey), std::make_tuple(2, 0, 3, 0));
    EXPECT_EQ(count("select count(*) from cards"), 2);

    noKey.WithDelete = false;
    load(noKey, {row(1), row(8)});
    EXPECT_EQ(counters(noKey), std::make_tuple(2, 0, 0, 0));
    EXPECT_EQ(count("select count(*) from cards"), 4);

    // With a key and WithDelete off nothing is deleted either.
    l.WithDelete = false;
    load(l, {row(9)});
    EXPECT_EQ(counters(l), std::make_tuple(1, 0, 0, 0));
    EXPECT_EQ(count("select count(*) from cards"), 5);
}

TEST_F(CardsLoaderTest, TheWaitLinesOfEachWay)
{
    QStringList lines;
    TCardsLoader l;
    map(l);
    l.OnLine = [&lines](const QString &s) { lines << s; };
    load(l, {row(1)});
    EXPECT_EQ(lines, (QStringList{"Инициализация кодов", "Импорт...", "Удаление старых"}));
    lines.clear();
    TCardsLoader noKey;
    map(noKey, false);
    noKey.OnLine = [&lines](const QString &s) { lines << s; };
    load(noKey, {row(1)});
    EXPECT_EQ(lines, (QStringList{"Инициализация кодов", "Импорт...", "Удаление старой картотеки", "Импорт...",
                                  "Удаление старых"}));
}

TEST_F(CardsLoaderTest, AMappingWithoutGoodsIsRefusedBeforeAnythingIsRead)
{
    TCardsLoader l;
    l.ShowWait = false;
    l.Database = dm->DB;
    l.Field_ID_EXTERN = QStringLiteral("KEY");
    try {
        load(l, {row(1)});
        FAIL() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Не указано ни поле, которое обозначает наименования товаров, ни поле, "
                                 "обозначающеее его код."));
    }
    EXPECT_EQ(count("select count(*) from cards"), 0);
}

TEST_F(CardsLoaderTest, ReferencesAreFoundOrCreated)
{
    apptest::exec(*other, "INSERT INTO GOODS (ID, CODE, NAME) VALUES (501, 'KNOWN', 'Известный товар')");
    apptest::exec(*other, "ALTER SEQUENCE GEN_SUPER RESTART WITH 90000");
    const QStringList cols = {"KEY", "GCODE", "GNAME", "CCODE", "CNAME", "ACODE", "ANAME", "CTRY"};
    TCardsLoader l;
    l.ShowWait = false;
    l.Database = dm->DB;
    l.Field_ID_EXTERN = QStringLiteral("KEY");
    l.Field_Code_Goods = QStringLiteral("GCODE");
    l.Field_Name_Goods = QStringLiteral("GNAME");
    l.Field_Code_Certif = QStringLiteral("CCODE");
    l.Field_Name_Certif = QStringLiteral("CNAME");
    l.Field_Code_Analize = QStringLiteral("ACODE");
    l.Field_Name_Analize = QStringLiteral("ANAME");
    l.Field_Name_country = QStringLiteral("CTRY");
    l.Field_Storage = QStringLiteral("Склад №1");  // no such column: every card's storage
    const QString code25a = QStringLiteral("ABCDEFGHIJKLMNOPQRST-0001");
    const QString code25b = QStringLiteral("ABCDEFGHIJKLMNOPQRST-0002");
    load(l, {
                {"1", "NOPE", "", "", "", "", "", ""},                              // code alone, unknown: missed
                {"2", "KNOWN", "", "", "", "", "", ""},                             // code alone, known
                {"3", "", "Новый товар", "", "", "", "", "Страна Новая"},           // name alone: created
                {"4", "N1", "Товар с органом", "C1", "Орган 1", "C1", "Орган 1", ""}, // one body for both
                {"5", "N2", "Товар с лабораторией", "", "Орган 2", "C3", "Лаборатория", ""},
                {"6", code25a, "Первый длинный", "", "", "", "", ""},
                {"7", code25b, "Второй длинный", "", "", "", "", ""},
                {"8", "N8", "Товар 8", "", "", "", "", ""},
                {"8", "N9", "Товар 9", "", "", "", "", ""},  // the same key again: the new card updated
            },
         cols);
    EXPECT_EQ(counters(l), std::make_tuple(7, 1, 0, 1));
    auto goodsOf = [this](const char *key) {
        return apptest::value(*other, QStringLiteral("select id_goods from cards where id_extern = '%1'").arg(key))
            .toInt64();
    };
    EXPECT_EQ(goodsOf("2"), 501);
    EXPECT_EQ(count("select count(*) from cards where id_extern = '1'"), 0);
    const kw::Variant generated =
        apptest::value(*other, QStringLiteral("select code from goods where name = 'Новый товар'"));
    EXPECT_GE(generated.toString().toLongLong(), 90000) << generated.toString().toStdString();
    EXPECT_EQ(count("select count(*) from country where name = 'Страна Новая' and code is not null"), 1);
    EXPECT_EQ(count("select count(*) from certif"), 3);
    EXPECT_EQ(count("select count(*) from cards where id_extern = '4' and id_certif = id_analize and id_certif = "
                    "(select id from certif where code = 'C1')"),
              1);
    EXPECT_EQ(count("select count(*) from cards c join certif a on a.id = c.id_analize join certif s on s.id = "
                    "c.id_certif where c.id_extern = '5' and a.name = 'Лаборатория' and s.name = 'Орган 2'"),
              1);
    EXPECT_NE(goodsOf("6"), goodsOf("7"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from goods where code = '%1'").arg(code25b)), 1);
    EXPECT_EQ(count("select count(*) from cards where storage = 'Склад №1'"), 7);
    EXPECT_EQ(count("select count(*) from cards where id_extern = '8'"), 1);
    EXPECT_EQ(count("select count(*) from cards k join goods g on g.id = k.id_goods where k.id_extern = '8' and "
                    "g.code = 'N9'"),
              1);
}

TEST_F(CardsLoaderTest, AGoodsNameCorrectionKeepsItsProducerUnlessGoodsAreJoinedWithProducers)
{
    apptest::exec(*other, "INSERT INTO PRODUCER (ID, CODE, NAME) VALUES (301, 'P1', 'Производитель 1')");
    apptest::exec(*other, "INSERT INTO PRODUCER (ID, CODE, NAME) VALUES (302, 'P2', 'Производитель 2')");
    apptest::exec(*other, "INSERT INTO GOODS (ID, CODE, NAME, ID_PRODUCER) VALUES (601, 'G1', 'Старое имя', 301)");
    struct Case
    {
        bool join;
        qint64 producerAfter;
    };
    for (const Case c : {Case{false, 301}, Case{true, 302}}) {
        apptest::exec(*other, "UPDATE GOODS SET NAME = 'Старое имя', ID_PRODUCER = 301 WHERE ID = 601");
        TCardsLoader l;
        map(l);
        l.Goods_join_with_PRoducer = c.join;
        QStringList r = row(1);
        r[1] = QStringLiteral("G1");
        r[2] = QStringLiteral("Новое имя");
        r[3] = QStringLiteral("P2");
        r[4] = QStringLiteral("Производитель 2");
        load(l, {r});
        EXPECT_EQ(apptest::value(*other, "select name from goods where id = 601").toString(), QStringLiteral("Новое имя"));
        EXPECT_EQ(apptest::value(*other, "select id_producer from goods where id = 601").toInt64(), c.producerAfter)
            << c.join;
    }
}

TEST_F(CardsLoaderTest, ValuesAreParsedAndCut)
{
    const QStringList cols = {"KEY", "GNAME", "NDS", "EM", "MAXP", "PRICE", "QTY", "SROK", "ED", "SERIA", "DDOC"};
    TCardsLoader l;
    l.ShowWait = false;
    l.Database = dm->DB;
    l.Field_ID_EXTERN = QStringLiteral("KEY");
    l.Field_Name_Goods = QStringLiteral("GNAME");
    l.Field_NDS = QStringLiteral("NDS");
    l.Field_EM = QStringLiteral("EM");
    l.Field_MaxProcent = QStringLiteral("MAXP");
    l.Field_Price = QStringLiteral("PRICE");
    l.Field_Quantity = QStringLiteral("QTY");
    l.Field_Srok = QStringLiteral("SROK");
    l.Field_ED = QStringLiteral("ED");
    l.Field_Seria = QStringLiteral("SERIA");
    l.Field_Date_Doc = QStringLiteral("DDOC");
    const QString longSeria = QString(60, u'С');
    load(l, {{"1", "Товар", "10%", "2,5", "25", "1 234,567891", "0.1234567", "31-13-2027", "упаковка-01", longSeria,
              ""},
             {"2", "Товар", "18", "", "x", "abc", "", "1 апреля 2026", "", "", "05.03.2024"}},
         cols);
    EXPECT_EQ(counters(l), std::make_tuple(2, 0, 0, 0));
    const QString sql = QStringLiteral(
        "select nds, em, maxprocent, price, quantity, srok, ed, seria, date_doc from cards where id_extern = :k");
    const QList<kw::Variant> r1 = values(sql, {QStringLiteral("1")});
    ASSERT_EQ(r1.size(), 9);
    EXPECT_EQ(r1[0].toInt64(), 0);  // "10%"
    EXPECT_EQ(r1[1].toInt64(), 1);  // "2,5": 0, stored as 1
    EXPECT_EQ(r1[2].toInt64(), 25);
    EXPECT_DOUBLE_EQ(r1[3].toDouble(), 1234.5679);
    EXPECT_DOUBLE_EQ(r1[4].toDouble(), 0.123457);
    EXPECT_TRUE(r1[5].isNull());  // a date the parser cannot read
    EXPECT_EQ(r1[6].toString(), QStringLiteral("упаковка-0"));
    EXPECT_EQ(r1[7].toString(), longSeria.left(50));
    EXPECT_TRUE(r1[8].isNull());
    const QList<kw::Variant> r2 = values(sql, {QStringLiteral("2")});
    ASSERT_EQ(r2.size(), 9);
    EXPECT_EQ(r2[0].toInt64(), 18);
    EXPECT_EQ(r2[1].toInt64(), 1);
    EXPECT_EQ(r2[2].toInt64(), 0);
    EXPECT_EQ(r2[3].toDouble(), 0.0);
    EXPECT_EQ(r2[4].toDouble(), 0.0);
    EXPECT_EQ(r2[5].toDateTime(), TDateTime::encodeDate(2026, 4, 1));
    EXPECT_TRUE(r2[6].isNull());
    EXPECT_TRUE(r2[7].isNull());
    EXPECT_EQ(r2[8].toDateTime(), TDateTime::encodeDate(2024, 3, 5));
}

TEST_F(CardsLoaderTest, AFailureLeavesCardsAndBooksAsTheyWere)
{
    TCardsLoader l;
    map(l);
    l.RefreshCaches = false;
    load(l, {row(1), row(2), row(3)});
    apptest::exec(*other, "ALTER TABLE CARDS ADD CONSTRAINT CHK_TEST_PRICE CHECK (PRICE < 1000)");
    const QStringList cardsBefore = dump();
    const QStringList goodsBefore = dump(QStringLiteral("goods"));
    const QStringList producersBefore = dump(QStringLiteral("producer"));

    QList<QStringList> rows;
    for (int i = 1; i <= 300; ++i)
        rows << row(i + 100, i == 250 ? QStringLiteral("5000") : QStringLiteral("12"));
    rows << row(1, QStringLiteral("99"));
    for (bool withKey : {true, false}) {
        TCardsLoader &loader = withKey ? l : *new TCardsLoader;
        std::unique_ptr<TCardsLoader> owner(withKey ? nullptr : &loader);
        if (!withKey)
            map(loader, false);
        EXPECT_THROW(load(loader, rows), kw::Exception) << withKey;
        EXPECT_EQ(counters(loader), std::make_tuple(0, 0, 0, 0));
        EXPECT_EQ(dump(), cardsBefore) << withKey;
        EXPECT_EQ(dump(QStringLiteral("goods")), goodsBefore);
        EXPECT_EQ(dump(QStringLiteral("producer")), producersBefore);
    }
    // The kept caches forgot the goods of the failed load: a later load creates them anew.
    apptest::exec(*other, "ALTER TABLE CARDS DROP CONSTRAINT CHK_TEST_PRICE");
    load(l, {row(1), row(2), row(3), row(150)});
    EXPECT_EQ(counters(l), std::make_tuple(1, 0, 0, 0));
    EXPECT_EQ(count("select count(*) from cards c join goods g on g.id = c.id_goods where g.code = 'G150'"), 1);
}

}  // namespace
