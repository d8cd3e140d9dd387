/*
 * Holds one row of a reference book, and optionally one detail row, as a current id plus a list of
 * named values, and reads, saves, deletes, finds, counts and merges such rows in a Firebird
 * database. Setting an id reloads the values and then notifies the owning control and the event
 * handler. A save builds its SQL from the values, runs it on the write query, and then sets the id
 * again, so that the values are reread from the table. Filter parameters narrow the existence
 * checks and the counts.
 */
#include "refbooks/kwRefElementUnit.h"

#include "app/tmDBUnit.h"
#include "core/kwCursorUnit.h"
#include "core/kwStringUtils.h"
#include "platform/fb/FbError.h"
#include "platform/fb/Query.h"
#include "platform/fb/SqlText.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/ComboEdit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/kwRefInterfaceUnit.h"
#include "refbooks/kwRefText.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QWidget>

#include <cmath>
#include <limits>

// Empty until the application installs a function, so callers must test it before the call.
std::function<int()> TRefBookHooks::AutomationObjectCount;

using kw::Variant;
using kw::fb::FbError;
using kw::fb::Query;

namespace {

const QString kCrLf = QStringLiteral("\r\n");

using kw::refbooks::text;

[[noreturn]] void raise(const QString &message) { throw kw::Exception(message); }

// --- named values --------------------------------------------------------------

int indexOfName(const QList<TVarField> &list, const QString &name)
{
    // Only the searched name is converted, so the lists must hold their names in upper case.
    // putValue keeps that rule when it appends.
    const QString up = name.toUpper();
    for (int i = 0; i < list.size(); ++i)
        if (list[i].Name == up)
            return i;
    return -1;
}

// A missing field and a field holding Null give the same result here; ValueExists tells them
// apart.
Variant valueOf(const QList<TVarField> &list, const QString &name)
{
    const int i = indexOfName(list, name);
    return i < 0 ? Variant::null() : list[i].Value;
}

Variant valueAt(const QList<TVarField> &list, int index)
{
    return index >= 0 && index < list.size() ? list[index].Value : Variant::null();
}

// Replaces the value of an existing name in place, so a list holds a name once and the indexes of
// the other fields do not move.
void putValue(QList<TVarField> &list, const QString &name, const Variant &value)
{
    const int i = indexOfName(list, name);
    if (i >= 0)
        list[i].Value = value;
    else
        list.append(TVarField{name.toUpper(), value});
}

void putValueAt(QList<TVarField> &list, int index, const Variant &value)
{
    // Writing outside the list raises, while valueAt answers Null for the same index: a lost write
    // would go unnoticed, a missing value can be tested for.
    if (index < 0 || index >= list.size())
        raise(text(u"Неправильно указан индекс поля"));
    list[index].Value = value;
}

bool isNullValue(const Variant &v) { return v.isEmptyOrNull(); }

QString stringOf(const Variant &v) { return isNullValue(v) ? QString() : v.toString(); }

// Numbers (Booleans count as numbers) and dates as a double; 0 for anything else.
double doubleOf(const Variant &v)
{
    // Text is not parsed: a string value "12" gives 0, and so AsInteger gives 0 for it too.
    if (v.isNumeric() || v.isBoolean())
        return v.toDouble();
    if (v.type() == kw::VarType::Date)
        return v.toDateTime().value();
    return 0.0;
}

[[noreturn]] void rangeError(double value)
{
    // Seventeen significant digits are enough to tell any two doubles apart, so the message shows
    // the exact value that was refused.
    throw kw::EConvertError(text(u"Значение %1 вне допустимого диапазона").arg(value, 0, 'g', 17));
}

// Rounded to the nearest integer, halves to even.
double roundEven(double value)
{
    // NaN and the infinities have no nearest integer, and casting them to an integer type would be
    // undefined. For finite input, 2.5 gives 2 and 3.5 gives 4 in the default rounding mode.
    if (!std::isfinite(value))
        rangeError(value);
    return std::nearbyint(value);
}

qint64 int64Of(double value)
{
    const double r = roundEven(value);
    // The upper limit is excluded because it is 2^63, one more than the largest qint64. The
    // largest qint64 itself has no exact double, so it cannot serve as the limit. The lower limit
    // is exactly -2^63 and is allowed.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        rangeError(value);
    return qint64(r);
}

int intOf(double value)
{
    const double r = roundEven(value);
    // The rounded value is tested, not the given one: 2147483647.4 rounds to 2147483647 and
    // passes, while 2147483647.5 rounds to 2147483648 and raises.
    if (r < double(std::numeric_limits<int>::min()) || r > double(std::numeric_limits<int>::max()))
        rangeError(value);
    return int(r);
}

kw::TDateTime dateOf(const Variant &v) { return isNullValue(v) ? kw::TDateTime() : v.toDateTime(); }

// --- filter parameters -----------------------------------------------------------

int indexOfParam(const QList<TFilterParam> &list, const QString &name)
{
    const QString up = name.toUpper();
    for (int i = 0; i < list.size(); ++i)
        if (list[i].Name == up)
            return i;
    return -1;
}

// Same rule as putValue: one entry per name, stored in upper case. RefFilterConditions and macroOf
// use the stored name as it is.
void putParam(QList<TFilterParam> &list, const QString &name, const QString &value)
{
    const int i = indexOfParam(list, name);
    if (i >= 0)
        list[i].Value = value;
    else
        list.append(TFilterParam{name.toUpper(), value});
}

QString paramOf(const QList<TFilterParam> &list, const QString &name)
{
    const int i = indexOfParam(list, name);
    return i < 0 ? QString() : list[i].Value;
}

// For a parameter named A this gives @@A@, the mark that setMacro later fills with the parameter's
// text.
QString macroOf(const TFilterParam &p) { return QStringLiteral("@@") + p.Name + QLatin1Char('@'); }

// A fresh statement on a query: no cursor, no macro values from the last one.
void setStatement(Query *q, const QStringList &lines)
{
    q->close();
    // Each entry becomes a line of its own, so the pieces of a statement need no spaces between
    // them to stay apart.
    q->setSQL(lines.join(kCrLf));
    q->resetMacros();
}

// An id bound as text; an empty id as Null.
Variant idParam(const QString &id)
{
    // Comparing with Null in SQL is not true for any row, so a statement bound with an empty id
    // matches nothing instead of failing on the conversion of an empty text to a number.
    const QString t = id.trimmed();
    return t.isEmpty() ? Variant::null() : Variant(t);
}

// --- column lists per connection ------------------------------------------------------

struct ColumnCache
{
    // The generation of the connection at the time the lists were read. TableColumns drops the
    // lists when the two numbers differ.
    quint64 generation = 0;
    QHash<QString, QStringList> tables;
};

// The map is created on first use and shared by all elements, so two elements on one connection
// read the columns of a table once.
QHash<const kw::fb::Database *, ColumnCache> &columnCaches()
{
    static QHash<const kw::fb::Database *, ColumnCache> caches;
    return caches;
}

IkwRefControlInterface *controlOwner(const TkwRefElement *e)
{
    auto *c = dynamic_cast<IkwRefControlInterface *>(e->parent());
    // The class name must match: an element may belong to a control that shows another kind of
    // element, and such a control must not be moved to this element's id.
    return c && c->GetElementClassName() == e->ClassName() ? c : nullptr;
}

IkwRefControlInterfaceDetail *controlOwnerDetail(const TkwRefElement *e)
{
    auto *c = dynamic_cast<IkwRefControlInterfaceDetail *>(e->parent());
    return c && c->GetElementClassName() == e->ClassName() ? c : nullptr;
}

}  // namespace

