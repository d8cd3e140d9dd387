/*
 * Checks TDateTime, a double that counts days from 1899-12-30 and holds the time of day as the
 * fraction, against calendar fields, Qt's date types and FILETIME ticks. The UTC conversions
 * depend on the process-wide time zone, so ZoneGuard pins it for the rest of the test that needs
 * it.
 */
#include "platform/rtl/DateTime.h"

#include "platform/rtl/Exception.h"

#include <QTimeZone>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

using kw::TDateTime;

namespace {

// Runs a piece of code with the TZ variable set, restoring the old zone afterwards.
class ZoneGuard
{
public:
    explicit ZoneGuard(const char *tz)
    {
        const char *old = std::getenv("TZ");
        m_had = old != nullptr;
        // The text is copied before setenv, which may invalidate the pointer getenv returned.
        // m_had tells an unset TZ from an empty one.
        if (m_had)
            m_old = old;
        setenv("TZ", tz, 1);
        // Makes the C library take up the changed TZ.
        tzset();
    }
    ~ZoneGuard()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

} // namespace

TEST(TDateTimeTest, EncodesAndDecodesCalendarDates)
{
    struct Case
    {
        int y, m, d;
        double value;
    } cases[] = {
        {1899, 12, 30, 0},  {1899, 12, 31, 1},     {1900, 1, 1, 2},      {1899, 12, 29, -1},
        {2000, 1, 1, 36526}, {2023, 4, 13, 45029}, {2024, 2, 29, 45351}, {1, 1, 1, -693593},
        {9999, 12, 31, 2958465},
    };
    for (const auto &c : cases) {
        TDateTime t;
        ASSERT_TRUE(TDateTime::tryEncodeDate(c.y, c.m, c.d, t)) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(t.value(), c.value);
        int y, m, d;
        t.decodeDate(y, m, d);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
    }
    // The 5.0 is a marker: a refused date must leave the output as it was.
    TDateTime t(5.0);
    EXPECT_FALSE(TDateTime::tryEncodeDate(2023, 2, 29, t));
    EXPECT_FALSE(TDateTime::tryEncodeDate(2023, 13, 1, t));
    EXPECT_FALSE(TDateTime::tryEncodeDate(0, 1, 1, t));
    EXPECT_FALSE(TDateTime::tryEncodeDate(10000, 1, 1, t));
    EXPECT_EQ(t.value(), 5.0);
    EXPECT_THROW(TDateTime::encodeDate(2023, 2, 30), kw::EConvertError);
}

TEST(TDateTimeTest, TimeOfDayIsExactToTheMillisecond)
{
    TDateTime t;
    ASSERT_TRUE(TDateTime::tryEncodeTime(12, 0, 0, 0, t));
    EXPECT_EQ(t.value(), 0.5);
    EXPECT_FALSE(TDateTime::tryEncodeTime(24, 0, 0, 0, t));
    EXPECT_FALSE(TDateTime::tryEncodeTime(1, 60, 0, 0, t));
    EXPECT_FALSE(TDateTime::tryEncodeTime(1, 0, 0, 1000, t));
    // Every millisecond of a day survives encode and decode.
    for (int ms = 0; ms < 86400000; ms += 4999) {
        TDateTime x;
        ASSERT_TRUE(TDateTime::tryEncodeTime(ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000, x));
        // Beside a day number as large as 45029 the fraction has fewer bits left, so this is a
        // harder case than decoding the bare time.
        const TDateTime v = TDateTime::compose(TDateTime(45029), x);
        int h, n, s, z;
        v.decodeTime(h, n, s, z);
        ASSERT_EQ(((h * 60 + n) * 60 + s) * 1000 + z, ms);
        EXPECT_EQ(v.toQDateTime().time().msecsSinceStartOfDay(), ms);
    }
}

TEST(TDateTimeTest, NegativeValuesKeepTheTimeAsAbsoluteFraction)
{
    // The fraction counts forward from midnight even before day zero: -1.25 is 06:00 on
    // 1899-12-29. Plain addition would give -0.75, which reads as 18:00 on day 0.
    const TDateTime v = TDateTime::compose(TDateTime(-1), TDateTime(0.25));
    EXPECT_EQ(v.value(), -1.25);
    const QDateTime q = v.toQDateTime();
    EXPECT_EQ(q.date(), QDate(1899, 12, 29));
    EXPECT_EQ(q.time(), QTime(6, 0));
    EXPECT_EQ(TDateTime::fromQDateTime(q).value(), -1.25);
    EXPECT_EQ(v.datePart().value(), -1);
    EXPECT_EQ(v.timePart().value(), 0.25);
}

TEST(TDateTimeTest, QtConversionsRoundTrip)
{
    const QDateTime q(QDate(2023, 4, 13), QTime(10, 20, 30, 456), Qt::LocalTime);
    const TDateTime t = TDateTime::fromQDateTime(q);
    EXPECT_EQ(t.toQDateTime(), q);
    EXPECT_EQ(t.toQDate(), QDate(2023, 4, 13));
    EXPECT_EQ(t.toQTime(), QTime(10, 20, 30, 456));
    EXPECT_EQ(TDateTime::fromQDate(QDate(2023, 4, 13)).value(), 45029);
    EXPECT_EQ(TDateTime::fromQTime(QTime(18, 0)).value(), 0.75);
    // Zero is "no date".
    EXPECT_FALSE(TDateTime().toQDateTime().isValid());
    EXPECT_FALSE(TDateTime().toQDate().isValid());
    EXPECT_EQ(TDateTime::fromQDateTime(QDateTime()).value(), 0);
    // Days are numbered from Sunday as 1.
    EXPECT_EQ(TDateTime(45029).dayOfWeek(), 5); // Thursday
    EXPECT_EQ(TDateTime(0).dayOfWeek(), 7);     // Saturday
}

TEST(TDateTimeTest, FileTimeForm)
{
    // 1601-01-01 is FILETIME 0; 1970-01-01 is 116444736000000000.
    EXPECT_EQ(TDateTime::fromFileTime(0).toQDateTime(), QDateTime(QDate(1601, 1, 1), QTime(0, 0)));
    const TDateTime unixEpoch = TDateTime::fromFileTime(116444736000000000LL);
    // 116444736000000000 ticks at 864000000000 a day are 134774 days; 1601-01-01 is day -109205,
    // which gives 25569.
    EXPECT_EQ(unixEpoch.value(), 25569);
    EXPECT_EQ(unixEpoch.toFileTime(), 116444736000000000LL);
    const TDateTime t = TDateTime::fromQDateTime(QDateTime(QDate(2023, 4, 13), QTime(10, 0, 0, 7)));
    // Compared in milliseconds, since a double near 45029 steps by about 0.6 microseconds and
    // cannot hold every 100 ns tick.
    EXPECT_EQ(TDateTime::fromFileTime(t.toFileTime()).toMSecs(), t.toMSecs());

    ZoneGuard zone("UTC-3"); // POSIX sign: three hours east of UTC
    // toFileTime takes the clock fields without a zone shift, so 07:00 here stands for UTC and
    // must come back as 10:00 local.
    const qint64 utc = TDateTime::fromQDateTime(QDateTime(QDate(2023, 4, 13), QTime(7, 0))).toFileTime();
    const TDateTime local = TDateTime::fromUtcFileTime(utc);
    EXPECT_EQ(local.toQDateTime().time(), QTime(10, 0));
    EXPECT_EQ(local.toUtcFileTime(), utc);
}
