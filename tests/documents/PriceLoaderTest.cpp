// The price loader against a private copy of the project's database: the
// references it makes, the rows it stages, the lists it brings up to date,
// its checks and messages, and that a failed load changes nothing.

#include "LoaderFixture.h"

#include "core/LogFileUnit.h"
#include "core/kwShowHintUnit.h"
#include "documents/PriceLoaderUnit.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"

#include <QFile>

#include <algorithm>

#include <gtest/gtest.h>

using loadertest::LoaderTest;
using loadertest::table;

namespace {

// These IDs must match the PRICES_HEADER rows that SetUp inserts. Several queries and expected
// messages below spell 501 and 502 as literals, so changing a value here alone makes those checks
// look at the wrong list.
constexpr qint64 kList1 = 501, kList2 = 502;

// Fixture for the tests below: one loader under test, the progress lines it reports, and two empty
// lists to load into. The tests arrange and inspect data through other, while the loader does its
// own writing. snapshot() taken before and after a load is how a test shows that a failed load
// left nothing behind.
class PriceLoaderTest : public LoaderTest
{
protected:
    // The base SetUp has to run first, because the statements below already use the connection it
    // provides.
    void SetUp() override
    {
        LoaderTest::SetUp();
        apptest::exec(*other, QStringLiteral("INSERT INTO PRICES_HEADER (ID, CODE) VALUES (501, 'P-1')"));
        apptest::exec(*other, QStringLiteral("INSERT INTO PRICES_HEADER (ID, CODE) VALUES (502, 'P-2')"));
        // Codes drawn from the generator start at 7000 from here on, far from anything in the test
        // tables. A test can then recognise a made-up code by its value being at least 7000.
        apptest::exec(*other, QStringLiteral("ALTER SEQUENCE GEN_SUPER RESTART WITH 7000"));
        loader.ShowWait = false;
        // Progress lines are collected in the order they are reported. A test that needs to act in
        // the middle of a load replaces this handler with its own, and lines then stays empty for
        // that load.
        loader.OnWaitLine = [this](const QString &l) { lines << l; };
    }
    // The message of the load's error ("" when it succeeded).
    QString loadError(TDataSet *source)
    {
        // Only kw::Exception is turned into text. An exception of another type leaves this method
        // and fails the test by itself, so it cannot be mistaken for a refusal with a message.
        try {
            loader.LoadFromDataset(source);
        } catch (const kw::Exception &e) {
            return e.message();
        }
        return QString();
    }
    // Reads a list back as one string per row, with the columns joined by a bar, as in "A1|100.5".
    // Rows are sorted by code and then by id, so rows that share a code or have none still come
    // back in a repeatable order.
    QStringList prices(qint64 list, const QString &columns = QStringLiteral("code, price"))
    {
        // The columns are put in first and the list number second. The column text must therefore
        // hold no %1 or %2 of its own, or the list number would land there instead.
        return rows(QStringLiteral("select %1 from prices where id_prices_header = %2 order by code, id")
                        .arg(columns)
                        .arg(list));
    }

    TPriceLoader loader;
    QStringList lines;
};

// Test table with edge cases built in: names in lower case, a decimal comma in A3 ("30,25"), no
// goods code in A4, and no quantity in A2, A5 and A6. Its six goods share two producers, and each
// producer has one country, so references made once per row instead of once per name would show up
// in the counts.
std::unique_ptr<TClientDataSet> sixRows()
{
    return table({QStringLiteral("CODE"), QStringLiteral("NAME"), QStringLiteral("PRODUCER"), QStringLiteral("COUNTRY"),
                  QStringLiteral("PRICE"), QStringLiteral("NDS"), QStringLiteral("QTY"), QStringLiteral("GCODE")},
                 {
                     {"A1", "аспирин", "Байер", "германия", "100.5", "10", "5", "G1"},
                     {"A2", "анальгин", "Байер", "германия", "20", "10", "", "G2"},
                     {"A3", "но-шпа", "Санофи", "франция", "30,25", "10", "1", "G3"},
                     {"A4", "парацетамол", "Санофи", "франция", "40", "0", "2", ""},
                     {"A5", "вата", "Санофи", "франция", "5", "20", "", "G5"},
                     {"A6", "бинт", "Байер", "германия", "7", "20", "", "G6"},
                 });
}

// Maps the columns of sixRows() onto list 501. The Field_ members hold for the whole load, while
// the Set calls apply to the list that is current at that moment, so a loader with several lists
// must have the right one selected before this is called. ShowWait is left to the caller.
void mapSixRows(TPriceLoader &l)
{
    l.Field_Code = QStringLiteral("CODE");
    l.Field_Name_Goods = QStringLiteral("NAME");
    l.Field_Code_Goods = QStringLiteral("GCODE");
    l.Field_Name_producer = QStringLiteral("PRODUCER");
    l.Field_Name_country = QStringLiteral("COUNTRY");
    l.Field_NDS = QStringLiteral("NDS");
    l.SetID_Price(kList1);
    l.SetField_Price(QStringLiteral("PRICE"));
    l.SetField_Quantity(QStringLiteral("QTY"));
}

// Loads six rows into an empty list and follows them through the reference books, the price rows,
// the amounts and the progress lines.
TEST_F(PriceLoaderTest, ASixRowTableFillsTheListAndMakesEachReferenceOnce)
{
    auto source = sixRows();
    mapSixRows(loader);
    ASSERT_EQ(loadError(source.get()), QString());

    // A1, A2 and A6 name one producer and A3, A4 and A5 the other, so six rows must give two
    // producers, two countries and six goods. The counts cover whole tables and hold only while
    // those books start out empty.
    EXPECT_EQ(count(QStringLiteral("select count(*) from country")), 2);
    EXPECT_EQ(count(QStringLiteral("select count(*) from producer")), 2);
    EXPECT_EQ(count(QStringLiteral("select count(*) from goods")), 6);
    // Books made by name get generator codes; names begin with a capital.
    EXPECT_EQ(count(QStringLiteral("select count(*) from country where cast(code as bigint) >= 7000")), 2);
    EXPECT_EQ(count(QStringLiteral("select count(*) from producer where cast(code as bigint) >= 7000")), 2);
    EXPECT_EQ(rows(QStringLiteral("select name from country order by name")),
              (QStringList{QStringLiteral("Германия"), QStringLiteral("Франция")}));
    EXPECT_EQ(rows(QStringLiteral("select g.name, p.name, c.name from goods g join producer p on p.id = g.id_producer "
                                  "join country c on c.id = p.id_country where g.code = 'G3'")),
              QStringList());  // goods are not joined with producers: no producer on goods
    // This is row A4, whose GCODE cell is empty. Its goods is found by name and must have taken
    // its code from the generator, hence a number of 7000 or more.
    EXPECT_EQ(count(QStringLiteral("select count(*) from goods where name = 'Парацетамол' and "
                                   "cast(code as bigint) >= 7000")),
              1);

    // "30,25" has to arrive as 30.25. The empty quantities of A2, A5 and A6 become an amount of 0,
    // which means that an amount row exists for them too; a missing one would read as null instead
    // of 0.
    EXPECT_EQ(prices(kList1, QStringLiteral("code, price, nds, (select amount from prices_amount a where a.id = prices.id)")),
              (QStringList{QStringLiteral("A1|100.5|10|5"), QStringLiteral("A2|20|10|0"),
                           QStringLiteral("A3|30.25|10|1"), QStringLiteral("A4|40|0|2"),
                           QStringLiteral("A5|5|20|0"), QStringLiteral("A6|7|20|0")}));
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices p join producer r on r.id = p.id_producer")), 6);
    // The comparison is exact, so the wording, the order and even the double space after the first
    // word of the import line count. The import line is expected twice, once on each side of the
    // code check. A new progress line in the loader needs an entry here.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Инициализация кодов"), QStringLiteral("Импорт  прайс-листов (1 штук)"),
                                  QStringLiteral("Проверка кодов прайс-листа"),
                                  QStringLiteral("Импорт  прайс-листов (1 штук)"),
                                  QStringLiteral("Обработка прайс-листов в базе"), QStringLiteral("Прайс-лист 501"),
                                  QStringLiteral("Прайс-лист 501: строк 6, удалено 0"), QStringLiteral("Чистка данных")}));
    // The load must leave the caller's list index where it was, so that settings made afterwards
    // still go to the same list.
    EXPECT_EQ(loader.CurrentPrice(), 0);
}

