#pragma once
// A font face as the engine's PDF writer embeds it and as the layout measures
// texts with it: the tables of the face Qt draws a page font with, HarfBuzz's view
// of them, how each character is drawn (see QRPdfWriter.h), glyph advances and
// outlines, and the glyphs a document used with the text each stands for. A face
// that is no sfnt file (a Type 1 font) has no tables: Qt lays out all its texts,
// and its advances and outlines are Qt's.

#include "platform/printing/QRPrinter.h"

#include <QByteArray>
#include <QPainterPath>
#include <QRawFont>
#include <QString>
#include <QStringView>

#include <hb.h>

#include <unordered_map>
#include <vector>

constexpr hb_tag_t QRTag(const char (&t)[5])
{
    return HB_TAG(t[0], t[1], t[2], t[3]);
}

class TQRFontFace
{
public:
    // How the face goes into a document: its TrueType outlines (glyf), its CFF
    // outlines (an OpenType font with a CFF table), or the outlines Qt draws its
    // glyphs with, one by one (faces that are no OpenType font, such as Type 1
    // fonts, and OpenType outlines of other kinds).
    enum class Kind { TrueType, Cff, Outlines };

    // Raises TQRPdfUnsupported for a face that has no outlines (bitmaps only), whose
    // licence forbids embedding, and for a raw font without a face (HasFace).
    explicit TQRFontFace(const QRawFont &raw);
    ~TQRFontFace();
    TQRFontFace(const TQRFontFace &) = delete;
    TQRFontFace &operator=(const TQRFontFace &) = delete;

    // What tells faces apart: family, style and the face's own header.
    static QString KeyOf(const QRawFont &raw);

    // Whether a font file's face stands behind the raw font. For characters that
    // no installed font has, Qt lays out glyphs of a stand-in that draws boxes:
    // it has no tables, no size and no family (Qt fails on asking for its
    // family), so nothing of it can be embedded or even named.
    static bool HasFace(const QRawFont &raw);

    Kind kind() const { return kind_; }
    const QString &family() const { return family_; }
    const QString &style() const { return style_; }
    const QRawFont &raw() const { return raw_; }
    hb_font_t *hbFont() const { return font_; }
    hb_face_t *hbFace() const { return face_; }
    unsigned upem() const { return upem_; }

    // How a character of the BMP is drawn in this face (computed once).
    struct CharInfo
    {
        quint16 glyph = 0;
        bool direct = false;    // its own glyph and advance, nothing else
        bool shapable = false;  // HarfBuzz shapes it as Qt would
    };
    const CharInfo &charInfo(char16_t c);

    // A glyph's advance in font units.
    int advance(quint32 glyph);

    // A glyph's outline in font units, y downwards as Qt has it (Kind::Outlines).
    QPainterPath outline(quint32 glyph);

    // Notes a glyph as drawn, standing for `text` when it has no text yet.
    void use(quint32 glyph, QStringView text);
    void use(quint32 glyph, char16_t c);
    const std::vector<quint8> &used() const { return used_; }
    const std::unordered_map<quint32, QString> &unicode() const { return unicode_; }

private:
    struct Cached
    {
        CharInfo info;
        bool known = false;
    };
    QRawFont raw_;
    QRawFont design_;  // the face at one pixel a font unit (Kind::Outlines)
    Kind kind_ = Kind::TrueType;
    QString family_;
    QString style_;
    QByteArray sfnt_;
    hb_blob_t *blob_ = nullptr;
    hb_face_t *face_ = nullptr;
    hb_font_t *font_ = nullptr;
    unsigned upem_ = 1000;
    unsigned glyphCount_ = 0;
    bool hasMorx_ = false;
    hb_set_t *touched_ = nullptr;
    std::vector<Cached> chars_;
    std::vector<int> advances_;
    std::vector<quint8> used_;  // 0 unused, 1 used, 2 used with its text
    std::unordered_map<quint32, QString> unicode_;
};
