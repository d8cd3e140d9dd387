// The script module of the local-table routines (Paradox, DBF and text tables): statements
// and queries with values bound by position, table deletion, locks, language drivers, DBF
// code pages, index checks, table levels, copies into tables and files, and the rounding SQL
// text; with the classes they take: TSession, TDatabase, TDBDataSet, TTable and TQuery.
//
// Every function forwards to the local-table routine of the same name; nothing is caught,
// so the routines' errors reach the script. The SQL is the script author's own: running it is
// what the functions are for.
#include "scripting/FsFuncUnit.h"

#include "core/kwVariants.h"
#include "grids/kwBDE.h"
#include "grids/kwDBDataSet.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rtl/CodePages.h"
#include "platform/script/DataSetClasses.h"
#include "platform/script/ScriptValue.h"
#include "platform/tables/Query.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"
#include "scripting/ScriptWaitObject.h"

#include <QHash>

namespace {

using kw::Variant;
using kw::fsfunc::FsDeclaration;
using kw::script::ScriptDataSet;
using kw::script::ScriptStringList;
using kw::script::toBool;
using kw::script::toInt;
using kw::script::toStr;
using kw::script::vInt;

// Each entry holds the declaration, the category and the description, in UTF-8. The upper-case
// form of the declared name must have an entry in bdeHandlers, or a call quietly returns an empty
// value. Defaults stand in two places: the 20 of TimeOut is written here and again in the handler,
// which applies it when a script passes Null. Change both together, and keep the parameter order
// in step with the handler's indexes.
const FsDeclaration kBDEDeclarations[] = {
    {R"kw(procedure BDEDeletetable(ptable: string; pDatabaseName: string = ''; pSessionName :string = ''))kw", R"kw(BDE(Dovral))kw", R"kw(Удалить таблицу)kw"},
    {R"kw(function BDELockTable(Table: TTable; TimeOut: Integer = 20; ConfirmExit: Boolean=true): boolean)kw", R"kw(BDE(Dovral))kw", R"kw(Заблокировать BDE-таблицу)kw"},
    {R"kw(procedure BDEUnlockTable(Table: TTable))kw", R"kw(BDE(Dovral))kw", R"kw(Разблокировать BDE-таблицу)kw"},
    {R"kw(procedure CheckUniqueSessionName(Session :TSession = nil; pPrivateDir :string = ''))kw", R"kw(BDE(Dovral))kw", R"kw(Назначить уникальное имя сессии, если оно не указано, либо стандартно, а также назначить приватный каталог сессии. Если сессия не указана, то используется стандартная сессия. Если приватный каталог не указан, то создается временный каталог.)kw"},
    {R"kw(procedure SetTableLangDriver(table: TTable; DriverName: string))kw", R"kw(BDE(Dovral))kw", R"kw(Установить драйвер языка для таблицы BDE (cyrr,db866ru0,DBWINUS0))kw"},
    {R"kw(procedure CheckDBFCP(TableName :string;CP :Byte; ChangeAllways :boolean=false))kw", R"kw(BDE(Dovral))kw", R"kw(проверяет бит langdrivera для  таблиц FoxPro, где он не установлен (38 - [866 DOS Russian], 87 - [1251 Win Russian]))kw"},
    {R"kw(function GetAliasPath(const AliasName :string; pSession :TSession = nil ) :string)kw", R"kw(BDE(Dovral))kw", R"kw(Запросить путь для алиаса BDE)kw"},
    {R"kw(function BDEBatchMoveToTMP(DATAset: TDBDataSet; p_tableName: string = ''; WaitPrompt: boolean = false): string)kw", R"kw(BDE(Dovral))kw", R"kw(Скинуть датасет в BDE-таблицу)kw"},
    {R"kw(function BDEBatchMoveToTMPSQL(pDATABASEName: string; pSQL: string; p_tableName: string = ''; pSessionName: string =  ''; WaitPrompt: boolean = false): string)kw", R"kw(BDE(Dovral))kw", R"kw(Скинуть BDE-запрос в BDE-таблицу)kw"},
    {R"kw(procedure BDEExecSQL(const SQL :string; ParamValues :array of variant; const DatabaseName :string = ''; const SessionName :string = ''))kw", R"kw(BDE(Dovral))kw", R"kw(Функция исполняет SQL-предложение BDE .)kw"},
    {R"kw(function BDEQueryValue(const SQL :string; ParamValues :array of variant; const DatabaseName :string = ''; const SessionName :string = '') :Variant)kw", R"kw(BDE(Dovral))kw", R"kw(Функция исполняет SQL-запрос BDE, возвращает самую первую запись, самое первое поле.)kw"},
    {R"kw(function BDEQueryValues(const SQL :string; ParamValues :array of variant; const DatabaseName :string = ''; const SessionName :string = '') :Variant)kw", R"kw(BDE(Dovral))kw", R"kw(Функция исполняет SQL-запрос BDE, возвращает значения первой строки в качестве вариантного массива данных.)kw"},
    {R"kw(function BDEQueryValuesRows(const SQL :string; ParamValues :array of variant; const DatabaseName :string = ''; const SessionName :string = '') :Variant)kw", R"kw(BDE(Dovral))kw", R"kw(Функция исполняет SQL-запрос BDE, возвращает значения всех строк первого поля таблицы результата в качестве вариантного массива данных.)kw"},
    {R"kw(function BDEQueryValues2D(const SQL :string; ParamValues :array of variant; const DatabaseName :string = ''; const SessionName :string = '') :Variant)kw", R"kw(BDE(Dovral))kw", R"kw(Функция исполняет SQL-запрос BDE, возвращает вариантный 2D-массив данных.)kw"},
    {R"kw(procedure BDEReadQuery(Destination :TClientDataset; const SQL :string; ParamValues :array of variant; const DatabaseName :String = ''; const SessionName :string = ''))kw", R"kw(BDE(Dovral))kw", R"kw(Функция исполняет SQL-запрос в BDE, сохраняя его в ClientDataset.)kw"},
    {R"kw(procedure BDERefresh)kw", R"kw(BDE(Dovral))kw", R"kw(Обновить все открытые датасеты BDE)kw"},
    {R"kw(procedure BDEFlush)kw", R"kw(BDE(Dovral))kw", R"kw(Сброcить на диск все изменения)kw"},
    {R"kw(procedure BDECheckPrimaryIndex(Table: TTable; Fields: string; WF: TMyWait = nil))kw", R"kw(BDE(Dovral))kw", R"kw(Проверить наличие primary key)kw"},
    {R"kw(procedure BDECheckPrimaryIndex1(const TableName, DatabaseName : string; Fields: string; WF: TMyWait = nil))kw", R"kw(BDE(Dovral))kw", R"kw(Проверить наличие primary key)kw"},
    {R"kw(procedure BDECheckIndex(Table: TTable; Fields: string; wf: tmywait = nil; CheckInsensitive: Boolean = False;CheckUnique: Boolean = False; CheckDescending :Boolean = False; FIndexName :string = ''))kw", R"kw(BDE(Dovral))kw", R"kw(Проверить наличие индекса)kw"},
    {R"kw(procedure ChangeLevel(Table: TTAble; newlevel: integer))kw", R"kw(BDE(Dovral))kw", R"kw(Сменить Level таблице BDE)kw"},
    {R"kw(procedure ChangeLevel1(ptable: string; NewLevel: integer; pDatabaseName: string = ''; pSessionName :string = ''))kw", R"kw(BDE(Dovral))kw", R"kw(Сменить Level таблице BDE)kw"},
    {R"kw(procedure TableCopyD(ResultName: string; DataSet: TDataSet; p0asNULL: boolean = False; IDFieldName: string = '';UseProgress :Boolean = true))kw", R"kw(BDE(Dovral))kw", R"kw(Сохранить датасет в файле с указанным именем)kw"},
    {R"kw(procedure TableCopy(ResultName, Source: string; p0asNULL: boolean = False; IDFieldName: string = '';UseProgress :Boolean = true))kw", R"kw(BDE(Dovral))kw", R"kw(Сохранить файл с указанным именем в файле с указанным именем)kw"},
    {R"kw(function RoundSQLto(Value: string; n: integer = 0; RoundTo: integer = rpDEFAULT {rpDown,rpNearest,rpUp,rpTruncate,rpDefault}): string)kw", R"kw(BDE(Dovral))kw", R"kw(Составить SQL-текст округления числа до n знаков после запятой)kw"},
};

// ---- the classes -----------------------------------------------------------------------------

// A session as scripts hold it: the default session (never freed) or one a script made.
class ScriptSession : public kw::script::ScriptObjectBase
{
public:
    // Wraps a session that belongs to someone else: owned stays empty, so the end of the script
    // object does not delete it.
    explicit ScriptSession(TSession *s) : ScriptObjectBase(QStringLiteral("TSession")), session(s) {}
    // Makes a session that lives and dies with the script object. Members are initialised in the
    // order they are declared, so owned must stay above session; the other way round, session
    // would be read from a pointer not yet set.
    ScriptSession() : ScriptObjectBase(QStringLiteral("TSession")), owned(std::make_unique<TSession>()), session(owned.get()) {}
    std::unique_ptr<TSession> owned;
    // What the members work with, in both cases; it is the same pointer as owned for a session
    // made by a script.
    TSession *session;
};

// Owns its database object outright, so the database goes away with the last reference to the
// script object.
class ScriptDatabase : public kw::script::ScriptObjectBase
{
public:
    ScriptDatabase() : ScriptObjectBase(QStringLiteral("TDatabase")), database(std::make_unique<TDatabase>()) {}
    std::unique_ptr<TDatabase> database;
};

// A query whose statement is the script's string list, read when the query opens or runs.
class ScriptLinkedQuery : public TQuery
{
public:
    // Shared because the SQL property hands this very list to scripts: a script may keep it longer
    // than the query, and lines it adds there belong to the next statement.
    std::shared_ptr<ScriptStringList> lines = std::make_shared<ScriptStringList>();
    // Brings the script's list into the query's own SQL. It is called before each use of the
    // parameters, so an unchanged list must cost nothing and leave SQL unassigned. Whoever adds a
    // new path that reads SQL or Params has to call it first, or the query works with the previous
    // text.
    void takeLines()
    {
        if (SQL != lines->items)
            SQL = lines->items;
    }

protected:
    // Takes the text at the last moment before opening, so that edits made after the SQL property
    // was read still count. The script's ExecSQL method makes the same call itself.
    void doOpen() override
    {
        takeLines();
        TQuery::doOpen();
    }
};

// The parameters of a script's query, and one of them.
class ScriptParams : public kw::script::ScriptObjectBase
{
public:
    explicit ScriptParams(std::shared_ptr<TDataSet> q) : ScriptObjectBase(QStringLiteral("TParams")), query(std::move(q)) {}
    // Holds the data set itself, not the script's query object, so a parameter list kept in a
    // script variable stays usable after the query variable is gone.
    std::shared_ptr<TDataSet> query;
};

// Remembers a position, not a pointer to the parameter, because the parameter list may change with
// the SQL text and a pointer could then dangle. The position is checked again at each access by
// paramOf. After a change of the text the same position may belong to a different parameter.
class ScriptParam : public kw::script::ScriptObjectBase
{
public:
    ScriptParam(std::shared_ptr<TDataSet> q, int i) : ScriptObjectBase(QStringLiteral("TParam")), query(std::move(q)), index(i) {}
    std::shared_ptr<TDataSet> query;
    int index;
};

// The script members of TQuery depend on the linked class, which adds the line list. A null data
// set or one of another class ends in the typecast error, so callers get a valid reference.
ScriptLinkedQuery &linkedQuery(const std::shared_ptr<TDataSet> &ds)
{
    auto *q = dynamic_cast<ScriptLinkedQuery *>(ds.get());
    if (!q)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return *q;
}

// Syncs the text before it returns the list, so a script can add a line with a new parameter and
// set its value without opening the query first.
TParams &paramsOf(const std::shared_ptr<TDataSet> &ds)
{
    ScriptLinkedQuery &q = linkedQuery(ds);
    q.takeLines();
    return q.Params();
}

// Finds the parameter afresh for each read or write. If a script holds the parameter at position 1
// and the statement now has just one, the count is 1 and the call raises instead of reaching past
// the end.
TParam &paramOf(kw::VariantObject *i)
{
    ScriptParam *p = fsSelf<ScriptParam>(i);
    TParams &params = paramsOf(p->query);
    if (p->index < 0 || p->index >= params.Count())
        kw::script::raiseError(QStringLiteral("Параметр %1 больше не существует").arg(p->index), QStringLiteral("ERangeError"));
    return params[p->index];
}

// Makes a new script object on each call; two objects for the same position still work on the same
// parameter, since the value lives in the query.
Variant paramValue(const std::shared_ptr<TDataSet> &query, int index)
{
    return Variant(std::shared_ptr<kw::VariantObject>(std::make_shared<ScriptParam>(query, index)));
}

// Made once, on first use, and shared by the scripts of the process, so a property set on
// "Session" in one script is seen in others. It is built with the wrapping constructor, which
// leaves the program's session undeleted.
std::shared_ptr<kw::VariantObject> defaultSessionObject()
{
    static const std::shared_ptr<kw::VariantObject> object = std::make_shared<ScriptSession>(&Session());
    return object;
}

// ---- arguments -------------------------------------------------------------------------------

bool given(const TfsMethodHelper &h, int i)
{
    // An argument that was passed as Null or Unassigned counts as left out, just like one beyond
    // the passed count. The optional-argument helpers below rest on this, so Null selects the
    // default instead of raising a conversion error.
    return i < h.ParamCount() && !h.Params(i).isEmptyOrNull();
}

QString textArg(const TfsMethodHelper &h, int i)
{
    return given(h, i) ? h.asString(i) : QString();
}

// The fallback is the handler's copy of the default in the declaration. It matters for Null too:
// Null for ConfirmExit means True, not False.
bool boolArg(const TfsMethodHelper &h, int i, bool fallback)
{
    return given(h, i) ? h.asBool(i) : fallback;
}

// A table argument: a TTable (or a table of a class based on it); nil raises.
TTable *tableArg(const TfsMethodHelper &h, int i)
{
    // The nil error and the typecast error are separate: nothing passed, or no data set in it,
    // gives the first, and a query in place of a table gives the second. The pointer is borrowed
    // from the script's object and is meant for the duration of the call.
    TDataSet *ds = i < h.ParamCount() ? kw::script::dataSetOf(h.Params(i)) : nullptr;
    if (!ds)
        kw::script::raiseNilObject();
    auto *t = dynamic_cast<TTable *>(ds);
    if (!t)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return t;
}

// Accepts a data set of whatever class; a caller that needs a particular one casts the result
// itself, as BDEReadQuery does.
TDataSet *dataSetArg(const TfsMethodHelper &h, int i)
{
    TDataSet *ds = i < h.ParamCount() ? kw::script::dataSetOf(h.Params(i)) : nullptr;
    if (!ds)
        kw::script::raiseNilObject();
    return ds;
}

// Null is a valid answer and tells the routine that no session was named; choosing one is then its
// business.
TSession *sessionArg(const TfsMethodHelper &h, int i)
{
    if (!given(h, i))
        return nullptr;
    ScriptSession *s = h.asObject<ScriptSession>(i);
    return s ? s->session : nullptr;
}

// A wait object is optional, so a missing argument gives null and no error.
TMyWait *waitArg(const TfsMethodHelper &h, int i)
{
    return i < h.ParamCount() ? kw::script::ScriptWaitOf(h.Params(i)) : nullptr;
}

// The values bound by position: the elements of a variant array; anything else none, or for
// a statement (strict) a conversion error.
kw::bde::TParamValues paramValuesArg(const TfsMethodHelper &h, int i, bool strict)
{
    // Strict is set for BDEExecSQL alone. The query functions pass false, so a script may give
    // Null there for a statement without parameters.
    const Variant v = i < h.ParamCount() ? h.Params(i) : Variant();
    if (!v.isArray()) {
        if (strict)
            kw::script::raiseError(QStringLiteral("Invalid variant type conversion"), QStringLiteral("EVariantError"));
        return {};
    }
    const kw::VarArray &a = v.array();
    kw::bde::TParamValues values;
    // Binding by position needs a plain list, so a two-dimensional array is treated like a value
    // that is no array at all.
    if (a.dimCount() != 1) {
        if (strict)
            kw::script::raiseError(QStringLiteral("Invalid variant type conversion"), QStringLiteral("EVariantError"));
        return values;
    }
    // Runs over the array's own bounds, because script arrays need not start at 0: an array with
    // bounds 1 to 3 gives three values, bound at positions 0 to 2. An empty array, whose high
    // bound is below its low bound, gives none.
    for (int k = a.lowBound(); k <= a.highBound(); ++k)
        values << a.at(k);
    return values;
}

// Turns a result row or column into a script array counted from 0: three values get the bounds 0
// to 2. The size is cast to int before 1 is taken off, so an empty result has the bounds 0 to -1;
// unsigned arithmetic would wrap around instead.
Variant arrayOf(const kw::bde::VarArr &values)
{
    kw::VarArray a(0, int(values.size()) - 1);
    for (size_t k = 0; k < values.size(); ++k)
        a.at(int(k)) = values[k];
    return Variant(a);
}

// Does not return, so a copy handler never reaches its normal result after a failure. The text
// names the target, for scripts that catch the error and show it.
[[noreturn]] void copyFailed(const QString &resultName)
{
    throw kw::script::ScriptError(QStringLiteral("Не удалось сохранить данные в \"%1\"").arg(resultName),
                                  QStringLiteral("EAbort"));
}

// ---- the functions ---------------------------------------------------------------------------

using Handler = std::function<Variant(TfsMethodHelper &)>;

// Maps the upper-case function name to its handler. The table is filled once, on the first call,
// and is only read afterwards, so scripts on several threads can use it together. A handler
// addresses its arguments by their position in the declaration; a parameter put in the middle
// shifts the indexes after it.
const QHash<QString, Handler> &bdeHandlers()
{
    static const QHash<QString, Handler> table = [] {
        QHash<QString, Handler> t;
        t.insert("BDEDELETETABLE", [](TfsMethodHelper &h) {
            BDEDeletetable(h.asString(0), textArg(h, 1), textArg(h, 2));
            return Variant();
        });
        t.insert("BDELOCKTABLE", [](TfsMethodHelper &h) {
            return Variant(BDELockTable(tableArg(h, 0), given(h, 1) ? int(h.asInt(1)) : 20, boolArg(h, 2, true)));
        });
        t.insert("BDEUNLOCKTABLE", [](TfsMethodHelper &h) {
            BDEUnlockTable(tableArg(h, 0));
            return Variant();
        });
        t.insert("CHECKUNIQUESESSIONNAME", [](TfsMethodHelper &h) {
            CheckUniqueSessionName(sessionArg(h, 0), textArg(h, 1));
            return Variant();
        });
        // The driver name travels as Windows-1251 text (a character it lacks becomes "?").
        t.insert("SETTABLELANGDRIVER", [](TfsMethodHelper &h) {
            SetTableLangDriver(tableArg(h, 0), kw::fromWin1251(kw::toWin1251(h.asString(1))));
            return Variant();
        });
        t.insert("CHECKDBFCP", [](TfsMethodHelper &h) {
            // Checked as a 64-bit number before it is narrowed. Without the check 294 would lose
            // its high bits and be taken for page 38 (294 - 256), and the table would get a code
            // page nobody asked for.
            const qint64 cp = h.asInt(1);
            if (cp < 0 || cp > 255)
                kw::script::raiseError(QStringLiteral("Код страницы %1 вне пределов байта").arg(cp), QStringLiteral("ERangeError"));
            CheckDBFCP(h.asString(0), quint8(cp), boolArg(h, 2, false));
            return Variant();
        });
        t.insert("GETALIASPATH", [](TfsMethodHelper &h) { return Variant(GetAliasPath(h.asString(0), sessionArg(h, 1))); });
        t.insert("BDEBATCHMOVETOTMP", [](TfsMethodHelper &h) {
            return Variant(BDEBatchMoveToTMP(dataSetArg(h, 0), textArg(h, 1), boolArg(h, 2, false)));
        });
        t.insert("BDEBATCHMOVETOTMPSQL", [](TfsMethodHelper &h) {
            // The database name comes first but may be Null, so it is read as optional; the
            // statement behind it is read as required.
            return Variant(BDEBatchMoveToTMPSQL(textArg(h, 0), h.asString(1), textArg(h, 2), textArg(h, 3), boolArg(h, 4, false)));
        });
        t.insert("BDEEXECSQL", [](TfsMethodHelper &h) {
            BDEExecSQL(h.asString(0), paramValuesArg(h, 1, true), textArg(h, 2), textArg(h, 3));
            return Variant();
        });
        t.insert("BDEQUERYVALUE", [](TfsMethodHelper &h) {
            return BDEQueryValue(h.asString(0), paramValuesArg(h, 1, false), textArg(h, 2), textArg(h, 3));
        });
        t.insert("BDEQUERYVALUES", [](TfsMethodHelper &h) {
            // The routine returns a plain list of values, which arrayOf turns into a script array.
            // BDEQueryValue and BDEQueryValues2D already return a Variant and go back as they are.
            return arrayOf(BDEQueryValues(h.asString(0), paramValuesArg(h, 1, false), textArg(h, 2), textArg(h, 3)));
        });
        t.insert("BDEQUERYVALUESROWS", [](TfsMethodHelper &h) {
            return arrayOf(BDEQueryValuesRows(h.asString(0), paramValuesArg(h, 1, false), textArg(h, 2), textArg(h, 3)));
        });
        t.insert("BDEQUERYVALUES2D", [](TfsMethodHelper &h) {
            return BDEQueryValues2D(h.asString(0), paramValuesArg(h, 1, false), textArg(h, 2), textArg(h, 3));
        });
        t.insert("BDEREADQUERY", [](TfsMethodHelper &h) {
            // A nil argument has already raised inside dataSetArg, so a null here means a data set
            // of the wrong class.
            auto *cds = dynamic_cast<TClientDataSet *>(dataSetArg(h, 0));
            if (!cds)
                kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
            BDEReadQuery(cds, h.asString(1), paramValuesArg(h, 2, false), textArg(h, 3), textArg(h, 4));
            return Variant();
        });
        t.insert("BDEREFRESH", [](TfsMethodHelper &) {
            BDERefresh();
            return Variant();
        });
        t.insert("BDEFLUSH", [](TfsMethodHelper &) {
            // The script function takes no table, so null is passed in the place where the routine
            // could be given one.
            BDEFlush(nullptr);
            return Variant();
        });
        t.insert("BDECHECKPRIMARYINDEX", [](TfsMethodHelper &h) {
            BDECheckPrimaryIndex(tableArg(h, 0), h.asString(1), waitArg(h, 2));
            return Variant();
        });
        t.insert("BDECHECKPRIMARYINDEX1", [](TfsMethodHelper &h) {
            // The order differs from BDECheckPrimaryIndex: table name and database name come
            // first, so the fields are argument 2 and the wait object argument 3.
            BDECheckPrimaryIndex1(h.asString(0), textArg(h, 1), h.asString(2), waitArg(h, 3));
            return Variant();
        });
        t.insert("BDECHECKINDEX", [](TfsMethodHelper &h) {
            BDECheckIndex(tableArg(h, 0), h.asString(1), waitArg(h, 2), boolArg(h, 3, false), boolArg(h, 4, false),
                          boolArg(h, 5, false), textArg(h, 6));
            return Variant();
        });
        t.insert("CHANGELEVEL", [](TfsMethodHelper &h) {
            // Here the names differ: the script's ChangeLevel is the program's ChangeTableLevel,
            // while ChangeLevel1 has the same name on both sides.
            ChangeTableLevel(tableArg(h, 0), int(h.asInt(1)));
            return Variant();
        });
        t.insert("CHANGELEVEL1", [](TfsMethodHelper &h) {
            ChangeLevel1(h.asString(0), int(h.asInt(1)), textArg(h, 2), textArg(h, 3));
            return Variant();
        });
        // The copy routines report a failure in their own box and return False; the script
        // then gets a silent abort, so that it does not go on as if the file were written.
        t.insert("TABLECOPYD", [](TfsMethodHelper &h) {
            // The arguments are evaluated before the routine starts, so a nil data set raises its
            // own error before the copy begins.
            if (!TableCopyD(h.asString(0), dataSetArg(h, 1), boolArg(h, 2, false), textArg(h, 3), boolArg(h, 4, true)))
                copyFailed(h.asString(0));
            return Variant();
        });
        t.insert("TABLECOPY", [](TfsMethodHelper &h) {
            if (!TableCopy(h.asString(0), h.asString(1), boolArg(h, 2, false), textArg(h, 3), boolArg(h, 4, true)))
                copyFailed(h.asString(0));
            return Variant();
        });
        // The default kind is rpDefault (100) of the mathematics module.
        t.insert("ROUNDSQLTO", [](TfsMethodHelper &h) {
            return Variant(RoundSQLto(h.asString(0), given(h, 1) ? int(h.asInt(1)) : 0, given(h, 2) ? int(h.asInt(2)) : 100));
        });
        return t;
    }();
    return table;
}

// The single entry point for the functions declared above. A class type marks a call to a member
// of a class; those have their own events, so it is answered with an empty value. The name is
// compared exactly, which relies on the engine passing it in upper case. An unknown name also
// gives an empty value and no error.
Variant callBDE(kw::VariantObject *, TfsClassVariable *ClassType, const QString &MethodName, TfsMethodHelper &Caller)
{
    if (ClassType)
        return {};
    const auto it = bdeHandlers().constFind(MethodName);
    return it == bdeHandlers().constEnd() ? Variant() : it.value()(Caller);
}

// ---- class members ---------------------------------------------------------------------------

template <class T>
T &dataSetSelf(kw::VariantObject *i)
{
    // Gives a member its data set as the class it needs. A TTable member called on a script object
    // that holds a query ends in the typecast error and not in a wrong cast.
    ScriptDataSet *d = fsSelf<ScriptDataSet>(i);
    auto *t = dynamic_cast<T *>(d->dataSet.get());
    if (!t)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return *t;
}

// Turns a short getter and setter into the engine's events, which carry more arguments than the
// members here need. A name the class already has is left alone, so the first module to register a
// member wins.
void property(TfsClassVariable *cls, const char *name, const char *type, std::function<Variant(kw::VariantObject *)> get,
              std::function<void(kw::VariantObject *, const Variant &)> set = {})
{
    if (!kw::fsfunc::MemberMissing(cls, QString::fromLatin1(name)))
        return;
    TfsSetValueEvent setter;
    // Wrapped only when a setter was given. A lambda around an empty function would itself count
    // as a setter, and a script's assignment to a read-only property such as Name would then fail
    // with a C++ bad_function_call.
    if (set)
        setter = [set](kw::VariantObject *i, TfsClassVariable *, const QString &, const Variant &v) { set(i, v); };
    cls->AddProperty(QString::fromLatin1(name), QString::fromLatin1(type),
                     [get](kw::VariantObject *i, TfsClassVariable *, const QString &) { return get(i); }, setter);
}

// The counterpart of property for methods. The callback is captured by value, because the engine
// calls it long after the registration has ended.
void method(TfsClassVariable *cls, const char *declaration, std::function<Variant(kw::VariantObject *, TfsMethodHelper &)> fn)
{
    const QString decl = QString::fromLatin1(declaration);
    if (kw::fsfunc::MemberMissing(cls, kw::fsfunc::DeclaredName(decl)))
        cls->AddMethod(decl, [fn](kw::VariantObject *i, TfsClassVariable *, const QString &, TfsMethodHelper &h) { return fn(i, h); });
}

TSession &sessionSelf(kw::VariantObject *i)
{
    return *fsSelf<ScriptSession>(i)->session;
}

// Replaces the content of the list a script passes in. The names are fetched before this is
// called, so an error while they are read leaves the script's list as it was. Items and objects
// are cleared together, because an object left over would be attached to a new name.
void fillList(TfsMethodHelper &h, int i, const QStringList &names)
{
    ScriptStringList *list = h.asObject<ScriptStringList>(i);
    if (!list)
        kw::script::raiseNilObject();
    list->items.clear();
    list->objects.clear();
    for (const QString &n : names)
        list->add(n);
}

void registerSession(TfsScript *s)
{
    // The factory serves scripts that create a session of their own and uses the owning
    // constructor; the shared default session reaches scripts through the "Session" variable
    // instead.
    TfsClassVariable *cls = kw::fsfunc::ClassRecord(s, QStringLiteral("TSession"), QStringLiteral("TComponent"),
                                                    [] { return std::shared_ptr<kw::VariantObject>(std::make_shared<ScriptSession>()); });
    kw::fsfunc::AddMembers(cls, "TcallmethodclassBDE", [cls] {
        property(cls, "SessionName", "string", [](kw::VariantObject *i) { return Variant(sessionSelf(i).SessionName()); },
                 [](kw::VariantObject *i, const Variant &v) { sessionSelf(i).setSessionName(toStr(v)); });
        property(cls, "PrivateDir", "string", [](kw::VariantObject *i) { return Variant(sessionSelf(i).PrivateDir); },
                 [](kw::VariantObject *i, const Variant &v) { sessionSelf(i).PrivateDir = toStr(v); });
        property(cls, "NetFileDir", "string", [](kw::VariantObject *i) { return Variant(sessionSelf(i).NetFileDir); },
                 [](kw::VariantObject *i, const Variant &v) { sessionSelf(i).NetFileDir = toStr(v); });
        property(cls, "Active", "Boolean", [](kw::VariantObject *i) { return Variant(sessionSelf(i).Active()); },
                 [](kw::VariantObject *i, const Variant &v) { sessionSelf(i).setActive(toBool(v)); });
        method(cls, "procedure GetAliasNames(List: TStrings)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            fillList(h, 0, sessionSelf(i).GetAliasNames());
            return Variant();
        });
        method(cls, "procedure GetTableNames(const DatabaseName, Pattern: string; Extensions, SystemTables: Boolean; List: TStrings)",
               [](kw::VariantObject *i, TfsMethodHelper &h) {
                   // The list is argument 4, after the two switches. Null for a switch means what
                   // a script would usually want: extensions on, system tables off.
                   fillList(h, 4, sessionSelf(i).GetTableNames(h.asString(0), textArg(h, 1), boolArg(h, 2, true), boolArg(h, 3, false)));
                   return Variant();
               });
    });

