// How body passes cut their work into batches, and a pass against a server whose literal
// stalls (scripted: a real server does not stop in the middle of a message).
#include "mail/BodyBatches.h"

#include "mail/IMAPService.h"
#include "maillib/net/ImapSession.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/StoreRecord.h"
#include "store/StoreStack.h"
#include "tests/maillib/net/NetTestSupport.h"
#include "tests/maillib/net/ScriptedServer.h"
#include "tests/support/ScopedDataHome.h"

#include <QElapsedTimer>

#include <atomic>
#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

using Batch = BodyBatches::Batch;

// Table of inputs and the exact batches expected, in order. UIDs are taken from the highest down,
// and a batch is closed when the next message would break the count or the byte bound.
TEST(BodyBatchesSplit, HighestFirstWithinMessageAndByteBounds)
{
    struct Case {
        const char *name;
        QList<quint32> uids;
        // Sizes may be missing for some or all UIDs. Such messages are still put into batches: in
        // "by count" none has a size, and the count of 3 alone splits them.
        BodyBatches::Sizes sizes;
        int maxMessages;
        qint64 maxBytes;
        // Zero means no limit. Otherwise a message above it gets its own batch with the second
        // member set to true; with a limit of 1000, UID 3 at 2000 bytes is singled out between 4
        // and the pair 2, 1.
        qint64 limit;
        std::vector<Batch> expected;
    };
    // In "by bytes", UID 4 takes 60 of 100; adding UID 3 with 50 would make 110, so a new batch
    // starts and holds 50 + 10 + 10 = 70.
    const Case cases[] = {
        {"nothing", {}, {}, 3, 100, 0, {}},
        {"by count, duplicates once",
         {1, 5, 2, 4, 3, 5, 6},
         {},
         3,
         100,
         0,
         {{{6, 5, 4}}, {{3, 2, 1}}}},
        {"by bytes",
         {1, 2, 3, 4},
         {{4, 60}, {3, 50}, {2, 10}, {1, 10}},
         10,
         100,
         0,
         {{{4}}, {{3, 2, 1}}}},
        {"a message above the byte bound still goes, alone",
         {1, 2},
         {{2, 500}},
         10,
         100,
         0,
         {{{2}}, {{1}}}},
        {"above the limit: a batch of its own, order kept",
         {1, 2, 3, 4},
         {{3, 2000}, {1, 10}},
         10,
         100,
         1000,
         {{{4}}, {{3}, true}, {{2, 1}}}},
        {"no limit", {1, 2}, {{2, 2000}}, 10, 100'000, 0, {{{2, 1}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BodyBatches::split(c.uids, c.sizes, c.maxMessages, c.maxBytes, c.limit),
                  c.expected);
    }
}

// Sets up a store, an IMAP service and one saved account; the case then calls start() with its
// scripts to get a server and a session pointing at it.
class BodyPassScriptedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        main = stack.managedObjectContext();
        ASSERT_TRUE(main);
        store = std::make_unique<DataStoreService>();
        store->setManagedObjectContext(main);
        store->setPrivateWriterContext(stack.privateWriterContext());
        service = std::make_unique<IMAPService>();
        service->setDataStoreService(store.get());
        account = insertRecord<Account>(*main);
        account->setAddress(QStringLiteral("ann@example.test"));
        account->setNamespaceDelimiter(QStringLiteral("/"));
        ASSERT_EQ(main->save(), std::nullopt);
    }

    void TearDown() override
    {
        // The log is read from the session, so this has to come before the resets.
        if (HasFailure() && session)
            ADD_FAILURE() << "protocol log:\n" << session->protocolLog().toStdString();
        // The service goes first because it was given a plain pointer to the store. The empty
        // block then waits for work already queued on the store's context before the store itself
        // is destroyed.
        service.reset();
        session.reset();
        server.reset();
        if (store) {
            store->queuedManagedObjectContext()->performAndWait([] {});
            store.reset();
        }
    }

    void start(const QStringList &scripts, std::chrono::seconds timeout)
    {
        // The server has to exist before the settings are filled in, since they take its port.
        server = std::make_unique<test::ScriptedServer>(scripts);
        maillib::ServerSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = server->port();
        settings.userName = QStringLiteral("ann");
        settings.password = QStringLiteral("s3cret-pw");
        settings.connectionType = maillib::ConnectionType::Clear;
        settings.authType = maillib::AuthType::ServerDefault;
        settings.timeout = timeout;
        session = std::make_shared<maillib::ImapSession>(settings, 1);
    }

    // Members are constructed in this order and destroyed in reverse, so the data home is in place
    // before the stack is built and outlasts it.
    test::ScopedDataHome home;
    StoreStack stack;
    std::shared_ptr<platform::ManagedObjectContext> main;
    std::unique_ptr<DataStoreService> store;
    std::unique_ptr<IMAPService> service;
    Account *account = nullptr;
    std::unique_ptr<test::ScriptedServer> server;
    std::shared_ptr<maillib::ImapSession> session;
};

