// The prepared-pages file: gzip over UTF-8 XML, root KavitPreparedPages.
//
//   <KavitPreparedPages version="1" title="...">
//     <Settings copies=".." duplex="0|1" bin=".." printer=".." first=".." last=".." collate="0|1"/>
//     <Font family=".." size=".." bold="0|1" italic=".." underline=".." strikeout=".." fixed=".."/> ...
//     <Image>base64 PNG</Image> ...
//     <Page width=".." height=".." orientation=".." paper="..">
//       <T x y w h a f c [bl br]>text</T>   (b64="1": the text as base64 of its UTF-8, when XML cannot
//                                        hold it; bl, br: the box the text was aligned in)
//       <L|R|E|Q|I x y w h pc pw ps pm bc bs [rx ry] [i]/>
//     </Page> ...
//   </KavitPreparedPages>
//
// Places are in 0.01 mm, colours 0xAARRGGBB in hex. The reader caps the inflated
// size, the pages, the fonts and the pictures' pixels, and checks every reference.

#include "platform/os/WriteFiles.h"
#include "platform/printing/QRPrinter.h"

#include "platform/printing/QROutput.h"

#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <zlib.h>

namespace {

// Writer and reader both take the root's name from here. A document with another root is reported
// as another program's file, so a change here makes the files saved before it unreadable.
const char *const kRoot = "KavitPreparedPages";
// The reader wants exactly this number; any other, higher or lower, ends in the message for a
// damaged file.
constexpr int kVersion = 1;

QString damagedText(const QString &file)
{
    return QStringLiteral("Файл готового отчета поврежден: ") + file;
}

QString foreignText(const QString &file)
{
    return QStringLiteral("Файл ") + file + QStringLiteral(" создан другой программой: такие готовые отчеты не читаются");
}

// Errors of the pages reader: a foreign file or a damaged one.
struct PagesForeign
{
};
// Both errors are empty and stay inside the reader: LoadFromBytes catches them and throws
// kw::Exception with the file's name, which gunzipBytes and PagesAttributes don't have.
struct PagesDamaged
{
};

// Packs the data in a single deflate call. That works because the output is sized beforehand to
// zlib's own upper bound plus 64 bytes, which gives Z_FINISH the room to reach Z_STREAM_END; any
// other result is an error. The buffer is then cut to the bytes written.
QByteArray gzipBytes(const QByteArray &data)
{
    z_stream zs{};
    // Adding 16 to the window bits asks zlib for a gzip header and trailer in place of its own;
    // gunzipBytes looks for that header and opens its stream with the same 15 + 16.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw kw::Exception(QStringLiteral("Не могу сжать готовый отчет"));
    QByteArray out;
    out.resize(qsizetype(deflateBound(&zs, uLong(data.size()))) + 64);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const qsizetype written = qsizetype(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw kw::Exception(QStringLiteral("Не могу сжать готовый отчет"));
    out.resize(written);
    return out;
}

// Unpacks in steps of 64 KB and tells two failures apart: bytes that don't begin with the gzip
// mark are foreign, while an empty input, a too short one or a broken stream is damaged. Once the
// stream is open, each way out passes through inflateEnd.
QByteArray gunzipBytes(const QByteArray &data)
{
    if (data.isEmpty())
        throw PagesDamaged();
    if (data.size() < 2 || uchar(data[0]) != 0x1F || uchar(data[1]) != 0x8B)
        throw PagesForeign();
    // A gzip member has a header of 10 bytes and a trailer of 8, so fewer than 18 bytes can't be a
    // whole one.
    if (data.size() < 18)
        throw PagesDamaged();
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        throw PagesDamaged();
    QByteArray out;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    int rc = Z_OK;
    char chunk[65536];
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef *>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            throw PagesDamaged();
        }
        const qsizetype got = qsizetype(sizeof chunk - zs.avail_out);
        // Tested before the append, so the result doesn't grow past the limit, however far the
        // data would unpack. With a limit of 100000 bytes the first chunk of 65536 is kept, and a
        // second full one, which would make 131072, is refused.
        if (out.size() + got > QRPagesFileLimits().MaxInflatedBytes) {
            inflateEnd(&zs);
            throw PagesDamaged();
        }
        out.append(chunk, got);
        if (rc != Z_STREAM_END && zs.avail_in == 0 && got == 0) {
            inflateEnd(&zs);
            throw PagesDamaged();  // cut short
        }
    }
    inflateEnd(&zs);
    return out;
}

