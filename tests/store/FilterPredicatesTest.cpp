/*
 * Checks the thread filters built by DataStoreService in two ways: a fetch that runs the predicate
 * as SQL, and evaluate() on threads already read. Both answers must equal a literal set of thread
 * ids. The fixtures create the threads in SetUp and the tests only ask questions, so a new thread
 * can change the expected sets of several tests. FilterPredicatesTest holds the clock at one noon
 * and also asks before anything is saved; ReminderDaysTest saves first, then moves the clock
 * through days around the Berlin clock changes.
 */
#include "store/FilterPredicates.h"

#include "RecordStoreFixture.h"
#include "rules/CategoryType.h"
#include "store/DataStoreService.h"
#include "store/FolderRecords.h"

#include <QSet>
#include <QTimeZone>

#include <set>
#include <string>

namespace tarnwick::test {
namespace {

using platform::Predicate;

// One small store with a thread for every case, asked each question twice: by the store's
// SQL (a fetch) and in memory (evaluate() on every thread); both must give the expected set.
class FilterPredicatesTest : public RecordStoreTest {
protected:
    // Thread ids name the case they stand for and are what the expected sets list. Near misses
    // such as workOld and myWork sit beside the folder that should match, and a mark of 1 or 2
    // puts a message out of reach of the category and reminder filters.
    void SetUp() override
    {
        RecordStoreTest::SetUp();
        Account *a = makeAccount("a@example.test", "INBOX.", ".");
        Account *b = makeAccount("b@example.test", "", "/");
        Contact *anna = makeContact("anna@example.test", "Anna");
        Contact *carl = makeContact("carl@example.test");

        Folder *inboxA = makeFolder(a, "INBOX", CategoryInbox);
        Folder *inboxB = makeFolder(b, "INBOX", CategoryInbox);
        Folder *work = makeFolder(a, "INBOX.Lists.Work");
        Folder *workOld = makeFolder(a, "INBOX.Lists.Work.Old");
        Folder *pastDue = makeFolder(a, "INBOX.Tarnwick.ReviewOn.PastDue", CategoryPastDue);
        // The remind date is set by hand to local midnight, so these cases do not depend on a day
        // being read from the folder name.
        const auto dayFolder = [&](const QString &name, QDate day) {
            Folder *folder = makeFolder(a, "INBOX.Tarnwick.ReviewOn." + name);
            folder->setRemindDate(QDateTime(day, QTime(0, 0), Qt::LocalTime));
            return folder;
        };
        Folder *today = dayFolder("06102026", QDate(2026, 6, 10));
        Folder *tomorrow = dayFolder("06112026", QDate(2026, 6, 11));
        Folder *yesterday = dayFolder("06092026", QDate(2026, 6, 9));

        Message *m = one("inbox0", inboxA);
        m->setSubject("Quarterly report");
        m->setFromAddress("anna@example.test");
        m->setFromContact(anna);
        one("inbox1", inboxA, 1);
        one("inbox2", inboxA, 2);
        m = one("inboxB", inboxB);
        m->setFromName("Élodie Martin");
        m->setFromAddress("elodie@example.test");
        m->setAllTo("Ben <ben@example.test>,");
        one("work", work);
        one("workOld", workOld);
        one("myWork", makeFolder(a, "INBOX.MyLists.Work"));
        one("pastDueHidden", pastDue, 1);
        one("today", today);
        one("tomorrow", tomorrow);
        one("tomorrowHidden", tomorrow, 1);
        one("yesterday", yesterday);
        // Each name with wildcards has a neighbour it would also match as a pattern: a%_b would
        // take in aXYb under SQL LIKE, a*b would take in aZZb and a?b would take in aQb.
        for (const char *name : {"a%_b", "aXYb", "a*b", "aZZb", "a?b", "aQb"})
            one(QStringLiteral("in ") + name, makeFolder(b, name));
        // Three calls with the same id put three messages into one thread. The first is marked and
        // has an empty body, so the thread has to be found through the other two.
        giveBody(one("body", inboxB, 1), "", "");
        giveBody(one("body", inboxB), "the secret plan", "");
        // Long enough to be stored compressed, the word far from its start.
        giveBody(one("body", inboxB),
                 QStringLiteral("minutes of the meeting, ").repeated(400) +
                     QStringLiteral("held in Zürich"),
                 "");
        one("mid", inboxB)->setMessageId("abc%def@x");

        // Built without one() because its two messages need different folders and ids. Carl wrote
        // the one in the inbox and Anna the one in Work, which shows whether place and sender must
        // hold for the same message.
        Thread *mixed = makeThread("mixed");
        Message *fromCarl = makeMessage(inboxA, mixed, "mixed-1");
        fromCarl->setFromContact(carl);
        Message *fromAnna = makeMessage(work, mixed, "mixed-2");
        fromAnna->setFromAddress("anna@example.test");
        fromAnna->setFromContact(anna);
    }

