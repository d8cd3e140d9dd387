// The mail unit's script adapter: the classes TTolmarMailMessage and TTolmarMail.
// Members are dispatched by their upper-case names. Ids travel as doubles and are
// turned into 64-bit integers when a script writes them.

#include "mail/MailMessageUnit.h"
#include "mail/TolmarMailUnit.h"

#include "core/LogFileUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/script/DataSetClasses.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/SystemLibrary.h"
#include "platform/script/fsScript.h"

#include <cmath>
#include <mutex>

using kw::Variant;

namespace {

// Raises the script engine's EInvalidCast and does not return. The attribute lets the lookup
// functions below end with this call and no return statement after it.
[[noreturn]] void tmsInvalidCast()
{
    kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
}

// Ties a mail object to the script engine's reference-counted VariantObject. The holder owns the
// object through unique_ptr, so the two lifetimes can differ: a script may free the mail object
// while variants still refer to the holder. From then on the holder is an empty shell, which
// tmsObjectOf turns away.
template <class T>
class tmsScriptHolder : public kw::VariantObject, public kw::script::ScriptFreeable
{
public:
    // The mail object is built together with the holder. The class name is kept as a bare pointer,
    // so it has to outlive the holder; both constructor handlers pass a string literal.
    explicit tmsScriptHolder(const char *cls) : object(std::make_unique<T>()), cls_(cls) {}
    QString className() const override { return QString::fromLatin1(cls_); }
    // Destroys the mail object at once, whatever the number of variants still pointing at the
    // holder. A second call finds an empty pointer and does nothing.
    void scriptFree() override { object.reset(); }
    std::unique_ptr<T> object;

private:
    const char *cls_;
};

using tmsScriptMailMessage = tmsScriptHolder<TTolmarMailMessage>;
using tmsScriptTolmarMail = tmsScriptHolder<TTolmarMail>;

// Gets from an engine instance to the C++ object behind it. Method calls and property accesses
// both come through here, so a holder of another class and a holder whose object was freed end in
// the same EInvalidCast instead of a null dereference. The reference is valid until scriptFree
// runs or the holder goes, so fetch it anew for each call.
template <class T>
T &tmsObjectOf(kw::VariantObject *Instance)
{
    auto *h = fsCast<tmsScriptHolder<T>>(Instance);
    if (!h || !h->object)
        tmsInvalidCast();
    return *h->object;
}

// Turns a script number into a 64-bit id, raising EConvertError for what does not fit. A double
// holds whole numbers exactly up to 2^53 (9007199254740992); above that, neighbouring ids can fall
// on the same value.
qint64 tmsIdOf(const Variant &v)
{
    const double d = kw::script::toFloat(v);
    // The bounds sit just inside the qint64 range, which ends near 9.223e18, because llround has
    // no defined result for a value outside it. NaN needs the isfinite test: both comparisons are
    // false for it, so it would slip through the range check.
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
        kw::script::raiseError(QStringLiteral("Недопустимый код: %1").arg(kw::script::toStr(v)),
                               QStringLiteral("EConvertError"));
    // Rounds to the nearest whole number, halves away from zero: 41.9999 gives 42, where a plain
    // cast would give 41, and -2.5 gives -3.
    return qint64(std::llround(d));
}

// --- TTolmarMailMessage ------------------------------------------------------------------

using tmsMsgGetter = Variant (*)(TTolmarMailMessage &);
using tmsMsgSetter = void (*)(TTolmarMailMessage &, const Variant &);

// One row per script property: the name and type as declared to the engine, and the functions that
// move the value. Plain function pointers are enough because the lambdas in the table capture
// nothing.
struct tmsMsgProperty
{
    const char *name;
    const char *type;
    tmsMsgGetter get;
    tmsMsgSetter set;  // nullptr: read-only
};

// Builds a row from one identifier, so the message class must have both Name() and SetName().
// KW_MSG_STRING(Subject) gives the script name "Subject", a getter calling Subject() and a setter
// calling SetSubject() with the value converted to a string.
#define KW_MSG_STRING(Name)                                                                                          \
    tmsMsgProperty                                                                                                      \
    {                                                                                                                \
        #Name, "string", [](TTolmarMailMessage &m) { return Variant(m.Name()); },                                    \
            [](TTolmarMailMessage &m, const Variant &v) { m.Set##Name(kw::script::toStr(v)); }                       \
    }
#define KW_MSG_BOOL(Name)                                                                                            \
    tmsMsgProperty                                                                                                      \
    {                                                                                                                \
        #Name, "boolean", [](TTolmarMailMessage &m) { return Variant(m.Name()); },                                   \
            [](TTolmarMailMessage &m, const Variant &v) { m.Set##Name(kw::script::toBool(v)); }                      \
    }
// Ids are declared as double to the script. Reading is a plain cast, while writing goes through
// tmsIdOf and can therefore raise.
#define KW_MSG_ID(Name)                                                                                              \
    tmsMsgProperty                                                                                                      \
    {                                                                                                                \
        #Name, "double", [](TTolmarMailMessage &m) { return Variant(double(m.Name())); },                            \
            [](TTolmarMailMessage &m, const Variant &v) { m.Set##Name(tmsIdOf(v)); }                                    \
    }

// Both the declaration and the later access use this table, so a new property needs just a new
// row. Rows are written out by hand where the macros do not fit: those without a setter, and
// FolderID, which is an int on both sides and so skips the id conversion.
const tmsMsgProperty tmsKMessageProperties[] = {
    KW_MSG_STRING(Subject),
    KW_MSG_STRING(Body),
    KW_MSG_ID(ID),
    {"MessageID", "string", [](TTolmarMailMessage &m) { return Variant(m.MessageID()); }, nullptr},
    {"MessageSize", "integer", [](TTolmarMailMessage &m) { return Variant(m.MessageSize()); }, nullptr},
    {"FolderID", "integer", [](TTolmarMailMessage &m) { return Variant(m.FolderID()); },
     [](TTolmarMailMessage &m, const Variant &v) { m.SetFolderID(int(kw::script::toInt(v))); }},
    KW_MSG_BOOL(IsProcessed),
    KW_MSG_BOOL(IsReaded),
    KW_MSG_STRING(Recipient),
    KW_MSG_STRING(Sender),
    KW_MSG_ID(RecipientID),
    KW_MSG_ID(SenderID),
    KW_MSG_STRING(RecipientAddress),
    KW_MSG_STRING(SenderAddress),
    KW_MSG_STRING(RecipientName),
    KW_MSG_STRING(SenderName),
    KW_MSG_STRING(RecipientDomain),
    KW_MSG_STRING(SenderDomain),
    KW_MSG_STRING(RecipientUser),
    KW_MSG_STRING(SenderUser),
    KW_MSG_STRING(Recipients),
    {"IsTolmarMessage", "boolean", [](TTolmarMailMessage &m) { return Variant(m.IsTolmarMessage()); }, nullptr},
    {"MessageType", "string", [](TTolmarMailMessage &m) { return Variant(m.MessageType()); }, nullptr},
};

#undef KW_MSG_STRING
#undef KW_MSG_BOOL
#undef KW_MSG_ID

// Signatures as the engine parses them. The name in each must have a branch in tmsCallMessage,
// spelled in upper case, and the parameter order here fixes the indexes passed to Caller there.
const char *const tmsKMessageMethods[] = {
    "procedure AddAttachment(const FileName: String)",
    "procedure AddAttachmentFS(const Stream :TStream; const AttachName :string)",
    "procedure Delete",
    "procedure Save",
    "procedure SaveAttachments(const DirName: String)",
    "function AttachmentNames: String",
    "function AttachmentCount: Integer",
    "procedure SaveAttachment(const AttachFileName, DirName: String)",
};

// Finds a row by name, ignoring case, so "SUBJECT" and "Subject" reach the same one. The scan is
// linear over a short table. A name without a row raises instead of returning null, so callers use
// the result unchecked.
const tmsMsgProperty &tmsMessageProperty(const QString &name)
{
    for (const tmsMsgProperty &p : tmsKMessageProperties)
        if (name.compare(QLatin1String(p.name), Qt::CaseInsensitive) == 0)
            return p;
    tmsInvalidCast();
}

// Handles the constructor and the methods of the message class. The engine hands over the name in
// upper case and the comparisons here are exact, so a branch spelled in mixed case would not
// match.
Variant tmsCallMessage(kw::VariantObject *Instance, TfsClassVariable *ClassType, const QString &MethodName,
                    TfsMethodHelper &Caller)
{
    // Without an instance the sole valid call is the constructor. It returns a variant sharing
    // ownership of the new holder; anything else gives an empty variant.
    if (!Instance) {
        if (MethodName == QLatin1String("CREATE") && ClassType) {
            auto obj = std::make_shared<tmsScriptMailMessage>("TTolmarMailMessage");
            kw::script::ObjectHandles::handleOf(obj);
            return Variant(std::shared_ptr<kw::VariantObject>(obj));
        }
        return Variant();
    }
    // Resolved before the name is looked at, so a call on a freed message raises before any
    // argument is read or any work is done.
    TTolmarMailMessage &m = tmsObjectOf<TTolmarMailMessage>(Instance);
    if (MethodName == QLatin1String("ADDATTACHMENT")) {
        m.AddAttachment(Caller.asString(0));
    } else if (MethodName == QLatin1String("ADDATTACHMENTFS")) {
        auto *stream = Caller.asObject<kw::script::ScriptStream>(0);
        if (!stream)
            kw::script::raiseError(QStringLiteral("Не указан поток вложения"), QStringLiteral("Exception"));
        // Takes the stream from its current position to its end, not from the start: with size 100
        // and position 40, 60 bytes are attached. A position past the end would give a negative
        // length, which max turns into 0.
        m.AddAttachmentBytes(stream->read(std::max<qint64>(0, stream->size() - stream->position())),
                             Caller.asString(1));
    } else if (MethodName == QLatin1String("DELETE")) {
        m.Delete();
    } else if (MethodName == QLatin1String("SAVE")) {
        m.Save();
    } else if (MethodName == QLatin1String("SAVEATTACHMENTS")) {
        m.SaveAttachments(Caller.asString(0));
    } else if (MethodName == QLatin1String("ATTACHMENTNAMES")) {
        return Variant(m.AttachmentNames());
    } else if (MethodName == QLatin1String("ATTACHMENTCOUNT")) {
        return Variant(m.AttachmentCount());
    } else if (MethodName == QLatin1String("SAVEATTACHMENT")) {
        m.SaveAttachment(Caller.asString(0), Caller.asString(1));
    }
    // Procedures end here with an empty variant, and so does a name that matched no branch.
    return Variant();
}

// --- TTolmarMail -------------------------------------------------------------------------

struct tmsMailProperty
{
    const char *name;
    const char *type;
    Variant (*get)(TTolmarMail &);
    // A null setter marks the property as read-only, as in the message table.
    void (*set)(TTolmarMail &, const Variant &);
};

const tmsMailProperty tmsKMailProperties[] = {
    {"AutoConnect", "boolean", [](TTolmarMail &m) { return Variant(m.AutoConnect); },
     [](TTolmarMail &m, const Variant &v) { m.AutoConnect = kw::script::toBool(v); }},
    {"Connected", "boolean", [](TTolmarMail &m) { return Variant(m.Connected()); },
     [](TTolmarMail &m, const Variant &v) { m.SetConnected(kw::script::toBool(v)); }},
    {"FolderID", "integer", [](TTolmarMail &m) { return Variant(m.FolderID()); },
     [](TTolmarMail &m, const Variant &v) { m.SetFolderID(int(kw::script::toInt(v))); }},
    {"Active", "boolean", [](TTolmarMail &m) { return Variant(m.Active()); },
     [](TTolmarMail &m, const Variant &v) { m.SetActive(kw::script::toBool(v)); }},
    {"Dataset", "TClientDAtaset",
     [](TTolmarMail &m) {
         // The script gets a wrapper around the mail object's own dataset. The cast to the base
         // type shares ownership of that dataset and copies no rows.
         return kw::script::wrapDataSet(std::static_pointer_cast<TDataSet>(m.Dataset()), QStringLiteral("TClientDataSet"));
     },
     nullptr},
};

// As with the message methods, a signature added here also needs its branch in tmsCallMail.
const char *const tmsKMailMethods[] = {
    "procedure ReceiveMail(WaitFor: boolean)",
    "procedure SaveAttachments(const DirName: String)",
    "procedure SendMail(WaitFor: boolean)",
    "procedure DispatchMail(WaitFor: boolean)",
    "procedure GenerateDataToAll(ShowDialogs :Boolean = False)",
};

const tmsMailProperty &tmsFindMailProperty(const QString &name)
{
    for (const tmsMailProperty &p : tmsKMailProperties)
        if (name.compare(QLatin1String(p.name), Qt::CaseInsensitive) == 0)
            return p;
    tmsInvalidCast();
}

// Works like tmsCallMessage, with the constructor when there is no instance and methods otherwise.
// No method of this class returns a value, so each one ends in the empty variant below. The
// optional argument of GenerateDataToAll is read after checking ParamCount: a call without
// arguments passes False, the default in its signature.
Variant tmsCallMail(kw::VariantObject *Instance, TfsClassVariable *ClassType, const QString &MethodName,
                 TfsMethodHelper &Caller)
{
    if (!Instance) {
        if (MethodName == QLatin1String("CREATE") && ClassType) {
            auto obj = std::make_shared<tmsScriptTolmarMail>("TTolmarMail");
            kw::script::ObjectHandles::handleOf(obj);
            return Variant(std::shared_ptr<kw::VariantObject>(obj));
        }
        return Variant();
    }
    TTolmarMail &m = tmsObjectOf<TTolmarMail>(Instance);
    if (MethodName == QLatin1String("RECEIVEMAIL"))
        m.ReceiveMail(Caller.asBool(0));
    else if (MethodName == QLatin1String("SAVEATTACHMENTS"))
        m.SaveAttachments(Caller.asString(0));
    else if (MethodName == QLatin1String("SENDMAIL"))
        m.SendMail(Caller.asBool(0));
    else if (MethodName == QLatin1String("DISPATCHMAIL"))
        m.DispatchMail(Caller.asBool(0));
    else if (MethodName == QLatin1String("GENERATEDATATOALL"))
        m.GenerateDataToAll(Caller.ParamCount() > 0 && Caller.asBool(0));
    return Variant();
}

// Declares both classes to one script. The work is all in the constructor; the object keeps no
// state of its own, since the handlers are free functions and lambdas without captures.
class tmsTCallMethodTolmarMail : public TfsRTTIModule
{
public:
    explicit tmsTCallMethodTolmarMail(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        // A script that already knows the class is left as it is, which avoids declaring it twice.
        // The two classes are checked separately, so one may be added while the other is skipped.
        if (!AScript->FindClass(QStringLiteral("TTolmarMailMessage"))) {
            TfsClassVariable *cls = AScript->AddClass(QStringLiteral("TTolmarMailMessage"), QStringLiteral("TObject"));
            cls->AddConstructor(QStringLiteral("constructor Create"), &tmsCallMessage);
            for (const char *d : tmsKMessageMethods)
                cls->AddMethod(QString::fromLatin1(d), TfsCallMethodNewEvent(&tmsCallMessage));
            for (const tmsMsgProperty &p : tmsKMessageProperties) {
                // Stays default-constructed for a row without a setter, and is passed to
                // AddProperty in that state.
                TfsSetValueEvent setter;
                if (p.set)
                    setter = [](kw::VariantObject *i, TfsClassVariable *, const QString &name, const Variant &v) {
                        // The row is looked up by name on every access because the lambda captures
                        // nothing, so one lambda serves all properties.
                        tmsMessageProperty(name).set(tmsObjectOf<TTolmarMailMessage>(i), v);
                    };
                cls->AddProperty(
                    QString::fromLatin1(p.name), QString::fromLatin1(p.type),
                    [](kw::VariantObject *i, TfsClassVariable *, const QString &name) {
                        return tmsMessageProperty(name).get(tmsObjectOf<TTolmarMailMessage>(i));
                    },
                    setter);
            }
        }
        if (!AScript->FindClass(QStringLiteral("TTolmarMail"))) {
            TfsClassVariable *cls = AScript->AddClass(QStringLiteral("TTolmarMail"), QStringLiteral("TObject"));
            cls->AddConstructor(QStringLiteral("constructor Create"), &tmsCallMail);
            for (const char *d : tmsKMailMethods)
                cls->AddMethod(QString::fromLatin1(d), TfsCallMethodNewEvent(&tmsCallMail));
            for (const tmsMailProperty &p : tmsKMailProperties) {
                TfsSetValueEvent setter;
                if (p.set)
                    setter = [](kw::VariantObject *i, TfsClassVariable *, const QString &name, const Variant &v) {
                        tmsFindMailProperty(name).set(tmsObjectOf<TTolmarMail>(i), v);
                    };
                cls->AddProperty(
                    QString::fromLatin1(p.name), QString::fromLatin1(p.type),
                    [](kw::VariantObject *i, TfsClassVariable *, const QString &name) {
                        return tmsFindMailProperty(name).get(tmsObjectOf<TTolmarMail>(i));
                    },
                    setter);
            }
        }
    }
};

} // namespace

// Makes the mail classes available to scripts. It may be called repeatedly and from several
// threads: call_once runs the registration one time, and if that throws, a later call tries again.
void InstallMailScripts()
{
    static std::once_flag once;
    std::call_once(once, [] {
        AddScriptModuleRegistration("TCallMethodTolmarMail", nullptr);
        // Registers a factory rather than a module, so every script it is called for gets its own
        // module bound to that script.
        fsAddRTTIModule([](TfsScript *s) -> std::unique_ptr<TfsRTTIModule> {
            return std::make_unique<tmsTCallMethodTolmarMail>(s);
        });
    });
}
