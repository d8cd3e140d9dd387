#include "scripting/DatabaseScriptFunctions.h"

#include "app/FrameCommandsUnit.h"
#include "app/LoginUnit.h"
#include "app/reservUnit.h"
#include "app/tmDBUnit.h"
#include "core/LogFileUnit.h"
#include "grids/kwFibScriptObjects.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/script/DataSetClasses.h"
#include "platform/script/ScriptValue.h"
#include "platform/script/SystemLibrary.h"
#include "scripting/FsFuncUnit.h"

#include <QHash>
#include <QPointer>

#include <algorithm>
#include <mutex>

namespace {

using kw::Variant;
using kw::fsfunc::FsDeclaration;

const char kCategory[] = "Kavit";

const FsDeclaration kDeclarations[] = {
    {R"kw(procedure DBExecSQL(const SQL :string; ParamValues :array of variant))kw", kCategory, R"kw(Функция исполняет SQL-предложение.)kw"},
    {R"kw(function DBQueryValue(const SQL :string; ParamValues :array of variant) :Variant)kw", kCategory, R"kw(Функция исполняет SQL-запрос, возвращает самую первую запись, самое первое поле.)kw"},
    {R"kw(function DBQueryValueTR(const SQL :string; ParamValues :array of variant; Transaction :TFIBTransaction) :Variant)kw", kCategory, R"kw(Функция исполняет SQL-запрос, возвращает самую первую запись, самое первое поле.)kw"},
    {R"kw(function DBQueryValues(const SQL :string; ParamValues :array of variant) :Variant)kw", kCategory, R"kw(Функция исполняет SQL-запрос, возвращает вариантный массив данных.)kw"},
    {R"kw(function DBQueryValuesTR(const SQL :string; ParamValues :array of variant; Transaction :TFIBTransaction) :Variant)kw", kCategory, R"kw(Функция исполняет SQL-запрос, возвращает вариантный массив данных.)kw"},
    {R"kw(function DBReadQuery(Destination :TClientDataset; const SQL :string; ParamValues :array of variant) :Boolean)kw", kCategory, R"kw(Функция исполняет SQL-запрос, его в ClientDataset.)kw"},
    {R"kw(function DBReadQueryTR(Destination :TClientDataset; const SQL :string; ParamValues :array of variant; Transaction :TFIBTransaction) :Boolean)kw", kCategory, R"kw(Функция исполняет SQL-запрос, его в ClientDataset.)kw"},
    {R"kw(function BackupDatabase(OutputDir: string;  NeedZip :Boolean; TempDir :string) :string)kw", kCategory, R"kw(Функция выполняет резервное копирование, возвращает текст ошибки, или пустую строку, если OK.)kw"},
    {R"kw(function ConnectToDB(pOnlyAdmins :Boolean = false; pNonStop :Boolean = false; const pUserName :string=''; const pPassword :string=''; const pDatabase :string = ''; const pServer :string = ''; const pPort :string = '') :boolean)kw", kCategory, R"kw(Подключение к базе данных, смена пользователя)kw"},
    {R"kw(procedure CreateNotify(IDMessage: Integer; Msg: string; Sender: string = ''; Subject: string = ''; NOtifyLogType: TNotifyLogTypes = atInformation))kw", kCategory, R"kw(Поместить сообщение в базе данных.)kw"},
    {R"kw(function MainFibDatabase :TPFibDatabase)kw", kCategory, R"kw(Главная Fib-база)kw"},
    {R"kw(function MainReadTransaction :TpFibTransaction)kw", kCategory, R"kw(Read-транзакция главной базы)kw"},
    {R"kw(function MainWriteTransaction :TpFibTransaction)kw", kCategory, R"kw(Write-транзакция главной базы)kw"},
    {R"kw(procedure ShowImportBadSeriesForm)kw", kCategory, R"kw(Открыть окно импорта забракованных серий)kw"},
    {R"kw(procedure ImportBadseriesFromRZND(Days :integer = 0))kw", kCategory, R"kw(Импорт забраковок с RZND)kw"},
};

std::mutex g_importLock;
std::function<void(int)> g_import;

using kw::fibscript::FibDatabaseObject;
using kw::fibscript::FibTransactionObject;

// The database-kept settings of the data module.
TCustomIniFile &dbIni(kw::VariantObject *Instance);

class ScriptDBIniFile : public kw::script::ScriptObjectBase, public kw::script::ScriptIniSource
{
public:
    ScriptDBIniFile() : ScriptObjectBase(QStringLiteral("TFDBIniFile")) {}
    QPointer<TDM> owner;
    TCustomIniFile &iniFile() override { return dbIni(this); }
};

[[noreturn]] void raise(const QString &message)
{
    kw::script::raiseError(message);
}

TDM &dataModule()
{
    if (!DM)
        raise(QStringLiteral("Модуль данных программы не создан: нет подключения к базе данных"));
    return *DM;
}

// The parameter list from the script's array argument; anything else gives none.
TParamValues paramsOf(const TfsMethodHelper &h, int i)
{
    if (i >= h.ParamCount() || !h.Params(i).isArray())
        return {};
    return ParamValuesOf(h.Params(i));
}

kw::fb::Transaction *transactionOf(TfsMethodHelper &h, int i, TDM &dm)
{
    if (i < h.ParamCount())
        if (kw::fb::Transaction *t = kw::fibscript::transactionOf(h.Params(i)))
            return t;
    return dm.trRead;
}

TClientDataSet *clientDataSetOf(TfsMethodHelper &h, int i)
{
    auto *ds = h.asObject<kw::script::ScriptDataSet>(i);
    auto *cds = ds ? dynamic_cast<TClientDataSet *>(ds->dataSet.get()) : nullptr;
    if (!cds)
        raise(QStringLiteral("Не указан набор данных TClientDataset"));
    return cds;
}

Variant transactionObject(kw::fb::Transaction *tr)
{
    return kw::fibscript::wrapTransaction(tr, QStringLiteral("TpFibTransaction"));
}

using Handler = std::function<Variant(TfsMethodHelper &)>;

const QHash<QString, Handler> &handlers()
{
    static const QHash<QString, Handler> table = [] {
        QHash<QString, Handler> t;
        t.insert(QStringLiteral("DBEXECSQL"), [](TfsMethodHelper &h) {
            dataModule().ExecSQL(h.asString(0), paramsOf(h, 1), 2);
            return Variant();
        });
        t.insert(QStringLiteral("DBQUERYVALUE"), [](TfsMethodHelper &h) {
            TDM &dm = dataModule();
            return dm.QueryValue(h.asString(0), paramsOf(h, 1), dm.trRead);
        });
        t.insert(QStringLiteral("DBQUERYVALUETR"), [](TfsMethodHelper &h) {
            TDM &dm = dataModule();
            return dm.QueryValue(h.asString(0), paramsOf(h, 1), transactionOf(h, 2, dm));
        });
        t.insert(QStringLiteral("DBQUERYVALUES"), [](TfsMethodHelper &h) {
            TDM &dm = dataModule();
            return dm.QueryValues(h.asString(0), paramsOf(h, 1), dm.trRead);
        });
        t.insert(QStringLiteral("DBQUERYVALUESTR"), [](TfsMethodHelper &h) {
            TDM &dm = dataModule();
            return dm.QueryValues(h.asString(0), paramsOf(h, 1), transactionOf(h, 2, dm));
        });
        t.insert(QStringLiteral("DBREADQUERY"), [](TfsMethodHelper &h) {
            TDM &dm = dataModule();
            dm.ReadQuery(clientDataSetOf(h, 0), h.asString(1), paramsOf(h, 2), dm.trRead);
            return Variant(true);
        });
        t.insert(QStringLiteral("DBREADQUERYTR"), [](TfsMethodHelper &h) {
            TDM &dm = dataModule();
            dm.ReadQuery(clientDataSetOf(h, 0), h.asString(1), paramsOf(h, 2), transactionOf(h, 3, dm));
            return Variant(true);
        });
        t.insert(QStringLiteral("BACKUPDATABASE"), [](TfsMethodHelper &h) {
            return Variant(BackupDatabase(h.asString(0), h.asBool(1), h.asString(2)));
        });
        t.insert(QStringLiteral("CREATENOTIFY"), [](TfsMethodHelper &h) {
            const int type = h.ParamCount() > 4 && !h.Params(4).isEmptyOrNull() ? int(h.asInt(4)) : int(atInformation);
            dataModule().CreateNotify(h.asString(1), h.ParamCount() > 2 ? h.asString(2) : QString(),
                                      TNotifyLogTypes(std::clamp(type, 0, 4)),
                                      h.ParamCount() > 3 ? h.asString(3) : QString(), h.asInt(0));
            return Variant();
        });
        t.insert(QStringLiteral("CONNECTTODB"), [](TfsMethodHelper &h) {
            auto str = [&h](int i) { return i < h.ParamCount() ? h.asString(i) : QString(); };
            auto flag = [&h](int i) { return i < h.ParamCount() && h.asBool(i); };
            return Variant(LoginToDatabase(flag(0), flag(1), str(2), str(3), str(4), str(5), str(6), false));
        });
        t.insert(QStringLiteral("MAINFIBDATABASE"), [](TfsMethodHelper &) {
            return kw::fibscript::wrapDatabase(DM ? DM->DB : nullptr, QStringLiteral("TPFibDatabase"));
        });
        t.insert(QStringLiteral("MAINREADTRANSACTION"), [](TfsMethodHelper &) {
            return transactionObject(DM ? DM->trRead : nullptr);
        });
        t.insert(QStringLiteral("MAINWRITETRANSACTION"), [](TfsMethodHelper &) {
            return transactionObject(DM ? DM->trWrite : nullptr);
        });
        t.insert(QStringLiteral("SHOWIMPORTBADSERIESFORM"), [](TfsMethodHelper &) {
            if (!RunFrameCommand(QStringLiteral("ShowImportBadSeriesForm")))
                raise(NotAvailableText(QStringLiteral("Открыть окно импорта забракованных серий"),
                                       FrameParts::Documents()));
            return Variant();
        });
        t.insert(QStringLiteral("IMPORTBADSERIESFROMRZND"), [](TfsMethodHelper &h) {
            std::function<void(int)> import;
            {
                std::lock_guard g(g_importLock);
                import = g_import;
            }
            if (!import)
                raise(NotAvailableText(QStringLiteral("Импорт забраковок с RZND"), FrameParts::Documents()));
            import(h.ParamCount() > 0 && !h.Params(0).isEmptyOrNull() ? int(h.asInt(0)) : 0);
            return Variant();
        });
        return t;
    }();
    return table;
}

Variant callFunction(kw::VariantObject *, TfsClassVariable *ClassType, const QString &MethodName,
                     TfsMethodHelper &Caller)
{
    if (ClassType)
        return {};
    const auto it = handlers().constFind(MethodName.toUpper());
    return it == handlers().constEnd() ? Variant() : it.value()(Caller);
}

kw::fb::Transaction &transactionInstance(kw::VariantObject *Instance)
{
    auto *t = fsCast<FibTransactionObject>(Instance);
    if (!t)
        raise(QStringLiteral("Транзакция не назначена"));
    return t->transaction();
}

void registerTransactionClass(TfsScript *script, const QString &name)
{
    if (script->FindClass(name))
        return;
    TfsClassVariable *cls = kw::fsfunc::ClassRecord(script, name, QStringLiteral("TComponent"),
                                                    [name] { return std::make_shared<FibTransactionObject>(name); });
    kw::fsfunc::AddMembers(cls, "Tcallmethodclass.transaction", [cls] {
        auto method = [cls](const char *decl, std::function<void(kw::fb::Transaction &)> run) {
            const QString d = QString::fromLatin1(decl);
            if (kw::fsfunc::MemberMissing(cls, kw::fsfunc::DeclaredName(d)))
                cls->AddMethod(d, TfsCallMethodNewEvent([run](kw::VariantObject *i, TfsClassVariable *, const QString &,
                                                                TfsMethodHelper &) {
                                   run(transactionInstance(i));
                                   return Variant();
                               }));
        };
        method("procedure StartTransaction", [](kw::fb::Transaction &t) { t.start(); });
        method("procedure Commit", [](kw::fb::Transaction &t) { t.commit(); });
        method("procedure Rollback", [](kw::fb::Transaction &t) { t.rollback(); });
        if (kw::fsfunc::MemberMissing(cls, QStringLiteral("InTransaction")))
            cls->AddProperty(QStringLiteral("InTransaction"), QStringLiteral("Boolean"),
                             [](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                                 return Variant(transactionInstance(i).active());
                             });
    });
}

TCustomIniFile &dbIni(kw::VariantObject *Instance)
{
    auto *o = fsCast<ScriptDBIniFile>(Instance);
    if (!o || !o->owner || !o->owner->IniFile())
        raise(QStringLiteral("Настройки базы данных недоступны"));
    return *o->owner->IniFile();
}

void registerDBIniClass(TfsScript *script)
{
    if (script->FindClass(QStringLiteral("TFDBIniFile")))
        return;
    if (!script->FindClass(QStringLiteral("TCustomIniFile")))
        script->AddClass(QStringLiteral("TCustomIniFile"), QStringLiteral("TObject"));
    if (!script->FindClass(QStringLiteral("TIniFile")))
        script->AddClass(QStringLiteral("TIniFile"), QStringLiteral("TCustomIniFile"));
    TfsClassVariable *cls = kw::fsfunc::ClassRecord(script, QStringLiteral("TFDBIniFile"), QStringLiteral("TIniFile"));
    using Call = std::function<Variant(TCustomIniFile &, TfsMethodHelper &)>;
    auto method = [cls](const char *decl, Call call) {
        // Its own members: the ones TCustomIniFile inherits serve the program settings object only.
        const QString d = QString::fromLatin1(decl);
        if (!cls->FindOwn(kw::fsfunc::DeclaredName(d)))
            cls->AddMethod(d, TfsCallMethodNewEvent([call](kw::VariantObject *i, TfsClassVariable *, const QString &,
                                                           TfsMethodHelper &h) { return call(dbIni(i), h); }));
    };
    kw::fsfunc::AddMembers(cls, "Tcallmethodclass.dbini", [&] {
        method("function ReadString(const Section, Ident, Default: String): String",
               [](TCustomIniFile &ini, TfsMethodHelper &h) {
                   return Variant(ini.ReadString(h.asString(0), h.asString(1), h.asString(2)));
               });
        method("procedure WriteString(const Section, Ident, Value: String)", [](TCustomIniFile &ini, TfsMethodHelper &h) {
            ini.WriteString(h.asString(0), h.asString(1), h.asString(2));
            return Variant();
        });
        method("function ReadInteger(const Section, Ident: String; Default: LongInt): LongInt",
               [](TCustomIniFile &ini, TfsMethodHelper &h) {
                   return Variant(qint32(ini.ReadInteger(h.asString(0), h.asString(1), int(h.asInt(2)))));
               });
        method("procedure WriteInteger(const Section, Ident: String; Value: LongInt)",
               [](TCustomIniFile &ini, TfsMethodHelper &h) {
                   ini.WriteInteger(h.asString(0), h.asString(1), int(h.asInt(2)));
                   return Variant();
               });
        method("function ReadBool(const Section, Ident: String; Default: Boolean): Boolean",
               [](TCustomIniFile &ini, TfsMethodHelper &h) {
                   return Variant(ini.ReadBool(h.asString(0), h.asString(1), h.asBool(2)));
               });
        method("procedure WriteBool(const Section, Ident: String; Value: Boolean)", [](TCustomIniFile &ini, TfsMethodHelper &h) {
            ini.WriteBool(h.asString(0), h.asString(1), h.asBool(2));
            return Variant();
        });
    });
}

class Tcallmethodclass : public TfsRTTIModule
{
public:
    explicit Tcallmethodclass(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        // The classes the declarations name, unless the engine knows them already.
        if (!AScript->FindClass(QStringLiteral("TClientDataset")))
            kw::fsfunc::ClassRecord(AScript, QStringLiteral("TClientDataset"), QStringLiteral("TDataSet"), [] {
                return std::make_shared<kw::script::ScriptDataSet>(std::make_shared<TClientDataSet>(),
                                                                   QStringLiteral("TClientDataSet"));
            });
        for (const char *name : {"TFIBTransaction", "TpFibTransaction"})
            registerTransactionClass(AScript, QString::fromLatin1(name));
        if (!AScript->FindClass(QStringLiteral("TPFibDatabase"))) {
            TfsClassVariable *db = kw::fsfunc::ClassRecord(AScript, QStringLiteral("TPFibDatabase"), QStringLiteral("TComponent"),
                                                           [] { return std::make_shared<FibDatabaseObject>(QStringLiteral("TPFibDatabase")); });
            kw::fsfunc::AddMembers(db, "Tcallmethodclass.database", [db] {
                if (kw::fsfunc::MemberMissing(db, QStringLiteral("Connected")))
                    db->AddProperty(QStringLiteral("Connected"), QStringLiteral("Boolean"),
                                    [](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                                        auto *d = fsCast<FibDatabaseObject>(i);
                                        return Variant(d && d->database().connected());
                                    });
            });
        }
        if (AScript->Find(QStringLiteral("TNotifyLogTypes")).kind == TfsItem::None)
            AScript->AddEnum(QStringLiteral("TNotifyLogTypes"),
                             QStringLiteral("atInformation, atError, atALERT, atAnnouncement, atOutput"));
        const TfsCallMethodNewEvent call(&callFunction);
        for (const FsDeclaration &d : kDeclarations)
            kw::fsfunc::AddMethodGuarded(AScript, QString::fromUtf8(d.declaration), call, QString::fromUtf8(d.category),
                                         QString::fromUtf8(d.description));
        // The data module's settings, or nothing while there is no data module.
        registerDBIniClass(AScript);
        if (AScript->Find(QStringLiteral("DBIniFile")).kind == TfsItem::None) {
            Variant value = Variant::null();
            if (DM && DM->IniFile()) {
                auto obj = std::make_shared<ScriptDBIniFile>();
                obj->owner = DM;
                value = Variant(std::shared_ptr<kw::VariantObject>(obj));
            }
            AScript->AddVariable(QStringLiteral("DBIniFile"), QStringLiteral("TIniFile"), value);
        }
    }
};

}  // namespace

void InstallDatabaseScriptFunctions()
{
    static std::once_flag once;
    std::call_once(once, [] {
        AddScriptModuleRegistration("Tcallmethodclass", nullptr);
        fsAddRTTIModule([](TfsScript *script) -> std::unique_ptr<TfsRTTIModule> {
            return std::make_unique<Tcallmethodclass>(script);
        });
    });
}

void SetImportBadSeriesFromRZND(std::function<void(int Days)> Import)
{
    std::lock_guard g(g_importLock);
    g_import = std::move(Import);
}