TEST_F(PriceLoaderTest, ALaterLoadKeepsRowsOfTheSameCodeAndRemovesTheRest)
{
    mapSixRows(loader);
    auto first = sixRows();
    ASSERT_EQ(loadError(first.get()), QString());
    // Each entry is "code|id". The check after the second load appends "|99" to the entry of A1,
    // so it passes only if the id is unchanged and the price is new.
    const QStringList before = prices(kList1, QStringLiteral("code, id"));

    auto second = table({QStringLiteral("CODE"), QStringLiteral("NAME"), QStringLiteral("PRODUCER"),
                         QStringLiteral("COUNTRY"), QStringLiteral("PRICE"), QStringLiteral("NDS"),
                         QStringLiteral("QTY"), QStringLiteral("GCODE")},
                        {{"A1", "аспирин", "Байер", "германия", "99", "10", "7", "G1"},
                         {"A7", "йод", "Байер", "германия", "3", "10", "", "G7"}});
    ASSERT_EQ(loadError(second.get()), QString());
    const QStringList after = prices(kList1, QStringLiteral("code, id, price"));
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0], before[0] + QStringLiteral("|99"));  // A1 keeps its id
    EXPECT_TRUE(after[1].startsWith(QStringLiteral("A7|")));
    // The second table gives A1 a quantity of 7 in place of 5, so the existing amount row has to
    // be brought up to date along with the price.
    EXPECT_EQ(count(QStringLiteral("select amount from prices_amount a join prices p on p.id = a.id where p.code = 'A1'")),
              7);
    // Requests may still name the removed rows.
    EXPECT_EQ(rows(QStringLiteral("select code from prices_old order by code")),
              (QStringList{"A2", "A3", "A4", "A5", "A6"}));
    // Two rows are left in the list, A1 and A7, and two amounts go with them. The amounts of the
    // five removed rows must be gone; A7 keeps one although its quantity cell is empty.
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices_amount")), 2);
}

