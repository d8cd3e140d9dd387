/*
 * Turns prepared pages into a PDF document on an output device. Each page's items become drawing
 * operators in a buffer that is deflated into a stream; texts first pass through a shaper, which
 * places glyphs and notes on each face which glyphs were used and for what text. Those notes are
 * complete only after the last page, so fonts follow the pages, and the shared resources, page
 * tree and object table come last. Objects get their numbers before they are written, which lets
 * pages refer to what follows them.
 */
#include "platform/printing/QRPdfWriter.h"

#include "platform/printing/QRCffFont.h"
#include "platform/printing/QRFontFace.h"
#include "platform/printing/QRPagePainter.h"
#include "platform/printing/QRPrinter.h"

#include <QDateTime>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QIODevice>
#include <QImage>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// ---------------------------------------------------------------- numbers

void putInt(std::string &s, long long v)
{
    // Digits are made from the last to the first, backwards from the buffer's end, and appended in
    // one piece; the do loop gives "0" for zero. The longest value, 19 digits and a sign, fits the
    // 24 bytes.
    char buf[24];
    char *end = buf + sizeof buf;
    char *p = end;
    const bool negative = v < 0;
    // Negated as an unsigned number because -v overflows for the smallest long long; here that one
    // correctly becomes 9223372036854775808.
    unsigned long long u = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (negative)
        *--p = '-';
    s.append(p, end);
}

// A number with at most `decimals` places (0 to 9), trailing zeros dropped.
void putReal(std::string &s, double v, int decimals = 3)
{
    // PDF numbers have no form for infinity, NaN or an exponent, so a value of that kind or beyond
    // 1e15 is written as 0 and the file stays readable.
    if (!std::isfinite(v) || std::abs(v) > 1e15)
        v = 0;
    if (v == std::floor(v)) {
        putInt(s, static_cast<long long>(v));
        return;
    }
    static const long long powers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    decimals = std::clamp(decimals, 0, 9);
    const long long scale = powers[decimals];
    // Rounded once to a whole number of the smallest places, then split by integer division, so a
    // carry comes out right: 1.9996 with 3 places gives 2000, written "2". For -0.05 it gives -50,
    // which ends as "-0.05".
    long long whole = std::llround(v * double(scale));
    // The sign is written here because putInt sees the whole part alone, which is 0 for -0.05. A
    // value that rounds to 0 gets no sign.
    if (whole < 0) {
        s += '-';
        whole = -whole;
    }
    putInt(s, whole / scale);
    long long fraction = whole % scale;
    if (fraction == 0)
        return;
    int places = decimals;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --places;
    }
    s += '.';
    char digits[12];
    // Filled from the right over all the places left, which brings back the leading zeros: for
    // 0.05 the fraction 50 has become 5 with 2 places, giving "05".
    for (int i = places - 1; i >= 0; --i) {
        digits[i] = char('0' + fraction % 10);
        fraction /= 10;
    }
    s.append(digits, size_t(places));
}

// Four digits, the highest first; bits above the low 16 are dropped. Used for glyph codes and for
// UTF-16 units.
void putHex4(std::string &s, unsigned v)
{
    static const char digits[] = "0123456789ABCDEF";
    s += digits[(v >> 12) & 15];
    s += digits[(v >> 8) & 15];
    s += digits[(v >> 4) & 15];
    s += digits[v & 15];
}

// A PDF text string: printable ASCII as a literal, anything else UTF-16BE in hex.
void putTextString(std::string &s, const QString &text)
{
    // One character outside printable ASCII sends the whole text to the hex form. There the
    // leading FEFF tells a reader that UTF-16BE follows, so a lone "Я" (U+042F) becomes
    // <FEFF042F>. A surrogate pair passes as its two units.
    bool ascii = true;
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            ascii = false;
    if (ascii) {
        s += '(';
        for (QChar c : text) {
            const char ch = char(c.unicode());
            // A bare parenthesis could end the literal early, and a backslash would swallow the
            // character after it.
            if (ch == '(' || ch == ')' || ch == '\\')
                s += '\\';
            s += ch;
        }
        s += ')';
        return;
    }
    s += "<FEFF";
    for (QChar c : text)
        putHex4(s, c.unicode());
    s += '>';
}

// A name made of the characters a PDF name may hold without escapes.
std::string pdfNameOf(const QString &text)
{
    // Spaces, PDF delimiters, the number sign and characters outside ASCII are dropped, not
    // escaped: "My Font" becomes "MyFont", and a name wholly in Cyrillic becomes empty, which the
    // caller has to allow for.
    std::string name;
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u > 0x20 && u < 0x7F && !QByteArrayView("()<>[]{}/%#").contains(char(u)))
            name += char(u);
    }
    return name;
}

// 0.01 mm in points.
constexpr double kPointsPerUnit = 72.0 / 2540.0;

// A glyph placed: its face, number, and pen position from the text's start on
// its baseline (0.01 mm, y downwards).
struct Glyph
{
    // An index into Shaper::faces(). Faces are added and not removed, so it holds for the shaper's
    // life.
    int face;
    quint32 glyph;
    double x;
    double y;
};

// A page font as the writer draws it.
struct PageFont
{
    QFont qfont;
    int face = -1;
    double size = 0;  // the pixel size: 0.01 mm
    // Set when the page font asks for bold or italic and the face has none. text() then strokes
    // the glyphs besides filling them, or slants the text matrix; outlineText() uses neither.
    bool fakeBold = false;
    bool fakeItalic = false;
    bool underline = false;
    bool strikeOut = false;
    double underlinePosition = 0;
    double lineThickness = 0;
    double ascent = 0;
};

// Turns texts of page fonts into placed glyphs, keeping the faces met.
class Shaper
{
public:
    Shaper()
    {
        // One buffer serves all the runs of this shaper; it is cleared before each of them.
        buffer_ = hb_buffer_create();
        // A leading minus is HarfBuzz's notation for a feature switched off, so the texts it
        // shapes here come out without kerning.
        hb_feature_from_string("-kern", -1, &noKerning_);
    }
    ~Shaper() { hb_buffer_destroy(buffer_); }
    Shaper(const Shaper &) = delete;
    Shaper &operator=(const Shaper &) = delete;

    // The faces are held by pointer so that a face keeps its address while the vector grows:
    // references to faces are in use at times when a further text or a fallback font may add one.
    std::vector<std::unique_ptr<TQRFontFace>> &faces() { return faces_; }

    PageFont pageFont(const TQRPageFont &font)
    {
        PageFont pf;
        pf.qfont = QRPageQFont(font);
        const QRawFont raw = QRawFont::fromFont(pf.qfont);
        pf.face = faceOf(raw);
        pf.size = pf.qfont.pixelSize();
        // Qt draws bold and italic itself when the face it found has neither (its
        // style bits in OS/2 or head).
        const QByteArray os2 = raw.fontTable("OS/2");
        const QByteArray head = raw.fontTable("head");
        // The size tests cover a table that is missing or short: its bits then read as 0. A style
        // bit in either table is enough for the face to count as bold or italic, and then nothing
        // is drawn on top of it.
        const quint16 selection = os2.size() >= 64 ? quint16((quint8(os2[62]) << 8) | quint8(os2[63])) : 0;
        const quint16 macStyle = head.size() >= 46 ? quint16((quint8(head[44]) << 8) | quint8(head[45])) : 0;
        const bool faceBold = (selection & 0x0020) || (macStyle & 0x0001);
        const bool faceItalic = (selection & 0x0201) || (macStyle & 0x0002);
        pf.fakeBold = font.Bold && !faceBold;
        pf.fakeItalic = font.Italic && !faceItalic;
        pf.underline = font.Underline;
        pf.strikeOut = font.StrikeOut;
        pf.underlinePosition = raw.underlinePosition();
        // At least one unit, 0.01 mm, so that underlines and strike-outs don't vanish for a face
        // that reports no thickness.
        pf.lineThickness = std::max(1.0, raw.lineThickness());
        pf.ascent = raw.ascent();
        return pf;
    }

