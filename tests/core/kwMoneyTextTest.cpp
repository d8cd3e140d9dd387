/*
 * Checks how an amount of roubles is written out in words. The table drives MoneyText through its
 * options, and the second test takes the helpers beneath it: the words for a group of three digits
 * and the choice of the noun form. The noun form is then checked again through the finished text,
 * so the selector and the nouns must stay in step.
 */
#include "core/kwMoneyText.h"

#include <gtest/gtest.h>

TEST(MoneyText, Options)
{
    // The value is first rounded to kopecks with ties going to even: 12.345 gives 34 kopecks and
    // 12.355 gives 36. With digits set kopecks are written as figures, nullKop keeps them when
    // they are zero, and currText turns the currency words on.
    struct Case {
        double value;
        bool punct, digits, nullKop, currText;
        // Grammatical gender of the number when no currency is named: 2 gives the feminine and 3
        // the neuter form. Thousands and kopecks are feminine whatever is passed here, as 21000
        // and 21.01 show.
        int pol;
        const char *separator;
        const char *expected;
    };
    // Groups of three digits that are zero add no words, so 1000000000001 goes straight from the
    // trillion to the last one. Zero roubles are left out when kopecks follow, but an amount of
    // zero still prints its zero.
    const Case cases[] = {
        {1234.56, true, true, false, true, 1, "", "Одна тысяча двести тридцать четыре рубля 56 копеек."},
        {21.01, true, false, false, true, 1, "", "Двадцать один рубль одна копейка."},
        {2, true, true, false, false, 2, "", "Две."},
        {2, true, true, false, false, 3, "", "Два."},
        {1, true, true, false, false, 3, "", "Одно."},
        {1, true, true, false, false, 5, "", "."}, // an unknown gender has no word for one
        {5, true, true, true, true, 1, "", "Пять рублей 00 копеек."},
        {111000000, true, true, false, true, 1, "", "Сто одиннадцать миллионов рублей."},
        {1000000000001.0, true, true, false, true, 1, "", "Один триллион один рубль."},
        {2002002002002.0, true, true, false, true, 1, "",
         "Два триллиона два миллиарда два миллиона две тысячи два рубля."},
        {12.345, true, true, false, true, 1, "", "Двенадцать рублей 34 копейки."},
        {12.355, true, true, false, true, 1, "", "Двенадцать рублей 36 копеек."},
        {0.5, true, true, false, true, 1, "", "50 копеек."},
        {0.05, true, false, false, true, 1, "", "Пять копеек."},
        {100.5, true, true, false, true, 1, ",", "Сто рублей, 50 копеек."},
        {100.5, false, true, false, true, 1, "", "Сто рублей 50 копеек"},
        {11.11, true, false, false, true, 1, "", "Одиннадцать рублей одиннадцать копеек."},
        {312.22, true, false, false, true, 1, "", "Триста двенадцать рублей двадцать две копейки."},
        {21000, true, true, false, true, 1, "", "Двадцать одна тысяча рублей."},
        {104, true, true, false, true, 1, "", "Сто четыре рубля."},
        {119, true, true, false, true, 1, "", "Сто девятнадцать рублей."},
        // a zero amount is still printed as an amount
        {0, true, true, false, true, 1, "", "Ноль рублей."},
        {0, true, true, true, true, 1, "", "Ноль рублей 00 копеек."},
        {0, true, false, true, true, 1, "", "Ноль рублей ноль копеек."},
        {0.001, true, true, false, false, 1, "", "Ноль."},
        {3, true, false, true, true, 1, "", "Три рубля ноль копеек."},
        {-100.5, true, true, false, true, 1, "", "Минус сто рублей 50 копеек."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MoneyText(c.value, c.punct, c.digits, c.nullKop, c.currText, c.pol,
                            QString::fromUtf8(c.separator)),
                  QString::fromUtf8(c.expected))
            << c.value;
}

TEST(MoneyText, NumberWordsAndForms)
{
    // Each word brings its own leading blank and zero gives an empty string, so groups can be
    // joined without extra checks.
    EXPECT_EQ(NumberToWords999(1, 0), QString());
    EXPECT_EQ(NumberToWords999(2, 921), QStringLiteral(" девятьсот двадцать одна"));
    EXPECT_EQ(NumberToWords999(1, 512), QStringLiteral(" пятьсот двенадцать"));
    EXPECT_EQ(NumberToWords999(3, 2), QStringLiteral(" два"));
    // The selector gives the number that decides the form (its last digit, or 0
    // for 10..20 after the hundreds are taken off); the words follow from it:
    // 1 the first form, 2..4 the second, anything else the third.
    struct Form {
        int n;
        int decider;
        const char *roubles;
    };
    const Form forms[] = {
        {0, 0, "рублей"},    {1, 1, "рубль"},     {2, 2, "рубля"},    {4, 4, "рубля"},    {5, 5, "рублей"},
        {9, 9, "рублей"},    {10, 0, "рублей"},   {11, 0, "рублей"},  {19, 0, "рублей"},  {20, 0, "рублей"},
        {21, 1, "рубль"},    {22, 2, "рубля"},    {25, 5, "рублей"},  {100, 0, "рублей"}, {101, 1, "рубль"},
        {111, 0, "рублей"},  {112, 0, "рублей"},  {125, 5, "рублей"}, {1021, 1, "рубль"}, {1012, 0, "рублей"},
        {1004, 4, "рубля"},
    };
    for (const Form &f : forms) {
        EXPECT_EQ(WordFormSelector(f.n), f.decider) << f.n;
        // Without punctuation and zero kopecks the text ends with the rouble noun. The blank in
        // front of the expected word makes sure that a whole word is matched.
        const QString text = MoneyText(f.n, false, true, false, true, 1);
        EXPECT_TRUE(text.endsWith(QLatin1Char(' ') + QString::fromUtf8(f.roubles)) || f.n == 0)
            << f.n << " " << text.toStdString();
    }
}