// A list without rows takes every staged row as new; a list with rows is matched
// row by row. Both ways give the same rows, and a reload that changes nothing
// writes nothing: the rows keep their ids, change numbers and times.
TEST_F(PriceLoaderTest, AFirstLoadAndALoadOverOtherRowsGiveTheSameRows)
{
    // The flag decides whether the CODE column is mapped. With it, rows are matched by their code;
    // without it, the loader has to tell them apart by goods and producer.
    struct Case
    {
        const char *name;
        bool codes;
    };
    // Without codes two rows of one goods and producer stay two rows.
    const std::vector<QStringList> source = {
        {"A1", "аспирин", "Байер", "германия", "100.5", "10", "5", "G1", "31.01.2027", "3", "120"},
        {"A2", "аспирин", "Байер", "германия", "101", "10", "", "G1", "", "", ""},
        {"A3", "но-шпа", "Санофи", "франция", "30,25", "0", "1", "", "", "", "35"},
        {"A4", "вата", "", "", "5", "20", "", "", "", "10", ""},
    };
    const QStringList columns = {"CODE", "NAME", "PRODUCER", "COUNTRY", "PRICE", "NDS", "QTY", "GCODE", "SHELF",
                                 "MINAMOUNT", "RTL"};
    // What two lists must agree on. The row id is left out because it differs between lists, and
    // the goods is compared by name so that a mismatch is readable in the test output.
    const QString cols = QStringLiteral(
        "code, (select name from goods g where g.id = id_goods), id_producer, price, price_first, nds, shelf_life, "
        "ex_rate, id_valuta, price_rtl, min_amount, (select amount from prices_amount a where a.id = prices.id)");
    // In Firebird, RDB$RECORD_VERSION gives the number of the transaction that wrote the current
    // version of a row. An equal value before and after a load proves that the row was not touched
    // at all, even by an update that sets the same values.
    const QString stamps = QStringLiteral("id, sid, regdt, rdb$record_version");
    const QString amounts = QStringLiteral(
        "select p.code, a.amount, a.rdb$record_version from prices p join prices_amount a on a.id = p.id "
        "where p.id_prices_header = 501 order by p.code, p.id");
    for (const Case &c : {Case{"with codes", true}, Case{"without codes", false}}) {
        SCOPED_TRACE(c.name);
        // The second case would otherwise begin with the rows of the first: list 501 would no
        // longer be empty, its "removed 0" line would not hold, and prices_old would still contain
        // the A9 of the first case.
        for (const char *sql : {"DELETE FROM PRICES", "DELETE FROM PRICES_OLD", "DELETE FROM GOODS"})
            apptest::exec(*other, QString::fromLatin1(sql));
        auto map = [&](TPriceLoader &l, qint64 list) {
            l.ShowWait = false;
            l.Field_Code = c.codes ? QStringLiteral("CODE") : QString();
            l.Field_Name_Goods = QStringLiteral("NAME");
            l.Field_Code_Goods = QStringLiteral("GCODE");
            l.Field_Name_producer = QStringLiteral("PRODUCER");
            l.Field_Name_country = QStringLiteral("COUNTRY");
            l.Field_NDS = QStringLiteral("NDS");
            l.Field_SHELF_LIFE = QStringLiteral("SHELF");
            l.Field_MIN_AMOUNT = QStringLiteral("MINAMOUNT");
            l.SetID_Price(list);
            l.SetField_Price(QStringLiteral("PRICE"));
            l.SetField_Quantity(QStringLiteral("QTY"));
            l.SetField_Price_RTL(QStringLiteral("RTL"));
        };
        // List 501 gets one load, list 502 gets two. Only the second load of 502 reports into
        // otherLines, because the first one merely prepares the rows it has to replace.
        TPriceLoader first, other1, other2;
        QStringList firstLines, otherLines;
        first.OnWaitLine = [&](const QString &l) { firstLines << l; };
        other2.OnWaitLine = [&](const QString &l) { otherLines << l; };
        map(first, kList1);
        map(other1, kList2);
        map(other2, kList2);
        // List 501 is empty; list 502 holds a row of another goods and one of the same code.
        auto rows501 = table(columns, source);
        first.LoadFromDataset(rows501.get());
        // With codes, the stray A2 shares its code with a row of the real table and is reused,
        // while A9 matches nothing. Without codes neither stray goods occurs in the real table, so
        // both rows have to go.
        auto stray = table(columns, {{"A2", "йод", "Байер", "германия", "3", "10", "7", "G9", "", "", ""},
                                     {"A9", "бинт", "", "", "4", "10", "", "", "", "", ""}});
        other1.LoadFromDataset(stray.get());
        const QStringList strayIds = prices(kList2, QStringLiteral("code, id"));
        auto rows502 = table(columns, source);
        other2.LoadFromDataset(rows502.get());

        const QStringList loaded = prices(kList1, cols);
        ASSERT_EQ(loaded.size(), 4);
        EXPECT_EQ(prices(kList2, cols), loaded);
        EXPECT_TRUE(firstLines.contains(QStringLiteral("Прайс-лист 501: строк 4, удалено 0")));
        // One removed row with codes (A9) and two without. For example, without codes the two
        // stray rows are йод and бинт, while the new table holds аспирин twice, но-шпа and вата.
        EXPECT_TRUE(otherLines.contains(QStringLiteral("Прайс-лист 502: строк 4, удалено %1").arg(c.codes ? 1 : 2)));
        // In the case without codes the stray rows were stored with no code, so they come back
        // from prices_old as "-", the way rows() prints a null.
        const QStringList removed = c.codes ? QStringList{QStringLiteral("A9")}
                                            : QStringList{QStringLiteral("-"), QStringLiteral("-")};
        EXPECT_EQ(rows(QStringLiteral("select code from prices_old order by code")), removed);
        if (c.codes) {  // A2 of list 502 took over the stray row of its code
            // Both results are sorted by code. Index 1 of the list is A2, after A1, while A2 was
            // the first of the two stray rows, so equal strings mean the row kept its id although
            // its goods changed.
            EXPECT_EQ(prices(kList2, QStringLiteral("code, id"))[1], strayIds[0]);
        }

        // Loading the same rows again changes nothing.
        const QStringList before = prices(kList1, stamps);
        // The amounts carry their own record version, so a reload that rewrote only the amounts
        // would be noticed as well.
        const QStringList amountsBefore = rows(amounts);
        TPriceLoader again;
        map(again, kList1);
        auto rowsAgain = table(columns, source);
        again.LoadFromDataset(rowsAgain.get());
        EXPECT_EQ(prices(kList1, cols), loaded);
        if (c.codes) {  // without codes the two rows of one goods may trade places
            EXPECT_EQ(prices(kList1, stamps), before);
            EXPECT_EQ(rows(amounts), amountsBefore);
            // A changed amount is written, a lost one comes back, the others stay as they were.
            apptest::exec(*other, QStringLiteral("DELETE FROM PRICES_AMOUNT WHERE ID = (SELECT ID FROM PRICES "
                                                 "WHERE ID_PRICES_HEADER = 501 AND CODE = 'A3')"));
            std::vector<QStringList> changed = source;
            // Column 6 of the first row is QTY, so A1 goes from 5 to 6. Together with the amount
            // of A3 deleted just above, the next load has one amount to change, one to put back
            // and two to leave alone.
            changed[0][6] = QStringLiteral("6");
            TPriceLoader third;
            map(third, kList1);
            auto rowsChanged = table(columns, changed);
            third.LoadFromDataset(rowsChanged.get());
            const QStringList amountsAfter = rows(amounts);
            ASSERT_EQ(amountsAfter.size(), 4);
            EXPECT_TRUE(amountsAfter[0].startsWith(QStringLiteral("A1|6|"))) << amountsAfter[0].toStdString();
            // A2 and A4 must match including the record version, which shows that their amounts
            // were not rewritten. For A1 and A3 only the start of the entry is compared, since
            // their version is expected to be new.
            EXPECT_EQ(amountsAfter[1], amountsBefore[1]);
            EXPECT_TRUE(amountsAfter[2].startsWith(QStringLiteral("A3|1|"))) << amountsAfter[2].toStdString();
            EXPECT_EQ(amountsAfter[3], amountsBefore[3]);
        }
        // List 501 went from empty to four rows and was then reloaded with the same codes or the
        // same goods, so nothing of it may have been moved to prices_old in either case.
        EXPECT_EQ(count(QStringLiteral("select count(*) from prices_old where id_prices_header = 501")), 0);
    }
}

