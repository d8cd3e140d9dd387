/*
 * Converts between 32-bit TColor values, Qt colours and text. TColorToQColor() and ColorToRGB()
 * sort out the two special values first, then send system colours through a table of palette
 * entries and take the rest as plain RGB bytes. The overloads without a palette use the
 * application's current one, so a system colour can resolve differently after a palette change.
 * ColorToString() and StringToColor() share the list from ColorNames(), and fall back to numbers
 * for a colour that is not in it.
 */
#include "platform/widgets/TColor.h"

#include <QApplication>

#include <limits>

namespace {

// Which palette entry stands for each system colour index.
struct SystemEntry
{
    int index;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// Index 25 has no entry, so systemColor() answers it with its fallback. Entries are found by their
// index field and not by position, so their order does not matter, but each index should appear
// once because the first match wins.
constexpr SystemEntry kSystemEntries[] = {
    {0, QPalette::Active, QPalette::Button},            // scroll bar
    {1, QPalette::Active, QPalette::Dark},              // desktop
    {2, QPalette::Active, QPalette::Highlight},         // active caption
    {3, QPalette::Inactive, QPalette::Button},          // inactive caption
    {4, QPalette::Active, QPalette::Window},            // menu
    {5, QPalette::Active, QPalette::Base},              // window
    {6, QPalette::Active, QPalette::Shadow},            // window frame
    {7, QPalette::Active, QPalette::WindowText},        // menu text
    {8, QPalette::Active, QPalette::Text},              // window text
    {9, QPalette::Active, QPalette::HighlightedText},   // caption text
    {10, QPalette::Active, QPalette::Button},           // active border
    {11, QPalette::Inactive, QPalette::Button},         // inactive border
    {12, QPalette::Active, QPalette::Mid},              // MDI background
    {13, QPalette::Active, QPalette::Highlight},
    {14, QPalette::Active, QPalette::HighlightedText},
    {15, QPalette::Active, QPalette::Button},           // button face
    {16, QPalette::Active, QPalette::Dark},             // button shadow
    {17, QPalette::Disabled, QPalette::Text},           // grey text
    {18, QPalette::Active, QPalette::ButtonText},
    {19, QPalette::Inactive, QPalette::ButtonText},     // inactive caption text
    {20, QPalette::Active, QPalette::Light},            // button highlight
    {21, QPalette::Active, QPalette::Shadow},           // 3D dark shadow
    {22, QPalette::Active, QPalette::Midlight},         // 3D light
    {23, QPalette::Active, QPalette::ToolTipText},
    {24, QPalette::Active, QPalette::ToolTipBase},
    {26, QPalette::Active, QPalette::Link},             // hot light
    {27, QPalette::Active, QPalette::Highlight},        // gradient active caption
    {28, QPalette::Inactive, QPalette::Button},         // gradient inactive caption
    {29, QPalette::Active, QPalette::Highlight},        // menu highlight
    {30, QPalette::Active, QPalette::Window},           // menu bar
};

// Red sits in the lowest byte: 0x0000FF gives red 255, green 0, blue 0, and 0xFF0000 gives blue
// 255. The value is made unsigned first so that the shifts work on plain bits.
QColor rgbOf(TColor color)
{
    const auto v = std::uint32_t(color);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

QColor systemColor(TColor color, const QPalette &palette)
{
    // Just the low byte selects the entry; 0xFF000005 looks up index 5 and gets the palette's Base
    // colour.
    const int index = int(std::uint32_t(color) & 0xFF);
    for (const auto &e : kSystemEntries)
        if (e.index == index)
            return palette.color(e.group, e.role);
    // An index without an entry still yields a paintable colour, the window background.
    return palette.color(QPalette::Active, QPalette::Window);
}

}  // namespace

bool IsSystemColor(TColor color)
{
    // The mask is applied to the unsigned value because system colours are negative as a TColor.
    // clNone (high byte 0x1F) and clDefault (0x20) do not pass this test.
    return (std::uint32_t(color) & 0xFF000000u) == 0xFF000000u;
}

QColor TColorToQColor(TColor color, const QPalette &palette)
{
    // The special values must be caught before the RGB step: cut to 24 bits, clNone would come out
    // as white and clDefault as black.
    if (color == clNone)
        return QColor(0, 0, 0, 0);
    if (color == clDefault)
        return QColor();
    if (IsSystemColor(color))
        return systemColor(color, palette);
    // Whatever stands in the high byte of a plain colour is dropped, so 0x02000080 paints like
    // 0x000080.
    return rgbOf(color & 0x00FFFFFF);
}

QColor TColorToQColor(TColor color)
{
    return TColorToQColor(color, QApplication::palette());
}

TColor QColorToTColor(const QColor &color)
{
    if (!color.isValid())
        return clDefault;
    // Validity is tested before alpha, so an invalid colour becomes clDefault and a valid one with
    // alpha 0 becomes clNone. A half transparent colour keeps its RGB part.
    if (color.alpha() == 0)
        return clNone;
    // Packs the bytes in the reverse order of rgbOf(): red 0x12, green 0x34, blue 0x56 become
    // 0x563412.
    return TColor(std::uint32_t(color.red()) | (std::uint32_t(color.green()) << 8)
                  | (std::uint32_t(color.blue()) << 16));
}

TColor ColorToRGB(TColor color, const QPalette &palette)
{
    // Settles everything that needs no palette; only system colours go on to the lookup below.
    if (color == clNone || color == clDefault || !IsSystemColor(color))
        return color == clNone || color == clDefault ? color : (color & 0x00FFFFFF);
    return QColorToTColor(systemColor(color, palette));
}

TColor ColorToRGB(TColor color)
{
    return ColorToRGB(color, QApplication::palette());
}

const QList<TColorName> &ColorNames()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QList<TColorName> names = {
        {clBlack, "clBlack"},
        {clMaroon, "clMaroon"},
        {clGreen, "clGreen"},
        {clOlive, "clOlive"},
        {clNavy, "clNavy"},
        {clPurple, "clPurple"},
        {clTeal, "clTeal"},
        {clGray, "clGray"},
        {clSilver, "clSilver"},
        {clRed, "clRed"},
        {clLime, "clLime"},
        {clYellow, "clYellow"},
        {clBlue, "clBlue"},
        {clFuchsia, "clFuchsia"},
        {clAqua, "clAqua"},
        {clWhite, "clWhite"},
        {clMoneyGreen, "clMoneyGreen"},
        {clSkyBlue, "clSkyBlue"},
        {clCream, "clCream"},
        {clMedGray, "clMedGray"},
        {clNone, "clNone"},
        {clDefault, "clDefault"},
        {clScrollBar, "clScrollBar"},
        {clBackground, "clBackground"},
        {clActiveCaption, "clActiveCaption"},
        {clInactiveCaption, "clInactiveCaption"},
        {clMenu, "clMenu"},
        {clWindow, "clWindow"},
        {clWindowFrame, "clWindowFrame"},
        {clMenuText, "clMenuText"},
        {clWindowText, "clWindowText"},
        {clCaptionText, "clCaptionText"},
        {clActiveBorder, "clActiveBorder"},
        {clInactiveBorder, "clInactiveBorder"},
        {clAppWorkSpace, "clAppWorkSpace"},
        {clHighlight, "clHighlight"},
        {clHighlightText, "clHighlightText"},
        {clBtnFace, "clBtnFace"},
        {clBtnShadow, "clBtnShadow"},
        {clGrayText, "clGrayText"},
        {clBtnText, "clBtnText"},
        {clInactiveCaptionText, "clInactiveCaptionText"},
        {clBtnHighlight, "clBtnHighlight"},
        {cl3DDkShadow, "cl3DDkShadow"},
        {cl3DLight, "cl3DLight"},
        {clInfoText, "clInfoText"},
        {clInfoBk, "clInfoBk"},
        {clHotLight, "clHotLight"},
        {clGradientActiveCaption, "clGradientActiveCaption"},
        {clGradientInactiveCaption, "clGradientInactiveCaption"},
        {clMenuHighlight, "clMenuHighlight"},
        {clMenuBar, "clMenuBar"},
    };
    return names;
}

QString ColorToString(TColor Color)
{
    for (const TColorName &n : ColorNames())
        if (n.Value == Color)
            return QString::fromLatin1(n.Name);
    // The value is formatted as unsigned, with zeros up to eight digits: 0xABCDEF gives
    // "$00ABCDEF". StringToColor() reads this form back to the same value.
    return QStringLiteral("$%1").arg(quint32(Color), 8, 16, QLatin1Char('0')).toUpper();
}

bool StringToColor(const QString &Text, TColor &Color)
{
    const QString t = Text.trimmed();
    for (const TColorName &n : ColorNames())
        if (t.compare(QLatin1String(n.Name), Qt::CaseInsensitive) == 0) {
            Color = n.Value;
            return true;
        }
    bool ok = false;
    // Parsed in 64 bits so that the signed and the unsigned spelling of a 32-bit value both fit
    // and larger numbers can be refused.
    qint64 v = 0;
    if (t.startsWith(QLatin1Char('$')))
        v = t.mid(1).toLongLong(&ok, 16);
    else
        v = t.toLongLong(&ok, 10);
    // Accepts -2147483648 up to 4294967295. System colours can thus be given either way:
    // "-16777211" and "4278190085" both become 0xFF000005, which is clWindow. On failure Color
    // keeps its former value.
    if (!ok || v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<quint32>::max())
        return false;
    Color = TColor(quint32(v));
    return true;
}
