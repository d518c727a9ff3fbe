// The completed-per-day counter: the day key, adding to today's entry, the nine-day window
// (across clock and time-zone changes), values of another form, and concurrent adds.
#include "store/StatsService.h"

#include "platform/Calendar.h"
#include "platform/UserDefaults.h"

#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using tarnwick::StatsService;
using tarnwick::platform::Calendar;
using tarnwick::platform::UserDefaults;

namespace {

// Gives each test a preferences object to pass to the static functions of the counter, which keep
// the counts there. Date and zone come from the global Calendar, which tests set themselves.
class StatsServiceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Clock and zone are process-wide, and a clock lambda may refer to a local of the test
        // that has ended, so both are put back after each test.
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
    // 13:00 UTC is 14:00 in this zone, and its day began at 23:00 UTC on 1 January: 86400 - 3600 =
    // 82800.
    EXPECT_EQ(StatsService::dayKey(QDateTime(QDate(2001, 1, 2), QTime(13, 0), QTimeZone::utc())),
              QStringLiteral("82800.000000"));
}

TEST_F(StatsServiceTest, AddsToTodaysEntryAndKeepsOtherDays)
{
    Calendar::setTimeZone(QTimeZone::utc());
    QDateTime now(QDate(2026, 12, 14), QTime(9, 30), QTimeZone::utc());
    // The clock reads the local by reference, so assigning to it further down moves today forward
    // without a new clock.
    Calendar::setClock([&] { return now; });
    const QString yesterday = StatsService::dayKey(now.addDays(-1));
    defaults.setValue(StatsService::totalCompletedCountKey.toString(),
                      QVariantMap{{yesterday, 7}, {StatsService::dayKey(now), 2}});

    // Today's entry starts at 2, so adding 3 gives 5; adding 0 afterwards leaves it at 5.
    StatsService::incrementTotalCompletedCount(3, defaults);
    EXPECT_EQ(StatsService::totalCompletedCountToday(defaults), 5);
    StatsService::incrementTotalCompletedCount(0, defaults);
    EXPECT_EQ(StatsService::totalCompletedCountToday(defaults), 5);

    // Now it is 15 December. The first add of the day makes a new entry of 1, beside 7 for the
    // 13th and 5 for the 14th, hence three entries.
    now = now.addDays(1);
    StatsService::incrementTotalCompletedCount(1, defaults);
    const QVariantMap days = defaults.mapValue(StatsService::totalCompletedCountKey.toString());
    EXPECT_EQ(days.size(), 3);
    EXPECT_EQ(days.value(yesterday).toLongLong(), 7);
    EXPECT_EQ(StatsService::totalCompletedCountToday(defaults), 1);
}

// Noon by default keeps the moment well away from midnight and from the night hours in which
// clocks change.
QDateTime at(const char *zone, QDate day, QTime time = QTime(12, 0))
{
    return QDateTime(day, time, QTimeZone(zone));
}

// One row of the window test: a day, a zone, the age of a stored entry in calendar days, and
// whether the entry should survive.
struct WindowCase {
    const char *name;
    const char *zone;
    QDate today;
    int daysBack; // calendar days before today of the stored entry
    bool kept;
};

// GoogleTest finds this function by its name and argument type and prints the case name in failure
// messages in place of the raw bytes of the struct.
void PrintTo(const WindowCase &c, std::ostream *os)
{
    *os << c.name;
}

// Adds the parameter to the existing fixture through WithParamInterface; TestWithParam would bring
// in a second Test base class.
class CounterWindowTest : public StatsServiceTest,
                          public ::testing::WithParamInterface<WindowCase> {};