    // The glyphs of `text` in `font`; returns the advance of the whole text.
    double shape(const PageFont &font, const QString &text, std::vector<Glyph> &out)
    {
        // Takes the simplest of three ways that suits the characters: glyphs straight from
        // charInfo, HarfBuzz when the characters are shapable, or a layout by Qt. A surrogate
        // sends the whole text to Qt, as charInfo is asked for single UTF-16 units. An empty text
        // takes the first way and gives no glyphs and an advance of 0.
        out.clear();
        TQRFontFace &face = *faces_[font.face];
        const char16_t *s = reinterpret_cast<const char16_t *>(text.utf16());
        const qsizetype n = text.size();
        bool direct = true;
        bool shapable = true;
        for (qsizetype i = 0; i < n && shapable; ++i) {
            if (QChar::isSurrogate(s[i])) {
                direct = shapable = false;
                break;
            }
            const TQRFontFace::CharInfo &ci = face.charInfo(s[i]);
            direct = direct && ci.direct;
            shapable = ci.shapable;
        }
        if (direct) {
            const double scale = font.size / face.upem();
            // The pen is summed in whole font units and scaled afresh for each glyph, so rounding
            // doesn't build up along the text. With size 500 and 1000 units an em, two advances of
            // 600 put the third glyph at 1200 * 0.5 = 600.
            long long pen = 0;
            out.reserve(size_t(n));
            for (qsizetype i = 0; i < n; ++i) {
                const quint16 g = face.charInfo(s[i]).glyph;
                out.push_back({font.face, g, double(pen) * scale, 0});
                // Marks the glyph as used and ties it to its character. The font written later
                // embeds the marked glyphs and maps them back to text, so each of the three ways
                // has to do this for the glyphs it puts out.
                face.use(g, s[i]);
                pen += face.advance(g);
            }
            return double(pen) * scale;
        }
        if (shapable)
            return shapeWithHarfBuzz(font, text, out);
        return shapeWithQt(font, text, out);
    }

private:
    int faceOf(const QRawFont &raw)
    {
        // One face however it is drawn (Qt's own bold and italic of it included),
        // except a face drawn from its outlines: Qt's outlines have its bold and
        // slant in them, so each way Qt draws it is a face of its own.
        const QString key = TQRFontFace::KeyOf(raw);
        // The bare key finds the face last added under it, whose kind decides. Say an outline face
        // is met regular, bold, then regular again: the first is stored as 0, the second, with
        // another synthesis key, as 1, and the bare key now points to 1. The third meeting sees
        // the kind Outlines there and finds 0 by its full key.
        auto it = faceIndex_.constFind(key);
        if (it != faceIndex_.constEnd()) {
            if (faces_[size_t(it.value())]->kind() != TQRFontFace::Kind::Outlines)
                return it.value();
            it = faceIndex_.constFind(key + synthesisKey(raw));
            if (it != faceIndex_.constEnd())
                return it.value();
        }
        faces_.push_back(std::make_unique<TQRFontFace>(raw));
        const int face = int(faces_.size()) - 1;
        faceIndex_.insert(key, face);
        if (faces_.back()->kind() == TQRFontFace::Kind::Outlines)
            faceIndex_.insert(key + synthesisKey(raw), face);
        return face;
    }
    static QString synthesisKey(const QRawFont &raw)
    {
        // The line feed sets the two flags apart from the key in front of them: a bold upright
        // font adds "1 0" after it. Only outline faces are looked up by this longer key.
        return QStringLiteral("\n%1 %2").arg(raw.weight() >= QFont::Bold).arg(raw.style() != QFont::StyleNormal);
    }

    // Runs of one script, common and inherited characters joining their neighbours.
    double shapeWithHarfBuzz(const PageFont &font, const QString &text, std::vector<Glyph> &out)
    {
        TQRFontFace &face = *faces_[font.face];
        const double scale = font.size / face.upem();
        const qsizetype n = text.size();
        // Gives each character a script so that the text can be cut into runs. Common, inherited
        // and unknown characters take the script before them; those ahead of the first real script
        // stay invalid for now. In "12 ab" the digits and the space wait here and then take Latin,
        // which leaves a single run.
        std::vector<hb_script_t> scripts(size_t(n), HB_SCRIPT_COMMON);
        hb_unicode_funcs_t *uf = hb_unicode_funcs_get_default();
        hb_script_t current = HB_SCRIPT_INVALID;
        for (qsizetype i = 0; i < n; ++i) {
            const hb_script_t sc = hb_unicode_script(uf, text.at(i).unicode());
            if (sc != HB_SCRIPT_COMMON && sc != HB_SCRIPT_INHERITED && sc != HB_SCRIPT_UNKNOWN)
                current = sc;
            scripts[size_t(i)] = current;
        }
        // Leading common characters take the first real script.
        hb_script_t first = HB_SCRIPT_COMMON;
        for (qsizetype i = 0; i < n; ++i)
            if (scripts[size_t(i)] != HB_SCRIPT_INVALID) {
                first = scripts[size_t(i)];
                break;
            }
        // If no character had a script of its own, first is still common, and the whole text is
        // shaped as one common run.
        for (qsizetype i = 0; i < n && scripts[size_t(i)] == HB_SCRIPT_INVALID; ++i)
            scripts[size_t(i)] = first;
        double pen = 0;
        for (qsizetype start = 0; start < n;) {
            qsizetype end = start + 1;
            while (end < n && scripts[size_t(end)] == scripts[size_t(start)])
                ++end;
            hb_buffer_clear_contents(buffer_);
            // HarfBuzz gets the whole text with the run as a window in it. It can see the
            // neighbouring characters, and clusters count from the start of the text, not of the
            // run, which the mid() below relies on.
            hb_buffer_add_utf16(buffer_, reinterpret_cast<const uint16_t *>(text.utf16()), int(n), unsigned(start),
                                int(end - start));
            // Clearing the buffer drops direction, script and language, so they are set again for
            // each run.
            hb_buffer_set_direction(buffer_, HB_DIRECTION_LTR);
            hb_buffer_set_script(buffer_, scripts[size_t(start)]);
            hb_buffer_set_language(buffer_, hb_language_get_default());
            hb_shape(face.hbFont(), buffer_, &noKerning_, 1);
            unsigned count = 0;
            const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer_, &count);
            const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buffer_, &count);
            // The characters of a glyph's cluster: up to the next cluster (clusters
            // only grow from left to right here).
            nextCluster_.resize(count);
            // Goes backwards, carrying the start of the cluster to the right. For clusters 0, 2, 2
            // in a run ending at 3 it gives 2, 3, 3: the first glyph stands for characters 0 and
            // 1, the others for character 2.
            for (unsigned g = count, next = unsigned(end); g-- > 0;) {
                nextCluster_[g] = next;
                if (g > 0 && info[g - 1].cluster != info[g].cluster)
                    next = info[g].cluster;
            }
            for (unsigned g = 0; g < count; ++g) {
                const unsigned next = std::max(nextCluster_[g], info[g].cluster);
                // When several glyphs make up one cluster, the first takes all its characters and
                // the rest none; giving the text to each would repeat it when copied from the
                // document.
                const bool firstOfCluster = g == 0 || info[g - 1].cluster != info[g].cluster;
                face.use(info[g].codepoint,
                         firstOfCluster ? QStringView(text).mid(info[g].cluster, next - info[g].cluster)
                                        : QStringView());
                // Offsets move this glyph but not the pen, which goes on by the advance alone.
                // HarfBuzz counts y upwards and Glyph downwards, hence the minus.
                out.push_back({font.face, info[g].codepoint, pen + pos[g].x_offset * scale, -pos[g].y_offset * scale});
                pen += pos[g].x_advance * scale;
            }
            start = end;
        }
        return pen;
    }

    // Qt lays the text out (other scripts, both directions, fonts for the
    // characters the page font lacks); its faces are embedded as they come.
    double shapeWithQt(const PageFont &font, const QString &text, std::vector<Glyph> &out)
    {
        QTextLayout layout(text, font.qfont);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setTextDirection(Qt::LeftToRight);
        layout.setTextOption(option);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            layout.endLayout();
            return 0;
        }
        // Far wider than a printed line, so that with wrapping off the whole text stays on the one
        // line created here.
        line.setLineWidth(1e9);
        layout.endLayout();
        // Qt's positions count from the top of the layout; with the baseline taken off, a glyph
        // that sits on it gets y = 0.
        const double baseline = line.y() + line.ascent();
        for (const QGlyphRun &run : layout.glyphRuns()) {
            const QRawFont raw = run.rawFont();
            if (!TQRFontFace::HasFace(raw)) {
                // Characters no installed font has: Qt draws a box for each; they
                // get the page font's glyph for a missing character where Qt puts
                // its boxes, and stand for no text.
                const QList<QPointF> positions = run.positions();
                faces_[font.face]->use(0, QStringView());
                for (const QPointF &p : positions)
                    out.push_back({font.face, 0, p.x(), p.y() - baseline});
                continue;
            }
            // May add a face: a font that Qt fell back on gets a number of its own, so one text
            // can hold glyphs of several faces.
            const int f = faceOf(raw);
            TQRFontFace &face = *faces_[f];
            // The characters of this face, for the text of its glyphs.
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            // A glyph run gives numbers without characters, so the way back is made by asking the
            // font for the glyph of each character in the text. Where two characters share a
            // glyph, the later one stays. A glyph that no single character leads to, such as a
            // ligature, is marked as used without text.
            QHash<quint32, QChar> textOf;
            for (QChar c : text) {
                quint32 g = 0;
                int count = 1;
                if (raw.glyphIndexesForChars(&c, 1, &g, &count) && count == 1 && g != 0)
                    textOf.insert(g, c);
            }
            for (qsizetype i = 0; i < glyphs.size(); ++i) {
                const auto t = textOf.constFind(glyphs[i]);
                face.use(glyphs[i], t != textOf.constEnd() ? QStringView(&t.value(), 1) : QStringView());
                out.push_back({f, glyphs[i], positions[i].x(), positions[i].y() - baseline});
            }
        }
        return line.naturalTextWidth();
    }

    std::vector<std::unique_ptr<TQRFontFace>> faces_;
    // Face number by key; an outline face stands under two keys, the bare one and the one with its
    // synthesis.
    QHash<QString, int> faceIndex_;
    hb_buffer_t *buffer_ = nullptr;
    hb_feature_t noKerning_{};
    // Kept between calls to spare an allocation for each run.
    std::vector<unsigned> nextCluster_;
};

// ---------------------------------------------------------------- the document

class PdfDocument
{
public:
    PdfDocument(const TQRPrinter &pages, QIODevice &out) : pages_(pages), device_(out)
    {
        zstream_.zalloc = Z_NULL;
        zstream_.zfree = Z_NULL;
        zstream_.opaque = Z_NULL;
        // Level 3: a third of level 6's time for pages some 10 % larger.
        deflateInit(&zstream_, 3);
    }
    ~PdfDocument() { deflateEnd(&zstream_); }
    PdfDocument(const PdfDocument &) = delete;
    PdfDocument &operator=(const PdfDocument &) = delete;

