#pragma once

// Pieces of the MIME writer and reader that need no GMime: charsets, RFC 2047
// words, header folding, the header block, dates. Internal to the inet layer, but
// kept in a header so the tests can reach the corner cases.

#include "platform/inet/MimeMessage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace kw::inet::codec {

// The charset a text is written in: "windows-1251", "koi8-r" or "utf-8"; any other
// (or empty) name gives "windows-1251".
QString writableCharset(const QString &name);
QByteArray encodeText(QStringView text, const QString &writable);
// windows-1251, koi8-r, utf-8 and us-ascii are decoded; bytes of any other charset
// are taken as windows-1251 characters.
QString decodeText(QByteArrayView bytes, const QString &charset);

// Lines of a text (CR LF or LF); a final line break does not add an empty line.
QStringList splitLines(const QString &text);
// Lines joined with CR LF, each line ended by CR LF.
QByteArray joinLines(const QStringList &lines, const QString &writable);

// An unstructured header text: as it stands when it is printable ASCII, otherwise
// RFC 2047 B-words in the charset, whole characters per word, words separated by
// blanks (where folding may break the line).
QString encodeHeaderText(const QString &text, const QString &writable);
// A display name: an atom run as it stands, other ASCII as a quoted string with
// backslash escapes, anything else as RFC 2047 words.
QString encodePhrase(const QString &name, const QString &writable);
// One address list in header form.
QString encodeAddressList(const QList<TkwMailAddress> &list, const QString &writable);
// A parameter value for a Content-Type/Content-Disposition line: ` name="value"`
// (ASCII) or with an RFC 2047 word; `rfc2231` adds the extended form for non-ASCII.
QString encodeParameter(const QString &name, const QString &value, const QString &writable, bool rfc2231);

// Runs of adjacent RFC 2047 words of one charset (only blanks between them) joined
// into one word, each word decoded on its own first: split characters and words
// ending in padding then decode correctly.
QByteArray mergeEncodedWords(QByteArrayView raw);

// Breaks a header line longer than 78 characters before blanks (the blanks stay).
QString foldHeader(const QString &name, const QString &value);
// Removes the line breaks of folding.
QString unfold(const QString &value);

// The header block at the start of `bytes`: headers until the first empty line or
// the first line that is neither a header nor a continuation. `bodyStart` gets the
// offset of the content. At most TMimeLimits::MaxHeaders headers are kept.
QList<TMimeHeader> parseHeaderBlock(QByteArrayView bytes, qsizetype *bodyStart = nullptr);

// RFC 5322 date in local time with its offset: "Thu, 05 Jun 2025 14:03:07 +0300".
QString formatDate(TDateTime value);

// A boundary that does not occur in any of the texts.
QString makeBoundary(const QList<QByteArray> &contents);

} // namespace kw::inet::codec
