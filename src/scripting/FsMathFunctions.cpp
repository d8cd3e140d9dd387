// The script modules of rounding and coalescing arithmetic (rounding modes,
// price rounding, rational numbers, the typed ifthen and Coalesce families) and of
// run-time utilities (serial-port settings, sleeping, High and Low, the exception
// being handled, a silent abort).
#include "scripting/FsFuncUnit.h"

#include "core/kwCommUtils.h"
#include "core/kwMath.h"
#include "core/kwRationalUnit.h"
#include "core/kwVariants.h"
#include "platform/script/SystemLibrary.h"

#include <QHash>
#include <QRandomGenerator>

#include <limits>

namespace {

using kw::Variant;
using kw::fsfunc::FsDeclaration;
using kw::script::ScriptStringList;
using kw::script::vInt;

// Each entry needs a handler in mathHandlers under the same name in upper case; without one the
// routine is still declared but its calls return an empty Variant. The order matters too:
// kwRoundTo brings the rp constants with it and has to stay ahead of ParseFloatToRational, whose
// default is rpDefault.
const FsDeclaration kMathDeclarations[] = {
    {R"kw(function GetRoundingMoney(Cena: Currency; RoundingType: Integer; GetRoundingMoneyUp :boolean = false; TrimValue: boolean = false; DivNum :integer = 0): Currency)kw", R"kw(Mathematical(Dovral))kw", R"kw(Округление числа по определенным в программе правилам округления)kw"},
    {R"kw(procedure GetRoundingMoneyVariants(Items :TStrings))kw", R"kw(Mathematical(Dovral))kw", R"kw(Получить список вариантов округления)kw"},
    {R"kw(function kwRoundTo(Value: double; Decimals: Integer = 0; RoundTo: integer = rpDEFAULT) {rpDown,rpNearest,rpUp,rpTruncate,rpDefault}): double)kw", R"kw(Mathematical(Dovral))kw", R"kw(Округление числа до N знаков с использованием правил округления)kw"},
    {R"kw(function RoundTo(const AValue: Double; const ADigit: integer): Double)kw", R"kw(Mathematical(Dovral))kw", R"kw(Округление числа до N знаков)kw"},
    {R"kw(function Coalesce_Float(const Value1: Double;const Value2: Double;const Value3: Double=0;const Value4: Double=0;const Value5: Double=0) :double )kw", R"kw(Mathematical(Dovral))kw", R"kw(Вернуть самое первое ненулевое число)kw"},
    {R"kw(function Coalesce_Integer(const Value1: Integer;const Value2: Integer;const Value3: Integer=0;const Value4: INteger=0;const Value5: INteger=0) :integer )kw", R"kw(Mathematical(Dovral))kw", R"kw(Вернуть самое первое ненулевое целое число)kw"},
    {R"kw(function Coalesce_Int64(const Value1: int64;const Value2: int64;const Value3: int64=0;const Value4: Int64=0;const Value5: Int64=0) :Int64 )kw", R"kw(Mathematical(Dovral))kw", R"kw(Вернуть самое первое ненулевое число int64)kw"},
    {R"kw(function Coalesce_Var(const Value1: Variant; const Value2: Variant; const Value3: int64=Null; const Value4: Int64=Null; const Value5: Int64=Null): Variant)kw", R"kw(Mathematical(Dovral))kw", R"kw(Вернуть самое первое ненулевое число Variant)kw"},
    {R"kw(function NullIf_Float(const TestValue: Double; const CheckValue: Double; const NullValue: Double=0) :double )kw", R"kw(Mathematical(Dovral))kw", R"kw(Проверить на равенство TestValue и CheckVAlue и вернуть NullVAlue, если равны)kw"},
    {R"kw(function NullIf(const TestValue: variant; const CheckValue: variant; const NullValue: variant=0) :variant )kw", R"kw(Mathematical(Dovral))kw", R"kw(Проверить на равенство TestValue и CheckVAlue и вернуть NullVAlue, если равны)kw"},
    {R"kw(procedure ParseStringToRational(Value :string; VAR ResultNumerator :int64; VAR ResultDenominator :integer))kw", R"kw(Mathematical(Dovral))kw", R"kw(Перевести строку в рациональную дробь)kw"},
    {R"kw(procedure ParseFloatToRational(Value :double; Scale :integer = -10; pRoundTo :integer = rpDefault;  VAR ResultNumerator :int64; VAR ResultDenominator :integer))kw", R"kw(Mathematical(Dovral))kw", R"kw(Перевести double в рациональную дробь)kw"},
    {R"kw(procedure Randomize)kw", R"kw(Mathematical(Dovral))kw", R"kw(Инициализировать Random)kw"},
    {R"kw(function RandomRange(const AFrom, ATo: Integer): Integer)kw", R"kw(Mathematical(Dovral))kw", R"kw(Сгенерировать случайный integer из диапазона)kw"},
    {R"kw(function ifthen_string(AValue :boolean; ATrue :string; AFalse :string = '') :string)kw", R"kw(Mathematical(Dovral))kw", R"kw(ifthen для строк)kw"},
    {R"kw(function ifthen_currency(AValue :boolean; ATrue :currency; AFalse :currency = 0) :currency)kw", R"kw(Mathematical(Dovral))kw", R"kw(ifthen для денежных величин)kw"},
    {R"kw(function ifthen_double(AValue :boolean; ATrue :double; AFalse :double = 0) :double)kw", R"kw(Mathematical(Dovral))kw", R"kw(ifthen для double)kw"},
    {R"kw(function ifthen_integer(AValue :boolean; ATrue :integer; AFalse :integer = 0) :integer)kw", R"kw(Mathematical(Dovral))kw", R"kw(ifthen для integer)kw"},
    {R"kw(function ifthen_int64(AValue :boolean; ATrue :int64; AFalse :int64 = 0) :int64)kw", R"kw(Mathematical(Dovral))kw", R"kw(ifthen для int64)kw"},
};

// Paired by upper-case name with utilHandlers, as the table above is with mathHandlers. The
// parameter order here fixes the indexes that the handlers read.
const FsDeclaration kUtilsDeclarations[] = {
    {R"kw(procedure SetCommState(ID :Integer; BaudRate :DWORD; ByteSize :Byte; Parity :Byte; StopBits :byte))kw", R"kw(CommonUtils(Dovral))kw", R"kw(Установить параметры порта.)kw"},
    {R"kw(procedure Sleep(milliseconds: Cardinal))kw", R"kw(CommonUtils(Dovral))kw", R"kw(Задержка в миллисекундах)kw"},
    {R"kw(function High(X :Variant) :integer)kw", R"kw(CommonUtils(Dovral))kw", R"kw(Возвращает High)kw"},
    {R"kw(function Low(X :Variant) :integer)kw", R"kw(CommonUtils(Dovral))kw", R"kw(Возвращает Low)kw"},
    {R"kw(function ExceptMessage :string)kw", R"kw(CommonUtils(Dovral))kw", R"kw(Текст ошибки)kw"},
    {R"kw(function ExceptObject :Exception)kw", R"kw(CommonUtils(Dovral))kw", R"kw(Вернуть объект-ошибку)kw"},
    {R"kw(procedure RaiseAbort(Msg :string))kw", R"kw(CommonUtils(Dovral))kw", R"kw(Вызвать EAbort (доп-но указываем текст MSG))kw"},
};


using Handler = std::function<Variant(TfsMethodHelper &)>;

// Finds the handler by exact, case-sensitive match, so MethodName has to arrive in upper case like
// the keys. A call made for a class, or a name the table lacks, yields an empty Variant and raises
// no error.
Variant callIn(const QHash<QString, Handler> &table, TfsClassVariable *ClassType, const QString &MethodName,
               TfsMethodHelper &Caller)
{
    if (ClassType)
        return {};
    const auto it = table.constFind(MethodName);
    return it == table.constEnd() ? Variant() : it.value()(Caller);
}

// An argument left out counts as Null.
Variant orNull(TfsMethodHelper &h, int i)
{
    // Checks the count first, so that Coalesce_Var can walk all five positions even when the
    // script passed only two.
    return i < h.ParamCount() ? h.Params(i) : Variant::null();
}

// The table is built on the first call and never changes afterwards. C++ makes that first
// initialisation thread-safe, so engines on several threads can read it without a lock. Handlers
// hold no state of their own; arguments and results pass through the TfsMethodHelper.
const QHash<QString, Handler> &mathHandlers()
{
    static const QHash<QString, Handler> table = [] {
        QHash<QString, Handler> t;
        t.insert("GETROUNDINGMONEY", [](TfsMethodHelper &h) {
            return Variant(GetRoundingMoney(AsCurrency(h.Params(0)), int(h.asInt(1)), AsBoolean(h.Params(2)),
                                            AsBoolean(h.Params(3)), AsInteger(h.Params(4))));
        });
        t.insert("GETROUNDINGMONEYVARIANTS", [](TfsMethodHelper &h) {
            ScriptStringList *list = h.asObject<ScriptStringList>(0);
            if (!list)
                kw::script::raiseError(QStringLiteral("Не указан список в функции GetRoundingMoneyVariants"));
            // Works on a copy and assigns it back only when the routine has returned, so an
            // exception in between leaves the script's list as it was.
            QStringList lines = list->items;
            GetRoundingMoneyVariants(lines);
            list->items = lines;
            return Variant();
        });
        t.insert("KWROUNDTO", [](TfsMethodHelper &h) {
            // A mode that is empty or null means rpDefault, and is tested before asInt can turn it
            // into a number that might name another mode.
            return Variant(kwRoundTo(h.asFloat(0), AsInteger(h.Params(1)),
                                     h.Params(2).isEmptyOrNull() ? int(rpDefault) : int(h.asInt(2))));
        });
        // Rounds to the power of ten ADigit, a tie to the even neighbour.
        t.insert("ROUNDTO", [](TfsMethodHelper &h) { return Variant(kwRoundTo(h.asFloat(0), int(h.asInt(1)), rpNearest)); });
        // All five arguments are converted before Coalesce_Float is called, so each of them has to
        // be convertible even if the first one would be chosen. The same holds for the Integer and
        // Int64 forms below.
        t.insert("COALESCE_FLOAT", [](TfsMethodHelper &h) {
            return Variant(Coalesce_Float({AsFloat(h.Params(0)), AsFloat(h.Params(1)), AsFloat(h.Params(2)),
                                           AsFloat(h.Params(3)), AsFloat(h.Params(4))}));
        });
        t.insert("COALESCE_INTEGER", [](TfsMethodHelper &h) {
            return vInt(Coalesce_Integer({AsInteger(h.Params(0)), AsInteger(h.Params(1)), AsInteger(h.Params(2)),
                                          AsInteger(h.Params(3)), AsInteger(h.Params(4))}));
        });
        t.insert("COALESCE_INT64", [](TfsMethodHelper &h) {
            return Variant(qint64(Coalesce_Int64({AsInt64(h.Params(0)), AsInt64(h.Params(1)), AsInt64(h.Params(2)),
                                                  AsInt64(h.Params(3)), AsInt64(h.Params(4))})));
        });
        // Unlike the typed forms this one tests for Null and does not convert, so zero counts as a
        // value: Coalesce_Var(Null, 0, 5) stops at i = 1 and returns 0. The value keeps its own
        // type. When all five are Null the result is an empty Variant.
        t.insert("COALESCE_VAR", [](TfsMethodHelper &h) {
            for (int i = 0; i < 5; ++i) {
                const Variant v = orNull(h, i);
                if (!v.isNull())
                    return v;
            }
            return Variant();
        });
        // The comparison is made by the Variant NullIf on the arguments as the script passed them;
        // only its result becomes a float.
        t.insert("NULLIF_FLOAT", [](TfsMethodHelper &h) {
            return Variant(AsFloat(NullIf(h.Params(0), h.Params(1), h.Params(2))));
        });
        t.insert("NULLIF", [](TfsMethodHelper &h) { return NullIf(h.Params(0), h.Params(1), h.Params(2)); });
        // Results go back through the VAR parameters, numerator at index 1 and denominator at
        // index 2. They are set after parsing, so if the parser throws, the script's variables
        // keep their old values.
        t.insert("PARSESTRINGTORATIONAL", [](TfsMethodHelper &h) {
            std::int64_t n = 0;
            std::int32_t d = 0;
            ParseStringToRational(AsString(h.Params(0)), n, d);
            h.SetParam(1, Variant(qint64(n)));
            h.SetParam(2, vInt(d));
            return Variant();
        });
        t.insert("PARSEFLOATTORATIONAL", [](TfsMethodHelper &h) {
            std::int64_t n = 0;
            std::int32_t d = 0;
            // The -10 repeats the default that the declaration gives for Scale; keep the two
            // equal. Value, Scale and pRoundTo take indexes 0 to 2, which puts the VAR results at
            // 3 and 4.
            ParseFloatToRational(h.asFloat(0), AsInteger(h.Params(1), -10),
                                 h.Params(2).isEmptyOrNull() ? int(rpDefault) : int(h.asInt(2)), n, d);
            h.SetParam(3, Variant(qint64(n)));
            h.SetParam(4, vInt(d));
            return Variant();
        });
        // Nothing to do here: RandomRange draws from QRandomGenerator::global(), which Qt seeds
        // itself. The entry lets scripts that call Randomize before drawing numbers run unchanged.
        t.insert("RANDOMIZE", [](TfsMethodHelper &) { return Variant(); });
        // From AFrom up to, not including, ATo (either order); equal bounds give that bound.
        t.insert("RANDOMRANGE", [](TfsMethodHelper &h) {
            const qint64 from = h.asInt(0), to = h.asInt(1);
            // The bounds are sorted first and the width is taken in 64 bits, so a range across the
            // whole Integer span does not overflow. RandomRange(5, 2) gives low = 2 and span = 3;
            // bounded(3) yields 0 to 2, so the result is 2, 3 or 4. A span of 0 skips the
            // generator and returns low.
            const qint64 low = std::min(from, to), span = std::max(from, to) - low;
            return vInt(span <= 0 ? low : low + qint64(QRandomGenerator::global()->bounded(quint64(span))));
        });
        // Only the chosen argument is converted here and in the other ifthen forms, so the one not
        // chosen may hold a value that does not fit the result type.
        t.insert("IFTHEN_STRING", [](TfsMethodHelper &h) {
            return Variant(h.asBool(0) ? AsString(h.Params(1)) : AsString(h.Params(2)));
        });
        t.insert("IFTHEN_CURRENCY", [](TfsMethodHelper &h) {
            return Variant(h.asBool(0) ? AsCurrency(h.Params(1)) : AsCurrency(h.Params(2)));
        });
        t.insert("IFTHEN_DOUBLE", [](TfsMethodHelper &h) {
            return Variant(h.asBool(0) ? AsFloat(h.Params(1)) : AsFloat(h.Params(2)));
        });
        t.insert("IFTHEN_INTEGER", [](TfsMethodHelper &h) {
            return vInt(h.asBool(0) ? AsInteger(h.Params(1)) : AsInteger(h.Params(2)));
        });
        t.insert("IFTHEN_INT64", [](TfsMethodHelper &h) {
            return Variant(qint64(h.asBool(0) ? AsInt64(h.Params(1)) : AsInt64(h.Params(2))));
        });
        return t;
    }();
    return table;
}

// The one event behind every math declaration; the method name selects the handler. These are free
// functions, so the object argument is ignored.
Variant callMath(kw::VariantObject *, TfsClassVariable *ClassType, const QString &MethodName, TfsMethodHelper &Caller)
{
    return callIn(mathHandlers(), ClassType, MethodName, Caller);
}

// All the work is in the constructor, which declares the math routines on the given engine. The
// object adds no fields, since calls go to the free function callMath and not back to the module.
class TcallmethodclassMath : public TfsRTTIModule
{
public:
    explicit TcallmethodclassMath(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        const TfsCallMethodNewEvent call(&callMath);
        for (const FsDeclaration &d : kMathDeclarations) {
            const QString decl = QString::fromUtf8(d.declaration);
            const QString name = kw::fsfunc::DeclaredName(decl);
            // The default value of the RoundTo parameter is written as a constant name, so the
            // five rp constants are added just before this declaration is handed to AddMethod.
            if (name == QLatin1String("kwRoundTo")) {
                const struct { const char *name; int value; } modes[] = {
                    {"rpDown", rpDown}, {"rpNearest", rpNearest}, {"rpUp", rpUp}, {"rpTruncate", rpTruncate},
                    {"rpDefault", rpDefault}};
                for (const auto &m : modes)
                    AScript->AddConst(QString::fromLatin1(m.name), QStringLiteral("integer"), vInt(m.value));
            }
            const QString category = QString::fromUtf8(d.category);
            const QString description = QString::fromUtf8(d.description);
            // For these two names an item the engine already knows wins and the declaration here
            // is skipped. The rest are added without that check.
            if (name == QLatin1String("Randomize") || name == QLatin1String("RandomRange"))
                kw::fsfunc::AddMethodGuarded(AScript, decl, call, category, description);
            else
                AScript->AddMethod(decl, call, category, description);
        }
    }
};

// ---- utilities ------------------------------------------------------------------------

// High and Low: a variant array by its first dimension; a string by the engine's
// rule (1 .. its length) that loops over characters use.
Variant highOf(const Variant &v)
{
    // An array without dimensions has no bounds to ask for. It gives High = -1 here and Low = 0 in
    // lowOf, so a loop from Low to High runs zero times.
    if (v.isArray())
        return vInt(v.array().dimCount() ? v.array().highBound(1) : -1);
    // "abc" gives 3 and pairs with Low = 1. An empty string gives 0, so a loop from 1 to 0 does
    // not run.
    if (v.isString())
        return vInt(v.stringPtr()->size());
    if (v.isEmptyOrNull())
        return vInt(-1);
    // A plain number ends here with an error, whereas lowOf returns 0 for it. No return follows,
    // so the function depends on raiseError not coming back.
    kw::script::raiseError(QStringLiteral("Значение не является массивом"), QStringLiteral("EVariantError"));
}

// Must stay in step with highOf: for each kind of value that highOf accepts, the two results
// together have to describe an empty or a valid range.
Variant lowOf(const Variant &v)
{
    if (v.isArray())
        return vInt(v.array().dimCount() ? v.array().lowBound(1) : 0);
    return vInt(v.isString() ? 1 : 0);
}

// The fault being handled is the last entry of the context's handling list, so in nested handlers
// the innermost one is found. Returns nullptr when there is no context or no handler is active.
// The pointer refers into that list, so use it at once and do not keep it while more script code
// runs.
const kw::script::ScriptFault *handledFault(TfsMethodHelper &h)
{
    kw::script::Context *c = h.Script()->context();
    return c && !c->handling.empty() ? &c->handling.back() : nullptr;
}

// Built once and then only read, in the same way as mathHandlers.
const QHash<QString, Handler> &utilHandlers()
{
    static const QHash<QString, Handler> table = [] {
        QHash<QString, Handler> t;
        // Only numbers that FileOpen or FileCreate gave to scripts reach the port
        // routine; the program's own descriptors stay out of reach.
        t.insert("SETCOMMSTATE", [](TfsMethodHelper &h) {
            const int fd = ScriptFileDescriptor(h.asInt(0));
            if (fd < 0)
                kw::script::raiseError(QStringLiteral("Номер %1 не является открытым файлом или портом").arg(h.asInt(0)),
                                       QStringLiteral("ERangeError"));
            // A value outside a byte is one the port cannot take (the port stays as it was).
            auto byte = [&h](int i) { return std::uint8_t(std::clamp<qint64>(h.asInt(i), 0, 255)); };
            // The rate is held to 32 bits for the same reason: 4294976896 would wrap to 9600, but
            // is passed as 4294967295. The three bytes follow in the declared order: ByteSize,
            // Parity, StopBits.
            SetCommState(fd, std::uint32_t(std::clamp<qint64>(h.asInt(1), 0, std::numeric_limits<std::uint32_t>::max())),
                         byte(2), byte(3), byte(4));
            return Variant();
        });
        t.insert("SLEEP", [](TfsMethodHelper &h) {
            // A negative delay becomes 0, and the upper limit is the largest 32-bit unsigned
            // number, about 49.7 days in milliseconds.
            kw::script::scriptSleep(h, std::clamp<qint64>(h.asInt(0), 0, std::numeric_limits<quint32>::max()));
            return Variant();
        });
        t.insert("HIGH", [](TfsMethodHelper &h) { return highOf(h.Params(0)); });
        t.insert("LOW", [](TfsMethodHelper &h) { return lowOf(h.Params(0)); });
        // Outside an exception handler the result is an empty string, so a script can call this
        // without checking first.
        t.insert("EXCEPTMESSAGE", [](TfsMethodHelper &h) {
            const kw::script::ScriptFault *f = handledFault(h);
            return Variant(f ? f->message : QString());
        });
        // Makes a script object from the recorded fault, which itself holds just the class name
        // and message used here. The message is copied, so a script that changes it on the object
        // does not alter the fault. Outside a handler the result is Null.
        t.insert("EXCEPTOBJECT", [](TfsMethodHelper &h) {
            const kw::script::ScriptFault *f = handledFault(h);
            if (!f)
                return Variant::null();
            TfsClassVariable *cls = h.Script()->FindClass(f->className);
            // A fault may carry a class name that this engine does not know or cannot create.
            // Exception then stands in, so the script still gets an object with the message,
            // though not of the original class.
            if (!cls || !cls->Factory)
                cls = h.Script()->FindClass(QStringLiteral("Exception"));
            auto obj = cls && cls->Factory ? cls->Factory() : nullptr;
            // The message is set only if the factory produced a ScriptException; an object of
            // another type is returned without it. If no factory was found, obj is null and the
            // script gets Null.
            if (auto *e = dynamic_cast<kw::script::ScriptException *>(obj.get()))
                e->message = f->message;
            return obj ? Variant(obj) : Variant::null();
        });
        // The return type is spelled out because the body only throws: it would otherwise be
        // deduced as void, and the lambda would not convert to Handler. The class name EAbort is
        // what lets handlers tell a deliberate stop from an ordinary error.
        t.insert("RAISEABORT", [](TfsMethodHelper &h) -> Variant {
            throw kw::script::ScriptError(h.asString(0), QStringLiteral("EAbort"));
        });
        return t;
    }();
    return table;
}

// Counterpart of callMath for the utility table; the object argument is ignored here as well.
Variant callUtils(kw::VariantObject *, TfsClassVariable *ClassType, const QString &MethodName, TfsMethodHelper &Caller)
{
    return callIn(utilHandlers(), ClassType, MethodName, Caller);
}

// Declares the utility routines on the engine during construction, all bound to callUtils. None
// goes through AddMethodGuarded, so there is no check for a name already in use.
class TcallmethodclassUtils : public TfsRTTIModule
{
public:
    explicit TcallmethodclassUtils(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        // SetCommState, the first declaration in the table, has a DWORD parameter, so the type
        // name is registered before the loop.
        AScript->AddType(QStringLiteral("DWORD"), kw::script::TypeKind::Int);
        const TfsCallMethodNewEvent call(&callUtils);
        for (const FsDeclaration &d : kUtilsDeclarations)
            AScript->AddMethod(QString::fromUtf8(d.declaration), call, QString::fromUtf8(d.category),
                               QString::fromUtf8(d.description));
    }
};

}  // namespace

// Constructing the module is what registers its functions, so a call changes the script engine
// even if the returned object is not used. The script pointer is dereferenced at once and must not
// be null.
std::unique_ptr<TfsRTTIModule> CreateMathFunctionsModule(TfsScript *script)
{
    return std::make_unique<TcallmethodclassMath>(script);
}

// Registers on construction too, under the same condition on the pointer. InstallScriptLibraries
// places this factory in the Utils slot.
std::unique_ptr<TfsRTTIModule> CreateUtilsFunctionsModule(TfsScript *script)
{
    return std::make_unique<TcallmethodclassUtils>(script);
}
