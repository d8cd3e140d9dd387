/*
 * Checks string helpers against literal inputs and expected results: scanning words, CSV fields
 * and identifiers, matching wildcard templates, counting codes upwards and correcting barcodes.
 * Most tests keep a local array of cases, turn its UTF-16 literals into QString through q() and
 * add the input to the failure message, so that a failing row can be found. The tests share no
 * state and can run in any order. Positions in a scanned text count from 1, while indexes into a
 * list count from 0.
 */
#include "core/kwStringUtils.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// No length is passed, so the literal is read up to its terminating zero; a text with a zero
// inside would be cut there.
QString q(const char16_t *s)
{
    return QString::fromUtf16(s);
}

} // namespace

TEST(TextScanTest, GetWord)
{
    // The position is the 1-based start of the word, and -1 means that the text is empty or holds
    // separators alone. Without leftTrim a leading space ends the word at once, so "  abc" gives
    // an empty text at 1, not -1.
    struct Case
    {
        const char16_t *str;
        // upper capitalises an ordinary word, but a keyword that is found keeps its spelling from
        // the text: "Select" stays "Select".
        bool leftTrim, upper;
        // A keyword ends the word in front of it, even without a space: "xSELECT y" gives "x". At
        // the start of the word the keyword itself is the result, so "abc" with "ab" gives "ab".
        QStringList keywords;
        const char16_t *text;
        int position;
    } cases[] = {
        {u"  abc def", true, false, {}, u"abc", 3},
        {u"   ", true, false, {}, u"", -1},
        {u"", true, false, {}, u"", -1},
        {u"abc", true, false, {"ab"}, u"ab", 1},
        {u"xSELECT y", true, false, {"select"}, u"x", 1},
        {u" Select y", true, true, {"SELECT"}, u"Select", 2},
        {u"\t\rслово дальше", true, true, {}, u"СЛОВО", 3},
        {u"  abc", false, false, {}, u"", 1},
        {u"abc", true, false, {"", "c"}, u"ab", 1}, // empty keywords are ignored
    };
    for (const auto &c : cases) {
        const PositionRecord r = GetWord(q(c.str), QStringLiteral(" \r\t"), c.leftTrim, c.upper, c.keywords);
        EXPECT_EQ(r.Text, q(c.text)) << q(c.str).toStdString();
        EXPECT_EQ(r.Position, c.position) << q(c.str).toStdString();
    }
    // W is character 3 of the text counted from 1, and "where" is entry 1 of the list counted from
    // 0. The last argument makes the comparison ignore case.
    EXPECT_EQ(IndexOfKeywordAt({"from", "where"}, QStringLiteral("a WHERE b"), 3, true), 1);
    EXPECT_EQ(IndexOfKeywordAt({"from", "where"}, QStringLiteral("a WHERE b"), 3, false), -1);
    EXPECT_EQ(IndexOfKeywordAt({}, QStringLiteral("a"), 1, true), -1);
    // Position 2 is past the end of a one-character text and must count as no match.
    EXPECT_EQ(IndexOfKeywordAt({"a"}, QStringLiteral("a"), 2, true), -1);
}

