#pragma once

// The delimited text of a list of strings, as string lists read and write it:
// items are separated by the delimiter, and blanks and control characters
// separate items too; an item enclosed in the quote character keeps such
// characters (a doubled quote stands for one). Joining encloses an item in
// quotes when it holds a blank, a control character, the quote or the delimiter.

#include <QChar>
#include <QString>
#include <QStringList>

namespace kw {

QString joinDelimitedText(const QStringList &items, QChar delimiter, QChar quote = QLatin1Char('"'));
QStringList splitDelimitedText(const QString &text, QChar delimiter, QChar quote = QLatin1Char('"'));

}  // namespace kw
