/*
 * Checks how category numbers map to titles and folder paths, how folder paths map back to
 * categories, and how reminder folders carry a day in their name. The fixture pins the time zone
 * to Berlin and the clock to noon on 25 December 2015, because EmailUtilities takes today from the
 * shared Calendar settings and not from an argument. A test may then move the clock or swap
 * calendar and locale, and the teardown hands those settings back. Two account helpers supply the
 * namespaces, one with a prefix and "." and one with "/" alone.
 */
#include "platform/Calendar.h"
#include "rules/EmailUtilities.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using platform::Calendar;

// The sent, review and similar fields stay unset, so a test that needs an account's own folder
// must fill the field itself; otherwise the generic default answers.
AccountValues namespacedAccount()
{
    AccountValues account;
    account.inbox = QStringLiteral("INBOX");
    account.prefix = QStringLiteral("INBOX.");
    account.delimiter = QStringLiteral(".");
    account.emailAddress = QStringLiteral("ann@example.test");
    return account;
}

// With no prefix and "/" as delimiter, the local form of a path equals its generic form, so
// expected values can be read as plain "Tarnwick/..." paths.
AccountValues plainAccount()
{
    AccountValues account;
    account.inbox = QStringLiteral("INBOX");
    account.delimiter = QStringLiteral("/");
    account.emailAddress = QStringLiteral("bob@example.test");
    return account;
}

// Calendar's settings are set through static calls and outlive a test object, so tests that depend
// on the day or the zone belong in this fixture, which sets and resets them.
class CategoriesTest : public ::testing::Test {
protected:
    // The zone comes first because at() builds its times in it. A machine without time zone data
    // yields an invalid zone, and the fatal assertion then keeps the test body from running with
    // wrong days.
    void SetUp() override
    {
        berlin = QTimeZone("Europe/Berlin");
        ASSERT_TRUE(berlin.isValid());
        Calendar::setTimeZone(berlin);
        setNow(at(2015, 12, 25, 12));
    }
    // Runs after a failed assertion too, so a test that stops halfway through the Jalali setting
    // does not pass that calendar, its locale or a frozen clock on to the next test.
    void TearDown() override
    {
        Calendar::setCalendar(std::nullopt);
        Calendar::setLocale(std::nullopt);
        Calendar::setTimeZone(std::nullopt);
        Calendar::setClock({});
        QLocale::setDefault(QLocale::system());
    }
    // Builds a Berlin wall-clock time. With hour and minute left out it is midnight there, so
    // at(2015, 12, 25) doubles as the expected start of that day.
    QDateTime at(int y, int m, int d, int h = 0, int min = 0) const
    {
        return QDateTime(QDate(y, m, d), QTime(h, min), berlin);
    }
    // The lambda holds its own copy of the moment, so the clock stands still however long the test
    // takes, until the next setNow or the teardown.
    void setNow(const QDateTime &now)
    {
        Calendar::setClock([now] { return now; });
    }

    QTimeZone berlin;
};

TEST_F(CategoriesTest, TitlesOfTheTable)
{
    EXPECT_EQ(EmailUtilities::stringTitleForCategory(CategoryInbox), QStringLiteral("Inbox"));
    EXPECT_EQ(EmailUtilities::stringTitleForCategory(6), QStringLiteral("Today's Reminders"));
    EXPECT_EQ(EmailUtilities::stringTitleForCategory(17), QStringLiteral("Upcoming Reminders"));
    EXPECT_EQ(EmailUtilities::stringTitleForCategory(21), QStringLiteral("Nexil"));
    EXPECT_EQ(EmailUtilities::stringTitleForCategory(22), QStringLiteral("Vantry"));
    // The table runs from 1 to 22; numbers on either side of it give no value instead of an empty
    // title.
    for (int missing : {0, 23, -1, 1000})
        EXPECT_FALSE(EmailUtilities::stringTitleForCategory(missing).has_value()) << missing;
    // value_or("") folds a missing title into an empty one, so a gap in the table and a blank
    // entry both fail here.
    for (int category = 1; category <= 22; ++category)
        EXPECT_FALSE(EmailUtilities::stringTitleForCategory(category).value_or("").isEmpty());
}

