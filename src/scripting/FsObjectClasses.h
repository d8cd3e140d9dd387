#pragma once

// Objects scripts create from the object-class library: the wait window and the
// INI objects. Other script modules take these objects
// as arguments (a wait window to report progress in, an INI object to read).

#include "platform/script/SystemLibrary.h"
#include "scripting/ScriptWaitObject.h"

#include <memory>

class TMyWait;
class TCustomIniFile;

// A wait window made by a script (TMyWait.Create): the script object owns the
// program's wait object; freeing the script object closes the window. Functions
// taking a WaitForm reach it through kw::script::ScriptWaitOf.
class ScriptMyWait : public kw::script::ScriptObjectBase,
                     public kw::script::ScriptFreeable,
                     public kw::script::ScriptWaitSource
{
public:
    ScriptMyWait();
    ~ScriptMyWait() override;
    std::unique_ptr<TMyWait> wait;
    void scriptFree() override;
    TMyWait *scriptWait() const override { return wait.get(); }
};

// The INI object behind a script value (a script's own INI file, the program's
// settings, the database-kept settings): nullptr for nil; another class raises
// "Invalid class typecast".
TCustomIniFile *ScriptIniOf(const kw::Variant &value);
