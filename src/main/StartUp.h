#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QMainWindow;
class QWidget;

namespace kw::mainprog {

// The title of the program.
QString programTitle();

// Whether the command line asks for a run nobody attends: one that ends after its
// start-up (-EXIT, -TERMINATE), -AUTO, -dispatchmail or -automation.
bool unattendedCommandLine(const QStringList &arguments);

// Chooses the Qt platform before the application object exists. An explicit
// QT_QPA_PLATFORM is left alone. On a Wayland desktop that also offers X the
// program prefers xcb, because it places its own windows. Without any display
// (cron, a service, a remote shell) an unattended run goes on the offscreen
// platform with no window waiting (KW_HEADLESS), while an attended start ends at
// once: the returned status is then 2, with the reason in Russian on standard
// error; otherwise -1. With a display named, the offscreen platform is the
// fallback when the display cannot be reached (see checkPlatform).
int choosePlatform(const QStringList &arguments);

// After the application object exists: a display that could not be reached left
// the program on the offscreen fallback. An unattended run goes on there with no
// window waiting; an attended start ends with status 2 and the reason in Russian
// on standard error. Returns that status, or -1 to go on.
int checkPlatform(const QStringList &arguments);

// The wholesaler's main window "Kavit - Поставщик" (not shown).
std::unique_ptr<QMainWindow> createMainWindow();
// The splash window of the start (not shown).
QWidget *createSplash();

// Hands the start-up the program's main window and splash.
void installWindows();

}  // namespace kw::mainprog
