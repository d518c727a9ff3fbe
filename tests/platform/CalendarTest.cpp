#include "platform/Calendar.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace tarnwick::platform {
namespace {

class CalendarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        berlin = QTimeZone("Europe/Berlin");
        ASSERT_TRUE(berlin.isValid());
        Calendar::setTimeZone(berlin);
    }
    void TearDown() override
    {
        Calendar::setCalendar(std::nullopt);
        Calendar::setLocale(std::nullopt);
        Calendar::setTimeZone(std::nullopt);
        Calendar::setClock({});
    }
    QDateTime at(int y, int m, int d, int h = 0, int min = 0) const
    {
        return QDateTime(QDate(y, m, d), QTime(h, min), berlin);
    }
    void setNow(const QDateTime &now)
    {
        Calendar::setClock([now] { return now; });
    }

    QTimeZone berlin;
};

TEST_F(CalendarTest, DefaultsToTheSystemSettings)
{
    TearDown();
    EXPECT_EQ(Calendar::calendar().name(), QCalendar().name());
    EXPECT_EQ(Calendar::locale(), QLocale());
    EXPECT_FALSE(Calendar::timeZone().has_value());
    EXPECT_TRUE(Calendar::now().isValid());
    const QDateTime local(QDate(2015, 12, 25), QTime(18, 30));
    EXPECT_EQ(Calendar::startOfDay(local), QDateTime(QDate(2015, 12, 25), QTime(0, 0)));
}

TEST_F(CalendarTest, StartOfDayUsesTheUsersZoneNotTheMomentsZone)
{
    EXPECT_EQ(Calendar::startOfDay(at(2015, 12, 25, 18, 30)), at(2015, 12, 25));
    // 23:30 UTC on the 24th is already the 25th in Berlin.
    const QDateTime utc(QDate(2015, 12, 24), QTime(23, 30), Qt::UTC);
    EXPECT_EQ(Calendar::startOfDay(utc), at(2015, 12, 25));
    EXPECT_EQ(Calendar::dayOf(utc), QDate(2015, 12, 25));
}

TEST_F(CalendarTest, StartOfDayWhenAClockChangeSkipsMidnight)
{
    // Brazil moved its clocks from 00:00 to 01:00 on 4 November 2018.
    const QTimeZone saoPaulo("America/Sao_Paulo");
    ASSERT_TRUE(saoPaulo.isValid());
    Calendar::setTimeZone(saoPaulo);
    const QDateTime start =
        Calendar::startOfDay(QDateTime(QDate(2018, 11, 4), QTime(15, 0), saoPaulo));
    ASSERT_TRUE(start.isValid());
    EXPECT_EQ(start.toTimeZone(saoPaulo).date(), QDate(2018, 11, 4));
    EXPECT_EQ(start.toTimeZone(saoPaulo).time(), QTime(1, 0));
}

// The day and its start worked out from scratch in the given zone (local time without one).
struct Worked {
    QDate day;
    QDateTime start;
};
Worked workedOut(const QDateTime &moment, const std::optional<QTimeZone> &zone)
{
    const QDate day = zone ? moment.toTimeZone(*zone).date() : moment.toLocalTime().date();
    return {day, zone ? day.startOfDay(*zone) : day.startOfDay(Qt::LocalTime)};
}

// Moments every 20 minutes (and at the odd second) from two days before to two days after a
// day with a clock change, walked forwards, then backwards, so that some days are answered
// from what the walk has already seen and some are not.
QList<QDateTime> momentsAround(QDate changeDay)
{
    QList<QDateTime> moments;
    const QDateTime from(changeDay.addDays(-2), QTime(0, 0), Qt::UTC);
    for (qint64 minutes = 0; minutes <= 5 * 24 * 60; minutes += 20) {
        moments.append(from.addSecs(minutes * 60));
        moments.append(from.addSecs(minutes * 60 - 1));
    }
    for (qsizetype i = moments.size() - 1; i >= 0; --i)
        moments.append(moments.at(i));
    return moments;
}

