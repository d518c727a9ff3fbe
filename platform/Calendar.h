#pragma once

#include <QCalendar>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <functional>
#include <optional>

namespace tarnwick::platform {

// Date arithmetic in the user's calendar, locale and time zone, and the clock that says what
// "now" is. The settings are process-wide and may be read and changed from any thread; each
// defaults to the system's (Gregorian calendar, QLocale(), local time, the system clock) until
// set, and setting nullopt returns to that default. Invalid input never throws: operations on
// an invalid QDateTime answer an invalid QDateTime or false.
class Calendar final {
public:
    struct YearMonthDay {
        int year = 0;
        int month = 0;
        int day = 0;
        bool operator==(const YearMonthDay &) const = default;
    };

    static QCalendar calendar();
    static void setCalendar(std::optional<QCalendar> calendar);
    static QLocale locale();
    static void setLocale(std::optional<QLocale> locale);
    // Nullopt means the system's local time, which follows later changes of TZ.
    static std::optional<QTimeZone> timeZone();
    static void setTimeZone(std::optional<QTimeZone> zone);

    static QDateTime now();
    // Tests make "now" fixed or movable with this; an empty function restores the system clock.
    static void setClock(std::function<QDateTime()> clock);

    // The day that contains the moment, in the user's time zone.
    static QDate dayOf(const QDateTime &moment);
    static QDate today();
    // The first moment of the day (00:00, or the first valid time when a clock change skips
    // midnight), in the user's time zone.
    static QDateTime startOfDay(QDate day);
    static QDateTime startOfDay(const QDateTime &moment);
    // startOfDay(moment) as a UTC time: the same instant, without the local time's own look at
    // the system's zone that making it, and converting it back, would cost.
    static QDateTime startOfDayUtc(const QDateTime &moment);
    // The same wall-clock time `days` calendar days later (earlier when negative); a time that
    // a clock change skips moves forward past the gap.
    static QDateTime addDays(const QDateTime &moment, qint64 days);

    static bool isSameDay(const QDateTime &a, const QDateTime &b);
    static bool isToday(const QDateTime &moment);
    static bool isYesterday(const QDateTime &moment);
    // Whether the moment's day lies in the current week, which starts on the locale's first
    // day of the week.
    static bool isInThisWeek(const QDateTime &moment);

    // Year, month and day of the day in the user's calendar; all 0 for an invalid day.
    static YearMonthDay components(QDate day);
    // The day named by components in the user's calendar; invalid when there is none.
    static QDate dateFromComponents(const YearMonthDay &components);

    Calendar() = delete;
};

} // namespace tarnwick::platform
