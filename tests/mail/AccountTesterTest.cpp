// The account test against the private Dovecot and Postfix in both namespace layouts: the
// errors it reports, the account it creates with the special folders the server flags, the
// keychain items of that account and the sessions built from it. Runs under
// scripts/test-session (one case uses the Secret Service).
#include "mail/AccountTester.h"

#include "maillib/net/ErrorPolicy.h"
#include "maillib/net/ImapSession.h"
#include "maillib/net/SmtpSession.h"
#include "maillib/net/TlsVerifier.h"
#include "rules/EmailUtilities.h"
#include "tests/mail/AccountTestSupport.h"
#include "tests/support/LayoutServerTest.h"

#include <gtest/gtest.h>
#include <map>

namespace tarnwick {
namespace {

using maillib::AuthType;
using maillib::ConnectionType;
using test::AccountStore;
using test::MailServers;
using test::MailUser;
using test::MemoryKeychain;
using test::NamespaceLayout;
using test::waitUntil;

// Runs each case once per namespace layout. SetUp starts the servers and adds one mail user; a
// case then picks a keychain, builds a store over it with makeStore(), fills a request with
// manualRequest() or by hand, and hands both to run(), which blocks until the tester answers.
// recordOf() turns the outcome into the stored record, which may be read only on the queued
// context.
class AccountTesterTest : public test::LayoutServerTest {
protected:
    void SetUp() override
    {
        startServers();
        // Without servers there is nothing to add a user to, so SetUp ends before the first
        // dereference; TearDown makes the same check.
        if (!servers)
            return;
        user = servers->addUser(QStringLiteral("tester"));
        ASSERT_FALSE(user.address.isEmpty());
    }

    void TearDown() override
    {
        // The log is attached only to a case that has already failed, and right(4000) keeps its
        // last 4000 characters, the part nearest the failure.
        if (HasFailure() && servers)
            ADD_FAILURE() << "server log (tail):\n"
                          << servers->serverLog().right(4000).toStdString();
    }

    // The keychain is passed by reference, so it has to outlive the store: the cases declare it
    // first, which makes it the later of the two to be destroyed.
    std::unique_ptr<AccountStore> makeStore(platform::Keychain &keychain) const
    {
        auto store = std::make_unique<AccountStore>(keychain);
        // The private servers' certificates can be verified only with their own CA file. The
        // ten-second session timeout stays well below the 60 seconds run() waits, so a silent
        // server shows up as an error of the test and not as a missing answer.
        store->service->setSessionExtraCaFile(servers->caFile());
        store->service->setSessionTimeout(std::chrono::seconds(10));
        return store;
    }

    // The manual-settings sheet: both servers typed in, every authentication type tried.
    AccountTestRequest manualRequest(const QString &password) const
    {
        AccountTestRequest request;
        request.address = user.address;
        // The one password argument goes into the general, the IMAP and the SMTP field, so a wrong
        // one is wrong for both servers.
        request.password = password;
        request.name = QStringLiteral("Test User");
        request.accountName = QStringLiteral("Test");
        request.provider = QStringLiteral("default");
        request.imapHost = servers->host();
        request.imapPort = servers->imapsPort();
        request.imapUsername = user.userName;
        request.imapPassword = password;
        // Connection type and port belong together: IMAP speaks TLS from the first byte on its own
        // port, while SMTP starts in clear on the submission port and upgrades with STARTTLS.
        request.imapConnectionType = int(ConnectionType::Tls);
        request.imapAuthType = AccountTestRequest::tryAllAuthTypes;
        request.smtpHost = servers->host();
        request.smtpPort = servers->submissionPort();
        request.smtpUsername = user.userName;
        request.smtpPassword = password;
        request.smtpConnectionType = int(ConnectionType::StartTls);
        request.smtpAuthType = AccountTestRequest::tryAllAuthTypes;
        // On by default here, so that connection failures show up as errors too; cases about what
        // is hidden from the user switch it off.
        request.returnAllErrors = true;
        return request;
    }

    // The created account's record; it belongs to the queued context and is read only there.
    static Account *recordOf(AccountStore &store, const AccountTestOutcome &outcome)
    {
        // A null id means that the test created no account, so there is nothing to look up.
        if (outcome.account.isNull())
            return nullptr;
        // The lookup runs on the queued context. The cast gives null for a missing object as well
        // as for one of another type, so callers assert on the pointer before using it. Comparing
        // it with null is fine anywhere; reading fields through it belongs inside onQueued().
        return store.onQueued([&] {
            return dynamic_cast<Account *>(store.queued()->existingObject(outcome.account));
        });
    }

