/*
 * Implements a value that holds one of eleven kinds of data and converts between them on request,
 * together with the one- or two-dimensional array it can carry. Each conversion switches on the
 * index of the stored alternative, reads text through the parsers of Format.h with the global
 * settings, and ends in castError, which throws, when there is no sensible result. Empty converts
 * to zero, false or empty text, while Null is refused by these conversions. Arrays sit behind a
 * shared pointer and are copied only when a shared one is about to be changed.
 */
#include "platform/rtl/Variant.h"

#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

#include <cmath>
#include <limits>

namespace kw {

VariantObject::~VariantObject() = default;

// ---- VarArray ---------------------------------------------------------------------

namespace {

[[noreturn]] void indexError()
{
    throw EVariantError(QStringLiteral("Индекс массива вне диапазона"));
}

[[noreturn]] void boundsError()
{
    throw EVariantError(QStringLiteral("Неправильные границы массива"));
}

} // namespace

// A high bound one below the low bound is valid and makes an empty array, for example 0 and -1.
// The size is computed in qsizetype, so wide bounds do not overflow int.
VarArray::VarArray(int lowBound, int highBound) : m_dims(1)
{
    if (highBound < lowBound - 1)
        boundsError();
    m_low[0] = lowBound;
    m_high[0] = highBound;
    m_items.resize(qsizetype(highBound) - lowBound + 1);
}

// The items of both dimensions lie in one flat list: bounds 0..2 and 1..4 give 3 * 4 = 12 items.
// If either dimension is empty, so is the list.
VarArray::VarArray(int lowBound1, int highBound1, int lowBound2, int highBound2) : m_dims(2)
{
    if (highBound1 < lowBound1 - 1 || highBound2 < lowBound2 - 1)
        boundsError();
    m_low[0] = lowBound1;
    m_high[0] = highBound1;
    m_low[1] = lowBound2;
    m_high[1] = highBound2;
    m_items.resize((qsizetype(highBound1) - lowBound1 + 1) * (qsizetype(highBound2) - lowBound2 + 1));
}

// Dimensions are counted from 1, the stored bounds from 0.
int VarArray::lowBound(int dim) const
{
    if (dim < 1 || dim > m_dims)
        indexError();
    return m_low[dim - 1];
}

int VarArray::highBound(int dim) const
{
    if (dim < 1 || dim > m_dims)
        indexError();
    return m_high[dim - 1];
}

void VarArray::outOfRange()
{
    indexError();
}

// Moves only the upper bound of the last dimension. Bounds 0..1 and 0..2 hold 6 items; redim(4)
// makes that 2 * 5 = 10. Both checks come before m_high is written, so a refused bound leaves the
// array as it was, and an array without dimensions has nothing to resize.
void VarArray::redim(int highBound)
{
    if (m_dims == 0)
        boundsError();
    const int last = m_dims - 1;
    if (highBound < m_low[last] - 1)
        boundsError();
    m_high[last] = highBound;
    qsizetype total = qsizetype(m_high[last]) - m_low[last] + 1;
    if (m_dims == 2)
        total *= qsizetype(m_high[0]) - m_low[0] + 1;
    m_items.resize(total);
}

// ---- Variant ----------------------------------------------------------------------

Variant Variant::null()
{
    Variant v;
    v.m_data = NullTag{};
    return v;
}

Variant::Variant(VarArray v) : m_data(std::make_shared<VarArray>(std::move(v))) {}

void Variant::replaceOwned(Variant &&v)
{
    m_data = std::move(v.m_data);
}

// The numbers are positions of the alternatives in m_data. The other switches and the range tests
// below rely on the same order, so reordering or inserting an alternative means changing all of
// them.
VarType Variant::type() const
{
    switch (m_data.index()) {
    case 0: return VarType::Empty;
    case 1: return VarType::Null;
    case 2: return VarType::Integer;
    case 3: return VarType::Int64;
    case 4: return VarType::Double;
    case 5: return VarType::Currency;
    case 6: return VarType::Boolean;
    case 7: return VarType::UString;
    case 8: return VarType::Date;
    case 9: return VarType(int(VarType::Array) | int(VarType::Variant));
    default: return VarType::Dispatch;
    }
}

bool Variant::isNumeric() const
{
    const auto i = m_data.index();
    return i >= 2 && i <= 5;
}

bool Variant::isOrdinal() const
{
    const auto i = m_data.index();
    return i == 2 || i == 3;
}

QString Variant::typeName() const
{
    switch (m_data.index()) {
    case 0: return QStringLiteral("Empty");
    case 1: return QStringLiteral("Null");
    case 2: return QStringLiteral("Integer");
    case 3: return QStringLiteral("Int64");
    case 4: return QStringLiteral("Double");
    case 5: return QStringLiteral("Currency");
    case 6: return QStringLiteral("Boolean");
    case 7: return QStringLiteral("String");
    case 8: return QStringLiteral("Date");
    case 9: return QStringLiteral("Array");
    default: {
        const auto &o = std::get<ObjectPtr>(m_data);
        return o ? o->className() : QStringLiteral("Dispatch");
    }
    }
}

// Always throws, which is why the switch cases that end in it have neither a return nor a break.
void Variant::castError(const char *target) const
{
    throw EVariantError(QStringLiteral("Не могу преобразовать вариант типа (%1) в тип (%2)")
                            .arg(typeName(), QString::fromLatin1(target)));
}

namespace {

// Rounds to the nearest integer, a tie to even; false when out of the range.
bool roundToInt64(double d, qint64 &out)
{
    if (!std::isfinite(d))
        return false;
    // nearbyint follows the current rounding mode, by default to nearest with ties to even: 2.5
    // gives 2 and 3.5 gives 4.
    const double r = std::nearbyint(d);
    // As a double the upper literal is 2^63, the first value that no longer fits, hence ">=". The
    // lower one is exactly -2^63, which does fit, hence "<".
    if (r >= 9223372036854775807.0 || r < -9223372036854775808.0)
        return false;
    out = qint64(r);
    return true;
}

// Currency to integer: round half to even on the exact value.
qint64 currencyToInt64(Currency c)
{
    const qint64 raw = c.raw();
    qint64 q = raw / Currency::Scale;
    const qint64 r = raw % Currency::Scale;
    const qint64 ar = r < 0 ? -r : r;
    // An exact half moves only an odd quotient: 2.5 stays 2, 3.5 becomes 4, -3.5 becomes -4. The
    // direction comes from raw, because the quotient of a value like -0.6 is 0 and has lost the
    // sign.
    if (ar > Currency::Scale / 2 || (ar == Currency::Scale / 2 && (q % 2 != 0)))
        q += raw < 0 ? -1 : 1;
    return q;
}

// Knows just the two English words, ignoring case and surrounding blanks; out stays untouched when
// neither matches.
bool boolFromText(QStringView s, bool &out)
{
    const QStringView t = s.trimmed();
    if (t.compare(u"True", Qt::CaseInsensitive) == 0) {
        out = true;
        return true;
    }
    if (t.compare(u"False", Qt::CaseInsensitive) == 0) {
        out = false;
        return true;
    }
    return false;
}

} // namespace

qint64 Variant::toInt64() const
{
    switch (m_data.index()) {
    case 0: return 0;
    case 2: return std::get<qint32>(m_data);
    case 3: return std::get<qint64>(m_data);
    case 4: {
        qint64 r;
        if (!roundToInt64(std::get<double>(m_data), r))
            castError("Int64");
        return r;
    }
    case 5: return currencyToInt64(std::get<Currency>(m_data));
    case 6: return std::get<bool>(m_data) ? -1 : 0;
    case 7: {
        const QString &s = std::get<QString>(m_data);
        qint64 i;
        // The integer reader goes first because a double cannot hold every integer above 2^53:
        // "9007199254740993" stays exact this way. Text such as "2,5" falls through to the float
        // reader under the Russian separator and rounds to 2.
        if (tryStrToInt64(s, i))
            return i;
        double d;
        if (tryStrToFloat(s, d) && roundToInt64(d, i))
            return i;
        bool b;
        if (boolFromText(s, b))
            return b ? -1 : 0;
        castError("Int64");
    }
    // A date counts as its day number, and the time of day takes part in the rounding: 1.75
    // becomes 2.
    case 8: {
        qint64 r;
        if (!roundToInt64(std::get<TDateTime>(m_data).value(), r))
            castError("Int64");
        return r;
    }
    default: castError("Int64");
    }
}

int Variant::toInt() const
{
    if (m_data.index() == 2)
        return std::get<qint32>(m_data);
    // Converts at full width first and then checks the range. A value that fits 64 bits but not 32
    // is reported against "Integer", while one that cannot be converted at all is reported against
    // "Int64".
    const qint64 v = toInt64();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        castError("Integer");
    return int(v);
}

double Variant::toDouble() const
{
    switch (m_data.index()) {
    case 0: return 0;
    case 2: return std::get<qint32>(m_data);
    case 3: return double(std::get<qint64>(m_data));
    case 4: return std::get<double>(m_data);
    case 5: return std::get<Currency>(m_data).toDouble();
    // True is -1 as a number, here and in toInt64().
    case 6: return std::get<bool>(m_data) ? -1 : 0;
    case 7: {
        const QString &s = std::get<QString>(m_data);
        double d;
        if (tryStrToFloat(s, d))
            return d;
        bool b;
        if (boolFromText(s, b))
            return b ? -1 : 0;
        castError("Double");
    }
    case 8: return std::get<TDateTime>(m_data).value();
    default: castError("Double");
    }
}

Currency Variant::toCurrency() const
{
    switch (m_data.index()) {
    case 0: return Currency();
    // Integers are scaled directly in 64 bits and never pass through a double, so they stay exact.
    case 2: return Currency::fromRaw(qint64(std::get<qint32>(m_data)) * Currency::Scale);
    case 3: {
        const qint64 v = std::get<qint64>(m_data);
        // The division truncates toward zero, so a value within both quotients can be multiplied
        // by Scale without overflow.
        if (v > std::numeric_limits<qint64>::max() / Currency::Scale
            || v < std::numeric_limits<qint64>::min() / Currency::Scale)
            castError("Currency");
        return Currency::fromRaw(v * Currency::Scale);
    }
    case 5: return std::get<Currency>(m_data);
    case 1:
    case 9:
    case 10: castError("Currency");
    default: {
        Currency c;
        if (!Currency::tryFromDouble(toDouble(), c))
            castError("Currency");
        return c;
    }
    }
}

bool Variant::toBool() const
{
    switch (m_data.index()) {
    case 0: return false;
    case 2: return std::get<qint32>(m_data) != 0;
    case 3: return std::get<qint64>(m_data) != 0;
    case 4: return std::get<double>(m_data) != 0;
    // Looks at the raw units, so even the smallest fraction counts as true.
    case 5: return std::get<Currency>(m_data).raw() != 0;
    case 6: return std::get<bool>(m_data);
    case 7: {
        const QString &s = std::get<QString>(m_data);
        bool b;
        // Text may be one of the two words or a number: "0" is false and "2,5" is true under the
        // Russian separator. Anything else throws, empty text included.
        if (boolFromText(s, b))
            return b;
        double d;
        if (tryStrToFloat(s, d))
            return d != 0;
        castError("Boolean");
    }
    case 8: return std::get<TDateTime>(m_data).value() != 0;
    default: castError("Boolean");
    }
}

QString Variant::toString() const
{
    switch (m_data.index()) {
    case 0: return QString();
    case 2: return intToStr(std::get<qint32>(m_data));
    case 3: return intToStr(std::get<qint64>(m_data));
    case 4: return floatToStr(std::get<double>(m_data));
    case 5: return currToStr(std::get<Currency>(m_data));
    case 6: return std::get<bool>(m_data) ? QStringLiteral("True") : QStringLiteral("False");
    case 7: return std::get<QString>(m_data);
    case 8: {
        const TDateTime d = std::get<TDateTime>(m_data);
        // Day zero stands for a time without a date, so 0.5 is written as the time alone, 12:00:00
        // in the default format.
        if (d.datePart().value() == 0)
            return timeToStr(d);
        return dateTimeToStr(d);
    }
    default: castError("String");
    }
}

TDateTime Variant::toDateTime() const
{
    switch (m_data.index()) {
    case 0: return TDateTime();
    case 7: {
        TDateTime d;
        if (tryStrToDateTime(std::get<QString>(m_data), d))
            return d;
        castError("Date");
    }
    case 8: return std::get<TDateTime>(m_data);
    case 1:
    case 9:
    case 10: castError("Date");
    // Numbers are taken as day counts with the time as the fraction, so Boolean true becomes -1.
    default: return TDateTime(toDouble());
    }
}

const VarArray &Variant::array() const
{
    if (!isArray())
        throw EVariantError(QStringLiteral("Вариант не является массивом"));
    return *std::get<ArrayPtr>(m_data);
}

// Copy on write: an array that has other holders is duplicated first, so they keep the old
// contents. Take a new reference after copying the Variant, since a write through an older one
// would reach the array both now share.
VarArray &Variant::arrayRef()
{
    if (!isArray())
        throw EVariantError(QStringLiteral("Вариант не является массивом"));
    auto &p = std::get<ArrayPtr>(m_data);
    if (p.use_count() > 1)
        p = std::make_shared<VarArray>(*p);
    return *p;
}

// Copies even when nobody else holds the array. The Variant must hold an array, otherwise std::get
// throws std::bad_variant_access.
void Variant::unshareArray()
{
    auto &p = std::get<ArrayPtr>(m_data);
    p = std::make_shared<VarArray>(*p);
}

// Returns null for any other kind of value instead of throwing, so a caller has to test the
// result.
std::shared_ptr<VariantObject> Variant::object() const
{
    if (const auto *p = std::get_if<ObjectPtr>(&m_data))
        return *p;
    return nullptr;
}

QVariant Variant::toQVariant() const
{
    switch (m_data.index()) {
    case 0: return QVariant();
    // Null travels as a nullptr value and Empty as an invalid QVariant, which lets fromQVariant()
    // tell them apart again.
    case 1: return QVariant::fromValue(nullptr);
    case 2: return QVariant(int(std::get<qint32>(m_data)));
    case 3: return QVariant(qlonglong(std::get<qint64>(m_data)));
    case 4: return QVariant(std::get<double>(m_data));
    case 5: return QVariant(std::get<Currency>(m_data).toDouble());
    case 6: return QVariant(std::get<bool>(m_data));
    case 7: return QVariant(std::get<QString>(m_data));
    case 8: return QVariant(std::get<TDateTime>(m_data).toQDateTime());
    case 9: {
        const VarArray &a = *std::get<ArrayPtr>(m_data);
        QVariantList out;
        if (a.dimCount() == 1) {
            for (const Variant &v : a.items())
                out.append(v.toQVariant());
        } else if (a.dimCount() == 2) {
            // Two dimensions become a list of row lists: bounds 1..2 and 1..3 give two lists of
            // three. The bounds are not carried over, so fromQVariant() turns this into a
            // zero-based array whose items are arrays.
            for (int i = a.lowBound(1); i <= a.highBound(1); ++i) {
                QVariantList row;
                for (int j = a.lowBound(2); j <= a.highBound(2); ++j)
                    row.append(a.at(i, j).toQVariant());
                out.append(QVariant(row));
            }
        }
        return QVariant(out);
    }
    // Objects have no counterpart here and come out as an invalid QVariant.
    default: return QVariant();
    }
}

Variant Variant::fromQVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType: return Variant();
    case QMetaType::Nullptr: return null();
    case QMetaType::Bool: return Variant(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: return Variant(value.toInt());
    // Unsigned 32-bit values go to the 64-bit kind because the upper half of their range does not
    // fit an int.
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong: return Variant(qint64(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float: return Variant(value.toDouble());
    case QMetaType::QString: return Variant(value.toString());
    case QMetaType::QDate: return Variant(TDateTime::fromQDate(value.toDate()));
    case QMetaType::QTime: return Variant(TDateTime::fromQTime(value.toTime()));
    case QMetaType::QDateTime: return Variant(TDateTime::fromQDateTime(value.toDateTime()));
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        // An empty list gives the bounds 0 and -1, which the constructor accepts as an empty
        // array.
        VarArray a(0, int(list.size()) - 1);
        for (qsizetype i = 0; i < list.size(); ++i)
            a.at(int(i)) = fromQVariant(list[i]);
        return Variant(std::move(a));
    }
    // Other types are carried as their text, which is empty when QVariant cannot convert them to a
    // string.
    default: return Variant(value.toString());
    }
}

// Compares without conversion: Integer 1 and Double 1 are different because their kinds differ.
bool Variant::operator==(const Variant &other) const
{
    if (m_data.index() != other.m_data.index())
        return false;
    // Arrays need their own branch because comparing the shared pointers would only tell whether
    // both sides hold the same array. Bounds must match as well, so equal items at 0..2 and 1..3
    // are unequal; nested arrays are compared by this same operator.
    if (isArray()) {
        const VarArray &a = array(), &b = other.array();
        if (a.dimCount() != b.dimCount())
            return false;
        for (int d = 1; d <= a.dimCount(); ++d) {
            if (a.lowBound(d) != b.lowBound(d) || a.highBound(d) != b.highBound(d))
                return false;
        }
        return a.items() == b.items();
    }
    // Objects are equal here only when both sides point to the same one.
    return m_data == other.m_data;
}

} // namespace kw
