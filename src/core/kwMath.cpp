/*
 * Rounds floating-point numbers to decimal places and currency amounts to price steps, and picks
 * first non-zero values out of lists. Both public decimal functions go through roundToImpl, which
 * scales the value, hands it to roundScaled and scales it back. Price rounding works on whole
 * ten-thousandths of a rouble: divide by DivNum, turn the mode into a step, count the steps,
 * multiply back, and check the range before the result becomes a currency again. Results that do
 * not fit raise EkwMathError instead of wrapping round.
 */
#include "core/kwMath.h"

#include <cmath>
#include <limits>

namespace {

const QString kFloatError = QStringLiteral("Недопустимая операция с плавающей точкой");

// Rounds a scaled value to a whole number by kind, snapping values that lie within
// the representation error of a whole number or of a half.
template <class F>
F roundScaled(F scaled, int kind, F tolFactor)
{
    // The limit is 2^63. The test is written as a negated "less than" so that NaN, for which
    // comparisons are false, raises the error too.
    const F limit = F(9.223372036854775807e18L);
    if (!(std::fabs(scaled) < limit))
        throw EkwMathError(kFloatError);
    // The tolerance grows with the value, as the spacing of binary numbers does. For example,
    // 1.005 * 100 gives 100.49999999999999, which lies within it of 100.5 and so counts as a tie:
    // rpUp gives 101, rpNearest the even 100.
    const F tol = std::fabs(scaled) * tolFactor;
    const bool neg = scaled < 0;
    const F a = std::fabs(scaled);
    F whole = std::floor(a);
    F frac = a - whole;
    // Snap to a whole number.
    if (frac <= tol)
        return neg ? -whole : whole;
    // This snap comes before the kind is looked at, so truncation benefits as well: 0.29 * 100 is
    // 28.999999999999996 and truncates to 29, not 28.
    if (F(1) - frac <= tol) {
        whole += 1;
        return neg ? -whole : whole;
    }
    F r;
    if (kind == rpTruncate) {
        r = whole;
    } else if (std::fabs(frac - F(0.5)) <= tol) {
        // A tie.
        if (kind == rpUp)
            r = whole + 1;
        else if (kind == rpDown)
            r = whole;
        else
            r = std::fmod(whole, F(2)) == 0 ? whole : whole + 1;
    } else {
        r = frac > F(0.5) ? whole + 1 : whole;
    }
    // The work above is done on the magnitude, so rpUp and rpDown mean away from zero and toward
    // zero for negative values too: -2.5 gives -3 and -2.
    return neg ? -r : r;
}

template <class F>
F roundToImpl(F value, int decimals, int kind, F tolFactor)
{
    if (!std::isfinite(value))
        return value;
    if (kind == rpDefault)
        kind = rpNearest;
    // An unknown kind is treated as rpNearest rather than refused.
    if (kind != rpDown && kind != rpUp && kind != rpTruncate)
        kind = rpNearest;
    if (decimals == 0)
        return roundScaled<F>(value, kind, tolFactor);
    // Powers of ten up to 10^22 are exact in a double.
    static const F kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const int ad = std::abs(decimals);
    const F scale = ad <= 22 ? kPow10[ad] : std::pow(F(10), F(ad));
    // Negative decimals multiply by the exact power and divide afterwards, because 0.01 and its
    // like have no exact binary form. With -2, the value 1.239 becomes 123.9, then 124, then 1.24.
    if (decimals < 0)
        return roundScaled<F>(value * scale, kind, tolFactor) / scale;
    return roundScaled<F>(value / scale, kind, tolFactor) * scale;
}

constexpr std::int64_t kUnit = 10000; // ten-thousandths per rouble

// q = p / s rounded to a whole number, toward zero or away from zero, with the
// tolerance of binary division (a quotient within its representation error of a
// whole number counts as that number).
std::int64_t wholeSteps(std::int64_t p, std::int64_t s, bool up)
{
    // Integer division cuts toward zero and the remainder takes the sign of p, so "up" means one
    // step further from zero. 123.4567 roubles in steps of 0.05 is 1234567 / 500: q is 2469 and r
    // is 67, so the result is 2469 steps, or 2470 with up. The step s must be positive.
    const std::int64_t q = p / s;
    const std::int64_t r = p % s;
    if (r == 0)
        return q;
    // Below 10^11 roubles the representation error of the quotient is smaller than
    // any distance of an inexact quotient to a whole number: no snapping can happen.
    if (p < 1000000000000000LL && p > -1000000000000000LL)
        return up ? q + (p < 0 ? -1 : 1) : q;
    const long double ratio = std::fabs(static_cast<long double>(p) / s);
    const long double tol = ratio * 5.481726184209375e-16L;
    const long double frac = std::fabs(static_cast<long double>(r)) / s;
    const std::int64_t away = q + (p < 0 ? -1 : 1);
    if (frac <= tol)
        return q;
    if (1 - frac <= tol)
        return away;
    return up ? away : q;
}

// Takes a 128-bit value so that a product of steps or of DivNum can be formed first and tested
// afterwards; in 64 bits it could overflow before the test.
std::int64_t checkedCurrency(__int128 v)
{
    const __int128 lim = std::numeric_limits<std::int64_t>::max();
    if (v > lim || v < -lim - 1)
        throw EkwMathError(kFloatError);
    return static_cast<std::int64_t>(v);
}

// Step of a fixed mode in roubles: 2^(m div 2) * 0.05 * 5^(m - m div 2 - 1).
long double stepOfMode(int m)
{
    // Mode 3 gives half = 1 and 2 * 0.05 * 5 = 0.5 roubles; mode 4 gives half = 2 and 4 * 0.05 * 5
    // = 1 rouble, in line with kStepUnits.
    const int half = m / 2; // truncates toward zero
    return std::pow(2.0L, half) * 0.05L * std::pow(5.0L, m - half - 1);
}

// Turns the modes whose step depends on the price into one of the fixed modes 1 to 4; other modes
// pass through. The bounds are exclusive: in mode 9 a price of 49.99 gets mode 2, 50.00 gets mode
// 3 and 100.00 gets mode 4. Negative prices fall into the lowest band.
int bandMode(int mode, std::int64_t price)
{
    auto below = [price](int roubles) { return price < std::int64_t(roubles) * kUnit; };
    switch (mode) {
    case 9: return below(50) ? 2 : below(100) ? 3 : 4;
    case 10: return below(10) ? 1 : below(50) ? 2 : below(100) ? 3 : 4;
    case 11: return below(10) ? 2 : below(30) ? 3 : 4;
    case 12: return below(50) ? 3 : 4;
    case 13: return below(50) ? 2 : below(500) ? 3 : 4;
    default: return mode;
    }
}

// Division to the nearest ten-thousandth, a tie to even.
std::int64_t divideEven(std::int64_t p, std::int64_t d)
{
    std::int64_t q = p / d;
    const std::int64_t r = p % d;
    // The remainder is smaller than the divisor, and DivNum is an int, so doubling it cannot
    // overflow here. 25 / 10 is a tie and stays at the even 2, while 35 / 10 moves from 3 to 4.
    const std::int64_t twice = 2 * (r < 0 ? -r : r);
    const std::int64_t ad = d < 0 ? -d : d;
    const int sign = ((p < 0) != (d < 0)) ? -1 : 1;
    if (twice > ad || (twice == ad && (q % 2) != 0))
        q += sign;
    return q;
}

} // namespace

