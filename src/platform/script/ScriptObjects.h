#pragma once

// Objects handed to scripts. A script holds an object through its Variant; where an
// object must cross as a number (Integer(Obj), a registered routine taking an integer)
// it gets a handle from this table, and a handle turns back into the object only while
// the object lives and has not been freed by a script. A freed, stale or unknown
// reference raises "Invalid class typecast" instead of reaching freed memory.

#include "platform/rtl/Variant.h"

#include <memory>

class TCustomIniFile;

namespace kw::script {

// Objects that stand for an INI object of the program (the settings file, the
// database-kept settings): the INI members of scripts reach it through here.
class ScriptIniSource
{
public:
    virtual ~ScriptIniSource() = default;
    // The INI object now behind the script object; raises when there is none.
    virtual TCustomIniFile &iniFile() = 0;
};

// Objects that release resources when a script frees them (files, streams).
class ScriptFreeable
{
public:
    virtual ~ScriptFreeable() = default;
    virtual void scriptFree() = 0;
};

class ObjectHandles
{
public:
    // The handle of an object (the same number for the object's whole life).
    static qint64 handleOf(const std::shared_ptr<kw::VariantObject> &obj);
    // The object of a handle; 0 gives nullptr; anything else unknown, dead or freed
    // raises "Invalid class typecast".
    static std::shared_ptr<kw::VariantObject> objectOf(qint64 handle);
    // Marks an object freed by a script; later uses raise "Invalid class typecast".
    static void markFreed(kw::VariantObject *obj);
    static void markFreed(const std::shared_ptr<kw::VariantObject> &obj) { markFreed(obj.get()); }
    static bool isFreed(const kw::VariantObject *obj);
    // The shared form of an object that has a handle; Null when there is none.
    static kw::Variant valueOf(const kw::VariantObject *obj);
    // Raises "Invalid class typecast" for a freed object.
    static void checkAlive(const kw::VariantObject *obj);
};

} // namespace kw::script