    // Turns the asynchronous test into a blocking call. The tester and the variables the callback
    // writes to are locals, so the function has to stay here until the answer arrives.
    AccountTestOutcome run(AccountStore &store, const AccountTestRequest &request)
    {
        AccountTester tester(*store.service);
        std::optional<AccountTestOutcome> outcome;
        int calls = 0;
        tester.testAccount(request, [&](AccountTestOutcome o) {
            ++calls;
            outcome = std::move(o);
        });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, std::chrono::seconds(60)));
        // Catches a tester that answered twice by this point; a time-out leaves the count at 0 and
        // fails here as well.
        EXPECT_EQ(calls, 1);
        // After a time-out the caller gets a default outcome in place of an access to an empty
        // optional; the failure is already recorded by then.
        return outcome.value_or(AccountTestOutcome{});
    }

    // Gives the server's full path for a plain folder name in the current layout. INBOX is not
    // passed through it, because its path is the same in both layouts.
    QString local(const QString &name) const { return servers->folderName({name}); }

    MailUser user;
};

// A rejected login is an answer from a server that was reached, so it is reported with either
// value of returnAllErrors, unlike the refused connection further down.
TEST_P(AccountTesterTest, AWrongPasswordIsReportedAsAnAuthenticationFailureAtIMAP)
{
    MemoryKeychain keychain;
    auto store = makeStore(keychain);
    for (const bool returnAllErrors : {true, false}) {
        AccountTestRequest request = manualRequest(QStringLiteral("wrong-password"));
        request.returnAllErrors = returnAllErrors;
        const AccountTestOutcome outcome = run(*store, request);
        ASSERT_TRUE(outcome.error.has_value()) << "returnAllErrors " << returnAllErrors;
        EXPECT_EQ(outcome.error->code, int(maillib::ErrorCode::Authentication))
            << outcome.error->description.toStdString();
        EXPECT_EQ(outcome.stage, QStringLiteral("IMAP"));
        EXPECT_EQ(recordOf(*store, outcome), nullptr);
    }
    // Counted after both attempts, so neither of them may leave a record or a stored password
    // behind.
    EXPECT_EQ(store->accountRecordCount(), 0);
    EXPECT_EQ(keychain.itemCount(), 0);
}

