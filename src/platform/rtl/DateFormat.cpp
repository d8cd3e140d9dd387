// Date and time formatting and reading of Format.h.
#include "platform/rtl/Format.h"

#include <QDate>

namespace kw {

namespace {

inline QChar upper(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') ? QChar(char16_t(u - 32)) : c;
}

void appendNumber(QString &out, int value, int width)
{
    QString n = QString::number(value);
    for (qsizetype i = n.size(); i < width; ++i)
        out += u'0';
    out += n;
}

bool startsWithCI(QStringView text, qsizetype pos, QStringView what)
{
    return text.size() - pos >= what.size()
        && text.mid(pos, what.size()).compare(what, Qt::CaseInsensitive) == 0;
}

// True when an am/pm marker occurs at or after `pos` outside quotes.
bool hasAmPmFrom(QStringView f, qsizetype pos)
{
    QChar quote;
    for (qsizetype i = pos; i < f.size(); ++i) {
        const QChar c = f[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (upper(c) == u'A'
                   && (startsWithCI(f, i, u"AM/PM") || startsWithCI(f, i, u"A/P")
                       || startsWithCI(f, i, u"AMPM"))) {
            return true;
        }
    }
    return false;
}

struct Parts
{
    int year, month, day, hour, minute, second, msec, dow;
    bool zeroTime;
};

void formatInto(QString &out, QStringView f, const Parts &p, const FormatSettings &fs, int depth)
{
    if (depth > 2)
        return;
    QChar lastToken = u' ';
    bool dayWritten = false;
    qsizetype i = 0;
    const qsizetype n = f.size();
    auto count = [&](QChar ch) {
        qsizetype k = i;
        while (k < n && upper(f[k]) == ch)
            ++k;
        const int c = int(k - i);
        i = k;
        return c;
    };
    while (i < n) {
        const QChar starter = f[i];
        QChar token = upper(starter);
        if (token.unicode() >= u'A' && token.unicode() <= u'Z') {
            if (token == u'M' && lastToken == u'H')
                token = u'N';
            lastToken = token;
        }
        switch (token.unicode()) {
        case u'Y': {
            const int c = count(upper(starter));
            if (c <= 2)
                appendNumber(out, p.year % 100, 2);
            else
                appendNumber(out, p.year, 4);
            break;
        }
        case u'M': {
            const int c = count(u'M');
            switch (c) {
            case 1: appendNumber(out, p.month, 0); break;
            case 2: appendNumber(out, p.month, 2); break;
            case 3: out += fs.shortMonthNames[p.month - 1]; break;
            default:
                out += dayWritten && !fs.genitiveMonthNames[p.month - 1].isEmpty()
                           ? fs.genitiveMonthNames[p.month - 1]
                           : fs.longMonthNames[p.month - 1];
            }
            break;
        }
        case u'D': {
            const int c = count(u'D');
            switch (c) {
            case 1: appendNumber(out, p.day, 0); dayWritten = true; break;
            case 2: appendNumber(out, p.day, 2); dayWritten = true; break;
            case 3: out += fs.shortDayNames[p.dow - 1]; break;
            case 4: out += fs.longDayNames[p.dow - 1]; break;
            case 5: formatInto(out, fs.shortDateFormat, p, fs, depth + 1); break;
            default: formatInto(out, fs.longDateFormat, p, fs, depth + 1);
            }
            break;
        }
        case u'H': {
            const int c = count(u'H');
            int h = p.hour;
            if (hasAmPmFrom(f, i)) {
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            appendNumber(out, h, c >= 2 ? 2 : 0);
            break;
        }
        case u'N': {
            // "m" after an hour token reads as minutes too
            const QChar ch = upper(starter);
            const int c = count(ch);
            appendNumber(out, p.minute, c >= 2 ? 2 : 0);
            break;
        }
        case u'S': {
            const int c = count(u'S');
            appendNumber(out, p.second, c >= 2 ? 2 : 0);
            break;
        }
        case u'Z': {
            const int c = count(u'Z');
            appendNumber(out, p.msec, c >= 3 ? 3 : 0);
            break;
        }
        case u'T': {
            const int c = count(u'T');
            formatInto(out, c == 1 ? fs.shortTimeFormat : fs.longTimeFormat, p, fs, depth + 1);
            break;
        }
        case u'C': {
            count(u'C');
            formatInto(out, fs.shortDateFormat, p, fs, depth + 1);
            if (!p.zeroTime) {
                out += u' ';
                formatInto(out, fs.longTimeFormat, p, fs, depth + 1);
            }
            break;
        }
        case u'A': {
            if (startsWithCI(f, i, u"AM/PM")) {
                out += p.hour >= 12 ? f.mid(i + 3, 2) : f.mid(i, 2);
                i += 5;
            } else if (startsWithCI(f, i, u"A/P")) {
                out += p.hour >= 12 ? f[i + 2] : f[i];
                i += 3;
            } else if (startsWithCI(f, i, u"AMPM")) {
                out += p.hour >= 12 ? fs.timePMString : fs.timeAMString;
                i += 4;
            } else {
                out += starter;
                ++i;
            }
            break;
        }
        case u'/':
            if (!fs.dateSeparator.isNull())
                out += fs.dateSeparator;
            ++i;
            break;
        case u':':
            if (!fs.timeSeparator.isNull())
                out += fs.timeSeparator;
            ++i;
            break;
        case u'\'':
        case u'"': {
            ++i;
            while (i < n && f[i] != starter)
                out += f[i++];
            if (i < n)
                ++i;
            break;
        }
        default:
            out += starter;
            ++i;
        }
    }
}

Parts splitValue(TDateTime value)
{
    Parts p{};
    value.decodeDate(p.year, p.month, p.day);
    value.decodeTime(p.hour, p.minute, p.second, p.msec);
    p.dow = value.dayOfWeek();
    p.zeroTime = p.hour == 0 && p.minute == 0 && p.second == 0 && p.msec == 0;
    return p;
}

// ---- reading ----------------------------------------------------------------------

enum class DateOrder { MDY, DMY, YMD };

DateOrder dateOrder(QStringView format)
{
    for (QChar c : format) {
        switch (upper(c).unicode()) {
        case u'E':
        case u'Y': return DateOrder::YMD;
        case u'M': return DateOrder::MDY;
        case u'D': return DateOrder::DMY;
        default: break;
        }
    }
    return DateOrder::DMY;
}

struct Scanner
{
    QStringView s;
    qsizetype pos = 0;

    bool atEnd() const { return pos >= s.size(); }
    void blanks()
    {
        while (pos < s.size() && s[pos] == u' ')
            ++pos;
    }
    bool number(int &value, int &length)
    {
        int v = 0;
        qsizetype p = pos;
        while (p < s.size() && s[p].unicode() >= u'0' && s[p].unicode() <= u'9' && v < 1000) {
            v = v * 10 + (s[p].unicode() - u'0');
            ++p;
        }
        if (p == pos)
            return false;
        length = int(p - pos);
        value = v;
        pos = p;
        return true;
    }
    bool ch(QChar c)
    {
        blanks();
        if (!c.isNull() && pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
};

int currentYear()
{
    return QDate::currentDate().year();
}

bool scanDate(Scanner &sc, TDateTime &result, const FormatSettings &fs)
{
    sc.blanks();
    int n1, n2, n3 = 0, l1, l2, l3 = 0;
    if (!(sc.number(n1, l1) && sc.ch(fs.dateSeparator) && sc.number(n2, l2)))
        return false;
    int y, m, d, yl;
    const DateOrder order = dateOrder(fs.shortDateFormat);
    const qsizetype save = sc.pos;
    if (sc.ch(fs.dateSeparator) && sc.number(n3, l3)) {
        switch (order) {
        case DateOrder::MDY: y = n3; yl = l3; m = n1; d = n2; break;
        case DateOrder::DMY: y = n3; yl = l3; m = n2; d = n1; break;
        default: y = n1; yl = l1; m = n2; d = n3; break;
        }
    } else {
        sc.pos = save;
        y = currentYear();
        yl = 4;
        if (order == DateOrder::DMY) {
            d = n1;
            m = n2;
        } else {
            m = n1;
            d = n2;
        }
    }
    if (yl <= 2)
        y = fs.expandTwoDigitYear(y);
    return TDateTime::tryEncodeDate(y, m, d, result);
}

bool matchMarker(Scanner &sc, QStringView marker)
{
    if (!marker.isEmpty() && startsWithCI(sc.s, sc.pos, marker)) {
        sc.pos += marker.size();
        return true;
    }
    return false;
}

bool scanTime(Scanner &sc, TDateTime &result, const FormatSettings &fs)
{
    sc.blanks();
    int h, mi = 0, se = 0, ms = 0, len;
    if (!sc.number(h, len))
        return false;
    bool hasMinutes = false;
    if (sc.ch(fs.timeSeparator)) {
        if (!sc.number(mi, len))
            return false;
        hasMinutes = true;
        if (sc.ch(fs.timeSeparator)) {
            if (!sc.number(se, len))
                return false;
            if (sc.ch(u'.') || (fs.decimalSeparator != u'.' && sc.ch(fs.decimalSeparator))) {
                if (!sc.number(ms, len))
                    return false;
            }
        }
    }
    sc.blanks();
    int marker = -1; // 0 am, 1 pm
    if (matchMarker(sc, fs.timeAMString) || matchMarker(sc, u"AM") || matchMarker(sc, u"A"))
        marker = 0;
    else if (matchMarker(sc, fs.timePMString) || matchMarker(sc, u"PM") || matchMarker(sc, u"P"))
        marker = 1;
    if (!hasMinutes && marker < 0)
        return false;
    if (marker >= 0) {
        if (h > 12 || h == 0)
            return false;
        if (marker == 0 && h == 12)
            h = 0;
        else if (marker == 1 && h < 12)
            h += 12;
    }
    return TDateTime::tryEncodeTime(h, mi, se, ms, result);
}

} // namespace

QString formatDateTime(QStringView pattern, TDateTime value, const FormatSettings &fs)
{
    QString out;
    const Parts p = splitValue(value);
    if (pattern.isEmpty())
        formatInto(out, u"c", p, fs, 0);
    else
        formatInto(out, pattern, p, fs, 0);
    return out;
}

QString dateTimeToStr(TDateTime value, const FormatSettings &fs)
{
    return formatDateTime(u"c", value, fs);
}

QString dateToStr(TDateTime value, const FormatSettings &fs)
{
    return formatDateTime(u"ddddd", value, fs);
}

QString timeToStr(TDateTime value, const FormatSettings &fs)
{
    return formatDateTime(u"tt", value, fs);
}

bool tryStrToDate(QStringView text, TDateTime &value, const FormatSettings &fs)
{
    Scanner sc{text};
    TDateTime d;
    if (!scanDate(sc, d, fs))
        return false;
    sc.blanks();
    if (!sc.atEnd())
        return false;
    value = d;
    return true;
}

bool tryStrToTime(QStringView text, TDateTime &value, const FormatSettings &fs)
{
    Scanner sc{text};
    TDateTime t;
    if (!scanTime(sc, t, fs))
        return false;
    sc.blanks();
    if (!sc.atEnd())
        return false;
    value = t;
    return true;
}

bool tryStrToDateTime(QStringView text, TDateTime &value, const FormatSettings &fs)
{
    Scanner sc{text};
    TDateTime d, t;
    if (scanDate(sc, d, fs)) {
        sc.blanks();
        if (sc.atEnd()) {
            value = d;
            return true;
        }
        while (!sc.atEnd() && !(sc.s[sc.pos].unicode() >= u'0' && sc.s[sc.pos].unicode() <= u'9'))
            ++sc.pos;
        if (scanTime(sc, t, fs)) {
            sc.blanks();
            if (sc.atEnd()) {
                value = TDateTime::compose(d, t);
                return true;
            }
        }
        return false;
    }
    return tryStrToTime(text, value, fs);
}

} // namespace kw
