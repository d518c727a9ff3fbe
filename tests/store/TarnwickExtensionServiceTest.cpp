// The Nexil tab queries over the store: one row per thread, move marks, the whole-second
// threshold, the bounded past-due list, today's reminder folder by its generic path, and the
// empty answers without a context.
#include "store/TarnwickExtensionService.h"

#include "RecordStoreFixture.h"
#include "rules/EmailUtilities.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// The fixture's clock is fixed at this moment, and the reminder tests derive the folder paths of
// today and tomorrow from it.
const QDateTime kNow(QDate(2026, 12, 14), QTime(15, 0), QTimeZone::utc());

// Goes through milliseconds and divides as a double, so fractions of a second survive; the
// threshold test depends on offsets such as 0.6 s.
double seconds(const QDateTime &moment)
{
    return double(Message::referenceDate().msecsTo(moment)) / 1000.0;
}

class TarnwickExtensionServiceTest : public RecordStoreTest {
protected:
    void SetUp() override
    {
        RecordStoreTest::SetUp();
        // The zone is set through a static call and would outlive the test, so TearDown clears it
        // again. With UTC, the day that holds kNow does not depend on the machine's zone.
        platform::Calendar::setTimeZone(QTimeZone::utc());
        account = makeAccount("me@example.test", QString(), "/");
        // The last argument is the category number that the queries ask for: 1, 2 and 11 here, 5
        // for the reminder folders made later.
        inbox = makeFolder(account, "INBOX", 1);
        setAside = makeFolder(account, "Tarnwick/SetAside", 2);
        pastDue = makeFolder(account, "Tarnwick/ReviewOn/PastDue", 11);
    }
    void TearDown() override { platform::Calendar::setTimeZone(std::nullopt); }

    // A thread whose messages lie in the folders given, the first its primary message.
    Thread *thread(const QString &id, const QList<std::pair<Folder *, double>> &messages,
                   int mark = 0)
    {
        Thread *t = makeThread(id);
        for (int i = 0; i < messages.size(); ++i) {
            // Every message of the thread gets the same mark. Message ids are the thread id and
            // the position, so "several" has several0, several1 and several2.
            Message *m = makeMessage(messages[i].first, t, id + QString::number(i),
                                     messages[i].second, mark);
            if (i == 0)
                t->setPrimaryMessage(m);
        }
        return t;
    }

    // Keeps the order of the answer, so comparing the result with a list checks the sorting too.
    QStringList ids(const TarnwickExtensionService::Threads &answer)
    {
        QStringList list;
        for (Thread *t : answer.threads)
            list << t->threadId();
        return list;
    }

    // The lambda reads the fixture's context when it is called, not when the service is built.
    TarnwickExtensionService service{[this] { return context; }};
    FixedClock clock{kNow};
    Account *account = nullptr;
    Folder *inbox = nullptr;
    Folder *setAside = nullptr;
    Folder *pastDue = nullptr;
};

TEST_F(TarnwickExtensionServiceTest, ThreadsSinceADateCountOnceAndSkipMoveMarks)
{
    // The 700 ms make the rounding visible. The threshold counts from 00:00:00.000, so
    // "sameSecond" at 00:00:00.100 is in although it is earlier than `since`, while "secondBefore"
    // at 23:59:59.700 is out.
    const QDateTime since(QDate(2026, 12, 14), QTime(0, 0, 0, 700), QTimeZone::utc());
    const double at = seconds(since);
    thread("several", {{inbox, at + 10}, {inbox, at + 20}, {inbox, at + 30}});
    thread("markedOne", {{inbox, at + 40}}, 1);
    thread("markedTwo", {{inbox, at + 40}}, 2);
    thread("sameSecond", {{inbox, at - 0.6}});
    thread("secondBefore", {{inbox, at - 1.0}});
    thread("elsewhere", {{setAside, at + 50}});
    // One message of the thread in the Inbox is enough, even when the others are elsewhere.
    thread("mixed", {{setAside, at + 60}, {inbox, at + 5}});
    save();

    // "mixed" comes first although its Inbox message, at +5, is older than those of "several": its
    // place follows its message at +60 in the other folder.
    const auto listed = service.threadsInCategorySince(1, since, true);
    EXPECT_EQ(ids(listed), (QStringList{"mixed", "several", "sameSecond"}));
    EXPECT_EQ(listed.count, 3);
    // With false the service only counts: the number is the same, but no threads are handed over.
    const auto counted = service.threadsInCategorySince(1, since, false);
    EXPECT_EQ(counted.count, 3);
    EXPECT_TRUE(counted.threads.isEmpty());
    EXPECT_EQ(ids(service.threadsInCategorySince(2, since, true)),
              (QStringList{"mixed", "elsewhere"}));
}

