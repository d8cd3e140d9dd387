#include "net/kwTransferThreadScript.h"

namespace kw::net {

using kw::Variant;

TransferScriptObject::TransferScriptObject(const TransferScriptClass &cls, std::shared_ptr<TkwTransferLink> link)
    : cls(cls), link(std::move(link))
{
}

QString TransferScriptObject::className() const
{
    return QString::fromLatin1(cls.name);
}

TkwTransferThread &TransferScriptObject::get() const
{
    TkwTransferThread *t = link->Current.get();
    if (!t || !cls.accepts(t))
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return *t;
}

TkwTransferThread &TransferScriptObject::forWrite() const
{
    TkwTransferThread &t = get();
    if (t.Started() && !t.isFinished())
        kw::script::raiseError(cls.busyText);
    return t;
}

void TransferScriptObject::setNotifyHandler(const QString &eventName, std::function<void(kw::VariantObject *)> handler)
{
    if (eventName.compare(QLatin1String("OnTerminate"), Qt::CaseInsensitive) != 0)
        return;
    onTerminate = std::move(handler);
    std::weak_ptr<kw::VariantObject> self = link->ScriptObject;
    get().OnTerminate = [self](TkwTransferThread *) {
        std::shared_ptr<kw::VariantObject> o = self.lock();
        auto *s = dynamic_cast<TransferScriptObject *>(o.get());
        if (s && s->onTerminate)
            s->onTerminate(s);
    };
}

void TransferScriptObject::scriptFree()
{
    if (link->Current && !link->Current->Started())
        link->Current.reset();
}

TransferScriptObject *transferSelf(kw::VariantObject *Instance, const TransferScriptClass &cls)
{
    TransferScriptObject *s = fsSelf<TransferScriptObject>(Instance);
    if (&s->cls != &cls)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return s;
}

Variant newTransferScriptObject(const TransferScriptClass &cls, const std::shared_ptr<TkwTransferLink> &Link)
{
    auto obj = std::make_shared<TransferScriptObject>(cls, Link);
    Link->ScriptObject = obj;
    kw::script::ObjectHandles::handleOf(obj);
    return Variant(std::shared_ptr<kw::VariantObject>(obj));
}

Variant transferThreadScriptObject(const TransferScriptClass &cls, const std::shared_ptr<TkwTransferThread> &Thread)
{
    std::shared_ptr<TkwTransferLink> link = Thread->Link();
    if (link->Current != Thread) {
        // The chain has moved on: an object of this run alone.
        link = std::make_shared<TkwTransferLink>();
        link->Current = Thread;
        return newTransferScriptObject(cls, link);
    }
    if (std::shared_ptr<kw::VariantObject> existing = link->ScriptObject.lock())
        return Variant(existing);
    return newTransferScriptObject(cls, link);
}

namespace {

#define KW_TRANSFER_STRING(Name)                                                                                  \
    TransferScriptProperty                                                                                        \
    {                                                                                                             \
        #Name, "String", [](TkwTransferThread &t) { return Variant(t.Name); },                                   \
            [](TkwTransferThread &t, const Variant &v) { t.Name = kw::script::toStr(v); }                         \
    }
#define KW_TRANSFER_BOOL(Name)                                                                                    \
    TransferScriptProperty                                                                                        \
    {                                                                                                             \
        #Name, "Boolean", [](TkwTransferThread &t) { return Variant(t.Name); },                                  \
            [](TkwTransferThread &t, const Variant &v) { t.Name = kw::script::toBool(v); }                        \
    }

const std::vector<TransferScriptProperty> &commonProperties()
{
    static const std::vector<TransferScriptProperty> all = {
        KW_TRANSFER_STRING(Directory),
        KW_TRANSFER_STRING(LocalDirectory),
        KW_TRANSFER_STRING(FilesToTransfer),
        KW_TRANSFER_BOOL(WithSubDirs),
        {"WorkMode", "TWorkMode", [](TkwTransferThread &t) { return Variant(qint32(t.WorkMode)); },
         [](TkwTransferThread &t, const Variant &v) { t.WorkMode = transferEnum<TWorkMode>(v, wmWrite, "WorkMode"); }},
        KW_TRANSFER_BOOL(CanResume),
        KW_TRANSFER_BOOL(DeleteAfterLoad),
        KW_TRANSFER_BOOL(RewriteFiles),
        KW_TRANSFER_BOOL(UseDateAsSubDir),
        {"LockingErrorType", "TLockingErrorType",
         [](TkwTransferThread &t) { return Variant(qint32(t.LockingErrorType)); },
         [](TkwTransferThread &t, const Variant &v) {
             t.LockingErrorType = transferEnum<TLockingErrorType>(v, letException, "LockingErrorType");
         }},
        KW_TRANSFER_BOOL(FailIfNotSrcDirExists),
        KW_TRANSFER_BOOL(RestartOnError),
        {"MaxErrorCount", "Integer", [](TkwTransferThread &t) { return Variant(qint32(t.MaxErrorCount)); },
         [](TkwTransferThread &t, const Variant &v) { t.MaxErrorCount = int(kw::script::toInt(v)); }},
        KW_TRANSFER_BOOL(ShowWaitForm),
        KW_TRANSFER_BOOL(ShowResultFilesCount),
        {"ResultFilesCount", "Integer", [](TkwTransferThread &t) { return Variant(qint32(t.ResultFilesCount())); }, {}},
        {"StoppedByUser", "Boolean", [](TkwTransferThread &t) { return Variant(t.StoppedByUser()); }, {}},
        {"StoppedByError", "Boolean", [](TkwTransferThread &t) { return Variant(t.StoppedByError()); }, {}},
        KW_TRANSFER_STRING(OnTerminateScript),
    };
    return all;
}

#undef KW_TRANSFER_STRING
#undef KW_TRANSFER_BOOL

} // namespace

std::vector<TransferScriptProperty>
transferProperties(std::vector<TransferScriptProperty> Own,
                   const std::vector<std::pair<const char *, TransferScriptProperty>> &Inserted)
{
    for (const TransferScriptProperty &p : commonProperties()) {
        Own.push_back(p);
        for (const auto &[after, extra] : Inserted)
            if (qstrcmp(after, p.name) == 0)
                Own.push_back(extra);
    }
    return Own;
}

TfsClassVariable *addTransferScriptClass(TfsScript *Script, const TransferScriptClass &cls,
                                         const QString &Constructor, const std::vector<const char *> &Methods,
                                         const TfsCallMethodNewEvent &Call)
{
    if (Script->Find(QStringLiteral("TWorkMode")).kind == TfsItem::None)
        Script->AddEnum(QStringLiteral("TWorkMode"), QStringLiteral("wmRead, wmWrite"));
    if (Script->Find(QStringLiteral("TLockingErrorType")).kind == TfsItem::None)
        Script->AddEnum(QStringLiteral("TLockingErrorType"), QStringLiteral("letNoErrors,letWarning,letException"));
    if (Script->FindClass(QString::fromLatin1(cls.name)))
        return nullptr;
    TfsClassVariable *c = Script->AddClass(QString::fromLatin1(cls.name), QStringLiteral("TObject"));
    c->AddConstructor(Constructor, Call);
    for (const char *declaration : Methods)
        c->AddMethod(QString::fromLatin1(declaration), Call);
    if (!c->Find(QStringLiteral("Start")))
        c->AddMethod(QStringLiteral("procedure Start"), Call);
    const TransferScriptClass *k = &cls;
    for (const TransferScriptProperty &p : cls.properties) {
        const TransferScriptProperty *prop = &p;
        TfsSetValueEvent setter;
        if (p.set)
            setter = [k, prop](kw::VariantObject *i, TfsClassVariable *, const QString &, const Variant &v) {
                prop->set(transferSelf(i, *k)->forWrite(), v);
            };
        c->AddProperty(
            QString::fromLatin1(p.name), QString::fromLatin1(p.type),
            [k, prop](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                return prop->get(transferSelf(i, *k)->get());
            },
            setter);
    }
    c->AddEvent(QStringLiteral("OnTerminate"), TfsNotifyEvent::adapter(QStringLiteral("OnTerminate")));
    Script->registerType<TransferScriptObject>(c);
    return c;
}

} // namespace kw::net
