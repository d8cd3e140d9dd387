/*
 * Compares the text encoders and the hash functions with fixed pairs of input and result. The
 * encoder cases include malformed entities that have to stay as text and long runs of one
 * character that make a repeated scan costly. The hashes are checked against an external tool,
 * Qt's own digest and sums that can be worked out by hand. The tests share no state.
 */
#include "core/kwHash.h"
#include "core/kwWebEncode.h"

#include "support/TempDir.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

TEST(EncodeString, LinesAndPadding)
{
    EXPECT_EQ(EncodeString(QStringLiteral("ab")), QStringLiteral("YWI="));
    // "Я" goes in as the single byte 0xDF of Windows-1251, hence "3w=="; its two UTF-8 bytes would
    // give "0K8=".
    EXPECT_EQ(EncodeString(QStringLiteral("Я")), QStringLiteral("3w=="));
    EXPECT_EQ(EncodeString(QString()), QString());
    const QString s57(57, QLatin1Char('x'));
    const QString e57 = EncodeString(s57, false);
    // 57 bytes make 19 groups of four characters, a full line of 76, and the CR LF brings that to
    // 78 although no text follows.
    EXPECT_EQ(e57.size(), 78);
    EXPECT_TRUE(e57.endsWith(QStringLiteral("\r\n")));
    const QString s100(100, QLatin1Char('y'));
    const QString one = EncodeString(s100);
    EXPECT_FALSE(one.contains(QLatin1Char('\n')));
    EXPECT_EQ(one.size(), 136);
    const QString two = EncodeString(s100, false);
    // The 136 characters split into lines of 76 and 60. The short last line has no CR LF after it,
    // or split would return a third, empty part.
    EXPECT_EQ(two.split(QStringLiteral("\r\n")).size(), 2);
    EXPECT_EQ(QString(two).remove(QStringLiteral("\r\n")), one);
}

TEST(URLString, KeepsSafeBytesEncodesOthers)
{
    // Here the bytes are UTF-8: "№" is E2 84 96, and the "1" after "%96" is the literal digit of
    // the text.
    EXPECT_EQ(URLString(QStringLiteral("Аптека №1 & co")), QStringLiteral("%D0%90%D0%BF%D1%82%D0%B5%D0%BA%D0%B0+%E2%84%961+&+co"));
    EXPECT_EQ(URLString(QStringLiteral("a-b_c.d@e$f!g*h'(i),j;k/l#m?n:o\"p+q")),
              QStringLiteral("a-b_c.d@e$f!g*h'(i),j;k/l#m?n:o\"p+q"));
    EXPECT_EQ(URLString(QStringLiteral("%=<>[]{}|\\^~`")),
              QStringLiteral("%25%3D%3C%3E%5B%5D%7B%7D%7C%5C%5E%7E%60"));
}