TEST_F(TarnwickExtensionServiceTest, PastDueListsAndCountsTwiceTheLimitNewestFirst)
{
    // Ids are padded to three digits and times rise with i, so t249 is the newest and t000 the
    // oldest.
    for (int i = 0; i < 250; ++i)
        thread(QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0')), {{pastDue, 1000.0 + i}});
    save();

    // A limit of 99 allows 2 × 99 = 198 threads, which run from t249 down to t052 (249 - 197).
    const auto listed = service.threadsInCategory(11, 99, true);
    ASSERT_EQ(listed.count, 198);
    ASSERT_EQ(listed.threads.size(), 198);
    EXPECT_EQ(listed.threads.first()->threadId(), "t249");
    EXPECT_EQ(listed.threads.last()->threadId(), "t052");
    EXPECT_EQ(service.threadsInCategory(11, 99, false).count, 198);
    // Here the bound is 400, above the 250 stored, so every thread is counted.
    EXPECT_EQ(service.threadsInCategory(11, 200, false).count, 250);
}

TEST_F(TarnwickExtensionServiceTest, TodaysRemindersByGenericPath)
{
    const QString today = EmailUtilities::folderPathForReviewOnDate(kNow).value();
    Folder *due = makeFolder(account, today, 5);
    Account *prefixed = makeAccount("other@example.test", "INBOX.", ".");
    // The same day in an account with another prefix and separator. Its path differs from the
    // generic one, so "dueOtherLayout" is not expected in the answer.
    Folder *prefixedDue = makeFolder(prefixed, "INBOX." + QString(today).replace('/', '.'), 5);
    // Shares category 5 with today's folder, so a query that went by category alone would also
    // return "later".
    Folder *tomorrow =
        makeFolder(account, EmailUtilities::folderPathForReviewOnDate(kNow.addDays(1)).value(), 5);
    thread("due1", {{due, 10}});
    thread("due2", {{due, 20}, {due, 30}});
    thread("dueMoving", {{due, 40}}, 1);
    thread("dueOtherLayout", {{prefixedDue, 50}});
    thread("later", {{tomorrow, 60}});
    save();

    const auto listed = service.todaysReminderThreads(true);
    QStringList names = ids(listed);
    // Sorted because this test checks which threads are found, not their order.
    names.sort();
    EXPECT_EQ(names, (QStringList{"due1", "due2"}));
    const auto counted = service.todaysReminderThreads(false);
    EXPECT_EQ(counted.count, listed.threads.size());
    EXPECT_TRUE(counted.threads.isEmpty());
}

TEST_F(TarnwickExtensionServiceTest, WithoutAContextEveryQueryIsEmpty)
{
    // A matching thread is stored first, so the empty answers come from the null context and not
    // from an empty store.
    thread("t", {{inbox, seconds(kNow)}});
    save();
    TarnwickExtensionService none([] { return TarnwickExtensionService::Context(); });
    EXPECT_EQ(none.threadsInCategory(1, 10, true).count, 0);
    EXPECT_EQ(none.threadsInCategorySince(1, kNow.addDays(-1), false).count, 0);
    EXPECT_TRUE(none.todaysReminderThreads(true).threads.isEmpty());
}

// Unsaved changes of another context are not seen: the queries read the file.
TEST_F(TarnwickExtensionServiceTest, ReadsOnlyWhatTheFileHolds)
{
    thread("saved", {{inbox, seconds(kNow)}});
    save();
    // A second context on the same coordinator: it shares the file with the fixture's context, but
    // not the records still pending there.
    auto statistics =
        platform::ManagedObjectContext::create(platform::ConcurrencyType::MainQueue, coordinator);
    TarnwickExtensionService fileOnly([statistics] { return statistics; });
    thread("unsaved", {{inbox, seconds(kNow)}});
    EXPECT_EQ(ids(fileOnly.threadsInCategorySince(1, kNow.addDays(-1), true)),
              QStringList{"saved"});
}

} // namespace
