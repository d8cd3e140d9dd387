/*
 * Converts lengths between layout units, millimetres and screen pixels, and matches paper sizes
 * and font names to what the pages use. The unit functions go through millimetres, and the paper
 * functions share one table indexed by the paper size's ordinal. They keep no state, so they can
 * be called in any order.
 */
#include "platform/printing/QRTypes.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounds halves away from zero, as the classic integer scaling does.
int mulDivRound(int value, int numerator, int denominator)
{
    // Working in double keeps the product from overflowing an int.
    const double v = double(value) * numerator / denominator;
    return int(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

struct PaperSheet
{
    double width;
    double height;
};

// Sheets 1-26 in millimetres (inch sizes converted exactly).
constexpr double inch = 25.4;
// The order must follow the ordinals of TQRPaperSize, as size n is read from entry n - 1.
constexpr PaperSheet kSheets[] = {
    {8.5 * inch, 11 * inch},        // Letter
    {8.5 * inch, 11 * inch},        // Letter Small
    {11 * inch, 17 * inch},         // Tabloid
    {17 * inch, 11 * inch},         // Ledger (landscape sheet)
    {8.5 * inch, 14 * inch},        // Legal
    {5.5 * inch, 8.5 * inch},       // Statement
    {7.25 * inch, 10.5 * inch},     // Executive
    {297, 420},                     // A3
    {210, 297},                     // A4
    {210, 297},                     // A4 Small
    {148, 210},                     // A5
    {250, 354},                     // B4
    {182, 257},                     // B5
    {8.5 * inch, 13 * inch},        // Folio
    {215, 275},                     // Quarto
    {10 * inch, 14 * inch},         // 10x14
    {11 * inch, 17 * inch},         // 11x17
    {8.5 * inch, 11 * inch},        // Note
    {3.875 * inch, 8.875 * inch},   // Envelope #9
    {4.125 * inch, 9.5 * inch},     // Envelope #10
    {4.5 * inch, 10.375 * inch},    // Envelope #11
    {4.75 * inch, 11 * inch},       // Envelope #12
    {5 * inch, 11.5 * inch},        // Envelope #14
    {17 * inch, 22 * inch},         // C sheet
    {22 * inch, 34 * inch},         // D sheet
    {34 * inch, 44 * inch},         // E sheet
};

}  // namespace

int TQRFont::Height() const
{
    // 10 points give 13.33, so a height of -13, and SetHeight(-13) gives 9.75, back to 10.
    return -mulDivRound(Size, 96, 72);
}

void TQRFont::SetHeight(int height)
{
    // A half rounds away from zero: -14 gives -10.5 and so size 11. A positive height leaves a
    // negative Size, which QRPageFontOf takes by magnitude.
    Size = -mulDivRound(height, 72, 96);
}

double QRUnitInMM(TQRUnit unit, bool vertical)
{
    switch (unit) {
    case TQRUnit::MM:
        return 1.0;
    case TQRUnit::Inches:
        return inch;
    case TQRUnit::Pixels:
        return inch / 96.0;
    case TQRUnit::Characters:
        return vertical ? inch / 6.0 : inch / 10.0;
    case TQRUnit::Native:
        return 0.1;
    }
    // Reached only by a value outside the enumeration, which then counts as millimetres.
    return 1.0;
}

int QRMMToPixels(double mm, int zoom)
{
    // At zoom 50, 25.4 mm are 48 pixels.
    return int(std::lround(mm / inch * 96.0 * zoom / 100.0));
}

double QRPixelsToMM(double pixels, int zoom)
{
    // A zoom of 0 or less counts as 100, which also avoids dividing by zero.
    return pixels * inch / 96.0 * 100.0 / (zoom > 0 ? zoom : 100);
}

QSizeF QRPaperSizeMM(TQRPaperSize size)
{
    const int i = int(size);
    if (i < 1 || i > 26)
        return {210, 297};
    const PaperSheet &s = kSheets[i - 1];
    // Ledger is stored landscape and comes out as 11 x 17 inches, the same as Tabloid.
    return {std::min(s.width, s.height), std::max(s.width, s.height)};
}

TQRPaperSize QRPaperSizeOf(QSizeF sheetMM)
{
    // Sorting the sides makes a landscape sheet match the portrait sizes.
    const double w = std::min(sheetMM.width(), sheetMM.height());
    const double h = std::max(sheetMM.width(), sheetMM.height());
    // A4 first: it shares no size, but Letter shares its sheet with Note and Letter Small.
    for (int i : {9, 1, 8, 11, 5}) {
        const QSizeF s = QRPaperSizeMM(TQRPaperSize(i));
        if (std::abs(s.width() - w) < 0.5 && std::abs(s.height() - h) < 0.5)
            return TQRPaperSize(i);
    }
    // The lowest number wins among equal sheets, so 11 x 17 inches gives Tabloid, not Ledger or
    // qr11X17.
    for (int i = 1; i <= 26; ++i) {
        const QSizeF s = QRPaperSizeMM(TQRPaperSize(i));
        if (std::abs(s.width() - w) < 0.5 && std::abs(s.height() - h) < 0.5)
            return TQRPaperSize(i);
    }
    return TQRPaperSize::Custom;
}

QString QRFontFamily(const QString &layoutName)
{
    const QString n = layoutName.trimmed();
    if (n.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Sans");
    if (n.compare(QLatin1String("Times New Roman"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Serif");
    if (n.compare(QLatin1String("Courier New"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Mono");
    // Other names pass through with only the outer spaces removed.
    return n;
}
