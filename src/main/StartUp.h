#pragma once

#include <QString>
#include <memory>

class QMainWindow;
class QWidget;

namespace kw::mainprog {

// The title of the program.
QString programTitle();

// Chooses the Qt platform before the application object exists: on a Wayland
// desktop that also offers X the program prefers xcb, because it places its own
// windows. An explicit QT_QPA_PLATFORM is left alone.
void choosePlatform();

// The wholesaler's main window "Kavit - Поставщик" (not shown).
std::unique_ptr<QMainWindow> createMainWindow();
// The splash window of the start (not shown).
QWidget *createSplash();

// Hands the start-up the program's main window and splash.
void installWindows();

}  // namespace kw::mainprog
