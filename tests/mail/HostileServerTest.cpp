// Server answers a real server would not give, through the IMAP service into a real store:
// unusable UIDs, folder names that are not modified UTF-7, folders that cannot be opened.
#include "mail/IMAPService.h"
#include "maillib/net/ErrorPolicy.h"
#include "rules/EmailUtilities.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/Thread.h"
#include "tests/mail/ScriptedStoreTest.h"
#include "tests/maillib/net/NetTestSupport.h"

#include <map>
#include <memory>

using namespace tarnwick;
using tarnwick::test::waitUntil;

namespace {

const QString kLogin = QStringLiteral(R"(
    S: * OK fake ready
    C: CAPABILITY
    S: * CAPABILITY IMAP4rev1 IDLE UIDPLUS
    S: $tag OK done
    C: LOGIN
    S: $tag OK logged in
    C: CAPABILITY
    S: * CAPABILITY IMAP4rev1 IDLE UIDPLUS
    S: $tag OK done
)");

QString fetched(int number, const char *uid)
{
    return QStringLiteral("S: * %1 FETCH (UID %2 FLAGS () ENVELOPE (\"Mon, 7 Dec 2026 10:00:00 "
                          "+0000\" \"Hello %1\" ((NIL NIL \"ann\" \"example.test\")) NIL NIL NIL "
                          "NIL NIL NIL \"<m%1@example.test>\"))\n")
        .arg(number)
        .arg(QLatin1String(uid));
}

class HostileServerTest : public test::ScriptedStoreTest {
protected:
    // UID to subject of the folder's stored messages, and whether each has its body.
    std::map<quint32, std::pair<QString, bool>> stored(const QString &folderPath)
    {
        std::map<quint32, std::pair<QString, bool>> rows;
        const auto queued = store->queuedManagedObjectContext();
        queued->performAndWait([&] {
            Account *local = DataStoreService::makeSafe(account, queued);
            if (Folder *folder = DataStoreService::folderForPath(folderPath, local, false, queued))
                for (Message *message : folder->messages())
                    rows[message->uid()] = {message->subject(), message->messageBody() != nullptr};
        });
        return rows;
    }