    bool write()
    {
        // These four are written at the very end, but the pages name two of them, the page tree
        // and the resources, so their numbers are taken first. PDF lets objects stand in the file
        // in any order.
        catalog_ = newObject();
        pagesRoot_ = newObject();
        resources_ = newObject();
        info_ = newObject();
        // The second line is a PDF comment with bytes above 127, by which other programs can tell
        // that the file is binary.
        out_ += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
        // Sized once, before the first text, so that the references pageFont() hands out stay good
        // for the whole document.
        fonts_.resize(size_t(pages_.Fonts().size()));
        fontReady_.assign(size_t(pages_.Fonts().size()), false);
        images_.assign(size_t(pages_.ImageCount()), 0);
        content_.reserve(1 << 18);
        for (int p = 0; p < pages_.PageCount() && !failed_; ++p)
            writePage(pages_.Page(p));
        // Has to follow the last page: the faces know their used glyphs, and the outline fonts
        // their codes, only once all texts are placed. TQRPdfUnsupported thrown from here leaves
        // without the last flush, so the device may then hold the beginning of a document.
        if (!failed_)
            writeFonts();
        if (!failed_)
            writeTail();
        flush(true);
        return !failed_;
    }

private:
    // ---- objects and output

    int newObject()
    {
        // Numbers start at 1, because object 0 is the head of the free list. The place stays -1
        // until beginObject, so a number once taken has to be written before writeTail prints the
        // table.
        offsets_.push_back(-1);
        return int(offsets_.size());
    }
    void beginObject(int id)
    {
        // The place counts from the start of the document: the bytes already passed on plus those
        // waiting. With 65540 passed on and 60 waiting, the object starts at 65600.
        offsets_[size_t(id - 1)] = written_ + qint64(out_.size());
        putInt(out_, id);
        out_ += " 0 obj\n";
    }
    void endObject() { out_ += "endobj\n"; }
    void ref(int id)
    {
        putInt(out_, id);
        out_ += " 0 R";
    }
    void flush(bool all)
    {
        // Waits until 64 KB have gathered unless told to send everything. After a failed write
        // nothing more goes to the device, and write() returns false.
        if (failed_ || (!all && out_.size() < (1u << 16)))
            return;
        if (!out_.empty() && device_.write(out_.data(), qint64(out_.size())) != qint64(out_.size()))
            failed_ = true;
        written_ += qint64(out_.size());
        out_.clear();
    }
    // A stream object of deflated data.
    void writeStream(int id, const char *data, size_t size, const std::string &extra = std::string())
    {
        // Writes a whole object, from its number to endobj, so it must be called between objects
        // and not while another one is open in out_. The data is packed first, as /Length stands
        // ahead of it. The one zlib stream is reset for each use, which spares setting it up
        // again.
        deflateReset(&zstream_);
        // With room for zlib's upper bound, a single deflate call finishes the stream; what is
        // left of avail_out afterwards gives the packed length.
        packed_.resize(deflateBound(&zstream_, uLong(size)) + 16);
        zstream_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        zstream_.avail_in = uInt(size);
        zstream_.next_out = reinterpret_cast<Bytef *>(packed_.data());
        zstream_.avail_out = uInt(packed_.size());
        deflate(&zstream_, Z_FINISH);
        const size_t packed = packed_.size() - zstream_.avail_out;
        beginObject(id);
        out_ += "<< /Length ";
        putInt(out_, qint64(packed));
        out_ += " /Filter /FlateDecode";
        out_ += extra;
        out_ += " >>\nstream\n";
        out_.append(packed_.data(), packed);
        out_ += "\nendstream\n";
        endObject();
        flush(false);
    }

    // ---- fonts of the document

    // A face's font in this document: its resource name number and its object.
    struct FontObject
    {
        // The number in the name /F<n> by which pages call the font; -1 while no text has used it.
        int resource = -1;
        int object = 0;
    };
    FontObject &fontObject(int face)
    {
        // Indexed by face and grown on demand, so faces not used this way remain as gaps that
        // writeFonts skips. The object's number is taken at first use and the font written at the
        // end. The reference is good until a higher face number makes the vector grow.
        if (size_t(face) >= fontObjects_.size())
            fontObjects_.resize(size_t(face) + 1);
        FontObject &f = fontObjects_[size_t(face)];
        if (f.resource < 0) {
            f.resource = fontCount_++;
            f.object = newObject();
        }
        return f;
    }

    // A face drawn from its outlines goes in as fonts of glyph procedures, which
    // take one byte a glyph: each glyph gets the next code of the face when it is
    // first drawn, and each block of 256 codes is a font of its own.
    struct OutlineFonts
    {
        // The inverse of glyphs: glyphs[codeOf[g]] is g again. Both grow together in outlineCode.
        std::unordered_map<quint32, int> codeOf;
        std::vector<quint32> glyphs;           // by code
        std::map<int, FontObject> fonts;       // by block
    };
    OutlineFonts &outlineFonts(int face)
    {
        if (size_t(face) >= outlineFonts_.size())
            outlineFonts_.resize(size_t(face) + 1);
        return outlineFonts_[size_t(face)];
    }
    int outlineCode(OutlineFonts &o, quint32 glyph)
    {
        // The offered code is the number of glyphs so far; emplace ignores it when the glyph
        // already has one. The 300th new glyph gets 299, which is block 1 and byte 43.
        const auto [it, added] = o.codeOf.emplace(glyph, int(o.glyphs.size()));
        if (added)
            o.glyphs.push_back(glyph);
        return it->second;
    }
    FontObject &outlineFont(OutlineFonts &o, int block)
    {
        // operator[] makes the block's entry on first use, still with resource -1, and the numbers
        // are given right after.
        FontObject &f = o.fonts[block];
        if (f.resource < 0) {
            f.resource = fontCount_++;
            f.object = newObject();
        }
        return f;
    }

    // ---- pages

    void writePage(const TQRPreparedPage &page)
    {
        // A new content stream starts from PDF's default graphics state, so the remembered state
        // goes back to the same defaults. If one of them differed, a setter could leave out an
        // operator that the page needs.
        content_.clear();
        inText_ = false;
        fill_ = stroke_ = 0xFF000000u;
        fillAlpha_ = strokeAlpha_ = 255;
        lineWidth_ = 1;  // the PDF default: the first width set is written
        dash_ = Qt::SolidLine;
        // Differs from widths of 0 and up, so the first pen on the page writes its dash pattern
        // even when it is solid.
        dashWidth_ = -1;
        // The text state lasts from one text object to the next on a page.
        textFont_ = -1;
        textSize_ = 0;
        renderMode_ = 0;
        // The matrix makes page units of 0.01 mm out of points and turns y downwards: a point at y
        // = 0 lands at the page height, its upper edge. The items can then be written with their
        // own numbers.
        const double h = page.PaperHeight * kPointsPerUnit;
        content_ += "q\n";
        // Nine places matter here, as the factor multiplies every coordinate: rounded to 0.028 it
        // would make an A4 page 588 points wide in place of 595.276.
        putReal(content_, kPointsPerUnit, 9);
        content_ += " 0 0 ";
        putReal(content_, -kPointsPerUnit, 9);
        content_ += " 0 ";
        putReal(content_, h, 4);
        content_ += " cm\n0 J 0 j\n";
        // The order of the items is the order of painting, so later ones cover earlier ones.
        for (const TQRPageItem &i : page.Items) {
            switch (i.Kind) {
            case TQRItemKind::Text:
                text(i);
                break;
            case TQRItemKind::Line:
                line(i);
                break;
            case TQRItemKind::Rectangle:
            case TQRItemKind::Ellipse:
            case TQRItemKind::RoundRect:
                shape(i);
                break;
            case TQRItemKind::Image:
                image(i);
                break;
            }
        }
        // The last item may have left a text object open, and the state may not be restored inside
        // one.
        endText();
        content_ += "Q\n";
        const int contentId = newObject();
        writeStream(contentId, content_.data(), content_.size());
        const int pageId = newObject();
        pageObjects_.push_back(pageId);
        beginObject(pageId);
        out_ += "<< /Type /Page /Parent ";
        ref(pagesRoot_);
        out_ += " /MediaBox [0 0 ";
        // A4 of 21000 by 29700 units comes out as 595.276 by 841.89 points.
        putReal(out_, page.PaperWidth * kPointsPerUnit, 3);
        out_ += ' ';
        putReal(out_, h, 3);
        out_ += "] /Resources ";
        ref(resources_);
        out_ += " /Contents ";
        ref(contentId);
        out_ += " >>\n";
        endObject();
        flush(false);
    }

    // ---- graphics state

