/*
 * Carries out the conversions, operators and array accesses the interpreter applies to script
 * values. binary() is the centre: it settles the dialect operators first, then tries the operand
 * types in a fixed order and ends in intArith() or floatArith(). Several of its branches convert
 * one operand and call binary() again, so a conversion has to lead to a pair that some other
 * branch settles. jsBinary(), negate() and valuesEqual() are built on the same arithmetic. Errors
 * found here leave as ScriptError with an exception class name.
 */
#include "platform/script/ScriptValue.h"

#include "platform/script/ScriptObjects.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace kw::script {

namespace {

using kw::VarType;

bool isInt(VarType t) { return t == VarType::Integer || t == VarType::Int64; }
bool isFloatLike(VarType t) { return t == VarType::Double || t == VarType::Date; }

[[noreturn]] void operandError(const char *op, const Value &a, const Value &b)
{
    throw ScriptError(QStringLiteral("Несовместимые типы операндов: %1 %2 %3")
                          .arg(a.typeName(), QString::fromLatin1(op), b.typeName()),
                      QStringLiteral("EVariantError"));
}

// Keeps results in the narrower integer type where they fit: 2147483647 stays 32-bit, 2147483648
// becomes a 64-bit value.
Value intResult(qint64 v)
{
    if (v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max())
        return Value(qint32(v));
    return Value(v);
}

// Arithmetic on two integers, with overflow into 64 bits and then into doubles.
Value floatArith(BinOp op, double x, double y, bool asDate);

Value intArith(BinOp op, qint64 x, qint64 y)
{
    qint64 r = 0;
    switch (op) {
    case BinOp::Add:
        // A sum past 64 bits is computed again in doubles, so the script gets a rounded large
        // number and not a wrapped one. Sub and Mul do the same.
        if (__builtin_add_overflow(x, y, &r))
            return Value(double(x) + double(y));
        return intResult(r);
    case BinOp::Sub:
        if (__builtin_sub_overflow(x, y, &r))
            return Value(double(x) - double(y));
        return intResult(r);
    case BinOp::Mul:
        if (__builtin_mul_overflow(x, y, &r))
            return Value(double(x) * double(y));
        return intResult(r);
    case BinOp::Div:
        if (y == 0)
            throw ScriptError(QStringLiteral("Деление на ноль"), QStringLiteral("EZeroDivide"));
        return Value(double(x) / double(y));
    // Powers are computed as reals even for integers, so 2 ^ 3 gives the double 8.
    case BinOp::Pow: return floatArith(op, double(x), double(y), false);
    case BinOp::IntDiv:
        if (y == 0)
            throw ScriptError(QStringLiteral("Деление на ноль"), QStringLiteral("EDivByZero"));
        // The smallest 64-bit number divided by -1 has no 64-bit result, and the plain division
        // would be undefined. Computing 0 - x instead sends that case through the overflow check
        // of Sub.
        if (y == -1)
            return intArith(BinOp::Sub, 0, x);
        return intResult(x / y);
    case BinOp::Mod:
        if (y == 0)
            throw ScriptError(QStringLiteral("Деление на ноль"), QStringLiteral("EDivByZero"));
        // The remainder by -1 is 0 for any x. Answering it here avoids the undefined x % -1 for
        // the smallest 64-bit number.
        if (y == -1)
            return Value(qint32(0));
        return intResult(x % y);
    case BinOp::And: return intResult(x & y);
    case BinOp::Or: return intResult(x | y);
    case BinOp::Xor: return intResult(x ^ y);
    // Shifting by 64 or more, or by a negative count, is undefined in C++, so these counts give 0.
    // The unsigned cast makes both shifts logical: -1 shr 1 gives 9223372036854775807, not -1.
    case BinOp::Shl: return intResult(y >= 64 || y < 0 ? 0 : qint64(quint64(x) << y));
    case BinOp::Shr: return intResult(y >= 64 || y < 0 ? 0 : qint64(quint64(x) >> y));
    case BinOp::Eq: return Value(x == y);
    case BinOp::Ne: return Value(x != y);
    case BinOp::Lt: return Value(x < y);
    case BinOp::Le: return Value(x <= y);
    case BinOp::Gt: return Value(x > y);
    case BinOp::Ge: return Value(x >= y);
    case BinOp::CDiv:
    case BinOp::JsDiv:
    case BinOp::JsAdd: break;   // turned into other operators by binary()
    }
    return Value();
}

// Arithmetic on reals. asDate matters for Add alone, where the sum becomes a date; an operator
// that has no case here gives Unassigned, so binary() sends the integer operators to intArith()
// before it gets this far.
Value floatArith(BinOp op, double x, double y, bool asDate)
{
    switch (op) {
    case BinOp::Add: return asDate ? Value(kw::TDateTime(x + y)) : Value(x + y);
    case BinOp::Sub: return Value(x - y);
    case BinOp::Mul: return Value(x * y);
    case BinOp::Div:
        if (y == 0.0)
            throw ScriptError(QStringLiteral("Деление на ноль"), QStringLiteral("EZeroDivide"));
        return Value(x / y);
    case BinOp::Pow: {
        // Zero to a negative power would come out of std::pow as an infinity; it is reported as a
        // division by zero instead.
        if (x == 0.0 && y < 0)
            throw ScriptError(QStringLiteral("Деление на ноль"), QStringLiteral("EZeroDivide"));
        const double r = std::pow(x, y);
        // A negative base with a fractional exponent, such as -8 ^ 0.5, has no real result and
        // arrives here as NaN.
        if (std::isnan(r))
            throw ScriptError(QStringLiteral("Недопустимая операция с плавающей точкой"), QStringLiteral("EInvalidOp"));
        return Value(r);
    }
    case BinOp::Eq: return Value(x == y);
    case BinOp::Ne: return Value(x != y);
    case BinOp::Lt: return Value(x < y);
    case BinOp::Le: return Value(x <= y);
    case BinOp::Gt: return Value(x > y);
    case BinOp::Ge: return Value(x >= y);
    default: break;
    }
    return Value();
}

// Turns a three-way result (below, equal to or above zero) into the Boolean of the operator, so
// texts and currency share one table of comparisons.
Value compareResult(BinOp op, int cmp)
{
    switch (op) {
    case BinOp::Eq: return Value(cmp == 0);
    case BinOp::Ne: return Value(cmp != 0);
    case BinOp::Lt: return Value(cmp < 0);
    case BinOp::Le: return Value(cmp <= 0);
    case BinOp::Gt: return Value(cmp > 0);
    case BinOp::Ge: return Value(cmp >= 0);
    default: break;
    }
    return Value();
}

bool isCompare(BinOp op) { return op >= BinOp::Eq; }

const char *opText(BinOp op)
{
    // Indexed by the number of the operator, so the texts must stand in the order of BinOp, with
    // an entry for each dialect form too. A new operator needs its text at the same place.
    static const char *t[] = {"+", "-", "*", "/", "div", "mod", "and", "or", "xor", "shl", "shr",
                              "/", "/", "+", "^", "=", "<>", "<", "<=", ">", ">="};
    return t[int(op)];
}

// A string that reads as a number joins arithmetic as that number.
bool numericText(const QString &s, double &d, bool &integral, qint64 &i)
{
    bool ok = false;
    // Whole numbers are tried first so that they stay exact over the full 64 bits: "12" gives
    // integral with i = 12. "1.5" fails here and is read by the Variant's own conversion below.
    // When the function returns false, d and integral have not been set.
    i = s.trimmed().toLongLong(&ok);
    if (ok) {
        integral = true;
        d = double(i);
        return true;
    }
    try {
        d = Value(s).toDouble();
        integral = false;
        return true;
    } catch (const kw::Exception &) {
        return false;
    }
}

} // namespace

