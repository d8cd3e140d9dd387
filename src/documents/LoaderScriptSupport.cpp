/*
 * Converts the arguments of a script call into the C++ values the loader front ends take, and
 * holds the script declarations of those calls. The declarations name the ConversionTypes enum, so
 * RegisterLoaderClass calls EnsureConversionTypes before it adds them.
 */
#include "documents/LoaderScriptSupport.h"

#include "core/kwCodePageUtils.h"

namespace loaderscript {

// CallFrontEnd reads the arguments by position, so the parameter order here is binding: the source
// is 0, Delimiter 1, and so on up to NoCSVAlgoritm at 7.
QStringList FileFrontEndDeclarations()
{
    return {
        QStringLiteral("procedure LoadFromTXT(const SourceFileName: string;const Delimiter: string = #09;const "
                       "FieldNames: boolean = True;const MissStrings: string = '';const Conversion: ConversionTypes "
                       "= ctNone;const NullF: Boolean = false;const NullFNum: Integer = 1;const NoCSVAlgoritm: "
                       "boolean = False)"),
        QStringLiteral("procedure LoadFromStrings(const SourceData: TStrings;const Delimiter: string = #09;const "
                       "FieldNames: boolean = True;const MissStrings: string = '';const Conversion: ConversionTypes "
                       "= ctNone;const NullF: Boolean = false;const NullFNum: Integer = 1;const NoCSVAlgoritm: "
                       "boolean = false)"),
        QStringLiteral("procedure LoadFromXML(SourceFileName: string)"),
        QStringLiteral("procedure LoadFromXLS(const SourceFileName: string)"),
    };
}

QString ArgString(const TfsMethodHelper &h, int i, const QString &Default)
{
    // The count is tested first, so Params(i) is not touched past the end; an argument that was
    // passed but is empty or null also gives Default.
    return i < h.ParamCount() && !kw::script::isEmptyOrNull(h.Params(i)) ? h.asString(i) : Default;
}

bool ArgBool(const TfsMethodHelper &h, int i, bool Default)
{
    return i < h.ParamCount() && !kw::script::isEmptyOrNull(h.Params(i)) ? h.asBool(i) : Default;
}

int ArgInt(const TfsMethodHelper &h, int i, int Default)
{
    return i < h.ParamCount() && !kw::script::isEmptyOrNull(h.Params(i)) ? int(h.asInt(i)) : Default;
}

QStringList ArgLines(const TfsMethodHelper &h, int i)
{
    if (i >= h.ParamCount())
        return {};
    auto obj = kw::script::toObject(h.Params(i));
    if (!obj)
        return {};
    // An object of another class raises an invalid cast instead of passing for an empty list.
    auto *list = dynamic_cast<kw::script::ScriptStringList *>(obj.get());
    if (!list)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return list->items;
}

TDataSet *ArgDataSet(const TfsMethodHelper &h, int i)
{
    TDataSet *ds = i < h.ParamCount() ? kw::script::dataSetOf(h.Params(i)) : nullptr;
    if (!ds)
        kw::script::raiseError(QStringLiteral("Не указан набор данных"));
    return ds;
}

void EnsureConversionTypes(TfsScript *Script)
{
    // Several loader classes can register on one engine; the later ones find the enum here.
    if (Script->Find(QStringLiteral("ConversionTypes")).kind != TfsItem::None)
        return;
    // CallFrontEnd casts the integer argument straight to the C++ enum, so the order of these
    // names has to agree with it.
    Script->AddEnum(QStringLiteral("ConversionTypes"),
                    QStringLiteral("ctAnsi2OEM, ctNone, ctOem2ANSI, ctAnsi2Koi8, ctKoi82Ansi, ctAnsi2UTF8, "
                                   "ctUTF82Ansi, ctUTF82String, ctString2UTF8"));
}

}  // namespace loaderscript
