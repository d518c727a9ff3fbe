// Server moves, \Seen and emptying folders against the private Dovecot in both namespace
// layouts, over a real store; the server's state is read through doveadm, not our session.
#include "mail/IMAPService.h"
#include "maillib/mime/MessageHeader.h"
#include "maillib/net/ImapSession.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/StoreStack.h"
#include "tests/mail/ScriptedStoreTest.h"
#include "tests/mail/ServiceStoreTest.h"
#include "tests/maillib/net/NetTestSupport.h"
#include "tests/maillib/net/ScriptedServer.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

using namespace tarnwick;
using tarnwick::test::MailUser;
using tarnwick::test::NamespaceLayout;
using tarnwick::test::waitUntil;

namespace {

// An upper bound rather than a delay: a wait ends as soon as its condition holds.
constexpr auto kLongWait = std::chrono::seconds(60);
const QString kInbox = QStringLiteral("INBOX");

QByteArray mail(const QString &subject)
{
    return "From: Ann <ann@example.test>\r\nTo: user@example.test\r\nSubject: " + subject.toUtf8() +
           "\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + subject.toUtf8().toHex() +
           "@example.test>\r\n\r\nBody of " + subject.toUtf8() + ".\r\n";
}

// Each test puts mail on the server, acts through the service, and then compares two views: the
// server's own state through servers, and the records read through the moves context. Folder names
// come in two forms, the server's, which depends on the layout, and the local one used by the
// store; localOf turns the first into the second.
class ServerMovesTest : public test::ServiceStoreTest {
protected:
    void SetUp() override
    {
        startStore(QStringLiteral("mover"));
        // A fatal assertion in a called function ends only that function, so the account is
        // checked before anything is built on it.
        if (!account)
            return;
        moves = store->moveMessagesContext();
        ASSERT_TRUE(moves);
        session = newSession();
    }

    void TearDown() override { stopStore(); }

    // Stores messages in the folder (server name) and fetches their headers into the store.
    QList<quint32> seed(const QString &folder, const QStringList &subjects,
                        const QStringList &flags = {})
    {
        // Filled in the order of the subjects, so uids[0] belongs to the first one. An append that
        // fails gives an empty list, which callers catch by checking the size.
        QList<quint32> uids;
        maillib::IndexSet set;
        for (const QString &subject : subjects) {
            const auto uid = servers->append(user, folder, mail(subject), flags);
            EXPECT_TRUE(uid);
            // EXPECT with a return stands in for ASSERT, which cannot be used in a function that
            // returns a value.
            if (!uid)
                return {};
            uids.append(*uid);
            set.add(*uid);
        }
        // The UIDs alone come from the appends; the records that records() finds later exist only
        // once this fetch has finished.
        test::Outcome<Status> fetched;
        service->getMessagesHeadersWithUIDs(set, session, localOf(folder), account, moves,
                                            fetched.callback());
        EXPECT_TRUE(fetched.wait(kLongWait));
        EXPECT_EQ(test::codeOf(*fetched.value), 0);
        return uids;
    }

    // The local form of a folder given by its server name.
    QString localOf(const QString &serverName) const
    {
        return EmailUtilities::decodedForLocalFolderPath(serverName, *account);
    }

    // Returns the records of one folder in ascending UID order. The pointers belong to the moves
    // context, which is also the one seed fetches into. A failed fetch gives an empty list, just
    // as an empty folder does.
    QList<Message *> records(const QString &localPath) const
    {
        QList<Message *> found;
        moves->performAndWait([&] {
            using platform::Predicate;
            // The address is part of the condition because a path such as INBOX does not identify
            // a folder across accounts.
            const auto fetched = moves->fetch(platform::FetchRequest(
                Message::entityName(),
                Predicate::compare(QStringLiteral("folder.path"), Predicate::Op::Equal,
                                   localPath) &&
                    Predicate::compare(QStringLiteral("folder.account.address"),
                                       Predicate::Op::Equal, user.address),
                {{QStringLiteral("uid"), true}}));
            if (!fetched)
                return;
            for (auto *record : fetched.value())
                found.append(static_cast<Message *>(record));
        });
        return found;
    }