double kwRoundTo(double Value, int Decimals, int RoundTo)
{
    return roundToImpl<double>(Value, Decimals, RoundTo, 5.481726184209375e-16);
}

long double kwRoundToExt(long double Value, int Decimals, int RoundTo)
{
    return roundToImpl<long double>(Value, Decimals, RoundTo, 2.676624113359375e-19L);
}

kw::Currency GetRoundingMoney(kw::Currency Cena, int RoundingType, bool GetRoundingMoneyUp,
                              bool /*TrimValue*/, int DivNum)
{
    // Rounds the price of one part and multiplies it back, so the total stays divisible into
    // rounded parts. 100.00 with DivNum 3 and mode 2 gives 333333 units per part, 333 steps of
    // 1000, and 333000 * 3 = 99.90 roubles; with GetRoundingMoneyUp it is 334 steps and 100.20.
    std::int64_t price = Cena.raw();
    if (DivNum > 1)
        price = divideEven(price, DivNum);
    // Even without rounding, the division leaves its mark: 100.00 with DivNum 3 comes back as
    // 99.9999.
    if (RoundingType == 0)
        return kw::Currency::fromRaw(checkedCurrency(__int128(price) * (DivNum > 1 ? DivNum : 1)));
    // The band is chosen by the price after division by DivNum, not by the total.
    const int mode = bandMode(RoundingType, price);
    // Steps of the listed modes in ten-thousandths.
    static const std::int64_t kStepUnits[] = {0, 500, 1000, 5000, 10000, 50000, 100000, 500000, 1000000};
    long double stepUnits = 0;
    std::int64_t wholeStep = 0;
    if (mode >= 1 && mode <= 8) {
        wholeStep = kStepUnits[mode];
    } else {
        stepUnits = stepOfMode(mode) * kUnit;
        // A step that is a whole number of units goes through exact integer arithmetic; otherwise
        // wholeStep stays 0 and the long double branch below is used.
        if (stepUnits >= 1 && stepUnits < 9e18L && std::nearbyint(stepUnits) == stepUnits)
            wholeStep = static_cast<std::int64_t>(stepUnits);
    }
    __int128 result;
    if (wholeStep > 0) {
        result = __int128(wholeStep) * wholeSteps(price, wholeStep, GetRoundingMoneyUp);
    } else {
        // Steps that are not whole ten-thousandths (modes outside the list).
        const long double exact = static_cast<long double>(price) / stepUnits;
        const long double a = std::fabs(exact);
        const long double tol = a * 5.481726184209375e-16L;
        long double whole = std::floor(a);
        const long double frac = a - whole;
        // Adds a step when the quotient is within tolerance of the next whole number, or when
        // rounding up and the fraction is more than representation error.
        if (1 - frac <= tol || (frac > tol && GetRoundingMoneyUp))
            whole += 1;
        const long double units = std::nearbyint((exact < 0 ? -whole : whole) * stepUnits);
        // The range is tested before the cast because converting an out-of-range floating value to
        // an integer is undefined; NaN fails the test as well.
        if (!(std::fabs(units) < 9.2e18L))
            throw EkwMathError(kFloatError);
        result = static_cast<std::int64_t>(units);
    }
    if (DivNum > 1)
        result *= DivNum;
    return kw::Currency::fromRaw(checkedCurrency(result));
}