// Splits off the parameters that are conditions of their own. One whose name appears as a
// placeholder, in the statement or in the text of a parameter, only supplies a value. With A =
// "PRICE > :B" and B = "5", the placeholder B is found, so just A is returned; the caller adds
// @@A@ to the statement, and 5 is bound to B.
QList<TFilterParam> RefFilterConditions(const QString &Statement, const QList<TFilterParam> &Params)
{
    if (Params.isEmpty())
        return {};
    QString whole = Statement;
    // The line break keeps the end of one text from running into the start of the next and forming
    // a false placeholder name.
    for (const TFilterParam &p : Params)
        whole += QLatin1Char('\n') + p.Value;
    const QStringList names = kw::fb::sql::parseParams(whole).placeholders;
    const QSet<QString> placeholders(names.begin(), names.end());
    QList<TFilterParam> out;
    for (const TFilterParam &p : Params)
        if (!placeholders.contains(p.Name))
            out.append(p);
    return out;
}

// Works in two passes, and the order matters: the text put in for a macro may bring new
// placeholders, and hasParam can find these only once all macros are set.
void ApplyRefFilterParams(Query *Target, const QList<TFilterParam> &Params)
{
    for (const TFilterParam &p : Params)
        Target->setMacro(p.Name, p.Value);
    for (const TFilterParam &p : Params)
        if (Target->hasParam(p.Name))
            Target->setParam(p.Name, Variant(p.Value));
}

// Trims the id and turns an id made of zeros alone into the empty id, which stands for no row:
// "000" gives an empty string, while "007" stays as it is.
QString NormalizeRefID(const QString &ID)
{
    const QString t = ID.trimmed();
    static const QRegularExpression zeros(QStringLiteral("^0+$"));
    return zeros.match(t).hasMatch() ? QString() : t;
}

// Compares as numbers where both ids are numbers, so "007" equals "7". Otherwise the normalized
// texts must be equal: "0" and an empty id both become empty and count as the same, while "A1" and
// "a1" differ.
bool SameRefID(const QString &A, const QString &B)
{
    const QString a = NormalizeRefID(A), b = NormalizeRefID(B);
    bool okA = false, okB = false;
    const qint64 na = a.toLongLong(&okA), nb = b.toLongLong(&okB);
    if (okA && okB)
        return na == nb;
    return a == b;
}

// Null if the owner is missing or is not a widget.
QWidget *OwnerWindow(QObject *Owner)
{
    auto *w = qobject_cast<QWidget *>(Owner);
    return w ? w->window() : nullptr;
}

// --- construction ----------------------------------------------------------------

TkwRefElement::TkwRefElement(QObject *Owner) : QObject(Owner)
{
    // Without a data module the element is still built, with a null database; TableColumns is
    // where that case raises.
    kw::fb::Database *db = DM ? DM->DB : nullptr;
    FTransactionRead = new kw::fb::Transaction(db, {}, this);
    SetFIBTransactionParams(FTransactionRead, false, false, false);
    QueryRead = new Query(db, FTransactionRead, this);
    // Reads may start their transaction by themselves, writes may not (see the false below):
    // StartWrite has to run before QueryWrite executes, so that it is known who opened the
    // transaction and has to commit it.
    QueryRead->setStartTransaction(true);
    FTransactionWrite = new kw::fb::Transaction(db, {}, this);
    SetFIBTransactionParams(FTransactionWrite, true, false, false);
    QueryWrite = new Query(db, FTransactionWrite, this);
    QueryWrite->setStartTransaction(false);
}

TkwRefElement::~TkwRefElement()
{
    FValues.clear();
    FValuesDetail.clear();
    FMultiSelectIDArr.clear();
}

// --- virtual defaults ----------------------------------------------------------------

QString TkwRefElement::TableNameDetail() const { return {}; }

static QString withAlias(const QString &table, const QString &select)
{
    // Without a select text the table serves as its own alias, so GOODS becomes "GOODS GOODS". If
    // the select gives no alias, the bare table name is returned.
    const QString alias = select.trimmed().isEmpty() ? table : kw::fb::sql::tableAlias(select, table);
    return alias.isEmpty() ? table : table + QLatin1Char(' ') + alias;
}

QString TkwRefElement::TableNameWithAlias() const { return withAlias(TableName(), SQLText()); }

