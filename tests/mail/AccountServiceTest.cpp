// The account directory, creation and removal and the session cache, over a real store with
// a keychain in memory: no mail server is contacted (sessions connect only when used).
#include "mail/AccountService.h"

#include "maillib/net/ImapSession.h"
#include "maillib/net/SmtpSession.h"
#include "platform/Dispatch.h"
#include "store/Contact.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/Thread.h"
#include "tests/mail/AccountTestSupport.h"

#include <atomic>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::AccountStore;
using test::MemoryKeychain;
using test::waitUntil;

// The address serves as user name for both servers, while the two passwords differ so that a
// mix-up between IMAP and SMTP shows. Prefix and delimiter are open to the caller because the
// folder paths are built from them.
AccountSettings settingsFor(const QString &address, const QString &prefix = QString(),
                            const QString &delimiter = QStringLiteral("/"))
{
    AccountSettings s;
    s.address = address;
    s.name = QStringLiteral("Ann Example");
    s.accountName = QStringLiteral("Work");
    s.imapHost = QStringLiteral("127.0.0.2");
    s.imapPort = 993;
    s.imapUsername = address;
    s.imapPassword = QStringLiteral("imap-secret");
    s.imapConnectionType = int(maillib::ConnectionType::Tls);
    s.imapAuthType = int(maillib::AuthType::Plain);
    s.namespacePrefix = prefix;
    s.namespaceDelimiter = delimiter;
    s.smtpHost = QStringLiteral("127.0.0.2");
    s.smtpPort = 587;
    s.smtpUsername = address;
    s.smtpPassword = QStringLiteral("smtp-secret");
    s.smtpConnectionType = int(maillib::ConnectionType::StartTls);
    s.smtpAuthType = int(maillib::AuthType::Plain);
    return s;
}

// Each test starts with an empty keychain and a new store, so the counts of items and records
// below are exact.
class AccountServiceTest : public ::testing::Test {
protected:
    // Returns null when the service could not create the account, so callers assert on the result
    // before using it. The null second argument asks for a new record; passing an existing account
    // there makes it an update.
    Account *create(const QString &address, const QString &prefix = QString(),
                    const QString &delimiter = QStringLiteral("/"))
    {
        return accounts.service->createAccount(settingsFor(address, prefix, delimiter), nullptr);
    }
    AccountService &service() { return *accounts.service; }

    // Must stay above the store: the service inside keeps using this keychain, and members are
    // destroyed in reverse order.
    MemoryKeychain keychain;
    AccountStore accounts{keychain};
};

TEST_F(AccountServiceTest, CreatesTheAccountWithItsPasswordsPathsAndDefaultSender)
{
    // The prefix "INBOX." and the delimiter "." must both show in the paths: "INBOX." + "Tarnwick"
    // + "." + "SetAside" gives "INBOX.Tarnwick.SetAside".
    Account *account =
        create(QStringLiteral("Ann@Example.test"), QStringLiteral("INBOX."), QStringLiteral("."));
    ASSERT_TRUE(account);
    // Account records belong to the queued context, so their fields are read on its queue and not
    // directly from the test's thread.
    accounts.onQueued([&] {
        EXPECT_EQ(account->signature(), QStringLiteral("Sent with Tarnwick"));
        EXPECT_EQ(account->reviewFolderPath(), QStringLiteral("INBOX.Tarnwick.SetAside"));
        EXPECT_EQ(account->pastDueFolderPath(), QStringLiteral("INBOX.Tarnwick.ReviewOn.PastDue"));
        EXPECT_EQ(account->smtpConnectionType(), int(maillib::ConnectionType::StartTls));
    });
    EXPECT_EQ(service().passwordForAccount(QStringLiteral("Ann@Example.test")),
              QStringLiteral("imap-secret"));
    EXPECT_EQ(service().passwordForSMTPAccount(QStringLiteral("Ann@Example.test")),
              QStringLiteral("smtp-secret"));
    // The default sender keeps the spelling the user typed, unlike the address list below, which
    // is in lower case.
    EXPECT_EQ(accounts.defaults.stringValue(QStringLiteral("defaultSendFrom")),
              QStringLiteral("Ann@Example.test"));

    // Listed in lower case and found in any case; a second account is not the default.
    EXPECT_EQ(service().imapAccountAddressesArray(),
              QStringList{QStringLiteral("ann@example.test")});
    EXPECT_EQ(service().accountForAddress(QStringLiteral("ANN@example.TEST")), account);
    // Even when nobody has asked for the accounts since the last creation.
    service().directory().clear();
    // With the directory emptied, Ann can only be known from the stored records. If creation
    // trusted the empty directory, Bob would look like the first account and take over as default
    // sender.
    ASSERT_TRUE(create(QStringLiteral("bob@example.test")));
    EXPECT_EQ(accounts.defaults.stringValue(QStringLiteral("defaultSendFrom")),
              QStringLiteral("Ann@Example.test"));
    EXPECT_EQ(service().imapAccountAddressesArray().size(), 2);
}

