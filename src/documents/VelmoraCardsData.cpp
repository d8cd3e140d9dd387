#include "documents/VelmoraCardsData.h"

#include "core/kwWaitUnit1.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Fields.h"
#include "platform/rtl/Exception.h"
#include "platform/tables/TableSnapshot.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <memory>

namespace velmora_data {

// A key value as the joins compare it: numbers by value whatever their field type, texts
// without trailing blanks (as the tables pad them); empty for a null, which matches nothing.
QString keyText(const kw::Variant &v)
{
    if (v.isEmptyOrNull())
        return QString();
    if (v.isNumeric()) {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    QString s = v.toString();
    while (!s.isEmpty() && s.back().isSpace())
        s.chop(1);
    return s;
}

// One table of the data area, read whole.
class Table
{
public:
    Table(const QString &folder, const QString &name) : name_(name)
    {
        ds_.Folder = folder;
        ds_.TableName = name;
        try {
            ds_.Open();
        } catch (const kw::Exception &e) {
            throw EDatabaseError(QStringLiteral("Таблица %1: %2").arg(name, e.message()));
        }
    }
    int field(const QString &column) const
    {
        TField *f = ds_.FindField(column);
        if (!f)
            throw EDatabaseError(QStringLiteral("В таблице %1 нет поля %2").arg(name_, column));
        for (int i = 0; i < ds_.FieldCount(); ++i)
            if (ds_.Fields(i) == f)
                return i;
        return -1;
    }
    TField *fieldObject(int index) const { return ds_.Fields(index); }
    int rows() const { return ds_.rowCount(); }
    kw::Variant value(int row, int field) const { return row < 0 ? kw::Variant::null() : ds_.rowValue(row, field); }
    // The first row of each key of a column (rows whose key is null are left out).
    void index(const QString &column)
    {
        const int f = field(column);
        byKey_.clear();
        byKey_.reserve(rows());
        for (int r = 0; r < rows(); ++r) {
            const QString k = keyText(ds_.rowValue(r, f));
            if (!k.isEmpty() && !byKey_.contains(k))
                byKey_.insert(k, r);
        }
    }
    // The row of a key; -1 when there is none.
    int find(const kw::Variant &key) const
    {
        const QString k = keyText(key);
        return k.isEmpty() ? -1 : byKey_.value(k, -1);
    }

private:
    QString name_;
    mutable TTableSnapshot ds_;
    QHash<QString, int> byKey_;
};

// A column of the result: where its value comes from.
struct Column
{
    QString name;    // the result's column
    Table *table;
    int field;       // the field of the table
    int source;      // which row of the table: one of the Row values below
};

enum Row { RowNakl, RowTovar, RowGoods, RowProducer, RowCountry, RowSertif, RowAnalize, RowPost, RowStorage,
           RowOsnov, RowCount };

TFieldType resultType(TFieldType t)
{
    // Counters of the source are plain numbers in the copy.
    return t == ftAutoInc ? ftInteger : t;
}

}  // namespace velmora_data

QList<TVelmoraStorage> VelmoraStorages(const QString &Folder)
{
    using namespace velmora_data;
    Table agents(Folder, QStringLiteral("agents"));
    const int id = agents.field(QStringLiteral("id"));
    const int name = agents.field(QStringLiteral("name"));
    const int issklad = agents.field(QStringLiteral("issklad"));
    QList<TVelmoraStorage> result;
    for (int r = 0; r < agents.rows(); ++r) {
        const kw::Variant flag = agents.value(r, issklad);
        if (flag.isEmptyOrNull() || keyText(flag) != u"1")
            continue;
        const QString key = keyText(agents.value(r, id));
        if (key.isEmpty())
            continue;
        result.append({key, agents.value(r, name).isEmptyOrNull() ? QString() : agents.value(r, name).toString()});
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const TVelmoraStorage &a, const TVelmoraStorage &b) { return a.Name < b.Name; });
    return result;
}