    TfsClassVariable *db = kw::fsfunc::ClassRecord(s, QStringLiteral("TDatabase"), QStringLiteral("TComponent"),
                                                   [] { return std::shared_ptr<kw::VariantObject>(std::make_shared<ScriptDatabase>()); });
    kw::fsfunc::AddMembers(db, "TcallmethodclassBDE", [db] {
        // Looks the database up from the object on each call, so the events below can capture this
        // helper by value and hold no pointer to a particular database.
        auto self = [](kw::VariantObject *i) -> TDatabase & { return *fsSelf<ScriptDatabase>(i)->database; };
        property(db, "DatabaseName", "string", [self](kw::VariantObject *i) { return Variant(self(i).DatabaseName); },
                 [self](kw::VariantObject *i, const Variant &v) { self(i).DatabaseName = toStr(v); });
        property(db, "AliasName", "string", [self](kw::VariantObject *i) { return Variant(self(i).AliasName); },
                 [self](kw::VariantObject *i, const Variant &v) { self(i).AliasName = toStr(v); });
        property(db, "Connected", "Boolean", [self](kw::VariantObject *i) { return Variant(self(i).Connected()); },
                 [self](kw::VariantObject *i, const Variant &v) { self(i).setConnected(toBool(v)); });
    });
}

// The order follows the type names used: the enum before the table property of that type,
// TDBDataSet before its descendants TTable and TQuery, TParam before TParams, and TParams before
// the query property that returns it. A class moved above the one it refers to would name a type
// the engine may not know yet.
void registerDataSets(TfsScript *s)
{
    // The names must keep the order of the program's own enum, because values pass between script
    // and table as plain integers.
    if (s->Find(QStringLiteral("TTableType")).kind == TfsItem::None)
        s->AddEnum(QStringLiteral("TTableType"), QStringLiteral("ttDefault, ttParadox, ttDBase, ttFoxPro, ttASCII"));

    TfsClassVariable *dbds = kw::fsfunc::ClassRecord(s, QStringLiteral("TDBDataSet"), QStringLiteral("TDataSet"));
    kw::fsfunc::AddMembers(dbds, "TcallmethodclassBDE", [dbds] {
        // Tables and queries both carry a database and a session name.
        auto names = [](kw::VariantObject *i) -> std::pair<QString *, QString *> {
            // TTable and TQuery each have their own pair of fields, so both classes are tried.
            // Pointers are returned so that getter and setter can share this lookup; they point
            // into the data set and are used at once. A data set that is neither raises the
            // typecast error.
            TDataSet *ds = fsSelf<ScriptDataSet>(i)->dataSet.get();
            if (auto *t = dynamic_cast<TTable *>(ds))
                return {&t->DatabaseName, &t->SessionName};
            if (auto *q = dynamic_cast<TQuery *>(ds))
                return {&q->DatabaseName, &q->SessionName};
            kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
        };
        property(dbds, "DatabaseName", "string", [names](kw::VariantObject *i) { return Variant(*names(i).first); },
                 [names](kw::VariantObject *i, const Variant &v) { *names(i).first = toStr(v); });
        property(dbds, "SessionName", "string", [names](kw::VariantObject *i) { return Variant(*names(i).second); },
                 [names](kw::VariantObject *i, const Variant &v) { *names(i).second = toStr(v); });
    });

    TfsClassVariable *table = kw::fsfunc::ClassRecord(s, QStringLiteral("TTable"), QStringLiteral("TDBDataSet"), [] {
        return std::shared_ptr<kw::VariantObject>(std::make_shared<ScriptDataSet>(std::make_shared<TTable>(), QStringLiteral("TTable")));
    });
    kw::fsfunc::AddMembers(table, "TcallmethodclassBDE", [table] {
        auto self = [](kw::VariantObject *i) -> TTable & { return dataSetSelf<TTable>(i); };
        property(table, "TableName", "string", [self](kw::VariantObject *i) { return Variant(self(i).TableName); },
                 [self](kw::VariantObject *i, const Variant &v) { self(i).TableName = toStr(v); });
        property(table, "TableType", "TTableType", [self](kw::VariantObject *i) { return vInt(self(i).TableType); },
                 [self](kw::VariantObject *i, const Variant &v) {
                     // The range is checked while the value is still 64 bits wide; casting first
                     // could turn a large number into a valid-looking type or leave the enum with
                     // a value it does not have.
                     const qint64 type = toInt(v);
                     if (type < ttDefault || type > ttASCII)
                         kw::script::raiseError(QStringLiteral("Неизвестный тип таблицы %1").arg(type), QStringLiteral("ERangeError"));
                     self(i).TableType = TTableType(type);
                 });
        property(table, "Exclusive", "Boolean", [self](kw::VariantObject *i) { return Variant(self(i).Exclusive); },
                 [self](kw::VariantObject *i, const Variant &v) { self(i).Exclusive = toBool(v); });
        property(table, "ReadOnly", "Boolean", [self](kw::VariantObject *i) { return Variant(self(i).ReadOnly); },
                 [self](kw::VariantObject *i, const Variant &v) { self(i).ReadOnly = toBool(v); });
        property(table, "IndexName", "string", [self](kw::VariantObject *i) { return Variant(self(i).IndexName()); },
                 [self](kw::VariantObject *i, const Variant &v) { self(i).setIndexName(toStr(v)); });
        property(table, "IndexFieldNames", "string", [self](kw::VariantObject *i) { return Variant(self(i).IndexFieldNames()); },
                 [self](kw::VariantObject *i, const Variant &v) { self(i).setIndexFieldNames(toStr(v)); });
        // Registers a table method without arguments or result from a member pointer. Errors of
        // the table routine pass through to the script.
        auto call = [table, self](const char *decl, void (TTable::*fn)()) {
            method(table, decl, [self, fn](kw::VariantObject *i, TfsMethodHelper &) {
                (self(i).*fn)();
                return Variant();
            });
        };
        call("procedure CreateTable", &TTable::CreateTable);
        call("procedure DeleteTable", &TTable::DeleteTable);
        call("procedure EmptyTable", &TTable::EmptyTable);
        call("procedure FlushBuffers", &TTable::FlushBuffers);
    });

    TfsClassVariable *param = kw::fsfunc::ClassRecord(s, QStringLiteral("TParam"), QStringLiteral("TPersistent"));
    kw::fsfunc::AddMembers(param, "TcallmethodclassBDE", [param] {
        property(param, "Name", "string", [](kw::VariantObject *i) { return Variant(paramOf(i).Name); });
        // One conversion serves both directions: a read converts the stored value, a write stores
        // the converted one. A value assigned through AsString is therefore kept as text, and a
        // later read of Value gives that text, not the original type.
        auto value = [param](const char *name, const char *type, std::function<Variant(const Variant &)> convert) {
            property(param, name, type, [convert](kw::VariantObject *i) { return convert(paramOf(i).Value); },
                     [convert](kw::VariantObject *i, const Variant &v) { paramOf(i).Value = convert(v); });
        };
        value("Value", "Variant", [](const Variant &v) { return v; });
        value("AsString", "string", [](const Variant &v) { return Variant(AsString(v)); });
        value("AsInteger", "Integer", [](const Variant &v) { return vInt(AsInteger(v)); });
        value("AsFloat", "Double", [](const Variant &v) { return Variant(AsFloat(v)); });
        // An empty or null value passes unchanged in both directions, so assigning Null through
        // AsDateTime leaves the parameter null instead of storing some date.
        value("AsDateTime", "TDateTime", [](const Variant &v) { return v.isEmptyOrNull() ? v : Variant(v.toDateTime()); });
        property(param, "IsNull", "Boolean", [](kw::VariantObject *i) { return Variant(paramOf(i).IsNull()); });
        method(param, "procedure Clear", [](kw::VariantObject *i, TfsMethodHelper &) {
            paramOf(i).Clear();
            return Variant();
        });
    });

    TfsClassVariable *params = kw::fsfunc::ClassRecord(s, QStringLiteral("TParams"), QStringLiteral("TPersistent"));
    kw::fsfunc::AddMembers(params, "TcallmethodclassBDE", [params] {
        auto query = [](kw::VariantObject *i) { return fsSelf<ScriptParams>(i)->query; };
        property(params, "Count", "Integer", [query](kw::VariantObject *i) { return vInt(paramsOf(query(i)).Count()); });
        method(params, "function ParamByName(const Value: string): TParam", [query](kw::VariantObject *i, TfsMethodHelper &h) {
            TParams &p = paramsOf(query(i));
            TParam &found = p.ParamByName(h.asString(0));
            // ParamByName gives a reference, but the script object needs a position, so the list
            // is searched for the entry at the same address. Comparing names instead could stop at
            // a different entry.
            for (int k = 0; k < p.Count(); ++k)
                if (&p[k] == &found)
                    return paramValue(query(i), k);
            return Variant::null();
        });
        // A default property, so scripts can write Params[0] as well as Params.Items[0].
        if (kw::fsfunc::MemberMissing(params, QStringLiteral("Items")))
            params->AddDefaultProperty(QStringLiteral("Items"), QStringLiteral("Integer"), QStringLiteral("TParam"),
                                       [query](kw::VariantObject *i, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                                           // Valid positions run from 0 to Count - 1. The test
                                           // uses the 64-bit value, since 4294967296 cut to int
                                           // would be 0 and pass for the first parameter.
                                           const qint64 k = h.asInt(0);
                                           if (k < 0 || k >= paramsOf(query(i)).Count())
                                               kw::script::raiseError(QStringLiteral("Индекс параметра вне диапазона (%1)").arg(k),
                                                                      QStringLiteral("ERangeError"));
                                           return paramValue(query(i), int(k));
                                       },
                                       true);
    });

    TfsClassVariable *query = kw::fsfunc::ClassRecord(s, QStringLiteral("TQuery"), QStringLiteral("TDBDataSet"), [] {
        // The data set must be the linked class and not a plain TQuery, as the SQL, Params and
        // ExecSQL members below cast to it.
        return std::shared_ptr<kw::VariantObject>(std::make_shared<ScriptDataSet>(std::make_shared<ScriptLinkedQuery>(), QStringLiteral("TQuery")));
    });
    kw::fsfunc::AddMembers(query, "TcallmethodclassBDE", [query] {
        auto ds = [](kw::VariantObject *i) { return fsSelf<ScriptDataSet>(i)->dataSet; };
        property(query, "SQL", "TStrings", [ds](kw::VariantObject *i) {
                     // Hands out the live list, not a copy, so SQL.Add in a script changes the
                     // next statement.
                     return Variant(std::shared_ptr<kw::VariantObject>(linkedQuery(ds(i)).lines));
                 },
                 [ds](kw::VariantObject *i, const Variant &v) {
                     // Assigning copies the lines into the query's existing list, so a script that
                     // already holds that list sees the new text. Nil, or an object that is no
                     // string list, empties the statement. The old objects are dropped because
                     // they belonged to the old lines.
                     ScriptStringList *src = fsCast<ScriptStringList>(kw::script::toObject(v).get());
                     ScriptLinkedQuery &q = linkedQuery(ds(i));
                     q.lines->items = src ? src->items : QStringList();
                     q.lines->objects.clear();
                 });
        property(query, "Params", "TParams", [ds](kw::VariantObject *i) {
            // Called for its check alone: a data set of the wrong class raises here, at the Params
            // property, and not later at some parameter.
            linkedQuery(ds(i));
            return Variant(std::shared_ptr<kw::VariantObject>(std::make_shared<ScriptParams>(ds(i))));
        });
        method(query, "procedure ExecSQL", [ds](kw::VariantObject *i, TfsMethodHelper &) {
            ScriptLinkedQuery &q = linkedQuery(ds(i));
            // Needed here because the text is otherwise taken over on opening or on access to the
            // parameters; without it a script that fills SQL and runs it at once would execute the
            // previous statement.
            q.takeLines();
            q.ExecSQL();
            return Variant();
        });
    });
}

class TcallmethodclassBDE : public TfsRTTIModule
{
public:
    // Classes come first, because the function declarations name TTable, TSession and TDBDataSet
    // as parameter types, and the "Session" variable needs TSession. The variable is added only
    // when the script has nothing of that name.
    explicit TcallmethodclassBDE(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        registerSession(AScript);
        registerDataSets(AScript);
        if (AScript->Find(QStringLiteral("Session")).kind == TfsItem::None)
            AScript->AddVariable(QStringLiteral("Session"), QStringLiteral("TSession"), Variant(defaultSessionObject()));
        const TfsCallMethodNewEvent call(&callBDE);
        // All functions share one event, and callBDE tells them apart by name. The texts are read
        // as UTF-8, since the descriptions are Russian.
        for (const FsDeclaration &d : kBDEDeclarations)
            AScript->AddMethod(QString::fromUtf8(d.declaration), call, QString::fromUtf8(d.category),
                               QString::fromUtf8(d.description));
    }
};

}  // namespace

// Passes ownership of the module to the caller. The script must not be null, as the constructor
// registers everything with it at once.
std::unique_ptr<TfsRTTIModule> CreateBDEFunctionsModule(TfsScript *script)
{
    return std::make_unique<TcallmethodclassBDE>(script);
}
