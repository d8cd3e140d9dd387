/*
 * Checks conversions between Windows-1251, 866, KOI8-R and UTF-8, and the file, hex and
 * transliteration helpers around them. Many expected values use a code-page form: a string whose
 * characters each stand for one byte, namely the byte that character has in 1251. kw::toWin1251
 * turns such a string back into bytes, which are compared with the output of the iconv program or
 * with literal bytes. Converting back then checks the other direction.
 */
#include "core/kwCodePageUtils.h"

#include "support/TempDir.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Uses the system's iconv program as an independent reference. Its exit code is not looked at: if
// it is missing or fails, the returned bytes are empty or short and the comparison in the test
// fails.
QByteArray iconv(const char *from, const char *to, const QByteArray &bytes)
{
    QProcess p;
    p.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QString::fromLatin1(from),
                                      QStringLiteral("-t"), QString::fromLatin1(to)});
    p.write(bytes);
    // iconv reads until its input ends, so without closing the channel it would keep waiting until
    // the timeout.
    p.closeWriteChannel();
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

// The 33 capitals come first, then the 33 small letters, both in alphabet order with Ё in its
// place. The transliteration test relies on this when it takes left(33).
const QString kCyrAll = QStringLiteral("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя");

} // namespace

TEST(ConversionString, CodePagesAgainstIconv)
{
    const QString text = QString(kCyrAll + QStringLiteral(" Latin 0123 №«»"));
    // 1251 -> 866: the result holds the 866 bytes in code-page form.
    const QByteArray oem = kw::toWin1251(ConversionString(text, ctAnsi2OEM));
    // 866 has no « or », so each becomes a question mark. The reference is converted without them
    // and the two marks are appended.
    EXPECT_EQ(oem, QByteArray(iconv("CP1251", "CP866", kw::toWin1251(QString(kCyrAll + QStringLiteral(" Latin 0123 №"))))
                       + QByteArray("?" "?")));
    EXPECT_EQ(ConversionString(ConversionString(kCyrAll, ctAnsi2OEM), ctOem2ANSI), kCyrAll);

    // KOI8-R: each letter becomes the 1251 character whose code is its KOI8-R code.
    const QString koi = ConversionString(kCyrAll, ctAnsi2Koi8);
    EXPECT_EQ(kw::toWin1251(koi), iconv("UTF-8", "KOI8-R", kCyrAll.toUtf8()));
    EXPECT_EQ(ConversionString(koi, ctKoi82Ansi), kCyrAll);
    // П is F0 in KOI8-R, and F0 read as 1251 is р; the other letters follow the same way.
    EXPECT_EQ(ConversionString(QStringLiteral("Привет"), ctAnsi2Koi8), QStringLiteral("рТЙЧЕФ"));
    EXPECT_EQ(ConversionString(QStringLiteral("Hello 123"), ctAnsi2Koi8), QStringLiteral("Hello 123"));
    // Ё and ё lie outside the main letter range in KOI8-R, at B3 and A3, which 1251 shows as і and
    // Ј.
    EXPECT_EQ(ConversionString(QStringLiteral("Ёё"), ctAnsi2Koi8), QStringLiteral("іЈ"));
}

