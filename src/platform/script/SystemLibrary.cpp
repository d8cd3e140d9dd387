/*
 * Gives scripts their built-in routines and classes, and holds the code behind the string lists,
 * streams, Format and the tick counter. fillSystemLibrary() registers the general set and
 * fillBasicLibrary() a separate set of Basic-style functions. A routine is a lambda that reads its
 * arguments through TfsMethodHelper, returns a Value and writes var parameters back with
 * SetParam(). The class constructors here create objects through construct() and enter them in the
 * handle table, and freeScriptObject() ends them. Errors detected here are raised as ScriptError
 * with a class name scripts know, so they can be handled in the script.
 */
#include "platform/script/SystemLibrary.h"
#include "platform/os/WriteFiles.h"
#include "platform/script/ScriptFormsModule.h"

#include "platform/script/DataSetClasses.h"

#include "platform/rtl/CodePages.h"
#include "platform/rtl/DelimitedText.h"
#include "platform/rtl/Format.h"

#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <QElapsedTimer>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <optional>

namespace kw::script {

namespace {

// The conversion, text, date, format and maths routines work on their arguments alone
// (none of them reaches the running script); the others may.
bool argumentsOnlyCategory(const char *cat)
{
    // The category text given to fn() decides a flag and is more than a label. A routine that
    // calls h.Script() must therefore be registered under a category outside this list.
    for (const char *c : {"ctConv", "ctString", "ctDate", "ctFormat", "ctMath"})
        if (std::strcmp(cat, c) == 0)
            return true;
    // A category not listed is taken as one that may reach the running script, which is the
    // cautious answer for new ones.
    return false;
}

// Registers a global routine from a lambda that needs the call helper alone; the instance, class
// and member name of the full call-back are dropped. The declaration text carries the parameter
// types and defaults, so the argument numbers used in the lambda must follow it, counting from 0.
template <class F>
void fn(TfsScript &s, const char *decl, const char *cat, F f)
{
    TfsMember *m = s.AddMethod(QString::fromUtf8(decl),
                               TfsCallMethodNewEvent([f = std::move(f)](kw::VariantObject *, TfsClassVariable *,
                                                                        const QString &, TfsMethodHelper &h) -> Value {
                                   return f(h);
                               }),
                               QString::fromLatin1(cat), QString());
    m->argumentsOnly = argumentsOnlyCategory(cat);
}

[[noreturn]] void convertError(const QString &msg)
{
    throw ScriptError(msg, QStringLiteral("EConvertError"));
}

// Reads a whole number over the full 64-bit range and raises EConvertError for anything else. Each
// caller decides how wide the returned Value is.
qint64 strToInt(const QString &s)
{
    qint64 v = 0;
    if (!kw::tryStrToInt64(s, v))
        convertError(QStringLiteral("'%1' не является целым числом").arg(s));
    return v;
}

double strToFloat(const QString &s)
{
    double v = 0;
    if (kw::tryStrToFloat(s, v))
        return v;
    // a point is accepted as well as the settings' separator
    QString t = s.trimmed();
    bool ok = false;
    v = t.toDouble(&ok);
    if (!ok)
        convertError(QStringLiteral("'%1' не является числом").arg(s));
    return v;
}

Value lengthOf(const Value &v)
{
    // An array counts the elements of its first dimension: bounds 2 to 5 give 4. One without
    // dimensions has no bounds to ask for, so it is answered as 0 directly.
    if (v.isArray()) {
        const kw::VarArray &a = v.array();
        return vInt(a.dimCount() == 0 ? 0 : a.highBound(1) - a.lowBound(1) + 1);
    }
    if (v.isEmptyOrNull())
        return Value(qint32(0));
    // Other values are measured by their text, so the number 12345 has length 5.
    return vInt(toStr(v).size());
}

QString copyStr(const QString &s, qint64 index, qint64 count)
{
    // A start before the text moves to the first character and the count is not reduced: index -2
    // with count 3 on "abcdef" gives "abc".
    if (index < 1)
        index = 1;
    if (index > s.size() || count <= 0)
        return QString();
    // The count is cut to what is left, which also brings it into the range of qsizetype: index 5
    // with count 10 on "abcdef" takes 6 - 5 + 1 = 2 characters, "ef".
    return s.mid(qsizetype(index - 1), qsizetype(std::min<qint64>(count, s.size() - index + 1)));
}

std::vector<Value> argList(const Value &v)
{
    std::vector<Value> out;
    // An array is spread into its items and a single value becomes a list of one. Unassigned means
    // no arguments, while Null is kept as an argument.
    if (v.isArray()) {
        for (const Value &x : v.array().items())
            out.push_back(x);
    } else if (!v.isEmpty()) {
        out.push_back(v);
    }
    return out;
}

ScriptStringList *strings(kw::VariantObject *o)
{
    // a list of this very class (most of them) without a search through the class tree
    if (o && typeid(*o) == typeid(ScriptStringList))
        return static_cast<ScriptStringList *>(o);
    // Classes derived from the list class, and objects of any other class, are left to the general
    // cast. The typeid test above needs its null check, because typeid on a null object throws.
    return fsCast<ScriptStringList>(o);
}

[[noreturn]] void listIndexError(qint64 i)
{
    throw ScriptError(QStringLiteral("Индекс списка вне диапазона (%1)").arg(i), QStringLiteral("EStringListError"));
}

// Accepts 0 up to the number of items less one. The index arrives in 64 bits and is compared
// before any caller narrows it, so a huge number cannot wrap into a valid position.
void checkIndex(const ScriptStringList *l, qint64 i)
{
    if (i < 0 || i >= l->items.size())
        listIndexError(i);
}

// Guards the instance of a member call: a call on nil raises a script error here before anything
// reads through the pointer.
kw::VariantObject *self(kw::VariantObject *inst)
{
    if (!inst)
        raiseNilObject();
    return inst;
}

std::shared_ptr<kw::VariantObject> construct(TfsMethodHelper &h, TfsClassVariable *fallback)
{
    // ConstructedClass is the class the script named and may be a descendant of the one whose
    // constructor is running. Without it the class that registered the constructor is used.
    TfsClassVariable *k = h.ConstructedClass ? h.ConstructedClass : fallback;
    // Climbs from the wanted class to the nearest ancestor with a factory, so a class may be
    // registered without one. TPersistent, for example, is built by the factory of TObject.
    for (TfsClassVariable *c = k; c; c = c->Parent)
        if (c->Factory) {
            auto o = c->Factory();
            // An inherited factory gives the object the name of the ancestor. It is renamed so
            // that ClassName answers with the class that was asked for; with the class's own
            // factory the name is left alone.
            if (auto *b = dynamic_cast<ScriptObjectBase *>(o.get()); b && k && c != k)
                b->setClassName(k->Name);
            return o;
        }
    return std::make_shared<ScriptObjectBase>(k ? k->Name : QStringLiteral("TObject"));
}

// Succ and Pred: the next or previous character, ordinal or Boolean.
Value ordinalStep(const Value &v, int step)
{
    // Characters are texts of exactly one UTF-16 unit: Succ of "a" is "b". The step must stay
    // within 0 to 65535, so Pred of character 0 raises instead of wrapping.
    if (v.isString()) {
        const QString t = v.toString();
        if (t.size() != 1)
            throw ScriptError(QStringLiteral("Ordinal type required"), QStringLiteral("EConvertError"));
        const int code = t.at(0).unicode() + step;
        if (code < 0 || code > 0xFFFF)
            throw ScriptError(QStringLiteral("Значение вне диапазона"), QStringLiteral("ERangeError"));
        return Value(QString(QChar(char16_t(code))));
    }
    // Booleans have just two places: Succ(False) is True, while Succ(True) and Pred(False) raise a
    // range error.
    if (v.isBoolean()) {
        const int next = (v.booleanValue() ? 1 : 0) + step;
        if (next < 0 || next > 1)
            throw ScriptError(QStringLiteral("Значение вне диапазона"), QStringLiteral("ERangeError"));
        return Value(next == 1);
    }
    // Unassigned is let through and counts as 0. Reals are refused, since they have no next value.
    if (!v.isOrdinal() && !v.isEmpty())
        throw ScriptError(QStringLiteral("Ordinal type required"), QStringLiteral("EConvertError"));
    // Going through binary() lets the type widen: Succ(2147483647) gives 2147483648 as a 64-bit
    // value.
    return binary(BinOp::Add, v.isEmpty() ? Value(qint32(0)) : v, Value(qint32(step)));
}

// Member call-back from a lambda table keyed by upper-case name.
template <class F>
TfsCallMethodNewEvent method(F f)
{
    // The class and the member name are not passed on. Handlers that must tell a read from an
    // assignment by the ".SET" ending of the name are therefore registered without this adapter.
    return [f = std::move(f)](kw::VariantObject *inst, TfsClassVariable *, const QString &, TfsMethodHelper &h) -> Value {
        return f(inst, h);
    };
}

void fillFunctions(TfsScript &s)
{
    // constants
    s.AddConst(QStringLiteral("True"), QStringLiteral("Boolean"), Value(true));
    s.AddConst(QStringLiteral("False"), QStringLiteral("Boolean"), Value(false));
    s.AddConst(QStringLiteral("MaxInt"), QStringLiteral("Integer"), Value(qint32(2147483647)));
    s.AddConst(QStringLiteral("fsCRLF"), QStringLiteral("String"), Value(QStringLiteral("\r\n")));
    static const struct { const char *n; int v; } varTypes[] = {
        {"varEmpty", 0}, {"varNull", 1}, {"varSmallint", 2}, {"varInteger", 3}, {"varSingle", 4},
        {"varDouble", 5}, {"varCurrency", 6}, {"varDate", 7}, {"varOleStr", 8}, {"varDispatch", 9},
        {"varError", 10}, {"varBoolean", 11}, {"varVariant", 12}, {"varUnknown", 13}, {"varShortInt", 16},
        {"varByte", 17}, {"varWord", 18}, {"varLongWord", 19}, {"varInt64", 20}, {"varString", 256},
        {"varUString", 258}, {"varTypeMask", 0xFFF}, {"varArray", 0x2000}, {"varByRef", 0x4000}};
    for (const auto &v : varTypes)
        s.AddConst(QString::fromLatin1(v.n), QStringLiteral("Integer"), Value(qint32(v.v)));
    static const struct { const char *n; int v; } fileModes[] = {
        {"fmCreate", 0xFF00}, {"fmOpenRead", 0}, {"fmOpenWrite", 1}, {"fmOpenReadWrite", 2},
        {"fmShareCompat", 0}, {"fmShareExclusive", 0x10}, {"fmShareDenyWrite", 0x20},
        {"fmShareDenyRead", 0x30}, {"fmShareDenyNone", 0x40},
        {"soFromBeginning", 0}, {"soFromCurrent", 1}, {"soFromEnd", 2}};
    for (const auto &v : fileModes)
        s.AddConst(QString::fromLatin1(v.n), QStringLiteral("Integer"), Value(qint32(v.v)));
    // The order of the names matters: StringReplace tests bit value 1 for the first flag and 2 for
    // the second.
    s.AddEnumSet(QStringLiteral("TReplaceFlags"), QStringLiteral("rfReplaceAll, rfIgnoreCase"));
    // The order must agree with the numbers ScriptStringList tests: 0 returns the index of the
    // line already there, 1 accepts a second one and 2 raises.
    s.AddEnum(QStringLiteral("TDuplicates"), QStringLiteral("dupIgnore, dupAccept, dupError"));
    s.AddType(QStringLiteral("DWORD"), TypeKind::Cardinal);
    s.AddType(QStringLiteral("LONGWORD"), TypeKind::Cardinal);

    // conversion
    fn(s, "function IntToStr(i: Int64): String", "ctConv", [](TfsMethodHelper &h) {
        return vText(kw::intToStr(h.asInt(0)));
    });
    fn(s, "function IntToHex(Value: Int64; Digits: Integer): String", "ctConv", [](TfsMethodHelper &h) {
        // The unsigned cast writes a negative number as its 64-bit pattern, so -1 gives sixteen F.
        // Digits is a minimum: 255 with 4 gives "00FF", while 4660 with 2 still gives "1234".
        return Value(QString::number(quint64(h.asInt(0)), 16).toUpper().rightJustified(int(h.asInt(1)), QLatin1Char('0')));
    });
    fn(s, "function StrToInt(const s: String): Integer", "ctConv", [](TfsMethodHelper &h) {
        // vInt() keeps a number beyond 32 bits as a 64-bit value, so "3000000000" is neither cut
        // nor refused here. StrToInt64 differs in giving the 64-bit type for small numbers as
        // well.
        return vInt(strToInt(h.asString(0)));
    });
    fn(s, "function StrToInt64(const s: String): Int64", "ctConv", [](TfsMethodHelper &h) {
        return Value(strToInt(h.asString(0)));
    });
    fn(s, "function StrToIntDef(const s: String; Default: Integer): Integer", "ctConv", [](TfsMethodHelper &h) {
        qint64 v = 0;
        // The default is returned for a text that cannot be read; no exception is involved, unlike
        // in StrToFloatDef.
        return kw::tryStrToInt64(h.asString(0), v) ? vInt(v) : vInt(h.asInt(1));
    });
    fn(s, "function FloatToStr(e: Extended): String", "ctConv", [](TfsMethodHelper &h) {
        return vText(kw::floatToStr(h.asFloat(0)));
    });
    fn(s, "function StrToFloat(s: String): Extended", "ctConv", [](TfsMethodHelper &h) {
        return Value(strToFloat(h.asString(0)));
    });
    fn(s, "function StrToFloatDef(s: String; Default: Extended): Extended", "ctConv", [](TfsMethodHelper &h) {
        // strToFloat() reports failure by raising, so the default is given from the handler. Only
        // ScriptError is caught; other exceptions pass through.
        try {
            return Value(strToFloat(h.asString(0)));
        } catch (const ScriptError &) {
            return Value(h.asFloat(1));
        }
    });
    fn(s, "function CurrToStr(c: Currency): String", "ctConv", [](TfsMethodHelper &h) {
        // Null is taken as a zero amount before toCurrency() is asked to convert it.
        return Value(kw::currToStr(h.Params(0).isNull() ? kw::Currency() : h.Params(0).toCurrency()));
    });
    fn(s, "function DateToStr(e: TDateTime): String", "ctConv", [](TfsMethodHelper &h) {
        return Value(kw::dateToStr(kw::TDateTime(h.asFloat(0))));
    });
    fn(s, "function TimeToStr(e: TDateTime): String", "ctConv", [](TfsMethodHelper &h) {
        return Value(kw::timeToStr(kw::TDateTime(h.asFloat(0))));
    });
    fn(s, "function DateTimeToStr(e: TDateTime): String", "ctConv", [](TfsMethodHelper &h) {
        return Value(kw::dateTimeToStr(kw::TDateTime(h.asFloat(0))));
    });
    fn(s, "function StrToDate(s: String): TDateTime", "ctConv", [](TfsMethodHelper &h) {
        kw::TDateTime d;
        // The tryStr functions report failure by their result. Raising EConvertError from here
        // names the rejected text in the message; the time and date-time versions below follow the
        // same pattern.
        if (!kw::tryStrToDate(h.asString(0), d))
            convertError(QStringLiteral("'%1' не является датой").arg(h.asString(0)));
        return Value(d);
    });
    fn(s, "function StrToTime(s: String): TDateTime", "ctConv", [](TfsMethodHelper &h) {
        kw::TDateTime d;
        if (!kw::tryStrToTime(h.asString(0), d))
            convertError(QStringLiteral("'%1' не является временем").arg(h.asString(0)));
        return Value(d);
    });
    fn(s, "function StrToDateTime(s: String): TDateTime", "ctConv", [](TfsMethodHelper &h) {
        kw::TDateTime d;
        if (!kw::tryStrToDateTime(h.asString(0), d))
            convertError(QStringLiteral("'%1' не является датой и временем").arg(h.asString(0)));
        return Value(d);
    });
    fn(s, "function VarToStr(v: Variant): String", "ctConv", [](TfsMethodHelper &h) {
        return Value(toStr(h.Params(0)));
    });
    fn(s, "function BoolToStr(B: Boolean; UseBoolStrs: Boolean = False): String", "ctConv", [](TfsMethodHelper &h) {
        // Words are written on request only. Otherwise True is "-1", the same number it counts as
        // in the arithmetic of binary().
        if (h.asBool(1))
            return Value(h.asBool(0) ? QStringLiteral("True") : QStringLiteral("False"));
        return Value(h.asBool(0) ? QStringLiteral("-1") : QStringLiteral("0"));
    });
    fn(s, "function StrToBool(const S: String): Boolean", "ctConv", [](TfsMethodHelper &h) {
        const QString t = h.asString(0).trimmed();
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return Value(true);
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return Value(false);
        bool ok = false;
        // Past the two words any number is accepted and tested against zero: "0" is False, "2.5"
        // and "-1" are True.
        const double d = t.toDouble(&ok);
        if (!ok)
            convertError(QStringLiteral("'%1' не является логическим значением").arg(t));
        return Value(d != 0);
    });
    fn(s, "function Ord(X: Variant): Integer", "ctConv", [](TfsMethodHelper &h) {
        const Value &v = h.Params(0);
        // The code is that of the first UTF-16 unit and the rest of the text is ignored. An empty
        // text gives 0, where the Basic function Asc raises.
        if (v.isString())
            return Value(qint32(v.toString().isEmpty() ? 0 : v.toString().at(0).unicode()));
        if (v.type() == kw::VarType::Boolean)
            return Value(qint32(v.toBool() ? 1 : 0));
        return vInt(toInt(v));
    });
    fn(s, "function Chr(X: Integer): Char", "ctConv", [](TfsMethodHelper &h) {
        // The number is reduced to 16 bits, one UTF-16 unit: 65 gives "A".
        return Value(QString(QChar(char16_t(h.asInt(0)))));
    });
    fn(s, "function Succ(X: Variant): Variant", "ctConv", [](TfsMethodHelper &h) { return ordinalStep(h.Params(0), 1); });
    fn(s, "function Pred(X: Variant): Variant", "ctConv", [](TfsMethodHelper &h) { return ordinalStep(h.Params(0), -1); });

    // strings
    fn(s, "function Length(s: Variant): Integer", "ctString", [](TfsMethodHelper &h) { return lengthOf(h.Params(0)); });
    fn(s, "function Copy(s: String; Index, Count: Integer): String", "ctString", [](TfsMethodHelper &h) {
        return vText(copyStr(h.asString(0), h.asInt(1), h.asInt(2)));
    });
    fn(s, "function Pos(substr, s: String): Integer", "ctString", [](TfsMethodHelper &h) {
        const QString sub = h.asString(0);
        // Qt finds an empty text at position 0, which would be reported as 1. Here an empty search
        // text counts as not found, and a real miss gives -1 + 1 = 0 as well.
        if (sub.isEmpty())
            return Value(qint32(0));
        return vInt(h.asString(1).indexOf(sub) + 1);
    });
    fn(s, "function PosEx(const SubStr, S: String; Offset: Integer = 1): Integer", "ctString", [](TfsMethodHelper &h) {
        const QString sub = h.asString(0);
        const qint64 off = h.asInt(2);
        if (sub.isEmpty() || off < 1)
            return Value(qint32(0));
        // The offset counts from 1 and so does the result, measured from the start of the text and
        // not from the offset: "a" in "banana" from offset 3 is found at 4.
        return vInt(h.asString(1).indexOf(sub, qsizetype(off - 1)) + 1);
    });
    fn(s, "procedure Delete(var s: String; Index, Count: Integer)", "ctString", [](TfsMethodHelper &h) {
        QString str = h.asString(0);
        const qint64 i = h.asInt(1), n = h.asInt(2);
        // A start outside the text or a count below 1 leaves the text as it is. A count past the
        // end is cut: index 5 with count 10 on "abcdef" removes two characters and leaves "abcd".
        if (i >= 1 && i <= str.size() && n > 0)
            str.remove(qsizetype(i - 1), qsizetype(std::min<qint64>(n, str.size() - i + 1)));
        // The edit was made on a local copy, so the var parameter changes only through this call.
        h.SetParam(0, Value(str));
        return Value();
    });
    fn(s, "procedure Insert(s: String; var s2: String; Index: Integer)", "ctString", [](TfsMethodHelper &h) {
        QString str = h.asString(1);
        qint64 i = h.asInt(2);
        // An index outside the text is moved to the nearest end: for "abc" 0 becomes 1, the front,
        // and 99 becomes 4, just after the last character.
        i = std::clamp<qint64>(i, 1, str.size() + 1);
        str.insert(qsizetype(i - 1), h.asString(0));
        // The changed text is the second parameter, the one declared var, hence the 1.
        h.SetParam(1, Value(str));
        return Value();
    });
    fn(s, "function UpCase(Ch: Char): Char", "ctString", [](TfsMethodHelper &h) {
        return Value(h.asString(0).left(1).toUpper());
    });
    // Uses Qt's Unicode case mapping, the same as the Ansi versions below, so letters outside
    // ASCII change here too.
    fn(s, "function UpperCase(s: String): String", "ctString", [](TfsMethodHelper &h) { return Value(h.asString(0).toUpper()); });
    fn(s, "function LowerCase(s: String): String", "ctString", [](TfsMethodHelper &h) { return Value(h.asString(0).toLower()); });
    fn(s, "function AnsiUpperCase(s: String): String", "ctString", [](TfsMethodHelper &h) { return Value(h.asString(0).toUpper()); });
    fn(s, "function AnsiLowerCase(s: String): String", "ctString", [](TfsMethodHelper &h) { return Value(h.asString(0).toLower()); });
    // Cuts all characters up to and including the space, so tabs and line breaks go as well. LTrim
    // and RTrim of the Basic set cut spaces alone.
    auto trimLeft = [](const QString &t) {
        qsizetype i = 0;
        while (i < t.size() && t[i] <= QLatin1Char(' '))
            ++i;
        return t.mid(i);
    };
    auto trimRight = [](const QString &t) {
        qsizetype i = t.size();
        while (i > 0 && t[i - 1] <= QLatin1Char(' '))
            --i;
        return t.left(i);
    };
    fn(s, "function Trim(s: String): String", "ctString", [=](TfsMethodHelper &h) { return Value(trimRight(trimLeft(h.asString(0)))); });
    fn(s, "function TrimLeft(s: String): String", "ctString", [=](TfsMethodHelper &h) { return Value(trimLeft(h.asString(0))); });
    fn(s, "function TrimRight(s: String): String", "ctString", [=](TfsMethodHelper &h) { return Value(trimRight(h.asString(0))); });
    fn(s, "function StringReplace(const S, OldPattern, NewPattern: String; Flags: TReplaceFlags): String", "ctString",
       [](TfsMethodHelper &h) {
           QString str = h.asString(0);
           const QString from = h.asString(1), to = h.asString(2);
           const qint64 flags = h.asInt(3);
           const Qt::CaseSensitivity cs = (flags & 2) ? Qt::CaseInsensitive : Qt::CaseSensitive;
           // An empty pattern returns the text unchanged. Qt's replace would match it between all
           // characters and insert the new text there.
           if (from.isEmpty())
               return Value(str);
           if (flags & 1)
               return Value(str.replace(from, to, cs));
           // Without rfReplaceAll the first match alone is replaced: "a" to "x" in "banana" gives
           // "bxnana".
           const qsizetype at = str.indexOf(from, 0, cs);
           if (at >= 0)
               str.replace(at, from.size(), to);
           return Value(str);
       });
    fn(s, "function QuotedStr(s: String): String", "ctString", [](TfsMethodHelper &h) {
        QString t = h.asString(0);
        // Quotes inside the text are doubled before the outer ones are added: O'Neil becomes
        // 'O''Neil'.
        return Value(QLatin1Char('\'') + t.replace(QStringLiteral("'"), QStringLiteral("''")) + QLatin1Char('\''));
    });
    fn(s, "function CompareText(s, s1: String): Integer", "ctString", [](TfsMethodHelper &h) {
        // The sign of the result carries the answer. Its size is whatever Qt returns, so scripts
        // should compare it with zero.
        return Value(qint32(h.asString(0).compare(h.asString(1), Qt::CaseInsensitive)));
    });
    fn(s, "function CompareStr(s, s1: String): Integer", "ctString", [](TfsMethodHelper &h) {
        return Value(qint32(h.asString(0).compare(h.asString(1))));
    });
    fn(s, "function SameText(const S1, S2: String): Boolean", "ctString", [](TfsMethodHelper &h) {
        return Value(h.asString(0).compare(h.asString(1), Qt::CaseInsensitive) == 0);
    });
    fn(s, "function AnsiCompareText(s, s1: String): Integer", "ctString", [](TfsMethodHelper &h) {
        // Both texts are lowered first because the locale comparison may tell cases apart by
        // itself. The order is that of the system's locale, so it can differ from CompareText.
        return Value(qint32(QString::localeAwareCompare(h.asString(0).toLower(), h.asString(1).toLower())));
    });
    fn(s, "function StringOfChar(ch: Char; Count: Integer): String", "ctString", [](TfsMethodHelper &h) {
        const QString c = h.asString(0);
        // The length is tested before the string is built, so an oversized request raises without
        // taking the memory.
        if (h.asInt(1) > MaxBuiltString)
            throw ScriptError(QStringLiteral("Слишком длинная строка"), QStringLiteral("ERangeError"));
        // A negative count gives an empty text. If no character was given, the string is filled
        // with character 0.
        return Value(QString(qsizetype(std::max<qint64>(0, h.asInt(1))),
                             c.isEmpty() ? QChar(0) : c.at(0)));
    });
    fn(s, "function DupeString(const AText: String; ACount: Integer): String", "ctString", [](TfsMethodHelper &h) {
        const QString t = h.asString(0);
        const qint64 n = std::max<qint64>(0, h.asInt(1));
        // The limit holds for the finished text, not for the count: 1000 characters repeated 16000
        // times make exactly 16,000,000 and pass, one repetition more raises.
        if (n > 0 && t.size() * n > MaxBuiltString)
            throw ScriptError(QStringLiteral("Слишком длинная строка"), QStringLiteral("ERangeError"));
        return Value(t.repeated(qsizetype(n)));
    });
    fn(s, "function LeftStr(const AText: String; ACount: Integer): String", "ctString", [](TfsMethodHelper &h) {
        // A negative count is raised to 0 first, because Qt's left() would answer it with the
        // whole text.
        return Value(h.asString(0).left(qsizetype(std::max<qint64>(0, h.asInt(1)))));
    });
    fn(s, "function RightStr(const AText: String; ACount: Integer): String", "ctString", [](TfsMethodHelper &h) {
        return Value(h.asString(0).right(qsizetype(std::max<qint64>(0, h.asInt(1)))));
    });
    fn(s, "procedure SetLength(var S: Variant; L: Integer)", "ctString", [](TfsMethodHelper &h) {
        const qint64 n = h.asInt(1);
        // This first bound, 4 * 4,000,000 = 16,000,000, serves texts. Arrays have the smaller
        // limit of 4,000,000 elements and are tested again in their branches.
        if (n < 0 || n > MaxArrayElements * 4)
            throw ScriptError(QStringLiteral("Неверная длина: %1").arg(n), QStringLiteral("ERangeError"));
        Value v = h.Params(0);
        if (v.isArray()) {
            kw::VarArray &a = v.arrayRef();
            if (a.dimCount() != 1 || n > MaxArrayElements)
                throw ScriptError(QStringLiteral("Неверная длина: %1").arg(n), QStringLiteral("ERangeError"));
            // The low bound stays and the high bound moves: an array that starts at 1 and is set
            // to length 5 ends at 1 + 5 - 1 = 5. Arrays with more than one dimension were refused
            // above.
            a.redim(a.lowBound(1) + int(n) - 1);
        } else if (v.isString()) {
            QString t = v.toString();
            // A longer text is filled with spaces, a shorter one is cut at the end.
            t.resize(qsizetype(n), QLatin1Char(' '));
            v = Value(t);
        } else {
            if (n > MaxArrayElements)
                throw ScriptError(QStringLiteral("Неверная длина: %1").arg(n), QStringLiteral("ERangeError"));
            // A value that is neither text nor array, typically a variable not yet assigned,
            // becomes a new array with bounds 0 to n - 1. What it held before is dropped.
            v = Value(kw::VarArray(0, int(n) - 1));
        }
        h.SetParam(0, v);
        return Value();
    });
    fn(s, "function Format(Fmt: String; Args: array of const): String", "ctFormat", [](TfsMethodHelper &h) {
        return Value(formatText(h.asString(0), argList(h.Params(1))));
    });
    fn(s, "function FormatFloat(Fmt: String; Value: Extended): String", "ctFormat", [](TfsMethodHelper &h) {
        return Value(kw::formatFloat(h.asString(0), h.asFloat(1)));
    });
    fn(s, "function FormatDateTime(Fmt: String; DateTime: TDateTime): String", "ctFormat", [](TfsMethodHelper &h) {
        return Value(kw::formatDateTime(h.asString(0), kw::TDateTime(h.asFloat(1))));
    });
    fn(s, "function FormatMaskText(EditMask: string; Value: string): string", "ctFormat", [](TfsMethodHelper &h) {
        return Value(h.asString(1));
    });

    // date and time
    fn(s, "function Now: TDateTime", "ctDate", [](TfsMethodHelper &) { return Value(kw::TDateTime::now()); });
    fn(s, "function Date: TDateTime", "ctDate", [](TfsMethodHelper &) { return Value(kw::TDateTime::today()); });
    fn(s, "function Time: TDateTime", "ctDate", [](TfsMethodHelper &) { return Value(kw::TDateTime::now().timePart()); });
    fn(s, "function EncodeDate(Year, Month, Day: Word): TDateTime", "ctDate", [](TfsMethodHelper &h) {
        return Value(kw::TDateTime::encodeDate(int(h.asInt(0)), int(h.asInt(1)), int(h.asInt(2))));
    });
    fn(s, "function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime", "ctDate", [](TfsMethodHelper &h) {
        return Value(kw::TDateTime::encodeTime(int(h.asInt(0)), int(h.asInt(1)), int(h.asInt(2)), int(h.asInt(3))));
    });
    fn(s, "procedure DecodeDate(Date: TDateTime; var Year, Month, Day: Word)", "ctDate", [](TfsMethodHelper &h) {
        int y, m, d;
        // The parts go into locals first and are then written back one by one, since var
        // parameters change through SetParam() alone. Parameter 0 is the date itself, so the
        // results start at 1.
        kw::TDateTime(h.asFloat(0)).decodeDate(y, m, d);
        h.SetParam(1, Value(y));
        h.SetParam(2, Value(m));
        h.SetParam(3, Value(d));
        return Value();
    });
    fn(s, "procedure DecodeTime(Time: TDateTime; var Hour, Min, Sec, MSec: Word)", "ctDate", [](TfsMethodHelper &h) {
        int hh, mm, ss, ms;
        kw::TDateTime(h.asFloat(0)).decodeTime(hh, mm, ss, ms);
        h.SetParam(1, Value(hh));
        h.SetParam(2, Value(mm));
        h.SetParam(3, Value(ss));
        h.SetParam(4, Value(ms));
        return Value();
    });
    fn(s, "function DayOfWeek(const DateTime: TDateTime): Integer", "ctDate", [](TfsMethodHelper &h) {
        return Value(kw::TDateTime(h.asFloat(0)).dayOfWeek());
    });
    fn(s, "function IncMonth(const Date: TDateTime; NumberOfMonths: Integer = 1): TDateTime", "ctDate", [](TfsMethodHelper &h) {
        const kw::TDateTime d(h.asFloat(0));
        // addMonths() moves a day the new month does not have to that month's last day: 31 January
        // plus one month is 28 or 29 February. Negative numbers go back.
        const QDate q = d.toQDate().addMonths(int(h.asInt(1)));
        // The calendar step works on the date alone, so the time of day is taken from the original
        // value and put back.
        return Value(kw::TDateTime::compose(kw::TDateTime::fromQDate(q), d.timePart()));
    });
    fn(s, "function IsLeapYear(Year: Word): Boolean", "ctDate", [](TfsMethodHelper &h) {
        return Value(QDate::isLeapYear(int(h.asInt(0))));
    });
    fn(s, "function DaysInMonth(nYear, nMonth: Integer): Integer", "ctDate", [](TfsMethodHelper &h) {
        // The first of the month exists in any real month. For a month number that does not exist
        // Qt makes an invalid date, whose length is 0.
        return Value(QDate(int(h.asInt(0)), int(h.asInt(1)), 1).daysInMonth());
    });

    // math
    fn(s, "function Abs(e: Variant): Variant", "ctMath", [](TfsMethodHelper &h) {
        const Value &v = h.Params(0);
        // Integers keep an integer type. Other values go through toFloat(), so a numeric text
        // gives a real and Null gives 0.
        if (v.isOrdinal())
            return vInt(std::abs(v.toInt64()));
        return Value(std::fabs(toFloat(v)));
    });
    fn(s, "function Round(e: Extended): Int64", "ctMath", [](TfsMethodHelper &h) {
        // Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives
        // 4. Trunc below drops the fraction instead, so 2.7 gives 2 and -2.7 gives -2.
        return vInt(qint64(std::nearbyint(h.asFloat(0))));   // banker's rounding like the FPU
    });
    fn(s, "function Trunc(e: Extended): Int64", "ctMath", [](TfsMethodHelper &h) { return vInt(qint64(std::trunc(h.asFloat(0)))); });
    fn(s, "function Int(e: Extended): Extended", "ctMath", [](TfsMethodHelper &h) { return Value(std::trunc(h.asFloat(0))); });
    fn(s, "function Frac(X: Extended): Extended", "ctMath", [](TfsMethodHelper &h) {
        const double x = h.asFloat(0);
        // The fraction keeps the sign of the number: -2.5 gives -2.5 - (-2) = -0.5.
        return Value(x - std::trunc(x));
    });
    fn(s, "function Sqrt(e: Extended): Extended", "ctMath", [](TfsMethodHelper &h) { return Value(std::sqrt(h.asFloat(0))); });
    fn(s, "function Sqr(e: Variant): Variant", "ctMath", [](TfsMethodHelper &h) {
        // Multiplying through binary() keeps the type and its overflow rules: 100000 squared gives
        // the whole number 10000000000 in 64 bits, and a currency stays currency.
        return binary(BinOp::Mul, h.Params(0), h.Params(0));
    });
    fn(s, "function Sin(e: Extended): Extended", "ctMath", [](TfsMethodHelper &h) { return Value(std::sin(h.asFloat(0))); });
    fn(s, "function Cos(e: Extended): Extended", "ctMath", [](TfsMethodHelper &h) { return Value(std::cos(h.asFloat(0))); });
    fn(s, "function ArcTan(X: Extended): Extended", "ctMath", [](TfsMethodHelper &h) { return Value(std::atan(h.asFloat(0))); });
    fn(s, "function Exp(X: Extended): Extended", "ctMath", [](TfsMethodHelper &h) { return Value(std::exp(h.asFloat(0))); });
    fn(s, "function Ln(X: Extended): Extended", "ctMath", [](TfsMethodHelper &h) {
        const double x = h.asFloat(0);
        // std::log answers zero with minus infinity and negative numbers with NaN. The script gets
        // an error instead.
        if (x <= 0)
            throw ScriptError(QStringLiteral("Недопустимая операция с плавающей точкой"), QStringLiteral("EInvalidOp"));
        return Value(std::log(x));
    });
    fn(s, "function Pi: Extended", "ctMath", [](TfsMethodHelper &) { return Value(M_PI); });
    fn(s, "function Power(Base, Exponent: Extended): Extended", "ctMath", [](TfsMethodHelper &h) {
        return Value(std::pow(h.asFloat(0), h.asFloat(1)));
    });
    fn(s, "function Odd(X: Integer): Boolean", "ctMath", [](TfsMethodHelper &h) { return Value((h.asInt(0) & 1) != 0); });
    fn(s, "function Max(A, B: Variant): Variant", "ctMath", [](TfsMethodHelper &h) {
        // The chosen argument is returned as it came, type included, and the first one wins a tie.
        // The comparison follows binary(): "10" against 9 is numeric, but "10" against "9"
        // compares texts, where "9" is the larger.
        return toBool(binary(BinOp::Ge, h.Params(0), h.Params(1))) ? h.Params(0) : h.Params(1);
    });
    fn(s, "function Min(A, B: Variant): Variant", "ctMath", [](TfsMethodHelper &h) {
        return toBool(binary(BinOp::Le, h.Params(0), h.Params(1))) ? h.Params(0) : h.Params(1);
    });
    fn(s, "function Random(Range: Integer = 0): Variant", "ctMath", [](TfsMethodHelper &h) {
        const qint64 r = h.asInt(0);
        // Without a positive range the result is a real from 0 up to but not including 1. With
        // range r it is a whole number from 0 to r - 1.
        if (r <= 0)
            return Value(QRandomGenerator::global()->generateDouble());
        return vInt(qint64(QRandomGenerator::global()->bounded(quint64(r))));
    });
    // Nothing has to be done: Random draws from QRandomGenerator::global(), which Qt seeds itself.
    fn(s, "procedure Randomize", "ctMath", [](TfsMethodHelper &) { return Value(); });

    // other
    fn(s, "procedure ShowMessage(Msg: Variant)", "ctOther", [](TfsMethodHelper &h) {
        h.Script()->showMessage(toStr(h.Params(0)));
        return Value();
    });
    fn(s, "procedure Inc(var i: Variant; incr: Integer = 1)", "ctOther", [](TfsMethodHelper &h) {
        // The addition follows binary(), so a counter at 2147483647 goes on as a 64-bit value. The
        // new value is stored through SetParam() because Params() only reads.
        h.SetParam(0, binary(BinOp::Add, h.Params(0), h.Params(1)));
        return Value();
    });
    fn(s, "procedure Dec(var i: Variant; decr: Integer = 1)", "ctOther", [](TfsMethodHelper &h) {
        h.SetParam(0, binary(BinOp::Sub, h.Params(0), h.Params(1)));
        return Value();
    });
    fn(s, "function Low(X: Variant): Integer", "ctOther", [](TfsMethodHelper &h) {
        const Value &v = h.Params(0);
        // An array gives the low bound of its first dimension, and one without dimensions gives 0.
        // For texts the first character is number 1.
        if (v.isArray())
            return vInt(v.array().dimCount() ? v.array().lowBound(1) : 0);
        return Value(qint32(v.isString() ? 1 : 0));
    });
    fn(s, "function High(X: Variant): Integer", "ctOther", [](TfsMethodHelper &h) {
        const Value &v = h.Params(0);
        // The -1 for an array without dimensions pairs with the 0 that Low gives, so a loop from
        // Low to High does not run. For a text High is its length, the number of its last
        // character.
        if (v.isArray())
            return vInt(v.array().dimCount() ? v.array().highBound(1) : -1);
        return lengthOf(v);
    });
    fn(s, "function Assigned(Obj: Variant): Boolean", "ctOther", [](TfsMethodHelper &h) {
        const Value &v = h.Params(0);
        // The variable still holds a reference after Free, so the freed mark decides and not the
        // reference alone.
        if (v.isObject())
            return Value(!ObjectHandles::isFreed(v.object().get()));
        if (v.isEmptyOrNull())
            return Value(false);
        // A number may stand for an object as its handle, and 0 is the handle of nil.
        return Value(toInt(v) != 0);
    });
    fn(s, "function ExceptionMessage: String", "ctOther", [](TfsMethodHelper &h) {
        // handling lists the exceptions being handled, and the last entry is the one answered for.
        // Outside a handler, or when no script runs, the result is an empty text.
        Context *c = h.Script()->context();
        return Value(c && !c->handling.empty() ? c->handling.back().message : QString());
    });
    fn(s, "function ExceptionClassName: String", "ctOther", [](TfsMethodHelper &h) {
        Context *c = h.Script()->context();
        return Value(c && !c->handling.empty() ? c->handling.back().className : QString());
    });
    fn(s, "procedure Abort", "ctOther", [](TfsMethodHelper &) -> Value {
        // EAbort is raised like any other script error, so a handler in the script can catch it.
        throw ScriptError(QStringLiteral("Operation aborted"), QStringLiteral("EAbort"));
    });
    fn(s, "procedure Sleep(MilliSeconds: Cardinal)", "ctOther", [](TfsMethodHelper &h) {
        // The time is held between 0 and one hour: a negative value does not wait and a longer one
        // is cut to 3,600,000 ms.
        scriptSleep(h, std::clamp<qint64>(h.asInt(0), 0, 3'600'000));
        return Value();
    });
    fn(s, "function GetTickCount: Cardinal", "ctOther", [](TfsMethodHelper &) {
        // The unsigned 32-bit count is widened before it becomes a Value, so 3000000000 arrives as
        // a positive 64-bit number and does not turn negative.
        return vInt(qint64(tickCount()));
    });
    fn(s, "procedure Include(var S: Variant; Elem: Integer)", "ctOther", [](TfsMethodHelper &h) {
        const qint64 b = h.asInt(1);
        // A set is an integer whose bit b stands for element b: including element 1 in 5 (binary
        // 101) gives 7. Elements outside 0 to 63 are ignored, since shifting by 64 or more is
        // undefined.
        if (b >= 0 && b < 64)
            h.SetParam(0, vInt(qint64(quint64(h.asInt(0)) | (quint64(1) << b))));
        return Value();
    });
    fn(s, "procedure Exclude(var S: Variant; Elem: Integer)", "ctOther", [](TfsMethodHelper &h) {
        const qint64 b = h.asInt(1);
        // Clears the bit through the inverted mask: excluding element 1 from 7 gives 5. An element
        // that is not in the set changes nothing.
        if (b >= 0 && b < 64)
            h.SetParam(0, vInt(qint64(quint64(h.asInt(0)) & ~(quint64(1) << b))));
        return Value();
    });

    // variants
    fn(s, "function VarArrayCreate(Bounds: array of Integer; Typ: Integer): Variant", "ctOther", [](TfsMethodHelper &h) {
        const std::vector<Value> b = argList(h.Params(0));
        // Bounds come in pairs of low and high, so two numbers make one dimension and four make
        // two: [1, 2, 1, 3] describes 2 rows of 3. The order and size of the bounds are checked in
        // makeArray().
        if (b.size() != 2 && b.size() != 4)
            throw ScriptError(QStringLiteral("Неверные границы массива"), QStringLiteral("EVariantError"));
        qint64 lo[2], hi[2];
        const int dims = int(b.size() / 2);
        for (int i = 0; i < dims; ++i) {
            lo[i] = toInt(b[size_t(2 * i)]);
            hi[i] = toInt(b[size_t(2 * i + 1)]);
        }
        return makeArray(lo, hi, dims, Value());
    });
    fn(s, "function VarArrayOf(Values: array of Variant): Variant", "ctOther", [](TfsMethodHelper &h) {
        const std::vector<Value> items = argList(h.Params(0));
        // No values give bounds 0 to -1, an empty array.
        kw::VarArray a(0, int(items.size()) - 1);
        for (size_t i = 0; i < items.size(); ++i)
            a.at(int(i)) = items[i];
        return Value(std::move(a));
    });
    fn(s, "function VarArrayHighBound(const A: Variant; Dim: Integer): Integer", "ctOther", [](TfsMethodHelper &h) {
        return vInt(arrayHigh(h.Params(0), int(h.asInt(1))));
    });
    fn(s, "function VarArrayLowBound(const A: Variant; Dim: Integer): Integer", "ctOther", [](TfsMethodHelper &h) {
        return vInt(arrayLow(h.Params(0), int(h.asInt(1))));
    });
    fn(s, "function VarArrayDimCount(const A: Variant): Integer", "ctOther", [](TfsMethodHelper &h) {
        return Value(qint32(h.Params(0).isArray() ? arrayDims(h.Params(0)) : 0));
    });
    fn(s, "function VarIsArray(const A: Variant): Boolean", "ctOther", [](TfsMethodHelper &h) { return Value(h.Params(0).isArray()); });
    fn(s, "function VarIsNull(const V: Variant): Boolean", "ctOther", [](TfsMethodHelper &h) { return Value(h.Params(0).isNull()); });
    fn(s, "function VarIsEmpty(const V: Variant): Boolean", "ctOther", [](TfsMethodHelper &h) { return Value(h.Params(0).isEmpty()); });
    fn(s, "function VarType(const V: Variant): Integer", "ctOther", [](TfsMethodHelper &h) {
        return Value(qint32(int(h.Params(0).type())));
    });
    fn(s, "function Null: Variant", "ctOther", [](TfsMethodHelper &) { return Value::null(); });
    fn(s, "function Unassigned: Variant", "ctOther", [](TfsMethodHelper &) { return Value(); });
}

// ---- standard classes ----------------------------------------------------------------

} // namespace

void freeScriptObject(kw::VariantObject *obj)
{
    // A second Free on the same object ends here, and so does Free on nil.
    if (!obj || ObjectHandles::isFreed(obj))
        return;
    ObjectHandles::markFreed(obj);   // first, so that ownership cycles end here
    // An object with a resource of its own releases it and is done. This return comes before the
    // component part, so a class that is both would not free its children here.
    if (auto *f = dynamic_cast<ScriptFreeable *>(obj)) {
        f->scriptFree();
        return;
    }
    auto *c = dynamic_cast<ScriptComponent *>(obj);
    if (!c)
        return;
    // The list is moved out before the loop. Each child freed looks itself up in its owner's list
    // at the end of this function, and erasing from the list being walked would break the loop.
    auto owned = std::move(c->components);
    c->components.clear();
    for (const auto &o : owned)
        freeScriptObject(o);
    // The owner drops its reference last. It may be the final one, in which case the object is
    // destroyed here and must not be touched afterwards.
    if (auto owner = c->owner.lock())
        if (auto *oc = dynamic_cast<ScriptComponent *>(owner.get()))
            std::erase_if(oc->components, [c](const std::shared_ptr<kw::VariantObject> &x) { return x.get() == c; });
}

namespace {

void fillClasses(TfsScript &s)
{
    TfsClassVariable *obj = s.AddClass(QStringLiteral("TObject"), QString(),
                                       [] { return std::make_shared<ScriptObjectBase>(QStringLiteral("TObject")); });
    obj->AddConstructor(QStringLiteral("constructor Create"), [obj](kw::VariantObject *, TfsClassVariable *, const QString &,
                                                                    TfsMethodHelper &h) {
        // The result may be an instance of a descendant, because construct() builds the class the
        // script named and takes TObject when none is given.
        auto o = construct(h, obj);
        // The handle itself is not used. Taking one enters the object in the table, where
        // ObjectHandles::valueOf() can later find its shared form from a bare pointer. The other
        // constructors do this for the same reason.
        ObjectHandles::handleOf(o);
        return Value(o);
    });
    // Leaves out the nil check of self() on purpose of its rule: freeScriptObject() accepts null,
    // so Free on nil does nothing where other methods raise.
    auto freeObject = [](kw::VariantObject *inst, TfsMethodHelper &) {
        freeScriptObject(inst);   // the object itself is marked: it may have no handle
        return Value();
    };
    obj->AddMethod(QStringLiteral("procedure Free"), method(freeObject));
    obj->AddMethod(QStringLiteral("procedure Destroy"), method(freeObject));
    obj->AddMethod(QStringLiteral("function ClassName: String"), method([](kw::VariantObject *inst, TfsMethodHelper &) {
        return Value(self(inst)->className());
    }));
    obj->AddMethod(QStringLiteral("function ClassNameIs(const Name: String): Boolean"),
                   method([](kw::VariantObject *inst, TfsMethodHelper &h) {
                       return Value(self(inst)->className().compare(h.asString(0), Qt::CaseInsensitive) == 0);
                   }));
    obj->AddMethod(QStringLiteral("function InheritsFrom(const AClassName: String): Boolean"),
                   method([](kw::VariantObject *inst, TfsMethodHelper &h) {
                       // An unknown class name gives False and no error, since both classes must
                       // be found before they are compared.
                       TfsClassVariable *k = h.Script()->ClassOf(self(inst));
                       TfsClassVariable *other = h.Script()->FindClass(h.asString(0));
                       return Value(k && other && k->InheritsFrom(other));
                   }));

    // exceptions
    auto excFactory = [](const QString &name) {
        // The name is captured by value because the factory is kept with the class and runs long
        // after the registration loop has ended.
        return [name] { return std::make_shared<ScriptException>(name); };
    };
    TfsClassVariable *exc = s.AddClass(QStringLiteral("Exception"), QStringLiteral("TObject"), excFactory(QStringLiteral("Exception")));
    exc->AddConstructor(QStringLiteral("constructor Create(const Msg: String)"),
                        [exc](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                            auto o = construct(h, exc);
                            // The message is set only if the object really is a ScriptException;
                            // the object is returned either way.
                            if (auto *e = dynamic_cast<ScriptException *>(o.get()))
                                e->message = h.asString(0);
                            ObjectHandles::handleOf(o);
                            return Value(o);
                        });
    exc->AddConstructor(QStringLiteral("constructor CreateFmt(const Msg: String; const Args: array of const)"),
                        [exc](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                            auto o = construct(h, exc);
                            // The text is built by formatText(), so a bad format or a missing
                            // argument raises EConvertError before the new exception is returned.
                            if (auto *e = dynamic_cast<ScriptException *>(o.get()))
                                e->message = formatText(h.asString(0), argList(h.Params(1)));
                            ObjectHandles::handleOf(o);
                            return Value(o);
                        });
    exc->AddProperty(QStringLiteral("Message"), QStringLiteral("String"),
                     [](kw::VariantObject *inst, TfsClassVariable *, const QString &) {
                         return Value(fsCast<ScriptException>(self(inst))->message);
                     },
                     [](kw::VariantObject *inst, TfsClassVariable *, const QString &, const Value &v) {
                         fsCast<ScriptException>(self(inst))->message = toStr(v);
                     });
    // Each row holds a class and its parent, and a parent stands before the classes that derive
    // from it. The class names that ScriptError carries in this code must appear here, so that a
    // script can name them in its handlers.
    static const char *exceptions[][2] = {
        {"EAbort", "Exception"}, {"EConvertError", "Exception"}, {"EVariantError", "Exception"},
        {"EMathError", "Exception"}, {"EZeroDivide", "EMathError"}, {"EInvalidOp", "EMathError"},
        {"EIntError", "Exception"}, {"EDivByZero", "EIntError"}, {"ERangeError", "EIntError"},
        {"EInvalidCast", "Exception"}, {"EAccessViolation", "Exception"}, {"EStackOverflow", "Exception"},
        {"EOutOfMemory", "Exception"}, {"EStringListError", "Exception"}, {"EStreamError", "Exception"},
        {"EFOpenError", "EStreamError"}, {"EFCreateError", "EStreamError"}, {"EReadError", "EStreamError"}};
    // Each class gets its own factory, so a created exception reports its own name without the
    // renaming in construct().
    for (const auto &e : exceptions)
        s.AddClass(QString::fromLatin1(e[0]), QString::fromLatin1(e[1]), excFactory(QString::fromLatin1(e[0])));

    TfsClassVariable *pers = s.AddClass(QStringLiteral("TPersistent"), QStringLiteral("TObject"));
    pers->AddMethod(QStringLiteral("procedure Assign(Source: TPersistent)"),
                    method([](kw::VariantObject *inst, TfsMethodHelper &h) {
                        auto *dst = dynamic_cast<ScriptStringList *>(self(inst));
                        auto src = toObject(h.Params(0));
                        auto *sl = dynamic_cast<ScriptStringList *>(src.get());
                        // Assign works between string lists alone. Any other pair raises, with the
                        // class names in the message and "nil" for a missing source.
                        if (!dst || !sl)
                            throw ScriptError(QStringLiteral("Невозможно присвоить %1 объекту %2")
                                                  .arg(src ? src->className() : QStringLiteral("nil"), inst->className()),
                                              QStringLiteral("EConvertError"));
                        // Lines and attached objects are copied together, as they belong to each
                        // other by position. The list's settings, such as its delimiter or Sorted,
                        // are not taken over.
                        dst->items = sl->items;
                        dst->objects = sl->objects;
                        return Value();
                    }));

    TfsClassVariable *comp = s.AddClass(QStringLiteral("TComponent"), QStringLiteral("TPersistent"),
                                        [] { return std::make_shared<ScriptComponent>(QStringLiteral("TComponent")); });
    comp->AddConstructor(QStringLiteral("constructor Create(AOwner: TComponent)"),
                         [comp](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                             auto o = construct(h, comp);
                             // A freed owner raises here, before the new component is linked to
                             // anything. Nil is accepted and gives a component without an owner.
                             auto owner = toObject(h.Params(0));
                             if (auto *c = dynamic_cast<ScriptComponent *>(o.get())) {
                                 // The two links differ in strength: the owner's list holds a
                                 // shared reference and keeps the child alive, while the child
                                 // refers to its owner weakly. Two shared references would keep
                                 // both alive for ever.
                                 c->owner = owner;
                                 if (auto *oc = dynamic_cast<ScriptComponent *>(owner.get()))
                                     oc->components.push_back(o);
                             }
                             ObjectHandles::handleOf(o);
                             return Value(o);
                         });
    comp->AddProperty(QStringLiteral("Name"), QStringLiteral("String"),
                      [](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                          // The cast allows for a script class that reaches this property with an
                          // object of another kind; it reads as an empty name, and an assignment
                          // is ignored.
                          auto *c = dynamic_cast<ScriptComponent *>(self(i));
                          return Value(c ? c->name : QString());
                      },
                      [](kw::VariantObject *i, TfsClassVariable *, const QString &, const Value &v) {
                          if (auto *c = dynamic_cast<ScriptComponent *>(self(i)))
                              c->name = toStr(v);
                      });
    comp->AddProperty(QStringLiteral("Tag"), QStringLiteral("Integer"),
                      [](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                          auto *c = dynamic_cast<ScriptComponent *>(self(i));
                          return vInt(c ? c->tag : 0);
                      },
                      [](kw::VariantObject *i, TfsClassVariable *, const QString &, const Value &v) {
                          if (auto *c = dynamic_cast<ScriptComponent *>(self(i)))
                              c->tag = toInt(v);
                      });
    comp->AddProperty(QStringLiteral("Owner"), QStringLiteral("TComponent"),
                      [](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                          auto *c = dynamic_cast<ScriptComponent *>(self(i));
                          // The owner may be gone by now. lock() then gives a null pointer, which
                          // vObject() turns into Null.
                          return c ? vObject(c->owner.lock()) : Value::null();
                      });
    comp->AddProperty(QStringLiteral("ComponentCount"), QStringLiteral("Integer"),
                      [](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                          auto *c = dynamic_cast<ScriptComponent *>(self(i));
                          return vInt(c ? qint64(c->components.size()) : 0);
                      });
    comp->AddIndexProperty(QStringLiteral("Components"), QStringLiteral("Integer"), QStringLiteral("TComponent"),
                           [](kw::VariantObject *i, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                               auto *c = dynamic_cast<ScriptComponent *>(self(i));
                               const qint64 n = h.asInt(0);
                               // The index counts from 0. An object that is no component has no
                               // children, so any index on it is out of range.
                               if (!c || n < 0 || n >= qint64(c->components.size()))
                                   listIndexError(n);
                               return Value(c->components[size_t(n)]);
                           },
                           true);
    comp->AddMethod(QStringLiteral("function FindComponent(const AName: String): TComponent"),
                    method([](kw::VariantObject *i, TfsMethodHelper &h) {
                        // Searches the direct children in order and returns the first whose name
                        // matches without regard to case; children of children are not visited.
                        // Null tells the script that none was found.
                        auto *c = dynamic_cast<ScriptComponent *>(self(i));
                        if (c)
                            for (auto &ch : c->components)
                                if (auto *cc = dynamic_cast<ScriptComponent *>(ch.get());
                                    cc && cc->name.compare(h.asString(0), Qt::CaseInsensitive) == 0)
                                    return Value(ch);
                        return Value::null();
                    }));

    // string lists
    auto listFactory = [] { return std::make_shared<ScriptStringList>(QStringLiteral("TStrings")); };
    TfsClassVariable *strs = s.AddClass(QStringLiteral("TStrings"), QStringLiteral("TPersistent"), listFactory);
    // Shorthand for the methods below: registers a lambda on TStrings through the method()
    // adapter. TStringList derives from TStrings and gets them by inheritance.
    auto m = [&](const char *decl, auto f) { strs->AddMethod(QString::fromLatin1(decl), method(std::move(f))); };
    m("function Add(const S: string): Integer", [](kw::VariantObject *i, TfsMethodHelper &h) {
        return vInt(strings(self(i))->add(h.asString(0)));
    });
    m("function AddObject(const S: string; AObject: TObject): Integer", [](kw::VariantObject *i, TfsMethodHelper &h) {
        // The object is stored as the Value that was passed, at the place where add() puts the
        // line. In a sorted list the returned index is therefore not necessarily the last.
        return vInt(strings(self(i))->add(h.asString(0), h.Params(1)));
    });
    m("procedure AddStrings(Strings: TStrings)", [](kw::VariantObject *i, TfsMethodHelper &h) {
        auto *dst = strings(self(i));
        auto src = toObject(h.Params(0));
        if (auto *sl = strings(src.get()))
            for (int k = 0; k < sl->items.size(); ++k)
                dst->add(sl->items[k], sl->objectAt(k));
        return Value();
    });
    m("procedure Insert(Index: Integer; const S: string)", [](kw::VariantObject *i, TfsMethodHelper &h) {
        auto *l = strings(self(i));
        const qint64 n = h.asInt(0);
        // Unlike in checkIndex(), an index equal to the number of lines is valid and appends.
        if (n < 0 || n > l->items.size())
            listIndexError(n);
        l->insert(int(n), h.asString(1));
        return Value();
    });
    m("procedure Delete(Index: Integer)", [](kw::VariantObject *i, TfsMethodHelper &h) {
        auto *l = strings(self(i));
        const qint64 n = h.asInt(0);
        checkIndex(l, n);
        l->items.removeAt(qsizetype(n));
        // objects may be shorter than items, since lines at the end without an object have no
        // entry. The entry is erased only if it exists, which keeps the objects behind it beside
        // their lines.
        if (size_t(n) < l->objects.size())
            l->objects.erase(l->objects.begin() + n);
        return Value();
    });
    m("procedure Clear", [](kw::VariantObject *i, TfsMethodHelper &) {
        auto *l = strings(self(i));
        // Both lists are emptied, or the next lines added would inherit the objects of the old
        // ones.
        l->items.clear();
        l->objects.clear();
        return Value();
    });
    m("function IndexOf(const S: string): Integer", [](kw::VariantObject *i, TfsMethodHelper &h) {
        return vInt(strings(self(i))->indexOf(h.asString(0)));
    });
    m("function IndexOfName(const Name: string): Integer", [](kw::VariantObject *i, TfsMethodHelper &h) {
        return vInt(strings(self(i))->indexOfName(h.asString(0)));
    });
    m("procedure Exchange(Index1, Index2: Integer)", [](kw::VariantObject *i, TfsMethodHelper &h) {
        auto *l = strings(self(i));
        checkIndex(l, h.asInt(0));
        checkIndex(l, h.asInt(1));
        l->items.swapItemsAt(qsizetype(h.asInt(0)), qsizetype(h.asInt(1)));
        // objects is filled up to the length of items first, so both positions exist in it before
        // they are swapped.
        l->fillObjects();
        std::swap(l->objects[size_t(h.asInt(0))], l->objects[size_t(h.asInt(1))]);
        return Value();
    });
    m("procedure Move(CurIndex, NewIndex: Integer)", [](kw::VariantObject *i, TfsMethodHelper &h) {
        auto *l = strings(self(i));
        checkIndex(l, h.asInt(0));
        checkIndex(l, h.asInt(1));
        l->fillObjects();
        // The target index is applied after the line has been taken out: moving 0 to 2 in a, b, c,
        // d leaves b, c, d and gives b, c, a, d. The line ends at the index the script asked for.
        const QString sx = l->items.takeAt(qsizetype(h.asInt(0)));
        // The object travels with its line in the same two steps, erase and insert, so the two
        // lists stay parallel.
        const Value ox = l->objects[size_t(h.asInt(0))];
        l->objects.erase(l->objects.begin() + h.asInt(0));
        l->items.insert(qsizetype(h.asInt(1)), sx);
        l->objects.insert(l->objects.begin() + h.asInt(1), ox);
        return Value();
    });
    m("procedure BeginUpdate", [](kw::VariantObject *, TfsMethodHelper &) { return Value(); });
    m("procedure EndUpdate", [](kw::VariantObject *, TfsMethodHelper &) { return Value(); });
    m("procedure LoadFromFile(const FileName: string)", [](kw::VariantObject *i, TfsMethodHelper &h) {
        QFile f(h.asString(0));
        if (!f.open(QIODevice::ReadOnly))
            throw ScriptError(QStringLiteral("Не удается открыть файл \"%1\"").arg(h.asString(0)), QStringLiteral("EFOpenError"));
        QByteArray data = f.readAll();
        // The UTF-8 byte order mark is not part of the text and is cut before decoding.
        if (data.startsWith("\xEF\xBB\xBF"))
            data.remove(0, 3);
        // setText() replaces the whole content and accepts any of the usual line ends.
        strings(self(i))->setText(QString::fromUtf8(data));
        return Value();
    });
    m("procedure SaveToFile(const FileName: string)", [](kw::VariantObject *i, TfsMethodHelper &h) {
        TWriteFile f(h.asString(0));
        // Truncate drops the old content of an existing file, so a shorter list leaves nothing of
        // it behind.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw ScriptError(QStringLiteral("Не удается создать файл \"%1\": %2").arg(h.asString(0), f.errorString()),
                              QStringLiteral("EFCreateError"));
        // The file is UTF-8 without a byte order mark, and each line, the last one included, ends
        // with CR LF.
        f.write(strings(self(i))->text().toUtf8());
        return Value();
    });
    m("procedure LoadFromStream(Stream: TStream)", [](kw::VariantObject *i, TfsMethodHelper &h) {
        auto st = toObject(h.Params(0));
        auto *stream = fsCast<ScriptStream>(st.get());
        // Nil, or an object that is no stream, leaves the list as it was.
        if (!stream)
            return Value();
        // Reads from the current position to the end and not the whole stream. After writing to a
        // stream a script has to set Position back to 0, or nothing is left to read.
        strings(self(i))->setText(QString::fromUtf8(stream->read(stream->size() - stream->position())));
        return Value();
    });
    m("procedure SaveToStream(Stream: TStream)", [](kw::VariantObject *i, TfsMethodHelper &h) {
        auto st = toObject(h.Params(0));
        // The lines are written at the stream's current position, over whatever follows it.
        if (auto *stream = fsCast<ScriptStream>(st.get()))
            stream->write(strings(self(i))->text().toUtf8());
        return Value();
    });
    // Registers a property whose getter and setter receive the list itself. The nil check and the
    // cast are done here once for all of them.
    auto prop = [&](const char *name, const char *type, auto get, auto set) {
        strs->AddProperty(QString::fromLatin1(name), QString::fromLatin1(type),
                          [get](kw::VariantObject *i, TfsClassVariable *, const QString &) { return get(strings(self(i))); },
                          [set](kw::VariantObject *i, TfsClassVariable *, const QString &, const Value &v) {
                              set(strings(self(i)), v);
                          });
    };
    // Serves as the setter of Count, so an assignment raises a script error.
    auto readOnly = [](ScriptStringList *, const Value &) {
        throw ScriptError(QStringLiteral("Cannot assign to a read-only property"));
    };
    prop("Count", "Integer", [](ScriptStringList *l) { return vInt(l->items.size()); }, readOnly);
    prop("Text", "String", [](ScriptStringList *l) { return Value(l->text()); },
         [](ScriptStringList *l, const Value &v) { l->setText(toStr(v)); });
    prop("CommaText", "String", [](ScriptStringList *l) { return Value(l->commaText()); },
         [](ScriptStringList *l, const Value &v) {
             const QChar d = l->delimiter;
             l->delimiter = QLatin1Char(',');
             l->setDelimitedText(toStr(v));
             l->delimiter = d;
         });
    prop("DelimitedText", "String", [](ScriptStringList *l) { return Value(l->delimitedText()); },
         [](ScriptStringList *l, const Value &v) { l->setDelimitedText(toStr(v)); });
    // Builds the getter and setter for a one-character setting from a pointer to the field, so
    // Delimiter, QuoteChar and NameValueSeparator share one rule.
    auto charProp = [](QChar ScriptStringList::*field) {
        return std::make_pair([field](ScriptStringList *l) { return Value(QString(l->*field)); },
                              [field](ScriptStringList *l, const Value &v) {
                                  const QString t = toStr(v);
                                  // The first character of the assigned text counts and the rest
                                  // is ignored. An empty text stores character 0.
                                  l->*field = t.isEmpty() ? QChar(0) : t.at(0);
                              });
    };
    {
        auto [g, st] = charProp(&ScriptStringList::delimiter);
        prop("Delimiter", "Char", g, st);
    }
    {
        auto [g, st] = charProp(&ScriptStringList::quoteChar);
        prop("QuoteChar", "Char", g, st);
    }
    {
        auto [g, st] = charProp(&ScriptStringList::nameValueSeparator);
        prop("NameValueSeparator", "Char", g, st);
    }
    strs->AddDefaultProperty(QStringLiteral("Strings"), QStringLiteral("Integer"), QStringLiteral("String"),
                             [](kw::VariantObject *i, TfsClassVariable *, const QString &name, TfsMethodHelper &h) {
                                 auto *l = strings(self(i));
                                 const qint64 n = h.asInt(0);
                                 checkIndex(l, n);
                                 // One handler serves reading and writing. For an assignment the
                                 // name ends in ".SET" and the new value follows the index as
                                 // parameter 1.
                                 if (name.endsWith(QLatin1String(".SET"))) {
                                     l->items[qsizetype(n)] = h.asString(1);
                                     return Value();
                                 }
                                 return Value(l->items[qsizetype(n)]);
                             });
    strs->AddIndexProperty(QStringLiteral("Objects"), QStringLiteral("Integer"), QStringLiteral("TObject"),
                           [](kw::VariantObject *i, TfsClassVariable *, const QString &name, TfsMethodHelper &h) {
                               auto *l = strings(self(i));
                               const qint64 n = h.asInt(0);
                               checkIndex(l, n);
                               if (name.endsWith(QLatin1String(".SET"))) {
                                   // The line may have no entry in objects yet, so the list is
                                   // filled up before the position is written.
                                   l->fillObjects();
                                   l->objects[size_t(n)] = h.Params(1);
                                   return Value();
                               }
                               return l->objectAt(n);
                           });
    strs->AddIndexProperty(QStringLiteral("Names"), QStringLiteral("Integer"), QStringLiteral("String"),
                           [](kw::VariantObject *i, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                               auto *l = strings(self(i));
                               const qint64 n = h.asInt(0);
                               checkIndex(l, n);
                               const QString &it = l->items[qsizetype(n)];
                               const qsizetype at = it.indexOf(l->nameValueSeparator);
                               // A line without the separator has no name and gives an empty text.
                               // For "a=b=c" the name is "a", since the first separator counts.
                               return Value(at < 0 ? QString() : it.left(at));
                           },
                           true);
    strs->AddIndexProperty(QStringLiteral("ValueFromIndex"), QStringLiteral("Integer"), QStringLiteral("String"),
                           [](kw::VariantObject *i, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                               auto *l = strings(self(i));
                               const qint64 n = h.asInt(0);
                               checkIndex(l, n);
                               const QString &it = l->items[qsizetype(n)];
                               const qsizetype at = it.indexOf(l->nameValueSeparator);
                               // Everything after the first separator is the value, so "a=b=c"
                               // gives "b=c".
                               return Value(at < 0 ? QString() : it.mid(at + 1));
                           },
                           true);
    strs->AddIndexProperty(QStringLiteral("Values"), QStringLiteral("String"), QStringLiteral("String"),
                           [](kw::VariantObject *i, TfsClassVariable *, const QString &name, TfsMethodHelper &h) {
                               auto *l = strings(self(i));
                               if (name.endsWith(QLatin1String(".SET"))) {
                                   // Goes by name and not by position: an existing line is
                                   // changed, a missing one is added, and an empty value removes
                                   // the line.
                                   l->setValue(h.asString(0), h.asString(1));
                                   return Value();
                               }
                               return Value(l->value(h.asString(0)));
                           });