// Tells whether the text comes back unchanged after a trip through XML: unpaired surrogates,
// control characters other than tab and line feed, U+FFFE and U+FFFF make it false. SaveToBytes
// then writes an item's text as base64, but a title as an empty string.
bool xmlSafe(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            // A high surrogate needs its low half right behind it. The pair is stepped over whole,
            // so a low surrogate that reaches the check below is an unpaired one.
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return false;
            ++i;
            continue;
        }
        if (c.isLowSurrogate())
            return false;
        const ushort u = c.unicode();
        if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || u == 0xFFFE || u == 0xFFFF)
            return false;
        // Carriage returns would come back as line feeds; keep them exact.
        if (u == 0x0D)
            return false;
    }
    return true;
}

// Pads to eight digits so that the alpha byte keeps its place: 0x000000FF becomes 000000ff.
// PagesAttributes::color reads it back in base 16.
QString hex(quint32 v)
{
    return QString::number(v, 16).rightJustified(8, QLatin1Char('0'));
}

// LoadFromBytes matches these letters one by one and takes an unknown one inside a page for
// damage, so a new kind needs its letter in both places.
const char *itemTag(TQRItemKind kind)
{
    switch (kind) {
    case TQRItemKind::Text:
        return "T";
    case TQRItemKind::Line:
        return "L";
    case TQRItemKind::Rectangle:
        return "R";
    case TQRItemKind::Ellipse:
        return "E";
    case TQRItemKind::RoundRect:
        return "Q";
    case TQRItemKind::Image:
        return "I";
    }
    return "L";
}

// Reads attributes strictly: a missing or malformed number is damage.
class PagesAttributes
{
public:
    explicit PagesAttributes(const QXmlStreamAttributes &a) : a_(a) {}
    qint32 integer(QLatin1String name) const
    {
        bool ok = false;
        const qint32 v = a_.value(name).toInt(&ok);
        if (!ok)
            throw PagesDamaged();
        return v;
    }
    // The fallback stands in for a missing attribute alone; one that is there but isn't a number
    // still throws.
    qint32 integer(QLatin1String name, qint32 fallback) const
    {
        return a_.hasAttribute(name) ? integer(name) : fallback;
    }
    quint32 color(QLatin1String name, quint32 fallback) const
    {
        if (!a_.hasAttribute(name))
            return fallback;
        bool ok = false;
        const quint32 v = a_.value(name).toUInt(&ok, 16);
        if (!ok)
            throw PagesDamaged();
        return v;
    }
    // Lenient, unlike the numbers: a missing attribute, or a value other than exactly "1", reads
    // as false.
    bool flag(QLatin1String name) const { return a_.value(name) == QLatin1String("1"); }
    double number(QLatin1String name) const
    {
        bool ok = false;
        const double v = a_.value(name).toDouble(&ok);
        if (!ok)
            throw PagesDamaged();
        return v;
    }
    QString text(QLatin1String name) const { return a_.value(name).toString(); }

private:
    const QXmlStreamAttributes a_;  // a copy: the reader hands out a temporary
};

}  // namespace

// One set of limits for the whole program, handed out by reference so that a caller can change it
// for later reads. LoadFromBytes copies it at its start, while gunzipBytes and LoadFromFile look
// at the live one.
TQRPagesFileLimits &QRPagesFileLimits()
{
    static TQRPagesFileLimits limits;
    return limits;
}

