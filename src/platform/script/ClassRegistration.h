#pragma once

// Short forms for registering properties and methods of script classes whose
// accessors need only the instance.

#include "platform/script/fsScript.h"

#include <functional>

namespace kw::script::detail {

using PropertyGet = std::function<Value(kw::VariantObject *)>;
using PropertySet = std::function<void(kw::VariantObject *, const Value &)>;
using MethodBody = std::function<Value(kw::VariantObject *, TfsMethodHelper &)>;

// A property with a getter and, when set is given, a setter.
void prop(TfsClassVariable *c, const char *name, const char *type, PropertyGet get, PropertySet set = {});
// A method from its declaration.
void meth(TfsClassVariable *c, const char *decl, MethodBody f);

} // namespace kw::script::detail
