// The report manager for scripts (module "TCallMethodRepoManager"): the class
// TRepoManager with its members and events, the enumerations it uses, and the
// functions ShowPreviewForm and SaveFRXReport.

#include "reports/RepoManagerScript.h"

#include "app/RepoManagerUnit.h"
#include "core/LogFileUnit.h"
#include "platform/rtl/Exception.h"
#include "platform/script/DataSetClasses.h"
#include "platform/script/ScriptFormsModule.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/ScriptValue.h"
#include "platform/script/SystemLibrary.h"
#include "platform/script/fsScript.h"
#include "reports/PreviewUnit.h"

#include <mutex>

using kw::Variant;
using kw::script::ScriptStringList;

namespace {

const QString kCategory = QStringLiteral("Reports(Dovral)");

TSaveFRXReportFunc &saveFunc()
{
    static TSaveFRXReportFunc f;
    return f;
}

// The script's manager. VarList is the script's own list (a script adds lines
// to it); it reaches the manager before every run and comes back after every
// event, so both sides see the same lines.
class ScriptRepoManager : public kw::script::ScriptComponent, public TfsNotifySource
{
public:
    ScriptRepoManager()
        : ScriptComponent(QStringLiteral("TRepoManager")), manager(std::make_unique<TRepoManager>()),
          vars(std::make_shared<ScriptStringList>(QStringLiteral("TStrings")))
    {
    }

    void push() { manager->VarList = vars->items; }
    void pull() { vars->items = manager->VarList; }

    void setNotifyHandler(const QString &eventName, std::function<void(kw::VariantObject *)> handler) override
    {
        TRepoManager::TNotifyEvent event;
        if (handler)
            event = [this, handler](QObject *) {
                pull();
                handler(this);
                push();
            };
        if (eventName.compare(QLatin1String("OnNeedData"), Qt::CaseInsensitive) == 0)
            manager->OnNeedData = event;
        else if (eventName.compare(QLatin1String("AfterReport"), Qt::CaseInsensitive) == 0)
            manager->AfterReport = event;
        else if (eventName.compare(QLatin1String("AfterPrint"), Qt::CaseInsensitive) == 0)
            manager->AfterPrint = event;
    }

