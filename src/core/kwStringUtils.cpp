// Separator lists, tolerant parsers and formatters of kwStringUtils.
#include "core/kwStringUtils.h"

#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"

#include <QDateTime>
#include <QTimeZone>
#include <QVarLengthArray>

#include <algorithm>

using kw::FormatSettings;

namespace {

// Blanks and control characters (everything up to U+0020).
inline bool isTrimChar(QChar c)
{
    return c.unicode() <= 0x20;
}

// Returns a view into the caller's text without copying it, so the result is valid only while that
// string lives and stays unchanged. A text made up only of blanks gives an empty view, because the
// first loop then stops at b == e.
QStringView trimControl(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isTrimChar(s[b]))
        ++b;
    while (e > b && isTrimChar(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// Only the ten ASCII digits pass. QChar::isDigit would also accept digits of other scripts, and
// fieldAt computes values by subtracting u'0', which is right only for this range.
inline bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

} // namespace

// ---- Separator lists -----------------------------------------------------------------

QStringList SplitStringTrim(const QString &Str, const QString &Delimiters, bool TrimStrings)
{
    QStringList out;
    // An empty text gives no items at all. Without this exit the final add below would produce one
    // empty item.
    if (Str.isEmpty())
        return out;
    qsizetype start = 0;
    const qsizetype n = Str.size();
    auto add = [&](qsizetype from, qsizetype to) {
        const QStringView item = QStringView(Str).mid(from, to - from);
        out.append((TrimStrings ? trimControl(item) : item).toString());
    };
    for (qsizetype i = 0; i < n; ++i) {
        if (Delimiters.contains(Str[i])) {
            add(start, i);
            start = i + 1;
        }
    }
    // The piece after the last delimiter is added unconditionally, so "a;b;" gives "a", "b" and
    // "", and a text without delimiters gives itself as the only item.
    add(start, n);
    return out;
}

void StringToList(const QString &Str, QStringList &List, const QString &Separators, bool AddValues, bool TrimStrings)
{
    // The items are built before List is cleared, so Str may be a reference to one of List's own
    // strings.
    const QStringList items = SplitStringTrim(Str, Separators.isEmpty() ? QStringLiteral(";") : Separators, TrimStrings);
    if (!AddValues)
        List.clear();
    List.append(items);
}

QString ListToString(const QStringList &List, const QString &Separator)
{
    return List.join(Separator);
}

QStringList SplitStringMulti(const QString &Str, const QStringList &Separators, bool TrimStrings)
{
    if (Separators.size() == 1 && Separators.first().size() == 1)
        return SplitStringTrim(Str, Separators.first(), false);
    QString work = Str;
    // Each separator is turned into a NUL character, and the text is then split at NUL. The
    // replacements run in list order, so a longer separator has to stand before a shorter one it
    // contains: with "\r" ahead of "\r\n", the "\n" would stay in the items. A NUL already in Str
    // splits as well.
    for (const QString &sep : Separators) {
        if (!sep.isEmpty())
            work.replace(sep, QString(QChar(0)));
    }
    return SplitStringTrim(work, QString(QChar(0)), TrimStrings);
}

// Only the first entry with the name is changed or removed; entries without "=" never match and
// stay as they are. The text is split at each character of Separator but joined with the whole of
// it, so Separator should be a single character. Setting "b" to "3" in "a=1;B=2" gives "a=1;b=3":
// the entry takes the caller's spelling of the name and keeps its place.
QString SetStrListValue(const QString &Text, const QString &Name, const QString &Value, const QString &Separator)
{
    QStringList list;
    StringToList(Text, list, Separator);
    qsizetype found = -1;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const qsizetype eq = list[i].indexOf(u'=');
        const QStringView name = eq < 0 ? QStringView() : QStringView(list[i]).left(eq);
        if (eq >= 0 && name.compare(Name, Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    }
    if (Value.isEmpty()) {
        if (found >= 0)
            list.removeAt(found);
    } else if (found >= 0) {
        list[found] = Name + u'=' + Value;
    } else {
        list.append(Name + u'=' + Value);
    }
    return ListToString(list, Separator);
}

bool StringInArray(const QString &Value, const QStringList &Arr, bool TrimStrings, bool IgnoreCase)
{
    const Qt::CaseSensitivity cs = IgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (const QString &item : Arr) {
        const QStringView v = TrimStrings ? trimControl(item) : QStringView(item);
        if (v.compare(Value, cs) == 0)
            return true;
    }
    return false;
}

bool StringInList(const QString &Value, const QString &ListValue, const QString &Separators, bool TrimStrings,
                  bool IgnoreCase)
{
    if (ListValue.isEmpty())
        return false;
    // The split leaves the items untrimmed because StringInArray trims them while comparing. Empty
    // Separators are not replaced by ";" here as in StringToList: the whole ListValue is then one
    // item.
    return StringInArray(Value, SplitStringTrim(ListValue, Separators, false), TrimStrings, IgnoreCase);
}

bool StringInList1(const QString &Value, const QString &ListValue, const QStringList &Separators, bool TrimStrings,
                   bool IgnoreCase)
{
    if (ListValue.isEmpty())
        return false;
    return StringInArray(Value, SplitStringMulti(ListValue, Separators, false), TrimStrings, IgnoreCase);
}

QString GetSubstring(const QString &Value, int Index, const QString &Delimiter)
{
    if (Index <= 0)
        return QString();
    // The loop steps over Index - 1 delimiters, leaving pos at the start of the wanted piece. For
    // "a,b,c" and Index 2 it finds the comma at 1 and sets pos to 2; the next comma is at 3, so
    // mid(2, 1) gives "b". Running out of delimiters inside the loop means there is no such piece.
    qsizetype pos = 0;
    for (int i = 1; i < Index; ++i) {
        const qsizetype d = Delimiter.isEmpty() ? -1 : Value.indexOf(Delimiter, pos);
        if (d < 0)
            return QString();
        pos = d + Delimiter.size();
    }
    // With no further delimiter the piece runs to the end of the text. An empty Delimiter is never
    // searched for, so piece 1 is then the whole Value and higher indexes give "".
    const qsizetype d = Delimiter.isEmpty() ? -1 : Value.indexOf(Delimiter, pos);
    return d < 0 ? Value.mid(pos) : Value.mid(pos, d - pos);
}

QString ArrayToString(const QStringList &Arr, const QString &Separator, const QString &Quote)
{
    QString out;
    for (qsizetype i = 0; i < Arr.size(); ++i) {
        if (i > 0)
            out += Separator;
        out += Quote + Arr[i] + Quote;
    }
    return out;
}

void SetSubstring(QString &StrValue, int Index, const QString &SubstrValue, const QString &Delimiter)
{
    if (Index <= 0)
        return;
    QStringList parts = SplitStringMulti(StrValue, QStringList{Delimiter}, false);
    // Padding makes parts[Index - 1] exist before it is assigned. Writing "x" as piece 3 of "a"
    // with "," gives "a,,x"; an empty StrValue starts with no pieces and is padded in the same
    // way.
    while (parts.size() < Index)
        parts.append(QString());
    parts[Index - 1] = SubstrValue;
    StrValue = ArrayToString(parts, Delimiter, QString());
}

QString SetSubstring1(const QString &StrValue, int Index, const QString &SubstrValue, const QString &Delimiter)
{
    QString copy = StrValue;
    SetSubstring(copy, Index, SubstrValue, Delimiter);
    return copy;
}

void IncStr(QString &Value, const QString &AddValue, const QString &Delimiter)
{
    if (AddValue.isEmpty())
        return;
    if (Value.isEmpty()) {
        Value = AddValue;
        return;
    }
    // Space for both additions is reserved in advance, so the two appends need at most one
    // reallocation.
    Value.reserve(Value.size() + Delimiter.size() + AddValue.size());
    Value += Delimiter;
    Value += AddValue;
}

QString IncStrF(const QString &Value, const QString &AddValue, const QString &Delimiter)
{
    if (AddValue.isEmpty())
        return Value;
    if (Value.isEmpty())
        return AddValue;
    QString out;
    out.reserve(Value.size() + Delimiter.size() + AddValue.size());
    out += Value;
    out += Delimiter;
    out += AddValue;
    return out;
}

void DoStringReplaceArray(QString &Text, const QStringList &OldPatterns, const QStringList &NewPatterns,
                          TReplaceFlags Flags)
{
    const Qt::CaseSensitivity cs = (Flags & rfIgnoreCase) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // The pairs work one after another on the same text, so a later pattern also sees what earlier
    // ones inserted: "a" to "b" followed by "b" to "c" turns "a" into "c". The order of the
    // patterns is therefore part of the result.
    for (qsizetype i = 0; i < OldPatterns.size(); ++i) {
        const QString &from = OldPatterns[i];
        // An empty pattern has nothing to search for. Its index still counts, so the pairs after
        // it keep their own new patterns.
        if (from.isEmpty())
            continue;
        // The index is clamped to the last new pattern: with three old patterns and two new ones,
        // the third old pattern takes the second new one. With no new patterns the text found is
        // deleted.
        const QString to = NewPatterns.isEmpty() ? QString() : NewPatterns[std::min(i, NewPatterns.size() - 1)];
        if (Flags & rfReplaceAll) {
            Text.replace(from, to, cs);
        } else {
            const qsizetype at = Text.indexOf(from, 0, cs);
            if (at >= 0)
                Text.replace(at, from.size(), to);
        }
    }
}

QString StringReplaceArray(const QString &Text, const QStringList &OldPatterns, const QStringList &NewPatterns,
                           TReplaceFlags Flags)
{
    QString copy = Text;
    DoStringReplaceArray(copy, OldPatterns, NewPatterns, Flags);
    return copy;
}

// ---- Tolerant parsers ----------------------------------------------------------------

namespace {

using Buffer = QVarLengthArray<char16_t, 64>;

// Index m holds the name of month m + 1. The names are in upper case and compared exactly, so the
// text must be upper-cased before replaceMonthPass sees it.
const char16_t *const FullMonths[12] = {u"ЯНВАРЬ", u"ФЕВРАЛЬ", u"МАРТ",     u"АПРЕЛЬ",  u"МАЙ",    u"ИЮНЬ",
                                        u"ИЮЛЬ",   u"АВГУСТ",  u"СЕНТЯБРЬ", u"ОКТЯБРЬ", u"НОЯБРЬ", u"ДЕКАБРЬ"};
const char16_t *const GenitiveMonths[12] = {u"ЯНВАРЯ", u"ФЕВРАЛЯ", u"МАРТА",     u"АПРЕЛЯ",  u"МАЯ",    u"ИЮНЯ",
                                            u"ИЮЛЯ",   u"АВГУСТА", u"СЕНТЯБРЯ", u"ОКТЯБРЯ", u"НОЯБРЯ", u"ДЕКАБРЯ"};
const char16_t *const ShortMonths[12] = {u"ЯНВ", u"ФЕВ", u"МАР", u"АПР", u"МАЙ", u"ИЮН",
                                         u"ИЮЛ", u"АВГ", u"СЕН", u"ОКТ", u"НОЯ", u"ДЕК"};

bool hasCyrillic(QStringView s)
{
    for (QChar c : s) {
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF)
            return true;
    }
    return false;
}

// Replaces the first occurrence of each name in the table by its two-digit month number. For April
// m is 3, giving "0" and "4"; for October m is 9, giving "1" and "0". Later passes cannot match
// these digits, so the passes can safely run over the same text.
void replaceMonthPass(QString &s, const char16_t *const names[12])
{
    for (int m = 0; m < 12; ++m) {
        const QStringView name(names[m]);
        const qsizetype at = s.indexOf(name);
        if (at >= 0) {
            const char16_t num[2] = {char16_t(u'0' + (m + 1) / 10), char16_t(u'0' + (m + 1) % 10)};
            s.replace(at, name.size(), QStringView(num, 2).toString());
        }
    }
}

// Step "strip non-digits from both ends": the range [b, e) of buf that begins and ends
// with a digit, or an empty range.
void stripToDigits(const char16_t *buf, qsizetype &b, qsizetype &e)
{
    // Only the bounds move; the buffer itself is not changed. The left end advances first, and
    // once it stands on a digit the right end moves back, at the latest to that same digit. A text
    // without digits ends with b == e, which callers must check.
    while (b < e && !(isAsciiDigit(QChar(buf[b])) && isAsciiDigit(QChar(buf[e - 1])))) {
        if (!isAsciiDigit(QChar(buf[b])))
            ++b;
        else
            --e;
    }
}

// Reads a prepared text with the program's settings, then year first.
bool readPrepared(QStringView text, bool withTime, TDateTime &out)
{
    const FormatSettings &fs = FormatSettings::global();
    if (withTime ? kw::tryStrToDateTime(text, out, fs) : kw::tryStrToDate(text, out, fs))
        return true;
    // The copy differs only in the order of the date parts. Its dateSeparator is still the one the
    // callers wrote into the text, so the same text can be read a second time.
    FormatSettings ymd = fs;
    ymd.shortDateFormat = QStringLiteral("yyyy/mm/dd");
    return withTime ? kw::tryStrToDateTime(text, out, ymd) : kw::tryStrToDate(text, out, ymd);
}

// The date preparation and reading. `blanksAsSeparators` keeps a run of blanks between a
// digit and a letter as a separator; `genitiveFirst` replaces the genitive month names
// before the full ones (so "МАРТА" is not read as "МАРТ" + "А").
bool readHumanDate(QStringView trimmed, bool blanksAsSeparators, bool genitiveFirst, TDateTime &out)
{
    const FormatSettings &fs = FormatSettings::global();
    const QChar dateSep = fs.dateSeparator;
    Buffer buf;
    buf.reserve(trimmed.size() + 3);
    const bool cyr = hasCyrillic(trimmed);
    if (cyr) {
        QString s = trimmed.toString().toUpper();
        // remove blanks (or keep a run between a digit and a letter as a separator)
        QString noBlanks;
        noBlanks.reserve(s.size());
        // Blanks are removed because each remaining non-digit later becomes a separator of its
        // own: "13. 04. 2023" would otherwise get two separators in a row.
        for (qsizetype i = 0; i < s.size(); ++i) {
            if (s[i] != u' ') {
                noBlanks += s[i];
                continue;
            }
            qsizetype j = i;
            while (j < s.size() && s[j] == u' ')
                ++j;
            // With "." as date separator, "13 АПРЕЛЯ 2023" becomes "13.АПРЕЛЯ.2023" and, after the
            // month pass, "13.04.2023". Without the separators it would collapse to "13042023",
            // where the parts can no longer be told apart. Runs between two digits or two letters
            // are dropped in both modes.
            if (blanksAsSeparators && i > 0 && j < s.size()
                && ((isAsciiDigit(s[i - 1]) && s[j].isLetter()) || (s[i - 1].isLetter() && isAsciiDigit(s[j]))))
                noBlanks += dateSep;
            // The loop's own increment moves on to j, the first character after the run.
            i = j - 1;
        }
        if (genitiveFirst) {
            replaceMonthPass(noBlanks, GenitiveMonths);
            replaceMonthPass(noBlanks, FullMonths);
        } else {
            replaceMonthPass(noBlanks, FullMonths);
            replaceMonthPass(noBlanks, GenitiveMonths);
        }
        // The three-letter names must come last because they begin the longer ones: replacing
        // "ЯНВ" first would turn "ЯНВАРЬ" into "01АРЬ", which no longer matches a full name.
        replaceMonthPass(noBlanks, ShortMonths);
        for (QChar c : noBlanks)
            buf.append(c.unicode());
    } else {
        for (QChar c : trimmed) {
            if (c != u' ')
                buf.append(c.unicode());
        }
    }
    qsizetype b = 0, e = buf.size();
    stripToDigits(buf.data(), b, e);
    if (b >= e)
        return false;
    // Whatever is neither a digit nor a removed blank becomes the program's date separator, one
    // for one, so "13-04/2023" reads like a date typed in the program's own form. The count tells
    // a full date from a month with a year.
    int seps = 0;
    for (qsizetype i = b; i < e; ++i) {
        if (!isAsciiDigit(QChar(buf[i]))) {
            buf[i] = dateSep.unicode();
            ++seps;
        }
    }
    // "АПРЕЛЬ.2023" has become "04.2023" by now and holds one separator. Putting "01" and the
    // separator in front gives "01.04.2023". A second buffer is used because the text in buf may
    // begin at its very start.
    if (seps == 1) {
        // a month and a year: the first day of the month
        const char16_t head[3] = {u'0', u'1', dateSep.unicode()};
        Buffer withDay;
        withDay.append(head, 3);
        withDay.append(buf.data() + b, e - b);
        return readPrepared(QStringView(withDay.data(), withDay.size()), false, out);
    }
    return readPrepared(QStringView(buf.data() + b, e - b), false, out);
}

bool isIsoSeparator(QChar c, QChar dateSep)
{
    return c == u'-' || c == u'.' || c == u'/' || c == dateSep;
}

// Digits of s at 1-based position pos and length len; -1 when out of range or not digits.
int fieldAt(QStringView s, int pos, int len)
{
    // The length check comes before any character is read, so callers may ask for positions past
    // the end and take -1 as "no such field". In "2023-04-13", position 6 with length 2 gives 4.
    if (pos < 1 || pos - 1 + len > s.size())
        return -1;
    int v = 0;
    for (int i = 0; i < len; ++i) {
        const QChar c = s[pos - 1 + i];
        if (!isAsciiDigit(c))
            return -1;
        v = v * 10 + (c.unicode() - u'0');
    }
    return v;
}

// The caller must already have checked that the text has at least 11 characters, "T" at position
// 11 and separators in one of the two date layouts; s[4] and s[7] are read here without a length
// check. The text must be in upper case. On failure the function returns false and leaves out
// untouched.
bool readIsoDateTime(QStringView s, TDateTime &out)
{
    const FormatSettings &fs = FormatSettings::global();
    const QChar ts = fs.timeSeparator;
    auto isTimeSep = [&](int pos) { return pos <= s.size() && (s[pos - 1] == u':' || s[pos - 1] == ts); };
    int y, m, d;
    if (isIsoSeparator(s[4], fs.dateSeparator) && isIsoSeparator(s[7], fs.dateSeparator)) {
        y = fieldAt(s, 1, 4);
        m = fieldAt(s, 6, 2);
        d = fieldAt(s, 9, 2);
    } else {
        d = fieldAt(s, 1, 2);
        m = fieldAt(s, 4, 2);
        y = fieldAt(s, 7, 4);
    }
    // This rejects both the -1 of an unreadable field and a zero. Upper limits such as month 13
    // are left to tryEncodeDate below.
    if (y <= 0 || m <= 0 || d <= 0)
        return false;
    const int h = fieldAt(s, 12, 2);
    if (h < 0)
        return false;
    int mi = 0, se = 0, ms = 0;
    const int n = int(s.size());
    // With separators, minutes start at position 15 and seconds at 18. Both are optional, but a
    // separator followed by enough text must be followed by two digits, or the whole value is
    // refused.
    if (n >= 15 && isTimeSep(14)) {
        mi = fieldAt(s, 15, 2);
        if (mi < 0)
            return false;
        if (n >= 18 && isTimeSep(17)) {
            se = fieldAt(s, 18, 2);
            if (se < 0)
                return false;
            if (n > 19 && s[19] == u'.') {
                // a decimal fraction of the second, up to three digits read
                int digits = 0;
                // At most three digits are taken and the rest are ignored, so ".123456" gives 123
                // ms without rounding.
                for (int i = 20; i < n && i < 23 && isAsciiDigit(s[i]); ++i) {
                    ms = ms * 10 + (s[i].unicode() - u'0');
                    ++digits;
                }
                if (digits == 0)
                    return false;
                // Shorter fractions are scaled up to milliseconds: ".5" gives ms = 5 after one
                // digit, and two more steps make it 500.
                for (; digits < 3; ++digits)
                    ms *= 10;
            }
        }
    } else if (fieldAt(s, 14, 2) >= 0) {
        // The compact form has no separators: in "2023-04-13T103015" the minutes are at position
        // 14 and the seconds at 16. When neither form fits, as in "T10Z", minutes and seconds stay
        // 0.
        mi = fieldAt(s, 14, 2);
        if (n >= 17 && fieldAt(s, 16, 2) >= 0)
            se = fieldAt(s, 16, 2);
    }
    // zone offset in the rest from character 14 on
    int offsetMinutes = 0;
    // The search starts after the hour, so the hyphens of the date cannot be taken for a minus
    // sign. With no sign found, as with "Z" or no zone at all, the offset stays 0.
    const QStringView rest = n > 13 ? s.mid(13) : QStringView();
    qsizetype sign = rest.indexOf(u'+');
    int dir = 1;
    if (sign < 0) {
        sign = rest.indexOf(u'-');
        dir = -1;
    }
    if (sign >= 0) {
        const int p = int(13 + sign + 1); // 1-based position of the sign
        const int oh = fieldAt(s, p + 1, 2);
        if (oh < 0)
            return false;
        int om = 0;
        // Minutes are read only when more than three characters follow the sign. This accepts
        // "+03:00" and "+0300" with their minutes, and "+03" with minutes 0.
        if (n - p > 3) {
            if (isTimeSep(p + 3))
                om = fieldAt(s, p + 4, 2);
            else
                om = fieldAt(s, p + 3, 2);
            if (om < 0)
                return false;
        }
        offsetMinutes = dir * (oh * 60 + om);
    }
    TDateTime date, time;
    if (!TDateTime::tryEncodeDate(y, m, d, date) || !TDateTime::tryEncodeTime(h, mi, se, ms, time))
        return false;
    // Subtracting the offset turns the written time into UTC: 10:00 with "+03:00" has
    // offsetMinutes = 180 and gives 07:00. The milliseconds are then added to 30 December 1899 in
    // UTC, so no daylight-saving change affects the sum; only the last step applies the local
    // zone.
    const qint64 wallMs = TDateTime::compose(date, time).toMSecs() - qint64(offsetMinutes) * 60000;
    const QDateTime utc = QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC).addMSecs(wallMs);
    out = TDateTime::fromQDateTime(utc.toLocalTime());
    return true;
}

} // namespace

// Tries up to three preparations of the text, from the plainest to the one that keeps blanks as
// separators, and the first that reads as a date wins. Only texts with Cyrillic letters are
// retried, because the two flags of readHumanDate have no effect on others.
TDateTime StrToDateProtected(const QString &Value, TDateTime Default)
{
    const QStringView t = trimControl(Value);
    if (t.isEmpty())
        return Default;
    TDateTime r;
    if (readHumanDate(t, false, false, r))
        return r;
    // Texts the plain preparation cannot read: month names between blanks
    // ("13 апреля 2023") and the genitive "марта"/"августа".
    if (hasCyrillic(t) && (readHumanDate(t, false, true, r) || readHumanDate(t, true, true, r)))
        return r;
    return Default;
}

TDateTime StrToTimeProtected(const QString &Value, TDateTime Default)
{
    const QStringView t = trimControl(Value);
    if (t.isEmpty())
        return Default;
    TDateTime r;
    return kw::tryStrToTime(t, r, FormatSettings::global()) ? r : Default;
}

TDateTime StrToDateTimeProtected(const QString &Value, TDateTime Default)
{
    // Upper case lets a lower-case "t" or "z" of an ISO text be recognised. The copy also owns its
    // characters, unlike the view from trimControl.
    const QString s = trimControl(Value).toString().toUpper();
    if (s.isEmpty())
        return Default;
    const FormatSettings &fs = FormatSettings::global();
    TDateTime r;
    if (s.size() >= 11 && s[10] == u'T'
        && ((isIsoSeparator(s[4], fs.dateSeparator) && isIsoSeparator(s[7], fs.dateSeparator))
            || (isIsoSeparator(s[2], fs.dateSeparator) && isIsoSeparator(s[5], fs.dateSeparator)))) {
        // A text with the ISO shape is decided here: if it cannot be read, the default is returned
        // and the looser reading below is not tried.
        return readIsoDateTime(s, r) ? r : Default;
    }
    Buffer buf;
    for (QChar c : s)
        buf.append(c.unicode());
    qsizetype b = 0, e = buf.size();
    stripToDigits(buf.data(), b, e);
    if (b >= e)
        return Default;
    // Time separators are kept and not counted, so only date separators decide whether the day is
    // absent. "04.2023" has one and is completed to "01.04.2023".
    int seps = 0;
    for (qsizetype i = b; i < e; ++i) {
        const QChar c(buf[i]);
        if (c == fs.dateSeparator) {
            ++seps;
        } else if (!isAsciiDigit(c) && c != fs.timeSeparator) {
            buf[i] = fs.dateSeparator.unicode();
            ++seps;
        }
    }
    QString text = QStringView(buf.data() + b, e - b).toString();
    if (seps == 1)
        text.prepend(QStringLiteral("01") + fs.dateSeparator);
    return readPrepared(text, true, r) ? r : Default;
}

double StrToFloatProtected(const QString &Value, double Default)
{
    const QStringView t = trimControl(Value);
    const QChar dec = FormatSettings::global().decimalSeparator;
    Buffer buf;
    buf.reserve(t.size());
    for (QChar c : t) {
        if (c != u' ' && c.unicode() != 0x00A0)
            buf.append(c.unicode());
    }
    // Walk from the right; kept characters collect in `out` (reversed). A candidate is
    // the last character of the current text exactly when nothing to its right was kept.
    bool placed = false;
    Buffer out;
    for (qsizetype i = buf.size() - 1; i >= 0; --i) {
        const char16_t c = buf[i];
        // A sign is kept only at the very start or right after an exponent letter, as in "-5" or
        // "1E-5". Elsewhere it acts as a separator, so "12-50" reads as 12.5. Testing i == 0 first
        // keeps buf[i - 1] within the buffer.
        const bool keep = (c >= u'0' && c <= u'9') || c == u'E' || c == u'e'
            || ((c == u'+' || c == u'-') && (i == 0 || buf[i - 1] == u'E' || buf[i - 1] == u'e'));
        if (keep) {
            out.append(c);
        } else if (out.isEmpty()) {
            // The program's decimal separator met before any kept character stands for an empty
            // fraction, so separators further left are dropped: with "." as the setting, "1,234."
            // reads as 1234.
            if (c == dec.unicode())
                placed = true;
        } else if (!placed) {
            // The first separator left of a kept character becomes the decimal point, and those
            // further left are dropped. "1,234,567.89" collects "98", the point and then
            // "7654321", which reversed is 1234567.89.
            out.append(dec.unicode());
            placed = true;
        }
    }
    const qsizetype len = out.size();
    std::reverse(out.begin(), out.end());
    if (len == 0)
        return Default;
    double v;
    return kw::tryStrToFloat(QStringView(out.data(), len), v, FormatSettings::global()) ? v : Default;
}

int StrToIntProtected(const QString &Value, int Default)
{
    int v;
    return kw::tryStrToInt(Value, v) ? v : Default;
}

qint64 StrToInt64Protected(const QString &Value, qint64 Default)
{
    qint64 v;
    return kw::tryStrToInt64(Value, v) ? v : Default;
}

bool StrToBoolProtected(const QString &Value)
{
    const QString s = trimControl(Value).toString().toUpper();
    // The whole upper-cased text is compared, so new entries must be written in upper case. Only
    // these exact forms are false: "00" counts as true.
    static const char16_t *const falses[] = {u"0", u"-", u"FALSE", u"НЕТ", u"ЛОЖЬ", u"NO", u"NONE", u"NULL"};
    if (s.isEmpty())
        return false;
    for (const char16_t *f : falses) {
        if (s == QStringView(f))
            return false;
    }
    return true;
}

bool CheckIntegerStr(const QString &Value, bool RaiseError)
{
    qint64 v;
    // A blank value is accepted before any parsing is tried, so it never raises the error.
    if (trimControl(Value).isEmpty() || kw::tryStrToInt64(Value, v))
        return true;
    if (RaiseError)
        throw MyNumberConvError(QStringLiteral("Неправильный формат целого"));
    return false;
}

// ---- Formatters ----------------------------------------------------------------------

QString kwFloatToStr(double Value)
{
    // Fixed notation reads only the two separators, both set here.
    static const FormatSettings fs = [] {
        FormatSettings f;
        f.decimalSeparator = u'.';
        f.thousandSeparator = QChar();
        return f;
    }();
    QString s = kw::floatToStrF(Value, kw::FloatFormat::Fixed, 15, 18, fs);
    // Only a fixed-notation fraction loses its trailing zeros; an exponent ("1E20")
    // stays as it is.
    if (s.contains(u'.') && !s.contains(u'E')) {
        // This runs only when there is a decimal point, otherwise "100" would lose its zeros and
        // become "1". "1.500" is cut to "1.5"; "100.000" is cut to "100." and then loses the point
        // as well.
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(u'.'))
            s.chop(1);
    }
    return s;
}

