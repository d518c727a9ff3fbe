// Every way the IMAP and SMTP services' moves, deletes, marking as read, folder lists and
// sends can end before reaching a server: each answers exactly once, later (never inside the
// call that asked), with why. No server is involved; the session, where there is one,
// points at a port nobody listens on and is never used.
#include "mail/IMAPService.h"
#include "mail/SMTPService.h"
#include "maillib/net/ErrorPolicy.h"
#include "maillib/net/ImapSession.h"
#include "platform/Dispatch.h"
#include "store/Account.h"
#include "tests/mail/AccountTestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace tarnwick {
namespace {

using Code = IMAPService::ErrorCode;
using test::waitUntil;

// Wires both services to one account store with a complete account, so that a case fails for the
// one thing it leaves out and not for some gap in the setup.
class EarlyAnswersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        accounts = std::make_unique<test::AccountStore>(keychain);
        imap = std::make_unique<IMAPService>();
        imap->setDataStoreService(accounts->store.get());
        imap->setAccountService(accounts->service.get());
        smtp = std::make_unique<SMTPService>();
        smtp->setAccountService(accounts->service.get());
        // The SMTP service is given plain pointers to the IMAP service and to the store, which
        // decides the order in TearDown.
        smtp->setImapService(imap.get());
        smtp->setDataStoreService(accounts->store.get());

        AccountSettings s;
        s.address = QStringLiteral("ann@example.test");
        s.imapHost = QStringLiteral("127.0.0.1");
        s.imapPort = 1;
        s.imapUsername = s.address;
        // Both passwords are set, so a send from this address is not turned down for lack of one
        // until the last case clears the outgoing password.
        s.imapPassword = QStringLiteral("imap-pw");
        s.namespaceDelimiter = QStringLiteral("/");
        s.smtpHost = QStringLiteral("127.0.0.1");
        s.smtpPort = 1;
        s.smtpUsername = s.address;
        s.smtpPassword = QStringLiteral("smtp-pw");
        account = accounts->service->createAccount(s, nullptr);
        ASSERT_TRUE(account);
        accounts->service->saveQueuedContext();

        // This session has to be non-null to get past the checks for a missing one; nothing in the
        // cases should make it connect.
        maillib::ServerSettings unused;
        unused.host = QStringLiteral("127.0.0.1");
        unused.port = 1;
        unused.connectionType = maillib::ConnectionType::Clear;
        session = std::make_shared<maillib::ImapSession>(unused, 1);
    }

    void TearDown() override
    {
        // Users go before what they use: SMTP before IMAP, and both before the accounts. The empty
        // block waits for work still queued on the account store's context before that store is
        // destroyed.
        smtp.reset();
        imap.reset();
        session.reset();
        if (accounts)
            accounts->queued()->performAndWait([] {});
        accounts.reset();
    }

    // Declared before the account store that is built over it, so it is destroyed after it.
    test::MemoryKeychain keychain;
    std::unique_ptr<test::AccountStore> accounts;
    std::unique_ptr<IMAPService> imap;
    std::unique_ptr<SMTPService> smtp;
    std::shared_ptr<maillib::ImapSession> session;
    Account *account = nullptr;
};

// What a case has to answer with. Code 0 stands for no error, a positive code has to match
// together with its domain, and a negative one accepts any error with a non-zero code.
struct Expected {
    QString domain;
    int code = 0;
};

Expected refused(Code code)
{
    return {QString(IMAPService::errorDomain), int(code)};
}

