#include "store/StatsService.h"

#include "platform/Calendar.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QTimeZone>
#include <QVariantMap>

#include <mutex>

namespace tarnwick {

namespace {

// Two increments must not both read the old dictionary and each write back their own sum.
std::mutex &incrementLock()
{
    static std::mutex lock;
    return lock;
}

QDateTime referenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

} // namespace

QString StatsService::dayKey(const QDateTime &moment)
{
    const QDateTime start = platform::Calendar::startOfDay(moment);
    const double seconds = double(referenceDate().msecsTo(start)) / 1000.0;
    return QString::asprintf("%f", seconds);
}

void StatsService::incrementTotalCompletedCount(int count)
{
    incrementTotalCompletedCount(count, platform::UserDefaults::shared());
}

void StatsService::incrementTotalCompletedCount(int count, platform::UserDefaults &defaults)
{
    if (count == 0)
        return;
    const QString key = dayKey(platform::Calendar::now());
    std::lock_guard guard(incrementLock());
    QVariantMap days = defaults.mapValue(totalCompletedCountKey);
    days.insert(key, days.value(key).toLongLong() + count);
    defaults.setValue(totalCompletedCountKey, days);
}

qint64 StatsService::totalCompletedCountToday(const platform::UserDefaults &defaults)
{
    return defaults.mapValue(totalCompletedCountKey)
        .value(dayKey(platform::Calendar::now()))
        .toLongLong();
}

} // namespace tarnwick