TEST_F(AccountServiceTest, AnUpdateKeepsASignatureAndRecomputesThePaths)
{
    // Created with no prefix and "/" as delimiter, so the path expected after the update can only
    // come from the new settings.
    Account *account = create(QStringLiteral("ann@example.test"));
    ASSERT_TRUE(account);
    // Replaces the signature given at creation; an update that filled in the standard text again
    // would be noticed.
    accounts.onQueued([&] { account->setSignature(QStringLiteral("Cheers")); });
    AccountSettings changed = settingsFor(QStringLiteral("ann@example.test"),
                                          QStringLiteral("INBOX."), QStringLiteral("."));
    // Passing the record makes this an update, and the same pointer must come back. The record
    // count at the end confirms that no second account was added.
    EXPECT_EQ(service().createAccount(changed, account), account);
    accounts.onQueued([&] {
        EXPECT_EQ(account->signature(), QStringLiteral("Cheers"));
        EXPECT_EQ(account->reviewFolderPath(), QStringLiteral("INBOX.Tarnwick.SetAside"));
    });
    EXPECT_EQ(accounts.accountRecordCount(), 1);
}

TEST_F(AccountServiceTest, AKeychainFailureLeavesNoAccountAndKeepsAnUpdatedOne)
{
    Account *kept = create(QStringLiteral("kept@example.test"));
    ASSERT_TRUE(kept);
    // Switched on only after the first account exists, so its passwords are stored and just the
    // later writes fail.
    keychain.failWrites = true;
    // The null result alone is not enough: the count must still be 1, which shows that no
    // half-made record for the new address stays behind.
    EXPECT_EQ(create(QStringLiteral("new@example.test")), nullptr);
    EXPECT_EQ(accounts.accountRecordCount(), 1);

    AccountSettings changed = settingsFor(QStringLiteral("kept@example.test"));
    changed.imapHost = QStringLiteral("elsewhere.example");
    changed.imapPassword = QStringLiteral("other");
    EXPECT_EQ(service().createAccount(changed, kept), nullptr);
    accounts.onQueued([&] { EXPECT_EQ(kept->server(), QStringLiteral("127.0.0.2")); });
    EXPECT_EQ(service().accountForAddress(QStringLiteral("kept@example.test")), kept);
}

TEST_F(AccountServiceTest, RemovalTakesRecordsSecretsAndSessionsAndMovesTheDefault)
{
    Account *ann = create(QStringLiteral("ann@example.test"));
    Account *bob = create(QStringLiteral("bob@example.test"));
    ASSERT_TRUE(ann && bob);
    accounts.onQueued([&] {
        // Gives Ann a folder with a message, so that her removal has dependent records to take
        // along.
        Folder *folder = insertRecord<Folder>(*accounts.queued());
        folder->setPath(QStringLiteral("INBOX"));
        folder->setAccount(ann);
        Message *message = insertRecord<Message>(*accounts.queued());
        message->setFolder(folder);
    });
    accounts.store->saveChanges();
    const auto session = accounts.onQueued([&] { return service().sessionForAccount(*ann); });
    ASSERT_TRUE(session);
    // Two accounts with an IMAP and an SMTP password each make 2 x 2 = 4 items. Removing Ann
    // leaves 2, and removing Bob leaves 0.
    EXPECT_EQ(keychain.itemCount(), 4);

    // The return value is true when no account has the address and false when a removal was
    // started. The second call therefore succeeds, and it also shows that the address is matched
    // in any case.
    EXPECT_TRUE(service().removeAccountWithAddress(QStringLiteral("nobody@example.test")));
    EXPECT_FALSE(service().removeAccountWithAddress(QStringLiteral("ANN@example.test")));
    // The default sender and the keychain are checked straight after the call, with no wait: both
    // have changed by the time it returns.
    EXPECT_EQ(accounts.defaults.stringValue(QStringLiteral("defaultSendFrom")),
              QStringLiteral("bob@example.test"));
    EXPECT_EQ(keychain.itemCount(), 2);
    // The record goes later than the secrets, so its disappearance has to be polled for.
    ASSERT_TRUE(waitUntil(
        [&] { return !service().accountForAddress(QStringLiteral("ann@example.test")); }));
    EXPECT_EQ(service().imapAccountAddressesArray(),
              QStringList{QStringLiteral("bob@example.test")});
    // A failed fetch gives -1, which cannot be mistaken for the expected 0 folders.
    const int folders = accounts.onQueued([&] {
        auto fetched = accounts.queued()->fetch(platform::FetchRequest(Folder::entityName()));
        return fetched.ok() ? int(fetched.value().size()) : -1;
    });
    EXPECT_EQ(folders, 0);

    // The only account left: the default stays.
    EXPECT_FALSE(service().removeAccountWithAddress(QStringLiteral("bob@example.test")));
    // Waiting comes first so that the default is looked at after the removal has taken effect, not
    // while it is still under way.
    ASSERT_TRUE(waitUntil([&] { return service().imapAccountAddressesArray().isEmpty(); }));
    EXPECT_EQ(accounts.defaults.stringValue(QStringLiteral("defaultSendFrom")),
              QStringLiteral("bob@example.test"));
    EXPECT_EQ(keychain.itemCount(), 0);
}

