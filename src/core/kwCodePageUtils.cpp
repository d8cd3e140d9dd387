/*
 * Recodes text between Windows-1251, CP866, KOI8-R and UTF-8, writes it to files, and handles hex,
 * transliteration and keyboard layouts. Within a QString, recoded bytes travel as the characters
 * Windows-1251 gives them: win1251Form builds that form and toWin1251 turns it back into bytes.
 * ConversionString chooses among these recodings, while EncodeFileString yields the real bytes
 * that both FileWriteString overloads send out.
 */
#include "core/kwCodePageUtils.h"

#include <QIODevice>

#include <array>
#include <cerrno>
#include <unistd.h>

using kw::CodePage;

namespace {

QString win1251Form(QByteArrayView bytes)
{
    return kw::fromWin1251(bytes);
}

// Maps every Cyrillic letter of Windows-1251 to the Windows-1251 character whose
// code is the letter's KOI8-R code, and back.
struct KoiMaps {
    // The sizes cover the largest index used: the last letter is U+0451, and the highest
    // Windows-1251 character is U+2122. Zero marks a character without a partner.
    std::array<char16_t, 0x460> toKoi{};   // by letter
    std::array<char16_t, 0x2200> fromKoi{}; // by Windows-1251 character
    KoiMaps()
    {
        for (int b = 0x80; b < 0x100; ++b) {
            const char16_t letter = kw::codePageChar(CodePage::Koi8R, uchar(b));
            const bool cyr = (letter >= 0x0410 && letter <= 0x044F) || letter == 0x0401 || letter == 0x0451;
            if (!cyr)
                continue;
            // Both pages are read at the same byte. Byte 0xC1 is 'а' in KOI8-R and 'Б' in
            // Windows-1251, so toKoi['а'] is 'Б' and fromKoi['Б'] is 'а'.
            const char16_t partner = kw::codePageChar(CodePage::Win1251, uchar(b));
            toKoi[letter] = partner;
            fromKoi[partner] = letter;
        }
    }
};

const KoiMaps &koiMaps()
{
    static const KoiMaps m;
    return m;
}

// Characters beyond the table or with a zero entry stay as they are, so digits, Latin letters and
// punctuation pass through in both directions.
QString koiReplace(const QString &s, bool toKoi)
{
    const KoiMaps &m = koiMaps();
    QString out = s;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (toKoi) {
            if (u < m.toKoi.size() && m.toKoi[u])
                c = QChar(m.toKoi[u]);
        } else if (u < m.fromKoi.size() && m.fromKoi[u]) {
            c = QChar(m.fromKoi[u]);
        }
    }
    return out;
}

// The text limited to what Windows-1251 holds (others become '?').
QString through1251(const QString &s)
{
    return kw::fromWin1251(kw::toWin1251(s));
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

const char16_t kCyrCaps[] = u"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
const char *const kLatOfCyr[33] = {"A", "B", "V", "G", "D", "E", "JO", "ZH", "Z", "I", "J",
                                   "K", "L", "M", "N", "O", "P", "R", "S", "T", "U", "F",
                                   "H", "C", "CH", "SH", "SCH", "\"", "Y", "'", "E", "JU", "JA"};

// Gives the place in kLatOfCyr, or -1 for anything but a Russian capital. Ё stands after Е in the
// table but apart from the other letters in Unicode, so letters from Ж on move up by one: U+0416
// gives 6 + 1 = 7, "ZH".
int cyrCapIndex(char16_t u)
{
    if (u == 0x0401)
        return 6;
    if (u >= 0x0410 && u <= 0x0415)
        return u - 0x0410;
    if (u >= 0x0416 && u <= 0x042F)
        return u - 0x0410 + 1;
    return -1;
}

const char16_t kLatSrc[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char16_t kRusDst[] = u"авсдефгнийклмнорорстуввхузАВСДЕФГНИЙКЛМНОРОРСТУВВХУЗ";

// kRusDst holds 26 small letters and then 26 capitals, so 'B' reads place 26 + 1 = 27, 'В'.
// Different Latin letters can share a result ('h' and 'n' both give 'н'), so the mapping cannot be
// undone.
QChar latToRus(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= 'a' && u <= 'z')
        return QChar(kRusDst[u - 'a']);
    if (u >= 'A' && u <= 'Z')
        return QChar(kRusDst[26 + u - 'A']);
    return c;
}

const char16_t kKbRus[] = u"йцукенгшщзхъфывапролджэячсмитьбюёЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮЁ.";
const char16_t kKbLat[] = u"qwertyuiop[]asdfghjkl;'zxcvbnm,.`QWERTYUIOP{}ASDFGHJKL:\"ZXCVBNM<>~/";
// The two strings are paired by position, so a new key must go in at the same place in both; the
// assert notices only a difference in length.
static_assert(sizeof(kKbRus) == sizeof(kKbLat));

} // namespace

