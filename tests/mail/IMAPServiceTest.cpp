// The IMAP service's IDLE wait against the private Dovecot in both namespace layouts, with a
// real store behind it, and its busy tables.
#include "mail/IMAPService.h"

#include "maillib/net/ImapSession.h"
#include "platform/Dispatch.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/StoreStack.h"
#include "tests/mail/ServiceStoreTest.h"
#include "tests/maillib/net/NetTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <map>
#include <thread>

using namespace tarnwick;
using tarnwick::test::code;
using tarnwick::test::commandsSent;
using tarnwick::test::idlesAccepted;
using tarnwick::test::MailServers;
using tarnwick::test::MailUser;
using tarnwick::test::NamespaceLayout;
using tarnwick::test::waitUntil;

namespace {

// Every call of one wake-up block.
struct WakeUps {
    // Holds one entry for each call, std::nullopt for a wake-up without an error, so its size is
    // the number of calls.
    std::vector<Status> errors;
    bool offMainThread = false;

    // The block keeps a pointer to this object, so a WakeUps must stay alive at the same address
    // for as long as the block can still be called.
    IMAPService::WakeUp block()
    {
        return [this](Status error) {
            // Once set, the flag stays set, so a single call on a wrong thread shows even when
            // later calls come on the main one.
            offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
            errors.push_back(std::move(error));
        };
    }
    int calls() const { return int(errors.size()); }
};

// The subject goes into the Message-ID as hex, which keeps spaces and non-ASCII characters out of
// that header: "new mail" becomes 6e6577206d61696c. Two messages with the same subject would share
// a Message-ID.
QByteArray message(const QString &subject)
{
    return "From: ann@example.test\r\nTo: user@example.test\r\nSubject: " + subject.toUtf8() +
           "\r\nMessage-ID: <" + subject.toUtf8().toHex() + "@example.test>\r\n\r\nBody.\r\n";
}

class IMAPServiceTest : public test::ServiceStoreTest {
protected:
    void SetUp() override
    {
        // The main context is the main thread's; the queued context sees its unsaved records.
        startStore(QStringLiteral("idler"), false);
        if (!account)
            return;
        session = newSession(std::chrono::seconds(10));
    }

    void TearDown() override { stopStore(); }

    // The local path of a folder below the personal namespace.
    QString localPath(const QString &name) const { return servers->folderName({name}); }

    // Puts a message record into the account's folder with this path, making the folder only when
    // none has it yet, so repeated calls fill one folder. The records stay unsaved in the main
    // context.
    void storeMessage(const QString &folderPath, quint32 uid, bool moving = false)
    {
        Folder *folder = nullptr;
        for (Folder *candidate : account->folders()) {
            if (candidate->path() == folderPath)
                folder = candidate;
        }
        if (!folder) {
            folder = insertRecord<Folder>(*main);
            folder->setPath(folderPath);
            folder->setAccount(account);
        }
        Message *stored = insertRecord<Message>(*main);
        stored->setUid(uid);
        stored->setFolder(folder);
        if (moving)
            stored->setMoved(QStringLiteral("YES"));
    }

