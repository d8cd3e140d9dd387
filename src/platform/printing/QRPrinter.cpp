/*
 * Turns drawing calls into page items in whole 0.01 mm and keeps the pages, fonts and pictures
 * that the items refer to by number. A canvas method builds an item and hands it to AddItem, which
 * stores it in the buffer while buffering is on and otherwise asks keepOnPage whether it belongs
 * on the last page. The ink index behind that decision is shared by direct and buffered drawing.
 * BeginDoc empties the lists, so it comes first; NewPage must precede unbuffered items, which are
 * dropped while there is no page; EndDoc closes the run.
 */
#include "platform/printing/QRPrinter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QRect>

#include <cmath>
#include <vector>

namespace {

// Returned by reference so that SetSliceHook and Slice work on one object, shared by every printer
// in the process and built on first use.
std::function<void(TQRPrinter *)> &qrSliceHook()
{
    static std::function<void(TQRPrinter *)> hook;
    return hook;
}

// A colour as stored in pages: 0xAARRGGBB, fully transparent for "no colour".
quint32 pageColor(TColor color)
{
    // Zero alpha matters: whiteFill compares all four bytes, so this value is not a white fill,
    // and as a pen colour it counts as no outline.
    if (color == clNone)
        return 0x00FFFFFFu;
    const QColor c = TColorToQColor(color);
    return c.isValid() ? c.rgba() : 0xFF000000u;
}

// Slices of a long run are at least this far apart (unless a slice hook is set).
constexpr qint64 kSliceMs = 40;

// A fill of opaque white without an outline.
bool whiteFill(const TQRPageItem &i)
{
    return (i.Kind == TQRItemKind::Rectangle || i.Kind == TQRItemKind::Ellipse || i.Kind == TQRItemKind::RoundRect) &&
           TQRBrushStyle(i.BrushStyle) == TQRBrushStyle::bsSolid && i.BrushColor == 0xFFFFFFFFu &&
           (qAlpha(i.PenColor) == 0 || TQRPenStyle(i.PenStyle) == TQRPenStyle::psClear);
}

}  // namespace

// Where a page's drawing has inked it so far, kept by strips of 1 cm of its
// height. The places are generous (glyphs reach past their line boxes, hairlines
// are a device pixel wide), so that only fills over bare paper are found bare.
struct TQRPageInk
{
    static constexpr int kStrip = 1000;  // 0.01 mm
    int page = -1;
    qsizetype items = 0;  // the page's items seen
    // A place is stored in each strip it touches: one from y 2500 to 4100 is in strips 2, 3 and 4.
    // The duplicates do no harm, as hits only answers yes or no.
    std::vector<std::vector<QRect>> strips;

    void reset(int pageIndex)
    {
        page = pageIndex;
        items = 0;
        for (auto &s : strips)
            s.clear();
    }
    // Places above the sheet's top count as strip 0, which keeps the index valid in both add and
    // hits.
    static int stripOf(int y) { return std::max(0, y / kStrip); }
    void add(const QRect &r)
    {
        const int last = stripOf(r.bottom());
        if (size_t(last) >= strips.size())
            strips.resize(size_t(last) + 1);
        for (int k = stripOf(r.top()); k <= last; ++k)
            strips[size_t(k)].push_back(r);
    }
    bool hits(const QRect &r) const
    {
        // Strips exist only down to the lowest ink, so a place below them leaves the loop without
        // a turn and is bare.
        const int last = std::min(stripOf(r.bottom()), int(strips.size()) - 1);
        for (int k = stripOf(r.top()); k <= last; ++k)
            for (const QRect &ink : strips[size_t(k)])
                if (ink.intersects(r))
                    return true;
        return false;
    }
    // The place an item may ink.
    static QRect placeOf(const TQRPageItem &i, bool italic)
    {
        // Lines may keep a negative W, so the box is put in order before it is widened.
        const QRect box = QRect(i.X, i.Y, i.W, i.H).normalized();
        int margin = 0;
        switch (i.Kind) {
        case TQRItemKind::Text:
            // A line box 400 high gets a margin of 50 upright and 133 in italics, whose slant
            // reaches further out.
            margin = std::max(20, i.H / (italic ? 3 : 8));
            return QRect(i.X, i.Y, std::max(i.W, 1), std::max(i.H, 1)).adjusted(-margin, -margin, margin, margin);
        case TQRItemKind::Line:
        case TQRItemKind::Rectangle:
        case TQRItemKind::Ellipse:
        case TQRItemKind::RoundRect:
            margin = i.PenWidth / 2 + 30;
            break;
        case TQRItemKind::Image:
            break;
        }
        // The extra unit takes in the far edge at X + W and Y + H, and gives a flat line an
        // extent.
        return QRect(box.left(), box.top(), box.width() + 1, box.height() + 1)
            .adjusted(-margin, -margin, margin, margin);
    }
};