// The removal answers once, later, on the main thread: nothing once the records are saved
// away, an error when no account has the address, and an error when the account was gone
// by the time the deletion ran, so that a caller waiting for the list to change is never
// left waiting.
TEST_F(AccountServiceTest, RemovalAnswersOnceAfterItsSaveOrWithWhyNothingWasRemoved)
{
    Account *ann = create(QStringLiteral("ann@example.test"));
    ASSERT_TRUE(ann);
    std::vector<Status> answers;
    // Collects the answers in order of arrival and checks the thread for each. An empty status
    // means success. It refers to the local vector, so the test waits for each answer before going
    // on.
    const auto record = [&](Status status) {
        EXPECT_TRUE(platform::DispatchQueue::main().isCurrent());
        answers.push_back(status);
    };

    // Even a failure known at once, an unknown address, is answered later. The vector must still
    // be empty when the call returns, so callers never have to expect the callback to run inside
    // their own call.
    EXPECT_TRUE(service().removeAccountWithAddress(QStringLiteral("nobody@example.test"), record));
    EXPECT_TRUE(answers.empty()) << "never inside the call";
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    ASSERT_TRUE(answers[0].has_value());
    EXPECT_EQ(answers[0]->code, 12);

    EXPECT_FALSE(service().removeAccountWithAddress(QStringLiteral("ann@example.test"), record));
    // Still one answer: the removal was accepted but its result has not been delivered yet.
    EXPECT_EQ(answers.size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[1], std::nullopt);
    // Fetched after the success answer with no further waiting, because that answer promises that
    // the records are already gone.
    const int left = accounts.onQueued([&] {
        auto fetched = accounts.queued()->fetch(platform::FetchRequest(Account::entityName()));
        return fetched.ok() ? int(fetched.value().size()) : -1;
    });
    EXPECT_EQ(left, 0);

    // Deleted from the main context behind the directory's back, before the removal runs.
    Account *bob = create(QStringLiteral("bob@example.test"));
    ASSERT_TRUE(bob);
    accounts.store->saveChanges();
    // The pointer belongs to the queued context, while an object ID can be used to find the same
    // record in another context. The ID is read on the queue like other account data.
    const platform::ObjectID bobId = accounts.onQueued([&] { return bob->objectID(); });
    // The record must have reached the main context before it can be deleted there, and this takes
    // time after the save.
    ASSERT_TRUE(waitUntil([&] { return accounts.main->existingObject(bobId) != nullptr; }));
    // The order matters here. The directory still knows Bob, so the removal is accepted and
    // returns false; the next line deletes the record before the queued removal gets to it. The
    // answer is then the same code 12 as for an unknown address, and not a success.
    EXPECT_FALSE(service().removeAccountWithAddress(QStringLiteral("bob@example.test"), record));
    accounts.main->deleteObject(accounts.main->existingObject(bobId));
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; }));
    ASSERT_TRUE(answers[2].has_value());
    EXPECT_EQ(answers[2]->code, 12);
    // Gives a second answer, if one were waiting, the chance to arrive before the count is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(answers.size(), 3u) << "answered once";
    // The deletion by hand may still be pending in the main context. AccountStore's destructor
    // waits for that context to have no changes, so it is saved here.
    EXPECT_EQ(accounts.main->save(), std::nullopt);
}

