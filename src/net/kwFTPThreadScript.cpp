// The script side of the FTP transfer thread: the class TkwFTPThread with its
// properties and server operations, the enumerations it uses and the global
// kwFTPGetCount (module "TCallMethodKWFTPThread").

#include "net/kwFTPThread.h"
#include "net/kwTransferThreadScript.h"

#include "core/LogFileUnit.h"
#include "platform/script/SystemLibrary.h"

#include <mutex>

using kw::Variant;

namespace {

TkwFTPThread &ftpThread(TkwTransferThread &t)
{
    return static_cast<TkwFTPThread &>(t);
}

// Settings kept in the engine object.
#define FTS_ENGINE(Name, Type, Conv)                                                                              \
    kw::net::TransferScriptProperty                                                                               \
    {                                                                                                             \
        #Name, Type, [](TkwTransferThread &t) { return Variant(ftpThread(t).Settings().Name()); },               \
            [](TkwTransferThread &t, const Variant &v) { ftpThread(t).Server().Set##Name(kw::script::Conv(v)); }  \
    }
#define FTS_BOOL(Name)                                                                                            \
    kw::net::TransferScriptProperty                                                                               \
    {                                                                                                             \
        #Name, "Boolean", [](TkwTransferThread &t) { return Variant(ftpThread(t).Name); },                       \
            [](TkwTransferThread &t, const Variant &v) { ftpThread(t).Name = kw::script::toBool(v); }             \
    }

const kw::net::TransferScriptClass &ftpClass()
{
    static const kw::net::TransferScriptClass cls{
        "TkwFTPThread",
        QStringLiteral("Свойства потока передачи по FTP нельзя менять во время его работы"),
        [](const TkwTransferThread *t) { return dynamic_cast<const TkwFTPThread *>(t) != nullptr; },
        kw::net::transferProperties(
            {
                {"Engine", "TFTPEngine", [](TkwTransferThread &t) { return Variant(qint32(ftpThread(t).Engine())); },
                 [](TkwTransferThread &t, const Variant &v) {
                     ftpThread(t).SetEngine(kw::net::transferEnum<TFTPEngine>(v, ftpEnICS, "Engine"));
                 }},
                FTS_ENGINE(Host, "String", toStr),
                FTS_ENGINE(Port, "String", toStr),
                FTS_ENGINE(Username, "String", toStr),
                FTS_ENGINE(Password, "String", toStr),
                FTS_ENGINE(Passive, "Boolean", toBool),
                FTS_ENGINE(UseTLS, "Boolean", toBool),
                {"Connected", "Boolean", [](TkwTransferThread &t) { return Variant(ftpThread(t).Server().Connected()); },
                 [](TkwTransferThread &t, const Variant &v) { ftpThread(t).Server().SetConnected(kw::script::toBool(v)); }},
            },
            {
                {"FailIfNotSrcDirExists", FTS_BOOL(CanUseList)},
                {"ShowWaitForm", FTS_BOOL(ShowHints)},
                {"StoppedByError",
                 {"IsAborted", "Boolean", [](TkwTransferThread &t) { return Variant(ftpThread(t).IsAborted()); }, {}}},
            }),
    };
    return cls;
}

#undef FTS_ENGINE
#undef FTS_BOOL

// The declarations of the class's methods, as scripts see them.
const std::vector<const char *> ftsMethods = {
    "function ExceptionMessage :string",
    "function Connect :boolean",
    "function Size(Filename :string) :int64",
    "function DirSize(const DirName :string; const ASpecifier: string = ''; Recurse :boolean = true) :int64",
    "procedure Delete(Filename :string)",
    "procedure List(ADest: TStrings; const ASpecifier: string = ''; ADetails: Boolean = True)",
    "procedure GetFileList(ADest :tstrings; const ASpecifier :string = '')",
    "procedure GetDirList(ADest :tStrings; const ASpecifier :string = '')",
    "function  FileDate(const AFileName : String; const AsGMT : Boolean = False): TDateTime",
    "procedure MakeDir(const ADirName: string)",
    "procedure ForceDir(const ADirName :string)",
    "function DirExists(const ADirName :string) :boolean",
    "procedure RemoveDir(const ADirName: string)",
    "procedure Rename(const ASourceFile, ADestFile: string)",
    "procedure ChangeDir(const ADirName: string)",
    "procedure ChangeDirUp",
    "procedure Noop",
    "procedure Abort",
    "function Terminated :boolean",
};

QString ftsArg(TfsMethodHelper &Caller, int i, const QString &fallback = QString())
{
    return i < Caller.ParamCount() ? Caller.asString(i) : fallback;
}

bool ftsBoolArg(TfsMethodHelper &Caller, int i, bool fallback)
{
    return i < Caller.ParamCount() ? Caller.asBool(i) : fallback;
}

// Fills the script's string list at argument 0 from Fill.
void ftsFillList(TfsMethodHelper &Caller, const std::function<void(QStringList &)> &Fill)
{
    auto *list = Caller.asObject<kw::script::ScriptStringList>(0);
    if (!list)
        kw::script::raiseError(QStringLiteral("Список для результата не создан"));
    QStringList lines;
    Fill(lines);
    list->items.clear();
    list->objects.clear();
    for (const QString &line : std::as_const(lines))
        list->add(line);
}

// Calls by upper-case name, as the engine hands them over.
Variant ftsCallMethod(kw::VariantObject *Instance, TfsClassVariable *ClassType, const QString &MethodName,
                      TfsMethodHelper &Caller)
{
    if (MethodName == QLatin1String("KWFTPGETCOUNT"))
        return kw::script::vInt(kwFTPGetCount());
    if (!Instance) {
        if (MethodName == QLatin1String("CREATE") && ClassType) {
            const qint64 kind = Caller.ParamCount() > 0 ? Caller.asInt(0) : qint64(ftpEnIndy);
            return kw::net::newTransferScriptObject(ftpClass(), TkwFTPThread::Create(TFTPEngine(kind))->Link());
        }
        return Variant();
    }
    TkwFTPThread &t = ftpThread(kw::net::transferSelf(Instance, ftpClass())->get());
    const QString &m = MethodName;
    if (m == QLatin1String("START")) {
        t.Start();
    } else if (m == QLatin1String("EXCEPTIONMESSAGE")) {
        return Variant(t.ExceptionMessage());
    } else if (m == QLatin1String("TERMINATED")) {
        return Variant(t.Terminated());
    } else if (m == QLatin1String("ABORT")) {
        t.Abort();
    } else if (m == QLatin1String("CONNECT")) {
        return Variant(t.Server().Connect());
    } else if (m == QLatin1String("SIZE")) {
        return Variant(qint64(t.Server().Size(ftsArg(Caller, 0))));
    } else if (m == QLatin1String("DIRSIZE")) {
        return Variant(
            qint64(t.Server().DirSize(ftsArg(Caller, 0), ftsArg(Caller, 1), ftsBoolArg(Caller, 2, true))));
    } else if (m == QLatin1String("DELETE")) {
        t.Server().Delete(ftsArg(Caller, 0));
    } else if (m == QLatin1String("LIST")) {
        TkwFTPEngine &e = t.Server();
        ftsFillList(Caller, [&](QStringList &l) { e.List(l, ftsArg(Caller, 1), ftsBoolArg(Caller, 2, true)); });
    } else if (m == QLatin1String("GETFILELIST")) {
        TkwFTPEngine &e = t.Server();
        ftsFillList(Caller, [&](QStringList &l) { e.GetFileList(l, ftsArg(Caller, 1)); });
    } else if (m == QLatin1String("GETDIRLIST")) {
        TkwFTPEngine &e = t.Server();
        ftsFillList(Caller, [&](QStringList &l) { e.GetDirList(l, ftsArg(Caller, 1)); });
    } else if (m == QLatin1String("FILEDATE")) {
        return Variant(t.Server().FileDate(ftsArg(Caller, 0), ftsBoolArg(Caller, 1, false)));
    } else if (m == QLatin1String("MAKEDIR")) {
        t.Server().MakeDir(ftsArg(Caller, 0));
    } else if (m == QLatin1String("FORCEDIR")) {
        t.Server().ForceDir(ftsArg(Caller, 0));
    } else if (m == QLatin1String("DIREXISTS")) {
        return Variant(t.Server().DirExists(ftsArg(Caller, 0)));
    } else if (m == QLatin1String("REMOVEDIR")) {
        t.Server().RemoveDir(ftsArg(Caller, 0));
    } else if (m == QLatin1String("RENAME")) {
        t.Server().Rename(ftsArg(Caller, 0), ftsArg(Caller, 1));
    } else if (m == QLatin1String("CHANGEDIR")) {
        t.Server().ChangeDir(ftsArg(Caller, 0));
    } else if (m == QLatin1String("CHANGEDIRUP")) {
        t.Server().ChangeDirUp();
    } else if (m == QLatin1String("NOOP")) {
        t.Server().Noop();
    }
    return Variant();
}

class ftsTCallMethodKWFTPThread : public TfsRTTIModule
{
public:
    explicit ftsTCallMethodKWFTPThread(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        if (AScript->Find(QStringLiteral("TFTPEngine")).kind == TfsItem::None)
            AScript->AddEnum(QStringLiteral("TFTPEngine"), QStringLiteral("ftpEnIndy,ftpEnSynapse,ftpEnICS"));
        if (TfsClassVariable *cls = kw::net::addTransferScriptClass(
                AScript, ftpClass(), QStringLiteral("constructor Create(pEngine :TFTPEngine = ftpEnIndy)"), ftsMethods,
                &ftsCallMethod))
            cls->AddProperty(
                QStringLiteral("FreeOnTerminate"), QStringLiteral("boolean"),
                [](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                    return Variant(kw::net::transferSelf(i, ftpClass())->freeOnTerminate);
                },
                [](kw::VariantObject *i, TfsClassVariable *, const QString &, const Variant &v) {
                    kw::net::transferSelf(i, ftpClass())->freeOnTerminate = kw::script::toBool(v);
                });
        if (AScript->Find(QStringLiteral("kwFTPGetCount")).kind == TfsItem::None)
            AScript->AddMethod(QStringLiteral("function kwFTPGetCount :integer"), TfsCallMethodNewEvent(&ftsCallMethod),
                               QStringLiteral("CommonUtils(Dovral)"),
                               QStringLiteral("Возвращает количество выполняемых в данный момент задач объектами "
                                              "класса TkwFTPThread"));
    }
};

}  // namespace

kw::Variant kw::detail::FTPThreadScriptObject(const std::shared_ptr<TkwFTPThread> &Thread)
{
    return kw::net::transferThreadScriptObject(ftpClass(), Thread);
}

void InstallFTPThread()
{
    static std::once_flag once;
    std::call_once(once, [] {
        AddScriptModuleRegistration("TCallMethodKWFTPThread", nullptr);
        fsAddRTTIModule([](TfsScript *s) -> std::unique_ptr<TfsRTTIModule> {
            return std::make_unique<ftsTCallMethodKWFTPThread>(s);
        });
    });
}