    void rgb(quint32 c)
    {
        putReal(content_, qRed(c) / 255.0, 3);
        content_ += ' ';
        putReal(content_, qGreen(c) / 255.0, 3);
        content_ += ' ';
        putReal(content_, qBlue(c) / 255.0, 3);
    }
    // A colour and its operator: grey levels as g/G, others as rg/RG.
    void color(quint32 c, const char *grayOp, const char *rgbOp)
    {
        // Equal parts make a grey, which needs one number: mid grey 0x808080 is written as "0.502
        // g", not as three equal numbers.
        if (qRed(c) == qGreen(c) && qGreen(c) == qBlue(c)) {
            putReal(content_, qRed(c) / 255.0, 3);
            content_ += grayOp;
            return;
        }
        rgb(c);
        content_ += rgbOp;
    }
    void setFill(quint32 rgba)
    {
        // Colour and opacity are separate in PDF, so the alpha byte is set to full before the
        // comparison and handled on its own. 0x80FF0000 writes "1 0 0 rg" and then "/Gf128 gs".
        // The same red at another opacity changes just the second.
        const quint32 rgb = rgba | 0xFF000000u;
        if (rgb != fill_) {
            color(rgb, " g\n", " rg\n");
            fill_ = rgb;
        }
        setAlpha(qAlpha(rgba), fillAlpha_, 'f');
    }
    void setStroke(quint32 rgba)
    {
        const quint32 rgb = rgba | 0xFF000000u;
        if (rgb != stroke_) {
            color(rgb, " G\n", " RG\n");
            stroke_ = rgb;
        }
        setAlpha(qAlpha(rgba), strokeAlpha_, 's');
    }
    void setAlpha(int alpha, int &current, char kind)
    {
        if (alpha == current)
            return;
        current = alpha;
        // Noted so that writeTail defines this state among the resources; an operator naming a
        // state that isn't there would have no effect to rely on.
        alphas_[kind == 'f' ? 0 : 1][alpha] = true;
        content_ += kind == 'f' ? "/Gf" : "/Gs";
        putInt(content_, alpha);
        content_ += " gs\n";
    }
    void setLineWidth(double w)
    {
        if (w != lineWidth_) {
            putReal(content_, w, 2);
            content_ += " w\n";
            lineWidth_ = w;
        }
    }
    // Qt's dash patterns, in pen widths (a hairline's pattern counts the device's
    // pixels, 1200 an inch as Qt's PDF writer has them).
    void setDash(Qt::PenStyle style, double width)
    {
        // The width is compared too, because the dashes are written as lengths that grow with it.
        // Such a change rewrites the empty pattern of a solid line as well, which does no harm.
        if (style == dash_ && width == dashWidth_)
            return;
        dash_ = style;
        dashWidth_ = width;
        static const std::vector<double> dash{4, 2}, dot{1, 2}, dashDot{4, 2, 1, 2}, dashDotDot{4, 2, 1, 2, 1, 2};
        const std::vector<double> *pattern = nullptr;
        switch (style) {
        case Qt::DashLine:
            pattern = &dash;
            break;
        case Qt::DotLine:
            pattern = &dot;
            break;
        case Qt::DashDotLine:
            pattern = &dashDot;
            break;
        case Qt::DashDotDotLine:
            pattern = &dashDotDot;
            break;
        default:
            break;
        }
        content_ += '[';
        if (pattern) {
            // A dashed pen 50 units wide gives "[200 100 ] 0 d". At width 0 the unit is 2540 /
            // 1200, about 2.117, and the same pattern becomes 8.47 and 4.23.
            const double unit = width > 0 ? width : 2540.0 / 1200.0;
            for (double d : *pattern) {
                putReal(content_, d * unit, 2);
                content_ += ' ';
            }
        }
        content_ += "] 0 d\n";
    }
    // The item's pen; false for none.
    bool pen(const TQRPageItem &i)
    {
        // Leaves the graphics state alone when there is nothing to stroke. When it returns false
        // the caller must not write a stroking operator, as the settings would be those of an
        // earlier item.
        if (qAlpha(i.PenColor) == 0)
            return false;
        const Qt::PenStyle style = QRQtPenStyle(i.PenStyle);
        if (style == Qt::NoPen)
            return false;
        setStroke(i.PenColor);
        setLineWidth(i.PenWidth);
        setDash(style, i.PenWidth);
        return true;
    }

    // ---- texts

    void beginText()
    {
        // Texts that follow one another share one text object. Drawing a path or a picture inside
        // it isn't allowed, so the methods for those call endText first.
        if (inText_)
            return;
        content_ += "BT\n";
        inText_ = true;
    }
    void endText()
    {
        if (!inText_)
            return;
        content_ += "ET\n";
        inText_ = false;
    }
    // The text matrix: y downwards as the page's, slanted for a face drawn italic.
    void moveTo(double x, double y, bool slant)
    {
        // The page's matrix has turned y downwards, which would set the glyphs on their heads; the
        // -1 turns them back. With the slant, a point 700 above the baseline moves 210 to the
        // right, and points on the baseline stay where they are.
        content_ += slant ? "1 0 0.3 -1 " : "1 0 0 -1 ";
        putReal(content_, x, 2);
        content_ += ' ';
        putReal(content_, y, 2);
        content_ += " Tm\n";
    }
    static void putCodeByte(std::string &s, unsigned char b)
    {
        // Codes are raw bytes in a literal string, so the three characters with a meaning of their
        // own are escaped. A bare carriage return would be read as a line feed and give another
        // glyph, hence \r. Glyph 0x0D28 is written as \r followed by an escaped parenthesis.
        if (b == '(' || b == ')' || b == '\\') {
            s += '\\';
            s += char(b);
        } else if (b == '\r') {
            s += "\\r";
        } else {
            s += char(b);
        }
    }
    static void putGlyph(std::string &s, quint32 g)
    {
        // The high byte goes first, as Identity-H reads codes of two bytes; the codes are the
        // glyph numbers themselves.
        putCodeByte(s, static_cast<unsigned char>(g >> 8));
        putCodeByte(s, static_cast<unsigned char>(g & 0xFF));
    }
    void selectFont(int resource, double size)
    {
        // The size is in 0.01 mm like everything on the page, since the page's matrix scales text
        // too.
        if (resource == textFont_ && size == textSize_)
            return;
        content_ += "/F";
        putInt(content_, resource);
        content_ += ' ';
        putReal(content_, size, 2);
        content_ += " Tf\n";
        textFont_ = resource;
        textSize_ = size;
    }
    void setRenderMode(int mode)
    {
        if (mode != renderMode_) {
            putInt(content_, mode);
            content_ += " Tr\n";
            renderMode_ = mode;
        }
    }

    PageFont &pageFont(int index)
    {
        // Looked up at the first text that uses it; a font no text refers to is not loaded.
        if (!fontReady_[size_t(index)]) {
            fonts_[size_t(index)] = shaper_.pageFont(pages_.Fonts().at(index));
            fontReady_[size_t(index)] = true;
        }
        return fonts_[size_t(index)];
    }

    void text(const TQRPageItem &i)
    {
        // An item without text, or whose index points at no font, is passed over without touching
        // the state.
        if (i.Index < 0 || i.Index >= pages_.Fonts().size() || i.Text.isEmpty())
            return;
        PageFont &pf = pageFont(i.Index);
        const double width = shaper_.shape(pf, i.Text, glyphs_);
        const double baseX = i.X;
        // The item's Y is the top of the text and PDF places glyphs by the baseline, which lies
        // the ascent further down.
        const double baseY = double(i.Y) + i.Ascent;
        if (!glyphs_.empty()) {
            beginText();
            setFill(i.PenColor);
            // A face without its bold is drawn bold by stroking the outlines too, as
            // much thicker as Qt's writer makes it (half a line's thickness).
            if (pf.fakeBold) {
                setStroke(i.PenColor);
                setLineWidth(pf.lineThickness / 2);
            }
            size_t k = 0;
            // Each turn writes one stretch of glyphs of a single face on a single baseline and
            // moves k past it. A text with a fallback font in the middle takes three turns, each
            // starting with its own matrix.
            while (k < glyphs_.size()) {
                const Glyph &first = glyphs_[k];
                TQRFontFace &face = *shaper_.faces()[size_t(first.face)];
                if (face.kind() == TQRFontFace::Kind::Outlines) {
                    k = outlineText(pf, face, baseX, baseY, k);
                    continue;
                }
                // Mode 2 fills and strokes, mode 0 only fills. It is set for each stretch because
                // an outline stretch in between switches back to 0.
                setRenderMode(pf.fakeBold ? 2 : 0);
                selectFont(fontObject(first.face).resource, pf.size);
                moveTo(baseX + first.x, baseY + first.y, pf.fakeItalic);
                // Glyphs of this face on this baseline, adjusted where their places
                // differ from the font's advances.
                const double scale = pf.size / face.upem();
                size_t e = k;
                bool adjusted = false;
                segment_.clear();
                segment_ += '(';
                double expected = first.x;
                for (; e < glyphs_.size() && glyphs_[e].face == first.face && glyphs_[e].y == first.y; ++e) {
                    // Numbers between the strings are thousandths of the font size, and positive
                    // ones move to the left. With size 500, a glyph at 240 where 250 was expected
                    // gives 10 * 1000 / 500 = 20. Differences up to 0.005 units are left alone.
                    const double diff = expected - glyphs_[e].x;
                    if (std::abs(diff) > 0.005) {
                        segment_ += ')';
                        putReal(segment_, diff * 1000.0 / pf.size, 3);
                        segment_ += '(';
                        adjusted = true;
                    }
                    putGlyph(segment_, glyphs_[e].glyph);
                    // Where a reader's pen will stand after this glyph, going by the width that
                    // writeFont gives it; both come from face.advance and have to agree.
                    expected = glyphs_[e].x + face.advance(glyphs_[e].glyph) * scale;
                }
                endSegment(adjusted);
                k = e;
            }
        }
        // Both lines are filled rectangles as wide as the text's advance, so the text object is
        // closed first. The underline is centred on the face's underline position, the strike-out
        // a third of the ascent above the baseline.
        if ((pf.underline || pf.strikeOut) && width > 0) {
            endText();
            setFill(i.PenColor);
            const double t = pf.lineThickness;
            if (pf.underline)
                rect(baseX, baseY + pf.underlinePosition - t / 2, width, t, "f");
            if (pf.strikeOut)
                rect(baseX, baseY - pf.ascent / 3 - t / 2, width, t, "f");
        }
    }
    void endSegment(bool adjusted)
    {
        // A stretch without corrections is a plain string for Tj. One with them is an array of
        // strings and numbers for TJ, such as [(AB)20(C)]TJ.
        segment_ += ')';
        if (adjusted) {
            content_ += '[';
            content_ += segment_;
            content_ += "]TJ\n";
        } else {
            content_ += segment_;
            content_ += "Tj\n";
        }
    }

