// The script side of the folder copy thread: the class TkwCopyFilesThread with its
// properties, the enumerations it uses and the global kwCFGetCount (module
// "TCallMethodCopyFilesThread").

#include "net/kwCopyFilesThread.h"
#include "net/kwTransferThreadScript.h"

#include "core/LogFileUnit.h"

#include <mutex>

using kw::Variant;

namespace {

TkwCopyFilesThread &copyThread(TkwTransferThread &t)
{
    return static_cast<TkwCopyFilesThread &>(t);
}

const kw::net::TransferScriptClass &copyClass()
{
    static const kw::net::TransferScriptClass cls{
        "TkwCopyFilesThread",
        QStringLiteral("Свойства потока копирования нельзя менять во время его работы"),
        [](const TkwTransferThread *t) { return dynamic_cast<const TkwCopyFilesThread *>(t) != nullptr; },
        kw::net::transferProperties(
            {}, {{"ShowResultFilesCount",
                  {"SendBufferSize", "Int64",
                   [](TkwTransferThread &t) { return Variant(qint64(copyThread(t).SendBufferSize)); },
                   [](TkwTransferThread &t, const Variant &v) { copyThread(t).SendBufferSize = kw::script::toInt(v); }}}}),
    };
    return cls;
}

// Calls by upper-case name, as the engine hands them over.
Variant cftsCallMethod(kw::VariantObject *Instance, TfsClassVariable *ClassType, const QString &MethodName,
                       TfsMethodHelper &Caller)
{
    Q_UNUSED(Caller);
    if (MethodName == QLatin1String("KWCFGETCOUNT"))
        return kw::script::vInt(kwCFGetCount());
    if (!Instance) {
        if (MethodName == QLatin1String("CREATE") && ClassType)
            return kw::net::newTransferScriptObject(copyClass(), TkwCopyFilesThread::Create()->Link());
        return Variant();
    }
    TkwTransferThread &t = kw::net::transferSelf(Instance, copyClass())->get();
    if (MethodName == QLatin1String("START"))
        t.Start();
    else if (MethodName == QLatin1String("EXCEPTIONMESSAGE"))
        return Variant(t.ExceptionMessage());
    return Variant();
}

class cftsTCallMethodCopyFilesThread : public TfsRTTIModule
{
public:
    explicit cftsTCallMethodCopyFilesThread(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        kw::net::addTransferScriptClass(AScript, copyClass(), QStringLiteral("constructor Create"),
                                        {"function ExceptionMessage :string"}, &cftsCallMethod);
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
    return kw::net::transferThreadScriptObject(copyClass(), Thread);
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