Value vFloat(double v) { return Value(v); }
Value vStr(const QString &v) { return Value(v); }
Value vBool(bool v) { return Value(v); }
Value vNull() { return Value::null(); }
Value vEmpty() { return Value(); }
// A null pointer becomes Null, so the Variant never holds an object reference without an object.
Value vObject(const std::shared_ptr<kw::VariantObject> &o) { return o ? Value(o) : Value::null(); }

bool isEmptyOrNull(const Value &v) { return v.isEmptyOrNull(); }
bool isString(const Value &v) { return v.isString(); }
bool isOrdinal(const Value &v) { return v.isOrdinal() || v.type() == VarType::Boolean; }
bool isNumber(const Value &v) { return v.isNumeric() || v.type() == VarType::Date; }
bool isObject(const Value &v) { return v.isObject(); }
bool isArray(const Value &v) { return v.isArray(); }

qint64 toInt(const Value &v)
{
    // An object raises here; its handle is something to ask ObjectHandles for, not a result of
    // this conversion.
    if (v.isObject())
        throw ScriptError(QStringLiteral("Invalid variant type conversion"), QStringLiteral("EVariantError"));
    if (v.type() == VarType::Boolean)
        return v.toBool() ? 1 : 0;   // ordinal of True in scripts
    if (v.isNull())
        return 0;
    return v.toInt64();
}
double toFloat(const Value &v) { return v.isNull() ? 0.0 : v.toDouble(); }
QString toStr(const Value &v)
{
    if (v.isNull())
        return QString();
    // An object has no text of its own here and gives its type name. jsText() asks for
    // ScriptTextual first and comes here otherwise.
    if (v.isObject())
        return v.typeName();
    return v.toString();
}
bool toBool(const Value &v) { return v.isNull() ? false : v.toBool(); }
namespace {
// The object of a reference as it is, freed or not (comparisons only).
std::shared_ptr<kw::VariantObject> referenced(const Value &v)
{
    if (v.isObject())
        return v.object();
    if (v.isEmptyOrNull() || (v.isOrdinal() && v.toInt64() == 0))
        return nullptr;
    throw ScriptError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
}
} // namespace

