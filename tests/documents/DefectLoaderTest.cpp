// The defect loader against a private copy of the project's database: the
// three ways of loading and their counters, values from columns or
// constants, rounding, the owner of the rows, and that a failed load
// leaves the list as it was.

#include "LoaderFixture.h"

#include "documents/DefectLoaderUnit.h"
#include "platform/rtl/Exception.h"

#include <gtest/gtest.h>

using loadertest::LoaderTest;
using loadertest::table;

namespace {

constexpr qint64 kUser = 1001, kOtherUser = 1002;

class DefectLoaderTest : public LoaderTest
{
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        apptest::exec(*other, QStringLiteral("INSERT INTO DB_USER (ID, NAME) VALUES (1001, 'Оператор')"));
        apptest::exec(*other, QStringLiteral("INSERT INTO DB_USER (ID, NAME) VALUES (1002, 'Другой')"));
        for (int i = 1; i <= 10; ++i)
            apptest::exec(*other, QStringLiteral("INSERT INTO GOODS (ID, CODE, NAME) VALUES (%1, 'G%1', 'Товар %1')")
                                      .arg(100 + i));
        resetList();
        apptest::exec(*other, QStringLiteral("INSERT INTO EXT_DEFECTURA (ID_GOODS, BALANCE, PREQ, ID_DB_USER) "
                                             "VALUES (101, 9, 5, 1002)"));
        apptest::exec(*other, QStringLiteral("INSERT INTO EXT_DEFECTURA (ID_GOODS, BALANCE, PREQ, ID_DB_USER) "
                                             "VALUES (102, 9, 5, 1002)"));
        TDMHooks::UserDBID = [] { return kUser; };
        loader.ShowWait = false;
        loader.Field_Name_Goods = QStringLiteral("NAME");
        loader.Field_CODE_Goods = QStringLiteral("CODE");
        loader.Field_Balance = QStringLiteral("BAL");
        loader.Field_Demand = QStringLiteral("DEM");
        loader.Field_avg_price = QStringLiteral("AVG");
    }
    // The user's list of 10 rows, each with a request mark.
    void resetList()
    {
        apptest::exec(*other, QStringLiteral("DELETE FROM EXT_DEFECTURA WHERE ID_DB_USER = 1001"));
        apptest::exec(*other, QStringLiteral("INSERT INTO EXT_DEFECTURA (ID_GOODS, BALANCE, PREQ, ID_DB_USER) "
                                             "SELECT ID, 1, 5, 1001 FROM GOODS WHERE ID BETWEEN 101 AND 110"));
    }
    std::unique_ptr<TClientDataSet> threeRows()
    {
        return table({"CODE", "NAME", "BAL", "DEM", "AVG"},
                     {{"G101", "Товар 101", "2", "1", "10"},
                      {"G102", "Товар 102", "3", "0", "20"},
                      {"", "Йод", "4", "2", "30"}});
    }
    QString counters() const
    {
        return QStringLiteral("D%1 I%2 U%3")
            .arg(loader.RecordsDeleted())
            .arg(loader.RecordsInserted())
            .arg(loader.RecordsUpdated());
    }
    QStringList mine()
    {
        return rows(QStringLiteral("select g.name, d.balance, d.demand, d.avg_price, d.preq from ext_defectura d "
                                   "join goods g on g.id = d.id_goods where d.id_db_user = %1 order by g.name")
                        .arg(kUser));
    }
    QStringList others()
    {
        return rows(QStringLiteral("select id_goods, balance, preq from ext_defectura where id_db_user = %1 order by 1")
                        .arg(kOtherUser));
    }

    TDefectLoader loader;
};

