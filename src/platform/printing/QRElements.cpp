/*
 * Measures, prints and paints in the editor the text, rich text, picture and shape elements. Page
 * work is done in hundredths of a millimetre, editor work in pixels at the report's zoom. For the
 * label family PrintHeight fixes the lines and Print draws those same lines, then marks them used;
 * a Print without a measured layout makes one itself. Rich text lays out its document again in
 * both calls. Printing goes to the canvas of the report's printer and is skipped when there is
 * none.
 */
#include "platform/printing/QRElements.h"

#include "platform/office/RtfReader.h"
#include "platform/printing/QRPrinter.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// The text split at line breaks of any kind.
QStringList labelParagraphs(const QString &text)
{
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return {text};
    // The two-character break stands first in the pattern; otherwise a CR LF pair would count as
    // two breaks and add an empty paragraph.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
    return text.split(breaks);
}

// A paragraph broken into lines no wider than `width` (0.01 mm), at word
// boundaries where it can, anywhere in a word longer than a line.
QStringList wrapParagraph(const QString &paragraph, const TQRPageFont &font, const QFontMetricsF &fm, int width)
{
    // A paragraph that fits is returned as it stands, with its trailing spaces; an empty one still
    // gives one line, so it keeps its height.
    if (paragraph.isEmpty() || QRPageTextWidth(font, paragraph) <= width)
        return {paragraph};
    QTextLayout layout(paragraph, QRPageQFont(font));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // An element of no width still gets a positive line width, and its text breaks as narrowly
        // as the layout allows.
        line.setLineWidth(std::max(1, width));
        QString text = paragraph.mid(line.textStart(), line.textLength());
        // Spaces at the end of a line would count in its measured width and push right-aligned or
        // centred text to the left.
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);
        lines << text;
    }
    layout.endLayout();
    if (lines.isEmpty())
        lines << QString();
    return lines;
}

// A layout font as the screen shows it at a zoom (points scaled).
QFont editorFont(const TQRFont &font, int zoom)
{
    QFont f(QRFontFamily(font.Name));
    // A negative size counts by its absolute value. 10 points at zoom 150 become 15; the floor of
    // 1 is there because QFont does not accept a point size of zero.
    f.setPointSizeF(std::max(1.0, std::abs(font.Size) * zoom / 100.0));
    f.setBold(font.Bold);
    f.setItalic(font.Italic);
    f.setUnderline(font.Underline);
    f.setStrikeOut(font.StrikeOut);
    return f;
}

Qt::Alignment qtAlignment(TQRAlignment a)
{
    switch (a) {
    case TQRAlignment::taRightJustify:
        return Qt::AlignRight;
    case TQRAlignment::taCenter:
        return Qt::AlignHCenter;
    default:
        return Qt::AlignLeft;
    }
}

// Converts a pen width from layout pixels to 0.01 mm: 1 pixel gives 26 and 3 give 79, while zero
// and negative widths give 0.
int shapePenWidth(int pixels)
{
    return pixels <= 0 ? 0 : int(std::lround(pixels * 2540.0 / 96.0));
}

}  // namespace

// ---------------------------------------------------------------- label family

TQRCustomLabel::TQRCustomLabel(QObject *Owner) : TQRPrintable(Owner)
{
}

QString TQRCustomLabel::PrintText()
{
    return Caption;
}

QString TQRCustomLabel::DesignText() const
{
    return Caption;
}

// Breaks the text into lines and keeps them with their widths, the widest width and the line
// height, all in 0.01 mm, for PrintHeight and Print to share. Word wrap counts only without
// AutoSize, because an AutoSize box takes its width from the text and so sets no limit to wrap at.
// Heights and widths are rounded up so that the text is not measured short.
void TQRCustomLabel::layOut(const QString &text)
{
    const TQRPageFont pageFont = QRPageFontOf(Font);
    const QFontMetricsF &fm = QRPageFontMetrics(pageFont);
    lineHeight_ = int(std::ceil(fm.height()));
    ascent_ = int(std::lround(fm.ascent()));
    const int width = int(std::lround(BoundsMM().width() * 100.0));
    lines_.clear();
    lineWidths_.clear();
    textWidth_ = 0;
    for (const QString &p : labelParagraphs(text)) {
        const QStringList parts =
            WordWrap && !AutoSize ? wrapParagraph(p, pageFont, fm, width) : QStringList{p};
        for (const QString &l : parts) {
            const int w = int(std::ceil(QRPageTextWidth(pageFont, l)));
            lines_ << l;
            lineWidths_ << w;
            textWidth_ = std::max(textWidth_, w);
        }
    }
    laidOut_ = true;
}

