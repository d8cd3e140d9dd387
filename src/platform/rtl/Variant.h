#pragma once

// Variant: the dynamically typed value that fields, script values, automation
// arguments and optional settings travel in.
//
// - Unassigned (a default-constructed Variant) and Null (Variant::null()) are
//   different: Unassigned converts silently to 0, "" or false; Null is "no value" and
//   converting it to a number, string, date or Boolean throws EVariantError.
// - Scalar kinds: 32-bit and 64-bit integers, double, Currency, Boolean, string,
//   TDateTime. type() gives the kind with the classic variant type codes, so values
//   that scripts see (VarType) are the familiar numbers.
// - Variant arrays of one or two dimensions with any bounds, whose elements are
//   variants (VarArray). They have value semantics: copying a Variant copies the array
//   (lazily, on the first write through either copy).
// - Object references: a std::shared_ptr to a VariantObject (script objects,
//   automation objects, datasets handed to scripts...).
//
// The to...() conversions follow the classic variant casting rules:
//   Unassigned -> 0 / "" / false / date 0;  Null -> EVariantError;
//   Boolean -> -1 (true) or 0 as a number, "True"/"False" as a string;
//   double -> integer by rounding to the nearest, a tie to even;
//   string -> integer: an integer text, else a number text rounded, else
//     "True"/"False"; string -> double: a number text in the process-wide settings;
//     string -> date: a date/time text in the process-wide settings;
//   number -> string: shortest form with up to 15 significant digits and the decimal
//     separator of the process-wide settings; date -> string: short date format plus
//     long time format, each omitted when zero;
//   arrays and objects convert to nothing else (EVariantError), overflow throws too.

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"

#include <QList>
#include <QVariant>
#include <QString>
#include <concepts>
#include <memory>
#include <new>
#include <type_traits>
#include <variant>

namespace kw {

class Variant;

// The classic variant type codes (subset used by the system).
enum class VarType : int {
    Empty = 0x0000,    // Unassigned
    Null = 0x0001,
    Integer = 0x0003,  // 32-bit
    Double = 0x0005,
    Currency = 0x0006,
    Date = 0x0007,
    Dispatch = 0x0009, // object reference
    Boolean = 0x000B,
    Variant = 0x000C,  // element type of variant arrays
    Int64 = 0x0014,
    UString = 0x0102,  // string
    Array = 0x2000,    // flag; arrays report Array | Variant
};

// Base of every object a Variant can carry. The class name is what scripts and error
// messages show.
class VariantObject
{
public:
    virtual ~VariantObject();
    virtual QString className() const = 0;

    // Kept by the script engine (platform/script): whether a script freed the object
    // (every later use is refused), and the class record the object has in the engine
    // object that last asked (by that engine's serial number), so that member calls do
    // not look the class up by name each time.
    struct ScriptMarks
    {
        bool freed = false;
        quint64 engine = 0;
        const void *classRecord = nullptr;
    };
    mutable ScriptMarks scriptMarks;
};

class VarArray;

class Variant
{
public:
    Variant() = default; // Unassigned
    static Variant null();

    Variant(bool v) : m_data(v) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Variant(T v)
    {
        if constexpr (sizeof(T) < 4 || (sizeof(T) == 4 && std::is_signed_v<T>))
            m_data = qint32(v);
        else
            m_data = qint64(v);
    }
    Variant(double v) : m_data(v) {}
    Variant(Currency v) : m_data(v) {}
    Variant(TDateTime v) : m_data(v) {}
    Variant(const QString &v) : m_data(v) {}
    Variant(const char *utf8) : m_data(QString::fromUtf8(utf8)) {}
    Variant(const char16_t *v) : m_data(QString::fromUtf16(v)) {}
    Variant(VarArray v);
    Variant(std::shared_ptr<VariantObject> v)
    {
        if (v)
            m_data = std::move(v);
        else
            m_data = NullTag{};
    }

