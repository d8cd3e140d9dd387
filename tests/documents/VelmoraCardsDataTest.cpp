// The stock of a Velmora data area read for the goods cards: the rows still in stock of the
// chosen storages (all when none is chosen) with their names joined, and the data area left
// exactly as it was.

#include "documents/VelmoraCardsData.h"

#include "VelmoraFixture.h"

#include "platform/dataset/ClientDataSet.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// Each test starts from a freshly written Paradox data area in the temporary folder and checks
// what CollectVelmoraCards and VelmoraStorages read out of it. The collected rows land in a
// TClientDataSet; idsWithRow finds them by goods id and text reads a cell by column name, so the
// checks do not depend on row order. The later tests compare the folder before and after reading,
// and damage it to see which error comes out.
class VelmoraDataTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to run first, since the next line already takes a path from tmp.
        TempDirTest::SetUp();
        area = tmp.file(QStringLiteral("velmora"));
        velmoratest::writeArea(area);
    }
    // Goods id to row index. Rows sharing an id would leave one entry with the later index, so the
    // size counts distinct ids.
    std::map<int, int> idsWithRow(TClientDataSet &ds)
    {
        std::map<int, int> m;
        for (int r = 0; r < ds.rowCount(); ++r)
            m[int(ds.rowValue(r, ds.FieldNames().indexOf(QStringLiteral("id"))).toInt64())] = r;
        return m;
    }
    // A missing column is recorded as a failure and read as an empty string, so rowText is not
    // called with index -1 and the test goes on.
    QString text(TClientDataSet &ds, int row, const QString &field)
    {
        const int f = ds.FieldNames().indexOf(field);
        EXPECT_GE(f, 0) << field.toStdString();
        return f < 0 ? QString() : ds.rowText(row, f);
    }
    QString area;
};

TEST_F(VelmoraDataTest, RowsInStockOfEveryStorageWithTheirNames)
{
    TClientDataSet ds;
    CollectVelmoraCards(area, {}, ds);
    const auto rows = idsWithRow(ds);
    // 101 is sold out (ostat 0).
    EXPECT_EQ(rows.size(), 4u);
    // 103 has no goods code and 104 has em 0, yet both are expected, as their ostat is above zero
    // (1 and 3).
    for (int id : {100, 102, 103, 104})
        EXPECT_TRUE(rows.count(id)) << id;
    // The comparison covers order as well: the receipt's columns, then those of the goods row
    // without id_nakl, then the joined ones.
    const QStringList expectedColumns = {
        "data", "nomer", "sklad", "factura", "agent", "osnov", "id", "kart", "nn", "ostat", "rs_cena", "firstcena",
        "seria", "sertif", "analize", "barcode", "em", "idanalize", "idsertif", "srok", "producer", "sroksertif",
        "datesertif", "dateanalize", "tamog", "nds", "datepassport", "passport", "gost", "sorti", "regn", "name", "ed",
        "maxprocent", "name_producer", "country", "name_country", "name_sertif", "name_analize", "name_post",
        "name_storage", "name_osnov"};
    EXPECT_EQ(ds.FieldNames(), expectedColumns);

    // Row 102 follows every join: id_nakl 11 gives receipt Н-11, whose sklad 3 is Склад А and
    // osnov 2 is Возврат; producer 2 is Байер, whose country 276 is Германия.
    const int r = rows.at(102);
    EXPECT_EQ(text(ds, r, "nomer"), QStringLiteral("Н-11"));
    EXPECT_EQ(text(ds, r, "nn"), QStringLiteral("G3"));
    EXPECT_EQ(text(ds, r, "name"), QStringLiteral("Бинт \"стерильный\" 7х14"));
    EXPECT_EQ(text(ds, r, "ed"), QStringLiteral("шт"));
    EXPECT_EQ(text(ds, r, "name_producer"), QStringLiteral("Байер"));
    EXPECT_EQ(text(ds, r, "country"), QStringLiteral("276"));
    EXPECT_EQ(text(ds, r, "name_country"), QStringLiteral("Германия"));
    EXPECT_EQ(text(ds, r, "name_sertif"), QStringLiteral("РОСТЕСТ-Москва"));
    EXPECT_EQ(text(ds, r, "name_analize"), QStringLiteral("Испытательная лаборатория"));
    EXPECT_EQ(text(ds, r, "name_post"), QStringLiteral("ООО \"Поставщик\""));
    EXPECT_EQ(text(ds, r, "name_storage"), QStringLiteral("Склад А"));
    EXPECT_EQ(text(ds, r, "name_osnov"), QStringLiteral("Возврат"));
    EXPECT_DOUBLE_EQ(ds.rowValue(r, ds.FieldNames().indexOf("ostat")).toDouble(), 2.5);
    EXPECT_EQ(ds.rowValue(r, ds.FieldNames().indexOf("data")).toDateTime(), TDateTime::encodeDate(2024, 3, 6));

    // A row without goods code has no goods name either (the join finds nothing).
    EXPECT_EQ(text(ds, rows.at(103), "nn"), QString());
    EXPECT_EQ(text(ds, rows.at(103), "name"), QString());
}

