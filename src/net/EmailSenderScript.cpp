// The script side of the e-mail sender: the class TEmailSender and the one-call
// function SendMail.

#include "net/ideaMailSendUnit.h"

#include "core/LogFileUnit.h"
#include "platform/os/IniFiles.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/SystemLibrary.h"
#include "platform/script/fsScript.h"

#include <mutex>

using kw::Variant;

namespace {

const char *const essKClassName = "TEmailSender";
const char *const essKCategory = "Internet(Dovral)";
const char *const essKSendMailDeclaration = "Procedure SendMail(Address, Subject, Body: String; AttachFiles: String)";
const char *const essKSendMailDescription =
    "Послать письмо с указанными адресом, темой и содержимым, используя стандартные настройки SMTP";

// A sender a script created. The attachment list is a string list the script can
// fill in place; it is handed to the sender when a message goes out.
class essScriptEmailSender : public kw::VariantObject, public kw::script::ScriptFreeable
{
public:
    essScriptEmailSender()
        : sender(std::make_unique<TEmailSender>()),
          attachList(std::make_shared<kw::script::ScriptStringList>(QStringLiteral("TStringList")))
    {
        kw::script::ObjectHandles::handleOf(attachList);
    }
    QString className() const override { return QString::fromLatin1(essKClassName); }
    void scriptFree() override { sender.reset(); }

    TEmailSender &get()
    {
        if (!sender)
            kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
        return *sender;
    }

