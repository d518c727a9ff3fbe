// An OAuth account end to end: sign-in at the local provider, the account created from it,
// its IMAP and SMTP sessions logging in with XOAUTH2 at the private Dovecot and Postfix, the
// token refreshed when it ends within the margin, and the refresh token kept out of the
// store file and the cloud copy. Runs under scripts/test-session.
#include "mail/AccountCloudCopy.h"
#include "mail/AccountService.h"
#include "maillib/net/ImapSession.h"
#include "maillib/net/SmtpSession.h"
#include "platform/FileCloudKeyValueStore.h"
#include "platform/OAuth2Client.h"
#include "tests/mail/AccountTestSupport.h"
#include "tests/mail/OAuthServerTest.h"
#include "tests/support/MailServers.h"

#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using maillib::AuthType;
using platform::OAuth2Client;
using platform::OAuth2SignIn;
using test::waitUntil;

QByteArray filesUnder(const QString &folder)
{
    QByteArray bytes;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            bytes += file.readAll();
    }
    return bytes;
}

// Runs a session request to its one answer.
template<class S, class Request>
std::shared_ptr<S> answerOf(Request request)
{
    std::optional<std::shared_ptr<S>> answer;
    request([&](std::shared_ptr<S> session) { answer = std::move(session); });
    EXPECT_FALSE(answer.has_value()) << "answered inside the call";
    EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }, std::chrono::seconds(30)));
    return answer.value_or(nullptr);
}

class OAuthAccountTest : public test::OAuthServerTest {
protected:
    OAuthAccountTest()
        : OAuthServerTest(QStringLiteral("olive"))
    {
    }

    template<class Session, class Check>
    Status login(Session &session, Check check)
    {
        std::optional<Status> status;
        check(session, [&](Status s) { status = s; });
        EXPECT_TRUE(waitUntil([&] { return status.has_value(); }, std::chrono::seconds(20)));
        return status.value_or(Error{QStringLiteral("test"), 1, QStringLiteral("no completion")});
    }

    QNetworkAccessManager m_browser;
};