QString kwFormatFloat(const QString &Format, double Value)
{
    FormatSettings fs = FormatSettings::global();
    fs.decimalSeparator = u'.';
    return kw::formatFloat(Format, Value, fs);
}

QString DoCurrToStrF(kw::Currency Value, QChar DecimalSeparator, const QString &CurrencyString,
                     QChar ThousandSeparator, int CurrencyDecimals)
{
    // The overrides go into a local copy, so the program's settings stay as they are for other
    // callers.
    FormatSettings fs = FormatSettings::global();
    // A NUL decimal separator would be written into the text; the setting stays then.
    if (DecimalSeparator != u'?' && !DecimalSeparator.isNull())
        fs.decimalSeparator = DecimalSeparator;
    if (ThousandSeparator != u'?')
        fs.thousandSeparator = ThousandSeparator;
    if (CurrencyString != QStringLiteral("?"))
        fs.currencyString = CurrencyString;
    if (CurrencyDecimals >= 0)
        fs.currencyDecimals = CurrencyDecimals;
    const QString s = kw::currToStrF(Value, kw::FloatFormat::Currency, fs.currencyDecimals, fs);
    return trimControl(s).toString();
}

QString kwCurrToStrF(kw::Currency Value, const QString &ParDecimalSeparator, const QString &ParCurrencyString,
                     const QString &parthousandSeparator, int ParCurrencyDecimals)
{
    // Only the first character of each separator counts, and an empty string becomes a NUL
    // character. The worker treats the two differently: a NUL decimal separator keeps the setting,
    // while a NUL thousand separator switches grouping off.
    const QChar dec = ParDecimalSeparator.isEmpty() ? QChar() : ParDecimalSeparator[0];
    const QChar thou = parthousandSeparator.isEmpty() ? QChar() : parthousandSeparator[0];
    return DoCurrToStrF(Value, dec, ParCurrencyString, thou, ParCurrencyDecimals);
}

