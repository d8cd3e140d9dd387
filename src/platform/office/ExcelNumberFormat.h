#pragma once

// Excel number formats: a cell's value written as a spreadsheet shows it on screen.
//
// A format code has up to four sections separated by ";" (positive; negative; zero;
// text), each optionally led by a colour ("[Red]", "[Color10]": not written, reported
// on request) or a condition ("[>=100]"). In a section:
//   0 # ?        digit placeholders (always a digit; a digit only when significant;
//                a digit or a blank)
//   .            the decimal point, written as the settings' decimal separator
//   ,            between digit placeholders: thousand grouping (the settings' thousand
//                separator); after the last placeholder: divides by 1000 each
//   %            multiplies by 100 and writes "%"
//   E+ E- e+ e-  scientific notation, the exponent's placeholders follow
//   ?/? #/8      fractions (digits of the denominator or a fixed denominator)
//   "..." \c     literal text; _c writes a blank; *c (fill) writes nothing
//   [$X-419]     literal text X (a currency symbol); the locale part is ignored
//   @            the cell's text
//   General      the general number form
//   y m d h s    dates and times (m and mm are minutes after h or before s), AM/PM
//                and A/P for the 12-hour clock, [h] [m] [s] elapsed time, "ss.00"
//                fractions of a second; "/" in a date is the date separator of the
//                settings ("dd/mm/yy" shows "15.03.24"), "\/" a slash
// Anything else is written as it stands.
//
// Numbers are rounded half away from zero on their 15 significant digits, as the
// spreadsheet does. Separators come from the settings passed in (the program's); month
// and day names are always the spreadsheet's Russian ones ("Март", "15 марта"). Dates count days from the workbook's date system: in the 1900
// system day 60 is 29 February 1900 (a day that did not exist, kept for compatibility)
// and day 0 is shown as "00.01.1900".

#include "platform/rtl/FormatSettings.h"

#include <QString>
#include <memory>

namespace kw::office {

enum class ExcelDateSystem : quint8 { Date1900, Date1904 };

class ExcelNumberFormat
{
public:
    // The "General" format.
    ExcelNumberFormat();
    explicit ExcelNumberFormat(const QString &code);

    // The code of a built-in format number (0..49) in the Russian conventions of the
    // program (14 is "dd.mm.yyyy", the money formats use "р."); empty for a number
    // without a built-in code.
    static QString builtInCode(int id);

    const QString &code() const;
    bool isGeneral() const;
    // The format writes numbers as dates or times (judged by its first section).
    bool isDateTime() const;
    // The format writes a currency symbol (judged by its first section).
    bool isCurrency() const;

    // color, when given, receives the palette index (1-56) of the colour the section
    // used ("[Red]" is 3, "[Color10]" 10), or -1 when it names none.
    QString formatNumber(double value, ExcelDateSystem system = ExcelDateSystem::Date1900,
                         const FormatSettings &fs = FormatSettings::global(), int *color = nullptr) const;
    QString formatText(const QString &text) const;

    struct Parsed;

private:
    std::shared_ptr<const Parsed> d_;
};

// The general form of a number: at most eleven characters, integers up to eleven
// digits, scientific notation for larger and for very small values ("1,23457E+11").
QString excelGeneralText(double value, const FormatSettings &fs = FormatSettings::global());

// Days since 1899-12-30 (the program's date-time value) for a serial number of the
// date system, and back. Serials of the 1900 system below 61 are shifted by the day
// the system counts for 29 February 1900.
double excelSerialToDateTime(double serial, ExcelDateSystem system);
double dateTimeToExcelSerial(double dateTime, ExcelDateSystem system);

} // namespace kw::office
