#pragma once

// FormatSettings: how dates, times, numbers and money are written and read. There is
// one process-wide value (global()), read without locking by every formatter and
// parser; code that needs a different setting makes a private copy and passes it.
// The defaults are the Russian ones, fixed here in code and never taken from the
// environment, so every machine writes and reads the same texts.
//
// Date and time patterns use the runtime's format tokens (see Format.h):
// d dd ddd dddd, m mm mmm mmmm, yy yyyy, h hh, n nn, s ss, z zzz, am/pm, "/" and ":".

#include <QChar>
#include <QString>
#include <array>

namespace kw {

struct FormatSettings
{
    QChar dateSeparator = u'.';
    QChar timeSeparator = u':';
    QString shortDateFormat = QStringLiteral("dd.mm.yyyy");
    QString longDateFormat = QStringLiteral("d mmmm yyyy 'г.'");
    QString shortTimeFormat = QStringLiteral("h:nn");
    QString longTimeFormat = QStringLiteral("h:nn:ss");
    // Markers of "ampm"; empty in the Russian settings (24-hour clock), and then
    // "ampm" writes nothing.
    QString timeAMString;
    QString timePMString;

    QChar decimalSeparator = u',';
    QChar thousandSeparator = QChar(0x00A0); // no-break space
    QChar listSeparator = u';';

    QString currencyString = QStringLiteral("р.");
    // Placement of the currency string, as the classic codes: 0 "$1", 1 "1$", 2 "$ 1",
    // 3 "1 $". Negative: 0 "($1)" 1 "-$1" 2 "$-1" 3 "$1-" 4 "(1$)" 5 "-1$" 6 "1-$"
    // 7 "1$-" 8 "-1 $" 9 "-$ 1" 10 "1 $-" 11 "$ 1-" 12 "$ -1" 13 "1- $" 14 "($ 1)"
    // 15 "(1 $)".
    int currencyFormat = 3;
    int negCurrFormat = 8;
    int currencyDecimals = 2;

    // Index 0 = January; day names index 0 = Sunday.
    std::array<QString, 12> shortMonthNames;
    std::array<QString, 12> longMonthNames;
    // Genitive month names ("января"), used by "mmmm" when a day token comes before it
    // in the same format ("d mmmm yyyy" gives "5 марта 2024").
    std::array<QString, 12> genitiveMonthNames;
    std::array<QString, 7> shortDayNames;
    std::array<QString, 7> longDayNames;

    // Two-digit years read as the century that puts them no more than this many years
    // before the current year (0: always the current century).
    int twoDigitYearCenturyWindow = 50;
    // A two-digit year (0..99) as a full one under that window: read in 2026 with
    // 50, "99" is 1999 and "74" is 2074. Every reader of dates written by hand
    // or by other programs goes through here.
    int expandTwoDigitYear(int year) const;

    // The fixed Russian defaults.
    static FormatSettings russian();
    // The process-wide settings. Change them only at start-up, before other threads
    // run; everything else works on copies.
    static const FormatSettings &global();
    static void setGlobal(const FormatSettings &settings);
};

} // namespace kw