// Follows a successful test through all it leaves behind: the outcome, the record with its
// folders, the default sender, the keychain items and finally sessions that really log in.
TEST_P(AccountTesterTest, WorkingSettingsCreateTheAccountWithTheFlaggedFolders)
{
    MemoryKeychain keychain;
    auto store = makeStore(keychain);
    const AccountTestOutcome outcome = run(*store, manualRequest(user.password));
    // The streamed text is evaluated only when the comparison fails, which is exactly when there
    // is an error to read the description from. The same pattern is used in the cases below.
    ASSERT_EQ(outcome.error, std::nullopt)
        << outcome.error->description.toStdString() << " at " << outcome.stage.toStdString();
    EXPECT_EQ(outcome.stage, QString());
    Account *account = recordOf(*store, outcome);
    ASSERT_TRUE(account);
    EXPECT_TRUE(outcome.folderPaths.contains(local(QStringLiteral("Sent"))));
    EXPECT_TRUE(outcome.folderPaths.contains(QStringLiteral("INBOX")));

    const QString prefix = servers->prefix();
    const QString separator(servers->separator());
    // The getters run on the queued context, which owns the record. EXPECT suits a lambda like
    // this one: an ASSERT would leave just the lambda and let the case go on.
    store->onQueued([&] {
        EXPECT_EQ(account->address(), user.address);
        EXPECT_EQ(account->namespacePrefix(), prefix);
        EXPECT_EQ(account->namespaceDelimiter(), separator);
        EXPECT_EQ(account->sentFolderPath(), local(QStringLiteral("Sent")));
        EXPECT_EQ(account->deletedFolderPath(), local(QStringLiteral("Trash")));
        EXPECT_EQ(account->completeFolderPath(), local(QStringLiteral("Archive")));
        EXPECT_EQ(account->inboxFolderPath(), QStringLiteral("INBOX"));
        // Spelled out in full for each layout, so this check does not lean on folderName(): the
        // prefixed layout puts the folder below INBOX with a dot as delimiter, the plain one puts
        // it at the top level with a slash.
        EXPECT_EQ(account->reviewFolderPath(), GetParam() == NamespaceLayout::InboxPrefixed
                                                   ? QStringLiteral("INBOX.Tarnwick.SetAside")
                                                   : QStringLiteral("Tarnwick/SetAside"));
        // The request left the type open with tryAllAuthTypes; the record has to name the one that
        // worked.
        EXPECT_EQ(account->authType(), int(AuthType::Plain));
    });
    EXPECT_EQ(store->defaults.stringValue(QStringLiteral("defaultSendFrom")), user.address);
    // One item for the incoming and one for the outgoing password.
    EXPECT_EQ(keychain.itemCount(), 2);

    // The account's own sessions log in; the IDLE one holds one connection.
    std::shared_ptr<maillib::ImapSession> session;
    std::shared_ptr<maillib::ImapSession> idle;
    std::shared_ptr<maillib::SmtpSession> smtp;
    // Building a session reads the account's fields, so it happens on the queued context; the
    // finished sessions are used outside it.
    store->onQueued([&] {
        session = store->service->sessionForAccount(*account);
        idle = store->service->sessionForIdlingAndMovingInAccount(*account);
        smtp = store->service->smtpSessionForAccount(*account);
    });
    ASSERT_TRUE(session && idle && smtp);
    EXPECT_EQ(idle->maxConnections(), 1);
    // Two levels of optional: the outer one is empty until the answer comes, the inner one is
    // empty when the login succeeded. The wait below tests the outer level, the comparisons after
    // it the inner one.
    std::optional<Status> imapLogin;
    std::optional<Status> idleLogin;
    std::optional<Status> smtpLogin;
    // All three logins are started before any is waited for, so they share the 30 seconds.
    session->checkAccount({}, [&](Status s) { imapLogin = s; });
    idle->checkAccount({}, [&](Status s) { idleLogin = s; });
    smtp->checkAccount(user.address, {}, [&](Status s) { smtpLogin = s; });
    ASSERT_TRUE(
        waitUntil([&] { return imapLogin && idleLogin && smtpLogin; }, std::chrono::seconds(30)));
    EXPECT_EQ(*imapLogin, std::nullopt);
    EXPECT_EQ(*idleLogin, std::nullopt);
    EXPECT_EQ(*smtpLogin, std::nullopt);
    store->service->clearSessions();
}

// The settings are the ones that work in the case above, so the servers accept them and the
// failure comes when the passwords are to be stored. No half-made account may remain.
TEST_P(AccountTesterTest, AKeychainFailureReportsTheKeychainErrorAndLeavesNoAccount)
{
    MemoryKeychain keychain;
    // Set before the store is built and the test runs, so the first write already fails.
    keychain.failWrites = true;
    auto store = makeStore(keychain);
    const AccountTestOutcome outcome = run(*store, manualRequest(user.password));
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->domain, QStringLiteral("keychain"));
    EXPECT_EQ(outcome.error->code, 200);
    EXPECT_EQ(outcome.stage, QStringLiteral("keychain"));
    EXPECT_EQ(recordOf(*store, outcome), nullptr);
    EXPECT_EQ(store->accountRecordCount(), 0);
}

TEST_P(AccountTesterTest, AnUnreachableServerIsNotWorthShowingUnlessAllErrorsAreAsked)
{
    MemoryKeychain keychain;
    auto store = makeStore(keychain);
    AccountTestRequest request = manualRequest(user.password);
    // A loopback address nobody listens on: the connection is refused at once.
    request.imapHost = QStringLiteral("127.0.0.9");
    request.returnAllErrors = false;
    // With the flag off a refused connection yields no error at all. The stage is then what tells
    // it from a success, which leaves the stage empty.
    const AccountTestOutcome outcome = run(*store, request);
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(outcome.stage, QStringLiteral("IMAP"));
    request.returnAllErrors = true;
    const AccountTestOutcome all = run(*store, request);
    ASSERT_TRUE(all.error.has_value());
    // Asks the tester's own predicate and not for one fixed code, since several codes can mean
    // that the settings are wrong.
    EXPECT_TRUE(AccountTester::isErrorBecauseServerSettingsAreBad(all.error->code));
    EXPECT_EQ(all.stage, QStringLiteral("IMAP"));
}

