#include "platform/rtl/Format.h"

#include <QDate>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kw {

namespace {

// A decimal number 0.d1d2d3... x 10^exp; no trailing zeros in digits; zero has no digits.
struct Decimal
{
    bool negative = false;
    char digits[40] = {};
    int count = 0;
    int exp = 0;

    bool isZero() const { return count == 0; }
    void strip()
    {
        while (count > 0 && digits[count - 1] == '0')
            --count;
        if (count == 0) {
            exp = 0;
        }
    }
    // Keeps `keep` leading digits, rounding half up on the next digit.
    void roundTo(int keep)
    {
        if (keep >= count)
            return;
        if (keep < 0) {
            count = 0;
            exp = 0;
            return;
        }
        const bool up = digits[keep] >= '5';
        count = keep;
        if (up) {
            int i = count - 1;
            while (i >= 0 && digits[i] == '9') {
                digits[i] = '0';
                --i;
            }
            if (i >= 0) {
                ++digits[i];
            } else {
                // all nines (or nothing kept): becomes 1 followed by zeros, one place up
                digits[0] = '1';
                count = 1;
                ++exp;
            }
        }
        strip();
    }
    void roundSignificant(int n) { roundTo(n); }
    void roundDecimals(int decimals) { roundTo(exp + decimals); }
    // Digit at integer-or-fraction position p (0 = first digit after the point's left
    // edge, i.e. digits index p - (exp) offset handled by caller).
    char at(int i) const { return (i >= 0 && i < count) ? digits[i] : '0'; }
};

Decimal toDecimal(double v)
{
    Decimal d;
    d.negative = std::signbit(v) && v != 0;
    if (v == 0 || !std::isfinite(v))
        return d;
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.16e", std::fabs(v));
    // d.dddddddddddddddde+XX
    int i = 0;
    for (; i < n && buf[i] != 'e'; ++i) {
        if (buf[i] >= '0' && buf[i] <= '9')
            d.digits[d.count++] = buf[i];
    }
    d.exp = std::atoi(buf + i + 1) + 1;
    d.strip();
    return d;
}

Decimal currencyDecimal(Currency c)
{
    Decimal d;
    qint64 raw = c.raw();
    d.negative = raw < 0;
    quint64 u = raw < 0 ? quint64(0) - quint64(raw) : quint64(raw);
    if (u == 0)
        return d;
    char buf[32];
    int n = 0;
    while (u) {
        buf[n++] = char('0' + u % 10);
        u /= 10;
    }
    for (int i = 0; i < n; ++i)
        d.digits[i] = buf[n - 1 - i];
    d.count = n;
    d.exp = n - 4;
    d.strip();
    return d;
}

void appendExponent(QString &out, int e, int minDigits, bool alwaysSign)
{
    if (e < 0)
        out += u'-';
    else if (alwaysSign)
        out += u'+';
    const QString num = QString::number(std::abs(e));
    for (qsizetype i = num.size(); i < minDigits; ++i)
        out += u'0';
    out += num;
}

QString generalText(const Decimal &d, int precision, int expDigits, QChar decSep)
{
    if (d.isZero())
        return QStringLiteral("0");
    QString out;
    if (d.negative)
        out += u'-';
    if (d.exp > precision || d.exp < -4) {
        out += QChar::fromLatin1(d.digits[0]);
        if (d.count > 1) {
            out += decSep;
            for (int i = 1; i < d.count; ++i)
                out += QChar::fromLatin1(d.digits[i]);
        }
        out += u'E';
        appendExponent(out, d.exp - 1, expDigits, false);
        return out;
    }
    if (d.exp <= 0) {
        out += u'0';
        out += decSep;
        for (int i = 0; i < -d.exp; ++i)
            out += u'0';
        for (int i = 0; i < d.count; ++i)
            out += QChar::fromLatin1(d.digits[i]);
        return out;
    }
    for (int i = 0; i < d.exp; ++i)
        out += QChar::fromLatin1(d.at(i));
    if (d.count > d.exp) {
        out += decSep;
        for (int i = d.exp; i < d.count; ++i)
            out += QChar::fromLatin1(d.digits[i]);
    }
    return out;
}

// Integer part with optional grouping, decimal separator and exactly `decimals` digits.
QString fixedBody(const Decimal &d, int decimals, QChar decSep, QChar thouSep)
{
    QString out;
    if (d.exp <= 0) {
        out += u'0';
    } else {
        for (int i = 0; i < d.exp; ++i) {
            out += QChar::fromLatin1(d.at(i));
            const int left = d.exp - 1 - i;
            if (!thouSep.isNull() && left > 0 && left % 3 == 0)
                out += thouSep;
        }
    }
    if (decimals > 0) {
        out += decSep;
        for (int k = 0; k < decimals; ++k)
            out += QChar::fromLatin1(d.at(d.exp + k));
    }
    return out;
}

QString placeCurrency(const QString &number, bool negative, const FormatSettings &fs)
{
    const QString &c = fs.currencyString;
    if (!negative) {
        switch (fs.currencyFormat) {
        case 0: return c + number;
        case 1: return number + c;
        case 2: return c + u' ' + number;
        default: return number + u' ' + c;
        }
    }
    switch (fs.negCurrFormat) {
    case 0: return u'(' + c + number + u')';
    case 1: return u'-' + c + number;
    case 2: return c + u'-' + number;
    case 3: return c + number + u'-';
    case 4: return u'(' + number + c + u')';
    case 5: return u'-' + number + c;
    case 6: return number + u'-' + c;
    case 7: return number + c + u'-';
    case 9: return u'-' + c + u' ' + number;
    case 10: return number + u' ' + c + u'-';
    case 11: return c + u' ' + number + u'-';
    case 12: return c + u' ' + u'-' + number;
    case 13: return number + u'-' + u' ' + c;
    case 14: return u'(' + c + u' ' + number + u')';
    case 15: return u'(' + number + u' ' + c + u')';
    default: return u'-' + number + u' ' + c;
    }
}

QString formatDecimal(Decimal d, FloatFormat format, int precision, int digits, const FormatSettings &fs)
{
    precision = std::clamp(precision, 1, 19);
    digits = std::clamp(digits, 0, 18);
    switch (format) {
    case FloatFormat::General:
        d.roundSignificant(precision);
        return generalText(d, precision, 0, fs.decimalSeparator);
    case FloatFormat::Exponent: {
        d.roundSignificant(precision);
        QString out;
        if (d.negative && !d.isZero())
            out += u'-';
        out += QChar::fromLatin1(d.at(0));
        if (precision > 1) {
            out += fs.decimalSeparator;
            for (int i = 1; i < precision; ++i)
                out += QChar::fromLatin1(d.at(i));
        }
        out += u'E';
        appendExponent(out, d.isZero() ? 0 : d.exp - 1, std::min(digits, 4), true);
        return out;
    }
    case FloatFormat::Fixed:
    case FloatFormat::Number:
    case FloatFormat::Currency: {
        d.roundSignificant(precision);
        if (d.exp > precision)
            return generalText(d, precision, 0, fs.decimalSeparator);
        if (format == FloatFormat::Currency && digits == 18)
            digits = fs.currencyDecimals;
        d.roundDecimals(digits);
        const bool neg = d.negative && !d.isZero();
        const QString body = fixedBody(d, digits, fs.decimalSeparator,
                                       format == FloatFormat::Fixed ? QChar() : fs.thousandSeparator);
        if (format == FloatFormat::Currency)
            return placeCurrency(body, neg, fs);
        return neg ? u'-' + body : body;
    }
    }
    return QString();
}

// --- formatFloat ------------------------------------------------------------------

// Splits at ";" outside quotes into at most three sections.
int splitSections(QStringView format, QStringView out[3])
{
    int n = 0;
    qsizetype start = 0;
    QChar quote;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u';') {
            if (n < 2) {
                out[n++] = format.mid(start, i - start);
                start = i + 1;
            } else {
                out[n++] = format.mid(start, i - start);
                return n;
            }
        }
    }
    out[n++] = format.mid(start);
    return n;
}

