// The script module of variant values: tests and conversions, variant arrays,
// the library's Null-aware conversions both ways, late-bound calls with
// by-reference arguments and copying of automation streams.
#include "scripting/FsFuncUnit.h"

#include "core/kwOleUtils.h"
#include "core/kwVariants.h"
#include "platform/script/SystemLibrary.h"

#include <QBuffer>
#include <QHash>

namespace {

using kw::TDateTime;
using kw::Variant;
using kw::fsfunc::FsDeclaration;
using kw::script::ScriptStream;
using kw::script::vInt;

// Each row holds a script declaration, its category and its help text. The declared name in upper
// case is the key under which handlers() keeps the body, so a new function needs a row here and an
// entry there. Parameter order matters as well: the bodies read arguments by position, so swapping
// two parameters changes what Params(0) and Params(1) mean. Bodies such as ASINTEGER read
// NullValue without asking whether the script passed it, and so count on the default written in
// the declaration.
const FsDeclaration kVariantDeclarations[] = {
    {R"kw(function VarIsEmpty(const V: Variant): Boolean)kw", R"kw(Variants(Dovral))kw", R"kw(Объект-вариант пуст)kw"},
    {R"kw(procedure VarCheckEmpty(const V: Variant))kw", R"kw(Variants(Dovral))kw", R"kw(Проверка объекта-варианта на заполненность)kw"},
    {R"kw(function VarIsNull(const V: Variant): Boolean)kw", R"kw(Variants(Dovral))kw", R"kw(Объект-вариант is NULL)kw"},
    {R"kw(function VarIsClear(const V: Variant): Boolean)kw", R"kw(Variants(Dovral))kw", R"kw(Объект-вариант is clear)kw"},
    {R"kw(function VarIsCustom(const V: Variant): Boolean)kw", R"kw(Variants(Dovral))kw", R"kw(Объект-вариант is custom)kw"},
    {R"kw(function VarIsOrdinal(const V: Variant): Boolean)kw", R"kw(Variants(Dovral))kw", R"kw(Объект-вариант is ordinal)kw"},
    {R"kw(function VarIsFloat(const V: Variant): Boolean)kw", R"kw(Variants(Dovral))kw", R"kw(Объект-вариант is float)kw"},
    {R"kw(function VarIsNumeric(const V: Variant): Boolean)kw", R"kw(Variants(Dovral))kw", R"kw(Объект-вариант is numeric)kw"},
    {R"kw(function VarIsStr(const V: Variant): Boolean)kw", R"kw(Variants(Dovral))kw", R"kw(Объект-вариант is string)kw"},
    {R"kw(function VarToStrDef(const V: Variant; const ADefault: string): string)kw", R"kw(Variants(Dovral))kw", R"kw(Перевести в строку гарантированно, с дефолтом)kw"},
    {R"kw(function VarToWideStr(const V: Variant): WideString)kw", R"kw(Variants(Dovral))kw", R"kw(Перевести в строку гарантированно, с дефолтом)kw"},
    {R"kw(function VarToWideStrDef(const V: Variant; const ADefault: WideString): WideString)kw", R"kw(Variants(Dovral))kw", R"kw(Перевести в строку гарантированно, с дефолтом)kw"},
    {R"kw(function VarToDateTime(const V: Variant): TDateTime)kw", R"kw(Variants(Dovral))kw", R"kw(Перевести в дату и время)kw"},
    {R"kw(function VarFromDateTime(const DateTime: TDateTime): Variant)kw", R"kw(Variants(Dovral))kw", R"kw(Перевести из даты и времени в вариант)kw"},
    {R"kw(function VarInRange(const AValue, AMin, AMax: Variant): Boolean)kw", R"kw(Variants(Dovral))kw", R"kw(Объект из диапазона)kw"},
    {R"kw(function VarEnsureRange(const AValue, AMin, AMax: Variant): Variant)kw", R"kw(Variants(Dovral))kw", R"kw(Вернуть объект с гарантией, что он ид указанного диапазона)kw"},
    {R"kw(function VarSameValue(const A, B: Variant): Boolean)kw", R"kw(Variants(Dovral))kw", R"kw(True, если объекты одинаковы)kw"},
    {R"kw(function VarIsEmptyParam(const V: Variant): Boolean)kw", R"kw(Variants(Dovral))kw", R"kw(Объект является пустым параметром)kw"},
    {R"kw(function VarIsError(const V: Variant): Boolean)kw", R"kw(Variants(Dovral))kw", R"kw(Объект является ошибкой)kw"},
    {R"kw(function VarIsArray(const A: Variant): Boolean)kw", R"kw(Variants(Dovral))kw", R"kw(Объект является массивом)kw"},
    {R"kw(function VarArrayRef(const A: Variant): Variant)kw", R"kw(Variants(Dovral))kw", R"kw(Вернуть ссылку на вариантный массив)kw"},
    {R"kw(function VarArrayDimCount(const A: Variant): Integer)kw", R"kw(Variants(Dovral))kw", R"kw(Вернуть количество размерностей в массиве)kw"},
    {R"kw(function VarArrayLowBound(const A: Variant; Dim: Integer): Integer)kw", R"kw(Variants(Dovral))kw", R"kw(Вернуть значение нижней границы массива)kw"},
    {R"kw(function VarArrayHighBound(const A: Variant; Dim: Integer): Integer)kw", R"kw(Variants(Dovral))kw", R"kw(Вернуть значение верхней границы массива)kw"},
    {R"kw(function VarArrayLock(const A: Variant): Pointer)kw", R"kw(Variants(Dovral))kw", R"kw(Lock a specified variant array)kw"},
    {R"kw(procedure VarArrayUnlock(const A: Variant))kw", R"kw(Variants(Dovral))kw", R"kw(Unlock array)kw"},
    {R"kw(function VarArrayGet(const A: Variant; const Indices: array of Integer): Variant)kw", R"kw(Variants(Dovral))kw", R"kw(Returns a Variant that represents a single value from a multi-dimensional Variant array)kw"},
    {R"kw(procedure VarArrayPut(var A: Variant; const Value: Variant; const Indices: array of Integer))kw", R"kw(Variants(Dovral))kw", R"kw(Sets the value of a single cell in a multi-dimensional Variant array)kw"},
    {R"kw(function VarTypeAsText(const AType: integer): string)kw", R"kw(Variants(Dovral))kw", R"kw(Вернуть тип варианта в виде строки)kw"},
    {R"kw(function Unassigned: Variant)kw", R"kw(Variants(Dovral))kw", R"kw(Unassigned standard constant)kw"},
    {R"kw(function AsInteger(const Value :Variant; NullValue :integer = 0) :Integer)kw", R"kw(Variants(Dovral))kw", R"kw(Вариант - в integer)kw"},
    {R"kw(function AsInt64(const Value :Variant; NullValue :Int64 = 0) :Int64)kw", R"kw(Variants(Dovral))kw", R"kw(Вариант - в int64)kw"},
    {R"kw(function AsFloat(const Value :Variant; NullValue :double = 0) :Double)kw", R"kw(Variants(Dovral))kw", R"kw(Вариант - в float)kw"},
    {R"kw(function AsCurrency(const Value :Variant; NullValue :Currency = 0) :Currency)kw", R"kw(Variants(Dovral))kw", R"kw(Вариант - в currency)kw"},
    {R"kw(function AsDateTime(const Value :Variant; NullValue :TDatetime = 0) :TDateTime)kw", R"kw(Variants(Dovral))kw", R"kw(Вариант - в DateTime)kw"},
    {R"kw(function AsBoolean(const Value :Variant; NullValue :boolean = false): boolean)kw", R"kw(Variants(Dovral))kw", R"kw(Вариант - в boolean)kw"},
    {R"kw(function AsString(const Value :Variant; NullValue :string = '') :string)kw", R"kw(Variants(Dovral))kw", R"kw(Вариант - в string)kw"},
    {R"kw(function AsVarNull_String(const Value:string; TrimValue :boolean = false; NullValue :string = '') :Variant)kw", R"kw(Variants(Dovral))kw", R"kw(String - в Variant, если =NullValue, то NULL)kw"},
    {R"kw(function AsVarNull_Integer(const value :integer; NullValue :integer = 0) :Variant)kw", R"kw(Variants(Dovral))kw", R"kw(Integer - в Variant, если =NullValue, то NULL)kw"},
    {R"kw(function AsVarNull_Int64(const value :int64; NullValue :int64 = 0) :Variant)kw", R"kw(Variants(Dovral))kw", R"kw(Int64 - в Variant, если =NullValue, то NULL)kw"},
    {R"kw(function AsVarNull_DT(const value :tDateTime; NullValue :tdatetime = 0) :Variant)kw", R"kw(Variants(Dovral))kw", R"kw(DateTime - в Variant, если =NullValue, то NULL)kw"},
    {R"kw(function AsVarNull_Double(const value :Double; NullValue :double = 0) :Variant)kw", R"kw(Variants(Dovral))kw", R"kw(Double - в Variant, если =NullValue, то NULL)kw"},
    {R"kw(function AsVarNull_Bool(const value :boolean) :Variant)kw", R"kw(Variants(Dovral))kw", R"kw(Boolean - в Variant, если =false, то NULL)kw"},
    {R"kw(function InvokeOLEMethod(OBJ :Variant; MethodName :string; var Params :array of variant; ByRefParams :array of boolean) :variant)kw", R"kw(Variants(Dovral))kw", R"kw(Запустить метод OLE-объекта с параметрами (возможны Out-параметры))kw"},
    {R"kw(procedure CopyOleStreamToStream(Source :Variant; Destination :TStream))kw", R"kw(Variants(Dovral))kw", R"kw(Скопировать данные из OleStream в TStream)kw"},
};


using Handler = std::function<Variant(TfsMethodHelper &)>;

// Scripts see the failure under the class name EVariantError. Control must not come back from
// here: arrayArg and indices go on to use their value right after the failed test.
[[noreturn]] void variantError(const QString &message)
{
    kw::script::raiseError(message, QStringLiteral("EVariantError"));
}

// Gate for bodies that need a real array: a scalar, Empty or Null raises here and never reaches
// array(). The reference belongs to the variant passed in, so use it no longer than that variant
// lives. Several handlers call this for the check alone and drop the result.
const kw::VarArray &arrayArg(const Variant &v)
{
    if (!v.isArray())
        variantError(QStringLiteral("Значение не является массивом"));
    return v.array();
}

// The items of an open-array argument (a single value counts as one item).
QList<Variant> items(const Variant &v)
{
    QList<Variant> out;
    // The array is walked from its own lower to its upper bound, so bounds 1..3 fill list
    // positions 0, 1 and 2. An array of more than one dimension gives an empty list, just as Empty
    // does.
    if (v.isArray()) {
        const kw::VarArray &a = v.array();
        if (a.dimCount() == 1)
            for (int i = a.lowBound(1); i <= a.highBound(1); ++i)
                out << a.at(i);
    } else if (!v.isEmpty()) {
        // Null is not Empty, so a Null argument comes through as one item whose value is Null.
        out << v;
    }
    return out;
}

std::vector<qint64> indices(const Variant &v)
{
    std::vector<qint64> idx;
    for (const Variant &i : items(v))
        idx.push_back(i.toInt64());
    // Catches an Empty argument and an index array of more than one dimension, since items() gives
    // nothing for them. Past this test idx holds at least one number, and arrayGet and arraySet
    // receive its data pointer together with the count.
    if (idx.empty())
        variantError(QStringLiteral("Не указаны индексы элемента массива"));
    return idx;
}

// Boolean is tested separately and joined to the ordinal types. VARISNUMERIC builds on this
// helper, so True counts as numeric there too.
bool isOrdinalValue(const Variant &v)
{
    return v.isOrdinal() || v.isBoolean();
}

// The stored type decides, not the content: neither the string '1.5' nor an integer is a float
// here.
bool isFloatValue(const Variant &v)
{
    return v.type() == kw::VarType::Double || v.type() == kw::VarType::Currency;
}

// The names of the variant type codes.
QString varTypeText(int code)
{
    static const QHash<int, QString> names = {
        {0x0000, "Empty"},    {0x0001, "Null"},     {0x0002, "Smallint"}, {0x0003, "Integer"}, {0x0004, "Single"},
        {0x0005, "Double"},   {0x0006, "Currency"}, {0x0007, "Date"},     {0x0008, "OleStr"},  {0x0009, "Dispatch"},
        {0x000A, "Error"},    {0x000B, "Boolean"},  {0x000C, "Variant"},  {0x000D, "Unknown"}, {0x000E, "Decimal"},
        {0x0010, "ShortInt"}, {0x0011, "Byte"},     {0x0012, "Word"},     {0x0013, "LongWord"}, {0x0014, "Int64"},
        {0x0015, "UInt64"},   {0x0100, "String"},   {0x0101, "Any"},      {0x0102, "UnicodeString"},
    };
    // The low twelve bits select the type name, and the two tests below add the prefixes. Code
    // 0x2003 has base 0x0003 and gives "Array Integer"; 0x6011 gives "ByRef Array Byte", because
    // the ByRef prefix is put on last and so stands first.
    const int base = code & 0x0FFF;
    // A code missing from the table still gives text, its hexadecimal digits padded to four:
    // 0x0020 becomes "$0020".
    QString text = names.value(base, QStringLiteral("$") + QString::number(base, 16).toUpper().rightJustified(4, u'0'));
    if (code & 0x2000)
        text = QStringLiteral("Array ") + text;
    if (code & 0x4000)
        text = QStringLiteral("ByRef ") + text;
    return text;
}

bool lessOrEqual(const Variant &a, const Variant &b)
{
    // The comparison goes through the engine's own <= operator, so the range functions order
    // values the same way as that operator written in a script.
    return kw::script::toBool(kw::script::binary(kw::script::BinOp::Le, a, b));
}

bool sameValue(const Variant &a, const Variant &b)
{
    // Empty matches Empty alone and Null matches Null alone, so Empty against Null is False. These
    // cases are settled before valuesEqual is called, and the order of the tests matters: once a
    // is known to be a real value, an Empty or Null b can simply be refused. The comparison at the
    // end therefore sees two real values.
    if (a.isEmpty())
        return b.isEmpty();
    if (a.isNull())
        return b.isNull();
    if (b.isEmptyOrNull())
        return false;
    return kw::script::valuesEqual(a, b);
}

// The Null-aware conversions take their NullValue in the target type.
Variant arg(TfsMethodHelper &h, int i)
{
    // Returned by value, so the conversions work on their own Variant and not on the parameter
    // held by the helper.
    return h.Params(i);
}

const QHash<QString, Handler> &handlers()
{
    // Built once, on the first call, and then shared by all scripts; the bodies keep no state and
    // take everything from the helper. Lookup is by exact text, so a key must be in upper case
    // like its neighbours. Each body returns a Variant, and those standing for procedures return
    // an Empty one.
    static const QHash<QString, Handler> table = [] {
        QHash<QString, Handler> t;
        t.insert("VARISEMPTY", [](TfsMethodHelper &h) { return Variant(h.Params(0).isEmpty()); });
        t.insert("VARCHECKEMPTY", [](TfsMethodHelper &h) {
            // Null passes this check, because only Empty raises.
            if (h.Params(0).isEmpty())
                variantError(QStringLiteral("Значение варианта не задано"));
            return Variant();
        });
        t.insert("VARISNULL", [](TfsMethodHelper &h) { return Variant(h.Params(0).isNull()); });
        t.insert("VARISCLEAR", [](TfsMethodHelper &h) { return Variant(h.Params(0).isEmpty()); });
        t.insert("VARISCUSTOM", [](TfsMethodHelper &) { return Variant(false); });
        t.insert("VARISORDINAL", [](TfsMethodHelper &h) { return Variant(isOrdinalValue(h.Params(0))); });
        t.insert("VARISFLOAT", [](TfsMethodHelper &h) { return Variant(isFloatValue(h.Params(0))); });
        t.insert("VARISNUMERIC", [](TfsMethodHelper &h) {
            return Variant(isOrdinalValue(h.Params(0)) || isFloatValue(h.Params(0)));
        });
        t.insert("VARISSTR", [](TfsMethodHelper &h) { return Variant(h.Params(0).isString()); });
        // The default replaces Null but not Empty: with default 'x', Null gives 'x' while Empty
        // gives an empty string. A default that is itself Empty or Null also ends as an empty
        // string, so toStr is not called on either. The string and WideString variants share this
        // one body.
        auto strDef = [](TfsMethodHelper &h) {
            const Variant &v = h.Params(0);
            if (v.isNull())
                return Variant(h.Params(1).isEmptyOrNull() ? QString() : kw::script::toStr(h.Params(1)));
            return Variant(v.isEmpty() ? QString() : kw::script::toStr(v));
        };
        t.insert("VARTOSTRDEF", strDef);
        t.insert("VARTOWIDESTRDEF", strDef);
        // Having no default to fall back on, this one treats Empty and Null alike and gives an
        // empty string for both.
        t.insert("VARTOWIDESTR", [](TfsMethodHelper &h) {
            const Variant &v = h.Params(0);
            return Variant(v.isEmptyOrNull() ? QString() : kw::script::toStr(v));
        });
        t.insert("VARTODATETIME", [](TfsMethodHelper &h) { return Variant(h.Params(0).toDateTime()); });
        // The number is wrapped in TDateTime first, so the variant is built from a date and not
        // from a bare double.
        t.insert("VARFROMDATETIME", [](TfsMethodHelper &h) { return Variant(TDateTime(h.asFloat(0))); });
        // Both bounds belong to the range: for 5 in 1..5 the tests are 1 <= 5 and 5 <= 5, which
        // gives True.
        t.insert("VARINRANGE", [](TfsMethodHelper &h) {
            return Variant(lessOrEqual(h.Params(1), h.Params(0)) && lessOrEqual(h.Params(0), h.Params(2)));
        });
        // The lower bound is tested first and wins if the bounds are reversed: value 3 with
        // minimum 5 and maximum 1 returns 5. In the usual case, 7 in 1..5 passes the first test,
        // fails 7 <= 5 and returns 5. The result is one of the three arguments as passed, so it
        // keeps that argument's type.
        t.insert("VARENSURERANGE", [](TfsMethodHelper &h) {
            if (!lessOrEqual(h.Params(1), h.Params(0)))
                return h.Params(1);
            if (!lessOrEqual(h.Params(0), h.Params(2)))
                return h.Params(2);
            return h.Params(0);
        });
        t.insert("VARSAMEVALUE", [](TfsMethodHelper &h) { return Variant(sameValue(h.Params(0), h.Params(1))); });
        t.insert("VARISEMPTYPARAM", [](TfsMethodHelper &) { return Variant(false); });
        t.insert("VARISERROR", [](TfsMethodHelper &) { return Variant(false); });
        t.insert("VARISARRAY", [](TfsMethodHelper &h) { return Variant(h.Params(0).isArray()); });
        t.insert("VARARRAYREF", [](TfsMethodHelper &h) {
            arrayArg(h.Params(0));
            return h.Params(0);
        });
        // A value that is not an array has 0 dimensions here and raises no error, so scripts can
        // use this as a probe. The two bound functions below do raise for such a value.
        t.insert("VARARRAYDIMCOUNT", [](TfsMethodHelper &h) {
            return vInt(h.Params(0).isArray() ? h.Params(0).array().dimCount() : 0);
        });
        t.insert("VARARRAYLOWBOUND", [](TfsMethodHelper &h) { return vInt(arrayArg(h.Params(0)).lowBound(int(h.asInt(1)))); });
        t.insert("VARARRAYHIGHBOUND", [](TfsMethodHelper &h) { return vInt(arrayArg(h.Params(0)).highBound(int(h.asInt(1)))); });
        // No data address reaches a script: the lock gives a token that only pairs
        // with VarArrayUnlock.
        t.insert("VARARRAYLOCK", [](TfsMethodHelper &h) {
            arrayArg(h.Params(0));
            return vInt(1);
        });
        // The lock records nothing, so there is nothing to release; the argument is still checked,
        // and a value that is not an array raises as it does for the lock.
        t.insert("VARARRAYUNLOCK", [](TfsMethodHelper &h) {
            arrayArg(h.Params(0));
            return Variant();
        });
        t.insert("VARARRAYGET", [](TfsMethodHelper &h) {
            // Checked before the indices are read, so a wrong first argument is reported as such
            // even when the indices are missing too.
            arrayArg(h.Params(0));
            const std::vector<qint64> idx = indices(h.Params(1));
            return kw::script::arrayGet(h.Params(0), idx.data(), int(idx.size()));
        });
        t.insert("VARARRAYPUT", [](TfsMethodHelper &h) {
            // A is a var parameter, so the work is done on a local variant that SetParam hands
            // back at the end. If the array check or the index check raises, SetParam is not
            // reached. Note the positions: the declaration puts Value second and Indices third,
            // hence Params(1) for the value and Params(2) for the indices.
            Variant a = h.Params(0);
            arrayArg(a);
            const std::vector<qint64> idx = indices(h.Params(2));
            kw::script::arraySet(a, idx.data(), int(idx.size()), h.Params(1));
            h.SetParam(0, a);
            return Variant();
        });
        t.insert("VARTYPEASTEXT", [](TfsMethodHelper &h) { return Variant(varTypeText(int(h.asInt(0)))); });
        t.insert("UNASSIGNED", [](TfsMethodHelper &) { return Variant(); });
        // The second argument goes through the same conversion as the first, which brings
        // NullValue to the target type before it is used. The other As... conversions below follow
        // this pattern, each with its own type.
        t.insert("ASINTEGER", [](TfsMethodHelper &h) { return vInt(AsInteger(arg(h, 0), AsInteger(arg(h, 1)))); });
        t.insert("ASINT64", [](TfsMethodHelper &h) { return Variant(AsInt64(arg(h, 0), AsInt64(arg(h, 1)))); });
        t.insert("ASFLOAT", [](TfsMethodHelper &h) { return Variant(AsFloat(arg(h, 0), AsFloat(arg(h, 1)))); });
        t.insert("ASCURRENCY", [](TfsMethodHelper &h) { return Variant(AsCurrency(arg(h, 0), AsCurrency(arg(h, 1)))); });
        t.insert("ASDATETIME", [](TfsMethodHelper &h) { return Variant(AsDateTime(arg(h, 0), AsDateTime(arg(h, 1)))); });
        t.insert("ASBOOLEAN", [](TfsMethodHelper &h) { return Variant(AsBoolean(arg(h, 0), AsBoolean(arg(h, 1)))); });
        t.insert("ASSTRING", [](TfsMethodHelper &h) { return Variant(AsString(arg(h, 0), AsString(arg(h, 1)))); });
        // Arguments follow the declaration: the value, then the trim flag, then the string that
        // stands for Null. Each is converted to its declared type before the call.
        t.insert("ASVARNULL_STRING", [](TfsMethodHelper &h) {
            return AsVarNull_String(AsString(arg(h, 0)), AsBoolean(arg(h, 1)), AsString(arg(h, 2)));
        });
        t.insert("ASVARNULL_INTEGER", [](TfsMethodHelper &h) { return AsVarNull_Integer(AsInteger(arg(h, 0)), AsInteger(arg(h, 1))); });
        t.insert("ASVARNULL_INT64", [](TfsMethodHelper &h) { return AsVarNull_Int64(AsInt64(arg(h, 0)), AsInt64(arg(h, 1))); });
        t.insert("ASVARNULL_DT", [](TfsMethodHelper &h) { return AsVarNull_DT(AsDateTime(arg(h, 0)), AsDateTime(arg(h, 1))); });
        t.insert("ASVARNULL_DOUBLE", [](TfsMethodHelper &h) { return AsVarNull_Double(AsFloat(arg(h, 0)), AsFloat(arg(h, 1))); });
        t.insert("ASVARNULL_BOOL", [](TfsMethodHelper &h) { return AsVarNull_Bool(AsBoolean(arg(h, 0))); });
        t.insert("INVOKEOLEMETHOD", [](TfsMethodHelper &h) {
            const Variant &given = h.Params(2);
            // The open array is flattened into a list, because the call takes its arguments and
            // by-reference flags as two parallel lists. A single value given in place of an array
            // becomes a list of one.
            QList<Variant> params = items(given);
            QList<bool> byRef;
            bool any = false;
            for (const Variant &f : items(h.Params(3))) {
                // Flags need not be Boolean: any other type counts as set when it converts to a
                // nonzero integer, so 1 marks a by-reference argument.
                const bool on = f.isBoolean() ? f.booleanValue() : AsInt64(f) != 0;
                byRef << on;
                any = any || on;
            }
            // params is passed as a variable and read again afterwards, since values returned
            // through by-reference arguments come back in it.
            const Variant result = InvokeOLEMethod(h.Params(0), h.asString(1), params, byRef);
            // With no flag set, the script's own array is left as it was. With at least one set,
            // the whole array is rebuilt from params, including the elements that were not
            // flagged.
            if (any) {
                // The new array keeps the lower bound the script used. Three arguments in an array
                // starting at 1 give bounds 1..3, and list position 0 goes to element 1. A single
                // value that was not an array comes back as an array with bounds 0..0.
                const int low = given.isArray() && given.array().dimCount() == 1 ? given.array().lowBound(1) : 0;
                kw::VarArray back(low, low + int(params.size()) - 1);
                for (qsizetype i = 0; i < params.size(); ++i)
                    back.at(low + int(i)) = params[i];
                h.SetParam(2, Variant(std::move(back)));
            }
            return result;
        });
        t.insert("COPYOLESTREAMTOSTREAM", [](TfsMethodHelper &h) {
            ScriptStream *out = h.asObject<ScriptStream>(1);
            if (!out)
                kw::script::raiseError(QStringLiteral("Поток не указан"), QStringLiteral("EStreamError"));
            // The copy is collected in memory because CopyOleStreamToStream is handed a Qt device,
            // which the script stream is not used as here. The script stream is written once,
            // after the copy is done, so an exception during the copy leaves it untouched. The
            // buffer must be open before the call, as a closed QBuffer accepts no data.
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            CopyOleStreamToStream(h.Params(0), buffer);
            out->write(bytes);
            return Variant();
        });
        return t;
    }();
    return table;
}

Variant callVariants(kw::VariantObject *, TfsClassVariable *ClassType, const QString &MethodName, TfsMethodHelper &Caller)
{
    // These are global functions, so a call made on a class is not for this handler and gets an
    // Empty result.
    if (ClassType)
        return {};
    const auto it = handlers().constFind(MethodName);
    // A name without an entry gives Empty and no error. A misspelled key in handlers() therefore
    // shows up as a function that silently returns nothing.
    return it == handlers().constEnd() ? Variant() : it.value()(Caller);
}

// Constructing the module is what registers the functions: the constructor walks the declaration
// table and binds each row to the same callback, which later tells them apart by name. The
// callback is a free function and uses nothing of this object. Texts go through fromUtf8 because
// the descriptions contain Cyrillic.
class TcallmethodclassVariants : public TfsRTTIModule
{
public:
    explicit TcallmethodclassVariants(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        const TfsCallMethodNewEvent call(&callVariants);
        for (const FsDeclaration &d : kVariantDeclarations)
            AScript->AddMethod(QString::fromUtf8(d.declaration), call, QString::fromUtf8(d.category),
                               QString::fromUtf8(d.description));
    }
};

}  // namespace

// The script must be valid at this point, because the constructor adds the methods to it straight
// away. The caller owns the returned module.
std::unique_ptr<TfsRTTIModule> CreateVariantFunctionsModule(TfsScript *script)
{
    return std::make_unique<TcallmethodclassVariants>(script);
}
