#include "platform/rtl/CodePages.h"

#include <QProcess>
#include <gtest/gtest.h>

using kw::CodePage;

namespace {

// The system iconv is the oracle for what each page defines.
QString iconvDecode(const char *charset, const QByteArray &bytes)
{
    QProcess p;
    p.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QString::fromLatin1(charset),
                                      QStringLiteral("-t"), QStringLiteral("UTF-8")});
    p.write(bytes);
    p.closeWriteChannel();
    p.waitForFinished(10000);
    EXPECT_EQ(p.exitCode(), 0) << charset;
    return QString::fromUtf8(p.readAllStandardOutput());
}

struct PageCase {
    CodePage cp;
    const char *iconvName;
};

class CodePageOracle : public ::testing::TestWithParam<PageCase> {};

} // namespace

TEST_P(CodePageOracle, AllBytesMatchIconvAndRoundTrip)
{
    const PageCase c = GetParam();
    QByteArray all;
    for (int b = 1; b < 256; ++b) {
        if (c.cp == CodePage::Win1251 && b == 0x98)
            continue; // unassigned in the page, iconv refuses it
        all.append(char(b));
    }
    const QString ours = kw::decodeCodePage(c.cp, all);
    EXPECT_EQ(ours, iconvDecode(c.iconvName, all));

    QByteArray every;
    for (int b = 0; b < 256; ++b)
        every.append(char(b));
    bool lossy = true;
    EXPECT_EQ(kw::encodeCodePage(c.cp, kw::decodeCodePage(c.cp, every), &lossy), every);
    EXPECT_FALSE(lossy);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(kw::codePageByte(c.cp, kw::codePageChar(c.cp, uchar(b))), b);
}

INSTANTIATE_TEST_SUITE_P(Pages, CodePageOracle,
                         ::testing::Values(PageCase{CodePage::Win1251, "CP1251"},
                                           PageCase{CodePage::Cp866, "CP866"},
                                           PageCase{CodePage::Koi8R, "KOI8-R"}));

TEST(CodePages, Win1251UnassignedByteKeepsItsCode)
{
    EXPECT_EQ(kw::codePageChar(CodePage::Win1251, 0x98), char16_t(0x98));
}

TEST(CodePages, MissingCharactersBecomeOneQuestionMarkEach)
{
    const QString text = QStringLiteral("Ж€") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("ä!");
    bool lossy = false;
    // 1251 has € but no emoji and no ä.
    EXPECT_EQ(kw::encodeCodePage(CodePage::Win1251, text, &lossy), QByteArray("\xC6\x88?" "?!"));
    EXPECT_TRUE(lossy);
    // 866 has neither € nor ä.
    EXPECT_EQ(kw::encodeCodePage(CodePage::Cp866, text), QByteArray("\x86?" "?" "?!"));
}

TEST(CodePages, Utf8Or1251Fallback)
{
    const QString word = QStringLiteral("Привет");
    EXPECT_EQ(kw::decodeUtf8Or1251(word.toUtf8()), word);
    EXPECT_EQ(kw::decodeUtf8Or1251(QByteArray(QByteArray("\xEF\xBB\xBF") + word.toUtf8())), word);
    EXPECT_EQ(kw::decodeUtf8Or1251(kw::toWin1251(word)), word);
    EXPECT_TRUE(kw::isValidUtf8(word.toUtf8()));
    EXPECT_FALSE(kw::isValidUtf8(kw::toWin1251(word)));
    EXPECT_EQ(kw::decodeUtf8Or1251(QByteArray()), QString());
}

// A file name's bytes written as a line of text and read back: well-formed UTF-8
// stays readable, everything else is named byte for byte, and the text holds no
// line break that would split a record.
TEST(CodePages, NameBytesEscapedAsTextComeBackWhole)
{
    struct Case
    {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"plain.csv", QStringLiteral("plain.csv")},
        {QStringLiteral("Прайс €.csv").toUtf8(), QStringLiteral("Прайс €.csv")},
        {"\xF0\x9F\x92\x8A.csv", QStringLiteral("\U0001F48A.csv")},        // four bytes kept
        {"\xCF\xF0\xE0\xE9\xF1.csv", QStringLiteral("%CF%F0%E0%E9%F1.csv")},  // Windows-1251
        {"a%41\r\nb", QStringLiteral("a%2541%0D%0Ab")},
        {"\xC0\xAF", QStringLiteral("%C0%AF")},                            // overlong "/"
        {"\xED\xA0\x80", QStringLiteral("%ED%A0%80")},                     // a surrogate
        {"end\xD0", QStringLiteral("end%D0")},                             // cut sequence
        {QByteArray("x\0y", 3), QStringLiteral("x") + QChar(0) + QStringLiteral("y")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        const QString text = kw::escapeNameBytes(c.bytes);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(kw::unescapeNameBytes(text), c.bytes);
    }
    // Only what escaping writes is read as an escape; other "%" stay as they are.
    EXPECT_EQ(kw::unescapeNameBytes(u"%41%2g%"), QByteArray("%41%2g%"));
}
