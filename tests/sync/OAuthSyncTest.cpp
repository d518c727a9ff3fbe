// A full sync with an OAuth account whose token must be refreshed first, next to a password
// account, against the local provider and private Dovecot checking tokens with it. The
// refresh and Dovecot's token checks are answered on the main thread, so any wait of the
// main thread on a sync's queue shows here as a stalled timer or a sync that never ends.
// Runs under scripts/test-session.
#include "mail/AccountService.h"
#include "maillib/net/ServerSettings.h"
#include "platform/OAuth2Client.h"
#include "platform/OAuth2SignIn.h"
#include "platform/objectstore/Predicate.h"
#include "rules/CategoryType.h"
#include "store/Message.h"
#include "tests/mail/OAuthServerTest.h"
#include "tests/sync/CoordinatorTest.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// Takes a TarnwickService through a full sync, an IDLE wait and a move with an XOAuth2 account
// whose stored access token has 100 seconds left. SetUp puts the store stack, the OAuth client and
// the coordinator on top of the base fixture's servers, and hands one keychain to both the client
// and the account service. A test saves its sign-in in that keychain, adds the account through the
// queued context, starts the work on the coordinator and polls with waitUntil. It then judges by
// stored or server-side messages, the idling state and the provider's count of refreshes.
class OAuthSyncTest : public test::OAuthServerTest {
protected:
    OAuthSyncTest()
        : OAuthServerTest(QStringLiteral("oscar"))
    {
    }

    void SetUp() override
    {
        OAuthServerTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here. Returning leaves coordinator null, which the tests and TearDown check before
        // they use it.
        if (!m_servers || HasFatalFailure())
            return;
        // Opened before the store stack and closed after it in TearDown, so it is in place for the
        // stack's whole life.
        m_home.emplace();
        stack = std::make_unique<StoreStack>();
        main = stack->managedObjectContext();
        client = std::make_unique<platform::OAuth2Client>(config(), keychain);
        coordinator = std::make_unique<TarnwickService>(test::FakeReachability::make(network));
        auto accounts = std::make_shared<AccountService>(keychain, &defaults);
        accounts->setSessionExtraCaFile(m_servers->caFile());
        accounts->setSessionTimeout(std::chrono::seconds(20));
        // The account service gets a plain pointer and does not own the client. The client must
        // therefore outlive the coordinator, which holds the service.
        accounts->setOAuthClient(client.get());
        coordinator->setAccountService(accounts);
        coordinator->setManagedObjectContext(main);
        store()->setPrivateWriterContext(stack->privateWriterContext());
        store()->setUserDefaults(&defaults);
        coordinator->setDelegate(delegate);
    }

    // Stops the work first, then destroys things in the reverse order of their use. It also runs
    // after a SetUp that returned early, when the pointers are still null.
    void TearDown() override
    {
        if (coordinator) {
            // Detached first, so that work finishing during the steps below no longer reports to
            // the test's delegate.
            coordinator->setDelegate({});
            // The empty block returns once the blocks queued ahead of it have run. The serial
            // queue goes before the queued context, as its blocks may hand work on to that
            // context.
            coordinator->serialQueue().sync([] {});
            store()->queuedManagedObjectContext()->performAndWait([] {});
            // Waits for the save to end while the stack still exists, and a failed save fails the
            // test.
            EXPECT_EQ(store()->saveMainAndWait(20s), std::nullopt);
            coordinator->accountService()->clearSessions();
            coordinator.reset();
        }
        // Only now is the account service gone that pointed at the client.
        client.reset();
        main.reset();
        stack.reset();
        m_home.reset();
        OAuthServerTest::TearDown();
    }

    DataStoreService *store() const { return coordinator->dataStoreService(); }
    DataStoreService::Context queued() const { return store()->queuedManagedObjectContext(); }

    // Inserts the account on the queued context and saves it. The returned record belongs to that
    // context, so use it inside a block performed there, as storedInInbox does.
    Account *addAccount(const test::MailUser &user, bool oauth)
    {
        Account *added = nullptr;
        queued()->performAndWait([&] {
            auto *record = insertRecord<Account>(*queued());
            record->setAddress(user.address);
            record->setAccountName(user.address);
            record->setServer(m_servers->host());
            record->setPort(m_servers->imapsPort());
            // The XOAuth2 account signs in under its address, the password account under the
            // server's user name.
            record->setUsername(oauth ? user.address : user.userName);
            record->setConnectionType(int(maillib::ConnectionType::Tls));
            record->setAuthType(oauth ? int(maillib::AuthType::XOAuth2)
                                      : int(maillib::AuthType::Plain));
            record->setNamespaceDelimiter(QString(m_servers->separator()));
            record->setInboxFolderPath(QStringLiteral("INBOX"));
            record->setSentFolderPath(QStringLiteral("Sent"));
            record->setDeletedFolderPath(QStringLiteral("Trash"));
            record->setCompleteFolderPath(QStringLiteral("Archive"));
            record->setReviewFolderPath(QStringLiteral("Tarnwick/SetAside"));
            record->setPastDueFolderPath(QStringLiteral("Tarnwick/ReviewOn/PastDue"));
            added = record;
        });
        store()->saveChangesToMoc(queued());
        // Only the password account needs this. An OAuth account's secrets are the OAuth2SignIn
        // that the test has saved under the same address.
        if (!oauth)
            EXPECT_EQ(coordinator->accountService()->setPassword(user.password, user.address),
                      std::nullopt);
        // Comes after the save, so that nothing the directory held from before this account stays
        // in it.
        coordinator->accountService()->directory().clear();
        return added;
    }

