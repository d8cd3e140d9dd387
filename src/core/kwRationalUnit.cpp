#include "core/kwRationalUnit.h"

#include "core/kwStringUtils.h"
#include "platform/rtl/Exception.h"

#include <cmath>
#include <limits>

namespace {

[[noreturn]] void rangeError()
{
    throw kw::EConvertError(QStringLiteral("Ошибка проверки диапазона"));
}

// An integer text ("12", " -3 "); 0 when it is not one.
std::int64_t readInt(const QString &s)
{
    bool ok = false;
    const qlonglong v = s.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

std::int32_t readInt32(const QString &s)
{
    const std::int64_t v = readInt(s);
    if (v > std::numeric_limits<std::int32_t>::max() || v < std::numeric_limits<std::int32_t>::min())
        return 0;
    return std::int32_t(v);
}

} // namespace

void ParseFloatToRational(double Value, int Scale, int pRoundTo, std::int64_t &ResultNumerator,
                          std::int32_t &ResultDenominator)
{
    if (Scale > 0)
        Scale = -Scale;
    const int digits = -Scale;
    if (!std::isfinite(Value) || std::fabs(Value) >= 9.2e18)
        rangeError();
    const double whole = std::trunc(Value);
    ResultNumerator = std::int64_t(whole);
    ResultDenominator = 1;
    const long double f = kwRoundToExt(std::fabs(static_cast<long double>(Value) - whole), Scale, pRoundTo);
    if (f == 0)
        return;
    QString text = QString::number(double(f), 'f', digits);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    while (text.startsWith(QLatin1Char('0')))
        text.remove(0, 1);
    const int n = int(text.size()) - 1; // less the decimal point
    if (n > 9)
        rangeError();
    std::int32_t den = 1;
    for (int i = 0; i < n; ++i)
        den *= 10;
    const std::int64_t fracPart = std::int64_t(std::nearbyint(static_cast<long double>(den) * f));
    std::int64_t num = 0;
    if (__builtin_mul_overflow(std::int64_t(std::fabs(whole)), std::int64_t(den), &num) ||
        __builtin_add_overflow(num, fracPart, &num))
        rangeError();
    ResultNumerator = Value < 0 ? -num : num;
    ResultDenominator = den;
}

void ParseFloatToRational(double Value, std::int64_t &ResultNumerator, std::int32_t &ResultDenominator)
{
    ParseFloatToRational(Value, -10, rpDefault, ResultNumerator, ResultDenominator);
}

void ParseStringToRational(const QString &Value, std::int64_t &ResultNumerator, std::int32_t &ResultDenominator)
{
    ResultNumerator = 0;
    ResultDenominator = 0;
    QString text = Value;
    for (QChar &c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    text = text.simplified();
    if (text.isEmpty())
        return;

    qsizetype sep = text.indexOf(QLatin1Char(' '));
    if (sep < 0)
        sep = text.indexOf(QLatin1Char('+'), text.startsWith(QLatin1Char('+')) ? 1 : 0);
    if (sep == 0)
        sep = -1;
    if (sep < 0 && (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char(':'))))
        sep = text.indexOf(QLatin1Char(','));
    qsizetype frac = text.indexOf(QLatin1Char('/'));
    if (frac < 0)
        frac = text.indexOf(QLatin1Char(':'));
    if (sep >= 0 && frac > 0 && text.at(frac - 1) == QLatin1Char(' ') && sep == frac - 1)
        sep = -1; // "3 /4" is a plain fraction

    if (sep < 0) {
        if (frac < 0) {
            // A number too large for a 64-bit numerator counts as unreadable text.
            try {
                ParseFloatToRational(StrToFloatProtected(text, 0), -9, rpDefault, ResultNumerator,
                                     ResultDenominator);
            } catch (const kw::EConvertError &) {
                ResultNumerator = 0;
                ResultDenominator = 0;
            }
        } else {
            ResultNumerator = readInt(text.left(frac));
            ResultDenominator = readInt32(text.mid(frac + 1));
        }
        return;
    }
    if (frac < 0 || frac < sep)
        return;
    const QString wholeText = text.left(sep).trimmed();
    const std::int64_t whole = readInt(wholeText);
    const std::int64_t num = readInt(text.mid(sep + 1, frac - sep - 1));
    const std::int32_t den = readInt32(text.mid(frac + 1));
    const std::int64_t d = den == 0 ? 1 : den;
    // A whole part of 0 keeps the sign its text shows ("-0 1/2" is negative).
    const bool negative = whole < 0 || (whole == 0 && wholeText.startsWith(QLatin1Char('-')));
    // A result beyond the 64-bit numerator counts as unreadable text.
    std::int64_t magnitude = 0;
    if (whole == std::numeric_limits<std::int64_t>::min() ||
        __builtin_mul_overflow(whole < 0 ? -whole : whole, d, &magnitude) ||
        __builtin_add_overflow(magnitude, num, &magnitude) || magnitude == std::numeric_limits<std::int64_t>::min())
        return;
    ResultNumerator = negative ? -magnitude : magnitude;
    ResultDenominator = den;
}