// Builds the whole document in memory, then packs it. Fonts and pictures go before the pages
// because the reader checks an item's index against those it has read so far. Their order is also
// their number: nothing but position links an item to its font or picture.
QByteArray TQRPrinter::SaveToBytes() const
{
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.writeStartDocument();
    w.writeStartElement(QLatin1String(kRoot));
    w.writeAttribute(QStringLiteral("version"), QString::number(kVersion));
    w.writeAttribute(QStringLiteral("title"), xmlSafe(Title) ? Title : QString());
    w.writeEmptyElement(QStringLiteral("Settings"));
    w.writeAttribute(QStringLiteral("copies"), QString::number(PrinterSettings.Copies));
    w.writeAttribute(QStringLiteral("duplex"), PrinterSettings.Duplex ? QStringLiteral("1") : QStringLiteral("0"));
    w.writeAttribute(QStringLiteral("bin"), QString::number(int(PrinterSettings.OutputBin)));
    w.writeAttribute(QStringLiteral("printer"), QString::number(PrinterSettings.PrinterIndex));
    w.writeAttribute(QStringLiteral("first"), QString::number(PrinterSettings.FirstPage));
    w.writeAttribute(QStringLiteral("last"), QString::number(PrinterSettings.LastPage));
    w.writeAttribute(QStringLiteral("collate"), PrinterSettings.Collate ? QStringLiteral("1") : QStringLiteral("0"));
    for (const TQRPageFont &f : fonts_) {
        w.writeEmptyElement(QStringLiteral("Font"));
        w.writeAttribute(QStringLiteral("family"), f.Family);
        w.writeAttribute(QStringLiteral("size"), QString::number(f.Size, 'g', 10));
        w.writeAttribute(QStringLiteral("bold"), f.Bold ? QStringLiteral("1") : QStringLiteral("0"));
        w.writeAttribute(QStringLiteral("italic"), f.Italic ? QStringLiteral("1") : QStringLiteral("0"));
        w.writeAttribute(QStringLiteral("underline"), f.Underline ? QStringLiteral("1") : QStringLiteral("0"));
        w.writeAttribute(QStringLiteral("strikeout"), f.StrikeOut ? QStringLiteral("1") : QStringLiteral("0"));
        w.writeAttribute(QStringLiteral("fixed"), f.Fixed ? QStringLiteral("1") : QStringLiteral("0"));
    }
    // as_const keeps the loop from detaching the list, which would copy it when it is shared.
    for (const QImage &image : std::as_const(*images_)) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        w.writeTextElement(QStringLiteral("Image"), QString::fromLatin1(png.toBase64()));
    }
    for (const TQRPreparedPage &p : pages_) {
        w.writeStartElement(QStringLiteral("Page"));
        w.writeAttribute(QStringLiteral("width"), QString::number(p.PaperWidth));
        w.writeAttribute(QStringLiteral("height"), QString::number(p.PaperHeight));
        w.writeAttribute(QStringLiteral("orientation"), QString::number(int(p.Orientation)));
        w.writeAttribute(QStringLiteral("paper"), QString::number(int(p.PaperSize)));
        for (const TQRPageItem &i : p.Items) {
            w.writeStartElement(QLatin1String(itemTag(i.Kind)));
            w.writeAttribute(QStringLiteral("x"), QString::number(i.X));
            w.writeAttribute(QStringLiteral("y"), QString::number(i.Y));
            w.writeAttribute(QStringLiteral("w"), QString::number(i.W));
            w.writeAttribute(QStringLiteral("h"), QString::number(i.H));
            if (i.Kind == TQRItemKind::Text) {
                w.writeAttribute(QStringLiteral("a"), QString::number(i.Ascent));
                w.writeAttribute(QStringLiteral("f"), QString::number(i.Index));
                w.writeAttribute(QStringLiteral("c"), hex(i.PenColor));
                // A text keeps the edges of its box in RX and RY, the fields that hold the corner
                // sizes of a rounded rectangle. Without a box both attributes are left out, and
                // the reader puts 0 there.
                if (i.HasBox()) {
                    w.writeAttribute(QStringLiteral("bl"), QString::number(i.RX));
                    w.writeAttribute(QStringLiteral("br"), QString::number(i.RY));
                }
                if (xmlSafe(i.Text)) {
                    w.writeCharacters(i.Text);
                } else {
                    // The mark has to come before the characters: once text is written, the
                    // element's start tag is closed and takes no more attributes.
                    w.writeAttribute(QStringLiteral("b64"), QStringLiteral("1"));
                    w.writeCharacters(QString::fromLatin1(i.Text.toUtf8().toBase64()));
                }
            } else {
                w.writeAttribute(QStringLiteral("pc"), hex(i.PenColor));
                w.writeAttribute(QStringLiteral("pw"), QString::number(i.PenWidth));
                w.writeAttribute(QStringLiteral("ps"), QString::number(i.PenStyle));
                w.writeAttribute(QStringLiteral("pm"), QString::number(i.PenMode));
                w.writeAttribute(QStringLiteral("bc"), hex(i.BrushColor));
                w.writeAttribute(QStringLiteral("bs"), QString::number(i.BrushStyle));
                if (i.Kind == TQRItemKind::RoundRect) {
                    w.writeAttribute(QStringLiteral("rx"), QString::number(i.RX));
                    w.writeAttribute(QStringLiteral("ry"), QString::number(i.RY));
                }
                if (i.Kind == TQRItemKind::Image)
                    w.writeAttribute(QStringLiteral("i"), QString::number(i.Index));
            }
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return gzipBytes(xml);
}

// The bytes are made before the file is opened, so a failure to compress comes before the target
// is touched.
void TQRPrinter::SaveToFile(const QString &fileName) const
{
    const QByteArray bytes = SaveToBytes();
    TSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw kw::Exception(QStringLiteral("Не могу записать файл ") + fileName + QStringLiteral(": ") +
                            file.errorString());
    file.write(bytes);
    CommitQRSaveFile(file, fileName);
}

void TQRPrinter::LoadFromFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw kw::Exception(QStringLiteral("Не могу открыть файл ") + fileName + QStringLiteral(": ") +
                            file.errorString());
    // Looks at the size on disk before readAll takes the content into memory; the unpacked size
    // has its own limit in gunzipBytes.
    if (file.size() > QRPagesFileLimits().MaxFileBytes)
        throw kw::Exception(damagedText(fileName));
    LoadFromBytes(file.readAll(), fileName);
}

