/*
 * Builds the shared icon set in three sizes and hands it out through one lazily created object.
 * For each index, picture first asks the desktop style for a standard icon and otherwise paints
 * one with draw, whose shapes are laid out on a 24 by 24 grid and scaled to the wanted size. The
 * TDMShared constructor fills its image lists in index order, so the SharedImages constants serve
 * as positions. DMShared needs a QApplication to exist and gives null without one.
 */
#include "core/DMSharedUnit.h"

#include "platform/widgets/ImageList.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>

#include <algorithm>
#include <cmath>

using namespace SharedImages;

namespace {

// The QPointer turns null when the object is deleted, whether by its owner or by the exit routine,
// so the later of the two finds nothing left to delete.
QPointer<TDMShared> &instance()
{
    static QPointer<TDMShared> dm;
    return dm;
}

// Pictures the desktop style offers; everything else is drawn below.
QStyle::StandardPixmap standardPixmapOf(int index)
{
    // Indexes listed here are painted by draw only when the style has no usable icon for them.
    switch (index) {
    case iiOpen: return QStyle::SP_DialogOpenButton;
    case iiSave: return QStyle::SP_DialogSaveButton;
    case iiRefresh: return QStyle::SP_BrowserReload;
    case iiInformation: return QStyle::SP_MessageBoxInformation;
    case iiWarning: return QStyle::SP_MessageBoxWarning;
    case iiError: return QStyle::SP_MessageBoxCritical;
    case iiQuestion: return QStyle::SP_MessageBoxQuestion;
    case iiHelp: return QStyle::SP_DialogHelpButton;
    case iiFolder: return QStyle::SP_DirIcon;
    case iiFile: return QStyle::SP_FileIcon;
    case iiArrowUp: return QStyle::SP_ArrowUp;
    case iiArrowDown: return QStyle::SP_ArrowDown;
    case iiArrowLeft: return QStyle::SP_ArrowLeft;
    case iiArrowRight: return QStyle::SP_ArrowRight;
    case iiComputer: return QStyle::SP_ComputerIcon;
    case iiNetwork: return QStyle::SP_DriveNetIcon;
    // SP_CustomBase serves as the "no standard picture" answer that picture tests for.
    default: return QStyle::SP_CustomBase;
    }
}

const QColor kInk(60, 60, 70);
const QColor kPaper(250, 250, 245);
const QColor kBlue(40, 100, 200);
const QColor kGreen(30, 150, 60);
const QColor kRed(200, 40, 40);
const QColor kYellow(235, 190, 40);
const QColor kGrey(150, 150, 160);

// Replaces only the pen and leaves the brush as it was, so drawing code sets its fill separately.
// The round cap is what makes drawPoint show a round dot as wide as the pen.
void pen(QPainter &p, const QColor &c, double w = 1.6)
{
    p.setPen(QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

// A sheet with its top right corner cut by 4 units. With the defaults it spans (5,2) to (19,22),
// and the cut runs from (15,2) to (19,6). The thin ink pen and paper brush remain set afterwards.
void page(QPainter &p, double x = 5, double y = 2, double w = 14, double h = 20)
{
    pen(p, kInk, 1.2);
    p.setBrush(kPaper);
    QPainterPath path;
    path.moveTo(x, y);
    path.lineTo(x + w - 4, y);
    path.lineTo(x + w, y + 4);
    path.lineTo(x + w, y + h);
    path.lineTo(x, y + h);
    path.closeSubpath();
    p.drawPath(path);
}

// Draws n horizontal strokes spaced by step; iiFile passes y 9 and n 4, giving strokes at 9, 12,
// 15 and 18.
void lines(QPainter &p, double x1, double x2, double y, int n, double step = 3)
{
    pen(p, kGrey, 1.2);
    for (int i = 0; i < n; ++i)
        p.drawLine(QPointF(x1, y + i * step), QPointF(x2, y + i * step));
}

void arrow(QPainter &p, QPointF from, QPointF to, const QColor &c)
{
    pen(p, c, 2.2);
    p.drawLine(from, to);
    const QPointF d = to - from;
    // Keeping the length at 1 or more avoids a division by zero when both ends coincide.
    const double len = std::max(1.0, std::hypot(d.x(), d.y()));
    const QPointF u(d.x() / len, d.y() / len);
    // u points along the shaft and n across it, so the head is 4 long and 7 wide. From (12,3) to
    // (12,21) its corners are (12,21), (8.5,17) and (15.5,17).
    const QPointF n(-u.y(), u.x());
    const QPointF a = to - u * 4 + n * 3.5, b = to - u * 4 - n * 3.5;
    p.setBrush(c);
    p.drawPolygon(QPolygonF{to, a, b});
}

void cylinder(QPainter &p, double x, double y, double w, double h)
{
    pen(p, kInk, 1.2);
    p.setBrush(QColor(200, 210, 230));
    // The outline goes down the left side, along the lower half of an ellipse and up the right
    // side. It stays open at the top, where the lid drawn last covers the gap.
    QPainterPath body;
    body.moveTo(x, y + 2);
    body.lineTo(x, y + h - 2);
    body.arcTo(x, y + h - 4, w, 4, 180, 180);
    body.lineTo(x + w, y + 2);
    p.drawPath(body);
    p.setBrush(QColor(225, 232, 245));
    p.drawEllipse(QRectF(x, y, w, 4));
}

// The body is 13 units high. Mail icons with an arrow pass y 9, which leaves room for an arrow at
// height 5 whose head reaches down to 8.5.
void envelope(QPainter &p, double y = 6)
{
    pen(p, kInk, 1.3);
    p.setBrush(kPaper);
    p.drawRect(QRectF(2, y, 20, 13));
    p.drawPolyline(QPolygonF{QPointF(2, y), QPointF(12, y + 7), QPointF(22, y)});
}

// The title bar is 4 units high or a third of the window if that is less: 18 high gives 4, 11 high
// gives about 3.7. The painter is left without a pen, so strokes that follow must set one.
void window(QPainter &p, QRectF r, bool filled = true)
{
    pen(p, kInk, 1.2);
    p.setBrush(filled ? QBrush(kPaper) : QBrush(Qt::NoBrush));
    p.drawRect(r);
    p.setBrush(kBlue);
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(r.x(), r.y(), r.width(), std::min(4.0, r.height() / 3)));
}

// Paints one icon in 24 by 24 coordinates. Pen and brush carry over from one step to the next and
// later shapes cover earlier ones, so the order of statements matters. An index without a case
// paints nothing and its picture stays transparent.
void draw(QPainter &p, int index)
{
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case iiNew:
        page(p);
        // Three strokes crossing at (19,17) form a star over the lower right of the sheet.
        pen(p, kYellow, 2.0);
        p.drawLine(QPointF(16, 14), QPointF(22, 20));
        p.drawLine(QPointF(22, 14), QPointF(16, 20));
        p.drawLine(QPointF(19, 13), QPointF(19, 21));
        break;
    case iiOpen:
    case iiFolder:
        pen(p, kInk, 1.2);
        p.setBrush(kYellow);
        p.drawRect(QRectF(2, 6, 20, 14));
        p.drawRect(QRectF(2, 4, 8, 3));
        if (index == iiOpen)
            arrow(p, QPointF(12, 17), QPointF(12, 9), kBlue);
        break;
    case iiSave:
        pen(p, kInk, 1.2);
        p.setBrush(kBlue);
        p.drawRect(QRectF(3, 3, 18, 18));
        p.setBrush(kPaper);
        p.drawRect(QRectF(6, 3, 12, 7));
        p.drawRect(QRectF(7, 14, 10, 7));
        break;
    case iiPrint:
        pen(p, kInk, 1.2);
        p.setBrush(kPaper);
        p.drawRect(QRectF(6, 2, 12, 8));
        p.setBrush(kGrey);
        p.drawRect(QRectF(2, 9, 20, 9));
        p.setBrush(kPaper);
        p.drawRect(QRectF(6, 15, 12, 7));
        break;
    case iiPreview:
        page(p, 3, 2, 13, 19);
        pen(p, kInk, 1.8);
        p.setBrush(QColor(200, 225, 250));
        p.drawEllipse(QRectF(10, 10, 8, 8));
        p.drawLine(QPointF(17, 17), QPointF(22, 22));
        break;
    case iiRefresh:
    case iiSync: {
        pen(p, kGreen, 2.2);
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // arcs cover 30 to 180 and 210 to 360 degrees, and the arrows below sit in the two gaps.
        // iiSync has no standard picture, so it is painted this way under any style.
        p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 150 * 16);
        p.drawArc(QRectF(4, 4, 16, 16), 210 * 16, 150 * 16);
        arrow(p, QPointF(19, 9), QPointF(19.5, 13), kGreen);
        arrow(p, QPointF(5, 15), QPointF(4.5, 11), kGreen);
        break;
    }
    case iiAdd:
        pen(p, kGreen, 4.0);
        p.drawLine(QPointF(12, 4), QPointF(12, 20));
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        break;
    case iiEdit:
        pen(p, kInk, 1.2);
        p.setBrush(kYellow);
        p.drawPolygon(QPolygonF{QPointF(16, 3), QPointF(21, 8), QPointF(8, 21), QPointF(3, 21), QPointF(3, 16)});
        pen(p, kInk, 1.2);
        p.drawLine(QPointF(13, 6), QPointF(18, 11));
        break;
    case iiDelete:
    case iiCut:
        if (index == iiDelete) {
            pen(p, kRed, 3.5);
            p.drawLine(QPointF(5, 5), QPointF(19, 19));
            p.drawLine(QPointF(19, 5), QPointF(5, 19));
        } else {
            pen(p, kInk, 1.6);
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(3, 15, 6, 6));
            p.drawEllipse(QRectF(15, 15, 6, 6));
            p.drawLine(QPointF(8, 15), QPointF(17, 2));
            p.drawLine(QPointF(16, 15), QPointF(7, 2));
        }
        break;
    case iiInformation:
    case iiQuestion:
    case iiError:
        pen(p, kInk, 1.0);
        p.setBrush(index == iiError ? kRed : kBlue);
        p.drawEllipse(QRectF(2, 2, 20, 20));
        if (index == iiError) {
            pen(p, Qt::white, 3.0);
            p.drawLine(QPointF(8, 8), QPointF(16, 16));
            p.drawLine(QPointF(16, 8), QPointF(8, 16));
        } else if (index == iiInformation) {
            pen(p, Qt::white, 3.0);
            p.drawPoint(QPointF(12, 7));
            p.drawLine(QPointF(12, 11), QPointF(12, 18));
        } else {
            pen(p, Qt::white, 2.4);
            p.setBrush(Qt::NoBrush);
            // The hook of the question mark starts at the bottom of the ellipse and sweeps 270
            // degrees through right and top to the left. Its starting point (12,12) is where the
            // stem begins.
            p.drawArc(QRectF(8, 5, 8, 7), -90 * 16, 270 * 16);
            p.drawLine(QPointF(12, 12), QPointF(12, 14));
            p.drawPoint(QPointF(12, 18));
        }
        break;
    case iiWarning:
        pen(p, kInk, 1.0);
        p.setBrush(kYellow);
        p.drawPolygon(QPolygonF{QPointF(12, 2), QPointF(22, 21), QPointF(2, 21)});
        pen(p, kInk, 2.6);
        p.drawLine(QPointF(12, 8), QPointF(12, 14));
        p.drawPoint(QPointF(12, 18));
        break;
    case iiFind:
        pen(p, kInk, 2.0);
        p.setBrush(QColor(200, 225, 250));
        p.drawEllipse(QRectF(3, 3, 12, 12));
        pen(p, kInk, 3.0);
        p.drawLine(QPointF(14, 14), QPointF(21, 21));
        break;
    case iiFilter:
        pen(p, kInk, 1.2);
        p.setBrush(kBlue);
        p.drawPolygon(QPolygonF{QPointF(2, 3), QPointF(22, 3), QPointF(14, 12), QPointF(14, 21), QPointF(10, 18),
                                QPointF(10, 12)});
        break;
    case iiSettings: {
        pen(p, kInk, 1.2);
        p.setBrush(kGrey);
        QPolygonF gear;
        // Sixteen points 22.5 degrees apart alternate between radius 10 and 7, which gives eight
        // teeth. Point 0 is (22,12) and point 1 is about (18.5,14.7).
        for (int i = 0; i < 16; ++i) {
            const double a = i * M_PI / 8;
            const double r = (i % 2) ? 7.0 : 10.0;
            gear << QPointF(12 + r * std::cos(a), 12 + r * std::sin(a));
        }
        p.drawPolygon(gear);
        p.setBrush(kPaper);
        p.drawEllipse(QRectF(9, 9, 6, 6));
        break;
    }
    case iiHelp:
        pen(p, kInk, 1.0);
        p.setBrush(kGreen);
        p.drawEllipse(QRectF(2, 2, 20, 20));
        pen(p, Qt::white, 2.4);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(8, 5, 8, 7), -90 * 16, 270 * 16);
        p.drawLine(QPointF(12, 12), QPointF(12, 14));
        p.drawPoint(QPointF(12, 18));
        break;
    case iiExit:
        pen(p, kInk, 1.2);
        p.setBrush(QColor(160, 110, 60));
        p.drawRect(QRectF(3, 2, 11, 20));
        arrow(p, QPointF(10, 12), QPointF(22, 12), kRed);
        break;
    case iiOk:
        pen(p, kGreen, 3.5);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{QPointF(4, 12), QPointF(10, 18), QPointF(20, 5)});
        break;
    case iiCancel:
        pen(p, kRed, 2.6);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(3, 3, 18, 18));
        // The stroke's ends lie about 7.8 units from the centre, inside the circle of radius 9.
        p.drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
        break;
    case iiFile:
        page(p);
        lines(p, 8, 16, 9, 4);
        break;
    case iiMail:
        envelope(p);
        break;
    case iiMailSend:
        envelope(p, 9);
        arrow(p, QPointF(8, 5), QPointF(21, 5), kGreen);
        break;
    case iiMailReceive:
        envelope(p, 9);
        arrow(p, QPointF(21, 5), QPointF(8, 5), kBlue);
        break;
    case iiImport:
    case iiExport:
        pen(p, kInk, 1.2);
        p.setBrush(kGrey);
        p.drawRect(QRectF(2, 15, 20, 6));
        // The same tray serves both icons: the arrow points down to it for import and up away from
        // it for export.
        if (index == iiImport)
            arrow(p, QPointF(12, 2), QPointF(12, 14), kBlue);
        else
            arrow(p, QPointF(12, 14), QPointF(12, 2), kGreen);
        break;
    case iiDatabase:
        cylinder(p, 4, 2, 16, 20);
        break;
    case iiBackup:
    case iiRestore:
        // The cylinder ends at x 15 to leave a column for the arrow, whose head spans 15.5 to
        // 22.5.
        cylinder(p, 2, 6, 13, 16);
        if (index == iiBackup)
            arrow(p, QPointF(19, 3), QPointF(19, 16), kGreen);
        else
            arrow(p, QPointF(19, 16), QPointF(19, 3), kBlue);
        break;
    case iiUsers:
        pen(p, kInk, 1.2);
        p.setBrush(kBlue);
        p.drawEllipse(QRectF(8, 2, 8, 8));
        // The shoulders are the upper half of an ellipse whose centre is at height 21, so the
        // chord closes them with a flat base there.
        p.drawChord(QRectF(4, 12, 16, 18), 0, 180 * 16);
        break;
    case iiScript:
        page(p);
        pen(p, kBlue, 1.6);
        p.drawPolyline(QPolygonF{QPointF(10, 9), QPointF(7.5, 12), QPointF(10, 15)});
        p.drawPolyline(QPolygonF{QPointF(14, 9), QPointF(16.5, 12), QPointF(14, 15)});
        break;
    case iiCalculator:
        pen(p, kInk, 1.2);
        p.setBrush(kGrey);
        p.drawRoundedRect(QRectF(4, 2, 16, 20), 2, 2);
        p.setBrush(QColor(200, 230, 200));
        p.drawRect(QRectF(6, 4, 12, 5));
        p.setBrush(kPaper);
        // Nine keys: columns start at 6, 10.3 and 14.6, rows at 11, 14.6 and 18.2, so the last key
        // ends at (17.6,20.6), inside the body.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                p.drawRect(QRectF(6 + c * 4.3, 11 + r * 3.6, 3, 2.4));
        break;
    case iiCascade:
        // Each window is filled and painted over the one before, which puts the lowest one in
        // front.
        window(p, QRectF(2, 2, 13, 11));
        window(p, QRectF(6, 6, 13, 11));
        window(p, QRectF(10, 10, 12, 11));
        break;
    case iiTile:
        window(p, QRectF(2, 3, 9, 18));
        window(p, QRectF(13, 3, 9, 18));
        break;
    case iiCloseAll:
        window(p, QRectF(2, 2, 14, 12));
        window(p, QRectF(6, 6, 14, 12));
        // Needed because window leaves the painter without a pen; the cross would not show
        // otherwise.
        pen(p, kRed, 2.6);
        p.drawLine(QPointF(14, 14), QPointF(22, 22));
        p.drawLine(QPointF(22, 14), QPointF(14, 22));
        break;
    case iiArrowUp: arrow(p, QPointF(12, 21), QPointF(12, 3), kBlue); break;
    case iiArrowDown: arrow(p, QPointF(12, 3), QPointF(12, 21), kBlue); break;
    case iiArrowLeft: arrow(p, QPointF(21, 12), QPointF(3, 12), kBlue); break;
    case iiArrowRight: arrow(p, QPointF(3, 12), QPointF(21, 12), kBlue); break;
    case iiCopy:
        page(p, 2, 2, 12, 16);
        page(p, 9, 6, 12, 16);
        break;
    case iiPaste:
        pen(p, kInk, 1.2);
        p.setBrush(QColor(160, 110, 60));
        p.drawRect(QRectF(3, 4, 14, 18));
        p.setBrush(kGrey);
        p.drawRect(QRectF(7, 2, 6, 4));
        page(p, 10, 9, 11, 13);
        break;
    case iiTable:
        pen(p, kInk, 1.2);
        p.setBrush(kPaper);
        p.drawRect(QRectF(2, 3, 20, 18));
        p.setBrush(kBlue);
        p.drawRect(QRectF(2, 3, 20, 4));
        for (double y : {11.0, 15.0})
            p.drawLine(QPointF(2, y), QPointF(22, y));
        // The columns split the 20-unit width into thirds, and their lines start at the top edge,
        // so they divide the header band too.
        for (double x : {8.7, 15.3})
            p.drawLine(QPointF(x, 3), QPointF(x, 21));
        break;
    case iiReport:
        page(p);
        // The bars have no outline and share a baseline at 19: 13 + 6, 9 + 10 and 11 + 8.
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawRect(QRectF(7, 13, 2.5, 6));
        p.setBrush(kBlue);
        p.drawRect(QRectF(10.5, 9, 2.5, 10));
        p.setBrush(kRed);
        p.drawRect(QRectF(14, 11, 2.5, 8));
        break;
    case iiComputer:
        pen(p, kInk, 1.2);
        p.setBrush(QColor(200, 225, 250));
        p.drawRect(QRectF(2, 3, 20, 13));
        p.setBrush(kGrey);
        p.drawRect(QRectF(8, 16, 8, 3));
        p.drawRect(QRectF(5, 19, 14, 2));
        break;
    case iiNetwork:
        pen(p, kInk, 1.2);
        p.setBrush(QColor(200, 225, 250));
        p.drawRect(QRectF(2, 2, 9, 7));
        p.drawRect(QRectF(13, 2, 9, 7));
        p.drawRect(QRectF(7.5, 15, 9, 7));
        pen(p, kInk, 1.4);
        // Lines drop from the middle of both upper boxes to a bar at height 12, and one more runs
        // from its centre to the top of the lower box at 15.
        p.drawLine(QPointF(6.5, 9), QPointF(6.5, 12));
        p.drawLine(QPointF(17.5, 9), QPointF(17.5, 12));
        p.drawLine(QPointF(6.5, 12), QPointF(17.5, 12));
        p.drawLine(QPointF(12, 12), QPointF(12, 15));
        break;
    case iiLock:
        pen(p, kInk, 2.2);
        p.setBrush(Qt::NoBrush);
        // The upper half of the ellipse ends at height 8; the two straight strokes carry the
        // shackle on down to the body at 11.
        p.drawArc(QRectF(7, 2, 10, 12), 0, 180 * 16);
        p.drawLine(QPointF(7, 8), QPointF(7, 11));
        p.drawLine(QPointF(17, 8), QPointF(17, 11));
        pen(p, kInk, 1.2);
        p.setBrush(kYellow);
        p.drawRect(QRectF(4, 11, 16, 11));
        break;
    case iiClock:
        pen(p, kInk, 1.4);
        p.setBrush(kPaper);
        p.drawEllipse(QRectF(2, 2, 20, 20));
        pen(p, kInk, 2.0);
        p.drawLine(QPointF(12, 12), QPointF(12, 5));
        p.drawLine(QPointF(12, 12), QPointF(17, 14));
        break;
    case iiColor: {
        const QColor colours[] = {kRed, kGreen, kBlue, kYellow};
        p.setPen(QPen(kInk, 1.0));
        for (int i = 0; i < 4; ++i) {
            p.setBrush(colours[i]);
            // The remainder picks the column and the quotient the row: i = 2 paints blue at
            // (2,12), i = 3 yellow at (12,12).
            p.drawRect(QRectF(2 + (i % 2) * 10, 2 + (i / 2) * 10, 9, 9));
        }
        break;
    }
    case iiWindow:
        window(p, QRectF(2, 3, 20, 18));
        break;
    case iiWinMinimize:
        pen(p, kInk, 3.0);
        p.drawLine(QPointF(6, 18), QPointF(18, 18));
        break;
    case iiWinMaximize:
        window(p, QRectF(4, 4, 16, 16), false);
        break;
    case iiWinRestore:
        // The rear window is only an outline; the front one is filled and hides the part of it
        // that lies behind.
        window(p, QRectF(8, 3, 13, 12), false);
        window(p, QRectF(3, 9, 13, 12));
        break;
    case iiWinClose:
        pen(p, kInk, 3.0);
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    default:
        break;
    }
}

