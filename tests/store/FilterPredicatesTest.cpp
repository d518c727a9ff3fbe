#include "store/FilterPredicates.h"

#include "RecordStoreFixture.h"
#include "rules/CategoryType.h"
#include "store/DataStoreService.h"

#include <QSet>

namespace tarnwick::test {
namespace {

using platform::Predicate;

// One small store with a thread for every case, asked each question twice: by the store's
// SQL (a fetch) and in memory (evaluate() on every thread); both must give the expected set.
class FilterPredicatesTest : public RecordStoreTest {
protected:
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
        for (const char *name : {"a%_b", "aXYb", "a*b", "aZZb", "a?b", "aQb"})
            one(QStringLiteral("in ") + name, makeFolder(b, name));
        giveBody(one("body", inboxB, 1), "", "");
        giveBody(one("body", inboxB), "the secret plan", "");
        one("mid", inboxB)->setMessageId("abc%def@x");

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
        Thread *&thread = m_threads[id];
        if (!thread)
            thread = makeThread(id);
        return makeMessage(folder, thread, id + "@x", 0, mark);
    }

    static QSet<QString> ids(const QList<platform::ManagedObject *> &records)
    {
        QSet<QString> result;
        for (platform::ManagedObject *record : records)
            result.insert(record->value("threadId").toString());
        return result;
    }

    void expectThreads(const Context &in, const Predicate &predicate, const QSet<QString> &expected)
    {
        auto bySql = in->fetch(platform::FetchRequest("Thread", predicate));
        ASSERT_TRUE(bySql.ok()) << bySql.error().description.toStdString();
        auto all = in->fetch(platform::FetchRequest("Thread"));
        ASSERT_TRUE(all.ok());
        QList<platform::ManagedObject *> inMemory;
        for (platform::ManagedObject *thread : all.value()) {
            if (predicate.evaluate(*thread))
                inMemory.append(thread);
        }
        EXPECT_EQ(ids(bySql.value()), ids(inMemory)) << predicate.toString().toStdString();
        EXPECT_EQ(ids(bySql.value()), expected) << predicate.toString().toStdString();
    }

    // Each question against the unsaved records and against the saved file.
    void expectEverywhere(const Predicate &predicate, const QSet<QString> &expected)
    {
        expectThreads(context, predicate, expected);
        if (!m_saved) {
            save();
            m_saved = true;
        }
        expectThreads(freshContext(), predicate, expected);
    }

    FixedClock clock{QDateTime(QDate(2026, 6, 10), QTime(12, 0), Qt::LocalTime)};
    QHash<QString, Thread *> m_threads;
    bool m_saved = false;
};

TEST_F(FilterPredicatesTest, CategoryCountsOnlyUnmarkedMessages)
{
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
    expectEverywhere(
        DataStoreService::predicateToFilterCategory(CategoryInbox, "", "anna@example.test", ""),
        {"inbox0", "mixed"});
    expectEverywhere(
        DataStoreService::predicateToFilterCategory(CategoryInbox, "", "", "?@example.test"), {});
}

TEST_F(FilterPredicatesTest, FolderPathIgnoresNamespaceButNotSubFolders)
{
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
    expectEverywhere(search("", "", "", "", "", "", "abc%def"), {"mid"});
    expectEverywhere(search("", "quarterly", "", "", "", "secret", ""), {"inbox0", "body"});
    expectEverywhere(search("", "", "", "", "", "", ""), {});
}

TEST_F(FilterPredicatesTest, RemindersOfTodayBeforeAndAfter)
{
    expectEverywhere(DataStoreService::predicateForTodaysReminders(), {"today"});
    expectEverywhere(DataStoreService::predicateForUpcoming(), {"tomorrow"});
    expectEverywhere(DataStoreService::predicateForRemindersUpcoming(false, true), {"yesterday"});
}

TEST_F(FilterPredicatesTest, PastDueCountsMarkedMessages)
{
    expectEverywhere(DataStoreService::predicateForPastDue(), {"pastDueHidden"});
}

TEST_F(FilterPredicatesTest, UnknownOperatorMatchesNothing)
{
    expectEverywhere(DataStoreService::convertedPredicateForThreadsWithAnyMessagesKeyPath(
                         "subject", "MATCHES", ".*"),
                     {});
}

} // namespace
} // namespace tarnwick::test