    // Gives 0 while the account has no INBOX record yet, so it can be polled from the moment a
    // sync starts. Each call makes the calling thread wait for the queued context.
    int storedInInbox(Account *account)
    {
        int count = 0;
        queued()->performAndWait([&] {
            Folder *inbox =
                DataStoreService::folderForPath(QStringLiteral("INBOX"), account, false, queued());
            count = inbox ? int(inbox->messages().size()) : 0;
        });
        return count;
    }

    test::MemoryKeychain keychain;
    // Handed out by address to the account service and the store, so it is declared ahead of the
    // coordinator and destroyed after it.
    platform::UserDefaults defaults{QString()};
    test::FakeReachability::Switch network;
    std::shared_ptr<test::RecordingDelegate> delegate = std::make_shared<test::RecordingDelegate>();
    std::unique_ptr<StoreStack> stack;
    std::shared_ptr<platform::ManagedObjectContext> main;
    std::unique_ptr<platform::OAuth2Client> client;
    std::unique_ptr<TarnwickService> coordinator;

private:
    // Declared last, it would be the first member destroyed. TearDown resets it by hand after the
    // stack for that reason.
    std::optional<test::ScopedDataHome> m_home;
};

// Both accounts sync at once while a 10 ms timer on the main thread measures how long the event
// loop was held up.
TEST_F(OAuthSyncTest, AnExpiringTokenIsRefreshedOnceWhileTheMainThreadRunsOn)
{
    if (!coordinator)
        return;
    const test::MailUser second = m_servers->addUser(QStringLiteral("olga"));
    ASSERT_FALSE(second.address.isEmpty());
    const test::MailUser *const users[] = {&m_user, &second};
    // Both users get the same Message-ID, so the wait below also needs the copy of each account to
    // be stored under its own INBOX.
    for (const test::MailUser *user : users)
        ASSERT_TRUE(m_servers->deliver(*user, "From: Sender <sender@example.test>\r\n"
                                              "To: someone@example.test\r\n"
                                              "Subject: Hello\r\n"
                                              "Message-ID: <hello@example.test>\r\n\r\n"
                                              "Body\r\n"));

    platform::OAuth2SignIn signIn;
    signIn.address = m_user.address;
    signIn.refreshToken = m_provider.refreshToken;
    signIn.accessToken = QStringLiteral("about-to-end");
    // Not yet expired, but too close to its end to be used: the single refresh expected below
    // depends on this.
    signIn.expiry = QDateTime::currentDateTimeUtc().addSecs(100);
    ASSERT_EQ(signIn.save(keychain), std::nullopt);
    Account *oauth = addAccount(m_user, true);
    Account *password = addAccount(second, false);

    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 worstLateness = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // A tick is due 10 ms after the last one. With the last at 50 and this one at 175, the
        // lateness is 175 - 50 - 10 = 115 ms, over the limit of 100. An early tick gives a
        // negative number, which max ignores.
        worstLateness = std::max(worstLateness, now - lastTick - 10);
        lastTick = now;
    });
    ticker.start();

    coordinator->syncAllAccounts();
    EXPECT_TRUE(
        waitUntil([&] { return storedInInbox(oauth) == 1 && storedInInbox(password) == 1; }, 30s));
    const QString inboxKey = EmailUtilities::keyForCategory(CategoryInbox, QString(), QString());
    // The messages can be stored before the sync has ended. Waiting for the count to fall to 0
    // brings the rest of it under the checks below, and asking only after the messages arrived
    // avoids taking a 0 from before the start.
    EXPECT_TRUE(waitUntil([&] { return coordinator->refreshingCountForKey(inboxKey) == 0; }, 10s));
    ticker.stop();

    // Kept in the test report even when the limit holds, so a slow rise can be seen.
    RecordProperty("worstTimerLatenessMs", int(worstLateness));
    // One refresh has to serve the whole sync; a second would mean that the new token was not
    // reused.
    EXPECT_EQ(m_provider.refreshes, 1);
    EXPECT_LE(worstLateness, 100) << "the main thread stood still for " << worstLateness << " ms";
    EXPECT_EQ(delegate->count(test::RecordingDelegate::Kind::Error), 0);
    EXPECT_EQ(m_provider.problems, QStringList());
}

