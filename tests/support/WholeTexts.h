#pragma once

// Whether a window's texts show whole: every caption a user reads (labels, buttons and
// check boxes, group titles, the items of trees and lists) has the room its font needs
// and lies inside the window, as the window stands now (laid out at its size).

#include <QStringList>

class QWidget;

namespace kw::test {

// The visible texts of `window` (and of the windows inside it) that are cut: narrower or
// lower than their text needs, or reaching past the right or lower edge of what holds them
// (a parent, a child window's frame, the window itself). A scroll area's view may hide its
// page's lower part (that is what it scrolls), not its right part. One line per text:
// the kind of control, its object name and its text.
QStringList cutTexts(const QWidget *window);

}  // namespace kw::test
