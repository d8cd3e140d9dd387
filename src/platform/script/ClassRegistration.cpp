/*
 * Adapts short getters, setters and method bodies to the engine's longer callback signatures,
 * dropping the class variable and name arguments.
 */
#include "platform/script/ClassRegistration.h"

namespace kw::script::detail {

void prop(TfsClassVariable *c, const char *name, const char *type, PropertyGet get, PropertySet set)
{
    // Stays default-constructed when set is null; a wrapper made regardless would test as present
    // yet call nothing.
    TfsSetValueEvent setter;
    if (set)
        setter = [set](kw::VariantObject *i, TfsClassVariable *, const QString &, const Value &v) { set(i, v); };
    c->AddProperty(QString::fromLatin1(name), QString::fromLatin1(type),
                   [get](kw::VariantObject *i, TfsClassVariable *, const QString &) { return get(i); }, setter);
}

void meth(TfsClassVariable *c, const char *decl, MethodBody f)
{
    // Captures f by copy, as the parameter is gone once meth returns.
    c->AddMethod(QString::fromLatin1(decl),
                 [f](kw::VariantObject *i, TfsClassVariable *, const QString &, TfsMethodHelper &h) { return f(i, h); });
}

} // namespace kw::script::detail
