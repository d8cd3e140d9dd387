// Text from mail, files and users reaches these helpers unchecked: random and
// hostile strings must give some result, never a crash or a hang.
#include "core/kwCodePageUtils.h"
#include "core/kwCryptUnit.h"
#include "core/kwHash.h"
#include "core/kwMailAddress.h"
#include "core/kwRationalUnit.h"
#include "core/kwWebEncode.h"

#include <gtest/gtest.h>

#include <random>

// Results are ignored here; a call passes if it returns without throwing.
TEST(HostileInput, TextHelpersNeverFail)
{
    // The fixed seed repeats the same strings on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(20240613);
    const QString alphabet = QStringLiteral("<>\"'(),;:@&#x;/\\+- 0123456789abcdefABCDEF=Жё\t\r\n%");
    std::uniform_int_distribution<int> len(0, 60);
    // Both bounds are included, hence the size minus 1.
    std::uniform_int_distribution<int> pick(0, int(alphabet.size()) - 1);
    std::uniform_int_distribution<int> anyUnit(0, 0xFFFF);
    for (int round = 0; round < 3000; ++round) {
        QString s;
        const int n = len(rng);
        // Positions 3, 10, 17 and so on take any 16-bit unit, so zero characters and lone
        // surrogates can occur. The others come from characters that parsers treat specially.
        for (int i = 0; i < n; ++i)
            s += (i % 7 == 3) ? QChar(char16_t(anyUnit(rng))) : alphabet.at(pick(rng));
        EXPECT_NO_THROW({
            UTF8ToString(s);
            HexToString(s);
            HexToByte(s);
            DecodeXHtml(s);
            URLToIDNA(s);
            URLString(s);
            ConversionString(s, ctUTF82Ansi);
            ConversionString(s, ctOem2ANSI);
            ParseEMailAddressList(s);
            QStringList l;
            EMailAddressesSplit(s, l);
            EMailAddressesMerge(l);
            DecryptString(s, QStringLiteral("ключ"));
            GetHashKW(s, 3);
            std::int64_t num = 0;
            std::int32_t den = 0;
            ParseStringToRational(s, num, den);
        }) << s.toStdString();
        // These calls are repeated outside the macro so that the exception's own text can be
        // reported with the string that caused it. The first such failure ends the loop.
        try {
            std::int64_t num = 0;
            std::int32_t den = 0;
            ParseStringToRational(s, num, den);
            GetHashKW(s, 3);
            DecryptString(s, QStringLiteral("ключ"));
        } catch (const kw::Exception &e) {
            ADD_FAILURE() << e.what() << " on " << s.toStdString();
            break;
        }
    }
}