// The cut-off is the start of today minus 8 x 86,400 s, not eight calendar days: across a
// clock change the day eight days back begins an hour after it (kept) or before it (dropped).
TEST_P(CounterWindowTest, EveryWriteKeepsTodayAndTheEightDaysBefore)
{
    const WindowCase &c = GetParam();
    Calendar::setTimeZone(QTimeZone(c.zone));
    const QDateTime now = at(c.zone, c.today);
    Calendar::setClock([now] { return now; });
    // addDays counts calendar days, so the key is the true start of that local day even when a
    // clock change lies between.
    const QString old = StatsService::dayKey(at(c.zone, c.today.addDays(-c.daysBack)));
    defaults.setValue(StatsService::totalCompletedCountKey.toString(), QVariantMap{{old, 4}});

    EXPECT_EQ(StatsService::totalCompletedCountDict(defaults).contains(old), c.kept);
    // Reading leaves the stored entry in place; the next write removes it.
    EXPECT_TRUE(defaults.mapValue(StatsService::totalCompletedCountKey.toString()).contains(old));
    StatsService::incrementTotalCompletedCount(1, defaults);
    const QVariantMap stored = defaults.mapValue(StatsService::totalCompletedCountKey.toString());
    // The write has to apply the same cut-off as the read did, and still count its own addition as
    // 1 for today.
    EXPECT_EQ(stored.contains(old), c.kept);
    EXPECT_EQ(stored.value(StatsService::dayKey(now)).toLongLong(), 1);
}