// One load may fill a list that has no rows (written row by row, new goods with their
// row) and bring up to date a list that has rows (staged): whichever list is which, the
// rows, goods and lines are the same, also for rows that one list or both refuse.
TEST_F(PriceLoaderTest, ListsWithAndWithoutRowsShareOneLoad)
{
    // Which lists hold a row before the load.
    const std::vector<std::vector<qint64>> cases = {{}, {kList1}, {kList2}, {kList1, kList2}};
    const std::vector<QStringList> source = {
        {"C1", "аспирин", "G1", "10", "0", "1"},  // only the first list
        {"C2", "бинт", "", "0", "5", "2"},        // only the second list, goods without a code
        {"C3", "вата", "G3", "0", "", "3"},       // neither list: its goods are made all the same
        {"C4", "йод", "G4", "4", "6", "4"},
    };
    const QString cols = QStringLiteral("code, (select name from goods g where g.id = id_goods), price, "
                                        "(select amount from prices_amount a where a.id = prices.id)");
    for (const std::vector<qint64> &filled : cases) {
        SCOPED_TRACE(filled.size() == 2 ? "both lists have rows"
                     : filled.empty()   ? "no list has rows"
                                        : (filled[0] == kList1 ? "the first list has rows" : "the second list has rows"));
        for (const char *sql : {"DELETE FROM PRICES", "DELETE FROM GOODS"})
            apptest::exec(*other, QString::fromLatin1(sql));
        // The row OLD matches no code in the source table. It makes the list count as filled and
        // must be gone afterwards, which is the "removed 1" expected below for such a list.
        for (qint64 list : filled)
            apptest::exec(*other, QStringLiteral("INSERT INTO PRICES (ID_PRICES_HEADER, CODE, PRICE) VALUES (%1, "
                                                 "'OLD', 1)")
                                      .arg(list));
        TPriceLoader l;
        QStringList waitLines;
        l.ShowWait = false;
        l.OnWaitLine = [&](const QString &line) { waitLines << line; };
        l.Field_Code = QStringLiteral("CODE");
        l.Field_Name_Goods = QStringLiteral("NAME");
        l.Field_Code_Goods = QStringLiteral("GCODE");
        l.SetPricesCount(2);
        // The setters act on the selected list, so the index has to be set before them in each
        // pass. Both lists share the quantity column but take their price from different columns.
        for (int j = 0; j < 2; ++j) {
            l.SetCurrentPrice(j);
            l.SetID_Price(j == 0 ? kList1 : kList2);
            l.SetField_Price(j == 0 ? QStringLiteral("P1") : QStringLiteral("P2"));
            l.SetField_Quantity(QStringLiteral("Q"));
        }
        auto rows4 = table({"CODE", "NAME", "GCODE", "P1", "P2", "Q"}, source);
        l.LoadFromDataset(rows4.get());

        // C1 has a price only in P1 and C2 only in P2, C3 has none, and C4 has both. Each list
        // therefore ends with two rows, and the row OLD must not show up in either.
        EXPECT_EQ(prices(kList1, cols), (QStringList{QStringLiteral("C1|Аспирин|10|1"), QStringLiteral("C4|Йод|4|4")}));
        EXPECT_EQ(prices(kList2, cols), (QStringList{QStringLiteral("C2|Бинт|5|2"), QStringLiteral("C4|Йод|6|4")}));
        // A goods row without a code takes a number from the generator as its code.
        EXPECT_EQ(rows(QStringLiteral("select name, iif(code similar to '[0-9]+', 'N', code) from goods order by name")),
                  (QStringList{QStringLiteral("Аспирин|G1"), QStringLiteral("Бинт|N"), QStringLiteral("Вата|G3"),
                               QStringLiteral("Йод|G4")}));
        for (qint64 list : {kList1, kList2}) {
            const bool had = std::find(filled.begin(), filled.end(), list) != filled.end();
            EXPECT_TRUE(waitLines.contains(QStringLiteral("Прайс-лист %1: строк 2, удалено %2").arg(list).arg(had ? 1 : 0)))
                << waitLines.join(u'\n').toStdString();
        }
        // The report adds up both lists. Of four rows and two lists, eight pairs are tried: two
        // are stored in each list, the first list refuses C2 and C3, and the second refuses C1 and
        // C3.
        EXPECT_EQ(l.Report().LoadedCount(), 4);
        EXPECT_EQ(l.Report().SkippedCount(), 4);
    }
}

// A goods code is as long as the goods book's column allows, whether the list is
// filled for the first time (goods written with their row) or over earlier rows
// (goods written by the resolver).
TEST_F(PriceLoaderTest, AGoodsCodeAsLongAsItsColumnIsWrittenWhole)
{
    // The two lengths lie on the far side of the 30 characters that the staging file accepts for a
    // value. No external folder is set here, so that limit must not apply; 31 is the first length
    // that would be cut or refused if it did.
    const QString code50 = QString(50, QChar(u'7'));
    const QString code31 = QString(31, QChar(u'К'));
    for (const bool listHasRows : {false, true}) {
        SCOPED_TRACE(listHasRows ? "over earlier rows" : "first load");
        for (const char *sql : {"DELETE FROM PRICES", "DELETE FROM PRICES_OLD", "DELETE FROM GOODS"})
            apptest::exec(*other, QString::fromLatin1(sql));
        mapSixRows(loader);
        // The earlier rows come from the same loader with the same mapping, so the only difference
        // between the two passes is whether list 501 already holds rows.
        if (listHasRows) {
            auto six = sixRows();
            ASSERT_EQ(loadError(six.get()), QString());
        }
        auto source = table({"CODE", "NAME", "PRODUCER", "COUNTRY", "PRICE", "NDS", "QTY", "GCODE"},
                            {{"L1", "аспирин", "", "", "1", "", "", code50},
                             {"L2", "бинт", "", "", "2", "", "", code31}});
        ASSERT_EQ(loadError(source.get()), QString());
        EXPECT_EQ(rows(QStringLiteral("select p.code, g.code from prices p join goods g on g.id = p.id_goods "
                                      "where p.id_prices_header = 501 order by p.code")),
                  (QStringList{QStringLiteral("L1|") + code50, QStringLiteral("L2|") + code31}));
    }
}