    // Waits for a running total, not for one more IDLE: the count covers the whole life of the
    // session, so a test with several waits has to pass a higher number each time.
    bool idling(int accepted = 1)
    {
        return waitUntil([&] { return idlesAccepted(*session) >= accepted; });
    }
};

TEST_P(IMAPServiceTest, WakesWhenItsFolderChanges)
{
    struct Case {
        const char *name;
        QString folder;     // below the namespace; "INBOX" is the Inbox
        QString wireSuffix; // the folder's IMAP name after the namespace prefix
    };
    // On the wire a folder name is in modified UTF-7: "ä" is U+00E4, whose 16 bits encode as AOQ
    // between "&" and "-", which turns "Wäsche" into "W&AOQ-sche".
    const Case cases[] = {
        {"Inbox, by LMTP delivery", QStringLiteral("INBOX"), QStringLiteral("INBOX")},
        {"non-ASCII folder", QStringLiteral("Wäsche"), QStringLiteral("W&AOQ-sche")},
    };
    // Both cases share one session, so the expected number of accepted IDLEs carries over: 1 for
    // the Inbox, 2 for the other folder.
    int accepted = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = localPath(c.folder);
        const bool inbox = c.folder == QStringLiteral("INBOX");
        if (!inbox) {
            ASSERT_TRUE(servers->createFolder(user, path));
        }
        WakeUps wakeUps;
        service->beginIdling(session, *account, path, wakeUps.block());
        // The service was given the address as the account has it; asking in capitals checks that
        // the lookup ignores case.
        EXPECT_TRUE(service->isIdlingInAccount(user.address.toUpper()));
        // The server must have accepted the IDLE before anything is delivered. Otherwise the
        // message could arrive ahead of the wait, and the wake-up would not show that a running
        // IDLE noticed it.
        ASSERT_TRUE(idling(++accepted));
        const QString wireName = inbox ? c.wireSuffix : servers->prefix() + c.wireSuffix;
        // IMAP allows a mailbox name as a bare atom or as a quoted string, so either form passes.
        EXPECT_TRUE(session->protocolLog().contains(QStringLiteral("SELECT ") + wireName) ||
                    session->protocolLog().contains(QStringLiteral("SELECT \"%1\"").arg(wireName)));
        EXPECT_EQ(wakeUps.calls(), 0);

        if (inbox) {
            ASSERT_TRUE(servers->deliver(user, message(QStringLiteral("new mail"))));
        } else {
            ASSERT_TRUE(servers->append(user, path, message(QStringLiteral("filed"))));
        }
        // Dovecot reports the change at once (inotify); its fallback check comes after 30 s.
        ASSERT_TRUE(waitUntil([&] { return wakeUps.calls() > 0; }, std::chrono::seconds(10)));
        EXPECT_EQ(wakeUps.errors.front(), std::nullopt);
        EXPECT_FALSE(wakeUps.offMainThread);
        EXPECT_FALSE(service->isIdlingInAccount(user.address));
        // Exactly once: a later change has nobody waiting.
        ASSERT_TRUE(servers->deliver(user, message(QStringLiteral("later"))));
        // When the DONEs equal the accepted IDLEs, no wait is left open on the server. The number
        // of calls is compared only after that, so a second call made while the IDLE was being
        // ended would be counted.
        ASSERT_TRUE(waitUntil([&] { return commandsSent(*session, "DONE") == accepted; }));
        EXPECT_EQ(wakeUps.calls(), 1);
    }
}