// Fixes the text of this print: OnPrint may replace it before it is broken into lines, and Print
// then uses those lines without asking again. Three lines of 450 units need 13.5 mm; in an element
// 10 mm high that is returned, in report units, with AutoStretch on, and otherwise the element's
// own height is.
double TQRCustomLabel::PrintHeight()
{
    QString text = PrintText();
    if (OnPrint)
        OnPrint(this, text);
    layOut(text);
    const double needMM = lines_.size() * lineHeight_ / 100.0;
    if (AutoStretch && needMM > BoundsMM().height())
        return QRFromMM(needMM, Units(), true);
    return SizeHeight();
}

void TQRCustomLabel::Print(double OfsX, double OfsY)
{
    TQRPrinter *printer = Printer();
    if (!printer)
        return;
    if (!laidOut_) {
        QString text = PrintText();
        if (OnPrint)
            OnPrint(this, text);
        layOut(text);
    }
    // A layout serves one print, so a later Print without a PrintHeight before it reads the text
    // anew instead of repeating the old one.
    laidOut_ = false;
    const int designHeight = int(std::lround(BoundsMM().height() * 100.0));
    const int need = int(lines_.size()) * lineHeight_;
    // Growth comes from the same lines that PrintHeight counted: a need of 1350 units against a
    // design height of 1000 gives 3.5 mm.
    const double growMM = AutoStretch && need > designHeight ? (need - designHeight) / 100.0 : 0.0;
    QRect r = PageRect(OfsX, OfsY, QRFromMM(growMM, Units(), true));
    // The element's own box, before it shrinks to its text: texts of one column share it.
    const int boxLeft = r.left();
    const int boxRight = r.right() + 1;
    // The box takes the width of the widest line and stays fixed at its aligned side: for a box
    // from 1000 to 3000 and a text 500 wide, right alignment moves the left edge to 2500. With no
    // text width the full box is kept.
    if (AutoSize && textWidth_ > 0) {
        const int w = textWidth_;
        if (Alignment == TQRAlignment::taRightJustify)
            r.setLeft(r.right() + 1 - w);
        else if (Alignment == TQRAlignment::taCenter)
            r = QRect(r.left() + (r.width() - w) / 2, r.top(), w, r.height());
        else
            r.setWidth(w);
    }
    PrintBackground(r);
    TQRCanvas *canvas = printer->Canvas();
    canvas->Font = Font;
    const int bottom = r.bottom() + 1;
    for (int i = 0; i < lines_.size(); ++i) {
        const int top = r.top() + i * lineHeight_;
        // A line goes when more than half of it would fall below the box, and the first is shown
        // in any case. With lines of 400 in a box 900 high, the second has its middle at 600 and
        // stays, the third at 1000 and is dropped.
        if (!AutoStretch && i > 0 && top + lineHeight_ / 2 > bottom)
            break;  // the element keeps its height: lines past it are not shown
        // An empty line draws nothing but still takes its place, since the top is worked out from
        // the index.
        if (lines_[i].isEmpty())
            continue;
        int x = r.left();
        if (Alignment == TQRAlignment::taRightJustify)
            x = r.right() + 1 - lineWidths_[i];
        else if (Alignment == TQRAlignment::taCenter)
            x = r.left() + (r.width() - lineWidths_[i]) / 2;
        canvas->TextOut(x, top, lines_[i], boxLeft, boxRight);
    }
    PrintFrame(r);
}

