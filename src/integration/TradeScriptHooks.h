#pragma once

// What the folder exchange needs of the script hosts. The hosts live above this
// layer; the script subsystem fills these hooks when it is installed. An empty
// hook makes the command kind fail with a clear message.

#include "platform/rtl/Variant.h"

#include <QList>
#include <QPair>
#include <QString>
#include <functional>

// Variables handed to a script, in the order they are set. A name may appear
// twice: a Windows Script sees the first value, an engine script the last.
using TTradeScriptVariables = QList<QPair<QString, kw::Variant>>;

// The outcome of a Windows Script: both empty when it ran cleanly.
struct TTradeScriptError
{
    QString Message;
    QString Position;
};

struct TTradeScriptHooks
{
    // Runs a Windows Script file with the variables (no error window); an
    // unreadable file raises, a script error comes back apart.
    static std::function<TTradeScriptError(const QString &FileName, const TTradeScriptVariables &Variables)>
        RunActiveScript;
    // Whether an engine script of that name is found (relative names as the
    // engine's loader resolves them).
    static std::function<bool(const QString &FileName)> EngineScriptExists;
    // Loads and compiles an engine script (a failed compile raises the
    // compiler's exception), sets the variables, calls Started (when given)
    // and runs it; a run error raises.
    static std::function<void(const QString &FileName, const TTradeScriptVariables &Variables,
                              const std::function<void()> &Started)>
        RunEngineScript;
};