TEST_F(DefectLoaderTest, ByDefaultTheListIsReplaced)
{
    const QStringList theirs = others();
    auto source = threeRows();
    QStringList lines;
    loader.OnWaitLine = [&](const QString &l) { lines << l; };
    loader.LoadFromDataset(source.get());
    EXPECT_EQ(counters(), QStringLiteral("D10 I3 U0"));
    EXPECT_EQ(mine(), (QStringList{QStringLiteral("Йод|4|2|30|0"), QStringLiteral("Товар 101|2|1|10|0"),
                                   QStringLiteral("Товар 102|3|0|20|0")}));
    EXPECT_EQ(others(), theirs);
    // A goods named without a code is made with no code.
    EXPECT_EQ(rows(QStringLiteral("select code from goods where name = 'Йод'")), QStringList{QStringLiteral("-")});
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Инициализация кодов"), QStringLiteral("Импорт..."),
                                  QStringLiteral("Удаление старых")}));
}

TEST_F(DefectLoaderTest, WithoutClearingOnlyChangesAreWritten)
{
    struct Case {
        bool withDelete;
        QString first, second;
        int rowsLeft;
    };
    const Case cases[] = {
        {true, QStringLiteral("D8 I1 U2"), QStringLiteral("D0 I0 U0"), 3},
        {false, QStringLiteral("D0 I1 U2"), QStringLiteral("D0 I0 U0"), 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.withDelete);
        resetList();
        loader.ClearBeforeLoad = false;
        loader.WithDelete = c.withDelete;
        const QStringList theirs = others();
        auto source = threeRows();
        loader.LoadFromDataset(source.get());
        EXPECT_EQ(counters(), c.first);
        EXPECT_EQ(count(QStringLiteral("select count(*) from ext_defectura where id_db_user = 1001")), c.rowsLeft);
        EXPECT_EQ(count(QStringLiteral("select count(*) from ext_defectura where id_db_user = 1001 and preq <> 0")), 0);
        loader.LoadFromDataset(source.get());
        EXPECT_EQ(counters(), c.second);
        EXPECT_EQ(count(QStringLiteral("select count(*) from ext_defectura where id_db_user = 1001")), c.rowsLeft);
        EXPECT_EQ(others(), theirs);
    }
}

TEST_F(DefectLoaderTest, RepeatedGoodsInsertTwiceOrUpdateTheFirst)
{
    auto source = table({"CODE", "NAME", "BAL", "DEM", "AVG"},
                        {{"G101", "Товар 101", "2", "1", "10"}, {"G101", "Товар 101", "5", "1", "10"}});
    loader.LoadFromDataset(source.get());
    EXPECT_EQ(counters(), QStringLiteral("D10 I2 U0"));
    EXPECT_EQ(rows(QStringLiteral("select balance from ext_defectura where id_db_user = 1001 order by balance")),
              (QStringList{QStringLiteral("2"), QStringLiteral("5")}));

    loader.ClearBeforeLoad = false;
    loader.WithDelete = false;
    apptest::exec(*other, QStringLiteral("DELETE FROM EXT_DEFECTURA WHERE ID_DB_USER = 1001"));
    loader.LoadFromDataset(source.get());
    EXPECT_EQ(counters(), QStringLiteral("D0 I1 U1"));
    EXPECT_EQ(rows(QStringLiteral("select balance from ext_defectura where id_db_user = 1001")),
              QStringList{QStringLiteral("5")});
}

TEST_F(DefectLoaderTest, SettingsNameColumnsOrConstantsAndNumbersAreRounded)
{
    auto source = table({"CODE", "NAME", "DEM", "AVG", "SALES"},
                        {{"G101", "Товар 101", "1.1234567", "12.34567", "abc"},
                         {"G102", "Товар 102", "2", "0,5", "3"},
                         {"G103", "", "1", "1", "1"}});
    loader.Field_Balance = QStringLiteral("0");
    loader.Field_Sales_Rate = QStringLiteral("SALES");
    loader.Field_min_balance = QStringLiteral("7,5");
    loader.LoadFromDataset(source.get());
    // The row with no goods name is skipped.
    EXPECT_EQ(counters(), QStringLiteral("D10 I2 U0"));
    EXPECT_EQ(rows(QStringLiteral("select g.code, d.balance, d.demand, d.avg_price, d.sales_rate, d.min_balance "
                                  "from ext_defectura d join goods g on g.id = d.id_goods "
                                  "where d.id_db_user = 1001 order by g.code")),
              (QStringList{QStringLiteral("G101|0|1.123457|12.3457|0|7.5"),
                           QStringLiteral("G102|0|2|0.5|3|7.5")}));
}