TEST_F(VelmoraDataTest, OnlyTheChosenStorages)
{
    struct Case
    {
        QStringList storages;
        std::vector<int> ids;
    };
    // Receipt 10 belongs to storage 2 and receipt 11 to storage 3, so B yields 100 alone (101 is
    // sold out) and A yields 102 to 104. An unknown id yields nothing, unlike an empty list, which
    // means all storages.
    const Case cases[] = {
        {{QString::number(velmoratest::kStorageB)}, {100}},
        {{QString::number(velmoratest::kStorageA)}, {102, 103, 104}},
        {{QString::number(velmoratest::kStorageA), QString::number(velmoratest::kStorageB)}, {100, 102, 103, 104}},
        {{QStringLiteral("999")}, {}},
    };
    for (const Case &c : cases) {
        TClientDataSet ds;
        CollectVelmoraCards(area, c.storages, ds);
        // The map hands out ids in ascending order, so the expected lists must be ascending too.
        std::vector<int> got;
        for (const auto &[id, row] : idsWithRow(ds))
            got.push_back(id);
        EXPECT_EQ(got, c.ids) << c.storages.join(',').toStdString();
    }
}

TEST_F(VelmoraDataTest, StoragesSortedByName)
{
    // The supplier has issklad 0 and must not appear. By id Склад Б (2) would come first; by name
    // it comes second.
    const QList<TVelmoraStorage> s = VelmoraStorages(area);
    ASSERT_EQ(s.size(), 2);
    EXPECT_EQ(s[0].Name, QStringLiteral("Склад А"));
    EXPECT_EQ(s[0].ID, QStringLiteral("3"));
    EXPECT_EQ(s[1].Name, QStringLiteral("Склад Б"));
    EXPECT_EQ(s[1].ID, QStringLiteral("2"));
}

TEST_F(VelmoraDataTest, TheDataAreaIsLeftUntouched)
{
    // Hidden and system files are listed too, so a leftover file with such attributes also shows
    // up as a difference.
    auto listing = [this] {
        std::map<QString, std::pair<qint64, qint64>> m;
        for (const QFileInfo &fi : QDir(area).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
            m[fi.fileName()] = {fi.size(), fi.lastModified().toMSecsSinceEpoch()};
        return m;
    };
    const auto before = listing();
    TClientDataSet ds;
    CollectVelmoraCards(area, {}, ds);
    VelmoraStorages(area);
    EXPECT_EQ(listing(), before);
}

TEST_F(VelmoraDataTest, AMissingTableOrColumnIsNamed)
{
    struct Case
    {
        const char *what;
        std::function<void()> spoil;
        QString expected;
    };
    const Case cases[] = {
        {"table gone", [this] { QFile::remove(QDir(area).filePath("osnov.DB")); }, QStringLiteral("osnov")},
        {"column gone",
         [this] {
             // The narrowed table lacks both ed and maxprocent; the error is expected to name ed.
             velmoratest::writeTable(area, QStringLiteral("tovar"), {{"nn", ftString, 20}, {"name", ftString, 20}},
                                     {});
         },
         QStringLiteral("В таблице tovar нет поля ed")},
        {"area gone", [this] { QDir(area).removeRecursively(); }, QStringLiteral("pr_nakl")},
    };
    for (const Case &c : cases) {
        // Rewritten for each case, or the damage of the previous one would carry over; writeArea
        // also creates the folder again if it is gone.
        velmoratest::writeArea(area);
        c.spoil();
        TClientDataSet ds;
        try {
            CollectVelmoraCards(area, {}, ds);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const kw::Exception &e) {
            EXPECT_TRUE(e.message().contains(c.expected)) << c.what << ": " << e.message().toStdString();
        }
    }
}

}  // namespace