TEST(ConversionString, Utf8Forms)
{
    const QString text = QStringLiteral("Цена: 5€");
    const QString cpForm = ConversionString(text, ctString2UTF8);
    EXPECT_EQ(kw::toWin1251(cpForm), text.toUtf8());
    EXPECT_EQ(ConversionString(cpForm, ctUTF82Ansi), text);
    EXPECT_EQ(CharsetToString(cpForm, QStringLiteral("utf-8")), text);
    // Text labelled windows-1251 is already in code-page form, so it comes back unchanged.
    EXPECT_EQ(CharsetToString(cpForm, QStringLiteral("windows-1251")), cpForm);
    EXPECT_EQ(CharsetToString(ConversionString(text, ctAnsi2Koi8), QStringLiteral("koi8-r")), text);
    EXPECT_EQ(ConversionString(text, ctNone), text);
    // ctAnsi2UTF8 leaves the text as it is; ctString2UTF8 is the type that produces UTF-8 bytes.
    EXPECT_EQ(ConversionString(text, ctAnsi2UTF8), text);
    // A character outside 1251 is lost before the UTF-8 step.
    EXPECT_EQ(kw::toWin1251(StringToUTF8(QStringLiteral("a\u4E2D"))), QByteArray("a?"));

    // Code-unit form: each character is one byte.
    QString units;
    // The cast to uchar matters where char is signed: a byte such as D0 would otherwise turn
    // negative and give a different character code.
    for (char b : text.toUtf8())
        units += QChar(uchar(b));
    EXPECT_EQ(ConversionString(units, ctUTF82String), text);
    // The same bytes in code-page form (a file read in windows-1251) decode alike.
    EXPECT_EQ(ConversionString(cpForm, ctUTF82String), text);
    // The euro sign takes three bytes, E2 82 AC. With one or two of them cut off, the incomplete
    // character is dropped and everything before it stays.
    EXPECT_EQ(UTF8ToString(cpForm.left(cpForm.size() - 1)), QStringLiteral("Цена: 5"));
    EXPECT_EQ(UTF8ToString(units.left(units.size() - 1)), QStringLiteral("Цена: 5"));
    EXPECT_EQ(UTF8ToString(units.left(units.size() - 2)), QStringLiteral("Цена: 5"));
    EXPECT_EQ(UTF8ToString(QString::fromLatin1("ab\xD0")), QStringLiteral("ab"));
    // D0 needs a continuation byte and A is not one, so decoding stops there and cd is lost too.
    // The literal is split because \xD0Acd would be read as one long hex escape.
    EXPECT_EQ(UTF8ToString(QString::fromLatin1("ab\xD0" "Acd")), QStringLiteral("ab"));
    EXPECT_EQ(UTF8ToString(QStringLiteral("aЖb")), QStringLiteral("a"));
    EXPECT_EQ(UTF8ToString(QString()), QString());
}