QString TkwRefElement::TableNameDetailWithAlias() const { return withAlias(TableNameDetail(), SQLTextDetail()); }

// An empty text makes MasterRowSQL read the table directly, without joined columns.
QString TkwRefElement::SQLText() const { return {}; }
QString TkwRefElement::SQLTextDetail() const { return {}; }
// An empty form class means there is no such window, and the matching dialog method then returns
// false without showing anything.
TkwFormClass TkwRefElement::GetEditFormClass() const { return {}; }
TkwFormClass TkwRefElement::GetEditFormClassDetail() const { return {}; }
TkwFormClass TkwRefElement::GetSelectFormClass() const { return {}; }
TkwFormClass TkwRefElement::GetSelectFormClassDetail() const { return {}; }
void TkwRefElement::OnGetValues(QDialog *) {}
void TkwRefElement::OnGetValuesDetail(QDialog *) {}
void TkwRefElement::OnSetValues(QDialog *) {}
void TkwRefElement::OnSetValuesDetail(QDialog *) {}
void TkwRefElement::OnAfterUpdate() {}
void TkwRefElement::OnAfterUpdateDetail() {}
// The column of the detail table that refers to the master row, for example ID_GOODS for the table
// GOODS. CountDetail and DeleteAllDetail select by it.
QString TkwRefElement::GetMasterIDName() const { return QStringLiteral("ID_") + TableName(); }
QString TkwRefElement::GetNameValue() { return AsString(QStringLiteral("Name")); }

// --- current rows --------------------------------------------------------------------

void TkwRefElement::SetID(const QString &Value)
{
    // The values are loaded before the owner is told, so a handler called from NotifyOwnerSetID
    // already sees the new row. The detail values go, because they belonged to the former master.
    // An id that names no row is kept all the same, with an empty value list.
    FID = NormalizeRefID(Value);
    ClearValues();
    GetFieldValues();
    ClearValuesDetail();
    NotifyOwnerSetID(false);
}

void TkwRefElement::SetIDDetail(const QString &Value)
{
    FIDDetail = NormalizeRefID(Value);
    GetFieldValuesDetail();
    NotifyOwnerSetID(true);
}

// With controls disabled nothing happens at all, not even the OnSetID or OnSetIDDetail event.
// Otherwise an owning control of the same class is moved to the row, or else an owning combo gets
// its text refreshed, and the element's own event comes last.
void TkwRefElement::NotifyOwnerSetID(bool Detail)
{
    if (ControlsDisabled())
        return;
    if (!Detail) {
        if (IkwRefControlInterface *c = controlOwner(this)) {
            c->FindRec(FID);
            c->CheckSetIDEvent();
        } else if (auto *combo = qobject_cast<TComboEdit *>(parent())) {
            RefreshComboEditText(combo);
        }
        CheckSetID();
    } else {
        if (IkwRefControlInterfaceDetail *c = controlOwnerDetail(this)) {
            c->CheckSetIDEventDetail();
            c->FindRecDetail(FIDDetail);
        } else if (auto *combo = qobject_cast<TComboEdit *>(parent())) {
            RefreshComboEditText(combo);
        }
        CheckSetIDDetail();
    }
}

qint64 TkwRefElement::GetIDInt() const
{
    bool ok = false;
    const qint64 v = FID.toLongLong(&ok);
    // An id that is not a number, or does not fit into qint64, gives 0, the same as an empty id.
    return ok ? v : 0;
}

void TkwRefElement::SetIDInt(qint64 Value) { SetID(QString::number(Value)); }

qint64 TkwRefElement::GetIDIntDetail() const
{
    bool ok = false;
    const qint64 v = FIDDetail.toLongLong(&ok);
    return ok ? v : 0;
}

void TkwRefElement::SetIDIntDetail(qint64 Value) { SetIDDetail(QString::number(Value)); }

// Builds the statement that reads one row by id. ReadRow binds the id as p_ID, so both forms must
// keep that parameter. With a select text the id condition is added to its main where clause, so
// joined columns come along and a row outside that clause is not found.
QString TkwRefElement::MasterRowSQL() const
{
    const QString select = SQLText();
    if (select.trimmed().isEmpty())
        return QStringLiteral("select * from ") + TableName() + QStringLiteral(" a where id = :p_ID");
    QString alias = kw::fb::sql::tableAlias(select, TableName());
    // The id must be qualified, since joined tables may have an ID column too; without an alias
    // the table name does it.
    if (alias.isEmpty())
        alias = TableName();
    // For the alias g, a where clause "x = 1 or y = 2" becomes "(x = 1 or y = 2) and g.ID =
    // :p_id". Without the parentheses "and" would bind tighter than "or", and each row with x = 1
    // would match.
    const QString where = kw::fb::sql::mainWhere(select);
    // The old condition keeps its own parentheses, so an "or" in it cannot
    // take the id condition apart.
    QString condition = where.isEmpty() ? QString() : QLatin1Char('(') + where + QStringLiteral(") and  ");
    condition += QLatin1Char(' ') + alias + QStringLiteral(".ID = :p_id");
    return kw::fb::sql::setMainWhere(select, condition);
}

QList<TVarField> TkwRefElement::ReadRow(const QString &SQL, const QString &ID)
{
    QList<TVarField> out;
    QueryRead->close();
    QueryRead->setSQL(QString());
    setStatement(QueryRead, {SQL});
    QueryRead->setParam(QStringLiteral("p_ID"), Variant(ID));
    QueryRead->execQuery();
    // Only the first row is taken, and no row gives an empty list. If two columns share a name,
    // the later value replaces the earlier one.
    if (!QueryRead->eof()) {
        const int n = QueryRead->fieldCount();
        for (int i = 0; i < n; ++i) {
            const kw::fb::FieldInfo f = QueryRead->fieldInfo(i);
            // Blob columns are fetched as text, other types keep the type of their value.
            const Variant v = f.sqlType == kw::fb::SqlBlob ? Variant(QueryRead->asString(i)) : QueryRead->value(i);
            putValue(out, f.name, v);
        }
    }
    QueryRead->close();
    return out;
}

