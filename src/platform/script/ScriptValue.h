#pragma once

// The engine's values: the runtime Variant, with the operators and conversions the
// interpreter needs. Everything the interpreter does to a value goes through here.

#include "platform/rtl/Exception.h"
#include "platform/rtl/Variant.h"

#include <QString>
#include <memory>

namespace kw::script {

using Value = kw::Variant;

// Limits that keep a script from taking the machine down with one statement.
constexpr qint64 MaxArrayElements = 4'000'000;
constexpr qint64 MaxBuiltString = 16'000'000;   // characters made by one call (StringOfChar...)

// Raised for every error a running script may catch: conversions, operators on
// wrong operands, script raise, errors of registered routines.
class ScriptError : public kw::Exception
{
public:
    explicit ScriptError(const QString &message, const QString &className = QStringLiteral("Exception"))
        : kw::Exception(message), m_className(className) {}
    const QString &className() const { return m_className; }

private:
    QString m_className;
};

inline Value vInt(qint64 v)
{
    if (v >= -2147483647 - 1 && v <= 2147483647)
        return Value(qint32(v));
    return Value(v);
}
Value vFloat(double v);
Value vStr(const QString &v);
// A text handed over into a value: no second reference to it is taken and dropped.
inline Value vText(QString &&v)
{
    Value r{QString()};
    *r.stringRef() = std::move(v);
    return r;
}
Value vBool(bool v);
Value vNull();
Value vEmpty();
Value vObject(const std::shared_ptr<kw::VariantObject> &o);

bool isEmptyOrNull(const Value &v);
bool isString(const Value &v);
bool isOrdinal(const Value &v);   // integer, boolean
bool isNumber(const Value &v);
bool isObject(const Value &v);
bool isArray(const Value &v);

qint64 toInt(const Value &v);
double toFloat(const Value &v);
QString toStr(const Value &v);
bool toBool(const Value &v);
// The object a value refers to: nil (Unassigned, Null, 0) gives nullptr; a freed object
// or any other value raises "Invalid class typecast".
std::shared_ptr<kw::VariantObject> toObject(const Value &v);

// The comparisons come last (code tests "op >= BinOp::Eq"). Dialect forms of the
// operators: CDiv is C's "/" (integers truncate, anything else divides as reals), JsDiv
// JavaScript's "/" (always real, dividing by zero gives an infinity or NaN), JsAdd
// JavaScript's "+" (numbers join texts in JavaScript's number format), Pow Basic's "^".
enum class BinOp { Add, Sub, Mul, Div, IntDiv, Mod, And, Or, Xor, Shl, Shr,
                   CDiv, JsDiv, JsAdd, Pow,
                   Eq, Ne, Lt, Le, Gt, Ge };
Value binary(BinOp op, const Value &a, const Value &b);
// JScript's operators: a Boolean among numbers (or two Booleans in arithmetic) counts as
// 1 or 0, where the other dialects take True as -1; joins with texts and the Boolean
// operators stay as binary() has them.
Value jsBinary(BinOp op, const Value &a, const Value &b);
Value negate(const Value &a);
Value jsNegate(const Value &a);
Value logicalNot(const Value &a);
bool valuesEqual(const Value &a, const Value &b);

// Appends b to the string in a (turning a into a string), in place.
void appendInPlace(Value &a, const Value &b);

// An object with a text of its own for JavaScript's string joins (an exception
// gives its message).
class ScriptTextual
{
public:
    virtual ~ScriptTextual() = default;
    virtual QString scriptText() const = 0;
};

// A number as JavaScript writes it: "1.5", "100", "1e+21", "1e-7", "Infinity", "NaN".
QString jsNumberText(double d);
// The text a value gives when JavaScript joins it to a string.
QString jsText(const Value &v);

// Array access: indices are the script's, bounds checked.
Value arrayGet(const Value &arr, const qint64 *idx, int n);
void arraySet(Value &arr, const qint64 *idx, int n, const Value &v);
int arrayDims(const Value &arr);
qint64 arrayLow(const Value &arr, int dim);
qint64 arrayHigh(const Value &arr, int dim);
Value makeArray(const qint64 *lows, const qint64 *highs, int dims, const Value &init);

} // namespace kw::script