    TfsClassVariable *sl = s.AddClass(QStringLiteral("TStringList"), QStringLiteral("TStrings"),
                                      [] { return std::make_shared<ScriptStringList>(QStringLiteral("TStringList")); });
    sl->AddMethod(QStringLiteral("procedure Sort"), method([](kw::VariantObject *i, TfsMethodHelper &) {
        strings(self(i))->sort();
        return Value();
    }));
    sl->AddMethod(QStringLiteral("function Find(s: String; var Index: Integer): Boolean"),
                  method([](kw::VariantObject *i, TfsMethodHelper &h) {
                      int idx = 0;
                      // find() is a binary search, so the answer is meaningful only while the list
                      // is in sorted order. If the text is missing, Index receives the place where
                      // it would have to be inserted.
                      const bool found = strings(self(i))->find(h.asString(0), idx);
                      h.SetParam(1, Value(idx));
                      return Value(found);
                  }));
    sl->AddProperty(QStringLiteral("Sorted"), QStringLiteral("Boolean"),
                    [](kw::VariantObject *i, TfsClassVariable *, const QString &) { return Value(strings(self(i))->sorted); },
                    [](kw::VariantObject *i, TfsClassVariable *, const QString &, const Value &v) {
                        auto *l = strings(self(i));
                        l->sorted = toBool(v);
                        // Sorting happens at once, because from now on add() and indexOf() rely on
                        // the order for their binary search.
                        if (l->sorted)
                            l->sort();
                    });
    sl->AddProperty(QStringLiteral("Duplicates"), QStringLiteral("TDuplicates"),
                    [](kw::VariantObject *i, TfsClassVariable *, const QString &) { return vInt(strings(self(i))->duplicates); },
                    [](kw::VariantObject *i, TfsClassVariable *, const QString &, const Value &v) {
                        // The number is stored as it is and read by add() and find(); it has an
                        // effect while the list is sorted.
                        strings(self(i))->duplicates = int(toInt(v));
                    });
    sl->AddProperty(QStringLiteral("CaseSensitive"), QStringLiteral("Boolean"),
                    [](kw::VariantObject *i, TfsClassVariable *, const QString &) { return Value(strings(self(i))->caseSensitive); },
                    [](kw::VariantObject *i, TfsClassVariable *, const QString &, const Value &v) {
                        auto *l = strings(self(i));
                        l->caseSensitive = toBool(v);
                        // A different comparison means a different order. A sorted list is sorted
                        // again, or the binary search would miss lines.
                        if (l->sorted)
                            l->sort();
                    });

