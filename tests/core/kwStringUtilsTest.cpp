/*
 * Checks the string helpers in three groups: separated lists, forgiving parsers and formatters.
 * Most tests are tables whose texts pass through q into a QString and then into the function. The
 * parsers are given a default that no valid case produces, so a returned default shows that the
 * text was refused. Two kinds of state are shared by the whole process, the TZ variable and the
 * global format settings; a test that changes either has to put it back, or later tests would see
 * other results.
 */
#include "core/kwStringUtils.h"

#include "platform/rtl/FormatSettings.h"

#include <QDateTime>
#include <QFile>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <random>

namespace {

// The text is read up to its terminating zero, so a literal with a zero inside would be cut there.
QString q(const char16_t *s)
{
    return QString::fromUtf16(s);
}

// Sets TZ for the lifetime of the guard and restores the previous zone afterwards.
class ZoneGuard
{
public:
    // The old value is copied into a string, because the pointer from getenv may become invalid
    // once setenv changes the variable. TZ belongs to the whole process, so two guards must not be
    // active in different threads.
    explicit ZoneGuard(const char *tz)
    {
        if (const char *old = std::getenv("TZ")) {
            m_had = true;
            m_old = old;
        }
        setenv("TZ", tz, 1);
        // Makes the C library read the changed variable; without it the zone in use could remain
        // the previous one.
        tzset();
    }
    ~ZoneGuard()
    {
        // A TZ that was not set is removed again. Setting it to an empty value would not be the
        // same as having none.
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Needed besides m_old, because a variable set to an empty string and a missing one both leave
    // m_old empty.
    bool m_had = false;
    std::string m_old;
};

QDateTime local(const TDateTime &t)
{
    return t.toQDateTime();
}

} // namespace

// ---- lists ---------------------------------------------------------------------------

TEST(SeparatorListTest, StringToListSplitsAtEveryCharacter)
{
    // Each character of seps separates on its own, so a,b;c with both characters gives three
    // parts. An empty text gives no elements, while a lone separator gives two empty ones. When no
    // separators are given, the semicolon is used.
    struct Case
    {
        const char16_t *str, *seps;
        bool trim;
        QStringList expected;
    } cases[] = {
        {u"", u";", false, {}},
        {u";", u";", false, {"", ""}},
        {u"a;b", u"", false, {"a", "b"}},
        {u"a;;b", u";", false, {"a", "", "b"}},
        {u"a;b;", u";", false, {"a", "b", ""}},
        {u"a,b;c", u";,", false, {"a", "b", "c"}},
        {u" a \t; b", u";", true, {"a", "b"}},
        {u" a ; b", u";", false, {" a ", " b"}},
    };
    for (const auto &c : cases) {
        // The old element has to disappear, since the fourth argument of the call asks for no
        // appending.
        QStringList list{"old"};
        StringToList(q(c.str), list, q(c.seps), false, c.trim);
        EXPECT_EQ(list, c.expected) << q(c.str).toStdString();
    }
    QStringList list{"x"};
    // With appending on, the existing x stays in front of the new parts.
    StringToList(QStringLiteral("a;b"), list, QStringLiteral(";"), true);
    EXPECT_EQ(list, (QStringList{"x", "a", "b"}));

    EXPECT_EQ(ListToString({}), QString());
    EXPECT_EQ(ListToString({"a"}), QStringLiteral("a"));
    // Empty elements keep their separators when joined, so their positions are not lost.
    EXPECT_EQ(ListToString({"a", "", "b"}, QStringLiteral(", ")), QStringLiteral("a, , b"));
}

TEST(SeparatorListTest, MultiSeparatorsAndMembership)
{
    // Separators are whole strings here, unlike the character set of StringToList: a::b:c is cut
    // at the double colon and the single one stays in the text.
    EXPECT_EQ(SplitStringMulti(QStringLiteral("a::b:c"), {QStringLiteral("::")}, false), (QStringList{"a", "b:c"}));
    EXPECT_EQ(SplitStringMulti(QStringLiteral("a, b;; c"), {QStringLiteral(","), QStringLiteral(";;")}, true),
              (QStringList{"a", "b", "c"}));
    // One one-character separator: plain split, no trimming even when asked.
    EXPECT_EQ(SplitStringMulti(QStringLiteral(" a | b"), {QStringLiteral("|")}, true), (QStringList{" a ", " b"}));

    // List elements are trimmed by default, so the element written with blanks matches b. The next
    // line turns this off and the same element no longer matches.
    EXPECT_TRUE(StringInList(QStringLiteral("b"), QStringLiteral("a; b ;c")));
    EXPECT_FALSE(StringInList(QStringLiteral("b"), QStringLiteral("a; b ;c"), QStringLiteral(";"), false));
    EXPECT_FALSE(StringInList(QStringLiteral("B"), QStringLiteral("a;b")));
    // The last argument ignores case, and this has to work for Cyrillic letters as well.
    EXPECT_TRUE(StringInList(q(u"Б"), q(u"а;б"), QStringLiteral(";"), true, true));
    // An empty list has no elements, so not even an empty value is found in it. The list a; ends
    // with an empty element, and there the empty value is found.
    EXPECT_FALSE(StringInList(QString(), QString()));
    EXPECT_TRUE(StringInList(QString(), QStringLiteral("a;")));
    EXPECT_TRUE(StringInList1(QStringLiteral("b c"), QStringLiteral("a||b c"), {QStringLiteral("||")}));
    EXPECT_FALSE(StringInArray(QStringLiteral(" b"), {QStringLiteral("b")}, true, false)); // Value is not trimmed
}

TEST(SeparatorListTest, SetStrListValueReplacesByName)
{
    const QString cs = QStringLiteral("Provider=X;Data Source=old.fdb;User=u");
    // The name is found without regard to case, and the pair is rewritten with the name as the
    // caller spelled it.
    EXPECT_EQ(SetStrListValue(cs, QStringLiteral("data source"), QStringLiteral("new.fdb")),
              QStringLiteral("Provider=X;data source=new.fdb;User=u"));
    // A name that is not there yet is added at the end.
    EXPECT_EQ(SetStrListValue(cs, QStringLiteral("Role"), QStringLiteral("R")), cs + QStringLiteral(";Role=R"));
    // An empty value removes the whole pair together with its separator, instead of leaving User=
    // behind.
    EXPECT_EQ(SetStrListValue(cs, QStringLiteral("User"), QString()), QStringLiteral("Provider=X;Data Source=old.fdb"));
    EXPECT_EQ(SetStrListValue(QString(), QStringLiteral("A"), QStringLiteral("1")), QStringLiteral("A=1"));
}

TEST(SeparatorListTest, SubstringsByIndex)
{
    // Indexes start at 1, and 0 or an index past the last part gives an empty string. The
    // delimiter is a whole string, so -- counts as one. With an empty delimiter the text is a
    // single part.
    struct Case
    {
        const char16_t *value;
        int index;
        const char16_t *delim, *expected;
    } cases[] = {
        {u"a|b|c", 3, u"|", u"c"}, {u"a|b|c", 4, u"|", u""},  {u"a|b|c", 0, u"|", u""},
        {u"a|b|c", 1, u"|", u"a"}, {u"l1\r\nl2", 2, u"\r\n", u"l2"}, {u"a--b--", 3, u"--", u""},
        {u"abc", 1, u"", u"abc"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetSubstring(q(c.value), c.index, q(c.delim)), q(c.expected)) << q(c.value).toStdString() << c.index;

    QString s = QStringLiteral("a");
    // Writing past the end fills the gap with empty parts: a has one part, so setting the third
    // gives a,,x. Index 0 changes nothing.
    SetSubstring(s, 3, QStringLiteral("x"), QStringLiteral(","));
    EXPECT_EQ(s, QStringLiteral("a,,x"));
    SetSubstring(s, 0, QStringLiteral("y"), QStringLiteral(","));
    EXPECT_EQ(s, QStringLiteral("a,,x"));
    EXPECT_EQ(SetSubstring1(QStringLiteral("l1\r\nl2"), 1, QStringLiteral("L"), QStringLiteral("\r\n")),
              QStringLiteral("L\r\nl2"));
    // The default delimiter is a line break. Setting part 2 of an empty string needs one in front
    // of the value.
    EXPECT_EQ(SetSubstring1(QString(), 2, QStringLiteral("v")), QStringLiteral("\r\nv"));
    EXPECT_EQ(ArrayToString({"a", "b"}, QStringLiteral(","), QStringLiteral("'")), QStringLiteral("'a','b'"));
    EXPECT_EQ(ArrayToString({}, QStringLiteral(","), QStringLiteral("'")), QString());
}

TEST(SeparatorListTest, IncStrFamily)
{
    QString v;
    // A separator is written only between two non-empty texts: the first call adds none, and
    // adding an empty text changes nothing.
    IncStr(v, QStringLiteral("a"), QStringLiteral(","));
    EXPECT_EQ(v, QStringLiteral("a"));
    IncStr(v, QString(), QStringLiteral(","));
    EXPECT_EQ(v, QStringLiteral("a"));
    IncStrCOMMA(v, QStringLiteral("b"));
    IncStrSEMICOLON(v, QStringLiteral("c"));
    AddStringCR(v, QStringLiteral("d"));
    // Without a separator the text is glued on directly, which is why the result ends in de.
    IncStr(v, QStringLiteral("e"));
    EXPECT_EQ(v, QStringLiteral("a,b;c\r\nde"));
    // The forms ending in F return the result instead of changing a variable, with the same rule
    // for empty texts.
    EXPECT_EQ(IncStrCRF(QStringLiteral("x"), QStringLiteral("y")), QStringLiteral("x\r\ny"));
    EXPECT_EQ(AddStringSEMICOLONF(QString(), QStringLiteral("y")), QStringLiteral("y"));
    EXPECT_EQ(IncStrF(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral(" | ")), QStringLiteral("x | y"));
}

TEST(SeparatorListTest, StringReplaceArrayRunsInOrder)
{
    // The list of replacements may be shorter than the list of searched texts: its last entry then
    // serves the remaining ones, so c also becomes X.
    const QStringList from{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    EXPECT_EQ(StringReplaceArray(QStringLiteral("abcabc"), from, {QStringLiteral("b"), QStringLiteral("X")}),
              QStringLiteral("XXXXXX")); // a->b, then b->X, then c->X
    // Without rfReplaceAll each search changes one occurrence: abcabc becomes 1bcabc, then 12cabc,
    // then 122abc.
    EXPECT_EQ(StringReplaceArray(QStringLiteral("abcabc"), from, {QStringLiteral("1"), QStringLiteral("2")}, 0),
              QStringLiteral("122abc"));
    EXPECT_EQ(StringReplaceArray(QStringLiteral("AbA"), {QStringLiteral("a")}, {QStringLiteral("x")},
                                 rfReplaceAll | rfIgnoreCase),
              QStringLiteral("xbx"));
    // With no replacements at all the searched text is simply removed.
    EXPECT_EQ(StringReplaceArray(QStringLiteral("abc"), {QStringLiteral("b")}, {}), QStringLiteral("ac"));
    // An empty searched text is skipped and the string stays as it was.
    EXPECT_EQ(StringReplaceArray(QStringLiteral("abc"), {QString()}, {QStringLiteral("z")}), QStringLiteral("abc"));
}

// ---- parsers -------------------------------------------------------------------------

TEST(ProtectedParserTest, Dates)
{
    const TDateTime def(-7);
    // A date without a day means the first of the month, a two-digit year 23 means 2023, and words
    // around the date are ignored. An impossible date such as 31.02 gives the default and does not
    // roll over into March. Three numbers separated by blanks alone are refused, although blanks
    // are accepted around a month name.
    struct Case
    {
        const char16_t *text;
        QDate expected; // invalid: Default
    } cases[] = {
        {u"13.04.2023", QDate(2023, 4, 13)},
        {u"2023/04/13", QDate(2023, 4, 13)},
        {u"2023-04-13", QDate(2023, 4, 13)},
        {u"13-апреля-2023", QDate(2023, 4, 13)},
        {u"апрель.2023", QDate(2023, 4, 1)},
        {u"май 2023", QDate(2023, 5, 1)},
        {u"13 ДЕК 2023", QDate(2023, 12, 13)},
        {u" 13/04/2023 ", QDate(2023, 4, 13)},
        {u"13.04.2023 г.", QDate(2023, 4, 13)},
        {u"Дата: 01.02.2024", QDate(2024, 2, 1)},
        {u"04.2023", QDate(2023, 4, 1)},
        {u"13.4.23", QDate(2023, 4, 13)},
        // month names between blanks and the genitive of March and August are read too
        {u"13 апреля 2023", QDate(2023, 4, 13)},
        {u"5-марта-2023", QDate(2023, 3, 5)},
        {u"1 августа 2022 г.", QDate(2022, 8, 1)},
        {u"", QDate()},
        {u"   ", QDate()},
        {u"abc", QDate()},
        {u"31.02.2023", QDate()},
        {u"13042023", QDate()},
        {u"13 04 2023", QDate()},
        {u"1.2.3.4", QDate()},
    };
    for (const auto &c : cases) {
        const TDateTime r = StrToDateProtected(q(c.text), def);
        if (c.expected.isValid()) {
            EXPECT_EQ(r.toQDate(), c.expected) << q(c.text).toStdString();
            // A parsed date must carry no time of day, or comparing it with plain dates would
            // fail.
            EXPECT_EQ(r.timePart().value(), 0);
        } else {
            EXPECT_EQ(r.value(), def.value()) << q(c.text).toStdString();
        }
    }
}

TEST(ProtectedParserTest, TimesAndGeneralDateTimes)
{
    const TDateTime def(-7);
    EXPECT_EQ(StrToTimeProtected(QStringLiteral(" 10:20 "), def).toQTime(), QTime(10, 20));
    EXPECT_EQ(StrToTimeProtected(QStringLiteral("10:20:30.250"), def).toQTime(), QTime(10, 20, 30, 250));
    EXPECT_EQ(StrToTimeProtected(QStringLiteral("25:00"), def).value(), def.value());
    EXPECT_EQ(StrToTimeProtected(QString(), def).value(), def.value());

    // An invalid expected value stands for the default. A wrong time spoils the whole text:
    // 13.04.2023 25:00 gives the default and not the date alone.
    struct Case
    {
        const char16_t *text;
        QDateTime expected;
    } cases[] = {
        {u"13.04.2023 10:20", QDateTime(QDate(2023, 4, 13), QTime(10, 20))},
        {u"13/04/2023 10:20:30", QDateTime(QDate(2023, 4, 13), QTime(10, 20, 30))},
        {u"2023-04-13 10:20", QDateTime(QDate(2023, 4, 13), QTime(10, 20))},
        {u"[13.04.2023]", QDateTime(QDate(2023, 4, 13), QTime(0, 0))},
        {u"04.2023", QDateTime(QDate(2023, 4, 1), QTime(0, 0))},
        {u"13.04.2023 25:00", QDateTime()},
        {u"13 апреля 2023", QDateTime()}, // month names are read by StrToDateProtected only
        {u"", QDateTime()},
    };
    for (const auto &c : cases) {
        const TDateTime r = StrToDateTimeProtected(q(c.text), def);
        if (c.expected.isValid()) {
            EXPECT_EQ(local(r), c.expected) << q(c.text).toStdString();
        } else {
            EXPECT_EQ(r.value(), def.value()) << q(c.text).toStdString();
        }
    }
    // A time without a date is accepted by the date-time parser too.
    EXPECT_EQ(StrToDateTimeProtected(QStringLiteral("10:20"), def).toQTime(), QTime(10, 20));
}

TEST(ProtectedParserTest, IsoDateTimesAreConvertedToLocalTime)
{
    const TDateTime def(-7);
    // The sign in a POSIX TZ value is the reverse of the usual one: UTC-3 lies three hours east of
    // UTC, hence +180 minutes, and UTC+5 lies west, hence -300.
    struct Zone
    {
        const char *tz;
        int offsetMinutes; // east of UTC
    } zones[] = {{"UTC-3", 180}, {"UTC+5", -300}};
    // A text without an offset is read as UTC, just like one ending in Z. An offset is subtracted
    // to reach UTC: 10:00 at +03:00 is 07:00, and 10:00 at -05:30 is 15:30.
    struct Case
    {
        const char16_t *text;
        QDateTime utc; // invalid: Default
    } cases[] = {
        {u"2023-04-13T10:00:00+03:00", QDateTime(QDate(2023, 4, 13), QTime(7, 0), Qt::UTC)},
        {u"2023-04-13T07:00:00Z", QDateTime(QDate(2023, 4, 13), QTime(7, 0), Qt::UTC)},
        {u"2023-04-13T07:00:00", QDateTime(QDate(2023, 4, 13), QTime(7, 0), Qt::UTC)},
        {u"2023-04-13t10:00:00-05:30", QDateTime(QDate(2023, 4, 13), QTime(15, 30), Qt::UTC)},
        {u"2023-04-13T1000+0300", QDateTime(QDate(2023, 4, 13), QTime(7, 0), Qt::UTC)},
        {u"2023-04-13T10:00:00.5+03", QDateTime(QDate(2023, 4, 13), QTime(7, 0, 0, 500), Qt::UTC)},
        {u"2023-04-13T10:00:00.123Z", QDateTime(QDate(2023, 4, 13), QTime(10, 0, 0, 123), Qt::UTC)},
        {u"13.04.2023T10:00+03:00", QDateTime(QDate(2023, 4, 13), QTime(7, 0), Qt::UTC)},
        {u"2023-04-13T02:00:00+03:00", QDateTime(QDate(2023, 4, 12), QTime(23, 0), Qt::UTC)},
        {u"2023-02-30T00:00:00", QDateTime()},
        {u"2023-13-01T00:00:00", QDateTime()},
        {u"0000-01-01T00:00:00", QDateTime()},
        {u"2023-04-13T25:00:00", QDateTime()},
        {u"2023-04-13Tab:00:00", QDateTime()},
        {u"2023-04-13T10:00:00+xx", QDateTime()},
    };
    for (const auto &z : zones) {
        // The guard lives for one pass of the loop, so the zone is set before any parsing and
        // restored before the next zone.
        ZoneGuard guard(z.tz);
        for (const auto &c : cases) {
            const TDateTime r = StrToDateTimeProtected(q(c.text), def);
            if (!c.utc.isValid()) {
                EXPECT_EQ(r.value(), def.value()) << z.tz << " " << q(c.text).toStdString();
                continue;
            }
            // The expected clock reading is the UTC time moved by the zone's offset, and it may
            // cross midnight. 02:00 at +03:00 is 23:00 UTC on the 12th, which reads 02:00 on the
            // 13th in the first zone and 18:00 on the 12th in the second. Only the date and time
            // fields are compared, because the value itself remains marked as UTC.
            const QDateTime expectedLocal = c.utc.addSecs(z.offsetMinutes * 60);
            EXPECT_EQ(r.toQDate(), expectedLocal.date()) << z.tz << " " << q(c.text).toStdString();
            EXPECT_EQ(r.toQTime(), expectedLocal.time()) << z.tz << " " << q(c.text).toStdString();
        }
    }
}

TEST(ProtectedParserTest, NumbersTakeTheRightmostSeparatorAsDecimalPoint)
{
    const double def = -99;
    // Of several commas and dots the last one is the decimal point, so 1.234,56 and 1,234.56 are
    // the same number. A single separator is always decimal: 1,234 means 1.234 and not a thousand.
    // Blanks, no-break spaces and currency signs or words are dropped, but an exponent without
    // digits makes the text invalid.
    struct Case
    {
        const char16_t *text;
        double expected;
    } cases[] = {
        {u"  -1 234,5 ", -1234.5},  {u"1 234,50 руб", 1234.5}, {u"1.234,56", 1234.56}, {u"1,234.56", 1234.56},
        {u"1,234", 1.234},          {u"1e-3", 0.001},         {u"1E+3", 1000},        {u"12", 12},
        {u"5,", 5},                 {u"1\u00A0234,5", 1234.5}, {u"$12.50", 12.5},      {u"12.", 12},
        {u"1 000 000", 1000000},    {u"-0,5", -0.5},          {u"abc", def},          {u"", def},
        {u"-", def},                {u"руб", def},            {u"1e", def},           {u"+-", def},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(StrToFloatProtected(q(c.text), def), c.expected) << q(c.text).toStdString();
    // The decimal separator written back is the program's one.
    kw::FormatSettings dot = kw::FormatSettings::global();
    // The copy must be taken before the separator is changed. The settings are global, and the
    // last line of this test puts the copy back for the tests that expect a decimal comma.
    const kw::FormatSettings saved = dot;
    dot.decimalSeparator = u'.';
    kw::FormatSettings::setGlobal(dot);
    EXPECT_DOUBLE_EQ(StrToFloatProtected(QStringLiteral("1 234,50"), def), 1234.5);
    EXPECT_DOUBLE_EQ(StrToFloatProtected(QStringLiteral("2.5"), def), 2.5);
    kw::FormatSettings::setGlobal(saved);
}

TEST(ProtectedParserTest, IntegersAndFlags)
{
    // Two flags are needed because 99999999999 fits into 64 bits but not into 32. Leading blanks
    // are accepted and trailing ones are not; $ and 0x introduce hexadecimal numbers.
    struct Case
    {
        const char16_t *text;
        bool ok32, ok64;
        qint64 value;
    } cases[] = {
        {u"12", true, true, 12},           {u"  -12", true, true, -12},   {u"12 ", false, false, 0},
        {u"$FF", true, true, 255},         {u"0x10", true, true, 16},     {u"abc", false, false, 0},
        {u"99999999999", false, true, 99999999999LL}, {u"", false, false, 0}, {u"1,5", false, false, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(StrToIntProtected(q(c.text), -5), c.ok32 ? int(c.value) : -5) << q(c.text).toStdString();
        EXPECT_EQ(StrToInt64Protected(q(c.text), -5), c.ok64 ? c.value : -5) << q(c.text).toStdString();
    }
    // False is a fixed set of words, compared after trimming and without regard to case.
    // Everything else in this test counts as true, even x.
    const char16_t *falses[] = {u"", u" нет ", u"0", u"-", u"false", u"Ложь", u"NO", u"none", u"NULL", u"\t"};
    for (const char16_t *f : falses)
        EXPECT_FALSE(StrToBoolProtected(q(f))) << q(f).toStdString();
    const char16_t *trues[] = {u"да", u"2", u"1", u"true", u"yes", u"x"};
    for (const char16_t *t : trues)
        EXPECT_TRUE(StrToBoolProtected(q(t))) << q(t).toStdString();

    // A blank text passes as an integer here, although StrToIntProtected gives its default for an
    // empty one.
    EXPECT_TRUE(CheckIntegerStr(QStringLiteral("  ")));
    EXPECT_TRUE(CheckIntegerStr(QStringLiteral("-9223372036854775808")));
    EXPECT_FALSE(CheckIntegerStr(QStringLiteral("1.5")));
    // One more than the 64-bit maximum is refused, while the minimum two lines above still passes.
    EXPECT_FALSE(CheckIntegerStr(QStringLiteral("9223372036854775808")));
    try {
        // The second argument turns the false result into an exception.
        CheckIntegerStr(QStringLiteral("12a"), true);
        FAIL() << "no exception";
    } catch (const MyNumberConvError &e) {
        EXPECT_EQ(e.message(), q(u"Неправильный формат целого"));
    }
}

TEST(ProtectedParserTest, HostileTextNeverThrowsOrCrashes)
{
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(20230413);
    const char16_t alphabet[] = u"0123456789.,:;-+/ eEТtZzабвгАПРМАЯ\u00A0\t\r\n$x#'\"";
    QStringList corpus;
    for (int i = 0; i < 400; ++i) {
        QString s;
        // Lengths run from 0 to 39, so empty texts are among them.
        const int len = int(rng() % 40);
        for (int k = 0; k < len; ++k) {
            // Six of eight draws come from the alphabet, which keeps many texts close to real
            // dates and numbers. The other two give an arbitrary code unit and a zero character.
            switch (rng() % 8) {
            case 0: s += QChar(char16_t(rng() % 0x10000)); break; // anything, lone surrogates included
            case 1: s += QChar(char16_t(0)); break;
            // The subtraction leaves out the terminating zero of the literal.
            default: s += QChar(alphabet[rng() % (sizeof alphabet / sizeof alphabet[0] - 1)]);
            }
        }
        corpus << s;
    }
    // Added by hand: very long runs, ISO texts broken off at different places, and dates at both
    // ends of the calendar whose offset pushes the UTC time past year 9999 or before year 1.
    corpus << QString(100000, u'9') << QString(100000, u',') << QString(50000, u'Я')
           << (QString(60000, u' ') + QStringLiteral("13.04.2023")) << QString(QChar(0xD800))
           << QStringLiteral("2023-04-13T") << QStringLiteral("2023-04-13T1") << QStringLiteral("2023-04-13T10:")
           << QStringLiteral("2023-04-13T10:00:00.") << QStringLiteral("2023-04-13T10:00:00+")
           << QStringLiteral("9999-12-31T23:59:59-14:00") << QStringLiteral("0001-01-01T00:00:00+14:00")
           << QString(200, u'-') + QStringLiteral("1e99999");
    for (const QString &s : corpus) {
        // The results do not matter here, only that nothing is thrown. Any statement added needs
        // its commas inside parentheses, because a bare comma would split the macro argument.
        EXPECT_NO_THROW({
            StrToDateProtected(s);
            StrToTimeProtected(s);
            StrToDateTimeProtected(s);
            StrToFloatProtected(s);
            StrToIntProtected(s);
            StrToInt64Protected(s);
            StrToBoolProtected(s);
            CheckIntegerStr(s);
            GetWord(s, QStringLiteral(" "), true, true, {QStringLiteral("SELECT"), QString()});
            GetFirstCSVField(s, QStringLiteral(",;"));
            StrInTemplate(QStringLiteral("%1%2%3%4%5%6%7%8"), s);
            NextStr(s, 1, 50, 3);
        });
    }
    EXPECT_EQ(StrToFloatProtected(QString(100000, u'9'), -1), -1); // overflow gives the default
}

// ---- formatters ----------------------------------------------------------------------

TEST(FormatterTest, FloatToStrAndFormatFloat)
{
    // At most 15 significant digits are written, so a third ends after fifteen threes. The
    // separator is a dot whatever the program's settings say, negative zero loses its sign, and
    // 1e20 changes to exponent form.
    struct Case
    {
        double value;
        const char16_t *expected;
    } cases[] = {
        {1.5, u"1.5"},     {100, u"100"},   {0, u"0"},           {0.1, u"0.1"},
        {-2, u"-2"},       {1.0 / 3, u"0.333333333333333"},      {123456789.125, u"123456789.125"},
        {1e20, u"1E20"},   {-0.0, u"0"},    {1e-7, u"0.0000001"}, {2.675, u"2.675"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kwFloatToStr(c.value), q(c.expected)) << c.value;

    // The comma in the pattern asks for digit groups, which are separated by a no-break space,
    // while the decimal sign is again a dot.
    EXPECT_EQ(kwFormatFloat(QStringLiteral("#,##0.00"), 1234.5), q(u"1\u00A0234.50"));
    EXPECT_EQ(kwFormatFloat(QStringLiteral("0.###"), 2.5), QStringLiteral("2.5"));
    EXPECT_EQ(kwFormatFloat(QString(), 0.25), QStringLiteral("0.25"));
}

TEST(FormatterTest, CurrToStrF)
{
    const kw::Currency v = kw::Currency::fromDouble(1234.5);
    // The defaults are a decimal comma, a no-break space between groups, the rouble sign text and
    // two decimals.
    EXPECT_EQ(kwCurrToStrF(v), q(u"1\u00A0234,50 р."));
    EXPECT_EQ(kwCurrToStrF(v, QStringLiteral("."), QString(), QString()), QStringLiteral("1234.50"));
    // A question mark asks for the default of that argument. With no decimals the tie 1234.5 goes
    // up to 1235; rounding to even would give 1234.
    EXPECT_EQ(kwCurrToStrF(v, QStringLiteral("?"), q(u"руб"), QStringLiteral(" "), 0), q(u"1 235 руб"));
    EXPECT_EQ(kwCurrToStrF(-v, QStringLiteral(","), QStringLiteral("?"), QString(), 1), q(u"-1234,5 р."));
    // An empty currency or group separator is left out, but an empty decimal separator falls back
    // to the comma, since the digits would otherwise run together.
    EXPECT_EQ(kwCurrToStrF(v, QString(), QString(), QString()), QStringLiteral("1234,50"));
    // The inner function takes single characters; -1 as the number of decimals means the default
    // two.
    EXPECT_EQ(DoCurrToStrF(v, u'?', QStringLiteral("?"), u'?', -1), q(u"1\u00A0234,50 р."));
    // Raw 5 is 0.0005, a tie at three decimals, and it is rounded up to 0.001.
    EXPECT_EQ(DoCurrToStrF(kw::Currency::fromRaw(5), u'.', QString(), QChar(), 3), QStringLiteral("0.001"));
}

TEST(FormatterTest, FormatDateTimeWithNullValueAndSeparator)
{
    const TDateTime d = TDateTime::compose(TDateTime::encodeDate(2023, 4, 13), TDateTime::encodeTime(10, 5, 0));
    // A default TDateTime counts as no value: the text given for it is returned and the pattern is
    // not used. The next line shows that this text is empty by default.
    EXPECT_EQ(kwFormatDateTime(QStringLiteral("dd/mm/yyyy"), TDateTime(), QStringLiteral("-")), QStringLiteral("-"));
    EXPECT_EQ(kwFormatDateTime(QStringLiteral("hh:nn"), TDateTime()), QString());
    EXPECT_EQ(kwFormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), d), QStringLiteral("13.04.2023 10:05"));
    // The slash in the pattern is a placeholder for the date separator. The program's dot is
    // written in its place unless the call passes its own character, as here.
    EXPECT_EQ(kwFormatDateTime(QStringLiteral("dd/mm/yyyy"), d, QString(), u'/'), QStringLiteral("13/04/2023"));
    EXPECT_EQ(kw::FormatSettings::global().dateSeparator, u'.'); // the program's settings are untouched
}

TEST(FormatterTest, DateTimeToUTCString)
{
    const TDateTime d = TDateTime::compose(TDateTime::encodeDate(2023, 4, 13), TDateTime::encodeTime(12, 0, 5));
    {
        // The first form keeps the local clock and adds the offset; the second converts to UTC and
        // marks it with Z, so 12:00:05 becomes 09:00:05. Each block ends its guard before the next
        // zone is set.
        ZoneGuard guard("UTC-3");
        EXPECT_EQ(DateTimeToUTCString(d), QStringLiteral("2023-04-13T12:00:05+03:00"));
        EXPECT_EQ(DateTimeToUTCString(d, false), QStringLiteral("2023-04-13T09:00:05Z"));
    }
    {
        ZoneGuard guard("UTC+5:30");
        // The zone lies west of UTC, so the offset is negative and the UTC time is later: 12:00:05
        // plus 5:30 gives 17:30:05. The half hour checks that minutes are not lost.
        EXPECT_EQ(DateTimeToUTCString(d), QStringLiteral("2023-04-13T12:00:05-05:30"));
        EXPECT_EQ(DateTimeToUTCString(d, false), QStringLiteral("2023-04-13T17:30:05Z"));
    }
    {
        ZoneGuard guard("UTC0");
        // At zero offset the first form still writes +00:00 and not Z.
        EXPECT_EQ(DateTimeToUTCString(d), QStringLiteral("2023-04-13T12:00:05+00:00"));
    }
    // Where the zone file is not installed these checks are skipped, since the zone name could not
    // be resolved.
    if (QFile::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin"))) {
        // Without the offset the zone rules at the value itself apply (summer time in July).
        ZoneGuard guard("Europe/Berlin");
        const TDateTime july = TDateTime::compose(TDateTime::encodeDate(2023, 7, 1), TDateTime::encodeTime(12, 0, 0));
        const TDateTime january = TDateTime::compose(TDateTime::encodeDate(2023, 1, 1), TDateTime::encodeTime(12, 0, 0));
        // Summer time is two hours ahead of UTC and winter time one, so the same noon gives 10:00
        // in July and 11:00 in January.
        EXPECT_EQ(DateTimeToUTCString(july, false), QStringLiteral("2023-07-01T10:00:00Z"));
        EXPECT_EQ(DateTimeToUTCString(january, false), QStringLiteral("2023-01-01T11:00:00Z"));
    }
}

TEST(FormatterTest, BitesToStrGOST)
{
    // The units grow by 1000, not 1024, and three significant digits are kept: 1536 gives 1,54K
    // and 99999 is rounded up to 100K. Trailing zeros are dropped, so 1000 gives 1K, and numbers
    // below 1000 are written without a unit.
    struct Case
    {
        qint64 value;
        const char16_t *expected;
    } cases[] = {
        {0, u"0"},           {999, u"999"},          {1000, u"1K"},       {1536, u"1,54K"},
        {15500, u"15,5K"},   {99999, u"100K"},       {123456789, u"123M"}, {-5, u"-5"},
        {1500000000, u"1,5G"}, {9000000000000000000LL, u"9E"}, {2500000000000LL, u"2,5T"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BitesToStrGOST(c.value), q(c.expected)) << c.value;
}
