#pragma once

// kwStringUtils: the string helpers the whole system leans on.
//
// Separator lists: several values carried in one string, by default joined with ";".
// Tolerant ("protected") parsers: user, file and mail text read as dates, numbers and
// flags; they never throw and give the caller's default instead.
// Formatters: numbers and dates written in fixed or caller-chosen forms.
// Text scanning: words, delimited fields, identifiers, quoting, padding, wildcard
// templates, code counters, bar codes, GUIDs and control-character names.
//
// Positions are 1-based as everywhere in the system's text functions; a scanner that
// finds nothing reports Position -1. All functions are reentrant and keep no state;
// they read the process-wide kw::FormatSettings and never change it.

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"

#include <QChar>
#include <QString>
#include <QStringList>

// Raised by CheckIntegerStr when asked to: "Неправильный формат целого".
class MyNumberConvError : public kw::Exception
{
public:
    using kw::Exception::Exception;
};

// ---- Separator lists -----------------------------------------------------------------

// Splits Str at every character of Separators (empty Separators means ";") and appends
// the items to List, which is emptied first unless AddValues. An empty Str gives no
// items; "a;;b" gives "a", "", "b"; with TrimStrings each item loses leading and
// trailing blanks and control characters.
void StringToList(const QString &Str, QStringList &List, const QString &Separators = QStringLiteral(";"),
                  bool AddValues = false, bool TrimStrings = false);
// The items joined with Separator between neighbours.
QString ListToString(const QStringList &List, const QString &Separator = QStringLiteral(";"));
// Splitting at single characters of Delimiters, as StringToList does.
QStringList SplitStringTrim(const QString &Str, const QString &Delimiters, bool TrimStrings);
// Splitting at whole separator strings.
QStringList SplitStringMulti(const QString &Str, const QStringList &Separators, bool TrimStrings);
// Sets Name=Value in a separator list (an empty Value removes the entry); names are
// compared without case.
QString SetStrListValue(const QString &Text, const QString &Name, const QString &Value,
                        const QString &Separator = QStringLiteral(";"));
// Whether Value is one of the items of ListValue (split at any character of Separators
// / at whole separator strings). Items are trimmed first when TrimStrings; Value is
// not. An empty ListValue never matches.
bool StringInList(const QString &Value, const QString &ListValue, const QString &Separators = QStringLiteral(";"),
                  bool TrimStrings = true, bool IgnoreCase = false);
bool StringInList1(const QString &Value, const QString &ListValue, const QStringList &Separators,
                   bool TrimStrings = true, bool IgnoreCase = false);
bool StringInArray(const QString &Value, const QStringList &Arr, bool TrimStrings = true, bool IgnoreCase = false);
// The Index-th (1-based) piece of Value between whole Delimiters; "" when there is none.
QString GetSubstring(const QString &Value, int Index, const QString &Delimiter = QStringLiteral("\r\n"));
// Replaces the Index-th piece, adding empty pieces when there are fewer.
void SetSubstring(QString &StrValue, int Index, const QString &SubstrValue,
                  const QString &Delimiter = QStringLiteral("\r\n"));
QString SetSubstring1(const QString &StrValue, int Index, const QString &SubstrValue,
                      const QString &Delimiter = QStringLiteral("\r\n"));
// Items joined with Separator, each enclosed in Quote.
QString ArrayToString(const QStringList &Arr, const QString &Separator = QStringLiteral(";"),
                      const QString &Quote = QString());

