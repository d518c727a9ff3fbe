#pragma once

#include <QString>
#include <QVariantMap>

class QDateTime;

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick {

// The number of messages moved to Complete on each of the last nine days (today and the eight
// before it), kept in the user's settings on this machine only. Callable from any thread; each
// write also drops the entries older than the window. A stored value of another form (not a map
// of integers) reads as empty and is replaced by the next write.
class StatsService final {
public:
    static constexpr QLatin1String totalCompletedCountKey{"TOTAL_COMPL_COUNT_DICT"};

    // Adds `count` to today's entry, in the application's settings.
    static void incrementTotalCompletedCount(int count);
    static void incrementTotalCompletedCount(int count, platform::UserDefaults &defaults);
    // The entry of the day that holds `date`; 0 when there is none.
    static qint64 totalCompletedCount(const QDateTime &date,
                                      const platform::UserDefaults &defaults);
    static qint64 totalCompletedCountToday(const platform::UserDefaults &defaults);
    static void setTotalCompletedCount(const QDateTime &date, qint64 count,
                                       platform::UserDefaults &defaults);
    // The stored entries whose day starts no earlier than eight days (of 86,400 s) before the
    // start of today; reading changes nothing.
    static QVariantMap totalCompletedCountDict(const platform::UserDefaults &defaults);
    // The key of the day that holds `moment`: the start of that day in seconds since
    // 1 January 2001, 00:00:00 UTC, written with six decimals.
    static QString dayKey(const QDateTime &moment);

    StatsService() = delete;
};

} // namespace tarnwick