// Runs a table of calls through one loop. A case starts its operation with the loop's callback,
// and the loop checks when, how often and with what it was answered. All cases share one account,
// so a case that changes it affects those after it.
TEST_F(EarlyAnswersTest, EveryEarlyExitAnswersOnceLaterWithWhy)
{
    using Done = std::function<void(Status)>;
    using Start = std::function<void(Done)>;
    const QString inbox = QStringLiteral("INBOX");
    const QString archive = QStringLiteral("Archive");
    // Work that has nothing to do, such as moving no messages or moving a folder into itself,
    // counts as success and is answered without an error.
    const Expected nothing;
    // The first three moves pass an empty set and still expect a refusal, so a missing session,
    // account or folder has to be noticed before the set is found empty. Only "move of nothing",
    // with everything else in place, succeeds.
    const struct Case {
        const char *name;
        Start start;
        Expected expected;
    } cases[] = {
        {"move without a session",
         [&](Done done) { imap->moveMessages({}, archive, 0, nullptr, account, done); },
         refused(Code::NoSession)},
        {"move without an account",
         [&](Done done) { imap->moveMessages({}, archive, 0, session, nullptr, done); },
         refused(Code::NoAccount)},
        {"move to an empty path",
         [&](Done done) { imap->moveMessages({}, QString(), 0, session, account, done); },
         refused(Code::NoFolder)},
        {"move of nothing",
         [&](Done done) { imap->moveMessages({}, archive, 0, session, account, done); }, nothing},
        {"move between folders without a session",
         [&](Done done) { imap->moveMessages({}, inbox, archive, 0, nullptr, account, done); },
         refused(Code::NoSession)},
        {"move of a whole folder from an empty path",
         [&](Done done) {
             imap->moveAllMessagesInFolder(QString(), archive, session, account, done);
         },
         refused(Code::NoFolder)},
        {"move of a whole folder into itself",
         [&](Done done) { imap->moveAllMessagesInFolder(inbox, inbox, session, account, done); },
         nothing},
        {"emptying without a session",
         [&](Done done) {
             imap->permanentlyDeleteAllMessagesInFolderPath(inbox, account, nullptr, done);
         },
         refused(Code::NoSession)},
        {"emptying an empty path",
         [&](Done done) {
             imap->permanentlyDeleteAllMessagesInFolderPath(QString(), account, session, done);
         },
         refused(Code::NoFolder)},
        {"emptying without an account",
         [&](Done done) {
             imap->permanentlyDeleteAllMessagesInFolderPath(inbox, nullptr, session, done);
         },
         refused(Code::NoAccount)},
        {"deleting a folder without a session",
         [&](Done done) {
             imap->deleteFolderWithPath(archive, account, nullptr,
                                        accounts->store->queuedManagedObjectContext(), done);
         },
         refused(Code::NoSession)},
        {"creating a folder at an empty path",
         [&](Done done) {
             imap->createFolderWithPath(QString(), account, session,
                                        accounts->store->queuedManagedObjectContext(), done);
         },
         refused(Code::NoFolder)},
        {"marking nothing as read",
         [&](Done done) { imap->markMessagesAsSeen({}, inbox, account, session, done); }, nothing},
        {"marking as read without a session",
         [&](Done done) {
             // The set holds a UID here and in the next case, since an empty one is answered with
             // success, as the case before shows.
             imap->markMessagesAsSeen(maillib::IndexSet{3}, inbox, account, nullptr, done);
         },
         refused(Code::NoSession)},
        {"marking as read in an empty path",
         [&](Done done) {
             imap->markMessagesAsSeen(maillib::IndexSet{3}, QString(), account, session, done);
         },
         refused(Code::NoFolder)},
        {"folder list without a session",
         [&](Done done) { imap->getFoldersInAccount(account, nullptr, done); },
         refused(Code::NoSession)},
        {"folder list without an account",
         [&](Done done) { imap->getFoldersInAccount(nullptr, session, done); },
         refused(Code::NoAccount)},
        {"send from an address no account has",
         [&](Done done) {
             // The sender's address selects the account, and no account has this one. The error
             // comes from the SMTP service's own domain, not from that of the IMAP service.
             smtp->sendMessage(QStringLiteral("s"), QStringLiteral("nobody@example.test"),
                               QStringLiteral("bob@example.test"), {}, {}, {},
                               QStringLiteral("body"), {}, {}, 0, {}, nullptr, done);
         },
         {QString(SMTPService::noAccountErrorDomain), SMTPService::noAccountErrorCode}},
        {"send with an unreadable attachment",
         [&](Done done) {
             // The sender is valid, so the missing file is what stops this send. The expected code
             // of -1 leaves open which error reading it produces.
             smtp->sendMessage(QStringLiteral("s"), QStringLiteral("ann@example.test"),
                               QStringLiteral("bob@example.test"), {}, {}, {},
                               QStringLiteral("body"), {QStringLiteral("/nonexistent/gone.pdf")},
                               {}, 0, {}, nullptr, done);
         },
         {QString(), -1}},
        {"send without an outgoing password",
         [&](Done done) {
             // Clears the password of the shared account, which is why this case stands last. If
             // clearing fails, the ASSERT leaves the lambda before the send, done is never called
             // and the wait in the loop fails too.
             ASSERT_EQ(accounts->service->setPasswordForSMTPAccount(
                           QString(), QStringLiteral("ann@example.test")),
                       std::nullopt);
             smtp->sendMessage(QStringLiteral("s"), QStringLiteral("ann@example.test"),
                               QStringLiteral("bob@example.test"), {}, {}, {},
                               QStringLiteral("body"), {}, {}, 0, {}, nullptr, done);
         },
         {maillib::kMailErrorDomain, int(maillib::ErrorCode::AuthenticationRequired)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        Status answer;
        c.start([&](Status error) {
            ++calls;
            answer = std::move(error);
        });
        // Checked straight after the call, before anything is waited for: an answer given inside
        // it would already have been counted.
        EXPECT_EQ(calls, 0) << "answered inside the call";
        ASSERT_TRUE(waitUntil([&] { return calls > 0; }, std::chrono::seconds(5)));
        // Whatever was queued behind the answer has run: still one answer.
        bool drained = false;
        // A marker put on the main queue after the first answer; once it has run, a second answer
        // queued before it would have raised the count.
        platform::DispatchQueue::main().async([&] { drained = true; });
        ASSERT_TRUE(waitUntil([&] { return drained; }));
        EXPECT_EQ(calls, 1);
        if (c.expected.code == 0) {
            EXPECT_EQ(answer, std::nullopt) << answer->description.toStdString();
        } else {
            // Asserted because the checks below read through the answer, which is empty when the
            // operation reported success.
            ASSERT_TRUE(answer);
            // A refusal such as NoFolder is compared by domain and code; the attachment case with
            // its -1 takes the other branch, where the domain is not looked at.
            if (c.expected.code > 0) {
                EXPECT_EQ(answer->domain, c.expected.domain);
                EXPECT_EQ(answer->code, c.expected.code);
            } else {
                EXPECT_NE(answer->code, 0);
            }
        }
    }
}

} // namespace
} // namespace tarnwick
