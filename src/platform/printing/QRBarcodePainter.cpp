// Linear bar codes through libzint's vector output.

#include "platform/printing/QRBarcodePainter.h"

#include "platform/printing/QRPrinter.h"

#include <QFont>
#include <QPainter>
#include <QRect>

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

struct ZintDeleter
{
    void operator()(zint_symbol *s) const { ZBarcode_Delete(s); }
};

bool allDigits(const QString &s)
{
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The library's symbology and the data it takes for the options.
int zintSymbology(const TQRBarcodeOptions &o, QString &data)
{
    data = o.Code;
    const QString supplement = o.Supplement.trimmed();
    const bool withAddOn = allDigits(supplement);
    auto addOn = [&] {
        if (withAddOn)
            data += u'+' + supplement;
    };
    switch (o.Type) {
    case TQRBarcodeType::bcUPC_A: {
        const int n = int(data.size());
        addOn();
        return n == 12 ? BARCODE_UPCA_CHK : BARCODE_UPCA;
    }
    case TQRBarcodeType::bcUPC_E: {
        const int n = int(data.size());
        addOn();
        return n == 8 ? BARCODE_UPCE_CHK : BARCODE_UPCE;
    }
    case TQRBarcodeType::bcEAN_8:
    case TQRBarcodeType::bcEAN_13: {
        const int n = int(data.size());
        addOn();
        return n == 8 || n == 13 ? BARCODE_EANX_CHK : BARCODE_EANX;
    }
    case TQRBarcodeType::bcInterleaved2of5:
        return BARCODE_C25INTER;
    case TQRBarcodeType::bcCodabar: {
        // Start and stop characters (A to D) when the code brings none.
        auto isGuard = [](QChar c) { return QStringLiteral("ABCDabcd").contains(c); };
        if (data.isEmpty() || !isGuard(data.front()))
            data = u'A' + data + u'B';
        return BARCODE_CODABAR;
    }
    case TQRBarcodeType::bcCode11:
        return BARCODE_CODE11;
    case TQRBarcodeType::bcCode39:
        return BARCODE_CODE39;
    case TQRBarcodeType::bcCode93:
        return BARCODE_CODE93;
    case TQRBarcodeType::bcCode128:
        return o.Subset == TQRCode128Subset::csCodeB ? BARCODE_CODE128B : BARCODE_CODE128;
    }
    return BARCODE_CODE128;
}

QColor colorOf(TColor c)
{
    return TColorToQColor(c);
}

}  // namespace

QChar QRBarcodeCheckDigit(const QString &digits)
{
    if (!allDigits(digits))
        return QChar();
    // Weights 3 and 1 from the rightmost digit.
    int sum = 0;
    bool three = true;
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        sum += (digits[i].unicode() - u'0') * (three ? 3 : 1);
        three = !three;
    }
    return QChar(char16_t(u'0' + (10 - sum % 10) % 10));
}

bool QRBarcodeDraw(const TQRBarcodeOptions &o, TQRBarcodeDrawing &drawing, QString *error)
{
    drawing = {};
    std::unique_ptr<zint_symbol, ZintDeleter> symbol(ZBarcode_Create());
    if (!symbol) {
        if (error)
            *error = QStringLiteral("out of memory");
        return false;
    }
    QString data;
    symbol->symbology = zintSymbology(o, data);
    symbol->show_hrt = o.ShowCode ? 1 : 0;
    symbol->guard_descent = o.TallGuardBars ? 5.0f : 0.0f;
    switch (o.Type) {
    case TQRBarcodeType::bcCode39:
    case TQRBarcodeType::bcCodabar:
    case TQRBarcodeType::bcInterleaved2of5:
        symbol->option_2 = o.AddCheckChar ? 1 : 0;
        break;
    case TQRBarcodeType::bcCode11:
        symbol->option_2 = o.AddCheckChar ? 1 : 2;  // one check digit, or none
        break;
    default:
        break;
    }
    if (o.BearerBars) {
        symbol->output_options |= BARCODE_BIND;
        symbol->border_width = 2;
    }
    const QByteArray bytes = data.toLatin1();
    if (data.isEmpty() || bytes.size() != data.size() || QString::fromLatin1(bytes) != data) {
        if (error)
            *error = QStringLiteral("no code");
        return false;
    }
    const int rc = ZBarcode_Encode_and_Buffer_Vector(symbol.get(), reinterpret_cast<const unsigned char *>(bytes.constData()),
                                                     int(bytes.size()), 0);
    if (rc >= ZINT_ERROR || !symbol->vector) {
        if (error)
            *error = QString::fromLatin1(symbol->errtxt);
        return false;
    }
    const zint_vector *v = symbol->vector;
    drawing.Size = QSizeF(v->width, v->height);
    for (const zint_vector_rect *r = v->rectangles; r; r = r->next)
        drawing.Bars.append(QRectF(r->x, r->y, r->width, r->height));
    for (const zint_vector_string *s = v->strings; s; s = s->next) {
        TQRBarcodeDrawing::Text t;
        t.Anchor = QPointF(s->x, s->y);
        t.Size = s->fsize;
        t.Align = s->halign;
        t.Value = QString::fromUtf8(reinterpret_cast<const char *>(s->text), s->length).trimmed();
        if (!t.Value.isEmpty())
            drawing.Texts.append(t);
    }
    return drawing.Size.width() > 0 && drawing.Size.height() > 0;
}