// Clock changes that skip midnight, repeat the hour before it, go back from just after it (so
// that the hour after midnight belongs to the day before), skip a whole day, or move by half
// an hour, and ordinary changes in the small hours. And the start of 1970 in a zone then on
// summer time all year, where the moments before it count back from zero.
struct ClockChange {
    const char *zone;
    QDate day;
};
const ClockChange kClockChanges[] = {
    {"Europe/Berlin", QDate(2015, 3, 29)},     {"Europe/Berlin", QDate(2015, 10, 25)},
    {"America/Sao_Paulo", QDate(2018, 11, 4)}, {"America/Sao_Paulo", QDate(2019, 2, 17)},
    {"America/Santiago", QDate(2019, 4, 7)},   {"America/Havana", QDate(2019, 3, 10)},
    {"Asia/Beirut", QDate(2019, 3, 31)},       {"Australia/Lord_Howe", QDate(2019, 4, 7)},
    {"Pacific/Apia", QDate(2011, 12, 30)},     {"America/New_York", QDate(2021, 11, 7)},
    {"America/St_Johns", QDate(2010, 11, 7)},  {"America/St_Johns", QDate(2010, 3, 14)},
    {"Europe/London", QDate(1970, 1, 1)},
};

TEST_F(CalendarTest, DaysAndTheirStartsMatchTheCalculationAroundClockChanges)
{
    for (const ClockChange &change : kClockChanges) {
        const QTimeZone zone(change.zone);
        ASSERT_TRUE(zone.isValid()) << change.zone;
        Calendar::setTimeZone(zone);
        for (const QDateTime &moment : momentsAround(change.day)) {
            const Worked expected = workedOut(moment, zone);
            ASSERT_EQ(Calendar::dayOf(moment), expected.day)
                << change.zone << " " << moment.toString(Qt::ISODate).toStdString();
            // Asked before the local start, which a known day makes only when first asked.
            const QDateTime utc = Calendar::startOfDayUtc(moment);
            ASSERT_EQ(utc.timeSpec(), Qt::UTC);
            ASSERT_EQ(utc, expected.start)
                << change.zone << " " << moment.toString(Qt::ISODate).toStdString();
            ASSERT_EQ(Calendar::startOfDay(moment), expected.start)
                << change.zone << " " << moment.toString(Qt::ISODate).toStdString();
            ASSERT_EQ(Calendar::startOfDay(moment).toMSecsSinceEpoch(),
                      expected.start.toMSecsSinceEpoch());
        }
    }
}

TEST_F(CalendarTest, LocalDaysFollowTheTZVariable)
{
    const QByteArray savedTz = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    Calendar::setTimeZone(std::nullopt);
    for (const ClockChange &change : kClockChanges) {
        qputenv("TZ", QByteArray(change.zone));
        for (const QDateTime &moment : momentsAround(change.day)) {
            const Worked expected = workedOut(moment, std::nullopt);
            ASSERT_EQ(Calendar::dayOf(moment), expected.day)
                << change.zone << " " << moment.toString(Qt::ISODate).toStdString();
            // Where the clocks go back just after midnight, midnight happens twice and the
            // C library picks either, depending on what it was asked before: the start is
            // checked by its date and wall-clock time.
            for (const QDateTime &start : {Calendar::startOfDayUtc(moment).toLocalTime(),
                                           Calendar::startOfDay(moment).toLocalTime()}) {
                ASSERT_EQ(start.date(), expected.day)
                    << change.zone << " " << moment.toString(Qt::ISODate).toStdString();
                ASSERT_EQ(start.time(), expected.start.time())
                    << change.zone << " " << moment.toString(Qt::ISODate).toStdString();
            }
        }
    }
    // A moment whose day is already known answers for the new zone once TZ changes.
    const QDateTime moment(QDate(2015, 12, 24), QTime(23, 30), Qt::UTC);
    qputenv("TZ", "UTC");
    EXPECT_EQ(Calendar::dayOf(moment), QDate(2015, 12, 24));
    qputenv("TZ", "Asia/Tokyo");
    EXPECT_EQ(Calendar::dayOf(moment), QDate(2015, 12, 25));
    EXPECT_EQ(Calendar::startOfDay(moment).toMSecsSinceEpoch(),
              QDateTime(QDate(2015, 12, 24), QTime(15, 0), Qt::UTC).toMSecsSinceEpoch());
    EXPECT_EQ(Calendar::startOfDayUtc(moment),
              QDateTime(QDate(2015, 12, 24), QTime(15, 0), Qt::UTC));
    if (hadTz)
        qputenv("TZ", savedTz);
    else
        qunsetenv("TZ");
}