    // Ascending order lets the result be compared directly with the list the server gives.
    QList<quint32> storedUids(const QString &localPath) const
    {
        QList<quint32> uids;
        for (const Message *message : records(localPath))
            uids.append(message->uid());
        std::sort(uids.begin(), uids.end());
        return uids;
    }

    // Runs the move and waits for its one completion.
    Status move(const QList<Message *> &messages, const QString &target, quint32 flags = 0)
    {
        // On a timeout the returned Status is empty, which reads like success, but the EXPECT has
        // already marked the test as failed by then.
        test::Outcome<Status> done;
        service->moveMessages(messages, target, flags, session, account, done.callback());
        EXPECT_TRUE(done.wait(kLongWait));
        return done.value ? *done.value : Status();
    }

    // Looks only at the current session, so commands sent on a session that a test has since
    // replaced are not counted.
    int commands(const QString &pattern) const { return test::commandsSent(*session, pattern); }

    DataStoreService::Context moves;
};

// A plain EXPUNGE removes every message marked \Deleted, so it would take the other client's
// message too. The test checks this from both ends: that message is the one left in the inbox, and
// no such command was sent.
TEST_P(ServerMovesTest, MovesThreeInboxMessagesAndSparesAnotherClientsDeletedMessage)
{
    const QList<quint32> moved =
        seed(kInbox, {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
    ASSERT_EQ(moved.size(), 3);
    // Another client's message, marked \Deleted but not expunged by it.
    const auto theirs = servers->append(user, kInbox, mail(QStringLiteral("Theirs")),
                                        {QStringLiteral("\\Deleted")});
    ASSERT_TRUE(theirs);
    const QString setAside =
        servers->folderName({QStringLiteral("Tarnwick"), QStringLiteral("SetAside")});
    // The target must be missing at first, so that finding it afterwards shows that the move
    // created it.
    ASSERT_FALSE(servers->folders(user).contains(setAside));

    ASSERT_EQ(move(records(kInbox), QStringLiteral("Tarnwick/SetAside")), std::nullopt);

    EXPECT_TRUE(servers->folders(user).contains(setAside));
    const QList<quint32> copies = servers->uids(user, setAside);
    // Without this count, a move that lost everything would still pass the comparison of stored
    // UIDs below, as two empty lists are equal.
    EXPECT_EQ(copies.size(), 3);
    EXPECT_EQ(servers->uids(user, kInbox), QList<quint32>{*theirs});
    EXPECT_EQ(commands(QStringLiteral("UID MOVE .*")), 1);
    EXPECT_EQ(commands(QStringLiteral("EXPUNGE")), 0) << "no whole-folder expunge";
    // The records now stand in the target with the copies' UIDs, settled.
    EXPECT_EQ(storedUids(localOf(setAside)), copies);
    for (const Message *message : records(localOf(setAside)))
        EXPECT_TRUE(message->moved().isEmpty());
    EXPECT_TRUE(storedUids(kInbox).isEmpty());
}

TEST_P(ServerMovesTest, MoveToACompleteFolderAddsSeenToTheCopies)
{
    // Seeded without flags, so a \Seen found on the copies has to come from the move.
    ASSERT_EQ(seed(kInbox, {QStringLiteral("Done 1"), QStringLiteral("Done 2")}).size(), 2);
    const QString complete =
        servers->folderName({QStringLiteral("Tarnwick"), QStringLiteral("Complete")});
    ASSERT_TRUE(servers->createFolder(user, complete));

    ASSERT_EQ(move(records(kInbox), localOf(complete), maillib::MessageFlagSeen), std::nullopt);

    const QList<quint32> copies = servers->uids(user, complete);
    // Also keeps the all_of below from succeeding on an empty list.
    ASSERT_EQ(copies.size(), 2);
    // The flags are stored without waiting for the answer.
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(copies.begin(), copies.end(), [&](quint32 uid) {
                return servers->flags(user, complete, uid).contains(QStringLiteral("\\Seen"));
            });
        },
        kLongWait));
    EXPECT_TRUE(servers->uids(user, kInbox).isEmpty());
}

