#include "Calendar.h"

#include <mutex>

namespace tarnwick::platform {

namespace {

struct Settings {
    std::mutex mutex;
    std::optional<QCalendar> calendar;
    std::optional<QLocale> locale;
    std::optional<QTimeZone> zone;
    std::function<QDateTime()> clock;
};

Settings &settings()
{
    static Settings instance;
    return instance;
}

QDateTime inUserZone(const QDateTime &moment)
{
    if (!moment.isValid())
        return {};
    const auto zone = Calendar::timeZone();
    return zone ? moment.toTimeZone(*zone) : moment.toLocalTime();
}

} // namespace

QCalendar Calendar::calendar()
{
    auto &s = settings();
    std::lock_guard lock(s.mutex);
    return s.calendar.value_or(QCalendar());
}

void Calendar::setCalendar(std::optional<QCalendar> calendar)
{
    auto &s = settings();
    std::lock_guard lock(s.mutex);
    s.calendar = std::move(calendar);
}

QLocale Calendar::locale()
{
    auto &s = settings();
    std::lock_guard lock(s.mutex);
    return s.locale.value_or(QLocale());
}

void Calendar::setLocale(std::optional<QLocale> locale)
{
    auto &s = settings();
    std::lock_guard lock(s.mutex);
    s.locale = std::move(locale);
}

std::optional<QTimeZone> Calendar::timeZone()
{
    auto &s = settings();
    std::lock_guard lock(s.mutex);
    return s.zone;
}

void Calendar::setTimeZone(std::optional<QTimeZone> zone)
{
    auto &s = settings();
    std::lock_guard lock(s.mutex);
    s.zone = std::move(zone);
}

QDateTime Calendar::now()
{
    std::function<QDateTime()> clock;
    {
        auto &s = settings();
        std::lock_guard lock(s.mutex);
        clock = s.clock;
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

void Calendar::setClock(std::function<QDateTime()> clock)
{
    auto &s = settings();
    std::lock_guard lock(s.mutex);
    s.clock = std::move(clock);
}

QDate Calendar::dayOf(const QDateTime &moment)
{
    return inUserZone(moment).date();
}

QDate Calendar::today()
{
    return dayOf(now());
}

QDateTime Calendar::startOfDay(QDate day)
{
    if (!day.isValid())
        return {};
    const auto zone = timeZone();
    return zone ? day.startOfDay(*zone) : day.startOfDay(Qt::LocalTime);
}

QDateTime Calendar::startOfDay(const QDateTime &moment)
{
    return startOfDay(dayOf(moment));
}

QDateTime Calendar::addDays(const QDateTime &moment, qint64 days)
{
    const QDateTime local = inUserZone(moment);
    if (!local.isValid())
        return {};
    return local.addDays(days);
}

bool Calendar::isSameDay(const QDateTime &a, const QDateTime &b)
{
    const QDate dayA = dayOf(a);
    return dayA.isValid() && dayA == dayOf(b);
}

bool Calendar::isToday(const QDateTime &moment)
{
    const QDate day = dayOf(moment);
    return day.isValid() && day == today();
}

bool Calendar::isYesterday(const QDateTime &moment)
{
    const QDate day = dayOf(moment);
    return day.isValid() && day == today().addDays(-1);
}

bool Calendar::isInThisWeek(const QDateTime &moment)
{
    const QDate day = dayOf(moment);
    if (!day.isValid())
        return false;
    const QDate current = today();
    const int firstDay = static_cast<int>(locale().firstDayOfWeek());
    const int sinceWeekStart = (current.dayOfWeek() - firstDay + 7) % 7;
    const QDate weekStart = current.addDays(-sinceWeekStart);
    return day >= weekStart && day < weekStart.addDays(7);
}

Calendar::YearMonthDay Calendar::components(QDate day)
{
    if (!day.isValid())
        return {};
    const QCalendar::YearMonthDay parts = calendar().partsFromDate(day);
    if (!parts.isValid())
        return {};
    return {parts.year, parts.month, parts.day};
}

QDate Calendar::dateFromComponents(const YearMonthDay &components)
{
    return calendar().dateFromParts(components.year, components.month, components.day);
}

} // namespace tarnwick::platform
