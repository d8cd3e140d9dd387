#pragma once
// Top-level windows of other programs on an X11 display: the first visible
// window a process shows (by the _NET_WM_PID toolkits set, else by the
// process the X server knows for the window's client), whether a
// window still exists, and bringing it to the front (_NET_ACTIVE_WINDOW, as
// a task bar asks the window manager). Each call opens its own connection to
// the display, so it works whatever platform Qt itself runs on (offscreen
// included); errors of the display never end the program.

#include <QString>

namespace kw::widgets {

// The display named by $DISPLAY unless a name is given.
bool x11DisplayAvailable(const QString &displayName = QString());

// The first viewable window whose _NET_WM_PID is Pid, else the first viewable
// window a client of process Pid made; 0 when there is none (or no display).
quint64 findVisibleWindowOfProcess(qint64 Pid, const QString &displayName = QString());

// Whether the window still exists on the display.
bool x11WindowExists(quint64 Window, const QString &displayName = QString());

// Restores the window and brings it to the front; false when it does not exist.
bool activateX11Window(quint64 Window, const QString &displayName = QString());

}  // namespace kw::widgets