void CollectVelmoraCards(const QString &Folder, const QStringList &StorageIDs, TClientDataSet &Result, TMyWait *Wait)
{
    using namespace velmora_data;
    if (Wait)
        Wait->SetAdvancedText(QStringLiteral("Сбор данных"));
    auto step = [Wait](int percent) {
        if (Wait) {
            Wait->SetProgressBarPosition(percent);
            Wait->CheckStop();
        }
    };

    Table nakl(Folder, QStringLiteral("pr_nakl"));
    Table tovarRows(Folder, QStringLiteral("pr_tovar"));
    Table goods(Folder, QStringLiteral("tovar"));
    Table agents(Folder, QStringLiteral("agents"));
    Table producer(Folder, QStringLiteral("producer"));
    Table country(Folder, QStringLiteral("country"));
    Table sertif(Folder, QStringLiteral("sertif"));
    Table osnov(Folder, QStringLiteral("osnov"));

    std::vector<Column> columns;
    auto add = [&columns](const QString &name, Table &t, const QString &field, Row row) {
        columns.push_back({name, &t, t.field(field), row});
    };
    for (const char *c : {"data", "nomer", "sklad", "factura", "agent", "osnov"})
        add(QLatin1String(c), nakl, QLatin1String(c), RowNakl);
    for (const char *c : {"id", "kart", "nn", "ostat", "rs_cena", "firstcena", "seria", "sertif", "analize", "barcode",
                          "em", "idanalize", "idsertif", "srok", "producer", "sroksertif", "datesertif", "dateanalize",
                          "tamog", "nds", "datepassport", "passport", "gost", "sorti", "regn"})
        add(QLatin1String(c), tovarRows, QLatin1String(c), RowTovar);
    add(QStringLiteral("name"), goods, QStringLiteral("name"), RowGoods);
    add(QStringLiteral("ed"), goods, QStringLiteral("ed"), RowGoods);
    add(QStringLiteral("maxprocent"), goods, QStringLiteral("maxprocent"), RowGoods);
    add(QStringLiteral("name_producer"), producer, QStringLiteral("name"), RowProducer);
    add(QStringLiteral("country"), producer, QStringLiteral("country"), RowProducer);
    add(QStringLiteral("name_country"), country, QStringLiteral("name"), RowCountry);
    add(QStringLiteral("name_sertif"), sertif, QStringLiteral("name"), RowSertif);
    add(QStringLiteral("name_analize"), sertif, QStringLiteral("name"), RowAnalize);
    add(QStringLiteral("name_post"), agents, QStringLiteral("name"), RowPost);
    add(QStringLiteral("name_storage"), agents, QStringLiteral("name"), RowStorage);
    add(QStringLiteral("name_osnov"), osnov, QStringLiteral("name"), RowOsnov);

    const int naklSklad = nakl.field(QStringLiteral("sklad"));
    const int naklAgent = nakl.field(QStringLiteral("agent"));
    const int naklOsnov = nakl.field(QStringLiteral("osnov"));
    const int rowNakl = tovarRows.field(QStringLiteral("id_nakl"));
    const int rowOstat = tovarRows.field(QStringLiteral("ostat"));
    const int rowNn = tovarRows.field(QStringLiteral("nn"));
    const int rowProducer = tovarRows.field(QStringLiteral("producer"));
    const int rowSertif = tovarRows.field(QStringLiteral("idsertif"));
    const int rowAnalize = tovarRows.field(QStringLiteral("idanalize"));
    const int producerCountry = producer.field(QStringLiteral("country"));

    nakl.index(QStringLiteral("id"));
    goods.index(QStringLiteral("nn"));
    agents.index(QStringLiteral("id"));
    producer.index(QStringLiteral("id"));
    country.index(QStringLiteral("id"));
    sertif.index(QStringLiteral("id"));
    osnov.index(QStringLiteral("id"));

    QSet<QString> storages;
    for (const QString &s : StorageIDs)
        storages.insert(keyText(kw::Variant(s.trimmed())));

    // The rows still in stock, with their receipt (of a chosen storage).
    std::vector<std::pair<int, int>> chosen;   // goods row, receipt row
    for (int r = 0; r < tovarRows.rows(); ++r) {
        const kw::Variant ostat = tovarRows.value(r, rowOstat);
        if (ostat.isEmptyOrNull() || ostat.toDouble() == 0)
            continue;
        const int n = nakl.find(tovarRows.value(r, rowNakl));
        if (n < 0)
            continue;
        if (!storages.isEmpty() && !storages.contains(keyText(nakl.value(n, naklSklad))))
            continue;
        chosen.emplace_back(r, n);
    }
    step(70);

    Result.Close();
    Result.ClearFields();
    Result.FieldDefs.Clear();
    for (const Column &c : columns) {
        TField *f = c.table->fieldObject(c.field);
        Result.FieldDefs.Add(c.name, resultType(f->DataType()), f->Size());
    }
    Result.CreateDataSet();
    Result.LogChanges = false;
    Result.DisableControls();
    struct Enable
    {
        TClientDataSet &ds;
        ~Enable() { ds.EnableControls(); }
    } enable{Result};

    int rows[RowCount];
    for (const auto &[r, n] : chosen) {
        rows[RowNakl] = n;
        rows[RowTovar] = r;
        rows[RowGoods] = goods.find(tovarRows.value(r, rowNn));
        rows[RowProducer] = producer.find(tovarRows.value(r, rowProducer));
        rows[RowCountry] = country.find(producer.value(rows[RowProducer], producerCountry));
        rows[RowSertif] = sertif.find(tovarRows.value(r, rowSertif));
        rows[RowAnalize] = sertif.find(tovarRows.value(r, rowAnalize));
        rows[RowPost] = agents.find(nakl.value(n, naklAgent));
        rows[RowStorage] = agents.find(nakl.value(n, naklSklad));
        rows[RowOsnov] = osnov.find(nakl.value(n, naklOsnov));
        Result.Append();
        for (size_t i = 0; i < columns.size(); ++i) {
            const Column &c = columns[i];
            const kw::Variant v = c.table->value(rows[c.source], c.field);
            if (!v.isEmptyOrNull())
                Result.Fields(int(i))->setAsVariant(v);
        }
        Result.Post();
    }
    Result.First();
    step(100);
}