QString kwFormatDateTime(const QString &Format, TDateTime DT, const QString &NullValue, QChar DateSep)
{
    if (DT.isNull())
        return NullValue;
    if (DateSep.isNull())
        return kw::formatDateTime(Format, DT, FormatSettings::global());
    FormatSettings fs = FormatSettings::global();
    fs.dateSeparator = DateSep;
    return kw::formatDateTime(Format, DT, fs);
}

QString DateTimeToUTCString(TDateTime Value, bool UseOffset)
{
    // The hyphens, the "T" and the colons are quoted so that they are written literally; an
    // unquoted ":" would stand for the time separator of the settings. Minutes are "nn" because
    // "mm" is the month.
    static const QString pattern = QStringLiteral("yyyy'-'mm'-'dd'T'hh':'nn':'ss");
    if (UseOffset) {
        int offset = QDateTime::currentDateTime().offsetFromUtc() / 60;
        const QChar sign = offset < 0 ? u'-' : u'+';
        // The sign is taken off before dividing, otherwise the remainder would be negative too. An
        // offset of -210 minutes becomes "-" with 210 / 60 = 3 and 210 % 60 = 30, written
        // "-03:30".
        offset = std::abs(offset);
        return kw::formatDateTime(pattern, Value) + sign + QStringLiteral("%1:%2")
                                                              .arg(offset / 60, 2, 10, QChar(u'0'))
                                                              .arg(offset % 60, 2, 10, QChar(u'0'));
    }
    int y, m, d, h, n, s, z;
    Value.decodeDate(y, m, d);
    Value.decodeTime(h, n, s, z);
    // The conversion uses the offset in force at Value's own date, whereas the branch above uses
    // the current one. The milliseconds are passed along, but the pattern does not write them.
    const QDateTime local(QDate(y, m, d), QTime(h, n, s, z), Qt::LocalTime);
    const QDateTime utc = local.toUTC();
    return kw::formatDateTime(pattern, TDateTime::fromQDateTime(utc)) + u'Z';
}

QString BitesToStrGOST(qint64 Value)
{
    struct Unit
    {
        qint64 size;
        char16_t letter;
    } static const units[] = {
        {1000000000000000000LL, u'E'}, {1000000000000000LL, u'P'}, {1000000000000LL, u'T'},
        {1000000000LL, u'G'},          {1000000LL, u'M'},          {1000LL, u'K'},
    };
    // The units run from the largest down, so the first one that fits at least once is the right
    // one. 1536 gives whole = 1 for K and is written from 1.536 with two decimals; 15300000 gives
    // 15 for M and one decimal. From 100 on the integer quotient is used, so 123999999 gives
    // "123M", cut off and not rounded.
    for (const Unit &u : units) {
        const qint64 whole = Value / u.size;
        if (whole > 0) {
            const double q = double(Value) / double(u.size);
            QString num;
            if (whole < 10)
                num = kw::formatFloat(u",0.##", q);
            else if (whole < 100)
                num = kw::formatFloat(u",0.#", q);
            else
                num = QString::number(whole);
            return num + QChar(u.letter);
        }
    }
    // Values below 1000 fit no unit and are written without a letter. Negative values also end
    // here, because their quotient is never above zero.
    return QString::number(Value);
}