    // A thread named `id` with one message (more when called again with the same id).
    Message *one(const QString &id, Folder *folder, int mark = 0)
    {
        // The reference points at the hash entry, which is null for a new id, so the assignment
        // below also records the thread for later calls.
        Thread *&thread = m_threads[id];
        if (!thread)
            thread = makeThread(id);
        return makeMessage(folder, thread, id + "@x", 0, mark);
    }

    // Comparing sets of ids leaves the order of the fetched records out of the result.
    static QSet<QString> ids(const QList<platform::ManagedObject *> &records)
    {
        QSet<QString> result;
        for (platform::ManagedObject *record : records)
            result.insert(record->value("threadId").toString());
        return result;
    }

    void expectThreads(const Context &in, const Predicate &predicate, const QSet<QString> &expected)
    {
        // The same context serves both fetches, so the SQL answer and the evaluated one describe
        // the same state of the records.
        auto bySql = in->fetch(platform::FetchRequest("Thread", predicate));
        ASSERT_TRUE(bySql.ok()) << bySql.error().description.toStdString();
        auto all = in->fetch(platform::FetchRequest("Thread"));
        ASSERT_TRUE(all.ok());
        QList<platform::ManagedObject *> inMemory;
        for (platform::ManagedObject *thread : all.value()) {
            if (predicate.evaluate(*thread))
                inMemory.append(thread);
        }
        // Comparing the two answers with each other first tells a disagreement between SQL and
        // evaluation apart from a predicate that is wrong in both.
        EXPECT_EQ(ids(bySql.value()), ids(inMemory)) << predicate.toString().toStdString();
        EXPECT_EQ(ids(bySql.value()), expected) << predicate.toString().toStdString();
    }

    // Each question against the unsaved records and against the saved file.
    void expectEverywhere(const Predicate &predicate, const QSet<QString> &expected)
    {
        expectThreads(context, predicate, expected);
        // The save happens once per test, because the fixture is built anew for each one. The
        // first question therefore meets unsaved records in context, and later ones meet the same
        // records after the save.
        if (!m_saved) {
            save();
            m_saved = true;
        }
        expectThreads(freshContext(), predicate, expected);
    }

