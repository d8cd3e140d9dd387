#pragma once

// The wait window behind a script object. Script classes that stand for a wait
// window (TMyWait) derive from ScriptWaitSource, so that script functions taking a
// WaitForm argument reach the window itself: they show their progress in it and
// stop when the user stops it.

#include "platform/rtl/Variant.h"

class TMyWait;

namespace kw::script {

class ScriptWaitSource
{
public:
    virtual ~ScriptWaitSource() = default;
    // The window, or nullptr once it is gone.
    virtual TMyWait *scriptWait() const = 0;
};

// The wait window a script argument stands for: nullptr for nil (or an unassigned
// argument); an object that is no wait window raises "Invalid class typecast".
TMyWait *ScriptWaitOf(const kw::Variant &value);

} // namespace kw::script
