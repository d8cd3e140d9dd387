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
//
// The first signal starts the closing period (the grace period below). A
// process still running when it is over cannot close the normal way: its main
// thread did not read the signal (it waits inside a library call, on a lock that
// is never released, or computes without looking at its events), or read it but
// the closing did not end (a call that waits for a server without a bound, a
// thread that is never joined). The signal then ends the process with the
// system's default action, as it would without handlers, and says so on standard
// error. A caller that sends one SIGTERM (a service manager, timeout, a script)
// never sees the program survive it by more than the grace period.

#include <chrono>
#include <functional>

namespace kw::os {

// Installs the handlers (once; a later call only replaces the function and the
// grace period). Must be called from the main thread after the application
// object exists.
void installTerminationSignals(std::function<void(int signal)> onSignal,
                               std::chrono::milliseconds grace = std::chrono::seconds(10));

// What must happen as soon as a signal arrives, before the main thread reads it:
// work the main thread would only reach late or never, such as stopping a script
// that computes without looking at its events. It runs in a thread of its own
// (not in the signal handler), at most once per signal and only while the main
// thread has not read that signal yet; nullptr removes it.
void setTerminationSignalArrival(void (*onArrival)(int signal));

// Hands the signals that wait for the main thread to the function given to
// installTerminationSignals now. Main thread only: for work that runs outside the
// event loop (the start-up) and looks in between.
void deliverPendingTerminationSignals();

// Puts the handlers back as they were at start and stops listening; a closing
// period under way is taken back.
void removeTerminationSignals();

}  // namespace kw::os
