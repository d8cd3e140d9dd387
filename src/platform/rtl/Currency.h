#pragma once

// Currency: a fixed-point amount, a 64-bit integer count of 1/10000 units, so money
// sums add up without binary rounding. Range about +-922 337 203 685 477.5807.

#include <QtGlobal>
#include <compare>

namespace kw {

class Currency
{
public:
    static constexpr qint64 Scale = 10000;

    constexpr Currency() = default;
    // Whole units.
    constexpr Currency(int units) : m_raw(qint64(units) * Scale) {}
    static constexpr Currency fromRaw(qint64 raw)
    {
        Currency c;
        c.m_raw = raw;
        return c;
    }
    // Rounds to 4 decimals, a tie to the even neighbour (as the FPU rounds when a
    // double is stored into a currency). False when the value is not finite or out
    // of range; the result is then untouched.
    static bool tryFromDouble(double value, Currency &result);
    // As above; throws EConvertError when out of range.
    static Currency fromDouble(double value);

    constexpr qint64 raw() const { return m_raw; }
    double toDouble() const { return double(m_raw) / double(Scale); }

    constexpr Currency operator-() const { return fromRaw(-m_raw); }
    constexpr Currency operator+(Currency o) const { return fromRaw(m_raw + o.m_raw); }
    constexpr Currency operator-(Currency o) const { return fromRaw(m_raw - o.m_raw); }
    constexpr Currency operator*(qint64 n) const { return fromRaw(m_raw * n); }
    Currency &operator+=(Currency o) { m_raw += o.m_raw; return *this; }
    Currency &operator-=(Currency o) { m_raw -= o.m_raw; return *this; }
    constexpr bool operator==(const Currency &) const = default;
    constexpr auto operator<=>(const Currency &) const = default;

private:
    qint64 m_raw = 0;
};

} // namespace kw
