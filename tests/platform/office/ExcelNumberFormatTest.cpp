// Excel number formats: values written as a spreadsheet shows them, in the program's
// Russian conventions (decimal comma, no-break space between thousands). The expected
// texts of the first block were checked against LibreOffice in the Russian locale.

#include "platform/office/ExcelNumberFormat.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using kw::office::ExcelDateSystem;
using kw::office::ExcelNumberFormat;

namespace {

// Written by its code, because in the source it would look like an ordinary space.
const QString nb = QString(QChar(0x00A0));

struct FormatCase
{
    const char16_t *code;
    double value;
    // A QString and not a plain literal, because some expected texts are joined with nb at run
    // time.
    QString expected;
};

// The class adds nothing of its own; it ties the test body to the table of cases below.
class NumberFormatCases : public ::testing::TestWithParam<FormatCase>
{
};

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. Rounding follows the decimal text,
// so 2.675 gives 2,68 although the nearest double lies slightly below it. A value that rounds to
// zero loses its minus. A comma after the last digit place divides by a thousand, so 1234567 is
// shown as 1 235.
TEST_P(NumberFormatCases, WritesTheValueAsShown)
{
    const FormatCase &c = GetParam();
    // The code and the value are added to the message, since the generated test names carry just
    // an index.
    EXPECT_EQ(ExcelNumberFormat(QString::fromUtf16(c.code)).formatNumber(c.value), c.expected)
        << QString::fromUtf16(c.code).toStdString() << " " << c.value;
}

// Time rounds to the last unit shown and carries: 45366.99999999 becomes midnight of the next day,
// and 0.0000058 of a day, about 0.501 seconds, becomes a full second. Brackets let a unit run on,
// so 1.5 days are 36 hours. A month beside a day takes the genitive, while alone it is in the
// nominative. The escaped question marks in the fraction format keep the compiler from seeing a
// trigraph, which would turn two question marks and a slash into a backslash.
INSTANTIATE_TEST_SUITE_P(
    Formats, NumberFormatCases,
    ::testing::Values(
        // numbers
        FormatCase{u"General", 1234.5, u"1234,5"_qs}, FormatCase{u"0", 2.5, u"3"_qs},
        FormatCase{u"0", -2.5, u"-3"_qs}, FormatCase{u"0.00", 2.675, u"2,68"_qs},
        FormatCase{u"0.00", -0.001, u"0,00"_qs}, FormatCase{u"0.0", 3.14159, u"3,1"_qs},
        FormatCase{u"#,##0.00", 1234567.891, "1" + nb + "234" + nb + "567,89"},
        FormatCase{u"#,##0.00", -1234.5, "-1" + nb + "234,50"}, FormatCase{u"#,##0", 0, u"0"_qs},
        FormatCase{u"#,##0,", 1234567, "1" + nb + "235"}, FormatCase{u"#.##", 5, u"5,"_qs},
        FormatCase{u"#.00", 0.5, u",50"_qs}, FormatCase{u"000-000", 5, u"000-005"_qs},
        FormatCase{u"00000", 123, u"00123"_qs}, FormatCase{u"0.0##", 1.5, u"1,5"_qs},
        FormatCase{u"0.???", 1.5, u"1,5  "_qs},
        // percentages, exponents, fractions
        FormatCase{u"0.00%", 0.125, u"12,50%"_qs}, FormatCase{u"0%", 0.125, u"13%"_qs},
        FormatCase{u"0%", 0.5, u"50%"_qs}, FormatCase{u"0.00E+00", 12345.678, u"1,23E+04"_qs},
        FormatCase{u"0.00E+00", 0.000123, u"1,23E-04"_qs}, FormatCase{u"##0.0E+0", 12345.678, u"12,3E+3"_qs},
        FormatCase{u"0.00E+00", 0, u"0,00E+00"_qs}, FormatCase{u"# ?/?", 1.25, u"1 1/4"_qs},
        FormatCase{u"# ?\?/?\?", 0.3, u"  3/10"_qs}, FormatCase{u"# ?/8", 2.5, u"2 4/8"_qs},
        // sections, conditions, literals
        FormatCase{u"0;(0)", -5, u"(5)"_qs}, FormatCase{u"0.00;-0.00;\"ноль\"", 0, u"ноль"_qs},
        FormatCase{u"#,##0.00;[Red]-#,##0.00", -1234.5, "-1" + nb + "234,50"},
        FormatCase{u"[>=100]\"много\";\"мало\"", 100, u"много"_qs},
        FormatCase{u"[>=100]\"много\";\"мало\"", 5, u"мало"_qs}, FormatCase{u"0;-0;;@", 0, QString()},
        FormatCase{u"#,##0.00 \"р.\"", 1234.5, "1" + nb + "234,50 р."},
        FormatCase{u"#,##0.00 [$₽-419]", 1234.5, "1" + nb + "234,50 ₽"},
        FormatCase{u"_-* #,##0.00 \"р.\"_-;\\-* #,##0.00 \"р.\"_-;_-* \"-\"?? \"р.\"_-;_-@_-", 1234.5,
                   " 1" + nb + "234,50 р. "},
        FormatCase{u"\\№ 0", 7, u"№ 7"_qs}, FormatCase{u"\"Цена: \"General", 12.5, u"Цена: 12,5"_qs},
        FormatCase{u"@", 42, u"42"_qs},
        // dates and times
        FormatCase{u"dd.mm.yyyy", 45366, u"15.03.2024"_qs},
        FormatCase{u"dd.mm.yyyy hh:mm", 45366.75, u"15.03.2024 18:00"_qs},
        FormatCase{u"dd.mm.yyyy hh:mm:ss", 45366.99999999, u"16.03.2024 00:00:00"_qs},
        FormatCase{u"h:mm:ss", 0.5, u"12:00:00"_qs}, FormatCase{u"hh:mm:ss", 45366.5000058, u"12:00:01"_qs},
        FormatCase{u"d mmmm yyyy", 45366, u"15 марта 2024"_qs}, FormatCase{u"mmmm", 45366, u"Март"_qs},
        FormatCase{u"mmm", 45366, u"мар"_qs}, FormatCase{u"mmmmm", 45366, u"М"_qs},
        FormatCase{u"dddd", 45366, u"пятница"_qs}, FormatCase{u"ddd", 45366, u"Пт"_qs},
        FormatCase{u"yy", 45366, u"24"_qs}, FormatCase{u"[h]:mm", 1.5, u"36:00"_qs},
        FormatCase{u"[mm]:ss", 0.5, u"720:00"_qs}, FormatCase{u"h:mm AM/PM", 45366.75, u"6:00 PM"_qs},
        FormatCase{u"h:mm am/pm", 0.25, u"6:00 am"_qs}, FormatCase{u"mm:ss.00", 0.000011574, u"00:01,00"_qs},
        FormatCase{u"h:mm:ss.0", 0.5 + 0.3 / 86400, u"12:00:00,3"_qs},
        FormatCase{u"[$-419]d mmm yy", 45366, u"15 мар 24"_qs}, FormatCase{u"DD.MM.YYYY", 45366, u"15.03.2024"_qs},
        // "/" is the date separator (how LibreOffice stores a Russian "ДД.ММ.ГГ"), "\/" a slash
        FormatCase{u"dd/mm/yy", 45366, u"15.03.24"_qs}, FormatCase{u"dd\\/mm", 45366, u"15/03"_qs},
        // the 1900 system's fictitious 29 February and its day 0
        FormatCase{u"dd.mm.yyyy", 59, u"28.02.1900"_qs}, FormatCase{u"dd.mm.yyyy", 60, u"29.02.1900"_qs},
        FormatCase{u"dd.mm.yyyy", 61, u"01.03.1900"_qs}, FormatCase{u"dd.mm.yyyy", 1, u"01.01.1900"_qs},
        FormatCase{u"dd.mm.yyyy", 0, u"00.01.1900"_qs},
        // dates out of range fall back to the general form
        FormatCase{u"dd.mm.yyyy", -1, u"-1"_qs}));

struct GeneralCase
{
    double value;
    // A plain literal is enough here, as the general form puts no separator between thousands.
    const char16_t *expected;
};

class GeneralCases : public ::testing::TestWithParam<GeneralCase>
{
};

// The decimal comma and the exponent count towards the eleven. Twelve digits no longer fit, so
// 123456789012 becomes 1,23457E+11, itself eleven characters long.
TEST_P(GeneralCases, ElevenCharactersAtMost)
{
    EXPECT_EQ(kw::office::excelGeneralText(GetParam().value), QString::fromUtf16(GetParam().expected));
}

// One third fills the width with nine decimals. 123456.7890123 would be cut to 123456,7890 and
// then loses its closing zero. The sum of 0.1 and 0.2 shows as 0,3, because the binary remainder
// lies far beyond the digits shown.
INSTANTIATE_TEST_SUITE_P(General, GeneralCases,
                         ::testing::Values(GeneralCase{0, u"0"}, GeneralCase{-0.5, u"-0,5"},
                                           GeneralCase{1.0 / 3, u"0,333333333"},
                                           GeneralCase{123456.7890123, u"123456,789"},
                                           GeneralCase{12345678901, u"12345678901"},
                                           GeneralCase{123456789012, u"1,23457E+11"},
                                           GeneralCase{0.00001, u"0,00001"}, GeneralCase{0.0000123, u"0,0000123"},
                                           GeneralCase{1e-10, u"1E-10"}, GeneralCase{-2.5e20, u"-2,5E+20"},
                                           GeneralCase{0.1 + 0.2, u"0,3"}));

TEST(ExcelNumberFormat, TextSections)
{
    EXPECT_EQ(ExcelNumberFormat(u"@"_qs).formatText(u"Аспирин"_qs), u"Аспирин"_qs);
    EXPECT_EQ(ExcelNumberFormat(u"\"Товар: \"@"_qs).formatText(u"Йод"_qs), u"Товар: Йод"_qs);
    // The fourth section is for text, and its @ is replaced by the text itself.
    EXPECT_EQ(ExcelNumberFormat(u"0;-0;0;\"<\"@\">\""_qs).formatText(u"x"_qs), u"<x>"_qs);
    // Without a text section a text stays as it is.
    EXPECT_EQ(ExcelNumberFormat(u"0.00"_qs).formatText(u"нет"_qs), u"нет"_qs);
    // A format built without a code does not turn the text 1,5 into a number.
    EXPECT_EQ(ExcelNumberFormat().formatText(u"1,5"_qs), u"1,5"_qs);
}

TEST(ExcelNumberFormat, KindOfFormat)
{
    struct Kind
    {
        const char16_t *code;
        bool date, money;
    };
    // Letters in brackets must not mislead: the d in [Red] is no day, and [$-419] names a locale
    // without a currency sign, unlike [$€-407]. Bracketed hours still make a time format, and the
    // E of an exponent makes no date.
    for (const Kind &k : {Kind{u"General", false, false}, Kind{u"dd.mm.yyyy", true, false},
                          Kind{u"[h]:mm:ss", true, false}, Kind{u"mm:ss", true, false}, Kind{u"0.00", false, false},
                          Kind{u"#,##0.00 \"р.\"", false, true}, Kind{u"[$€-407] #,##0.00", false, true},
                          Kind{u"[$-419]dd.mm.yyyy", true, false}, Kind{u"0.00E+00", false, false},
                          Kind{u"[Red]0.00", false, false}}) {
        const ExcelNumberFormat f(QString::fromUtf16(k.code));
        EXPECT_EQ(f.isDateTime(), k.date) << QString::fromUtf16(k.code).toStdString();
        EXPECT_EQ(f.isCurrency(), k.money) << QString::fromUtf16(k.code).toStdString();
    }
}

TEST(ExcelNumberFormat, BuiltInFormats)
{
    // The built-in formats are addressed by the number a workbook stores, with the code in the
    // program's Russian form.
    EXPECT_EQ(ExcelNumberFormat::builtInCode(14), u"dd.mm.yyyy"_qs);
    EXPECT_EQ(ExcelNumberFormat(ExcelNumberFormat::builtInCode(14)).formatNumber(45366), u"15.03.2024"_qs);
    EXPECT_EQ(ExcelNumberFormat(ExcelNumberFormat::builtInCode(4)).formatNumber(1234.5), "1" + nb + "234,50");
    EXPECT_EQ(ExcelNumberFormat(ExcelNumberFormat::builtInCode(10)).formatNumber(0.1234), u"12,34%"_qs);
    EXPECT_EQ(ExcelNumberFormat(ExcelNumberFormat::builtInCode(8)).formatNumber(-3), u"-3,00 р."_qs);
    // 1.25 days are 30 hours, so this format lets the hours run past 24.
    EXPECT_EQ(ExcelNumberFormat(ExcelNumberFormat::builtInCode(46)).formatNumber(1.25), u"30:00:00"_qs);
    EXPECT_EQ(ExcelNumberFormat(ExcelNumberFormat::builtInCode(49)).formatText(u"x"_qs), u"x"_qs);
    // Not every number in this range has a code; those without one are skipped, and the rest must
    // show something for 1.5.
    for (int id = 0; id <= 49; ++id) {
        const QString code = ExcelNumberFormat::builtInCode(id);
        if (!code.isEmpty()) {
            EXPECT_FALSE(ExcelNumberFormat(code).formatNumber(1.5).isEmpty()) << id;
        }
    }
    // 30 lies inside the range but has no code, and 164 is where custom formats begin, so both
    // give an empty string and not a guess.
    EXPECT_TRUE(ExcelNumberFormat::builtInCode(30).isEmpty());
    EXPECT_TRUE(ExcelNumberFormat::builtInCode(164).isEmpty());
}

TEST(ExcelNumberFormat, DateSystems)
{
    const ExcelNumberFormat f(u"dd.mm.yyyy"_qs);
    // In the 1904 system day 0 is a real date, unlike the day 0 of January in the 1900 system.
    EXPECT_EQ(f.formatNumber(0, ExcelDateSystem::Date1904), u"01.01.1904"_qs);
    // The two systems lie 1462 days apart: 43904 here is the same day as 45366 in the 1900 system.
    EXPECT_EQ(f.formatNumber(43904, ExcelDateSystem::Date1904), u"15.03.2024"_qs);
    using kw::office::dateTimeToExcelSerial;
    using kw::office::excelSerialToDateTime;
    // The program's date values count from 30 December 1899.
    EXPECT_EQ(excelSerialToDateTime(45366.5, ExcelDateSystem::Date1900), 45366.5);
    // The 1900 system counts a 29 February that never was, so whole days before it are one less
    // than the program's values; from 61 on both agree.
    EXPECT_EQ(excelSerialToDateTime(1, ExcelDateSystem::Date1900), 2);   // 01.01.1900
    // Below 1 there is no day to shift, and the fraction stays as it is.
    EXPECT_EQ(excelSerialToDateTime(0.75, ExcelDateSystem::Date1900), 0.75);  // a time alone
    EXPECT_EQ(excelSerialToDateTime(43904, ExcelDateSystem::Date1904), 45366);
    // The values cover a time alone, days before the fictitious 29 February and days after it.
    // 59.5 becomes 60.5 and must come back as 59.5. Serial 60 is left out, as it has no real date.
    // The fractions are exact in binary, so plain equality will do.
    for (double v : {0.25, 2.0, 59.5, 61.0, 45366.75})
        EXPECT_EQ(dateTimeToExcelSerial(excelSerialToDateTime(v, ExcelDateSystem::Date1900), ExcelDateSystem::Date1900),
                  v);
}

TEST(ExcelNumberFormat, SeparatorsComeFromTheSettings)
{
    // The settings are changed in a local copy and passed in by hand, so the other tests keep the
    // Russian default. The comma and point in the format code are fixed symbols; just the
    // characters written come from the settings.
    kw::FormatSettings fs = kw::FormatSettings::russian();
    fs.decimalSeparator = u'.';
    fs.thousandSeparator = u',';
    EXPECT_EQ(ExcelNumberFormat(u"#,##0.00"_qs).formatNumber(1234.5, ExcelDateSystem::Date1900, fs), u"1,234.50"_qs);
    // The general form takes its decimal separator from the settings as well.
    EXPECT_EQ(kw::office::excelGeneralText(0.25, fs), u"0.25"_qs);
}

} // namespace
