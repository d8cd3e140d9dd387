#include "platform/printing/QRFontFace.h"

#include "platform/printing/QRPdfWriter.h"

#include <QFontMetricsF>
#include <QHash>

#include <hb-ot.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The tables a face may carry that drawing, shaping or embedding reads.
const char *const kFaceTables[] = {"head", "hhea", "maxp", "hmtx", "loca", "glyf", "cmap", "name", "post", "OS/2",
                                   "cvt ", "fpgm", "prep", "gasp", "GDEF", "GSUB", "GPOS", "kern", "morx", "CFF ",
                                   "CFF2", "vhea", "vmtx", "hdmx", "EBDT", "EBLC", "CBDT", "CBLC", "sbix"};

// The face of a Qt raw font as an sfnt file made of its tables.
QByteArray sfntOf(const QRawFont &raw)
{
    struct Table
    {
        QByteArray tag;
        QByteArray data;
    };
    std::vector<Table> tables;
    for (const char *tag : kFaceTables) {
        QByteArray data = raw.fontTable(tag);
        if (!data.isEmpty())
            tables.push_back({QByteArray(tag), std::move(data)});
    }
    std::sort(tables.begin(), tables.end(), [](const Table &a, const Table &b) { return a.tag < b.tag; });
    QByteArray out;
    auto be16 = [&](quint16 v) {
        out += char(v >> 8);
        out += char(v & 0xFF);
    };
    auto be32 = [&](quint32 v) {
        be16(quint16(v >> 16));
        be16(quint16(v & 0xFFFF));
    };
    const quint16 n = quint16(tables.size());
    quint16 entrySelector = 0;
    while ((2u << entrySelector) <= n)
        ++entrySelector;
    const quint16 searchRange = quint16(16u << entrySelector);
    be32(tables.end() != std::find_if(tables.begin(), tables.end(),
                                      [](const Table &t) { return t.tag == "CFF " || t.tag == "CFF2"; })
             ? 0x4F54544Fu
             : 0x00010000u);
    be16(n);
    be16(searchRange);
    be16(entrySelector);
    be16(quint16(n * 16 - searchRange));
    quint32 offset = 12 + 16u * n;
    for (const Table &t : tables) {
        out += t.tag;
        quint32 sum = 0;
        for (qsizetype i = 0; i < t.data.size(); i += 4) {
            quint32 word = 0;
            for (int k = 0; k < 4; ++k)
                word = (word << 8) | (i + k < t.data.size() ? quint8(t.data[i + k]) : 0);
            sum += word;
        }
        be32(sum);
        be32(offset);
        be32(quint32(t.data.size()));
        offset += (quint32(t.data.size()) + 3) & ~3u;
    }
    for (const Table &t : tables) {
        out += t.data;
        while (out.size() % 4)
            out += '\0';
    }
    return out;
}

// A face that is no sfnt file (a Type 1 font) does not tell Qt's raw font how many
// glyphs it has; Qt's glyph numbers of such faces stay below this.
constexpr unsigned kGlyphsOfOtherFaces = 0x10000;

// The substitutions HarfBuzz applies by default to the simple scripts; a glyph
// that any of their lookups reads (as input or context) is shaped, not looked up.
const hb_tag_t kDefaultSubstitutions[] = {
    QRTag("rvrn"), QRTag("ltra"), QRTag("ltrm"), QRTag("frac"), QRTag("numr"), QRTag("dnom"), QRTag("rand"),
    QRTag("ccmp"), QRTag("locl"), QRTag("rlig"), QRTag("calt"), QRTag("clig"), QRTag("liga"), QRTag("rclt"),
    HB_TAG_NONE};

bool simpleScript(QChar::Script s)
{
    return s == QChar::Script_Common || s == QChar::Script_Inherited || s == QChar::Script_Latin ||
           s == QChar::Script_Cyrillic || s == QChar::Script_Greek;
}

bool markCategory(QChar::Category c)
{
    return c == QChar::Mark_NonSpacing || c == QChar::Mark_SpacingCombining || c == QChar::Mark_Enclosing;
}

// Characters Qt or HarfBuzz treat specially (controls, format characters, line
// and paragraph separators, unassigned and private ones): left to Qt.
bool plainCategory(QChar::Category c)
{
    switch (c) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return !markCategory(c);
    }
}

}  // namespace

