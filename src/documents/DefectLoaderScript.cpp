// The script adapter of the defect loader: the class TDefectLoader as scripts create and
// drive it.

#include "documents/LoaderScripts.h"

#include "documents/DefectLoaderUnit.h"
#include "documents/LoaderScriptSupport.h"


namespace {

using TLoaderT = TDefectLoader;
using loaderscript::TProperty;

// Each entry pairs the name a script uses with the loader member behind it, and the two spellings
// differ: a script's Field_Name_GOODS reaches Field_Name_Goods. The quoted names are the interface
// that scripts are written against, so a member can be renamed here without touching scripts, but
// a quoted name cannot.
const TProperty<TDefectLoader> kProperties[] = {
    KW_LOADER_STRING("Field_Name_GOODS", Field_Name_Goods),
    KW_LOADER_STRING("Field_Name_Producer", Field_Name_producer),
    KW_LOADER_STRING("Field_Code_GOODS", Field_CODE_Goods),
    KW_LOADER_STRING("Field_Code_Producer", Field_Code_Producer),
    KW_LOADER_STRING("Field_Code_COUNTRY", field_code_country),
    KW_LOADER_STRING("Field_NAME_COUNTRY", Field_name_country),
    KW_LOADER_STRING("Field_Balance", Field_Balance),
    KW_LOADER_STRING("Field_Demand", Field_Demand),
    KW_LOADER_STRING("Field_Sales_Rate", Field_Sales_Rate),
    KW_LOADER_STRING("Field_Avg_Price", Field_avg_price),
    KW_LOADER_STRING("Field_Min_Balance", Field_min_balance),
    KW_LOADER_BOOL("Goods_Join_With_Producer", Goods_join_with_PRoducer),
    KW_LOADER_BOOL("ShowWait", ShowWait),
    KW_LOADER_STRING("WaitText", WaitText),
    KW_LOADER_BOOL("RefreshCaches", RefreshCaches),
    KW_LOADER_BOOL("WithDelete", WithDelete),
    KW_LOADER_BOOL("ClearBeforeLoad", ClearBeforeLoad),
    // Published for scripts written against it; the defect list keeps no document date.
    {"Field_Date_doc", "string", [](TDefectLoader &) { return kw::Variant(); },
     [](TDefectLoader &, const kw::Variant &) {}},
    KW_LOADER_COUNTER("RecordsDeleted", RecordsDeleted),
    KW_LOADER_COUNTER("RecordsInserted", RecordsInserted),
    KW_LOADER_COUNTER("RecordsUpdated", RecordsUpdated),
};

// Used both to register the class and to create its instances, so the two stay in step.
const QString kClassName = QStringLiteral("TDefectLoader");

// Runs a script's method call on the loader. The name is upper-cased first, so scripts may write
// it in any case, and the names compared here must be in capitals.
kw::Variant callMethod(kw::VariantObject *Instance, TfsClassVariable *, const QString &MethodName,
                       TfsMethodHelper &Caller)
{
    const QString upper = MethodName.toUpper();
    // Handled before Self, because a constructor call has no loader instance to unwrap yet.
    if (upper == QLatin1String("CREATE"))
        return loaderscript::Create<TDefectLoader>(kClassName);
    TDefectLoader &loader = loaderscript::Self<TDefectLoader>(Instance);
    if (upper == QLatin1String("LOADFROMDIALOG"))
        loader.LoadFromDialog();
    else
        loaderscript::CallFrontEnd(loader, upper, Caller);
    // Every method except Create is a procedure for the script, so the result is an empty Variant.
    return kw::Variant();
}

class Tcallmethodclass : public TfsRTTIModule
{
public:
    explicit Tcallmethodclass(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        // LoadFromDialog is declared here because it is this loader's own method; callMethod tests
        // for it by name and passes every other name on to CallFrontEnd.
        loaderscript::RegisterLoaderClass(AScript, kClassName, kProperties,
                                          {QStringLiteral("procedure LoadFromDialog")},
                                          TfsCallMethodNewEvent(&callMethod));
    }
};

}  // namespace

void InstallDefectLoaderScript()
{
    loaderscript::AddModuleOnce<Tcallmethodclass>();
}