// Gives the box an AutoSize label takes in the editor, placed by alignment in the same way as in
// Print. An empty text leaves the box unchanged.
QRect TQRCustomLabel::EditorRect(const QRect &rect) const
{
    if (!AutoSize)
        return rect;
    const TQRPageFont pageFont = QRPageFontOf(Font);
    const QFontMetricsF screen(editorFont(Font, Zoom()));
    // 0.01 mm on paper to pixels at the zoom.
    const double pixelsPerPageUnit = 96.0 / 2540.0 * Zoom() / 100.0;
    double widest = 0;
    // The paper width scaled to pixels and the width in the screen font can differ, so the larger
    // is used; otherwise the editor could cut off the end of the text.
    for (const QString &line : labelParagraphs(DesignText()))
        widest = std::max({widest, QRPageTextWidth(pageFont, line) * pixelsPerPageUnit,
                           screen.horizontalAdvance(line)});
    const int w = int(std::ceil(widest));
    if (w <= 0)
        return rect;
    if (Alignment == TQRAlignment::taRightJustify)
        return QRect(rect.right() + 1 - w, rect.top(), w, rect.height());
    if (Alignment == TQRAlignment::taCenter)
        return QRect(rect.left() + (rect.width() - w) / 2, rect.top(), w, rect.height());
    return QRect(rect.left(), rect.top(), w, rect.height());
}

void TQRCustomLabel::PaintEditor(QPainter &painter, const QRect &rect)
{
    painter.save();
    if (!Transparent && Color != clNone)
        painter.fillRect(rect, TColorToQColor(Color));
    painter.setFont(editorFont(Font, Zoom()));
    painter.setPen(TColorToQColor(Font.Color));
    // A print wraps only a label that keeps its width.
    const bool wrap = WordWrap && !AutoSize;
    const int flags = int(qtAlignment(Alignment)) | Qt::AlignTop | (wrap ? Qt::TextWordWrap : 0);
    painter.drawText(rect, flags, DesignText());
    painter.restore();
    if (Frame.AnyFrame()) {
        painter.save();
        // Here the frame width is in screen pixels, and at least 1 so that a thin frame stays
        // visible.
        painter.setPen(QPen(TColorToQColor(Frame.Color), std::max(1, Frame.Width)));
        if (Frame.DrawTop)
            painter.drawLine(rect.topLeft(), rect.topRight());
        if (Frame.DrawBottom)
            painter.drawLine(rect.bottomLeft(), rect.bottomRight());
        if (Frame.DrawLeft)
            painter.drawLine(rect.topLeft(), rect.bottomLeft());
        if (Frame.DrawRight)
            painter.drawLine(rect.topRight(), rect.bottomRight());
        painter.restore();
    }
}

TQRLabel::TQRLabel(QObject *Owner) : TQRCustomLabel(Owner)
{
}

TQRDBText::TQRDBText(QObject *Owner) : TQRCustomLabel(Owner)
{
}


QString TQRDBText::DesignText() const
{
    return DataField.isEmpty() ? Name() : DataField;
}


QString TQRExpr::DesignText() const
{
    return Expression.isEmpty() ? Name() : Expression;
}

TQRSysData::TQRSysData(QObject *Owner) : TQRCustomLabel(Owner)
{
}

QString TQRSysData::PrintText()
{
    const TQuickRep *r = ParentReport();
    // The time comes from the report when there is one; the clock is read only for an element
    // outside a report.
    const kw::TDateTime when = kw::TDateTime::fromQDateTime(r ? r->RunTime() : QDateTime::currentDateTime());
    QString value;
    switch (Data) {
    case TQRSysDataType::qrsTime:
        value = kw::timeToStr(when);
        break;
    case TQRSysDataType::qrsDate:
        value = kw::dateToStr(when);
        break;
    case TQRSysDataType::qrsDateTime:
        value = kw::dateToStr(when) + QLatin1Char(' ') + kw::timeToStr(when);
        break;
    case TQRSysDataType::qrsPageNumber:
        value = QString::number(r ? r->PageNumber() : 0);
        break;
    case TQRSysDataType::qrsReportTitle:
        value = r ? r->ReportTitle : QString();
        break;
    case TQRSysDataType::qrsDetailCount:
        value = QString::number(r ? r->RecordCount() : 0);
        break;
    case TQRSysDataType::qrsDetailNo:
        value = QString::number(r ? r->RecordNumber() : 0);
        break;
    }
    return Text + value;
}

double TQRSysData::PrintHeight()
{
    const TQuickRep *r = ParentReport();
    // The page is noted before the base fixes the text, so that Print can tell whether a page
    // number in it is out of date.
    measuredPage_ = r ? r->PageNumber() : 0;
    return TQRCustomLabel::PrintHeight();
}