TEST_F(AccountServiceTest, AliasesSignaturesAndTheFromMenu)
{
    // Created in the order b, A and with a capital, so the list "a", "b" expected below can come
    // neither from creation order nor from the stored spelling.
    Account *b = create(QStringLiteral("b@example.test"));
    Account *a = create(QStringLiteral("A@example.test"));
    ASSERT_TRUE(a && b);
    service().directory().addAlias(QStringLiteral("Two@Example.test"), b);
    service().directory().addAlias(QStringLiteral("one@example.test"), b);
    AccountDirectory &directory = service().directory();

    // Two accounts and two aliases make four entries. The accounts come first, sorted; aliases
    // carry "- " in front. The checks leave the order of the two aliases open.
    const QStringList entries = directory.fromAddressesAndAliases();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries.mid(0, 2),
              (QStringList{QStringLiteral("a@example.test"), QStringLiteral("b@example.test")}));
    EXPECT_TRUE(entries.contains(QStringLiteral("- two@example.test")));
    EXPECT_TRUE(entries.contains(QStringLiteral("- one@example.test")));
    EXPECT_EQ(directory.fromAliases().size(), 2);

    // A plain alias, the menu form with "- " in another case, and a dash without a space must all
    // lead to the same account.
    for (const QString &alias :
         {QStringLiteral("two@example.test"), QStringLiteral("- TWO@example.test"),
          QStringLiteral("-two@example.test")}) {
        EXPECT_EQ(directory.accountForAlias(alias), b) << alias.toStdString();
        EXPECT_EQ(directory.accountForAddressOrAlias(alias), b) << alias.toStdString();
    }
    EXPECT_EQ(directory.accountForAddressOrAlias(QString()), nullptr);
    EXPECT_EQ(directory.fromNameForAddressOrAlias(QStringLiteral("a@example.test")),
              QStringLiteral("Ann Example"));

    // Signatures: the account's, the alias's own, the account's for an alias without one
    // (even when empty), and the default for strangers.
    directory.setSignature(QStringLiteral("From B"), QStringLiteral("b@example.test"));
    // The menu form is accepted for storing as well, so an entry picked from the list can be
    // passed on unchanged.
    directory.setSignature(QStringLiteral("From one"), QStringLiteral("- one@example.test"));
    EXPECT_EQ(directory.signatureForAddressOrAlias(QStringLiteral("b@example.test")),
              QStringLiteral("From B"));
    EXPECT_EQ(directory.signatureForAddressOrAlias(QStringLiteral("- one@example.test")),
              QStringLiteral("From one"));
    EXPECT_EQ(directory.signatureForAddressOrAlias(QStringLiteral("two@example.test")),
              QStringLiteral("From B"));
    // An emptied signature is a choice and not a missing value: the alias must then get an empty
    // text and not the standard one. QString treats null and empty as equal in the comparison.
    directory.setSignature(QString(), QStringLiteral("b@example.test"));
    EXPECT_EQ(directory.signatureForAddressOrAlias(QStringLiteral("two@example.test")), QString());
    EXPECT_EQ(directory.signatureForAddressOrAlias(QStringLiteral("x@example.test")),
              QStringLiteral("Sent with Tarnwick"));

    // Both accounts were given the title "Work" by settingsFor, so a search in capitals must
    // return the two of them.
    EXPECT_EQ(directory.accountsWithTitle(QStringLiteral("WORK")).size(), 2);
    directory.removeAlias(QStringLiteral("Two@Example.test"), b);
    EXPECT_EQ(directory.accountForAlias(QStringLiteral("two@example.test")), nullptr);
}

TEST_F(AccountServiceTest, TheReplySenderIsAnAliasAmongTheRecipientsElseTheAccount)
{
    Account *a = create(QStringLiteral("a@example.test"));
    Account *b = create(QStringLiteral("b@example.test"));
    ASSERT_TRUE(a && b);
    service().directory().addAlias(QStringLiteral("alias@example.test"), b);
    // Without a thread there is no sender to derive, and the result is an empty string.
    EXPECT_EQ(service().directory().replyFromAddressForThread(nullptr), QString());

    // The whole chain is built on the queue that owns the records: the thread's primary message
    // lies in a folder, and that folder belongs to account a. With only a stranger as recipient,
    // this chain supplies the sender.
    accounts.onQueued([&] {
        const auto moc = accounts.queued();
        Folder *folder = insertRecord<Folder>(*moc);
        folder->setPath(QStringLiteral("INBOX"));
        folder->setAccount(a);
        Message *message = insertRecord<Message>(*moc);
        message->setFolder(folder);
        Thread *thread = insertRecord<Thread>(*moc);
        thread->addMessagesObject(message);
        thread->setPrimaryMessage(message);
        Contact *stranger = insertRecord<Contact>(*moc);
        stranger->setEmail(QStringLiteral("someone@example.test"));
        message->addToObject(stranger);
        EXPECT_EQ(service().directory().replyFromAddressForThread(thread),
                  QStringLiteral("a@example.test"));
        // Looks the contact up by address before making one, so a contact that may already exist
        // for the alias is used instead of a duplicate.
        auto *alias =
            static_cast<Contact *>(DataStoreService::getOrCreateManagedObjectWithEntityName(
                Contact::entityName(), QStringLiteral("email"),
                QStringLiteral("alias@example.test"), QStringLiteral("="), moc));
        message->addToObject(alias);
        // The alias belongs to b although the message lies in a's folder, so a matching recipient
        // outweighs the folder's account. The answer has the "- " form used in the From menu.
        EXPECT_EQ(service().directory().replyFromAddressForThread(thread),
                  QStringLiteral("- alias@example.test"));
    });
}

