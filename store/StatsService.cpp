/*
 * Keeps one completed count per day in a single settings dictionary, whose keys are the days'
 * starts as text. Reads go through readDict, which checks the stored map and drops old days from a
 * copy. Writes take the lock, read that cleaned copy, put one day into it and store the whole map
 * back, so the cleaning reaches the settings only with a write.
 */
#include "store/StatsService.h"

#include "platform/Calendar.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QTimeZone>

#include <mutex>

namespace tarnwick {

namespace {

constexpr qint64 kKeptSeconds = 8 * 86400;

// Two increments must not both read the old dictionary and each write back their own sum.
std::mutex &writeLock()
{
    static std::mutex lock;
    return lock;
}

QDateTime referenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

bool isInteger(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

QVariantMap readDict(const platform::UserDefaults &defaults)
{
    const QVariant stored = defaults.value(StatsService::totalCompletedCountKey);
    if (stored.typeId() != QMetaType::QVariantMap)
        return {};
    QVariantMap days = stored.toMap();
    // One value that is not an integer rejects the whole map, not just its own entry.
    for (const QVariant &count : std::as_const(days))
        if (!isInteger(count))
            return {};

    const double startOfToday =
        double(referenceDate().msecsTo(platform::Calendar::startOfDay(platform::Calendar::now()))) /
        1000.0;
    const double cutOff = startOfToday - double(kKeptSeconds);
    for (auto it = days.begin(); it != days.end();) {
        bool ok = false;
        double start = it.key().toDouble(&ok);
        // A key that is not a number counts as the start of 2001, far before the cut-off, so it is
        // erased.
        if (!ok)
            start = 0;
        if (start < cutOff)
            it = days.erase(it);
        else
            ++it;
    }
    return days;
}

// The caller must hold writeLock(), since this reads, changes and rewrites the whole map.
void setLocked(const QDateTime &date, qint64 count, platform::UserDefaults &defaults)
{
    QVariantMap days = readDict(defaults);
    days.insert(StatsService::dayKey(date), count);
    defaults.setValue(StatsService::totalCompletedCountKey, days);
}

} // namespace

QString StatsService::dayKey(const QDateTime &moment)
{
    const QDateTime start = platform::Calendar::startOfDay(moment);
    const double seconds = double(referenceDate().msecsTo(start)) / 1000.0;
    // Keys are compared as text, so every writer and reader must use this format: the UTC day
    // after the reference date gives "86400.000000".
    return QString::asprintf("%f", seconds);
}

void StatsService::incrementTotalCompletedCount(int count)
{
    incrementTotalCompletedCount(count, platform::UserDefaults::shared());
}

void StatsService::incrementTotalCompletedCount(int count, platform::UserDefaults &defaults)
{
    const QDateTime now = platform::Calendar::now();
    // The lock spans both the read and the write. setTotalCompletedCount would take this
    // non-recursive mutex again, hence setLocked. The single `now` keeps both on one day across
    // midnight.
    std::lock_guard guard(writeLock());
    setLocked(now, totalCompletedCount(now, defaults) + count, defaults);
}

qint64 StatsService::totalCompletedCount(const QDateTime &date,
                                         const platform::UserDefaults &defaults)
{
    return readDict(defaults).value(dayKey(date)).toLongLong();
}

qint64 StatsService::totalCompletedCountToday(const platform::UserDefaults &defaults)
{
    return totalCompletedCount(platform::Calendar::now(), defaults);
}

void StatsService::setTotalCompletedCount(const QDateTime &date, qint64 count,
                                          platform::UserDefaults &defaults)
{
    std::lock_guard guard(writeLock());
    setLocked(date, count, defaults);
}

QVariantMap StatsService::totalCompletedCountDict(const platform::UserDefaults &defaults)
{
    return readDict(defaults);
}

} // namespace tarnwick
