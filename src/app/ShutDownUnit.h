#pragma once

// Power-off at the end of the run: scripts set the application property
// ExitWinOnTerminate; when the program has finished (every window, the data
// modules and the settings are gone) it asks the login manager to power the
// machine off.

#include <functional>

// The power-off flag (false at start).
bool ExitWinOnTerminate();
void SetExitWinOnTerminate(bool Value);

// On Linux the login manager decides who may power off; this reports whether
// it would allow this user to (true also when it would ask for a password).
bool SetShutdownPrivilege(bool Enable);
// Asks the login manager (logind over the system D-Bus) to power off; any
// error is swallowed.
void ShutDownWindows();
// The end of the run: powers off when the flag is set.
void FinalizeShutDownUnit();

// What FinalizeShutDownUnit calls (tests replace the real power-off).
void SetPowerOffFunction(std::function<void()> Function);
