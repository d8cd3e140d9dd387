/*
 * Draws one prepared page through a QPainter, scaled from the page's own units to a target
 * rectangle, so the same code serves a printer, a PDF or another paint device. Items are painted
 * in their stored order, later ones over earlier ones. Texts and images hold indexes into the
 * fonts and images of TQRPrinter, and an item whose index is out of range is skipped while the
 * rest of the page is still drawn.
 */
#include "platform/printing/QRPagePainter.h"

#include "platform/printing/QRPrinter.h"

#include <QImage>
#include <QPainter>
#include <QRectF>

Qt::PenStyle QRQtPenStyle(quint8 style)
{
    switch (TQRPenStyle(style)) {
    case TQRPenStyle::psDash:
        return Qt::DashLine;
    case TQRPenStyle::psDot:
        return Qt::DotLine;
    case TQRPenStyle::psDashDot:
        return Qt::DashDotLine;
    case TQRPenStyle::psDashDotDot:
        return Qt::DashDotDotLine;
    case TQRPenStyle::psClear:
        return Qt::NoPen;
    default:
        return Qt::SolidLine;
    }
}

namespace {

// An unknown style gives no fill, whereas QRQtPenStyle turns an unknown pen style into a solid
// line.
Qt::BrushStyle qtBrushStyle(quint8 style)
{
    switch (TQRBrushStyle(style)) {
    case TQRBrushStyle::bsSolid:
        return Qt::SolidPattern;
    case TQRBrushStyle::bsHorizontal:
        return Qt::HorPattern;
    case TQRBrushStyle::bsVertical:
        return Qt::VerPattern;
    case TQRBrushStyle::bsFDiagonal:
        return Qt::FDiagPattern;
    case TQRBrushStyle::bsBDiagonal:
        return Qt::BDiagPattern;
    case TQRBrushStyle::bsCross:
        return Qt::CrossPattern;
    case TQRBrushStyle::bsDiagCross:
        return Qt::DiagCrossPattern;
    default:
        return Qt::NoBrush;
    }
}

QPen itemPen(const TQRPageItem &i)
{
    const QColor color = QColor::fromRgba(i.PenColor);
    // A fully transparent colour means no outline, whatever the style and width say.
    if (qAlpha(i.PenColor) == 0)
        return Qt::NoPen;
    QPen pen(color);
    pen.setStyle(QRQtPenStyle(i.PenStyle));
    pen.setWidthF(i.PenWidth);  // 0: cosmetic, the thinnest line of the device
    // Flat caps end a line exactly at its end points; square ones would lengthen it by half the
    // pen width at each end.
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

QBrush itemBrush(const TQRPageItem &i)
{
    if (qAlpha(i.BrushColor) == 0)
        return Qt::NoBrush;
    return QBrush(QColor::fromRgba(i.BrushColor), qtBrushStyle(i.BrushStyle));
}

}  // namespace

void PaintQRPage(QPainter &painter, const TQRPrinter &pages, int index, const QRectF &target)
{
    if (index < 0 || index >= pages.PageCount())
        return;
    const TQRPreparedPage &page = pages.Page(index);
    // Keeps the scale below from dividing by zero.
    if (page.PaperWidth <= 0 || page.PaperHeight <= 0)
        return;
    painter.save();
    // The move comes before the scaling, so it counts in target units. A page 21000 wide on a
    // target 2100 wide is scaled by 0.1, and an item at X = 1000 lands 100 to the right of the
    // target's left edge.
    painter.translate(target.topLeft());
    painter.scale(target.width() / page.PaperWidth, target.height() / page.PaperHeight);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The font is set only when the index changes from one text to the next; -1 makes the first
    // text set it.
    int currentFont = -1;
    for (const TQRPageItem &i : page.Items) {
        switch (i.Kind) {
        case TQRItemKind::Text: {
            if (i.Index < 0 || i.Index >= pages.Fonts().size())
                break;
            if (i.Index != currentFont) {
                painter.setFont(QRPageQFont(pages.Fonts().at(i.Index)));
                currentFont = i.Index;
            }
            painter.setPen(QColor::fromRgba(i.PenColor));
            // Y is the top of the text while drawText wants the baseline: Y = 500 with an ascent
            // of 300 draws at 800.
            painter.drawText(QPointF(i.X, i.Y + i.Ascent), i.Text);
            break;
        }
        case TQRItemKind::Line:
            painter.setPen(itemPen(i));
            // W and H are offsets to the end point here, not a size.
            painter.drawLine(QPointF(i.X, i.Y), QPointF(i.X + i.W, i.Y + i.H));
            break;
        case TQRItemKind::Rectangle: {
            const QPen pen = itemPen(i);
            const QBrush brush = itemBrush(i);
            // Without an outline the rectangle is just filled, and with no brush either nothing is
            // drawn.
            if (pen.style() == Qt::NoPen) {
                if (brush.style() != Qt::NoBrush)
                    painter.fillRect(QRectF(i.X, i.Y, i.W, i.H), brush);
                break;
            }
            painter.setPen(pen);
            painter.setBrush(brush);
            painter.drawRect(QRectF(i.X, i.Y, i.W, i.H));
            break;
        }
        case TQRItemKind::Ellipse:
            painter.setPen(itemPen(i));
            painter.setBrush(itemBrush(i));
            painter.drawEllipse(QRectF(i.X, i.Y, i.W, i.H));
            break;
        case TQRItemKind::RoundRect:
            painter.setPen(itemPen(i));
            painter.setBrush(itemBrush(i));
            // RX and RY are full corner diameters, while Qt takes radii: an RX of 200 gives a
            // radius of 100.
            painter.drawRoundedRect(QRectF(i.X, i.Y, i.W, i.H), i.RX / 2.0, i.RY / 2.0);
            break;
        case TQRItemKind::Image:
            // The image is stretched to the item's rectangle, whatever its own proportions.
            if (i.Index >= 0 && i.Index < pages.ImageCount())
                painter.drawImage(QRectF(i.X, i.Y, i.W, i.H), pages.Image(i.Index));
            break;
        }
    }
    painter.restore();
}