    // The glyphs from `k` on of a face drawn from its outlines, on one baseline, in
    // the fonts of their codes' blocks; returns where they end. The outlines are
    // those Qt draws, its own bold and slant included.
    size_t outlineText(const PageFont &pf, TQRFontFace &face, double baseX, double baseY, size_t k)
    {
        const int faceIndex = glyphs_[k].face;
        OutlineFonts &o = outlineFonts(faceIndex);
        setRenderMode(0);
        const double scale = pf.size / face.upem();
        const double y = glyphs_[k].y;
        while (k < glyphs_.size() && glyphs_[k].face == faceIndex && glyphs_[k].y == y) {
            // The code picks the font and the byte in it: code 299 is byte 43 of the font for
            // block 1. A glyph of another block ends the inner loop, and this one goes on with
            // that block's font and a new matrix.
            const int block = outlineCode(o, glyphs_[k].glyph) / 256;
            selectFont(outlineFont(o, block).resource, pf.size);
            moveTo(baseX + glyphs_[k].x, baseY + y, false);
            segment_.clear();
            segment_ += '(';
            bool adjusted = false;
            double expected = glyphs_[k].x;
            for (; k < glyphs_.size() && glyphs_[k].face == faceIndex && glyphs_[k].y == y; ++k) {
                const int code = outlineCode(o, glyphs_[k].glyph);
                if (code / 256 != block)
                    break;
                const double diff = expected - glyphs_[k].x;
                if (std::abs(diff) > 0.005) {
                    segment_ += ')';
                    putReal(segment_, diff * 1000.0 / pf.size, 3);
                    segment_ += '(';
                    adjusted = true;
                }
                putCodeByte(segment_, static_cast<unsigned char>(code & 0xFF));
                expected = glyphs_[k].x + face.advance(glyphs_[k].glyph) * scale;
            }
            endSegment(adjusted);
        }
        return k;
    }

    // ---- lines and shapes

    void rect(double x, double y, double w, double h, const char *op)
    {
        putReal(content_, x, 2);
        content_ += ' ';
        putReal(content_, y, 2);
        content_ += ' ';
        putReal(content_, w, 2);
        content_ += ' ';
        putReal(content_, h, 2);
        content_ += " re ";
        content_ += op;
        content_ += '\n';
    }
    void point(double x, double y, const char *op)
    {
        putReal(content_, x, 2);
        content_ += ' ';
        putReal(content_, y, 2);
        content_ += ' ';
        content_ += op;
        content_ += '\n';
    }
    void curve(double x1, double y1, double x2, double y2, double x3, double y3)
    {
        // The two control points and then the end; the start is wherever the path stands.
        for (const double v : {x1, y1, x2, y2, x3, y3}) {
            putReal(content_, v, 2);
            content_ += ' ';
        }
        content_ += "c\n";
    }

    void line(const TQRPageItem &i)
    {
        endText();
        if (!pen(i))
            return;
        point(i.X, i.Y, "m");
        // W and H lead from the first end to the second, so negative ones draw upwards or to the
        // left.
        point(double(i.X) + i.W, double(i.Y) + i.H, "l");
        content_ += "S\n";
    }

    // The outline of a rectangle, ellipse or rounded rectangle.
    void outline(const TQRPageItem &i)
    {
        const double x = i.X, y = i.Y, w = i.W, h = i.H;
        constexpr double k = 0.5522847498;
        if (i.Kind == TQRItemKind::Rectangle) {
            putReal(content_, x, 2);
            content_ += ' ';
            putReal(content_, y, 2);
            content_ += ' ';
            putReal(content_, w, 2);
            content_ += ' ';
            putReal(content_, h, 2);
            content_ += " re\n";
            return;
        }
        // An ellipse is drawn as a rounded rectangle whose corners meet: with radii of half the
        // width and height, the straight edges between them have no length.
        double rx = w / 2, ry = h / 2;
        if (i.Kind == TQRItemKind::RoundRect) {
            // RX and RY are the full width and height of the corner ellipse, hence the halving.
            // The limit keeps corners from overlapping: at 1000 by 400 with RX = RY = 600 the
            // radii are 300 and, cut from 300, 200.
            rx = std::min(std::abs(i.RX / 2.0), w / 2);
            ry = std::min(std::abs(i.RY / 2.0), h / 2);
        }
        const double r = x + w, b = y + h;
        // Runs from the end of the upper left corner along the top and on around, each edge
        // followed by one Bezier quarter. The control points lie k times the radius from the
        // curve's ends, which brings it very close to an elliptic arc.
        point(x + rx, y, "m");
        point(r - rx, y, "l");
        curve(r - rx + k * rx, y, r, y + ry - k * ry, r, y + ry);
        point(r, b - ry, "l");
        curve(r, b - ry + k * ry, r - rx + k * rx, b, r - rx, b);
        point(x + rx, b, "l");
        curve(x + rx - k * rx, b, x, b - ry + k * ry, x, b - ry);
        point(x, y + ry, "l");
        curve(x, y + ry - k * ry, x + rx - k * rx, y, x + rx, y);
        content_ += "h\n";
    }

    void shape(const TQRPageItem &i)
    {
        endText();
        const bool brush = qAlpha(i.BrushColor) != 0 && TQRBrushStyle(i.BrushStyle) != TQRBrushStyle::bsClear;
        const bool solid = brush && TQRBrushStyle(i.BrushStyle) == TQRBrushStyle::bsSolid;
        // The hatching goes first so that the outline is drawn over it; the solid fill is joined
        // with the stroke in a single operator below.
        if (brush && !solid)
            hatch(i);
        const bool stroke = pen(i);
        if (!stroke && !solid)
            return;
        if (solid)
            setFill(i.BrushColor);
        // B fills and strokes the same path, S only strokes, f only fills.
        if (i.Kind == TQRItemKind::Rectangle) {
            rect(i.X, i.Y, i.W, i.H, stroke ? (solid ? "B" : "S") : "f");
            return;
        }
        outline(i);
        content_ += stroke ? (solid ? "B\n" : "S\n") : "f\n";
    }

    // Hatched brushes: a tiling pattern of the brush's colour, drawn as Qt's writer
    // draws them: lines 8 pixels apart at its 1200 dots an inch, one pixel wide.
    void hatch(const TQRPageItem &i)
    {
        const int style = i.BrushStyle;
        // One pattern object per hatch style serves the whole document. It holds the lines but no
        // colour, so brushes of different colours share it; 0 means not yet written.
        int &id = patterns_[style & 7];
        if (id == 0) {
            id = newObject();
            // A pattern is measured in the page's original points, not in the units of the matrix
            // set at the start of the page, so this is 0.48 points and the lines are 0.06 wide.
            constexpr double cell = 8 * 72.0 / 1200.0;  // points
            std::string lines;
            putReal(lines, 72.0 / 1200.0, 4);
            lines += " w\n";
            auto line = [&](double x1, double y1, double x2, double y2) {
                for (const double v : {x1, y1}) {
                    putReal(lines, v, 4);
                    lines += ' ';
                }
                lines += "m ";
                for (const double v : {x2, y2}) {
                    putReal(lines, v, 4);
                    lines += ' ';
                }
                lines += "l\n";
            };
            const TQRBrushStyle b = TQRBrushStyle(style);
            if (b == TQRBrushStyle::bsHorizontal || b == TQRBrushStyle::bsCross)
                line(0, cell / 2, cell, cell / 2);
            if (b == TQRBrushStyle::bsVertical || b == TQRBrushStyle::bsCross)
                line(cell / 2, 0, cell / 2, cell);
            // In the pattern's space y goes up: "////" rises, "\\\\" falls.
            if (b == TQRBrushStyle::bsBDiagonal || b == TQRBrushStyle::bsDiagCross)
                line(-cell / 2, -cell / 2, cell * 1.5, cell * 1.5);
            // Both diagonals run from half a cell outside the tile to half a cell outside on the
            // other end. The box cuts them off, and the line keeps its full width in the corners
            // where tiles meet.
            if (b == TQRBrushStyle::bsFDiagonal || b == TQRBrushStyle::bsDiagCross)
                line(-cell / 2, cell * 1.5, cell * 1.5, -cell / 2);
            lines += "S\n";
            // PaintType 2 is a pattern without colour: the three numbers given before scn supply
            // it, and so the colour space /PCS names DeviceRGB beneath the pattern.
            std::string dict = " /Type /Pattern /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 ";
            putReal(dict, cell, 4);
            dict += ' ';
            putReal(dict, cell, 4);
            dict += "] /XStep ";
            putReal(dict, cell, 4);
            dict += " /YStep ";
            putReal(dict, cell, 4);
            dict += " /Resources << >>";
            // The page's content goes on around the pattern's object.
            writeStream(id, lines.data(), lines.size(), dict);
        }
        // The colour space and opacity set here end at the Q below. The remembered fill therefore
        // still holds afterwards and needs no update.
        content_ += "q\n";
        if (qAlpha(i.BrushColor) != 255) {
            alphas_[0][qAlpha(i.BrushColor)] = true;
            content_ += "/Gf";
            putInt(content_, qAlpha(i.BrushColor));
            content_ += " gs\n";
        }
        content_ += "/PCS cs ";
        rgb(i.BrushColor);
        content_ += ' ';
        content_ += "/P";
        putInt(content_, style & 7);
        content_ += " scn\n";
        outline(i);
        content_ += "f\nQ\n";
    }