    // streams
    TfsClassVariable *stream = s.AddClass(QStringLiteral("TStream"), QStringLiteral("TObject"));
    // Shared by the stream members: checks for nil and then casts to the common stream class, so
    // one set of members serves memory and file streams.
    auto st = [](kw::VariantObject *i) { return fsCast<ScriptStream>(self(i)); };
    // Assigning Size goes to truncate(), which sets the length in both directions: a smaller value
    // cuts the stream, a larger one extends it.
    stream->AddProperty(QStringLiteral("Size"), QStringLiteral("Int64"),
                        [st](kw::VariantObject *i, TfsClassVariable *, const QString &) { return vInt(st(i)->size()); },
                        [st](kw::VariantObject *i, TfsClassVariable *, const QString &, const Value &v) { st(i)->truncate(toInt(v)); });
    stream->AddProperty(QStringLiteral("Position"), QStringLiteral("Int64"),
                        [st](kw::VariantObject *i, TfsClassVariable *, const QString &) { return vInt(st(i)->position()); },
                        [st](kw::VariantObject *i, TfsClassVariable *, const QString &, const Value &v) { st(i)->seek(toInt(v)); });
    stream->AddMethod(QStringLiteral("function Seek(Offset: Int64; Origin: Word): Int64"),
                      method([st](kw::VariantObject *i, TfsMethodHelper &h) {
                          ScriptStream *x = st(i);
                          // Origin 1 counts from the current position, 2 from the end, anything
                          // else from the start. In a stream of 10 bytes an offset of -3 with
                          // origin 2 goes to 7.
                          const qint64 base = h.asInt(1) == 1 ? x->position() : (h.asInt(1) == 2 ? x->size() : 0);
                          x->seek(base + h.asInt(0));
                          // The position is read back from the stream, since seek() may have
                          // limited the request.
                          return vInt(x->position());
                      }));
    stream->AddMethod(QStringLiteral("function CopyFrom(Source: TStream; Count: Int64): Int64"),
                      method([st](kw::VariantObject *i, TfsMethodHelper &h) {
                          auto src = toObject(h.Params(0));
                          ScriptStream *from = fsCast<ScriptStream>(src.get());
                          if (!from)
                              return Value(qint32(0));
                          qint64 n = h.asInt(1);
                          // A count of 0 means the whole source from its beginning, whatever its
                          // position was. Any other count copies from where the source stands.
                          if (n == 0) {
                              from->seek(0);
                              n = from->size();
                          }
                          const QByteArray d = from->read(n);
                          st(i)->write(d);
                          // Returns the bytes really copied, which are fewer than asked for when
                          // the source ends early.
                          return vInt(d.size());
                      }));
    stream->AddMethod(QStringLiteral("function ReadString(Count: Integer): String"),
                      method([st](kw::VariantObject *i, TfsMethodHelper &h) {
                          // Count is in bytes and not in characters: a Cyrillic letter takes two
                          // bytes in UTF-8, so a count that ends inside a character does not give
                          // that character whole.
                          return Value(QString::fromUtf8(st(i)->read(h.asInt(0))));
                      }));
    stream->AddMethod(QStringLiteral("procedure WriteString(const S: String)"),
                      method([st](kw::VariantObject *i, TfsMethodHelper &h) {
                          st(i)->write(h.asString(0).toUtf8());
                          return Value();
                      }));

