/*
 * Gives scripts access to Firebird databases by registering classes, option sets and eight global
 * functions with a script engine when a module object is built for that engine. Script classes are
 * thin: each property or method lambda casts the script instance to its wrapper object and passes
 * the call to the database, transaction, query or data set behind it. Global functions share one
 * handler, which picks the action by upper-cased name and converts the script arguments first.
 * Wrappers keep references to the objects assigned to them, so the raw pointers given to the
 * native side stay backed by a live owner. Registration order matters, because descendants name
 * ancestors that must already be known, and InstallFibScriptFunctions has to run before the module
 * can be offered to any script.
 */
#include "scripting/FsFibRTTIAdv.h"

#include "app/FrameCommandsUnit.h"
#include "grids/kwFibScriptObjects.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/os/WriteFiles.h"
#include "platform/script/DataSetClasses.h"
#include "platform/script/ScriptValue.h"
#include "platform/script/SystemLibrary.h"
#include "scripting/FsFuncUnit.h"

#include <QFile>

#include <cmath>
#include <mutex>

namespace {

using kw::Variant;
using namespace kw::fibscript;
using kw::script::ScriptStringList;
using kw::script::toBool;
using kw::script::toFloat;
using kw::script::toInt;
using kw::script::toObject;
using kw::script::toStr;

const char kCategory[] = "FIBPlus(Dovral)";

// The noreturn promise holds only while raiseError throws for every message. Callers count on it:
// LoadFromStream, for one, uses the stream pointer right after the null check that ends in this
// call.
[[noreturn]] void raise(const QString &message)
{
    kw::script::raiseError(message);
}

// An empty pointer becomes a Null variant, so a script that reads an unset reference gets Null and
// not an object value with nothing inside.
Variant objectValue(const std::shared_ptr<kw::VariantObject> &o)
{
    return o ? Variant(o) : Variant::null();
}

// --- arguments ----------------------------------------------------------------------------------

// The list argument: the elements of a variant array, nothing for anything else.
TParamValues listArg(const TfsMethodHelper &h, int i)
{
    // A missing argument and one that is not an array both give an empty list, so the SQL is then
    // run with no parameter values. The bounds check has to come first, because Params(i) is read
    // in the same condition.
    if (i >= h.ParamCount() || !h.Params(i).isArray())
        return {};
    return ParamValuesOf(h.Params(i));
}

// Resolves the transaction or throws, so the callers can take the address of the result without
// checking it. A missing argument and a value that transactionOf cannot resolve end in the same
// usage error. The reference points at an existing transaction; nothing is created or owned here.
TFIBTransaction &transactionArg(const TfsMethodHelper &h, int i)
{
    TFIBTransaction *tr = i < h.ParamCount() ? transactionOf(h.Params(i)) : nullptr;
    if (!tr)
        throw kw::fb::FbError::usage(QStringLiteral("Не указана транзакция"));
    return *tr;
}

// Tells two mistakes apart: a value with no data set behind it raises a plain script error, while
// a data set of another class raises an invalid cast.
TClientDataSet &clientDataSetArg(const TfsMethodHelper &h, int i)
{
    TDataSet *ds = i < h.ParamCount() ? kw::script::dataSetOf(h.Params(i)) : nullptr;
    if (!ds)
        raise(QStringLiteral("Не указан набор данных TClientDataset"));
    auto *cds = dynamic_cast<TClientDataSet *>(ds);
    // The second ScriptError argument is the exception class name, EInvalidCast, the one Delphi
    // uses for a failed "as" cast.
    if (!cds)
        throw kw::script::ScriptError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return *cds;
}

// Copies the values into a variant array that starts at index 0. Three values give the bounds
// 0..2, and no values give 0..-1, which is the array of size 0 that the function descriptions
// promise for an empty result.
Variant arrayOf(const VarArr &values)
{
    kw::VarArray a(0, int(values.size()) - 1);
    for (size_t i = 0; i < values.size(); ++i)
        a.at(int(i)) = values[i];
    return Variant(a);
}

// --- the eight functions ------------------------------------------------------------------------

Variant callFunction(const QString &name, TfsMethodHelper &h)
{
    // Names are compared in upper case only, so the caller has to convert the name first. The
    // database argument may be left out: with two arguments, or with a third that is not a
    // database, nullptr goes on to FibExecSQL.
    if (name == QLatin1String("FIBEXECSQL")) {
        TFIBDatabase *db = h.ParamCount() > 2 ? databaseOf(h.Params(2)) : nullptr;
        return FibExecSQL(h.asString(0), listArg(h, 1), db);
    }
    // The function stays in kFunctions although every call to it raises: the name is declared for
    // scripts, and the message names FibExecSQL as the one to use instead.
    if (name == QLatin1String("FIBEXECSQLFRX"))
        raise(QStringLiteral("FibExecSQLFRX недоступна: у сценариев нет базы данных документов отчетов "
                             "(TfrxFIBDatabase); используйте FibExecSQL с MainFibDatabase"));
    if (name == QLatin1String("FIBEXECSQLTR"))
        return FibExecSQLTr(h.asString(0), listArg(h, 1), &transactionArg(h, 2));
    if (name == QLatin1String("FIBQUERYVALUE"))
        return FIBQueryValue(h.asString(0), listArg(h, 1), &transactionArg(h, 2));
    if (name == QLatin1String("FIBQUERYVALUES"))
        return arrayOf(FIBQueryValues(h.asString(0), listArg(h, 1), &transactionArg(h, 2)));
    if (name == QLatin1String("FIBQUERYVALUESROWS"))
        return arrayOf(FIBQueryValuesRows(h.asString(0), listArg(h, 1), &transactionArg(h, 2)));
    if (name == QLatin1String("FIBQUERYVALUES2D")) {
        // A result that is not an array is replaced by a two-dimensional one with the bounds 0..-1
        // in both dimensions, so a script can ask for the bounds of either dimension and loop zero
        // times.
        const Variant v = FIBQueryValues2D(h.asString(0), listArg(h, 1), &transactionArg(h, 2));
        return v.isArray() ? v : Variant(kw::VarArray(0, -1, 0, -1));
    }
    if (name == QLatin1String("FIBREADQUERY")) {
        // The destination is resolved in a statement of its own, so a wrong data set raises before
        // the transaction argument is looked at and before any SQL runs. All indexes are one
        // higher than in the query functions because Destination takes position 0: SQL is 1, the
        // values are 2 and the transaction is 3.
        TClientDataSet &cds = clientDataSetArg(h, 0);
        FIBReadQuery(&cds, h.asString(1), listArg(h, 2), &transactionArg(h, 3));
        return {};
    }
    // A name without a branch above yields an empty value and no error, so a declaration added to
    // kFunctions also needs its branch here.
    return {};
}

// Each declaration ties in with callFunction in two ways: its name in upper case must equal the
// string compared there, and the order of its parameters fixes the argument indexes used there.
// Renaming a function or moving a parameter means changing both places.
const kw::fsfunc::FsDeclaration kFunctions[] = {
    {"function FibExecSQL(const SQL:string; Params :array of variant; DB:TpFibDatabase) :Variant", kCategory,
     "Выполнить SQL, используя tpFibDatabase"},
    {"function FibExecSQLFRX(const SQL:string; Params :array of variant; DB:TFRXFIBDatabase) :Variant", kCategory,
     "Выполнить SQL, используя tFRXFibDatabase"},
    {"function FibExecSQLTr(const SQL:string; Params :array of variant; Tr:TFibTransaction) :Variant", kCategory,
     "Выполнить SQL, используя TFibTransaction"},
    {"function FIBQueryValue(const SQL :string; ParamValues :array of variant; const Transaction :TFibTransaction) "
     ":Variant",
     kCategory, "Функция исполняет SQL-запрос, возвращает самую первую запись, самое первое поле."},
    {"function FIBQueryValues(const SQL :string; ParamValues :array of variant; const Transaction :TFibTransaction) "
     ":Variant",
     kCategory,
     "Функция исполняет SQL-запрос, возвращает первую строку результата в качестве вариантного массива данных. "
     "Если пусто, то размер массива - 0"},
    {"function FIBQueryValuesRows(const SQL :string; ParamValues :array of variant; const Transaction "
     ":TFibTransaction) :Variant",
     kCategory,
     "Функция исполняет SQL-запрос, возвращает значения всех строк первого поля результата в качестве вариантного "
     "массива данных. Если пусто, то размер массива - 0"},
    {"function FIBQueryValues2D(const SQL :string; ParamValues :array of variant; const Transaction "
     ":TFibTransaction) :Variant",
     kCategory, "Функция исполняет SQL-запрос, возвращает вариантный 2D-массив данных."},
    {"procedure FIBReadQuery(Destination :TClientDataset; const SQL :string; ParamValues :array of variant; const "
     "Transaction :TFibTransaction)",
     kCategory, "Функция исполняет SQL-запрос, сохраняя его в ClientDataset."},
};

// --- registration helpers -----------------------------------------------------------------------

using Getter = std::function<Variant(kw::VariantObject *)>;
using Setter = std::function<void(kw::VariantObject *, const Variant &)>;
using Body = std::function<Variant(kw::VariantObject *, TfsMethodHelper &)>;

// Wraps a short body in the event signature of the engine. The class and method name that the
// engine passes are dropped, since every declaration gets its own body and needs no dispatch by
// name. The body is captured by value because it is called long after registration has ended.
void addMethod(TfsClassVariable *cls, const char *decl, Body body)
{
    cls->AddMethod(QString::fromLatin1(decl),
                   TfsCallMethodNewEvent([body](kw::VariantObject *i, TfsClassVariable *, const QString &,
                                                TfsMethodHelper &h) { return body(i, h); }));
}

// A property whose accessors act only with an instance: nil reads empty and writes nothing.
void addProperty(TfsClassVariable *cls, const char *name, const char *type, Getter get, Setter set = {})
{
    // The setter stays empty when none is given. Wrapping an empty function would produce a setter
    // that looks usable and throws bad_function_call on the first assignment.
    TfsSetValueEvent setter;
    if (set)
        setter = [set](kw::VariantObject *i, TfsClassVariable *, const QString &, const Variant &v) {
            if (i)
                set(i, v);
        };
    cls->AddProperty(QString::fromLatin1(name), QString::fromLatin1(type),
                     [get](kw::VariantObject *i, TfsClassVariable *, const QString &) { return i ? get(i) : Variant(); },
                     setter);
}

// Published properties go on a class this module made, unless an ancestor has them.
void addPublished(TfsClassVariable *cls, const char *name, const char *type, Getter get, Setter set)
{
    // The accessors are moved only when the member is missing; otherwise they are dropped and the
    // inherited ones stay in force. This lets a base class and its p-variant be passed to the same
    // add...Published function without the member being declared twice.
    if (kw::fsfunc::MemberMissing(cls, QString::fromLatin1(name)))
        addProperty(cls, name, type, std::move(get), std::move(set));
}

// T has to be the wrapper type that stands behind the script class the member is registered on.
// Property accessors get here only with an instance, since addProperty filters out nil before
// calling them.
template <class T>
T &self(kw::VariantObject *i)
{
    return *fsSelf<T>(i);
}


// Lines assigned to a TStrings property: copied from a list, or the text of any other value.
void assignLines(ScriptStringList &target, const Variant &v)
{
    if (v.isObject()) {
        // Only a string list is accepted as a source object; any other object leaves the target as
        // it was. Assigning a list to itself is skipped as well, so its attached objects are not
        // cleared.
        auto *src = fsCast<ScriptStringList>(toObject(v).get());
        if (src && src != &target) {
            target.items = src->items;
            // The attached objects belonged to the old lines. Left in place, they would sit beside
            // new lines they have nothing to do with.
            target.objects.clear();
        }
        return;
    }
    // An empty or Null value sets empty text, so assigning Null to such a property does not leave
    // the old lines behind.
    target.setText(v.isEmptyOrNull() ? QString() : toStr(v));
}

// The value shares the list and does not copy it, so a script that edits the lines of, say, the
// SQL property edits the very list the wrapper holds, with no assignment back.
Variant linesValue(const std::shared_ptr<ScriptStringList> &l)
{
    return Variant(std::shared_ptr<kw::VariantObject>(l));
}

// --- TFIBXSQLVAR ---------------------------------------------------------------------------------

FibVarObject &var(kw::VariantObject *i)
{
    return self<FibVarObject>(i);
}

// In Firebird type codes the low bit marks a nullable column and the rest is the type, so it is
// masked off before the comparison. For example 531 & ~1 is 530, and both codes count as numeric.
bool isNumericCode(int code)
{
    switch (code & ~1) {
    case kw::fb::SqlShort:
    case kw::fb::SqlLong:
    case kw::fb::SqlInt64:
    case kw::fb::SqlFloat:
    case kw::fb::SqlDouble:
    case 530:  // D_FLOAT
        return true;
    default:
        return false;
    }
}

bool isRealCode(int code)
{
    // These three codes are a subset of those in isNumericCode, so a real type is numeric too. A
    // code added here belongs in that switch as well.
    const int c = code & ~1;
    return c == kw::fb::SqlFloat || c == kw::fb::SqlDouble || c == 530;
}

// None of these codes is numeric for isNumericCode, so a type never answers true to both
// questions.
bool isDateTimeCode(int code)
{
    const int c = code & ~1;
    return c == kw::fb::SqlTimestamp || c == kw::fb::SqlDate || c == kw::fb::SqlTime;
}

QByteArray readFile(const QString &fileName)
{
    QFile f(fileName);
    // Failure to open is an error that names the file and the system's reason. An existing empty
    // file is not an error and gives an empty byte array.
    if (!f.open(QIODevice::ReadOnly))
        raise(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(fileName, f.errorString()));
    return f.readAll();
}

void writeFile(const QString &fileName, const QByteArray &bytes)
{
    TSaveFile f(fileName);
    // The conditions run from left to right and stop at the first failure, so commit is reached
    // only when the file was opened and every byte was accepted. A short write therefore raises
    // without being committed.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        raise(QStringLiteral("Не удалось записать файл \"%1\": %2").arg(fileName, f.errorString()));
}

// One script class serves result fields, query parameters and SQL macros; the kind in FibVarObject
// tells them apart. Members whose answer depends on the kind test it themselves, and the rest go
// through value, setValue or info for all three.
void registerVarMembers(TfsClassVariable *cls)
{
    // The three type tests judge the code passed as the argument and ignore the instance, so they
    // say nothing about the type of the field they are called on.
    addMethod(cls, "function IsNumericType(SQLType:Integer):boolean",
              [](kw::VariantObject *, TfsMethodHelper &h) { return Variant(isNumericCode(int(h.asInt(0)))); });
    addMethod(cls, "function IsRealType(SQLType:Integer):boolean",
              [](kw::VariantObject *, TfsMethodHelper &h) { return Variant(isRealCode(int(h.asInt(0)))); });
    addMethod(cls, "function IsDateTimeType(SQLType:Integer):boolean",
              [](kw::VariantObject *, TfsMethodHelper &h) { return Variant(isDateTimeCode(int(h.asInt(0)))); });
    addMethod(cls, "procedure LoadFromFile(const FileName: string)", [](kw::VariantObject *i, TfsMethodHelper &h) {
        // The file is read completely before the value is touched, so a file that cannot be opened
        // leaves the old value in place.
        var(i).setBytes(readFile(h.asString(0)));
        return Variant();
    });
    addMethod(cls, "procedure LoadFromStream(Stream: TStream)", [](kw::VariantObject *i, TfsMethodHelper &h) {
        auto *s = h.asObject<kw::script::ScriptStream>(0);
        if (!s)
            raise(QStringLiteral("Не указан поток"));
        // Rewinding first makes the load take the whole stream wherever its position was, for
        // instance at the end after the script has just filled it. Without it, reading size()
        // bytes from the end would not return the content.
        s->seek(0);
        var(i).setBytes(s->read(s->size()));
        return Variant();
    });
    addMethod(cls, "procedure SaveToFileStream(const FileName: string)", [](kw::VariantObject *i, TfsMethodHelper &h) {
        writeFile(h.asString(0), var(i).bytes());
        return Variant();
    });
    addMethod(cls, "procedure SaveToStream(Stream: TStream)", [](kw::VariantObject *i, TfsMethodHelper &h) {
        auto *s = h.asObject<kw::script::ScriptStream>(0);
        if (!s)
            raise(QStringLiteral("Не указан поток"));
        // Unlike LoadFromStream, this does not rewind, so where the bytes go is decided by the
        // position the script left the stream at.
        s->write(var(i).bytes());
        return Variant();
    });
    addMethod(cls, "procedure Clear", [](kw::VariantObject *i, TfsMethodHelper &) {
        // Clear stores Null, which is what assigning True to IsNull does as well. It does not
        // store an empty string; that is the effect of assigning '' to AsString.
        var(i).setValue(Variant::null());
        return Variant();
    });
    // Everything that is not a field counts as a parameter, so macros answer True here too.
    addMethod(cls, "function  IsParam:boolean",
              [](kw::VariantObject *i, TfsMethodHelper &) { return Variant(var(i).kind != FibVarObject::Field); });
    addMethod(cls, "function  IsBlob:boolean",
              [](kw::VariantObject *i, TfsMethodHelper &) { return Variant(var(i).info().sqlType == kw::fb::SqlBlob); });
    addMethod(cls, "function  SqlName:string",
              [](kw::VariantObject *i, TfsMethodHelper &) { return Variant(var(i).info().fieldName); });
    addMethod(cls, "function  AliasName:string",
              [](kw::VariantObject *i, TfsMethodHelper &) { return Variant(var(i).info().name); });
    addMethod(cls, "function  RelationName:string",
              [](kw::VariantObject *i, TfsMethodHelper &) { return Variant(var(i).info().relation); });
    addMethod(cls, "function  CharacterSet :string", [](kw::VariantObject *i, TfsMethodHelper &) {
        FibVarObject &v = var(i);
        const kw::fb::FieldInfo f = v.info();
        // A character set has meaning only for character columns and for blobs of subtype 1,
        // Firebird's text blobs. Other types give an empty name, even if their charSet number is
        // filled in.
        const bool text = f.sqlType == kw::fb::SqlVarying || f.sqlType == kw::fb::SqlText
                          || (f.sqlType == kw::fb::SqlBlob && f.subType == 1);
        return Variant(text ? characterSetName(v.query->query().database(), f.charSet) : QString());
    });
    addMethod(cls, "function  IsArray:boolean",
              [](kw::VariantObject *i, TfsMethodHelper &) { return Variant(var(i).info().sqlType == kw::fb::SqlArray); });
    addMethod(cls, "function  IsDefMacroValue :boolean", [](kw::VariantObject *i, TfsMethodHelper &) {
        FibVarObject &v = var(i);
        // Fields and parameters have no default text, so they answer False without a search, as
        // does a macro that the query no longer lists.
        if (v.kind != FibVarObject::Macro)
            return Variant(false);
        TFIBQuery &q = v.query->query();
        // The comparison ignores case because findParam stores the macro name in upper case, while
        // the query may list it as it was typed. A macro written as "filter" is held here as
        // "FILTER" and still has to match.
        for (const kw::fb::sql::Macro &m : q.macros())
            if (m.name.compare(v.name, Qt::CaseInsensitive) == 0)
                return Variant(q.macroValue(v.name) == m.defaultValue);
        return Variant(false);
    });
    addMethod(cls, "procedure SetDefMacroValue", [](kw::VariantObject *i, TfsMethodHelper &) {
        FibVarObject &v = var(i);
        // On a field or a parameter the call does nothing and raises no error.
        if (v.kind == FibVarObject::Macro)
            v.query->query().resetMacro(v.name);
        return Variant();
    });

    // Typed readers: Null reads as the type's empty value.
    auto typed = [cls](const char *name, const char *type, std::function<Variant(const Variant &)> conv,
                       Variant empty, std::function<Variant(const Variant &)> store) {
        // Each typed property is built from three parts: conv for reading, empty for what a Null
        // reads as, and store for writing. conv is never handed an empty or Null value. A Null
        // column thus reads as 0 through AsInteger, '' through AsString and Null through
        // AsVariant, so a script that must tell 0 from Null has to ask IsNull.
        addProperty(
            cls, name, type,
            [conv, empty](kw::VariantObject *i) {
                const Variant v = var(i).value();
                return v.isEmptyOrNull() ? empty : conv(v);
            },
            [store](kw::VariantObject *i, const Variant &v) { var(i).setValue(store(v)); });
    };
    auto asIs = [](const Variant &v) { return v; };
    // AsDateTime, AsDate and AsTime share this reader, so all three return the full stored moment.
    // Only their writers differ: from 45000.75, AsDate stores the day part 45000 and AsTime the
    // fraction .75.
    auto dateTime = [](const Variant &v) { return Variant(v.toDateTime()); };
    // The writers convert to the type of the property before storing, but let an empty or Null
    // value through as Null. Without that test, assigning Null would be converted like any number
    // and could end up stored as 0.
    typed("AsCurrency", "Currency", [](const Variant &v) { return Variant(v.toCurrency()); }, Variant(kw::Currency()),
          [](const Variant &v) { return v.isEmptyOrNull() ? Variant::null() : Variant(v.toCurrency()); });
    typed("AsInt64", "Int64", [](const Variant &v) { return Variant(v.toInt64()); }, Variant(qint64(0)),
          [](const Variant &v) { return v.isEmptyOrNull() ? Variant::null() : Variant(v.toInt64()); });
    // The assigned value is turned into a floating-point number first, with whole days before the
    // point and the time of day after it, so a script may assign a plain number as well as a date.
    typed("AsDateTime", "TDateTime", dateTime, Variant(kw::TDateTime()),
          [](const Variant &v) { return v.isEmptyOrNull() ? Variant::null() : Variant(kw::TDateTime(toFloat(v))); });
    typed("AsDate", "TDateTime", dateTime, Variant(kw::TDateTime()), [](const Variant &v) {
        return v.isEmptyOrNull() ? Variant::null() : Variant(kw::TDateTime(toFloat(v)).datePart());
    });
    typed("AsTime", "TDateTime", dateTime, Variant(kw::TDateTime()), [](const Variant &v) {
        return v.isEmptyOrNull() ? Variant::null() : Variant(kw::TDateTime(toFloat(v)).timePart());
    });
    typed("AsFloat", "Double", [](const Variant &v) { return Variant(v.toDouble()); }, Variant(0.0),
          [](const Variant &v) { return v.isEmptyOrNull() ? Variant::null() : Variant(toFloat(v)); });
    typed("AsInteger", "Integer", [](const Variant &v) { return Variant(qint32(v.toInt())); }, Variant(qint32(0)),
          [](const Variant &v) { return v.isEmptyOrNull() ? Variant::null() : Variant(qint32(toInt(v))); });
    // The exception among the typed writers: an empty or Null value is stored as an empty string
    // and not as Null. To store Null a script uses Clear, IsNull := True, AsVariant or Value.
    typed("AsString", "string", [](const Variant &v) { return Variant(v.toString()); }, Variant(QString()),
          [](const Variant &v) { return v.isEmptyOrNull() ? Variant(QString()) : Variant(toStr(v)); });
    // No conversion in either direction, and Null reads back as Null. Value below is registered
    // with the same three parts and behaves identically.
    typed("AsVariant", "Variant", asIs, Variant::null(), asIs);
    typed("AsBoolean", "boolean", [](const Variant &v) { return Variant(v.toBool()); }, Variant(false),
          [](const Variant &v) { return v.isEmptyOrNull() ? Variant::null() : Variant(toBool(v)); });
    addProperty(
        cls, "IsNull", "Boolean", [](kw::VariantObject *i) { return Variant(var(i).isNull()); },
        [](kw::VariantObject *i, const Variant &v) {
            // Assigning False changes nothing, because there is no value that could take the place
            // of Null.
            if (toBool(v))
                var(i).setValue(Variant::null());
        });
    typed("Value", "Variant", asIs, Variant::null(), asIs);

    addProperty(cls, "Name", "string", [](kw::VariantObject *i) {
        FibVarObject &v = var(i);
        // A field takes its name from the description of the result column, the same source as
        // AliasName. Parameters and macros return the name stored in the object when it was looked
        // up.
        return Variant(v.kind == FibVarObject::Field ? v.info().name : v.name);
    });
    addProperty(cls, "Size", "Integer", [](kw::VariantObject *i) {
        const kw::fb::FieldInfo f = var(i).info();
        const bool text = f.sqlType == kw::fb::SqlVarying || f.sqlType == kw::fb::SqlText;
        // For character columns the size is counted in characters when that count is known;
        // otherwise the raw length is used. With charLength 20 and length 80, Size is 20 while
        // ServerSize is 80; with charLength 0, both are 80.
        return Variant(qint32(text && f.charLength > 0 ? f.charLength : f.length));
    });
    addProperty(cls, "ServerSize", "Integer", [](kw::VariantObject *i) { return Variant(qint32(var(i).info().length)); });
    // The nullable bit is removed here, whereas ServerSQLType below sets it again from the
    // nullable flag. A nullable column with the base code 530 reads as 530 here and as 531 there.
    addProperty(cls, "SQLType", "Integer", [](kw::VariantObject *i) { return Variant(qint32(var(i).info().sqlType & ~1)); });
    addProperty(cls, "ServerSQLType", "Integer", [](kw::VariantObject *i) {
        const kw::fb::FieldInfo f = var(i).info();
        return Variant(qint32((f.sqlType & ~1) | (f.nullable ? 1 : 0)));
    });
    addProperty(cls, "ServerSQLSubType", "Integer", [](kw::VariantObject *i) { return Variant(qint32(var(i).info().subType)); });
    addProperty(cls, "OldValue", "Variant", [](kw::VariantObject *i) {
        return var(i).oldValue();
    });
}

// --- TFIBTransaction ----------------------------------------------------------------------------

FibTransactionObject &trObject(kw::VariantObject *i)
{
    return self<FibTransactionObject>(i);
}

// Starting goes through the script object, which also holds the TRParams lines, whereas ending the
// transaction goes straight to the native one. The Active property follows the same split.
void registerTransactionMembers(TfsClassVariable *cls)
{
    addMethod(cls, "procedure StartTransaction", [](kw::VariantObject *i, TfsMethodHelper &) {
        trObject(i).start();
        return Variant();
    });
    addMethod(cls, "procedure Commit", [](kw::VariantObject *i, TfsMethodHelper &) {
        trObject(i).transaction().commit();
        return Variant();
    });
    addMethod(cls, "procedure CommitRetaining", [](kw::VariantObject *i, TfsMethodHelper &) {
        trObject(i).transaction().commitRetaining();
        return Variant();
    });
    addMethod(cls, "procedure Rollback", [](kw::VariantObject *i, TfsMethodHelper &) {
        trObject(i).transaction().rollback();
        return Variant();
    });
    addMethod(cls, "procedure RollbackRetaining", [](kw::VariantObject *i, TfsMethodHelper &) {
        trObject(i).transaction().rollbackRetaining();
        return Variant();
    });
    addProperty(cls, "InTransaction", "boolean",
                [](kw::VariantObject *i) { return Variant(trObject(i).transaction().active()); });
    addProperty(cls, "TransactionID", "integer",
                [](kw::VariantObject *i) { return kw::script::vInt(trObject(i).transaction().transactionId()); });
}

void addTransactionPublished(TfsClassVariable *cls)
{
    addPublished(
        cls, "DefaultDatabase", "TFIBDatabase",
        [](kw::VariantObject *i) {
            FibTransactionObject &t = trObject(i);
            // The script object that was assigned is preferred, so a script reads back the same
            // object it set. Only when there is none is the native database wrapped, which covers
            // a transaction that got its database outside of scripts.
            if (t.databaseRef)
                return objectValue(t.databaseRef);
            return wrapDatabase(t.transaction().defaultDatabase());
        },
        [](kw::VariantObject *i, const Variant &v) {
            FibTransactionObject &t = trObject(i);
            FibDatabaseObject *db = databaseObjectOf(v);
            // The native transaction keeps a plain pointer, and databaseRef keeps its owner alive.
            // The pointer is therefore switched before the old reference is dropped; the other way
            // round, the transaction could briefly point at a database already gone. A value that
            // is not a database clears both.
            t.transaction().setDefaultDatabase(db ? &db->database() : nullptr);
            t.databaseRef = db ? toObject(v) : nullptr;
        });
    // Assignment replaces the lines inside the existing list and never the list itself, so a
    // reference the script took earlier shows the new lines.
    addPublished(
        cls, "TRParams", "TStrings", [](kw::VariantObject *i) { return linesValue(trObject(i).trParams); },
        [](kw::VariantObject *i, const Variant &v) { assignLines(*trObject(i).trParams, v); });
    addPublished(
        cls, "Active", "Boolean", [](kw::VariantObject *i) { return Variant(trObject(i).transaction().active()); },
        [](kw::VariantObject *i, const Variant &v) {
            FibTransactionObject &t = trObject(i);
            // The wish is compared with the real state, so assigning the current value again does
            // nothing. Switching an active transaction off commits its work; a script that wants
            // to discard it has to call Rollback.
            const bool on = toBool(v);
            if (on && !t.transaction().active())
                t.start();
            else if (!on && t.transaction().active())
                t.transaction().commit();
        });
}

// --- TFIBDatabase ---------------------------------------------------------------------------------

FibDatabaseObject &dbObject(kw::VariantObject *i)
{
    return self<FibDatabaseObject>(i);
}

void addDatabasePublished(TfsClassVariable *cls)
{
    addPublished(
        cls, "DBName", "string", [](kw::VariantObject *i) { return Variant(dbObject(i).database().databaseName()); },
        [](kw::VariantObject *i, const Variant &v) { dbObject(i).database().setDatabaseName(toStr(v)); });
    // The assignment goes through the script object and not directly to the native database,
    // unlike the neighbouring DBName and SQLDialect.
    addPublished(
        cls, "Connected", "Boolean", [](kw::VariantObject *i) { return Variant(dbObject(i).database().connected()); },
        [](kw::VariantObject *i, const Variant &v) { dbObject(i).setConnected(toBool(v)); });
    addPublished(
        cls, "ConnectParams", "TConnectParams",
        [](kw::VariantObject *i) {
            // Each read builds a new wrapper around the same owner, so two reads give different
            // objects that act on one database. shared_from_this requires the database object to
            // be held by a shared_ptr already, as the objects made by factoryOf are.
            std::shared_ptr<FibDatabaseObject> owner = dbObject(i).shared_from_this();
            return Variant(std::shared_ptr<kw::VariantObject>(std::make_shared<FibConnectParamsObject>(owner)));
        },
        {});
    addPublished(
        cls, "DBParams", "TStrings", [](kw::VariantObject *i) { return linesValue(dbObject(i).dbParams); },
        [](kw::VariantObject *i, const Variant &v) {
            // The lines have to be in the list before applyDBParams runs, since that call takes no
            // argument and can only work from what the object holds.
            assignLines(*dbObject(i).dbParams, v);
            dbObject(i).applyDBParams();
        });
    addPublished(
        cls, "SQLDialect", "Integer", [](kw::VariantObject *i) { return Variant(qint32(dbObject(i).database().sqlDialect())); },
        [](kw::VariantObject *i, const Variant &v) { dbObject(i).database().setSqlDialect(int(toInt(v))); });
}

void registerAutoUpdateOptions(TfsClassVariable *cls)
{
    // The options object carries no settings of its own: both properties read and write fields of
    // the data set it was made for, so any number of options objects for one data set agree.
    auto ds = [](kw::VariantObject *i) -> FibScriptDataSet & { return self<FibAutoUpdateOptionsObject>(i).dataSet->fbDataSet(); };
    kw::fsfunc::AddMembers(cls, "TCallMethodRTTIADV.autoupdate", [cls, ds] {
        addPublished(
            cls, "UpdateTableName", "string", [ds](kw::VariantObject *i) { return Variant(ds(i).UpdateTableName); },
            [ds](kw::VariantObject *i, const Variant &v) { ds(i).UpdateTableName = toStr(v); });
        addPublished(
            cls, "KeyFields", "string", [ds](kw::VariantObject *i) { return Variant(ds(i).KeyFields); },
            [ds](kw::VariantObject *i, const Variant &v) { ds(i).KeyFields = toStr(v); });
    });
}

void registerConnectParams(TfsClassVariable *cls)
{
    // As with the update options, the wrapper only leads to the database. A value assigned through
    // one ConnectParams object is visible at once through another for the same database.
    auto db = [](kw::VariantObject *i) -> TFIBDatabase & {
        auto &p = self<FibConnectParamsObject>(i);
        return p.database->database();
    };
    kw::fsfunc::AddMembers(cls, "TCallMethodRTTIADV.connectparams", [cls, db] {
        addPublished(
            cls, "UserName", "string", [db](kw::VariantObject *i) { return Variant(db(i).userName()); },
            [db](kw::VariantObject *i, const Variant &v) { db(i).setUserName(toStr(v)); });
        // The password is written into the connection only; it never reads back.
        addPublished(
            cls, "Password", "string", [](kw::VariantObject *) { return Variant(QString()); },
            [db](kw::VariantObject *i, const Variant &v) { db(i).setPassword(toStr(v)); });
        addPublished(
            cls, "CharSet", "string", [db](kw::VariantObject *i) { return Variant(db(i).charSet()); },
            [db](kw::VariantObject *i, const Variant &v) { db(i).setCharSet(toStr(v)); });
        addPublished(
            cls, "RoleName", "string", [db](kw::VariantObject *i) { return Variant(db(i).roleName()); },
            [db](kw::VariantObject *i, const Variant &v) { db(i).setRoleName(toStr(v)); });
    });
}

// --- TFIBQuery ------------------------------------------------------------------------------------

std::shared_ptr<FibQueryObject> queryObject(kw::VariantObject *i)
{
    // Returns a shared pointer because the field and parameter objects built from it are handed to
    // the script and may outlive the script's own variable for the query.
    return self<FibQueryObject>(i).shared_from_this();
}

// Makes a new object on every call, so looking up the same field twice gives two objects for one
// column. Macros have no position in the query; they are passed with index -1 and found by name.
Variant varValue(const std::shared_ptr<FibQueryObject> &q, FibVarObject::Kind kind, int index, const QString &name)
{
    return Variant(std::shared_ptr<kw::VariantObject>(std::make_shared<FibVarObject>(q, kind, index, name)));
}

Variant findField(kw::VariantObject *i, const QString &name, bool raising)
{
    auto q = queryObject(i);
    const int index = q->synced().fieldIndex(name);
    // This is the whole difference between FieldByName and FindField: the first throws for an
    // unknown name, and the second returns Null for the script to test.
    if (index < 0) {
        if (raising)
            throw kw::fb::FbError::usage(QStringLiteral("Поле %1 не найдено").arg(name));
        return Variant::null();
    }
    return varValue(q, FibVarObject::Field, index, name);
}

Variant findParam(kw::VariantObject *i, const QString &name, bool raising)
{
    auto q = queryObject(i);
    TFIBQuery &query = q->synced();
    // Parameters are searched before macros, so where both share a name the parameter wins and the
    // macro cannot be reached by this lookup. A parameter takes the spelling the query holds, not
    // the one the script typed.
    const int index = query.paramIndex(name);
    if (index >= 0)
        return varValue(q, FibVarObject::Param, index, query.paramName(index));
    // The name is stored in upper case whatever the script typed. Code that compares it with the
    // query's own list therefore has to ignore case, as IsDefMacroValue does.
    if (query.hasMacro(name))
        return varValue(q, FibVarObject::Macro, -1, name.toUpper());
    if (raising)
        throw kw::fb::FbError::usage(QStringLiteral("Параметр %1 не найден").arg(name));
    return Variant::null();
}

// Execution and movement go through the script object, not the native query, and Bof and Eof are
// read from that same object. Calling the native query directly from a new member would bypass
// whatever state the object keeps for them.
void registerQueryMembers(TfsClassVariable *cls)
{
    addMethod(cls, "procedure Close", [](kw::VariantObject *i, TfsMethodHelper &) {
        queryObject(i)->close();
        return Variant();
    });
    addMethod(cls, "procedure ExecQuery", [](kw::VariantObject *i, TfsMethodHelper &) {
        queryObject(i)->execQuery();
        return Variant();
    });
    addMethod(cls, "procedure Next", [](kw::VariantObject *i, TfsMethodHelper &) {
        queryObject(i)->next();
        return Variant();
    });
    addMethod(cls, "procedure Prepare", [](kw::VariantObject *i, TfsMethodHelper &) {
        queryObject(i)->prepare();
        return Variant();
    });
    addMethod(cls, "function FieldByName(const FieldName: string): TFIBXSQLVAR",
              [](kw::VariantObject *i, TfsMethodHelper &h) { return findField(i, h.asString(0), true); });
    addMethod(cls, "function FindField(const FieldName: string): TFIBXSQLVAR",
              [](kw::VariantObject *i, TfsMethodHelper &h) { return findField(i, h.asString(0), false); });
    addMethod(cls, "function  ParamByName(const ParamName:string): TFIBXSQLVAR",
              [](kw::VariantObject *i, TfsMethodHelper &h) { return findParam(i, h.asString(0), true); });
    addMethod(cls, "function  FindParam  (const aParamName: string): TFIBXSQLVAR",
              [](kw::VariantObject *i, TfsMethodHelper &h) { return findParam(i, h.asString(0), false); });
    addMethod(cls, "function FieldCount:integer", [](kw::VariantObject *i, TfsMethodHelper &) {
        return Variant(qint32(queryObject(i)->synced().fieldCount()));
    });
    addMethod(cls, "function  ParamCount:integer", [](kw::VariantObject *i, TfsMethodHelper &) {
        return Variant(qint32(queryObject(i)->synced().paramCount()));
    });
    addProperty(cls, "Bof", "Boolean", [](kw::VariantObject *i) { return Variant(self<FibQueryObject>(i).bof()); });
    addProperty(cls, "Eof", "Boolean", [](kw::VariantObject *i) { return Variant(self<FibQueryObject>(i).eof()); });
}

void addQueryPublished(TfsClassVariable *cls)
{
    addPublished(
        cls, "Database", "TFIBDatabase",
        [](kw::VariantObject *i) {
            FibQueryObject &q = self<FibQueryObject>(i);
            // As for the transaction's DefaultDatabase, the assigned object comes first and a
            // wrapper of the native pointer is the fallback.
            return q.databaseRef ? objectValue(q.databaseRef) : wrapDatabase(q.query().database());
        },
        [](kw::VariantObject *i, const Variant &v) {
            FibQueryObject &q = self<FibQueryObject>(i);
            FibDatabaseObject *db = databaseObjectOf(v);
            // The pointer and the reference that keeps its owner alive always change together, and
            // the pointer goes first. The transaction setter below and the three setters of the
            // data set keep the same order.
            q.query().setDatabase(db ? &db->database() : nullptr);
            q.databaseRef = db ? toObject(v) : nullptr;
        });
    addPublished(
        cls, "Transaction", "TFIBTransaction",
        [](kw::VariantObject *i) {
            FibQueryObject &q = self<FibQueryObject>(i);
            return q.transactionRef ? objectValue(q.transactionRef) : wrapTransaction(q.query().transaction());
        },
        [](kw::VariantObject *i, const Variant &v) {
            FibQueryObject &q = self<FibQueryObject>(i);
            FibTransactionObject *tr = transactionObjectOf(v);
            // A value that is not a transaction, Null included, detaches the query from its
            // transaction and raises no error.
            q.query().setTransaction(tr ? &tr->transaction() : nullptr);
            q.transactionRef = tr ? toObject(v) : nullptr;
        });
    addPublished(
        cls, "SQL", "TStrings", [](kw::VariantObject *i) { return linesValue(self<FibQueryObject>(i).sql); },
        [](kw::VariantObject *i, const Variant &v) { assignLines(*self<FibQueryObject>(i).sql, v); });
    addPublished(
        cls, "ParamCheck", "Boolean", [](kw::VariantObject *i) { return Variant(self<FibQueryObject>(i).paramCheck); },
        [](kw::VariantObject *i, const Variant &v) { self<FibQueryObject>(i).paramCheck = toBool(v); });
    addPublished(
        cls, "GoToFirstRecordOnExecute", "Boolean",
        [](kw::VariantObject *i) { return Variant(self<FibQueryObject>(i).goToFirstRecordOnExecute); },
        [](kw::VariantObject *i, const Variant &v) { self<FibQueryObject>(i).goToFirstRecordOnExecute = toBool(v); });
}

// --- TpFIBDataSet ---------------------------------------------------------------------------------

FibDataSetObject &dsObject(kw::VariantObject *i)
{
    return self<FibDataSetObject>(i);
}

void addDataSetPublished(TfsClassVariable *cls)
{
    addPublished(
        cls, "AutoUpdateOptions", "TAutoUpdateOptions",
        [](kw::VariantObject *i) {
            // Built anew on each read around the same data set, and registered without a setter: a
            // script changes the single options but cannot replace the options object.
            return Variant(std::shared_ptr<kw::VariantObject>(
                std::make_shared<FibAutoUpdateOptionsObject>(dsObject(i).shared_from_this())));
        },
        {});
    addPublished(
        cls, "Database", "TFIBDatabase",
        [](kw::VariantObject *i) {
            FibDataSetObject &d = dsObject(i);
            return d.databaseRef ? objectValue(d.databaseRef) : wrapDatabase(d.fbDataSet().database());
        },
        [](kw::VariantObject *i, const Variant &v) {
            FibDataSetObject &d = dsObject(i);
            FibDatabaseObject *db = databaseObjectOf(v);
            d.fbDataSet().setDatabase(db ? &db->database() : nullptr);
            d.databaseRef = db ? toObject(v) : nullptr;
        });
    addPublished(
        cls, "Transaction", "TFIBTransaction",
        [](kw::VariantObject *i) {
            FibDataSetObject &d = dsObject(i);
            return d.transactionRef ? objectValue(d.transactionRef) : wrapTransaction(d.fbDataSet().transaction());
        },
        [](kw::VariantObject *i, const Variant &v) {
            FibDataSetObject &d = dsObject(i);
            FibTransactionObject *tr = transactionObjectOf(v);
            d.fbDataSet().setTransaction(tr ? &tr->transaction() : nullptr);
            d.transactionRef = tr ? toObject(v) : nullptr;
        });
    addPublished(
        cls, "UpdateTransaction", "TFIBTransaction",
        [](kw::VariantObject *i) {
            FibDataSetObject &d = dsObject(i);
            // The update transaction has its own reference, separate from transactionRef, so
            // assigning or clearing one of the two leaves the other as it was.
            return d.updateTransactionRef ? objectValue(d.updateTransactionRef)
                                          : wrapTransaction(d.fbDataSet().updateTransaction());
        },
        [](kw::VariantObject *i, const Variant &v) {
            FibDataSetObject &d = dsObject(i);
            FibTransactionObject *tr = transactionObjectOf(v);
            d.fbDataSet().setUpdateTransaction(tr ? &tr->transaction() : nullptr);
            d.updateTransactionRef = tr ? toObject(v) : nullptr;
        });
    addPublished(
        cls, "SelectSQL", "TStrings", [](kw::VariantObject *i) { return linesValue(dsObject(i).selectSQL); },
        [](kw::VariantObject *i, const Variant &v) { assignLines(*dsObject(i).selectSQL, v); });
    addPublished(
        cls, "AutoCommit", "Boolean", [](kw::VariantObject *i) { return Variant(dsObject(i).fbDataSet().AutoCommit); },
        [](kw::VariantObject *i, const Variant &v) { dsObject(i).fbDataSet().AutoCommit = toBool(v); });
    addPublished(
        cls, "Options", "TpFIBDsOptions", [](kw::VariantObject *i) { return kw::script::vInt(dsObject(i).options); },
        [](kw::VariantObject *i, const Variant &v) {
            FibDataSetObject &d = dsObject(i);
            // The options are kept as one integer, and an array value stands for no options at
            // all, whatever it contains.
            d.options = v.isArray() ? 0 : toInt(v);
            // Only the lowest bit acts on the query here; the others are kept so that the property
            // reads back what was assigned. The value 5 turns trimming on, since 5 & 1 is 1, and 4
            // turns it off. The bit is tied to poTrimCharFields being the first name in the
            // TpFIBDsOptions set.
            d.fbDataSet().query().setTrimCharFields(d.options & 1);  // poTrimCharFields
        });
}

// --- the module -----------------------------------------------------------------------------------

bool knows(TfsScript *s, const QString &name)
{
    // Any kind of item counts, not just a class or a set, so a variable or function that already
    // has the name also blocks the registration.
    return s->Find(name).kind != TfsItem::None;
}

void guardedSet(TfsScript *s, const char *name, const char *members)
{
    if (!knows(s, QString::fromLatin1(name)))
        s->AddEnumSet(QString::fromLatin1(name), QString::fromLatin1(members));
}

// Adds the class unless the engine knows the name; the new record, or nullptr.
TfsClassVariable *guardedClass(TfsScript *s, const char *lookup, const char *name, const char *ancestor,
                               const TfsObjectFactory &factory = {})
{
    // Returning nullptr tells the caller to leave the members alone: a class that was already
    // there is not extended. Classes that have to be extended in any case use ClassRecord with
    // AddMembers instead. The lookup and the registered name differ at most in letter case.
    if (knows(s, QString::fromLatin1(lookup)))
        return nullptr;
    return s->AddClass(QString::fromLatin1(name), QString::fromLatin1(ancestor), factory);
}

template <class T>
TfsObjectFactory factoryOf(const char *cls)
{
    // The name is copied into the factory, which runs later, whenever a script creates an object.
    // Because the name is a constructor argument, one C++ type can serve two script classes, as
    // FibDatabaseObject does for TFIBDatabase and TpFIBDatabase.
    const QString name = QString::fromLatin1(cls);
    return [name] { return std::shared_ptr<kw::VariantObject>(std::make_shared<T>(name)); };
}

// All the work happens in the constructor; the class adds no state or methods to its base.
class TCallMethodRTTIADV : public TfsRTTIModule
{
public:
    // The order of the steps is part of the contract. AddClass takes the ancestor by name, so each
    // base class is registered before its p-variant, and a new descendant belongs after the class
    // it names.
    explicit TCallMethodRTTIADV(TfsScript *s) : TfsRTTIModule(s)
    {
        // 1-10
        if (TfsClassVariable *c = guardedClass(s, "TConnectParams", "TConnectParams", "TPersistent"))
            registerConnectParams(c);
        // A name for TStringList with no members or factory of its own, so the result is not
        // needed. The same goes for TConditions.
        guardedClass(s, "TDBParams", "TDBParams", "TStringList");
        guardedSet(s, "TUpdateKinds", "ukModify, ukInsert, ukDelete");
        if (TfsClassVariable *c = guardedClass(s, "TAutoUpdateOptions", "TAutoUpdateOptions", "TPersistent"))
            registerAutoUpdateOptions(c);
        guardedClass(s, "TConditions", "TConditions", "TStringList");
        guardedSet(s, "TDetailConditions", "dcForceOpen,dcIgnoreMasterClose,dcForceMasterRefresh,dcWaitEndMasterScroll");
        // The order of the names matters: the Options property treats the lowest bit as
        // poTrimCharFields, so that name has to stay first.
        guardedSet(s, "TpFIBDsOptions",
                   "poTrimCharFields,poRefreshAfterPost,poRefreshDeletedRecord, poStartTransaction,poAutoFormatFields,"
                   "poProtectedEdit,poKeepSorting,poAllowChangeSqls,poPersistentSorting,poVisibleRecno,poNoForceIsNull,"
                   "poFetchAll,poFreeHandlesAfterClose,poCacheCalcFields,poRefreshAfterDelete");
        guardedSet(s, "TpPrepareOptions",
                   "pfSetRequiredFields,pfSetReadOnlyFields,pfImportDefaultValues,psUseBooleanField,psUseGuidField,"
                   "psSQLINT64ToBCD,psApplyRepositary,psGetOrderInfo,psAskRecordCount,psCanEditComputedFields,"
                   "psSetEmptyStrToNull,psSupportUnicodeBlobs,psUseLargeIntField");
        // A single-choice enumeration and not a set, which is why the guard is written out here
        // instead of using guardedSet.
        if (!knows(s, QStringLiteral("TTransactionKind")))
            s->AddEnum(QStringLiteral("TTransactionKind"), QStringLiteral("tkReadTransaction,tkUpdateTransaction"));
        guardedClass(s, "TSQLS", "TSQLs", "TPersistent");

        // 11-12: reused records get the members as they are.
        TfsClassVariable *var = kw::fsfunc::ClassRecord(s, QStringLiteral("TFIBXSQLVAR"), QStringLiteral("TObject"));
        // No factory is given for this class. Its instances come from varValue, through the field
        // and parameter lookups of a query, since each one needs a query to belong to.
        kw::fsfunc::AddMembers(var, "TCallMethodRTTIADV.xsqlvar", [var] { registerVarMembers(var); });
        TfsClassVariable *tr = kw::fsfunc::ClassRecord(s, QStringLiteral("TFIBTransaction"), QStringLiteral("TComponent"),
                                                       factoryOf<FibTransactionObject>("TFIBTransaction"));
        // Methods and published properties go in as one group, even if the class was known before.
        // TpFIBTransaction below passes only the published ones, because the methods reach it
        // through its ancestor.
        kw::fsfunc::AddMembers(tr, "TCallMethodRTTIADV.transaction", [tr] {
            registerTransactionMembers(tr);
            addTransactionPublished(tr);
        });
        // 13-17
        if (TfsClassVariable *c = guardedClass(s, "TpFIBTransaction", "TpFIBTransaction", "TFIBTransaction",
                                               factoryOf<FibTransactionObject>("TpFIBTransaction")))
            addTransactionPublished(c);
        if (TfsClassVariable *c = guardedClass(s, "TFIBDatabase", "TFIBDatabase", "TComponent",
                                               factoryOf<FibDatabaseObject>("TFIBDatabase")))
            addDatabasePublished(c);
        // The ancestor is spelled TFibDatabase while the class above is registered as
        // TFIBDatabase, so this depends on the engine ignoring letter case in names. The data set
        // classes below depend on it too.
        if (TfsClassVariable *c = guardedClass(s, "TpFIBDatabase", "TpFIBDatabase", "TFibDatabase",
                                               factoryOf<FibDatabaseObject>("TpFIBDatabase")))
            addDatabasePublished(c);
        if (TfsClassVariable *c = guardedClass(s, "TFIBDataset", "TFIBDataSet", "TDataset",
                                               factoryOf<FibDataSetObject>("TFIBDataSet")))
            addDataSetPublished(c);
        if (TfsClassVariable *c = guardedClass(s, "TpFIBDataset", "TpFIBDataSet", "TFIBDataset",
                                               factoryOf<FibDataSetObject>("TpFIBDataSet")))
            addDataSetPublished(c);
        // 18-19
        TfsClassVariable *q = kw::fsfunc::ClassRecord(s, QStringLiteral("TFIBQuery"), QStringLiteral("TComponent"),
                                                      factoryOf<FibQueryObject>("TFIBQuery"));
        // The query members return TFIBXSQLVAR objects, and that class has already been registered
        // above by the time they are declared.
        kw::fsfunc::AddMembers(q, "TCallMethodRTTIADV.query", [q] {
            registerQueryMembers(q);
            addQueryPublished(q);
        });
        // The p-variant of the query works as the query does: its members come from TFIBQuery.
        if (TfsClassVariable *c = guardedClass(s, "TpFibQuery", "TpFIBQuery", "TFIBQuery",
                                               factoryOf<FibQueryObject>("TpFIBQuery")))
            addQueryPublished(c);
        // 20: the report designer's database, when the engine knows it.
        if (TfsClassVariable *frx = s->FindClass(QStringLiteral("TFRXFIBDATABASE"));
            frx && kw::fsfunc::MemberMissing(frx, QStringLiteral("LibraryName")))
            addProperty(
                frx, "LibraryName", "string", [](kw::VariantObject *i) { return Variant(dbObject(i).database().libraryName()); },
                [](kw::VariantObject *i, const Variant &v) { dbObject(i).database().setLibraryName(toStr(v)); });
        // 21
        const TfsCallMethodNewEvent call([](kw::VariantObject *, TfsClassVariable *ClassType, const QString &MethodName,
                                            TfsMethodHelper &Caller) {
            // The handler is meant for global functions, which arrive without a class; a call that
            // comes with one gets an empty value. Scripts may write the name in any letter case,
            // so it is converted to the upper case that callFunction compares with.
            return ClassType ? Variant() : callFunction(MethodName.toUpper(), Caller);
        });
        // All declarations share the one handler, and the method name alone tells them apart. The
        // texts are decoded as UTF-8 because the descriptions are in Russian; Latin-1, as used for
        // the class members, would garble them.
        for (const kw::fsfunc::FsDeclaration &d : kFunctions)
            kw::fsfunc::AddMethodGuarded(s, QString::fromUtf8(d.declaration), call, QString::fromUtf8(d.category),
                                         QString::fromUtf8(d.description));
    }
};

}  // namespace

// Builds one module for one script engine. The registration is finished when this returns, since
// the constructor does all of it.
std::unique_ptr<TfsRTTIModule> CreateFibRTTIAdvModule(TfsScript *script)
{
    return std::make_unique<TCallMethodRTTIADV>(script);
}

void InstallFibScriptFunctions()
{
    // However many threads or callers get here, the factory is added once per process. If adding
    // it throws, the flag stays unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] { fsAddRTTIModule(&CreateFibRTTIAdvModule); });
}