// The fixed folders come back exactly as the account's field has them, or as the generic default
// with "/" and no prefix, even though this account uses "INBOX." and ".". Categories without a
// folder, and numbers past the table, give no value.
TEST_F(CategoriesTest, FixedFoldersUseTheAccountsValueOrTheGenericDefault)
{
    AccountValues account = namespacedAccount();
    account.sent = QStringLiteral("INBOX.Sent Items");
    struct Case {
        int category;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {CategoryInbox, QStringLiteral("INBOX")},
        {CategorySetAside, QStringLiteral("Tarnwick/SetAside")}, // default stays generic
        {CategoryArchive, QStringLiteral("Tarnwick/Completed")},
        {CategorySent, QStringLiteral("INBOX.Sent Items")},
        {CategoryDeleted, QStringLiteral("Tarnwick/Deleted")},
        {CategoryPastDue, QStringLiteral("Tarnwick/ReviewOn/PastDue")},
        {CategoryNone, std::nullopt},
        {CategoryCompose, std::nullopt},
        {CategoryList, std::nullopt},
        {CategoryVantry, std::nullopt},
        {23, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EmailUtilities::folderPathForCategory(c.category, account), c.expected)
            << c.category;

    // Inbox is the exception to the defaults: an empty field gives a present but empty path, so a
    // caller that only asks has_value() would go on with an empty string.
    account.inbox.clear();
    const auto inbox = EmailUtilities::folderPathForCategory(CategoryInbox, account);
    ASSERT_TRUE(inbox.has_value());
    EXPECT_TRUE(inbox->isEmpty());
}

// Unlike the fixed defaults, a reminder folder is converted to the account's namespace. On 25
// December 2015 the day is written as month, day and year, 12252015, so
// "Tarnwick/ReviewOn/12252015" becomes "INBOX.Tarnwick.ReviewOn.12252015" for the prefixed
// account. Upcoming uses the day after, 12262015.
TEST_F(CategoriesTest, ReminderFoldersInTheAccountsLocalForm)
{
    EXPECT_EQ(EmailUtilities::folderPathForCategory(CategoryTodaysReminders, namespacedAccount()),
              QStringLiteral("INBOX.Tarnwick.ReviewOn.12252015"));
    EXPECT_EQ(EmailUtilities::folderPathForCategory(CategoryTodaysReminders, plainAccount()),
              QStringLiteral("Tarnwick/ReviewOn/12252015"));
    EXPECT_EQ(EmailUtilities::folderPathForCategory(CategoryUpcomingReminders, plainAccount()),
              QStringLiteral("Tarnwick/ReviewOn/12262015"));
    // The day follows the user's zone: 23:30 UTC on the 24th is the 25th in Berlin.
    setNow(QDateTime(QDate(2015, 12, 24), QTime(23, 30), Qt::UTC));
    EXPECT_EQ(EmailUtilities::folderPathForCategory(CategoryTodaysReminders, plainAccount()),
              QStringLiteral("Tarnwick/ReviewOn/12252015"));
}

TEST_F(CategoriesTest, TomorrowIsTheNextCalendarDayAcrossClockChanges)
{
    // The 29th of March 2015 had 23 hours in Berlin: 24 hours after 23:30 on the 28th is
    // already the 30th.
    setNow(at(2015, 3, 28, 23, 30));
    EXPECT_EQ(EmailUtilities::folderPathForCategory(CategoryUpcomingReminders, plainAccount()),
              QStringLiteral("Tarnwick/ReviewOn/03292015"));
    // The 25th of October had 25 hours: 24 hours after 00:30 is still the 25th.
    setNow(at(2015, 10, 25, 0, 30));
    EXPECT_EQ(EmailUtilities::folderPathForCategory(CategoryUpcomingReminders, plainAccount()),
              QStringLiteral("Tarnwick/ReviewOn/10262015"));
    // One minute before the new year, the next day has to carry over into month and year:
    // 12/31/2015 gives 01012016.
    setNow(at(2015, 12, 31, 23, 59));
    EXPECT_EQ(EmailUtilities::folderPathForCategory(CategoryUpcomingReminders, plainAccount()),
              QStringLiteral("Tarnwick/ReviewOn/01012016"));
}

// Reminder folders are shared with the user's other machines through the server, so their
// names must not depend on this machine's calendar or digits.
TEST_F(CategoriesTest, ReminderFolderNamesIgnoreTheUsersCalendarAndDigits)
{
    struct Setting {
        QCalendar::System system;
        const char *locale;
    };
    // Both settings pair a calendar that counts other years and months with a locale that has its
    // own digits, so a name that used either of them would differ from 12252015.
    for (const Setting &s : {Setting{QCalendar::System::Jalali, "fa_IR"},
                             Setting{QCalendar::System::IslamicCivil, "ar_EG"}}) {
        const QLocale locale(QString::fromLatin1(s.locale));
        // Guards the test itself: if the locale data had ordinary digits, the checks below would
        // pass without showing anything about digits.
        ASSERT_NE(locale.zeroDigit(), QStringLiteral("0")) << s.locale;
        Calendar::setCalendar(QCalendar(s.system));
        Calendar::setLocale(locale);
        // The process default is changed as well, since a QLocale created without arguments
        // follows it and not the setting in Calendar.
        QLocale::setDefault(locale);

        EXPECT_EQ(
            EmailUtilities::folderPathForCategory(CategoryTodaysReminders, namespacedAccount()),
            QStringLiteral("INBOX.Tarnwick.ReviewOn.12252015"))
            << s.locale;
        EXPECT_EQ(EmailUtilities::folderPathForReviewOnDate(at(2015, 12, 25, 18, 30)),
                  QStringLiteral("Tarnwick/ReviewOn/12252015"));
        // The path says that a folder stands for a day, not whether that day is today, so even
        // today's folder is reported as upcoming.
        EXPECT_EQ(EmailUtilities::categoryForFolderPath(
                      QStringLiteral("INBOX.Tarnwick.ReviewOn.12252015"), namespacedAccount()),
                  CategoryUpcomingReminders);
        // A name holds no time of day: the folder written for 18:30 above is read back as the
        // Berlin midnight that starts the day.
        EXPECT_EQ(EmailUtilities::dateForReviewByDateFolderPath(
                      QStringLiteral("Tarnwick/ReviewOn/12252015")),
                  at(2015, 12, 25));
        // A name written in the locale's own digits is not a reminder day.
        const QString localDigits =
            locale.toString(QDate(2015, 12, 25), QStringLiteral("MMddyyyy"));
        EXPECT_FALSE(EmailUtilities::dateForReviewByDateFolderPath(
                         QStringLiteral("Tarnwick/ReviewOn/") + localDigits)
                         .has_value())
            << localDigits.toStdString();
    }
}

// Only the part after the last "/" is read, and it must be eight ASCII digits that form a real
// date. The parent does not matter, so "Trips/12252015" counts too. For 02292016 the parts are
// month 02, day 29 and year 2016, a leap year; the same day in 2015 is refused.
TEST_F(CategoriesTest, ReviewDayNamesAreParsedStrictly)
{
    struct Case {
        const char16_t *path;
        std::optional<QDate> day;
    };
    // "+1225201" and " 1225201" are eight characters long on purpose: QString's number conversion
    // takes a leading sign or blank, so a length check followed by a conversion would let them
    // through. The foreign digits test the same for checks that ask only whether a character is a
    // digit.
    const Case cases[] = {
        {u"Tarnwick/ReviewOn/12252015", QDate(2015, 12, 25)},
        {u"Trips/12252015", QDate(2015, 12, 25)},
        {u"Tarnwick/ReviewOn/02292016", QDate(2016, 2, 29)},
        {u"Tarnwick/ReviewOn/01010001", QDate(1, 1, 1)},
        {u"Tarnwick/ReviewOn/02292015", std::nullopt}, // not a leap year
        {u"Tarnwick/ReviewOn/02302016", std::nullopt},
        {u"Tarnwick/ReviewOn/13012015", std::nullopt},
        {u"Tarnwick/ReviewOn/00012015", std::nullopt},
        {u"Tarnwick/ReviewOn/12002015", std::nullopt},
        {u"Tarnwick/ReviewOn/12250000", std::nullopt}, // there is no year 0
        {u"Tarnwick/ReviewOn/1225201", std::nullopt},
        {u"Tarnwick/ReviewOn/122520150", std::nullopt},
        {u"Tarnwick/ReviewOn/12-25-15", std::nullopt},
        {u"Tarnwick/ReviewOn/+1225201", std::nullopt},
        {u"Tarnwick/ReviewOn/ 1225201", std::nullopt},
        {u"Tarnwick/ReviewOn/1225\uFF12015", std::nullopt}, // fullwidth 2
        {u"Tarnwick/ReviewOn/\u0661\u0662\u0662\u0665\u0662\u0660\u0661\u0665", std::nullopt},
        {u"Tarnwick/ReviewOn/PastDue", std::nullopt},
        {u"Tarnwick/ReviewOn/", std::nullopt},
        {u"12252015", std::nullopt},                   // no "/"
        {u"Tarnwick.ReviewOn.12252015", std::nullopt}, // only "/" separates here
        {u"", std::nullopt},
    };
    for (const auto &c : cases) {
        const QString path = QString::fromUtf16(c.path);
        const auto start = EmailUtilities::dateForReviewByDateFolderPath(path);
        // A refused name must give no value. The loop moves on here because the fatal assertion
        // below would end the test at the first such case.
        if (!c.day) {
            EXPECT_FALSE(start.has_value()) << path.toStdString();
            continue;
        }
        ASSERT_TRUE(start.has_value()) << path.toStdString();
        // startOfDay gives the first moment of the day that exists in the zone, so the expectation
        // also holds for old dates such as 1 January of the year 1.
        EXPECT_EQ(*start, c.day->startOfDay(berlin)) << path.toStdString();
    }
}

// The moment is moved to the user's zone before its day is written: 23:30 UTC on the 24th is 00:30
// on the 25th in Berlin, hence 12252015. Month and day keep their leading zeros, as 01022015
// shows, because the reader insists on eight digits.
TEST_F(CategoriesTest, ReviewDayPathOfADate)
{
    EXPECT_EQ(EmailUtilities::folderPathForReviewOnDate(at(2015, 12, 25, 18, 30)),
              QStringLiteral("Tarnwick/ReviewOn/12252015"));
    EXPECT_EQ(EmailUtilities::folderPathForReviewOnDate(at(2015, 1, 2)),
              QStringLiteral("Tarnwick/ReviewOn/01022015"));
    EXPECT_EQ(EmailUtilities::folderPathForReviewOnDate(
                  QDateTime(QDate(2015, 12, 24), QTime(23, 30), Qt::UTC)),
              QStringLiteral("Tarnwick/ReviewOn/12252015"));
    EXPECT_FALSE(EmailUtilities::folderPathForReviewOnDate(QDateTime()).has_value());
    // Five-digit years would write a name that no machine can read back.
    EXPECT_FALSE(EmailUtilities::folderPathForReviewOnDate(at(10000, 1, 1)).has_value());
}

// The result is the start of the same day in the user's zone, and a value that is already midnight
// comes back unchanged, so calling it twice does no harm.
TEST_F(CategoriesTest, MidnightOnDate)
{
    EXPECT_EQ(EmailUtilities::midnightOnDate(at(2015, 12, 25, 18, 30)), at(2015, 12, 25));
    EXPECT_EQ(EmailUtilities::midnightOnDate(at(2015, 12, 25)), at(2015, 12, 25));
    // A calendar system changes how a day is numbered, not when it begins, so the Jalali setting
    // must leave the result alone.
    Calendar::setCalendar(QCalendar(QCalendar::System::Jalali));
    EXPECT_EQ(EmailUtilities::midnightOnDate(at(2015, 12, 25, 18, 30)), at(2015, 12, 25));
    // An invalid value is a caller's mistake: no day, no exception.
    EXPECT_FALSE(EmailUtilities::midnightOnDate(QDateTime()).has_value());
    // 30 February makes the whole value invalid although its time part is valid; this differs from
    // the default-constructed value, which has neither.
    EXPECT_FALSE(
        EmailUtilities::midnightOnDate(QDateTime(QDate(2015, 2, 30), QTime(1, 0))).has_value());
}

// Fixed folders match the whole path without regard to case, against the account's field or, when
// that is empty, the generic default. A path ending in a valid day counts as upcoming. Where
// nothing matches, the answer is CategoryNone.
TEST_F(CategoriesTest, CategoryOfAFolderPath)
{
    AccountValues account = plainAccount();
    // The review and pastDue values equal the generic defaults, so only complete really departs
    // from them: it makes "Archive" the folder of CategoryArchive and takes that role away from
    // "Tarnwick/Completed".
    account.review = QStringLiteral("Tarnwick/SetAside");
    account.pastDue = QStringLiteral("Tarnwick/ReviewOn/PastDue");
    account.complete = QStringLiteral("Archive");
    struct Case {
        const char16_t *path;
        int category;
    };
    const Case cases[] = {
        {u"INBOX", CategoryInbox},
        {u"inbox", CategoryInbox},
        {u"tarnwick/setaside", CategorySetAside},
        {u"Archive", CategoryArchive},
        {u"Tarnwick/Sent", CategorySent}, // default of an empty field
        {u"Tarnwick/Deleted", CategoryDeleted},
        {u"Tarnwick/ReviewOn/PastDue", CategoryPastDue},
        {u"Tarnwick/ReviewOn/12252015", CategoryUpcomingReminders}, // today's folder too
        {u"Tarnwick/ReviewOn/01012016", CategoryUpcomingReminders},
        {u"Trips/12252015", CategoryUpcomingReminders},
        {u"Tarnwick/Completed", CategoryNone}, // the account has its own Archive
        {u"Tarnwick/SetAside/", CategoryNone}, // no trimming
        {u" INBOX", CategoryNone},
        {u"Work", CategoryNone},
        {u"", CategoryNone},
    };
    for (const auto &c : cases) {
        const QString path = QString::fromUtf16(c.path);
        EXPECT_EQ(EmailUtilities::categoryForFolderPath(path, account), c.category)
            << path.toStdString();
    }
}

TEST_F(CategoriesTest, CategoryOfAFolderPathEdgeCases)
{
    AccountValues shared = plainAccount();
    shared.sent = shared.inbox;
    // When Inbox and Sent name the same folder, Sent wins. Changing the order in which categories
    // are tried could turn this answer around.
    EXPECT_EQ(EmailUtilities::categoryForFolderPath(QStringLiteral("INBOX"), shared), CategorySent);

    // Past Due's folder only counts when it is the account's; its name is no day.
    AccountValues other = plainAccount();
    other.pastDue = QStringLiteral("Reminders/Late");
    EXPECT_EQ(
        EmailUtilities::categoryForFolderPath(QStringLiteral("Tarnwick/ReviewOn/PastDue"), other),
        CategoryNone);

    // A namespaced local path is made generic before its day is read.
    const AccountValues namespaced = namespacedAccount();
    EXPECT_EQ(
        EmailUtilities::categoryForFolderPath(QStringLiteral("INBOX.Trips.12252015"), namespaced),
        CategoryUpcomingReminders);
    // Going from category to path and back is not an identity: today's reminders come back as
    // upcoming ones.
    EXPECT_EQ(EmailUtilities::categoryForFolderPath(
                  *EmailUtilities::folderPathForCategory(CategoryTodaysReminders, namespaced),
                  namespaced),
              CategoryUpcomingReminders);
    // An empty Inbox field never matches.
    AccountValues noInbox = plainAccount();
    noInbox.inbox.clear();
    EXPECT_EQ(EmailUtilities::categoryForFolderPath(QStringLiteral("INBOX"), noInbox),
              CategoryNone);
}

} // namespace
} // namespace tarnwick
