/*
 * Makes the command line and the program settings available to scripts. Each module does its
 * registration in its constructor, adding classes, functions and variables to the given script and
 * leaving an already known class or global name as it is. Command-line calls are converted to
 * QVariant, passed to TCallMethodAppParamStr and converted back. Settings calls skip that step and
 * act on the object AppIniFile() returns at that moment. The two factories at the end build the
 * modules.
 */
#include "app/AppScriptModules.h"

#include "app/AppParamStrUnit.h"
#include "app/tmIniUnit.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/ScriptValue.h"

#include <QRegularExpression>

namespace {

// Types without a case of their own are passed as text; an invalid QVariant becomes an empty
// kw::Variant.
kw::Variant fromQVariant(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool: return kw::Variant(v.toBool());
    case QMetaType::Int: return kw::Variant(v.toInt());
    case QMetaType::LongLong: return kw::Variant(v.toLongLong());
    case QMetaType::Double: return kw::Variant(v.toDouble());
    case QMetaType::QString: return kw::Variant(v.toString());
    default: return v.isValid() ? kw::Variant(v.toString()) : kw::Variant();
    }
}

// Empty parameters stay invalid instead of becoming 0 or "", since the dispatcher uses validity to
// apply the default index of MainScript. Ordinals are widened to 64 bits and narrowed again by the
// dispatcher's toInt; kinds not tested for here travel as text.
QVariantList toQVariants(TfsMethodHelper &h)
{
    QVariantList out;
    for (int i = 0; i < h.ParamCount(); ++i) {
        const kw::Variant &p = h.Params(i);
        if (p.isEmpty())
            out << QVariant();
        else if (p.isOrdinal())
            out << QVariant(qlonglong(p.toInt64()));
        else if (p.isBoolean())
            out << QVariant(p.toBool());
        else
            out << QVariant(kw::script::toStr(p));
    }
    return out;
}

// A command-line object handed to a script.
class ScriptAppParamStr : public kw::VariantObject
{
public:
    // Returns the same constant under which the module registers the class, so the two names
    // cannot drift apart. The params member is default-constructed, so each script object reads
    // the program's command line when it is created.
    QString className() const override { return QString::fromLatin1(TCallMethodAppParamStr::ClassName); }
    TAppParamStr params;
};

// Translates the declaration texts of TCallMethodAppParamStr into registrations, and holds the
// static handlers that the engine calls back. The handlers keep no state of their own: they work
// on the instance passed in.
class AppParamStrModule : public TfsRTTIModule
{
public:
    explicit AppParamStrModule(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        const QString category = QString::fromUtf8(TCallMethodAppParamStr::Category);
        for (const auto &[decl, description] : TCallMethodAppParamStr::FunctionDeclarations()) {
            // Takes the name out of the text: "function ParamCount :integer" loses its first word,
            // then everything from the next space, "(" or ":", leaving ParamCount.
            const QString name = decl.section(QLatin1Char(' '), 1).section(QRegularExpression(QStringLiteral("[ (:]")), 0, 0);
            // A function the script already knows under this name is kept, and ours is not added.
            if (AScript->Find(name).kind == TfsItem::None)
                AScript->AddMethod(decl, TfsCallMethodNewEvent(&AppParamStrModule::CallFunction), category, description);
        }
        const QString clsName = QString::fromLatin1(TCallMethodAppParamStr::ClassName);
        TfsClassVariable *cls = AScript->FindClass(clsName);
        if (!cls)
            cls = AScript->AddClass(clsName, QString::fromLatin1(TCallMethodAppParamStr::ParentName),
                                    [] { return std::make_shared<ScriptAppParamStr>(); });
        for (const QString &decl : TCallMethodAppParamStr::Declarations()) {
            if (decl.startsWith(QLatin1String("constructor"))) {
                cls->AddConstructor(decl, &AppParamStrModule::CallMethod);
            } else if (decl.startsWith(QLatin1String("property"))) {
                // Eight is the length of "property". From "property Count :integer" this leaves
                // "Count :integer", which the colon splits into the name Count and the type
                // integer.
                const QString rest = decl.mid(8).trimmed();
                const QString name = rest.section(QLatin1Char(':'), 0, 0).trimmed();
                const QString type = rest.section(QLatin1Char(':'), 1).trimmed();
                // Only a getter is passed along, as the dispatcher has no branch that assigns a
                // property.
                if (!cls->FindOwn(name))
                    cls->AddProperty(name, type, &AppParamStrModule::GetProp);
            } else {
                cls->AddMethod(decl, &AppParamStrModule::CallMethod);
            }
        }
    }

