/*
 * Signs in at the local provider with a plain HTTP request in the browser's place, then tries the
 * token it got on the IMAP and SMTP servers. The helpers turn calls that answer through a callback
 * into ones that return a value, so the test reads from top to bottom. Its steps build on each
 * other: the first sign-in supplies the token and the stored record, and that record, saved again
 * with a near expiry, makes the client refresh.
 */
#include "maillib/net/ErrorPolicy.h"
#include "maillib/net/ImapSession.h"
#include "maillib/net/SmtpSession.h"
#include "platform/Keychain.h"
#include "platform/OAuth2Client.h"
#include "tests/mail/OAuthServerTest.h"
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

class OAuthMailLoginTest : public test::OAuthServerTest {
protected:
    OAuthMailLoginTest()
        : OAuthServerTest(QStringLiteral("mary"))
    {
    }

    // Gives start a completion that fills an optional, then waits for it. A timeout is recorded as
    // a failure and also returned as an error, so the caller gets a Result it can test.
    Result<OAuth2SignIn> run(const std::function<void(OAuth2Client::Done)> &start)
    {
        std::optional<Result<OAuth2SignIn>> result;
        start([&](Result<OAuth2SignIn> r) { result.emplace(std::move(r)); });
        // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which a function
        // with a result does not allow.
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

    // Takes over host, user, token, CA file and timeout from the IMAP settings; the port and the
    // connection type are what differ.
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

    QNetworkAccessManager m_browser;
};

TEST_F(OAuthMailLoginTest, SignedInAccountLogsInWithXOAuth2AndAfterARefresh)
{
    OAuth2Client client(config(), platform::Keychain::shared());
    // Fetches the sign-in page without a person or a real browser. The reply deletes itself once
    // it has finished.
    client.setOpenUrl([this](const QUrl &url) {
        QNetworkReply *reply = m_browser.get(QNetworkRequest(url));
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        return true;
    });
    Result<OAuth2SignIn> signedIn = run([&](auto done) { client.authorize(done); });
    ASSERT_TRUE(signedIn.ok()) << signedIn.error().description.toStdString();
    ASSERT_EQ(signedIn.value().address, m_user.address);

    // A Status is empty on success and holds the error otherwise, so nullopt means the login went
    // through.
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
    // freshSignIn is given just the address, so the changed expiry reaches it through the
    // keychain. Without this save it would find the first, longer-lived sign-in.
    ASSERT_EQ(expiring.save(platform::Keychain::shared()), std::nullopt);
    Result<OAuth2SignIn> fresh = run([&](auto done) { client.freshSignIn(m_user.address, done); });
    ASSERT_TRUE(fresh.ok()) << fresh.error().description.toStdString();
    EXPECT_EQ(m_provider.refreshes, 1);
    EXPECT_NE(fresh.value().accessToken, signedIn.value().accessToken);
    EXPECT_EQ(imapLogin(fresh.value().accessToken), std::nullopt);
    // Checked last, so that it covers the provider's part in all the steps above.
    EXPECT_EQ(m_provider.problems, QStringList());
}

} // namespace
} // namespace tarnwick