TEST(URLToIDNA, ConvertsOnlyTheHost)
{
    struct Case {
        const char *in, *out;
    };
    // A host without a scheme is converted too, while user, port, path and query come back
    // unchanged, Cyrillic letters included.
    const Case cases[] = {
        {"http://пример.рф/путь?q=да", "http://xn--e1afmkfd.xn--p1ai/путь?q=да"},
        {"https://user:pw@пример.рф:8080/", "https://user:pw@xn--e1afmkfd.xn--p1ai:8080/"},
        {"пример.рф", "xn--e1afmkfd.xn--p1ai"},
        {"http://example.com/Ж", "http://example.com/Ж"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(URLToIDNA(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(XHtml, EncodeAndDecode)
{
    EXPECT_EQ(EncodeXHTML(QStringLiteral("<a href=\"x\">")), QStringLiteral("&lt;a href=&quot;x&quot;&gt;"));
    EXPECT_EQ(EncodeXHTML(QStringLiteral("&lt; 'q'")), QStringLiteral("&amp;lt; &apos;q&apos;"));
    struct Case {
        const char *in, *out;
    };
    // A decoded ampersand may open another entity with the text after it, which is how the first
    // row ends as "A". The "#" may be missing, so "&123;" is character 123. Unknown names, bad
    // digits and an unfinished "&amp" stay as they are. 128512 lies above 0xFFFF and becomes a
    // surrogate pair.
    const Case cases[] = {
        {"&amp;#65;", "A"},
        {"&123;", "{"},
        {"&#x41;&#X42;&#67;", "ABC"},
        {"a&nbsp;b", "a b"},
        {"&laquo;Цена&raquo; &euro;5 &copy;", "«Цена» €5 ©"},
        {"&unknown; &#xZZ; & ; &&65;", "&unknown; &#xZZ; & ; &A"},
        {"&amp", "&amp"},
        {"&averyveryverylongname;", "&averyveryverylongname;"},
        {"&#128512;", "\U0001F600"},
        {"&#99999999999;", "&#99999999999;"},
        {"&lt;b&gt;&quot;&apos;", "<b>\"'"},
        // the longest numeric forms (ten digits) are entities, one digit more is text
        {"&&&&&&&&&&&&&&&&&&&&&&&&&amp;&#x0000000041;&#00000000065;", "&&&&&&&&&&&&&&&&&&&&&&&&&A&#00000000065;"},
        {"&#0000000066;&&&&&&&&&&&&&&&&&&&&&&&&&&#x41;", "B&&&&&&&&&&&&&&&&&&&&&&&&&A"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DecodeXHtml(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    const QString text = QStringLiteral("<x a='1' b=\"&amp;\">Ж</x>");
    EXPECT_EQ(DecodeXHtml(EncodeXHTML(text)), text);
}

// Long runs of "&" (a pasted table of ampersands, a broken export) are read in
// one pass; entities after them and between them are still found.
TEST(XHtml, LongAmpersandRuns)
{
    const qsizetype n = 160000;
    const QString run(n, QLatin1Char('&'));
    struct Case {
        QString in, out;
    } cases[] = {
        {run, run},
        {run + QStringLiteral("amp;#65;"), QString(n - 1, QLatin1Char('&')) + QStringLiteral("A")},
        {run + QStringLiteral("x;"), run + QStringLiteral("x;")},
        {QStringLiteral("&lt;") + run + QStringLiteral("&gt;"), QStringLiteral("<") + run + QStringLiteral(">")},
        {run + QStringLiteral(";") + run, run + QStringLiteral(";") + run},
        {QString(n, QLatin1Char(';')) + run, QString(n, QLatin1Char(';')) + run},
    };
    for (const Case &c : cases) {
        const QString out = DecodeXHtml(c.in);
        // Sizes are compared first and the strings inside EXPECT_TRUE, so a failure prints the
        // last 12 characters of the input and not 160000 of them.
        EXPECT_EQ(out.size(), c.out.size());
        EXPECT_TRUE(out == c.out) << c.in.right(12).toStdString();
    }
}

TEST(Hash, Sha256AgainstSha256sum)
{
    kw::test::TempDir tmp;
    QByteArray data;
    for (int i = 0; i < 200000; ++i)
        data.append(char(i * 7 + i / 13));
    const QString path = tmp.write(QStringLiteral("data.bin"), data);
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {path});
    p.waitForFinished(10000);
    // sha256sum prints 64 hex digits and then the file name, so the name is cut off and the digits
    // are raised to the upper case GetHashSHA256 returns.
    const QString expected = QString::fromLatin1(p.readAllStandardOutput().left(64)).toUpper();

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    f.seek(1000);
    EXPECT_EQ(GetHashSHA256(f), expected); // whole stream whatever the position
    f.seek(10);
    // With a count the hash starts at the current position: bytes 10 to 14 here.
    const QString part = GetHashSHA256(f, 5);
    EXPECT_EQ(part, QString::fromLatin1(QCryptographicHash::hash(data.mid(10, 5), QCryptographicHash::Sha256).toHex().toUpper()));

    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    EXPECT_EQ(GetHashSHA256(empty), QStringLiteral("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
    EXPECT_EQ(HashStreamToHex(QCryptographicHash::Md5, empty, 0), QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
}

TEST(Hash, GetHashKW)
{
    struct Case {
        const char *text;
        int sections;
        std::int64_t hash;
    };
    // Sections are taken from the end of the text, and the last one fills the lowest three decimal
    // digits. For "abcd" in two sections, "cd" gives 99 + 100 = 199 and "ab" gives 97 + 98 = 195,
    // so the hash is 195199. Zero sections count as one.
    const Case cases[] = {
        {"abc", 3, 97098099},
        {"А", 1, 40},
        {"", 3, 0},
        {"abc", 0, 294},
        {"abcd", 2, 195199},        // S = 2: "cd", "ab"
        {"abcde", 2, 195300},       // S = 3 (5 mod 2 = 1 >= 1): "cde", "ab"
        {"abcdefg", 3, 294201205},  // S = 2: "fg", "de", and the rest "abc"
        {"ЖЖ", 1, 92},              // 2 * 1046 = 2092
        {"a", 3, 97},               // short text: sections before the start are empty
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetHashKW(QString::fromUtf8(c.text), c.sections), c.hash) << c.text << " " << c.sections;
    // A sum of exactly 1000 stays 1000.
    EXPECT_EQ(GetHashKW(QString(10, QChar(100)), 1), 1000);
    // Seven sections put 97, the code of "a", at 10^18, beyond the 64-bit limit of about 9.2 *
    // 10^18. Codes of 1 still fit.
    EXPECT_THROW(GetHashKW(QStringLiteral("abcdefg"), 7), EkwHashOverflow);
    EXPECT_EQ(GetHashKW(QString(7, QChar(1)), 7), 1001001001001001001LL);
}