QPixmap drawn(int index, int size)
{
    QPixmap pm(size, size);
    // A new pixmap has undefined contents, so it must be cleared before painting for the
    // background to be transparent.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    // Maps the 24-unit grid onto the pixmap: size 48 doubles the coordinates, size 16 shrinks them
    // to two thirds.
    p.scale(size / 24.0, size / 24.0);
    draw(p, index);
    return pm;
}

// The style's icon is used only if both the icon and the pixmap made from it are non-null;
// otherwise the drawing steps in, so a style lacking an icon leaves no hole in the list.
QPixmap picture(int index, int size)
{
    const QStyle::StandardPixmap sp = standardPixmapOf(index);
    if (sp != QStyle::SP_CustomBase && QApplication::style()) {
        const QIcon icon = QApplication::style()->standardIcon(sp);
        if (!icon.isNull()) {
            const QPixmap pm = icon.pixmap(QSize(size, size));
            if (!pm.isNull())
                return pm;
        }
    }
    return drawn(index, size);
}

// Adds the pictures in ascending index order without skipping any, because a gap would shift the
// ones after it. Each is made at the list's width and at double that, so a width of 16 gives 16
// and 32 pixels.
void fill(TImageList *list)
{
    for (int i = 0; i < SharedImages::Count; ++i)
        list->Add(picture(i, list->Width()), picture(i, list->Width() * 2));
}

}  // namespace