    std::unique_ptr<TRepoManager> manager;
    std::shared_ptr<ScriptStringList> vars;
    Variant dataSet;
    Variant subDataSet;
};

// Engine errors reach the script as its exception message.
template <class F>
Variant guard(F &&f)
{
    try {
        return f();
    } catch (const kw::script::ScriptError &) {
        throw;
    } catch (const kw::Exception &e) {
        kw::script::raiseError(e.message());
    }
    return Variant();
}

Variant callMethod(kw::VariantObject *Instance, TfsClassVariable *ClassType, const QString &MethodName,
                   TfsMethodHelper &Caller)
{
    const QString name = MethodName.toUpper();
    if (name == QLatin1String("SHOWPREVIEWFORM"))
        return guard([&] {
            ShowPreviewForm(Caller.asString(0));
            return Variant();
        });
    if (name == QLatin1String("SAVEFRXREPORT")) {
        const std::shared_ptr<kw::VariantObject> report = kw::script::toObject(Caller.Params(0));
        const QString file = Caller.ParamCount() > 1 ? Caller.asString(1) : QString();
        return guard([&] { return Variant(saveFunc() ? saveFunc()(report.get(), file) : QString()); });
    }
    if (!Instance) {
        if (name == QLatin1String("CREATE") && ClassType) {
            auto obj = std::make_shared<ScriptRepoManager>();
            kw::script::ObjectHandles::handleOf(obj);
            return Variant(std::shared_ptr<kw::VariantObject>(obj));
        }
        return Variant();
    }
    auto *s = dynamic_cast<ScriptRepoManager *>(Instance);
    if (!s)
        return Variant();
    TRepoManager &m = *s->manager;
    if (name == QLatin1String("EXECUTE")) {
        const int mode = Caller.ParamCount() > 0 && !kw::script::isEmptyOrNull(Caller.Params(0)) ? int(Caller.asInt(0)) : 0;
        return guard([&] {
            s->push();
            m.Execute(mode);
            s->pull();
            return Variant();
        });
    }
    if (name == QLatin1String("SETVARIABLE")) {
        s->push();
        m.SetVariable(Caller.asString(0), Caller.Params(1));
        s->pull();
        return Variant();
    }
    if (name == QLatin1String("MANAGERFORM")) {
        QWidget *form = m.ManagerForm();
        return form ? Variant(std::shared_ptr<kw::VariantObject>(
                          kw::script::ScriptControl::borrow(QStringLiteral("TForm"), form)))
                    : Variant();
    }
    if (name == QLatin1String("GETREPORTFILENAME")) {
        auto given = [&](int i) { return i < Caller.ParamCount() && !kw::script::isEmptyOrNull(Caller.Params(i)); };
        const int type = int(Caller.asInt(0));
        if (type < 0 || type > int(TReportTypes::rtQRTMPL))
            kw::script::raiseError(QStringLiteral("Неизвестный тип отчета"));
        return guard([&] {
            return Variant(m.GetReportFileName(TReportTypes(type), given(1) ? Caller.asString(1) : QString(),
                                               given(2) ? kw::script::toBool(Caller.Params(2)) : true,
                                               given(3) ? kw::script::toBool(Caller.Params(3)) : false));
        });
    }
    return Variant();
}

Variant getProp(kw::VariantObject *Instance, TfsClassVariable *, const QString &Name)
{
    auto *s = dynamic_cast<ScriptRepoManager *>(Instance);
    if (!s)
        return Variant();
    const TRepoManager &m = *s->manager;
    const QString n = Name.toUpper();
    if (n == QLatin1String("ADVANCEDNAME"))
        return Variant(m.AdvancedName);
    if (n == QLatin1String("EXPORTFILENAME"))
        return Variant(m.ExportFileName);
    if (n == QLatin1String("GROUPNAME"))
        return Variant(m.GroupName);
    if (n == QLatin1String("CURRENTREPORTNAME"))
        return Variant(m.CurrentReportName);
    if (n == QLatin1String("CURRENTREPORTTYPE"))
        return Variant(qint32(m.CurrentReportType));
    if (n == QLatin1String("PREVIEWFORMSTYLE"))
        return Variant(qint32(m.PreviewFormStyle));
    if (n == QLatin1String("DATASET"))
        return s->dataSet;
    if (n == QLatin1String("SUBDATASET"))
        return s->subDataSet;
    if (n == QLatin1String("VARLIST"))
        return Variant(std::shared_ptr<kw::VariantObject>(s->vars));
    if (n == QLatin1String("QRFORMCLASS"))
        return Variant(qint32(m.QRFormClass));
    return Variant();
}

void setProp(kw::VariantObject *Instance, TfsClassVariable *, const QString &Name, const Variant &Value)
{
    auto *s = dynamic_cast<ScriptRepoManager *>(Instance);
    if (!s)
        return;
    TRepoManager &m = *s->manager;
    const QString n = Name.toUpper();
    if (n == QLatin1String("ADVANCEDNAME"))
        m.AdvancedName = kw::script::toStr(Value);
    else if (n == QLatin1String("EXPORTFILENAME"))
        m.ExportFileName = kw::script::toStr(Value);
    else if (n == QLatin1String("GROUPNAME"))
        m.GroupName = kw::script::toStr(Value);
    else if (n == QLatin1String("CURRENTREPORTNAME"))
        m.CurrentReportName = kw::script::toStr(Value);
    else if (n == QLatin1String("CURRENTREPORTTYPE")) {
        const qint64 v = kw::script::toInt(Value);
        m.CurrentReportType = v >= 0 && v <= qint64(TReportTypes::rtXLS) ? TReportTypes(v) : TReportTypes::rtNone;
    } else if (n == QLatin1String("PREVIEWFORMSTYLE")) {
        const qint64 v = kw::script::toInt(Value);
        m.PreviewFormStyle = v >= 0 && v <= qint64(TFormStyle::fsStayOnTop) ? TFormStyle(v) : TFormStyle::fsNormal;
    } else if (n == QLatin1String("DATASET")) {
        m.DataSet = kw::script::dataSetOf(Value);
        s->dataSet = m.DataSet ? Value : Variant();
    } else if (n == QLatin1String("SUBDATASET")) {
        m.SubDataSet = kw::script::dataSetOf(Value);
        s->subDataSet = m.SubDataSet ? Value : Variant();
    } else if (n == QLatin1String("VARLIST")) {
        // Writing copies the given list.
        auto *list = dynamic_cast<ScriptStringList *>(kw::script::toObject(Value).get());
        s->vars->items = list ? list->items : QStringList();
        s->push();
    } else if (n == QLatin1String("QRFORMCLASS")) {
        const qint64 id = kw::script::toInt(Value);
        if (id != 0 && TRepoManager::QRFormClassName(int(id)).isEmpty())
            kw::script::raiseError(QStringLiteral("Неизвестный класс макета: %1").arg(id));
        m.QRFormClass = int(id);
    }
}

class TCallMethodRepoManager : public TfsRTTIModule
{
public:
    explicit TCallMethodRepoManager(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        if (AScript->Find(QStringLiteral("TFormStyle")).kind == TfsItem::None)
            AScript->AddEnum(QStringLiteral("TFormStyle"), QStringLiteral("fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop"));
        if (AScript->Find(QStringLiteral("TReportTypes")).kind == TfsItem::None)
            AScript->AddEnum(QStringLiteral("TReportTypes"), QStringLiteral("rtNone,rtQR,rtFR,rtXLS"));
        if (!AScript->FindClass(QStringLiteral("TfrxReport")))
            AScript->AddClass(QStringLiteral("TfrxReport"), QStringLiteral("TComponent"));
        if (!AScript->FindClass(QStringLiteral("TRepoManager"))) {
            TfsClassVariable *cls = AScript->AddClass(QStringLiteral("TRepoManager"), QStringLiteral("TComponent"));
            cls->AddConstructor(QStringLiteral("Constructor Create(AOwner: TComponent)"), &callMethod);
            cls->AddMethod(QStringLiteral("Procedure Execute( pRepoButton: integer = 0 {0 - диалог,1-печать,2-на "
                                          "экран,3-редактор,4-Отмена,5-Экспорт в ExportFilename} )"),
                           TfsCallMethodNewEvent(&callMethod));
            cls->AddMethod(QStringLiteral("procedure SetVariable(pName :string; pValue :Variant)"),
                           TfsCallMethodNewEvent(&callMethod));
            cls->AddMethod(QStringLiteral("Function ManagerForm: TForm"), TfsCallMethodNewEvent(&callMethod));
            cls->AddMethod(QStringLiteral("function GetReportFileName(ReportType :TREportTypes;const CurrName "
                                          ":string=''; WithPaths :boolean = true; DBFile :boolean = false) :string"),
                           TfsCallMethodNewEvent(&callMethod));
            const QList<QPair<const char *, const char *>> props{
                {"AdvancedName", "String"},   {"ExportFileName", "String"},   {"GroupName", "String"},
                {"CurrentReportName", "String"}, {"CurrentReportType", "TReportTypes"},
                {"PreviewFormStyle", "TFormStyle"}, {"DataSet", "TDataset"}, {"SubDataSet", "TDataset"},
                {"VarList", "TStrings"},      {"QRFormClass", "Variant"}};
            for (const auto &[name, type] : props)
                cls->AddProperty(QString::fromLatin1(name), QString::fromLatin1(type), &getProp, &setProp);
            for (const char *event : {"OnNeedData", "AfterReport", "AfterPrint"})
                cls->AddEvent(QString::fromLatin1(event), TfsNotifyEvent::adapter(QString::fromLatin1(event)));
            AScript->registerType<ScriptRepoManager>(cls);
        }
        if (AScript->Find(QStringLiteral("ShowPreviewForm")).kind == TfsItem::None)
            AScript->AddMethod(QStringLiteral("procedure ShowPreviewForm(FileName :string)"),
                               TfsCallMethodNewEvent(&callMethod), kCategory,
                               QStringLiteral("Показать предварительный просмотр готовой печ.формы"));
        if (AScript->Find(QStringLiteral("SaveFRXReport")).kind == TfsItem::None)
            AScript->AddMethod(QStringLiteral("function SaveFRXReport(const Report :TfrxReport; const FileName "
                                              ":string='' ) :string"),
                               TfsCallMethodNewEvent(&callMethod), kCategory,
                               QStringLiteral("Сохранить готовый отчет в файле fp3"));
    }
};

}  // namespace

void SetSaveFRXReportFunc(TSaveFRXReportFunc Func)
{
    saveFunc() = std::move(Func);
}

void InstallRepoManagerScripts()
{
    static std::once_flag once;
    std::call_once(once, [] {
        AddScriptModuleRegistration("TCallMethodRepoManager", nullptr);
        fsAddRTTIModule([](TfsScript *s) -> std::unique_ptr<TfsRTTIModule> {
            return std::make_unique<TCallMethodRepoManager>(s);
        });
    });
}