std::shared_ptr<kw::VariantObject> toObject(const Value &v)
{
    if (v.isObject()) {
        auto o = v.object();
        // The freed mark is checked on the way out, so callers may use the returned object without
        // asking again.
        ObjectHandles::checkAlive(o.get());
        return o;
    }
    if (v.isEmptyOrNull())
        return nullptr;
    if (v.isOrdinal() && v.toInt64() == 0)
        return nullptr;
    throw ScriptError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
}

// Follows the rules of the script's "=": Null equals only Null, the text "5" equals the number 5,
// and objects are equal when they are the same object.
bool valuesEqual(const Value &a, const Value &b)
{
    return toBool(binary(BinOp::Eq, a, b));
}

namespace {
// Unassigned and Booleans count as integers when CDiv chooses between whole and real division,
// since they act as whole numbers in arithmetic.
bool intLike(VarType t) { return isInt(t) || t == VarType::Boolean || t == VarType::Empty; }

// A value as a JavaScript number.
double jsNumber(const Value &v)
{
    switch (v.type()) {
    case VarType::Empty: return 0;
    case VarType::Boolean: return v.toBool() ? 1 : 0;
    case VarType::UString: {
        double d;
        bool integral;
        qint64 n;
        // A blank text counts as 0, which numericText() would not report as a whole number; a text
        // that is no number gives NaN below instead of raising.
        if (v.toString().trimmed().isEmpty())
            return 0;
        return numericText(v.toString(), d, integral, n) ? d : std::numeric_limits<double>::quiet_NaN();
    }
    default:
        if (v.isObject() || v.isArray())
            return std::numeric_limits<double>::quiet_NaN();
        return v.toDouble();
    }
}
} // namespace

