#pragma once

// The format list of a workbook: its fonts, its cell formats (number format, font, fill,
// borders, alignment, protection) and its colour palette. Cells, rows and columns refer
// to a cell format by its index in the list (0 is the workbook's normal format); the
// list is shared by every sheet of the workbook.

#include "platform/office/ExcelNumberFormat.h"

#include <QHash>
#include <QString>

#include <array>
#include <vector>

namespace kw::office {

// A colour as a workbook keeps it: automatic (the application's choice), an RGB value,
// or an entry of the palette (0-7 are black, white, red, green, blue, yellow, magenta,
// cyan; 8-63 the palette's entries 1-56; 64 and 65 the system's text and window colours).
struct ExcelColor
{
    enum Kind : quint8 { Auto, Rgb, Indexed };
    Kind kind = Auto;
    quint32 value = 0;  // Rgb: 0xRRGGBB; Indexed: the index

    static ExcelColor rgb(quint32 v) { return {Rgb, v & 0xFFFFFFu}; }
    static ExcelColor indexed(int i) { return {Indexed, quint32(i)}; }
    bool isAuto() const { return kind == Auto; }
    bool operator==(const ExcelColor &o) const { return kind == o.kind && value == o.value; }
};

struct ExcelFont
{
    QString name = QStringLiteral("Calibri");
    double size = 11;      // points
    bool bold = false;
    bool italic = false;
    bool strike = false;
    quint8 underline = 0;  // none, single, double, single accounting, double accounting
    quint8 script = 0;     // normal, superscript, subscript
    ExcelColor color;
    quint8 family = 0;     // 0: not given
    qint16 charset = -1;   // -1: not given

    bool operator==(const ExcelFont &o) const;
};

// Pattern numbers in the file format's order: none, solid, mediumGray, darkGray,
// lightGray, darkHorizontal, darkVertical, darkDown, darkUp, darkGrid, darkTrellis,
// lightHorizontal, lightVertical, lightDown, lightUp, lightGrid, lightTrellis, gray125,
// gray0625.
struct ExcelFill
{
    quint8 pattern = 0;
    ExcelColor foreground;  // the pattern's colour (the whole cell for a solid fill)
    ExcelColor background;

    bool operator==(const ExcelFill &o) const
    {
        return pattern == o.pattern && foreground == o.foreground && background == o.background;
    }
};

// Line styles in the file format's order: none, thin, medium, dashed, dotted, thick,
// double, hair, mediumDashed, dashDot, mediumDashDot, dashDotDot, mediumDashDotDot,
// slantDashDot.
struct ExcelBorderLine
{
    quint8 style = 0;
    ExcelColor color;
    bool operator==(const ExcelBorderLine &o) const { return style == o.style && color == o.color; }
};

struct ExcelBorders
{
    ExcelBorderLine left, right, top, bottom, diagonal;
    bool diagonalUp = false;
    bool diagonalDown = false;

    bool operator==(const ExcelBorders &o) const
    {
        return left == o.left && right == o.right && top == o.top && bottom == o.bottom && diagonal == o.diagonal &&
               diagonalUp == o.diagonalUp && diagonalDown == o.diagonalDown;
    }
};

struct ExcelAlignment
{
    // general, left, center, right, fill, justify, centerContinuous, distributed
    quint8 horizontal = 0;
    // bottom, top, center, justify, distributed
    quint8 vertical = 0;
    bool wrap = false;
    bool shrink = false;
    qint16 rotation = 0;  // 0-180 as the file writes it (91-180: -1 to -90 degrees); 255 vertical text
    quint8 indent = 0;

    bool operator==(const ExcelAlignment &o) const
    {
        return horizontal == o.horizontal && vertical == o.vertical && wrap == o.wrap && shrink == o.shrink &&
               rotation == o.rotation && indent == o.indent;
    }
};

// One entry of the format list.
struct ExcelCellStyle
{
    int numberFormatId = 0;  // the built-in number (0-163) or the file's own number
    QString numberFormat;    // the code; empty for General
    int font = 0;            // index into the font list
    ExcelFill fill;
    ExcelBorders borders;
    ExcelAlignment alignment;
    bool locked = true;
    bool hidden = false;

    bool operator==(const ExcelCellStyle &o) const;
};

class ExcelStyles
{
public:
    // One font (Calibri 11) and the normal format.
    ExcelStyles();

    // Fonts.
    int fontCount() const { return int(fonts_.size()); }
    const ExcelFont &font(int index) const;  // the first font for an unknown index
    int addFont(const ExcelFont &font);      // an equal font's index, else a new one
    int appendFont(const ExcelFont &font);   // always a new one (readers keep the file's numbering)
    void clearFonts() { fonts_.clear(); }

    // The format list.
    int count() const { return int(cells_.size()); }
    const ExcelCellStyle &style(quint32 index) const;  // the normal format for an unknown index
    int addStyle(const ExcelCellStyle &style);         // an equal format's index, else a new one
    // Appends without looking for an equal one (readers keep the file's numbering).
    int appendStyle(const ExcelCellStyle &style);
    void clearStyles() { cells_.clear(); numberFormats_.clear(); }
    // The parsed number format of a list entry (General for an unknown index).
    const ExcelNumberFormat &numberFormat(quint32 index) const;

    // The palette: entries 1-56 as 0xRRGGBB.
    static const std::array<quint32, 56> &defaultPalette();
    quint32 paletteColor(int index) const { return palette_[size_t(index - 1)]; }
    void setPaletteColor(int index, quint32 rgb) { palette_[size_t(index - 1)] = rgb & 0xFFFFFFu; }
    bool paletteChanged() const { return palette_ != defaultPalette(); }
    // The palette entry (1-56) closest to an RGB colour.
    int nearestColorIndex(quint32 rgb) const;
    // The RGB value a colour stands for; `automatic` for an automatic colour.
    quint32 rgbOf(const ExcelColor &color, quint32 automatic) const;

private:
    std::vector<ExcelFont> fonts_;
    std::vector<ExcelCellStyle> cells_;
    std::vector<ExcelNumberFormat> numberFormats_;
    std::array<quint32, 56> palette_;
    ExcelNumberFormat general_;
    QHash<QString, ExcelNumberFormat> parsed_;  // one parsed format per code
};

}  // namespace kw::office
