#pragma once

// The automation server of the program: its class factories, its start mode
// and its place in the start-up.
//
// - Started with -automation (by the session bus, which runs the program when
//   a client asks for ru.kavit.RovozA), the program logs nobody in, shows no
//   main window and serves until its last object is released (or, when no
//   client takes one, until the idle time is over).
// - Every start puts the objects and the name on the session bus. The activation
//   file $XDG_DATA_HOME/dbus-1/services/ru.kavit.RovozA.service ("Exec=" the
//   program -automation) is written only by the switch -regserver (and removed by
//   -unregserver; both end at once); scripts/start registers the program it starts
//   unless the file names a program that exists. No other start touches it.
// - A -automation run that finds the name held by another copy ends with status 0.

#include <QString>
#include <QStringList>

#include <functional>

class QDBusConnection;

namespace kw {
class DBusBridge;
}

// Installs the server: the start mode from the command line, the class
// factories, the start-up hooks (StartedForAutomation, RegisterAutomationServer,
// ServeWithoutMainWindow), TDMHooks::FreeAutomationServer and
// TRefBookHooks::AutomationObjectCount.
void InstallAutomationServer();

// Registers the class factory of every object clients may create (the root
// object and the table objects) with the process's server.
void RegisterAutomationFactories();

// The switches -regserver and -unregserver (no application object needed):
// writes or removes the activation file and returns the exit status (0 done,
// 1 failed, with the reason on standard error); -1 when neither switch is given.
int RunAutomationRegistrationSwitch(const QStringList &Arguments);

// Before the application object: a -automation start without any display
// (the bus started the program outside the desktop session) runs on the
// offscreen platform instead of failing. A -automation run on a display nobody
// sees (that one, or the offscreen or minimal platform asked for) is headless
// (KW_HEADLESS): no window of any call waits; each answers as cancelled.
void ChooseAutomationPlatform(const QStringList &Arguments);

// The activation file and its text for a program file.
QString AutomationServiceFileName();
QString AutomationServiceFileText(const QString &Program);
// Writes the file (only when its text changes); raises kw::EOsError with the
// reason when it cannot.
void WriteAutomationServiceFile(const QString &Program);
// Removes the file when it is there; raises kw::EOsError when it cannot.
void RemoveAutomationServiceFile();

// How long a -automation run waits for its first object before it ends
// (default 60 s; tests shorten it).
void SetAutomationIdleTime(int Milliseconds);
// The bus the server uses (default: the session bus). Tests give a private one.
void SetAutomationBus(std::function<QDBusConnection()> Bus);
// The server on the bus while it serves, else nullptr.
kw::DBusBridge *AutomationBridge();
// Lets go of every object clients hold and leaves the bus (before the program
// file is replaced, and at the end of the run).
void FreeAutomationServer();