    // ---- pictures

    void image(const TQRPageItem &i)
    {
        // A picture without width or height has nothing to show, and its matrix would have no
        // inverse.
        if (i.Index < 0 || i.Index >= pages_.ImageCount() || i.W == 0 || i.H == 0)
            return;
        endText();
        // Written on first use, and later uses of the same index name the same object. A picture
        // that can't be written is stored as -1 and not tried again.
        int &id = images_[size_t(i.Index)];
        if (id == 0)
            id = writeImage(pages_.Image(i.Index));
        if (id < 0)
            return;
        content_ += "q\n";
        // PDF draws a picture in the unit square with its top at 1. The matrix puts that square on
        // the item, turned over as y runs downwards: for Y = 1000 and H = 500, the top lands at
        // 1000 and the bottom at 1500.
        putReal(content_, i.W, 2);
        content_ += " 0 0 ";
        putReal(content_, -double(i.H), 2);
        content_ += ' ';
        putReal(content_, i.X, 2);
        content_ += ' ';
        putReal(content_, double(i.Y) + i.H, 2);
        content_ += " cm\n/Im";
        putInt(content_, i.Index);
        content_ += " Do\nQ\n";
    }

    int writeImage(const QImage &picture)
    {
        if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
            return -1;
        const int w = picture.width(), h = picture.height();
        const bool alpha = picture.hasAlphaChannel();
        const bool gray = !alpha && picture.isGrayscale();
        std::string pixels;
        std::string mask;
        // Stays true while each grey pixel is pure black or white. It decides on smoothing alone;
        // such pictures are still stored with 8 bits a pixel.
        bool bitonal = gray;
        if (gray) {
            const QImage g = picture.convertToFormat(QImage::Format_Grayscale8);
            pixels.reserve(size_t(w) * size_t(h));
            // Copied line by line, w bytes each, because QImage pads its lines to multiples of
            // four bytes: at a width of 5, three bytes of each line are left behind.
            for (int y = 0; y < h; ++y) {
                const uchar *line = g.constScanLine(y);
                for (int x = 0; x < w; ++x)
                    bitonal = bitonal && (line[x] == 0 || line[x] == 255);
                pixels.append(reinterpret_cast<const char *>(line), size_t(w));
            }
        } else {
            const QImage c = picture.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            pixels.reserve(size_t(w) * size_t(h) * 3);
            if (alpha)
                mask.reserve(size_t(w) * size_t(h));
            // Falls to false at the first pixel that isn't fully opaque. If there is none, the
            // mask would change nothing and is dropped, even though the format has an alpha
            // channel.
            bool opaque = true;
            for (int y = 0; y < h; ++y) {
                const QRgb *line = reinterpret_cast<const QRgb *>(c.constScanLine(y));
                for (int x = 0; x < w; ++x) {
                    const QRgb p = line[x];
                    pixels += char(qRed(p));
                    pixels += char(qGreen(p));
                    pixels += char(qBlue(p));
                    if (alpha) {
                        mask += char(qAlpha(p));
                        opaque = opaque && qAlpha(p) == 255;
                    }
                }
            }
            if (opaque)
                mask.clear();
        }
        int maskId = 0;
        std::string dict;
        auto size = [&](std::string &d) {
            d += " /Type /XObject /Subtype /Image /Width ";
            putInt(d, w);
            d += " /Height ";
            putInt(d, h);
            d += " /BitsPerComponent 8";
        };
        // The opacity goes in as a grey picture of the same size, an object of its own written
        // before the picture that refers to it.
        if (!mask.empty()) {
            maskId = newObject();
            std::string m;
            size(m);
            m += " /ColorSpace /DeviceGray";
            writeStream(maskId, mask.data(), mask.size(), m);
        }
        const int id = newObject();
        size(dict);
        dict += gray ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB";
        // Smoothing would put grey along the hard edges of a purely black and white picture, so it
        // isn't asked for there.
        if (!bitonal)
            dict += " /Interpolate true";
        if (maskId) {
            dict += " /SMask ";
            putInt(dict, maskId);
            dict += " 0 R";
        }
        writeStream(id, pixels.data(), pixels.size(), dict);
        return id;
    }

    // ---- fonts and the end of the file

    void writeFonts()
    {
        // The index is the face's number in the shaper. Entries without a resource are faces whose
        // glyphs no page drew through an embedded font.
        for (size_t f = 0; f < fontObjects_.size() && !failed_; ++f) {
            if (fontObjects_[f].resource < 0)
                continue;
            writeFont(*shaper_.faces()[f], fontObjects_[f].object);
            flush(false);
        }
        for (size_t f = 0; f < outlineFonts_.size() && !failed_; ++f) {
            if (!outlineFonts_[f].fonts.empty())
                writeOutlineFonts(*shaper_.faces()[f], outlineFonts_[f]);
            flush(false);
        }
    }

    // A ToUnicode map of codes of `bytes` bytes.
    void writeUnicodeMap(int id, const std::vector<std::pair<quint32, QString>> &entries, int bytes)
    {
        // The map lets a reader search and copy text, since the codes in the pages are glyph
        // numbers or arbitrary bytes.
        std::string cmap =
            "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n";
        cmap += bytes == 1 ? "<00> <FF>\n" : "<0000> <FFFF>\n";
        cmap += "endcodespacerange\n";
        auto code = [&](quint32 c) {
            if (bytes == 1) {
                static const char digits[] = "0123456789ABCDEF";
                cmap += digits[(c >> 4) & 15];
                cmap += digits[c & 15];
            } else {
                putHex4(cmap, c);
            }
        };
        // A block in such a map may hold at most 100 entries, so 250 go out as 100, 100 and 50.
        // Without entries no block is written.
        for (size_t k = 0; k < entries.size(); k += 100) {
            const size_t n = std::min<size_t>(100, entries.size() - k);
            putInt(cmap, qint64(n));
            cmap += " beginbfchar\n";
            for (size_t e = k; e < k + n; ++e) {
                cmap += '<';
                code(entries[e].first);
                cmap += "> <";
                // An entry may hold several UTF-16 units, as for a ligature that stands for two
                // letters.
                for (QChar c : entries[e].second)
                    putHex4(cmap, c.unicode());
                cmap += ">\n";
            }
            cmap += "endbfchar\n";
        }
        cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        writeStream(id, cmap.data(), cmap.size());
    }

    // The fonts of glyph procedures of a face drawn from its outlines: per block of
    // 256 codes the procedures, a map to Unicode and the font.
    void writeOutlineFonts(TQRFontFace &face, const OutlineFonts &o)
    {
        const double unit = 1.0 / face.upem();
        for (const auto &[block, font] : o.fonts) {
            // With 300 glyphs, block 0 has codes 0 to 255 and block 1 starts at glyph 256 with 44.
            // Inside each font the codes begin at 0 again, like the bytes that outlineText wrote.
            const int first = block * 256;
            const int count = std::min<int>(256, int(o.glyphs.size()) - first);
            const int unicodeMap = newObject();
            std::vector<std::pair<quint32, QString>> entries;
            for (int c = 0; c < count; ++c) {
                const auto t = face.unicode().find(o.glyphs[size_t(first + c)]);
                if (t != face.unicode().end())
                    entries.emplace_back(quint32(c), t->second);
            }
            writeUnicodeMap(unicodeMap, entries, 1);
            std::vector<int> procs(static_cast<size_t>(count));
            QRectF box;
            std::string proc;
            for (int c = 0; c < count; ++c) {
                const quint32 glyph = o.glyphs[size_t(first + c)];
                const QPainterPath path = face.outline(glyph);
                // The glyph's box in glyph space (y upwards).
                QRectF r = path.isEmpty() ? QRectF() : path.controlPointRect();
                // Qt's y runs downwards, so a glyph from -700 to 0 becomes 0 to 700. After this,
                // top() is the lower edge in glyph space and bottom() the upper one, the order
                // that d1 and /FontBBox want.
                r = QRectF(r.left(), -r.bottom(), r.width(), r.height());
                box |= r;
                proc.clear();
                // Each procedure opens with its advance and its box for d1, by which it declares
                // that it sets no colour; the glyph takes the text's fill colour. The box is
                // rounded outwards so that it doesn't cut the outline.
                putInt(proc, face.advance(glyph));
                proc += " 0 ";
                for (const double v : {std::floor(r.left()), std::floor(r.top()), std::ceil(r.right()),
                                       std::ceil(r.bottom())}) {
                    putReal(proc, v, 0);
                    proc += ' ';
                }
                proc += "d1\n";
                if (!path.isEmpty()) {
                    outlinePath(proc, path);
                    proc += path.fillRule() == Qt::OddEvenFill ? "f*\n" : "f\n";
                }
                // The procedures are complete objects, so they are written before the font's own
                // object is begun.
                procs[size_t(c)] = newObject();
                writeStream(procs[size_t(c)], proc.data(), proc.size());
            }
            beginObject(font.object);
            out_ += "<< /Type /Font /Subtype /Type3 /FontBBox [";
            for (const double v : {std::floor(box.left()), std::floor(box.top()), std::ceil(box.right()),
                                   std::ceil(box.bottom())}) {
                putReal(out_, v, 0);
                out_ += ' ';
            }
            out_ += "] /FontMatrix [";
            // Procedures and widths are in the face's own units, and this matrix brings them to a
            // size of 1. With 1000 units an em that is 0.001.
            putReal(out_, unit, 9);
            out_ += " 0 0 ";
            putReal(out_, unit, 9);
            out_ += " 0 0] /CharProcs <<";
            for (int c = 0; c < count; ++c) {
                out_ += " /g";
                putInt(out_, o.glyphs[size_t(first + c)]);
                out_ += ' ';
                ref(procs[size_t(c)]);
            }
            out_ += " >> /Encoding << /Type /Encoding /Differences [0";
            // Ties codes to procedures by name: from code 0 on, each gets the name /g with its
            // glyph number, the same names as in /CharProcs. The order has to be that of o.glyphs.
            for (int c = 0; c < count; ++c) {
                out_ += c % 16 ? " /g" : "\n/g";
                putInt(out_, o.glyphs[size_t(first + c)]);
            }
            out_ += "] >> /FirstChar 0 /LastChar ";
            putInt(out_, count - 1);
            out_ += " /Widths [";
            for (int c = 0; c < count; ++c) {
                out_ += c % 16 ? " " : "\n";
                putInt(out_, face.advance(o.glyphs[size_t(first + c)]));
            }
            out_ += "] /ToUnicode ";
            ref(unicodeMap);
            out_ += " /Resources << >> >>\n";
            endObject();
            flush(false);
        }
    }

