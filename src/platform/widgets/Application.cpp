/*
 * Remembers the program's main window, finds the screen a widget belongs to and minimizes the open
 * windows together.
 */
#include "platform/widgets/Application.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

namespace kw::widgets {
namespace {
// QPointer becomes null when the widget is destroyed, so mainForm returns null instead of a
// dangling pointer. The form is not owned here.
QPointer<QWidget> &slot()
{
    static QPointer<QWidget> p;
    return p;
}
}  // namespace

void setMainForm(QWidget *form)
{
    slot() = form;
}

QWidget *mainForm()
{
    return slot().data();
}

QScreen *screenOfWidget(const QWidget *widget)
{
    if (!widget)
        return QGuiApplication::primaryScreen();
    const QWidget *top = widget->window();
    const QPoint centre = top->frameGeometry().center();
    if (QScreen *s = QGuiApplication::screenAt(centre))
        return s;
    // The window's centre is off every screen, so the nearest one by squared distance is taken.
    // With a screen spanning x 0 to 1919, a centre at x 2000 level with it gives 81 * 81 = 6561.
    QScreen *best = nullptr;
    qint64 bestDist = -1;
    for (QScreen *s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        const qint64 dx = centre.x() < g.left() ? g.left() - centre.x()
                          : centre.x() > g.right() ? centre.x() - g.right() : 0;
        const qint64 dy = centre.y() < g.top() ? g.top() - centre.y()
                          : centre.y() > g.bottom() ? centre.y() - g.bottom() : 0;
        const qint64 d = dx * dx + dy * dy;
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = s;
        }
    }
    return best ? best : QGuiApplication::primaryScreen();
}

void minimizeApplication()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // showMinimized would bring a hidden window into view as a minimized one.
        if (!w->isVisible() || w->isMinimized())
            continue;
        const Qt::WindowType type = w->windowType();
        if (type == Qt::Window || type == Qt::Dialog)
            w->showMinimized();
    }
}

}  // namespace kw::widgets