    // Noon on 10 June 2026 makes the 06102026 folder today, with 06112026 a day ahead and 06092026
    // a day behind.
    FixedClock clock{QDateTime(QDate(2026, 6, 10), QTime(12, 0), Qt::LocalTime)};
    QHash<QString, Thread *> m_threads;
    bool m_saved = false;
};

TEST_F(FilterPredicatesTest, CategoryCountsOnlyUnmarkedMessages)
{
    // inbox1 and inbox2 drop out because their only message is marked. The thread body stays in,
    // since one marked message does not hide its unmarked ones, and mixed needs only its one inbox
    // message.
    expectEverywhere(DataStoreService::predicateToFilterCategory(CategoryInbox, "", "", ""),
                     {"inbox0", "inboxB", "body", "mid", "mixed"});
    expectEverywhere(DataStoreService::convertedPredicateForThreadsWithAnyMessagesKeyPath(
                         "folder.category", "==", CategoryInbox),
                     {"inbox0", "inboxB", "body", "mid", "mixed"});
}

TEST_F(FilterPredicatesTest, AccountAndSenderNarrowThePlace)
{
    expectEverywhere(
        DataStoreService::predicateToFilterCategory(CategoryInbox, "", "", "a@example.test"),
        {"inbox0", "mixed"});
    // mixed is expected although Anna's message lies in Work and the inbox one is Carl's: the
    // category and the sender may be met by different messages of a thread.
    expectEverywhere(
        DataStoreService::predicateToFilterCategory(CategoryInbox, "", "anna@example.test", ""),
        {"inbox0", "mixed"});
    // As a pattern ?@example.test would fit both accounts; taken literally it names neither.
    expectEverywhere(
        DataStoreService::predicateToFilterCategory(CategoryInbox, "", "", "?@example.test"), {});
    // The second row asks for a path that only the other account has, and Receipts is a folder
    // nobody made. Both must give an empty set, not drop the folder condition.
    const struct {
        QString folder, sender, account;
        QSet<QString> expected;
    } folders[] = {
        {"Lists/Work", "", "a@example.test", {"work", "mixed"}},
        {"Lists/Work", "", "b@example.test", {}},
        {"Lists/Work", "anna@example.test", "a@example.test", {"mixed"}},
        {"a*b", "", "b@example.test", {"in a*b"}},
        {"Receipts", "", "a@example.test", {}},
    };
    for (const auto &f : folders)
        expectEverywhere(
            DataStoreService::predicateToFilterCategory(0, f.folder, f.sender, f.account),
            f.expected);
    expectEverywhere(DataStoreService::predicateToFilterCategory(CategorySetAside, "", "", ""), {});
}

TEST_F(FilterPredicatesTest, FolderPathIgnoresNamespaceButNotSubFolders)
{
    // No account is given, so the generic path has to match INBOX.Lists.Work despite its prefix
    // and dots. It must not match INBOX.Lists.Work.Old below it, nor INBOX.MyLists.Work, whose end
    // looks alike.
    expectEverywhere(DataStoreService::predicateToFilterCategory(0, "Lists/Work", "", ""),
                     {"work", "mixed"});
    expectEverywhere(DataStoreService::predicateToFilterCategory(0, "Lists/Work/Old", "", ""),
                     {"workOld"});
}

TEST_F(FilterPredicatesTest, FolderNamesWithWildcardsMatchOnlyThemselves)
{
    expectEverywhere(DataStoreService::predicateToFilterCategory(0, "a%_b", "", ""), {"in a%_b"});
    expectEverywhere(DataStoreService::predicateToFilterCategory(0, "a*b", "", ""), {"in a*b"});
    expectEverywhere(DataStoreService::predicateToFilterCategory(0, "a?b", "", ""), {"in a?b"});
}

TEST_F(FilterPredicatesTest, SearchIgnoresCaseAndDiacritics)
{
    // The third argument is filled with a word that no expected set accounts for, so a predicate
    // that began to use it would show up here.
    const auto search = [](const QString &all, const QString &subject, const QString &from,
                           const QString &with, const QString &to, const QString &body,
                           const QString &mid) {
        return DataStoreService::predicateToSearchAll(all, subject, "ignored", from, with, to, body,
                                                      mid);
    };
    expectEverywhere(search("", "", "", "elodie", "", "", ""), {"inboxB"});
    expectEverywhere(search("ÉLODIE", "", "", "", "", "", ""), {"inboxB"});
    expectEverywhere(search("", "quarterly", "", "", "", "", ""), {"inbox0"});
    expectEverywhere(search("", "", "ANNA", "", "", "", ""), {"inbox0", "mixed"});
    expectEverywhere(search("", "", "", "", "ben", "", ""), {"inboxB"});
    expectEverywhere(search("", "", "", "", "", "Secret", ""), {"body"});
    // The phrase starts after 24 * 400 = 9600 characters of filler, so a search that reads only
    // the beginning of a body misses it.
    expectEverywhere(search("", "", "", "", "", "held in ZURICH", ""), {"body"});
    expectEverywhere(search("", "", "", "", "", "", "abc%def"), {"mid"});
    // Filled fields widen the search: the subject finds inbox0 and the body text finds the other
    // thread, though neither thread meets both.
    expectEverywhere(search("", "quarterly", "", "", "", "secret", ""), {"inbox0", "body"});
    // With every field empty the search gives no threads, not all of them.
    expectEverywhere(search("", "", "", "", "", "", ""), {});
}

TEST_F(FilterPredicatesTest, RemindersOfTodayBeforeAndAfter)
{
    // tomorrowHidden shares its folder with tomorrow but is marked, so it is missing from the
    // upcoming set.
    expectEverywhere(DataStoreService::predicateForTodaysReminders(), {"today"});
    expectEverywhere(DataStoreService::predicateForUpcoming(), {"tomorrow"});
    expectEverywhere(DataStoreService::predicateForRemindersUpcoming(false, true), {"yesterday"});
}

TEST_F(FilterPredicatesTest, PastDueCountsMarkedMessages)
{
    // Here the mark does not exclude the message. The thread yesterday is absent although its day
    // has passed, because its folder is not the past due one.
    expectEverywhere(DataStoreService::predicateForPastDue(), {"pastDueHidden"});
}

TEST_F(FilterPredicatesTest, UnknownOperatorMatchesNothing)
{
    // The pattern .* would fit any subject, so an empty answer shows that the operator was
    // refused. The fetch itself must still succeed, as expectThreads asserts.
    expectEverywhere(DataStoreService::convertedPredicateForThreadsWithAnyMessagesKeyPath(
                         "subject", "MATCHES", ".*"),
                     {});
}

// Reminder days in a zone with clock changes: day folders made as the store makes them (which
// gives each its day), a clock set around midnights, including the days of 23 and 25 hours,
// and the answers of the file's SQL and of evaluation in memory, which must agree.
class ReminderDaysTest : public RecordStoreTest {
protected:
    void SetUp() override
    {
        RecordStoreTest::SetUp();
        // The zone has to be in place before the folders are made, because their remind dates are
        // worked out at creation.
        platform::Calendar::setTimeZone(QTimeZone("Europe/Berlin"));
        Account *account = makeAccount("c@example.test", "INBOX.", ".");
        const auto folder = [&](const QString &generic) {
            return FolderRecords::folderForPath(generic, account, true, 0, true, context);
        };
        for (const char *day : {"03282026", "03292026", "03302026", "10252026"}) {
            Folder *dayFolder = folder(QStringLiteral("Tarnwick/ReviewOn/") + day);
            ASSERT_TRUE(dayFolder && dayFolder->remindDate().isValid()) << day;
            // The month and day become the thread id, so 03282026 gives 0328.
            thread(QString::fromLatin1(day).left(4), dayFolder, 0);
        }
        // Waiting for its move: counts for past due only.
        thread("0329 hidden", folder("Tarnwick/ReviewOn/03292026"), 1);
        thread("past due", folder("Tarnwick/ReviewOn/PastDue"), 1);
        thread("no day", folder("INBOX"), 0);
        thread("no day either", folder("Tarnwick/ReviewOn/Someday"), 0);
        // answer() reads through a fresh context, so the records must be saved before any
        // question.
        save();
    }