QString jsNumberText(double d)
{
    if (std::isnan(d))
        return QStringLiteral("NaN");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // This also catches negative zero, which is written without its sign.
    if (d == 0)
        return QStringLiteral("0");
    // the shortest digits that read back as d, then JavaScript's layout of them
    char buf[64];
    // Without a precision argument std::to_chars writes the fewest digits that read back as the
    // same double. 1500 comes out as "1.5e+03", which gives digits "15", k = 2 and n = 4. The sign
    // is left out here and put back at the end.
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const size_t e = sci.find('e');
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int k = int(digits.size());
    const int n = std::stoi(sci.substr(e + 1)) + 1;   // the point stands after n digits
    std::string out;
    // Whole numbers of up to 21 places are filled up with zeros: "15" with n = 4 becomes "1500".
    // For 1e21 n is 22, so it takes the exponent form at the end.
    if (k <= n && n <= 21) {
        out = digits + std::string(size_t(n - k), '0');
    } else if (0 < n && n <= 21) {
        // The point falls inside the digits: 12.5 has digits "125" and n = 2.
        out = digits.substr(0, size_t(n)) + '.' + digits.substr(size_t(n));
    } else if (-6 < n && n <= 0) {
        // Small fractions get zeros after the point: 0.00015 has digits "15" and n = -3, which
        // gives "0." + "000" + "15". For 1e-7 n is -6, so it is written with an exponent.
        out = "0." + std::string(size_t(-n), '0') + digits;
    } else {
        const int exp = n - 1;
        out = digits.substr(0, 1);
        if (k > 1)
            out += '.' + digits.substr(1);
        out += 'e';
        out += exp >= 0 ? '+' : '-';
        out += std::to_string(std::abs(exp));
    }
    if (d < 0)
        out.insert(out.begin(), '-');
    return QString::fromLatin1(out.c_str());
}

QString jsText(const Value &v)
{
    switch (v.type()) {
    case VarType::Double: return jsNumberText(v.toDouble());
    case VarType::Currency: return jsNumberText(v.toCurrency().toDouble());
    default:
        if (v.isObject())
            if (auto *t = dynamic_cast<const ScriptTextual *>(v.object().get()))
                return t->scriptText();
        return toStr(v);
    }
}

