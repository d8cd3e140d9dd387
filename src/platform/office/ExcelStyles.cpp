/*
 * Keeps a workbook's fonts, cell formats and palette as lists addressed by index, and turns
 * indexes and colours back into usable values. appendStyle keeps two lists in step: entry i of the
 * parsed number formats belongs to entry i of the cell formats. Lookups of a font, a format or a
 * number format with an unknown index fall back to a default instead of failing. The references
 * they return point into the lists, so appending an entry can invalidate them.
 */
#include "platform/office/ExcelStyles.h"

#include <limits>

namespace kw::office {

bool ExcelFont::operator==(const ExcelFont &o) const
{
    return name == o.name && size == o.size && bold == o.bold && italic == o.italic && strike == o.strike &&
           underline == o.underline && script == o.script && color == o.color && family == o.family &&
           charset == o.charset;
}

bool ExcelCellStyle::operator==(const ExcelCellStyle &o) const
{
    // The font is compared by its index, not by its contents, so two formats whose equal fonts sit
    // under different indexes count as different.
    return numberFormatId == o.numberFormatId && numberFormat == o.numberFormat && font == o.font && fill == o.fill &&
           borders == o.borders && alignment == o.alignment && locked == o.locked && hidden == o.hidden;
}

ExcelStyles::ExcelStyles() : palette_(defaultPalette())
{
    // Font 0 is created first because the normal format appended next refers to it.
    fonts_.emplace_back();
    appendStyle(ExcelCellStyle());
}

const std::array<quint32, 56> &ExcelStyles::defaultPalette()
{
    static const std::array<quint32, 56> palette = {
        0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000, 0x008000,
        0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, 0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF,
        0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF, 0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000,
        0x008080, 0x0000FF, 0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
        0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696, 0x003366, 0x339966,
        0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};
    return palette;
}

const ExcelFont &ExcelStyles::font(int index) const
{
    static const ExcelFont fallback;
    if (index >= 0 && size_t(index) < fonts_.size())
        return fonts_[size_t(index)];
    return fonts_.empty() ? fallback : fonts_.front();
}

int ExcelStyles::addFont(const ExcelFont &font)
{
    for (size_t i = 0; i < fonts_.size(); ++i)
        if (fonts_[i] == font)
            return int(i);
    return appendFont(font);
}

int ExcelStyles::appendFont(const ExcelFont &font)
{
    fonts_.push_back(font);
    return int(fonts_.size()) - 1;
}

const ExcelCellStyle &ExcelStyles::style(quint32 index) const
{
    static const ExcelCellStyle normal;
    if (index < cells_.size())
        return cells_[index];
    return cells_.empty() ? normal : cells_.front();
}

int ExcelStyles::addStyle(const ExcelCellStyle &style)
{
    for (size_t i = 0; i < cells_.size(); ++i)
        if (cells_[i] == style)
            return int(i);
    return appendStyle(style);
}

int ExcelStyles::appendStyle(const ExcelCellStyle &style)
{
    cells_.push_back(style);
    // An empty code and "General" share one cache entry. clearStyles leaves the cache alone, so a
    // code appended again afterwards is not parsed a second time.
    const QString code = style.numberFormat.isEmpty() ? QStringLiteral("General") : style.numberFormat;
    auto it = parsed_.find(code);
    if (it == parsed_.end())
        it = parsed_.insert(code, style.numberFormat.isEmpty() ? ExcelNumberFormat() : ExcelNumberFormat(code));
    numberFormats_.push_back(it.value());
    return int(cells_.size()) - 1;
}

const ExcelNumberFormat &ExcelStyles::numberFormat(quint32 index) const
{
    return index < numberFormats_.size() ? numberFormats_[index] : general_;
}

int ExcelStyles::nearestColorIndex(quint32 rgb) const
{
    const int r = int((rgb >> 16) & 0xFF), g = int((rgb >> 8) & 0xFF), b = int(rgb & 0xFF);
    int best = 1;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 56; ++i) {
        const quint32 p = palette_[size_t(i)];
        const qint64 dr = r - int((p >> 16) & 0xFF), dg = g - int((p >> 8) & 0xFF), db = b - int(p & 0xFF);
        const qint64 d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lowest entry on a tie: the default palette holds
        // 0x0000FF as entries 5 and 32, and that exact colour gives 5.
        if (d < bestDistance) {
            bestDistance = d;
            best = i + 1;
        }
    }
    return best;
}

quint32 ExcelStyles::rgbOf(const ExcelColor &color, quint32 automatic) const
{
    switch (color.kind) {
    case ExcelColor::Auto: return automatic;
    case ExcelColor::Rgb: return color.value & 0xFFFFFFu;
    case ExcelColor::Indexed:
        if (color.value < 8)
            return defaultPalette()[color.value];
        // Index 8 is palette entry 1 and index 63 is entry 56. Indexes below 8 are taken from the
        // default palette and so ignore changes made with setPaletteColor.
        if (color.value < 64)
            return palette_[color.value - 8];
        return color.value == 65 ? 0xFFFFFFu : 0x000000u;
    }
    return automatic;
}

}  // namespace kw::office
