// Text scanning and small string helpers of kwStringUtils.
#include "core/kwStringUtils.h"

#include <QUuid>

#include <algorithm>

namespace {

// An empty search text is refused because startsWith would accept it at any position, which would
// turn an empty keyword into a match of length zero. A pos at or past the end leaves an empty view
// and so gives false.
bool startsAt(const QString &text, qsizetype pos, const QString &what, Qt::CaseSensitivity cs)
{
    return !what.isEmpty() && QStringView(text).mid(pos).startsWith(what, cs);
}

// Index of the first non-empty keyword starting at pos (0-based), or -1.
int keywordAt(const QStringList &keywords, const QString &text, qsizetype pos, Qt::CaseSensitivity cs)
{
    // List order decides between keywords with a common beginning: with "<" listed before "<=",
    // the text "<=" yields index 0. Put the longer keyword first if it has to be found.
    for (qsizetype i = 0; i < keywords.size(); ++i) {
        if (startsAt(text, pos, keywords[i], cs))
            return int(i);
    }
    return -1;
}

// The order of letters used by NextChar for its Cyrillic steps. Successors are found by position
// in this string, so changing its order or content changes the codes that NextStr produces.
const QString &cyrillicSequence()
{
    static const QString s = QStringLiteral("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
    return s;
}

// Indexed directly by character code 0 to 32 in ControlCharName, so the order and the 33 entries
// must stay in step with the range check there.
const char *const ControlNames[33] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
                                      "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                      "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",  "SP"};

} // namespace

PositionRecord GetWord(const QString &Str, const QString &SpaceChars, bool LeftTrim, bool UpperCase,
                       const QStringList &Keywords)
{
    return GetWordFrom(Str, 1, SpaceChars, LeftTrim, UpperCase, Keywords);
}

// Positions are 1-based outside and 0-based inside. A keyword is a word of its own and also ends
// the word before it: "a  b>=c" read from 2 with a space as separator, LeftTrim and the keyword
// ">=" skips to "b", stops before ">=" and returns Position 4 with Text "b".
PositionRecord GetWordFrom(const QString &Str, int From, const QString &SpaceChars, bool LeftTrim, bool UpperCase,
                           const QStringList &Keywords)
{
    PositionRecord r;
    qsizetype pos = std::max(From, 1) - 1;
    const qsizetype n = Str.size();
    if (LeftTrim) {
        // The keyword test stops the skipping at a keyword that itself begins with a separator
        // character; without it such a keyword would be skipped over.
        while (pos < n && SpaceChars.contains(Str[pos]) && keywordAt(Keywords, Str, pos, Qt::CaseInsensitive) < 0)
            ++pos;
    }
    // Nothing left to read: the record goes back as constructed, with no position or text
    // assigned.
    if (pos >= n)
        return r;
    r.Position = int(pos + 1);
    const int k = keywordAt(Keywords, Str, pos, Qt::CaseInsensitive);
    if (k >= 0) {
        // The text is cut from Str, so it keeps the spelling found there rather than that of the
        // keyword list, and UpperCase does not apply to it.
        r.Text = Str.mid(pos, Keywords[k].size());
        return r;
    }
    // Without LeftTrim the scan may start on a separator. The loop then ends at once and the
    // result has a Position but an empty Text, so a caller that loops must move on by itself.
    qsizetype end = pos;
    while (end < n && !SpaceChars.contains(Str[end])
           && (end == pos || keywordAt(Keywords, Str, end, Qt::CaseInsensitive) < 0))
        ++end;
    r.Text = Str.mid(pos, end - pos);
    // Upper-casing can lengthen a text ("ß" becomes "SS"), so with UpperCase the length of Text is
    // no exact measure of what was consumed.
    if (UpperCase)
        r.Text = r.Text.toUpper();
    return r;
}

int IndexOfKeywordAt(const QStringList &Keywords, const QString &Text, int From, bool IgnoreCase)
{
    // From is 1-based while the result is a 0-based index into Keywords. The range check keeps
    // From - 1 on an existing character.
    if (Keywords.isEmpty() || From < 1 || From > Text.size())
        return -1;
    return keywordAt(Keywords, Text, From - 1, IgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive);
}

// Returns the field raw, with its quotes and doubled quotes still in place; DequoteCSVField turns
// that into the plain value. Keeping it raw lets Position and the length of Text locate the end of
// the field in Line.
PositionRecord GetFirstCSVField(const QString &Line, const QString &Delimiters, bool IgnoreQuotes)
{
    PositionRecord r;
    qsizetype pos = 0;
    const qsizetype n = Line.size();
    while (pos < n && Line[pos] == u' ')
        ++pos;
    // A line of blanks alone has no field and leaves the record unset, whereas an empty first
    // field, as in ",b", gives Position 1 with an empty Text.
    if (pos >= n)
        return r;
    r.Position = int(pos + 1);
    qsizetype end = pos;
    if (!IgnoreQuotes && Line[pos] == u'"') {
        end = pos + 1;
        bool closed = false;
        while (end < n) {
            if (Line[end] == u'"') {
                // A doubled quote is a literal quote and does not close the field. In "a""b",c the
                // scan jumps from index 2 to 4, closes at index 5 and stops at the comma at index
                // 6.
                if (end + 1 < n && Line[end + 1] == u'"') {
                    end += 2;
                    continue;
                }
                closed = true;
                ++end;
                break;
            }
            ++end;
        }
        // Characters between the closing quote and the delimiter stay in the field. If the quote
        // never closes, end has already reached the end of the line and delimiters inside do not
        // split it.
        if (closed) {
            while (end < n && !Delimiters.contains(Line[end]))
                ++end;
        }
    } else {
        while (end < n && !Delimiters.contains(Line[end]))
            ++end;
    }
    r.Text = Line.mid(pos, end - pos);
    return r;
}

QString DequoteCSVField(const QString &Field)
{
    const QString t = Field.trimmed();
    // The length check keeps a single quote character from serving as both opening and closing
    // quote. Blanks are trimmed only outside the quotes; those inside belong to the value.
    if (t.size() >= 2 && t.startsWith(u'"') && t.endsWith(u'"')) {
        QString inner = t.mid(1, t.size() - 2);
        inner.replace(QStringLiteral("\"\""), QStringLiteral("\""));
        return inner;
    }
    return t;
}

// Letters and digits are judged by Unicode, and any other character, the underscore included, ends
// the identifier: "12ab_c" gives Position 3 and Text "ab".
PositionRecord GetFirstIdentifier(const QString &Value)
{
    PositionRecord r;
    qsizetype pos = 0;
    const qsizetype n = Value.size();
    while (pos < n && !Value[pos].isLetter())
        ++pos;
    if (pos >= n)
        return r;
    qsizetype end = pos + 1;
    while (end < n && (Value[end].isLetter() || Value[end].isDigit()))
        ++end;
    r.Position = int(pos + 1);
    r.Text = Value.mid(pos, end - pos);
    return r;
}

// Accepts decimal digits of any script, not just 0 to 9; code that computes with c - '0' needs its
// own range check, as BarcodeAdd13 has.
bool IsDigit(QChar Value)
{
    return Value.isDigit();
}

// OnlyUpper restricts letters only: a digit passes whenever OnlyAlpha is off.
bool IsAlphaDigit(QChar Value, bool OnlyAlpha, bool OnlyUpper)
{
    if (!OnlyAlpha && Value.isDigit())
        return true;
    return Value.isLetter() && (!OnlyUpper || Value.isUpper());
}

bool IsCharKey(int Key)
{
    // The range check has to come before the cast to char16_t, which would otherwise drop the high
    // bits and let 0x10041 pass as 0x41, the letter A.
    if (Key == 13 || Key == 16 || Key == 17 || Key == 18 || Key < 0 || Key > 0xFFFF)
        return false;
    const QChar c{char16_t(Key)};
    if (c == u' ' || IsAlphaDigit(c))
        return true;
    switch (Key) {
    case 0x60:
    case 0xBA:
    case 0xBC:
    case 0xBE:
    case 0xDB:
    case 0xDD:
    case 0xDE: return true;
    default: return false;
    }
}

// The two ends are tested separately, so the quote kinds may differ, and outer blanks are ignored.
// UnquoteStr is stricter: it strips only a matching pair and does not trim.
bool IsQuotedStr(const QString &Value)
{
    const QString t = Value.trimmed();
    auto isQuote = [](QChar c) { return c == u'\'' || c == u'"'; };
    return t.size() >= 2 && isQuote(t.front()) && isQuote(t.back());
}

QString UnquoteStr(const QString &Value)
{
    if (Value.size() > 1
        && ((Value.front() == u'\'' && Value.back() == u'\'') || (Value.front() == u'"' && Value.back() == u'"')))
        return Value.mid(1, Value.size() - 2);
    return Value;
}

QString DeleteSpaces(const QString &Value)
{
    QString out;
    out.reserve(Value.size());
    for (QChar c : Value) {
        if (c == u'\t' || c == u'\r' || c == u'\n')
            c = u' ';
        // Looking at the last character written, after tabs and line breaks have become spaces,
        // collapses mixed runs too: "a", tab, line feed, space, "b" becomes "a b".
        if (c == u' ' && out.endsWith(u' '))
            continue;
        out += c;
    }
    // After the collapse at most one space can stand at either end, so removing a single character
    // is enough.
    if (out.startsWith(u' '))
        out.remove(0, 1);
    if (out.endsWith(u' '))
        out.chop(1);
    return out;
}

QString TrimChars(const QString &Value, QChar Ch, bool Left, bool Right)
{
    qsizetype b = 0, e = Value.size();
    if (Left) {
        while (b < e && Value[b] == Ch)
            ++b;
    }
    if (Right) {
        // The bound e > b matters when the whole text consists of Ch: the left pass has then moved
        // b up to e, and the result is empty.
        while (e > b && Value[e - 1] == Ch)
            --e;
    }
    return Value.mid(b, e - b);
}

// The result has exactly Len characters: a longer source is cut at its right end, whatever LeftPad
// says, and a negative Len gives an empty text.
QString StrPad(const QString &SourceValue, int Len, const QString &PadValue, bool LeftPad)
{
    if (Len < 0)
        Len = 0;
    if (SourceValue.size() >= Len)
        return SourceValue.left(Len);
    // An empty pad text falls back to a space; the fill loop below would otherwise never grow and
    // never end.
    const QString pad = PadValue.isEmpty() ? QStringLiteral(" ") : PadValue;
    const qsizetype missing = Len - SourceValue.size();
    if (pad.size() == 1)
        return LeftPad ? QString(missing, pad[0]) + SourceValue : SourceValue + QString(missing, pad[0]);
    QString fill;
    fill.reserve(missing + pad.size());
    while (fill.size() < missing)
        fill += pad;
    // Whole copies of the pad may overshoot, so the surplus is cut: padding "7" to 4 on the left
    // with "ab" builds "abab", keeps "aba" and returns "aba7".
    fill.truncate(missing);
    return LeftPad ? fill + SourceValue : SourceValue + fill;
}

QString ReplaceChars(const QString &Text, const QString &Chars, QChar NewChar)
{
    QString out = Text;
    for (QChar &c : out) {
        if (Chars.contains(c))
            c = NewChar;
    }
    return out;
}

QChar StrToChar(const QString &Value)
{
    return Value.isEmpty() ? QChar() : Value[0];
}

QString FirstUpperCase(const QString &Value)
{
    if (Value.isEmpty())
        return Value;
    // A text that already starts with a capital, or with an ASCII character that is no small
    // letter (the usual case for names), is returned as it is, without a copy.
    const QChar first = Value.front();
    if (first.isUpper() || (first.unicode() < 0x80 && !first.isLower()))
        return Value;
    // Upper-casing a string instead of a QChar allows one letter to become two: "ßa" gives "SSa".
    return Value.left(1).toUpper() + Value.mid(1);
}

QString ReverseCase(const QString &Value)
{
    // Case is changed character by character, so the length stays the same and characters without
    // case are kept.
    QString out = Value;
    for (QChar &c : out) {
        if (c.isUpper())
            c = c.toLower();
        else if (c.isLower())
            c = c.toUpper();
    }
    return out;
}

// The result is 1-based, with 0 for not found: lastIndexOf returns -1 in that case and the added 1
// makes it 0.
int LastPos(const QString &Substr, const QString &SourceString)
{
    if (Substr.isEmpty())
        return 0;
    return int(SourceString.lastIndexOf(Substr) + 1);
}

int IndexOfText(const QString &AText, const QStringList &Arr)
{
    for (qsizetype i = 0; i < Arr.size(); ++i) {
        if (Arr[i].compare(AText, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

QString Coalesce2_String(const QString &Value1, const QString &Value2)
{
    return Value1.isEmpty() ? Value2 : Value1;
}

QString Coalesce_String(const QStringList &Values)
{
    for (const QString &v : Values) {
        if (!v.isEmpty())
            return v;
    }
    return QString();
}

QString Coalesce_String(const QString &Value1, const QString &Value2, const QString &Value3, const QString &Value4,
                        const QString &Value5)
{
    return Coalesce_String(QStringList{Value1, Value2, Value3, Value4, Value5});
}

namespace {

// One alternative of a template against a prepared text.
bool matchAlternative(const QString &alt, const QString &text, QChar symb)
{
    QStringList parts = alt.split(symb);
    // Without a wildcard the whole text must equal the alternative.
    if (parts.size() == 1)
        return text == alt;
    if (parts.size() > 7)
        parts = parts.mid(0, 7); // the seventh wildcard and what follows are ignored
    const QString &prefix = parts.first();
    const QString &last = parts.last();
    bool allEmpty = true;
    for (const QString &p : parts)
        allEmpty = allEmpty && p.isEmpty();
    // A template of wildcards alone, such as "*", matches nothing.
    if (allEmpty)
        return false;
    if (!prefix.isEmpty() && !text.startsWith(prefix))
        return false;
    if (!last.isEmpty()) {
        const qsizetype k = std::min(last.size(), text.size());
        if (QStringView(text).right(k) != QStringView(last).right(k))
            return false;
    }
    qsizetype prevPos = 0; // 1-based position of the previous middle piece
    // Once a non-empty piece has come before, a middle piece may not sit at position 1, where that
    // earlier piece would have to be.
    bool earlierNonEmpty = !prefix.isEmpty();
    for (qsizetype i = 1; i + 1 < parts.size(); ++i) {
        const QString &piece = parts[i];
        if (piece.isEmpty())
            continue;
        // Middle pieces are located by their first occurrence in the whole text, and these
        // positions must increase. For "*a*b*" against "xaybz" they are 2 and 4, so it matches.
        const qsizetype pos = text.indexOf(piece) + 1;
        if (pos == 0 || pos >= text.size() || pos <= prevPos || (pos == 1 && earlierNonEmpty))
            return false;
        prevPos = pos;
        earlierNonEmpty = true;
    }
    return true;
}

} // namespace

bool StrInTemplate(const QString &TempStr, const QString &pStr, bool CaseSensitive, QChar Symb, QChar Delimiter)
{
    QString text = pStr.trimmed();
    QString temp = TempStr;
    // Symb and Delimiter are looked up after the template is upper-cased, so in a case-blind
    // comparison neither may be a lower-case letter.
    if (!CaseSensitive) {
        text = text.toUpper();
        temp = temp.toUpper();
    }
    if (text.isEmpty())
        return false;
    // With a null Delimiter the template is a single alternative and is used untrimmed; split
    // alternatives are trimmed, so blanks around a delimiter do not matter.
    if (Delimiter.isNull())
        return matchAlternative(temp, text, Symb);
    for (const QString &alt : temp.split(Delimiter)) {
        if (matchAlternative(alt.trimmed(), text, Symb))
            return true;
    }
    return false;
}

bool StrInTemplateList(const QStringList &List, const QString &Str, bool CaseSensitive, QChar Symb)
{
    for (const QString &t : List) {
        if (StrInTemplate(t, Str, CaseSensitive, Symb))
            return true;
    }
    return false;
}

// Gives the next character in the order digits, then letters as LocParams allows. At the end of
// the order it returns a character that is not greater than Value, which NextStr takes as a sign
// to carry to the left.
QChar NextChar(QChar Value, LocalizeParams LocParams)
{
    const char16_t c = Value.unicode();
    if (c < u'0')
        return u'0';
    if (c <= u'8')
        return QChar(char16_t(c + 1));
    auto cyrillicNext = [](char16_t ch) -> QChar {
        const QString &seq = cyrillicSequence();
        const qsizetype i = seq.indexOf(QChar(ch));
        if (i < 0)
            return seq[0];
        // The last letter has no successor and returns itself; a character outside the sequence
        // enters it at its first letter.
        return i + 1 < seq.size() ? seq[i + 1] : seq[i];
    };
    switch (LocParams) {
    // Only characters from 9 upwards get here, so 9 wraps to 0.
    case lpONlyDigits: return u'0';
    case lpOnlyANSI:
        if (c < u'A')
            return u'A';
        if (c <= u'Y')
            return QChar(char16_t(c + 1));
        return Value;
    case lpOnlyOEM: return cyrillicNext(c);
    case lpALL:
    default:
        if (c < u'A')
            return u'A';
        if (c <= u'Y')
            return QChar(char16_t(c + 1));
        // From Z on, the order continues with the Cyrillic letters.
        return cyrillicNext(c);
    }
}

// Counts up like an odometer: the rightmost character that can grow is raised and everything after
// it returns to 0. With lpOnlyANSI, "A9Z" cannot raise Z, raises 9 to A and gives "AA0".
// Characters before FirstSymbol are never raised.
QString NextStr(const QString &Value, int FirstSymbol, int MaxLength, int DefaultLength, LocalizeParams LocParams)
{
    QString v = Value.toUpper();
    if (FirstSymbol <= 0)
        FirstSymbol = 1;
    while (v.size() < FirstSymbol - 1)
        v += u'0';
    while (v.size() < std::min(DefaultLength, MaxLength))
        v += u'0';
    bool raised = false;
    for (qsizetype pos = std::min<qsizetype>(v.size(), MaxLength); pos >= FirstSymbol; --pos) {
        const QChar cur = v[pos - 1];
        const QChar next = NextChar(cur, LocParams);
        if (next > cur) {
            v[pos - 1] = next;
            for (qsizetype k = pos; k < v.size(); ++k)
                v[k] = u'0';
            raised = true;
            break;
        }
    }
    // When no position can grow, the code gets one character longer, so "ZZ" becomes "ZZ0" under
    // lpOnlyANSI. At MaxLength the text comes back without an increase, which a caller must check
    // for.
    if (!raised && v.size() < MaxLength)
        v += u'0';
    return v;
}

QString CreateGUIDString(bool WithBrackets)
{
    return QUuid::createUuid().toString(WithBrackets ? QUuid::WithBraces : QUuid::WithoutBraces).toUpper();
}

QString ControlCharName(int Code)
{
    // Tested first because 127 also lies in the range 33 to 255, where the character itself would
    // be returned.
    if (Code == 127)
        return QStringLiteral("DEL");
    if (Code >= 0 && Code <= 32)
        return QString::fromLatin1(ControlNames[Code]);
    if (Code >= 33 && Code <= 255)
        return QString(QChar(char16_t(Code)));
    return QString();
}

QString BarcodeAdd13(const QString &Barcode)
{
    if (Barcode.size() != 12)
        return Barcode;
    int sum = 0;
    for (int i = 0; i < 12; ++i) {
        const char16_t c = Barcode[i].unicode();
        if (c < u'0' || c > u'9')
            return Barcode;
        // Weights alternate 1, 3 from the left. For 123456789012 the sum is 92, so the check digit
        // is 8.
        sum += (c - u'0') * (i % 2 == 0 ? 1 : 3);
    }
    // The outer remainder turns 10 into 0 when the sum is already a multiple of 10.
    return Barcode + QChar(char16_t(u'0' + (10 - sum % 10) % 10));
}

QString CorrectBarCode(const QString &BarCode, bool Trim13, bool Add13, bool OnlyDigits, bool TrimNullsBefore)
{
    QString s = BarCode.trimmed();
    // Dropping the leading zero of a 14-character code makes it 13 long, so the Trim13 step below
    // applies to it as well.
    if (s.size() == 14 && s.startsWith(u'0'))
        s.remove(0, 1);
    if (Trim13 && s.size() == 13)
        s.chop(1);
    // Runs after the trimming, so with Trim13 and Add13 both set a 13-digit code has its last
    // digit recomputed.
    if (Add13 && s.size() == 12)
        s = BarcodeAdd13(s);
    // Must follow the length-based steps, since removing zeros changes the length they test.
    if (TrimNullsBefore) {
        qsizetype k = 0;
        while (k < s.size() && s[k] == u'0')
            ++k;
        s.remove(0, k);
    }
    // Filtering comes last, so zeros behind a leading non-digit survive: "A012" becomes "012" even
    // with TrimNullsBefore.
    if (OnlyDigits) {
        QString d;
        for (QChar c : s) {
            if (c.unicode() >= u'0' && c.unicode() <= u'9')
                d += c;
        }
        s = d;
    }
    return s;
}