TEST_F(AccountServiceTest, SessionsAreCachedPerAccountAndRebuiltWhenSettingsChange)
{
    Account *account = create(QStringLiteral("Ann@Example.test"));
    ASSERT_TRUE(account);
    // Runs as one block on the account's queue. The lambda returns nothing, which the ASSERT
    // macros need, and a failed one leaves only the lambda.
    accounts.onQueued([&] {
        const auto first = service().sessionForAccount(*account);
        ASSERT_TRUE(first);
        EXPECT_EQ(service().sessionForAccount(*account), first);
        EXPECT_EQ(first->maxConnections(), 2);
        // Idling uses a session of its own with a single connection, cached apart from the general
        // one, which allows two.
        const auto idle = service().sessionForIdlingAndMovingInAccount(*account);
        ASSERT_TRUE(idle);
        EXPECT_NE(idle, first);
        EXPECT_EQ(idle->maxConnections(), 1);
        EXPECT_EQ(service().sessionForIdlingAndMovingInAccount(*account), idle);
        const auto smtp = service().smtpSessionForAccount(*account);
        ASSERT_TRUE(smtp);
        EXPECT_EQ(service().smtpSessionForAccount(*account), smtp);

        // The old sessions are still held by first and smtp, so their memory cannot be reused for
        // new ones. Comparing pointers therefore proves that new sessions were built.
        service().clearSessions();
        const auto second = service().sessionForAccount(*account);
        EXPECT_NE(second, first);
        EXPECT_NE(service().smtpSessionForAccount(*account), smtp);

        // Changed server settings or a changed password give a new session.
        account->setPort(994);
        // The cache has to notice the port change from 993 to 994 by itself, since nothing clears
        // it here. The next call must find the rebuilt session again.
        const auto third = service().sessionForAccount(*account);
        EXPECT_NE(third, second);
        EXPECT_EQ(third->settings().port, 994);
        EXPECT_EQ(service().sessionForAccount(*account), third);
        ASSERT_EQ(service().setPassword(QStringLiteral("new"), account->address()), std::nullopt);
        const auto fourth = service().sessionForAccount(*account);
        EXPECT_NE(fourth, third);
        EXPECT_EQ(fourth->settings().password, QStringLiteral("new"));
        // Storing the same password again keeps the session.
        ASSERT_EQ(service().setPassword(QStringLiteral("new"), account->address()), std::nullopt);
        // Only a real difference in the password replaces the session; the act of storing it does
        // not.
        EXPECT_EQ(service().sessionForAccount(*account), fourth);

        // No SMTP password: no SMTP session, while IMAP still has one.
        ASSERT_EQ(service().setPasswordForSMTPAccount(QString(), account->address()), std::nullopt);
        // The two kinds of session depend on separate secrets, so losing the SMTP password may not
        // affect IMAP.
        EXPECT_EQ(service().smtpSessionForAccount(*account), nullptr);
        EXPECT_TRUE(service().sessionForAccount(*account));
    });
}

TEST_F(AccountServiceTest, SessionsAreSharedAcrossThreads)
{
    Account *account = create(QStringLiteral("ann@example.test"));
    ASSERT_TRUE(account);
    // The queued context's queue builds while the main thread keeps its events running.
    std::shared_ptr<maillib::ImapSession> fromQueue;
    // Set after the session pointer is stored. Seeing it true therefore guarantees that the main
    // thread may read fromQueue.
    std::atomic<bool> built{false};
    accounts.queued()->perform([&] {
        fromQueue = service().sessionForAccount(*account);
        built = true;
    });
    ASSERT_TRUE(waitUntil([&] { return built.load(); }));
    ASSERT_TRUE(fromQueue);
    accounts.onQueued([&] { EXPECT_EQ(service().sessionForAccount(*account), fromQueue); });
}

} // namespace
} // namespace tarnwick