// The folder is refused before any message is touched: one CREATE goes out and neither MOVE nor
// COPY follows. Server and store must therefore both show the original UIDs in the inbox.
TEST_P(ServerMovesTest, RefusedCreatePutsTheRecordsBack)
{
    const QList<quint32> uids = seed(kInbox, {QStringLiteral("Stay 1"), QStringLiteral("Stay 2")});
    ASSERT_EQ(uids.size(), 2);
    // A component longer than any file name the server's storage accepts.
    const QString target = QStringLiteral("Tarnwick/") + QString(300, QLatin1Char('x'));

    // The component of 300 characters is over the 255 bytes that common file systems allow for a
    // name.
    const Status failed = move(records(kInbox), target);

    ASSERT_TRUE(failed);
    EXPECT_NE(failed->code, 0);
    EXPECT_EQ(commands(QStringLiteral("CREATE .*")), 1);
    EXPECT_EQ(commands(QStringLiteral("UID (MOVE|COPY) .*")), 0);
    EXPECT_EQ(servers->uids(user, kInbox), uids);
    EXPECT_EQ(storedUids(kInbox), uids);
    // Being back in the inbox is not enough; a record that kept its moved mark would still count
    // as under way.
    for (const Message *message : records(kInbox))
        EXPECT_TRUE(message->moved().isEmpty());
    EXPECT_TRUE(storedUids(EmailUtilities::folderPath(target, *account)).isEmpty());
}

TEST_P(ServerMovesTest, CachedUidsOfAReplacedFolderMoveNothing)
{
    const QString work = servers->folderName({QStringLiteral("Work")});
    ASSERT_TRUE(servers->createFolder(user, work));
    ASSERT_EQ(seed(work, {QStringLiteral("Plan 1"), QStringLiteral("Plan 2")}).size(), 2);
    // Taken before the folder is replaced, so these records carry the UIDs of the old folder.
    const QList<Message *> cached = records(localOf(work));
    ASSERT_EQ(cached.size(), 2);
    // Another client replaces the folder while we are away: new UIDVALIDITY, the same UIDs
    // on other messages.
    session = newSession();
    ASSERT_TRUE(servers->deleteFolder(user, work));
    ASSERT_TRUE(servers->createFolder(user, work));
    // Two new messages stand in for the two old ones, so that each cached UID names an existing
    // message. A move that trusted the cached UIDs would then succeed, with the wrong mail.
    ASSERT_TRUE(servers->append(user, work, mail(QStringLiteral("Unrelated 1"))));
    ASSERT_TRUE(servers->append(user, work, mail(QStringLiteral("Unrelated 2"))));
    const QList<quint32> theirs = servers->uids(user, work);

    const Status failed = move(cached, QStringLiteral("Tarnwick/SetAside"));

    // Any error will do here; what counts is that the move does not report success.
    ASSERT_TRUE(failed);
    EXPECT_EQ(servers->uids(user, work), theirs);
    EXPECT_TRUE(servers
                    ->uids(user, servers->folderName(
                                     {QStringLiteral("Tarnwick"), QStringLiteral("SetAside")}))
                    .isEmpty());
    // The stale records go; the next sync fetches the folder again.
    EXPECT_TRUE(waitUntil([&] { return records(localOf(work)).isEmpty(); }, kLongWait));
}

TEST_P(ServerMovesTest, MarkingAsReadStoresSeen)
{
    // The second message is the control: it is never passed to the service and must stay unread.
    const QList<quint32> uids = seed(kInbox, {QStringLiteral("Read me"), QStringLiteral("Not me")});
    ASSERT_EQ(uids.size(), 2);
    test::Outcome<Status> done;
    service->markMessagesAsSeen(maillib::IndexSet{uids[0]}, kInbox, account, session,
                                done.callback());
    ASSERT_TRUE(done.wait(kLongWait));
    EXPECT_EQ(*done.value, std::nullopt);
    // Read once, without polling, so the completion may only arrive after the server has stored
    // the flag.
    EXPECT_TRUE(servers->flags(user, kInbox, uids[0]).contains(QStringLiteral("\\Seen")));
    EXPECT_FALSE(servers->flags(user, kInbox, uids[1]).contains(QStringLiteral("\\Seen")));
}

