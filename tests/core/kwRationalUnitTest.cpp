/*
 * Checks how a floating number or a text becomes a numerator and a denominator. The outputs start
 * at -99, so a conversion that leaves one of them unset is noticed.
 */
#include "core/kwRationalUnit.h"

#include "platform/rtl/Exception.h"

#include <gtest/gtest.h>

TEST(Rational, FromFloat)
{
    // Fractions are not reduced: 1.25 gives 125/100. The scale counts decimals as a negative power
    // of ten, so 0.125 with -2 is rounded to 0.12, the even neighbour, and gives 12/100.
    struct Case {
        double value;
        int scale;
        std::int64_t num;
        std::int32_t den;
    };
    const Case cases[] = {
        {1.25, -10, 125, 100}, {-1.25, -10, -125, 100}, {0.5, -10, 5, 10},   {3, -10, 3, 1},
        {-3, -10, -3, 1},      {0, -10, 0, 1},          {-0.5, 2, -5, 10},   {0.125, -2, 12, 100},
        {2.999, -2, 30, 10}, {0.1, -9, 1, 10},        {1.05, -9, 105, 100}, {123.456, -9, 123456, 1000},
    };
    for (const Case &c : cases) {
        std::int64_t n = -99;
        std::int32_t d = -99;
        ParseFloatToRational(c.value, c.scale, rpDefault, n, d);
        EXPECT_EQ(n, c.num) << c.value;
        EXPECT_EQ(d, c.den) << c.value;
    }
    std::int64_t n = 0;
    std::int32_t d = 0;
    ParseFloatToRational(0.5, n, d);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(d, 10);
    // Ten decimals need a denominator beyond 32 bits.
    EXPECT_THROW(ParseFloatToRational(0.1234567891, -10, rpDefault, n, d), kw::EConvertError);
    EXPECT_THROW(ParseFloatToRational(1e300, -2, rpDefault, n, d), kw::EConvertError);
}

TEST(Rational, FromString)
{
    // 0/0 stands for a text without a usable number. In a mixed number the sign covers both parts:
    // -1 1/2 gives -3/2, and even -0 1/2 keeps its minus.
    struct Case {
        const char *text;
        std::int64_t num;
        std::int32_t den;
    };
    // The last row is the largest whole part that fits: 4611686018427387903 * 2 + 1 is exactly the
    // 64-bit maximum, and one more gives 0/0.
    const Case cases[] = {
        {"1 1/2", 3, 2},    {"1+1/2", 3, 2},    {"-1 1/2", -3, 2},  {"3/4", 3, 4},
        {"1,5", 15, 10},    {"1 5", 0, 0},      {"2/0", 2, 0},      {"", 0, 0},
        {"  \t ", 0, 0},    {"3:4", 3, 4},      {"1,1/2", 3, 2},    {"3 /4", 3, 4},
        {"2 1/0", 3, 0},    {"x/y", 0, 0},      {"+3/4", 3, 4},     {"1\t1/2", 3, 2},
        {"-0 1/2", -1, 2},  {"0 1/2", 1, 2},    {"abc", 0, 1},      {"2,25", 225, 100},
        {"1e30", 0, 0},
        // A fraction sign at the very start: no number, and nothing read before the text.
        {"/ 5", 0, 0},      {": 1 2", 0, 0},    {"/+1", 0, 0},      {"/", 0, 0},
        {":", 0, 0},        {"/5", 0, 5},       {" /5", 0, 5},      {"+/1", 0, 1},
        {"1 /", 1, 0},      {"1 1/", 2, 0},
        // Parts whose result leaves the 64-bit numerator: no number.
        {"9223372036854775807 1/2", 0, 0},  {"-9223372036854775808 1/2", 0, 0},
        {"4611686018427387904 1/2", 0, 0},  {"4611686018427387903 1/2", 9223372036854775807LL, 2},
    };
    for (const Case &c : cases) {
        std::int64_t n = -99;
        std::int32_t d = -99;
        ParseStringToRational(QString::fromUtf8(c.text), n, d);
        EXPECT_EQ(n, c.num) << c.text;
        EXPECT_EQ(d, c.den) << c.text;
    }
}
