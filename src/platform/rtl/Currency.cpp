#include "platform/rtl/Currency.h"

#include "platform/rtl/Exception.h"

#include <QString>
#include <cmath>

namespace kw {

bool Currency::tryFromDouble(double value, Currency &result)
{
    if (!std::isfinite(value))
        return false;
    const double scaled = std::nearbyint(value * double(Scale)); // default mode: tie to even
    if (scaled >= 9223372036854775807.0 || scaled < -9223372036854775808.0)
        return false;
    result = fromRaw(qint64(scaled));
    return true;
}

Currency Currency::fromDouble(double value)
{
    Currency c;
    if (!tryFromDouble(value, c))
        throw EConvertError(QStringLiteral("Значение %1 вне диапазона денежного типа").arg(value));
    return c;
}

} // namespace kw
