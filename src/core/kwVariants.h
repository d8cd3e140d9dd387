#pragma once

// Reading values that may be Null (database fields, optional settings) as plain
// types with a caller-given value for Null, and writing plain values back as
// variants that are Null for a chosen "no value".

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Variant.h"

#include <QChar>
#include <QList>
#include <QString>

#include <initializer_list>

// Null gives NullValue; a string is read by the tolerant parsers (with 0 / false as
// their default, not NullValue); anything else by the variant conversion, which
// raises kw::EVariantError when impossible.
int AsInteger(const kw::Variant &Value, int NullValue = 0);
qint64 AsInt64(const kw::Variant &Value, qint64 NullValue = 0);
double AsFloat(const kw::Variant &Value, double NullValue = 0);
kw::Currency AsCurrency(const kw::Variant &Value, kw::Currency NullValue = kw::Currency());
kw::TDateTime AsDateTime(const kw::Variant &Value, kw::TDateTime NullValue = kw::TDateTime());
bool AsBoolean(const kw::Variant &Value, bool NullValue = false);
QString AsString(const kw::Variant &Value, const QString &NullValue = QString());
// The first character of AsString(Value), NullValue when that text is empty.
QChar AsChar(const kw::Variant &Value, QChar NullValue = QChar());

// Null when the value equals NullValue, else a variant of the value's type.
kw::Variant AsVarNull_Integer(int Value, int NullValue = 0);
kw::Variant AsVarNull_Int64(qint64 Value, qint64 NullValue = 0);
kw::Variant AsVarNull_Double(double Value, double NullValue = 0);
kw::Variant AsVarNull_DT(kw::TDateTime Value, kw::TDateTime NullValue = kw::TDateTime());
// Null when the value (trimmed first with TrimValue) equals NullValue; otherwise
// the untrimmed value.
kw::Variant AsVarNull_String(const QString &Value, bool TrimValue = false, const QString &NullValue = QString());
// Null for false, the integer 1 (not a Boolean) for true.
kw::Variant AsVarNull_Bool(bool Value);

// Variant equality as scripts see it: numbers compare by value whatever their kind,
// a number and a number text by value, two Nulls are equal, Null equals nothing else.
bool VarEquals(const kw::Variant &A, const kw::Variant &B);
// NullValue when TestValue equals CheckValue, else TestValue.
kw::Variant NullIf(const kw::Variant &TestValue, const kw::Variant &CheckValue,
                   const kw::Variant &NullValue = kw::Variant(0));
// The first argument that is not Null; Null when all are.
kw::Variant Coalesce_Var(std::initializer_list<kw::Variant> Values);
kw::Variant Coalesce_Var(const QList<kw::Variant> &Values);
kw::Variant ifthen_variant(bool Condition, const kw::Variant &A, const kw::Variant &B);

// 0-based index of the first occurrence, -1 when absent.
int IndexOfChar(QChar Ch, const QString &S);

// One variant carried beside a list item's text.
class TVarListObject
{
public:
    TVarListObject() = default;
    explicit TVarListObject(const kw::Variant &v) : Value(v) {}
    virtual ~TVarListObject() = default;
    kw::Variant Value;
};
