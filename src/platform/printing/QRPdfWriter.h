#pragma once
// The engine's own PDF writer: prepared pages go to the file page by page (each
// page's content deflated and written as soon as it is made), fonts are embedded
// once at the end as subsets (HarfBuzz's subsetter) with their glyph widths and a
// Unicode map, so that text can be searched and extracted; pictures are written
// once each, at their first use.
//
// Texts are placed glyph by glyph exactly as Qt draws them with the pages' fonts:
// a text whose characters the font maps one to one (no substitution of the font
// applies to them) takes the font's glyphs and advances directly; other texts of
// the simple scripts are shaped by HarfBuzz with Qt's features; anything else
// (other scripts, right-to-left text, characters the font lacks and Qt takes from
// another font) is laid out by Qt itself, and the fonts it chooses are embedded
// too. Characters that no installed font has (where Qt draws boxes) are drawn
// with the page font's glyph for a missing character, at Qt's places.
//
// Faces of TrueType outlines go in as CID fonts of TrueType, faces of CFF outlines
// (OpenType) as CID fonts of CFF, and other faces (Type 1 fonts, CFF2) as fonts of
// glyph procedures drawing the outlines Qt gives for them. Pages using a face that
// has only bitmaps or whose licence forbids embedding raise TQRPdfUnsupported
// naming the face and why, and the caller writes the file with Qt's writer instead.

#include <QList>
#include <QPointF>
#include <QString>

class QIODevice;
class TQRPrinter;
struct TQRPageFont;

struct TQRPdfUnsupported
{
    QString reason;
};

// Writes all pages of `pages` as one PDF document to `out` (open for writing).
// Returns false when the device refused a write (its errorString and errno tell
// why); the writer stops there. Raises TQRPdfUnsupported as above, before or
// while writing.
bool WriteQRPagesPdf(const TQRPrinter &pages, QIODevice &out);

// The glyphs the writer draws for `text` in a page font: per run of one font face
// its family and style, the glyph numbers and each glyph's place (0.01 mm from the
// start of the text on its baseline). Tests compare them with Qt's own layout.
struct TQRPdfGlyphRun
{
    QString family;
    QString style;
    QList<quint32> glyphs;
    QList<QPointF> positions;
};
QList<TQRPdfGlyphRun> QRPdfGlyphRuns(const TQRPageFont &font, const QString &text);