void TkwRefElement::GetFieldValues()
{
    ClearValues();
    // The list has been cleared by now, so with no current id it stays empty instead of keeping
    // the former row.
    if (FID.isEmpty())
        return;
    FValues = ReadRow(MasterRowSQL(), FID);
}

void TkwRefElement::GetFieldValuesDetail()
{
    ClearValuesDetail();
    // A detail row is read only under a master: without FID the detail values stay empty, even if
    // FIDDetail is set.
    if (FID.isEmpty() || FIDDetail.isEmpty())
        return;
    FValuesDetail =
        ReadRow(QStringLiteral("select * from ") + TableNameDetail() + QStringLiteral(" a where id = :p_ID"), FIDDetail);
}

void TkwRefElement::CheckSetID()
{
    if (OnSetID && FDisabledSetIDEvents <= 0)
        OnSetID(this);
}

void TkwRefElement::CheckSetIDDetail()
{
    if (OnSetIDDetail && FDisabledSetIDEvents <= 0)
        OnSetIDDetail(this);
}

void TkwRefElement::EnableControls()
{
    // Stops at zero, so a surplus call here does not cancel a later disable. The same holds for
    // EnableSetIDEvents.
    if (FDisableCount > 0)
        --FDisableCount;
}

void TkwRefElement::EnableSetIDEvents()
{
    if (FDisabledSetIDEvents > 0)
        --FDisabledSetIDEvents;
}

void TkwRefElement::SetFilterStringLine(int Line, const QString &Text)
{
    FFilterString = SetSubstring1(FFilterString, Line, Text);
}

// --- values ------------------------------------------------------------------------------

Variant TkwRefElement::GetValue(const QString &Name) const { return valueOf(FValues, Name); }
Variant TkwRefElement::GetValue(int Index) const { return valueAt(FValues, Index); }
void TkwRefElement::SetValue(const QString &Name, const Variant &Value) { putValue(FValues, Name, Value); }
void TkwRefElement::SetValue(int Index, const Variant &Value) { putValueAt(FValues, Index, Value); }

QString TkwRefElement::GetValueName(int Index) const
{
    return Index >= 0 && Index < FValues.size() ? FValues[Index].Name : QString();
}

bool TkwRefElement::ValueExists(const QString &Name) const { return indexOfName(FValues, Name) >= 0; }
bool TkwRefElement::IsNull(const QString &Name) const { return isNullValue(GetValue(Name)); }
QString TkwRefElement::AsString(const QString &Name) const { return stringOf(GetValue(Name)); }
double TkwRefElement::AsDouble(const QString &Name) const { return doubleOf(GetValue(Name)); }
int TkwRefElement::AsInteger(const QString &Name) const { return intOf(AsDouble(Name)); }
qint64 TkwRefElement::AsInt64(const QString &Name) const { return int64Of(AsDouble(Name)); }
kw::Currency TkwRefElement::AsCurrency(const QString &Name) const { return kw::Currency::fromDouble(AsDouble(Name)); }
kw::TDateTime TkwRefElement::AsDateTime(const QString &Name) const { return dateOf(GetValue(Name)); }
// The value is rounded first, so 0.4 and 0.5 are false and 0.6 is true. A value beyond the int
// range raises, unlike in DetailAsBool.
bool TkwRefElement::AsBool(const QString &Name) const { return AsInteger(Name) != 0; }

Variant TkwRefElement::GetValueDetail(const QString &Name) const { return valueOf(FValuesDetail, Name); }
Variant TkwRefElement::GetValueDetail(int Index) const { return valueAt(FValuesDetail, Index); }
void TkwRefElement::SetValueDetail(const QString &Name, const Variant &Value) { putValue(FValuesDetail, Name, Value); }
void TkwRefElement::SetValueDetail(int Index, const Variant &Value) { putValueAt(FValuesDetail, Index, Value); }

QString TkwRefElement::GetValueNameDetail(int Index) const
{
    return Index >= 0 && Index < FValuesDetail.size() ? FValuesDetail[Index].Name : QString();
}

bool TkwRefElement::ValueDetailExists(const QString &Name) const { return indexOfName(FValuesDetail, Name) >= 0; }
bool TkwRefElement::DetailIsNull(const QString &Name) const { return isNullValue(GetValueDetail(Name)); }
QString TkwRefElement::DetailAsString(const QString &Name) const { return stringOf(GetValueDetail(Name)); }
double TkwRefElement::DetailAsDouble(const QString &Name) const { return doubleOf(GetValueDetail(Name)); }
int TkwRefElement::DetailAsInteger(const QString &Name) const { return intOf(DetailAsDouble(Name)); }
qint64 TkwRefElement::DetailAsInt64(const QString &Name) const { return int64Of(DetailAsDouble(Name)); }

kw::Currency TkwRefElement::DetailAsCurrency(const QString &Name) const
{
    return kw::Currency::fromDouble(DetailAsDouble(Name));
}

kw::TDateTime TkwRefElement::DetailAsDateTime(const QString &Name) const { return dateOf(GetValueDetail(Name)); }

bool TkwRefElement::DetailAsBool(const QString &Name) const
{
    // Takes large values without raising: 4294967296 leaves the remainder 0 and is false,
    // 4294967297 leaves 1 and is true. For -1 the remainder is -1, whose low bits are all set, so
    // it is true as well.
    const double r = roundEven(DetailAsDouble(Name));
    // The low 32 bits of the rounded value.
    const double low = std::fmod(r, 4294967296.0);
    return qint32(quint32(qint64(low))) != 0;
}

// --- filter parameters ------------------------------------------------------------------

void TkwRefElement::SetFilterParam(const QString &Name, const QString &Value) { putParam(FFilterParams, Name, Value); }
QString TkwRefElement::GetFilterParam(const QString &Name) const { return paramOf(FFilterParams, Name); }

