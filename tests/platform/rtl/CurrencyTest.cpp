/*
 * Checks that Currency keeps an amount as a qint64 count of ten-thousandths. Conversion from
 * double must round ties to even and report NaN or values too large to hold, and sums of decimal
 * fractions must stay exact.
 */
#include "platform/rtl/Currency.h"

#include "platform/rtl/Exception.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using kw::Currency;

TEST(CurrencyTest, StoresTenThousandthsAndRoundsTiesToEven)
{
    // 0.03125 is 312.5 ten-thousandths and goes down to the even 312; 0.09375 is 937.5 and goes up
    // to 938.
    struct Case
    {
        double in;
        qint64 raw;
    } cases[] = {
        {0, 0}, {1.5, 15000}, {-2.25, -22500}, {0.03125, 312}, {0.09375, 938}, {-0.03125, -312},        {1234.56789, 12345679}, {0.1 + 0.2, 3000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Currency::fromDouble(c.in).raw(), c.raw) << c.in;
    Currency c;
    EXPECT_FALSE(Currency::tryFromDouble(1e20, c));
    EXPECT_FALSE(Currency::tryFromDouble(std::numeric_limits<double>::quiet_NaN(), c));
    EXPECT_THROW(Currency::fromDouble(-1e19), kw::EConvertError);
}

TEST(CurrencyTest, ArithmeticIsExact)
{
    Currency sum;
    for (int i = 0; i < 1000; ++i)
        sum += Currency::fromDouble(0.1);
    EXPECT_EQ(sum, Currency(100));
    EXPECT_EQ((Currency(3) - Currency::fromRaw(5)).raw(), 29995);
    EXPECT_LT(-Currency(1), Currency());
    EXPECT_EQ((Currency::fromDouble(1.25) * 4).toDouble(), 5.0);
}
