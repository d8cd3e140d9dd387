#pragma once
// Measuring and drawing word-wrapped cell text, colour settings that mean
// "no colour", the work area windows are placed in, and file-type icons.

#include "platform/widgets/TColor.h"

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QRect>
#include <QString>

class QPainter;

enum TAlignment { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };
enum TTextLayout { tlTop = 0, tlCenter = 1, tlBottom = 2 };

// Rect := (0, 0, Width, h) where h is the height of Text word-wrapped into
// Width (no '&' prefix processing). Any other Alignment value aligns nothing.
void CalcTextRect(const QFontMetrics &Canvas, const QString &Text, int Width, int Alignment,
                  bool RightToLeft, QRect &Rect);

// Whether Color means "no colour": clNone, black with BlackIsNone, white with
// WhiteIsNone.
bool IsNoneColor(TColor Color, bool BlackIsNone, bool WhiteIsNone);

// Font colour and background of a cell, each replaced unless its setting
// means no colour.
void ApplyCellColors(TColor &FontColor, TColor &Background, TColor NewFontColor, TColor BackColor,
                     bool FontBlackIsNone, bool FontWhiteIsNone, bool BackBlackIsNone,
                     bool BackWhiteIsNone);

// The colour chosen in a colour box: its default colour when the selection is
// clDefault (or clNone when NoneAsDefault).
TColor GetColorBoxColor(TColor Selected, TColor DefaultColor, bool NoneAsDefault);
template <class Box>
TColor GetColorBoxColor(const Box &box, bool NoneAsDefault)
{
    return GetColorBoxColor(box.Selected(), box.DefaultColorColor(), NoneAsDefault);
}

Qt::Alignment AlignmentToTextFormat(int Alignment);
Qt::Alignment LayoutToTextFormat(int Layout);

// The height of a line of cell text ("Hg" from its top to its bottom) in the painter's
// font, kept for the last font and resolution asked: cells are mostly painted in one font,
// and measuring it anew for each is a good part of a grid's paint.
class TCellLineHeight
{
public:
    int operator()(const QPainter &Canvas);

private:
    QFont font_;
    int dpi_ = -1;
    int height_ = 0;
};

// Draws Text into the cell Rect: one line when it fits (or the cell is less
// than two lines high), otherwise word-wrapped and placed by Layout; clipped.
// A painter of many cells passes the same LineHeight to each.
void DrawCellText(QPainter &Canvas, const QRect &Rect, const QString &Text, int Alignment,
                  bool RightToLeft, int Layout);
void DrawCellText(QPainter &Canvas, const QRect &Rect, const QString &Text, int Alignment,
                  bool RightToLeft, int Layout, TCellLineHeight &LineHeight);

// The work area of the main window's monitor; without a main window, of the
// active window's monitor, else of the primary screen.
void GetMainFormWorkArea(QRect &Rect);
QRect GetMainFormWorkArea();

// The index of the file type's icon in ImageList; icons are added once per
// upper-cased extension (Cache keeps extension -> index). The file need not exist.
int GetFileIconIndex(const QString &FileName, QList<QIcon> &ImageList, QHash<QString, int> &Cache,
                     bool LargeIcon);

void ClearRect(QRect &Rect);
bool IsZeroRect(const QRect &Rect);

namespace kw::detail {
// Where DrawCellText puts the text: the rectangle and the flags it draws with.
struct CellTextPlacement
{
    QRect rect;
    int flags = 0;
    bool wrapped = false;
};
// `lineHeight` is what TCellLineHeight gives for the font of `fm`; -1 measures it here.
CellTextPlacement cellTextPlacement(const QFontMetrics &fm, Qt::LayoutDirection canvasDirection,
                                    const QRect &cell, const QString &text, int alignment,
                                    bool rightToLeft, int layout, int lineHeight = -1);
// Icon for a file name, by its type (the file need not exist).
QIcon iconForFileName(const QString &fileName, bool large);
}  // namespace kw::detail
