// The dialog front end the table loaders share: "Прием файла", then the mapping window
// in passes until a load succeeds or the user cancels.

#include "documents/LoaderFrontEnd.h"

#include "app/tmIniUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "grids/ReadTableUnit.h"
#include "grids/kwCopyTable2TableUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rtl/Exception.h"

#include <memory>

namespace loaderfront {

namespace {

QString messageOf(const std::exception &e)
{
    if (const auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

QString passError(const std::exception &e) { return QStringLiteral("Ошибка при приеме:\r\r") + messageOf(e); }

// Splits "name=value" (a line without "=" is a name with an empty value).
std::pair<QString, QString> splitPair(const QString &line)
{
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return {line, QString()};
    return {line.left(eq), line.mid(eq + 1)};
}

// The filter the passes keep: a column and a value, or nothing.
struct TKeptFilter
{
    QString Column;
    QString Value;
};

// Puts the kept filter back on the table after the mapping window (which may have set a
// filter text of its own while the user chose): only the predicate remains.
void applyKeptFilter(TDataSet &Table, const TKeptFilter &Kept)
{
    Table.setFilter(QString());
    if (Kept.Column.isEmpty()) {
        Table.OnFilterRecord = nullptr;
        Table.setFiltered(false);
        return;
    }
    FilterByColumnValue(Table, Kept.Column, Kept.Value);
}

}  // namespace

TPassMapping::TPassMapping(const QStringList &Rows, const QStringList &Pairs)
{
    for (const QString &r : Rows) {
        const auto [name, caption] = splitPair(r);
        captions_.insert(name.trimmed().toUpper(), caption);
    }
    for (const QString &p : Pairs) {
        const auto [name, column] = splitPair(p);
        values_.insert(name.trimmed().toUpper(), column.trimmed());
    }
}

QString TPassMapping::Value(const QString &Name) const { return values_.value(Name.toUpper()); }

QString TPassMapping::Caption(const QString &Name) const { return captions_.value(Name.toUpper(), Name); }

QString TPassMapping::Quoted(const QString &Name) const { return u'\'' + Caption(Name) + u'\''; }

QString TPassMapping::NotGivenMessage(const QString &Name) const
{
    return QStringLiteral("Не указано поле ") + Quoted(Name);
}

QString DialogSuccessText() { return QStringLiteral("Процедура приема файла прошла успешно."); }

void FilterByColumnValue(TDataSet &Table, const QString &Column, const QString &Value)
{
    Table.OnFilterRecord = [Column, Value](TDataSet &ds) {
        const TField *f = ds.FindField(Column);
        return f && f->AsString() == Value;
    };
    if (Table.Filtered())
        Table.Refilter();
    else
        Table.setFiltered(true);
}

void RunDialog(const TDialogParts &Parts)
{
    auto table = std::make_unique<TClientDataSet>();
    try {
        QString readVariant;
        if (!ReadTable1(table.get(), QString(), QString(), QString(), QString(), readVariant))
            return;
    } catch (const std::exception &e) {
        kwMessageError(QStringLiteral("Ошибка: ") + messageOf(e));
        return;
    }
    // Column titles without rows: there is nothing to pair or load.
    if (!table->Active() || table->RecordCount() == 0) {
        kwMessageWarning(QStringLiteral("Таблица пуста"), QStringLiteral("!"));
        return;
    }

    QString variantName;
    try {
        variantName = AppIniFile()->ReadString(Parts.Section, QStringLiteral("VarName"), QString());
    } catch (const std::exception &e) {
        kwMessageError(passError(e));
        return;
    }

    TKeptFilter kept;
    for (;;) {
        QStringList pairs;
        QString filterColumn, filterValue;
        try {
            // The window shows the rows without the kept filter; its own choice of a filter
            // replaces the kept one.
            table->setFiltered(false);
            table->setFilter(QString());
            table->OnFilterRecord = nullptr;
            const bool accepted =
                GetTab2TabMapping(table.get(), &Parts.Rows, &pairs, filterColumn, filterValue, variantName);
            if (!accepted)
                return;
        } catch (const std::exception &e) {
            kwMessageError(passError(e));
            return;
        }
        try {
            if (!variantName.isEmpty())
                AppIniFile()->WriteString(Parts.Section, QStringLiteral("varname"), variantName);
            if (!filterColumn.isEmpty() && !filterValue.isEmpty())
                kept = {filterColumn, filterValue};
            applyKeptFilter(*table, kept);
            Parts.Apply(TPassMapping(Parts.Rows, pairs));
            table->First();
            Parts.Load(table.get());
            const QString report = Parts.Report ? Parts.Report() : QString();
            CreateHint(report.isEmpty() ? DialogSuccessText() : DialogSuccessText() + u'\n' + report);
            return;
        } catch (const std::exception &e) {
            kwMessageError(passError(e));
        }
    }
}

}  // namespace loaderfront
