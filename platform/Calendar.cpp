#include "Calendar.h"

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>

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

QDateTime inZone(const QDateTime &moment, const std::optional<QTimeZone> &zone)
{
    if (!moment.isValid())
        return {};
    return zone ? moment.toTimeZone(*zone) : moment.toLocalTime();
}

QDateTime inUserZone(const QDateTime &moment)
{
    return inZone(moment, Calendar::timeZone());
}

// The UTC offset of `local`, the moment `msecs` seen in some zone, from its wall clock: a
// local-time QDateTime asked for its offset works it out again with the C library's mktime,
// which looks at the system's zone first.
int offsetOf(const QDateTime &local, qint64 msecs)
{
    const qint64 wall = QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch();
    return int((wall - msecs) / 1000);
}

// The date and UTC offset of the moment `msecs` on the wall clock of the zone, or of the
// system's local time when there is none. Local time is read from the C library's localtime_r,
// as a local-time QDateTime reads it, without looking at the system's zone again each time:
// KnownDays has the C library look again when it starts afresh.
struct WallClock {
    QDate date;
    int offsetSeconds = 0;
};

std::optional<WallClock> wallClock(qint64 msecs, const std::optional<QTimeZone> &zone)
{
    if (zone) {
        const QDateTime local = inZone(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC), zone);
        if (!local.isValid())
            return std::nullopt;
        return WallClock{local.date(), offsetOf(local, msecs)};
    }
    // The second the moment falls in, before 1970 too.
    const qint64 seconds =
        std::chrono::floor<std::chrono::seconds>(std::chrono::milliseconds(msecs)).count();
    const auto time = std::time_t(seconds);
    if (qint64(time) != seconds)
        return std::nullopt;
    std::tm parts{};
    if (!localtime_r(&time, &parts))
        return std::nullopt;
    const QDate date(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    if (!date.isValid())
        return std::nullopt;
    return WallClock{date, int(parts.tm_gmtoff)};
}

QDateTime startOfDayIn(QDate day, const std::optional<QTimeZone> &zone)
{
    if (!day.isValid())
        return {};
    return zone ? day.startOfDay(*zone) : day.startOfDay(Qt::LocalTime);
}

// The days already worked out on this thread, for the zone they were worked out in. Every
// local-time answer costs a look at the system's zone (tzset); a sync dates thousands of
// messages that fall on a few hundred days. Only days without a clock change are kept (24
// hours long, one UTC offset from start to end): every moment inside such a day is on it, so
// the kept start is the answer the calculation would give. Days with a change are worked out
// each time. Local time follows TZ and, within a few seconds, a changed system zone.
class KnownDays {
public:
    struct Day {
        qint64 from = 0; // msecs since the epoch
        qint64 end = 0;  // exclusive
        QDate date;
        // Made when first asked for: a sync asks for the start as a UTC time only.
        mutable std::optional<QDateTime> start;
    };

    const Day *find(qint64 msecs, const std::optional<QTimeZone> &zone)
    {
        if (!isCurrent(zone)) {
            m_days.clear();
            m_zone = zone;
            m_tz = zone ? QByteArray() : qgetenv("TZ");
            m_since = std::chrono::steady_clock::now();
            // localtime_r reads the zone the C library last looked at.
            if (!zone)
                tzset();
            return nullptr;
        }
        auto it = m_days.upper_bound(msecs);
        if (it == m_days.begin())
            return nullptr;
        --it;
        return msecs < it->second.end ? &it->second : nullptr;
    }

    // The day of a moment whose date and UTC offset are known, when the offset holds from
    // before the day starts until it ends: then the day is 24 hours long, starts at midnight
    // on that offset and holds every moment that falls within it. Two looks at the wall
    // clock, where working the start out (a midnight made into a moment, twice) costs the C
    // library a look at the system's zone several times over. Null for a day with a clock
    // change.
    const Day *learn(QDate date, int offsetSeconds, const std::optional<QTimeZone> &zone)
    {
        constexpr qint64 kDay = 24 * 60 * 60 * 1000;
        const QDateTime midnight(date, QTime(0, 0), Qt::UTC);
        if (!midnight.isValid())
            return nullptr;
        const qint64 from = midnight.toMSecsSinceEpoch() - qint64(offsetSeconds) * 1000;
        const qint64 to = from + kDay;
        const std::optional<WallClock> before = wallClock(from - 1, zone);
        const std::optional<WallClock> last = wallClock(to - 1, zone);
        if (!before || !last || before->offsetSeconds != offsetSeconds ||
            last->offsetSeconds != offsetSeconds || before->date != date.addDays(-1) ||
            last->date != date)
            return nullptr;
        if (m_days.size() >= kMostDays)
            m_days.clear();
        return &m_days.insert_or_assign(from, Day{from, to, date, std::nullopt}).first->second;
    }

    // The local start of a known day.
    QDateTime startOf(const Day &day) const
    {
        if (!day.start)
            day.start = inZone(QDateTime::fromMSecsSinceEpoch(day.from, Qt::UTC), m_zone);
        return *day.start;
    }

private:
    static constexpr std::size_t kMostDays = 4096;
    static constexpr auto kLocalZoneLifetime = std::chrono::seconds(5);

    bool isCurrent(const std::optional<QTimeZone> &zone) const
    {
        if (zone != m_zone)
            return false;
        if (zone)
            return true;
        return std::chrono::steady_clock::now() - m_since < kLocalZoneLifetime &&
               qgetenv("TZ") == m_tz;
    }

    std::map<qint64, Day> m_days; // by start
    std::optional<QTimeZone> m_zone;
    QByteArray m_tz;
    std::chrono::steady_clock::time_point m_since;
};

KnownDays &knownDays()
{
    thread_local KnownDays days;
    return days;
}

enum class Start { None, Local, Utc };

// The day of the moment and, as asked, its start, from the days known on this thread when it
// can.
std::pair<QDate, QDateTime> dayAndStart(const QDateTime &moment, Start start)
{
    if (!moment.isValid())
        return {};
    const auto zone = Calendar::timeZone();
    KnownDays &days = knownDays();
    const qint64 msecs = moment.toMSecsSinceEpoch();
    const KnownDays::Day *known = days.find(msecs, zone);
    QDate date;
    if (!known) {
        if (const std::optional<WallClock> wall = wallClock(msecs, zone)) {
            date = wall->date;
            known = days.learn(date, wall->offsetSeconds, zone);
        } else {
            date = inZone(moment, zone).date();
        }
    }
    if (known) {
        switch (start) {
        case Start::None:
            return {known->date, {}};
        case Start::Local:
            return {known->date, days.startOf(*known)};
        case Start::Utc:
            return {known->date, QDateTime::fromMSecsSinceEpoch(known->from, Qt::UTC)};
        }
    }
    if (start == Start::None)
        return {date, {}};
    const QDateTime local = startOfDayIn(date, zone);
    return {date, start == Start::Utc ? local.toUTC() : local};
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
    return dayAndStart(moment, Start::None).first;
}

QDate Calendar::today()
{
    return dayOf(now());
}

QDateTime Calendar::startOfDay(QDate day)
{
    return startOfDayIn(day, timeZone());
}

QDateTime Calendar::startOfDay(const QDateTime &moment)
{
    return dayAndStart(moment, Start::Local).second;
}

QDateTime Calendar::startOfDayUtc(const QDateTime &moment)
{
    return dayAndStart(moment, Start::Utc).second;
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