Value binary(BinOp op, const Value &a, const Value &b)
{
    const VarType ta = a.type(), tb = b.type();
    switch (op) {
    // 7 / 2 gives 3, while 7.0 / 2 gives 3.5. The choice rests on the operand types and not on
    // their values.
    case BinOp::CDiv:
        return binary(intLike(ta) && intLike(tb) ? BinOp::IntDiv : BinOp::Div, a, b);
    case BinOp::JsDiv:
        if (a.isNull() || b.isNull())
            return Value::null();
        // Divides directly and not through floatArith(), whose check for zero would raise where an
        // infinity or NaN is wanted.
        return Value(jsNumber(a) / jsNumber(b));
    case BinOp::JsAdd:
        // With Null on either side there is no join: the pair goes on to Add, which gives Null.
        if ((ta == VarType::UString || tb == VarType::UString) && !a.isNull() && !b.isNull())
            return Value(jsText(a) + jsText(b));
        return binary(BinOp::Add, a, b);
    default: break;
    }
    // Tested ahead of the other types because it is complete in itself: all operators but the
    // three dialect forms settled above have a case in intArith().
    if (isInt(ta) && isInt(tb))
        return intArith(op, a.toInt64(), b.toInt64());

    // Booleans.
    if (ta == VarType::Boolean && tb == VarType::Boolean) {
        // Comparisons order False before True. Arithmetic on two Booleans is an error here;
        // jsBinary() turns them into numbers before they arrive.
        const bool x = a.toBool(), y = b.toBool();
        switch (op) {
        case BinOp::And: return Value(x && y);
        case BinOp::Or: return Value(x || y);
        case BinOp::Xor: return Value(x != y);
        case BinOp::Eq: return Value(x == y);
        case BinOp::Ne: return Value(x != y);
        case BinOp::Lt: return Value(!x && y);
        case BinOp::Le: return Value(!x || y);
        case BinOp::Gt: return Value(x && !y);
        case BinOp::Ge: return Value(x || !y);
        default: operandError(opText(op), a, b);
        }
    }

    // Null: comparisons see it as equal only to Null; any other operation gives Null.
    if (a.isNull() || b.isNull()) {
        if (op == BinOp::Eq)
            return Value(a.isNull() && b.isNull());
        if (op == BinOp::Ne)
            return Value(!(a.isNull() && b.isNull()));
        if (isCompare(op))
            return Value(false);
        return Value::null();
    }

    // Objects compare by identity (nil is Unassigned or 0).
    if (a.isObject() || b.isObject()) {
        if (op == BinOp::Eq || op == BinOp::Ne) {
            // referenced() accepts a freed object, so a script can still compare such a reference.
            // It raises when the other side is neither an object nor a nil form, for example a
            // text or the number 5.
            const bool same = referenced(a) == referenced(b);
            return Value(op == BinOp::Eq ? same : !same);
        }
        operandError(opText(op), a, b);
    }
    if (a.isArray() || b.isArray()) {
        if (op == BinOp::Eq)
            return Value(a == b);
        if (op == BinOp::Ne)
            return Value(!(a == b));
        operandError(opText(op), a, b);
    }

    // Strings: "+" joins, comparisons compare text; a string against a number compares
    // (and computes) as numbers when the text is one.
    if (ta == VarType::UString && tb == VarType::UString) {
        if (op == BinOp::Add)
            return Value(a.toString() + b.toString());
        if (isCompare(op))
            return compareResult(op, a.toString().compare(b.toString()));
        // Arithmetic on two number texts.
        double dx, dy;
        bool ix, iy;
        qint64 nx, ny;
        if (numericText(a.toString(), dx, ix, nx) && numericText(b.toString(), dy, iy, ny)) {
            // "3" * "4" stays whole and gives 12; as soon as one text is a real, as in "1.5" *
            // "2", both are computed as doubles.
            if (ix && iy)
                return intArith(op, nx, ny);
            return floatArith(op, dx, dy, false);
        }
        operandError(opText(op), a, b);
    }
    if (ta == VarType::UString || tb == VarType::UString) {
        const Value &s = ta == VarType::UString ? a : b;
        const Value &o = ta == VarType::UString ? b : a;
        // A text plus Unassigned is a join even if the text is a number. Without this test "5" +
        // Unassigned would go on as 5 + 0 and give a number.
        if (op == BinOp::Add && o.isEmpty())
            return Value(a.toString() + b.toString());
        double d;
        bool integral;
        qint64 n;
        // A text that is no number can still be joined with + or tested for equality as text. Any
        // other operator, ordering included, raises.
        if (!numericText(s.toString(), d, integral, n)) {
            if (op == BinOp::Add)
                return Value(toStr(a) + toStr(b));
            if (op == BinOp::Eq || op == BinOp::Ne)
                return compareResult(op, toStr(a).compare(toStr(b)));
            throw ScriptError(QStringLiteral("Не удалось преобразовать строку '%1' в число").arg(s.toString()),
                              QStringLiteral("EVariantError"));
        }
        // The text is replaced by its number and the operator runs again, with the operands kept
        // in their places because Sub, Div and the orderings depend on it: "10" - 4 gives 6.
        const Value num = integral ? Value(n) : Value(d);
        return ta == VarType::UString ? binary(op, num, b) : binary(op, a, num);
    }

    // Unassigned acts as 0 in arithmetic.
    if (ta == VarType::Empty || tb == VarType::Empty) {
        // Two unassigned values compare as equal, and any other operator on them gives Unassigned,
        // a division included.
        if (ta == VarType::Empty && tb == VarType::Empty) {
            if (isCompare(op))
                return compareResult(op, 0);
            return Value();
        }
        const Value zero(qint32(0));
        return ta == VarType::Empty ? binary(op, zero, b) : binary(op, a, zero);
    }

    // Booleans mixed with numbers take -1/0.
    if (ta == VarType::Boolean || tb == VarType::Boolean) {
        // The bitwise operators take True as 1 through toInt(), so True and 3 gives 1. The
        // arithmetic below takes it as -1, so True + 5 gives 4.
        if (op == BinOp::And || op == BinOp::Or || op == BinOp::Xor)
            return intArith(op, toInt(a), toInt(b));
        const Value x = ta == VarType::Boolean ? Value(qint32(a.toBool() ? -1 : 0)) : a;
        const Value y = tb == VarType::Boolean ? Value(qint32(b.toBool() ? -1 : 0)) : b;
        return binary(op, x, y);
    }

    // Currency stays currency for + - and compare with integers or currency.
    if ((ta == VarType::Currency || tb == VarType::Currency) && !isFloatLike(ta) && !isFloatLike(tb)) {
        const kw::Currency x = a.toCurrency(), y = b.toCurrency();
        switch (op) {
        case BinOp::Add: return Value(x + y);
        case BinOp::Sub: return Value(x - y);
        // The product is computed in doubles and turned back into currency. Operators without a
        // case here, such as Div, leave the switch and go on to the general code below.
        case BinOp::Mul: return Value(kw::Currency::fromDouble(x.toDouble() * y.toDouble()));
        default:
            if (isCompare(op))
                return compareResult(op, x < y ? -1 : (y < x ? 1 : 0));
            break;
        }
    }

    switch (op) {
    case BinOp::IntDiv:
    case BinOp::Mod:
    case BinOp::And:
    case BinOp::Or:
    case BinOp::Xor:
    case BinOp::Shl:
    case BinOp::Shr:
        // The integer operators turn both sides into whole numbers first, whatever numeric type
        // they arrive in.
        return intArith(op, toInt(a), toInt(b));
    default:
        break;
    }
    // A date comes out only when exactly one side of a + is a date, as in a date plus 1. Two dates
    // added, and any subtraction, give a plain number.
    const bool dateResult = op == BinOp::Add && (ta == VarType::Date) != (tb == VarType::Date);
    return floatArith(op, a.toDouble(), b.toDouble(), dateResult);
}