TEST_P(IMAPServiceTest, ANewRequestReplacesTheRunningWait)
{
    const QString inbox = QStringLiteral("INBOX");
    // Each WakeUps is allocated on its own because its block points to it: growing a vector of
    // plain WakeUps would move them and leave the earlier blocks with dangling pointers.
    std::vector<std::unique_ptr<WakeUps>> requests;
    auto begin = [&] {
        requests.push_back(std::make_unique<WakeUps>());
        service->beginIdling(session, *account, inbox, requests.back()->block());
    };
    // A burst replaces waits that have not reached the server yet; later ones replace a
    // running IDLE each.
    for (int i = 0; i < 12; ++i)
        begin();
    ASSERT_TRUE(idling(1));
    for (int i = 0; i < 12; ++i) {
        // The burst may have led to any number of accepted IDLEs from one up, so each round
        // measures from the current count instead of a fixed one.
        const int before = idlesAccepted(*session);
        begin();
        ASSERT_TRUE(idling(before + 1));
    }
    // Every replaced IDLE must have been ended with DONE, leaving just the last one open. If the
    // burst sent a single IDLE, the twelve later requests make it 13 IDLEs against 12 DONEs.
    EXPECT_EQ(commandsSent(*session, "IDLE") - commandsSent(*session, "DONE"), 1);
    // Replacing a wait reuses the session's connection; opening another for each request would
    // show here.
    EXPECT_EQ(servers->connectionCount(user), 1);

    ASSERT_TRUE(servers->deliver(user, message(QStringLiteral("wake the last"))));
    ASSERT_TRUE(waitUntil([&] { return requests.back()->calls() > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(requests.back()->errors.front(), std::nullopt);
    // Covers all requests but the last: of the 24 made, numbers 0 to 22 were replaced and must
    // stay silent, even without an error to tell their callers so.
    for (std::size_t i = 0; i + 1 < requests.size(); ++i)
        EXPECT_EQ(requests[i]->calls(), 0) << "replaced request " << i << " was woken";
    EXPECT_EQ(requests.back()->calls(), 1);
}

// Running out of time counts as a normal wake-up without an error. The one accepted IDLE shows
// that the service did not start another, so the caller has to begin the next wait itself.
TEST_P(IMAPServiceTest, AnIdleAtItsLongestTimeWakesTheCaller)
{
    // Renewing the IDLE inside the service would leave a gap in which new mail goes unseen.
    session->setLongestIdle(std::chrono::milliseconds(200));
    WakeUps wakeUps;
    service->beginIdling(session, *account, QStringLiteral("INBOX"), wakeUps.block());
    ASSERT_TRUE(waitUntil([&] { return wakeUps.calls() > 0; }));
    EXPECT_EQ(wakeUps.errors.front(), std::nullopt);
    EXPECT_EQ(idlesAccepted(*session), 1);
    EXPECT_FALSE(service->isIdlingInAccount(user.address));
}

TEST_P(IMAPServiceTest, ErrorsReachTheWakeUpBlock)
{
    WakeUps missing;
    // The path is well formed but was never created on the server, so the failure comes back
    // through the block and not from the call itself.
    service->beginIdling(session, *account, localPath(QStringLiteral("Nowhere")), missing.block());
    ASSERT_TRUE(waitUntil([&] { return missing.calls() > 0; }));
    ASSERT_TRUE(missing.errors.front().has_value());
    EXPECT_EQ(missing.errors.front()->code, code(maillib::ErrorCode::NonExistentFolder));

    // Dropping the sessions (as on network loss) ends the wait with the connection's error.
    WakeUps dropped;
    service->beginIdling(session, *account, QStringLiteral("INBOX"), dropped.block());
    ASSERT_TRUE(idling());
    // The completion of the disconnect is ignored on purpose: what counts is that the waiting
    // block hears of the lost connection.
    session->disconnect({}, [](Status) {});
    ASSERT_TRUE(waitUntil([&] { return dropped.calls() > 0; }));
    ASSERT_TRUE(dropped.errors.front().has_value());
    EXPECT_EQ(dropped.errors.front()->code, code(maillib::ErrorCode::Connection));
    EXPECT_FALSE(dropped.offMainThread);
    // Checked at the end so that a late second call would be seen, such as the disconnect reaching
    // the block of the request that had already failed.
    EXPECT_EQ(missing.calls(), 1);
    EXPECT_EQ(dropped.calls(), 1);
}

TEST_P(IMAPServiceTest, TheHighestStoredUidIsTheLastKnownOne)
{
    const QString inbox = QStringLiteral("INBOX");
    ASSERT_TRUE(servers->deliver(user, message(QStringLiteral("one"))));
    ASSERT_TRUE(servers->deliver(user, message(QStringLiteral("two"))));
    const QList<quint32> uids = servers->uids(user, inbox);
    // The cases below index both UIDs while they are built, so the test has to stop here if there
    // are not exactly two.
    ASSERT_EQ(uids.size(), 2);

    struct Case {
        const char *name;
        std::vector<std::pair<quint32, bool>> stored; // UID, move running
        bool wakesAtOnce;
    };
    // The wait compares the highest stored UID with the server's. With UIDs 1 and 2, storing only
    // 1 means 2 is news and wakes at once. A message still being moved does not count, so 1 plus a
    // moving 2 gives 1 again. An empty store has nothing to compare with and goes into IDLE.
    const Case cases[] = {
        {"nothing stored", {}, false},
        {"the newest is missing", {{uids[0], false}}, true},
        {"everything stored", {{uids[0], false}, {uids[1], false}}, false},
        {"the newest is still being moved", {{uids[0], false}, {uids[1], true}}, true},
    };
    // Rises only in the cases that reach IDLE, giving 1, 1, 2, 2 over the four. A case that wakes
    // at once must leave the server's count where it was.
    int accepted = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a store without messages.
        for (Folder *folder : account->folders()) {
            for (Message *stale : folder->messages())
                main->deleteObject(stale);
        }
        for (const auto &[uid, moving] : c.stored)
            storeMessage(inbox, uid, moving);

        WakeUps wakeUps;
        service->beginIdling(session, *account, inbox, wakeUps.block());
        if (c.wakesAtOnce) {
            ASSERT_TRUE(waitUntil([&] { return wakeUps.calls() > 0; }));
            EXPECT_EQ(wakeUps.errors.front(), std::nullopt);
            EXPECT_EQ(idlesAccepted(*session), accepted) << "went into IDLE";
        } else {
            ASSERT_TRUE(idling(++accepted));
            EXPECT_EQ(wakeUps.calls(), 0);
        }
    }
}

// Everything is checked right after the call, without waiting: an empty path must not mark the
// account as idling, send a command or call the block.
TEST_P(IMAPServiceTest, AnEmptyFolderPathStartsNothing)
{
    WakeUps wakeUps;
    service->beginIdling(session, *account, QString(), wakeUps.block());
    EXPECT_FALSE(service->isIdlingInAccount(user.address));
    EXPECT_TRUE(session->protocolLog().isEmpty());
    EXPECT_EQ(wakeUps.calls(), 0);
}

// Runs each TEST_P above once per namespace layout; the table tests below are plain TEST_F and run
// once.
INSTANTIATE_TEST_SUITE_P(Layouts, IMAPServiceTest, tarnwick::test::allLayouts(),
                         tarnwick::test::layoutName);

// The busy tables need no server: sessions that never connect stand in.
class IMAPServiceTablesTest : public ::testing::Test {
protected:
    static IMAPService::Session newSession()
    {
        return std::make_shared<maillib::ImapSession>(maillib::ServerSettings{}, 1);
    }
    IMAPService service;
};

// The table holds one folder per session. Beginning another folder takes the session over, and
// ending a folder that no longer holds it must leave the newer entry alone.
TEST_F(IMAPServiceTablesTest, ASessionBelongsToOneFolderPassAtATime)
{
    const auto first = newSession();
    auto second = newSession();
    const QString a = QStringLiteral("INBOX");
    const QString b = QStringLiteral("Archive");

    EXPECT_TRUE(service.beginSyncingFolder(first, a));
    EXPECT_FALSE(service.beginSyncingFolder(first, a)) << "the same folder twice";
    EXPECT_TRUE(service.beginSyncingFolder(second, a)) << "sessions are apart";
    EXPECT_TRUE(service.beginSyncingFolder(first, b)) << "another folder takes the session";
    EXPECT_FALSE(service.isSyncingFolder(first, a));
    EXPECT_TRUE(service.isSyncingFolder(first, b));

    service.endSyncingFolder(first, a); // no longer a's: nothing happens
    EXPECT_EQ(service.syncingFolderForSession(first), b);
    service.endSyncingFolder(first, b);
    EXPECT_EQ(service.syncingFolderForSession(first), std::nullopt);
    EXPECT_TRUE(service.beginSyncingFolder(first, b));

    // A session made after another is gone never inherits its entry.
    second.reset();
    // The allocator may give this session the address the freed one had. An entry matched by that
    // address alone would then report INBOX for a session that has never synced.
    const auto third = newSession();
    EXPECT_EQ(service.syncingFolderForSession(third), std::nullopt);
    EXPECT_TRUE(service.beginSyncingFolder(third, a));
}

TEST_F(IMAPServiceTablesTest, OneFetchPerMessageContentsKey)
{
    // 4294967295 is the largest 32-bit UID, which would turn negative in a signed 32-bit number.
    EXPECT_EQ(IMAPService::contentsKey(QStringLiteral("ann@example.test"),
                                       QStringLiteral("INBOX.Wäsche"), 4294967295LL),
              QStringLiteral("Ac: ann@example.test; Fp: INBOX.Wäsche; Uid: 4294967295"));
    // A "%1" inside the path must survive. With chained QString::arg() calls the UID would replace
    // that marker, giving "509 off" and leaving the real UID place unfilled.
    EXPECT_EQ(IMAPService::contentsKey(QStringLiteral("a@x"), QStringLiteral("50%1 off"), 9),
              QStringLiteral("Ac: a@x; Fp: 50%1 off; Uid: 9"));

    const QString key = IMAPService::contentsKey(QStringLiteral("a@x"), QStringLiteral("F"), 7);
    // Eight threads ask for the same key at once and exactly one may win, so the check and the
    // entry have to be one step under a lock or the like.
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { winners += service.beginGettingContents(key) ? 1 : 0; });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(winners.load(), 1);
    // The same folder and UID under another account make another key, so this fetch may run beside
    // the first and two entries are listed.
    EXPECT_TRUE(service.beginGettingContents(
        IMAPService::contentsKey(QStringLiteral("b@x"), QStringLiteral("F"), 7)));
    EXPECT_EQ(service.currentlyGettingContentsForMessages().size(), 2);

    service.endGettingContents(key);
    EXPECT_TRUE(service.beginGettingContents(key)) << "a finished fetch may run again";
}

} // namespace