QFont QRPageQFont(const TQRPageFont &font)
{
    // The size becomes a pixel size in page units: 10 points are 10 * 2540 / 72 = 352.8, so 353.
    // It is kept at 1 or more because Qt refuses a pixel size of 0.
    QFont f(font.Family);
    // The pages' space is 0.01 mm: a point is 2540 / 72 of it.
    f.setPixelSize(std::max(1, int(std::lround(std::abs(font.Size) * 2540.0 / 72.0))));
    f.setBold(font.Bold);
    f.setItalic(font.Italic);
    f.setUnderline(font.Underline);
    f.setStrikeOut(font.StrikeOut);
    f.setFixedPitch(font.Fixed);
    f.setHintingPreference(QFont::PreferNoHinting);
    // Without kerning a character's advance does not depend on its neighbours, which measuring by
    // single characters relies on.
    f.setKerning(false);
    return f;
}

QFontMetricsF QRPageFontMetrics(const TQRPageFont &font)
{
    struct Entry
    {
        TQRPageFont font;
        QFontMetricsF metrics;
    };
    static std::vector<Entry> cache;
    // A hit is swapped to the front and a miss goes in at the front, so the last entry, dropped
    // once 16 are held, is roughly the one unused longest.
    for (auto it = cache.begin(); it != cache.end(); ++it)
        if (it->font == font) {
            if (it != cache.begin())
                std::iter_swap(it, cache.begin());
            return cache.front().metrics;
        }
    if (cache.size() >= 16)
        cache.pop_back();
    cache.insert(cache.begin(), Entry{font, QFontMetricsF(QRPageQFont(font))});
    return cache.front().metrics;
}

TQRPageFont QRPageFontOf(const TQRFont &font)
{
    TQRPageFont f;
    f.Family = QRFontFamily(font.Name);
    // A negative size counts by its magnitude and 0 becomes 10 points.
    f.Size = std::abs(font.Size) > 0 ? std::abs(font.Size) : 10;
    f.Bold = font.Bold;
    f.Italic = font.Italic;
    f.Underline = font.Underline;
    f.StrikeOut = font.StrikeOut;
    f.Fixed = font.Pitch == TQRFontPitch::fpFixed;
    return f;
}

// ---------------------------------------------------------------- TQRCanvas

TQRPageItem TQRCanvas::shapeItem(TQRItemKind kind, int x1, int y1, int x2, int y2) const
{
    TQRPageItem i;
    i.Kind = kind;
    // The corners may come in any order; the item holds the top left one and sizes of 0 or more.
    i.X = std::min(x1, x2);
    i.Y = std::min(y1, y2);
    i.W = std::abs(x2 - x1);
    i.H = std::abs(y2 - y1);
    i.PenColor = pageColor(Pen.Color);
    i.PenWidth = std::max(0, Pen.Width);
    i.PenStyle = quint8(Pen.Style);
    i.PenMode = quint8(Pen.Mode);
    i.BrushColor = pageColor(Brush.Color);
    i.BrushStyle = quint8(Brush.Style);
    return i;
}

