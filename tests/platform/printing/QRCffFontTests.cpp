// CFF font programs made CID-keyed for PDF files: the same outlines under the same
// glyph numbers (FreeType reads the program on its own, as PDF readers do), for a
// whole font, for a subset of HarfBuzz's that keeps the glyph numbers and for a
// program that is CID-keyed already; damaged data is refused with a reason.

#include "platform/printing/QRCffFont.h"

#include <QFile>
#include <QPainterPath>
#include <QRawFont>
#include <gtest/gtest.h>

#include <hb-subset.h>
#include <hb.h>

namespace {

const char *const kFont = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

QByteArray fontFile()
{
    QFile f(QString::fromUtf8(kFont));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The CFF table of the font, or of its subset of `glyphs` keeping glyph numbers.
QByteArray cffTable(const QByteArray &font, const QList<unsigned> &glyphs = {})
{
    hb_blob_t *blob = hb_blob_create(font.constData(), unsigned(font.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t *face = hb_face_create(blob, 0);
    hb_face_t *subset = nullptr;
    if (!glyphs.isEmpty()) {
        hb_subset_input_t *input = hb_subset_input_create_or_fail();
        for (const unsigned g : glyphs)
            hb_set_add(hb_subset_input_glyph_set(input), g);
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
        subset = hb_subset_or_fail(face, input);
        hb_subset_input_destroy(input);
    }
    hb_blob_t *table = hb_face_reference_table(subset ? subset : face, HB_TAG('C', 'F', 'F', ' '));
    unsigned length = 0;
    const char *data = hb_blob_get_data(table, &length);
    const QByteArray out(data, qsizetype(length));
    hb_blob_destroy(table);
    hb_face_destroy(subset);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return out;
}

QString pathText(const QPainterPath &path)
{
    QString out;
    for (int i = 0; i < path.elementCount(); ++i)
        out += QStringLiteral("%1 %2,%3 ").arg(path.elementAt(i).type).arg(path.elementAt(i).x).arg(path.elementAt(i).y);
    return out;
}

// Glyph by glyph, the outlines of `cid` are those of `font` for the glyphs given.
void expectSameOutlines(const QByteArray &font, const QByteArray &cid, const QList<unsigned> &glyphs)
{
    const QRawFont original(font, 1000);
    const QRawFont program(cid, 1000);
    ASSERT_TRUE(original.isValid());
    ASSERT_TRUE(program.isValid()) << "FreeType reads the program";
    int drawn = 0;
    for (const unsigned g : glyphs) {
        const QPainterPath a = original.pathForGlyph(g), b = program.pathForGlyph(g);
        EXPECT_EQ(pathText(b), pathText(a)) << "glyph " << g;
        drawn += !a.isEmpty();
    }
    EXPECT_GT(drawn, glyphs.size() / 2);
}

}  // namespace

TEST(QRCffFont, OutlinesAndGlyphNumbersStay)
{
    const QByteArray font = fontFile();
    ASSERT_FALSE(font.isEmpty()) << kFont << " (scripts/install-deps installs fonts-urw-base35)";
    const QRawFont raw(font, 1000);
    const QList<quint32> used = raw.glyphIndexesForString(QStringLiteral("Аптека «Здоровье» AVAW 0123 ёЁ"));
    QList<unsigned> glyphs(used.begin(), used.end());
    glyphs << 0u << 1u;

    // The whole font (name-keyed, with subroutines).
    QString error;
    const QByteArray whole = QRCidKeyedCff(cffTable(font), &error);
    ASSERT_FALSE(whole.isEmpty()) << error.toStdString();
    expectSameOutlines(font, whole, glyphs);

    // A subset keeping glyph numbers: the glyphs left out are empty.
    const QByteArray subset = QRCidKeyedCff(cffTable(font, glyphs), &error);
    ASSERT_FALSE(subset.isEmpty()) << error.toStdString();
    EXPECT_LT(subset.size(), whole.size() / 4);
    expectSameOutlines(font, subset, glyphs);

    // A program that is CID-keyed already keeps its font dictionaries.
    const QByteArray again = QRCidKeyedCff(subset, &error);
    ASSERT_FALSE(again.isEmpty()) << error.toStdString();
    expectSameOutlines(font, again, glyphs);
}

TEST(QRCffFont, DamagedDataIsRefusedWithAReason)
{
    const QByteArray font = fontFile();
    ASSERT_FALSE(font.isEmpty()) << kFont << " (scripts/install-deps installs fonts-urw-base35)";
    const QByteArray cff = cffTable(font, {0, 36, 37, 68});
    ASSERT_FALSE(cff.isEmpty());
    QString error;
    EXPECT_TRUE(QRCidKeyedCff(QByteArray(), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    // Every cut of the table is read to its end at most.
    int refused = 0;
    for (qsizetype n = 0; n < cff.size(); n += 7) {
        error.clear();
        const QByteArray out = QRCidKeyedCff(cff.left(n), &error);
        EXPECT_EQ(out.isEmpty(), !error.isEmpty()) << "cut at " << n;
        refused += out.isEmpty();
    }
    EXPECT_GT(refused, 0);
    // Any byte of the header and the first lists changed.
    for (qsizetype at = 0; at < std::min<qsizetype>(cff.size(), 200); ++at)
        for (const char value : {'\x00', '\xFF', '\x1D'}) {
            QByteArray damaged = cff;
            damaged[at] = value;
            error.clear();
            const QByteArray out = QRCidKeyedCff(damaged, &error);
            EXPECT_EQ(out.isEmpty(), !error.isEmpty()) << "byte " << at;
        }
}
