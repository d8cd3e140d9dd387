#pragma once
// A shape that always spans the full height of its band, the height the band
// grows by at print time included: a vertical rule between the columns of a
// table band runs through stretched rows without gaps.

#include "platform/printing/QRElements.h"

class TQRShapeAH : public TQRShape
{
    Q_OBJECT
public:
    explicit TQRShapeAH(QObject *Owner = nullptr);

    // Puts the shape at the top of its parent, as high as the parent + pHeight
    // (called before every paint in the editor and after loading).
    void CheckAH(int pHeight);

    // Draws Pen.Width outlines of one pixel each, k = 0 .. width - 1 report units
    // apart, over the band's height and its growth.
    // A run starts with the shape on its band's full height.
    void Prepare() override;
    void Print(double OfsX, double OfsY) override;
    void PaintEditor(QPainter &painter, const QRect &rect) override;
};