    VarType type() const;
    bool isEmpty() const { return m_data.index() == 0; } // Unassigned
    bool isNull() const { return std::holds_alternative<NullTag>(m_data); }
    bool isEmptyOrNull() const { return isEmpty() || isNull(); }
    bool isArray() const { return std::holds_alternative<ArrayPtr>(m_data); }
    bool isObject() const { return std::holds_alternative<ObjectPtr>(m_data); }
    bool isString() const { return std::holds_alternative<QString>(m_data); }
    // Integer, Int64, Double or Currency.
    bool isNumeric() const;
    // Integer or Int64.
    bool isOrdinal() const;
    // Inline checks for interpreters' hot paths: exactly a 32-bit integer / a Boolean,
    // and their values (only valid after the check).
    bool isInt32() const { return std::holds_alternative<qint32>(m_data); }
    qint32 int32Value() const { return *std::get_if<qint32>(&m_data); }
    bool isBoolean() const { return std::holds_alternative<bool>(m_data); }
    bool booleanValue() const { return *std::get_if<bool>(&m_data); }
    bool isDouble() const { return std::holds_alternative<double>(m_data); }
    double doubleValue() const { return *std::get_if<double>(&m_data); }
    // Whether the value may own memory (a string, an array or an object). Values of the
    // other kinds are written over in place, without a call to destroy them first.
    [[gnu::always_inline]] bool ownsMemory() const
    {
        const unsigned owning =
            (1u << kindIndex<QString>()) | (1u << kindIndex<ArrayPtr>()) | (1u << kindIndex<ObjectPtr>());
        return (owning >> (m_data.index() & 31u)) & 1u;   // a valueless variant (npos) owns nothing
    }
    // (The setters are forced inline: interpreters call them in their largest functions,
    // where the compiler would otherwise keep them out of line.)
    [[gnu::always_inline]] void setInt32(qint32 v)
    {
        if (!ownsMemory()) [[likely]]
            new (&m_data) Data(std::in_place_type<qint32>, v);
        else
            replaceOwned(Variant(v));
    }
    [[gnu::always_inline]] void setDouble(double v)
    {
        if (!ownsMemory()) [[likely]]
            new (&m_data) Data(std::in_place_type<double>, v);
        else
            replaceOwned(Variant(v));
    }
    // Makes the value Unassigned.
    [[gnu::always_inline]] void clear()
    {
        if (!ownsMemory()) [[likely]]
            new (&m_data) Data();
        else
            replaceOwned(Variant());
    }
    // The string in place (nullptr for other kinds): appending to it changes this value
    // without a copy of the text when the text is not shared.
    QString *stringRef() { return std::get_if<QString>(&m_data); }
    const QString *stringPtr() const { return std::get_if<QString>(&m_data); }

    // Conversions by the rules above; they throw EVariantError when impossible.
    int toInt() const;
    qint64 toInt64() const;
    double toDouble() const;
    Currency toCurrency() const;
    bool toBool() const;
    QString toString() const;
    TDateTime toDateTime() const;

    // Array access; throws EVariantError for a non-array. arrayRef() makes this
    // Variant's array its own before it is changed.
    const VarArray &array() const;
    VarArray &arrayRef();
    // The array in place (nullptr for other kinds), for interpreters' hot paths; it may be
    // shared with copies of this value, so it is only read through this pointer.
    const VarArray *arrayPtr() const
    {
        const auto *p = std::get_if<ArrayPtr>(&m_data);
        return p ? p->get() : nullptr;
    }
    // The same, made this value's own first (as arrayRef) so that it can be changed.
    VarArray *ownArrayPtr()
    {
        auto *p = std::get_if<ArrayPtr>(&m_data);
        if (!p)
            return nullptr;
        if (p->use_count() > 1) [[unlikely]]
            unshareArray();
        return p->get();
    }
    // The object, or nullptr for any other kind.
    std::shared_ptr<VariantObject> object() const;