TEST_F(CalendarTest, AddDaysKeepsTheWallClockAcrossClockChanges)
{
    struct Case {
        QDateTime from;
        qint64 days;
        QDateTime expected;
        qint64 hoursBetween;
    };
    const Case cases[] = {
        {at(2015, 3, 28, 12), 1, at(2015, 3, 29, 12), 23},   // spring forward
        {at(2015, 10, 24, 12), 1, at(2015, 10, 25, 12), 25}, // fall back
        {at(2015, 3, 29, 12), -1, at(2015, 3, 28, 12), -23},
        {at(2015, 12, 31, 23, 59), 1, at(2016, 1, 1, 23, 59), 24},
        {at(2016, 2, 28, 8), 1, at(2016, 2, 29, 8), 24},
        {at(2015, 12, 25, 8), 0, at(2015, 12, 25, 8), 0},
    };
    for (const auto &c : cases) {
        const QDateTime result = Calendar::addDays(c.from, c.days);
        EXPECT_EQ(result, c.expected) << c.from.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(c.from.secsTo(result), c.hoursBetween * 3600);
    }
    // 02:30 does not exist on 29 March 2015 in Berlin: the result lies after the gap.
    const QDateTime skipped = Calendar::addDays(at(2015, 3, 28, 2, 30), 1);
    ASSERT_TRUE(skipped.isValid());
    EXPECT_EQ(skipped.toTimeZone(berlin).date(), QDate(2015, 3, 29));
    EXPECT_GE(skipped.toTimeZone(berlin).time(), QTime(3, 0));
}

TEST_F(CalendarTest, InvalidMomentsGiveInvalidResultsOrFalse)
{
    EXPECT_FALSE(Calendar::startOfDay(QDateTime()).isValid());
    EXPECT_FALSE(Calendar::startOfDayUtc(QDateTime()).isValid());
    EXPECT_FALSE(Calendar::startOfDay(QDate()).isValid());
    EXPECT_FALSE(Calendar::addDays(QDateTime(), 1).isValid());
    EXPECT_FALSE(Calendar::dayOf(QDateTime()).isValid());
    EXPECT_FALSE(Calendar::isSameDay(QDateTime(), QDateTime()));
    EXPECT_FALSE(Calendar::isToday(QDateTime()));
    EXPECT_FALSE(Calendar::isYesterday(QDateTime()));
    EXPECT_FALSE(Calendar::isInThisWeek(QDateTime()));
    EXPECT_EQ(Calendar::components(QDate()), Calendar::YearMonthDay{});
}