// The letter 'А' becomes the bytes D0 90, returned as the two characters 'Р' and 'ђ'. What
// Windows-1251 lacks has already turned into '?' before the encoding.
QString StringToUTF8(const QString &Source)
{
    return win1251Form(through1251(Source).toUtf8());
}

QString UTF8ToString(const QString &Source)
{
    QString out;
    out.reserve(Source.size());
    const qsizetype n = Source.size();
    // Bytes come in code-unit form (the character's code is the byte) or in code-page form
    // (as a file read in windows-1251 holds them). The two agree wherever both have a
    // character: windows-1251 gives every character below 0x100 it has that very byte.
    auto code = [&](qsizetype i) {
        const int u = Source.at(i).unicode();
        if (u <= 0xFF)
            return u;
        const int b = kw::codePageByte(CodePage::Win1251, char16_t(u));
        // 0x100 is above every byte value, so the tests against 0xFF end the decoding at a
        // character that stands for no byte.
        return b >= 0 ? b : 0x100;
    };
    qsizetype i = 0;
    while (i < n) {
        const int c = code(i);
        if (c > 0xFF)
            break; // not a byte
        if (c < 0x80) {
            out += QChar(c);
            ++i;
            continue;
        }
        if (i + 1 >= n)
            break;
        const int c2 = code(i + 1);
        if (c2 > 0xFF || (c2 & 0xC0) != 0x80)
            break;
        // Bit 0x20 of the lead byte chooses the length: it is clear in 0xD0 (two bytes) and set in
        // 0xE2 (three). For D0 90 the lower branch computes (0x10 << 6) | 0x10 = 0x410, 'А'.
        if (c & 0x20) {
            if (i + 2 >= n)
                break;
            const int c3 = code(i + 2);
            if (c3 > 0xFF || (c3 & 0xC0) != 0x80)
                break;
            out += QChar(char16_t(((c & 0x0F) << 12) | ((c2 & 0x3F) << 6) | (c3 & 0x3F)));
            i += 3;
        } else {
            out += QChar(char16_t(((c & 0x1F) << 6) | (c2 & 0x3F)));
            i += 2;
        }
    }
    return out;
}

QString ConversionString(const QString &str, ConversionTypes Conversion)
{
    switch (Conversion) {
    case ctAnsi2OEM:
        // In CP866 'А' is byte 0x80, which Windows-1251 shows as 'Ђ', so that is the character
        // returned. ctOem2ANSI runs the same path backwards.
        return win1251Form(kw::encodeCodePage(CodePage::Cp866, through1251(str)));
    case ctOem2ANSI:
        return kw::decodeCodePage(CodePage::Cp866, kw::toWin1251(str));
    case ctAnsi2Koi8:
        return koiReplace(str, true);
    case ctKoi82Ansi:
        return koiReplace(str, false);
    case ctUTF82Ansi:
        // Qt's decoder puts replacement characters where the bytes are malformed and goes on,
        // whereas UTF8ToString returns only what came before them.
        return QString::fromUtf8(kw::toWin1251(str));
    case ctUTF82String:
        return UTF8ToString(str);
    case ctString2UTF8:
        return StringToUTF8(str);
    case ctAnsi2UTF8:
    case ctNone:
        break;
    }
    return str;
}

QString CharsetToString(const QString &Text, const QString &Charset)
{
    if (Charset.compare(QLatin1String("KOI8-R"), Qt::CaseInsensitive) == 0)
        return ConversionString(Text, ctKoi82Ansi);
    if (Charset.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0)
        return ConversionString(Text, ctUTF82Ansi);
    return Text;
}

QByteArray EncodeFileString(const QString &Text, TFileWriteStringTypes StringType)
{
    switch (StringType) {
    case wstUTF8: return Text.toUtf8();
    case wstASCII: return kw::encodeCodePage(CodePage::Win1251, Text);
    case wst866: return kw::encodeCodePage(CodePage::Cp866, Text);
    case wstKoi8: return kw::encodeCodePage(CodePage::Koi8R, Text);
    case wstUnicode: break;
    }
    // The low byte is written first whatever the byte order of the machine: U+0410 becomes 10 04.
    // A surrogate pair is simply two such units.
    QByteArray out(Text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const char16_t u = Text.at(i).unicode();
        out[2 * i] = char(u & 0xFF);
        out[2 * i + 1] = char(u >> 8);
    }
    return out;
}

qint64 FileWriteString(QIODevice &Handle, const QString &Text, TFileWriteStringTypes StringType)
{
    return Handle.write(EncodeFileString(Text, StringType));
}

