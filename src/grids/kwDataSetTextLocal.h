#pragma once

// LOCAL STAND-INS: small text helpers the dataset routines need, with the signatures of
// core/kwStringUtils. They stay here only until that unit is in the tree; then the callers
// switch to it and this file goes away.

#include "platform/rtl/DateTime.h"

#include <QString>
#include <QStringList>

namespace kw::detail::textlocal {

struct PositionRecord
{
    QString Text;
    int Position = -1;  // 1-based start of Text in the line
};

// Splits at every character of Separators; "a;;b" gives "a", "", "b"; empty text gives nothing.
QStringList StringToList(const QString &Str, const QString &Separators);
QString ReplaceChars(const QString &Text, const QString &Chars, QChar NewChar);
// Removes one pair of enclosing double (or single) quotes.
QString UnquoteStr(const QString &Value);
// The first field of a delimited line, quotes kept; a field opening with a double quote
// runs to its closing quote (doubled quotes inside) unless IgnoreQuotes.
PositionRecord GetFirstCSVField(const QString &Line, const QString &Delimiters, bool IgnoreQuotes);
// Trims, then removes enclosing double quotes, turning each doubled quote into one.
QString DequoteCSVField(const QString &Field);
// The next code after Value counting in digits only ("001" -> "002", "A9" -> "A10").
QString NextDigitsStr(const QString &Value);
// Blank or a 64-bit integer text.
bool CheckIntegerStr(const QString &Value);
bool IsAlphaDigit(QChar Value);
bool StrToBoolProtected(const QString &Value);
double StrToFloatProtected(const QString &Value, double Default = 0);
TDateTime StrToDateTimeProtected(const QString &Value, TDateTime Default = TDateTime());

}  // namespace kw::detail::textlocal
