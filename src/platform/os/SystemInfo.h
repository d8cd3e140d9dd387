#pragma once

// What scripts ask of the operating system: the computer's and user's names,
// the environment, running processes and the files they have mapped, shared
// libraries behind numbered handles, system error texts, key strokes and
// windows of the X11 desktop, and a few hardware and system facts in the shape
// of the classic management queries.
//
// Every function that can fail records its errno-style code; LastError()
// gives the code of the last failure these functions met (0 after none).

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace kw::os {

QString ComputerName();   // empty when the system refuses
QString UserName();       // the account that runs the program; empty when unknown
QString Env(const QString &name);

struct ProcessEntry
{
    qint64 pid = 0;
    QString name;      // the executable's file name (or the kernel's command name)
    QString path;      // full path of the executable; empty when unreadable
};
// Every process whose entry in /proc can be read; unreadable ones are skipped.
QList<ProcessEntry> Processes();

struct ModuleEntry
{
    QString path;
    quint64 base = 0;   // the lowest address the file is mapped at
};
// The files mapped by process Pid (the program and its libraries), in address
// order, each once. False (and the error recorded) when the map cannot be read.
bool Modules(qint64 pid, QList<ModuleEntry> &out);

// Shared libraries. A bare name is looked up on the system's library path
// (never the current folder); an absolute path is loaded as it is; any other
// name (relative with a folder, "./x.so", a drive letter) is refused. Returns
// a handle above 0, or 0 on failure.
quint32 DlOpen(const QString &name);
bool DlClose(quint32 handle);
// The address of the symbol, 0 when the handle or the symbol is unknown.
qint64 DlSym(quint32 handle, const QString &symbol);

// The text of an errno-style code, in the system's words.
QString SysErrorText(int code);
// The code of the last failure these functions met; SetLastError replaces it.
int LastError();
void SetLastError(int code);

// The desktop (X11). Without a display every call does nothing and reports
// failure (false, 0 or an empty list).
bool DesktopAvailable();
struct TaskWindow
{
    QString title;
    quint64 window = 0;
};
// Top-level windows with a title, as the task bar lists them.
bool Tasks(QList<TaskWindow> &out);
// Finds a top-level window titled Title (exactly, then ignoring case), restores
// it and brings it to the front.
bool Activate(const QString &title);
// Types the key-stroke string (the classic syntax: "{ENTER}", "{F5}", "{a 3}",
// "+" Shift, "^" Ctrl, "%" Alt, "(...)" grouping under a prefix, "~" Enter)
// into the focused window. False for a malformed string or without a display.
bool SendKeys(const QString &keys, bool wait);
// One key event of a Windows virtual-key code (or, when vk is -1, of a PC scan
// code); false when the key has no equivalent.
bool SendKey(int vk, int scanCode, bool keyUp);

// The classic management query "select <props|*> from <class> [...]" answered
// for Win32_OperatingSystem, Win32_ComputerSystem, Win32_BIOS, Win32_BaseBoard
// and Win32_Processor: the value of property Prop of the first instance.
// Returns the count of instances (1) or -1 for an unknown class or property or
// an unreadable source; Value is emptied first.
int WmiOne(const QString &query, const QString &prop, QString &value);

namespace detail {
// One step of a key-stroke string: either text typed as it is, or a named key
// (an X key name) pressed with the modifiers ("shift", "ctrl", "alt") held.
struct KeyStroke
{
    QStringList modifiers;
    QString key;
    QString text;
    int repeat = 1;
};
// False for a malformed string (an unknown "{name}", an unclosed brace or group,
// a prefix with no key after it).
bool ParseSendKeys(const QString &keys, QList<KeyStroke> &out);
}  // namespace detail

}  // namespace kw::os