QString TkwRefElement::GetFilterParam(int Index) const
{
    return Index >= 0 && Index < FFilterParams.size() ? FFilterParams[Index].Value : QString();
}

QString TkwRefElement::GetFilterParamName(int Index) const
{
    return Index >= 0 && Index < FFilterParams.size() ? FFilterParams[Index].Name : QString();
}

bool TkwRefElement::FilterParamExists(const QString &Name) const { return indexOfParam(FFilterParams, Name) >= 0; }

void TkwRefElement::SetFilterParamDetail(const QString &Name, const QString &Value)
{
    putParam(FFilterParamsDetail, Name, Value);
}

QString TkwRefElement::GetFilterParamDetail(const QString &Name) const { return paramOf(FFilterParamsDetail, Name); }

QString TkwRefElement::GetFilterParamDetail(int Index) const
{
    return Index >= 0 && Index < FFilterParamsDetail.size() ? FFilterParamsDetail[Index].Value : QString();
}

QString TkwRefElement::GetFilterParamNameDetail(int Index) const
{
    return Index >= 0 && Index < FFilterParamsDetail.size() ? FFilterParamsDetail[Index].Name : QString();
}

// --- multi-select -------------------------------------------------------------------------

void TkwRefElement::SetMultiSelectIDCount(qint64 Value)
{
    // A negative count empties the list. Growing adds empty ids at the end and leaves the present
    // ones alone.
    const qsizetype n = qsizetype(std::max<qint64>(0, Value));
    FMultiSelectIDArr.resize(n);
}

QString TkwRefElement::GetMultiSelectID(qint64 Index) const
{
    return Index >= 0 && Index < FMultiSelectIDArr.size() ? FMultiSelectIDArr[qsizetype(Index)] : QString();
}

void TkwRefElement::SetMultiSelectID(const QString &Value, qint64 Index)
{
    if (Index < 0)
        return;
    // Writing past the end makes the list longer: index 3 on an empty list gives four entries, the
    // first three of them empty.
    if (Index >= FMultiSelectIDArr.size())
        FMultiSelectIDArr.resize(qsizetype(Index + 1));
    FMultiSelectIDArr[qsizetype(Index)] = Value;
}

// --- columns --------------------------------------------------------------------------------

QStringList TkwRefElement::TableColumns(const QString &Table) const
{
    if (!DM)
        raise(text(u"Нет подключения к базе данных"));
    const kw::fb::Database *db = QueryRead->database();
    auto &caches = columnCaches();
    auto it = caches.find(db);
    if (it == caches.end()) {
        it = caches.insert(db, ColumnCache{});
        if (db)
            QObject::connect(db, &QObject::destroyed, [db] { columnCaches().remove(db); });
    }
    const quint64 generation = db ? db->generation() : 0;
    // A changed generation makes the lists of all tables stale, not only the requested one, so
    // they are dropped together.
    if (it->generation != generation) {
        it->generation = generation;
        it->tables.clear();
    }
    const QString up = Table.toUpper();
    const auto found = it->tables.constFind(up);
    if (found != it->tables.constEnd())
        return *found;
    QStringList columns;
    for (const TableFieldREC &f : DM->GetFields(up))
        if (!f.Computed)
            columns << f.FieldName.toUpper();
    // Looks the entry up again instead of using the iterator, which would no longer be valid if
    // the map changed during GetFields.
    columnCaches()[db].tables.insert(up, columns);
    return columns;
}

// --- writes ---------------------------------------------------------------------------------

bool TkwRefElement::StartWrite() { return FTransactionWrite->startIfInactive(); }

void TkwRefElement::CommitWrite(bool Opener)
{
    if (Opener && FTransactionWrite->active())
        FTransactionWrite->commit();
}

// Called from catch blocks that then rethrow. A failing rollback is swallowed, so that the first
// error reaches the caller and not the second one. It ends the active transaction whoever opened
// it.
void TkwRefElement::RollbackWrite() noexcept
{
    if (!FTransactionWrite->active())
        return;
    try {
        FTransactionWrite->rollback();
    } catch (...) {
    }
}

// Has the owning control reopen its data after a write, so that the changed row shows up. If no
// control of this class owns the element, an owning combo gets its text refreshed instead.
void TkwRefElement::RefreshOwner(bool Detail)
{
    if (ControlsDisabled())
        return;
    if (!Detail) {
        if (IkwRefControlInterface *c = controlOwner(this)) {
            c->Open();
            return;
        }
    } else if (IkwRefControlInterfaceDetail *c = controlOwnerDetail(this)) {
        c->OpenDetail();
        return;
    }
    if (auto *combo = qobject_cast<TComboEdit *>(parent()))
        RefreshComboEditText(combo);
}

void TkwRefElement::CheckName() const
{
    // A value list without a Name field passes, since not every table needs to have one; only a
    // Name that is there and empty is refused.
    if (ValueExists(QStringLiteral("Name")) && AsString(QStringLiteral("Name")).isEmpty())
        raise(text(u"Не введено наименование"));
}

