#pragma once

#include <QString>

class QDateTime;

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick {

// The reading statistics the Nexil pane shows, as far as the engine feeds them: the number of
// messages completed per day, kept in the user's settings. Callable from any thread.
class StatsService final {
public:
    static constexpr QLatin1String totalCompletedCountKey{"TOTAL_COMPL_COUNT_DICT"};

    // Adds `count` to today's entry, in the application's settings.
    static void incrementTotalCompletedCount(int count);
    static void incrementTotalCompletedCount(int count, platform::UserDefaults &defaults);
    // Today's entry; 0 when there is none.
    static qint64 totalCompletedCountToday(const platform::UserDefaults &defaults);
    // The key of the day that holds `moment`: the start of that day in seconds since
    // 1 January 2001, 00:00:00 UTC, written with six decimals.
    static QString dayKey(const QDateTime &moment);

    StatsService() = delete;
};

} // namespace tarnwick
