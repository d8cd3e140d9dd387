#pragma once

#include <QString>
#include <memory>

class QMainWindow;

namespace kw::mainprog {

// The title of the program and of its main window.
QString programTitle();

// Chooses the Qt platform before the application object exists: on a Wayland
// desktop that also offers X the program prefers xcb, because it places its own
// windows. An explicit QT_QPA_PLATFORM is left alone.
void choosePlatform();

// Creates the main window with the program's title (not shown).
std::unique_ptr<QMainWindow> createMainWindow();

}  // namespace kw::mainprog
