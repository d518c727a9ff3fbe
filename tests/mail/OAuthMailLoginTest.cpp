#include "maillib/net/ErrorPolicy.h"
#include "maillib/net/ImapSession.h"
#include "maillib/net/SmtpSession.h"
#include "platform/Keychain.h"
#include "platform/OAuth2Client.h"
#include "tests/platform/OAuthProviderFixture.h"
#include "tests/support/MailServers.h"
#include "tests/support/Wait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

// The whole OAuth 2 road of an account: sign-in at a local provider, then IMAP and SMTP
// logins with XOAUTH2 at the private Dovecot and Postfix, which check each token with the
// provider's introspection endpoint. Runs under scripts/test-session (the sign-in is kept in
// the Secret Service).

namespace tarnwick {
namespace {

using maillib::AuthType;
using maillib::ConnectionType;
using maillib::ServerSettings;
using platform::OAuth2Client;
using platform::OAuth2SignIn;

class OAuthMailLoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        if (!test::MailServers::available(&why))
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(m_provider.listen());
        test::MailServerOptions options;
        options.oauthIntrospectionUrl = m_provider.url(QStringLiteral("/introspect")).toString();
        QString error;
        m_servers = test::MailServers::start(options, &error);
        ASSERT_TRUE(m_servers) << error.toStdString();
        m_user = m_servers->addUser(QStringLiteral("mary"));
        m_provider.email = m_user.address;
    }
    void TearDown() override
    {
        if (m_servers) {
            OAuth2SignIn::remove(platform::Keychain::shared(), m_user.address);
            if (HasFailure())
                ADD_FAILURE() << m_servers->serverLog().right(4000).toStdString();
        }
    }

    platform::OAuth2Config config() const
    {
        platform::OAuth2Config config;
        config.authorizationUrl = m_provider.url(QStringLiteral("/authorize"));
        config.tokenUrl = m_provider.url(QStringLiteral("/token"));
        config.userInfoUrl = m_provider.url(QStringLiteral("/userinfo"));
        config.clientId = m_provider.clientId;
        config.clientSecret = m_provider.clientSecret;
        return config;
    }

    Result<OAuth2SignIn> run(const std::function<void(OAuth2Client::Done)> &start)
    {
        std::optional<Result<OAuth2SignIn>> result;
        start([&](Result<OAuth2SignIn> r) { result.emplace(std::move(r)); });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
        if (!result)
            return Error{QStringLiteral("test"), 1, QStringLiteral("no completion")};
        return *result;
    }

    ServerSettings imapSettings(const QString &token) const
    {
        ServerSettings settings;
        settings.host = m_servers->host();
        settings.port = m_servers->imapsPort();
        settings.userName = m_user.address;
        settings.oauth2Token = token;
        settings.connectionType = ConnectionType::Tls;
        settings.authType = AuthType::XOAuth2;
        settings.extraCaFile = m_servers->caFile();
        settings.timeout = std::chrono::seconds(10);
        return settings;
    }

    Status imapLogin(const QString &token)
    {
        maillib::ImapSession session(imapSettings(token), 1);
        std::optional<Status> status;
        session.checkAccount({}, [&](Status s) { status = s; });
        EXPECT_TRUE(test::waitUntil([&] { return status.has_value(); }, std::chrono::seconds(20)));
        if (!status)
            return Error{QStringLiteral("test"), 1, QStringLiteral("no completion")};
        return *status;
    }

    Status smtpLogin(const QString &token)
    {
        ServerSettings settings = imapSettings(token);
        settings.port = m_servers->submissionPort();
        settings.connectionType = ConnectionType::StartTls;
        maillib::SmtpSession session(settings);
        std::optional<Status> status;
        session.checkAccount(m_user.address, {}, [&](Status s) { status = s; });
        EXPECT_TRUE(test::waitUntil([&] { return status.has_value(); }, std::chrono::seconds(20)));
        if (!status)
            return Error{QStringLiteral("test"), 1, QStringLiteral("no completion")};
        return *status;
    }

    test::OAuthProviderFixture m_provider;
    std::unique_ptr<test::MailServers> m_servers;
    test::MailUser m_user;
    QNetworkAccessManager m_browser;
};

TEST_F(OAuthMailLoginTest, SignedInAccountLogsInWithXOAuth2AndAfterARefresh)
{
    OAuth2Client client(config(), platform::Keychain::shared());
    client.setOpenUrl([this](const QUrl &url) {
        QNetworkReply *reply = m_browser.get(QNetworkRequest(url));
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        return true;
    });
    Result<OAuth2SignIn> signedIn = run([&](auto done) { client.authorize(done); });
    ASSERT_TRUE(signedIn.ok()) << signedIn.error().description.toStdString();
    ASSERT_EQ(signedIn.value().address, m_user.address);

    EXPECT_EQ(imapLogin(signedIn.value().accessToken), std::nullopt);
    EXPECT_EQ(smtpLogin(signedIn.value().accessToken), std::nullopt);

    // A token the provider does not know is refused by the server.
    Status refused = imapLogin(QStringLiteral("forged-token"));
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(maillib::hasCode(*refused, maillib::ErrorCode::Authentication))
        << refused->description.toStdString();

    // Close to its expiry the token is refreshed first, and the new one logs in.
    OAuth2SignIn expiring = signedIn.value();
    expiring.expiry = QDateTime::currentDateTimeUtc().addSecs(120);
    ASSERT_EQ(expiring.save(platform::Keychain::shared()), std::nullopt);
    Result<OAuth2SignIn> fresh = run([&](auto done) { client.freshSignIn(m_user.address, done); });
    ASSERT_TRUE(fresh.ok()) << fresh.error().description.toStdString();
    EXPECT_EQ(m_provider.refreshes, 1);
    EXPECT_NE(fresh.value().accessToken, signedIn.value().accessToken);
    EXPECT_EQ(imapLogin(fresh.value().accessToken), std::nullopt);
    EXPECT_EQ(m_provider.problems, QStringList());
}

} // namespace
} // namespace tarnwick