    // Serves the global functions only; a call that comes with a class gets an empty result.
    static kw::Variant CallFunction(kw::VariantObject *, TfsClassVariable *ClassType, const QString &MethodName,
                                    TfsMethodHelper &Caller)
    {
        if (ClassType)
            return kw::Variant();
        return fromQVariant(TCallMethodAppParamStr::CallFunction(MethodName, toQVariants(Caller)));
    }

    // CREATE is answered here, not by the dispatcher, which would return a raw pointer; scripts
    // need an object held by a shared_ptr. The comparison is case-sensitive and so relies on the
    // name arriving in capitals. Other calls need an Instance that casts to ScriptAppParamStr, or
    // the result is empty.
    static kw::Variant CallMethod(kw::VariantObject *Instance, TfsClassVariable *, const QString &MethodName,
                                  TfsMethodHelper &Caller)
    {
        if (MethodName == QLatin1String("CREATE")) {
            auto obj = std::make_shared<ScriptAppParamStr>();
            kw::script::ObjectHandles::handleOf(obj);
            return kw::Variant(std::shared_ptr<kw::VariantObject>(obj));
        }
        auto *self = fsCast<ScriptAppParamStr>(Instance);
        if (!self)
            return kw::Variant();
        return fromQVariant(TCallMethodAppParamStr::CallMethod(&self->params, MethodName, toQVariants(Caller)));
    }

    // Properties go through the same dispatcher as methods, with an empty parameter list.
    static kw::Variant GetProp(kw::VariantObject *Instance, TfsClassVariable *, const QString &PropName)
    {
        auto *self = fsCast<ScriptAppParamStr>(Instance);
        if (!self)
            return kw::Variant();
        return fromQVariant(TCallMethodAppParamStr::CallMethod(&self->params, PropName, {}));
    }
};

// The program settings object as scripts hold it: every call goes to the current
// settings object, so a script never keeps a settings object that was replaced.
class ScriptAppIni : public kw::VariantObject, public kw::script::ScriptIniSource
{
public:
    QString className() const override { return QStringLiteral("TMyIniFile"); }
    // Dereferences the current settings object on each call, so one must exist whenever a script
    // reaches this point. Callers should not keep the reference, as the object may be replaced.
    TCustomIniFile &iniFile() override { return *AppIniFile(); }
};

// The result of fsSelf is dropped: the script object carries no settings, and the reference
// returned comes from AppIniFile(), which must not be null here.
TMyIniFile &appIni(kw::VariantObject *Instance)
{
    fsSelf<ScriptAppIni>(Instance);
    return *AppIniFile();
}

using IniCall = std::function<kw::Variant(TMyIniFile &, TfsMethodHelper &)>;

// Adds one method unless the class already finds that name. The callback is captured by value
// because it has to outlive this call, and it receives the settings object looked up anew for each
// script call.
void iniMethod(TfsClassVariable *cls, const char *declaration, IniCall call)
{
    const QString decl = QString::fromLatin1(declaration);
    const QString name = decl.section(QLatin1Char(' '), 1).section(QRegularExpression(QStringLiteral("[ (:]")), 0, 0);
    if (cls->Find(name))
        return;
    cls->AddMethod(decl, TfsCallMethodNewEvent([call](kw::VariantObject *Instance, TfsClassVariable *, const QString &,
                                                      TfsMethodHelper &h) { return call(appIni(Instance), h); }));
}

// These overloads let one macro serve all settings: the getter's return type selects the
// conversion to a script value.
kw::Variant iniValue(bool v) { return kw::Variant(v); }
kw::Variant iniValue(int v) { return kw::Variant(qint32(v)); }
kw::Variant iniValue(const QString &v) { return kw::Variant(v); }
// Here the parameter type of the setter selects the overload, and with it the conversion from the
// script value. A setter taking some other type would not compile until an overload is added.
void setIni(TMyIniFile &ini, void (TMyIniFile::*set)(const bool &), const kw::Variant &v) { (ini.*set)(kw::script::toBool(v)); }
void setIni(TMyIniFile &ini, void (TMyIniFile::*set)(const int &), const kw::Variant &v) { (ini.*set)(int(kw::script::toInt(v))); }
void setIni(TMyIniFile &ini, void (TMyIniFile::*set)(const QString &), const kw::Variant &v) { (ini.*set)(kw::script::toStr(v)); }

