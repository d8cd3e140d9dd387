// The script adapter of the goods cards loader: the class TCardsLoader as scripts create
// and drive it. Deletion is not published: a script's load always removes the cards that
// no longer come.

#include "documents/LoaderScripts.h"

#include "documents/LoaderScriptSupport.h"
#include "documents/cardsLoaderUnit.h"


namespace {

using TLoaderT = TCardsLoader;
using loaderscript::TProperty;

// Ties the name a script uses, on the left, to the loader's member, on the right; the two
// spellings may differ, as in Field_Name_GOODS and Field_Name_Goods. WithDelete has no entry, so a
// script cannot switch the removal of cards through this table. The four counters stay at 0 after
// a load that raised, as LoadFromDataset publishes them after its commit.
const TProperty<TCardsLoader> kProperties[] = {
    KW_LOADER_STRING("Field_Name_GOODS", Field_Name_Goods),
    KW_LOADER_STRING("Field_Name_Producer", Field_Name_producer),
    KW_LOADER_STRING("Field_Name_Country", Field_Name_country),
    KW_LOADER_STRING("Field_Name_Certif", Field_Name_Certif),
    KW_LOADER_STRING("Field_Name_Analize", Field_Name_Analize),
    KW_LOADER_STRING("Field_Price", Field_Price),
    KW_LOADER_STRING("Field_Price_first", Field_Price_first),
    KW_LOADER_STRING("Field_nds", Field_NDS),
    KW_LOADER_STRING("Field_srok", Field_Srok),
    KW_LOADER_STRING("Field_Em", Field_EM),
    KW_LOADER_STRING("Field_Ed", Field_ED),
    KW_LOADER_STRING("Field_Quantity", Field_Quantity),
    KW_LOADER_STRING("Field_Code_GOODS", Field_Code_Goods),
    KW_LOADER_STRING("Field_Code_Producer", Field_Code_Producer),
    KW_LOADER_STRING("Field_Code_Country", Field_Code_country),
    KW_LOADER_STRING("Field_Code_Certif", Field_Code_Certif),
    KW_LOADER_STRING("Field_Code_Analize", Field_Code_Analize),
    KW_LOADER_BOOL("Goods_Join_With_Producer", Goods_join_with_PRoducer),
    KW_LOADER_BOOL("ShowWait", ShowWait),
    KW_LOADER_STRING("WaitText", WaitText),
    KW_LOADER_BOOL("RefreshCaches", RefreshCaches),
    KW_LOADER_STRING("Field_ID_Extern", Field_ID_EXTERN),
    KW_LOADER_STRING("Field_Card", Field_Card),
    KW_LOADER_STRING("Field_Name_Org", Field_Name_org),
    KW_LOADER_STRING("Field_Number_Doc", Field_Number_doc),
    KW_LOADER_STRING("Field_Factura_doc", Field_Factura_Doc),
    KW_LOADER_STRING("Field_Date_doc", Field_Date_Doc),
    KW_LOADER_STRING("Field_Barcode", Field_BarCode),
    KW_LOADER_STRING("Field_Seria", Field_Seria),
    KW_LOADER_STRING("Field_Certif", Field_Certif),
    KW_LOADER_STRING("Field_Analize", Field_Analize),
    KW_LOADER_STRING("Field_Date_Certif", Field_Date_Certif),
    KW_LOADER_STRING("Field_Date_Analize", Field_date_analize),
    KW_LOADER_STRING("Field_RegN", Field_regn),
    KW_LOADER_STRING("Field_Tamog", Field_Tamog),
    KW_LOADER_STRING("Field_MaxProcent", Field_MaxProcent),
    KW_LOADER_STRING("Field_Passport", Field_Passport),
    KW_LOADER_STRING("Field_DatePassport", Field_DAte_PassPort),
    KW_LOADER_STRING("Field_FSort", Field_FSort),
    KW_LOADER_STRING("Field_GOST", Field_Gost),
    KW_LOADER_STRING("Field_Srok_Certif", Field_Srok_Certif),
    KW_LOADER_STRING("Field_Storage", Field_Storage),
    KW_LOADER_STRING("Field_Doc_Reason", Field_Doc_Reason),
    KW_LOADER_COUNTER("RecordsDeleted", RecordsDeleted),
    KW_LOADER_COUNTER("RecordsInserted", RecordsInserted),
    KW_LOADER_COUNTER("RecordsUpdated", RecordsUpdated),
    KW_LOADER_COUNTER("RecordsMissed", RecordsMissed),
};

// Used both to register the class and to create its objects, so that the two cannot drift apart.
const QString kClassName = QStringLiteral("TCardsLoader");

// Answers every method call of the class from its name: CREATE makes a loader, the other names
// work on the one held by Instance.
kw::Variant callMethod(kw::VariantObject *Instance, TfsClassVariable *, const QString &MethodName,
                       TfsMethodHelper &Caller)
{
    // The comparisons below are with upper-case literals, so a script may write a name in any
    // case; a new literal must be in upper case too.
    const QString upper = MethodName.toUpper();
    // Has to come before Self, since a constructor call has no loader to take from Instance yet.
    if (upper == QLatin1String("CREATE"))
        return loaderscript::Create<TCardsLoader>(kClassName);
    TCardsLoader &loader = loaderscript::Self<TCardsLoader>(Instance);
    // The dialog belongs to this loader's own methods; any other name goes on, already in upper
    // case, to the shared front ends.
    if (upper == QLatin1String("LOADFROMDIALOG"))
        loader.LoadFromDialog();
    else
        loaderscript::CallFrontEnd(loader, upper, Caller);
    // Methods give the script an empty value; a result is returned by CREATE alone.
    return kw::Variant();
}

// Keeps no state of its own: its whole work is the registration in the constructor.
class Tcallmethodclass : public TfsRTTIModule
{
public:
    explicit Tcallmethodclass(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        // The method header given here and the literal in callMethod belong together: a further
        // method needs a header in this list and a branch there.
        loaderscript::RegisterLoaderClass(AScript, kClassName, kProperties,
                                          {QStringLiteral("procedure LoadFromDialog")},
                                          TfsCallMethodNewEvent(&callMethod));
    }
};

}  // namespace

// The one way into this file from outside, as the rest stands in an unnamed namespace; the module
// is not added until this is called.
void InstallCardsLoaderScript()
{
    loaderscript::AddModuleOnce<Tcallmethodclass>();
}