    std::unique_ptr<TEmailSender> sender;
    std::shared_ptr<kw::script::ScriptStringList> attachList;
    Variant iniObject = Variant::null();  // keeps the script's INI object alive
};

essScriptEmailSender *essSelf(kw::VariantObject *Instance)
{
    auto *s = fsCast<essScriptEmailSender>(Instance);
    if (!s)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return s;
}

using essGetter = Variant (*)(essScriptEmailSender &);
using essSetter = void (*)(essScriptEmailSender &, const Variant &);

struct essPropertyDef
{
    const char *name;
    const char *type;
    essGetter get;
    essSetter set;
};

#define KW_STRING_PROP(Name)                                                                                         \
    essPropertyDef                                                                                                      \
    {                                                                                                                \
        #Name, "String", [](essScriptEmailSender &s) { return Variant(s.get().Name); },                                 \
            [](essScriptEmailSender &s, const Variant &v) { s.get().Name = kw::script::toStr(v); }                      \
    }

#define KW_INT_PROP(Name)                                                                                            \
    essPropertyDef                                                                                                      \
    {                                                                                                                \
        #Name, "Integer", [](essScriptEmailSender &s) { return Variant(s.get().Name); },                                \
            [](essScriptEmailSender &s, const Variant &v) { s.get().Name = int(kw::script::toInt(v)); }                 \
    }

const essPropertyDef essKProperties[] = {
    KW_STRING_PROP(Address),
    KW_STRING_PROP(Subject),
    KW_STRING_PROP(Body),
    {"AttachFileList", "TStrings",
     [](essScriptEmailSender &s) {
         s.get();
         return Variant(std::shared_ptr<kw::VariantObject>(s.attachList));
     },
     [](essScriptEmailSender &s, const Variant &v) {
         s.get();
         auto obj = kw::script::toObject(v);
         auto *list = dynamic_cast<kw::script::ScriptStringList *>(obj.get());
         if (obj && !list)
             kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
         if (list == s.attachList.get())
             return;
         s.attachList->items = list ? list->items : QStringList();
         s.attachList->objects.clear();
     }},
    KW_STRING_PROP(AttachFile),
    {"Ini", "TCustomIniFile", [](essScriptEmailSender &s) { s.get(); return s.iniObject; },
     [](essScriptEmailSender &s, const Variant &v) {
         auto obj = kw::script::toObject(v);
         if (!obj) {
             s.get().SetIni(nullptr);
             s.iniObject = Variant::null();
             return;
         }
         auto *source = dynamic_cast<kw::script::ScriptIniSource *>(obj.get());
         if (!source)
             kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
         s.get().SetIni(&source->iniFile());
         s.iniObject = v;
     }},
    KW_STRING_PROP(SMTPHOST),
    KW_INT_PROP(SMTPPort),
    KW_INT_PROP(SMTPConnectionType),
    KW_STRING_PROP(SMTPUserName),
    KW_STRING_PROP(SMTPPassword),
    KW_STRING_PROP(SMTPAddress),
    KW_STRING_PROP(SMTPAddressName),
    {"RASNeedConnect", "Boolean", [](essScriptEmailSender &s) { return Variant(s.get().RASNeedConnect); },
     [](essScriptEmailSender &s, const Variant &v) { s.get().RASNeedConnect = kw::script::toBool(v); }},
    KW_STRING_PROP(RasConnectionName),
    {"RASConnected", "Boolean", [](essScriptEmailSender &s) { return Variant(s.get().RASConnected()); },
     [](essScriptEmailSender &s, const Variant &v) { s.get().SetRASConnected(kw::script::toBool(v)); }},
    {"Connected", "Boolean", [](essScriptEmailSender &s) { return Variant(s.get().Connected()); },
     [](essScriptEmailSender &s, const Variant &v) { s.get().SetConnected(kw::script::toBool(v)); }},
};

#undef KW_STRING_PROP
#undef KW_INT_PROP

const char *const essKMethods[] = {
    "Procedure SendMail",       "Procedure RASConnect(const EntryName='')",
    "Procedure RASDisconnect",  "Procedure IniSetMain",
    "Procedure Connect",        "Procedure Disconnect",
};

const essPropertyDef *essFindProperty(const QString &name)
{
    for (const essPropertyDef &p : essKProperties)
        if (name.compare(QLatin1String(p.name), Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

// Calls by upper-case name, as the engine hands them over.
Variant essCallMethod(kw::VariantObject *Instance, TfsClassVariable *ClassType, const QString &MethodName,
                   TfsMethodHelper &Caller)
{
    if (!Instance) {
        if (MethodName == QLatin1String("CREATE") && ClassType) {
            auto obj = std::make_shared<essScriptEmailSender>();
            kw::script::ObjectHandles::handleOf(obj);
            return Variant(std::shared_ptr<kw::VariantObject>(obj));
        }
        if (MethodName == QLatin1String("SENDMAIL")) {
            ::SendMail(Caller.asString(0), Caller.asString(1), Caller.asString(2), Caller.asString(3));
            return Variant();
        }
        return Variant();
    }
    essScriptEmailSender *s = essSelf(Instance);
    TEmailSender &sender = s->get();
    if (MethodName == QLatin1String("SENDMAIL")) {
        sender.AttachFileList = s->attachList->items;
        sender.SendMail();
    } else if (MethodName == QLatin1String("RASCONNECT")) {
        sender.RASConnect(Caller.ParamCount() > 0 ? Caller.asString(0) : QString());
    } else if (MethodName == QLatin1String("RASDISCONNECT")) {
        sender.RASDisconnect();
    } else if (MethodName == QLatin1String("CONNECT")) {
        sender.Connect();
    } else if (MethodName == QLatin1String("DISCONNECT")) {
        sender.Disconnect();
    } else if (MethodName == QLatin1String("INISETMAIN")) {
        sender.IniSetMain();
        s->iniObject = Variant::null();
    }
    return Variant();
}

class essTCallMethodEmailSender : public TfsRTTIModule
{
public:
    explicit essTCallMethodEmailSender(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        if (!AScript->FindClass(QString::fromLatin1(essKClassName))) {
            TfsClassVariable *cls = AScript->AddClass(QString::fromLatin1(essKClassName), QStringLiteral("TObject"));
            cls->AddConstructor(QStringLiteral("constructor Create"), &essCallMethod);
            for (const char *m : essKMethods)
                cls->AddMethod(QString::fromLatin1(m), TfsCallMethodNewEvent(&essCallMethod));
            for (const essPropertyDef &p : essKProperties)
                cls->AddProperty(
                    QString::fromLatin1(p.name), QString::fromLatin1(p.type),
                    [](kw::VariantObject *i, TfsClassVariable *, const QString &name) {
                        return essFindProperty(name)->get(*essSelf(i));
                    },
                    [](kw::VariantObject *i, TfsClassVariable *, const QString &name, const Variant &v) {
                        essFindProperty(name)->set(*essSelf(i), v);
                    });
        }
        if (AScript->Find(QStringLiteral("SendMail")).kind == TfsItem::None)
            AScript->AddMethod(QString::fromLatin1(essKSendMailDeclaration), TfsCallMethodNewEvent(&essCallMethod),
                               QString::fromLatin1(essKCategory), QString::fromUtf8(essKSendMailDescription));
    }
};

} // namespace

void InstallEmailSender()
{
    static std::once_flag once;
    std::call_once(once, [] {
        AddScriptModuleRegistration("TCallMethodEmailSender", nullptr);
        fsAddRTTIModule([](TfsScript *s) -> std::unique_ptr<TfsRTTIModule> {
            return std::make_unique<essTCallMethodEmailSender>(s);
        });
    });
}