// Appends AddValue to Value, with Delimiter in between when Value is not empty; an
// empty AddValue changes nothing. The F forms return the new value; CR, COMMA and
// SEMICOLON use CR LF, "," and ";"; AddString* are the same operations.
void IncStr(QString &Value, const QString &AddValue, const QString &Delimiter = QString());
QString IncStrF(const QString &Value, const QString &AddValue, const QString &Delimiter = QString());
inline void IncStrCR(QString &Value, const QString &AddValue) { IncStr(Value, AddValue, QStringLiteral("\r\n")); }
inline QString IncStrCRF(const QString &Value, const QString &AddValue) { return IncStrF(Value, AddValue, QStringLiteral("\r\n")); }
inline void IncStrCOMMA(QString &Value, const QString &AddValue) { IncStr(Value, AddValue, QStringLiteral(",")); }
inline QString IncStrCOMMAF(const QString &Value, const QString &AddValue) { return IncStrF(Value, AddValue, QStringLiteral(",")); }
inline void IncStrSEMICOLON(QString &Value, const QString &AddValue) { IncStr(Value, AddValue, QStringLiteral(";")); }
inline QString IncStrSEMICOLONF(const QString &Value, const QString &AddValue) { return IncStrF(Value, AddValue, QStringLiteral(";")); }
inline void AddString(QString &Value, const QString &AddValue, const QString &Delimiter = QString()) { IncStr(Value, AddValue, Delimiter); }
inline QString AddStringF(const QString &Value, const QString &AddValue, const QString &Delimiter = QString()) { return IncStrF(Value, AddValue, Delimiter); }
inline void AddStringCR(QString &Value, const QString &AddValue) { IncStrCR(Value, AddValue); }
inline QString AddStringCRF(const QString &Value, const QString &AddValue) { return IncStrCRF(Value, AddValue); }
inline void AddStringCOMMA(QString &Value, const QString &AddValue) { IncStrCOMMA(Value, AddValue); }
inline QString AddStringCOMMAF(const QString &Value, const QString &AddValue) { return IncStrCOMMAF(Value, AddValue); }
inline void AddStringSEMICOLON(QString &Value, const QString &AddValue) { IncStrSEMICOLON(Value, AddValue); }
inline QString AddStringSEMICOLONF(const QString &Value, const QString &AddValue) { return IncStrSEMICOLONF(Value, AddValue); }

// Replace flags of StringReplaceArray.
enum TReplaceFlag : unsigned { rfReplaceAll = 1, rfIgnoreCase = 2 };
using TReplaceFlags = unsigned;
// For each old pattern in turn, replaces it in the result so far by the new pattern of
// the same index (the last new pattern for the rest; "" when there is none); only the
// first occurrence without rfReplaceAll.
QString StringReplaceArray(const QString &Text, const QStringList &OldPatterns, const QStringList &NewPatterns,
                           TReplaceFlags Flags = rfReplaceAll);
void DoStringReplaceArray(QString &Text, const QStringList &OldPatterns, const QStringList &NewPatterns,
                          TReplaceFlags Flags = rfReplaceAll);

// ---- Tolerant parsers ----------------------------------------------------------------

// Dates written by people: any separators, Russian month names (full, genitive or
// three-letter: "13-апреля-2023", "апрель.2023" = 1 April), day-month-year in the
// program's order or year first ("2023/04/13").
TDateTime StrToDateProtected(const QString &Value, TDateTime Default = TDateTime());
TDateTime StrToTimeProtected(const QString &Value, TDateTime Default = TDateTime());
// ISO 8601 ("2023-04-13T10:00:00+03:00", "...Z"; no zone counts as UTC) converted to
// local time, or a date with an optional time in the program's order.
TDateTime StrToDateTimeProtected(const QString &Value, TDateTime Default = TDateTime());
// Numbers with any thousand separators and trailing text: the rightmost separator
// character is the decimal point ("1 234,50 руб" = 1234.5, "1,234" = 1.234).
double StrToFloatProtected(const QString &Value, double Default = 0);
int StrToIntProtected(const QString &Value, int Default = 0);
qint64 StrToInt64Protected(const QString &Value, qint64 Default = 0);
// False for "", "0", "-", "FALSE", "НЕТ", "ЛОЖЬ", "NO", "NONE", "NULL" (any case, trimmed);
// true for anything else.
bool StrToBoolProtected(const QString &Value);
// True for an empty (blank) value or a 64-bit integer text; otherwise false, or
// MyNumberConvError when RaiseError.
bool CheckIntegerStr(const QString &Value, bool RaiseError = false);

// ---- Formatters ----------------------------------------------------------------------

// Fixed notation, "." decimal point, no trailing zeros: 1.5 -> "1.5", 100 -> "100".
QString kwFloatToStr(double Value);
// A number pattern with the program's settings but "." as the decimal point.
QString kwFormatFloat(const QString &Format, double Value);
// Money in the currency format; "?" keeps the program's setting, an empty thousand
// separator means no grouping.
QString kwCurrToStrF(kw::Currency Value, const QString &ParDecimalSeparator = QStringLiteral("?"),
                     const QString &ParCurrencyString = QStringLiteral("?"),
                     const QString &parthousandSeparator = QStringLiteral("?"), int ParCurrencyDecimals = 2);
// The worker: "?" keeps a setting, QChar(0) as thousand separator means no grouping,
// CurrencyDecimals -1 keeps the setting.
QString DoCurrToStrF(kw::Currency Value, QChar DecimalSeparator, const QString &CurrencyString,
                     QChar ThousandSeparator, int CurrencyDecimals);
// NullValue for DT 0; otherwise DT in Format, with DateSep as the date separator
// unless it is QChar(0).
QString kwFormatDateTime(const QString &Format, TDateTime DT, const QString &NullValue = QString(),
                         QChar DateSep = QChar());
