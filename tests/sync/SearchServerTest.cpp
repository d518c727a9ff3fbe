// The search field's text against the private Dovecot: the local predicate finds what is
// stored, the server search fetches the rest.
#include "maillib/net/ImapSession.h"
#include "store/Thread.h"
#include "tests/sync/CoordinatorTest.h"

#include <QRegularExpression>

namespace tarnwick {
namespace {

using test::waitUntil;

class SearchServerTest : public test::CoordinatorTest {
protected:
    // Threads of the main context that the search field's text selects, by subject.
    QStringList threadsMatching(const QString &query)
    {
        const auto fetched = main->fetch(platform::FetchRequest(
            Thread::entityName(), TarnwickService::searchPredicateForRawString(query)));
        QStringList subjects;
        if (!fetched.ok())
            return {"fetch failed"};
        for (platform::ManagedObject *record : fetched.value()) {
            if (auto *thread = dynamic_cast<Thread *>(record)) {
                for (Message *m : thread->messages())
                    subjects.append(m->subject());
            }
        }
        subjects.sort();
        return subjects;
    }
    // The session's log keeps its newest lines only: counts that are compared are taken from
    // one look at it, as other traffic may push an old line out between two.
    QString protocolLog()
    {
        const auto session =
            onQueued([&] { return accountService().sessionForAccount(*accounts[0].record); });
        return session ? session->protocolLog() : QString();
    }
    // The log has a line per write, and commands written together share one, each command's
    // line end shown as "..": the search commands are counted one by one.
    static int searchesIn(const QString &log, const QString &pattern)
    {
        const QRegularExpression search(QStringLiteral("^\\S+ UID SEARCH .*") + pattern);
        int count = 0;
        for (const QString &line : log.split(u'\n')) {
            if (!line.startsWith(QLatin1String("C: ")))
                continue;
            for (const QString &command : line.mid(3).split(QLatin1String("..")))
                count += search.match(command).hasMatch() ? 1 : 0;
        }
        return count;
    }
    int searchesSent(const QString &pattern) { return searchesIn(protocolLog(), pattern); }
};

TEST_P(SearchServerTest, SubjectPlanFindsTheStoredMatchesAndFetchesTheOthers)
{
    startCoordinator(1);
    if (!coordinator)
        return;
    const test::MailUser &user = accounts[0].user;
    const QString work = serverFolder({"Work"});
    ASSERT_TRUE(servers->createFolder(user, work));
    ASSERT_TRUE(servers->append(user, "INBOX", message("The plan")));
    ASSERT_TRUE(servers->append(user, "INBOX", message("Lunch")));
    ASSERT_TRUE(servers->append(user, work, message("Planning day")));
    ASSERT_TRUE(servers->append(user, work, message("Other things")));

    bool listed = false;
    coordinator->getFolders([&](Status) { listed = true; });
    ASSERT_TRUE(waitUntil([&] { return listed; }));
    coordinator->syncFolderAtPath("INBOX", accounts[0].record, false);
    ASSERT_TRUE(
        waitUntil([&] { return threadsMatching("lunch").size() == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(waitForQuiet());

    // Locally only what is stored; the server has the other.
    EXPECT_EQ(threadsMatching("subject:plan"), QStringList({"The plan"}));
    EXPECT_EQ(threadsMatching("Subject:PLAN"), QStringList({"The plan"}));
    EXPECT_EQ(storedCount(0, localPath("Work")), 0);

    coordinator->searchServerForRawString("Subject:plan");
    ASSERT_TRUE(waitUntil([&] { return threadsMatching("subject:plan").size() == 2; },
                          std::chrono::seconds(20)));
    EXPECT_EQ(threadsMatching("subject:plan"), QStringList({"Planning day", "The plan"}));
    EXPECT_EQ(storedCount(0, localPath("Work")), 1);
    ASSERT_TRUE(waitForQuiet());

    // "with:" is never searched on the server; any other qualifier is sent as text, whole.
    const int before = searchesSent(QString());
    coordinator->searchServerForRawString("with:plan");
    coordinator->searchServerForRawString("mid:abc");
    ASSERT_TRUE(
        waitUntil([&] { return searchesSent("TEXT \"mid:abc\"") >= 1; }, std::chrono::seconds(20)));
    EXPECT_GT(searchesSent(QString()), before);
    const QString log = protocolLog();
    EXPECT_EQ(searchesIn(log, "plan"), searchesIn(log, "SUBJECT plan$"));
    EXPECT_EQ(searchesIn(log, "with:"), 0);
    EXPECT_EQ(threadsMatching("other"), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Layouts, SearchServerTest, tarnwick::test::allLayouts(),
                         tarnwick::test::layoutName);

} // namespace
} // namespace tarnwick