// In UTC the eighth day back starts exactly on the cut-off and is kept. In Berlin on 30 March 2026
// today starts at 22:00 UTC on the 29th, so the cut-off is 22:00 UTC on the 21st; 22 March began
// at 23:00 UTC, an hour later, and stays. On 26 October the cut-off is 23:00 UTC on the 17th; 18
// October began at 22:00 UTC, an hour earlier, and goes.
INSTANTIATE_TEST_SUITE_P(
    Days, CounterWindowTest,
    ::testing::Values(
        WindowCase{"EightBackStays", "UTC", QDate(2026, 12, 14), 8, true},
        WindowCase{"NineBackGoes", "UTC", QDate(2026, 12, 14), 9, false},
        WindowCase{"SpringForwardEightBackStays", "Europe/Berlin", QDate(2026, 3, 30), 8, true},
        WindowCase{"SpringForwardNineBackGoes", "Europe/Berlin", QDate(2026, 3, 30), 9, false},
        WindowCase{"FallBackEightBackGoes", "Europe/Berlin", QDate(2026, 10, 26), 8, false},
        WindowCase{"FallBackSevenBackStays", "Europe/Berlin", QDate(2026, 10, 26), 7, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StatsServiceTest, ValuesOfAnotherFormReadEmptyAndTheNextWriteReplacesThem)
{
    Calendar::setTimeZone(QTimeZone::utc());
    const QDateTime now(QDate(2026, 12, 14), QTime(9, 30), QTimeZone::utc());
    Calendar::setClock([now] { return now; });
    const QString today = StatsService::dayKey(now);
    const QString yesterday = StatsService::dayKey(now.addDays(-1));
    // The first three are maps with one value that isn't a whole number: a string, a fraction, a
    // list. The last two aren't maps at all.
    const QVariant forms[] = {
        QVariantMap{{yesterday, 7}, {today, QStringLiteral("2")}},
        QVariantMap{{yesterday, 7}, {today, 2.5}},
        QVariantMap{{yesterday, QVariantList{1}}},
        QVariant(QStringLiteral("5")),
        QVariant(QVariantList{7, 2}),
    };
    for (const QVariant &form : forms) {
        // Maps and lists have no string form, so the type name is added to tell the failing case
        // apart.
        SCOPED_TRACE(form.toString().toStdString() + " / " + form.typeName());
        defaults.setValue(StatsService::totalCompletedCountKey.toString(), form);
        // One bad value voids the whole map: yesterday's valid 7 isn't rescued in the first two
        // forms.
        EXPECT_TRUE(StatsService::totalCompletedCountDict(defaults).isEmpty());
        EXPECT_EQ(StatsService::totalCompletedCountToday(defaults), 0);
        StatsService::incrementTotalCompletedCount(3, defaults);
        // Comparing the whole stored value shows that the old content is gone and that today's 3
        // stands alone.
        EXPECT_EQ(defaults.value(StatsService::totalCompletedCountKey.toString()),
                  QVariant(QVariantMap{{today, qint64(3)}}));
    }
}

TEST_F(StatsServiceTest, FirstCompletionAndSettingADay)
{
    Calendar::setTimeZone(QTimeZone::utc());
    const QDateTime now(QDate(2026, 12, 14), QTime(23, 59), QTimeZone::utc());
    Calendar::setClock([now] { return now; });

    // The first add finds nothing stored and starts from zero, so the two adds give 3 + 2 = 5
    // under one key.
    StatsService::incrementTotalCompletedCount(3, defaults);
    StatsService::incrementTotalCompletedCount(2, defaults);
    EXPECT_EQ(StatsService::totalCompletedCountDict(defaults),
              (QVariantMap{{StatsService::dayKey(now), qint64(5)}}));

    const QDateTime twoDaysAgo = now.addDays(-2);
    StatsService::setTotalCompletedCount(twoDaysAgo, 9, defaults);
    // An hour before 23:59 is still the same day, so both calls meet the same key. Setting
    // replaces and doesn't add: 9 becomes -4, and a negative count is stored as given.
    StatsService::setTotalCompletedCount(twoDaysAgo.addSecs(-3600), -4, defaults);
    EXPECT_EQ(StatsService::totalCompletedCount(twoDaysAgo, defaults), -4);
    // A day without an entry reads as 0, and setting another day has left today's 5 alone.
    EXPECT_EQ(StatsService::totalCompletedCount(now.addDays(-1), defaults), 0);
    EXPECT_EQ(StatsService::totalCompletedCountToday(defaults), 5);
}

// Today's key follows the time zone: after a change the day's count starts again under the new
// key while the old entry stays until the window passes it.
TEST_F(StatsServiceTest, ATimeZoneChangeStartsANewKey)
{
    const QDateTime now(QDate(2026, 12, 14), QTime(10, 0), QTimeZone::utc());
    Calendar::setClock([now] { return now; });
    Calendar::setTimeZone(QTimeZone::utc());
    StatsService::incrementTotalCompletedCount(3, defaults);
    const QString before = StatsService::dayKey(now);

    // It is 19:00 on the same date in Tokyo, but that day began at 15:00 UTC on the 13th, nine
    // hours before the UTC day, so the two keys differ by 32400 s.
    Calendar::setTimeZone(QTimeZone("Asia/Tokyo"));
    EXPECT_EQ(StatsService::totalCompletedCountToday(defaults), 0);
    StatsService::incrementTotalCompletedCount(2, defaults);
    const QVariantMap days = StatsService::totalCompletedCountDict(defaults);
    EXPECT_NE(StatsService::dayKey(now), before);
    // The older entry's key now lies later than today's key. The window still keeps it, since the
    // cut-off is a lower bound.
    EXPECT_EQ(days, (QVariantMap{{before, qint64(3)}, {StatsService::dayKey(now), qint64(2)}}));
}

TEST_F(StatsServiceTest, ConcurrentIncrementsAreAllCounted)
{
    // The real time is read once and held, so a midnight during the run can't split the count over
    // two days.
    const QDateTime now = QDateTime::currentDateTime();
    Calendar::setClock([now] { return now; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this] {
            // Eight threads add 50 each. If two of them read the same count before either wrote,
            // one addition would be lost and the total would fall below 400.
            for (int i = 0; i < 50; ++i)
                StatsService::incrementTotalCompletedCount(1, defaults);
        });
    // The threads use the fixture's preferences, so they have to end before the total is read and
    // before the fixture goes.
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(StatsService::totalCompletedCountToday(defaults), 400);
}

} // namespace
