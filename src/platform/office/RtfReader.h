#pragma once

// Reading rich text (RTF) into a text document: groups, paragraphs and line breaks,
// tabs, bold, italic, underline and strike-out, font sizes, fonts from the font table,
// text and highlight colours from the colour table, paragraph alignment, 8-bit
// characters in the document's code page (Windows-1251 when it names none) and Unicode
// characters with their fallbacks. Parts it does not show (pictures, embedded objects,
// field instructions, style sheets, document information and every "\*" destination)
// are skipped and never loaded. The files come from users, so the size and the nesting
// of groups are bounded; damaged files raise kw::Exception
// "Не удалось прочитать RTF: <reason> (позиция <byte offset>)".

#include <QByteArray>
#include <QByteArrayView>

class QTextDocument;

namespace kw::office {

struct RtfReadLimits
{
    qint64 maxBytes = 32LL * 1024 * 1024;
    int maxDepth = 200;
};

class RtfReader
{
public:
    // Replaces the document's content with the text of `rtf`.
    static void read(QByteArrayView rtf, QTextDocument &document, const RtfReadLimits &limits = RtfReadLimits());
    // Whether the bytes begin as an RTF document ("{\rtf", blanks before it allowed).
    static bool looksLikeRtf(QByteArrayView bytes);
};

}  // namespace kw::office
