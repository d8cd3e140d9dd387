/*
 * Builds the Russian defaults in code and keeps the process-wide settings in one function-local
 * object that starts from them. global() hands out a reference to that object, and setGlobal()
 * assigns over it in place, so references taken earlier see the new values. russian() copies from
 * its own constant instance and so still gives the defaults after setGlobal().
 */
#include "platform/rtl/FormatSettings.h"

#include <QDate>

namespace kw {

namespace {

FormatSettings makeRussian()
{
    FormatSettings s;
    s.shortMonthNames = {u"янв"_qs, u"фев"_qs, u"мар"_qs, u"апр"_qs, u"май"_qs, u"июн"_qs,
                         u"июл"_qs, u"авг"_qs, u"сен"_qs, u"окт"_qs, u"ноя"_qs, u"дек"_qs};
    s.longMonthNames = {u"Январь"_qs, u"Февраль"_qs, u"Март"_qs,    u"Апрель"_qs,
                        u"Май"_qs,    u"Июнь"_qs,    u"Июль"_qs,    u"Август"_qs,
                        u"Сентябрь"_qs, u"Октябрь"_qs, u"Ноябрь"_qs, u"Декабрь"_qs};
    s.genitiveMonthNames = {u"января"_qs, u"февраля"_qs, u"марта"_qs,    u"апреля"_qs,
                            u"мая"_qs,    u"июня"_qs,    u"июля"_qs,     u"августа"_qs,
                            u"сентября"_qs, u"октября"_qs, u"ноября"_qs, u"декабря"_qs};
    s.shortDayNames = {u"Вс"_qs, u"Пн"_qs, u"Вт"_qs, u"Ср"_qs, u"Чт"_qs, u"Пт"_qs, u"Сб"_qs};
    s.longDayNames = {u"воскресенье"_qs, u"понедельник"_qs, u"вторник"_qs, u"среда"_qs,
                      u"четверг"_qs,     u"пятница"_qs,     u"суббота"_qs};
    return s;
}

FormatSettings &globalSettings()
{
    static FormatSettings s = makeRussian();
    return s;
}

} // namespace

FormatSettings FormatSettings::russian()
{
    static const FormatSettings s = makeRussian();
    return s;
}

const FormatSettings &FormatSettings::global()
{
    return globalSettings();
}

void FormatSettings::setGlobal(const FormatSettings &settings)
{
    globalSettings() = settings;
}

int FormatSettings::expandTwoDigitYear(int year) const
{
    // The hundred years that start `twoDigitYearCenturyWindow` years before the
    // current one; without a window, the current century.
    const int current = QDate::currentDate().year();
    const int base = twoDigitYearCenturyWindow > 0 ? current - twoDigitYearCenturyWindow : current;
    // With 2026 and a window of 50, base is 1976: 76 becomes 1976 and stays, while 75 becomes
    // 1975, lies before base and moves to 2075. With no window base is 2026, so 99 gives 2099.
    int full = year + (base / 100) * 100;
    if (twoDigitYearCenturyWindow > 0 && full < base)
        full += 100;
    return full;
}

} // namespace kw