    // A path of Qt's (y downwards) in glyph space (y upwards), each figure closed.
    static void outlinePath(std::string &s, const QPainterPath &path)
    {
        bool open = false;
        // The minus turns Qt's downward y into the upward y of glyph space.
        auto point = [&](const QPainterPath::Element &e) {
            putReal(s, e.x, 2);
            s += ' ';
            putReal(s, -e.y, 2);
            s += ' ';
        };
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            switch (e.type) {
            case QPainterPath::MoveToElement:
                if (open)
                    s += "h\n";
                point(e);
                s += "m\n";
                open = true;
                break;
            case QPainterPath::LineToElement:
                point(e);
                s += "l\n";
                break;
            case QPainterPath::CurveToElement:
                // Qt stores a curve as three elements: this one and two data elements for the
                // second control point and the end. They are read here together and skipped by i
                // += 2; a path that stops in the middle of a curve ends there.
                if (i + 2 >= path.elementCount())
                    return;
                point(e);
                point(path.elementAt(i + 1));
                point(path.elementAt(i + 2));
                s += "c\n";
                i += 2;
                break;
            case QPainterPath::CurveToDataElement:
                break;
            }
        }
        if (open)
            s += "h\n";
    }

    static std::string subsetTag(const TQRFontFace &face)
    {
        // Six capitals that depend on the face and its glyphs.
        quint32 h = 2166136261u;
        // Mixes the numbers of the used glyphs and then the family name into one hash, so the same
        // face with the same glyphs gets the same tag each time. Its remainders by 26 give the
        // letters; the prefix marks a font that holds only part of its glyphs.
        for (size_t g = 0; g < face.used().size(); ++g)
            if (face.used()[g])
                h = (h ^ quint32(g)) * 16777619u;
        for (QChar c : face.family())
            h = (h ^ c.unicode()) * 16777619u;
        std::string tag;
        for (int i = 0; i < 6; ++i) {
            tag += char('A' + h % 26);
            h /= 26;
        }
        return tag;
    }

    void writeFont(TQRFontFace &face, int type0)
    {
        // The subset keeps the glyph numbers, so glyph numbers are the codes.
        hb_subset_input_t *input = hb_subset_input_create_or_fail();
        if (!input)
            throw TQRPdfUnsupported{QStringLiteral("нет памяти для шрифта ") + face.family()};
        hb_set_t *glyphs = hb_subset_input_glyph_set(input);
        // Glyph 0, the sign for a missing character, is kept whether or not a text used it.
        hb_set_add(glyphs, 0);
        for (size_t g = 0; g < face.used().size(); ++g)
            if (face.used()[g])
                hb_set_add(glyphs, hb_codepoint_t(g));
        hb_set_t *drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
        // Tables for substitution, kerning, vertical setting and screen rendering aren't needed:
        // the glyphs have been chosen and placed, and the pages name them by number.
        for (const hb_tag_t t : {QRTag("GSUB"), QRTag("GPOS"), QRTag("GDEF"), QRTag("kern"), QRTag("morx"),
                                 QRTag("hdmx"), QRTag("vhea"), QRTag("vmtx"), QRTag("gasp")})
            hb_set_add(drop, t);
        // The pages already written hold the original glyph numbers, so the subset must not
        // renumber them.
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
        hb_face_t *subset = hb_subset_or_fail(face.hbFace(), input);
        hb_subset_input_destroy(input);
        if (!subset)
            throw TQRPdfUnsupported{QStringLiteral("не удалось выделить глифы шрифта ") + face.family()};
        // TrueType outlines go in as the subset font; CFF ones as the subset's CFF
        // table made CID-keyed, CIDs being the glyph numbers.
        const bool cff = face.kind() == TQRFontFace::Kind::Cff;
        // Both calls give a reference that is released at the end. data points into this blob, or
        // into program for CFF, so both have to live until writeStream has packed the bytes.
        hb_blob_t *blob = cff ? hb_face_reference_table(subset, QRTag("CFF ")) : hb_face_reference_blob(subset);
        unsigned length = 0;
        const char *data = hb_blob_get_data(blob, &length);
        QByteArray program;
        if (cff) {
            QString error;
            // fromRawData makes no copy, so the blob must outlive this call. An empty result means
            // failure; blob and subset are then released before the throw.
            program = QRCidKeyedCff(QByteArray::fromRawData(data, qsizetype(length)), &error);
            if (program.isEmpty()) {
                hb_blob_destroy(blob);
                hb_face_destroy(subset);
                throw TQRPdfUnsupported{QStringLiteral("шрифт %1 %2: не удалось прочитать его контуры CFF (%3)")
                                            .arg(face.family(), face.style(), error)};
            }
            data = program.constData();
            length = unsigned(program.size());
        }

        // PDF gives the widths and heights of these fonts in thousandths of the size: in a face of
        // 2048 units an em, an advance of 1024 becomes 500.
        const double toThousand = 1000.0 / face.upem();
        hb_font_extents_t extents{};
        hb_font_get_h_extents(face.hbFont(), &extents);
        const QByteArray headTable = face.raw().fontTable("head");
        auto be16 = [](const QByteArray &t, int at) -> qint16 {
            return t.size() >= at + 2 ? qint16((quint8(t[at]) << 8) | quint8(t[at + 1])) : 0;
        };
        const QByteArray post = face.raw().fontTable("post");
        // The angle is a 16.16 fixed number, a signed whole part and an unsigned fraction: -12.5
        // is stored as -13 and 32768, and -13 + 0.5 gives it back. A missing table gives 0.
        const double italicAngle = post.size() >= 8 ? be16(post, 4) + quint16(be16(post, 6)) / 65536.0 : 0;
        const QByteArray os2 = face.raw().fontTable("OS/2");
        // The height of capitals exists from version 2 of the OS/2 table on; an older or shorter
        // table leaves the ascender in its place.
        const qint16 capHeight = os2.size() >= 90 && be16(os2, 0) >= 2 ? be16(os2, 88) : qint16(extents.ascender);

        char psBuffer[256];
        // The buffer's size on the way in, the length of the name on the way out.
        unsigned psLength = sizeof psBuffer;
        hb_ot_name_get_utf8(face.hbFace(), HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &psLength, psBuffer);
        std::string psName = pdfNameOf(QString::fromUtf8(psBuffer, int(psLength)));
        // Without a PostScript name, or with one that has no usable character, the name is made
        // from family and style, as in "Arial-Bold".
        if (psName.empty())
            psName = pdfNameOf(face.family() + u'-' + face.style());
        const std::string baseFont = subsetTag(face) + '+' + psName;

        // type0 got its number when a page first used the font; the parts beneath it are numbered
        // here, ahead of the dictionaries that name them.
        const int cidFont = newObject(), descriptor = newObject(), file = newObject(), toUnicode = newObject();
        beginObject(type0);
        // A Type 0 font over a CIDFont of CFF outlines is named after both.
        out_ += "<< /Type /Font /Subtype /Type0 /BaseFont /" + baseFont + (cff ? "-Identity-H" : "") +
                " /Encoding /Identity-H /DescendantFonts [";
        ref(cidFont);
        out_ += "] /ToUnicode ";
        ref(toUnicode);
        out_ += " >>\n";
        endObject();

        beginObject(cidFont);
        out_ += std::string("<< /Type /Font /Subtype ") + (cff ? "/CIDFontType0" : "/CIDFontType2") + " /BaseFont /" +
                baseFont + " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor ";
        ref(descriptor);
        out_ += cff ? " /DW 0 /W [" : " /CIDToGIDMap /Identity /DW 0 /W [";
        const std::vector<quint8> &used = face.used();
        // Neighbouring used glyphs share one list: used glyphs 0, 3 and 4 give "0 [w0] 3 [w3 w4]".
        // Unused ones fall under /DW 0. text() worked out its corrections from these same
        // advances.
        for (size_t g = 0; g < used.size();) {
            if (!used[g]) {
                ++g;
                continue;
            }
            putInt(out_, qint64(g));
            out_ += " [";
            for (; g < used.size() && used[g]; ++g) {
                putReal(out_, face.advance(quint32(g)) * toThousand, 3);
                out_ += ' ';
            }
            out_ += "] ";
        }
        out_ += "] >>\n";
        endObject();

        beginObject(descriptor);
        out_ += "<< /Type /FontDescriptor /FontName /" + baseFont + " /Flags 4 /FontBBox [";
        for (const int at : {36, 38, 40, 42}) {
            putReal(out_, be16(headTable, at) * toThousand, 0);
            out_ += ' ';
        }
        out_ += "] /ItalicAngle ";
        putReal(out_, italicAngle, 2);
        out_ += " /Ascent ";
        putReal(out_, extents.ascender * toThousand, 0);
        out_ += " /Descent ";
        putReal(out_, extents.descender * toThousand, 0);
        out_ += " /CapHeight ";
        putReal(out_, capHeight * toThousand, 0);
        out_ += cff ? " /StemV 80 /FontFile3 " : " /StemV 80 /FontFile2 ";
        ref(file);
        out_ += " >>\n";
        endObject();

        // /Length1 is the size of the TrueType program before packing, which writeStream's own
        // /Length doesn't tell.
        std::string fileEntries = cff ? " /Subtype /CIDFontType0C" : " /Length1 ";
        if (!cff)
            putInt(fileEntries, length);
        writeStream(file, data, length, fileEntries);
        // Released only now, after the font's bytes are in out_.
        hb_blob_destroy(blob);
        hb_face_destroy(subset);

        std::vector<std::pair<quint32, QString>> entries(face.unicode().begin(), face.unicode().end());
        // Sorted by glyph number, so that the map doesn't depend on the order in which the face
        // holds its entries.
        std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        writeUnicodeMap(toUnicode, entries, 2);
    }

    void writeTail()
    {
        // One dictionary serves all the pages. It comes after them because the fonts, pictures,
        // patterns and opacities in use are known only now. The names have to match those the
        // pages were written with: /F, /Im, /P, /Gf and /Gs with their numbers.
        beginObject(resources_);
        out_ += "<< /ProcSet [/PDF /Text /ImageB /ImageC] /Font <<";
        auto fontEntry = [&](const FontObject &f) {
            if (f.resource >= 0) {
                out_ += " /F";
                putInt(out_, f.resource);
                out_ += ' ';
                ref(f.object);
            }
        };
        for (const FontObject &f : fontObjects_)
            fontEntry(f);
        for (const OutlineFonts &o : outlineFonts_)
            for (const auto &f : o.fonts)
                fontEntry(f.second);
        out_ += " >> /XObject <<";
        // Skips both pictures that no page used (0) and those that couldn't be written (-1).
        for (size_t i = 0; i < images_.size(); ++i)
            if (images_[i] > 0) {
                out_ += " /Im";
                putInt(out_, qint64(i));
                out_ += ' ';
                ref(images_[i]);
            }
        out_ += " >> /Pattern <<";
        for (int k = 0; k < 8; ++k)
            if (patterns_[k] > 0) {
                out_ += " /P";
                putInt(out_, k);
                out_ += ' ';
                ref(patterns_[k]);
            }
        out_ += " >> /ColorSpace << /PCS [/Pattern /DeviceRGB] >> /ExtGState <<";
        // Row 0 holds fill opacities, written as /ca, and row 1 those for strokes, as /CA. /Gf128
        // gets 128 / 255, or 0.502.
        for (int kind = 0; kind < 2; ++kind)
            for (int a = 0; a < 256; ++a)
                if (alphas_[kind][a]) {
                    out_ += kind == 0 ? " /Gf" : " /Gs";
                    putInt(out_, a);
                    out_ += kind == 0 ? " << /ca " : " << /CA ";
                    putReal(out_, a / 255.0, 3);
                    out_ += " >>";
                }
        out_ += " >> >>\n";
        endObject();

        beginObject(pagesRoot_);
        out_ += "<< /Type /Pages /Count ";
        putInt(out_, qint64(pageObjects_.size()));
        out_ += " /Kids [";
        for (size_t p = 0; p < pageObjects_.size(); ++p) {
            out_ += p % 10 ? " " : "\n";
            ref(pageObjects_[p]);
        }
        out_ += "] >>\n";
        endObject();

        beginObject(catalog_);
        out_ += "<< /Type /Catalog /Pages ";
        ref(pagesRoot_);
        out_ += " >>\n";
        endObject();

        beginObject(info_);
        out_ += "<< /Creator (Kavit-WHS) /Producer (Kavit-WHS)";
        if (!pages_.Title.isEmpty()) {
            out_ += " /Title ";
            putTextString(out_, pages_.Title);
        }
        // Local time with its distance from UTC in hours and minutes: 330 minutes give +05'30'.
        // The sign is written apart, so both parts are printed from absolute values.
        const QDateTime now = QDateTime::currentDateTime();
        const int offset = now.offsetFromUtc() / 60;
        out_ += " /CreationDate (D:" + now.toString(QStringLiteral("yyyyMMddHHmmss")).toStdString();
        out_ += offset == 0 ? std::string("Z") : (offset > 0 ? std::string("+") : std::string("-"));
        if (offset != 0) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%02d'%02d'", std::abs(offset) / 60, std::abs(offset) % 60);
            out_ += buf;
        }
        out_ += ") >>\n";
        endObject();

        // Taken before the table is written, because startxref has to name the byte where the word
        // xref begins.
        const qint64 xref = written_ + qint64(out_.size());
        out_ += "xref\n0 ";
        // One more than the objects written, for entry 0, the head of the free list, which follows
        // as a fixed line.
        putInt(out_, qint64(offsets_.size()) + 1);
        out_ += "\n0000000000 65535 f \n";
        // Entry n belongs to object n, so the order of offsets_ counts. Each line must be exactly
        // 20 bytes, the space before the line feed included, because readers work out an entry's
        // place from its number.
        for (const qint64 offset : offsets_) {
            char line[24];
            std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(offset));
            out_ += line;
        }
        out_ += "trailer\n<< /Size ";
        putInt(out_, qint64(offsets_.size()) + 1);
        out_ += " /Root ";
        ref(catalog_);
        out_ += " /Info ";
        ref(info_);
        out_ += " >>\nstartxref\n";
        putInt(out_, xref);
        out_ += "\n%%EOF\n";
    }

    const TQRPrinter &pages_;
    QIODevice &device_;
    Shaper shaper_;
    std::vector<PageFont> fonts_;
    std::vector<bool> fontReady_;
    std::vector<int> images_;  // object of each picture; 0 not yet written, -1 none
    // By object number less one: the place of each object in the document, or -1 until it is
    // begun.
    std::vector<qint64> offsets_;
    std::vector<int> pageObjects_;
    int catalog_ = 0, pagesRoot_ = 0, resources_ = 0, info_ = 0;
    // Shared by the embedded fonts and the outline fonts, so that no two of them get the same /F
    // number.
    int fontCount_ = 0;
    // By face; a face that no page has drawn this way has resource -1 or no entry.
    std::vector<FontObject> fontObjects_;
    std::vector<OutlineFonts> outlineFonts_;  // by face
    // Opacities met so far, row 0 for fills and row 1 for strokes.
    bool alphas_[2][256] = {};
    int patterns_[8] = {};  // the hatch patterns by brush style
    std::string out_;
    // Bytes already handed to the device; out_ holds those that come after them. Their sum is the
    // current place in the document.
    qint64 written_ = 0;
    bool failed_ = false;
    z_stream zstream_{};
    std::string packed_;

    // The page being made.
    std::string content_;
    // The strings and corrections of one stretch, gathered apart because only its end shows
    // whether Tj or TJ is needed.
    std::string segment_;
    std::vector<Glyph> glyphs_;
    bool inText_ = false;
    int textFont_ = -1;  // the resource number
    double textSize_ = 0;
    int renderMode_ = 0;
    // What the page's stream has set so far, so that an operator is written only on a change. The
    // colours are kept with full alpha, the opacities beside them.
    quint32 fill_ = 0xFF000000u, stroke_ = 0xFF000000u;
    int fillAlpha_ = 255, strokeAlpha_ = 255;
    double lineWidth_ = 1;
    Qt::PenStyle dash_ = Qt::SolidLine;
    double dashWidth_ = -1;
};

}  // namespace