TEST_P(AccountTesterTest, HostNamesAloneWalkTheProviderServersAndShowNoConnectionFailure)
{
    MemoryKeychain keychain;
    auto store = makeStore(keychain);
    // The host-name sheet: the provider's usual ports, where the private servers do not
    // listen; every candidate fails with a wrong-settings error, which is not shown.
    AccountTestRequest request;
    request.address = user.address;
    request.password = user.password;
    request.provider = QStringLiteral("default");
    request.imapHost = QStringLiteral("127.0.0.9");
    request.smtpHost = QStringLiteral("127.0.0.9");
    const AccountTestOutcome outcome = run(*store, request);
    // returnAllErrors keeps its default in this request, so the failed connections stay hidden and
    // just the stage says where the test ended.
    EXPECT_EQ(outcome.error, std::nullopt) << outcome.error->description.toStdString();
    EXPECT_EQ(outcome.stage, QStringLiteral("IMAP"));
    EXPECT_EQ(recordOf(*store, outcome), nullptr);

    // Neither a provider nor a host: nothing to test.
    AccountTestRequest nothing;
    nothing.address = QStringLiteral("not an address");
    // Even with no server to try, the callback has to be called once, which run() checks. No stage
    // was reached, so its name is empty.
    const AccountTestOutcome none = run(*store, nothing);
    EXPECT_EQ(none.error, std::nullopt);
    EXPECT_EQ(none.stage, QString());
    EXPECT_EQ(store->accountRecordCount(), 0);
}

