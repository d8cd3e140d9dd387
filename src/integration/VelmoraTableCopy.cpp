/*
 * Compares a field with the value about to go into it, writes the differences, and walks a table
 * deleting the rows a caller's test picks. SetIfDiffers relies on FieldHolds, and both cut sized
 * text through FitText, so text too long for its field does not count as a difference again on the
 * next run. Posting is left to the caller. The id and code helpers bring keys to one form, so that
 * values from fields and from automation data can be matched.
 */
#include "integration/VelmoraTableCopy.h"

#include "core/kwStringUtils.h"
#include "integration/VelmoraRunContext.h"
#include "platform/tables/Table.h"

#include <algorithm>
#include <cmath>

namespace velmora {

using kw::Variant;

namespace {

bool isTextType(TFieldType t)
{
    return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar || t == ftMemo ||
           t == ftWideMemo || t == ftFmtMemo;
}

// Memos are missing here on purpose of the callers: they count as text when testing for emptiness,
// but are not cut to a size.
bool isSizedText(TFieldType t)
{
    return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar;
}

}  // namespace

void OpenTable(TTable &Table, const QString &Name)
{
    Table.Close();
    // The order is cleared while the table is closed and before the new name is set, as an index
    // of the previous table need not exist in the new one.
    Table.setIndexName(QString());
    Table.setIndexFieldNames(QString());
    Table.TableName = Name;
    Table.Open();
}

QString FitText(const TField &F, const QString &Text)
{
    if (isSizedText(F.DataType()) && F.Size() > 0 && Text.size() > F.Size())
        return Text.left(F.Size());
    return Text;
}

bool FieldHolds(const TField &F, const Variant &Value)
{
    const TFieldType t = F.DataType();
    const bool text = isTextType(t);
    if (Value.isEmptyOrNull() || (text && Value.toString().isEmpty()))
        return F.IsNull() || (text && F.AsString().isEmpty());
    if (F.IsNull())
        return false;
    switch (t) {
    case ftDate:
        // Only the day counts: 45000.75 matches a stored 45000.
        return std::floor(F.AsDateTime().value()) == std::floor(Value.toDateTime().value());
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        // Equal within half a millisecond, a day having 86 400 000 of them; times kept as
        // fractions of a day rarely match bit for bit.
        return std::fabs(F.AsDateTime().value() - Value.toDateTime().value()) < 0.5 / 86400000.0;
    case ftBoolean:
        return F.AsBoolean() == Value.toBool();
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftAutoInc:
        return F.AsFloat() == std::round(Value.toDouble());
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
        // The tolerance is relative above 1 and fixed below it: 0.001 for a value of 1 000 000,
        // 1e-9 for 0.5.
        return std::fabs(F.AsFloat() - Value.toDouble()) <= 1e-9 * std::max(1.0, std::fabs(Value.toDouble()));
    default:
        break;
    }
    return F.AsString() == FitText(F, Value.toString());
}

bool SetIfDiffers(TDataSet &D, TField &F, const Variant &Value)
{
    if (FieldHolds(F, Value))
        return false;
    // An edit or insert already open is carried on, so several changed fields end up in one post.
    if (D.State() != dsEdit && D.State() != dsInsert)
        D.Edit();
    if (Value.isEmptyOrNull() || (isTextType(F.DataType()) && Value.toString().isEmpty()))
        F.Clear();
    else if (F.DataType() == ftBoolean)
        F.setAsBoolean(Value.toBool());
    else if (isSizedText(F.DataType()))
        F.setAsString(FitText(F, Value.toString()));
    else
        F.setValue(Value);
    return true;
}

bool DeleteRows(TVelmoraRunContext &Ctx, TDataSet &D, const std::function<bool()> &Drop, qint64 &Deleted)
{
    Ctx.BeginLoop(D.RecordCount(), QStringLiteral("Проверка удаленных"));
    D.First();
    while (!D.Eof()) {
        if (Drop()) {
            // Delete leaves the cursor on the following row, so a Next here would skip one.
            D.Delete();
            ++Deleted;
        } else {
            D.Next();
        }
        Ctx.StepProgress();
        if (!Ctx.IsSyncRunning())
            return false;
    }
    return true;
}

void CancelOpenEdit(TDataSet &D)
{
    if (D.Active() && (D.State() == dsEdit || D.State() == dsInsert))
        D.Cancel();
}

// Null and a stored 0 give the same id, so callers cannot tell them apart. The value passes
// through a double, which is exact for whole numbers up to 2^53.
qint64 IdOf(const TField &F) { return F.IsNull() ? 0 : qint64(std::llround(F.AsFloat())); }
qint64 IdOf(const Variant &V) { return V.isEmptyOrNull() ? 0 : qint64(std::llround(V.toDouble())); }

QString TextOf(const Variant &V) { return V.isEmptyOrNull() ? QString() : V.toString(); }

bool IsNumberField(const TField &F) { return !isTextType(F.DataType()); }

QString CodeKeyOf(const QString &Code, bool NumberField)
{
    const QString t = Code.trimmed();
    if (t.isEmpty())
        return QString();
    // Leading zeros go, so "007" from a number field's side becomes "7". A code that does not
    // convert, such as one too long for 64 bits, falls through to its trimmed text.
    if (NumberField || CheckIntegerStr(t)) {
        bool ok = false;
        const qint64 n = t.toLongLong(&ok);
        if (ok)
            return QString::number(n);
    }
    return t;
}

QString CodeKeyOf(const TField &F)
{
    if (F.IsNull())
        return QString();
    if (IsNumberField(F))
        return QString::number(IdOf(F));
    return CodeKeyOf(F.AsString(), false);
}

Variant CodeValue(const QString &Code, bool NumberField)
{
    const QString t = Code.trimmed();
    if (t.isEmpty())
        return Variant::null();
    if (NumberField)
        return Variant(t.toLongLong());
    return Variant(t);
}

}  // namespace velmora
