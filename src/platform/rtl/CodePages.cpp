#include "platform/rtl/CodePages.h"

#include <QStringDecoder>

#include <array>
#include <cstdint>
#include <memory>

namespace kw {
namespace {

// Upper halves (bytes 0x80..0xFF) of the pages; the lower half is ASCII in all three.
// Byte 0x98 is unassigned in Windows-1251; like Windows we map it to U+0098 so that
// every byte round-trips.
const char16_t kWin1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
const char16_t kCp866[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};
const char16_t kKoi8R[128] = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524,
    0x252C, 0x2534, 0x253C, 0x2580, 0x2584, 0x2588, 0x258C, 0x2590,
    0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248,
    0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7,
    0x2550, 0x2551, 0x2552, 0x0451, 0x2553, 0x2554, 0x2555, 0x2556,
    0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E,
    0x255F, 0x2560, 0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565,
    0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x00A9,
    0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E,
    0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432,
    0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413,
    0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E,
    0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
};

const char16_t *upperHalf(CodePage cp)
{
    switch (cp) {
    case CodePage::Cp866: return kCp866;
    case CodePage::Koi8R: return kKoi8R;
    case CodePage::Win1251: break;
    }
    return kWin1251;
}

// Reverse lookup for the whole BMP: 0 means "not in the page" (except for U+0000).
struct ReverseTable {
    std::array<std::uint8_t, 0x10000> bytes{};
    explicit ReverseTable(CodePage cp)
    {
        for (int i = 0; i < 0x80; ++i)
            bytes[i] = static_cast<std::uint8_t>(i);
        const char16_t *hi = upperHalf(cp);
        for (int i = 0; i < 0x80; ++i)
            bytes[hi[i]] = static_cast<std::uint8_t>(0x80 + i);
    }
};

const ReverseTable &reverse(CodePage cp)
{
    static const ReverseTable win(CodePage::Win1251);
    static const ReverseTable dos(CodePage::Cp866);
    static const ReverseTable koi(CodePage::Koi8R);
    switch (cp) {
    case CodePage::Cp866: return dos;
    case CodePage::Koi8R: return koi;
    case CodePage::Win1251: break;
    }
    return win;
}

} // namespace

char16_t codePageChar(CodePage cp, unsigned char byte)
{
    return byte < 0x80 ? char16_t(byte) : upperHalf(cp)[byte - 0x80];
}

int codePageByte(CodePage cp, char16_t ch)
{
    if (ch == 0)
        return 0;
    const std::uint8_t b = reverse(cp).bytes[ch];
    return b == 0 ? -1 : int(b);
}

QString decodeCodePage(CodePage cp, QByteArrayView bytes)
{
    const char16_t *hi = upperHalf(cp);
    QString out(bytes.size(), Qt::Uninitialized);
    auto *dst = reinterpret_cast<char16_t *>(out.data());
    const auto *src = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char b = src[i];
        dst[i] = b < 0x80 ? char16_t(b) : hi[b - 0x80];
    }
    return out;
}

QByteArray encodeCodePage(CodePage cp, QStringView text, bool *lossy)
{
    const auto &rev = reverse(cp).bytes;
    QByteArray out(text.size(), Qt::Uninitialized);
    char *dst = out.data();
    const char16_t *src = text.utf16();
    const qsizetype n = text.size();
    qsizetype o = 0;
    bool replaced = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = src[i];
        if (c < 0x80) {
            dst[o++] = char(c);
            continue;
        }
        const std::uint8_t b = rev[c];
        if (b != 0) {
            dst[o++] = char(b);
            continue;
        }
        replaced = true;
        dst[o++] = '?';
        // A surrogate pair is one character: one replacement for both halves.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(src[i + 1]))
            ++i;
    }
    out.truncate(o);
    if (lossy)
        *lossy = replaced;
    return out;
}

bool isValidUtf8(QByteArrayView bytes)
{
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = dec.decode(bytes);
    return !dec.hasError();
}

QString decodeUtf8Or1251(QByteArrayView bytes)
{
    QByteArrayView body = bytes;
    if (body.startsWith("\xEF\xBB\xBF"))
        body = body.sliced(3);
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = dec.decode(body);
    if (!dec.hasError())
        return s;
    return fromWin1251(bytes);
}

namespace {

// The length of the well-formed UTF-8 sequence starting at bytes[i], 0 when there is none.
qsizetype utf8SequenceAt(QByteArrayView bytes, qsizetype i)
{
    const auto at = [&](qsizetype k) { return k < bytes.size() ? uchar(bytes[k]) : 0u; };
    const uint lead = at(i);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    uint low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        else if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (qsizetype k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    return length;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

// A path as list lines and notifications write it: the text of its well-formed UTF-8,
// with "%", CR and LF as %25, %0D and %0A, and every byte outside UTF-8 (a name in a
// Windows code page, as a shared folder may give) as %XX, so the line names the file
// byte for byte.
QString escapeNameBytes(QByteArrayView path)
{
    QString out;
    out.reserve(path.size());
    for (qsizetype i = 0; i < path.size();) {
        const char c = path[i];
        const qsizetype length = utf8SequenceAt(path, i);
        if (length == 0 || c == '%' || c == '\r' || c == '\n') {
            out += u'%' + QString::number(uchar(c), 16).toUpper().rightJustified(2, u'0');
            ++i;
        } else {
            out += QString::fromUtf8(path.sliced(i, length));
            i += length;
        }
    }
    return out;
}

// The bytes of an escaped path: %25, %0D, %0A and the %XX of bytes from 80 up are
// decoded (nothing else was ever written with a "%"); the rest is the text's UTF-8.
QByteArray unescapeNameBytes(QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '%' && i + 2 < utf8.size() && isHexDigit(utf8[i + 1]) && isHexDigit(utf8[i + 2])) {
            const int byte = utf8.mid(i + 1, 2).toInt(nullptr, 16);
            if (byte == 0x25 || byte == 0x0D || byte == 0x0A || byte >= 0x80) {
                out += char(byte);
                i += 2;
                continue;
            }
        }
        out += utf8[i];
    }
    return out;
}

} // namespace kw
