#pragma once
// Prepared pages: what a report run produces and what the preview shows, paper
// and PDF print, and the prepared-pages file keeps.
//
// A page is a sheet (its size and orientation) with primitives placed in 0.01 mm
// from the sheet's top left corner: texts (each one line, with its string, so that
// pages can be searched and exported as text), lines, rectangles, ellipses,
// rounded rectangles and pictures. Fonts and pictures are kept once per printer
// and referred to by number.

#include "platform/printing/QRTypes.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <memory>

class QFontMetricsF;
class QImage;
class QRect;

enum class TQRItemKind : quint8 { Text = 0, Line = 1, Rectangle = 2, Ellipse = 3, RoundRect = 4, Image = 5 };

struct TQRPageItem
{
    TQRItemKind Kind = TQRItemKind::Text;
    // A text's line box, a line from (X, Y) to (X + W, Y + H), a shape's or picture's rectangle.
    qint32 X = 0;
    qint32 Y = 0;
    qint32 W = 0;
    qint32 H = 0;
    qint32 Ascent = 0;  // text: the baseline below Y
    qint32 Index = -1;  // text: font number; picture: picture number
    quint32 PenColor = 0xFF000000u;   // 0xAARRGGBB; a text's colour
    qint32 PenWidth = 0;              // 0.01 mm; 0 the thinnest line the device draws
    quint8 PenStyle = 0;              // TQRPenStyle
    quint8 PenMode = 4;               // TQRPenMode, kept only
    quint8 BrushStyle = 1;            // TQRBrushStyle; clear
    quint32 BrushColor = 0xFFFFFFFFu;
    qint32 RX = 0;  // rounded corners; a text: the left and right edges of the box it
    qint32 RY = 0;  // was aligned in (the element's), RY <= RX when not known
    QString Text;
    bool operator==(const TQRPageItem &) const = default;
    // A text's box (its own extent when the box is not known).
    bool HasBox() const { return RY > RX; }
    qint32 BoxLeft() const { return HasBox() ? RX : X; }
    qint32 BoxRight() const { return HasBox() ? RY : X + std::max(W, 1); }
};

// A font of the pages: the family as installed (mapped from the layout's name),
// the size in points and the style.
struct TQRPageFont
{
    QString Family;
    double Size = 10;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    bool Fixed = false;
    bool operator==(const TQRPageFont &) const = default;
};

struct TQRPreparedPage
{
    qint32 PaperWidth = 21000;  // the sheet as printed, 0.01 mm
    qint32 PaperHeight = 29700;
    TQROrientation Orientation = TQROrientation::poPortrait;
    TQRPaperSize PaperSize = TQRPaperSize::A4;
    QList<TQRPageItem> Items;
    bool operator==(const TQRPreparedPage &) const = default;
};

enum class TQRPrinterStatus : int { mpReady = 0, mpBusy = 1, mpFinished = 2 };

class TQRPrinter;

// Drawing on the page being made (or on the band being laid out), in 0.01 mm.
// Pen.Width is in 0.01 mm here (0: the thinnest line); pen modes are kept but
// every output draws as copy.
class TQRCanvas
{
public:
    explicit TQRCanvas(TQRPrinter *printer) : printer_(printer) {}
    TQRPen Pen;
    TQRBrush Brush;
    TQRFont Font;

    void Line(int x1, int y1, int x2, int y2);
    void Rectangle(int x1, int y1, int x2, int y2);
    void Ellipse(int x1, int y1, int x2, int y2);
    void RoundRect(int x1, int y1, int x2, int y2, int rx, int ry);
    void FillRect(int x1, int y1, int x2, int y2, TColor color);
    // One line of text in Font, its box's top left corner at (x, top). An element
    // gives the left and right edges of the box it aligned the text in, so that
    // table exports put the texts of one box in one column.
    void TextOut(int x, int top, const QString &text, int boxLeft = 0, int boxRight = 0);
    void StretchDraw(int x1, int y1, int x2, int y2, const QImage &picture);

    int TextWidth(const QString &text) const;
    int TextHeight() const;  // the line height of Font
    int TextAscent() const;

private:
    TQRPageItem shapeItem(TQRItemKind kind, int x1, int y1, int x2, int y2) const;
    TQRPrinter *printer_;
};

class TQRPrinter : public QObject
{
    Q_OBJECT
public:
    explicit TQRPrinter(QObject *parent = nullptr);
    ~TQRPrinter() override;

    // The pages (numbered from 0 here; page numbers shown to users start at 1).
    int PageCount() const { return int(pages_.size()); }
    const TQRPreparedPage &Page(int index) const { return pages_.at(index); }
    const QList<TQRPreparedPage> &Pages() const { return pages_; }
    const QList<TQRPageFont> &Fonts() const { return fonts_; }
    int ImageCount() const;
    const QImage &Image(int index) const;

    TQRPrinterStatus Status() const { return status_; }
    int Progress() const { return progress_; }
    // The document's name for print jobs and the preview's caption.
    QString Title;
    // How the pages go to paper.
    TQRPrinterSettings PrinterSettings;
    // The pages came from a prepared-pages file, not from a report run.
    bool LoadedFromFile() const { return loadedFromFile_; }