void TQRCanvas::Line(int x1, int y1, int x2, int y2)
{
    if (Pen.Style == TQRPenStyle::psClear)
        return;
    // shapeItem loses the direction of a line, so the signed extents are put back. From (0, 100)
    // to (300, 0) H is -100, and the swap below gives X 300, Y 0, W -300, H 100: H ends up 0 or
    // more, W may stay negative.
    TQRPageItem i = shapeItem(TQRItemKind::Line, x1, y1, x2, y2);
    i.X = x1;
    i.Y = y1;
    i.W = x2 - x1;
    i.H = y2 - y1;
    // A line is drawn from its first point to its second; keep the top first.
    if (i.H < 0 || (i.H == 0 && i.W < 0)) {
        i.X = x2;
        i.Y = y2;
        i.W = -i.W;
        i.H = -i.H;
    }
    printer_->AddItem(std::move(i));
}

void TQRCanvas::Rectangle(int x1, int y1, int x2, int y2)
{
    printer_->AddItem(shapeItem(TQRItemKind::Rectangle, x1, y1, x2, y2));
}

void TQRCanvas::Ellipse(int x1, int y1, int x2, int y2)
{
    printer_->AddItem(shapeItem(TQRItemKind::Ellipse, x1, y1, x2, y2));
}

void TQRCanvas::RoundRect(int x1, int y1, int x2, int y2, int rx, int ry)
{
    TQRPageItem i = shapeItem(TQRItemKind::RoundRect, x1, y1, x2, y2);
    i.RX = std::max(0, rx);
    i.RY = std::max(0, ry);
    printer_->AddItem(std::move(i));
}

void TQRCanvas::FillRect(int x1, int y1, int x2, int y2, TColor color)
{
    // The item's own pen and brush are overridden, so the canvas keeps its Pen and Brush. The
    // clear pen is what lets an opaque white fill pass whiteFill.
    TQRPageItem i = shapeItem(TQRItemKind::Rectangle, x1, y1, x2, y2);
    i.PenStyle = quint8(TQRPenStyle::psClear);
    i.BrushStyle = quint8(TQRBrushStyle::bsSolid);
    i.BrushColor = pageColor(color);
    printer_->AddItem(std::move(i));
}

void TQRCanvas::TextOut(int x, int top, const QString &text, int boxLeft, int boxRight)
{
    if (text.isEmpty())
        return;
    // The reference keeps the returned copy alive to the end of the method, so later use of the
    // metrics cache cannot disturb it.
    const QFontMetricsF &fm = QRPageFontMetrics(QRPageFontOf(Font));
    TQRPageItem i;
    i.Kind = TQRItemKind::Text;
    i.X = x;
    i.Y = top;
    i.W = int(std::ceil(QRPageTextWidth(QRPageFontOf(Font), text)));
    i.H = int(std::ceil(fm.height()));
    i.Ascent = int(std::lround(fm.ascent()));
    // The font gets its number at once, even while buffering, so a buffered item stays valid when
    // it is placed later.
    i.Index = printer_->AddFont(Font);
    i.PenColor = pageColor(Font.Color == clNone ? clBlack : Font.Color);
    if (boxRight > boxLeft) {
        i.RX = boxLeft;
        i.RY = boxRight;
    }
    i.Text = text;
    printer_->AddItem(std::move(i));
}

void TQRCanvas::StretchDraw(int x1, int y1, int x2, int y2, const QImage &picture)
{
    if (picture.isNull())
        return;
    TQRPageItem i = shapeItem(TQRItemKind::Image, x1, y1, x2, y2);
    i.Index = printer_->AddImage(picture);
    printer_->AddItem(std::move(i));
}

int TQRCanvas::TextWidth(const QString &text) const
{
    return int(std::ceil(QRPageTextWidth(QRPageFontOf(Font), text)));
}

int TQRCanvas::TextHeight() const
{
    return int(std::ceil(QRPageFontMetrics(QRPageFontOf(Font)).height()));
}

int TQRCanvas::TextAscent() const
{
    return int(std::lround(QRPageFontMetrics(QRPageFontOf(Font)).ascent()));
}

