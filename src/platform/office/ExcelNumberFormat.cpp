/*
 * Turns spreadsheet number format codes into text for numbers, dates and strings. A code is parsed
 * once: it is split at semicolons into sections, each section is broken into tokens, and one of
 * two analysis passes then settles what the ambiguous tokens mean and stores the results beside
 * them. Formatting picks a section by value or condition and walks its tokens through the date,
 * exponent, fraction or fixed-point writer. The numeric writers take their digits from one decimal
 * rounding routine, so carries and halves come out alike. The parsed form is constant after
 * construction, and the writers rely on the analysis having filled its per-token tables.
 */
#include "platform/office/ExcelNumberFormat.h"

#include <QDate>
#include <QLocale>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace kw::office {

namespace {

// tokenize() never yields Minute: a run of m always starts as Month, and analyseDate() changes it
// to Minute when its neighbours call for that.
enum class Tk : quint8 {
    Literal,
    Zero,
    Hash,
    Question,
    Point,
    Comma,
    Percent,
    Exp,
    At,
    General,
    Slash,
    Year,
    Month,
    Day,
    Hour,
    Minute,
    Second,
    AmPm,
    ElapsedH,
    ElapsedM,
    ElapsedS,
};

struct Token
{
    Tk kind = Tk::Literal;
    QString text;   // Literal: the text; Exp: "E+" as written; AmPm: the marker as written
    // For the elapsed kinds this is the minimum width: [hh] pads the hours to two digits.
    int count = 1;  // letters of a date or time token
};

// The three take digits alike but differ in what they leave where the number has none: "0" for
// Zero, nothing for Hash, a blank for Question.
bool isPlaceholder(Tk k)
{
    return k == Tk::Zero || k == Tk::Hash || k == Tk::Question;
}

// A single such token makes parse() treat the whole section as a date. analyseDate() also uses
// this to skip literals, such as the colon in "h:mm", when it looks for a token's neighbour.
bool isDateToken(Tk k)
{
    switch (k) {
    case Tk::Year: case Tk::Month: case Tk::Day: case Tk::Hour: case Tk::Minute: case Tk::Second:
    case Tk::AmPm: case Tk::ElapsedH: case Tk::ElapsedM: case Tk::ElapsedS:
        return true;
    default:
        return false;
    }
}

enum class Cmp : quint8 { None, Lt, Le, Gt, Ge, Eq, Ne };

// None holds for every value, so a section without a condition matches anything.
bool compare(Cmp op, double a, double b)
{
    switch (op) {
    case Cmp::Lt: return a < b;
    case Cmp::Le: return a <= b;
    case Cmp::Gt: return a > b;
    case Cmp::Ge: return a >= b;
    case Cmp::Eq: return a == b;
    case Cmp::Ne: return a != b;
    case Cmp::None: break;
    }
    return true;
}

// A mark counts anywhere inside the text and in either case, so a literal " руб/шт" is found
// through "руб".
bool isCurrencyText(const QString &s)
{
    static const char16_t *const marks[] = {u"р.", u"руб", u"₽", u"$", u"€", u"£", u"¥", u"грн", u"₴", u"₸"};
    for (const char16_t *m : marks)
        if (s.contains(QStringView(m), Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

// One semicolon-separated part of a code. The index fields and the per-token vectors refer to
// positions in tokens, so tokens must not be added or removed once an analysis pass has run.
// analyseNumber() fills the number fields and analyseDate() the date fields; parse() runs just one
// of them, and the other group keeps its defaults.
struct Section
{
    std::vector<Token> tokens;
    Cmp cmp = Cmp::None;
    double cmpValue = 0;
    bool isDate = false;
    bool hasAt = false;
    bool hasGeneral = false;
    // Set by a symbol in a [$...] bracket or by a literal that holds a currency mark.
    bool currency = false;
    bool hasAmPm = false;
    int color = -1;     // palette index of the section's colour (1-56), -1 for none
    // Numbers.
    int placeholders = 0;
    // Once set, formatFixed() writes the whole integer part in one go, whichever comma asked for
    // it.
    bool grouping = false;
    int scale = 0;      // divisions by 1000
    int percent = 0;    // multiplications by 100
    int expIndex = -1;  // the Exp token
    int pointIndex = -1;
    int slashIndex = -1;          // a fraction's slash
    int decimals = 0;             // placeholders after the point (mantissa part)
    std::vector<bool> literalComma;  // per token: a comma written as it stands
    // Dates.
    int fracSecDigits = 0;
    std::vector<int> fracRun;  // per token: digits of a seconds fraction started by this point
    std::vector<bool> genitive;
};

// Held through a pointer to const. When general is true, sections stays empty, so readers must
// test one of the two before taking a section; otherwise it holds one to four.
struct ExcelNumberFormat::Parsed
{
    QString code;
    bool general = true;
    std::vector<Section> sections;
};

namespace {

// Splits at ";" outside quotes, escapes and brackets.
QStringList splitSections(const QString &code)
{
    // The pieces keep their quotes, escapes and brackets, because tokenize() has to read them
    // again.
    QStringList out;
    QString cur;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'"') {
            const qsizetype end = code.indexOf(u'"', i + 1);
            // An unclosed quote takes the rest of the code with it, semicolons included. Brackets
            // below behave the same way.
            const qsizetype stop = end < 0 ? code.size() : end + 1;
            cur += code.mid(i, stop - i);
            // Left on the last copied character, since the loop's own increment steps past it.
            i = stop - 1;
        } else if ((c == u'\\' || c == u'_' || c == u'*') && i + 1 < code.size()) {
            // The next character belongs to the mark before it, so "\;" does not end a section.
            cur += code.mid(i, 2);
            ++i;
        } else if (c == u'[') {
            const qsizetype end = code.indexOf(u']', i + 1);
            const qsizetype stop = end < 0 ? code.size() : end + 1;
            cur += code.mid(i, stop - i);
            i = stop - 1;
        } else if (c == u';') {
            out << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    // Added even when empty: an empty code gives one section, and "0;" gives two, the second of
    // which writes nothing for negative numbers.
    out << cur;
    return out;
}

// The letter c must be given in lower case. An empty text fails, so "[]" is not taken for an
// elapsed time.
bool allOf(const QString &s, QChar c)
{
    if (s.isEmpty())
        return false;
    for (QChar x : s)
        if (x.toLower() != c)
            return false;
    return true;
}

void addLiteral(Section &sec, const QString &text)
{
    if (!sec.tokens.empty() && sec.tokens.back().kind == Tk::Literal)
        sec.tokens.back().text += text;
    else
        sec.tokens.push_back({Tk::Literal, text, 1});
}

// Takes the text between the brackets. The tests run in order and each match returns; content that
// matches none leaves the section unchanged.
void readBracket(Section &sec, const QString &content)
{
    const QString lc = content.toLower();
    if (lc.startsWith(u'$')) {
        const qsizetype dash = content.indexOf(u'-');
        // The symbol is what stands between "$" and the first dash: "$€-407" gives "€", while
        // "$-419" gives an empty symbol and adds nothing. Without a dash the length -1 takes the
        // whole rest.
        const QString symbol = content.mid(1, dash < 0 ? -1 : dash - 1);
        if (!symbol.isEmpty()) {
            addLiteral(sec, symbol);
            sec.currency = true;
        }
        return;
    }
    if (allOf(lc, u'h')) {
        sec.tokens.push_back({Tk::ElapsedH, QString(), int(lc.size())});
        return;
    }
    if (allOf(lc, u'm')) {
        sec.tokens.push_back({Tk::ElapsedM, QString(), int(lc.size())});
        return;
    }
    if (allOf(lc, u's')) {
        sec.tokens.push_back({Tk::ElapsedS, QString(), int(lc.size())});
        return;
    }
    // The two-character signs must come first. With "<" ahead of "<=", the text "<=5" would match
    // "<" and leave "=5", which is no number, and the condition would be lost.
    static const std::pair<const char16_t *, Cmp> ops[] = {{u"<=", Cmp::Le}, {u">=", Cmp::Ge}, {u"<>", Cmp::Ne},
                                                            {u"<", Cmp::Lt},  {u">", Cmp::Gt},  {u"=", Cmp::Eq}};
    for (const auto &[text, op] : ops) {
        const QStringView t(text);
        if (lc.startsWith(t)) {
            bool ok = false;
            // Read in the C locale, so the decimal point of a condition does not depend on the
            // user's settings. If the number cannot be read, the section stays unconditional.
            const double v = QLocale::c().toDouble(QStringView(lc).mid(t.size()).trimmed(), &ok);
            if (ok) {
                sec.cmp = op;
                sec.cmpValue = v;
            }
            return;
        }
    }
    // Colours: the eight named ones and [ColorN] are palette indexes (Black is 1).
    static const char16_t *const colors[] = {u"black", u"white", u"red", u"green", u"blue", u"yellow", u"magenta", u"cyan"};
    for (int i = 0; i < 8; ++i)
        if (lc == QStringView(colors[i])) {
            sec.color = i + 1;
            return;
        }
    if (lc.startsWith(u"color")) {
        bool ok = false;
        // A number outside 1 to 56 leaves the colour as it was.
        const int n = QStringView(lc).mid(5).toInt(&ok);
        if (ok && n >= 1 && n <= 56)
            sec.color = n;
        return;
    }
    // Locale and calendar modifiers: nothing to write.
}

// Reads one section from left to right. The order of the branches matters, since a longer mark
// must be tried before the single letters it contains.
Section tokenize(const QString &s)
{
    Section sec;
    const qsizetype n = s.size();
    // The header has no increment: each branch moves i forward itself, by at least one. Some step
    // beyond n on a mark cut off at the end, which simply ends the loop.
    for (qsizetype i = 0; i < n;) {
        const QChar c = s[i];
        const QChar lc = c.toLower();
        if (c == u'"') {
            const qsizetype end = s.indexOf(u'"', i + 1);
            const qsizetype stop = end < 0 ? n : end;
            addLiteral(sec, s.mid(i + 1, stop - i - 1));
            i = stop + 1;
        } else if (c == u'\\') {
            if (i + 1 < n)
                addLiteral(sec, QString(s[i + 1]));
            i += 2;
        } else if (c == u'_') {
            // In a code, "_x" asks for a gap as wide as x; plain text gets one blank, and x itself
            // is dropped.
            addLiteral(sec, QStringLiteral(" "));
            i += 2;
        } else if (c == u'*') {
            // "*x" asks for x to be repeated up to the cell width. A plain string has no such
            // width, so both characters are skipped.
            i += 2;
        } else if (c == u'[') {
            const qsizetype end = s.indexOf(u']', i + 1);
            const qsizetype stop = end < 0 ? n : end;
            readBracket(sec, s.mid(i + 1, stop - i - 1));
            i = stop + 1;
        } else if (c == u'0') {
            sec.tokens.push_back({Tk::Zero, QString(), 1});
            ++i;
        } else if (c == u'#') {
            sec.tokens.push_back({Tk::Hash, QString(), 1});
            ++i;
        } else if (c == u'?') {
            sec.tokens.push_back({Tk::Question, QString(), 1});
            ++i;
        } else if (c == u'.') {
            sec.tokens.push_back({Tk::Point, QString(), 1});
            ++i;
        } else if (c == u',') {
            sec.tokens.push_back({Tk::Comma, QString(), 1});
            ++i;
        } else if (c == u'%') {
            sec.tokens.push_back({Tk::Percent, QString(), 1});
            ++i;
        } else if (c == u'@') {
            sec.tokens.push_back({Tk::At, QString(), 1});
            sec.hasAt = true;
            ++i;
        } else if (lc == u'e' && i + 1 < n && (s[i + 1] == u'+' || s[i + 1] == u'-')) {
            // Tested before the runs of date letters, where an e without a sign after it means a
            // year. The text is kept so that exponentText() knows the letter's case and whether a
            // plus is wanted.
            sec.tokens.push_back({Tk::Exp, s.mid(i, 2), 1});
            i += 2;
        } else if (QStringView(s).mid(i, 7).compare(u"general", Qt::CaseInsensitive) == 0) {
            // Must precede the date letters too: read singly, the e's of "General" would become
            // year tokens and turn the section into a date.
            sec.tokens.push_back({Tk::General, QString(), 1});
            sec.hasGeneral = true;
            i += 7;
        } else if (QStringView(s).mid(i, 5).compare(u"am/pm", Qt::CaseInsensitive) == 0) {
            // Taken whole, because the m's in it would otherwise be read as months.
            sec.tokens.push_back({Tk::AmPm, s.mid(i, 5), 1});
            i += 5;
        } else if (QStringView(s).mid(i, 3).compare(u"a/p", Qt::CaseInsensitive) == 0) {
            sec.tokens.push_back({Tk::AmPm, s.mid(i, 3), 1});
            i += 3;
        } else if (lc == u'y' || lc == u'm' || lc == u'd' || lc == u'h' || lc == u's' || lc == u'e') {
            // A run of one letter, in either case, becomes one token, and its length selects the
            // form: "d" and "dddd" are one token each, with counts 1 and 4.
            qsizetype j = i;
            while (j < n && s[j].toLower() == lc)
                ++j;
            const int count = int(j - i);
            Tk kind = Tk::Year;
            if (lc == u'm')
                kind = Tk::Month;
            else if (lc == u'd')
                kind = Tk::Day;
            else if (lc == u'h')
                kind = Tk::Hour;
            else if (lc == u's')
                kind = Tk::Second;
            // However many e's there are, the year is written in full, hence the fixed count of 4.
            sec.tokens.push_back({kind, QString(), lc == u'e' ? 4 : count});
            i = j;
        } else if (lc == u'b' && i + 1 < n && (s[i + 1] == u'1' || s[i + 1] == u'2')) {
            i += 2;  // calendar choice
        } else if (c == u'/') {
            sec.tokens.push_back({Tk::Slash, QString(), 1});
            ++i;
        } else {
            // Whatever has no meaning of its own stands for itself, including the digits 1 to 9,
            // ":" and "-".
            addLiteral(sec, QString(c));
            ++i;
        }
    }
    return sec;
}

// Settles what depends on a token's neighbours: month or minute, the grammatical case of month
// names, and which points start a fraction of a second. The minutes must be settled first, because
// the second loop takes what is still Month as a month.
void analyseDate(Section &sec)
{
    auto &t = sec.tokens;
    const int n = int(t.size());
    // Minutes: m or mm right after an hour token or right before a seconds token.
    for (int i = 0; i < n; ++i) {
        // Three or more letters ask for a month name and can never be minutes.
        if (t[size_t(i)].kind != Tk::Month || t[size_t(i)].count > 2)
            continue;
        // Only date tokens count as neighbours, so separators do not matter. In "h:mm:ss" the
        // nearest one before mm is the hour, in "mm:ss" the next one is the seconds, and in
        // "dd.mm.yyyy" neither holds and mm stays a month.
        int prev = i - 1;
        while (prev >= 0 && !isDateToken(t[size_t(prev)].kind))
            --prev;
        int next = i + 1;
        while (next < n && !isDateToken(t[size_t(next)].kind))
            ++next;
        const bool afterHour =
            prev >= 0 && (t[size_t(prev)].kind == Tk::Hour || t[size_t(prev)].kind == Tk::ElapsedH);
        const bool beforeSecond =
            next < n && (t[size_t(next)].kind == Tk::Second || t[size_t(next)].kind == Tk::ElapsedS);
        if (afterHour || beforeSecond)
            t[size_t(i)].kind = Tk::Minute;
    }
    // Both tables get one entry per token, since formatDate() indexes them by token position.
    sec.fracRun.assign(size_t(n), 0);
    sec.genitive.assign(size_t(n), false);
    bool dayNumberSeen = false;
    for (int i = 0; i < n; ++i) {
        const Token &tok = t[size_t(i)];
        if (tok.kind == Tk::AmPm)
            sec.hasAmPm = true;
        if (tok.kind == Tk::Day && tok.count <= 2)
            dayNumberSeen = true;
        // Russian puts the month in the genitive after a day number, so "d mmmm" takes that form
        // and "mmmm yyyy" does not. A weekday name (ddd or dddd) does not count as a day number.
        if (tok.kind == Tk::Month && tok.count == 4 && dayNumberSeen)
            sec.genitive[size_t(i)] = true;
        // Only a point directly after the seconds and followed by zeros starts a fraction. The
        // points in "dd.mm.yyyy" are left as plain text.
        if ((tok.kind == Tk::Second || tok.kind == Tk::ElapsedS) && i + 1 < n && t[size_t(i) + 1].kind == Tk::Point) {
            int k = i + 2;
            while (k < n && t[size_t(k)].kind == Tk::Zero)
                ++k;
            // At most three digits, that is milliseconds, are kept; formatDate() skips any further
            // zeros.
            const int digits = std::min(3, k - (i + 2));
            if (digits > 0) {
                sec.fracRun[size_t(i) + 1] = digits;
                // The time is rounded once per section, so the finest fraction in it sets the
                // precision.
                sec.fracSecDigits = std::max(sec.fracSecDigits, digits);
            }
        }
    }
}

// Finds the parts of a number section in a fixed order: exponent, decimal point, fraction slash,
// commas. Each step limits the range of the next; for example, a point or comma after the exponent
// has no numeric meaning.
void analyseNumber(Section &sec)
{
    const auto &t = sec.tokens;
    const int n = int(t.size());
    for (int i = 0; i < n; ++i) {
        if (t[size_t(i)].kind == Tk::Exp && sec.expIndex < 0)
            sec.expIndex = i;
        if (isPlaceholder(t[size_t(i)].kind))
            ++sec.placeholders;
        if (t[size_t(i)].kind == Tk::Percent)
            ++sec.percent;
    }
    const int mantEnd = sec.expIndex >= 0 ? sec.expIndex : n;
    for (int i = 0; i < mantEnd; ++i)
        if (t[size_t(i)].kind == Tk::Point) {
            // Only the first point separates decimals. Later ones are written as plain points by
            // formatFixed().
            sec.pointIndex = i;
            break;
        }
    // A fraction: a slash with placeholders before it and placeholders or digits after it.
    if (sec.expIndex < 0 && sec.pointIndex < 0) {
        // The bounds leave at least one token on each side of the slash, so formatFraction() may
        // read the token after it without a check.
        for (int i = 1; i + 1 < n; ++i) {
            if (t[size_t(i)].kind != Tk::Slash)
                continue;
            bool before = false;
            for (int k = 0; k < i; ++k)
                before = before || isPlaceholder(t[size_t(k)].kind);
            const Token &next = t[size_t(i) + 1];
            const bool after = isPlaceholder(next.kind) || (next.kind == Tk::Literal && !next.text.isEmpty() &&
                                                              next.text[0].isDigit());
            if (before && after) {
                sec.slashIndex = i;
                break;
            }
        }
    }
    const int intEnd = sec.pointIndex >= 0 ? sec.pointIndex : mantEnd;
    sec.literalComma.assign(size_t(n), false);
    for (int i = 0; i < mantEnd; ++i) {
        if (t[size_t(i)].kind != Tk::Comma)
            continue;
        // A comma is judged by the placeholders around it. With none before it, it is plain text.
        // Between integer placeholders it turns grouping on, as in "#,##0". With none after it, it
        // divides by 1000, so "0.0,," shows 12345678 as 12.3. In "#,##0," the first comma groups
        // and the last one scales.
        bool before = false, afterInt = false, afterAny = false;
        for (int k = 0; k < i; ++k)
            before = before || isPlaceholder(t[size_t(k)].kind);
        for (int k = i + 1; k < mantEnd; ++k)
            if (isPlaceholder(t[size_t(k)].kind)) {
                afterAny = true;
                if (k < intEnd)
                    afterInt = true;
            }
        if (!before)
            sec.literalComma[size_t(i)] = true;
        else if (afterInt && i < intEnd)
            sec.grouping = true;
        else if (!afterAny)
            ++sec.scale;
    }
    if (sec.pointIndex >= 0)
        for (int i = sec.pointIndex + 1; i < mantEnd; ++i)
            if (isPlaceholder(t[size_t(i)].kind))
                ++sec.decimals;
}

// ---- digits --------------------------------------------------------------------------

struct Digits
{
    QString intPart;  // without leading zeros; empty for 0
    QString frac;     // exactly the asked number of digits
};

// Significant digits of a positive finite value (15 of them) and the power of ten of
// the first one.
void significant(double v, char (&digits)[16], int &exp10)
{
    char buf[40];
    // The scientific form with 14 decimals puts every character at a known index: the first digit
    // at 0, the point at 1 and the "e" at 16. A minus sign would shift them all, which is why
    // callers pass a positive value.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
    // d.ddddddddddddddde[+-]xx
    digits[0] = buf[0];
    for (int i = 0; i < 14; ++i)
        digits[i + 1] = buf[i + 2];
    digits[15] = 0;
    const char *e = buf + 16;  // the 'e'
    int ex = 0;
    // from_chars() accepts a minus but no leading plus, so a plus is stepped over.
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, r.ptr, ex);
    exp10 = ex;
}

// |v| rounded half away from zero to `decimals` places, on its 15 significant digits.
Digits roundDigits(double v, int decimals)
{
    Digits out;
    v = std::fabs(v);
    // Zero has no first significant digit, so it is answered here: an empty integer part and all
    // decimals "0". Infinities and NaN take the same way out.
    if (v == 0 || !std::isfinite(v)) {
        out.frac = QString(decimals, u'0');
        return out;
    }
    char sig[16];
    int exp10 = 0;
    significant(v, sig, exp10);
    // Digit i has the weight 10^(exp10 - i); keep those down to 10^-decimals.
    const int keep = exp10 + 1 + decimals;
    // Working on decimal digits avoids binary surprises. 2.675 is stored slightly below its
    // written value, but its 15 digits are 267500000000000. With two decimals keep is 3, the next
    // digit is "5", and the result is 2.68.
    std::vector<char> ds;
    bool roundUp = false;
    if (keep <= 0) {
        // With keep at 0 the first digit lies just past the last place kept and may still round it
        // up: 0.06 to one decimal gives 0.1. Below 0 the value is under a tenth of that place and
        // vanishes.
        roundUp = keep == 0 && sig[0] >= '5';
    } else {
        // Places beyond the 15 known digits are filled with zeros instead of binary noise.
        for (int i = 0; i < keep; ++i)
            ds.push_back(i < 15 ? sig[i] : '0');
        roundUp = keep < 15 && sig[keep] >= '5';
    }
    if (roundUp) {
        // The carry runs left through the nines. If it runs out of digits, a new "1" goes in
        // front: 9.99 to one decimal turns "99" into "100", which is split into 10 and 0.
        int i = int(ds.size()) - 1;
        while (i >= 0 && ds[size_t(i)] == '9') {
            ds[size_t(i)] = '0';
            --i;
        }
        if (i >= 0)
            ++ds[size_t(i)];
        else
            ds.insert(ds.begin(), '1');
    }
    // ds now holds the value times 10^decimals (leading zeros not written).
    const int total = int(ds.size());
    QString all;
    all.reserve(std::max(total, decimals + 1));
    // Small values need zeros in front so that the split below finds enough decimals: 0.05 to two
    // decimals has the single digit "5" and becomes "05".
    for (int i = 0; i < decimals - total; ++i)
        all += u'0';
    for (char c : ds)
        all += QChar(char16_t(c));
    const qsizetype intLen = all.size() - decimals;
    out.intPart = all.left(intLen);
    out.frac = all.mid(intLen);
    qsizetype lead = 0;
    while (lead < out.intPart.size() && out.intPart[lead] == u'0')
        ++lead;
    out.intPart.remove(0, lead);
    return out;
}

// Relies on roundDigits() leaving the integer part empty, not "0", for values below one.
bool allZero(const Digits &d)
{
    for (QChar c : d.frac)
        if (c != u'0')
            return false;
    return d.intPart.isEmpty();
}

// A null separator switches grouping off and returns the text unchanged.
QString groupDigits(const QString &text, QChar sep)
{
    if (sep.isNull())
        return text;
    // Separators go between digits only; blanks from "?" placeholders are left alone.
    int digitsSeen = 0;
    QString out;
    // Runs from the right, because groups of three are counted from the units: before the fourth
    // digit of "1234" a separator goes in, giving 1, the separator, 234.
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const QChar c = text[i];
        if (c.isDigit()) {
            if (digitsSeen > 0 && digitsSeen % 3 == 0)
                out.prepend(sep);
            ++digitsSeen;
        }
        out.prepend(c);
    }
    return out;
}

// Writes `digits` (no leading zeros) into the placeholders [from, to) right-aligned; the
// first placeholder takes the digits that do not fit. The result is one text per token.
void fillRight(const std::vector<Token> &t, int from, int to, const QString &digits, std::vector<QString> &out)
{
    // Digits not yet placed. They are used from the right end, and literals between placeholders
    // keep their position, so 5551234 under "000-0000" comes out as 555-1234.
    qsizetype left = digits.size();
    int first = -1;
    for (int i = to - 1; i >= from; --i) {
        const Tk k = t[size_t(i)].kind;
        if (!isPlaceholder(k))
            continue;
        first = i;
        if (left > 0) {
            out[size_t(i)] = digits.mid(left - 1, 1);
            --left;
        } else if (k == Tk::Zero) {
            out[size_t(i)] = QStringLiteral("0");
        } else if (k == Tk::Question) {
            out[size_t(i)] = QStringLiteral(" ");
        } else {
            out[size_t(i)].clear();
        }
    }
    // Without this, numbers longer than the pattern would lose their leading digits. With 12345
    // under "#,##0", the four placeholders take 5, 4, 3 and 2, and the first then becomes "12".
    if (first >= 0 && left > 0)
        out[size_t(first)].prepend(digits.left(left));
}

// Decimal placeholders: digits left-aligned, trailing zeros dropped under "#" and
// blanked under "?".
void fillFraction(const std::vector<Token> &t, int from, int to, const QString &frac, std::vector<QString> &out)
{
    std::vector<int> idx;
    for (int i = from; i < to; ++i)
        if (isPlaceholder(t[size_t(i)].kind))
            idx.push_back(i);
    for (size_t k = 0; k < idx.size(); ++k)
        out[size_t(idx[k])] = k < size_t(frac.size()) ? QString(frac[qsizetype(k)]) : QStringLiteral("0");
    // Runs back from the last decimal and stops at a "0" placeholder or a digit other than zero:
    // 1.5 under "0.0##" loses two zeros and gives 1.5. The point is not touched here, so 2 under
    // "0.##" gives "2.".
    for (size_t k = idx.size(); k-- > 0;) {
        const Tk kind = t[size_t(idx[k])].kind;
        if (kind == Tk::Zero || out[size_t(idx[k])] != u"0")
            break;
        out[size_t(idx[k])] = kind == Tk::Question ? QStringLiteral(" ") : QString();
    }
}

// A minus is always written, a plus only if the code asked for one: exponent 3 gives "E+03" under
// "E+00" and "E03" under "E-00".
QString exponentText(const Token &tok, int exp, int minDigits)
{
    QString s = tok.text.left(1);
    if (exp < 0)
        s += u'-';
    else if (tok.text.size() > 1 && tok.text[1] == u'+')
        s += u'+';
    s += QString::number(std::abs(exp)).rightJustified(std::max(1, minDigits), u'0');
    return s;
}

// Text of the tokens that hold no digit. Kinds a caller must handle itself give an empty string.
QString otherText(const Section &sec, int i)
{
    const Token &tok = sec.tokens[size_t(i)];
    switch (tok.kind) {
    case Tk::Literal: return tok.text;
    case Tk::Percent: return QStringLiteral("%");
    case Tk::Slash: return QStringLiteral("/");
    // A comma that groups or scales has already done its work and must not appear in the text.
    case Tk::Comma: return sec.literalComma.empty() || sec.literalComma[size_t(i)] ? QStringLiteral(",") : QString();
    default: return QString();
    }
}

// Writes the tokens in [from, to): the whole section, or just the mantissa when formatExponent()
// calls. The value must already be scaled, and no sign is written, since formatNumber() puts it in
// front.
QString formatFixed(const Section &sec, double v, const FormatSettings &fs, int from, int to)
{
    const auto &t = sec.tokens;
    const int intEnd = sec.pointIndex >= 0 && sec.pointIndex < to ? sec.pointIndex : to;
    // Rounded once, before the digits are shared out, so a carry reaches the integer part: 9.99
    // under "0.0" gives 10.0.
    const Digits d = roundDigits(v, sec.decimals);
    std::vector<QString> out(t.size());
    fillRight(t, from, intEnd, d.intPart, out);
    if (intEnd < to)
        fillFraction(t, intEnd + 1, to, d.frac, out);
    QString s;
    bool groupedWritten = false;
    for (int i = from; i < to; ++i) {
        const Tk k = t[size_t(i)].kind;
        if (isPlaceholder(k)) {
            if (sec.grouping && i < intEnd) {
                // Separators are counted over the whole integer part, and the first placeholder
                // may hold several digits, so all of them are joined and written at the first
                // placeholder. The remaining ones then write nothing.
                if (!groupedWritten) {
                    QString whole;
                    for (int j = from; j < intEnd; ++j)
                        if (isPlaceholder(t[size_t(j)].kind))
                            whole += out[size_t(j)];
                    s += groupDigits(whole, fs.thousandSeparator);
                    groupedWritten = true;
                }
            } else {
                s += out[size_t(i)];
            }
        } else if (k == Tk::Point) {
            s += i == intEnd ? QString(fs.decimalSeparator) : QStringLiteral(".");
        } else if (k == Tk::General) {
            s += excelGeneralText(v, fs);
        } else {
            s += otherText(sec, i);
        }
    }
    return s;
}

int placeholdersIn(const Section &sec, int from, int to)
{
    int c = 0;
    for (int i = from; i < to; ++i)
        if (isPlaceholder(sec.tokens[size_t(i)].kind))
            ++c;
    return c;
}

// The number of integer placeholders sets how many digits stand before the point. If there are
// several and one is "#", the exponent moves in steps of that number: 12345 under "##0.0E+0" has
// width 3, exponent 3 and mantissa 12.345, giving 12.3E+3.
QString formatExponent(const Section &sec, double v, const FormatSettings &fs)
{
    const auto &t = sec.tokens;
    const int n = int(t.size());
    const int intEnd = sec.pointIndex >= 0 ? sec.pointIndex : sec.expIndex;
    const int intPh = placeholdersIn(sec, 0, intEnd);
    bool hashInInt = false;
    for (int i = 0; i < intEnd; ++i)
        hashInInt = hashInInt || t[size_t(i)].kind == Tk::Hash;
    const int width = std::max(1, intPh);
    const bool engineering = intPh > 1 && hashInInt;
    int exp = 0;
    double m = 0;
    if (v != 0 && std::isfinite(v)) {
        char sig[16];
        int e10 = 0;
        significant(v, sig, e10);
        // floor() rounds towards minus infinity, as negative exponents need: with width 3 a power
        // of -5 becomes -6, so 0.000012 has the mantissa 12. Integer division would give -3.
        exp = engineering ? int(std::floor(double(e10) / width)) * width : e10 - (width - 1);
        // Rounding may add a digit: 9.999 under "0.00E+00" first rounds to 10.00. The exponent is
        // then raised and the second pass recomputes the mantissa, giving 1.00E+01.
        for (int round = 0; round < 2; ++round) {
            m = v / std::pow(10.0, exp);
            const Digits d = roundDigits(m, sec.decimals);
            if (d.intPart.size() <= width)
                break;
            exp += engineering ? width : 1;
        }
    }
    QString s = formatFixed(sec, m, fs, 0, sec.expIndex);
    // Placeholders after the "E" only set the minimum number of exponent digits, so the loop below
    // writes just the other tokens.
    const int expDigits = placeholdersIn(sec, sec.expIndex + 1, n);
    s += exponentText(t[size_t(sec.expIndex)], exp, expDigits);
    for (int i = sec.expIndex + 1; i < n; ++i)
        if (!isPlaceholder(t[size_t(i)].kind))
            s += otherText(sec, i);
    return s;
}

// Writes a value as a fraction, with a whole part if there are placeholders ahead of the
// numerator's. It picks numerator and denominator first, then fills the placeholders, then joins
// the tokens.
QString formatFraction(const Section &sec, double v, const FormatSettings &fs)
{
    const auto &t = sec.tokens;
    const int n = int(t.size());
    const int slash = sec.slashIndex;
    // The numerator: the run of placeholders right before the slash (blanks may part it
    // from the integer placeholders before).
    int numStart = slash;
    while (numStart > 0 && isPlaceholder(t[size_t(numStart) - 1].kind))
        --numStart;
    // Without a place for the whole part the fraction takes the full value: 2.5 under "?/?" gives
    // 5/2.
    const bool hasInt = placeholdersIn(sec, 0, numStart) > 0;
    // The denominator: placeholders after the slash, or a fixed number.
    int denEnd = slash + 1;
    int fixedDen = 0;
    if (t[size_t(slash) + 1].kind == Tk::Literal) {
        const QString &lit = t[size_t(slash) + 1].text;
        qsizetype k = 0;
        while (k < lit.size() && lit[k].isDigit())
            ++k;
        fixedDen = lit.left(k).toInt();
        denEnd = slash + 1;
    } else {
        while (denEnd < n && isPlaceholder(t[size_t(denEnd)].kind))
            ++denEnd;
    }
    const int denDigits = denEnd - (slash + 1);

    double ip = hasInt ? std::floor(v) : 0;
    double f = v - ip;
    qint64 num = 0, den = 1;
    if (fixedDen > 0) {
        den = fixedDen;
        // A fixed denominator is kept as it is and the fraction is not reduced: 2.5 under "# ?/8"
        // gives 2 4/8.
        num = qint64(std::llround(f * double(den)));
    } else {
        // One placeholder allows denominators up to 9, two up to 99. The cap at four digits bounds
        // the search below, which tries every denominator.
        const qint64 maxDen = qint64(std::pow(10.0, std::min(denDigits, 4))) - 1;
        double best = std::numeric_limits<double>::max();
        for (qint64 q = 1; q <= std::max<qint64>(1, maxDen); ++q) {
            const qint64 p = qint64(std::llround(f * double(q)));
            const double err = std::fabs(f - double(p) / double(q));
            // A later denominator must be better by more than rounding noise, so the smallest of
            // equal fits stays: for 0.5 it is 1/2, and 2/4 does not replace it.
            if (err < best - 1e-12) {
                best = err;
                num = p;
                den = q;
            }
        }
    }
    // A fraction that rounds to one moves into the whole part: 2.99 under "# ?/?" first gives 2
    // and 1/1, then 3 with no fraction.
    if (hasInt && num == den && den > 0) {
        ip += 1;
        num = 0;
    }
    std::vector<QString> out(t.size());
    const Digits id = roundDigits(ip, 0);
    fillRight(t, 0, numStart, id.intPart, out);
    QString numText = num == 0 && hasInt ? QString() : QString::number(num);
    fillRight(t, numStart, slash, numText, out);
    const bool blankFraction = num == 0 && hasInt;
    if (hasInt && ip == 0 && num == 0) {
        // Zero: the integer part shows "0" even under "#".
        for (int i = numStart - 1; i >= 0; --i)
            if (isPlaceholder(t[size_t(i)].kind)) {
                out[size_t(i)] = QStringLiteral("0");
                break;
            }
    }
    const QString denText = fixedDen > 0 ? QString() : QString::number(den);
    {
        qsizetype k = 0;
        for (int i = slash + 1; i < denEnd; ++i) {
            if (k < denText.size())
                out[size_t(i)] = denText.mid(k++, 1);
            else
                out[size_t(i)] = t[size_t(i)].kind == Tk::Zero ? QStringLiteral("0")
                                 : t[size_t(i)].kind == Tk::Question ? QStringLiteral(" ") : QString();
        }
        if (k < denText.size() && denEnd > slash + 1)
            out[size_t(denEnd) - 1] += denText.mid(k);
    }
    QString s;
    for (int i = 0; i < n; ++i) {
        const Tk k = t[size_t(i)].kind;
        const bool inFraction = i >= numStart && (i < denEnd || (fixedDen > 0 && i == slash + 1));
        // A whole number shows blanks as wide as the fraction would be, slash and fixed
        // denominator included, so that values in a column stay aligned.
        if (blankFraction && inFraction) {
            const QString part = isPlaceholder(k) ? out[size_t(i)] : k == Tk::Slash ? QStringLiteral("/")
                                                                                    : t[size_t(i)].text;
            s += QString(part.size(), u' ');
            continue;
        }
        if (isPlaceholder(k))
            s += out[size_t(i)];
        else if (k == Tk::Point)
            s += fs.decimalSeparator;
        else
            s += otherText(sec, i);
    }
    return s;
}

// ---- dates ---------------------------------------------------------------------------

struct DateParts
{
    int year = 1900, month = 1, day = 0, dayOfWeek = 0;  // dayOfWeek: 0 = Sunday
};

// Follows the spreadsheet's calendar, not the real one. In the 1900 system day 60 is 29 February
// 1900, which never existed, so QDate cannot hold it and it is set by hand. For the same reason
// the base date moves by one: day 59 is 28 February counted from 31 December 1899, and day 61 is 1
// March counted from 30 December.
DateParts datePartsOf(qint64 days, ExcelDateSystem system)
{
    DateParts p;
    const qint64 serial1900 = system == ExcelDateSystem::Date1904 ? days + 1462 : days;
    // Taken from the serial and not from QDate, so weekdays run on without a break across day 60.
    // Day 1 thus counts as a Sunday, though 1 January 1900 was a Monday.
    p.dayOfWeek = int((serial1900 + 6) % 7);
    QDate d;
    if (system == ExcelDateSystem::Date1904) {
        d = QDate(1904, 1, 1).addDays(days);
    } else if (days == 0) {
        return p;  // 00.01.1900
    } else if (days == 60) {
        p.year = 1900;
        p.month = 2;
        p.day = 29;
        return p;
    } else if (days < 60) {
        d = QDate(1899, 12, 31).addDays(days);
    } else {
        d = QDate(1899, 12, 30).addDays(days);
    }
    p.year = d.year();
    p.month = d.month();
    p.day = d.day();
    return p;
}

// The width is a minimum: longer numbers are written in full.
QString pad(qint64 v, int width)
{
    return QString::number(v).rightJustified(width, u'0');
}

QString formatDate(const Section &sec, double serial, ExcelDateSystem system, const FormatSettings &fs)
{
    // Month and day names are the spreadsheet's Russian ones, whatever the program's
    // own date settings say; the decimal separator of second fractions is the program's.
    static const FormatSettings names = FormatSettings::russian();
    const double maxSerial = system == ExcelDateSystem::Date1904 ? 2957003.0 : 2958466.0;
    // Written as a negated test so that NaN is caught along with negative serials. A serial
    // without a date is shown as a plain number.
    if (!(serial >= 0) || serial >= maxSerial)
        return excelGeneralText(serial, fs);
    qint64 fracUnits = 1;
    for (int i = 0; i < sec.fracSecDigits; ++i)
        fracUnits *= 10;
    const qint64 unitsPerDay = 86400 * fracUnits;
    // The serial is rounded once, in the smallest unit shown, and then taken apart with integers.
    // A carry therefore reaches all parts: 0.999999 under "h:mm:ss" is 86399.9 seconds, rounds to
    // 86400 and becomes 0:00:00 of the next day, never 23:59:60.
    const qint64 total = std::llround(serial * double(unitsPerDay));
    const qint64 days = total / unitsPerDay;
    const qint64 rem = total % unitsPerDay;
    const qint64 frac = rem % fracUnits;
    const qint64 secs = rem / fracUnits;
    const int hour = int(secs / 3600), minute = int(secs / 60 % 60), second = int(secs % 60);
    const DateParts dp = datePartsOf(days, system);
    // Elapsed counts include the whole days: serial 1.5 shows 36 under [h].
    const qint64 elapsedH = days * 24 + hour;
    const qint64 elapsedM = elapsedH * 60 + minute;
    const qint64 elapsedS = elapsedM * 60 + second;

    QString s;
    const auto &t = sec.tokens;
    const int n = int(t.size());
    for (int i = 0; i < n; ++i) {
        const Token &tok = t[size_t(i)];
        switch (tok.kind) {
        case Tk::Year:
            s += tok.count <= 2 ? pad(dp.year % 100, 2) : pad(dp.year, 4);
            break;
        case Tk::Month:
            // One or two letters give the number, three the short name, four the full name, and
            // five or more its first letter.
            if (tok.count == 1)
                s += QString::number(dp.month);
            else if (tok.count == 2)
                s += pad(dp.month, 2);
            else if (tok.count == 3)
                s += names.shortMonthNames[size_t(dp.month - 1)];
            else if (tok.count == 4)
                s += sec.genitive[size_t(i)] ? names.genitiveMonthNames[size_t(dp.month - 1)]
                                             : names.longMonthNames[size_t(dp.month - 1)];
            else
                s += names.longMonthNames[size_t(dp.month - 1)].left(1);
            break;
        case Tk::Day:
            if (tok.count == 1)
                s += QString::number(dp.day);
            else if (tok.count == 2)
                s += pad(dp.day, 2);
            else if (tok.count == 3)
                s += names.shortDayNames[size_t(dp.dayOfWeek)];
            else
                s += names.longDayNames[size_t(dp.dayOfWeek)];
            break;
        case Tk::Hour: {
            int h = hour;
            // On the twelve-hour clock hours 0 and 12 both show as 12, and 13 as 1. The flag
            // covers the whole section, so the marker may also stand before the hour.
            if (sec.hasAmPm) {
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            s += tok.count >= 2 ? pad(h, 2) : QString::number(h);
            break;
        }
        case Tk::Minute:
            s += tok.count >= 2 ? pad(minute, 2) : QString::number(minute);
            break;
        case Tk::Second:
            s += tok.count >= 2 ? pad(second, 2) : QString::number(second);
            break;
        case Tk::ElapsedH:
            s += pad(elapsedH, tok.count);
            break;
        case Tk::ElapsedM:
            s += pad(elapsedM, tok.count);
            break;
        case Tk::ElapsedS:
            s += pad(elapsedS, tok.count);
            break;
        case Tk::AmPm: {
            const bool pm = hour >= 12;
            if (tok.text.size() == 3) {  // A/P
                // The letter is copied from the code, which keeps its case.
                const QChar c = pm ? tok.text[2] : tok.text[0];
                s += c;
            } else {
                const bool lower = tok.text[0].isLower();
                s += pm ? (lower ? QStringLiteral("pm") : QStringLiteral("PM"))
                        : (lower ? QStringLiteral("am") : QStringLiteral("AM"));
            }
            break;
        }
        case Tk::Point:
            if (sec.fracRun[size_t(i)] > 0) {
                const int digits = sec.fracRun[size_t(i)];
                s += fs.decimalSeparator;
                // Padded to the section's precision first, since 5 thousandths must read "005",
                // then cut if this run has fewer digits.
                s += pad(frac, sec.fracSecDigits).left(digits);
                // The zeros were already written as digits of the fraction. Those beyond the three
                // that count are skipped as well, or they would show up as text.
                i += digits;  // the zeros
                while (i + 1 < n && t[size_t(i) + 1].kind == Tk::Zero)
                    ++i;
            } else {
                s += u'.';
            }
            break;
        // Outside a seconds fraction the digit placeholders have no number to show in a date and
        // stand as written.
        case Tk::Zero: s += u'0'; break;
        case Tk::Hash: s += u'#'; break;
        case Tk::Question: s += u'?'; break;
        case Tk::Comma: s += u','; break;
        case Tk::Exp: s += tok.text; break;
        case Tk::Slash: s += fs.dateSeparator; break;  // "/" stands for the date separator
        default: s += otherText(sec, i); break;
        }
    }
    return s;
}

// ---- sections ------------------------------------------------------------------------

bool roundsToZero(const Section &sec, double v)
{
    // Tells formatNumber() when to drop the minus: -0.001 under "0.00" must read 0.00. A section
    // without digits never counts as zero, so its sign is kept.
    if (sec.isDate || sec.placeholders == 0)
        return false;
    if (sec.expIndex >= 0 || sec.slashIndex >= 0)
        return v == 0;
    // Must scale just as formatNumberSection() does, otherwise the sign would be decided on a
    // different number from the one shown.
    double x = std::fabs(v) * std::pow(100.0, sec.percent) / std::pow(1000.0, sec.scale);
    return allZero(roundDigits(x, sec.decimals));
}

QString formatNumberSection(const Section &sec, double v, ExcelDateSystem system, const FormatSettings &fs)
{
    // An empty section hides the value, as in ";;;".
    if (sec.tokens.empty())
        return QString();
    if (sec.isDate)
        return formatDate(sec, v, system, fs);
    const int n = int(sec.tokens.size());
    if (sec.placeholders == 0) {
        // No digits: literals with the general form where "General" or "@" stands.
        QString s;
        for (int i = 0; i < n; ++i) {
            const Tk k = sec.tokens[size_t(i)].kind;
            if (k == Tk::General || k == Tk::At)
                s += excelGeneralText(v, fs);
            else if (k == Tk::Point)
                s += u'.';
            else
                s += otherText(sec, i);
        }
        return s;
    }
    // Each percent sign multiplies by 100 and each scaling comma divides by 1000, before any
    // rounding: 0.256 under "0%" becomes 25.6 and shows as 26%.
    double x = v * std::pow(100.0, sec.percent) / std::pow(1000.0, sec.scale);
    if (sec.expIndex >= 0)
        return formatExponent(sec, x, fs);
    if (sec.slashIndex >= 0)
        return formatFraction(sec, x, fs);
    return formatFixed(sec, x, fs, 0, n);
}

// Never returns null. An empty or blank code counts as General and gets no sections; any other
// gets at least one.
std::shared_ptr<const ExcelNumberFormat::Parsed> parse(const QString &code)
{
    auto p = std::make_shared<ExcelNumberFormat::Parsed>();
    p->code = code;
    const QString trimmed = code.trimmed();
    p->general = trimmed.isEmpty() || trimmed.compare(u"general", Qt::CaseInsensitive) == 0;
    if (p->general)
        return p;
    for (const QString &text : splitSections(code)) {
        Section sec = tokenize(text);
        for (const Token &tok : sec.tokens) {
            if (isDateToken(tok.kind))
                sec.isDate = true;
            if (tok.kind == Tk::Literal && isCurrencyText(tok.text))
                sec.currency = true;
        }
        // The choice needs the finished token list, because a date token anywhere turns the
        // section into a date.
        if (sec.isDate)
            analyseDate(sec);
        else
            analyseNumber(sec);
        p->sections.push_back(std::move(sec));
        // The roles are positive, negative, zero and text; further sections are ignored.
        if (p->sections.size() == 4)
            break;
    }
    return p;
}

} // namespace

// ---- public --------------------------------------------------------------------------

ExcelNumberFormat::ExcelNumberFormat()
{
    // Parsed once and shared by all default-constructed formats, which is possible because the
    // parsed data never changes.
    static const std::shared_ptr<const Parsed> general = parse(QStringLiteral("General"));
    d_ = general;
}

ExcelNumberFormat::ExcelNumberFormat(const QString &code) : d_(parse(code)) {}

const QString &ExcelNumberFormat::code() const
{
    return d_->code;
}

bool ExcelNumberFormat::isGeneral() const
{
    return d_->general;
}

bool ExcelNumberFormat::isDateTime() const
{
    // The first section speaks for the whole code; a General format has none and gives false.
    return !d_->sections.empty() && d_->sections.front().isDate;
}

bool ExcelNumberFormat::isCurrency() const
{
    return !d_->sections.empty() && d_->sections.front().currency;
}

// Picks the section, reports its colour and formats the magnitude, adding the minus itself only
// where the section is not meant for negative values. The color pointer may be null; -1 means no
// colour.
QString ExcelNumberFormat::formatNumber(double value, ExcelDateSystem system, const FormatSettings &fs, int *color) const
{
    if (color)
        *color = -1;
    if (d_->general)
        return excelGeneralText(value, fs);
    const auto &secs = d_->sections;
    // A fourth section is for text and never takes part here.
    const size_t numberSections = std::min<size_t>(secs.size(), 3);
    // Reading secs[0] is valid because a code that is not General has at least one section.
    const bool conditional = secs[0].cmp != Cmp::None || (numberSections > 1 && secs[1].cmp != Cmp::None);
    const Section *sec = nullptr;
    bool sign = false;
    if (conditional) {
        // The first section whose condition holds wins, and one without a condition takes whatever
        // reaches it, so the order in the code matters.
        for (size_t i = 0; i < numberSections && !sec; ++i)
            if (secs[i].cmp == Cmp::None || compare(secs[i].cmp, value, secs[i].cmpValue))
                sec = &secs[i];
        if (!sec)
            return excelGeneralText(value, fs);
        sign = value < 0;
    } else if (numberSections == 1 || value > 0 || (value == 0 && numberSections < 3)) {
        // Takes everything if it is the only section, otherwise the positive values, and zero when
        // no third section exists. A negative value gets here only in the single-section case,
        // hence the sign.
        sec = &secs[0];
        sign = value < 0;
    } else if (value < 0) {
        // No sign is set: this section supplies its own mark, so -5 under "0;(0)" gives (5).
        sec = &secs[1];
    } else {
        sec = &secs[2];
    }
    if (color)
        *color = sec->color;
    // Dates get the signed value, so that formatDate() can recognise a negative serial and show it
    // as a number.
    if (sec->isDate)
        return formatNumberSection(*sec, value, system, fs);
    if (sign && roundsToZero(*sec, value))
        sign = false;
    const QString body = formatNumberSection(*sec, std::fabs(value), system, fs);
    return sign ? u'-' + body : body;
}

// Text uses the fourth section, or failing that the last one if it contains "@". Without either,
// as with General, it passes through unchanged.
QString ExcelNumberFormat::formatText(const QString &text) const
{
    const auto &secs = d_->sections;
    const Section *sec = nullptr;
    if (secs.size() >= 4)
        sec = &secs[3];
    else if (!secs.empty() && secs.back().hasAt)
        sec = &secs.back();
    if (!sec)
        return text;
    QString s;
    // Only "@" and literals are written; number and date tokens have no meaning for text and are
    // dropped.
    for (size_t i = 0; i < sec->tokens.size(); ++i) {
        const Token &tok = sec->tokens[i];
        if (tok.kind == Tk::At)
            s += text;
        else if (tok.kind == Tk::Literal)
            s += tok.text;
    }
    return s;
}

// Ids not listed give a null string, and a format built from that behaves as General.
QString ExcelNumberFormat::builtInCode(int id)
{
    switch (id) {
    case 0: return QStringLiteral("General");
    case 1: return QStringLiteral("0");
    case 2: return QStringLiteral("0.00");
    case 3: return QStringLiteral("#,##0");
    case 4: return QStringLiteral("#,##0.00");
    case 5: return QStringLiteral("#,##0 \"р.\";\\-#,##0 \"р.\"");
    case 6: return QStringLiteral("#,##0 \"р.\";[Red]\\-#,##0 \"р.\"");
    case 7: return QStringLiteral("#,##0.00 \"р.\";\\-#,##0.00 \"р.\"");
    case 8: return QStringLiteral("#,##0.00 \"р.\";[Red]\\-#,##0.00 \"р.\"");
    case 9: return QStringLiteral("0%");
    case 10: return QStringLiteral("0.00%");
    case 11: return QStringLiteral("0.00E+00");
    case 12: return QStringLiteral("# ?/?");
    case 13: return QStringLiteral("# ?\?/?\?");
    case 14: return QStringLiteral("dd.mm.yyyy");
    case 15: return QStringLiteral("d-mmm-yy");
    case 16: return QStringLiteral("d-mmm");
    case 17: return QStringLiteral("mmm-yy");
    case 18: return QStringLiteral("h:mm AM/PM");
    case 19: return QStringLiteral("h:mm:ss AM/PM");
    case 20: return QStringLiteral("h:mm");
    case 21: return QStringLiteral("h:mm:ss");
    case 22: return QStringLiteral("dd.mm.yyyy h:mm");
    case 37: return QStringLiteral("#,##0 ;(#,##0)");
    case 38: return QStringLiteral("#,##0 ;[Red](#,##0)");
    case 39: return QStringLiteral("#,##0.00;(#,##0.00)");
    case 40: return QStringLiteral("#,##0.00;[Red](#,##0.00)");
    case 41: return QStringLiteral("_-* #,##0_-;\\-* #,##0_-;_-* \"-\"_-;_-@_-");
    case 42: return QStringLiteral("_-* #,##0 \"р.\"_-;\\-* #,##0 \"р.\"_-;_-* \"-\" \"р.\"_-;_-@_-");
    case 43: return QStringLiteral("_-* #,##0.00_-;\\-* #,##0.00_-;_-* \"-\"??_-;_-@_-");
    case 44: return QStringLiteral("_-* #,##0.00 \"р.\"_-;\\-* #,##0.00 \"р.\"_-;_-* \"-\"?? \"р.\"_-;_-@_-");
    case 45: return QStringLiteral("mm:ss");
    case 46: return QStringLiteral("[h]:mm:ss");
    case 47: return QStringLiteral("mm:ss.0");
    case 48: return QStringLiteral("##0.0E+0");
    case 49: return QStringLiteral("@");
    default: return QString();
    }
}

// The General form: whole numbers in full, other values in about ten digits, and very large or
// small ones with an exponent. An empty text serves as the signal that the plain form did not fit.
QString excelGeneralText(double value, const FormatSettings &fs)
{
    if (value == 0)
        return QStringLiteral("0");
    if (!std::isfinite(value))
        return QStringLiteral("#ЧИСЛО!");
    const bool neg = value < 0;
    const double a = std::fabs(value);
    // The limit also keeps the conversion to qint64 within range.
    if (a < 1e11 && a == std::floor(a))
        return QString::number(qint64(value));  // whole numbers of up to eleven digits
    char sig[16];
    int e10 = 0;
    significant(a, sig, e10);
    QString text;
    if (e10 < 11 && e10 >= -5) {
        const int intDigits = e10 >= 0 ? e10 + 1 : 1;
        // Integer digits and decimals share ten places: a third has one integer digit, the 0, and
        // nine decimals, giving 0.333333333.
        const Digits d = roundDigits(a, std::max(0, 10 - intDigits));
        // Rounding can add a twelfth digit: 99999999999.5 becomes 100000000000, is refused here
        // and comes out as 1E+11 below.
        if (d.intPart.size() <= 11) {
            QString frac = d.frac;
            while (frac.endsWith(u'0'))
                frac.chop(1);
            text = d.intPart.isEmpty() ? QStringLiteral("0") : d.intPart;
            if (!frac.isEmpty())
                text += fs.decimalSeparator + frac;
            if (text == u"0")
                text.clear();
        }
    }
    if (text.isEmpty()) {
        int exp = e10;
        Digits m = roundDigits(a / std::pow(10.0, exp), 5);
        // The mantissa itself may round up to 10, as for 9999999000000; the exponent then goes up
        // by one and the result is 1E+13.
        if (m.intPart.size() > 1) {
            ++exp;
            m = roundDigits(a / std::pow(10.0, exp), 5);
        }
        QString frac = m.frac;
        while (frac.endsWith(u'0'))
            frac.chop(1);
        text = m.intPart.isEmpty() ? QStringLiteral("0") : m.intPart;
        if (!frac.isEmpty())
            text += fs.decimalSeparator + frac;
        text += (exp < 0 ? QStringLiteral("E-") : QStringLiteral("E+")) + pad(std::abs(exp), 2);
    }
    return neg ? u'-' + text : text;
}

// Converts to a day count that starts at 30 December 1899, where 1 January 1900 is day 2. Serials
// 1 up to 61 are therefore moved by one, and from 61 on both counts agree. The nonexistent 29
// February, serial 60, lands on 1 March together with serial 61. The 1904 system differs by a
// constant 1462 days.
double excelSerialToDateTime(double serial, ExcelDateSystem system)
{
    if (system == ExcelDateSystem::Date1904)
        return serial + 1462;
    // Times without a date stay as they are; 1 January 1900 is serial 1.
    return serial >= 1 && serial < 61 ? serial + 1 : serial;
}

// Reverses excelSerialToDateTime(), except that day 61 always gives serial 61, so serial 60 does
// not come back.
double dateTimeToExcelSerial(double dateTime, ExcelDateSystem system)
{
    if (system == ExcelDateSystem::Date1904)
        return dateTime - 1462;
    // Day 2 gives serial 1 and day 60 gives serial 59. Values below 1 are bare times and stay
    // unchanged.
    return dateTime >= 1 && dateTime < 61 ? dateTime - 1 : dateTime;
}

} // namespace kw::office
