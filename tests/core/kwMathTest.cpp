/*
 * Checks decimal rounding, money rounding by mode, the caption list of those modes and the small
 * first-non-zero and index helpers. Money results are compared as raw integers of 1/10000 rouble,
 * so no tolerance hides a wrong last digit, while most floating results are compared with
 * EXPECT_DOUBLE_EQ. The modes whose step depends on the price are checked twice: with literal
 * prices in a table, and around each threshold against an expected value computed in whole
 * kopecks.
 */
#include "core/kwMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// A product such as 12.34 * 10000 may land just beside the whole number, so it is rounded; a plain
// cast could lose one raw unit.
kw::Currency cur(double roubles)
{
    return kw::Currency::fromRaw(std::llround(roubles * 10000));
}

} // namespace

TEST(kwRoundTo, KindsOnTiesAndNonTies)
{
    // The sign of decimals follows the power of ten: -2 rounds to hundredths and 2 to hundreds, so
    // 1250 gives 1200 with rpNearest. rpUp and rpDown differ from rpNearest on ties alone: rpUp
    // sends 2.5 to 3 but 2.4 to 2, and rpDown still sends 2.6 to 3. rpTruncate drops the fraction.
    struct Case {
        double value;
        int decimals;
        int kind;
        double expected;
    };
    // Values are judged by the decimal number they stand for, not by their exact binary value. 0.3
    // / 0.1 is stored slightly below 3 and still truncates to 3, and 2.665 is treated as a tie,
    // which goes to the even 2.66.
    const Case cases[] = {
        {2.5, 0, rpNearest, 2},   {2.5, 0, rpDefault, 2},  {2.5, 0, rpUp, 3},
        {2.5, 0, rpDown, 2},      {2.5, 0, rpTruncate, 2}, {-2.5, 0, rpNearest, -2},
        {-2.5, 0, rpUp, -3},      {-2.5, 0, rpDown, -2},   {-2.5, 0, rpTruncate, -2},
        {3.5, 0, rpNearest, 4},   {3.5, 0, rpDown, 3},     {2.6, 0, rpDown, 3},
        {2.4, 0, rpUp, 2},        {2.9, 0, rpTruncate, 2}, {-2.9, 0, rpTruncate, -2},
        {2.5, 0, 7, 2},           // unknown kind works as nearest
        {2.675, -2, rpUp, 2.68},  // stored just below 2.675
        {2.675, -2, rpNearest, 2.68},
        {2.665, -2, rpNearest, 2.66},
        {2.665, -2, rpDown, 2.66},
        {0.3 / 0.1, 0, rpTruncate, 3},
        {1.005, -2, rpUp, 1.01},
        {12.345, -2, rpDefault, 12.34},
        {12.355, -2, rpDefault, 12.36},
        {1234.5678, -4, rpDefault, 1234.5678},
        {1250, 2, rpNearest, 1200},
        {1350, 2, rpNearest, 1400},
        {1250, 2, rpUp, 1300},
        {0.1 + 0.2, -1, rpTruncate, 0.3},
        {0, -2, rpUp, 0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(kwRoundTo(c.value, c.decimals, c.kind), c.expected)
            << c.value << " dec " << c.decimals << " kind " << c.kind;
}

TEST(kwRoundTo, NonFiniteComeBackAndHugeValuesFail)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (int kind : {rpDown, rpNearest, rpUp, rpTruncate, rpDefault}) {
        EXPECT_TRUE(std::isnan(kwRoundTo(std::nan(""), -2, kind)));
        EXPECT_EQ(kwRoundTo(inf, -2, kind), inf);
        EXPECT_EQ(kwRoundTo(-inf, 0, kind), -inf);
    }
    // With four decimals 1e17 would be 1e21 units, more than a 64-bit integer holds, and the call
    // throws. With no decimals the same value fits and comes back unchanged.
    EXPECT_THROW(kwRoundTo(1e17, -4), EkwMathError);
    EXPECT_DOUBLE_EQ(kwRoundTo(1e17, 0), 1e17);
}

TEST(kwRoundTo, ExtendedPrecision)
{
    // These comparisons are exact, so the result has to be the very long double that the literal
    // gives. Without a kind the tie goes to even: 2.5 gives 2.
    EXPECT_EQ(kwRoundToExt(2.5L, 0, rpUp), 3.0L);
    EXPECT_EQ(kwRoundToExt(2.5L, 0), 2.0L);
    EXPECT_EQ(kwRoundToExt(0.3L / 0.1L, 0, rpTruncate), 3.0L);
    EXPECT_EQ(kwRoundToExt(-1.25L, -1, rpUp), -1.3L);
}

TEST(GetRoundingMoney, ModesAndBandThresholds)
{
    // Modes 1 to 8 use the fixed steps 0.05, 0.10, 0.50, 1, 5, 10, 50 and 100 roubles, and mode 0
    // leaves the price alone. A price already on a step stays there even with up set. For negative
    // prices up means away from zero: -12.34 in mode 2 becomes -12.40.
    struct Case {
        double price;
        int mode;
        bool up;
        // With more than one part the price is divided first, and the step is chosen by the price
        // of a part. 100.00 in mode 9 with 3 parts gives 33.3333, which falls in the 0.10 band,
        // becomes 33.30 and returns as 99.90. Values 0 and 1 mean no division.
        int divNum;
        double expected;
    };
    const Case cases[] = {
        {12.34, 0, false, 0, 12.34},  {12.34, 0, true, 0, 12.34},
        {12.34, 1, false, 0, 12.30},  {12.34, 1, true, 0, 12.35},
        {0.30, 1, false, 0, 0.30},    {0.30, 1, true, 0, 0.30},
        {12.34, 2, false, 0, 12.30},  {12.34, 2, true, 0, 12.40},
        {12.34, 3, false, 0, 12.00},  {12.34, 3, true, 0, 12.50},
        {12.00, 4, false, 0, 12.00},  {12.00, 4, true, 0, 12.00},
        {12.01, 4, true, 0, 13.00},   {17.99, 5, false, 0, 15.00},
        {17.99, 6, true, 0, 20.00},   {149.99, 7, false, 0, 100.00},
        {99.99, 8, false, 0, 0.00},   {99.99, 8, true, 0, 100.00},
        {-12.34, 2, false, 0, -12.30}, {-12.34, 2, true, 0, -12.40},
        // mode 9: <50 step 0.10, <100 step 0.50, else 1
        {49.99, 9, false, 0, 49.90},  {50.00, 9, false, 0, 50.00},
        {50.01, 9, false, 0, 50.00},  {50.49, 9, false, 0, 50.00},
        {50.01, 9, true, 0, 50.50},   {99.99, 9, false, 0, 99.50},
        {100.00, 9, false, 0, 100.00}, {100.01, 9, false, 0, 100.00},
        {100.01, 9, true, 0, 101.00},
        // mode 10: <10 step 0.05, <50 0.10, <100 0.50, else 1
        {9.99, 10, false, 0, 9.95},   {10.00, 10, false, 0, 10.00},
        {10.01, 10, true, 0, 10.10},  {49.99, 10, false, 0, 49.90},
        {50.01, 10, true, 0, 50.50},  {99.99, 10, false, 0, 99.50},
        {100.01, 10, true, 0, 101.00},
        // mode 11: <10 step 0.10, <30 0.50, else 1
        {9.99, 11, false, 0, 9.90},   {10.01, 11, true, 0, 10.50},
        {29.99, 11, false, 0, 29.50}, {30.01, 11, true, 0, 31.00},
        // mode 12: <50 step 0.50, else 1
        {49.99, 12, false, 0, 49.50}, {50.01, 12, true, 0, 51.00},
        // mode 13: <50 step 0.10, <500 0.50, else 1
        {49.99, 13, false, 0, 49.90}, {50.01, 13, true, 0, 50.50},
        {499.99, 13, false, 0, 499.50}, {500.00, 13, false, 0, 500.00},
        {500.01, 13, true, 0, 501.00},
        // DivNum: the price of one part, rounded, times the parts
        {10.00, 4, false, 3, 9.00},   {10.00, 4, true, 3, 12.00},
        {10.00, 0, false, 3, 9.9999}, {10.00, 2, false, 1, 10.00},
        {10.00, 9, false, 4, 10.00},  {100.00, 9, false, 3, 99.90},
        // an unlisted mode continues the series of steps: 14 -> 100000
        {250000.00, 14, false, 0, 200000.00},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetRoundingMoney(cur(c.price), c.mode, c.up, false, c.divNum).raw(), cur(c.expected).raw())
            << c.price << " mode " << c.mode << " up " << c.up << " div " << c.divNum;
}

// Mode 0 adds no step of its own, so the result shows the division alone: raw 3 becomes 2 per part
// and 4 in total, raw 1 becomes 0.
TEST(GetRoundingMoney, DivisionTieGoesToEven)
{
    // 0.0003 / 2 = 0.00015 -> 0.0002; 0.0001 / 2 = 0.00005 -> 0.0000.
    EXPECT_EQ(GetRoundingMoney(kw::Currency::fromRaw(3), 0, false, false, 2).raw(), 4);
    EXPECT_EQ(GetRoundingMoney(kw::Currency::fromRaw(1), 0, false, false, 2).raw(), 0);
}

TEST(GetRoundingMoney, FloatFormAndOverflow)
{
    EXPECT_DOUBLE_EQ(GetRoundingMoneyFloat(49.99, 9), 49.9);
    // The next whole rouble above this price lies beyond the 64-bit maximum, so rounding up has to
    // throw instead of wrapping around.
    EXPECT_THROW(GetRoundingMoney(kw::Currency::fromRaw(std::numeric_limits<std::int64_t>::max() - 5), 4, true),
                 EkwMathError);
}

TEST(GetRoundingMoneyVariants, AppendsFourteenCaptions)
{
    // The two existing items must survive, which puts the caption of mode m at index m + 2: index
    // 10 belongs to mode 8 and index 15 to mode 13.
    QStringList items{QStringLiteral("a"), QStringLiteral("b")};
    GetRoundingMoneyVariants(items);
    ASSERT_EQ(items.size(), 16);
    EXPECT_EQ(items[0], QStringLiteral("a"));
    EXPECT_EQ(items[2], QStringLiteral("Без округления"));
    EXPECT_EQ(items[10], QStringLiteral("100 руб."));
    EXPECT_EQ(items[15], QStringLiteral("<50р-10к, <500р-50к, иначе-1р"));
}

TEST(Coalesce, FirstNonZero)
{
    EXPECT_EQ(Coalesce_Integer({0, 0, 7, 3}), 7);
    EXPECT_EQ(Coalesce_Integer({0, 0}), 0);
    EXPECT_EQ(Coalesce_Int64({0, -5}), -5);
    // Negative zero counts as zero too, so the search goes on to 0.5.
    EXPECT_DOUBLE_EQ(Coalesce_Float({0.0, -0.0, 0.5}), 0.5);
    EXPECT_EQ(Coalesce2_Integer(0, 4), 4);
    EXPECT_EQ(Coalesce2_Int64(3, 4), 3);
    const std::vector<std::int64_t> ids{5, 8, 8};
    // With duplicates the first position is returned; a missing value gives -1.
    EXPECT_EQ(IndexOfInt64(ids, 8), 1);
    EXPECT_EQ(IndexOfInt64(ids, 9), -1);
    EXPECT_EQ(IndexOfInt64(std::vector<std::int64_t>{}, 9), -1);
}

TEST(GetRoundingMoney, EveryBandThresholdPlusMinusOneKopeck)
{
    // Each band mode: its thresholds in roubles and the step (in kopecks) below each
    // threshold; the last step applies from the last threshold on.
    struct Band {
        int mode;
        std::vector<int> thresholds;
        std::vector<int> steps;
    };
    const Band bands[] = {
        {9, {50, 100}, {10, 50, 100}},
        {10, {10, 50, 100}, {5, 10, 50, 100}},
        {11, {10, 30}, {10, 50, 100}},
        {12, {50}, {50, 100}},
        {13, {50, 500}, {10, 50, 100}},
    };
    for (const Band &b : bands)
        for (int t : b.thresholds)
            for (int delta : {-1, 0, 1})
                for (bool up : {false, true})
                    for (int divNum : {0, 1, 2, 3}) {
                        // With DivNum the price is of DivNum parts; each part is priced
                        // by its own band and the result is DivNum parts again.
                        const int parts = divNum > 1 ? divNum : 1;
                        const std::int64_t kop = std::int64_t(t) * 100 + delta;
                        // A threshold belongs to the band above it. In mode 9, 4999 kopecks stay
                        // in band 0 with step 10, while 5000 already take band 1 with step 50.
                        size_t band = 0;
                        while (band < b.thresholds.size() && kop >= std::int64_t(b.thresholds[band]) * 100)
                            ++band;
                        const std::int64_t step = b.steps[band];
                        // Integer division rounds down, and up adds one step only when there is a
                        // remainder. 5001 kopecks with step 50 give 100 steps, or 101 when
                        // rounding up, that is 50.50 roubles.
                        std::int64_t q = kop / step;
                        if (up && kop % step != 0)
                            ++q;
                        // One kopeck is 100 raw units. Multiplying by the number of parts makes
                        // the later division exact, so no division rounding mixes with the step
                        // rounding.
                        const auto got =
                            GetRoundingMoney(kw::Currency::fromRaw(kop * 100 * parts), b.mode, up, false, divNum);
                        EXPECT_EQ(got.raw(), q * step * 100 * parts)
                            << "mode " << b.mode << " price " << kop << " kop, up " << up << " div " << divNum;
                    }
}
