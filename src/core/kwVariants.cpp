/*
 * Converts between variants and plain types, and compares variants by value. The reading functions
 * settle Null first, then send strings to the tolerant parsers and leave other kinds to the
 * variant's own conversion; the AsVarNull functions go the other way and turn a chosen value into
 * Null. VarEquals decides equality through a fixed order of type checks, with numberOf as its last
 * step, and NullIf builds on it. The functions share no state.
 */
#include "core/kwVariants.h"

#include "core/kwStringUtils.h"

#include <cmath>

using kw::Variant;
using kw::VarType;

int AsInteger(const Variant &Value, int NullValue)
{
    if (Value.isNull())
        return NullValue;
    if (Value.isString())
        return StrToIntProtected(Value.toString(), 0);
    return Value.toInt();
}

qint64 AsInt64(const Variant &Value, qint64 NullValue)
{
    if (Value.isNull())
        return NullValue;
    if (Value.isString())
        return StrToInt64Protected(Value.toString(), 0);
    return Value.toInt64();
}

double AsFloat(const Variant &Value, double NullValue)
{
    if (Value.isNull())
        return NullValue;
    if (Value.isString())
        return StrToFloatProtected(Value.toString(), 0);
    return Value.toDouble();
}

kw::Currency AsCurrency(const Variant &Value, kw::Currency NullValue)
{
    if (Value.isNull())
        return NullValue;
    // Text reaches Currency by way of a double, so it has the precision of a double at most.
    if (Value.isString())
        return kw::Currency::fromDouble(StrToFloatProtected(Value.toString(), 0));
    return Value.toCurrency();
}

kw::TDateTime AsDateTime(const Variant &Value, kw::TDateTime NullValue)
{
    if (Value.isNull())
        return NullValue;
    if (Value.isString())
        return StrToDateTimeProtected(Value.toString(), kw::TDateTime());
    return Value.toDateTime();
}

bool AsBoolean(const Variant &Value, bool NullValue)
{
    if (Value.isNull())
        return NullValue;
    if (Value.isString())
        return StrToBoolProtected(Value.toString());
    return Value.toBool();
}

QString AsString(const Variant &Value, const QString &NullValue)
{
    if (Value.isNull())
        return NullValue;
    return Value.toString();
}

QChar AsChar(const Variant &Value, QChar NullValue)
{
    // Null is read as an empty text here, so Null and an empty string both end in NullValue.
    const QString s = AsString(Value);
    return s.isEmpty() ? NullValue : s.at(0);
}

Variant AsVarNull_Integer(int Value, int NullValue)
{
    return Value == NullValue ? Variant::null() : Variant(Value);
}

Variant AsVarNull_Int64(qint64 Value, qint64 NullValue)
{
    return Value == NullValue ? Variant::null() : Variant(Value);
}

Variant AsVarNull_Double(double Value, double NullValue)
{
    // The comparison is exact, without tolerance, and a NaN passed as NullValue matches nothing,
    // not even NaN.
    return Value == NullValue ? Variant::null() : Variant(Value);
}

Variant AsVarNull_DT(kw::TDateTime Value, kw::TDateTime NullValue)
{
    return Value.value() == NullValue.value() ? Variant::null() : Variant(Value);
}

Variant AsVarNull_String(const QString &Value, bool TrimValue, const QString &NullValue)
{
    // The trimmed copy serves only the comparison. QString treats null and empty strings as equal,
    // so the default NullValue catches both.
    const QString test = TrimValue ? Value.trimmed() : Value;
    return test == NullValue ? Variant::null() : Variant(Value);
}

Variant AsVarNull_Bool(bool Value)
{
    return Value ? Variant(1) : Variant::null();
}

namespace {

// A number view of a scalar variant; false for strings that are not numbers,
// arrays and objects.
bool numberOf(const Variant &v, double &out)
{
    switch (v.type()) {
    // An Empty variant counts as 0, so it equals a numeric 0; VarEquals handles Empty against a
    // string before it gets here.
    case VarType::Empty: out = 0; return true;
    case VarType::Integer:
    case VarType::Int64:
    case VarType::Double:
    case VarType::Currency:
    case VarType::Date:
    case VarType::Boolean:
        out = v.toDouble();
        return true;
    case VarType::UString:
        // A string that is no number raises an exception in the conversion; it is caught so that
        // the comparison ends as unequal instead of failing.
        try {
            out = v.toDouble();
            return true;
        } catch (const kw::Exception &) {
            return false;
        }
    default:
        return false;
    }
}

} // namespace

bool VarEquals(const Variant &A, const Variant &B)
{
    // Null is settled first, so no later check has to deal with it.
    if (A.isNull() || B.isNull())
        return A.isNull() && B.isNull();
    if (A.isArray() || B.isArray() || A.isObject() || B.isObject())
        return A == B;
    // Two strings compare as text, even when both look like numbers: "1" and "1.0" differ.
    if (A.isString() && B.isString())
        return A.toString() == B.toString();
    // Has to precede the numeric comparison, where Empty would be 0 and so equal the text "0";
    // here it equals only an empty text.
    if (A.isEmpty() && B.isString())
        return B.toString().isEmpty();
    if (B.isEmpty() && A.isString())
        return A.toString().isEmpty();
    // Ordinals are compared as 64-bit integers because a double cannot tell neighbours above 2^53
    // apart, such as 9007199254740992 and 9007199254740993.
    if (A.isOrdinal() && B.isOrdinal())
        return A.toInt64() == B.toInt64();
    double a = 0, b = 0;
    if (!numberOf(A, a) || !numberOf(B, b))
        return false;
    return a == b;
}

// Follows the rules of VarEquals, so two Nulls count as equal and give NullValue.
Variant NullIf(const Variant &TestValue, const Variant &CheckValue, const Variant &NullValue)
{
    return VarEquals(TestValue, CheckValue) ? NullValue : TestValue;
}

Variant Coalesce_Var(std::initializer_list<Variant> Values)
{
    // Only Null is skipped; an empty string is returned as a value, unlike in Coalesce_String.
    for (const Variant &v : Values)
        if (!v.isNull())
            return v;
    return Variant::null();
}

Variant Coalesce_Var(const QList<Variant> &Values)
{
    for (const Variant &v : Values)
        if (!v.isNull())
            return v;
    return Variant::null();
}

// Both A and B are evaluated before the call, so neither may rely on Condition to be valid.
Variant ifthen_variant(bool Condition, const Variant &A, const Variant &B)
{
    return Condition ? A : B;
}

int IndexOfChar(QChar Ch, const QString &S)
{
    return int(S.indexOf(Ch));
}
