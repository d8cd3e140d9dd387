#pragma once
// Value types of the banded report engine: the enumerations with the ordinals
// layout files store, pens, brushes, frames and fonts as layouts describe them,
// and the measuring units of a layout.

#include "platform/widgets/TColor.h"

#include <QSizeF>
#include <QString>

class QFont;

// Measuring units of a layout: millimetres, inches, screen pixels (96 an inch),
// characters (1/10 inch across, 1/6 inch down) and the native 0.1 mm.
enum class TQRUnit : int { MM = 0, Inches = 1, Pixels = 2, Characters = 3, Native = 4 };

enum class TQRPenStyle : int {
    psSolid = 0, psDash = 1, psDot = 2, psDashDot = 3, psDashDotDot = 4, psClear = 5, psInsideFrame = 6
};

enum class TQRBrushStyle : int {
    bsSolid = 0, bsClear = 1, bsHorizontal = 2, bsVertical = 3, bsFDiagonal = 4, bsBDiagonal = 5, bsCross = 6,
    bsDiagCross = 7
};

// Raster modes of a pen. Kept for the layout files; output always draws as pmCopy.
enum class TQRPenMode : int {
    pmBlack = 0, pmWhite = 1, pmNop = 2, pmNot = 3, pmCopy = 4, pmNotCopy = 5, pmMergePenNot = 6, pmMaskPenNot = 7,
    pmMergeNotPen = 8, pmMaskNotPen = 9, pmMerge = 10, pmNotMerge = 11, pmMask = 12, pmNotMask = 13, pmXor = 14,
    pmNotXor = 15
};

enum class TQRShapeType : int {
    qrsRectangle = 0, qrsCircle = 1, qrsVertLine = 2, qrsHorLine = 3, qrsTopAndBottom = 4, qrsRightAndLeft = 5,
    qrsRoundRect = 6, qrsLeftDiagonal = 7, qrsRightDiagonal = 8
};

enum class TQRAlignment : int { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };

enum class TQRBandType : int {
    rbTitle = 0, rbPageHeader = 1, rbDetail = 2, rbPageFooter = 3, rbSummary = 4, rbGroupHeader = 5,
    rbGroupFooter = 6, rbSubDetail = 7, rbColumnHeader = 8, rbOverlay = 9, rbWild = 10, rbChild = 11
};

// Paper sizes: 0 the printer's default (A4 here), 1-26 the standard sheets, 27 a
// size of the layout's own (page length and width).
enum class TQRPaperSize : int {
    Default = 0, Letter = 1, LetterSmall = 2, Tabloid = 3, Ledger = 4, Legal = 5, Statement = 6, Executive = 7,
    A3 = 8, A4 = 9, A4Small = 10, A5 = 11, B4 = 12, B5 = 13, Folio = 14, Quarto = 15, qr10X14 = 16, qr11X17 = 17,
    Note = 18, Env9 = 19, Env10 = 20, Env11 = 21, Env12 = 22, Env14 = 23, CSheet = 24, DSheet = 25, ESheet = 26,
    Custom = 27
};

enum class TQRBin : int {
    First = 0, Upper = 1, Lower = 2, Middle = 3, Manual = 4, Envelope = 5, EnvManual = 6, Auto = 7, Tractor = 8,
    SmallFormat = 9, LargeFormat = 10, LargeCapacity = 11, Cassette = 12, Last = 13
};

enum class TQRSysDataType : int {
    qrsTime = 0, qrsDate = 1, qrsDateTime = 2, qrsPageNumber = 3, qrsReportTitle = 4, qrsDetailCount = 5,
    qrsDetailNo = 6
};

enum class TQRFontPitch : int { fpDefault = 0, fpVariable = 1, fpFixed = 2 };

enum class TQROrientation : int { poPortrait = 0, poLandscape = 1 };

struct TQRPen
{
    TColor Color = clBlack;
    TQRPenMode Mode = TQRPenMode::pmCopy;
    TQRPenStyle Style = TQRPenStyle::psSolid;
    int Width = 1;  // screen pixels (1/96 inch)
    bool operator==(const TQRPen &) const = default;
};

struct TQRBrush
{
    TColor Color = clWhite;
    TQRBrushStyle Style = TQRBrushStyle::bsSolid;
    bool operator==(const TQRBrush &) const = default;
};

// The lines drawn around an element or a band.
struct TQRFrame
{
    TColor Color = clBlack;
    bool DrawTop = false;
    bool DrawBottom = false;
    bool DrawLeft = false;
    bool DrawRight = false;
    int Width = 1;  // screen pixels
    TQRPenStyle Style = TQRPenStyle::psSolid;
    bool AnyFrame() const { return DrawTop || DrawBottom || DrawLeft || DrawRight; }
    bool operator==(const TQRFrame &) const = default;
};

// A font as layouts keep it. Size is in points; Height is the classic negative
// pixel height at 96 pixels an inch, so setting one sets the other.
struct TQRFont
{
    int Charset = 1;  // the default character set
    TColor Color = clBlack;
    QString Name = QStringLiteral("Arial");
    TQRFontPitch Pitch = TQRFontPitch::fpDefault;
    int Size = 10;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;

    int Height() const;
    void SetHeight(int height);
    bool operator==(const TQRFont &) const = default;
};

// Millimetres in one unit along the axis (characters differ across and down).
double QRUnitInMM(TQRUnit unit, bool vertical);
inline double QRToMM(double value, TQRUnit unit, bool vertical) { return value * QRUnitInMM(unit, vertical); }
inline double QRFromMM(double mm, TQRUnit unit, bool vertical) { return mm / QRUnitInMM(unit, vertical); }
// Whole screen pixels of a length at a zoom in percent (96 pixels an inch at 100).
int QRMMToPixels(double mm, int zoom);
double QRPixelsToMM(double pixels, int zoom);

// The sheet of a paper size in millimetres, portrait (width <= height). Default and
// Custom give A4; the caller takes a custom size from the layout.
QSizeF QRPaperSizeMM(TQRPaperSize size);
// The paper size whose sheet is this one (either way round, 0.5 mm tolerance), or Custom.
TQRPaperSize QRPaperSizeOf(QSizeF sheetMM);

// Font families of layouts mapped to the fonts installed here: Arial, Times New
// Roman and Courier New print in the metric-compatible Liberation faces.
QString QRFontFamily(const QString &layoutName);

// Printer settings of a report (and of prepared pages): copies, both sides, the
// paper bin, the printer (its place in the system's list, -1 the default one) and
// the pages to print (0 and 0: all).
struct TQRPrinterSettings
{
    int Copies = 1;
    bool Duplex = false;
    TQRBin OutputBin = TQRBin::First;
    int PrinterIndex = -1;
    int FirstPage = 0;
    int LastPage = 0;
    bool Collate = false;
    bool Color = true;  // false: shades of grey
    bool operator==(const TQRPrinterSettings &) const = default;
};

// Options of a report: the page header on the first page, the page footer on the last.
struct TQuickRepOptions
{
    bool FirstPageHeader = true;
    bool LastPageFooter = true;
    // On the first page the title prints above the page header (report-designer
    // documents; banded layouts print the page header first).
    bool TitleBeforeHeader = false;
    bool operator==(const TQuickRepOptions &) const = default;
};