void TQRSysData::Print(double OfsX, double OfsY)
{
    // A band that moved to a new page after it was measured shows the new page's number.
    const TQuickRep *r = ParentReport();
    // Measured on page 3 but printed on page 4, the element drops its stored lines, and the base
    // Print then fetches and breaks the text again. OnPrint is therefore called a second time for
    // such a print.
    if (Data == TQRSysDataType::qrsPageNumber && r && r->PageNumber() != measuredPage_)
        forgetLayout();
    TQRCustomLabel::Print(OfsX, OfsY);
}

QString TQRSysData::DesignText() const
{
    // Indexed by the numeric value of Data, so the order must follow the enumeration; a value
    // outside 0 to 6 shows only Text.
    static const char *const names[] = {"(Время)", "(Дата)", "(Дата и время)", "(Номер страницы)",
                                        "(Заголовок отчета)", "(Число записей)", "(Номер записи)"};
    const int i = int(Data);
    return Text + (i >= 0 && i < 7 ? QString::fromUtf8(names[i]) : QString());
}

TQRMemo::TQRMemo(QObject *Owner) : TQRCustomLabel(Owner)
{
    // With AutoSize on, layOut ignores WordWrap, so a memo starts with it off.
    AutoSize = false;
}

QString TQRMemo::PrintText()
{
    return Lines.join(QLatin1Char('\n'));
}

QString TQRMemo::DesignText() const
{
    return Lines.isEmpty() ? Name() : Lines.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------- rich text

TQRRichText::TQRRichText(QObject *Owner) : TQRPrintable(Owner), document_(std::make_unique<QTextDocument>())
{
    // QTextDocument has a margin of its own by default, which would move the text away from the
    // element's corner and add to its height.
    document_->setDocumentMargin(0);
}

TQRRichText::~TQRRichText() = default;

QStringList TQRRichText::Lines() const
{
    return labelParagraphs(document_->toPlainText());
}

void TQRRichText::SetLines(const QStringList &lines)
{
    // Replaces the whole content, including formatting that came from HTML or RTF.
    document_->setPlainText(lines.join(QLatin1Char('\n')));
}

void TQRRichText::SetHtml(const QString &html)
{
    document_->setHtml(html);
}

void TQRRichText::SetRtf(const QByteArray &rtf)
{
    kw::office::RtfReader::read(rtf, *document_);
}

void TQRRichText::LoadFromFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw kw::Exception(QStringLiteral("Не могу открыть файл ") + fileName + QStringLiteral(": ") + file.errorString());
    const kw::office::RtfReadLimits limits;
    // The size is checked before reading, so an oversized file is not loaded into memory. The
    // limit is that of the RTF reader, but it holds for plain text as well.
    if (file.size() > limits.maxBytes)
        throw kw::Exception(QStringLiteral("Файл ") + fileName + QStringLiteral(" слишком велик"));
    const QByteArray bytes = file.readAll();
    // The bytes decide the format, not the file name's extension; what does not look like RTF is
    // taken as plain text.
    if (kw::office::RtfReader::looksLikeRtf(bytes))
        SetRtf(bytes);
    else
        document_->setPlainText(kw::decodeUtf8Or1251(bytes));
}

QString TQRRichText::DesignText() const
{
    return document_->toPlainText();
}

// Called before each layout, because Font is a plain field and nothing reports a change to it. The
// document's own formats still win over this default font where they set something.
void TQRRichText::applyFontAndAlignment()
{
    document_->setDefaultFont(QRPageQFont(QRPageFontOf(Font)));
    QTextOption option = document_->defaultTextOption();
    option.setAlignment(qtAlignment(Alignment));
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document_->setDefaultTextOption(option);
}

double TQRRichText::PrintHeight()
{
    applyFontAndAlignment();
    // One unit of the document's layout is 0.01 mm, the unit of the page font and of PageRect, so
    // layout positions can be added to page positions directly.
    document_->setTextWidth(BoundsMM().width() * 100.0);
    layoutHeight_ = int(std::ceil(document_->documentLayout()->documentSize().height()));
    if (AutoStretch && layoutHeight_ / 100.0 > BoundsMM().height())
        return QRFromMM(layoutHeight_ / 100.0, Units(), true);
    return SizeHeight();
}