    // Making pages (the layout engine, and elements while they print).
    void BeginDoc();
    void EndDoc();
    void NewPage(QSizeF sheetMM, TQROrientation orientation, TQRPaperSize paperSize);
    TQRCanvas *Canvas() { return &canvas_; }
    void AddItem(TQRPageItem item);
    int AddFont(const TQRFont &font);
    int AddImage(const QImage &picture);
    // Places in the units of the report printing (0.01 mm, whole).
    void SetUnits(TQRUnit units) { units_ = units; }
    TQRUnit Units() const { return units_; }
    int XPos(double value) const;
    int YPos(double value) const;
    void SetProgress(int percent);

    // Items drawn between BeginBuffer and TakeBuffer go to a buffer instead of the page.
    void BeginBuffer();
    QList<TQRPageItem> TakeBuffer();
    void AppendToPage(const QList<TQRPageItem> &items);
    TQRPreparedPage *CurrentPage();

    // Called between slices of a long run: runs the program's events, or the
    // process-wide slice hook when one is set (tests stop a run there).
    void Slice();
    static void SetSliceHook(std::function<void(TQRPrinter *printer)> hook);
    // Ends a run early (the preview closing does it); the run stops at its next slice.
    void Cancel() { cancelled_ = true; }
    bool Cancelled() const { return cancelled_; }
    // The preview of these pages closes.
    void ClosePreview();

    // White fills over bare paper (see keepOnPage) are left out of the pages unless
    // this is set (comparisons with the pages as drawn).
    bool KeepBareFills = false;

    // The prepared-pages file: gzip over UTF-8 XML with pictures as PNG. Writing
    // goes through a save file; reading checks sizes and replaces the pages only
    // when the whole file was read. Errors raise kw::Exception with the messages
    // "Файл готового отчета поврежден: <file>" and "Файл <file> создан другой
    // программой: такие готовые отчеты не читаются".
    void SaveToFile(const QString &fileName) const;
    void LoadFromFile(const QString &fileName);
    QByteArray SaveToBytes() const;
    void LoadFromBytes(const QByteArray &bytes, const QString &fileName);

    // The texts of a page, one line per text item in placing order.
    QStringList PageTexts(int index) const;

Q_SIGNALS:
    // A page was begun (the count includes it) and, once more, when the run ended.
    void PageAvailable(int pageCount);
    void ProgressUpdate(int percent);
    void StatusChanged(int status);
    void PreviewClosed();

private:
    void setStatus(TQRPrinterStatus status);
    // Whether an item goes on the current page: a white fill over a part of the
    // page where nothing was drawn yet shows nothing on the white sheet and is
    // left out (element backgrounds of most layouts); everything else is kept
    // and noted where it inks the page.
    bool keepOnPage(const TQRPageItem &item);

    QList<TQRPreparedPage> pages_;
    QList<TQRPageFont> fonts_;
    std::unique_ptr<QList<QImage>> images_;
    TQRPrinterStatus status_ = TQRPrinterStatus::mpReady;
    int progress_ = 0;
    bool loadedFromFile_ = false;
    bool cancelled_ = false;
    TQRUnit units_ = TQRUnit::MM;
    TQRCanvas canvas_{this};
    bool buffering_ = false;
    QList<TQRPageItem> buffer_;
    qint64 lastSlice_ = 0;
    std::unique_ptr<struct TQRPageInk> ink_;
};

// Limits of the prepared-pages reader (files may come from anywhere): the file's
// size, its inflated size, the pages, and the pixels of each picture and of all.
struct TQRPagesFileLimits
{
    qint64 MaxFileBytes = 128LL * 1024 * 1024;
    qint64 MaxInflatedBytes = 256LL * 1024 * 1024;
    int MaxPages = 50000;
    int MaxFonts = 65536;
    int MaxImages = 100000;
    qint64 MaxImagePixels = 64LL * 1024 * 1024;
    qint64 MaxTotalImagePixels = 256LL * 1024 * 1024;
};
TQRPagesFileLimits &QRPagesFileLimits();

// The Qt font that draws a page font in a space of 0.01 mm units (pixel size in
// those units), the same one the engine measures with.
QFont QRPageQFont(const TQRPageFont &font);
// The metrics of QRPageQFont(font) (kept for the fonts used last; the main thread
// only). A copy: the kept entries move as other fonts are asked for.
QFontMetricsF QRPageFontMetrics(const TQRPageFont &font);
// The width of a text in a page font (0.01 mm), exactly as
// QRPageFontMetrics(font).horizontalAdvance(text) gives it: from Qt's advance of
// each character, kept per font, where the face draws every character of the text
// by itself (QRFontFace.h); from Qt's layout of the text otherwise. The main
// thread only.
double QRPageTextWidth(const TQRPageFont &font, const QString &text);
// The page font of a layout font (the family mapped to the fonts installed here).
TQRPageFont QRPageFontOf(const TQRFont &font);