TEST_F(CalendarTest, TodayYesterdayAndSameDayFollowTheClock)
{
    setNow(at(2015, 12, 25, 0, 10));
    EXPECT_EQ(Calendar::today(), QDate(2015, 12, 25));
    EXPECT_TRUE(Calendar::isToday(at(2015, 12, 25)));
    EXPECT_TRUE(Calendar::isToday(at(2015, 12, 25, 23, 59)));
    EXPECT_FALSE(Calendar::isToday(at(2015, 12, 26)));
    EXPECT_TRUE(Calendar::isYesterday(at(2015, 12, 24, 23, 59)));
    EXPECT_TRUE(Calendar::isYesterday(at(2015, 12, 24)));
    EXPECT_FALSE(Calendar::isYesterday(at(2015, 12, 23, 23, 59)));
    EXPECT_FALSE(Calendar::isYesterday(at(2015, 12, 25)));
    EXPECT_TRUE(Calendar::isSameDay(at(2015, 12, 25, 1), at(2015, 12, 25, 23)));
    EXPECT_FALSE(Calendar::isSameDay(at(2015, 12, 25, 23, 59), at(2015, 12, 26)));
    // 23:30 UTC on the 24th is the 25th for a user in Berlin.
    EXPECT_TRUE(Calendar::isToday(QDateTime(QDate(2015, 12, 24), QTime(23, 30), Qt::UTC)));
}

TEST_F(CalendarTest, ThisWeekStartsOnTheLocalesFirstDay)
{
    setNow(at(2015, 12, 25, 10)); // a Friday
    struct Case {
        const char *locale;
        QDate first;
    };
    for (const Case &c : {Case{"en_US", QDate(2015, 12, 20)}, Case{"de_DE", QDate(2015, 12, 21)},
                          Case{"fa_IR", QDate(2015, 12, 19)}}) {
        Calendar::setLocale(QLocale(QString::fromLatin1(c.locale)));
        EXPECT_TRUE(Calendar::isInThisWeek(Calendar::startOfDay(c.first))) << c.locale;
        EXPECT_TRUE(Calendar::isInThisWeek(QDateTime(c.first.addDays(6), QTime(23, 59), berlin)))
            << c.locale;
        EXPECT_FALSE(Calendar::isInThisWeek(Calendar::startOfDay(c.first.addDays(-1)))) << c.locale;
        EXPECT_FALSE(Calendar::isInThisWeek(Calendar::startOfDay(c.first.addDays(7)))) << c.locale;
    }
}

TEST_F(CalendarTest, ComponentsFollowTheCurrentCalendar)
{
    const QDate christmas(2015, 12, 25);
    EXPECT_EQ(Calendar::components(christmas), (Calendar::YearMonthDay{2015, 12, 25}));

    Calendar::setCalendar(QCalendar(QCalendar::System::Jalali));
    EXPECT_EQ(Calendar::components(christmas), (Calendar::YearMonthDay{1394, 10, 4}));
    EXPECT_EQ(Calendar::dateFromComponents({1394, 10, 4}), christmas);
    EXPECT_FALSE(Calendar::dateFromComponents({1394, 13, 1}).isValid());

    Calendar::setCalendar(QCalendar(QCalendar::System::IslamicCivil));
    const auto islamic = Calendar::components(christmas);
    EXPECT_NE(islamic.year, 2015);
    EXPECT_EQ(Calendar::dateFromComponents(islamic), christmas);

    // The start of a day is the same moment whichever calendar names the day.
    EXPECT_EQ(Calendar::startOfDay(at(2015, 12, 25, 18, 30)), at(2015, 12, 25));
}

TEST_F(CalendarTest, SettingsAreSafeToReadWhileAnotherThreadChangesThem)
{
    std::atomic<bool> stop = false;
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&stop] {
            while (!stop) {
                const auto parts = Calendar::components(QDate(2015, 12, 25));
                EXPECT_TRUE(parts.year == 2015 || parts.year == 1394);
                EXPECT_TRUE(Calendar::now().isValid());
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        Calendar::setCalendar(i % 2 ? std::optional(QCalendar(QCalendar::System::Jalali))
                                    : std::nullopt);
        Calendar::setClock(i % 2 ? std::function<QDateTime()>{}
                                 : [] { return QDateTime::currentDateTime(); });
    }
    stop = true;
    for (auto &t : readers)
        t.join();
}

} // namespace
} // namespace tarnwick::platform