TEST_F(PriceLoaderTest, ValuesOfARowFollowTheColumns)
{
    // One table row with the settings that give it meaning. The map function adds just the columns
    // under test, on top of the goods name and the list id that the loop sets for every case.
    struct Case {
        const char *name;
        QStringList columns;
        QStringList row;
        std::function<void(TPriceLoader &)> map;
        QStringList staged;  // price|price_first|ex_rate
    };
    const auto withPrice = [](TPriceLoader &l) { l.SetField_Price(QStringLiteral("PRICE")); };
    const Case cases[] = {
        {"price from the price without VAT",
         {"NAME", "PWO", "NDS"},
         {"Аспирин", "100", "10"},
         [](TPriceLoader &l) {
             // There is no price column here, so the price is worked out from the one without VAT:
             // 100 plus 10 percent is 110. The producer's price is not mapped and is stored as 0.
             l.Field_price_without_nds = QStringLiteral("PWO");
             l.Field_NDS = QStringLiteral("NDS");
         },
         {"110|0|1"}},
        {"producer's price from the price with VAT",
         {"NAME", "PRICE", "PFW", "NDS"},
         {"Аспирин", "130", "110", "10"},
         [](TPriceLoader &l) {
             // The reverse calculation: the producer's price of 110 includes 10 percent VAT, and
             // 110 / 1.1 gives 100. The selling price of 130 is stored as it stands.
             l.SetField_Price(QStringLiteral("PRICE"));
             l.Field_price_first_with_nds = QStringLiteral("PFW");
             l.Field_NDS = QStringLiteral("NDS");
         },
         {"130|100|1"}},
        {"producer's price as given", {"NAME", "PRICE", "PF"}, {"Аспирин", "130", "95,5"},
         [](TPriceLoader &l) {
             l.SetField_Price(QStringLiteral("PRICE"));
             l.Field_Price_first = QStringLiteral("PF");
         },
         {"130|95.5|1"}},
        {"a price with its currency", {"NAME", "PRICE"}, {"Аспирин", "1 234,50 руб."}, withPrice, {"1234.5|0|1"}},
        {"an empty rate", {"NAME", "PRICE", "RATE"}, {"Аспирин", "10", QString()},
         [](TPriceLoader &l) {
             // The rate column is mapped but its cell is empty. The rate must then be 1, the same
             // value a row gets when no rate column is mapped at all.
             l.SetField_Price(QStringLiteral("PRICE"));
             l.Field_Ex_Rate = QStringLiteral("RATE");
         },
         {"10|0|1"}},
        {"a rate", {"NAME", "PRICE", "RATE"}, {"Аспирин", "10", "92.5"},
         [](TPriceLoader &l) {
             l.SetField_Price(QStringLiteral("PRICE"));
             l.Field_Ex_Rate = QStringLiteral("RATE");
         },
         {"10|0|92.5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        apptest::exec(*other, QStringLiteral("DELETE FROM PRICES"));
        apptest::exec(*other, QStringLiteral("DELETE FROM GOODS"));
        // A new loader for each case keeps column names set by one case from leaking into the
        // next, where the table may not have such a column.
        TPriceLoader l;
        l.ShowWait = false;
        l.Field_Name_Goods = QStringLiteral("NAME");
        l.SetID_Price(kList1);
        c.map(l);
        auto source = table(c.columns, {c.row});
        l.LoadFromDataset(source.get());
        EXPECT_EQ(prices(kList1, QStringLiteral("price, price_first, ex_rate")), c.staged);
        // The goods is made whether or not its price was staged.
        EXPECT_EQ(count(QStringLiteral("select count(*) from goods where name = 'Аспирин'")), 1);
    }
}

// Two lists take different columns from the same source rows. The goods name is set once for the
// load, while the price, retail price and quantity belong to the list selected by SetCurrentPrice.
TEST_F(PriceLoaderTest, SeveralListsAreFilledInOnePass)
{
    auto source = table({"NAME", "P1", "P2", "R1", "Q2"},
                        {{"Аспирин", "10", "12", "15", "3"}, {"Бинт", "5", "0", "", "4"}});
    loader.Field_Name_Goods = QStringLiteral("NAME");
    loader.SetPricesCount(2);
    loader.SetCurrentPrice(0);
    loader.SetID_Price(kList1);
    loader.SetField_Price(QStringLiteral("P1"));
    loader.SetField_Price_RTL(QStringLiteral("R1"));
    loader.SetCurrentPrice(1);
    loader.SetID_Price(kList2);
    loader.SetField_Price(QStringLiteral("P2"));
    loader.SetField_Quantity(QStringLiteral("Q2"));
    ASSERT_EQ(loadError(source.get()), QString());
    const QString cols = QStringLiteral("(select name from goods g where g.id = id_goods), price, price_rtl, "
                                        "(select amount from prices_amount a where a.id = prices.id)");
    // This list has no quantity column, so its amounts are 0, and the empty R1 cell of the second
    // row gives a retail price of 0. The quantities 3 and 4 belong to the other list and must not
    // appear here.
    EXPECT_EQ(prices(kList1, cols),
              (QStringList{QStringLiteral("Аспирин|10|15|0"), QStringLiteral("Бинт|5|0|0")}));
    // The second list's zero price drops that row from it only.
    EXPECT_EQ(prices(kList2, cols), (QStringList{QStringLiteral("Аспирин|12|0|3")}));
    // The caller left the second list selected, and the load has to go back to it after working
    // through both.
    EXPECT_EQ(loader.CurrentPrice(), 1);
}

TEST_F(PriceLoaderTest, ListCountAndIndexRules)
{
    loader.SetID_Price(kList1);
    loader.SetField_Price(QStringLiteral("PRICE"));
    loader.Field_Name_Goods = QStringLiteral("NAME");
    // Selecting an index past the end enlarges the set of lists: from one list, index 3 gives
    // four. The new entries start without an ID, so ID_Price() reads 0.
    loader.SetCurrentPrice(3);
    EXPECT_EQ(loader.PricesCount(), 4);
    EXPECT_EQ(loader.ID_Price(), 0);
    loader.SetField_Price(QStringLiteral("PRICE"));
    auto source = table({"NAME", "PRICE"}, {{"Аспирин", "10"}});
    // List 0 has an ID, so the first one that lacks it is index 1. The number in the message
    // counts from 0, not from 1.
    EXPECT_EQ(loadError(source.get()), QStringLiteral("Не указан внутренний код ID  прайс-листа № 1"));
    EXPECT_EQ(loader.PricesCount(), 4);
    // The first list kept its settings; shrinking keeps the index inside.
    loader.SetCurrentPrice(0);
    EXPECT_EQ(loader.ID_Price(), kList1);
    loader.SetCurrentPrice(3);
    // Index 3 no longer exists with two lists, so the selection has to move to the last one, index
    // 1.
    loader.SetPricesCount(2);
    EXPECT_EQ(loader.CurrentPrice(), 1);
    loader.SetPricesCount(0);
    EXPECT_EQ(loadError(source.get()), QStringLiteral("Количество загружаемых прайс-листов = 0. Должно быть не меньше 1."));
    EXPECT_EQ(count(QStringLiteral("select count(*) from goods")), 0);
}

TEST_F(PriceLoaderTest, ChecksComeBeforeAnythingIsWritten)
{
    struct Case {
        const char *name;
        std::function<void(TPriceLoader &)> map;
        QStringList codes;
        QString message;
    };
    // Each case breaks one setting or the code column. The repeated A stands apart from its twin,
    // so comparing neighbours would miss it, and two empty codes count as a repeat as well. The
    // list number in the "not found" message counts from 0.
    const Case cases[] = {
        {"no goods column",
         [](TPriceLoader &l) { l.Field_Name_Goods.clear(); },
         {"A", "B"},
         QStringLiteral("Не указано ни имя поля, которое обозначает наименования товаров, ни имя поля, обозначающего "
                        "код товаров. Необходимо хотя бы наличие одного из них.")},
        {"no price column",
         [](TPriceLoader &l) {
             // The price without VAT is given but no VAT column. Both are needed to work out a
             // price, so this must be refused just like a mapping with no price at all.
             l.SetField_Price(QString());
             l.Field_price_without_nds = QStringLiteral("PRICE");
         },
         {"A", "B"},
         QStringLiteral("Не указано имя поля, которое обозначает цену товаров, или поля \"цена без НДС\" и \"НДС\"")},
        {"unknown list", [](TPriceLoader &l) { l.SetID_Price(999); }, {"A", "B"},
         QStringLiteral("Не найден прайс-лист с таким ID: 999 (№ 0)")},
        {"repeated code", [](TPriceLoader &) {}, {"B", "A", "C", "A"},
         QStringLiteral("Поле CODE указано как уникальный код прайс-листа, но обнаружены повторы (\"A\"). Импорт "
                        "отменен.")},
        {"two empty codes", [](TPriceLoader &) {}, {"", "A", ""},
         QStringLiteral("Поле CODE указано как уникальный код прайс-листа, но обнаружены повторы (\"\"). Импорт "
                        "отменен.")},
        {"a named column the table lacks", [](TPriceLoader &l) { l.Field_Code_Goods = QStringLiteral("GOODS_CODE"); },
         {"A", "B"}, QStringLiteral("Поле 'GOODS_CODE' не найдено")},
    };
    const QStringList before = snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TPriceLoader l;
        l.ShowWait = false;
        l.Field_Code = QStringLiteral("CODE");
        l.Field_Name_Goods = QStringLiteral("NAME");
        l.SetID_Price(kList1);
        l.SetField_Price(QStringLiteral("PRICE"));
        // Runs after the common settings, so that a case can clear or replace one of them and
        // leave the others valid. The message then has a single cause.
        c.map(l);
        std::vector<QStringList> data;
        for (const QString &code : c.codes)
            data.push_back({code, QStringLiteral("Товар ") + code, QStringLiteral("10")});
        auto source = table({"CODE", "NAME", "PRICE"}, data);
        try {
            l.LoadFromDataset(source.get());
            ADD_FAILURE() << "no error";
        } catch (const kw::Exception &e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_EQ(snapshot(), before);
    }
}

// The load fails at its third row, after it has already met a new country and a new producer.
// Everything done up to that point has to be undone, and the same loader must then be able to
// repeat the load.
TEST_F(PriceLoaderTest, AFailureInTheMiddleLeavesEveryTableAsItWas)
{
    mapSixRows(loader);
    auto first = sixRows();
    ASSERT_EQ(loadError(first.get()), QString());
    // The constraint names the goods with a capital while the table has "йод". It takes effect
    // because the loader capitalises the first letter before it writes the name.
    apptest::exec(*other, QStringLiteral("ALTER TABLE GOODS ADD CONSTRAINT CHK_TEST_GOODS CHECK (NAME <> 'Йод')"));
    const QStringList before = snapshot();

    auto second = table({"CODE", "NAME", "PRODUCER", "COUNTRY", "PRICE", "NDS", "QTY", "GCODE"},
                        {{"A1", "аспирин", "Байер", "италия", "1", "10", "", "G1"},
                         {"A8", "марля", "Новый", "италия", "2", "10", "", "G8"},
                         {"A9", "йод", "Байер", "германия", "3", "10", "", "G9"},
                         {"A10", "вата", "Санофи", "франция", "4", "10", "", "G10"}});
    // Caches kept between loads must not keep rows of a load that was undone.
    loader.RefreshCaches = false;
    const QString error = loadError(second.get());
    EXPECT_TRUE(error.contains(QStringLiteral("CHK_TEST_GOODS"))) << error.toStdString();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices_old")), 0);

    apptest::exec(*other, QStringLiteral("ALTER TABLE GOODS DROP CONSTRAINT CHK_TEST_GOODS"));
    // The same loader runs again with its caches kept. If it still remembered the ids of Италия or
    // Новый from the undone load, the new rows would point to records that do not exist.
    ASSERT_EQ(loadError(second.get()), QString());
    // The inner joins drop a price row whose goods, producer or country is missing, so a count of
    // 4 proves that the references of all four rows lead to real records.
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices p join goods g on g.id = p.id_goods "
                                   "join producer r on r.id = p.id_producer join country c on c.id = r.id_country")),
              4);
}

