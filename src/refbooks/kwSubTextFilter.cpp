/*
 * Turns the text of a search box into a LIKE-style pattern and applies it to an open dataset in
 * one of two ways. FilterDataSetBySubText picks the way from the select itself: a record filter
 * that calls SubTextMatches, or a condition in the query that is added once and then fed new
 * values. The server way closes and reopens the dataset, while the client way leaves it open.
 */
#include "refbooks/kwSubTextFilter.h"

#include "core/kwMessageUnit.h"
#include "grids/kwDB.h"
#include "platform/fb/SqlText.h"
#include "platform/fbdataset/FbDataSet.h"

#include <QString>
#include <QStringList>

namespace {

const QString kWhereMacro = QStringLiteral("where_cl");
const QString kWhereParam = QStringLiteral("where_subname");

void filterOnClient(TFbDataSet *ds, const QString &text, const QString &field, const QString &indexedField)
{
    if (text.isEmpty()) {
        ds->setFiltered(false);
        return;
    }
    const TField *f = ds->FindField(field);
    if (!f)
        f = ds->FindField(indexedField);
    if (!f)
        return;
    // The handler outlives this call, so it keeps copies of the name and the pattern and looks the
    // field up again in the dataset it is given.
    const QString name = f->FieldName();
    const QString pattern = QLatin1Char('%') + text.toUpper() + QLatin1Char('%');
    ds->OnFilterRecord = [name, pattern](TDataSet &d) {
        const TField *c = d.FindField(name);
        return c && !c->IsNull() && SubTextMatches(c->AsString(), pattern);
    };
    if (ds->Filtered())
        ds->Refilter();
    else
        ds->setFiltered(true);
}

void filterOnServer(TFbDataSet *ds, const QString &text, const QString &field)
{
    const TField *f = ds->FindField(field);
    if (!f)
        return;
    kw::fb::Query &q = ds->query();
    // The column expression behind the field in the select.
    QString column;
    FIBFilterToSQL(ds, QLatin1Char('[') + f->FieldName() + QLatin1Char(']'), column);
    if (!text.isEmpty()) {
        ds->Close();
        const QString sql = q.sql();
        const QString condition = QStringLiteral("@@") + kWhereMacro + QStringLiteral("@  :") + kWhereParam;
        // The condition goes into the select once: on a second search both the main WHERE and the
        // parameter are there, and just the macro and the value change.
        if (kw::fb::sql::mainWhere(sql).isEmpty())
            q.setSQL(kw::fb::sql::setMainWhere(sql, condition));
        else if (!q.hasParam(kWhereParam))
            q.setSQL(kw::fb::sql::addToMainWhere(sql, condition));
        q.setMacro(kWhereMacro, QStringLiteral("upper(") + column + QStringLiteral(") like "));
        QString value = QLatin1Char('%') + text.toUpper();
        // "ab" gives "%AB%", and "ab%" gives the same, with no second "%".
        if (!value.endsWith(QLatin1Char('%')))
            value += QLatin1Char('%');
        q.setParam(kWhereParam, value);
        ds->Open();
    } else if (q.hasParam(kWhereParam)) {
        ds->Close();
        // LIKE '%' accepts any text but not Null, so the condition can stay in the select, and
        // upper() is not needed for it.
        q.setMacro(kWhereMacro, column + QStringLiteral(" like "));
        q.setParam(kWhereParam, QStringLiteral("%"));
        ds->Open();
    }
}

}  // namespace

bool SubTextMatches(const QString &Value, const QString &Pattern)
{
    const QStringList pieces = Pattern.split(QLatin1Char('%'));
    // The first piece is anchored at the start, the last at the end.
    if (pieces.size() == 1)
        return Value.compare(Pattern, Qt::CaseInsensitive) == 0;
    if (!Value.startsWith(pieces.first(), Qt::CaseInsensitive))
        return false;
    qsizetype from = pieces.first().size();
    for (qsizetype i = 1; i + 1 < pieces.size(); ++i) {
        if (pieces[i].isEmpty())
            continue;
        const qsizetype at = Value.indexOf(pieces[i], from, Qt::CaseInsensitive);
        if (at < 0)
            return false;
        from = at + pieces[i].size();
    }
    const QString &last = pieces.last();
    // What is left after the earlier pieces must have room for the last one: "a%a" does not match
    // "a", as from is 1 by then and no character remains.
    return Value.size() - from >= last.size() && Value.endsWith(last, Qt::CaseInsensitive);
}

void FilterDataSetBySubText(TFbDataSet *DataSet, const QString &Text, const QString &Field,
                            const QString &IndexedField)
{
    if (!DataSet || !DataSet->Active())
        return;
    try {
        if (kw::fb::sql::containsUnion(DataSet->query().expandedSQL()))
            filterOnClient(DataSet, Text, Field, IndexedField);
        else
            filterOnServer(DataSet, Text, Field);
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
    }
}
