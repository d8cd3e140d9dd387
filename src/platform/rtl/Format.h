#pragma once

// The runtime's number and date formatting and reading, compatible with the classic
// format patterns that layouts, settings and scripts carry.
//
// Number patterns (formatFloat): up to three sections separated by ";" for positive,
// negative and zero values (an empty or missing negative section uses the first one
// with a leading "-"; an empty or missing zero section uses the first one).
// In a section: "0" digit placeholder (always written), "#" optional digit, "." the
// decimal point (written as the settings' decimal separator, only when fraction
// digits follow), "," anywhere among the placeholders turns on thousand grouping
// (written as the settings' thousand separator; none when that is QChar(0)),
// "E+" "E-" "e+" "e-" followed by "0"s: scientific notation with at least that many
// exponent digits ("+" writes the sign always, "-" only for negative exponents),
// '...' and "..." literal text; any other character is copied. Values are rounded
// half away from zero on their 17-digit decimal form. An empty pattern writes the
// shortest form with 15 significant digits.
//
// Date patterns (formatDateTime), letters in either case:
//   c        short date, then a blank and the long time unless the time is 00:00:00
//   d dd     day;  ddd dddd  short / long day name;  ddddd dddddd  short / long date
//   m mm     month, or minutes right after an h/hh token;  mmm mmmm  short / long
//            month name (mmmm takes the genitive form after a day number: "5 марта")
//   yy yyyy  two- / four-digit year
//   h hh     hour (12-hour clock when an am/pm marker follows in the pattern)
//   n nn     minutes;  s ss  seconds;  z zzz  milliseconds
//   t tt     short / long time
//   am/pm a/p  marker written in the pattern's own case; ampm  the settings' markers
//   /        date separator;  :  time separator;  '...' "..."  literal text
// Other characters are copied.

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"

#include <QString>
#include <QStringView>

namespace kw {

enum class FloatFormat {
    General,  // shortest of fixed and scientific with up to `precision` digits
    Exponent, // d.dddE+dd: `precision` digits, at least `digits` exponent digits
    Fixed,    // `digits` decimals (scientific when more than `precision` integer digits)
    Number,   // as Fixed, with thousand separators
    Currency, // as Number, with the currency string placed by the currency formats
};

// The decimal text of an integer ("-12"), as IntToStr writes it; texts of small numbers
// are made once and shared.
QString intToStr(qint64 value);

QString floatToStrF(double value, FloatFormat format, int precision, int digits,
                    const FormatSettings &fs = FormatSettings::global());
// General format, 15 significant digits.
QString floatToStr(double value, const FormatSettings &fs = FormatSettings::global());
QString formatFloat(QStringView pattern, double value, const FormatSettings &fs = FormatSettings::global());
// Currency values are formatted from their exact decimal form; `digits` decimals
// (0..18), rounded half away from zero. General writes up to 19 significant digits.
QString currToStrF(Currency value, FloatFormat format, int digits,
                   const FormatSettings &fs = FormatSettings::global());
QString currToStr(Currency value, const FormatSettings &fs = FormatSettings::global());

QString formatDateTime(QStringView pattern, TDateTime value, const FormatSettings &fs = FormatSettings::global());
// "c" format: short date plus long time (time left out at midnight).
QString dateTimeToStr(TDateTime value, const FormatSettings &fs = FormatSettings::global());
QString dateToStr(TDateTime value, const FormatSettings &fs = FormatSettings::global());
QString timeToStr(TDateTime value, const FormatSettings &fs = FormatSettings::global());

// Reading. None of these throws; false means the text is not of the form.
// Numbers: optional blanks, sign, digits with the settings' decimal separator, optional
// exponent "E[+|-]digits", optional blanks. No thousand separators.
bool tryStrToFloat(QStringView text, double &value, const FormatSettings &fs = FormatSettings::global());
bool tryStrToCurr(QStringView text, Currency &value, const FormatSettings &fs = FormatSettings::global());
// Integers: optional leading blanks, sign, decimal digits or hexadecimal after "$",
// "0x" or "x" (hexadecimal may use the full unsigned width and wraps). Nothing may
// follow.
bool tryStrToInt(QStringView text, int &value);
bool tryStrToInt64(QStringView text, qint64 &value);
// Dates: up to three numbers separated by the date separator in the order of the
// short date format (day-month-year, month-day-year or year-month-day); two numbers
// are day and month (month and day) of the current year; years of one or two digits
// are completed with the century window. Each number has at most four digits.
bool tryStrToDate(QStringView text, TDateTime &value, const FormatSettings &fs = FormatSettings::global());
// Times: hours, time separator, minutes, optionally separator and seconds, optionally
// "." (or the decimal separator) and milliseconds, optionally an AM/PM marker (which
// alone allows hours without minutes).
bool tryStrToTime(QStringView text, TDateTime &value, const FormatSettings &fs = FormatSettings::global());
// A date, optionally followed by any non-digit characters and a time; or a time alone.
bool tryStrToDateTime(QStringView text, TDateTime &value, const FormatSettings &fs = FormatSettings::global());

} // namespace kw