// A row the database refuses while the list is written undoes the whole load,
// whether the list was empty or held rows.
TEST_F(PriceLoaderTest, ARowRefusedByTheListLeavesEveryTableAsItWas)
{
    for (const bool loadedBefore : {false, true}) {
        SCOPED_TRACE(loadedBefore ? "over a loaded list" : "into an empty list");
        for (const char *sql : {"DELETE FROM PRICES", "DELETE FROM PRICES_OLD", "DELETE FROM GOODS"})
            apptest::exec(*other, QString::fromLatin1(sql));
        TPriceLoader l;
        l.ShowWait = false;
        mapSixRows(l);
        if (loadedBefore) {
            auto six = sixRows();
            l.LoadFromDataset(six.get());
        }
        // Only A9 has a price of 3, so the refusal comes from the price table itself and not from
        // the reference books. The constraint is added after the optional first load and before
        // the snapshot.
        apptest::exec(*other, QStringLiteral("ALTER TABLE PRICES ADD CONSTRAINT CHK_TEST_PRICE CHECK (PRICE <> 3)"));
        const QStringList before = snapshot();
        auto second = table({"CODE", "NAME", "PRODUCER", "COUNTRY", "PRICE", "NDS", "QTY", "GCODE"},
                            {{"A1", "аспирин", "Байер", "германия", "1", "10", "4", "G1"},
                             {"A8", "марля", "Новый", "италия", "2", "10", "", "G8"},
                             {"A9", "йод", "Байер", "германия", "3", "10", "", "G9"},
                             {"A10", "вата", "Санофи", "франция", "4", "10", "", "G10"}});
        QString error;
        try {
            l.LoadFromDataset(second.get());
        } catch (const kw::Exception &e) {
            error = e.message();
        }
        // Dropped before the checks and for either outcome of the load. The next pass adds a
        // constraint of the same name, which would fail if this one were still there.
        apptest::exec(*other, QStringLiteral("ALTER TABLE PRICES DROP CONSTRAINT CHK_TEST_PRICE"));
        EXPECT_TRUE(error.contains(QStringLiteral("CHK_TEST_PRICE"))) << error.toStdString();
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(count(QStringLiteral("select count(*) from prices_old")), 0);
    }
}

