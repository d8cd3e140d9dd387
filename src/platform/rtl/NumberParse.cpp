// Number reading of Format.h.
#include "platform/rtl/Format.h"

#include <charconv>
#include <cmath>

namespace kw {

namespace {

// Accepts ASCII digits only, so the narrowing casts to char below lose nothing and other Unicode
// digits are refused.
inline bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Copies a plain number text into `buf` with "." as the point; false when the text is
// not sign, digits, optional point and digits, optional exponent. `expNegative` tells
// whether the exponent is negative (to read an underflow as zero).
bool normalizeFloat(QStringView t, QChar decSep, char *buf, qsizetype cap, qsizetype &len, bool &expNegative)
{
    qsizetype i = 0, n = t.size();
    while (i < n && t[i] == u' ')
        ++i;
    while (n > i && t[n - 1] == u' ')
        --n;
    len = 0;
    expNegative = false;
    // Each input character yields at most one output byte, so this single check covers every later
    // write to buf.
    if (n - i + 1 > cap)
        return false;
    if (i < n && (t[i] == u'+' || t[i] == u'-')) {
        if (t[i] == u'-')
            buf[len++] = '-';
        // A leading plus is skipped without being copied because std::from_chars refuses one
        // there; in the exponent it is allowed and gets copied.
        ++i;
    }
    // Copies the run of digits at i; returns how many there were.
    const auto copyDigits = [&] {
        const qsizetype from = i;
        while (i < n && isDigit(t[i].unicode()))
            buf[len++] = char(t[i++].unicode());
        return i - from;
    };
    qsizetype digits = copyDigits();
    if (i < n && t[i] == decSep) {
        buf[len++] = '.';
        ++i;
        digits += copyDigits();
    }
    // The count covers both sides of the separator, so with a comma "5," and ",5" pass while ","
    // alone fails. Words such as "inf" and "nan", which from_chars would take, also stop here.
    if (digits == 0)
        return false;
    if (i < n && (t[i] == u'E' || t[i] == u'e')) {
        buf[len++] = 'e';
        ++i;
        if (i < n && (t[i] == u'+' || t[i] == u'-')) {
            expNegative = t[i] == u'-';
            buf[len++] = char(t[i].unicode());
            ++i;
        }
        if (copyDigits() == 0)
            return false;
    }
    return i == n;
}

// Collects the magnitude in the unsigned type and applies the sign at the end; value is written
// only on success.
template <typename Int, typename UInt>
bool parseInteger(QStringView t, Int &value)
{
    qsizetype i = 0;
    const qsizetype n = t.size();
    while (i < n && t[i] == u' ')
        ++i;
    bool neg = false;
    if (i < n && (t[i] == u'+' || t[i] == u'-')) {
        neg = t[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && t[i] == u'$') {
        hex = true;
        ++i;
    } else if (i + 1 < n && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X')) {
        hex = true;
        i += 2;
    } else if (i < n && (t[i] == u'x' || t[i] == u'X')) {
        hex = true;
        ++i;
    }
    // Catches empty text as well as a sign or a hexadecimal prefix with no digits after it.
    if (i >= n)
        return false;
    UInt acc = 0;
    if (hex) {
        constexpr int maxDigits = int(sizeof(UInt) * 2);
        int nd = 0;
        for (; i < n; ++i) {
            const char16_t c = t[i].unicode();
            int d;
            if (isDigit(c))
                d = c - u'0';
            else if (c >= u'a' && c <= u'f')
                d = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                d = c - u'A' + 10;
            else
                return false;
            if (acc == 0 && d == 0)
                continue; // leading zeros do not count
            if (++nd > maxDigits)
                return false;
            acc = UInt(acc * 16 + UInt(d));
        }
        // The bits are reinterpreted as signed: for a 32-bit Int "$FFFFFFFF" gives -1, and
        // "-$FFFFFFFF" gives 1.
        Int v = Int(acc);
        value = neg ? Int(UInt(0) - UInt(v)) : v;
        return true;
    }
    // The negative side reaches one further, so "-2147483648" is accepted for 32 bits while
    // "2147483648" is not.
    const UInt limit = neg ? UInt(std::numeric_limits<Int>::max()) + 1 : UInt(std::numeric_limits<Int>::max());
    for (; i < n; ++i) {
        const char16_t c = t[i].unicode();
        if (!isDigit(c))
            return false;
        const UInt d = UInt(c - u'0');
        // Tests before multiplying, so acc cannot wrap. With limit 2147483647 and acc 214748364, a
        // next digit 7 passes, but for 8 the quotient is 214748363 and the text is refused.
        if (acc > (limit - d) / 10)
            return false;
        acc = acc * 10 + d;
    }
    // Negating in the unsigned type keeps the lowest value free of signed overflow.
    value = neg ? Int(UInt(0) - acc) : Int(acc);
    return true;
}

} // namespace

bool tryStrToFloat(QStringView text, double &value, const FormatSettings &fs)
{
    char small[128];
    qsizetype len;
    bool expNeg;
    // Up to 127 characters fit the stack buffer together with the spare byte normalizeFloat asks
    // for; longer text takes the same path through a heap buffer.
    if (text.size() >= qsizetype(sizeof small)) {
        std::string big(size_t(text.size() + 1), '\0');
        if (!normalizeFloat(text, fs.decimalSeparator, big.data(), qsizetype(big.size()), len, expNeg))
            return false;
        double v = 0;
        const auto r = std::from_chars(big.data(), big.data() + len, v);
        if (r.ec == std::errc::result_out_of_range && expNeg)
            v = 0;
        else if (r.ec != std::errc())
            return false;
        value = v;
        return true;
    }
    if (!normalizeFloat(text, fs.decimalSeparator, small, qsizetype(sizeof small), len, expNeg))
        return false;
    double v = 0;
    const auto r = std::from_chars(small, small + len, v);
    // from_chars reports overflow and underflow with the same code, and the exponent's sign tells
    // them apart: "1E-400" reads as 0, "1E400" fails.
    if (r.ec == std::errc::result_out_of_range && expNeg)
        v = 0;
    else if (r.ec != std::errc())
        return false;
    value = v;
    return true;
}

bool tryStrToCurr(QStringView text, Currency &value, const FormatSettings &fs)
{
    double d;
    if (!tryStrToFloat(text, d, fs))
        return false;
    // The number passes through a double, so the syntax is that of tryStrToFloat, and
    // tryFromDouble has the last word on whether it fits.
    return Currency::tryFromDouble(d, value);
}

bool tryStrToInt(QStringView text, int &value)
{
    return parseInteger<qint32, quint32>(text, value);
}

bool tryStrToInt64(QStringView text, qint64 &value)
{
    return parseInteger<qint64, quint64>(text, value);
}

} // namespace kw