// Returns false when the device didn't take all the bytes. A font that can't be embedded doesn't
// come back as false but as a thrown TQRPdfUnsupported.
bool WriteQRPagesPdf(const TQRPrinter &pages, QIODevice &out)
{
    PdfDocument doc(pages, out);
    return doc.write();
}

// Runs one text through the same shaping as the PDF pages, with a shaper of its own, and groups
// the glyphs by face. Places are in 0.01 mm from the start of the text on its baseline.
QList<TQRPdfGlyphRun> QRPdfGlyphRuns(const TQRPageFont &font, const QString &text)
{
    Shaper shaper;
    const PageFont pf = shaper.pageFont(font);
    std::vector<Glyph> glyphs;
    shaper.shape(pf, text, glyphs);
    QList<TQRPdfGlyphRun> runs;
    int face = -1;
    for (const Glyph &g : glyphs) {
        // A run begins whenever the face changes, so a fallback font in the middle gives three
        // runs, the first and last with the same face. As face starts at -1, the first glyph opens
        // a run before last() is called; an empty text gives an empty list.
        if (g.face != face) {
            face = g.face;
            const TQRFontFace &f = *shaper.faces()[size_t(face)];
            runs.append({f.family(), f.style(), {}, {}});
        }
        runs.last().glyphs.append(g.glyph);
        runs.last().positions.append(QPointF(g.x, g.y));
    }
    return runs;
}