TEST_F(PriceLoaderTest, TheStagingFileNeedsAWritableFolderAndShortValues)
{
    mapSixRows(loader);
    const QStringList before = snapshot();
    auto source = sixRows();
    // The folder does not exist, and the load must report that instead of creating it. The lists
    // are compared afterwards because a failure to write the file has to stop the load as a whole.
    loader.SetExternalFilePath(tmp.file(QStringLiteral("missing/folder")));
    const QString unwritable = loadError(source.get());
    EXPECT_TRUE(unwritable.startsWith(QStringLiteral("Не удалось записать файл цен "))) << unwritable.toStdString();
    EXPECT_TRUE(unwritable.contains(QStringLiteral("EXTERNAL_PRICES")));
    EXPECT_EQ(snapshot(), before);

    loader.SetExternalFilePath(tmp.path());
    // 31 characters, one more than a field of the staging file can hold. The first row is valid,
    // so the expected "row 2" also shows that rows are counted from 1 without the titles.
    const QString longCode = QStringLiteral("1234567890123456789012345678901");
    auto longOne = table({"CODE", "NAME", "PRODUCER", "COUNTRY", "PRICE", "NDS", "QTY", "GCODE"},
                         {{"A1", "аспирин", "", "", "1", "10", "", "G1"}, {longCode, "бинт", "", "", "2", "", "", "G2"}});
    EXPECT_EQ(loadError(longOne.get()), QStringLiteral("Значение длиннее 30 символов в строке 2: ") + longCode);
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral("EXTERNAL_PRICES"))));
}

// The staging file (every code and price of the list) serves one load: it goes
// when the load ends, here with the engine's refusal to read it, and a file an
// interrupted load left goes with the next load, even one that stops at once.
TEST_F(PriceLoaderTest, TheStagingFileGoesWhenTheLoadEndsAndALeftoverWithTheNextLoad)
{
    mapSixRows(loader);
    const QStringList before = snapshot();
    loader.SetExternalFilePath(tmp.path());
    // Stands in for the file of an interrupted load. The load that follows has no rows and stops
    // at once, yet this file must be gone afterwards.
    const QString staging = tmp.write(QStringLiteral("EXTERNAL_PRICES"), "left by a killed load");
    auto none = table({"CODE", "NAME", "PRODUCER", "COUNTRY", "PRICE", "NDS", "QTY", "GCODE"}, {});
    EXPECT_EQ(loadError(none.get()), TPriceLoader::EmptyTableText());
    EXPECT_FALSE(QFile::exists(staging));

    QByteArray written;
    // The file exists only while a load is running, so its contents have to be picked up from
    // inside the load. This progress line is reported after the file has been written and before
    // it is removed.
    loader.OnWaitLine = [&](const QString &line) {
        if (line == QStringLiteral("Обработка прайс-листов в базе")) {
            QFile f(staging);
            if (f.open(QIODevice::ReadOnly))
                written = f.readAll();
        }
    };
    auto six = sixRows();
    // The embedded engine reads no external file without a setting that allows it.
    const QString refused = loadError(six.get());
    EXPECT_FALSE(refused.isEmpty());
    // The fields are padded with spaces, so the first record begins with the code A1 followed by a
    // blank. This shows that the file was really written before the load failed.
    EXPECT_TRUE(written.startsWith("A1 ")) << written.left(60).toStdString();
    EXPECT_FALSE(QFile::exists(staging));
    EXPECT_EQ(snapshot(), before);
}