// A server that announces a message and stops after a few bytes: that fetch ends after one
// read time-out (libetpan asked for the rest of the literal once more, which cost a second
// one), the pass reports that one error and goes on with the other batches on a new
// connection instead of leaving them for a later pass.
TEST_F(BodyPassScriptedTest, AStalledLiteralCostsOneTimeOutAndThePassGoesOn)
{
    // The part common to both connections: S lines are sent by the server, C lines are expected
    // from the client. Each connection has to log in and select INBOX again before it can fetch.
    const QString login = QStringLiteral(R"(
        S: * OK fake ready
        C: CAPABILITY
        S: * CAPABILITY IMAP4rev1 UIDPLUS
        S: $tag OK done
        C: LOGIN
        S: $tag OK logged in
        C: CAPABILITY
        S: * CAPABILITY IMAP4rev1 UIDPLUS
        S: $tag OK done
        C: SELECT INBOX
        S: * 3 EXISTS
        S: * OK [UIDVALIDITY 5] ok
        S: $tag OK [READ-WRITE] selected
    )");
    // Serves as the session's time-out and as the base of the bound below: 3000 * 3 / 2 gives 4500
    // ms, above one time-out and below the 6000 ms of two.
    const auto timeout = std::chrono::seconds(3);
    // The first connection is asked for UID 3, the highest, and stalls after one line of the
    // announced 5000000 bytes. The second serves UIDs 2 and 1 in full: {18} is the 16 characters
    // of "Subject: Hello 2" plus the line end.
    start({login + QStringLiteral(R"(
        C: UID FETCH 3
        S: * 3 FETCH (UID 3 BODY[] {5000000}
        S: Subject: the first bytes of five million
        X: hang
    )"),
           login + QStringLiteral(R"(
        C: UID FETCH 2
        S: * 2 FETCH (UID 2 BODY[] {18}
        S: Subject: Hello 2
        S: )
        S: $tag OK done
        C: UID FETCH 1
        S: * 1 FETCH (UID 1 BODY[] {18}
        S: Subject: Hello 1
        S: )
        S: $tag OK done
    )")},
          timeout);
    // Sizes that give each message a batch of its own.
    const BodyBatches::Sizes sizes = {{1, 2'000'000}, {2, 2'000'000}, {3, 2'000'000}};
    std::atomic<int> calls{0};
    std::atomic<int> errors{0};
    Status failure;
    QElapsedTimer clock;
    qint64 failedAfter = -1;
    clock.start();
    service->getMessageContentsWithUids(
        {1, 2, 3}, session, QStringLiteral("INBOX"), account,
        [&](Message *, Status error) {
            ++calls;
            if (error) {
                // The error and the elapsed time are stored before the counter goes up. The wait
                // below watches that atomic counter, so once it sees an error both values are
                // there to read.
                failure = error;
                failedAfter = clock.elapsed();
                ++errors;
            }
            return true;
        },
        sizes);
    ASSERT_TRUE(test::waitUntil([&] { return errors > 0; }, std::chrono::seconds(30)));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, test::code(maillib::ErrorCode::Connection));
    EXPECT_TRUE(failure->description.contains(QLatin1String("timed out")))
        << failure->description.toStdString();
    // One time-out and what a connection's answer costs, far from two time-outs.
    EXPECT_LT(failedAfter, std::chrono::milliseconds(timeout).count() * 3 / 2);
    // Waits for the third call and for the service to have nothing in progress, so the counts
    // below are read after the pass has ended.
    ASSERT_TRUE(test::waitUntil(
        [&] { return calls >= 3 && service->currentlyGettingContentsForMessages().isEmpty(); },
        std::chrono::seconds(30)));
    EXPECT_EQ(errors, 1);
    // One call for the failed fetch of UID 3 and one for each of the two messages that arrived.
    EXPECT_EQ(calls, 3);
    // The stalled connection and the one that replaced it; both remaining batches went over the
    // second.
    EXPECT_EQ(server->connectionCount(), 2);
    EXPECT_TRUE(server->failures().isEmpty()) << server->failures().join(u'\n').toStdString();
}

} // namespace
