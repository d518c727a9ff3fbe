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

#include <atomic>
#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

using Batch = BodyBatches::Batch;

TEST(BodyBatchesSplit, HighestFirstWithinMessageAndByteBounds)
{
    struct Case {
        const char *name;
        QList<quint32> uids;
        BodyBatches::Sizes sizes;
        int maxMessages;
        qint64 maxBytes;
        qint64 limit;
        std::vector<Batch> expected;
    };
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
        if (HasFailure() && session)
            ADD_FAILURE() << "protocol log:\n" << session->protocolLog().toStdString();
        service.reset();
        session.reset();
        server.reset();
        if (store) {
            store->queuedManagedObjectContext()->performAndWait([] {});
            store.reset();
        }
    }

    void start(const QString &script, std::chrono::seconds timeout)
    {
        server = std::make_unique<test::ScriptedServer>(QStringList{script});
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

    test::ScopedDataHome home;
    StoreStack stack;
    std::shared_ptr<platform::ManagedObjectContext> main;
    std::unique_ptr<DataStoreService> store;
    std::unique_ptr<IMAPService> service;
    Account *account = nullptr;
    std::unique_ptr<test::ScriptedServer> server;
    std::shared_ptr<maillib::ImapSession> session;
};

// A server that announces a 50 MB message and stops after a few bytes: the pass ends with one
// error after the read time-out, the next batch is not asked for and nothing is retried.
TEST_F(BodyPassScriptedTest, AStalledLiteralEndsThePassWithOneError)
{
    start(QStringLiteral(R"(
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
        S: * 400 EXISTS
        S: * OK [UIDVALIDITY 5] ok
        S: $tag OK [READ-WRITE] selected
        C: UID FETCH 151:400
        S: * 250 FETCH (UID 400 BODY[] {52428800}
        S: Subject: the first bytes of fifty megabytes
        X: hang
    )"),
          std::chrono::seconds(1));
    QList<quint32> uids;
    for (quint32 uid = 1; uid <= 400; ++uid)
        uids.append(uid);
    std::atomic<int> calls{0};
    std::atomic<int> errors{0};
    Status failure;
    service->getMessageContentsWithUids(uids, session, QStringLiteral("INBOX"), account,
                                        [&](Message *, Status error) {
                                            ++calls;
                                            if (error) {
                                                failure = error;
                                                ++errors;
                                            }
                                            return true;
                                        });
    ASSERT_TRUE(test::waitUntil(
        [&] { return errors > 0 && service->currentlyGettingContentsForMessages().isEmpty(); }));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, test::code(maillib::ErrorCode::Connection));
    EXPECT_TRUE(failure->description.contains(QLatin1String("timed out")))
        << failure->description.toStdString();
    // Every key is released only once the batch behind the stalled one came back cancelled.
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(test::commandsSent(*session, QStringLiteral("UID FETCH .*")), 1);
    EXPECT_EQ(server->connectionCount(), 1);
}

} // namespace
