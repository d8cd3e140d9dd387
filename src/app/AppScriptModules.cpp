#include "app/AppScriptModules.h"

#include "app/AppParamStrUnit.h"
#include "app/tmIniUnit.h"
#include "platform/script/ScriptObjects.h"

#include <QRegularExpression>

namespace {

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
    QString className() const override { return QString::fromLatin1(TCallMethodAppParamStr::ClassName); }
    TAppParamStr params;
};

class AppParamStrModule : public TfsRTTIModule
{
public:
    explicit AppParamStrModule(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        const QString category = QString::fromUtf8(TCallMethodAppParamStr::Category);
        for (const auto &[decl, description] : TCallMethodAppParamStr::FunctionDeclarations()) {
            const QString name = decl.section(QLatin1Char(' '), 1).section(QRegularExpression(QStringLiteral("[ (:]")), 0, 0);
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
                const QString rest = decl.mid(8).trimmed();
                const QString name = rest.section(QLatin1Char(':'), 0, 0).trimmed();
                const QString type = rest.section(QLatin1Char(':'), 1).trimmed();
                if (!cls->FindOwn(name))
                    cls->AddProperty(name, type, &AppParamStrModule::GetProp);
            } else {
                cls->AddMethod(decl, &AppParamStrModule::CallMethod);
            }
        }
    }

    static kw::Variant CallFunction(kw::VariantObject *, TfsClassVariable *ClassType, const QString &MethodName,
                                    TfsMethodHelper &Caller)
    {
        if (ClassType)
            return kw::Variant();
        return fromQVariant(TCallMethodAppParamStr::CallFunction(MethodName, toQVariants(Caller)));
    }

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

    static kw::Variant GetProp(kw::VariantObject *Instance, TfsClassVariable *, const QString &PropName)
    {
        auto *self = fsCast<ScriptAppParamStr>(Instance);
        if (!self)
            return kw::Variant();
        return fromQVariant(TCallMethodAppParamStr::CallMethod(&self->params, PropName, {}));
    }
};

class IniModule : public TfsRTTIModule
{
public:
    explicit IniModule(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        for (const TInicallmethodclass::Variable &v : TInicallmethodclass::Variables()) {
            // the settings object itself reaches scripts once its class is registered
            if (v.Value.typeId() == QMetaType::VoidStar)
                continue;
            if (AScript->Find(v.Name).kind == TfsItem::None)
                AScript->AddVariable(v.Name, v.TypeName, fromQVariant(v.Value));
        }
    }
};

} // namespace

std::unique_ptr<TfsRTTIModule> CreateAppParamStrScriptModule(TfsScript *AScript)
{
    return std::make_unique<AppParamStrModule>(AScript);
}

std::unique_ptr<TfsRTTIModule> CreateIniScriptModule(TfsScript *AScript)
{
    return std::make_unique<IniModule>(AScript);
}