// ---------------------------------------------------------------- TQRPrinter

TQRPrinter::TQRPrinter(QObject *parent)
    : QObject(parent), images_(std::make_unique<QList<QImage>>()), ink_(std::make_unique<TQRPageInk>())
{
}

TQRPrinter::~TQRPrinter() = default;

int TQRPrinter::ImageCount() const
{
    return int(images_->size());
}

const QImage &TQRPrinter::Image(int index) const
{
    // An index out of range gives this shared null picture, so the returned reference is valid
    // either way.
    static const QImage none;
    return index >= 0 && index < images_->size() ? images_->at(index) : none;
}

void TQRPrinter::setStatus(TQRPrinterStatus status)
{
    if (status_ == status)
        return;
    // Stored before the signal, so a slot that reads Status() sees the new value.
    status_ = status;
    Q_EMIT StatusChanged(int(status));
}

void TQRPrinter::BeginDoc()
{
    // The ink index needs no reset here: a new page without items does not match an index that
    // holds ink, so keepOnPage rebuilds it.
    pages_.clear();
    fonts_.clear();
    images_->clear();
    buffer_.clear();
    buffering_ = false;
    cancelled_ = false;
    loadedFromFile_ = false;
    progress_ = 0;
    lastSlice_ = QDateTime::currentMSecsSinceEpoch();
    setStatus(TQRPrinterStatus::mpBusy);
    // Sent directly, since SetProgress would stay silent with progress_ already at 0.
    Q_EMIT ProgressUpdate(0);
}

void TQRPrinter::EndDoc()
{
    // Items still in the buffer are discarded, so they must be taken and appended before this
    // call. The cancelled flag stays, and Cancelled() still answers for the finished run.
    buffering_ = false;
    buffer_.clear();
    if (!pages_.isEmpty())
        pages_.last().Items.squeeze();
    progress_ = 100;
    setStatus(TQRPrinterStatus::mpFinished);
    Q_EMIT ProgressUpdate(100);
    Q_EMIT PageAvailable(PageCount());
}

void TQRPrinter::NewPage(QSizeF sheetMM, TQROrientation orientation, TQRPaperSize paperSize)
{
    TQRPreparedPage page;
    // Rounding guards against products that fall just short of a whole number; 210 mm becomes
    // 21000.
    page.PaperWidth = qint32(std::lround(sheetMM.width() * 100.0));
    page.PaperHeight = qint32(std::lround(sheetMM.height() * 100.0));
    page.Orientation = orientation;
    page.PaperSize = paperSize;
    // The page before is made: it gives back what its list grew beyond its items.
    if (!pages_.isEmpty())
        pages_.last().Items.squeeze();
    pages_.append(std::move(page));
    Q_EMIT PageAvailable(PageCount());
}

TQRPreparedPage *TQRPrinter::CurrentPage()
{
    // The pointer is good only until the page list changes, as NewPage may move the pages in
    // memory.
    return pages_.isEmpty() ? nullptr : &pages_.last();
}

bool TQRPrinter::keepOnPage(const TQRPageItem &item)
{
    TQRPreparedPage *page = CurrentPage();
    if (!page)
        return false;
    const int index = PageCount() - 1;
    // The index is trusted only while its page number and item count match the page; otherwise it
    // is rebuilt from the items.
    if (ink_->page != index || ink_->items != page->Items.size()) {
        // Pages that came another way (a file): the index is made from the page.
        ink_->reset(index);
        for (const TQRPageItem &i : std::as_const(page->Items))
            if (!whiteFill(i))
                ink_->add(TQRPageInk::placeOf(i, i.Kind == TQRItemKind::Text && i.Index >= 0 &&
                                                     i.Index < fonts_.size() && fonts_[i.Index].Italic));
        ink_->items = page->Items.size();
    }
    const bool italic = item.Kind == TQRItemKind::Text && item.Index >= 0 && item.Index < fonts_.size() &&
                        fonts_[item.Index].Italic;
    // Order decides: a white fill on bare paper is dropped, but the same fill after a text is kept
    // because it hides the text. A fill kept here is not noted as ink; the ink beneath stays
    // noted, so another white fill there is kept too.
    if (whiteFill(item) && !KeepBareFills) {
        if (!ink_->hits(TQRPageInk::placeOf(item, false)))
            return false;
    } else {
        ink_->add(TQRPageInk::placeOf(item, italic));
    }
    // Counts the item the caller appends next. A caller that got true and did not append would
    // leave the counts unequal and cause a rebuild.
    ++ink_->items;
    return true;
}

