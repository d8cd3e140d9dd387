#include "scripting/ActiveScriptVariablesUnit.h"

void TASVariables::SETVAR(const QString &Name, const kw::Variant &Value)
{
    Items_.append(TVarRec{Name.toUpper(), Value});
}

kw::Variant TASVariables::GETVAR(const QString &Name) const
{
    const QString key = Name.toUpper();
    for (const TVarRec &r : Items_)
        if (r.Name == key)
            return r.Value;
    return kw::Variant();
}