bool QRPrintBarcode(TQRCanvas *canvas, const QRect &r, const TQRBarcodeOptions &options)
{
    TQRBarcodeDrawing d;
    if (!canvas || r.width() <= 0 || r.height() <= 0 || !QRBarcodeDraw(options, d))
        return false;
    const double sx = r.width() / d.Size.width();
    const double sy = r.height() / d.Size.height();
    const TQRPen savedPen = canvas->Pen;
    const TQRBrush savedBrush = canvas->Brush;
    const TQRFont savedFont = canvas->Font;
    if (options.Color != clNone)
        canvas->FillRect(r.left(), r.top(), r.right() + 1, r.bottom() + 1, options.Color);
    for (const QRectF &b : d.Bars) {
        const int x1 = r.left() + int(std::lround(b.left() * sx));
        const int x2 = r.left() + int(std::lround(b.right() * sx));
        const int y1 = r.top() + int(std::lround(b.top() * sy));
        const int y2 = r.top() + int(std::lround(b.bottom() * sy));
        canvas->FillRect(x1, y1, x2, y2, options.BarColor);
    }
    for (const auto &t : d.Texts) {
        TQRFont font = options.Font;
        font.Color = options.BarColor;
        // The digits' height in points (0.01 mm units: 2540 / 72 a point).
        const double heightUnits = t.Size * std::min(sx, sy);
        font.Size = std::max(1, int(std::lround(heightUnits * 72.0 / 2540.0)));
        canvas->Font = font;
        const int w = canvas->TextWidth(t.Value);
        const int baseline = r.top() + int(std::lround(t.Anchor.y() * sy));
        int x = r.left() + int(std::lround(t.Anchor.x() * sx));
        if (t.Align == 0)
            x -= w / 2;
        else if (t.Align == 2)
            x -= w;
        canvas->TextOut(x, baseline - canvas->TextAscent(), t.Value);
    }
    canvas->Pen = savedPen;
    canvas->Brush = savedBrush;
    canvas->Font = savedFont;
    return true;
}

bool QRPaintBarcode(QPainter &painter, const QRectF &r, const TQRBarcodeOptions &options)
{
    TQRBarcodeDrawing d;
    if (r.width() <= 0 || r.height() <= 0 || !QRBarcodeDraw(options, d))
        return false;
    const double sx = r.width() / d.Size.width();
    const double sy = r.height() / d.Size.height();
    painter.save();
    if (options.Color != clNone)
        painter.fillRect(r, colorOf(options.Color));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colorOf(options.BarColor));
    for (const QRectF &b : d.Bars)
        painter.drawRect(QRectF(r.left() + b.left() * sx, r.top() + b.top() * sy, b.width() * sx, b.height() * sy));
    painter.setPen(colorOf(options.BarColor));
    for (const auto &t : d.Texts) {
        QFont font(QRFontFamily(options.Font.Name));
        font.setPixelSize(std::max(1, int(std::lround(t.Size * std::min(sx, sy)))));
        painter.setFont(font);
        const QFontMetricsF fm(font);
        const double w = fm.horizontalAdvance(t.Value);
        double x = r.left() + t.Anchor.x() * sx;
        if (t.Align == 0)
            x -= w / 2;
        else if (t.Align == 2)
            x -= w;
        painter.drawText(QPointF(x, r.top() + t.Anchor.y() * sy), t.Value);
    }
    painter.restore();
    return true;
}