    TfsClassVariable *mem = s.AddClass(QStringLiteral("TMemoryStream"), QStringLiteral("TStream"),
                                       [] { return std::make_shared<ScriptMemoryStream>(); });
    mem->AddMethod(QStringLiteral("procedure Clear"), method([](kw::VariantObject *i, TfsMethodHelper &) {
        // Truncating to 0 also brings the position back to 0, so the next write starts at the
        // beginning.
        fsCast<ScriptMemoryStream>(self(i))->truncate(0);
        return Value();
    }));
    mem->AddMethod(QStringLiteral("procedure LoadFromFile(const FileName: string)"),
                   method([](kw::VariantObject *i, TfsMethodHelper &h) {
                       QFile f(h.asString(0));
                       if (!f.open(QIODevice::ReadOnly))
                           throw ScriptError(QStringLiteral("Не удается открыть файл \"%1\"").arg(h.asString(0)),
                                             QStringLiteral("EFOpenError"));
                       auto *m = fsCast<ScriptMemoryStream>(self(i));
                       // The file replaces the content completely and the position returns to the
                       // start, ready for reading. The bytes are taken as they are, without any
                       // decoding.
                       m->data = f.readAll();
                       m->pos = 0;
                       return Value();
                   }));
    mem->AddMethod(QStringLiteral("procedure SaveToFile(const FileName: string)"),
                   method([](kw::VariantObject *i, TfsMethodHelper &h) {
                       TWriteFile f(h.asString(0));
                       if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                           throw ScriptError(QStringLiteral("Не удается создать файл \"%1\": %2")
                                                 .arg(h.asString(0), f.errorString()),
                                             QStringLiteral("EFCreateError"));
                       // Writes the whole content whatever the current position is, and leaves the
                       // position alone.
                       f.write(fsCast<ScriptMemoryStream>(self(i))->data);
                       return Value();
                   }));
    mem->AddMethod(QStringLiteral("procedure SaveToStream(Stream: TStream)"),
                   method([](kw::VariantObject *i, TfsMethodHelper &h) {
                       auto dst = toObject(h.Params(0));
                       // Takes all bytes of this stream, not just those behind its position, and
                       // writes them where the target stands. A target that is no stream is
                       // ignored.
                       if (auto *d = fsCast<ScriptStream>(dst.get()))
                           d->write(fsCast<ScriptMemoryStream>(self(i))->data);
                       return Value();
                   }));
    mem->AddMethod(QStringLiteral("procedure LoadFromStream(Stream: TStream)"),
                   method([](kw::VariantObject *i, TfsMethodHelper &h) {
                       auto src = toObject(h.Params(0));
                       auto *m = fsCast<ScriptMemoryStream>(self(i));
                       if (auto *from = fsCast<ScriptStream>(src.get())) {
                           // The source is rewound first, so all of it is copied, and it is left
                           // at its end. The list method of the same name reads from the current
                           // position instead.
                           from->seek(0);
                           m->data = from->read(from->size());
                           m->pos = 0;
                       }
                       return Value();
                   }));

