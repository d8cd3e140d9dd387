// The full-height shape.

#include "reports/QRShapeAH.h"

#include "platform/printing/QRPrinter.h"
#include "platform/printing/QuickRep.h"

#include <QRect>

#include <algorithm>
#include <cmath>

// Draws a shape whose top and height follow its parent. CheckAH stores top 0 and the parent's
// height, and it runs on construction, in Prepare and before each editor paint. Print leaves the
// stored size alone and adds the growth its band has at that moment. Most kinds are built up from
// thin outlines shifted step by step, while the round rectangle and the diagonals are drawn once
// with a pen of full width.
TQRShapeAH::TQRShapeAH(QObject *Owner) : TQRShape(Owner)
{
    Shape = TQRShapeType::qrsVertLine;
    bounds_ = QRectF(0, 0, QRPixelsToMM(10, 100), QRPixelsToMM(65, 100));
    CheckAH(0);
}

// Without a parent just the top is reset and the height stays. The setters run only on a
// difference, so repeated calls change nothing once the shape fits. A parent 40 high with pHeight
// 5 gives 45.
void TQRShapeAH::CheckAH(int pHeight)
{
    if (Top() != 0)
        SetTop(0);
    if (Parent() && Height() != Parent()->Height() + pHeight)
        SetHeight(Parent()->Height() + pHeight);
}

void TQRShapeAH::Prepare()
{
    TQRShape::Prepare();
    CheckAH(0);
}

void TQRShapeAH::Print(double OfsX, double OfsY)
{
    TQRPrinter *printer = Printer();
    if (!printer || !Enabled)
        return;
    const TQRCustomBand *band = ParentBand();
    const double e = band ? band->Expanded() : 0;
    TQRCanvas *c = printer->Canvas();
    // The canvas belongs to the printer and is shared with other elements, so its pen and brush
    // are put back at the end.
    const TQRPen savedPen = c->Pen;
    const TQRBrush savedBrush = c->Brush;
    c->Pen = Pen;
    c->Brush = Brush;
    // The shape's own pen width is the number of outlines; the canvas pen is thinned separately.
    // At width 0 nothing is drawn.
    const int w = Pen.Width;
    // One screen pixel in 0.01 mm.
    c->Pen.Width = int(std::lround(2540.0 / 96.0));
    const double L = OfsX + SizeLeft(), T = OfsY + SizeTop(), W = SizeWidth(), H = SizeHeight() + e;
    auto X = [printer](double v) { return printer->XPos(v); };
    auto Y = [printer](double v) { return printer->YPos(v); };
    for (int k = 0; k < w; ++k) {
        switch (Shape) {
        case TQRShapeType::qrsRectangle:
            c->Rectangle(X(L + k), Y(T + k), X(L + W - k), Y(T + H - k));
            break;
        case TQRShapeType::qrsCircle:
            c->Ellipse(X(L + k), Y(T + k), X(L + W - k), Y(T + H - k));
            break;
        // The lines are laid from the middle to the right: with W 10 and width 3 they stand at 5,
        // 6 and 7.
        case TQRShapeType::qrsVertLine:
            c->Line(X(L + W / 2 + k), Y(T), X(L + W / 2 + k), Y(T + H));
            break;
        case TQRShapeType::qrsHorLine:
            c->Line(X(L), Y(T + H / 2 + k), X(L + W), Y(T + H / 2 + k));
            break;
        case TQRShapeType::qrsTopAndBottom:
            c->Line(X(L), Y(T + k), X(L + W), Y(T + k));
            c->Line(X(L), Y(T + H - k), X(L + W), Y(T + H - k));
            break;
        case TQRShapeType::qrsRightAndLeft:
            c->Line(X(L + k), Y(T), X(L + k), Y(T + H));
            c->Line(X(L + W - k), Y(T), X(L + W - k), Y(T + H));
            break;
        case TQRShapeType::qrsRoundRect:
        case TQRShapeType::qrsLeftDiagonal:
        case TQRShapeType::qrsRightDiagonal:
            break;
        }
    }
    // The round rectangle and the diagonals as the plain shape draws them, over the full height.
    if (w > 0 && (Shape == TQRShapeType::qrsRoundRect || Shape == TQRShapeType::qrsLeftDiagonal ||
                  Shape == TQRShapeType::qrsRightDiagonal)) {
        // Back to the full width for a single stroke: width 2 gives 53 hundredths of a millimetre.
        c->Pen.Width = int(std::lround(w * 2540.0 / 96.0));
        const int x1 = X(L), y1 = Y(T), x2 = X(L + W), y2 = Y(T + H);
        if (Shape == TQRShapeType::qrsRoundRect) {
            // The radius is a share of the shorter side in printer units: 200 by 100 with factor
            // 0.25 gives 25. A negative factor counts as 0, which means square corners.
            const int radius = int(std::lround(std::min(x2 - x1, y2 - y1) * std::max(0.0, RoundFactor)));
            c->RoundRect(x1, y1, x2, y2, radius, radius);
        } else if (Shape == TQRShapeType::qrsLeftDiagonal) {
            c->Line(x1, y1, x2, y2);
        } else {
            c->Line(x1, y2, x2, y1);
        }
    }
    c->Pen = savedPen;
    c->Brush = savedBrush;
}

void TQRShapeAH::PaintEditor(QPainter &painter, const QRect &rect)
{
    CheckAH(0);
    TQRShape::PaintEditor(painter, rect);
}