    // Qt forms, for models and widgets. To QVariant: Unassigned -> invalid, Null -> a null
    // QVariant (std::nullptr_t), Currency -> double, Date -> local QDateTime (invalid for
    // 0), arrays -> QVariantList (rows of a two-dimensional array as inner lists),
    // objects -> invalid. From QVariant: invalid -> Unassigned, std::nullptr_t -> Null,
    // integers, doubles, Booleans and strings by kind, QDate/QTime/QDateTime -> Date,
    // lists -> one-dimensional arrays from 0, anything else as its string form.
    QVariant toQVariant() const;
    static Variant fromQVariant(const QVariant &value);

    // The name of the kind for messages: "Empty", "Null", "Integer", "Int64",
    // "Double", "Currency", "Date", "Boolean", "String", "Array", or the object's
    // class name.
    QString typeName() const;

    // Same kind and same value (no conversion); arrays compare element by element,
    // objects by identity.
    bool operator==(const Variant &other) const;

private:
    struct NullTag
    {
        bool operator==(const NullTag &) const = default;
    };
    using ArrayPtr = std::shared_ptr<VarArray>;
    using ObjectPtr = std::shared_ptr<VariantObject>;

    [[noreturn]] void castError(const char *target) const;
    void unshareArray();
    // this = v, for a value that owns memory (kept out of the inline setters)
    void replaceOwned(Variant &&v);

    using Data = std::variant<std::monostate, NullTag, qint32, qint64, double, Currency, bool, QString, TDateTime,
                              ArrayPtr, ObjectPtr>;
    // position of kind T among the alternatives of Data
    template <class T, size_t I = 0>
    static constexpr size_t kindIndex()
    {
        if constexpr (std::is_same_v<std::variant_alternative_t<I, Data>, T>)
            return I;
        else
            return kindIndex<T, I + 1>();
    }
    static_assert(std::is_trivially_destructible_v<Currency> && std::is_trivially_destructible_v<TDateTime>,
                  "kinds other than strings, arrays and objects are written over without a destructor");

    Data m_data;
};

// A variant array of one or two dimensions. Elements start Unassigned.
class VarArray
{
public:
    VarArray() = default;
    VarArray(int lowBound, int highBound);
    VarArray(int lowBound1, int highBound1, int lowBound2, int highBound2);

    int dimCount() const { return m_dims; }
    // dim is 1-based; out-of-range dims throw EVariantError.
    int lowBound(int dim = 1) const;
    int highBound(int dim = 1) const;
    // Number of elements of all dimensions together.
    qsizetype size() const { return m_items.size(); }

    // Checked element access; a bad index or the wrong number of indices throws
    // EVariantError ("Индекс массива вне диапазона").
    const Variant &at(int index) const { return m_items.at(offset(index)); }
    Variant &at(int index) { return m_items[offset(index)]; }
    const Variant &at(int index1, int index2) const { return m_items.at(offset(index1, index2)); }
    Variant &at(int index1, int index2) { return m_items[offset(index1, index2)]; }

    // Changes the high bound of the last dimension, keeping the elements that remain.
    void redim(int highBound);

    // The elements in storage order (first index fastest).
    const QList<Variant> &items() const { return m_items; }

private:
    qsizetype offset(int index) const
    {
        if (m_dims != 1 || index < m_low[0] || index > m_high[0]) [[unlikely]]
            outOfRange();
        return qsizetype(index) - m_low[0];
    }
    qsizetype offset(int index1, int index2) const
    {
        if (m_dims != 2 || index1 < m_low[0] || index1 > m_high[0] || index2 < m_low[1] || index2 > m_high[1])
            [[unlikely]] outOfRange();
        const qsizetype len1 = qsizetype(m_high[0]) - m_low[0] + 1;
        return (qsizetype(index1) - m_low[0]) + (qsizetype(index2) - m_low[1]) * len1;
    }
    [[noreturn]] static void outOfRange();

    int m_dims = 0;
    int m_low[2] = {0, 0};
    int m_high[2] = {-1, -1};
    QList<Variant> m_items;
};

} // namespace kw
