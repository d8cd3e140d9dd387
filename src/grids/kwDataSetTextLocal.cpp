/*
 * Splits and converts loose text: lists and CSV fields, quotes, codes ending in digits, and
 * lenient readings of bool, number and date. The functions keep no state and return new values.
 * The Protected conversions answer unreadable text with a value instead of a parse error.
 */
#include "grids/kwDataSetTextLocal.h"

#include "platform/rtl/Exception.h"
#include "platform/rtl/Variant.h"

#include <QDateTime>

namespace kw::detail::textlocal {

QStringList StringToList(const QString &Str, const QString &Separators)
{
    QStringList out;
    if (Str.isEmpty())
        return out;
    QString cur;
    for (QChar c : Str) {
        if (Separators.contains(c)) {
            out << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    // Added even when cur is empty, so "a;" gives "a" and "".
    out << cur;
    return out;
}

QString ReplaceChars(const QString &Text, const QString &Chars, QChar NewChar)
{
    QString r = Text;
    for (QChar &c : r)
        if (Chars.contains(c))
            c = NewChar;
    return r;
}

QString UnquoteStr(const QString &Value)
{
    // The length check keeps a lone quote, which is both first and last character, from passing as
    // a pair.
    if (Value.size() >= 2) {
        const QChar f = Value.front(), l = Value.back();
        if ((f == u'"' && l == u'"') || (f == u'\'' && l == u'\''))
            return Value.mid(1, Value.size() - 2);
    }
    return Value;
}

PositionRecord GetFirstCSVField(const QString &Line, const QString &Delimiters, bool IgnoreQuotes)
{
    PositionRecord r;
    r.Position = 1;
    qsizetype i = 0;
    const qsizetype n = Line.size();
    qsizetype firstNonBlank = 0;
    while (firstNonBlank < n && Line[firstNonBlank] == u' ')
        ++firstNonBlank;
    // For "a;b";c with ; as delimiter, the scan skips the inner delimiter, leaves i at 5 just past
    // the closing quote and returns "a;b" with its quotes. Without a closing quote it reaches the
    // end, and the whole line is the field.
    if (!IgnoreQuotes && firstNonBlank < n && Line[firstNonBlank] == u'"') {
        i = firstNonBlank + 1;
        while (i < n) {
            if (Line[i] == u'"') {
                if (i + 1 < n && Line[i + 1] == u'"') {
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            ++i;
        }
    }
    while (i < n && !Delimiters.contains(Line[i]))
        ++i;
    r.Text = Line.left(i);
    return r;
}

QString DequoteCSVField(const QString &Field)
{
    const QString t = Field.trimmed();
    if (t.size() >= 2 && t.front() == u'"' && t.back() == u'"') {
        QString inner = t.mid(1, t.size() - 2);
        inner.replace(QStringLiteral("\"\""), QStringLiteral("\""));
        return inner;
    }
    return t;
}

QString NextDigitsStr(const QString &Value)
{
    QString r = Value;
    qsizetype i = r.size() - 1;
    while (i >= 0 && r[i].isDigit()) {
        if (r[i] != u'9') {
            r[i] = QChar(r[i].unicode() + 1);
            return r;
        }
        r[i] = u'0';
        --i;
    }
    // An unmoved i means Value had no trailing digits: "AB" becomes "AB1" and empty text "1".
    // Otherwise the trailing digits were all nines and are zeros by now: "99" is "00" here and
    // becomes "100".
    if (i == r.size() - 1)
        return r + u'1';
    r.insert(i + 1, u'1');
    return r;
}

bool CheckIntegerStr(const QString &Value)
{
    const QString t = Value.trimmed();
    if (t.isEmpty())
        return true;
    bool ok = false;
    t.toLongLong(&ok);
    return ok;
}

bool IsAlphaDigit(QChar Value)
{
    return Value.isLetterOrNumber();
}

bool StrToBoolProtected(const QString &Value)
{
    const QString t = Value.trimmed().toUpper();
    static const char16_t *const no[] = {u"", u"0", u"-", u"FALSE", u"НЕТ", u"ЛОЖЬ", u"NO", u"NONE", u"NULL"};
    for (const char16_t *x : no)
        if (t == QStringView(x))
            return false;
    // Text outside the list counts as true, whatever it says.
    return true;
}

double StrToFloatProtected(const QString &Value, double Default)
{
    QString t;
    for (QChar c : Value)
        if (c.isDigit() || c == u'.' || c == u',' || c == u'-')
            t += c;
    // The last point or comma is the decimal mark and earlier ones are dropped as grouping:
    // "1,234.56" has its mark at 5 and becomes "1234.56".
    const qsizetype dec = std::max(t.lastIndexOf(u'.'), t.lastIndexOf(u','));
    QString norm;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i] == u'.' || t[i] == u',') {
            if (i == dec)
                norm += u'.';
        } else {
            norm += t[i];
        }
    }
    bool ok = false;
    const double d = norm.toDouble(&ok);
    return ok ? d : Default;
}

TDateTime StrToDateTimeProtected(const QString &Value, TDateTime Default)
{
    const QString t = Value.trimmed();
    if (t.isEmpty())
        return Default;
    const QDateTime iso = QDateTime::fromString(t, Qt::ISODate);
    // ISO text is tried first and converted to local time; other forms are left to Variant.
    if (iso.isValid())
        return TDateTime::fromQDateTime(iso.toLocalTime());
    try {
        return kw::Variant(t).toDateTime();
    } catch (const kw::Exception &) {
        return Default;
    }
}

}  // namespace kw::detail::textlocal