// Registers the classes parent first, TCustomIniFile, TIniFile, TMyIniFile, because each AddClass
// call names its parent. Classes found in the script are reused and only extended. The general
// read and write methods go on the base class, the named settings on TMyIniFile.
void registerSettingsObject(TfsScript *AScript)
{
    TfsClassVariable *custom = AScript->FindClass(QStringLiteral("TCustomIniFile"));
    if (!custom)
        custom = AScript->AddClass(QStringLiteral("TCustomIniFile"), QStringLiteral("TObject"));
    iniMethod(custom, "function ReadString(const Section, Ident, Default: String): String",
              [](TMyIniFile &ini, TfsMethodHelper &h) { return kw::Variant(ini.ReadString(h.asString(0), h.asString(1), h.asString(2))); });
    // Procedures still have to return something to the engine, so they hand back an empty variant.
    iniMethod(custom, "procedure WriteString(const Section, Ident, Value: String)", [](TMyIniFile &ini, TfsMethodHelper &h) {
        ini.WriteString(h.asString(0), h.asString(1), h.asString(2));
        return kw::Variant();
    });
    iniMethod(custom, "function ReadInteger(const Section, Ident: String; Default: LongInt): LongInt",
              [](TMyIniFile &ini, TfsMethodHelper &h) {
                  // The default is narrowed to int on the way in and the result is fixed at 32
                  // bits on the way out.
                  return kw::Variant(qint32(ini.ReadInteger(h.asString(0), h.asString(1), int(h.asInt(2)))));
              });
    iniMethod(custom, "procedure WriteInteger(const Section, Ident: String; Value: LongInt)", [](TMyIniFile &ini, TfsMethodHelper &h) {
        ini.WriteInteger(h.asString(0), h.asString(1), int(h.asInt(2)));
        return kw::Variant();
    });
    iniMethod(custom, "function ReadBool(const Section, Ident: String; Default: Boolean): Boolean",
              [](TMyIniFile &ini, TfsMethodHelper &h) { return kw::Variant(ini.ReadBool(h.asString(0), h.asString(1), h.asBool(2))); });
    iniMethod(custom, "procedure WriteBool(const Section, Ident: String; Value: Boolean)", [](TMyIniFile &ini, TfsMethodHelper &h) {
        ini.WriteBool(h.asString(0), h.asString(1), h.asBool(2));
        return kw::Variant();
    });
    iniMethod(custom, "function SectionExists(const Section: String): Boolean",
              [](TMyIniFile &ini, TfsMethodHelper &h) { return kw::Variant(ini.SectionExists(h.asString(0))); });
    iniMethod(custom, "function ValueExists(const Section, Ident: String): Boolean",
              [](TMyIniFile &ini, TfsMethodHelper &h) { return kw::Variant(ini.ValueExists(h.asString(0), h.asString(1))); });
    iniMethod(custom, "procedure DeleteKey(const Section, Ident: String)", [](TMyIniFile &ini, TfsMethodHelper &h) {
        ini.DeleteKey(h.asString(0), h.asString(1));
        return kw::Variant();
    });

    // Adds no members; the class is only the link between the base class and TMyIniFile.
    if (!AScript->FindClass(QStringLiteral("TIniFile")))
        AScript->AddClass(QStringLiteral("TIniFile"), QStringLiteral("TCustomIniFile"));
    TfsClassVariable *my = AScript->FindClass(QStringLiteral("TMyIniFile"));
    if (!my)
        my = AScript->AddClass(QStringLiteral("TMyIniFile"), QStringLiteral("TIniFile"));
#define TM_INI_SCRIPT_TYPE_B "Boolean"
#define TM_INI_SCRIPT_TYPE_I "Integer"
#define TM_INI_SCRIPT_TYPE_S "String"
#define TM_INI_SCRIPT_TYPE_C "Integer"
// Expands to one property per key: the key name P serves as property name, as getter P() and as
// setter SetP. The arguments S, K and D are not used in this expansion.
#define TM_INI_SCRIPT_PROP(T, P, S, K, D)                                                                          \
    if (!my->FindOwn(QStringLiteral(#P)))                                                                          \
        my->AddProperty(                                                                                           \
            QStringLiteral(#P), QStringLiteral(TM_INI_SCRIPT_TYPE_##T),                                            \
            [](kw::VariantObject *i, TfsClassVariable *, const QString &) { return iniValue(appIni(i).P()); },      \
            [](kw::VariantObject *i, TfsClassVariable *, const QString &, const kw::Variant &v) {                 \
                setIni(appIni(i), &TMyIniFile::Set##P, v);                                                         \
            });
    // A key added to this list becomes a script property without further work, provided its getter
    // and setter fit the iniValue and setIni overloads.
    TM_INI_KEYS(TM_INI_SCRIPT_PROP)
#undef TM_INI_SCRIPT_PROP
#undef TM_INI_SCRIPT_TYPE_B
#undef TM_INI_SCRIPT_TYPE_I
#undef TM_INI_SCRIPT_TYPE_S
#undef TM_INI_SCRIPT_TYPE_C
    if (!my->FindOwn(QStringLiteral("SMTPConnectRAS")))
        my->AddProperty(
            QStringLiteral("SMTPConnectRAS"), QStringLiteral("Boolean"),
            [](kw::VariantObject *i, TfsClassVariable *, const QString &) { return kw::Variant(appIni(i).SMTPConnectRAS()); },
            [](kw::VariantObject *i, TfsClassVariable *, const QString &, const kw::Variant &v) {
                appIni(i).SetSMTPConnectRAS(kw::script::toBool(v));
            });
    // Like SMTPConnectRAS above, this property is written out by hand and converts its value
    // directly instead of going through setIni.
    if (!my->FindOwn(QStringLiteral("SMTPConnectName")))
        my->AddProperty(
            QStringLiteral("SMTPConnectName"), QStringLiteral("String"),
            [](kw::VariantObject *i, TfsClassVariable *, const QString &) { return kw::Variant(appIni(i).SMTPConnectName()); },
            [](kw::VariantObject *i, TfsClassVariable *, const QString &, const kw::Variant &v) {
                appIni(i).SetSMTPConnectName(kw::script::toStr(v));
            });

    if (AScript->Find(QStringLiteral("AppIniFile")).kind == TfsItem::None) {
        // One wrapper is made per registration and captured by the function, so repeated
        // AppIniFile calls in a script return the same object. It stays usable after the settings
        // are replaced, because it stores none of them.
        auto obj = std::make_shared<ScriptAppIni>();
        kw::script::ObjectHandles::handleOf(obj);
        AScript->AddMethod(QStringLiteral("function AppIniFile: TMyIniFile"),
                           TfsCallMethodNewEvent([obj](kw::VariantObject *, TfsClassVariable *, const QString &,
                                                       TfsMethodHelper &) {
                               return kw::Variant(std::shared_ptr<kw::VariantObject>(obj));
                           }),
                           QStringLiteral("ctOther"), QStringLiteral("Настройки программы"));
    }
}

// Offers the settings in two ways: as the live object behind AppIniFile, and as plain variables.
class IniModule : public TfsRTTIModule
{
public:
    explicit IniModule(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        registerSettingsObject(AScript);
        // Variables get the value converted at this moment and do not follow later changes to the
        // settings; a script that needs the current value has to read it through AppIniFile.
        for (const TInicallmethodclass::Variable &v : TInicallmethodclass::Variables()) {
            // the settings object itself reaches scripts once its class is registered
            if (v.Value.typeId() == QMetaType::VoidStar)
                continue;
            // A name the script already knows keeps its meaning and value.
            if (AScript->Find(v.Name).kind == TfsItem::None)
                AScript->AddVariable(v.Name, v.TypeName, fromQVariant(v.Value));
        }
    }
};

} // namespace

// Its address is what the command-line unit passes to fsAddRTTIModule, so the signature has to
// stay as it is. The script has been extended by the time the module is returned.
std::unique_ptr<TfsRTTIModule> CreateAppParamStrScriptModule(TfsScript *AScript)
{
    return std::make_unique<AppParamStrModule>(AScript);
}

// As above, the constructor does all the work. AScript is used without a check and must not be
// null.
std::unique_ptr<TfsRTTIModule> CreateIniScriptModule(TfsScript *AScript)
{
    return std::make_unique<IniModule>(AScript);
}