    TfsClassVariable *sstream = s.AddClass(QStringLiteral("TStringStream"), QStringLiteral("TStream"),
                                           [] { return std::make_shared<ScriptMemoryStream>(QStringLiteral("TStringStream")); });
    sstream->AddConstructor(QStringLiteral("constructor Create(AString :string = ''; ACodePage :integer = 1251 {CP_UTF8 = 65001})"),
                            [sstream](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                                // Null stands for the system's default code page
                                int cp = 1251;
                                // An omitted or unassigned code page means 1251. Null is passed on
                                // as 0, which singleByteCodePage() maps to the same table.
                                if (h.ParamCount() > 1 && !h.Params(1).isEmpty())
                                    cp = h.Params(1).isNull() ? 0 : int(h.asInt(1));
                                // The text is encoded before the object is made, so an unsupported
                                // code page raises without leaving a half-built stream.
                                const QByteArray bytes = encodeStreamText(cp, h.asString(0));
                                auto o = construct(h, sstream);
                                auto *m = fsCast<ScriptMemoryStream>(o.get());
                                m->codePage = cp;
                                m->data = bytes;
                                // The new stream stands at its beginning, so the initial text can
                                // be read at once and a write goes over it.
                                m->pos = 0;
                                ObjectHandles::handleOf(o);
                                return Value(o);
                            });
    auto sst = [](kw::VariantObject *i) { return fsCast<ScriptMemoryStream>(self(i)); };
    sstream->AddMethod(QStringLiteral("function ReadString(Count :integer) :string"),
                       method([sst](kw::VariantObject *i, TfsMethodHelper &h) {
                           ScriptMemoryStream *m = sst(i);
                           // An unassigned or Null count reads nothing. The count is in bytes:
                           // with page 1251 that equals characters, with 65001 a Cyrillic letter
                           // takes two.
                           const qint64 n = isEmptyOrNull(h.Params(0)) ? 0 : h.asInt(0);
                           return Value(decodeStreamText(m->codePage, m->read(n)));
                       }));
    sstream->AddMethod(QStringLiteral("procedure WriteString(const AString :string)"),
                       method([sst](kw::VariantObject *i, TfsMethodHelper &h) {
                           ScriptMemoryStream *m = sst(i);
                           // Overrides the UTF-8 version inherited from TStream with the stream's
                           // own code page, so that ReadString and DataString decode what was
                           // written here.
                           m->write(encodeStreamText(m->codePage, h.asString(0)));
                           return Value();
                       }));
    sstream->AddProperty(QStringLiteral("DataString"), QStringLiteral("string"),
                         [sst](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                             ScriptMemoryStream *m = sst(i);
                             // Decodes the whole content, whatever the position, and does not move
                             // it.
                             return Value(decodeStreamText(m->codePage, m->data));
                         });

