#pragma once

// The main window's command registry.
//
// The main window's actions (and other operations named by the frame) run what
// the part of the program behind them registers at start-up. A part above the
// frame registers its windows here from its own install function, so no
// include runs upward. An action whose command is not registered tells the user
// which part of the program is not built in.

#include <QString>
#include <functional>

using TFrameCommand = std::function<void()>;

// Registers (or replaces) the command behind an action or operation name.
// Names are compared without regard to case.
void RegisterFrameCommand(const QString &Name, TFrameCommand Command);
// Removes a registered command (tests, parts that unload).
void UnregisterFrameCommand(const QString &Name);
bool IsFrameCommandRegistered(const QString &Name);
// Runs the registered command; false (and nothing run) when none is registered.
// Exceptions of the command reach the caller.
bool RunFrameCommand(const QString &Name);