TEST_F(OAuthAccountTest, TheAccountLogsInWithXOAuth2AndKeepsTheRefreshTokenSecret)
{
    OAuth2Client client(config(), platform::Keychain::shared());
    client.setOpenUrl([this](const QUrl &url) {
        QNetworkReply *reply = m_browser.get(QNetworkRequest(url));
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        return true;
    });
    std::optional<Result<OAuth2SignIn>> signedIn;
    client.authorize([&](Result<OAuth2SignIn> r) { signedIn.emplace(std::move(r)); });
    ASSERT_TRUE(waitUntil([&] { return signedIn.has_value(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(signedIn->ok()) << signedIn->error().description.toStdString();
    const QString refreshToken = signedIn->value().refreshToken;
    ASSERT_FALSE(refreshToken.isEmpty());

    test::AccountStore accounts(platform::Keychain::shared());
    AccountService &service = *accounts.service;
    service.setOAuthClient(&client);
    service.setSessionExtraCaFile(m_servers->caFile());
    service.setSessionTimeout(std::chrono::seconds(10));
    QTemporaryDir cloudFolder;
    ASSERT_TRUE(cloudFolder.isValid());
    platform::FileCloudKeyValueStore cloud(cloudFolder.path());
    service.setCloudCopy(std::make_shared<AccountCloudCopy>(cloud));
    // The copy writes into `cloud`, which goes before the service does.
    const auto dropCopy = qScopeGuard([&] { service.setCloudCopy(nullptr); });

    OAuthAccountSettings settings;
    settings.address = m_user.address;
    settings.name = QStringLiteral("Olive");
    settings.accountName = QStringLiteral("Mail");
    settings.imapHost = m_servers->host();
    settings.imapPort = m_servers->imapsPort();
    settings.imapUsername = m_user.address;
    settings.refreshToken = refreshToken;
    settings.namespaceDelimiter = QStringLiteral("/");
    settings.smtpHost = m_servers->host();
    settings.smtpPort = m_servers->submissionPort();
    settings.smtpUsername = m_user.address;
    Account *account = service.createAccountUsingOAuth(settings, nullptr);
    ASSERT_TRUE(account);
    EXPECT_EQ(accounts.defaults.stringValue(QStringLiteral("defaultSendFrom")), m_user.address);
    accounts.onQueued([&] {
        EXPECT_EQ(account->authType(), int(AuthType::XOAuth2));
        EXPECT_EQ(account->smtpAuthType(), int(AuthType::XOAuth2));
        EXPECT_EQ(account->generic2(), QString());
        // The test Postfix offers submission with STARTTLS only.
        account->setSmtpConnectionType(int(maillib::ConnectionType::StartTls));
    });
    // The special folders arrive with the folder list.
    ASSERT_TRUE(waitUntil(
        [&] { return accounts.onQueued([&] { return account->sentFolderPath(); }) == "Sent"; },
        std::chrono::seconds(20)));

    // Asked with the fields read on the queue that owns the record; the answers come back on
    // this (main) thread, which runs the token requests meanwhile.
    const SessionCache::AccountFields fields =
        accounts.onQueued([&] { return SessionCache::AccountFields::of(*account); });
    const auto imapOf = [&](SessionCache::Kind kind) {
        return answerOf<maillib::ImapSession>([&](auto done) {
            if (kind == SessionCache::Kind::Idle)
                service.requestSessionForIdlingAndMoving(fields, {}, done);
            else
                service.requestSession(fields, {}, done);
        });
    };
    const auto smtpOf = [&] {
        return answerOf<maillib::SmtpSession>(
            [&](auto done) { service.requestSmtpSession(fields, {}, done); });
    };
    std::shared_ptr<maillib::ImapSession> imap = imapOf(SessionCache::Kind::Imap);
    std::shared_ptr<maillib::ImapSession> imapAgain = imapOf(SessionCache::Kind::Imap);
    std::shared_ptr<maillib::SmtpSession> smtp = smtpOf();
    ASSERT_TRUE(imap && smtp);
    // A token valid for an hour is reused.
    EXPECT_EQ(imapAgain, imap);
    EXPECT_EQ(imap->settings().authType, AuthType::XOAuth2);
    EXPECT_EQ(smtp->settings().authType, AuthType::XOAuth2);
    EXPECT_EQ(login(*imap, [](auto &s, auto done) { s.checkAccount({}, done); }), std::nullopt);
    EXPECT_EQ(login(*smtp, [&](auto &s, auto done) { s.checkAccount(m_user.address, {}, done); }),
              std::nullopt);

    // A token that ends within the margin is refreshed before a new session is handed out.
    OAuth2SignIn expiring =
        OAuth2SignIn::load(platform::Keychain::shared(), m_user.address).value();
    expiring.expiry = QDateTime::currentDateTimeUtc().addSecs(120);
    ASSERT_EQ(expiring.save(platform::Keychain::shared()), std::nullopt);
    m_provider.expiresIn = 300;
    const int refreshesBefore = m_provider.refreshes;
    std::shared_ptr<maillib::ImapSession> idle = imapOf(SessionCache::Kind::Idle);
    ASSERT_TRUE(idle);
    EXPECT_EQ(m_provider.refreshes, refreshesBefore + 1);
    EXPECT_NE(idle->settings().oauth2Token, imap->settings().oauth2Token);
    EXPECT_EQ(login(*idle, [](auto &s, auto done) { s.checkAccount({}, done); }), std::nullopt);
    // Its token lasts less than the margin: the next request refreshes again.
    std::shared_ptr<maillib::ImapSession> again = imapOf(SessionCache::Kind::Idle);
    EXPECT_NE(again, idle);
    EXPECT_EQ(m_provider.refreshes, refreshesBefore + 2);
    service.clearSessions();

    // Neither the store file nor the cloud copy holds the refresh token.
    ASSERT_TRUE(service.imapAccounts().has_value());
    ASSERT_TRUE(cloud.synchronize());
    ASSERT_EQ(accounts.store->saveMainAndWait(std::chrono::seconds(20)), std::nullopt);
    const QByteArray storeBytes = accounts.storeFileBytes();
    const QByteArray cloudBytes = filesUnder(cloudFolder.path());
    ASSERT_TRUE(storeBytes.contains(m_user.address.toUtf8())) << "the store file was not found";
    ASSERT_TRUE(cloudBytes.contains(m_user.address.toUtf8())) << "no cloud copy was written";
    EXPECT_FALSE(storeBytes.contains(refreshToken.toUtf8()));
    EXPECT_FALSE(cloudBytes.contains(refreshToken.toUtf8()));
    EXPECT_EQ(m_provider.problems, QStringList());

    // Removal takes the sign-in with it.
    EXPECT_FALSE(service.removeAccountWithAddress(m_user.address));
    EXPECT_FALSE(OAuth2SignIn::load(platform::Keychain::shared(), m_user.address).ok());
    ASSERT_TRUE(waitUntil([&] { return service.imapAccountAddressesArray().isEmpty(); }));
}

} // namespace
} // namespace tarnwick
