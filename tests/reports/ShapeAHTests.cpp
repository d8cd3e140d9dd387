// The full-height shape: it follows its band's height in the editor and its
// growth at print time, and draws one one-pixel outline per unit of pen width.

#include "../platform/printing/PrintingTestSupport.h"

#include "reports/QRShapeAH.h"
#include "support/QtPrinters.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

using printingtest::LayoutBuilder;

// An element that needs `grow` report units more than its height: it stretches its band.
class GrowingElement : public TQRPrintable
{
public:
    explicit GrowingElement(QObject *owner) : TQRPrintable(owner) {}
    double grow = 0;
    double PrintHeight() override { return SizeHeight() + grow; }
    void Print(double, double) override {}
};

// Prints a title band 40 pixels high holding a full-height shape of the kind and pen
// width, stretched by `grow` pixels; the line items of the page.
QList<TQRPageItem> printShape(TQRShapeType kind, int penWidth, double grow, TQRPrinter **printerOut = nullptr,
                              LayoutBuilder *keep = nullptr)
{
    LayoutBuilder local;
    LayoutBuilder &layout = keep ? *keep : local;
    layout.report()->SetUnits(TQRUnit::Pixels);
    TQRBand *band = layout.band(TQRBandType::rbTitle, QRPixelsToMM(40, 100));
    auto *shape = layout.element<TQRShapeAH>(band, QRPixelsToMM(100, 100), QRPixelsToMM(7, 100), QRPixelsToMM(10, 100),
                                             QRPixelsToMM(12, 100));
    shape->Shape = kind;
    shape->Pen.Width = penWidth;
    auto *g = layout.element<GrowingElement>(band, 0, 0, QRPixelsToMM(20, 100), QRPixelsToMM(40, 100));
    g->grow = grow;
    layout.report()->Prepare();
    TQRPrinter *p = layout.report()->QRPrinter();
    if (printerOut)
        *printerOut = p;
    QList<TQRPageItem> lines;
    for (const TQRPageItem &item : p->Page(0).Items)
        if (item.Kind != TQRItemKind::Text)
            lines << item;
    return lines;
}

TEST(ShapeAH, FollowsTheBandInTheEditor)
{
    LayoutBuilder layout;
    TQRBand *band = layout.band(TQRBandType::rbDetail, 20);
    auto *shape = new TQRShapeAH(layout.owner());
    EXPECT_EQ(shape->Shape, TQRShapeType::qrsVertLine);
    EXPECT_EQ(shape->Width(), 10);
    shape->SetParent(band);
    shape->SetTop(15);
    QImage image(200, 200, QImage::Format_RGB32);
    {
        QPainter p(&image);
        shape->PaintEditor(p, QRect(0, 0, 10, 10));
    }
    EXPECT_EQ(shape->Top(), 0);
    EXPECT_EQ(shape->Height(), band->Height());
    band->SetHeight(band->Height() + 30);
    shape->CheckAH(0);
    EXPECT_EQ(shape->Height(), band->Height());
    shape->CheckAH(5);
    EXPECT_EQ(shape->Height(), band->Height() + 5);
}

TEST(ShapeAH, VerticalLineRunsThroughTheStretch)
{
    TQRPrinter *p = nullptr;
    LayoutBuilder a, b;
    const QList<TQRPageItem> plain = printShape(TQRShapeType::qrsVertLine, 1, 0, &p, &a);
    const QList<TQRPageItem> grown = printShape(TQRShapeType::qrsVertLine, 1, 20, &p, &b);
    ASSERT_EQ(plain.size(), 1);
    ASSERT_EQ(grown.size(), 1);
    EXPECT_EQ(grown[0].Kind, TQRItemKind::Line);
    // 20 pixels longer (0.01 mm), give or take the rounding of each end.
    EXPECT_NEAR(grown[0].H - plain[0].H, 20 * 2540.0 / 96.0, 2);
    // The band's top, not the element's designed top (moved back to 0).
    EXPECT_EQ(grown[0].Y, plain[0].Y);
}

TEST(ShapeAH, PenWidthDrawsOnePixelOutlines)
{
    TQRPrinter *p = nullptr;
    LayoutBuilder keep;
    const QList<TQRPageItem> lines = printShape(TQRShapeType::qrsVertLine, 3, 0, &p, &keep);
    ASSERT_EQ(lines.size(), 3);
    const int pixel = int(std::lround(2540.0 / 96.0));
    const int x0 = lines[0].X;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(lines[k].PenWidth, pixel);
        EXPECT_NEAR(lines[k].X - x0, k * 2540.0 / 96.0, 1) << k;
        EXPECT_EQ(lines[k].W, 0);
    }
    // Left + W/2 of the element: 100 + 5 pixels from the band's left edge.
    const int bandLeft = p->XPos(QRFromMM(keep.report()->Page.LeftMarginMM, TQRUnit::Pixels, false));
    EXPECT_NEAR(x0 - bandLeft, 105 * 2540.0 / 96.0, 1);

    EXPECT_TRUE(printShape(TQRShapeType::qrsVertLine, 0, 0).isEmpty());
}

TEST(ShapeAH, EveryKindCoversTheGrownHeight)
{
    const struct
    {
        TQRShapeType kind;
        int items;
        TQRItemKind first;
    } cases[] = {
        {TQRShapeType::qrsRectangle, 2, TQRItemKind::Rectangle},  {TQRShapeType::qrsCircle, 2, TQRItemKind::Ellipse},
        {TQRShapeType::qrsHorLine, 2, TQRItemKind::Line},         {TQRShapeType::qrsTopAndBottom, 4, TQRItemKind::Line},
        {TQRShapeType::qrsRightAndLeft, 4, TQRItemKind::Line},    {TQRShapeType::qrsRoundRect, 1, TQRItemKind::RoundRect},
        {TQRShapeType::qrsLeftDiagonal, 1, TQRItemKind::Line},    {TQRShapeType::qrsRightDiagonal, 1, TQRItemKind::Line},
    };
    for (const auto &c : cases) {
        LayoutBuilder keep;
        TQRPrinter *p = nullptr;
        const QList<TQRPageItem> items = printShape(c.kind, 2, 20, &p, &keep);
        ASSERT_EQ(items.size(), c.items) << int(c.kind);
        EXPECT_EQ(items[0].Kind, c.first) << int(c.kind);
        // Band 40 + 20 pixels: every kind reaches from the band's top to its grown bottom.
        int top = INT_MAX, bottom = INT_MIN;
        for (const TQRPageItem &i : items) {
            top = std::min({top, i.Y, i.Y + i.H});
            bottom = std::max({bottom, i.Y, i.Y + i.H});
        }
        if (c.kind != TQRShapeType::qrsHorLine) {
            EXPECT_NEAR(bottom - top, 60 * 2540.0 / 96.0, 2 * 2540.0 / 96.0 + 2) << int(c.kind);
        }
    }
}

}  // namespace