// Inserts the current values, takes over the id the database returns, runs the after-update hook
// inside the transaction, commits, and then makes the new row the current one.
void TkwRefElement::InsertRow(bool Detail)
{
    const QString table = Detail ? TableNameDetail() : TableName();
    QList<TVarField> &values = Detail ? FValuesDetail : FValues;
    FLastOpKind = lokUnknown;
    try {
        const QStringList columns = TableColumns(table);
        QStringList names;
        // Values without a matching column are left out, such as columns that came from a joined
        // table in the select text.
        for (const TVarField &v : values)
            if (columns.contains(v.Name))
                names << v.Name;
        QStringList placeholders;
        for (const QString &n : names)
            placeholders << QLatin1Char(':') + n;
        setStatement(QueryWrite, {QStringLiteral("insert into ") + table + QStringLiteral(" (") +
                                  names.join(QLatin1Char(',')) + QStringLiteral(") values (") +
                                  placeholders.join(QLatin1Char(',')) + QStringLiteral(")") +
                                  QStringLiteral(" returning id")});
        for (const QString &n : names) {
            const Variant v = valueOf(values, n);
            QueryWrite->setParam(n, isNullValue(v) ? Variant::null() : v);
        }
        const bool opener = StartWrite();
        QueryWrite->execQuery();
        const Variant returned = QueryWrite->value(0);
        QueryWrite->close();
        const Variant id = valueOf(values, QStringLiteral("ID"));
        // An id given by the user is kept; otherwise the returned one is stored. This comes before
        // the hook, so that OnAfterUpdate can already use the id of the new row.
        if (isNullValue(id) || (id.isString() && id.toString().isEmpty()))
            putValue(values, QStringLiteral("ID"), returned);
        if (Detail)
            OnAfterUpdateDetail();
        else
            OnAfterUpdate();
        // The hook has run by now, so an exception in it undoes the insert too. Setting the id has
        // to follow the commit, because QueryRead works in another transaction and Firebird does
        // not show it uncommitted rows.
        CommitWrite(opener);
        FLastOpKind = Detail ? lokDetailInsert : lokInsert;
        if (Detail)
            SetIDDetail(DetailAsString(QStringLiteral("ID")));
        else
            SetID(AsString(QStringLiteral("ID")));
        RefreshOwner(Detail);
    } catch (...) {
        FLastOpKind = lokUnknown;
        RollbackWrite();
        throw;
    }
}

void TkwRefElement::UpdateRow(bool Detail)
{
    const QString table = Detail ? TableNameDetail() : TableName();
    QList<TVarField> &values = Detail ? FValuesDetail : FValues;
    const QString current = Detail ? FIDDetail : FID;
    // With no current id the ID among the values names the row. Update gets here that way after
    // IsValidID has found it.
    const QString oldID = current.isEmpty() ? stringOf(valueOf(values, QStringLiteral("ID"))) : current;
    try {
        const QStringList columns = TableColumns(table);
        QStringList sets;
        QStringList names;
        for (const TVarField &v : values)
            if (columns.contains(v.Name)) {
                names << v.Name;
                sets << v.Name + QStringLiteral("=:") + v.Name;
            }
        // The old id needs a parameter name of its own, because ID is usually among the columns
        // being set and :ID then carries the new value. With FID 7 and the value 007 the statement
        // sets ID from :ID and still finds the row by 7.
        setStatement(QueryWrite, {QStringLiteral("update ") + table + QStringLiteral(" set ") +
                                  sets.join(QLatin1Char(',')) + QStringLiteral(" where id = :") +
                                  QStringLiteral("__PARAM_OLD_ID")});
        for (const QString &n : names) {
            const Variant v = valueOf(values, n);
            QueryWrite->setParam(n, isNullValue(v) ? Variant::null() : v);
        }
        QueryWrite->setParam(QStringLiteral("__PARAM_OLD_ID"), idParam(oldID));
        StartWrite();
        QueryWrite->execQuery();
        QueryWrite->close();
        // Runs before the commit, so an exception in the hook takes the update back with it.
        if (Detail)
            OnAfterUpdateDetail();
        else
            OnAfterUpdate();
        CommitWrite(true);
        FLastOpKind = Detail ? lokDetailUpdate : lokUpdate;
        if (Detail)
            SetIDDetail(DetailAsString(QStringLiteral("ID")));
        else
            SetID(AsString(QStringLiteral("ID")));
        RefreshOwner(Detail);
    } catch (...) {
        FLastOpKind = lokUnknown;
        RollbackWrite();
        throw;
    }
}

void TkwRefElement::Insert()
{
    CheckName();
    InsertRow(false);
}

// Decides between three cases. Without a current id, the row named by the ID value is updated if
// it exists, and otherwise inserted. With a current id and the same ID value, the row is simply
// updated. With a different ID value, the current row is merged into the other one first.
void TkwRefElement::Update()
{
    CheckName();
    FLastOpKind = lokUnknown;
    const QString newID = AsString(QStringLiteral("ID"));
    bool missing = false;
    if (FID.isEmpty())
        missing = !IsValidID(newID);
    if (!FID.isEmpty() && !SameRefID(newID, FID)) {
        // The user typed the code of another row: the current row is merged
        // into it, and that row is then saved with the values.
        JoinIDs(newID, FID);
        // Assigned directly, because SetID would reload the values and lose the edits that are
        // still to be saved. With FID 5 and the typed code 7, row 5 is merged into 7, FID becomes
        // 7, and the second pass finds equal ids and updates row 7.
        FID = NormalizeRefID(newID);
        Update();
        return;
    }
    if (missing) {
        Insert();
        return;
    }
    UpdateRow(false);
}

// An empty ID argument means the current row. If that is empty too, nothing is done and the last
// operation stays lokUnknown. The current id and values are not cleared after a delete.
void TkwRefElement::DeleteRow(bool Detail, const QString &ID)
{
    FLastOpKind = lokUnknown;
    const QString id = (ID.isEmpty() ? (Detail ? FIDDetail : FID) : ID).trimmed();
    if (id.isEmpty())
        return;
    TWaitCursor wait;
    try {
        const bool opener = StartWrite();
        setStatement(QueryWrite, {QStringLiteral("delete from ") + (Detail ? TableNameDetail() : TableName()) +
                                  QStringLiteral(" where ID = :p_ID ")});
        QueryWrite->setParam(QStringLiteral("p_ID"), Variant(id));
        QueryWrite->execQuery();
        QueryWrite->close();
        CommitWrite(opener);
        FLastOpKind = Detail ? lokDetailDelete : lokDelete;
    } catch (...) {
        RollbackWrite();
        throw;
    }
}

void TkwRefElement::Delete(const QString &ID) { DeleteRow(false, ID); }

void TkwRefElement::InsertDetail() { InsertRow(true); }