TEST(TextScanTest, CsvFieldsAndIdentifiers)
{
    // The expected text is the raw field: leading spaces are dropped, but outer and doubled quotes
    // stay until DequoteCSVField removes them. An empty field before a separator has position 1,
    // whereas a blank line has -1.
    struct Case
    {
        const char16_t *line;
        // When set, a quote is an ordinary character and "a,b" is cut at its comma. Otherwise
        // separators within quotes do not count, and an unclosed quote takes the rest of the line.
        bool ignoreQuotes;
        const char16_t *text;
        int position;
    } cases[] = {
        {u" \"a\"\"b\",c", false, u"\"a\"\"b\"", 2},
        {u"abc,def", false, u"abc", 1},
        {u",x", false, u"", 1},
        {u"\"a,b\" x;c", false, u"\"a,b\" x", 1},
        {u"\"unclosed,rest", false, u"\"unclosed,rest", 1},
        {u"\"a,b\",c", true, u"\"a", 1},
        {u"   ", false, u"", -1},
    };
    for (const auto &c : cases) {
        const PositionRecord r = GetFirstCSVField(q(c.line), QStringLiteral(",;"), c.ignoreQuotes);
        EXPECT_EQ(r.Text, q(c.text)) << q(c.line).toStdString();
        EXPECT_EQ(r.Position, c.position) << q(c.line).toStdString();
    }
    // Walking a whole line field by field.
    QString line = QStringLiteral("1,\"Аспирин \"\"Байер\"\"\",2,5");
    QStringList fields;
    for (;;) {
        const PositionRecord r = GetFirstCSVField(line, QStringLiteral(","));
        fields << DequoteCSVField(r.Text);
        // The position is 1-based, so position plus length is the 0-based index just after the
        // separator. For "2,5" that is 1 + 1 = 2, leaving "5"; there 2 exceeds the size 1, so no
        // separator followed and the walk ends. The field is stored before this check, or the last
        // one would be lost.
        if (r.Position < 0 || r.Position + r.Text.size() > line.size())
            break;
        line = line.mid(r.Position + r.Text.size());
    }
    EXPECT_EQ(fields, (QStringList{"1", q(u"Аспирин \"Байер\""), "2", "5"}));
    EXPECT_EQ(DequoteCSVField(QStringLiteral(" \"a\"\"b\" ")), QStringLiteral("a\"b"));
    // A lone quote is not a pair, so it is kept as text.
    EXPECT_EQ(DequoteCSVField(QStringLiteral("\"")), QStringLiteral("\""));

    // Digits cannot start an identifier but may continue one, and the underscore ends it: "12 + "
    // is skipped and the name stops before "_x".
    EXPECT_EQ(GetFirstIdentifier(QStringLiteral("12 + Цена2_x")).Text, q(u"Цена2"));
    EXPECT_EQ(GetFirstIdentifier(QStringLiteral("12 + Цена2_x")).Position, 6);
    EXPECT_EQ(GetFirstIdentifier(QStringLiteral("1 + 2")).Position, -1);
}

TEST(TextScanTest, Predicates)
{
    EXPECT_TRUE(IsDigit(u'7'));
    EXPECT_TRUE(IsDigit(QChar(0x0663))); // Arabic-Indic three
    EXPECT_FALSE(IsDigit(u'x'));
    EXPECT_TRUE(IsAlphaDigit(u'5'));
    // The second argument refuses digits. The third refuses the small ж but lets the capital Ж
    // through, so it restricts case, not alphabet.
    EXPECT_FALSE(IsAlphaDigit(u'5', true));
    EXPECT_TRUE(IsAlphaDigit(u'ж'));
    EXPECT_FALSE(IsAlphaDigit(u'ж', false, true));
    EXPECT_TRUE(IsAlphaDigit(u'Ж', true, true));
    EXPECT_FALSE(IsAlphaDigit(u'_'));

    for (int k = 0x61; k <= 0x69; ++k)
        EXPECT_TRUE(IsCharKey(k)) << k; // numeric pad 1-9 read as a-i
    for (int k = 0x70; k <= 0x7A; ++k)
        EXPECT_TRUE(IsCharKey(k)) << k; // F1-F11 read as p-z
    const int yes[] = {0x20, 0x41, 0x30, 0x60, 0xBA, 0xBC, 0xBE, 0xDB, 0xDD, 0xDE};
    for (int k : yes)
        EXPECT_TRUE(IsCharKey(k)) << k;
    // 0x7B is the first code after the range accepted above; -1 and 0x10000 do not fit in 16 bits.
    const int no[] = {13, 16, 17, 18, 0x7B, 0x1B, 0x2E, -1, 0x10000};
    for (int k : no)
        EXPECT_FALSE(IsCharKey(k)) << k;

    // The two functions differ on purpose in these cases: IsQuotedStr ignores outer spaces and
    // accepts two different quote marks, while UnquoteStr needs the same mark at both ends and
    // does not trim. A true result from the first therefore does not mean that the second will
    // change the text.
    EXPECT_TRUE(IsQuotedStr(QStringLiteral(" \"a' ")));
    EXPECT_EQ(UnquoteStr(QStringLiteral("\"a'")), QStringLiteral("\"a'"));
    EXPECT_EQ(UnquoteStr(QStringLiteral("'a'")), QStringLiteral("a"));
    EXPECT_EQ(UnquoteStr(QStringLiteral("\"C:\\Program Files\\x.exe\"")), QStringLiteral("C:\\Program Files\\x.exe"));
    EXPECT_EQ(UnquoteStr(QStringLiteral("\"")), QStringLiteral("\""));
    EXPECT_EQ(UnquoteStr(QStringLiteral(" 'a' ")), QStringLiteral(" 'a' "));
    EXPECT_FALSE(IsQuotedStr(QStringLiteral("'")));
    EXPECT_FALSE(IsQuotedStr(QStringLiteral("a'")));
}

