// The script side of the folder copy thread: the class TkwCopyFilesThread with its
// properties, the enumerations it uses and the global kwCFGetCount (module
// "TCallMethodCopyFilesThread").
//
// A script's object stands for a chain of runs (a run and the restarts after its
// failures): it reads and writes the latest one, and keeps it readable after it ended.

#include "net/kwCopyFilesThread.h"

#include "core/LogFileUnit.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/ScriptValue.h"
#include "platform/script/fsScript.h"

#include <mutex>

using kw::Variant;

namespace {

const char *const cftsClassName = "TkwCopyFilesThread";

class cftsScriptThread : public kw::VariantObject, public TfsNotifySource, public kw::script::ScriptFreeable
{
public:
    explicit cftsScriptThread(std::shared_ptr<TkwTransferLink> link) : link(std::move(link)) {}
    QString className() const override { return QString::fromLatin1(cftsClassName); }

    TkwCopyFilesThread &get() const
    {
        auto *t = dynamic_cast<TkwCopyFilesThread *>(link->Current.get());
        if (!t)
            kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
        return *t;
    }
    // Properties are set before Start: the worker reads them while it runs.
    TkwCopyFilesThread &forWrite() const
    {
        TkwCopyFilesThread &t = get();
        if (t.Started() && !t.isFinished())
            kw::script::raiseError(QStringLiteral("Свойства потока копирования нельзя менять во время его работы"));
        return t;
    }