void TkwRefElement::UpdateDetail()
{
    FLastOpKind = lokUnknown;
    if (FIDDetail.isEmpty())
        raise(text(u"Данная процедура предполагает изменение существующего кода"));
    // The id of a detail row is fixed here, because merging, as Update does it, exists for master
    // rows only. Ids that differ only in leading zeros pass.
    if (!SameRefID(DetailAsString(QStringLiteral("ID")), FIDDetail))
        raise(text(u"Данная процедура НЕ предполагает изменение существующего кода"));
    UpdateRow(true);
}

void TkwRefElement::DeleteDetail(const QString &ID) { DeleteRow(true, ID); }

void TkwRefElement::DeleteAllDetail()
{
    if (FID.isEmpty())
        raise(text(u"Не указан ID для удаления"));
    // The check applies the filter parameters as well, so a master row outside the filter is
    // reported as missing and its details are kept.
    if (!IsValidID(FID))
        raise(text(u"Указанный ID = ") + FID + text(u" не существует"));
    FLastOpKind = lokUnknown;
    TWaitCursor wait;
    try {
        const bool opener = StartWrite();
        setStatement(QueryWrite, {QStringLiteral("delete from ") + TableNameDetail() + QStringLiteral(" where ") +
                                  GetMasterIDName() + QStringLiteral(" = :p_ID ")});
        QueryWrite->setParam(QStringLiteral("p_ID"), Variant(FID));
        QueryWrite->execQuery();
        QueryWrite->close();
        CommitWrite(opener);
    } catch (...) {
        RollbackWrite();
        throw;
    }
}

// --- reads -----------------------------------------------------------------------------------

bool TkwRefElement::IsValidID() { return IsValidID(FID); }

// True if a row with this id exists and also meets the filter conditions. The where clause of
// SQLText plays no part. It runs on QueryRead and replaces the statement there.
bool TkwRefElement::IsValidID(const QString &ID)
{
    if (ID.trimmed().isEmpty())
        return false;
    const QString prefix = text(u"Ошибка в IsValidID: ");
    try {
        const QString base = QStringLiteral("select * from ") + TableName() + QStringLiteral(" a where ID = :p_ID");
        QStringList lines{base};
        // For one condition A the text grows by the lines "and" and @@A@. The base goes along, so
        // that a parameter named like one of its placeholders is not taken for a condition.
        for (const TFilterParam &p : RefFilterConditions(base, FFilterParams))
            lines << QStringLiteral("and ") << macroOf(p);
        setStatement(QueryRead, lines);
        ApplyRefFilterParams(QueryRead, FFilterParams);
        // Bound after the filter parameters, once the macros have given the statement its final
        // text.
        QueryRead->setParam(QStringLiteral("p_ID"), Variant(ID.trimmed()));
        QueryRead->execQuery();
        const bool found = !QueryRead->eof();
        QueryRead->close();
        return found;
    } catch (const FbError &e) {
        // The query is closed on the way out, as the next user expects no open cursor. Database
        // errors are passed on through withPrefix and others as kw::Exception, both with the
        // method named in front.
        QueryRead->close();
        throw e.withPrefix(prefix);
    } catch (const kw::Exception &e) {
        QueryRead->close();
        throw kw::Exception(prefix + e.message());
    }
}

bool TkwRefElement::IsValidIDDetail() { return IsValidIDDetail(FIDDetail); }

bool TkwRefElement::IsValidIDDetail(const QString &ID)
{
    // An empty id names no row (and cannot be bound to a number).
    if (ID.trimmed().isEmpty())
        return false;
    const QString base = QStringLiteral("select * from ") + TableNameDetail() + QStringLiteral(" a where ID = :p_ID");
    QStringList lines{base};
    for (const TFilterParam &p : RefFilterConditions(base, FFilterParamsDetail))
        lines << QStringLiteral("and") << macroOf(p);
    setStatement(QueryRead, lines);
    ApplyRefFilterParams(QueryRead, FFilterParamsDetail);
    QueryRead->setParam(QStringLiteral("p_ID"), Variant(ID.trimmed()));
    QueryRead->execQuery();
    const bool found = !QueryRead->eof();
    QueryRead->close();
    return found;
}

qint64 TkwRefElement::Count()
{
    const QString base = QStringLiteral("select count(*) from ") + TableName();
    QStringList lines{base};
    const QList<TFilterParam> conditions = RefFilterConditions(base, FFilterParams);
    // The word "where" is written only if there is a condition to follow it. Two conditions A and
    // B give "where @@A@ and @@B@", while parameters that only supply values add nothing.
    if (!conditions.isEmpty()) {
        lines << QStringLiteral("where");
        for (int i = 0; i < conditions.size(); ++i) {
            if (i > 0)
                lines << QStringLiteral("and ");
            lines << macroOf(conditions[i]);
        }
    }
    setStatement(QueryRead, lines);
    ApplyRefFilterParams(QueryRead, FFilterParams);
    QueryRead->execQuery();
    const qint64 n = QueryRead->asInt64(0);
    QueryRead->close();
    return n;
}

// Counts the detail rows of the given master, or of the current one if the argument is empty. With
// no id at all Null is bound, and the count is 0.
qint64 TkwRefElement::CountDetail(const QString &MasterID)
{
    const QString id = MasterID.isEmpty() ? FID : MasterID;
    const QString base = QStringLiteral("select count(*) from ") + TableNameDetail() + QStringLiteral(" where ") +
                         GetMasterIDName() + QStringLiteral("=:ID");
    QStringList lines{base};
    for (const TFilterParam &p : RefFilterConditions(base, FFilterParamsDetail))
        lines << QStringLiteral("and ") << macroOf(p);
    setStatement(QueryRead, lines);
    ApplyRefFilterParams(QueryRead, FFilterParamsDetail);
    QueryRead->setParam(QStringLiteral("ID"), idParam(id));
    QueryRead->execQuery();
    const qint64 n = QueryRead->asInt64(0);
    QueryRead->close();
    return n;
}

