#pragma once
// Colours as the program stores them in settings, layouts and forms:
// a 32-bit value $00BBGGRR, two special values (no colour, default colour)
// and system colours $FF0000xx that follow the current palette.

#include <QColor>
#include <QList>
#include <QPalette>
#include <QString>
#include <cstdint>

using TColor = std::int32_t;

constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

// Plain colours.
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clMoneyGreen = 0xC0DCC0;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clCream = 0xF0FBFF;
constexpr TColor clMedGray = 0xA4A0A0;

// System colours: the high byte $FF and the index of the system colour.
constexpr TColor kwSystemColor(int index) { return TColor(0xFF000000u | std::uint32_t(index)); }
constexpr TColor clScrollBar = kwSystemColor(0);
constexpr TColor clBackground = kwSystemColor(1);
constexpr TColor clActiveCaption = kwSystemColor(2);
constexpr TColor clInactiveCaption = kwSystemColor(3);
constexpr TColor clMenu = kwSystemColor(4);
constexpr TColor clWindow = kwSystemColor(5);
constexpr TColor clWindowFrame = kwSystemColor(6);
constexpr TColor clMenuText = kwSystemColor(7);
constexpr TColor clWindowText = kwSystemColor(8);
constexpr TColor clCaptionText = kwSystemColor(9);
constexpr TColor clActiveBorder = kwSystemColor(10);
constexpr TColor clInactiveBorder = kwSystemColor(11);
constexpr TColor clAppWorkSpace = kwSystemColor(12);
constexpr TColor clHighlight = kwSystemColor(13);
constexpr TColor clHighlightText = kwSystemColor(14);
constexpr TColor clBtnFace = kwSystemColor(15);
constexpr TColor clBtnShadow = kwSystemColor(16);
constexpr TColor clGrayText = kwSystemColor(17);
constexpr TColor clBtnText = kwSystemColor(18);
constexpr TColor clInactiveCaptionText = kwSystemColor(19);
constexpr TColor clBtnHighlight = kwSystemColor(20);
constexpr TColor cl3DDkShadow = kwSystemColor(21);
constexpr TColor cl3DLight = kwSystemColor(22);
constexpr TColor clInfoText = kwSystemColor(23);
constexpr TColor clInfoBk = kwSystemColor(24);
constexpr TColor clHotLight = kwSystemColor(26);
constexpr TColor clGradientActiveCaption = kwSystemColor(27);
constexpr TColor clGradientInactiveCaption = kwSystemColor(28);
constexpr TColor clMenuHighlight = kwSystemColor(29);
constexpr TColor clMenuBar = kwSystemColor(30);

// True for the $FF0000xx system colours.
bool IsSystemColor(TColor color);

// The colour as RGB ($00BBGGRR): system colours are resolved through the
// palette; clNone and clDefault are returned unchanged.
TColor ColorToRGB(TColor color, const QPalette &palette);
TColor ColorToRGB(TColor color);  // the application's palette

// The Qt colour to paint with. clNone gives a fully transparent colour,
// clDefault an invalid QColor (the caller keeps its own default).
QColor TColorToQColor(TColor color, const QPalette &palette);
QColor TColorToQColor(TColor color);

// The stored value of a Qt colour (alpha is dropped); an invalid colour is
// clDefault and a fully transparent one clNone.
TColor QColorToTColor(const QColor &color);

// The standard and system colours with their English names, in list order.
struct TColorName
{
    TColor Value;
    const char *Name;
};
const QList<TColorName> &ColorNames();
// "clRed" for a listed colour, else "$00BBGGRR".
QString ColorToString(TColor Color);
// The colour of a name or of a "$"/decimal number; false when it is neither.
bool StringToColor(const QString &Text, TColor &Color);
