// The script side of the FTP transfer thread: the class TkwFTPThread with its
// properties and server operations, the enumerations it uses and the global
// kwFTPGetCount (module "TCallMethodKWFTPThread").
//
// A script's object stands for a chain of runs (a run and the restarts after its
// failures): it reads and writes the latest one, and keeps it readable after it ended.

#include "net/kwFTPThread.h"

#include "core/LogFileUnit.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/ScriptValue.h"
#include "platform/script/SystemLibrary.h"
#include "platform/script/fsScript.h"

#include <mutex>

using kw::Variant;

namespace {

const char *const ftsClassName = "TkwFTPThread";

class ftsScriptThread : public kw::VariantObject, public TfsNotifySource, public kw::script::ScriptFreeable
{
public:
    explicit ftsScriptThread(std::shared_ptr<TkwTransferLink> link) : link(std::move(link)) {}
    QString className() const override { return QString::fromLatin1(ftsClassName); }

    TkwFTPThread &get() const
    {
        auto *t = dynamic_cast<TkwFTPThread *>(link->Current.get());
        if (!t)
            kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
        return *t;
    }
    // Properties are set before Start: the worker reads them while it runs.
    TkwFTPThread &forWrite() const
    {
        TkwFTPThread &t = get();
        if (t.Started() && !t.isFinished())
            kw::script::raiseError(QStringLiteral("Свойства потока передачи по FTP нельзя менять во время его работы"));
        return t;
    }

    void setNotifyHandler(const QString &eventName, std::function<void(kw::VariantObject *)> handler) override
    {
        if (eventName.compare(QLatin1String("OnTerminate"), Qt::CaseInsensitive) != 0)
            return;
        onTerminate = std::move(handler);
        TkwFTPThread &t = get();
        std::weak_ptr<kw::VariantObject> self = link->ScriptObject;
        t.OnTerminate = [self](TkwTransferThread *) {
            std::shared_ptr<kw::VariantObject> o = self.lock();
            auto *s = dynamic_cast<ftsScriptThread *>(o.get());
            if (s && s->onTerminate)
                s->onTerminate(s);
        };
    }

    // A thread that never started goes with the script's Free; a started one frees
    // itself when it has ended.
    void scriptFree() override
    {
        if (link->Current && !link->Current->Started())
            link->Current.reset();
    }