// Draws the document piece by piece through the canvas: for each laid-out line it finds the parts
// of the fragments that lie on it and puts out each part in its own font. The layout is made again
// here and not taken from PrintHeight, so a Print by itself works too.
void TQRRichText::Print(double OfsX, double OfsY)
{
    TQRPrinter *printer = Printer();
    if (!printer)
        return;
    applyFontAndAlignment();
    document_->setTextWidth(BoundsMM().width() * 100.0);
    const int layoutHeight = int(std::ceil(document_->documentLayout()->documentSize().height()));
    const int designHeight = int(std::lround(BoundsMM().height() * 100.0));
    const double growMM = AutoStretch && layoutHeight > designHeight ? (layoutHeight - designHeight) / 100.0 : 0;
    const QRect r = PageRect(OfsX, OfsY, QRFromMM(growMM, Units(), true));
    PrintBackground(r);
    const int bottom = r.bottom() + 1;
    for (QTextBlock block = document_->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        if (!layout)
            continue;
        const QPointF blockPos = document_->documentLayout()->blockBoundingRect(block).topLeft();
        for (int li = 0; li < layout->lineCount(); ++li) {
            const QTextLine line = layout->lineAt(li);
            // A line's position is relative to its block and the block's to the document, so both
            // are added to the element's top.
            const int top = r.top() + int(std::lround(blockPos.y() + line.y()));
            // The same half-line rule as for labels: without AutoStretch the first line that falls
            // more than half below the box ends the drawing, unless it is at the very top. The
            // frame must still be drawn before leaving.
            if (!AutoStretch && top + line.height() / 2 > bottom && top > r.top())
                return PrintFrame(r);
            const int lineStart = line.textStart();
            const int lineEnd = lineStart + line.textLength();
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (!fragment.isValid())
                    continue;
                // Fragment positions count from the start of the document and line positions from
                // the start of the block, so the block's position is taken off first. A line may
                // hold several fragments and a fragment may run over several lines; the overlap is
                // what gets drawn. For a line from 10 to 30 and a fragment from 20 to 45,
                // characters 20 to 30 are drawn here and the rest on later lines.
                const int fStart = fragment.position() - block.position();
                const int from = std::max(lineStart, fStart);
                const int to = std::min(lineEnd, fStart + fragment.length());
                if (from >= to)
                    continue;
                QString text = block.text().mid(from, to - from);
                // A soft line break inside a paragraph is stored as a separator character, which
                // must not reach the page as a glyph.
                text.replace(QChar(QChar::LineSeparator), QLatin1Char(' '));
                // Skipping a blank piece loses no spacing, because the position of the next piece
                // is taken from the layout.
                if (text.trimmed().isEmpty())
                    continue;
                const QTextCharFormat format = fragment.charFormat();
                const QFont qf = format.font();
                // Starts from the element's font; size and colour are replaced only where the
                // fragment's format sets them itself.
                TQRFont f = Font;
                f.Name = qf.family();
                if (format.hasProperty(QTextFormat::FontPointSize))
                    f.Size = int(std::lround(format.fontPointSize()));
                f.Bold = qf.bold();
                f.Italic = qf.italic();
                f.Underline = qf.underline();
                f.StrikeOut = qf.strikeOut();
                if (format.hasProperty(QTextFormat::ForegroundBrush))
                    f.Color = QColorToTColor(format.foreground().color());
                TQRCanvas *canvas = printer->Canvas();
                canvas->Font = f;
                // cursorToX already includes the line's alignment, so no further shift is needed.
                const int x = r.left() + int(std::lround(blockPos.x() + line.cursorToX(from)));
                // TextOut is given the top of the text, while pieces of different sizes on one
                // line must share a baseline. With a line ascent of 400 and a piece whose font has
                // an ascent of 250, the piece starts 150 lower. The canvas font has to be set
                // before its ascent is read.
                const int lineTop = top + int(std::lround(line.ascent())) - canvas->TextAscent();
                canvas->TextOut(x, lineTop, text, r.left(), r.right() + 1);
            }
        }
    }
    PrintFrame(r);
}

void TQRRichText::PaintEditor(QPainter &painter, const QRect &rect)
{
    painter.save();
    if (!Transparent && Color != clNone)
        painter.fillRect(rect, TColorToQColor(Color));
    painter.setFont(editorFont(Font, Zoom()));
    painter.drawText(rect, int(qtAlignment(Alignment)) | Qt::AlignTop | Qt::TextWordWrap, DesignText());
    painter.restore();
}