    // object lists
    TfsClassVariable *list = s.AddClass(QStringLiteral("TList"), QStringLiteral("TObject"),
                                        [] { return std::make_shared<ScriptList>(); });
    auto lst = [](kw::VariantObject *i) { return fsCast<ScriptList>(self(i)); };
    // A check of its own is needed because the list of a TList is another container than that of a
    // string list; the error raised is the same.
    auto checkListIndex = [](const ScriptList *l, qint64 n) {
        if (n < 0 || n >= qint64(l->items.size()))
            listIndexError(n);
    };
    list->AddMethod(QStringLiteral("function Add(Item: TObject): Integer"),
                    method([lst](kw::VariantObject *i, TfsMethodHelper &h) {
                        ScriptList *l = lst(i);
                        // The Value is stored itself, so a list keeps the objects in it alive.
                        // Freeing an object in a script marks it but does not take it out of the
                        // list.
                        l->items.push_back(h.Params(0));
                        return vInt(qint64(l->items.size()) - 1);
                    }));
    list->AddMethod(QStringLiteral("procedure Clear"), method([lst](kw::VariantObject *i, TfsMethodHelper &) {
        lst(i)->items.clear();
        return Value();
    }));
    list->AddMethod(QStringLiteral("procedure Delete(Index: Integer)"),
                    method([lst, checkListIndex](kw::VariantObject *i, TfsMethodHelper &h) {
                        ScriptList *l = lst(i);
                        // Checked before the iterator is computed, since an iterator outside the
                        // container is undefined.
                        checkListIndex(l, h.asInt(0));
                        l->items.erase(l->items.begin() + h.asInt(0));
                        return Value();
                    }));
    list->AddMethod(QStringLiteral("function IndexOf(Item: TObject): Integer"),
                    method([lst](kw::VariantObject *i, TfsMethodHelper &h) {
                        // Compares through valuesEqual(), so objects are found by identity, and a
                        // freed object can still be found and removed. The first match counts.
                        ScriptList *l = lst(i);
                        for (size_t n = 0; n < l->items.size(); ++n)
                            if (valuesEqual(l->items[n], h.Params(0)))
                                return vInt(qint64(n));
                        return vInt(-1);
                    }));
    list->AddProperty(QStringLiteral("Count"), QStringLiteral("Integer"),
                      [lst](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                          return vInt(qint64(lst(i)->items.size()));
                      });
    list->AddDefaultProperty(QStringLiteral("Items"), QStringLiteral("Integer"), QStringLiteral("TObject"),
                             [lst, checkListIndex](kw::VariantObject *i, TfsClassVariable *, const QString &name,
                                                   TfsMethodHelper &h) {
                                 ScriptList *l = lst(i);
                                 const qint64 n = h.asInt(0);
                                 checkListIndex(l, n);
                                 // Read and assignment share the handler, as with Strings above;
                                 // the new item is parameter 1.
                                 if (name.endsWith(QLatin1String(".SET"))) {
                                     l->items[size_t(n)] = h.Params(1);
                                     return Value();
                                 }
                                 return l->items[size_t(n)];
                             });

    TfsClassVariable *fstream = s.AddClass(QStringLiteral("TFileStream"), QStringLiteral("TStream"),
                                           [] { return std::make_shared<ScriptFileStream>(); });
    fstream->AddConstructor(QStringLiteral("constructor Create(const FileName: string; Mode: Word)"),
                            [fstream](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                                auto o = construct(h, fstream);
                                // open() raises when the file cannot be opened. No handle has been
                                // taken by then, and the object goes away with the local
                                // reference.
                                fsCast<ScriptFileStream>(o.get())->open(h.asString(0), int(h.asInt(1)));
                                ObjectHandles::handleOf(o);
                                return Value(o);
                            });
}

} // namespace

