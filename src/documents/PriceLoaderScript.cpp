// The script adapter of the price loader: the class TPriceLoader as scripts create and
// drive it.

#include "documents/LoaderScripts.h"

#include "documents/LoaderScriptSupport.h"
#include "documents/PriceLoaderUnit.h"


namespace {

using TLoaderT = TPriceLoader;
using loaderscript::TProperty;

// Each entry gives the script name, the script type, a getter and a setter. ID_Price, Field_Price,
// Field_Price_rtl and Field_Quantity belong to the list that CurrentPrice selects, so a script
// sets CurrentPrice before them. Setting CurrentPrice to 2 while PricesCount is 1 grows the loader
// to three lists, numbered 0 to 2. A completed load leaves CurrentPrice at the last list, so a
// script that reuses the loader must select again.
const TProperty<TPriceLoader> kProperties[] = {
    {"ID_Price", "double", [](TPriceLoader &L) { return kw::Variant(qint64(L.ID_Price())); },
     [](TPriceLoader &L, const kw::Variant &V) { L.SetID_Price(kw::script::toInt(V)); }},
    KW_LOADER_STRING("Field_Name_GOODS", Field_Name_Goods),
    KW_LOADER_STRING("Field_Name_Producer", Field_Name_producer),
    KW_LOADER_STRING("Field_Name_Country", Field_Name_country),
    {"Field_Price", "string", [](TPriceLoader &L) { return kw::Variant(L.Field_Price()); },
     [](TPriceLoader &L, const kw::Variant &V) { L.SetField_Price(kw::script::toStr(V)); }},
    KW_LOADER_STRING("Field_Price_first", Field_Price_first),
    KW_LOADER_STRING("Field_Price_nds", Field_NDS),
    KW_LOADER_STRING("Field_shelf_life", Field_SHELF_LIFE),
    KW_LOADER_STRING("Field_Code", Field_Code),
    KW_LOADER_STRING("Field_Code_GOODS", Field_Code_Goods),
    KW_LOADER_STRING("Field_Code_Producer", Field_Code_Producer),
    KW_LOADER_STRING("Field_Code_Country", Field_Code_country),
    KW_LOADER_STRING("Field_Em", Field_EM),
    KW_LOADER_STRING("Field_Ed", Field_ED),
    {"Field_Quantity", "string", [](TPriceLoader &L) { return kw::Variant(L.Field_Quantity()); },
     [](TPriceLoader &L, const kw::Variant &V) { L.SetField_Quantity(kw::script::toStr(V)); }},
    {"ExternalFilePath", "string", [](TPriceLoader &L) { return kw::Variant(L.ExternalFilePath()); },
     [](TPriceLoader &L, const kw::Variant &V) { L.SetExternalFilePath(kw::script::toStr(V)); }},
    KW_LOADER_STRING("Field_ex_rate", Field_Ex_Rate),
    KW_LOADER_STRING("Field_id_valuta", Field_ID_VAluta),
    KW_LOADER_STRING("Field_min_amount", Field_MIN_AMOUNT),
    {"Field_Price_rtl", "string", [](TPriceLoader &L) { return kw::Variant(L.Field_Price_RTL()); },
     [](TPriceLoader &L, const kw::Variant &V) { L.SetField_Price_RTL(kw::script::toStr(V)); }},
    KW_LOADER_BOOL("Goods_Join_With_Producer", Goods_join_with_PRoducer),
    KW_LOADER_BOOL("ShowWait", ShowWait),
    KW_LOADER_STRING("WaitText", WaitText),
    KW_LOADER_BOOL("RefreshCaches", RefreshCaches),
    {"PricesCount", "integer", [](TPriceLoader &L) { return kw::Variant(L.PricesCount()); },
     [](TPriceLoader &L, const kw::Variant &V) { L.SetPricesCount(int(kw::script::toInt(V))); }},
    {"CurrentPrice", "integer", [](TPriceLoader &L) { return kw::Variant(L.CurrentPrice()); },
     [](TPriceLoader &L, const kw::Variant &V) { L.SetCurrentPrice(int(kw::script::toInt(V))); }},
};

// Registration and the CREATE branch share this constant, so the class a script names and the
// object it gets cannot drift apart.
const QString kClassName = QStringLiteral("TPriceLoader");

// The elements of an array argument (anything else gives none).
QList<kw::Variant> arrayItems(const TfsMethodHelper &h, int i)
{
    QList<kw::Variant> out;
    // A missing argument counts as an empty array; FindPrice then has nothing to compare and
    // returns 0 without a query.
    if (i >= h.ParamCount() || !h.Params(i).isArray())
        return out;
    const kw::VarArray &a = h.Params(i).array();
    // The bounds are the array's own: one declared 1..3 is read at 1, 2, 3 and lands in the list
    // at 0, 1, 2.
    for (int k = a.lowBound(); k <= a.highBound(); ++k)
        out << a.at(k);
    return out;
}

kw::Variant callMethod(kw::VariantObject *Instance, TfsClassVariable *, const QString &MethodName,
                       TfsMethodHelper &Caller)
{
    const QString upper = MethodName.toUpper();
    // Handled before Self, which needs an existing loader in Instance.
    if (upper == QLatin1String("CREATE"))
        return loaderscript::Create<TPriceLoader>(kClassName);
    TPriceLoader &loader = loaderscript::Self<TPriceLoader>(Instance);
    if (upper == QLatin1String("FINDPRICE")) {
        QStringList names;
        // Names pair with values by position, and FindPrice stops at the shorter list: three names
        // with two values give two conditions.
        for (const kw::Variant &v : arrayItems(Caller, 0))
            names << kw::script::toStr(v);
        // Returned as double to match the declared signature, exact for ids up to 2^53; 0 means
        // that no list matched.
        return kw::Variant(double(loader.FindPrice(names, arrayItems(Caller, 1))));
    }
    // Any other method name ends up here, and the script gets an empty result from it.
    loaderscript::CallFrontEnd(loader, upper, Caller);
    return kw::Variant();
}

class Tcallmethodclass : public TfsRTTIModule
{
public:
    explicit Tcallmethodclass(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        // The declaration must agree with callMethod, which compares the name in upper case and
        // reads the names from argument 0 and the values from argument 1.
        loaderscript::RegisterLoaderClass(AScript, kClassName, kProperties,
                                          {QStringLiteral("function FindPrice(FieldNames :array of string; "
                                                          "FieldValues :Array of Variant ) :double")},
                                          TfsCallMethodNewEvent(&callMethod));
    }
};

}  // namespace

void InstallPriceLoaderScript()
{
    loaderscript::AddModuleOnce<Tcallmethodclass>();
}