qint64 FileWriteString(int Handle, const QString &Text, TFileWriteStringTypes StringType)
{
    const QByteArray bytes = EncodeFileString(Text, StringType);
    qint64 done = 0;
    // write may accept only part of the data, so the loop goes on from the first unsent byte. A
    // call interrupted by a signal is repeated; any other error returns -1, even if some bytes
    // have already gone out.
    while (done < bytes.size()) {
        const ssize_t n = ::write(Handle, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += n;
    }
    return done;
}

std::uint8_t GetOrdASCII(QChar ch)
{
    const int b = kw::codePageByte(CodePage::Win1251, ch.unicode());
    return std::uint8_t(b < 0 ? '?' : b);
}

std::uint8_t GetOrd866(QChar ch)
{
    const int b = kw::codePageByte(CodePage::Cp866, ch.unicode());
    return std::uint8_t(b < 0 ? '?' : b);
}

std::uint8_t GetOrdKoi8(QChar ch)
{
    const int b = kw::codePageByte(CodePage::Koi8R, ch.unicode());
    return std::uint8_t(b < 0 ? '?' : b);
}

kw::CodePage GetEncoding1251() { return CodePage::Win1251; }
kw::CodePage GetEncoding866() { return CodePage::Cp866; }
kw::CodePage GetEncodingKoi8() { return CodePage::Koi8R; }

QString StringToHex(const QString &Value, bool InsertDelimiter)
{
    static const char digits[] = "0123456789ABCDEF";
    const QByteArray bytes = kw::toWin1251(Value);
    QString out;
    out.reserve(bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The blank goes between bytes only, so "Аб" gives "C0 E1", or "C0E1" without the
        // delimiter.
        if (InsertDelimiter && i > 0)
            out += QLatin1Char(' ');
        const auto b = uchar(bytes[i]);
        out += QLatin1Char(digits[b >> 4]);
        out += QLatin1Char(digits[b & 0x0F]);
    }
    return out;
}

QString HexToString(const QString &Value)
{
    QString digits = Value;
    digits.remove(QLatin1Char(' '));
    // Integer division drops an odd last digit. The array starts out filled with blanks, which is
    // what remains after an early stop: "41ZZ42" gives 'A' and two blanks.
    const qsizetype n = digits.size() / 2;
    QByteArray bytes(n, ' ');
    for (qsizetype i = 0; i < n; ++i) {
        const int hi = hexDigit(digits.at(2 * i));
        const int lo = hexDigit(digits.at(2 * i + 1));
        if (hi < 0 || lo < 0)
            break;
        bytes[i] = char(hi * 16 + lo);
    }
    return win1251Form(bytes);
}

QString ByteToHex(std::uint8_t Value)
{
    static const char digits[] = "0123456789ABCDEF";
    QString s(2, QLatin1Char('0'));
    s[0] = QLatin1Char(digits[Value >> 4]);
    s[1] = QLatin1Char(digits[Value & 0x0F]);
    return s;
}

// Short input is padded on the left, so "F" gives 15 and an empty string 0. Only the first two
// characters count, and an invalid digit gives 0, which the caller cannot tell from "00".
std::uint8_t HexToByte(const QString &Value)
{
    QString v = Value;
    while (v.size() < 2)
        v.prepend(QLatin1Char('0'));
    const int hi = hexDigit(v.at(0));
    const int lo = hexDigit(v.at(1));
    if (hi < 0 || lo < 0)
        return 0;
    return std::uint8_t(hi * 16 + lo);
}

QString TransToLatChars(const QString &Value, bool toUpper)
{
    QString out;
    out.reserve(Value.size() + Value.size() / 4);
    for (QChar c : Value) {
        const QChar up = c.toUpper();
        const int idx = cyrCapIndex(up.unicode());
        if (idx >= 0) {
            QString entry = QString::fromLatin1(kLatOfCyr[idx]);
            // Case follows the source letter, and a capital yields its whole group in capitals:
            // "Жук" becomes "ZHuk".
            if (!toUpper && c != up)
                entry = entry.toLower();
            out += entry;
        } else {
            out += toUpper ? up : c;
        }
    }
    return out;
}

QString TransToRusChars(const QString &Value, bool toUpper)
{
    QString out = Value;
    // The non-const data() detaches the copy from Value, so the in-place conversion leaves the
    // caller's string alone.
    TransToRusCharsBuf(out.data(), out.size(), toUpper);
    return out;
}

// Converts in place, one character for one, so the length never changes. Buffer must hold at least
// Length characters; no terminator is looked for. With toUpper, Cyrillic letters already present
// are raised too.
void TransToRusCharsBuf(QChar *Buffer, qsizetype Length, bool toUpper)
{
    for (qsizetype i = 0; i < Length; ++i) {
        QChar c = latToRus(Buffer[i]);
        Buffer[i] = toUpper ? c.toUpper() : c;
    }
}

QString RusKeyboardToLat(const QString &Value)
{
    QString out = Value;
    constexpr int n = int(sizeof(kKbRus) / sizeof(char16_t)) - 1;
    for (QChar &c : out) {
        for (int i = 0; i < n; ++i)
            if (kKbRus[i] == c.unicode()) {
                c = QChar(kKbLat[i]);
                // The search must end here because c has just changed: 'ю' becomes '.', and '.' is
                // itself the last key of kKbRus, so going on would turn it into '/'.
                break;
            }
    }
    return out;
}