void fillBasicLibrary(TfsScript &s)
{
    // Raises the common argument error of the Basic functions with the function's name in it.
    // These functions report bad arguments where their Pascal counterparts adjust them.
    auto invalidArgument = [](const char *function) {
        throw ScriptError(QStringLiteral("Недопустимый аргумент функции %1").arg(QLatin1String(function)),
                          QStringLiteral("EConvertError"));
    };
    fn(s, "function Len(S: Variant): Integer", "ctString", [](TfsMethodHelper &h) { return lengthOf(h.Params(0)); });
    fn(s, "function Mid(S: String; Start: Integer; Length: Integer = -1): String", "ctString", [=](TfsMethodHelper &h) {
        const qint64 start = h.asInt(1), count = h.asInt(2);
        // -1 is the declared default for the length and means the rest of the text, so it is let
        // through. Other negative lengths and a start below 1 are errors.
        if (start < 1 || count < -1)
            invalidArgument("Mid");
        const QString t = h.asString(0);
        // For the rest of the text the full length is passed and copyStr() cuts it: Mid("abcdef",
        // 3) asks for 6 characters from 3 and gets "cdef".
        return Value(count == -1 ? copyStr(t, start, t.size()) : copyStr(t, start, count));
    });
    fn(s, "function Left(S: String; Length: Integer): String", "ctString", [=](TfsMethodHelper &h) {
        if (h.asInt(1) < 0)
            invalidArgument("Left");
        // The length is limited before it is converted, so a very large number keeps its meaning
        // of "everything" for any text within that size.
        return Value(h.asString(0).left(qsizetype(std::min<qint64>(h.asInt(1), MaxBuiltString))));
    });
    fn(s, "function Right(S: String; Length: Integer): String", "ctString", [=](TfsMethodHelper &h) {
        if (h.asInt(1) < 0)
            invalidArgument("Right");
        return Value(h.asString(0).right(qsizetype(std::min<qint64>(h.asInt(1), MaxBuiltString))));
    });
    // InStr([Start,] S, Find): the start is optional and comes first
    fn(s, "function InStr(A: Variant; B: Variant; C: Variant = Unassigned): Integer", "ctString", [=](TfsMethodHelper &h) {
        // The third argument tells the two forms apart. InStr("banana", "a") gives 2, while
        // InStr(3, "banana", "a") shifts the texts by one place and finds the letter at 4.
        const bool withStart = !h.Params(2).isEmpty();
        const qint64 start = withStart ? h.asInt(0) : 1;
        if (start < 1)
            invalidArgument("InStr");
        const QString where = h.asString(withStart ? 1 : 0), what = h.asString(withStart ? 2 : 1);
        // A start behind the text finds nothing, with one exception: an empty search text matches
        // directly after the last character, so in "abc" a start of 4 gives 4.
        if (start > where.size())
            return Value(qint32(what.isEmpty() && start == where.size() + 1 ? start : 0));
        return vInt(where.indexOf(what, qsizetype(start - 1)) + 1);
    });
    fn(s, "function UCase(S: String): String", "ctString", [](TfsMethodHelper &h) { return Value(h.asString(0).toUpper()); });
    fn(s, "function LCase(S: String): String", "ctString", [](TfsMethodHelper &h) { return Value(h.asString(0).toLower()); });
    fn(s, "function LTrim(S: String): String", "ctString", [](TfsMethodHelper &h) {
        const QString t = h.asString(0);
        qsizetype i = 0;
        // Cuts spaces and nothing else; tabs and line breaks stay, unlike in TrimLeft.
        while (i < t.size() && t[i] == QLatin1Char(' '))
            ++i;
        return Value(t.mid(i));
    });
    fn(s, "function RTrim(S: String): String", "ctString", [](TfsMethodHelper &h) {
        const QString t = h.asString(0);
        qsizetype i = t.size();
        while (i > 0 && t[i - 1] == QLatin1Char(' '))
            --i;
        return Value(t.left(i));
    });
    fn(s, "function Space(Count: Integer): String", "ctString", [=](TfsMethodHelper &h) {
        const qint64 n = h.asInt(0);
        // A negative count is an argument error here, while StringOfChar takes it as 0. The upper
        // limit is the same for both.
        if (n < 0)
            invalidArgument("Space");
        if (n > MaxBuiltString)
            throw ScriptError(QStringLiteral("Слишком длинная строка"), QStringLiteral("ERangeError"));
        return Value(QString(qsizetype(n), QLatin1Char(' ')));
    });
    fn(s, "function Replace(S, Find, ReplaceWith: String): String", "ctString", [](TfsMethodHelper &h) {
        QString t = h.asString(0);
        const QString from = h.asString(1);
        // Replaces all matches and respects case. An empty search text leaves the text unchanged,
        // as in StringReplace.
        return Value(from.isEmpty() ? t : t.replace(from, h.asString(2)));
    });
    fn(s, "function Asc(S: String): Integer", "ctString", [=](TfsMethodHelper &h) {
        const QString t = h.asString(0);
        // An empty text has no first character and raises, where Ord answers 0.
        if (t.isEmpty())
            invalidArgument("Asc");
        return Value(qint32(t.at(0).unicode()));
    });
    fn(s, "function CStr(V: Variant): String", "ctConv", [](TfsMethodHelper &h) { return Value(toStr(h.Params(0))); });
    // The whole 64-bit range is kept: vInt() picks the wider type when the number does not fit
    // into 32 bits.
    fn(s, "function CInt(V: Variant): Integer", "ctConv", [](TfsMethodHelper &h) { return vInt(toInt(h.Params(0))); });
    fn(s, "function CLng(V: Variant): Integer", "ctConv", [](TfsMethodHelper &h) { return vInt(toInt(h.Params(0))); });
    fn(s, "function CDbl(V: Variant): Double", "ctConv", [](TfsMethodHelper &h) { return Value(toFloat(h.Params(0))); });
    fn(s, "function CBool(V: Variant): Boolean", "ctConv", [](TfsMethodHelper &h) { return Value(toBool(h.Params(0))); });
    fn(s, "function IsNumeric(V: Variant): Boolean", "ctConv", [](TfsMethodHelper &h) {
        const Value &v = h.Params(0);
        // Unassigned counts as a number because it acts as 0 in arithmetic. Null is neither
        // numeric nor a text and gives False.
        if (v.isNumeric() || v.isEmpty())
            return Value(true);
        if (!v.isString())
            return Value(false);
        double d;
        // Accepts the same two notations as strToFloat(): first the runtime's parser, then the C
        // locale with its decimal point.
        return Value(kw::tryStrToFloat(v.toString().trimmed(), d) || [&] {
            bool ok = false;
            v.toString().trimmed().toDouble(&ok);
            return ok;
        }());
    });
    fn(s, "function Sgn(X: Variant): Integer", "ctMath", [](TfsMethodHelper &h) {
        const double x = toFloat(h.Params(0));
        return Value(qint32(x > 0 ? 1 : (x < 0 ? -1 : 0)));
    });
    fn(s, "function Fix(X: Variant): Variant", "ctMath", [](TfsMethodHelper &h) {
        const Value &v = h.Params(0);
        // Integers are returned untouched, as a detour through double would lose digits of large
        // 64-bit numbers. Reals lose their fraction towards zero: -2.7 gives -2.
        return v.isOrdinal() ? v : Value(std::trunc(toFloat(v)));
    });
    fn(s, "function MsgBox(Prompt: Variant; Buttons: Integer = 0; Title: String = ''): Integer", "ctOther",
       [](TfsMethodHelper &h) {
           h.Script()->showMessage(toStr(h.Params(0)));
           return Value(qint32(1));   // OK
       });
    fn(s, "function UBound(A: Variant; Dimension: Integer = 1): Integer", "ctOther", [](TfsMethodHelper &h) {
        return vInt(arrayHigh(h.Params(0), int(h.asInt(1))));
    });
    fn(s, "function LBound(A: Variant; Dimension: Integer = 1): Integer", "ctOther", [](TfsMethodHelper &h) {
        return vInt(arrayLow(h.Params(0), int(h.asInt(1))));
    });
}

namespace {
// Guards g_tickSource, which one thread may replace while a script on another reads the clock.
std::mutex g_tickLock;
std::function<quint64()> g_tickSource;
} // namespace

void scriptSleep(TfsMethodHelper &h, qint64 ms)
{
    // With a running script the wait can be cut short by a stop request. Without a context there
    // is nobody to stop it and the thread simply sleeps.
    if (Context *c = h.Script() ? h.Script()->context() : nullptr) {
        sleepUnlessStopped(*c, ms);
        // Cut short by a stop: the run ends here, not at a next statement it may not
        // have (a Sleep that is a script's last one would let it end as if done).
        if (c->terminate)
            throw ScriptTerminated();
    } else if (ms > 0) {
        // The test for a positive time is needed because a negative number converted to unsigned
        // would become a very long sleep.
        QThread::msleep(ulong(ms));
    }
}

quint32 tickCount()
{
    {
        std::lock_guard g(g_tickLock);
        // The source runs while the lock is held. It must not call tickCount() or
        // setTickCountSource() itself, since the mutex is not recursive and the thread would block
        // for ever.
        if (g_tickSource)
            return quint32(g_tickSource());
    }
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock does not jump when the system time is set. Cut to 32 bits the count
    // starts again at 0 after 2^32 ms, about 49.7 days, so take differences as unsigned 32-bit
    // numbers.
    return quint32(quint64(ts.tv_sec) * 1000u + quint64(ts.tv_nsec) / 1000000u);
}

void setTickCountSource(const std::function<quint64()> &source)
{
    std::lock_guard g(g_tickLock);
    // An empty function brings the system clock back, because tickCount() tests the source before
    // calling it.
    g_tickSource = source;
}

void fillSystemLibrary(TfsScript &s)
{
    // The base classes such as TObject and TComponent are registered by fillClasses() before the
    // data set and form classes are added.
    fillFunctions(s);
    fillClasses(s);
    fillDataSetClasses(s);
    fillFormsClasses(s);
}

// ---- Format -----------------------------------------------------------------------

QString formatText(const QString &format, const std::vector<Value> &args)
{
    QString out;
    // Number of the argument the next specifier takes. A "*" moves it on as well, and an explicit
    // index sets it anew.
    size_t next = 0;
    // The only way to an argument: asking for one that was not passed raises an error that quotes
    // the whole format.
    auto argAt = [&](size_t i) -> const Value & {
        if (i >= args.size())
            throw ScriptError(QStringLiteral("Неверный формат или аргумент для строки формата '%1'").arg(format),
                              QStringLiteral("EConvertError"));
        return args[i];
    };
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        // A single "%" at the end of the format is dropped.
        if (++i >= format.size())
            break;
        if (format[i] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            continue;
        }
        // %[index:][-][width][.prec]type; index, width and precision are digits or "*",
        // which takes the next argument.
        auto readDigits = [&](int &v) {
            // Leaves i and v alone and returns false if no digit stands here, so the caller keeps
            // its default.
            const qsizetype b = i;
            while (i < format.size() && format[i].isDigit())
                ++i;
            if (i == b)
                return false;
            v = format.mid(b, i - b).toInt();
            return true;
        };
        auto readNum = [&](int &v) {
            if (i < format.size() && format[i] == QLatin1Char('*')) {
                v = int(toInt(argAt(next++)));
                ++i;
                return true;
            }
            return readDigits(v);
        };
        // A number here can be an index or a width, and only the ":" behind it decides. The
        // position and the argument counter are saved so that the reading can be undone.
        int n = -1;
        const qsizetype save = i;
        const size_t nextSaved = next;
        if (readNum(n) && i < format.size() && format[i] == QLatin1Char(':')) {
            // Written digits cannot be negative, so this concerns an index taken from an argument
            // by "*".
            if (n < 0)
                throw ScriptError(QStringLiteral("Неверный формат или аргумент для строки формата '%1'").arg(format),
                                  QStringLiteral("EConvertError"));
            // Later specifiers go on from the chosen argument: "%1:s %s" with a, b, c gives "b c",
            // and "%1:s %0:s" gives "b a".
            next = size_t(n);
            ++i;
        } else {
            // No index: what was read is the width (an argument taken by "*" is given back).
            i = save;
            next = nextSaved;
        }
        bool left = false;
        if (i < format.size() && format[i] == QLatin1Char('-')) {
            left = true;
            ++i;
        }
        int width = -1, prec = -1;
        readNum(width);
        if (width < -1) {
            // A negative width from "*" aligns left, as a "-" does.
            left = true;
            width = -width;
        }
        if (i < format.size() && format[i] == QLatin1Char('.')) {
            ++i;
            // A point without digits means precision 0, so "%.f" writes no decimals. Without a
            // point prec stays -1 and the type chooses its default.
            prec = 0;
            readNum(prec);
            if (prec < 0)
                prec = -1;  // a negative precision from "*" counts as none
        }
        // The format ends before a type letter, so the unfinished specifier writes nothing.
        if (i >= format.size())
            break;
        const QChar type = format[i].toLower();
        // The value is taken after width and precision, so arguments for "*" come first: "%*d"
        // with 5 and 42 writes 42 in 5 places.
        const Value &v = argAt(next++);
        QString piece;
        switch (type.toLatin1()) {
        case 'd': {
            const qint64 x = toInt(v);
            piece = QString::number(std::abs(x));
            // Precision is the least number of digits. The sign is added after the zeros so that
            // it stays in front: "%.5d" of -42 gives "-00042".
            if (prec > 0)
                piece = piece.rightJustified(prec, QLatin1Char('0'));
            if (x < 0)
                piece.prepend(QLatin1Char('-'));
            break;
        }
        // The low 32 bits are read as unsigned, so -1 gives 4294967295.
        case 'u': piece = QString::number(quint32(toInt(v))); break;
        case 'x': {
            // Works on the unsigned 64-bit pattern: "%.4x" of 255 gives "00FF", and -1 gives
            // sixteen F.
            piece = QString::number(quint64(toInt(v)), 16).toUpper();
            if (prec > 0)
                piece = piece.rightJustified(prec, QLatin1Char('0'));
            break;
        }
        // For f, n and m the precision is the number of decimals, 2 if none is given; for e and g
        // below it is the number of significant digits, 15 if none is given.
        case 'f': piece = kw::floatToStrF(toFloat(v), kw::FloatFormat::Fixed, 18, prec < 0 ? 2 : prec); break;
        case 'n': piece = kw::floatToStrF(toFloat(v), kw::FloatFormat::Number, 18, prec < 0 ? 2 : prec); break;
        case 'm': piece = kw::floatToStrF(toFloat(v), kw::FloatFormat::Currency, 18, prec < 0 ? 2 : prec); break;
        case 'e': piece = kw::floatToStrF(toFloat(v), kw::FloatFormat::Exponent, prec < 0 ? 15 : prec, 3); break;
        case 'g': piece = kw::floatToStrF(toFloat(v), kw::FloatFormat::General, prec < 0 ? 15 : prec, 3); break;
        case 's':
            piece = toStr(v);
            // For texts the precision is a maximum: "%.3s" of "abcdef" gives "abc".
            if (prec >= 0)
                piece = piece.left(prec);
            break;
        case 'p': piece = QString::number(quint64(toInt(v)), 16).toUpper().rightJustified(8, QLatin1Char('0')); break;
        default:
            throw ScriptError(QStringLiteral("Неверный формат или аргумент для строки формата '%1'").arg(format),
                              QStringLiteral("EConvertError"));
        }
        // The width pads and does not cut: 42 in "%5d" gets three spaces in front, in "%-5d" three
        // behind, and a longer text is written in full.
        if (width > piece.size())
            piece = left ? piece.leftJustified(width) : piece.rightJustified(width);
        out += piece;
    }
    return out;
}