void TQRPrinter::AddItem(TQRPageItem item)
{
    // Buffered items skip the ink test until AppendToPage checks them against the page that is
    // current then.
    if (buffering_) {
        buffer_.append(std::move(item));
        return;
    }
    if (keepOnPage(item))
        CurrentPage()->Items.append(std::move(item));
}

void TQRPrinter::BeginBuffer()
{
    // Buffers do not nest: a second call throws away what the first gathered.
    buffer_.clear();
    buffering_ = true;
}

QList<TQRPageItem> TQRPrinter::TakeBuffer()
{
    buffering_ = false;
    return std::exchange(buffer_, {});
}

void TQRPrinter::AppendToPage(const QList<TQRPageItem> &items)
{
    // Writes to the page even while buffering is on.
    TQRPreparedPage *p = CurrentPage();
    if (!p)
        return;
    for (const TQRPageItem &i : items)
        if (keepOnPage(i))
            p->Items.append(i);
}

int TQRPrinter::AddFont(const TQRFont &font)
{
    // The colour is not part of a page font, so texts that differ only in colour share a number.
    const TQRPageFont f = QRPageFontOf(font);
    for (int i = int(fonts_.size()) - 1; i >= 0; --i)
        if (fonts_[i] == f)
            return i;
    fonts_.append(f);
    return int(fonts_.size()) - 1;
}

int TQRPrinter::AddImage(const QImage &picture)
{
    // Copies of one QImage share this key and are stored once; equal pictures loaded separately
    // have different keys and are stored twice.
    const qint64 key = picture.cacheKey();
    for (int i = int(images_->size()) - 1; i >= 0; --i)
        if (images_->at(i).cacheKey() == key)
            return i;
    images_->append(picture);
    return int(images_->size()) - 1;
}

int TQRPrinter::XPos(double value) const
{
    // Across and down differ for characters: XPos(1) is 254, while YPos(1) is 423.
    return int(std::lround(QRToMM(value, units_, false) * 100.0));
}

int TQRPrinter::YPos(double value) const
{
    return int(std::lround(QRToMM(value, units_, true) * 100.0));
}

void TQRPrinter::SetProgress(int percent)
{
    percent = std::clamp(percent, 0, 100);
    if (percent == progress_)
        return;
    progress_ = percent;
    Q_EMIT ProgressUpdate(percent);
}

void TQRPrinter::Slice()
{
    // A hook replaces both the time limit and the event processing, so it runs on every call.
    if (qrSliceHook()) {
        qrSliceHook()(this);
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - lastSlice_ < kSliceMs)
        return;
    // Stamped before the events run, so a nested call within the interval returns at once. Those
    // events may set the cancelled flag, which the caller has to check afterwards.
    lastSlice_ = now;
    QCoreApplication::processEvents();
}

void TQRPrinter::SetSliceHook(std::function<void(TQRPrinter *)> hook)
{
    qrSliceHook() = std::move(hook);
}

void TQRPrinter::ClosePreview()
{
    // Only a run in progress is cancelled; closing the preview of finished pages just sends the
    // signal.
    if (status_ == TQRPrinterStatus::mpBusy)
        cancelled_ = true;
    Q_EMIT PreviewClosed();
}

QStringList TQRPrinter::PageTexts(int index) const
{
    QStringList out;
    if (index < 0 || index >= pages_.size())
        return out;
    for (const TQRPageItem &i : pages_[index].Items)
        if (i.Kind == TQRItemKind::Text)
            out << i.Text;
    return out;
}
