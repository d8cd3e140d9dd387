#pragma once

// SIGINT, SIGTERM and SIGHUP as ordinary events of the main thread.
//
// A signal handler may do almost nothing safely, so the handler only writes the
// signal's number into a pipe; the main thread's event loop reads it and calls
// the function given here. Installed before the database client is loaded, the
// handlers also keep that library from taking the signals for itself (it only
// installs its own where the program has none).
//
// The first signal of a kind is handed to the program; the handler of that kind
// then goes back to the system's default, so a second Ctrl+C ends a program that
// no longer answers. A signal the program was started with ignored (nohup, a
// background job of a script) stays ignored.

#include <functional>

namespace kw::os {

// Installs the handlers (once; a later call only replaces the function).
// Must be called from the main thread after the application object exists.
void installTerminationSignals(std::function<void(int signal)> onSignal);

// Puts the handlers back as they were at start and stops listening.
void removeTerminationSignals();

}  // namespace kw::os