    std::shared_ptr<TkwTransferLink> link;
    std::function<void(kw::VariantObject *)> onTerminate;
    // Kept for scripts that read it back: a started thread always frees itself once
    // its handlers ran, and the script's object stays readable.
    bool freeOnTerminate = true;
};

std::shared_ptr<ftsScriptThread> ftsMakeObject(const std::shared_ptr<TkwTransferLink> &link)
{
    auto obj = std::make_shared<ftsScriptThread>(link);
    link->ScriptObject = obj;
    kw::script::ObjectHandles::handleOf(obj);
    return obj;
}

ftsScriptThread *ftsSelf(kw::VariantObject *Instance)
{
    return fsSelf<ftsScriptThread>(Instance);
}

template <class E>
E ftsEnum(const Variant &v, int last, const char *property)
{
    const qint64 n = kw::script::toInt(v);
    if (n < 0 || n > last)
        kw::script::raiseError(QStringLiteral("Недопустимое значение свойства %1: %2")
                                   .arg(QString::fromLatin1(property))
                                   .arg(n));
    return E(n);
}

using ftsGetter = Variant (*)(TkwFTPThread &);
using ftsSetter = void (*)(TkwFTPThread &, const Variant &);

struct ftsProperty
{
    const char *name;
    const char *type;
    ftsGetter get;
    ftsSetter set;  // nullptr: read only
};

#define FTS_STRING(Name)                                                                                          \
    ftsProperty                                                                                                   \
    {                                                                                                             \
        #Name, "String", [](TkwFTPThread &t) { return Variant(t.Name); },                                        \
            [](TkwFTPThread &t, const Variant &v) { t.Name = kw::script::toStr(v); }                              \
    }
#define FTS_BOOL(Name)                                                                                            \
    ftsProperty                                                                                                   \
    {                                                                                                             \
        #Name, "Boolean", [](TkwFTPThread &t) { return Variant(t.Name); },                                       \
            [](TkwFTPThread &t, const Variant &v) { t.Name = kw::script::toBool(v); }                             \
    }
// Settings kept in the engine object.
#define FTS_ENGINE(Name, Type, Conv)                                                                              \
    ftsProperty                                                                                                   \
    {                                                                                                             \
        #Name, Type, [](TkwFTPThread &t) { return Variant(t.Settings().Name()); },                               \
            [](TkwFTPThread &t, const Variant &v) { t.Server().Set##Name(kw::script::Conv(v)); }                  \
    }

const ftsProperty ftsProperties[] = {
    {"Engine", "TFTPEngine", [](TkwFTPThread &t) { return Variant(qint32(t.Engine())); },
     [](TkwFTPThread &t, const Variant &v) { t.SetEngine(ftsEnum<TFTPEngine>(v, ftpEnICS, "Engine")); }},
    FTS_ENGINE(Host, "String", toStr),
    FTS_ENGINE(Port, "String", toStr),
    FTS_ENGINE(Username, "String", toStr),
    FTS_ENGINE(Password, "String", toStr),
    FTS_ENGINE(Passive, "Boolean", toBool),
    FTS_ENGINE(UseTLS, "Boolean", toBool),
    {"Connected", "Boolean", [](TkwFTPThread &t) { return Variant(t.Server().Connected()); },
     [](TkwFTPThread &t, const Variant &v) { t.Server().SetConnected(kw::script::toBool(v)); }},
    FTS_STRING(Directory),
    FTS_STRING(LocalDirectory),
    FTS_STRING(FilesToTransfer),
    FTS_BOOL(WithSubDirs),
    {"WorkMode", "TWorkMode", [](TkwFTPThread &t) { return Variant(qint32(t.WorkMode)); },
     [](TkwFTPThread &t, const Variant &v) { t.WorkMode = ftsEnum<TWorkMode>(v, wmWrite, "WorkMode"); }},
    FTS_BOOL(CanResume),
    FTS_BOOL(DeleteAfterLoad),
    FTS_BOOL(RewriteFiles),
    FTS_BOOL(UseDateAsSubDir),
    {"LockingErrorType", "TLockingErrorType", [](TkwFTPThread &t) { return Variant(qint32(t.LockingErrorType)); },
     [](TkwFTPThread &t, const Variant &v) {
         t.LockingErrorType = ftsEnum<TLockingErrorType>(v, letException, "LockingErrorType");
     }},
    FTS_BOOL(FailIfNotSrcDirExists),
    FTS_BOOL(CanUseList),
    FTS_BOOL(RestartOnError),
    {"MaxErrorCount", "Integer", [](TkwFTPThread &t) { return Variant(qint32(t.MaxErrorCount)); },
     [](TkwFTPThread &t, const Variant &v) { t.MaxErrorCount = int(kw::script::toInt(v)); }},
    FTS_BOOL(ShowWaitForm),
    FTS_BOOL(ShowHints),
    FTS_BOOL(ShowResultFilesCount),
    {"ResultFilesCount", "Integer", [](TkwFTPThread &t) { return Variant(qint32(t.ResultFilesCount())); }, nullptr},
    {"StoppedByUser", "Boolean", [](TkwFTPThread &t) { return Variant(t.StoppedByUser()); }, nullptr},
    {"StoppedByError", "Boolean", [](TkwFTPThread &t) { return Variant(t.StoppedByError()); }, nullptr},
    {"IsAborted", "Boolean", [](TkwFTPThread &t) { return Variant(t.IsAborted()); }, nullptr},
    FTS_STRING(OnTerminateScript),
};

#undef FTS_STRING
#undef FTS_BOOL
#undef FTS_ENGINE

const ftsProperty *ftsFindProperty(const QString &name)
{
    for (const ftsProperty &p : ftsProperties)
        if (name.compare(QLatin1String(p.name), Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

// The declarations of the class's methods, as scripts see them.
const char *const ftsMethods[] = {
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
            std::shared_ptr<TkwFTPThread> thread = TkwFTPThread::Create(TFTPEngine(kind));
            return Variant(std::shared_ptr<kw::VariantObject>(ftsMakeObject(thread->Link())));
        }
        return Variant();
    }
    TkwFTPThread &t = ftsSelf(Instance)->get();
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
        if (AScript->Find(QStringLiteral("TWorkMode")).kind == TfsItem::None)
            AScript->AddEnum(QStringLiteral("TWorkMode"), QStringLiteral("wmRead, wmWrite"));
        if (AScript->Find(QStringLiteral("TLockingErrorType")).kind == TfsItem::None)
            AScript->AddEnum(QStringLiteral("TLockingErrorType"), QStringLiteral("letNoErrors,letWarning,letException"));
        if (AScript->Find(QStringLiteral("TFTPEngine")).kind == TfsItem::None)
            AScript->AddEnum(QStringLiteral("TFTPEngine"), QStringLiteral("ftpEnIndy,ftpEnSynapse,ftpEnICS"));
        if (!AScript->FindClass(QString::fromLatin1(ftsClassName))) {
            TfsClassVariable *cls = AScript->AddClass(QString::fromLatin1(ftsClassName), QStringLiteral("TObject"));
            cls->AddConstructor(QStringLiteral("constructor Create(pEngine :TFTPEngine = ftpEnIndy)"), &ftsCallMethod);
            for (const char *declaration : ftsMethods)
                cls->AddMethod(QString::fromLatin1(declaration), TfsCallMethodNewEvent(&ftsCallMethod));
            if (!cls->Find(QStringLiteral("Start")))
                cls->AddMethod(QStringLiteral("procedure Start"), TfsCallMethodNewEvent(&ftsCallMethod));
            for (const ftsProperty &p : ftsProperties) {
                TfsSetValueEvent setter;
                if (p.set)
                    setter = [](kw::VariantObject *i, TfsClassVariable *, const QString &name, const Variant &v) {
                        const ftsProperty *prop = ftsFindProperty(name);
                        prop->set(ftsSelf(i)->forWrite(), v);
                    };
                cls->AddProperty(
                    QString::fromLatin1(p.name), QString::fromLatin1(p.type),
                    [](kw::VariantObject *i, TfsClassVariable *, const QString &name) {
                        return ftsFindProperty(name)->get(ftsSelf(i)->get());
                    },
                    setter);
            }
            cls->AddProperty(
                QStringLiteral("FreeOnTerminate"), QStringLiteral("boolean"),
                [](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                    return Variant(ftsSelf(i)->freeOnTerminate);
                },
                [](kw::VariantObject *i, TfsClassVariable *, const QString &, const Variant &v) {
                    ftsSelf(i)->freeOnTerminate = kw::script::toBool(v);
                });
            cls->AddEvent(QStringLiteral("OnTerminate"), TfsNotifyEvent::adapter(QStringLiteral("OnTerminate")));
            AScript->registerType<ftsScriptThread>(cls);
        }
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
    std::shared_ptr<TkwTransferLink> link = Thread->Link();
    if (link->Current != Thread) {
        // The chain has moved on: an object of this run alone.
        link = std::make_shared<TkwTransferLink>();
        link->Current = Thread;
        return Variant(std::shared_ptr<kw::VariantObject>(ftsMakeObject(link)));
    }
    if (std::shared_ptr<kw::VariantObject> existing = link->ScriptObject.lock())
        return Variant(existing);
    return Variant(std::shared_ptr<kw::VariantObject>(ftsMakeObject(link)));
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
