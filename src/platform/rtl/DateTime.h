#pragma once

// TDateTime: a point in (local, zone-less) time as the number of days since
// 30 December 1899; the fraction is the time of day. 0 means "no date" wherever the
// system speaks of an empty date. Dates before 1899-12-30 are negative; their fraction
// is still the time of day (-1.25 is 29 December 1899, 06:00), so the time is always
// the absolute value of the fraction.
//
// Conversions are exact to the millisecond: a value is split by rounding it to whole
// milliseconds first, so 0.5 day is 12:00:00.000 and never 11:59:59.999.

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QtGlobal>

namespace kw {

class TDateTime
{
public:
    static constexpr qint64 MSecsPerDay = 86400000;
    // Days from 0001-01-01 to 1899-12-30 (the day number of TDateTime 0 in the
    // proleptic Gregorian calendar counted from 1 for 0001-01-01).
    static constexpr int DateDelta = 693594;
    // 100-ns intervals between 1601-01-01 and 1899-12-30 (FILETIME origin to ours).
    static constexpr qint64 FileTimeDelta = 94353120000000000LL;

    constexpr TDateTime() = default;
    constexpr TDateTime(double days) : m_value(days) {}
    constexpr operator double() const { return m_value; }
    constexpr double value() const { return m_value; }
    constexpr bool isNull() const { return m_value == 0.0; }

    // Building from parts. The try forms return false for an invalid part (month 13,
    // 30 February, hour 24, year outside 1..9999) and leave the result untouched.
    static bool tryEncodeDate(int year, int month, int day, TDateTime &result);
    static bool tryEncodeTime(int hour, int minute, int second, int msec, TDateTime &result);
    // Date plus time of day, respecting the sign rule for dates before 1899-12-30.
    static TDateTime compose(TDateTime date, TDateTime time);
    // Throwing forms (EConvertError with a Russian message).
    static TDateTime encodeDate(int year, int month, int day);
    static TDateTime encodeTime(int hour, int minute, int second, int msec = 0);

    // The whole days (date part, time 00:00) and the time of day (0 <= t < 1).
    TDateTime datePart() const;
    TDateTime timePart() const;
    void decodeDate(int &year, int &month, int &day) const;
    void decodeTime(int &hour, int &minute, int &second, int &msec) const;
    // 1 = Sunday .. 7 = Saturday.
    int dayOfWeek() const;

    // Qt forms. The wall-clock date and time are carried over unchanged: toQDateTime()
    // gives a local-time QDateTime, fromQDateTime() takes the QDateTime's own date and
    // time fields (call toLocalTime() first to read a UTC value as local time).
    // An invalid QDate/QTime/QDateTime gives 0; 0 gives an invalid QDateTime/QDate.
    static TDateTime fromQDate(const QDate &date);
    static TDateTime fromQTime(const QTime &time);
    static TDateTime fromQDateTime(const QDateTime &dateTime);
    QDate toQDate() const;
    QTime toQTime() const;
    QDateTime toQDateTime() const;
    // Milliseconds since 1899-12-30 00:00 (negative before it), exact.
    qint64 toMSecs() const;
    static TDateTime fromMSecs(qint64 msecs);

    // FILETIME form: 100-ns intervals since 1601-01-01. These keep the clock (a local
    // FILETIME gives a local TDateTime); the Utc forms convert between UTC FILETIME and
    // local time with the system's zone rules, as file stamps need.
    static TDateTime fromFileTime(qint64 fileTime);
    qint64 toFileTime() const;
    static TDateTime fromUtcFileTime(qint64 utcFileTime);
    qint64 toUtcFileTime() const;

    // The current local date and time, and today's date.
    static TDateTime now();
    static TDateTime today();

private:
    double m_value = 0.0;
};

} // namespace kw

// The runtime's name, used by every signature that carries a date.
using TDateTime = kw::TDateTime;