TEST_F(DefectLoaderTest, CodesAndNamesAreCutAndKeptAsWritten)
{
    const QString longCode = QString(35, QLatin1Char('7'));
    const QString longName = QStringLiteral("йод ") + QString(260, QLatin1Char('x'));
    auto source = table({"CODE", "NAME"}, {{longCode, longName}});
    loader.Field_Balance.clear();
    loader.Field_Demand.clear();
    loader.Field_avg_price.clear();
    loader.LoadFromDataset(source.get());
    EXPECT_EQ(rows(QStringLiteral("select char_length(code), char_length(name), substring(name from 1 for 3) "
                                  "from goods where code starting with '777'")),
              QStringList{QStringLiteral("30|250|йод")});
}

TEST_F(DefectLoaderTest, AFailureInTheMiddleLeavesTheListAsItWas)
{
    apptest::exec(*other, QStringLiteral("ALTER TABLE EXT_DEFECTURA ADD CONSTRAINT CHK_TEST_DEFECT CHECK (BALANCE < 100)"));
    auto source = table({"CODE", "NAME", "BAL", "DEM", "AVG"},
                        {{"G101", "Товар 101", "2", "1", "10"},
                         {"", "Марля", "3", "0", "20"},
                         {"G103", "Товар 103", "500", "2", "30"},
                         {"G104", "Товар 104", "4", "2", "30"}});
    for (bool clear : {true, false}) {
        SCOPED_TRACE(clear);
        loader.ClearBeforeLoad = clear;
        const QStringList before = snapshot();
        try {
            loader.LoadFromDataset(source.get());
            ADD_FAILURE() << "no error";
        } catch (const kw::Exception &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("CHK_TEST_DEFECT"))) << e.what();
        }
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(counters(), QStringLiteral("D0 I0 U0"));
    }
    loader.Field_Name_Goods.clear();
    try {
        loader.LoadFromDataset(source.get());
        FAIL() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Не указано имя поля, которое обозначает наименования товаров."));
    }
}

TEST_F(DefectLoaderTest, RowsOfOtherWritersBelongToTheirSessionsUser)
{
    // A writer that names no owner: the connection's user becomes the owner.
    kw::fb::Transaction t(other.get(), apptest::writeWords());
    kw::fb::Query q(other.get(), &t);
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("select rdb$set_context('USER_SESSION', 'ID_DB_USER', '1002') from rdb$database"));
    q.execQuery();
    q.close();
    q.setSQL(QStringLiteral("insert into ext_defectura (id_goods, balance) values (110, 1)"));
    q.execQuery();
    t.commit();
    EXPECT_EQ(count(QStringLiteral("select count(*) from ext_defectura where id_db_user = 1002")), 3);

    // The loader names its owner itself, whatever the session says.
    TDMHooks::UserDBID = [] { return kOtherUser; };
    auto source = threeRows();
    loader.LoadFromDataset(source.get());
    EXPECT_EQ(count(QStringLiteral("select count(*) from ext_defectura where id_db_user = 1002")), 3);
    EXPECT_EQ(count(QStringLiteral("select count(*) from ext_defectura where id_db_user = 1001")), 10);

    TDMHooks::UserDBID = [] { return qint64(0); };
    try {
        loader.LoadFromDataset(source.get());
        FAIL() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Не определен пользователь программы: список дефектуры не загружен"));
    }
}

}  // namespace
