// The EAN-13 font text and the program's expression functions, evaluated through
// the layout expression language as layouts use them.

#include "platform/printing/QRExpression.h"
#include "platform/rtl/DateTime.h"
#include "reports/Codage_CB_implUnit.h"
#include "reports/NewFuncUnit.h"
#include "reports/ReportsInstall.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TQREvResult eval(const QString &expression)
{
    InstallReports();
    return TQREvaluator::Evaluate(expression);
}

TEST(Ean13FontText, ExamplesAndBadInput)
{
    const struct
    {
        const char *in;
        const char *out;
    } cases[] = {
        {"400638133393", "4AKGDSL*dddjdb+"},
        {"4006381333931", "4AKGDSL*dddjdb+"},  // the thirteenth digit is dropped
        {"460123456789", "4GKBCNO*fghijd+"},
        {"123456789", "0AABCDE*fghijf+"},      // padded to 000123456789
        {"", "0AAAAAA*aaaaaa+"},
        {"12345678901a", ""},                   // a letter among the first twelve
        {"781234567890", "7ILCNEP*ghijae+"},
        {"800123456789", "8AKBMNE*fghijh+"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GZCodeEAN13_A(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
    EXPECT_EQ(EncodeEAN13FontText(QStringLiteral("12345")), QString());
    EXPECT_EQ(EncodeEAN13FontText(QStringLiteral("12345678901 ")), QString());
}

// Each leading digit against the parity table of the EAN-13 standard (L = set A, G = set B).
TEST(Ean13FontText, LeftHalfFollowsTheStandardParityTable)
{
    const char *standard[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
    for (int first = 0; first <= 9; ++first) {
        const QString code = QString::number(first) + QStringLiteral("55555555555");
        const QString text = GZCodeEAN13_A(code);
        ASSERT_EQ(text.size(), 15);
        for (int i = 0; i < 6; ++i) {
            const QChar expected = standard[first][i] == 'L' ? u'F' : u'P';  // digit 5 in set A or set B
            EXPECT_EQ(text[1 + i], expected) << "leading digit " << first << ", position " << i + 2;
        }
        // The check digit agrees with the 13-digit code.
        int sum = 0;
        for (int i = 0; i < 12; ++i)
            sum += (code[i].unicode() - u'0') * (i % 2 ? 3 : 1);
        EXPECT_EQ(text[13], QChar(char16_t(u'a' + (10 - sum % 10) % 10)));
    }
}

TEST(ExpressionFunctions, Round)
{
    const struct
    {
        const char *expr;
        double value;
    } cases[] = {
        {"ROUND(0.45, 1)", 0.5},  {"ROUND(0.44, 1)", 0.4},   {"ROUND(-0.45, 1)", -0.5}, {"ROUND(5)", 5},
        {"ROUND(2.25, 1)", 2.3},  {"ROUND(-2.25, 1)", -2.3}, {"ROUND(2.345, 2)", 2.35}, {"ROUND(1.005, 2)", 1},
        {"ROUND(2.675, 2)", 2.67}, {"ROUND(0.5)", 1},         {"ROUND(2.7)", 3},         {"ОКРУГЛ(1.25, 1)", 1.3},
        {"ROUND(123.456789, 9)", 123.456789},
    };
    for (const auto &c : cases) {
        const TQREvResult r = eval(QString::fromUtf8(c.expr));
        ASSERT_EQ(r.Kind, TQREvResultType::resDouble) << c.expr << ": " << r.StrResult.toStdString();
        EXPECT_DOUBLE_EQ(r.DblResult, c.value) << c.expr;
    }
    for (const char *bad : {"ROUND(1.5, 10)", "ROUND(1.5, -1)", "ROUND()", "ROUND(1/0)"}) {
        const TQREvResult r = eval(QString::fromLatin1(bad));
        EXPECT_TRUE(r.IsError()) << bad;
        EXPECT_EQ(r.StrResult, QRWrongArguments(QStringLiteral("ROUND"))) << bad;
    }
}

TEST(ExpressionFunctions, AbsIsNotNullEquals)
{
    const struct
    {
        const char *expr;
        TQREvResultType kind;
        double value;
    } cases[] = {
        {"ABS(-2.5)", TQREvResultType::resDouble, 2.5},   {"ABS(3)", TQREvResultType::resDouble, 3},
        {"ISNOTNULL(0)", TQREvResultType::resInt, 0},     {"ISNOTNULL(-3)", TQREvResultType::resInt, 1},
        {"НЕНУЛЬ(0.25)", TQREvResultType::resInt, 1},     {"EQUALS(1, 1.0, 1)", TQREvResultType::resInt, 1},
        {"EQUALS(1, 2)", TQREvResultType::resInt, 0},     {"EQUALS(1, 'x')", TQREvResultType::resInt, 1},
        {"EQUALS(7)", TQREvResultType::resInt, 1},        {"РАВНЫ(2, 2, 2.5)", TQREvResultType::resInt, 0},
        {"EQUALS(1.5, 1.5, 2)", TQREvResultType::resInt, 0},
    };
    for (const auto &c : cases) {
        const TQREvResult r = eval(QString::fromUtf8(c.expr));
        ASSERT_EQ(r.Kind, c.kind) << c.expr << ": " << r.StrResult.toStdString();
        EXPECT_DOUBLE_EQ(r.AsFloat(), c.value) << c.expr;
    }
    EXPECT_EQ(eval(QStringLiteral("ABS()")).StrResult, QRWrongArguments(QStringLiteral("ABS")));
    EXPECT_EQ(eval(QStringLiteral("ISNOTNULL()")).StrResult, QRWrongArguments(QStringLiteral("ISNOTNULL")));
}

TEST(ExpressionFunctions, QuotedAndBarcodeText)
{
    EXPECT_EQ(eval(QStringLiteral("QUOTED(12)")).StrResult, QStringLiteral("'12'"));
    EXPECT_EQ(eval(QStringLiteral("QUOTED('O''Neil')")).StrResult, QStringLiteral("'O''Neil'"));
    EXPECT_EQ(eval(QStringLiteral("КАВЫЧКИ(1 = 1)")).StrResult, QStringLiteral("'TRUE'"));
    EXPECT_EQ(eval(QStringLiteral("QUOTED(1, 2)")).StrResult, QRWrongArguments(QStringLiteral("QUOTED")));

    const TQREvResult number = eval(QStringLiteral("GZCODEEAN13_A(123456789)"));
    ASSERT_EQ(number.Kind, TQREvResultType::resString);
    EXPECT_EQ(number.StrResult, eval(QStringLiteral("GZCODEEAN13_A('000123456789')")).StrResult);
    EXPECT_EQ(number.StrResult, QStringLiteral("0AABCDE*fghijf+"));
    EXPECT_EQ(eval(QStringLiteral("GZCODEEAN13_A()")).StrResult, QRWrongArguments(QStringLiteral("GZCodeEAN13_A")));
}

TEST(ExpressionFunctions, FormatDateTime)
{
    EXPECT_EQ(eval(QStringLiteral("kwFormatDateTime('dd.mm.yyyy', 0, '-')")).StrResult, QStringLiteral("-"));
    EXPECT_EQ(eval(QStringLiteral("kwFormatDateTime('dd.mm.yyyy', 0)")).StrResult, QString());
    const double day = double(kw::TDateTime::fromQDate(QDate(2026, 3, 8)));
    const TQREvResult r = eval(QStringLiteral("kwFormatDateTime('dd.mm.yyyy', %1)").arg(day, 0, 'f', 1));
    ASSERT_EQ(r.Kind, TQREvResultType::resString) << r.StrResult.toStdString();
    EXPECT_EQ(r.StrResult, QStringLiteral("08.03.2026"));
    const TQREvResult one = eval(QStringLiteral("kwFormatDateTime('dd.mm.yyyy')"));
    EXPECT_TRUE(one.IsError());
    EXPECT_EQ(one.StrResult, QRWrongArguments(QStringLiteral("kwFormatDateTime")));
}

// The builder lists the functions with their Russian help, in registration order.
TEST(ExpressionFunctions, RegisteredInOrderWithDescriptions)
{
    InstallReports();
    QStringList ours;
    for (const TQRFunctionInfo &f : RegisteredQRFunctions())
        if (f.Vendor == QLatin1String("Dovral") || f.Name == QLatin1String("GZCODEEAN13_A"))
            ours << f.Name;
    EXPECT_EQ(ours, (QStringList{"ROUND", "ОКРУГЛ", "ABS", "ISNOTNULL", "НЕНУЛЬ", "EQUALS", "РАВНЫ", "QUOTED", "КАВЫЧКИ",
                                 "kwFormatDateTime", "GZCODEEAN13_A"}));
    const TQRFunctionInfo *round = FindQRFunction(QStringLiteral("округл"));
    ASSERT_NE(round, nullptr);
    EXPECT_EQ(round->Help(), QStringLiteral("Округление <expr> до <n> -(0-по умолчанию)"));
    EXPECT_EQ(round->Group(), 2);
    const TQRFunctionInfo *equals = FindQRFunction(QStringLiteral("РАВНЫ"));
    ASSERT_NE(equals, nullptr);
    EXPECT_EQ(equals->Description, QStringLiteral("РАВНЫ(<Exp>,<Exp>[,..])|=1,если равны, иначе =0"));
    EXPECT_EQ(FindQRFunction(QStringLiteral("GZCODEEAN13_A"))->Arguments, QStringLiteral("7S"));
}

}  // namespace