    // What a pass for new messages reported: how many it saved (-1 before it says), its errors.
    struct NewMessages {
        int saved = -1;
        QList<Status> errors;
    };
    std::shared_ptr<NewMessages> fetchNewMessages(const QString &path)
    {
        auto outcome = std::make_shared<NewMessages>();
        service->getNewMessagesSinceUid(
            -1, session, path, 0, account,
            [outcome](QList<platform::ObjectID> messages) {
                outcome->saved = int(messages.size());
            },
            [outcome](Status error) { outcome->errors.append(error); });
        return outcome;
    }
    // A pass for new messages in `path` that ends without an error.
    ::testing::AssertionResult newMessagesFetched(const QString &path)
    {
        const auto outcome = fetchNewMessages(path);
        if (!waitUntil([&] { return outcome->saved >= 0 || !outcome->errors.isEmpty(); }))
            return ::testing::AssertionFailure() << path.toStdString() << ": no answer";
        if (!outcome->errors.isEmpty())
            return ::testing::AssertionFailure()
                   << path.toStdString() << ": "
                   << outcome->errors.first()->description.toStdString();
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult foldersListed()
    {
        test::Outcome<Status> listed;
        service->getFoldersInAccount(account, session, listed.callback());
        if (!listed.wait())
            return ::testing::AssertionFailure() << "the folder list did not answer";
        if (*listed.value)
            return ::testing::AssertionFailure() << (*listed.value)->description.toStdString();
        return ::testing::AssertionSuccess();
    }

    // A message with UID 3 in the Inbox of the main context, saved; null with a failure added.
    Message *inboxMessage()
    {
        Folder *inbox =
            DataStoreService::folderForPath(QStringLiteral("INBOX"), account, false, main);
        if (!inbox) {
            ADD_FAILURE() << "no Inbox record";
            return nullptr;
        }
        auto *thread = insertRecord<Thread>(*main);
        thread->setThreadId(QStringLiteral("t1"));
        auto *record = insertRecord<Message>(*main);
        record->setMessageId(QStringLiteral("m1@example.test"));
        record->setUid(3);
        record->setFolder(inbox);
        record->setThread(thread);
        thread->setPrimaryMessage(record);
        if (const Status failed = main->save()) {
            ADD_FAILURE() << failed->description.toStdString();
            return nullptr;
        }
        return record;
    }

    // Path to whether the record is marked \Noselect.
    std::map<QString, bool> folders()
    {
        std::map<QString, bool> rows;
        const auto queued = store->queuedManagedObjectContext();
        queued->performAndWait([&] {
            for (Folder *folder : DataStoreService::makeSafe(account, queued)->folders())
                rows[folder->path()] = folder->noSelect();
        });
        return rows;
    }
};

// "UID 4294967297" reached the store as UID 1, UID 0 and -1 vanished, five messages with one
// UID became one: now such responses are left out, the rest is kept, and the pass ends with
// the server's error. Of two messages answering one UID the first is kept (both used to go).
TEST_F(HostileServerTest, UnusableUidsAreLeftOutReportedAndNeverReconciledAgainst)
{
    start(kLogin + QStringLiteral(R"(
        C: STATUS INBOX
        S: * STATUS INBOX (MESSAGES 5 UIDNEXT 9 UIDVALIDITY 5)
        S: $tag OK done
        C: SELECT INBOX
        S: * 5 EXISTS
        S: * OK [UIDVALIDITY 5] ok
        S: * OK [UIDNEXT 9] ok
        S: $tag OK [READ-WRITE] selected
        C: FETCH 1:5
    )") + fetched(1, "4294967297") +
          fetched(2, "0") + fetched(3, "3") + fetched(4, "3") + fetched(5, "5") + QStringLiteral(R"(
        S: $tag OK done
        C: NOOP
        S: $tag OK done
        C: UID FETCH 3,5
        S: * 5 FETCH (UID 5 BODY[] {18}
        S: Subject: Hello 5
        S: )
        S: * 3 FETCH (UID 3 BODY[] {18}
        S: Subject: Hello 3
        S: )
        S: $tag OK done
        C: NOOP
        S: $tag OK done
        C: UID FETCH 1:*
        S: * 1 FETCH (UID 1)
        S: * 2 FETCH (UID 1)
        S: * 3 FETCH (UID 4294967301)
        S: $tag OK done
    )"));
    const auto outcome = fetchNewMessages(QStringLiteral("INBOX"));
    ASSERT_TRUE(waitUntil([&] { return outcome->saved >= 0 && !outcome->errors.isEmpty(); }));
    EXPECT_EQ(outcome->saved, 2);
    ASSERT_EQ(outcome->errors.size(), 1);
    ASSERT_TRUE(outcome->errors.first());
    EXPECT_TRUE(hasCode(*outcome->errors.first(), maillib::ErrorCode::InvalidServerData))
        << outcome->errors.first()->description.toStdString();
    ASSERT_TRUE(waitUntil([&] {
        auto rows = stored(QStringLiteral("INBOX"));
        return rows[3].second && rows[5].second;
    }));
    const auto kept = stored(QStringLiteral("INBOX"));
    const std::map<quint32, std::pair<QString, bool>> expected = {
        {3, {QStringLiteral("Hello 3"), true}}, {5, {QStringLiteral("Hello 5"), true}}};
    EXPECT_EQ(kept, expected);

    // A UID list with responses left out would delete UID 5: nothing is reconciled.
    test::Outcome<Status> reconciled;
    service->syncUidsSinceUid(1, session, QStringLiteral("INBOX"), account, false,
                              reconciled.callback());
    ASSERT_TRUE(reconciled.wait());
    ASSERT_TRUE(*reconciled.value);
    EXPECT_TRUE(hasCode(**reconciled.value, maillib::ErrorCode::InvalidServerData));
    EXPECT_EQ(stored(QStringLiteral("INBOX")).size(), 2u);
    EXPECT_EQ(outcome->errors.size(), 1);
}

// "Tom & Jerry" is no valid modified UTF-7: it was stored as listed, then sent as
// "Tom &- Jerry", another folder. A \Noselect parent is kept for the tree, marked.
TEST_F(HostileServerTest, FoldersKeepTheServersNameAndNoselectIsMarked)
{
    start(kLogin + QStringLiteral(R"(
        C: LIST "" "*"
        S: * LIST (\HasNoChildren) "/" INBOX
        S: * LIST (\HasNoChildren) "/" "Tom & Jerry"
        S: * LIST (\HasNoChildren) "/" Caf&AOk-
        S: * LIST (\Noselect \HasChildren) "/" Parent
        S: * LIST (\HasNoChildren) "/" Parent/Child
        S: * LIST (\NonExistent \HasChildren) "/" Gone
        S: * LIST (\HasNoChildren) "/" Gone/Child
        S: $tag OK done
        C: STATUS "Tom & Jerry"
        S: * STATUS "Tom & Jerry" (MESSAGES 0 UIDNEXT 1 UIDVALIDITY 9)
        S: $tag OK done
        C: STATUS "Caf&AOk-"
        S: * STATUS Caf&AOk- (MESSAGES 0 UIDNEXT 1 UIDVALIDITY 9)
        S: $tag OK done
    )"));
    ASSERT_TRUE(foldersListed());
    const std::map<QString, bool> expected = {
        {QStringLiteral("INBOX"), false},        {QStringLiteral("Tom & Jerry"), false},
        {QStringLiteral("Café"), false},         {QStringLiteral("Parent"), true},
        {QStringLiteral("Parent/Child"), false}, {QStringLiteral("Gone"), true},
        {QStringLiteral("Gone/Child"), false},
    };
    EXPECT_EQ(folders(), expected);
    // The main context, where the coordinator reads the account, sees the names too.
    ASSERT_TRUE(waitUntil([&] {
        return EmailUtilities::encodedForServerFolderPath(
                   QStringLiteral("Tom & Jerry"), *account) == QStringLiteral("Tom & Jerry");
    }));

    for (const QString &path : {QStringLiteral("Tom & Jerry"), QStringLiteral("Café")})
        EXPECT_TRUE(newMessagesFetched(path));
}

// "Work.Plan" on a server whose delimiter is "/" is one folder: it was stored as "Plan"
// inside "Work", the same record as the real "Work/Plan". A name with a NUL in it was cut
// there, and so named the folder "Cut". Each now has a record of its own, shown whole; the
// dotted one takes commands under its own name, and the one with a NUL, which no command can
// name, none.
TEST_F(HostileServerTest, DotsAndNulsInFolderNamesAreKeptWhole)
{
    const QString nul(QChar(0));
    start(kLogin + QStringLiteral(R"(
        C: LIST "" "*"
        S: * LIST (\HasNoChildren) "/" INBOX
        S: * LIST (\HasChildren) "/" Work
        S: * LIST (\HasNoChildren) "/" Work/Plan
        S: * LIST (\HasNoChildren) "/" Work.Plan
        S: * LIST (\HasNoChildren) "/" "Dots.in.quotes"
        S: * LIST (\HasNoChildren) "/" {9}
        S: Cut)") +
          nul + QStringLiteral(R"(after
        S: * LIST (\HasNoChildren) "/" Cut
        S: $tag OK done
        C: STATUS "Work.Plan"
        S: * STATUS "Work.Plan" (MESSAGES 0 UIDNEXT 1 UIDVALIDITY 9)
        S: $tag OK done
        C: STATUS "Work/Plan"
        S: * STATUS "Work/Plan" (MESSAGES 0 UIDNEXT 1 UIDVALIDITY 9)
        S: $tag OK done
    )"));
    ASSERT_TRUE(foldersListed());
    const QString dotted = QStringLiteral("Work\u2024Plan");
    const QString withNul = QStringLiteral("Cut\uFFFDafter");
    const std::map<QString, bool> expected = {
        {QStringLiteral("INBOX"), false},
        {QStringLiteral("Work"), false},
        {QStringLiteral("Work/Plan"), false},
        {dotted, false},
        {QStringLiteral("Dots\u2024in\u2024quotes"), false},
        {withNul, true},
        {QStringLiteral("Cut"), false},
    };
    EXPECT_EQ(folders(), expected);

    for (const QString &path : {dotted, QStringLiteral("Work/Plan")})
        EXPECT_TRUE(newMessagesFetched(path));

    ASSERT_TRUE(waitUntil(
        [&] { return DataStoreService::folderForPath(withNul, account, false, main) != nullptr; }));
    Message *const record = inboxMessage();
    ASSERT_TRUE(record);
    test::Outcome<Status> moved;
    service->moveMessages({record}, withNul, 0, session, account, moved.callback());
    ASSERT_TRUE(moved.wait());
    ASSERT_TRUE(*moved.value);
    EXPECT_TRUE(hasCode(**moved.value, maillib::ErrorCode::Create));
    session.reset();
    for (const QString &line : server->received(0))
        EXPECT_FALSE(line.contains(QLatin1String("Cut"))) << line.toStdString();
}

// A folder the server lists as \Noselect or \NonExistent is a node of its tree: STATUS says it
// does not exist, and a move into it used to CREATE it and fill it. Every way into a CREATE
// (a move of records, a move of a whole folder as deleting a folder does, the create itself)
// now stops before the server; a folder the server does not list at all is still created.
TEST_F(HostileServerTest, NoFolderTheServerMarkedNoselectIsCreatedOrMovedInto)
{
    start(kLogin + QStringLiteral(R"(
        C: LIST "" "*"
        S: * LIST (\HasChildren) "/" INBOX
        S: * LIST (\Noselect \HasChildren) "/" Parent
        S: * LIST (\HasNoChildren) "/" Parent/Child
        S: * LIST (\NonExistent \HasChildren) "/" Gone
        S: * LIST (\HasNoChildren) "/" Gone/Child
        S: $tag OK done
        C: STATUS Fresh
        S: $tag NO [NONEXISTENT] Mailbox doesn't exist: Fresh
        C: CREATE Fresh
        S: $tag OK created
    )"));
    ASSERT_TRUE(foldersListed());

    ASSERT_TRUE(waitUntil([&] {
        return DataStoreService::folderForPath(QStringLiteral("Parent"), account, false, main);
    }));
    Message *const record = inboxMessage();
    ASSERT_TRUE(record);

    for (const QString &target : {QStringLiteral("Parent"), QStringLiteral("Gone")}) {
        SCOPED_TRACE(target.toStdString());
        test::Outcome<Status> created;
        service->createFolderWithPath(target, account, session, main, created.callback());
        ASSERT_TRUE(created.wait());
        ASSERT_TRUE(*created.value);
        EXPECT_TRUE(hasCode(**created.value, maillib::ErrorCode::Create))
            << (*created.value)->description.toStdString();

        test::Outcome<Status> all;
        service->moveAllMessagesInFolder(QStringLiteral("INBOX"), target, session, account,
                                         all.callback());
        ASSERT_TRUE(all.wait());
        ASSERT_TRUE(*all.value);
        EXPECT_TRUE(hasCode(**all.value, maillib::ErrorCode::Create));

        test::Outcome<Status> moved;
        service->moveMessages({record}, target, 0, session, account, moved.callback());
        ASSERT_TRUE(moved.wait());
        ASSERT_TRUE(*moved.value);
        EXPECT_TRUE(hasCode(**moved.value, maillib::ErrorCode::Create));
        ASSERT_TRUE(waitUntil([&] { return record->moved().isEmpty(); }));
        EXPECT_EQ(record->folderPath(), QStringLiteral("INBOX"));
    }

    test::Outcome<Status> fresh;
    service->createFolderWithPath(QStringLiteral("Fresh"), account, session, main,
                                  fresh.callback());
    ASSERT_TRUE(fresh.wait());
    EXPECT_EQ(*fresh.value, std::nullopt);
    session.reset();
    const QStringList sent = server->received(0);
    for (const QString &line : sent) {
        EXPECT_FALSE(line.contains(QLatin1String("Parent")) || line.contains(QLatin1String("Gone")))
            << line.toStdString();
    }
}

// A message another client expunged before this connection was told comes back as an empty
// body: it is reported gone (its header stays for a later pass), not taken as fetched.
TEST_F(HostileServerTest, AnEmptyBodyIsAMessageGoneFromTheServer)
{
    start(kLogin + QStringLiteral(R"(
        C: STATUS INBOX
        S: * STATUS INBOX (MESSAGES 2 UIDNEXT 3 UIDVALIDITY 5)
        S: $tag OK done
        C: SELECT INBOX
        S: * 2 EXISTS
        S: * OK [UIDVALIDITY 5] ok
        S: * OK [UIDNEXT 3] ok
        S: $tag OK [READ-WRITE] selected
        C: FETCH 1:2
    )") + fetched(1, "1") +
          fetched(2, "2") + QStringLiteral(R"(
        S: $tag OK done
        C: NOOP
        S: $tag OK done
        C: UID FETCH 1:2
        S: * 2 FETCH (UID 2 BODY[] {18}
        S: Subject: Hello 2
        S: )
        S: * 1 FETCH (UID 1 BODY[] {0}
        S: )
        S: $tag OK done
    )"));
    const auto outcome = fetchNewMessages(QStringLiteral("INBOX"));
    ASSERT_TRUE(waitUntil([&] { return outcome->saved >= 0 && !outcome->errors.isEmpty(); }));
    EXPECT_EQ(outcome->saved, 2);
    ASSERT_TRUE(outcome->errors.first());
    EXPECT_TRUE(hasCode(*outcome->errors.first(), maillib::ErrorCode::Fetch))
        << outcome->errors.first()->description.toStdString();
    EXPECT_EQ(outcome->errors.size(), 1);
    EXPECT_EQ(stored(QStringLiteral("INBOX")).size(), 2u);
}

} // namespace