Value jsBinary(BinOp op, const Value &a, const Value &b)
{
    const bool ba = a.type() == VarType::Boolean, bb = b.type() == VarType::Boolean;
    if (!ba && !bb)
        return binary(op, a, b);
    switch (op) {
    case BinOp::And:
    case BinOp::Or:
    case BinOp::Xor: return binary(op, a, b);
    // When text is joined, the Boolean must arrive as it is, or True would appear in the text as
    // 1.
    case BinOp::JsAdd:
        if (a.isString() || b.isString())
            return binary(op, a, b);
        break;
    default:
        if (isCompare(op) && ba && bb)
            return binary(op, a, b);
        break;
    }
    // True + True becomes 1 + 1 and gives 2. binary() then sees no Boolean at all, so its own -1
    // rule does not come into play.
    const Value x = ba ? Value(qint32(a.toBool() ? 1 : 0)) : a;
    const Value y = bb ? Value(qint32(b.toBool() ? 1 : 0)) : b;
    return binary(op, x, y);
}

Value jsNegate(const Value &a)
{
    // True counts as 1 here, so its negation is -1. negate() gives 1 for the same value because it
    // starts from -1.
    if (a.type() == VarType::Boolean)
        return Value(qint32(a.toBool() ? -1 : 0));
    return negate(a);
}

Value negate(const Value &a)
{
    switch (a.type()) {
    case VarType::Integer:
    // Computed as 0 - x to use the overflow handling of intArith(): the smallest 64-bit number
    // turns into a double instead of wrapping.
    case VarType::Int64: return intArith(BinOp::Sub, 0, a.toInt64());
    case VarType::Currency: return Value(-a.toCurrency());
    case VarType::Empty: return Value(qint32(0));
    case VarType::Null: return a;
    case VarType::Boolean: return Value(qint32(a.toBool() ? 1 : 0));
    case VarType::UString: return binary(BinOp::Sub, Value(qint32(0)), a);
    default: return Value(-a.toDouble());
    }
}

Value logicalNot(const Value &a)
{
    switch (a.type()) {
    case VarType::Boolean: return Value(!a.toBool());
    case VarType::Integer:
    // For integers this flips all bits: not 0 gives -1 and not 5 gives -6.
    case VarType::Int64: return intResult(~a.toInt64());
    case VarType::Null: return a;
    case VarType::Empty: return Value(true);
    default:
        if (a.isString()) {
            // The words true and false, in any case, are negated as Booleans. Other texts fall
            // through to toInt() and are negated bit by bit.
            const QString s = a.toString();
            if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
                || s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
                return Value(!a.toBool());
        }
        return intResult(~toInt(a));
    }
}

void appendInPlace(Value &a, const Value &b)
{
    QString *s = a.stringRef();
    if (!s) {
        a = Value(toStr(a));
        s = a.stringRef();
    }
    // a text not shared with another value grows where it is, with room to spare
    if (const QString *t = b.stringPtr())
        s->append(*t);
    else
        s->append(toStr(b));
}

