/*
 * Measures and draws the text of table cells, picks colours and icons, and finds the screen area
 * to place windows in. DrawCellText passes the cell through cellTextPlacement, which decides
 * between one line and wrapped text and returns a rectangle and flags for QPainter. The line
 * height that decision needs comes from a TCellLineHeight, which remembers it between cells of the
 * same font and resolution. The colour functions treat certain values as "not set", so that
 * defaults stay in force. File icons are collected in a list and cache supplied by the caller.
 */
#include "core/kwGraphics.h"

#include "platform/widgets/Application.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPainter>
#include <QScreen>
#include <QStyle>

// Rect keeps the given Width and takes the height of the text wrapped to it; empty text still gets
// one line. The measuring box is 1 << 20 high so that it does not limit the result, and at least 1
// wide. RightToLeft has no effect on the size.
void CalcTextRect(const QFontMetrics &Canvas, const QString &Text, int Width, int Alignment,
                  bool RightToLeft, QRect &Rect)
{
    Rect = QRect(0, 0, Width, 0);
    int flags = Qt::TextWordWrap | AlignmentToTextFormat(Alignment);
    Q_UNUSED(RightToLeft);
    const QRect r = Canvas.boundingRect(QRect(0, 0, std::max(Width, 1), 1 << 20), flags, Text);
    Rect.setHeight(Text.isEmpty() ? Canvas.height() : r.height());
}

bool IsNoneColor(TColor Color, bool BlackIsNone, bool WhiteIsNone)
{
    return Color == clNone || (BlackIsNone && Color == 0) || (WhiteIsNone && Color == 0xFFFFFF);
}

// A colour that counts as none leaves the caller's value alone. With FontBlackIsNone a
// NewFontColor of 0 keeps FontColor; without it the text turns black.
void ApplyCellColors(TColor &FontColor, TColor &Background, TColor NewFontColor, TColor BackColor,
                     bool FontBlackIsNone, bool FontWhiteIsNone, bool BackBlackIsNone,
                     bool BackWhiteIsNone)
{
    if (!IsNoneColor(NewFontColor, FontBlackIsNone, FontWhiteIsNone))
        FontColor = NewFontColor;
    if (!IsNoneColor(BackColor, BackBlackIsNone, BackWhiteIsNone))
        Background = BackColor;
}

// Just clDefault is replaced; another selection, clNone included, is returned as it is.
TColor GetColorBoxColor(TColor Selected, TColor DefaultColor, bool NoneAsDefault)
{
    if (Selected != clDefault)
        return Selected;
    return NoneAsDefault ? clNone : DefaultColor;
}

// An unknown value gives no flag, which Qt treats as its default alignment.
Qt::Alignment AlignmentToTextFormat(int Alignment)
{
    switch (Alignment) {
    case taLeftJustify: return Qt::AlignLeft;
    case taRightJustify: return Qt::AlignRight;
    case taCenter: return Qt::AlignHCenter;
    default: return {};
    }
}

Qt::Alignment LayoutToTextFormat(int Layout)
{
    switch (Layout) {
    case tlTop: return Qt::AlignTop;
    case tlCenter: return Qt::AlignVCenter;
    case tlBottom: return Qt::AlignBottom;
    default: return {};
    }
}

namespace kw::detail {

CellTextPlacement cellTextPlacement(const QFontMetrics &fm, Qt::LayoutDirection canvasDirection,
                                    const QRect &cell, const QString &text, int alignment,
                                    bool rightToLeft, int layout, int lineHeight)
{
    // Qt mirrors left and right alignment on a right-to-left canvas. Swapping them beforehand
    // cancels that for text that is not right-to-left itself, so left stays left on the screen.
    if (canvasDirection == Qt::RightToLeft && !rightToLeft) {
        if (alignment == taLeftJustify)
            alignment = taRightJustify;
        else if (alignment == taRightJustify)
            alignment = taLeftJustify;
    }
    CellTextPlacement p;
    p.rect = cell.adjusted(2, 0, -2, 0);
    p.flags = int(Qt::TextExpandTabs) | int(AlignmentToTextFormat(alignment));
    // A negative lineHeight asks for the height to be measured here.
    if (lineHeight < 0)
        lineHeight = fm.boundingRect(QStringLiteral("Hg")).height();
    // A cell lower than two lines takes one line whatever the text's width: the text is
    // measured only in a cell that could wrap it.
    if (cell.height() < 2 * lineHeight || fm.horizontalAdvance(text) <= p.rect.width()) {
        p.flags |= int(Qt::TextSingleLine) | int(LayoutToTextFormat(layout));
        return p;
    }
    // Wrapped text is drawn from the top, and its vertical layout is made by moving the
    // rectangle's top edge instead of by a flag.
    p.wrapped = true;
    p.flags |= int(Qt::TextWordWrap) | int(Qt::AlignTop);
    const int h = fm.boundingRect(QRect(0, 0, std::max(p.rect.width(), 1), 1 << 20),
                                  Qt::TextWordWrap | AlignmentToTextFormat(alignment), text)
                      .height();
    const int top = p.rect.top();
    const int bottom = p.rect.top() + p.rect.height();  // exclusive, as a cell edge
    // For a cell from 0 to 60 and text 32 high, centred text starts at 14 and bottom text at 26, 2
    // pixels above the edge. Text as high as the cell or higher starts at the top, so its first
    // lines stay visible.
    if (layout == tlCenter && h < p.rect.height())
        p.rect.setTop((top + bottom - h) / 2);
    else if (layout == tlBottom && h < p.rect.height())
        p.rect.setTop(bottom - h - 2);
    // QRect counts its bottom row as inside, hence the 1: an edge at 60 is bottom 59.
    p.rect.setBottom(bottom - 1);
    return p;
}

QIcon iconForFileName(const QString &fileName, bool large)
{
    Q_UNUSED(large);
    static QMimeDatabase db;
    // Matching by extension does not read the file, so it need not exist.
    const QMimeType mime = db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(mime.iconName());
    // Falls back from the exact type's icon to that of its general kind, then to the style's plain
    // file icon, as an icon theme may lack either.
    if (icon.isNull())
        icon = QIcon::fromTheme(mime.genericIconName());
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return icon;
}

}  // namespace kw::detail