QString formatSection(QStringView sec, Decimal d, bool writeMinus, const FormatSettings &fs)
{
    // Analyse the section.
    int intCount = 0, firstIntZero = -1, fracCount = 0, lastFracZero = 0;
    bool seenPoint = false, thousands = false, scientific = false;
    int expDigits = 0;
    {
        QChar quote;
        for (qsizetype i = 0; i < sec.size(); ++i) {
            const QChar c = sec[i];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
                continue;
            }
            if (c == u'\'' || c == u'"') {
                quote = c;
            } else if (c == u'0' || c == u'#') {
                if (seenPoint) {
                    ++fracCount;
                    if (c == u'0')
                        lastFracZero = fracCount;
                } else {
                    if (c == u'0' && firstIntZero < 0)
                        firstIntZero = intCount;
                    ++intCount;
                }
            } else if (c == u'.') {
                seenPoint = true;
            } else if (c == u',') {
                thousands = true;
            } else if ((c == u'E' || c == u'e') && i + 1 < sec.size()
                       && (sec[i + 1] == u'+' || sec[i + 1] == u'-')) {
                scientific = true;
                qsizetype j = i + 2;
                while (j < sec.size() && sec[j] == u'0') {
                    ++expDigits;
                    ++j;
                }
                break;
            }
        }
    }
    if (!thousands || fs.thousandSeparator.isNull())
        thousands = false;

    QString intDigits; // integer digits to write
    QString fracDigits;
    int exponent = 0;
    if (scientific) {
        const int lead = std::max(intCount, 1);
        d.roundSignificant(lead + fracCount);
        exponent = d.isZero() ? 0 : d.exp - lead;
        for (int i = 0; i < lead; ++i)
            intDigits += QChar::fromLatin1(d.at(i));
        // drop leading zeros that '#' placeholders would not show
        int minInt = firstIntZero < 0 ? 0 : intCount - firstIntZero;
        while (intDigits.size() > minInt && intDigits.startsWith(u'0'))
            intDigits.remove(0, 1);
        for (int i = 0; i < fracCount; ++i)
            fracDigits += QChar::fromLatin1(d.at(lead + i));
        // A mantissa is never written without a digit: zero shows as "0E0", not "E0".
        if (intDigits.isEmpty() && d.isZero() && lastFracZero == 0)
            intDigits = QStringLiteral("0");
    } else {
        d.roundDecimals(fracCount);
        for (int i = 0; i < d.exp; ++i)
            intDigits += QChar::fromLatin1(d.at(i));
        const int minInt = firstIntZero < 0 ? 0 : intCount - firstIntZero;
        while (intDigits.size() < minInt)
            intDigits.prepend(u'0');
        for (int i = 0; i < fracCount; ++i)
            fracDigits += QChar::fromLatin1(d.at(d.exp + i));
    }
    while (fracDigits.size() > lastFracZero && fracDigits.endsWith(u'0'))
        fracDigits.chop(1);

    QString out;
    if (writeMinus && d.negative && !d.isZero())
        out += u'-';
    int intSeen = 0, fracSeen = 0;
    bool pointDone = false, expDone = false;
    const qsizetype nInt = intDigits.size();
    auto putIntDigit = [&](qsizetype index) { // index into intDigits
        out += intDigits[index];
        const qsizetype left = nInt - 1 - index;
        if (thousands && !scientific && left > 0 && left % 3 == 0)
            out += fs.thousandSeparator;
    };
    QChar quote;
    for (qsizetype i = 0; i < sec.size(); ++i) {
        const QChar c = sec[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                out += c;
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (expDone) {
            out += c; // everything after the exponent is text
        } else if (c == u'0' || c == u'#') {
            if (!pointDone) {
                const int pos = intCount - 1 - intSeen; // digits to the right of this placeholder
                if (intSeen == 0) {
                    for (qsizetype k = 0; k < nInt - intCount; ++k)
                        putIntDigit(k);
                }
                if (pos >= 0 && pos < nInt)
                    putIntDigit(nInt - 1 - pos);
                ++intSeen;
            } else {
                if (fracSeen < fracDigits.size())
                    out += fracDigits[fracSeen];
                ++fracSeen;
            }
        } else if (c == u'.') {
            if (!pointDone) {
                pointDone = true;
                if (intCount == 0 && nInt > 0) {
                    for (qsizetype k = 0; k < nInt; ++k)
                        putIntDigit(k);
                }
                if (!fracDigits.isEmpty())
                    out += fs.decimalSeparator;
            }
        } else if (c == u',') {
            // grouping flag only
        } else if ((c == u'E' || c == u'e') && i + 1 < sec.size()
                   && (sec[i + 1] == u'+' || sec[i + 1] == u'-')) {
            if (intCount == 0 && !pointDone) {
                for (qsizetype k = 0; k < nInt; ++k)
                    putIntDigit(k);
            }
            out += c;
            appendExponent(out, exponent, expDigits, sec[i + 1] == u'+');
            i += 1 + expDigits;
            expDone = true;
        } else {
            out += c;
        }
    }
    // A section without any digit placeholder before its end still shows the value's
    // integer digits nowhere; that is the pattern's choice.
    return out;
}

} // namespace

