/*
 * Turns text, address lists, parameters and dates into the ASCII forms of mail headers, and takes
 * raw header blocks apart again. For writing, a charset name is first reduced by writableCharset
 * to one of three, and that name then both labels the encoded words and selects their bytes in
 * encodeText. For reading, parseHeaderBlock keeps folded values with their line breaks, which
 * unfold takes out, and mergeEncodedWords joins split words before they are decoded. The functions
 * keep no state between calls.
 */
#include "platform/inet/MimeCodec.h"

#include "platform/rtl/CodePages.h"

#include <QDateTime>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace kw::inet::codec {

namespace {

// A bounded slice (QByteArrayView::mid is not in this Qt version).
QByteArrayView midv(QByteArrayView v, qsizetype pos, qsizetype len = -1)
{
    // sliced() demands a range inside the view, so position and length are clamped first: position
    // 2 and length 5 of "abcd" give "cd", a position at or past the end gives an empty view, and a
    // negative length means the rest.
    if (pos >= v.size())
        return {};
    if (pos < 0)
        pos = 0;
    const qsizetype rest = v.size() - pos;
    return v.sliced(pos, len < 0 || len > rest ? rest : len);
}

const QString kWin1251 = QStringLiteral("windows-1251");
const QString kKoi8 = QStringLiteral("koi8-r");
const QString kUtf8 = QStringLiteral("utf-8");

enum class Cs { Win1251, Koi8, Utf8, Other };

// Blanks around the name and its case do not matter. Other is not an error: the encoding and
// decoding switches below treat it as windows-1251.
Cs charsetKind(const QString &name)
{
    const QString n = name.trimmed().toLower();
    if (n == kWin1251 || n == QLatin1String("cp1251") || n == QLatin1String("cp-1251")
        || n == QLatin1String("win-1251") || n == QLatin1String("windows1251") || n == QLatin1String("x-cp1251"))
        return Cs::Win1251;
    if (n == kKoi8 || n == QLatin1String("koi8r") || n == QLatin1String("koi8"))
        return Cs::Koi8;
    if (n == kUtf8 || n == QLatin1String("utf8"))
        return Cs::Utf8;
    return Cs::Other;
}

bool isPrintableAscii(const QString &s)
{
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

// Characters that may stand in an atom (RFC 5322) besides letters and digits.
bool isAtomChar(QChar c)
{
    // Control characters, the blank, DEL and everything beyond ASCII are out; encodePhrase allows
    // the blank separately.
    if (c.unicode() > 0x7E || c.unicode() <= 0x20)
        return false;
    return !QStringLiteral("()<>[]:;@\\,.\"").contains(c);
}

QByteArray encodedWord(const QString &writable, const QByteArray &bytes)
{
    return "=?" + writable.toLatin1() + "?B?" + bytes.toBase64() + "?=";
}

// Whole characters of the text, as many per word as keep the word within 64
// columns, so that a word fits on a header line of 76 behind the header's name.
QString encodeWords(const QString &text, const QString &writable)
{
    // The 7 are the signs around charset and payload: "=?", "?B?" and "?=". Base64 makes 4 columns
    // of 3 bytes, so utf-8 has (64 - 12) / 4 = 13 groups, or 39 bytes a word, and windows-1251 has
    // 45 / 4 = 11 groups, or 33 bytes.
    const int overhead = int(writable.size()) + 7; // =? cs ?B? ... ?=
    const int maxBytes = ((64 - overhead) / 4) * 3;
    QStringList words;
    QByteArray chunk;
    qsizetype i = 0;
    while (i < text.size()) {
        // Both halves of a surrogate pair are encoded together, since neither is a character by
        // itself.
        qsizetype len = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QByteArray ch = encodeText(QStringView(text).mid(i, len), writable);
        // The word is closed before a character that would overfill it, so the bytes of one
        // character never spread over two words and each word can be decoded alone.
        if (!chunk.isEmpty() && chunk.size() + ch.size() > maxBytes) {
            words.append(QString::fromLatin1(encodedWord(writable, chunk)));
            chunk.clear();
        }
        chunk += ch;
        i += len;
    }
    // An empty text still yields one word, with an empty payload.
    if (!chunk.isEmpty() || words.isEmpty())
        words.append(QString::fromLatin1(encodedWord(writable, chunk)));
    // Readers drop the blank between neighbouring encoded words, so it adds nothing to the text,
    // while foldHeader can break the line there.
    return words.join(QLatin1Char(' '));
}

QByteArray decodeQ(QByteArrayView payload)
{
    QByteArray out;
    for (qsizetype i = 0; i < payload.size(); ++i) {
        const char c = payload[i];
        // In the Q encoding "_" stands for a blank and "=" starts two hex digits: "=41" becomes
        // "A". An "=" with fewer than two characters behind it, or with no hex number there, is
        // kept as it stands.
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < payload.size()) {
            bool ok = false;
            const int v = midv(payload, i + 1, 2).toByteArray().toInt(&ok, 16);
            if (ok) {
                out += char(v);
                i += 2;
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}

bool isWsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

// Names outside the known ones end as windows-1251, the same default as in encodeText. The two
// must stay in step, or encoded words would carry a label that does not match their bytes.
QString writableCharset(const QString &name)
{
    switch (charsetKind(name)) {
    case Cs::Koi8:
        return kKoi8;
    case Cs::Utf8:
        return kUtf8;
    default:
        return kWin1251;
    }
}

// The charset should be a name that writableCharset returned: with "iso-8859-1" the bytes would
// still be windows-1251.
QByteArray encodeText(QStringView text, const QString &writable)
{
    switch (charsetKind(writable)) {
    case Cs::Koi8:
        return kw::encodeCodePage(kw::CodePage::Koi8R, text);
    case Cs::Utf8:
        return text.toUtf8();
    default:
        return kw::toWin1251(text);
    }
}

QString decodeText(QByteArrayView bytes, const QString &charset)
{
    switch (charsetKind(charset)) {
    case Cs::Koi8:
        return kw::decodeCodePage(kw::CodePage::Koi8R, bytes);
    case Cs::Utf8:
        return QString::fromUtf8(bytes);
    default:
        return kw::fromWin1251(bytes);
    }
}

QStringList splitLines(const QString &text)
{
    if (text.isEmpty())
        return {};
    // "a\r\nb\r\n" splits into "a\r", "b\r" and an empty piece; the "\r" is cut off, and the empty
    // piece goes because a final line break ends the last line and does not begin another. A lone
    // "\n" is therefore one empty line.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    if (text.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    return lines;
}

// Every line gets its CRLF, the last one too, which splitLines undoes without adding a line.
QByteArray joinLines(const QStringList &lines, const QString &writable)
{
    QByteArray out;
    for (const QString &l : lines) {
        out += encodeText(l, writable);
        out += "\r\n";
    }
    return out;
}

QString encodeHeaderText(const QString &text, const QString &writable)
{
    // Plain text that happens to contain "=?" is encoded as well, or a reader could take it for an
    // encoded word.
    if (isPrintableAscii(text) && !text.contains(QLatin1String("=?")))
        return text;
    return encodeWords(text, writable);
}

// Picks the simplest form that survives reading: encoded words for text beyond printable ASCII,
// the bare name when it consists of atoms with single blanks between them, otherwise a quoted
// string. "John Smith" stays bare, while "J. Smith" is quoted because of the dot.
QString encodePhrase(const QString &name, const QString &writable)
{
    if (!isPrintableAscii(name) || name.contains(QLatin1String("=?")))
        return encodeWords(name, writable);
    bool plain = !name.isEmpty() && name == name.trimmed() && !name.contains(QLatin1String("  "));
    for (QChar c : name)
        if (c != QLatin1Char(' ') && !isAtomChar(c))
            plain = false;
    if (plain)
        return name;
    QString q = name;
    // Backslashes come first; the other way round, those put before the quotes would be doubled
    // too.
    q.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    q.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString encodeAddressList(const QList<TkwMailAddress> &list, const QString &writable)
{
    QStringList items;
    for (const TkwMailAddress &a : list) {
        const QString name = a.Name.trimmed();
        const QString box = a.Address.trimmed();
        // An entry with neither name nor mailbox is left out, so no stray comma appears in the
        // list.
        if (name.isEmpty() && box.isEmpty())
            continue;
        if (name.isEmpty())
            items.append(box);
        else
            items.append(encodePhrase(name, writable) + QStringLiteral(" <") + box + QLatin1Char('>'));
    }
    return items.join(QStringLiteral(", "));
}

// The result begins with "; " and is meant to be appended straight to a header value. With rfc2231
// a non-ASCII value is written twice, the second time as UTF-8 whatever the charset of the first:
// for the name "filename" and the letter U+0416 in utf-8 that is ; filename="=?utf-8?B?0JY=?=";
// filename*=utf-8''%D0%96
QString encodeParameter(const QString &name, const QString &value, const QString &writable, bool rfc2231)
{
    if (isPrintableAscii(value)) {
        QString q = value;
        q.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        q.replace(QLatin1Char('"'), QLatin1String("\\\""));
        return QStringLiteral("; ") + name + QStringLiteral("=\"") + q + QLatin1Char('"');
    }
    QString out = QStringLiteral("; ") + name + QStringLiteral("=\"") + encodeWords(value, writable)
                  + QLatin1Char('"');
    if (rfc2231) {
        // The extended form, understood by readers that ignore words in parameters.
        out += QStringLiteral("; ") + name + QStringLiteral("*=utf-8''")
               + QString::fromLatin1(value.toUtf8().toPercentEncoding());
    }
    return out;
}

// Some writers cut a text between the bytes of one character, and such words cannot be decoded
// singly. Neighbours of the same charset are therefore decoded to bytes and written as one B word:
// "=?utf-8?B?0A==?= =?utf-8?B?lg==?=" becomes "=?utf-8?B?0JY=?=". Everything else is copied
// unchanged.
QByteArray mergeEncodedWords(QByteArrayView raw)
{
    // The groups are charset, an optional language tag after "*", the encoding letter and the
    // payload. The tag is not carried into a merged word.
    static const QRegularExpression word(QStringLiteral(R"(=\?([^?\s*]+)(\*[^?\s]*)?\?([BbQq])\?([^?\s]*)\?=)"));
    // Latin-1 makes exactly one character of each byte, so match positions serve as offsets into
    // raw.
    const QString text = QString::fromLatin1(raw);
    QByteArray out;
    qsizetype pos = 0;
    auto it = word.globalMatch(text);
    // The pending run: its charset, its decoded bytes, where it started and ended.
    QString runCs;
    QByteArray runBytes;
    qsizetype runStart = -1, runEnd = -1;
    int runCount = 0;
    auto flush = [&] {
        if (runStart < 0)
            return;
        // A word that found no neighbour is copied from raw byte for byte; only a run of two or
        // more is built anew.
        if (runCount > 1)
            out += encodedWord(runCs, runBytes);
        else
            out += midv(raw, runStart, runEnd - runStart).toByteArray();
        pos = runEnd;
        runStart = -1;
        runCount = 0;
        runBytes.clear();
    };
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString cs = m.captured(1);
        const bool b = m.captured(3).compare(QLatin1String("B"), Qt::CaseInsensitive) == 0;
        const QByteArray payload = m.captured(4).toLatin1();
        const QByteArray bytes = b ? QByteArray::fromBase64(payload) : decodeQ(payload);
        // A word continues the run only if the charset agrees and nothing but white space lies
        // between; that white space is dropped with the merge.
        bool adjacent = runStart >= 0 && cs.compare(runCs, Qt::CaseInsensitive) == 0;
        if (adjacent)
            for (qsizetype i = runEnd; i < m.capturedStart(); ++i)
                if (!isWsp(raw[i]))
                    adjacent = false;
        if (!adjacent) {
            // The flush has to come first: it writes the earlier run and moves pos behind it,
            // where the text in between begins.
            flush();
            out += midv(raw, pos, m.capturedStart() - pos).toByteArray();
            runCs = cs;
            runStart = m.capturedStart();
        }
        runBytes += bytes;
        runEnd = m.capturedEnd();
        ++runCount;
    }
    // The last run is still pending when the matches end, and the tail starts only behind it.
    flush();
    out += midv(raw, pos).toByteArray();
    return out;
}

// Breaks only at blanks, so a longer token overruns the line. A value that already contains a line
// break counts as folded and is returned as it is.
QString foldHeader(const QString &name, const QString &value)
{
    if (name.size() + 2 + value.size() <= 78 || value.contains(QLatin1Char('\n')))
        return value;
    QString out;
    qsizetype lineLen = name.size() + 2;
    const QStringList tokens = value.split(QLatin1Char(' '));
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString &t = tokens[i];
        if (i == 0) {
            out += t;
            lineLen += t.size();
            continue;
        }
        // With the name "Subject" the count starts at 9; a first token of 60 makes 69, and a
        // second of 10 would reach 80, so it goes to a new line. The blank after the CRLF replaces
        // the one split away, so unfold restores the value.
        if (lineLen + 1 + t.size() > 76 && lineLen > 1) {
            out += QStringLiteral("\r\n ");
            lineLen = 1;
        } else {
            out += QLatin1Char(' ');
            ++lineLen;
        }
        out += t;
        lineLen += t.size();
    }
    return out;
}

QString unfold(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (QChar c : value)
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            out += c;
    return out;
}

// Reads header lines up to an empty line, which is consumed, or up to the first line that cannot
// be a header, which is left as the start of the body.
QList<TMimeHeader> parseHeaderBlock(QByteArrayView bytes, qsizetype *bodyStart)
{
    QList<TMimeHeader> headers;
    qsizetype pos = 0;
    bool lastKept = false; // the header above a continuation line was kept
    while (pos < bytes.size()) {
        qsizetype eol = bytes.indexOf('\n', pos);
        const qsizetype next = eol < 0 ? bytes.size() : eol + 1;
        // A last line without a line break runs to the end of the bytes.
        if (eol < 0)
            eol = bytes.size();
        QByteArrayView line = midv(bytes, pos, eol - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty()) {
            pos = next;
            break;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            if (headers.isEmpty() && !lastKept)
                break; // content that begins with a blank
            // The line break and the leading blank stay in the value for unfold to resolve.
            // Continuations of a header beyond the limit are passed over along with it.
            if (lastKept)
                headers.last().Value += QStringLiteral("\r\n") + kw::fromWin1251(line);
            pos = next;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // A field name is at least one character, all of them visible ASCII: "Hello world: x" has
        // a blank before the colon and so ends the headers.
        bool isHeader = colon > 0;
        for (qsizetype i = 0; isHeader && i < colon; ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            if (c <= 0x20 || c >= 0x7F)
                isHeader = false;
        }
        if (!isHeader)
            break; // the content starts here
        QByteArrayView value = midv(line, colon + 1);
        while (!value.isEmpty() && (value[0] == ' ' || value[0] == '\t'))
            value = midv(value, 1);
        // Headers beyond the limit are still read past, so that bodyStart points behind the whole
        // block.
        lastKept = headers.size() < TMimeLimits::MaxHeaders;
        if (lastKept)
            headers.append({QString::fromLatin1(line.first(colon)), kw::fromWin1251(value)});
        pos = next;
    }
    if (bodyStart)
        *bodyStart = pos;
    return headers;
}

QString formatDate(TDateTime value)
{
    QDateTime dt = value.toQDateTime();
    dt.setTime(QTime(dt.time().hour(), dt.time().minute(), dt.time().second()));
    // The offset is in minutes and its sign is written apart, so that division and remainder work
    // on a positive number: -210 gives 210 / 60 = 3 and 210 % 60 = 30, hence "-0330".
    const int offset = dt.offsetFromUtc() / 60;
    const QChar sign = offset < 0 ? QLatin1Char('-') : QLatin1Char('+');
    const int a = offset < 0 ? -offset : offset;
    // The C locale keeps the day and month names English, as mail dates require, whatever the
    // system's language.
    const QLocale c = QLocale::c();
    return c.toString(dt, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss ")) + sign
           + QStringLiteral("%1%2").arg(a / 60, 2, 10, QLatin1Char('0')).arg(a % 60, 2, 10, QLatin1Char('0'));
}

// Draws 128 random bits as 32 hex digits and repeats the draw until no content holds the boundary
// behind "--". The "=_" at its start cannot occur in quoted-printable or base64 text.
QString makeBoundary(const QList<QByteArray> &contents)
{
    for (;;) {
        const quint64 a = QRandomGenerator::global()->generate64();
        const quint64 b = QRandomGenerator::global()->generate64();
        const QString boundary = QStringLiteral("=_kw_%1%2").arg(a, 16, 16, QLatin1Char('0')).arg(b, 16, 16, QLatin1Char('0'));
        const QByteArray marker = "--" + boundary.toLatin1();
        bool clash = false;
        for (const QByteArray &c : contents)
            if (c.contains(marker))
                clash = true;
        if (!clash)
            return boundary;
    }
}

} // namespace kw::inet::codec