// Measures again if dpi_ is negative or the font or resolution changed; otherwise returns the
// remembered height. One object can thus serve a whole table.
int TCellLineHeight::operator()(const QPainter &Canvas)
{
    // The painter's font is resolved for its device: the same font at another resolution
    // has other metrics.
    const QPaintDevice *device = Canvas.device();
    const int dpi = device ? device->logicalDpiY() : 0;
    if (dpi_ < 0 || dpi != dpi_ || Canvas.font() != font_) {
        font_ = Canvas.font();
        dpi_ = dpi;
        height_ = Canvas.fontMetrics().boundingRect(QStringLiteral("Hg")).height();
    }
    return height_;
}

// Measures the line height on every call. To draw many cells, keep one TCellLineHeight and use the
// other overload.
void DrawCellText(QPainter &Canvas, const QRect &Rect, const QString &Text, int Alignment,
                  bool RightToLeft, int Layout)
{
    TCellLineHeight lineHeight;
    DrawCellText(Canvas, Rect, Text, Alignment, RightToLeft, Layout, lineHeight);
}

void DrawCellText(QPainter &Canvas, const QRect &Rect, const QString &Text, int Alignment,
                  bool RightToLeft, int Layout, TCellLineHeight &LineHeight)
{
    // The placement has to be computed before the layout direction is changed below, because it
    // depends on the direction the canvas came with.
    const auto p = kw::detail::cellTextPlacement(Canvas.fontMetrics(), Canvas.layoutDirection(), Rect,
                                                 Text, Alignment, RightToLeft, Layout, LineHeight(Canvas));
    Canvas.save();
    // Intersecting keeps the caller's own clip in force; save() and restore() bring it and the
    // direction back.
    Canvas.setClipRect(Rect.adjusted(2, 0, -2, 0), Qt::IntersectClip);
    if (RightToLeft)
        Canvas.setLayoutDirection(Qt::RightToLeft);
    QRect target = p.rect;
    if (p.wrapped)
        target.setBottom(Rect.bottom());
    Canvas.drawText(target, p.flags, Text);
    Canvas.restore();
}

void GetMainFormWorkArea(QRect &Rect)
{
    QScreen *screen = nullptr;
    if (QWidget *main = kw::widgets::mainForm())
        screen = kw::widgets::screenOfWidget(main);
    else if (QWidget *active = QApplication::activeWindow())
        screen = kw::widgets::screenOfWidget(active);
    // Used when there is neither a main nor an active window, or no screen was found for the one
    // chosen. Without any screen the result is a fixed 1024 x 768.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    Rect = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QRect GetMainFormWorkArea()
{
    QRect r;
    GetMainFormWorkArea(r);
    return r;
}

int GetFileIconIndex(const QString &FileName, QList<QIcon> &ImageList, QHash<QString, int> &Cache,
                     bool LargeIcon)
{
    // The extension in upper case is the key, so "a.txt" and "B.TXT" share one icon, and so do
    // names without an extension. Cache holds positions in ImageList, so the two must be kept and
    // cleared together.
    const QString key = QFileInfo(FileName).suffix().toUpper();
    const auto it = Cache.constFind(key);
    if (it != Cache.constEnd())
        return it.value();
    ImageList.append(kw::detail::iconForFileName(FileName, LargeIcon));
    const int index = int(ImageList.size()) - 1;
    Cache.insert(key, index);
    return index;
}

// Sets all four edges to 0, the mark IsZeroRect looks for. As QRect includes its right and bottom
// edges, this is a 1 x 1 rectangle for Qt, not an empty one.
void ClearRect(QRect &Rect)
{
    Rect.setCoords(0, 0, 0, 0);
}

// Not the same as isNull(): a default QRect() has right and bottom at -1, so it gives false here.
bool IsZeroRect(const QRect &Rect)
{
    return Rect.left() == 0 && Rect.top() == 0 && Rect.right() == 0 && Rect.bottom() == 0;
}