// Finds the first row whose columns equal the given values and makes it current. Names are
// separated by semicolons or line breaks. A Null among the values matches no row, since the
// comparison is a plain "=".
bool TkwRefElement::Locate(const QString &Names, const Variant &Values)
{
    QString all = Names;
    all.replace(QLatin1Char(';'), QLatin1Char('\n'));
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList names = all.split(breaks);
    // Drops one empty name at the end, so "NAME;CODE;" gives two names. An empty Names leaves none
    // and raises.
    if (!names.isEmpty() && names.last().isEmpty())
        names.removeLast();
    if (names.isEmpty())
        raise(text(u"Недостаточно параметров"));
    if (names.size() > 1) {
        // Several names need an array of just as many values, counted from index 0: two names
        // require a high bound of 1. A single name takes a plain value or an array of one.
        if (!Values.isArray() || Values.array().highBound() + 1 != names.size())
            raise(text(u"Несовпадение наборов параметров"));
    } else if (Values.isArray() && Values.array().highBound() != 0) {
        raise(text(u"Несовпадение наборов параметров"));
    }
    // The names go into the statement: each must be a column of the table.
    const QStringList columns = TableColumns(TableName());
    QStringList lines{QStringLiteral("select first 1 id from ") + TableName() + QStringLiteral(" where 1=1")};
    for (QString &n : names) {
        n = n.trimmed();
        if (!columns.contains(n.toUpper()))
            raise(text(u"Поле ") + n + text(u" не найдено в таблице ") + TableName());
        lines << QStringLiteral("and ") + n + QStringLiteral(" = :") + n;
    }
    QList<Variant> params;
    // The values are bound by position, so they must follow the order in which the placeholders
    // were added above.
    for (int i = 0; i < names.size(); ++i)
        params << (Values.isArray() ? Values.array().items().value(i) : Values);
    setStatement(QueryRead, lines);
    QueryRead->setParams(params);
    QueryRead->execQuery();
    const bool found = !QueryRead->eof();
    const QString id = found ? QueryRead->asString(0) : QString();
    QueryRead->close();
    // Set even if nothing was found: the empty id then clears the current row, so a failed search
    // does not leave the former row in place.
    SetID(id);
    return found;
}

// The id becomes current even when the result is false, so a caller has to look at the result
// before using the values.
bool TkwRefElement::FindKey(const QString &ID)
{
    SetID(ID);
    return IsValidID(FID);
}

// Merges MergedID into StayID through a stored procedure named after the table. All checks come
// before the write transaction is opened, so a refused merge changes nothing. The current id is
// not touched; JoinWithID and Update move it themselves.
void TkwRefElement::JoinIDs(const QString &StayID, const QString &MergedID)
{
    if (!IsValidID(StayID) || !IsValidID(MergedID))
        raise(text(u"Не найден один из объединяемых кодов"));
    // The procedure deletes the merged row: joining a row with itself would
    // delete the row that should stay.
    if (SameRefID(StayID, MergedID))
        raise(text(u"Нельзя объединить код с самим собой"));
    // In upper case to suit the comparison below. The prefix takes 10 of the 31 characters, so at
    // most 21 characters of the table name remain.
    const QString proc = (QStringLiteral("CHANGE_ID_") + TableName()).toUpper().left(31);
    setStatement(QueryRead,
                 {QStringLiteral("select * from RDB$PROCEDURES where upper(RDB$PROCEDURE_NAME)=:PROC_NAME")});
    QueryRead->setParam(QStringLiteral("PROC_NAME"), Variant(proc));
    QueryRead->execQuery();
    const bool present = !QueryRead->eof();
    QueryRead->close();
    if (!present)
        raise(text(u"Функция объединения кодов не реализована для данного типа справочников"));
    try {
        const bool opener = StartWrite();
        // The arguments go by position: first the row that is merged, then the one that stays.
        // Swapping them would delete the wrong row.
        setStatement(QueryWrite, {QStringLiteral("execute procedure ") + proc + QStringLiteral(" :ID2, :ID1new")});
        QueryWrite->setParam(QStringLiteral("ID1new"), Variant(StayID.trimmed()));
        QueryWrite->setParam(QStringLiteral("ID2"), Variant(MergedID.trimmed()));
        QueryWrite->execQuery();
        QueryWrite->close();
        CommitWrite(opener);
    } catch (...) {
        RollbackWrite();
        throw;
    }
}

void TkwRefElement::JoinWithID(const QString &StayID)
{
    // The merge has to come first, while FID still names the row to be merged. If it raises, the
    // current row stays current.
    JoinIDs(StayID, FID);
    SetID(StayID);
}

// Reads a second id of the current row from its codes table: for GOODS, the column id_GOODS_tolmar
// of GOODS_codes. The result 0 covers a current id that is empty or not a number, as well as a row
// without an entry there.
qint64 TkwRefElement::Tolmar_IDInt()
{
    const qint64 id = GetIDInt();
    if (id == 0)
        return 0;
    const QString t = TableName();
    setStatement(QueryRead, {QStringLiteral("select c.id_") + t + QStringLiteral("_tolmar from ") + t +
                             QStringLiteral(" a, ") + t + QStringLiteral("_codes c  where a.id = c.id and a.id = :p_ID")});
    QueryRead->setParam(QStringLiteral("p_ID"), Variant(id));
    QueryRead->execQuery();
    const qint64 result = QueryRead->eof() ? 0 : QueryRead->asInt64(0);
    QueryRead->close();
    return result;
}

void TkwRefElement::SynchronizeTo(QObject *Control) { SynchronizeTo(QList<QObject *>{Control}); }

// Gives each listed control this element's id. A control without an element is tried as a tree
// view, which then takes what it needs from this element.
void TkwRefElement::SynchronizeTo(const QList<QObject *> &Controls)
{
    for (QObject *control : Controls) {
        TkwRefElement *other = GetElement(control, false);
        if (!other) {
            if (IkwTreeViewSync *helper = FindTreeViewSync(control))
                helper->SynchronizeFrom(this);
        } else if (other != this && other->ID() != FID) {
            other->SetID(FID);
        }
    }
}