TEST_P(ServerMovesTest, MailArrivingDuringAMoveOfAllStaysInTheSource)
{
    // Put on the server alone, with no headers fetched, so the store has no records from which the
    // move could take its UIDs.
    QList<quint32> before;
    for (const QString &subject : {QStringLiteral("Old 1"), QStringLiteral("Old 2")}) {
        const auto uid = servers->append(user, kInbox, mail(subject));
        ASSERT_TRUE(uid);
        before.append(*uid);
    }
    const QString archive = servers->folderName({QStringLiteral("Archive")});

    test::Outcome<Status> done;
    service->moveAllMessagesInFolder(kInbox, localOf(archive), session, account, done.callback());
    // Delivered once the move has fixed its UID set; the delivery blocks this (the main)
    // thread, where the next step of the move would start.
    std::optional<quint32> late;
    // The search in the log is the signal that the set is being fixed. Delivering earlier could
    // let the late message into the set, and the test would then check nothing.
    ASSERT_TRUE(
        waitUntil([&] { return commands(QStringLiteral("UID SEARCH .*")) > 0; }, kLongWait));
    late = servers->append(user, kInbox, mail(QStringLiteral("Late")));
    ASSERT_TRUE(late);
    ASSERT_TRUE(done.wait(kLongWait));
    EXPECT_EQ(*done.value, std::nullopt);

    // Only the late message may remain, and the archive must hold the two old ones. A set with an
    // open end would have carried the late one along.
    EXPECT_EQ(servers->uids(user, kInbox), QList<quint32>{*late});
    EXPECT_EQ(servers->uids(user, archive).size(), before.size());
    // Every step names the UIDs found, never "1:*".
    EXPECT_EQ(commands(QStringLiteral(".*1:\\*.*")), 0);
}

TEST_P(ServerMovesTest, EmptyingAFolderRemovesEveryMessage)
{
    const QString deleted = servers->folderName({QStringLiteral("Deleted Messages")});
    ASSERT_TRUE(servers->createFolder(user, deleted));
    // Neither message is fetched into the store, so emptying must work from what the server holds.
    ASSERT_TRUE(servers->append(user, deleted, mail(QStringLiteral("Gone 1"))));
    ASSERT_TRUE(servers->append(user, deleted, mail(QStringLiteral("Gone 2"))));
    test::Outcome<Status> done;
    service->permanentlyDeleteAllMessagesInFolderPath(localOf(deleted), account, session,
                                                      done.callback());
    ASSERT_TRUE(done.wait(kLongWait));
    EXPECT_EQ(*done.value, std::nullopt);
    EXPECT_TRUE(servers->uids(user, deleted).isEmpty());
}

// Servers without MOVE, which Dovecot always offers: the fallbacks, command by command.
class ServerMovesFallbackTest : public test::ScriptedStoreTest {};

// Builds the conversation for moving the whole inbox to Archive: look up the target, select the
// source, search, copy, mark as \Deleted, then whatever finish adds. The capabilities fill all
// three CAPABILITY answers, so the server never changes its story midway.
QString scriptedMoveOfAll(const QString &capabilities, const QString &finish)
{
    // The search finds 1, 2 and 5, which the later commands write as 1:2,5. COPYUID pairs them in
    // order with 1:3, so 5 becomes 3 in Archive, and its 9 is the UIDVALIDITY from the STATUS
    // answer. A test below replaces the STORE step by its exact text, including the line break and
    // the eight spaces, so a new indentation here would leave that replacement without effect.
    return QStringLiteral(R"(
        S: * OK fake ready
        C: CAPABILITY
        S: * CAPABILITY IMAP4rev1 %1
        S: $tag OK done
        C: LOGIN
        S: $tag OK logged in
        C: CAPABILITY
        S: * CAPABILITY IMAP4rev1 %1
        S: $tag OK done
        C: STATUS Archive
        S: * STATUS Archive (MESSAGES 0 UIDNEXT 1 UIDVALIDITY 9)
        S: $tag OK done
        C: CAPABILITY
        S: * CAPABILITY IMAP4rev1 %1
        S: $tag OK done
        C: SELECT INBOX
        S: * 4 EXISTS
        S: * OK [UIDVALIDITY 5] ok
        S: * OK [UIDNEXT 9] ok
        S: $tag OK [READ-WRITE] selected
        C: UID SEARCH ALL
        S: * SEARCH 1 2 5
        S: $tag OK done
        C: NOOP
        S: $tag OK done
        C: UID COPY 1:2,5 Archive
        S: $tag OK [COPYUID 9 1:2,5 1:3] copied
        C: NOOP
        S: $tag OK done
        C: UID STORE 1:2,5 +FLAGS.SILENT (\Deleted)
        S: $tag OK done
        %2
    )")
        .arg(capabilities, finish);
}