// ---- string list ------------------------------------------------------------------

int ScriptStringList::compare(const QString &a, const QString &b) const
{
    // Both ways of comparing give an order and not just equality, since sort() and find() use this
    // method too. The setting must not change without sorting a sorted list again.
    if (caseSensitive)
        return a.compare(b);
    // Without case: ASCII letters are folded here, the first other difference is left to
    // Qt's folding (from the whole character, a surrogate pair included).
    const auto *p = reinterpret_cast<const char16_t *>(a.constData());
    const auto *q = reinterpret_cast<const char16_t *>(b.constData());
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = p[i], y = q[i];
        if (x == y)
            continue;
        if (x >= 0x80 || y >= 0x80) {
            // If the unit before this one is the first half of a surrogate pair, both texts have
            // it in common. Stepping back lets Qt see the whole character and fold its case
            // properly.
            if (i > 0 && QChar::isHighSurrogate(p[i - 1]))
                --i;
            return QStringView(a).mid(i).compare(QStringView(b).mid(i), Qt::CaseInsensitive);
        }
        // Letters are folded to lower case, 32 above the capitals. This also fixes the order
        // against signs that lie between the two ranges: "_" (95) comes before any letter.
        if (x >= u'A' && x <= u'Z')
            x += 32;
        if (y >= u'A' && y <= u'Z')
            y += 32;
        // The loop ends at the first real difference. After folding, equal letters of different
        // case go on to the next character.
        if (x != y)
            return x < y ? -1 : 1;
    }
    // One text is the beginning of the other, so the shorter comes first: "ab" before "abc".
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Binary search that needs the lines in the order of compare(). It returns whether the text is
// there and sets index to its place or, if missing, to where it belongs: "b" in a, c gives index
// 1. An empty list gives 0.
bool ScriptStringList::find(const QString &s, int &index) const
{
    int lo = 0, hi = int(items.size()) - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = compare(items[mid], s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            // A match is treated like a larger line at first, so the search goes on to the left
            // for an earlier equal one.
            hi = mid - 1;
            if (c == 0) {
                found = true;
                // Unless duplicates are accepted one match is enough: with hi = mid - 1, setting
                // lo to mid ends the loop with index on the match. When they are accepted, the
                // loop ends on the first of the equal lines: "b" in a, b, b, c gives 1.
                if (duplicates != 1)
                    lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

int ScriptStringList::add(const QString &s, const Value &obj)
{
    if (sorted) {
        int idx = 0;
        // Even if the text is missing idx is of use, as the place where the line keeps the list in
        // order.
        if (find(s, idx)) {
            // The line already there stays as it is, and the object passed with the new one is
            // dropped.
            if (duplicates == 0)
                return idx;
            if (duplicates == 2)
                throw ScriptError(QStringLiteral("Список не допускает дубликатов"), QStringLiteral("EStringListError"));
        }
        insert(idx, s, obj);
        return idx;
    }
    // An unsorted list appends and does not look at the duplicates setting.
    insert(int(items.size()), s, obj);
    return int(items.size()) - 1;
}

void ScriptStringList::insert(int index, const QString &s, const Value &obj)
{
    items.insert(index, s);
    // objects is kept only as long as needed. If it reaches past the index, an entry goes in for
    // the new line even when it is empty, so that later objects stay beside their lines.
    if (size_t(index) < objects.size()) {
        objects.insert(objects.begin() + index, obj);
    } else if (!obj.isEmpty()) {
        // Fills the gap with empty values up to the index: the first object, given to the line at
        // index 3, leaves three empty entries before it. While no line has an object the vector
        // stays empty.
        objects.resize(size_t(index));
        objects.push_back(obj);
    }
}

int ScriptStringList::indexOf(const QString &s) const
{
    // The binary search is usable in a sorted list only; otherwise the lines are compared one by
    // one. Both ways follow the CaseSensitive setting.
    if (sorted) {
        int idx = 0;
        return find(s, idx) ? idx : -1;
    }
    for (int i = 0; i < items.size(); ++i)
        if (compare(items[i], s) == 0)
            return i;
    return -1;
}

void ScriptStringList::sort()
{
    // Sorts positions and not the lines, so that each object can follow its line afterwards. items
    // must stay unchanged meanwhile, because the comparison reads from it.
    std::vector<int> order(size_t(items.size()));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    // A stable sort leaves lines that compare equal in their earlier order, which matters if they
    // differ in case or carry different objects.
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) { return compare(items[a], items[b]) < 0; });
    QStringList ni;
    std::vector<Value> no;
    for (int i : order) {
        ni << items[i];
        // A list without objects stays without them. Otherwise each line gets an entry, through
        // objectAt() because the old vector may be shorter than items.
        if (!objects.empty())
            no.push_back(objectAt(i));
    }
    items = ni;
    objects = no;
}

QString ScriptStringList::text() const
{
    QString t;
    // Each line is closed by CR LF, the last one too: a and b give "a\r\nb\r\n". An empty list
    // gives an empty text.
    for (const QString &s : items) {
        t += s;
        t += QLatin1String("\r\n");
    }
    return t;
}

void ScriptStringList::setText(const QString &t)
{
    items.clear();
    objects.clear();
    QString norm = t;
    // CR LF is replaced before the single CR. In the other order each CR LF would become two line
    // breaks and add an empty line.
    norm.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList parts = norm.split(QLatin1Char('\n'));
    // A line end closes a line and does not open another, so one empty part at the end is dropped:
    // "a\nb\n" gives two lines and "a\n\n" gives "a" and an empty one. An empty text gives no
    // lines.
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    // The lines go in through add(), so a sorted list keeps its order and its rule for duplicates.
    for (const QString &p : parts)
        add(p);
}

QString ScriptStringList::delimitedText() const
{
    return kw::joinDelimitedText(items, delimiter, quoteChar);
}

QString ScriptStringList::commaText() const
{
    // Works on a copy so that the list's own delimiter and quote character stay as the script set
    // them.
    ScriptStringList copy(*this);
    copy.delimiter = QLatin1Char(',');
    copy.quoteChar = QLatin1Char('"');
    return copy.delimitedText();
}

void ScriptStringList::setDelimitedText(const QString &t)
{
    items.clear();
    objects.clear();
    // The split follows the list's current delimiter and quote character. add() then applies order
    // and duplicates, so the lines of a sorted list may come out in another order.
    for (const QString &item : kw::splitDelimitedText(t, delimiter, quoteChar))
        add(item);
}

int ScriptStringList::indexOfName(const QString &name) const
{
    for (int i = 0; i < items.size(); ++i) {
        // Lines without the separator have no name and are passed over. Names are compared by
        // compare(), so case counts only if CaseSensitive is set, and the first match wins.
        const qsizetype at = items[i].indexOf(nameValueSeparator);
        if (at >= 0 && compare(items[i].left(at), name) == 0)
            return i;
    }
    return -1;
}

QString ScriptStringList::value(const QString &name) const
{
    const int i = indexOfName(name);
    // A missing name and a name with an empty value both give an empty text; indexOfName() tells
    // them apart. The value starts after the first separator, so "k=a=b" gives "a=b".
    return i < 0 ? QString() : items[i].mid(items[i].indexOf(nameValueSeparator) + 1);
}

void ScriptStringList::setValue(const QString &name, const QString &v)
{
    const int i = indexOfName(name);
    // An empty value deletes the line, and its object with it if it has one. For a name that is
    // not there nothing happens.
    if (v.isEmpty()) {
        if (i >= 0) {
            items.removeAt(i);
            if (size_t(i) < objects.size())
                objects.erase(objects.begin() + i);
        }
        return;
    }
    const QString line = name + nameValueSeparator + v;
    // An existing line is rewritten where it stands and keeps its object.
    if (i >= 0)
        items[i] = line;
    else
        add(line);
}

// ---- streams ------------------------------------------------------------------------

namespace {

// Maps the numbers scripts use to the runtime's single-byte tables; 0 and 1251 share one. An
// unlisted number gives no value, and the callers turn that into an error.
std::optional<CodePage> singleByteCodePage(int codePage)
{
    switch (codePage) {
    case 0:
    case 1251: return CodePage::Win1251;
    case 866: return CodePage::Cp866;
    case 20866: return CodePage::Koi8R;
    default: return std::nullopt;
    }
}

[[noreturn]] void unknownCodePage(int codePage)
{
    throw ScriptError(QStringLiteral("Кодовая страница %1 не поддерживается").arg(codePage), QStringLiteral("EConvertError"));
}

} // namespace

QByteArray encodeStreamText(int codePage, const QString &text)
{
    // UTF-8 is handled apart because its characters take a varying number of bytes and the tables
    // cover single-byte pages.
    if (codePage == 65001)
        return text.toUtf8();
    if (const auto cp = singleByteCodePage(codePage))
        return encodeCodePage(*cp, text);
    // Does not return, which is why the function needs no value at its end.
    unknownCodePage(codePage);
}

QString decodeStreamText(int codePage, const QByteArray &bytes)
{
    // Mirrors encodeStreamText() page for page, so text written with a code page is read back with
    // the same one. A page added to one must be added to the other.
    if (codePage == 65001)
        return QString::fromUtf8(bytes);
    if (const auto cp = singleByteCodePage(codePage))
        return decodeCodePage(*cp, bytes);
    unknownCodePage(codePage);
}

QByteArray ScriptMemoryStream::read(qint64 count)
{
    // A negative count reads nothing. Without this, QByteArray::mid() would take -1 as everything
    // up to the end.
    if (count < 0)
        count = 0;
    const QByteArray d = data.mid(pos, count);
    // Moves on by the bytes really read, which are fewer near the end of the data, so the position
    // stays within it.
    pos += d.size();
    return d;
}

void ScriptMemoryStream::write(const QByteArray &d)
{
    // Writing goes over existing bytes and the data grows only if it does not fit: "XY" at
    // position 2 of "abcdef" gives "abXYef", at position 5 it gives "abcdeXY".
    if (pos + d.size() > data.size())
        data.resize(pos + d.size());
    std::copy(d.begin(), d.end(), data.begin() + pos);
    pos += d.size();
}

void ScriptMemoryStream::truncate(qint64 s)
{
    data.resize(std::max<qint64>(0, s));
    // The position is pulled back to the new end if the cut went below it, so the next read or
    // write starts inside the data.
    pos = std::min(pos, qint64(data.size()));
}

ScriptFileStream::~ScriptFileStream() = default;

void ScriptFileStream::open(const QString &fileName, int mode)
{
    m_file = std::make_unique<TWriteFile>(fileName);
    QIODevice::OpenMode om;
    // Creation is recognised by the whole high byte and tested first. Otherwise the two lowest
    // bits choose the access: 1 writes, 2 reads and writes, anything else reads.
    if ((mode & 0xFF00) == 0xFF00)
        om = QIODevice::ReadWrite | QIODevice::Truncate;
    else if ((mode & 3) == 1)
        om = QIODevice::WriteOnly;
    else if ((mode & 3) == 2)
        om = QIODevice::ReadWrite;
    else
        om = QIODevice::ReadOnly;
    // Tested before opening, because Qt creates a missing file when it is opened for writing. In a
    // mode that opens an existing file, that has to be an error.
    if ((mode & 0xFF00) != 0xFF00 && !QFile::exists(fileName))
        throw ScriptError(QStringLiteral("Не удается открыть файл \"%1\"").arg(fileName), QStringLiteral("EFOpenError"));
    // The exception class tells the two cases apart, so a script can handle a failed creation
    // separately from a failed opening. The message carries the system's reason.
    if (!m_file->open(om))
        throw ScriptError(QStringLiteral("Не удается открыть файл \"%1\": %2").arg(fileName, m_file->errorString()),
                          (mode & 0xFF00) == 0xFF00 ? QStringLiteral("EFCreateError") : QStringLiteral("EFOpenError"));
}

// The stream members below reach the file through this check, so using a stream that was never
// opened or has been freed raises a script error instead of reading through a null pointer.
static QFile &fileOf(const std::unique_ptr<QFile> &f)
{
    if (!f || !f->isOpen())
        throw ScriptError(QStringLiteral("Файл закрыт"), QStringLiteral("EStreamError"));
    return *f;
}

qint64 ScriptFileStream::size() const { return fileOf(m_file).size(); }
qint64 ScriptFileStream::position() const { return fileOf(m_file).pos(); }
// A negative position is taken as the start of the file.
void ScriptFileStream::seek(qint64 p) { fileOf(m_file).seek(std::max<qint64>(0, p)); }
QByteArray ScriptFileStream::read(qint64 count) { return fileOf(m_file).read(std::max<qint64>(0, count)); }
void ScriptFileStream::write(const QByteArray &d)
{
    // A write that stores fewer bytes than given, on a full disk for example, raises, so the
    // script does not go on with an incomplete file.
    if (fileOf(m_file).write(d) != d.size())
        throw ScriptError(QStringLiteral("Ошибка записи в файл"), QStringLiteral("EStreamError"));
}
void ScriptFileStream::truncate(qint64 s) { fileOf(m_file).resize(std::max<qint64>(0, s)); }
void ScriptFileStream::scriptFree()
{
    // Closes the file as soon as the script frees the stream, even while other variables still
    // refer to the object. With the pointer reset, fileOf() reports any later use as a closed
    // file.
    if (m_file)
        m_file->close();
    m_file.reset();
}

} // namespace kw::script
