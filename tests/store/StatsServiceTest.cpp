// The completed-per-day counter: the day key, adding to today's entry, and concurrent adds.
#include "store/StatsService.h"

#include "platform/Calendar.h"
#include "platform/UserDefaults.h"

#include <QTimeZone>
#include <QVariantMap>

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using tarnwick::StatsService;
using tarnwick::platform::Calendar;
using tarnwick::platform::UserDefaults;

namespace {

class StatsServiceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        Calendar::setClock({});
        Calendar::setTimeZone(std::nullopt);
    }

    UserDefaults defaults{QString()};
};

TEST_F(StatsServiceTest, DayKeyIsStartOfDayInSecondsSinceReferenceDate)
{
    Calendar::setTimeZone(QTimeZone::utc());
    // 2001-01-02 13:00 UTC: its day starts 86400 s after the reference date.
    EXPECT_EQ(StatsService::dayKey(QDateTime(QDate(2001, 1, 2), QTime(13, 0), QTimeZone::utc())),
              QStringLiteral("86400.000000"));
    // In a zone east of UTC the user's day starts before UTC midnight.
    Calendar::setTimeZone(QTimeZone(3600));
    EXPECT_EQ(StatsService::dayKey(QDateTime(QDate(2001, 1, 2), QTime(13, 0), QTimeZone::utc())),
              QStringLiteral("82800.000000"));
}

TEST_F(StatsServiceTest, AddsToTodaysEntryAndKeepsOtherDays)
{
    Calendar::setTimeZone(QTimeZone::utc());
    QDateTime now(QDate(2026, 12, 14), QTime(9, 30), QTimeZone::utc());
    Calendar::setClock([&] { return now; });
    const QString yesterday = StatsService::dayKey(now.addDays(-1));
    defaults.setValue(
        StatsService::totalCompletedCountKey.toString(),
        QVariantMap{{yesterday, 7}, {StatsService::dayKey(now), QStringLiteral("2")}});

    StatsService::incrementTotalCompletedCount(3, defaults);
    EXPECT_EQ(StatsService::totalCompletedCountToday(defaults), 5);
    StatsService::incrementTotalCompletedCount(0, defaults);
    EXPECT_EQ(StatsService::totalCompletedCountToday(defaults), 5);

    now = now.addDays(1);
    StatsService::incrementTotalCompletedCount(1, defaults);
    const QVariantMap days = defaults.mapValue(StatsService::totalCompletedCountKey.toString());
    EXPECT_EQ(days.size(), 3);
    EXPECT_EQ(days.value(yesterday).toLongLong(), 7);
    EXPECT_EQ(StatsService::totalCompletedCountToday(defaults), 1);
}

TEST_F(StatsServiceTest, ConcurrentIncrementsAreAllCounted)
{
    const QDateTime now = QDateTime::currentDateTime();
    Calendar::setClock([now] { return now; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 50; ++i)
                StatsService::incrementTotalCompletedCount(1, defaults);
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(StatsService::totalCompletedCountToday(defaults), 400);
}

} // namespace