namespace {
void checkDims(const kw::VarArray &arr, int n)
{
    if (arr.dimCount() != n)
        throw ScriptError(QStringLiteral("Индекс массива вне диапазона"), QStringLiteral("ERangeError"));
}
// Narrows an index after a range check. A bare cast would turn 4294967296 into 0 and reach the
// wrong element.
int narrow(qint64 i)
{
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
        throw ScriptError(QStringLiteral("Индекс массива вне диапазона"), QStringLiteral("ERangeError"));
    return int(i);
}
} // namespace

Value arrayGet(const Value &arr, const qint64 *idx, int n)
{
    const kw::VarArray &a = arr.array();
    if (n == 2 && a.dimCount() == 1) {
        // a[i, j] on an array of arrays (or of strings)
        const Value &el = a.at(narrow(idx[0]));
        if (el.isString()) {
            const QString s = el.toString();
            // Characters of a string element count from 1, so in "abc" the positions 1 to 3 are
            // accepted.
            if (idx[1] < 1 || idx[1] > s.size())
                throw ScriptError(QStringLiteral("Индекс строки вне диапазона: %1").arg(idx[1]), QStringLiteral("ERangeError"));
            return Value(QString(s.at(qsizetype(idx[1] - 1))));
        }
        return arrayGet(el, idx + 1, 1);
    }
    checkDims(a, n);
    return n == 1 ? a.at(narrow(idx[0])) : a.at(narrow(idx[0]), narrow(idx[1]));
}

void arraySet(Value &arr, const qint64 *idx, int n, const Value &v)
{
    kw::VarArray &a = arr.arrayRef();
    if (n == 2 && a.dimCount() == 1) {
        // The inner element is taken by reference, so the nested array itself is changed and not a
        // copy.
        arraySet(a.at(narrow(idx[0])), idx + 1, 1, v);
        return;
    }
    checkDims(a, n);
    if (n == 1)
        a.at(narrow(idx[0])) = v;
    else
        a.at(narrow(idx[0]), narrow(idx[1])) = v;
}

int arrayDims(const Value &arr) { return arr.array().dimCount(); }
qint64 arrayLow(const Value &arr, int dim) { return arr.array().lowBound(dim); }
qint64 arrayHigh(const Value &arr, int dim) { return arr.array().highBound(dim); }

Value makeArray(const qint64 *lows, const qint64 *highs, int dims, const Value &init)
{
    if (dims < 1 || dims > 2)
        throw ScriptError(QStringLiteral("Поддерживаются массивы одного и двух измерений"));
    qint64 total = 1;
    for (int d = 0; d < dims; ++d) {
        // A high bound one below the low bound is allowed and makes an empty dimension. Limiting
        // each dimension to 4,000,000 also keeps the product of two within 64 bits for the check
        // of the total.
        if (highs[d] < lows[d] - 1 || highs[d] - lows[d] + 1 > MaxArrayElements)
            throw ScriptError(QStringLiteral("Неверные границы массива"), QStringLiteral("ERangeError"));
        total *= highs[d] - lows[d] + 1;
    }
    if (total > MaxArrayElements)
        throw ScriptError(QStringLiteral("Слишком большой массив"), QStringLiteral("ERangeError"));
    kw::VarArray a = dims == 1 ? kw::VarArray(narrow(lows[0]), narrow(highs[0]))
                               : kw::VarArray(narrow(lows[0]), narrow(highs[0]), narrow(lows[1]), narrow(highs[1]));
    // With Unassigned as the initial value the elements stay as the array was constructed.
    if (!init.isEmpty()) {
        if (dims == 1)
            for (int i = a.lowBound(1); i <= a.highBound(1); ++i)
                a.at(i) = init;
        else
            for (int i = a.lowBound(1); i <= a.highBound(1); ++i)
                for (int j = a.lowBound(2); j <= a.highBound(2); ++j)
                    a.at(i, j) = init;
    }
    return Value(std::move(a));
}

} // namespace kw::script