double GetRoundingMoneyFloat(double Cena, int RoundingType, bool GetRoundingMoneyUp,
                             bool TrimValue, int DivNum)
{
    const double units = std::nearbyint(Cena * kUnit);
    // NaN, infinities and amounts beyond the currency range are stopped here, before the cast to
    // 64 bits.
    if (!(std::fabs(units) < 9.2e18))
        throw EkwMathError(kFloatError);
    const kw::Currency r = GetRoundingMoney(kw::Currency::fromRaw(static_cast<std::int64_t>(units)),
                                            RoundingType, GetRoundingMoneyUp, TrimValue, DivNum);
    return r.toDouble();
}

void GetRoundingMoneyVariants(QStringList &Items)
{
    // The position of a caption is its RoundingType, so the order must match kStepUnits and
    // bandMode. Since the captions are appended, index and mode agree only if Items was empty.
    static const char *const captions[] = {
        "Без округления",
        "5к",
        "10к",
        "50к",
        "1р",
        "5р",
        "10р",
        "50р",
        "100 руб.",
        "<50р-10к, <100р-50к, иначе-1р",
        "<10р-5к,<50р-10к,<100р-50к,ин.-1р",
        "<10р-10к, <30р-50к, иначе-1р",
        "<50р-50к, иначе-1р",
        "<50р-10к, <500р-50к, иначе-1р",
    };
    Items.reserve(Items.size() + 14);
    for (const char *c : captions)
        Items.append(QString::fromUtf8(c));
}

int Coalesce_Integer(std::initializer_list<int> Values)
{
    for (int v : Values)
        if (v != 0)
            return v;
    // Reached for an empty list as well as for one of zeros.
    return 0;
}

std::int64_t Coalesce_Int64(std::initializer_list<std::int64_t> Values)
{
    for (std::int64_t v : Values)
        if (v != 0)
            return v;
    return 0;
}

double Coalesce_Float(std::initializer_list<double> Values)
{
    for (double v : Values)
        if (v != 0)
            return v;
    return 0;
}

int Coalesce2_Integer(int Value1, int Value2)
{
    return Value1 != 0 ? Value1 : Value2;
}

std::int64_t Coalesce2_Int64(std::int64_t Value1, std::int64_t Value2)
{
    return Value1 != 0 ? Value1 : Value2;
}

// Returns the first match when there are duplicates, and -1 when nothing matches or Count is zero
// or less, in which case Items is not read.
int IndexOfInt64(const std::int64_t *Items, int Count, std::int64_t Value)
{
    for (int i = 0; i < Count; ++i)
        if (Items[i] == Value)
            return i;
    return -1;
}