// An IMAP server serving a certificate for another name: refused with the served leaf and
// where it came from; the ignore-certificate flag alone checks as usual; with the leaf
// pinned for that host and port the account is made with the pin, its sessions log in, and
// a changed certificate is refused before any login.
TEST_P(AccountTesterTest, AnAcceptedCertificateIsPinnedOnTheAccountAndItsSessions)
{
    MemoryKeychain keychain;
    auto store = makeStore(keychain);
    AccountTestRequest request = manualRequest(user.password);
    // Only the IMAP host changes; SMTP keeps the name its certificate is valid for, which is why
    // it ends up without a pin below.
    request.imapHost = servers->wrongHostAddress();
    const AccountTestOutcome refused = run(*store, request);
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(refused.error->code, int(maillib::ErrorCode::Certificate));
    EXPECT_EQ(refused.stage, QStringLiteral("IMAP"));
    EXPECT_EQ(refused.host, servers->wrongHostAddress());
    EXPECT_EQ(refused.port, servers->imapsPort());
    ASSERT_FALSE(refused.error->certificate.isEmpty());
    // The pin is computed from the certificate that came with the refusal, so the outcome alone
    // carries all that is needed to accept it.
    const QString pin = maillib::TlsVerifier::pinOf(refused.error->certificate);

    // Both flags stay set for the pinned run as well, and the account is expected to record them.
    request.imapIgnoreCert = true;
    request.smtpIgnoreCert = true;
    const AccountTestOutcome flagOnly = run(*store, request);
    ASSERT_TRUE(flagOnly.error.has_value());
    EXPECT_EQ(flagOnly.error->code, int(maillib::ErrorCode::Certificate));
    EXPECT_EQ(store->accountRecordCount(), 0);

    // Pins are keyed as "host:port", built from the host and port the refusal named. The entry
    // therefore covers that one endpoint and leaves the SMTP server on its other port unpinned.
    request.certificatePins.insert(QStringLiteral("%1:%2").arg(refused.host).arg(refused.port),
                                   pin);
    const AccountTestOutcome pinned = run(*store, request);
    ASSERT_EQ(pinned.error, std::nullopt)
        << pinned.error->description.toStdString() << " at " << pinned.stage.toStdString();
    Account *account = recordOf(*store, pinned);
    ASSERT_TRUE(account);
    // A copy of the account's connection fields, taken on the queued context, so that logins can
    // be tried with altered values without touching the record.
    SessionCache::AccountFields fields;
    store->onQueued([&] {
        EXPECT_TRUE(account->ignoreCert());
        EXPECT_EQ(account->imapCertificatePin(), pin);
        // The SMTP server's own certificate was never refused: no pin, checked as usual.
        EXPECT_TRUE(account->smtpIgnoreCert());
        EXPECT_EQ(account->smtpCertificatePin(), QString());
        fields = SessionCache::AccountFields::of(*account);
    });

    // Logs in with the given fields and returns the result. If no session is built or no answer
    // comes, it returns an empty Error, which still counts as a failure and cannot pass for a
    // successful login.
    const auto login = [&](const SessionCache::AccountFields &f) {
        std::optional<Status> result;
        auto session = store->service->sessionForAccount(f);
        EXPECT_TRUE(session);
        if (!session)
            return Status(Error{});
        session->checkAccount({}, [&](Status s) { result = s; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
        return result.value_or(Status(Error{}));
    };
    EXPECT_EQ(login(fields), std::nullopt);
    // Everything but the pin stays the same. Were the session of the first login handed out again
    // for these fields, the login would succeed, so the pin has to count when sessions are looked
    // up.
    SessionCache::AccountFields changed = fields;
    changed.imapCertificatePin = QString(64, u'0');
    const Status refusedAgain = login(changed);
    ASSERT_TRUE(refusedAgain.has_value());
    EXPECT_EQ(refusedAgain->code, int(maillib::ErrorCode::Certificate));
    store->service->clearSessions();
}

// Uses the shared system keychain where the other cases use one in memory, and follows two
// accounts from creation to removal.
TEST_P(AccountTesterTest, KeychainItemsLiveAsLongAsTheAccount)
{
    if (GetParam() != NamespaceLayout::Plain)
        GTEST_SKIP() << "the keychain does not depend on the layout";
    platform::Keychain &keychain = platform::Keychain::shared();
    auto store = makeStore(keychain);
    const AccountTestOutcome outcome = run(*store, manualRequest(user.password));
    ASSERT_EQ(outcome.error, std::nullopt) << outcome.error->description.toStdString();
    Account *const created = recordOf(*store, outcome);
    ASSERT_TRUE(created);
    for (const char *service : {"tarnwick", "tarnwickSMTP"}) {
        // The query itself can fail, which is different from the item being absent, so ok() is
        // asserted before value() is read.
        Result<bool> there = keychain.contains(QString::fromLatin1(service), user.address);
        ASSERT_TRUE(there.ok()) << there.error().description.toStdString();
        EXPECT_TRUE(there.value()) << service;
    }
    EXPECT_EQ(store->defaults.stringValue(QStringLiteral("defaultSendFrom")), user.address);

    // A second account; removing the first moves the default sender to it.
    const MailUser other = servers->addUser(QStringLiteral("second"));
    // This account is made directly through the service, without a test. The SMTP password is set
    // although no SMTP host is, because the end of the case checks that this item is removed.
    AccountSettings settings;
    settings.address = other.address;
    settings.imapHost = servers->host();
    settings.imapPort = servers->imapsPort();
    settings.imapUsername = other.userName;
    settings.imapPassword = other.password;
    settings.imapConnectionType = int(ConnectionType::Tls);
    settings.smtpPassword = other.password;
    ASSERT_TRUE(store->service->createAccount(settings, nullptr));
    // A new account does not take over the default sender; that changes only when the first one is
    // removed.
    EXPECT_EQ(store->defaults.stringValue(QStringLiteral("defaultSendFrom")), user.address);

    // Built and held before the removal, so the service has already made a session for this
    // account when it is asked again afterwards.
    const auto session =
        store->onQueued([&] { return store->service->sessionForAccount(*created); });
    ASSERT_TRUE(session);
    // A false result means that no error occurred, as the checks that follow confirm.
    EXPECT_FALSE(store->service->removeAccountWithAddress(user.address));
    EXPECT_EQ(store->defaults.stringValue(QStringLiteral("defaultSendFrom")), other.address);
    for (const char *service : {"tarnwick", "tarnwickSMTP"}) {
        Result<bool> there = keychain.contains(QString::fromLatin1(service), user.address);
        ASSERT_TRUE(there.ok());
        EXPECT_FALSE(there.value()) << service;
    }
    // The address may still be found for a moment after the call returns, so this is waited for,
    // not checked once.
    ASSERT_TRUE(waitUntil([&] { return !store->service->accountForAddress(user.address); }));
    // Its sessions went with it: asking again builds nothing (no password any more).
    store->onQueued([&] { EXPECT_EQ(store->service->sessionForAccount(*created), nullptr); });

    EXPECT_FALSE(store->service->removeAccountWithAddress(other.address));
    Result<bool> left = keychain.contains(QStringLiteral("tarnwickSMTP"), other.address);
    ASSERT_TRUE(left.ok());
    EXPECT_FALSE(left.value());
    ASSERT_TRUE(waitUntil([&] { return store->service->imapAccountAddressesArray().isEmpty(); }));
}

// Without this the TEST_P cases would have no parameters and would not run; layoutName supplies
// the suffix that tells the layouts apart in the test names.
INSTANTIATE_TEST_SUITE_P(Layouts, AccountTesterTest, tarnwick::test::allLayouts(),
                         tarnwick::test::layoutName);

} // namespace
} // namespace tarnwick
