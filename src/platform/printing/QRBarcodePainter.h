#pragma once
// Linear bar codes for layouts: the symbol drawn by libzint and placed as page
// primitives (bars as filled rectangles, the digits as texts), so that PDF gets
// the exact symbol; the same drawing paints the editor and pictures. Check
// digits of UPC and EAN codes are computed here, not by the library.

#include "platform/printing/QRTypes.h"

#include <QList>
#include <QRectF>
#include <QString>

class QPainter;
class QRect;
class TQRCanvas;

// The symbologies, with the ordinals layouts store.
enum class TQRBarcodeType : int {
    bcUPC_A = 0, bcUPC_E = 1, bcEAN_8 = 2, bcEAN_13 = 3, bcInterleaved2of5 = 4, bcCodabar = 5, bcCode11 = 6,
    bcCode39 = 7, bcCode93 = 8, bcCode128 = 9
};
enum class TQRCode128Subset : int { csCodeA = 0, csCodeB = 1, csCodeC = 2 };

struct TQRBarcodeOptions
{
    TQRBarcodeType Type = TQRBarcodeType::bcCode128;
    QString Code;
    QString Supplement;  // the add-on of UPC and EAN codes (2 or 5 digits)
    TQRCode128Subset Subset = TQRCode128Subset::csCodeB;  // csCodeB forces set B; the others let the library choose
    bool AddCheckChar = false;  // the optional check character of Code 39, Codabar, Interleaved 2 of 5, Code 11
    bool ShowCode = true;       // digits under the bars
    bool TallGuardBars = true;  // EAN/UPC guard bars run down between the digits
    bool BearerBars = false;    // rules above and below the symbol
    TColor Color = clWhite;     // background
    TColor BarColor = clBlack;
    TQRFont Font;               // family of the digits (their size follows the symbol)
};

// The symbol in the library's own units (one unit a module), top left at 0, 0.
struct TQRBarcodeDrawing
{
    struct Text
    {
        QPointF Anchor;  // baseline point: its centre, left or right end by Align
        double Size = 0; // the height of the digits
        int Align = 0;   // 0 centre, 1 left, 2 right
        QString Value;
    };
    QSizeF Size;
    QList<QRectF> Bars;
    QList<Text> Texts;
};

// Encodes the options; false (and the library's reason in `error`) when the code
// cannot be drawn in that symbology.
bool QRBarcodeDraw(const TQRBarcodeOptions &options, TQRBarcodeDrawing &drawing, QString *error = nullptr);

// The GS1 check digit of a string of digits (UPC-A, EAN-8, EAN-13); '\0' when a
// character is no digit or the text is empty.
QChar QRBarcodeCheckDigit(const QString &digits);

// The symbol stretched onto a page rectangle in 0.01 mm (background, bars, digits).
// False when the code cannot be drawn: nothing is placed then.
bool QRPrintBarcode(TQRCanvas *canvas, const QRect &pageRect, const TQRBarcodeOptions &options);
// The same onto a painter's rectangle (editor, previews, pictures).
bool QRPaintBarcode(QPainter &painter, const QRectF &rect, const TQRBarcodeOptions &options);