// Reads everything into local lists and moves them into the printer after the last check, so a
// file that fails leaves the pages, fonts and title held until now as they were. fileName serves
// the error messages alone.
void TQRPrinter::LoadFromBytes(const QByteArray &bytes, const QString &fileName)
{
    QList<TQRPreparedPage> pages;
    QList<TQRPageFont> fonts;
    QList<QImage> images;
    QString title;
    TQRPrinterSettings settings;
    const TQRPagesFileLimits limits = QRPagesFileLimits();
    try {
        const QByteArray xml = gunzipBytes(bytes);
        QXmlStreamReader r(xml);
        // The root names the file's kind: anything else is another program's file.
        while (!r.atEnd() && !r.isStartElement()) {
            // Walks over the XML declaration and comments to the first element. A document type
            // ahead of the root marks the file as foreign, since SaveToBytes writes none.
            r.readNext();
            if (r.tokenType() == QXmlStreamReader::DTD)
                throw PagesForeign();
        }
        if (r.hasError() || !r.isStartElement() || r.name() != QLatin1String(kRoot))
            throw PagesForeign();
        PagesAttributes root(r.attributes());
        if (root.integer(QLatin1String("version")) != kVersion)
            throw PagesDamaged();
        title = root.text(QLatin1String("title"));
        // Summed over the whole file: pictures that each keep to their own limit can still be too
        // much together.
        qint64 totalPixels = 0;
        // Each branch has to read its element to the end, by skipCurrentElement, readElementText
        // or the inner loop. Otherwise the next call would step into that element's children, or
        // stop the loop at its closing tag.
        while (r.readNextStartElement()) {
            const QStringView tag = r.name();
            PagesAttributes a(r.attributes());
            if (tag == QLatin1String("Settings")) {
                // Printer settings out of range are pulled into it, not refused: copies="0" gives
                // 1 and copies="20000" gives 9999. Text that is no number is still damage.
                settings.Copies = std::clamp(a.integer(QLatin1String("copies"), 1), 1, 9999);
                settings.Duplex = a.flag(QLatin1String("duplex"));
                settings.OutputBin = TQRBin(std::clamp(a.integer(QLatin1String("bin"), 0), 0, 13));
                settings.PrinterIndex = a.integer(QLatin1String("printer"), -1);
                settings.FirstPage = std::max(0, a.integer(QLatin1String("first"), 0));
                settings.LastPage = std::max(0, a.integer(QLatin1String("last"), 0));
                settings.Collate = a.flag(QLatin1String("collate"));
                r.skipCurrentElement();
            } else if (tag == QLatin1String("Font")) {
                // Tested before the append, so exactly MaxFonts fonts are allowed and one more is
                // not. Pictures and pages are counted the same way.
                if (fonts.size() >= limits.MaxFonts)
                    throw PagesDamaged();
                TQRPageFont f;
                f.Family = a.text(QLatin1String("family"));
                f.Size = a.number(QLatin1String("size"));
                // The range is negated because a NaN fails both comparisons and is refused this
                // way; testing for Size <= 0 or Size >= 10000 would let it through.
                if (!(f.Size > 0 && f.Size < 10000))
                    throw PagesDamaged();
                f.Bold = a.flag(QLatin1String("bold"));
                f.Italic = a.flag(QLatin1String("italic"));
                f.Underline = a.flag(QLatin1String("underline"));
                f.StrikeOut = a.flag(QLatin1String("strikeout"));
                f.Fixed = a.flag(QLatin1String("fixed"));
                fonts << f;
                r.skipCurrentElement();
            } else if (tag == QLatin1String("Image")) {
                if (images.size() >= limits.MaxImages)
                    throw PagesDamaged();
                const QByteArray png = QByteArray::fromBase64(r.readElementText().toLatin1());
                QBuffer buffer;
                buffer.setData(png);
                buffer.open(QIODevice::ReadOnly);
                QImageReader reader(&buffer, "PNG");
                // The size comes from the PNG header, before any pixels are decoded, so a picture
                // that is too large is refused before memory is taken for it. The product is made
                // in 64 bits: 100000 by 100000 is 10000000000, more than an int holds.
                const QSize size = reader.size();
                const qint64 pixels = qint64(size.width()) * size.height();
                if (!size.isValid() || pixels <= 0 || pixels > limits.MaxImagePixels ||
                    totalPixels + pixels > limits.MaxTotalImagePixels)
                    throw PagesDamaged();
                totalPixels += pixels;
                QImage image = reader.read();
                if (image.isNull())
                    throw PagesDamaged();
                images << image;
            } else if (tag == QLatin1String("Page")) {
                if (pages.size() >= limits.MaxPages)
                    throw PagesDamaged();
                TQRPreparedPage p;
                p.PaperWidth = a.integer(QLatin1String("width"));
                p.PaperHeight = a.integer(QLatin1String("height"));
                // The upper bound of 1000000 is 10 m in units of 0.01 mm.
                if (p.PaperWidth <= 0 || p.PaperHeight <= 0 || p.PaperWidth > 1000000 || p.PaperHeight > 1000000)
                    throw PagesDamaged();
                p.Orientation = a.integer(QLatin1String("orientation"), 0) == 1 ? TQROrientation::poLandscape
                                                                                    : TQROrientation::poPortrait;
                p.PaperSize = TQRPaperSize(std::clamp(a.integer(QLatin1String("paper"), 0), 0, 27));
                // Items keep the order of the file. An unknown element in here is damage, unlike
                // one beside the pages, which is skipped: dropping an item would change what the
                // page shows.
                while (r.readNextStartElement()) {
                    const QStringView itag = r.name();
                    PagesAttributes ia(r.attributes());
                    TQRPageItem i;
                    if (itag == QLatin1String("T"))
                        i.Kind = TQRItemKind::Text;
                    else if (itag == QLatin1String("L"))
                        i.Kind = TQRItemKind::Line;
                    else if (itag == QLatin1String("R"))
                        i.Kind = TQRItemKind::Rectangle;
                    else if (itag == QLatin1String("E"))
                        i.Kind = TQRItemKind::Ellipse;
                    else if (itag == QLatin1String("Q"))
                        i.Kind = TQRItemKind::RoundRect;
                    else if (itag == QLatin1String("I"))
                        i.Kind = TQRItemKind::Image;
                    else
                        throw PagesDamaged();
                    // Signed and without a range check: a line's W and H are the way to its other
                    // end and may point up or to the left.
                    i.X = ia.integer(QLatin1String("x"));
                    i.Y = ia.integer(QLatin1String("y"));
                    i.W = ia.integer(QLatin1String("w"));
                    i.H = ia.integer(QLatin1String("h"));
                    if (i.Kind == TQRItemKind::Text) {
                        i.Ascent = ia.integer(QLatin1String("a"));
                        i.Index = ia.integer(QLatin1String("f"));
                        i.PenColor = ia.color(QLatin1String("c"), 0xFF000000u);
                        i.RX = ia.integer(QLatin1String("bl"), 0);
                        i.RY = ia.integer(QLatin1String("br"), 0);
                        const bool encoded = ia.flag(QLatin1String("b64"));
                        const QString text = r.readElementText();
                        i.Text = encoded ? QString::fromUtf8(QByteArray::fromBase64(text.toLatin1())) : text;
                        // Compares with the fonts read up to here, so a Font element that follows
                        // the page using it comes too late. Pictures are checked alike below.
                        if (i.Index < 0 || i.Index >= fonts.size())
                            throw PagesDamaged();
                    } else {
                        i.PenColor = ia.color(QLatin1String("pc"), 0xFF000000u);
                        i.PenWidth = std::max(0, ia.integer(QLatin1String("pw"), 0));
                        // Clamping before the cast keeps the value from wrapping: ps="300" becomes
                        // 6, where a bare cast to quint8 would make it 44.
                        i.PenStyle = quint8(std::clamp(ia.integer(QLatin1String("ps"), 0), 0, 6));
                        i.PenMode = quint8(std::clamp(ia.integer(QLatin1String("pm"), 4), 0, 15));
                        i.BrushColor = ia.color(QLatin1String("bc"), 0xFFFFFFFFu);
                        i.BrushStyle = quint8(std::clamp(ia.integer(QLatin1String("bs"), 1), 0, 7));
                        i.RX = std::max(0, ia.integer(QLatin1String("rx"), 0));
                        i.RY = std::max(0, ia.integer(QLatin1String("ry"), 0));
                        if (i.Kind == TQRItemKind::Image) {
                            i.Index = ia.integer(QLatin1String("i"));
                            if (i.Index < 0 || i.Index >= images.size())
                                throw PagesDamaged();
                        }
                        r.skipCurrentElement();
                    }
                    p.Items.append(std::move(i));
                }
                pages.append(std::move(p));
            } else {
                r.skipCurrentElement();
            }
            // A syntax error makes readNextStartElement return false just as a normal end does, so
            // the error has to be asked for. Without this a page cut off in the middle would count
            // as whole.
            if (r.hasError())
                throw PagesDamaged();
        }
        if (r.hasError())
            throw PagesDamaged();
        // Nothing but the end of the document may follow the root.
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement())
                throw PagesDamaged();
        }
        if (r.hasError() && r.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            throw PagesDamaged();
    } catch (const PagesForeign &) {
        throw kw::Exception(foreignText(fileName));
    } catch (const PagesDamaged &) {
        throw kw::Exception(damagedText(fileName));
    }

    // Nothing is checked from here on: the new lists replace the old ones, and the buffering and
    // cancelled states left by earlier work are cleared so that the printer looks like one that
    // has just finished its pages.
    pages_ = std::move(pages);
    fonts_ = std::move(fonts);
    *images_ = std::move(images);
    Title = title;
    PrinterSettings = settings;
    buffer_.clear();
    buffering_ = false;
    cancelled_ = false;
    loadedFromFile_ = true;
    progress_ = 100;
    setStatus(TQRPrinterStatus::mpFinished);
    // Sent last, so that a slot connected directly finds the new pages, the status and the
    // progress already in place.
    Q_EMIT PageAvailable(PageCount());
}
