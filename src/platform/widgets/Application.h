#pragma once
// The program's main window as the rest of the program sees it. The frame
// registers its main window at start-up; windows are placed on its monitor.

#include <QWidget>

namespace kw::widgets {

void setMainForm(QWidget *form);
// The registered main window, nullptr before it exists or after it is gone.
QWidget *mainForm();

// The screen that holds the widget's centre (nearest screen when outside all),
// the primary screen without a widget.
class QScreen *screenOfWidget(const QWidget *widget);

// Minimises the application: every visible top-level window (tool windows,
// pop-ups and alerts stay as they are).
void minimizeApplication();

}  // namespace kw::widgets
