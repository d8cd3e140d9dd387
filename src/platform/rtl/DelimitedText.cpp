#include "platform/rtl/DelimitedText.h"

namespace kw {

QString joinDelimitedText(const QStringList &items, QChar delimiter, QChar quote)
{
    QStringList out;
    for (const QString &s : items) {
        bool enclose = false;
        for (const QChar ch : s)
            if (ch <= QLatin1Char(' ') || ch == quote || ch == delimiter) {
                enclose = true;
                break;
            }
        if (enclose) {
            QString q = s;
            q.replace(QString(quote), QString(quote) + quote);
            out << QString(quote) + q + quote;
        } else {
            out << s;
        }
    }
    return out.join(delimiter);
}

QStringList splitDelimitedText(const QString &t, QChar delimiter, QChar quote)
{
    QStringList items;
    qsizetype i = 0;
    const qsizetype n = t.size();
    auto skipBlanks = [&] {
        while (i < n && t[i] > QChar(0) && t[i] <= QLatin1Char(' '))
            ++i;
    };
    skipBlanks();
    while (i < n) {
        QString item;
        if (t[i] == quote) {
            ++i;
            while (i < n) {
                if (t[i] == quote) {
                    if (i + 1 < n && t[i + 1] == quote) {
                        item += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += t[i++];
            }
        } else {
            while (i < n && t[i] != delimiter && t[i] > QLatin1Char(' '))
                item += t[i++];
        }
        items << item;
        skipBlanks();
        if (i < n && t[i] == delimiter) {
            ++i;
            skipBlanks();
            if (i >= n)
                items << QString();
        }
    }
    return items;
}

}  // namespace kw