// ---------------------------------------------------------------- pictures

TQRImage::TQRImage(QObject *Owner) : TQRPrintable(Owner), picture_(std::make_unique<QImage>())
{
    Transparent = false;
}

TQRImage::~TQRImage() = default;

QImage TQRImage::Picture() const
{
    return *picture_;
}

void TQRImage::SetPicture(const QImage &picture)
{
    *picture_ = picture;
    // The size is worked out at zoom 100 whatever the report's zoom, since it is a size on paper:
    // 192 by 96 pixels become 50.8 by 25.4 mm. It happens when a picture is set, so AutoSize has
    // to be on beforehand.
    if (AutoSize && !picture.isNull()) {
        QRectF b = BoundsMM();
        b.setSize(QSizeF(QRPixelsToMM(picture.width(), 100), QRPixelsToMM(picture.height(), 100)));
        SetBoundsMM(b);
    }
}

void TQRImage::Print(double OfsX, double OfsY)
{
    TQRPrinter *printer = Printer();
    if (!printer)
        return;
    const QRect r = PageRect(OfsX, OfsY);
    PrintBackground(r);
    if (!picture_->isNull()) {
        if (!Stretch) {
            // The picture at its own size (96 pixels an inch), cut to the element.
            const int w = std::max(1, int(std::lround(picture_->width() * 2540.0 / 96.0)));
            const int h = std::max(1, int(std::lround(picture_->height() * 2540.0 / 96.0)));
            QRect natural(r.left(), r.top(), w, h);
            // Centring a picture larger than the element gives it negative offsets from the
            // element's corner; the intersection below then cuts it evenly on both sides.
            if (Center)
                natural.moveCenter(r.center());
            const QRect shown = natural.intersected(r);
            if (!shown.isEmpty()) {
                // Picture pixels for one page unit, used to turn the visible part back into a
                // source rectangle. A picture 96 pixels wide is 2540 units wide; uncentred in an
                // element 1300 units wide, it shows its first 49 pixels. The source is at least
                // one pixel each way, since a thin strip could otherwise round down to nothing.
                const double kx = double(picture_->width()) / w;
                const double ky = double(picture_->height()) / h;
                const QRect source(int((shown.left() - natural.left()) * kx), int((shown.top() - natural.top()) * ky),
                                   std::max(1, int(shown.width() * kx)), std::max(1, int(shown.height() * ky)));
                // A picture that fits whole is passed on as it is; only a cut one needs a copy of
                // its visible part.
                printer->Canvas()->StretchDraw(shown.left(), shown.top(), shown.right() + 1, shown.bottom() + 1,
                                               shown == natural ? *picture_ : picture_->copy(source));
            }
        } else {
            printer->Canvas()->StretchDraw(r.left(), r.top(), r.right() + 1, r.bottom() + 1, *picture_);
        }
    }
    PrintFrame(r);
}

void TQRImage::PaintEditor(QPainter &painter, const QRect &rect)
{
    // An element without a picture falls back to the dotted outline, so it can still be seen in
    // the editor.
    if (picture_->isNull())
        return TQRPrintable::PaintEditor(painter, rect);
    if (Stretch)
        painter.drawImage(rect, *picture_);
    else
        painter.drawImage(rect.topLeft(), *picture_);
}

TQRDBImage::TQRDBImage(QObject *Owner) : TQRPrintable(Owner)
{
}

QString TQRDBImage::DesignText() const
{
    return DataField.isEmpty() ? Name() : DataField;
}

// ---------------------------------------------------------------- shape

TQRShape::TQRShape(QObject *Owner) : TQRPrintable(Owner)
{
    Transparent = true;
}

