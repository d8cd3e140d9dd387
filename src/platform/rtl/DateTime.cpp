#include "platform/rtl/DateTime.h"

#include "platform/rtl/Exception.h"

#include <cmath>

namespace kw {

namespace {

constexpr qint64 BaseJulianDay = 2415019; // QDate(1899, 12, 30).toJulianDay()

QDateTime utcBase()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
}

} // namespace

bool TDateTime::tryEncodeDate(int year, int month, int day, TDateTime &result)
{
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day))
        return false;
    result = TDateTime(double(QDate(year, month, day).toJulianDay() - BaseJulianDay));
    return true;
}

bool TDateTime::tryEncodeTime(int hour, int minute, int second, int msec, TDateTime &result)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0
        || msec > 999)
        return false;
    result = TDateTime(double((qint64(hour) * 3600 + minute * 60 + second) * 1000 + msec) / MSecsPerDay);
    return true;
}

TDateTime TDateTime::compose(TDateTime date, TDateTime time)
{
    const double d = std::trunc(date.value());
    const double t = std::fabs(time.value() - std::trunc(time.value()));
    return TDateTime(d < 0 ? d - t : d + t);
}

TDateTime TDateTime::encodeDate(int year, int month, int day)
{
    TDateTime r;
    if (!tryEncodeDate(year, month, day, r))
        throw EConvertError(QStringLiteral("Неправильная дата: %1.%2.%3").arg(day).arg(month).arg(year));
    return r;
}

TDateTime TDateTime::encodeTime(int hour, int minute, int second, int msec)
{
    TDateTime r;
    if (!tryEncodeTime(hour, minute, second, msec, r))
        throw EConvertError(QStringLiteral("Неправильное время: %1:%2:%3.%4")
                                .arg(hour)
                                .arg(minute)
                                .arg(second)
                                .arg(msec));
    return r;
}

qint64 TDateTime::toMSecs() const
{
    const qint64 r = std::llround(m_value * double(MSecsPerDay));
    const qint64 d = r / MSecsPerDay;
    const qint64 t = std::llabs(r % MSecsPerDay);
    return d * MSecsPerDay + t;
}

TDateTime TDateTime::fromMSecs(qint64 msecs)
{
    qint64 d = msecs / MSecsPerDay;
    if (msecs % MSecsPerDay < 0)
        --d;
    const qint64 t = msecs - d * MSecsPerDay;
    const double frac = double(t) / double(MSecsPerDay);
    return TDateTime(d < 0 ? double(d) - frac : double(d) + frac);
}

TDateTime TDateTime::datePart() const
{
    const qint64 ms = toMSecs();
    qint64 d = ms / MSecsPerDay;
    if (ms % MSecsPerDay < 0)
        --d;
    return TDateTime(double(d));
}

TDateTime TDateTime::timePart() const
{
    const qint64 ms = toMSecs();
    qint64 t = ms % MSecsPerDay;
    if (t < 0)
        t += MSecsPerDay;
    return TDateTime(double(t) / double(MSecsPerDay));
}

void TDateTime::decodeDate(int &year, int &month, int &day) const
{
    const QDate d = QDate::fromJulianDay(qint64(datePart().value()) + BaseJulianDay);
    year = d.year();
    month = d.month();
    day = d.day();
}

void TDateTime::decodeTime(int &hour, int &minute, int &second, int &msec) const
{
    qint64 t = qint64(std::llround(timePart().value() * double(MSecsPerDay)));
    msec = int(t % 1000);
    t /= 1000;
    second = int(t % 60);
    t /= 60;
    minute = int(t % 60);
    hour = int(t / 60);
}

int TDateTime::dayOfWeek() const
{
    // 1899-12-30 was a Saturday (7).
    qint64 d = qint64(datePart().value()) % 7;
    if (d < 0)
        d += 7;
    return int((d + 6) % 7) + 1;
}

TDateTime TDateTime::fromQDate(const QDate &date)
{
    if (!date.isValid())
        return TDateTime();
    return TDateTime(double(date.toJulianDay() - BaseJulianDay));
}

TDateTime TDateTime::fromQTime(const QTime &time)
{
    if (!time.isValid())
        return TDateTime();
    return TDateTime(double(time.msecsSinceStartOfDay()) / double(MSecsPerDay));
}

TDateTime TDateTime::fromQDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return TDateTime();
    const qint64 days = dateTime.date().toJulianDay() - BaseJulianDay;
    return fromMSecs(days * MSecsPerDay + dateTime.time().msecsSinceStartOfDay());
}

QDate TDateTime::toQDate() const
{
    if (isNull())
        return QDate();
    return QDate::fromJulianDay(qint64(datePart().value()) + BaseJulianDay);
}

QTime TDateTime::toQTime() const
{
    return QTime::fromMSecsSinceStartOfDay(int(std::llround(timePart().value() * double(MSecsPerDay))));
}

QDateTime TDateTime::toQDateTime() const
{
    if (isNull())
        return QDateTime();
    return QDateTime(QDate::fromJulianDay(qint64(datePart().value()) + BaseJulianDay), toQTime(),
                     Qt::LocalTime);
}

TDateTime TDateTime::fromFileTime(qint64 fileTime)
{
    qint64 t = fileTime - FileTimeDelta;
    qint64 ms = t / 10000;
    if (t % 10000 < 0)
        --ms;
    return fromMSecs(ms);
}

qint64 TDateTime::toFileTime() const
{
    return toMSecs() * 10000 + FileTimeDelta;
}

TDateTime TDateTime::fromUtcFileTime(qint64 utcFileTime)
{
    const qint64 ms = fromFileTime(utcFileTime).toMSecs();
    return fromQDateTime(utcBase().addMSecs(ms).toLocalTime());
}

qint64 TDateTime::toUtcFileTime() const
{
    const QDateTime local(QDate::fromJulianDay(qint64(datePart().value()) + BaseJulianDay), toQTime(),
                          Qt::LocalTime);
    return utcBase().msecsTo(local.toUTC()) * 10000 + FileTimeDelta;
}

TDateTime TDateTime::now()
{
    return fromQDateTime(QDateTime::currentDateTime());
}

TDateTime TDateTime::today()
{
    return fromQDate(QDate::currentDate());
}

} // namespace kw