// The lists are children of this object and are destroyed with it, so pointers to them must not
// outlive it. FImageList20 is constructed with 24 by 24, whatever its name suggests; at that size
// the drawings need no scaling.
TDMShared::TDMShared(QObject *AOwner)
    : QObject(AOwner),
      FImageList11(new TImageList(11, 11, this)),
      FImageList16(new TImageList(16, 16, this)),
      FImageList20(new TImageList(24, 24, this))
{
    setObjectName(QStringLiteral("DMShared"));
    FImageList11->setObjectName(QStringLiteral("ImageList11"));
    FImageList16->setObjectName(QStringLiteral("ImageList16"));
    FImageList20->setObjectName(QStringLiteral("ImageList20"));
    fill(FImageList11);
    fill(FImageList16);
    fill(FImageList20);
}

TDMShared::~TDMShared() = default;

// Creates the object on first use and returns the same one until it is deleted. Callers must allow
// for null: a plain QCoreApplication, or none at all, is not enough to build the pictures.
TDMShared *DMShared()
{
    QPointer<TDMShared> &dm = instance();
    if (!dm && qobject_cast<QApplication *>(QCoreApplication::instance())) {
        // The application is the parent, but the exit routine registered next normally deletes the
        // object earlier, while the application is being destroyed.
        dm = new TDMShared(QCoreApplication::instance());
        // The pictures go while the application is still complete.
        qAddPostRoutine([] { delete instance().data(); });
    }
    return dm;
}