    void setNotifyHandler(const QString &eventName, std::function<void(kw::VariantObject *)> handler) override
    {
        if (eventName.compare(QLatin1String("OnTerminate"), Qt::CaseInsensitive) != 0)
            return;
        onTerminate = std::move(handler);
        TkwCopyFilesThread &t = get();
        std::weak_ptr<kw::VariantObject> self = link->ScriptObject;
        t.OnTerminate = [self](TkwTransferThread *) {
            std::shared_ptr<kw::VariantObject> o = self.lock();
            auto *s = dynamic_cast<cftsScriptThread *>(o.get());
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
};

std::shared_ptr<cftsScriptThread> cftsMakeObject(const std::shared_ptr<TkwTransferLink> &link)
{
    auto obj = std::make_shared<cftsScriptThread>(link);
    link->ScriptObject = obj;
    kw::script::ObjectHandles::handleOf(obj);
    return obj;
}

cftsScriptThread *cftsSelf(kw::VariantObject *Instance)
{
    return fsSelf<cftsScriptThread>(Instance);
}

template <class E>
E cftsEnum(const Variant &v, int last, const char *property)
{
    const qint64 n = kw::script::toInt(v);
    if (n < 0 || n > last)
        kw::script::raiseError(QStringLiteral("Недопустимое значение свойства %1: %2")
                                   .arg(QString::fromLatin1(property))
                                   .arg(n));
    return E(n);
}

using cftsGetter = Variant (*)(TkwCopyFilesThread &);
using cftsSetter = void (*)(TkwCopyFilesThread &, const Variant &);

struct cftsProperty
{
    const char *name;
    const char *type;
    cftsGetter get;
    cftsSetter set;  // nullptr: read only
};

#define CFTS_STRING(Name)                                                                                         \
    cftsProperty                                                                                                  \
    {                                                                                                             \
        #Name, "String", [](TkwCopyFilesThread &t) { return Variant(t.Name); },                                  \
            [](TkwCopyFilesThread &t, const Variant &v) { t.Name = kw::script::toStr(v); }                        \
    }
#define CFTS_BOOL(Name)                                                                                           \
    cftsProperty                                                                                                  \
    {                                                                                                             \
        #Name, "Boolean", [](TkwCopyFilesThread &t) { return Variant(t.Name); },                                 \
            [](TkwCopyFilesThread &t, const Variant &v) { t.Name = kw::script::toBool(v); }                       \
    }

const cftsProperty cftsProperties[] = {
    CFTS_STRING(Directory),
    CFTS_STRING(LocalDirectory),
    CFTS_STRING(FilesToTransfer),
    CFTS_BOOL(WithSubDirs),
    {"WorkMode", "TWorkMode", [](TkwCopyFilesThread &t) { return Variant(qint32(t.WorkMode)); },
     [](TkwCopyFilesThread &t, const Variant &v) { t.WorkMode = cftsEnum<TWorkMode>(v, wmWrite, "WorkMode"); }},
    CFTS_BOOL(CanResume),
    CFTS_BOOL(DeleteAfterLoad),
    CFTS_BOOL(RewriteFiles),
    CFTS_BOOL(UseDateAsSubDir),
    {"LockingErrorType", "TLockingErrorType", [](TkwCopyFilesThread &t) { return Variant(qint32(t.LockingErrorType)); },
     [](TkwCopyFilesThread &t, const Variant &v) {
         t.LockingErrorType = cftsEnum<TLockingErrorType>(v, letException, "LockingErrorType");
     }},
    CFTS_BOOL(FailIfNotSrcDirExists),
    CFTS_BOOL(RestartOnError),
    {"MaxErrorCount", "Integer", [](TkwCopyFilesThread &t) { return Variant(qint32(t.MaxErrorCount)); },
     [](TkwCopyFilesThread &t, const Variant &v) { t.MaxErrorCount = int(kw::script::toInt(v)); }},
    CFTS_BOOL(ShowWaitForm),
    CFTS_BOOL(ShowResultFilesCount),
    {"SendBufferSize", "Int64", [](TkwCopyFilesThread &t) { return Variant(qint64(t.SendBufferSize)); },
     [](TkwCopyFilesThread &t, const Variant &v) { t.SendBufferSize = kw::script::toInt(v); }},
    {"ResultFilesCount", "Integer", [](TkwCopyFilesThread &t) { return Variant(qint32(t.ResultFilesCount())); },
     nullptr},
    {"StoppedByUser", "Boolean", [](TkwCopyFilesThread &t) { return Variant(t.StoppedByUser()); }, nullptr},
    {"StoppedByError", "Boolean", [](TkwCopyFilesThread &t) { return Variant(t.StoppedByError()); }, nullptr},
    CFTS_STRING(OnTerminateScript),
};

#undef CFTS_STRING
#undef CFTS_BOOL

const cftsProperty *cftsFindProperty(const QString &name)
{
    for (const cftsProperty &p : cftsProperties)
        if (name.compare(QLatin1String(p.name), Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

// Calls by upper-case name, as the engine hands them over.
Variant cftsCallMethod(kw::VariantObject *Instance, TfsClassVariable *ClassType, const QString &MethodName,
                       TfsMethodHelper &Caller)
{
    Q_UNUSED(Caller);
    if (MethodName == QLatin1String("KWCFGETCOUNT"))
        return kw::script::vInt(kwCFGetCount());
    if (!Instance) {
        if (MethodName == QLatin1String("CREATE") && ClassType) {
            std::shared_ptr<TkwCopyFilesThread> thread = TkwCopyFilesThread::Create();
            return Variant(std::shared_ptr<kw::VariantObject>(cftsMakeObject(thread->Link())));
        }
        return Variant();
    }
    cftsScriptThread *s = cftsSelf(Instance);
    if (MethodName == QLatin1String("START")) {
        s->get().Start();
    } else if (MethodName == QLatin1String("EXCEPTIONMESSAGE")) {
        return Variant(s->get().ExceptionMessage());
    }
    return Variant();
}

class cftsTCallMethodCopyFilesThread : public TfsRTTIModule
{
public:
    explicit cftsTCallMethodCopyFilesThread(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        if (AScript->Find(QStringLiteral("TWorkMode")).kind == TfsItem::None)
            AScript->AddEnum(QStringLiteral("TWorkMode"), QStringLiteral("wmRead, wmWrite"));
        if (AScript->Find(QStringLiteral("TLockingErrorType")).kind == TfsItem::None)
            AScript->AddEnum(QStringLiteral("TLockingErrorType"), QStringLiteral("letNoErrors,letWarning,letException"));
        if (!AScript->FindClass(QString::fromLatin1(cftsClassName))) {
            TfsClassVariable *cls = AScript->AddClass(QString::fromLatin1(cftsClassName), QStringLiteral("TObject"));
            cls->AddConstructor(QStringLiteral("constructor Create"), &cftsCallMethod);
            cls->AddMethod(QStringLiteral("function ExceptionMessage :string"), TfsCallMethodNewEvent(&cftsCallMethod));
            if (!cls->Find(QStringLiteral("Start")))
                cls->AddMethod(QStringLiteral("procedure Start"), TfsCallMethodNewEvent(&cftsCallMethod));
            for (const cftsProperty &p : cftsProperties) {
                TfsSetValueEvent setter;
                if (p.set)
                    setter = [](kw::VariantObject *i, TfsClassVariable *, const QString &name, const Variant &v) {
                        const cftsProperty *prop = cftsFindProperty(name);
                        prop->set(cftsSelf(i)->forWrite(), v);
                    };
                cls->AddProperty(
                    QString::fromLatin1(p.name), QString::fromLatin1(p.type),
                    [](kw::VariantObject *i, TfsClassVariable *, const QString &name) {
                        return cftsFindProperty(name)->get(cftsSelf(i)->get());
                    },
                    setter);
            }
            cls->AddEvent(QStringLiteral("OnTerminate"), TfsNotifyEvent::adapter(QStringLiteral("OnTerminate")));
            AScript->registerType<cftsScriptThread>(cls);
        }
        if (AScript->Find(QStringLiteral("kwCFGetCount")).kind == TfsItem::None)
            AScript->AddMethod(QStringLiteral("function kwCFGetCount :integer"), TfsCallMethodNewEvent(&cftsCallMethod),
                               QStringLiteral("CommonUtils(Dovral)"),
                               QStringLiteral("Возвращает количество выполняемых в данный момент задач объектами "
                                              "класса TkwCopyFilesThread"));
    }
};

}  // namespace

kw::Variant kw::detail::CopyFilesThreadScriptObject(const std::shared_ptr<TkwCopyFilesThread> &Thread)
{
    std::shared_ptr<TkwTransferLink> link = Thread->Link();
    if (link->Current != Thread) {
        // The chain has moved on: an object of this run alone.
        link = std::make_shared<TkwTransferLink>();
        link->Current = Thread;
        return Variant(std::shared_ptr<kw::VariantObject>(cftsMakeObject(link)));
    }
    if (std::shared_ptr<kw::VariantObject> existing = link->ScriptObject.lock())
        return Variant(existing);
    return Variant(std::shared_ptr<kw::VariantObject>(cftsMakeObject(link)));
}

void InstallCopyFilesThread()
{
    static std::once_flag once;
    std::call_once(once, [] {
        AddScriptModuleRegistration("TCallMethodCopyFilesThread", nullptr);
        fsAddRTTIModule([](TfsScript *s) -> std::unique_ptr<TfsRTTIModule> {
            return std::make_unique<cftsTCallMethodCopyFilesThread>(s);
        });
    });
}