TEST(TextScanTest, SmallTextHelpers)
{
    EXPECT_EQ(DeleteSpaces(QStringLiteral("\ta  b\r\n")), QStringLiteral("a b"));
    // QString compares null and empty as equal, so this does not tell which of the two is
    // returned.
    EXPECT_EQ(DeleteSpaces(QStringLiteral("  ")), QString());
    EXPECT_EQ(TrimChars(QStringLiteral("00120"), u'0', true, false), QStringLiteral("120"));
    EXPECT_EQ(TrimChars(QStringLiteral("00120"), u'0', true, true), QStringLiteral("12"));
    EXPECT_EQ(TrimChars(QStringLiteral("000"), u'0'), QString());

    // A text longer than len keeps its first len characters whichever side is padded. The pad
    // repeats and is cut to fit: "7" to length 4 with "xy" needs three characters, giving "xyx7".
    // An empty pad means spaces, and a negative length gives an empty text.
    struct Pad
    {
        const char16_t *src;
        int len;
        const char16_t *pad;
        bool left;
        const char16_t *expected;
    } pads[] = {
        {u"abcdef", 3, u"", true, u"abc"}, {u"abcdef", 3, u"", false, u"abc"}, {u"7", 3, u"0", true, u"007"},
        {u"7", 3, u"xy", false, u"7xy"},   {u"7", 4, u"xy", true, u"xyx7"},     {u"7", 3, u"", false, u"7  "},
        {u"abc", 3, u"0", true, u"abc"},   {u"abc", -1, u"0", true, u""},
    };
    for (const auto &p : pads)
        EXPECT_EQ(StrPad(q(p.src), p.len, q(p.pad), p.left), q(p.expected)) << q(p.src).toStdString() << p.len;
    EXPECT_EQ(StrLPad(QStringLiteral("5"), 2, QStringLiteral("0")), QStringLiteral("05"));
    EXPECT_EQ(StrRPad(QStringLiteral("5"), 2, QStringLiteral("0")), QStringLiteral("50"));

    EXPECT_EQ(ReplaceChars(QStringLiteral("a/b\\c:d"), QStringLiteral("/\\:"), u'_'), QStringLiteral("a_b_c_d"));
    EXPECT_EQ(StrToChar(QStringLiteral("xyz")), QChar(u'x'));
    EXPECT_TRUE(StrToChar(QString()).isNull());
    EXPECT_EQ(FirstUpperCase(q(u"иванов иван")), q(u"Иванов иван"));
    // Texts that need no change come back as they are; every other first letter is upper-cased.
    for (const auto &[in, out] : std::initializer_list<std::pair<QString, QString>>{
             {QString(), QString()},
             {q(u"Иванов"), q(u"Иванов")},
             {QStringLiteral("12 mg"), QStringLiteral("12 mg")},
             {QStringLiteral("aspirin"), QStringLiteral("Aspirin")},
             {q(u"ёлка"), q(u"Ёлка")},
             {q(u"ßa"), q(u"SSa")},
             {q(u"«а»"), q(u"«а»")}})
        EXPECT_EQ(FirstUpperCase(in), out) << in.toStdString();
    EXPECT_EQ(ReverseCase(q(u"AbЖж1")), q(u"aBжЖ1"));
    // The result is 1-based and 0 means not found, unlike IndexOfText below, which returns a
    // 0-based index or -1.
    EXPECT_EQ(LastPos(QStringLiteral("ab"), QStringLiteral("xabyab")), 5);
    EXPECT_EQ(LastPos(QStringLiteral("q"), QStringLiteral("xab")), 0);
    EXPECT_EQ(LastPos(QString(), QStringLiteral("xab")), 0);
    EXPECT_EQ(IndexOfText(q(u"ЦЕНА"), {"a", q(u"цена")}), 1);
    EXPECT_EQ(IndexOfText(QStringLiteral("z"), {"a"}), -1);
    EXPECT_EQ(Coalesce2_String(QString(), QStringLiteral("b")), QStringLiteral("b"));
    EXPECT_EQ(Coalesce2_String(QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("a"));
    EXPECT_EQ(Coalesce_String(QStringList{QString(), QString(), QStringLiteral("c")}), QStringLiteral("c"));
    EXPECT_EQ(Coalesce_String(QString(), QString()), QString());
    EXPECT_EQ(Coalesce_String(QString(), QString(), QString(), QString(), QStringLiteral("e")), QStringLiteral("e"));
}

TEST(TextScanTest, StrInTemplate)
{
    // Pieces between wildcards must occur in order: "%Б%Г%" matches АБВГД, "%Г%Б%" does not. The
    // text is trimmed before comparing, and a template made of wildcards alone matches nothing.
    struct Case
    {
        const char16_t *temp, *str;
        bool caseSensitive;
        // Splits temp into alternatives, of which one has to match; spaces around them are
        // ignored. In "x%;%z" the first fails on "abz" and the second succeeds. Zero means a
        // single template.
        char16_t delimiter;
        bool expected;
    } cases[] = {
        {u"АБВ%", u"абвгд", false, 0, true},
        {u"АБВ%", u"абвгд", true, 0, false},
        {u"%ГД", u"АБВГД", false, 0, true},
        {u"%Б%Г%", u"АБВГД", false, 0, true},
        {u"%Г%Б%", u"АБВГД", false, 0, false},
        {u"%", u"АБВГД", false, 0, false},
        {u"%%", u"АБВГД", false, 0, false},
        {u"АБВГД", u" абвгд ", false, 0, true},
        {u"АБВ", u"АБВГД", false, 0, false},
        {u"x%;%z", u"abz", false, u';', true},
        {u"x%; y%", u"yes", false, u';', true},
        {u"x%;%q", u"abz", false, u';', false},
        {u"%Д%", u"АБВГД", false, 0, false}, // a middle piece must lie before the last character
        {u"А%А%", u"АБВ", false, 0, false},  // position 1 only when no earlier piece is set
        {u"%ABC", u"BC", false, 0, true},    // the end comparison stops at the start of the text
        {u"abc%", u"", false, 0, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StrInTemplate(q(c.temp), q(c.str), c.caseSensitive, u'%', QChar(c.delimiter)), c.expected)
            << q(c.temp).toStdString() << " / " << q(c.str).toStdString();
    EXPECT_TRUE(StrInTemplate(QStringLiteral("a*c"), QStringLiteral("abc"), false, u'*'));
    EXPECT_TRUE(StrInTemplateList({QStringLiteral("x%"), QStringLiteral("%c")}, QStringLiteral("abc")));
    // An empty template in the list must not match everything.
    EXPECT_FALSE(StrInTemplateList({QStringLiteral("x%"), QString()}, QStringLiteral("abc")));
}

TEST(TextScanTest, CodeCounters)
{
    // With lpALL the order is digits, Latin capitals, Cyrillic capitals, so 9 goes to A and Z to
    // the Cyrillic А. At the end of a set digits wrap to 0, while Z and Я stay as they are.
    struct CharCase
    {
        char16_t in;
        LocalizeParams set;
        char16_t out;
    } chars[] = {
        {u' ', lpALL, u'0'},       {u'0', lpALL, u'1'},       {u'8', lpONlyDigits, u'9'},
        {u'9', lpONlyDigits, u'0'}, {u'9', lpOnlyANSI, u'A'}, {u'A', lpOnlyANSI, u'B'},
        {u'Z', lpOnlyANSI, u'Z'},  {u'9', lpOnlyOEM, u'А'},   {u'Е', lpOnlyOEM, u'Ж'},
        {u'Я', lpOnlyOEM, u'Я'},   {u'9', lpALL, u'A'},       {u'Z', lpALL, u'А'},
        {u'Y', lpALL, u'Z'},       {u'Ё', lpALL, u'А'},
    };
    for (const auto &c : chars)
        EXPECT_EQ(NextChar(QChar(c.in), c.set), QChar(c.out)) << int(c.in) << " " << c.set;

    // Counting starts at the last character and carries left: "AZ" becomes "B0". When all places
    // are full the code grows by a 0 if max allows ("ZZ" to "ZZ0"), otherwise it is returned
    // unchanged ("999").
    struct StrCase
    {
        const char16_t *value;
        // first is the 1-based start of the part that counts, so "X99" keeps its X and cannot
        // carry into it; 0 works like 1. def is the width used for an empty value: 3 gives "001".
        int first, max, def;
        LocalizeParams set;
        const char16_t *expected;
    } strs[] = {
        {u"009", 1, 3, 3, lpALL, u"00A"},
        {u"009", 1, 3, 3, lpONlyDigits, u"010"},
        {u"ZZ", 1, 3, 2, lpOnlyANSI, u"ZZ0"},
        {u"", 1, 3, 3, lpALL, u"001"},
        {u"a9", 1, 5, 2, lpOnlyANSI, u"AA"},
        {u"999", 1, 3, 3, lpONlyDigits, u"999"},
        {u"X99", 2, 3, 3, lpONlyDigits, u"X99"},
        {u"X19", 2, 3, 3, lpONlyDigits, u"X20"},
        {u"0Я", 1, 2, 2, lpOnlyOEM, u"10"},
        {u"AZ", 1, 2, 2, lpOnlyANSI, u"B0"},
        {u"1", 0, 4, 1, lpALL, u"2"},
    };
    for (const auto &c : strs)
        EXPECT_EQ(NextStr(q(c.value), c.first, c.max, c.def, c.set), q(c.expected)) << q(c.value).toStdString();
}

TEST(TextScanTest, GuidsControlNamesAndBarcodes)
{
    const QString g = CreateGUIDString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"))
                    .match(g)
                    .hasMatch())
        << g.toStdString();
    // 32 hex digits and 4 hyphens; the braces would make it 38.
    EXPECT_EQ(CreateGUIDString(false).size(), 36);
    EXPECT_NE(CreateGUIDString(), CreateGUIDString());

    // Printable codes return the character itself, and codes outside the range, such as 300 or -1,
    // return an empty text.
    struct Ctl
    {
        int code;
        const char16_t *name;
    } ctls[] = {{0, u"NUL"}, {9, u"HT"}, {13, u"CR"}, {27, u"ESC"}, {31, u"US"}, {32, u"SP"},
                {127, u"DEL"}, {65, u"A"}, {255, u"ÿ"}, {300, u""}, {-1, u""}};
    for (const auto &c : ctls)
        EXPECT_EQ(ControlCharName(c.code), q(c.name)) << c.code;

    // The check digit weighs the digits 1 and 3 in turn: 4 + 3 * (6 + 1) = 25, and 5 more reach
    // the next multiple of ten. A code with a letter or already 13 long comes back unchanged.
    EXPECT_EQ(BarcodeAdd13(QStringLiteral("460000000001")), QStringLiteral("4600000000015"));
    EXPECT_EQ(BarcodeAdd13(QStringLiteral("400638133393")), QStringLiteral("4006381333931"));
    EXPECT_EQ(BarcodeAdd13(QStringLiteral("46000000000A")), QStringLiteral("46000000000A"));
    EXPECT_EQ(BarcodeAdd13(QStringLiteral("4600000000015")), QStringLiteral("4600000000015"));
    struct Bar
    {
        const char16_t *code;
        // trim13 acts before add13: the 13-digit code loses its last digit and gets it back by
        // calculation. In the opposite order the result would have 12 digits.
        bool trim13, add13, onlyDigits, trimNulls;
        // Even with all flags off, outer spaces go and a 14-digit code loses a leading 0; one that
        // starts with 1 is kept whole.
        const char16_t *expected;
    } bars[] = {
        {u" 04600000000012 ", false, false, false, false, u"4600000000012"},
        {u"4600000000015", true, false, false, false, u"460000000001"},
        {u"4600000000015", true, true, false, false, u"4600000000015"},
        {u"460000000001", false, true, false, false, u"4600000000015"},
        {u"000123", false, false, false, true, u"123"},
        {u"12-34 56", false, false, true, false, u"123456"},
        {u"14600000000015", false, false, false, false, u"14600000000015"},
    };
    for (const auto &b : bars)
        EXPECT_EQ(CorrectBarCode(q(b.code), b.trim13, b.add13, b.onlyDigits, b.trimNulls), q(b.expected))
            << q(b.code).toStdString();
}