QString floatToStrF(double value, FloatFormat format, int precision, int digits, const FormatSettings &fs)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    return formatDecimal(toDecimal(value), format, precision, digits, fs);
}

QString intToStr(qint64 value)
{
    constexpr int Shared = 256;
    static const std::array<QString, Shared> small = [] {
        std::array<QString, Shared> texts;
        for (int i = 0; i < Shared; ++i)
            texts[size_t(i)] = QString::number(i);
        return texts;
    }();
    if (value >= 0 && value < Shared)
        return small[size_t(value)];
    char16_t buf[24];
    char16_t *const end = buf + std::size(buf);
    char16_t *p = end;
    quint64 u = value < 0 ? 0 - quint64(value) : quint64(value);
    do {
        *--p = char16_t(u'0' + u % 10);
        u /= 10;
    } while (u);
    if (value < 0)
        *--p = u'-';
    return QString(reinterpret_cast<const QChar *>(p), end - p);
}

QString floatToStr(double value, const FormatSettings &fs)
{
    return floatToStrF(value, FloatFormat::General, 15, 0, fs);
}

QString currToStrF(Currency value, FloatFormat format, int digits, const FormatSettings &fs)
{
    return formatDecimal(currencyDecimal(value), format, 19, digits, fs);
}

QString currToStr(Currency value, const FormatSettings &fs)
{
    return currToStrF(value, FloatFormat::General, 0, fs);
}

QString formatFloat(QStringView pattern, double value, const FormatSettings &fs)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (pattern.isEmpty())
        return floatToStr(value, fs);
    QStringView sections[3];
    const int n = splitSections(pattern, sections);
    Decimal d = toDecimal(value);
    QStringView sec = sections[0];
    bool writeMinus = true;
    if (d.isZero()) {
        if (n >= 3 && !sections[2].isEmpty())
            sec = sections[2];
    } else if (d.negative) {
        if (n >= 2 && !sections[1].isEmpty()) {
            sec = sections[1];
            writeMinus = false;
        }
    }
    return formatSection(sec, d, writeMinus, fs);
}

} // namespace kw
