/*
 * Draws a black tick on a transparent pixmap at the first call and returns the same picture by
 * reference afterwards.
 */
#include "grids/kwGridCheckMark.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

const QPixmap &CheckButton()
{
    // The painter is local to the lambda; the static is initialised once, so later calls draw
    // nothing.
    static const QPixmap picture = [] {
        QPixmap pm(12, 12);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing, true);
        QPen pen(QColor(0, 0, 0));
        pen.setWidthF(2.0);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        QPainterPath mark;
        mark.moveTo(2.5, 6.0);
        mark.lineTo(5.0, 8.5);
        mark.lineTo(9.5, 3.0);
        p.drawPath(mark);
        return pm;
    }();
    return picture;
}
