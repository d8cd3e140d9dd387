/*
 * Spells an amount of money in Russian words. MoneyText rounds the value to whole kopecks, splits
 * it into groups of thousands, and lets NumberToWords999 spell the number in each group while
 * formOf picks the matching form of the noun. Words are added with a blank in front, so the text
 * is trimmed once at the end, and only then get their full stop and capital letter.
 */
#include "core/kwMoneyText.h"

#include "core/kwMath.h"

#include <cmath>

namespace {

const char *const kHundreds[] = {"сто", "двести", "триста", "четыреста", "пятьсот",
                                 "шестьсот", "семьсот", "восемьсот", "девятьсот"};
const char *const kTeens[] = {"десять", "одиннадцать", "двенадцать", "тринадцать",
                              "четырнадцать", "пятнадцать", "шестнадцать", "семнадцать",
                              "восемнадцать", "девятнадцать"};
const char *const kTens[] = {"двадцать", "тридцать", "сорок", "пятьдесят",
                             "шестьдесят", "семьдесят", "восемьдесят", "девяносто"};
// Starts at three because the words for one and two depend on gender and are chosen in
// NumberToWords999.
const char *const kDigits[] = {"три", "четыре", "пять", "шесть", "семь", "восемь", "девять"};

struct Forms {
    const char *one;
    const char *few;
    const char *many;
};

const Forms kRoubles{"рубль", "рубля", "рублей"};
const Forms kKopecks{"копейка", "копейки", "копеек"};

struct Group {
    std::int64_t size;
    int gender;
    Forms words;
};

// Must run from the largest size to the smallest, since MoneyText takes each group off the amount
// before it looks at the next. Thousands are feminine, the other groups masculine.
const Group kGroups[] = {
    {1000000000000LL, 1, {"триллион", "триллиона", "триллионов"}},
    {1000000000LL, 1, {"миллиард", "миллиарда", "миллиардов"}},
    {1000000LL, 1, {"миллион", "миллиона", "миллионов"}},
    {1000LL, 2, {"тысяча", "тысячи", "тысяч"}},
};

void addWord(QString &s, const char *word)
{
    s += QLatin1Char(' ');
    s += QString::fromUtf8(word);
}

QString formOf(const Forms &f, std::int64_t n)
{
    const int decider = WordFormSelector(n);
    if (decider == 1)
        return QString::fromUtf8(f.one);
    if (decider >= 2 && decider <= 4)
        return QString::fromUtf8(f.few);
    return QString::fromUtf8(f.many);
}

} // namespace

QString NumberToWords999(int Gender, std::int64_t N)
{
    QString s;
    if (N <= 0)
        return s;
    const std::int64_t h = N / 100;
    if (h >= 1 && h <= 9)
        addWord(s, kHundreds[h - 1]);
    std::int64_t r = N % 100;
    // Ten to nineteen are single words, so nothing may follow them.
    if (r >= 10 && r <= 19) {
        addWord(s, kTeens[r - 10]);
        return s;
    }
    if (r >= 20) {
        // For 342 the rest is 42: index 42 / 10 - 2 = 2 gives "сорок", and the 2 left over is
        // spelled by gender.
        addWord(s, kTens[r / 10 - 2]);
        r %= 10;
    }
    if (r == 1) {
        if (Gender == 1)
            addWord(s, "один");
        else if (Gender == 2)
            addWord(s, "одна");
        else if (Gender == 3)
            addWord(s, "одно");
    } else if (r == 2) {
        if (Gender == 1 || Gender == 3)
            addWord(s, "два");
        else if (Gender == 2)
            addWord(s, "две");
    } else if (r >= 3) {
        addWord(s, kDigits[r - 3]);
    }
    return s;
}

int WordFormSelector(std::int64_t N)
{
    // The order of the steps matters: 111 becomes 11 and then 0 (many), while 121 becomes 21 and
    // then 1 (one). Taking the last digit first would give 111 the form for one.
    if (N > 100)
        N %= 100;
    if (N > 20)
        N %= 10;
    if (N >= 10 && N <= 20)
        N = 0;
    return int(N);
}

QString MoneyText(double Value, bool OkPunct, bool OkDigits, bool OkNullKop, bool OkCurrText,
                  int Pol, const QString &Separator)
{
    // NaN and infinities are written as a zero amount.
    double v = std::isfinite(Value) ? Value : 0.0;
    // Beyond the 64-bit range of kopecks no rounding is possible; such amounts
    // keep only what fits.
    if (std::fabs(v) < 9.0e16)
        v = kwRoundTo(v, -2, rpDefault);
    else
        v = std::copysign(9.0e16, v);
    const bool negative = v < 0;
    // Rounds once more because the product may fall just short: 1.15 * 100 is 114.99999999999999,
    // and cutting it would lose a kopeck.
    const std::int64_t total = std::llround(std::fabs(v) * 100.0); // in kopecks
    std::int64_t roubles = total / 100;
    const std::int64_t kop = total % 100;

    QString s;
    if (negative && total != 0)
        s += QStringLiteral("минус");
    for (const Group &g : kGroups) {
        const std::int64_t count = roubles / g.size;
        roubles -= count * g.size;
        if (count > 0) {
            s += NumberToWords999(g.gender, count);
            s += QLatin1Char(' ');
            s += formOf(g.words, count);
        }
    }
    // What is left after the loop is below a thousand; Pol sets the gender of this last group
    // only.
    s += NumberToWords999(Pol, roubles);
    if (total == 0)
        s += QStringLiteral(" ноль");
    // Below one rouble there are no rouble words yet, so the noun is left out too: -0.56 gives
    // "Минус 56 копеек."
    if (OkCurrText && !s.trimmed().isEmpty() && s.trimmed() != QStringLiteral("минус")) {
        s += QLatin1Char(' ');
        s += formOf(kRoubles, total / 100);
    }
    s += Separator;
    if (kop != 0 || OkNullKop) {
        if (OkDigits) {
            s += QLatin1Char(' ');
            s += QString::number(kop).rightJustified(2, QLatin1Char('0'));
        } else if (kop == 0) {
            s += QStringLiteral(" ноль");
        } else {
            // Gender 2, because the kopeck is feminine: "одна копейка", "две копейки".
            s += NumberToWords999(2, kop);
        }
        if (OkCurrText) {
            s += QLatin1Char(' ');
            s += formOf(kKopecks, kop);
        }
    }
    // Drops the blank in front of the first word and a trailing one from Separator, so that
    // neither stands before the capital or the full stop.
    s = s.trimmed();
    if (OkPunct)
        s += QLatin1Char('.');
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s;
}