// Each encoding goes through both overloads, the open QFile and the raw descriptor. The result
// counts bytes, not characters: the six characters of the text give 12 in wstUnicode.
TEST(FileWriteString, EveryEncoding)
{
    kw::test::TempDir tmp;
    const QString text = QStringLiteral("Жук №1");
    struct Case {
        TFileWriteStringTypes type;
        QByteArray bytes;
    };
    // wstUnicode is little-endian UTF-16 without a byte order mark, so Ж, U+0416, becomes 16 04.
    // Its length is passed explicitly because the data contains zero bytes. KOI8-R has no №, hence
    // the question mark.
    const Case cases[] = {
        {wstUnicode, QByteArray("\x16\x04\x43\x04\x3A\x04\x20\x00\x16\x21\x31\x00", 12)},
        {wstUTF8, text.toUtf8()},
        {wstASCII, iconv("UTF-8", "CP1251", text.toUtf8())},
        {wst866, QByteArray("\x86\xE3\xAA\x20\xFC\x31")},
        {wstKoi8, QByteArray("\xF6\xD5\xCB\x20?1")},
    };
    for (const Case &c : cases) {
        QFile f(tmp.file(QStringLiteral("out.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The x shows that writing continues at the current position and that the returned count
        // covers only the text.
        f.write("x");
        EXPECT_EQ(FileWriteString(f, text, c.type), c.bytes.size());
        f.close();
        EXPECT_EQ(tmp.read(QStringLiteral("out.txt")), QByteArray(QByteArray("x") + c.bytes)) << c.type;

        const int fd = ::open(QFile::encodeName(tmp.file(QStringLiteral("fd.txt"))).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(FileWriteString(fd, text, c.type), c.bytes.size());
        ::close(fd);
        EXPECT_EQ(tmp.read(QStringLiteral("fd.txt")), c.bytes);
    }
    EXPECT_LT(FileWriteString(-1, text, wstUTF8), 0);
}

TEST(CodePageUtils, OrdinalsAndHex)
{
    EXPECT_EQ(GetOrdASCII(QChar(u'Я')), 0xDF);
    EXPECT_EQ(GetOrd866(QChar(u'Я')), 0x9F);
    EXPECT_EQ(GetOrdKoi8(QChar(u'Я')), 0xF1);
    EXPECT_EQ(GetOrdASCII(QChar(u'\u4E2D')), '?');
    EXPECT_EQ(GetOrdASCII(QChar(u'A')), 'A');

    EXPECT_EQ(StringToHex(QStringLiteral("AB"), true), QStringLiteral("41 42"));
    EXPECT_EQ(StringToHex(QStringLiteral("AB")), QStringLiteral("4142"));
    // Hex digits come from the 1251 byte, so Я gives DF and not its Unicode value 042F.
    EXPECT_EQ(StringToHex(QStringLiteral("Я")), QStringLiteral("DF"));
    EXPECT_EQ(StringToHex(QString(), true), QString());
    struct Hex {
        const char *in;
        const char *out;
    };
    // Spaces between pairs are skipped, and a pair that is not hex gives a space. After such a
    // pair the valid 42 yields a space too, so 41ZZ42 becomes A and two spaces, not A, space, B.
    const Hex hexes[] = {
        {"41 42", "AB"}, {"4142", "AB"}, {"df", "Я"}, {"414", "A"},  // odd digit dropped
        {"41ZZ42", "A  "}, {"", ""},     {"zz", " "},
    };
    for (const Hex &h : hexes)
        EXPECT_EQ(HexToString(QString::fromUtf8(h.in)), QString::fromUtf8(h.out)) << h.in;
    EXPECT_EQ(ByteToHex(0x0A), QStringLiteral("0A"));
    EXPECT_EQ(ByteToHex(0xFF), QStringLiteral("FF"));
    EXPECT_EQ(HexToByte(QStringLiteral("F")), 15);
    // Only the first two digits count, so ff00 is 255. One digit is enough, and empty or non-hex
    // input gives 0.
    EXPECT_EQ(HexToByte(QStringLiteral("ff00")), 255);
    EXPECT_EQ(HexToByte(QString()), 0);
    EXPECT_EQ(HexToByte(QStringLiteral("G1")), 0);
}

TEST(CodePageUtils, Transliteration)
{
    // With false, one capital turns into a group of capitals, Щ into SCH, and small letters stay
    // small. With true the whole result is upper case.
    EXPECT_EQ(TransToLatChars(QStringLiteral("Щука"), false), QStringLiteral("SCHuka"));
    EXPECT_EQ(TransToLatChars(QStringLiteral("Щука"), true), QStringLiteral("SCHUKA"));
    EXPECT_EQ(TransToLatChars(QStringLiteral("ёж, dog"), false), QStringLiteral("jozh, dog"));
    EXPECT_EQ(TransToLatChars(QStringLiteral("объём Ъ"), false), QStringLiteral("ob\"jom \""));
    EXPECT_EQ(TransToLatChars(QStringLiteral("Юлия Ельцина"), false), QStringLiteral("JUlija El'cina"));
    EXPECT_EQ(TransToLatChars(kCyrAll.left(33), false),
              QStringLiteral("ABVGDEJOZHZIJKLMNOPRSTUFHCCHSHSCH\"Y'EJUJA"));
    EXPECT_EQ(TransToRusChars(QStringLiteral("Hello"), false), QStringLiteral("Нелло"));
    EXPECT_EQ(TransToRusChars(QStringLiteral("qwxy-1"), true), QStringLiteral("ОВХУ-1"));
    QString buf = QStringLiteral("abc");
    // The buffer form can work in place because each character maps to exactly one. The non-const
    // data() detaches buf from the literal's read-only storage first.
    TransToRusCharsBuf(buf.data(), buf.size(), true);
    EXPECT_EQ(buf, QStringLiteral("АВС"));
    EXPECT_EQ(RusKeyboardToLat(QStringLiteral("руддщ")), QStringLiteral("hello"));
    // Letters are mapped by key position, not by sound. The dot shares its key with the slash and
    // changes, while the comma stays.
    EXPECT_EQ(RusKeyboardToLat(QStringLiteral("ЙЦУ ёЁ.,12 жЖэЭхъХЪбюБЮ")),
              QStringLiteral("QWE `~/,12 ;:'\"[]{},.<>"));
}