// The IDLE wait of an OAuth account whose token must be refreshed first is armed once the
// refresh has answered, not skipped for want of a session.
TEST_F(OAuthSyncTest, IdleWaitsForTheTokenRefreshInsteadOfGoingWithout)
{
    if (!coordinator)
        return;
    platform::OAuth2SignIn signIn;
    signIn.address = m_user.address;
    signIn.refreshToken = m_provider.refreshToken;
    signIn.accessToken = QStringLiteral("about-to-end");
    signIn.expiry = QDateTime::currentDateTimeUtc().addSecs(100);
    ASSERT_EQ(signIn.save(keychain), std::nullopt);
    addAccount(m_user, true);

    // No sync has run before this, so the IDLE wait itself is what first needs a session and a
    // token.
    coordinator->beginIdling();
    ASSERT_TRUE(waitUntil(
        [&] { return coordinator->imapService()->isIdlingInAccount(m_user.address); }, 20s));
    EXPECT_EQ(m_provider.refreshes, 1);
    EXPECT_EQ(m_provider.problems, QStringList());
}

// A move of an OAuth account with no session at hand and a token that must be refreshed goes
// to the server once the refresh has answered, instead of showing the thread again.
TEST_F(OAuthSyncTest, AMoveWaitsForTheTokenRefreshInsteadOfStopping)
{
    if (!coordinator)
        return;
    ASSERT_TRUE(m_servers->deliver(m_user, "From: Sender <sender@example.test>\r\n"
                                           "To: someone@example.test\r\n"
                                           "Subject: File me\r\n"
                                           "Message-ID: <file-me@example.test>\r\n\r\n"
                                           "Body\r\n"));
    platform::OAuth2SignIn signIn;
    signIn.address = m_user.address;
    signIn.refreshToken = m_provider.refreshToken;
    signIn.accessToken = QStringLiteral("about-to-end");
    signIn.expiry = QDateTime::currentDateTimeUtc().addSecs(100);
    ASSERT_EQ(signIn.save(keychain), std::nullopt);
    Account *oauth = addAccount(m_user, true);
    // This first sync uses up the first refresh and brings the message into the store. The count
    // of 1 asserted below is the base for the 2 expected at the end.
    coordinator->syncAllAccounts();
    ASSERT_TRUE(waitUntil([&] { return storedInInbox(oauth) == 1; }, 30s));
    const QString inboxKey = EmailUtilities::keyForCategory(CategoryInbox, QString(), QString());
    // A sync still running could open a session or refresh the token after both are reset below,
    // and the move would then not have to wait.
    ASSERT_TRUE(waitUntil([&] { return coordinator->refreshingCountForKey(inboxKey) == 0; }, 10s));
    ASSERT_EQ(m_provider.refreshes, 1);

    // No session at hand, and the stored token ends too soon to be used.
    coordinator->accountService()->clearSessions();
    // Loaded again rather than reusing signIn, since the refresh may have stored new tokens. Only
    // the expiry is changed.
    Result<platform::OAuth2SignIn> stored = platform::OAuth2SignIn::load(keychain, m_user.address);
    ASSERT_TRUE(stored.ok());
    platform::OAuth2SignIn ending = stored.value();
    ending.expiry = QDateTime::currentDateTimeUtc().addSecs(100);
    ASSERT_EQ(ending.save(keychain), std::nullopt);

    QList<Message *> inbox;
    // The sync stores through the queued context, while the move is given records of the main one,
    // so the fetch is repeated until the message shows there.
    ASSERT_TRUE(waitUntil(
        [&] {
            main->performAndWait([&] {
                using platform::Predicate;
                const auto fetched = main->fetch(platform::FetchRequest(
                    Message::entityName(),
                    Predicate::compare(QStringLiteral("folder.path"), Predicate::Op::Equal,
                                       QStringLiteral("INBOX")) &&
                        Predicate::compare(QStringLiteral("folder.account.address"),
                                           Predicate::Op::Equal, m_user.address)));
                // Emptied on each poll, or records from earlier polls would add up. A failed fetch
                // leaves the list empty and is tried again.
                inbox.clear();
                if (fetched)
                    for (auto *record : fetched.value())
                        inbox.append(static_cast<Message *>(record));
            });
            return inbox.size() == 1;
        },
        10s));
    // An empty Status means success and is also the starting value of answer, so only the counter
    // tells that the callback has run.
    int answers = 0;
    Status answer;
    coordinator->moveMessages(inbox, CategoryArchive, [&](Status error) {
        ++answers;
        answer = error;
    });
    ASSERT_TRUE(waitUntil([&] { return answers > 0; }, 30s));
    // The streamed text is evaluated only when the comparison fails, that is when answer holds an
    // error, so the dereference is never reached on success.
    EXPECT_EQ(answer, std::nullopt) << answer->description.toStdString();
    // Asks the server and not the store: a move done only locally would leave Archive empty there.
    EXPECT_EQ(m_servers->uids(m_user, QStringLiteral("Archive")).size(), 1);
    EXPECT_TRUE(m_servers->uids(m_user, QStringLiteral("INBOX")).isEmpty());
    // One refresh for the first sync and one for the move.
    EXPECT_EQ(m_provider.refreshes, 2);
    EXPECT_EQ(m_provider.problems, QStringList());
}

} // namespace
} // namespace tarnwick