// A table with column titles and no rows, or whose rows all lose their price, would
// empty the list: the load stops and the list stays as it was.
TEST_F(PriceLoaderTest, ALoadThatWouldEmptyAListChangesNothing)
{
    mapSixRows(loader);
    auto six = sixRows();
    ASSERT_EQ(loadError(six.get()), QString());
    const QStringList before = snapshot();
    struct Case
    {
        const char *name;
        std::vector<QStringList> rows;
        QString message;
    };
    // The reason is filled in per case. A table without rows gets a shorter message, because there
    // is no refused row whose reason could be named.
    const QString noRow = QStringLiteral("В прайс-лист с ID 501 не попала ни одна строка (%1). Загрузка остановлена, "
                                         "прайс-лист не изменён.");
    const Case cases[] = {
        {"titles only", {}, QStringLiteral("Таблица пуста")},
        {"zero and empty prices", {{"A1", "аспирин", "", "", "0", "", "", ""}, {"A2", "бинт", "", "", "", "", "", ""}},
         noRow.arg(QStringLiteral("цена не указана или равна 0: 2"))},
        {"negative prices", {{"A1", "аспирин", "", "", "-5", "", "", ""}},
         noRow.arg(QStringLiteral("отрицательная цена: 1"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto source = table({"CODE", "NAME", "PRODUCER", "COUNTRY", "PRICE", "NDS", "QTY", "GCODE"}, c.rows);
        EXPECT_EQ(loadError(source.get()), c.message);
        EXPECT_EQ(snapshot(), before);
    }
}

// A price paired with a column of goods names does not pull digits out of the names:
// the load stops before it writes, naming the column and showing some of its cells.
TEST_F(PriceLoaderTest, APriceColumnOfNamesStopsTheLoad)
{
    mapSixRows(loader);
    auto six = sixRows();
    ASSERT_EQ(loadError(six.get()), QString());
    const QStringList before = snapshot();
    // Three of the four filled price cells are names, although they contain digits such as 500 or
    // 5. The fourth, "12,50", is a proper number, which gives the "3 of 4" in the message.
    auto names = table({"CODE", "NAME", "PRICE"}, {{"A1", "Аспирин табл. 500мг №20", "Аспирин табл. 500мг №20"},
                                                   {"A2", "Бинт 5х10", "Бинт 5х10"},
                                                   {"A3", "Йод 5% 10мл", "Йод 5% 10мл"},
                                                   {"A4", "Вата", "12,50"}});
    // The table has just three columns. A mapping left over from mapSixRows would stop the load
    // with a "field not found" message before the price column was looked at.
    loader.Field_Code_Goods.clear();
    loader.Field_Name_producer.clear();
    loader.Field_Name_country.clear();
    loader.Field_NDS.clear();
    loader.SetField_Quantity(QString());
    EXPECT_EQ(loadError(names.get()),
              QStringLiteral("В колонке «PRICE», выбранной для цены, не числа: 3 из 4 заполненных значений, например "
                             "«Аспирин табл. 500мг №20», «Бинт 5х10», «Йод 5% 10мл». Загрузка остановлена, прайс-лист "
                             "не изменён."));
    EXPECT_EQ(snapshot(), before);
}

// Every load ends with what it took and what it refused, grouped by reason, in its report,
// its log and its alert; a refused price (negative, no number) is never stored.
TEST_F(PriceLoaderTest, RefusedRowsAreCountedByReason)
{
    // One of the six filled prices is not a number here, and that refuses just its own row. An
    // empty price and a price of 0 fall under the same reason, and "12,50 руб." is accepted as
    // 12.5.
    auto source = table({"NAME", "PRICE"}, {{"Аспирин", "12,50 руб."},
                                            {"Бинт", "-3"},
                                            {"Вата", "по запросу"},
                                            {"Йод", ""},
                                            {"Марля", "7"},
                                            {"Зеленка", "-1"},
                                            {"Пластырь", "0"}});
    loader.Field_Name_Goods = QStringLiteral("NAME");
    loader.SetID_Price(kList1);
    loader.SetField_Price(QStringLiteral("PRICE"));
    // Other loads in the same process may have raised alerts already, so the count is taken first.
    // One load must add one alert, not one per refused row.
    const int alerts = GetHintsCount();
    ASSERT_EQ(loadError(source.get()), QString());
    EXPECT_EQ(GetHintsCount(), alerts + 1);
    EXPECT_EQ(prices(kList1, QStringLiteral("price")), (QStringList{QStringLiteral("12.5"), QStringLiteral("7")}));
    EXPECT_EQ(loader.Report().LoadedCount(), 2);
    EXPECT_EQ(loader.Report().SkippedCount(), 5);
    // Row numbers count data rows from 1: the prices -3 and -1 stand in rows 2 and 6, and the
    // empty and zero ones in rows 4 and 7. Two loaded and five skipped add up to the seven rows.
    EXPECT_EQ(loader.Report().Text(), QStringLiteral("загружено 2, пропущено 5\n"
                                                      "отрицательная цена: 2 (строки 2, 6)\n"
                                                      "цена не число: 1 (строка 3)\n"
                                                      "цена не указана или равна 0: 2 (строки 4, 7)"));
    QFile log(TLogFile::GetLogFilesDir() + TPriceLoader::LogName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The log is searched rather than compared as a whole, since it may hold entries of other
    // loads. It carries the same counts as the report, with semicolons in place of line breaks.
    const QString logText = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(logText.contains(QStringLiteral("Прайс-лист ID 501: загружено 2, пропущено 5; отрицательная цена: 2 "
                                                "(строки 2, 6); цена не число: 1 (строка 3)")))
        << logText.toStdString();
}

// Two columns titled PRICE in a file: the second is named anew by the reader, and the
// load says which one it took.
TEST_F(PriceLoaderTest, ASecondColumnOfThePriceTitleIsNoted)
{
    // The prices differ between the two columns (10 and 11, 5 and 6), so the stored values show
    // which column was used. The reader renames the second one to PRICE0, the name that the note
    // in the report must give.
    const QString file = tmp.write(QStringLiteral("price.txt"),
                                   QStringLiteral("NAME;PRICE;PRICE\nАспирин;10;11\nБинт;5;6\n").toUtf8());
    loader.Field_Name_Goods = QStringLiteral("NAME");
    loader.SetID_Price(kList1);
    loader.SetField_Price(QStringLiteral("PRICE"));
    loader.LoadFromTXT(file, QStringLiteral(";"));
    EXPECT_EQ(prices(kList1, QStringLiteral("price")), (QStringList{QStringLiteral("10"), QStringLiteral("5")}));
    EXPECT_TRUE(loader.Report().Text().endsWith(
        QStringLiteral("в таблице несколько колонок «PRICE»: цены взяты из колонки «PRICE», не загружены колонки "
                       "«PRICE0»")))
        << loader.Report().Text().toStdString();
}

// A value longer than its column is named in Russian with the row, the column and the
// limit, instead of the database's English truncation error; nothing is stored.
TEST_F(PriceLoaderTest, AValueTooLongForItsColumnIsNamed)
{
    mapSixRows(loader);
    auto six = sixRows();
    ASSERT_EQ(loadError(six.get()), QString());
    const QStringList before = snapshot();
    // The name column takes 255 characters, and this one has 300. The message quotes its first 40
    // followed by dots, so the full value does not flood the text. The two valid rows before it
    // must not be stored either.
    const QString longName = QString(300, QChar(u'Ж'));
    auto source = table({"CODE", "NAME", "PRODUCER", "COUNTRY", "PRICE", "NDS", "QTY", "GCODE"},
                        {{"B1", "аспирин", "", "", "1", "", "", "G1"},
                         {"B2", "бинт", "", "", "2", "", "", "G2"},
                         {"B3", longName, "", "", "3", "", "", "G3"}});
    EXPECT_EQ(loadError(source.get()),
              QStringLiteral("Строка 3 таблицы (строки заголовков не считаются), колонка «NAME»: значение длиной 300 "
                             "символов длиннее допустимых 255 («%1...»). Загрузка остановлена, прайс-лист не изменён.")
                  .arg(QString(40, QChar(u'Ж'))));
    EXPECT_EQ(snapshot(), before);
}

// The file front ends: a file of titles only, or one the reader cannot read at all, is a
// failure for the caller (a script gets the error); the list stays as it was.
TEST_F(PriceLoaderTest, AFileThatLoadsNothingIsAFailure)
{
    mapSixRows(loader);
    auto six = sixRows();
    ASSERT_EQ(loadError(six.get()), QString());
    const QStringList before = snapshot();
    kw::widgets::UnattendedScope unattended;  // the reader's "Таблица пуста" box answers itself
    struct Case
    {
        const char *name;
        QByteArray text;
        QString message;
    };
    // The two files fail for different reasons and keep different messages: the first is read and
    // has no rows, while the second gives the reader nothing to work with. Neither may pass as a
    // successful load of zero rows.
    const Case cases[] = {
        {"titles only", "CODE\tNAME\tPRODUCER\tCOUNTRY\tPRICE\tNDS\tQTY\tGCODE\n", QStringLiteral("Таблица пуста")},
        {"an empty file", "", loaderfront::NothingReadText()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = tmp.write(QStringLiteral("empty.txt"), c.text);
        try {
            loader.LoadFromTXT(file);
            ADD_FAILURE() << "no error";
        } catch (const kw::Exception &e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_EQ(snapshot(), before);
    }
}

// FindPrice looks up a list by column names and values and returns its ID, or 0 when nothing fits.
// Names match in either case, and several conditions must all hold: P-2 is list 502, so asking for
// it together with id 501 finds nothing. An empty set of names gives 0 as well.
TEST_F(PriceLoaderTest, FindPriceChecksTheColumnNames)
{
    EXPECT_EQ(loader.FindPrice({QStringLiteral("code")}, {kw::Variant(QStringLiteral("P-2"))}), kList2);
    EXPECT_EQ(loader.FindPrice({QStringLiteral("CODE"), QStringLiteral("id")},
                               {kw::Variant(QStringLiteral("P-2")), kw::Variant(kList1)}),
              0);
    EXPECT_EQ(loader.FindPrice({}, {kw::Variant(1)}), 0);
    try {
        // A name has to be a real column of the price list table before it is used. An expression
        // in its place must end in an error that quotes it, and not in a search whose condition is
        // always true.
        loader.FindPrice({QStringLiteral("code = code or 1=1 --")}, {kw::Variant(QStringLiteral("x"))});
        FAIL() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("В таблице прайс-листов нет поля \"code = code or 1=1 --\""));
    }
}

}  // namespace