TEST_F(ServerMovesFallbackTest, WithoutMoveOnlyTheCopiedUidsAreExpunged)
{
    // The advertised extensions, and the closing steps expected because of them.
    struct Case {
        const char *capabilities;
        const char *finish;
    };
    // Without UIDPLUS nothing narrower than EXPUNGE exists.
    const Case cases[] = {
        {"IDLE UIDPLUS",
         "C: NOOP\nS: $tag OK done\nC: UID EXPUNGE 1:2,5\nS: * 1 EXPUNGE\nS: $tag OK done"},
        {"IDLE", "C: NOOP\nS: $tag OK done\nC: EXPUNGE\nS: * 1 EXPUNGE\nS: $tag OK done"},
    };
    for (const Case &c : cases) {
        // Names the capabilities in a failure message, since both cases run through the same
        // lines.
        SCOPED_TRACE(c.capabilities);
        start(
            scriptedMoveOfAll(QString::fromLatin1(c.capabilities), QString::fromLatin1(c.finish)));
        test::Outcome<Status> done;
        service->moveAllMessagesInFolder(kInbox, QStringLiteral("Archive"), session, account,
                                         done.callback());
        ASSERT_TRUE(done.wait());
        EXPECT_EQ(*done.value, std::nullopt);
        // Checked inside the loop because the server is dropped at the end of each round, and
        // TearDown sees only one that is still there.
        EXPECT_TRUE(server->failures().isEmpty()) << server->failures().join(u'\n').toStdString();
        // The client side goes first, then the server, so the next round starts with a fresh pair.
        session.reset();
        server.reset();
    }
}

TEST_F(ServerMovesFallbackTest, RefusedDeletedStoreWarnsOfDuplicatesAndExpungesNothing)
{
    // UIDPLUS is offered, so an expunge limited to the copied UIDs would be possible. The empty
    // finish leaves no step after the STORE.
    QString script = scriptedMoveOfAll(QStringLiteral("IDLE UIDPLUS"), QString());
    // Only the answer changes, from OK to NO; the client must still send the same STORE.
    script.replace(
        QStringLiteral("C: UID STORE 1:2,5 +FLAGS.SILENT (\\Deleted)\n        S: $tag OK done"),
        QStringLiteral("C: UID STORE 1:2,5 +FLAGS.SILENT (\\Deleted)\n        S: $tag NO refused"));
    start(script);
    test::Outcome<Status> done;
    service->moveAllMessagesInFolder(kInbox, QStringLiteral("Archive"), session, account,
                                     done.callback());
    ASSERT_TRUE(done.wait());
    ASSERT_TRUE(*done.value);
    // By this point the copies are in Archive while the originals remain unmarked in the inbox, so
    // messages 1, 2 and 5 exist twice. The user has to be told that, not just that the move
    // failed.
    EXPECT_EQ((*done.value)->description,
              QStringLiteral(
                  "Something went wrong while moving the message, duplicate copies may exist."));
    // Ends the client side before the received lines are read.
    session.reset();
    // Searching for the bare word covers both EXPUNGE and UID EXPUNGE. Index 0 is the one script
    // passed to start.
    for (const QString &line : server->received(0))
        EXPECT_FALSE(line.contains(QLatin1String("EXPUNGE"))) << line.toStdString();
}

} // namespace

// Runs each TEST_P above once per namespace layout, with the layout in the test's name. The
// fallback tests are TEST_F and run once, as their script fixes the folder names.
INSTANTIATE_TEST_SUITE_P(Layouts, ServerMovesTest, tarnwick::test::allLayouts(),
                         tarnwick::test::layoutName);