    // Zone and clock are set through static calls and outlive the fixture; left in place they
    // would reach the tests that run next.
    void TearDown() override
    {
        platform::Calendar::setTimeZone(std::nullopt);
        platform::Calendar::setClock({});
        RecordStoreTest::TearDown();
    }

    void thread(const QString &id, Folder *folder, int mark)
    {
        ASSERT_NE(folder, nullptr) << id.toStdString();
        makeMessage(folder, makeThread(id), id + "@x", 0, mark);
    }

    // Readable in a failure.
    static std::set<std::string> sorted(const QSet<QString> &ids)
    {
        std::set<std::string> out;
        for (const QString &id : ids)
            out.insert(id.toStdString());
        return out;
    }

    // In memory, an empty predicate fetches the threads and evaluate() picks among them; otherwise
    // the fetch does the picking. EXPECT is used because ASSERT cannot return from a function that
    // has a result.
    QSet<QString> answer(const Predicate &predicate, bool inMemory)
    {
        const auto reader = freshContext();
        auto found =
            reader->fetch(platform::FetchRequest("Thread", inMemory ? Predicate() : predicate));
        EXPECT_TRUE(found.ok()) << found.error().description.toStdString();
        QSet<QString> ids;
        for (platform::ManagedObject *record : found.value()) {
            if (!inMemory || predicate.evaluate(*record))
                ids.insert(record->value("threadId").toString());
        }
        return ids;
    }
};

TEST_F(ReminderDaysTest, TodayUpcomingAndPastFollowTheClockAcrossMidnights)
{
    struct Case {
        QDate day;
        QTime time;
        QSet<QString> today, upcoming, past;
    };
    const QSet<QString> all{"0328", "0329", "0330", "1025"};
    // The half past eleven rows catch days counted as 24 hours. On 29 March 23:30 is 22.5 hours
    // after midnight, and midnight plus 24 hours would reach 01:00 on the 30th, keeping 0329 as
    // today in the next row. On 25 October 23:30 is 24.5 hours after midnight, so the day would
    // end at 23:00, too early.
    const Case cases[] = {
        {{2026, 3, 27}, {23, 59, 59}, {}, all, {}},
        {{2026, 3, 28}, {0, 0}, {"0328"}, {"0329", "0330", "1025"}, {}},
        {{2026, 3, 28}, {23, 59, 59}, {"0328"}, {"0329", "0330", "1025"}, {}},
        // A day of 23 hours: its last half hour is still the day.
        {{2026, 3, 29}, {0, 0}, {"0329"}, {"0330", "1025"}, {"0328"}},
        {{2026, 3, 29}, {23, 30}, {"0329"}, {"0330", "1025"}, {"0328"}},
        {{2026, 3, 30}, {0, 0}, {"0330"}, {"1025"}, {"0328", "0329"}},
        // A day of 25 hours.
        {{2026, 10, 25}, {23, 30}, {"1025"}, {}, {"0328", "0329", "0330"}},
        {{2026, 10, 26}, {0, 0}, {}, {}, all},
    };
    for (const Case &c : cases) {
        const QDateTime now(c.day, c.time, QTimeZone("Europe/Berlin"));
        platform::Calendar::setClock([now] { return now; });
        const std::string at = now.toString(Qt::ISODate).toStdString();
        // The predicates are built after the clock is set, once for each case. Past due gives the
        // same answer at each time, since it does not follow the day.
        const std::pair<Predicate, QSet<QString>> questions[] = {
            {DataStoreService::predicateForTodaysReminders(), c.today},
            {DataStoreService::predicateForUpcoming(), c.upcoming},
            {DataStoreService::predicateForRemindersUpcoming(false, true), c.past},
            {DataStoreService::predicateForPastDue(), {"past due"}},
        };
        for (const auto &[predicate, expected] : questions) {
            const std::string what = at + " " + predicate.toString().toStdString();
            EXPECT_EQ(sorted(answer(predicate, false)), sorted(expected)) << what;
            EXPECT_EQ(sorted(answer(predicate, true)), sorted(expected)) << what;
        }
    }
}

} // namespace
} // namespace tarnwick::test
