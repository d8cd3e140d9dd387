#include "core/kwArchiveSupport.h"

#include <QLocale>

EArchiveError::EArchiveError(const QString &message)
    : m_message(message), m_utf8(message.toUtf8())
{
}

int kwArchiveBarPosition(int percent, int barMin, int barMax)
{
    if (barMax == barMin)
        return barMin;
    percent = qBound(0, percent, 100);
    return barMin + int(qint64(percent) * (qint64(barMax) - barMin) / 100);
}

TArchiveLimits &ArchiveLimits()
{
    static TArchiveLimits limits;
    return limits;
}

namespace kw::detail {

QString archiveStoredName(const QString &name)
{
    QString s = name;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (s.size() >= 2 && s.at(1) == QLatin1Char(':') && s.at(0).isLetter())
        s.remove(0, 2);
    QStringList kept;
    for (const QString &part : s.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        kept << part;
    }
    return kept.join(QLatin1Char('/'));
}

bool archiveNameIsSafe(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    QString s = name;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (s.startsWith(QLatin1Char('/')))
        return false;
    if (s.size() >= 2 && s.at(1) == QLatin1Char(':'))
        return false;
    for (const QString &part : s.split(QLatin1Char('/'))) {
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

QStringList splitArchiveList(const QString &text)
{
    QStringList out;
    for (const QString &item : text.split(QLatin1Char(';'))) {
        const QString t = item.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

namespace {

QChar fold(QChar c)
{
    return c.toLower();
}

// Classic backtracking match; sets are "[abc]", "[a-z]", "[!x]".
bool matchAt(const QString &s, qsizetype si, const QString &m, qsizetype mi)
{
    qsizetype starM = -1, starS = -1;
    while (si < s.size()) {
        if (mi < m.size()) {
            const QChar mc = m.at(mi);
            if (mc == QLatin1Char('*')) {
                starM = ++mi;
                starS = si;
                continue;
            }
            if (mc == QLatin1Char('?')) {
                ++mi;
                ++si;
                continue;
            }
            if (mc == QLatin1Char('[')) {
                const qsizetype close = m.indexOf(QLatin1Char(']'), mi + 1);
                if (close > mi) {
                    qsizetype p = mi + 1;
                    bool negate = false;
                    if (p < close && m.at(p) == QLatin1Char('!')) {
                        negate = true;
                        ++p;
                    }
                    const QChar c = fold(s.at(si));
                    bool hit = false;
                    while (p < close) {
                        if (p + 2 < close && m.at(p + 1) == QLatin1Char('-')) {
                            const QChar lo = fold(m.at(p)), hi = fold(m.at(p + 2));
                            if (c >= lo && c <= hi)
                                hit = true;
                            p += 3;
                        } else {
                            if (fold(m.at(p)) == c)
                                hit = true;
                            ++p;
                        }
                    }
                    if (hit != negate) {
                        mi = close + 1;
                        ++si;
                        continue;
                    }
                } else if (fold(s.at(si)) == QLatin1Char('[')) {
                    ++mi;
                    ++si;
                    continue;
                }
            } else if (fold(mc) == fold(s.at(si))) {
                ++mi;
                ++si;
                continue;
            }
        }
        if (starM < 0)
            return false;
        mi = starM;
        si = ++starS;
    }
    while (mi < m.size() && m.at(mi) == QLatin1Char('*'))
        ++mi;
    return mi == m.size();
}

} // namespace

bool matchesArchiveMask(const QString &name, const QString &mask)
{
    if (mask == QLatin1String("*.*") || mask == QLatin1String("*"))
        return true;
    return matchAt(name, 0, mask, 0);
}

bool matchesArchiveMaskList(const QString &name, const QString &maskList)
{
    for (const QString &mask : splitArchiveList(maskList))
        if (matchesArchiveMask(name, mask))
            return true;
    return false;
}

QString decodeCp866(const QByteArray &bytes)
{
    static const char16_t high[128] = {
        // 0x80..0xAF: А..Я, а..п
        0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A,
        0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425,
        0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430,
        0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
        0x043C, 0x043D, 0x043E, 0x043F,
        // 0xB0..0xDF: shades and box drawing
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551,
        0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
        0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
        0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588,
        0x2584, 0x258C, 0x2590, 0x2580,
        // 0xE0..0xEF: р..я
        0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A,
        0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
        // 0xF0..0xFF
        0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7,
        0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};
    QString out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        out.append(b < 0x80 ? QChar(b) : QChar(high[b - 0x80]));
    }
    return out;
}

QString formatByteCount(qint64 bytes)
{
    QString digits = QString::number(bytes);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QChar(0x00A0));
    return digits;
}

} // namespace kw::detail