void TQRShape::Print(double OfsX, double OfsY)
{
    TQRPrinter *printer = Printer();
    if (!printer)
        return;
    const QRect r = PageRect(OfsX, OfsY);
    TQRCanvas *c = printer->Canvas();
    // The shape's pen and brush must not carry over to what is drawn next on this canvas, so both
    // are put back after the switch.
    const TQRPen savedPen = c->Pen;
    const TQRBrush savedBrush = c->Brush;
    c->Pen = Pen;
    // The width in the layout is in pixels and is converted for the page; the other pen settings
    // are taken over unchanged.
    c->Pen.Width = shapePenWidth(Pen.Width);
    c->Brush = Brush;
    // The far edges are one past the inclusive corners of the rectangle; the middles serve the
    // single lines, which run through the centre of the box.
    const int x1 = r.left(), y1 = r.top(), x2 = r.right() + 1, y2 = r.bottom() + 1;
    const int xm = (x1 + x2) / 2, ym = (y1 + y2) / 2;
    switch (Shape) {
    case TQRShapeType::qrsRectangle:
        c->Rectangle(x1, y1, x2, y2);
        break;
    case TQRShapeType::qrsCircle:
        c->Ellipse(x1, y1, x2, y2);
        break;
    case TQRShapeType::qrsVertLine:
        c->Line(xm, y1, xm, y2);
        break;
    case TQRShapeType::qrsHorLine:
        c->Line(x1, ym, x2, ym);
        break;
    case TQRShapeType::qrsTopAndBottom:
        c->Line(x1, y1, x2, y1);
        c->Line(x1, y2, x2, y2);
        break;
    case TQRShapeType::qrsRightAndLeft:
        c->Line(x1, y1, x1, y2);
        c->Line(x2, y1, x2, y2);
        break;
    case TQRShapeType::qrsRoundRect: {
        // The radius is a share of the shorter side, and a negative factor counts as 0: a box of
        // 4000 by 2000 with a factor of 0.1 gets a radius of 200.
        const int radius = int(std::lround(std::min(x2 - x1, y2 - y1) * std::max(0.0, RoundFactor)));
        c->RoundRect(x1, y1, x2, y2, radius, radius);
        break;
    }
    case TQRShapeType::qrsLeftDiagonal:
        c->Line(x1, y1, x2, y2);
        break;
    case TQRShapeType::qrsRightDiagonal:
        c->Line(x1, y2, x2, y1);
        break;
    }
    c->Pen = savedPen;
    c->Brush = savedBrush;
    PrintFrame(r);
}

void TQRShape::PaintEditor(QPainter &painter, const QRect &rect)
{
    painter.save();
    QPen pen(TColorToQColor(Pen.Color), std::max(1, Pen.Width));
    // A clear pen has to become NoPen, as the solid pen built above would otherwise draw an
    // outline that the print leaves out.
    if (Pen.Style == TQRPenStyle::psClear)
        pen = Qt::NoPen;
    painter.setPen(pen);
    // Brush styles other than clear all appear as a solid fill in the editor.
    painter.setBrush(Brush.Style == TQRBrushStyle::bsClear ? QBrush(Qt::NoBrush) : QBrush(TColorToQColor(Brush.Color)));
    // Reduced by one so that the outline's right and bottom sides stay inside the element's pixel
    // rectangle.
    const QRect r = rect.adjusted(0, 0, -1, -1);
    switch (Shape) {
    case TQRShapeType::qrsRectangle:
        painter.drawRect(r);
        break;
    case TQRShapeType::qrsCircle:
        painter.drawEllipse(r);
        break;
    case TQRShapeType::qrsVertLine:
        painter.drawLine(r.center().x(), r.top(), r.center().x(), r.bottom());
        break;
    case TQRShapeType::qrsHorLine:
        painter.drawLine(r.left(), r.center().y(), r.right(), r.center().y());
        break;
    case TQRShapeType::qrsTopAndBottom:
        painter.drawLine(r.topLeft(), r.topRight());
        painter.drawLine(r.bottomLeft(), r.bottomRight());
        break;
    case TQRShapeType::qrsRightAndLeft:
        painter.drawLine(r.topLeft(), r.bottomLeft());
        painter.drawLine(r.topRight(), r.bottomRight());
        break;
    case TQRShapeType::qrsRoundRect: {
        // The same rule as in Print but in pixels, so the corners keep their proportion to the
        // shape at any zoom.
        const double radius = std::min(r.width(), r.height()) * std::max(0.0, RoundFactor);
        painter.drawRoundedRect(r, radius, radius);
        break;
    }
    case TQRShapeType::qrsLeftDiagonal:
        painter.drawLine(r.topLeft(), r.bottomRight());
        break;
    case TQRShapeType::qrsRightDiagonal:
        painter.drawLine(r.bottomLeft(), r.topRight());
        break;
    }
    painter.restore();
}
