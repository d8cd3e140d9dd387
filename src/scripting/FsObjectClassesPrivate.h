#pragma once

// Registration helpers shared by the files of the object-class library.

#include "platform/script/SystemLibrary.h"

#include <QWidget>

class TkwDBGrid;
#include <functional>

namespace kw::fsobj {

using Body = std::function<kw::Variant(kw::VariantObject *, TfsMethodHelper &)>;
using Getter = std::function<kw::Variant(kw::VariantObject *)>;
using Setter = std::function<void(kw::VariantObject *, const kw::Variant &)>;

[[noreturn]] void raiseNil();
// Each adds the member only when the class itself has none of that name (records
// shared between engine objects get their members once).
void method(TfsClassVariable *cls, const char *declaration, Body body);
void constructor(TfsClassVariable *cls, const char *declaration, Body body);
void property(TfsClassVariable *cls, const char *name, const char *type, Getter get, Setter set = {});
void enumeration(TfsScript *script, const char *name, const char *members, bool isSet);

// The widget of a script control (nil and other objects give nullptr).
QWidget *widgetOf(const kw::Variant &value);
// A string-list argument (nil gives nullptr).
kw::script::ScriptStringList *stringsArg(TfsMethodHelper &h, int i);
// A new object handed to the script.
kw::Variant newObject(const std::shared_ptr<kw::VariantObject> &obj);
// The class the script named in a constructor call.
QString constructedName(TfsMethodHelper &h, const char *fallback);

void registerClientDataSetClass(TfsScript *s);
void registerEditClassesOf(TfsScript *s);
void registerActiveScriptClass(TfsScript *s);
void registerGridClassesOf(TfsScript *s);
// The data grid behind a script value: nullptr for nil and for objects that are no grid.
TkwDBGrid *scriptGridOf(const kw::Variant &value);

}  // namespace kw::fsobj
