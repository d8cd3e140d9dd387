// The price loader's staging file read by a real Firebird server whose
// database entry allows external files in one folder only.

#include "LoaderFixture.h"

#include "documents/PriceLoaderUnit.h"
#include "platform/rtl/Exception.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QByteArray field(const QByteArray &value) { return value.leftJustified(30, ' '); }

QByteArray line(const QList<QByteArray> &values)
{
    QByteArray out;
    for (const QByteArray &v : values)
        out += field(v);
    return out + "\r\n";
}

class PriceLoaderServerTest : public apptest::DMTest
{
protected:
    void SetUp() override
    {
        apptest::DMTest::SetUp();
        extDir = server.root() + QStringLiteral("/ext");
        QDir().mkpath(extDir);
        const QString path = server.root() + QStringLiteral("/loaders.fdb");
        server.addDatabasesConf(QStringLiteral("loaders = %1\n{\n    ExternalFileAccess = Restrict %2\n}\n").arg(path, extDir));
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        server.createDatabase(QStringLiteral("loaders.fdb"));
        const QString connection = server.connectionString(QStringLiteral("loaders"));
        srv = std::make_unique<kw::fb::Database>();
        server.configure(*srv, connection);
        srv->open();
        for (const char *sql : {
                 "INSERT INTO PRICES_HEADER (ID, CODE) VALUES (501, 'P-1')",
                 "INSERT INTO PRICES_HEADER (ID, CODE) VALUES (502, 'P-2')",
                 "INSERT INTO PRODUCER (ID, CODE, NAME) VALUES (21, 'P21', 'Байер')",
                 "INSERT INTO GOODS (ID, CODE, NAME) VALUES (101, 'G101', 'Аспирин')",
                 "INSERT INTO GOODS (ID, CODE, NAME) VALUES (102, 'G102', 'Бинт')",
             })
            apptest::exec(*srv, QString::fromUtf8(sql));
        dm = std::make_unique<TDM>();
        server.configure(*dm->DB, connection);
        dm->DB->open();
    }
    void TearDown() override
    {
        dm.reset();
        srv.reset();
        apptest::DMTest::TearDown();
    }
    void map(TPriceLoader &l, qint64 list)
    {
        l.ShowWait = false;
        l.Field_Code = QStringLiteral("CODE");
        l.Field_Code_Goods = QStringLiteral("GCODE");
        l.Field_Name_Goods = QStringLiteral("NAME");
        l.Field_Code_Producer = QStringLiteral("PCODE");
        l.Field_Name_producer = QStringLiteral("PNAME");
        l.Field_Price_first = QStringLiteral("PF");
        l.Field_NDS = QStringLiteral("NDS");
        l.Field_SHELF_LIFE = QStringLiteral("SHELF");
        l.Field_MIN_AMOUNT = QStringLiteral("MIN");
        l.SetID_Price(list);
        l.SetField_Price(QStringLiteral("PRICE"));
        l.SetField_Price_RTL(QStringLiteral("RTL"));
        l.SetField_Quantity(QStringLiteral("QTY"));
    }
    std::unique_ptr<TClientDataSet> source(const QString &firstPrice)
    {
        return loadertest::table(
            {"CODE", "GCODE", "NAME", "PCODE", "PNAME", "PRICE", "PF", "NDS", "SHELF", "RTL", "QTY", "MIN"},
            {{"A1", "G101", "аспирин", "P21", "Байер", firstPrice, "", "10", "31.12.2027", "120.25", "5", ""},
             {"Б2", "G102", "бинт", "", "", "0.5", "0.25", "", "", "", "1.5", "10"}});
    }
    QStringList list(qint64 id)
    {
        return loadertest::resultRows(
            *srv,
            QStringLiteral("select code, id_goods, id_producer, price, price_first, nds, shelf_life, ex_rate, "
                           "id_valuta, price_rtl, min_amount, (select amount from prices_amount a where a.id = p.id) "
                           "from prices p where id_prices_header = :h order by code"),
            {kw::Variant(id)});
    }

    kw::test::FirebirdServer server;
    QString extDir;
    std::unique_ptr<kw::fb::Database> srv;
};

TEST_F(PriceLoaderServerTest, TheServerReadsTheStagingFileAndTheListsEndAsWithStagingRows)
{
    TPriceLoader external;
    map(external, 501);
    external.SetExternalFilePath(extDir);
    auto first = source(QStringLiteral("100.5"));
    external.LoadFromDataset(first.get());

    const QByteArray golden =
        line({"A1", "501", "101", "21", "100.5", "", "10", "31.12.2027", "120.25", "", "", "5", ""}) +
        line({"\xC1" "2", "501", "102", "", ".5", ".25", "", "", "", "", "", "1.5", "10"});
    QFile file(extDir + QStringLiteral("/EXTERNAL_PRICES"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), golden);
    file.close();

    TPriceLoader staging;
    map(staging, 502);
    staging.LoadFromDataset(first.get());
    const QStringList fromFile = list(501);
    ASSERT_EQ(fromFile.size(), 2);
    EXPECT_EQ(fromFile, list(502));
    EXPECT_EQ(fromFile[0], QStringLiteral("A1|101|21|100.5|0|10|2027-12-31|1|-|120.25|-|5"));

    // A later load replaces the file, and the server reads the new one.
    auto second = source(QStringLiteral("99"));
    external.LoadFromDataset(second.get());
    EXPECT_TRUE(list(501)[0].startsWith(QStringLiteral("A1|101|21|99|"))) << list(501)[0].toStdString();
}

}  // namespace