TQRFontFace::TQRFontFace(const QRawFont &raw) : raw_(raw)
{
    if (!HasFace(raw))
        throw TQRPdfUnsupported{QStringLiteral("шрифт без файла шрифта (символы, которых нет ни в одном шрифте)")};
    family_ = raw.familyName();
    style_ = raw.styleName();
    const QByteArray os2 = raw.fontTable("OS/2");
    if (os2.size() >= 10) {
        const quint16 fsType = quint16((quint8(os2[8]) << 8) | quint8(os2[9]));
        // Restricted licence (no other bit allows more) or bitmaps only.
        if ((fsType & 0x000F) == 0x0002 || (fsType & 0x0200))
            throw TQRPdfUnsupported{QStringLiteral("шрифт %1 %2 запрещено встраивать").arg(family_, style_)};
    }
    const bool sfnt = !raw.fontTable("head").isEmpty();
    if (!raw.fontTable("glyf").isEmpty() && !raw.fontTable("loca").isEmpty()) {
        kind_ = Kind::TrueType;
    } else if (!raw.fontTable("CFF ").isEmpty()) {
        kind_ = Kind::Cff;
    } else {
        // Bitmaps without outlines (colour pictures and strikes) have no outline
        // for Qt to give either.
        if (sfnt && raw.fontTable("CFF2").isEmpty())
            throw TQRPdfUnsupported{
                QStringLiteral("шрифт %1 %2 без контуров глифов (только растровые картинки)").arg(family_, style_)};
        kind_ = Kind::Outlines;
        design_ = raw;
        design_.setPixelSize(raw.unitsPerEm());
    }
    // A face that is no sfnt file gives HarfBuzz no tables: its texts are all laid
    // out by Qt, and its advances are Qt's.
    if (sfnt)
        sfnt_ = sfntOf(raw);
    blob_ = hb_blob_create(sfnt_.constData(), unsigned(sfnt_.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    face_ = hb_face_create(blob_, 0);
    font_ = hb_font_create(face_);
    upem_ = sfnt ? std::max(1u, hb_face_get_upem(face_)) : unsigned(std::max(1.0, std::round(raw.unitsPerEm())));
    hb_font_set_scale(font_, int(upem_), int(upem_));
    glyphCount_ = sfnt ? hb_face_get_glyph_count(face_) : kGlyphsOfOtherFaces;
    used_.assign(glyphCount_, 0);
    advances_.assign(glyphCount_, -1);
    touched_ = hb_set_create();
    hasMorx_ = !raw.fontTable("morx").isEmpty();
    hb_set_t *lookups = hb_set_create();
    hb_ot_layout_collect_lookups(face_, HB_OT_TAG_GSUB, nullptr, nullptr, kDefaultSubstitutions, lookups);
    for (hb_codepoint_t l = HB_SET_VALUE_INVALID; hb_set_next(lookups, &l);)
        hb_ot_layout_lookup_collect_glyphs(face_, HB_OT_TAG_GSUB, l, touched_, touched_, touched_, nullptr);
    hb_set_destroy(lookups);
}

TQRFontFace::~TQRFontFace()
{
    hb_set_destroy(touched_);
    hb_font_destroy(font_);
    hb_face_destroy(face_);
    hb_blob_destroy(blob_);
}

bool TQRFontFace::HasFace(const QRawFont &raw)
{
    // Every face Qt opens from a file has its size; one of a font file in the
    // sfnt format has its header table too.
    return raw.isValid() && (raw.pixelSize() > 0 || !raw.fontTable("head").isEmpty());
}

QString TQRFontFace::KeyOf(const QRawFont &raw)
{
    if (!HasFace(raw))
        return QString();
    const QByteArray head = raw.fontTable("head");
    // Faces that are no sfnt file have no header: their size of the em stands in.
    return raw.familyName() + u'\n' + raw.styleName() + u'\n' +
           (head.isEmpty() ? QStringLiteral("em %1").arg(raw.unitsPerEm()) : QString::number(qHash(head)));
}

const TQRFontFace::CharInfo &TQRFontFace::charInfo(char16_t c)
{
    if (chars_.empty())
        chars_.resize(0x10000);
    Cached &e = chars_[c];
    if (!e.known) {
        e.known = true;
        hb_codepoint_t g = 0;
        const QChar ch(c);
        if (!hasMorx_ && hb_font_get_nominal_glyph(font_, c, &g) && g != 0 && g < glyphCount_ && g <= 0xFFFF) {
            const bool script = simpleScript(ch.script());
            e.info.glyph = quint16(g);
            e.info.shapable = script && (plainCategory(ch.category()) || markCategory(ch.category()));
            e.info.direct = script && plainCategory(ch.category()) && !hb_set_has(touched_, g);
        }
    }
    return e.info;
}

int TQRFontFace::advance(quint32 glyph)
{
    if (glyph >= glyphCount_)
        return 0;
    int &a = advances_[glyph];
    if (a < 0) {
        if (sfnt_.isEmpty()) {
            const QList<QPointF> qt = design_.advancesForGlyphIndexes(QList<quint32>{glyph}, QRawFont::UseDesignMetrics);
            const double x = qt.isEmpty() ? 0.0 : qt.first().x();
            a = std::isfinite(x) ? int(std::lround(std::clamp(x, -1e6, 1e6))) : 0;
        } else {
            a = int(hb_font_get_glyph_h_advance(font_, glyph));
        }
    }
    return a;
}

QPainterPath TQRFontFace::outline(quint32 glyph)
{
    if (kind_ != Kind::Outlines || glyph >= glyphCount_)
        return QPainterPath();
    return design_.pathForGlyph(glyph);
}

void TQRFontFace::use(quint32 glyph, QStringView text)
{
    if (glyph >= glyphCount_)
        return;
    if (!used_[glyph])
        used_[glyph] = 1;
    if (!text.isEmpty() && used_[glyph] == 1) {
        used_[glyph] = 2;
        unicode_.emplace(glyph, text.toString());
    }
}

void TQRFontFace::use(quint32 glyph, char16_t c)
{
    if (glyph < glyphCount_ && used_[glyph] != 2) {
        used_[glyph] = 2;
        unicode_.emplace(glyph, QString(QChar(c)));
    }
}

// ---------------------------------------------------------------- measuring

namespace {

// A page font as the layout measures it: Qt's metrics, the face (none when the
// writer does not take it: those texts are all measured by Qt) and Qt's advance of
// each character in 1/64 of 0.01 mm, as Qt keeps advances.
struct MeasuredFont
{
    TQRPageFont font;
    QFontMetricsF metrics;
    std::shared_ptr<TQRFontFace> face;
    std::vector<qint32> advances;  // -1 not asked yet
};

std::shared_ptr<TQRFontFace> measuringFace(const QRawFont &raw)
{
    static QHash<QString, std::weak_ptr<TQRFontFace>> faces;
    // A face that is no sfnt file has nothing HarfBuzz reads: Qt measures its texts.
    if (!TQRFontFace::HasFace(raw) || raw.fontTable("head").isEmpty())
        return nullptr;
    const QString key = TQRFontFace::KeyOf(raw);
    if (std::shared_ptr<TQRFontFace> face = faces.value(key).lock())
        return face;
    std::shared_ptr<TQRFontFace> face;
    try {
        face = std::make_shared<TQRFontFace>(raw);
    } catch (const TQRPdfUnsupported &) {
        return nullptr;
    }
    faces.insert(key, face);
    return face;
}

MeasuredFont &measuredFont(const TQRPageFont &font)
{
    static std::vector<std::unique_ptr<MeasuredFont>> cache;
    for (auto it = cache.begin(); it != cache.end(); ++it)
        if ((*it)->font == font) {
            if (it != cache.begin())
                std::iter_swap(it, cache.begin());
            return *cache.front();
        }
    if (cache.size() >= 16)
        cache.pop_back();
    const QFont qfont = QRPageQFont(font);
    auto m = std::make_unique<MeasuredFont>(
        MeasuredFont{font, QFontMetricsF(qfont), measuringFace(QRawFont::fromFont(qfont)), {}});
    cache.insert(cache.begin(), std::move(m));
    return *cache.front();
}

}  // namespace

double QRPageTextWidth(const TQRPageFont &font, const QString &text)
{
    MeasuredFont &m = measuredFont(font);
    if (!m.face || text.isEmpty())
        return m.metrics.horizontalAdvance(text);
    if (m.advances.empty())
        m.advances.assign(0x10000, -1);
    qint64 sum = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (QChar::isSurrogate(u) || !m.face->charInfo(u).direct)
            return m.metrics.horizontalAdvance(text);
        qint32 &a = m.advances[u];
        if (a < 0)
            a = qint32(std::lround(m.metrics.horizontalAdvance(c) * 64.0));
        sum += a;
    }
    return double(sum) / 64.0;
}