// "YYYY-MM-DDTHH:NN:SS+03:00" (Value as it is, with the local offset now) or, without
// UseOffset, Value converted to UTC and written with "Z".
QString DateTimeToUTCString(TDateTime Value, bool UseOffset = true);
// Byte counts with decimal unit letters: 999 -> "999", 1536 -> "1,54K", 123456789 -> "123M".
QString BitesToStrGOST(qint64 Value);

// ---- Text scanning and small helpers -------------------------------------------------

struct PositionRecord
{
    QString Text;
    int Position = -1;
};

enum LocalizeParams { lpALL, lpOnlyOEM, lpOnlyANSI, lpONlyDigits };

// The next word of Str: skips SpaceChars (with LeftTrim), then gives a keyword that
// starts there (compared without case, as written in Str) or the run up to the next
// space character or keyword. Empty keywords are ignored.
PositionRecord GetWord(const QString &Str, const QString &SpaceChars = QStringLiteral(" \r\t"), bool LeftTrim = true,
                       bool UpperCase = false, const QStringList &Keywords = QStringList());
// The same from character From of Str on (1-based); Position counts from the start of Str.
PositionRecord GetWordFrom(const QString &Str, int From, const QString &SpaceChars = QStringLiteral(" \r\t"),
                           bool LeftTrim = true, bool UpperCase = false, const QStringList &Keywords = QStringList());
// Index of the first keyword the text starts with at From (1-based), or -1.
int IndexOfKeywordAt(const QStringList &Keywords, const QString &Text, int From, bool IgnoreCase = true);
// The first field of a delimited line, quotes kept; the next field starts at
// Position + Text.length() + 1.
PositionRecord GetFirstCSVField(const QString &Line, const QString &Delimiters = QStringLiteral(","),
                                bool IgnoreQuotes = false);
QString DequoteCSVField(const QString &Field);
// The first run of a letter followed by letters and digits.
PositionRecord GetFirstIdentifier(const QString &Value);

bool IsDigit(QChar Value);
bool IsAlphaDigit(QChar Value, bool OnlyAlpha = false, bool OnlyUpper = false);
// Whether a released key (virtual-key code) types a character.
bool IsCharKey(int Key);
bool IsQuotedStr(const QString &Value);
QString UnquoteStr(const QString &Value);
QString DeleteSpaces(const QString &Value);
QString TrimChars(const QString &Value, QChar Ch, bool Left = true, bool Right = true);
QString StrPad(const QString &SourceValue, int Len, const QString &PadValue = QString(), bool LeftPad = true);
inline QString StrLPad(const QString &SourceValue, int Len, const QString &PadValue = QString())
{
    return StrPad(SourceValue, Len, PadValue, true);
}
inline QString StrRPad(const QString &SourceValue, int Len, const QString &PadValue = QString())
{
    return StrPad(SourceValue, Len, PadValue, false);
}
QString ReplaceChars(const QString &Text, const QString &Chars, QChar NewChar);
QChar StrToChar(const QString &Value);
QString FirstUpperCase(const QString &Value);
QString ReverseCase(const QString &Value);
// 1-based position of the last occurrence, 0 when none.
int LastPos(const QString &Substr, const QString &SourceString);
int IndexOfText(const QString &AText, const QStringList &Arr);
QString Coalesce2_String(const QString &Value1, const QString &Value2);
QString Coalesce_String(const QStringList &Values);
QString Coalesce_String(const QString &Value1, const QString &Value2, const QString &Value3 = QString(),
                        const QString &Value4 = QString(), const QString &Value5 = QString());
// Wildcard templates: Symb stands for any run of characters ("АБВ%", "%Б%Г%").
bool StrInTemplate(const QString &TempStr, const QString &pStr, bool CaseSensitive = false, QChar Symb = u'%',
                   QChar Delimiter = QChar());
bool StrInTemplateList(const QStringList &List, const QString &Str, bool CaseSensitive = false, QChar Symb = u'%');
// Code counters: the next character and the next value of a code ("009" -> "00A").
QChar NextChar(QChar Value, LocalizeParams LocParams);
QString NextStr(const QString &Value, int FirstSymbol, int MaxLength, int DefaultLength,
                LocalizeParams LocParams = lpALL);
QString CreateGUIDString(bool WithBrackets = true);
QString ControlCharName(int Code);
QString CorrectBarCode(const QString &BarCode, bool Trim13 = false, bool Add13 = false, bool OnlyDigits = false,
                       bool TrimNullsBefore = false);
QString BarcodeAdd13(const QString &Barcode);
