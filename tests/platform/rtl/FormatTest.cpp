/*
 * Pins down the text that numbers, currency amounts, dates and times are turned into, and what
 * such text is read back as. Most tests walk a table of cases with EXPECT checks, so one bad row
 * prints its input and the rest still run. Separators and date order come from a FormatSettings
 * passed to most calls, and several tests alter one field of it to show what that field governs.
 * Some parsing tests preload the output with a sentinel to see that a refused text leaves it
 * alone. The last test feeds random patterns and asks only that nothing is thrown.
 */
#include "platform/rtl/Format.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

using namespace kw;

namespace {

// Only the two number separators are replaced; the rest stays Russian, which is why the currency
// rows further down still end in " р.".
FormatSettings dotSettings()
{
    FormatSettings fs = FormatSettings::russian();
    fs.decimalSeparator = u'.';
    fs.thousandSeparator = u',';
    return fs;
}

} // namespace

// Integers are written in plain decimal whatever the locale, the shared texts of small
// numbers and the built ones alike, to both ends of the 64-bit range.
TEST(FormatIntTest, DecimalTextOfEveryRange)
{
    struct Case
    {
        qint64 value;
        const char *text;
    };
    // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an int,
    // so the literal would have a wider type before the minus is applied. The lowest 64-bit value
    // has no positive counterpart, so a conversion that simply negates first would overflow on it.
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {255, "255"},
        {256, "256"},
        {-1, "-1"},
        {-255, "-255"},
        {1000000, "1000000"},
        {2147483647, "2147483647"},
        {-2147483647 - 1, "-2147483648"},
        {std::numeric_limits<qint64>::max(), "9223372036854775807"},
        {std::numeric_limits<qint64>::min(), "-9223372036854775808"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(intToStr(c.value).toStdString(), c.text) << c.value;
    // a shared text changed by its holder stays as it was for everybody else
    QString mine = intToStr(5);
    // QString is copy-on-write, so this append must detach from any buffer shared with other
    // holders before it writes.
    mine += QLatin1Char('x');
    EXPECT_EQ(intToStr(5), QStringLiteral("5"));
}

// Sections are split by semicolons into positive, negative and zero. With -3.25 the second section
// of "0.0;(0.0);'ноль'" is taken, the minus is left to the pattern, and the value rounds to (3.3).
// An empty second section falls back to the first and the minus returns, so -1 gives -1.0.
TEST(FormatFloatTest, PatternsAndSections)
{
    const FormatSettings fs = dotSettings();
    // A 0 placeholder prints a digit in any case and # only a needed one: 7 under "000" is 007,
    // while 0.5 under "#.##" is .5. In scientific form the placeholders before the point set how
    // many digits stand there, so 12345 under "00.00E+00" is 12.35E+03. E+ writes the sign of a
    // positive exponent and E- leaves it out.
    struct Case
    {
        const char16_t *pattern;
        // A negative value that rounds to zero loses its minus, as -0.001 does under "0.00". A
        // percent sign is copied without scaling, so 12 under "0%" is 12% and not 1200%.
        double value;
        const char16_t *expected;
    } cases[] = {
        {u"0.00", 1.005, u"1.00"}, // 1.005 is 1.00499999... in binary
        {u"0.00", 0.125, u"0.13"}, // ties go away from zero
        {u"0.00", -0.125, u"-0.13"},
        {u"#,##0.00", 1234567.891, u"1,234,567.89"},
        {u"#,##0", -1234, u"-1,234"},
        {u"#.##", 5, u"5"},
        {u"#.##", 0.5, u".5"},
        {u"0.###", 2.5, u"2.5"},
        {u"000", 7, u"007"},
        {u"0", 1234.5, u"1235"},
        {u"0.0;(0.0);'ноль'", -3.25, u"(3.3)"},
        {u"0.0;(0.0);'ноль'", 0, u"ноль"},
        {u"0.0;;'ноль'", -1, u"-1.0"},
        {u"0.00 'руб'", 12.3, u"12.30 руб"},
        {u"\"№\"0", 5, u"№5"},
        {u"0.00E+00", 12345, u"1.23E+04"},
        {u"00.00E+00", 12345, u"12.35E+03"},
        {u"0.0E-0", 0.00012, u"1.2E-4"},
        {u"0.0E-0", 12000, u"1.2E4"},
        // Zero in scientific form keeps one mantissa digit.
        {u"#.###E-0", 0, u"0E0"},
        {u"#.###E+00", 0, u"0E+00"},
        {u"#E-0", 0, u"0E0"},
        {u"0.###E-0", 0, u"0E0"},
        {u"#.###E-0", 1234, u"1.234E3"},
        {u"#.###E-0", 0.001, u"1E-3"},
        {u"#.###E-0", -0.5, u"-5E-1"},
        {u"0.00", -0.001, u"0.00"},
        {u"", 0.1, u"0.1"},
        {u",0.##", 1.5361, u"1.54"},
        {u"0%", 12, u"12%"},
    };
    // The value is printed along with the pattern because several rows share one pattern.
    for (const auto &c : cases)
        EXPECT_EQ(formatFloat(QStringView(c.pattern), c.value, fs), QStringView(c.expected))
            << QString::fromUtf16(c.pattern).toStdString() << " " << c.value;
    // Russian settings: decimal comma, no-break space groups.
    EXPECT_EQ(formatFloat(u"#,##0.00", 1234.5, FormatSettings::russian()), QStringLiteral("1\u00A0234,50"));
    // A null QChar as thousand separator turns grouping off: the comma in the pattern is still
    // accepted but adds nothing to the output.
    FormatSettings noGroups = fs;
    noGroups.thousandSeparator = QChar();
    EXPECT_EQ(formatFloat(u"#,##0.00", 1234.5, noGroups), QStringLiteral("1234.50"));
}

// General uses plain notation for 0.00001 but goes to scientific for 1.5e-7 and 1e20. Fixed does
// the same when the whole part has more digits than the precision: 1e16 has 17 against 15, so two
// decimals are not honoured and 1E16 comes out.
TEST(FormatFloatTest, FloatToStrFForms)
{
    const FormatSettings fs = dotSettings();
    struct Case
    {
        double value;
        FloatFormat format;
        // Precision is the number of significant digits. The meaning of digits depends on the
        // form: decimals for Fixed, Number and Currency, exponent digits for Exponent, where
        // 1234.5 with 4 and 2 gives 1.235E+03. Decimals past the precision are filled with zeros,
        // so 0.1 with 18 decimals shows no binary tail.
        int precision, digits;
        const char16_t *expected;
    } cases[] = {
        {0.1, FloatFormat::General, 15, 0, u"0.1"},
        {1.0 / 3, FloatFormat::General, 15, 0, u"0.333333333333333"},
        {100, FloatFormat::General, 15, 0, u"100"},
        {1e20, FloatFormat::General, 15, 0, u"1E20"},
        {1.5e-7, FloatFormat::General, 15, 0, u"1.5E-7"},
        {0.00001, FloatFormat::General, 15, 0, u"0.00001"},
        {-2, FloatFormat::General, 15, 0, u"-2"},
        {0, FloatFormat::General, 15, 0, u"0"},
        {1234.5, FloatFormat::Exponent, 4, 2, u"1.235E+03"},
        {0.1, FloatFormat::Fixed, 15, 18, u"0.100000000000000000"},
        {1234.5678, FloatFormat::Fixed, 15, 2, u"1234.57"},
        {1234.5678, FloatFormat::Number, 15, 2, u"1,234.57"},
        {1e16, FloatFormat::Fixed, 15, 2, u"1E16"},
        {-1234.5, FloatFormat::Currency, 15, 2, u"-1,234.50 р."},
        {1234.5, FloatFormat::Currency, 15, 0, u"1,235 р."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(floatToStrF(c.value, c.format, c.precision, c.digits, fs), QStringView(c.expected)) << c.value;
    // Non-finite values have no digits to lay out, so fixed words are expected for them.
    EXPECT_EQ(floatToStr(std::numeric_limits<double>::infinity()), QStringLiteral("INF"));
    EXPECT_EQ(floatToStr(std::nan("")), QStringLiteral("NAN"));
}

// Raw currency counts ten-thousandths: 12345 is 1.2345 and gives 1.23, while 12350 is 1.235, an
// exact tie that goes away from zero to 1.24. The largest raw value has 19 digits, more than a
// double can hold, so a detour through double would spoil the last decimals.
TEST(FormatFloatTest, CurrencyIsFormattedFromItsExactValue)
{
    const FormatSettings fs = dotSettings();
    EXPECT_EQ(currToStrF(Currency::fromRaw(12345), FloatFormat::Fixed, 2, fs), QStringLiteral("1.23"));
    EXPECT_EQ(currToStrF(Currency::fromRaw(12350), FloatFormat::Fixed, 2, fs), QStringLiteral("1.24"));
    EXPECT_EQ(currToStrF(Currency::fromRaw(-12350), FloatFormat::Fixed, 2, fs), QStringLiteral("-1.24"));
    EXPECT_EQ(currToStrF(Currency::fromRaw(std::numeric_limits<qint64>::max()), FloatFormat::Number, 4, fs),
              QStringLiteral("922,337,203,685,477.5807"));
    // This constructor takes whole units, unlike fromRaw, so the amount is a million and not a
    // hundred.
    EXPECT_EQ(currToStrF(Currency(1000000), FloatFormat::Currency, 2, FormatSettings::russian()),
              QStringLiteral("1\u00A0000\u00A0000,00 р."));
    // With no digit count given, trailing zeros are dropped: raw 15000 is 1.5000 and prints as
    // 1.5.
    EXPECT_EQ(currToStr(Currency::fromRaw(15000), fs), QStringLiteral("1.5"));
}

// Tokens ignore case, and m depends on what stands before it: minutes after an hour, months
// otherwise, so "hh:mm:ss dd.mm" uses both meanings. A full month name after a day takes the
// genitive, апреля, and alone the nominative, Апрель. An am/pm marker switches the hour to the
// 12-hour clock even though it comes later in the pattern, so the hour cannot be written without
// looking ahead.
TEST(FormatDateTimeTest, Tokens)
{
    const FormatSettings fs = FormatSettings::russian();
    // Day, month, minute, second and millisecond are all below ten, so padded and unpadded tokens
    // give different text, such as 007 for zzz and 7 for z.
    TDateTime d = TDateTime::compose(TDateTime::encodeDate(2023, 4, 3), TDateTime::encodeTime(14, 5, 9, 7));
    struct Case
    {
        const char16_t *pattern;
        const char16_t *expected;
    } cases[] = {
        {u"dd.mm.yyyy", u"03.04.2023"},
        {u"d/m/yy", u"3.4.23"},
        {u"hh:nn:ss.zzz", u"14:05:09.007"},
        {u"h:mm", u"14:05"},          // m after h is minutes
        {u"hh:mm:ss dd.mm", u"14:05:09 03.04"},
        {u"yyyy_mm_dd_hh_nn_ss_z", u"2023_04_03_14_05_09_7"},
        {u"ddd dddd", u"Пн понедельник"},
        {u"mmm mmmm", u"апр Апрель"},
        {u"d mmmm yyyy", u"3 апреля 2023"},
        {u"h:nn am/pm", u"2:05 pm"},
        {u"h:nn AM/PM", u"2:05 PM"},
        {u"h a/p", u"2 p"},
        {u"c", u"03.04.2023 14:05:09"},
        {u"ddddd", u"03.04.2023"},
        {u"dddddd", u"3 апреля 2023 г."},
        {u"t", u"14:05"},
        {u"'dd' \"mm\" dd", u"dd mm 03"},
        {u"YYYY-MM-DD", u"2023-04-03"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatDateTime(QStringView(c.pattern), d, fs), QStringView(c.expected))
            << QString::fromUtf16(c.pattern).toStdString();
    // A date with no time part makes "c" leave out the time, where the same pattern above printed
    // both.
    EXPECT_EQ(formatDateTime(u"c", TDateTime::encodeDate(2023, 4, 3), fs), QStringLiteral("03.04.2023"));
    // Half past midnight is hour 0, which the 12-hour clock shows as 12.
    EXPECT_EQ(formatDateTime(u"hh am/pm", TDateTime::encodeTime(0, 30, 0), fs), QStringLiteral("12 am"));
    // The slash in a pattern stands for the date separator of the settings. It came out as a point
    // in "d/m/yy" above and is a real slash only once the separator is one.
    FormatSettings slash = fs;
    slash.dateSeparator = u'/';
    EXPECT_EQ(formatDateTime(u"dd/mm/yyyy", d, slash), QStringLiteral("03/04/2023"));
}

// Blanks around a number are skipped but not inside it, and only the decimal separator of the
// settings counts, so "1.5" is refused here. A value too large for a double fails, while one too
// small reads as zero: compare 1e400 with 1e-400. Digits outside ASCII are refused.
TEST(ParseTest, Numbers)
{
    const FormatSettings fs = FormatSettings::russian();
    struct Case
    {
        const char16_t *text;
        bool ok;
        double value;
    } cases[] = {
        {u"1,5", true, 1.5},     {u"  -1,5  ", true, -1.5}, {u"+2", true, 2},     {u"1e-3", true, 0.001},
        {u"1,5E+2", true, 150},  {u",5", true, 0.5},        {u"5,", true, 5},     {u"1.5", false, 0},
        {u"", false, 0},         {u"-", false, 0},          {u"1e", false, 0},    {u"1 000", false, 0},
        {u"1e400", false, 0},    {u"1e-400", true, 0},      {u"0x10", false, 0},  {u"١", false, 0},
    };
    for (const auto &c : cases) {
        // No row expects -99, so a refused text that still wrote to v would show.
        double v = -99;
        EXPECT_EQ(tryStrToFloat(QStringView(c.text), v, fs), c.ok) << QString::fromUtf16(c.text).toStdString();
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        } else {
            EXPECT_EQ(v, -99);
        }
    }
    // Blanks may lead an integer but not trail it. Hexadecimal text, after $ or 0x, is taken as a
    // bit pattern of the full width, so $FFFFFFFF is -1, whereas decimal text must fit the signed
    // range and 2147483648 is refused.
    struct IntCase
    {
        const char16_t *text;
        bool ok;
        qint64 value;
    } ints[] = {
        {u"12", true, 12},         {u"  -12", true, -12},      {u"12 ", false, 0},
        {u"$FF", true, 255},       {u"0x1f", true, 31},         {u"-$10", true, -16},
        {u"2147483647", true, 2147483647}, {u"-2147483648", true, -2147483648LL},
        {u"2147483648", false, 0}, {u"$FFFFFFFF", true, -1},    {u"$100000000", false, 0},
        {u"", false, 0},           {u"+", false, 0},            {u"1.0", false, 0},
    };
    for (const auto &c : ints) {
        int v = -99;
        EXPECT_EQ(tryStrToInt(QStringView(c.text), v), c.ok) << QString::fromUtf16(c.text).toStdString();
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
    // The same rules at 64 bits: the lowest value is read although its magnitude has no positive
    // form, that magnitude without the minus is refused, and sixteen F digits give -1.
    qint64 big = 0;
    EXPECT_TRUE(tryStrToInt64(u"-9223372036854775808", big));
    EXPECT_EQ(big, std::numeric_limits<qint64>::min());
    EXPECT_FALSE(tryStrToInt64(u"9223372036854775808", big));
    EXPECT_TRUE(tryStrToInt64(u"$FFFFFFFFFFFFFFFF", big));
    EXPECT_EQ(big, -1);
}

// The short date format gives only the order of the parts; the separator comes from its own
// setting. So "yyyy/mm/dd" reads 2023.04.13, and 13/04/2023 is refused although its order is
// right. A date without separators or one that is not in the calendar, such as 30 February, is
// refused too.
TEST(ParseTest, DatesFollowTheShortDateOrder)
{
    FormatSettings fs = FormatSettings::russian();
    // Read from the clock because a text without a year, such as "13.04", is completed with the
    // current one.
    const int year = QDate::currentDate().year();
    struct Case
    {
        const char16_t *format;
        const char16_t *text;
        bool ok;
        QDate date;
    } cases[] = {
        {u"dd.mm.yyyy", u"13.04.2023", true, QDate(2023, 4, 13)},
        {u"dd.mm.yyyy", u" 1.4.2023 ", true, QDate(2023, 4, 1)},
        {u"dd.mm.yyyy", u"13.04", true, QDate(year, 4, 13)},
        {u"dd.mm.yyyy", u"2023.04.13", false, QDate()},
        {u"yyyy/mm/dd", u"2023.04.13", true, QDate(2023, 4, 13)},
        {u"mm/dd/yyyy", u"04.13.2023", true, QDate(2023, 4, 13)},
        {u"dd.mm.yyyy", u"30.02.2023", false, QDate()},
        {u"dd.mm.yyyy", u"13042023", false, QDate()},
        {u"dd.mm.yyyy", u"13.04.20231", false, QDate()},
        {u"dd.mm.yyyy", u"13/04/2023", false, QDate()},
        {u"dd.mm.yyyy", u"", false, QDate()},
    };
    for (const auto &c : cases) {
        fs.shortDateFormat = QString::fromUtf16(c.format);
        // No row stands for this value, so the else branch can tell that a refused text left d
        // untouched.
        TDateTime d(-5);
        EXPECT_EQ(tryStrToDate(QStringView(c.text), d, fs), c.ok) << QString::fromUtf16(c.text).toStdString();
        if (c.ok) {
            EXPECT_EQ(d.toQDate(), c.date) << QString::fromUtf16(c.text).toStdString();
        } else {
            EXPECT_EQ(d.value(), -5);
        }
    }
    // Two-digit years: within the window before the current year, else the next century.
    fs.shortDateFormat = QStringLiteral("dd.mm.yyyy");
    TDateTime d;
    // The last two digits of the current year must read back as the current year, as "01.01.23"
    // does in 2023.
    const int yy = year % 100;
    ASSERT_TRUE(tryStrToDate(QString(u"01.01." + QString::number(yy)), d, fs));
    EXPECT_EQ(d.toQDate().year(), year);
}

// A two-digit year lands in the hundred years that start `window` years before
// the current one: with 50 (the default) and the current year Y, Y-50 is the
// earliest and Y+49 the latest year read; with 0 it is the current century.
TEST(ParseTest, TwoDigitYearsFollowTheCenturyWindow)
{
    const int year = QDate::currentDate().year();
    // Integer division drops the last two digits: 2023 / 100 * 100 is 2000.
    const int century = year / 100 * 100;
    struct Case
    {
        // The rows probe both edges of each range: with 10 it runs from Y-10 to Y+89, and with 99
        // from Y-99 to Y itself.
        int window;
        int expected;  // the full year the two-digit text (expected % 100) reads as
    } cases[] = {
        {50, year},      {50, year - 1},  {50, year - 50}, {50, year - 49}, {50, year + 49},
        {50, year + 1},  {10, year - 10}, {10, year + 89}, {99, year - 99}, {99, year},
        {0, century},    {0, century + 99}, {0, century + year % 100},
    };
    for (const Case &c : cases) {
        FormatSettings fs = FormatSettings::russian();
        fs.twoDigitYearCenturyWindow = c.window;
        // Padding keeps the text at two digits: 2005 % 100 is 5 and is written as "05".
        const QString yy = QStringLiteral("%1").arg(c.expected % 100, 2, 10, QLatin1Char('0'));
        // The window is counted in years, so the last and the first day of a year must land in the
        // same one.
        for (const QString &text : QStringList{QStringLiteral("31.12.") + yy, QStringLiteral("1.1.") + yy}) {
            TDateTime d;
            ASSERT_TRUE(tryStrToDate(text, d, fs)) << text.toStdString();
            EXPECT_EQ(d.toQDate().year(), c.expected) << text.toStdString() << " window " << c.window;
            // The combined date and time reader has to apply the same window as the date reader.
            ASSERT_TRUE(tryStrToDateTime(QString(text + QStringLiteral(" 10:15")), d, fs)) << text.toStdString();
            EXPECT_EQ(d.toQDate().year(), c.expected) << text.toStdString() << " window " << c.window;
        }
    }
    // The process settings carry the default window: "31.12.99" is 1999 until 2049.
    if (year < 2049) {
        TDateTime d;
        ASSERT_TRUE(tryStrToDate(QStringLiteral("31.12.99"), d, FormatSettings::global()));
        EXPECT_EQ(d.toQDate(), QDate(1999, 12, 31));
    }
    // Four digits are never moved, and a one-digit year is read as two.
    FormatSettings fs = FormatSettings::russian();
    TDateTime d;
    ASSERT_TRUE(tryStrToDate(QStringLiteral("31.12.0099"), d, fs));
    EXPECT_EQ(d.toQDate().year(), 99);
    ASSERT_TRUE(tryStrToDate(QStringLiteral("31.12.5"), d, fs));
    // Year 5 belongs to this century unless that lies before the window. In 2023 the window starts
    // at 1973, so 5 is 2005; in 2060 it would start at 2010, so 5 would be 2105.
    EXPECT_EQ(d.toQDate().year(), year - 50 <= century + 5 ? century + 5 : century + 105);
}

// A lone hour is refused unless am or pm follows it: "10" fails and "3 pm" is 15:00. Digits after
// the seconds are a count of milliseconds and not a decimal fraction, so "10:20:30.5" is 5 ms, and
// either a point or a comma may precede them. With a marker the hour must fit the 12-hour clock,
// so "13:00 PM" fails.
TEST(ParseTest, TimesAndDateTimes)
{
    const FormatSettings fs = FormatSettings::russian();
    struct Case
    {
        const char16_t *text;
        bool ok;
        QTime time;
    } times[] = {
        {u"10:20", true, QTime(10, 20)},
        {u" 10:20:30 ", true, QTime(10, 20, 30)},
        {u"10:20:30.5", true, QTime(10, 20, 30, 5)},
        {u"10:20:30,250", true, QTime(10, 20, 30, 250)},
        {u"2:05 PM", true, QTime(14, 5)},
        {u"12:00 am", true, QTime(0, 0)},
        {u"3 pm", true, QTime(15, 0)},
        {u"10", false, QTime()},
        {u"24:00", false, QTime()},
        {u"10:60", false, QTime()},
        {u"13:00 PM", false, QTime()},
        {u"10:20x", false, QTime()},
    };
    for (const auto &c : times) {
        TDateTime t(-5);
        EXPECT_EQ(tryStrToTime(QStringView(c.text), t, fs), c.ok) << QString::fromUtf16(c.text).toStdString();
        if (c.ok) {
            EXPECT_EQ(t.toQTime(), c.time) << QString::fromUtf16(c.text).toStdString();
        }
    }
    TDateTime dt;
    ASSERT_TRUE(tryStrToDateTime(u"13.04.2023 10:20:30", dt, fs));
    EXPECT_EQ(dt.toQDateTime(), QDateTime(QDate(2023, 4, 13), QTime(10, 20, 30)));
    // The time may follow the date after a point as well as after a blank, so the 10 must not be
    // taken for a further part of the date.
    ASSERT_TRUE(tryStrToDateTime(u"13.04.2023.10:20", dt, fs));
    EXPECT_EQ(dt.toQDateTime(), QDateTime(QDate(2023, 4, 13), QTime(10, 20)));
    // A date alone is midnight, a whole day number with no fraction.
    ASSERT_TRUE(tryStrToDateTime(u"13.04.2023", dt, fs));
    EXPECT_EQ(dt.value(), 45029);
    // A time alone has day zero, leaving just the fraction: 18 of 24 hours is 0.75.
    ASSERT_TRUE(tryStrToDateTime(u"18:00", dt, fs));
    EXPECT_EQ(dt.value(), 0.75);
    EXPECT_FALSE(tryStrToDateTime(u"13.04.2023 25:00", dt, fs));
    EXPECT_FALSE(tryStrToDateTime(u"13.04.2023 x", dt, fs));
}

TEST(FormatFuzzTest, ArbitraryPatternsNeverCrash)
{
    // Patterns come from layouts, settings and scripts: any text must format without fault.
    std::mt19937 rng(7);
    // Mostly characters that mean something in number or date patterns, so random strings often
    // hold unclosed quotes, stray semicolons and unfinished exponents.
    const char16_t alphabet[] = u"0#.,;Ee+-'\"%dmyhnsztcap/:AMPMxДд ";
    const double values[] = {0, -0.0, 1.5, -1234.5678, 1e300, -1e-300, 0.5, 99999999999999999.0};
    // The second date is about 86 ms short of midnight, where rounding could spill into the next
    // day. The third lies before year 1, and the last is noon on the last day of year 9999.
    const TDateTime dates[] = {TDateTime(), TDateTime(45029.999999), TDateTime(-700000), TDateTime(2958465.5)};
    // The generator is seeded with a constant, so each run tries the same patterns. Lengths go
    // from 0 to 23, which includes the empty pattern.
    for (int i = 0; i < 3000; ++i) {
        QString p;
        const int len = int(rng() % 24);
        // The -1 keeps the terminating zero of the literal out of the choice.
        for (int k = 0; k < len; ++k)
            p += QChar(alphabet[rng() % (sizeof alphabet / sizeof alphabet[0] - 1)]);
        for (double v : values)
            EXPECT_NO_THROW(formatFloat(p, v));
        for (TDateTime d : dates)
            EXPECT_NO_THROW(formatDateTime(p, d));
    }
    // The pattern "c" expands to the short date and long time formats, and both of these contain
    // "c" again. Expansion without a limit would recurse until the stack ran out.
    FormatSettings selfRef = FormatSettings::russian();
    selfRef.shortDateFormat = QStringLiteral("ddddd c");
    selfRef.longTimeFormat = QStringLiteral("tt c");
    EXPECT_NO_THROW(formatDateTime(u"c", TDateTime(45029.5), selfRef));
}
