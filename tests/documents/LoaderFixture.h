#pragma once

// A data module over a private copy of the project's database for the loader
// tests, with helpers that build source tables and read the books back.

#include "app/DMTestSupport.h"
#include "platform/dataset/ClientDataSet.h"
#include "support/QStringPrint.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace loadertest {

// A source table of string columns filled with rows (one value per column;
// a null QString() leaves the cell null).
inline std::unique_ptr<TClientDataSet> table(const QStringList &columns, const std::vector<QStringList> &rows)
{
    auto t = std::make_unique<TClientDataSet>();
    for (const QString &c : columns)
        t->FieldDefs.Add(c, ftString, 300);
    t->CreateDataSet();
    for (const QStringList &r : rows) {
        t->Append();
        for (int i = 0; i < columns.size() && i < r.size(); ++i)
            if (!r[i].isNull())
                t->FieldByName(columns[i]).setAsString(r[i]);
        t->Post();
    }
    t->First();
    return t;
}

// A result cell as text whatever the program's number and date formats:
// numbers as the shortest exact form with ".", dates as yyyy-mm-dd, null as "-".
inline QString cellText(const kw::Variant &v)
{
    switch (v.type()) {
    case kw::VarType::Null:
    case kw::VarType::Empty:
        return QStringLiteral("-");
    case kw::VarType::Double:
    case kw::VarType::Currency:
        return QString::number(v.toDouble(), 'g', 15);
    case kw::VarType::Date:
        return v.toDateTime().toQDate().toString(Qt::ISODate);
    default:
        return v.toString();
    }
}

// The rows of a statement on a connection as text lines, cells joined with "|".
inline QStringList resultRows(kw::fb::Database &db, const QString &sql, const QList<kw::Variant> &params = {})
{
    QStringList out;
    kw::fb::Transaction t(&db, apptest::writeWords());
    kw::fb::Query q(&db, &t);
    q.setStartTransaction(true);
    q.setSQL(sql);
    q.setParams(params);
    q.execQuery();
    while (!q.eof()) {
        QStringList cells;
        for (int i = 0; i < q.fieldCount(); ++i)
            cells << cellText(q.value(i));
        out << cells.join(QLatin1Char('|'));
        q.next();
    }
    q.close();
    t.commit();
    return out;
}

class LoaderTest : public apptest::DMTest
{
protected:
    void SetUp() override
    {
        apptest::DMTest::SetUp();
        connectDM();
    }
    QStringList rows(const QString &sql) { return resultRows(*other, sql); }
    // Every row of the books and price tables, to compare states before and after a load.
    QStringList snapshot()
    {
        QStringList all;
        for (const char *sql : {"select id, code, name from country order by id",
                                "select id, code, name, id_country from producer order by id",
                                "select id, code, name, id_producer from goods order by id",
                                "select id, id_prices_header, code, id_goods, price from prices order by id",
                                "select id, amount from prices_amount order by id",
                                "select id, id_goods, balance, preq, id_db_user from ext_defectura order by id"})
            all << rows(QString::fromLatin1(sql)) << QStringLiteral("--");
        return all;
    }
};

}  // namespace loadertest
