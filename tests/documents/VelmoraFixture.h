#pragma once

// A Velmora data area for the tests: the pharmacy program's Paradox tables written through
// the table engine (pxlib) into a folder. Two storages, a supplier, two receipts, goods rows
// of which one is sold out (ostat 0) and one has neither goods code nor name, the goods, two
// producers with their countries, two bodies and a document reason.

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Variant.h"
#include "platform/tables/Table.h"

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace velmoratest {

struct Col
{
    const char *name;
    TFieldType type;
    int size = 0;
};

// Writes a Paradox table with the columns and rows (values by column; Unassigned stays empty).
inline void writeTable(const QString &folder, const QString &name, const std::vector<Col> &cols,
                       const std::vector<std::vector<kw::Variant>> &rows)
{
    TTable t;
    t.TableName = QDir(folder).filePath(name + QStringLiteral(".DB"));
    t.TableLevel = 7;
    for (const Col &c : cols)
        t.FieldDefs.Add(QLatin1String(c.name), c.type, c.size);
    t.CreateTable();
    t.Open();
    for (const auto &row : rows) {
        t.Append();
        for (size_t i = 0; i < row.size() && i < cols.size(); ++i)
            if (!row[i].isEmpty())
                t.Fields(int(i))->setAsVariant(row[i]);
        t.Post();
    }
    t.Close();
}

inline kw::Variant date(int y, int m, int d)
{
    return kw::Variant(TDateTime::encodeDate(y, m, d));
}

// Storage ids of the fixture.
constexpr int kStorageB = 2, kStorageA = 3;

inline void writeAgents(const QString &folder, const std::vector<std::vector<kw::Variant>> &extra = {})
{
    std::vector<std::vector<kw::Variant>> rows = {
        {1, QStringLiteral("ООО \"Поставщик\""), 0},
        {kStorageB, QStringLiteral("Склад Б"), 1},
        {kStorageA, QStringLiteral("Склад А"), 1},
    };
    rows.insert(rows.end(), extra.begin(), extra.end());
    writeTable(folder, QStringLiteral("agents"), {{"id", ftInteger}, {"name", ftString, 60}, {"issklad", ftSmallint}},
               rows);
}

// The goods row of pr_tovar, in column order.
inline std::vector<Col> tovarRowColumns()
{
    return {{"id", ftInteger},        {"id_nakl", ftInteger},     {"kart", ftString, 20},
            {"nn", ftString, 20},     {"ostat", ftFloat},         {"rs_cena", ftFloat},
            {"firstcena", ftFloat},   {"seria", ftString, 50},    {"sertif", ftString, 50},
            {"analize", ftString, 50}, {"barcode", ftString, 20}, {"em", ftInteger},
            {"idanalize", ftInteger}, {"idsertif", ftInteger},    {"srok", ftDate},
            {"producer", ftInteger},  {"sroksertif", ftDate},     {"datesertif", ftDate},
            {"dateanalize", ftDate},  {"tamog", ftString, 50},    {"nds", ftInteger},
            {"datepassport", ftDate}, {"passport", ftString, 50}, {"gost", ftString, 20},
            {"sorti", ftString, 20},  {"regn", ftString, 50}};
}

// A goods row with the values the tests look at; the rest filled alike for every row.
inline std::vector<kw::Variant> tovarRow(int id, int nakl, const QString &nn, double ostat, double price, int em = 1,
                                         int producer = 1)
{
    return {id,
            nakl,
            QStringLiteral("К-%1").arg(id),
            nn.isEmpty() ? kw::Variant() : kw::Variant(nn),
            ostat,
            price,
            price * 0.8,
            QStringLiteral("С%1").arg(id),
            QStringLiteral("РОСС RU.%1").arg(id),
            QStringLiteral("АН-%1").arg(id),
            QStringLiteral("46000000%1").arg(id),
            em,
            2,
            1,
            date(2027, 6, 30),
            producer,
            date(2026, 12, 31),
            date(2024, 1, 15),
            date(2024, 1, 20),
            QStringLiteral("10130000/%1").arg(id),
            10,
            date(2024, 2, 1),
            QStringLiteral("П-%1").arg(id),
            QStringLiteral("ГОСТ 1"),
            QStringLiteral("1"),
            QStringLiteral("ЛС-%1").arg(id)};
}

// The whole data area; rows of pr_tovar replace the default ones when given.
inline void writeArea(const QString &folder, std::vector<std::vector<kw::Variant>> tovarRows = {})
{
    QDir().mkpath(folder);
    writeAgents(folder);
    writeTable(folder, QStringLiteral("pr_nakl"),
               {{"id", ftInteger}, {"data", ftDate}, {"nomer", ftString, 20}, {"sklad", ftInteger},
                {"factura", ftString, 20}, {"agent", ftInteger}, {"osnov", ftInteger}},
               {{10, date(2024, 3, 5), QStringLiteral("Н-10"), kStorageB, QStringLiteral("СФ-10"), 1, 1},
                {11, date(2024, 3, 6), QStringLiteral("Н-11"), kStorageA, QStringLiteral("СФ-11"), 1, 2}});
    if (tovarRows.empty())
        tovarRows = {tovarRow(100, 10, QStringLiteral("G1"), 5, 12.5),
                     tovarRow(101, 10, QStringLiteral("G2"), 0, 30),
                     tovarRow(102, 11, QStringLiteral("G3"), 2.5, 99.99, 1, 2),
                     tovarRow(103, 11, QString(), 1, 7),
                     tovarRow(104, 11, QStringLiteral("G1"), 3, 13, 0)};
    writeTable(folder, QStringLiteral("pr_tovar"), tovarRowColumns(), tovarRows);
    writeTable(folder, QStringLiteral("tovar"),
               {{"nn", ftString, 20}, {"name", ftString, 120}, {"ed", ftString, 10}, {"maxprocent", ftInteger}},
               {{QStringLiteral("G1"), QStringLiteral("Анальгин таб. 500мг №10"), QStringLiteral("уп"), 25},
                {QStringLiteral("G2"), QStringLiteral("Аспирин"), QStringLiteral("уп"), 20},
                {QStringLiteral("G3"), QStringLiteral("Бинт \"стерильный\" 7х14"), QStringLiteral("шт"), 30}});
    writeTable(folder, QStringLiteral("producer"), {{"id", ftInteger}, {"name", ftString, 60}, {"country", ftInteger}},
               {{1, QStringLiteral("Фармстандарт"), 643}, {2, QStringLiteral("Байер"), 276}});
    writeTable(folder, QStringLiteral("country"), {{"id", ftInteger}, {"name", ftString, 60}},
               {{643, QStringLiteral("Россия")}, {276, QStringLiteral("Германия")}});
    writeTable(folder, QStringLiteral("sertif"), {{"id", ftInteger}, {"Name", ftString, 60}},
               {{1, QStringLiteral("РОСТЕСТ-Москва")}, {2, QStringLiteral("Испытательная лаборатория")}});
    writeTable(folder, QStringLiteral("osnov"), {{"id", ftInteger}, {"name", ftString, 60}},
               {{1, QStringLiteral("Договор поставки 5")}, {2, QStringLiteral("Возврат")}});
}

}  // namespace velmoratest
