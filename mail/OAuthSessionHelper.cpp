/*
 * Turns an account's fields and a fresh access token into XOAUTH2 server settings for IMAP or
 * SMTP. Both asynchronous methods go through withFreshToken, which asks the OAuth client for a
 * sign-in and passes on either a token with its expiry or nothing; the static builders then fill
 * in the settings. The helper itself keeps only a reference to the client, which must outlive it.
 */
#include "mail/OAuthSessionHelper.h"

#include "platform/OAuth2Client.h"

#include <QDebug>

namespace tarnwick {

using maillib::AuthType;
using maillib::ConnectionType;

namespace {

// Implicit TLS unless the account names its own way of securing the connection.
ConnectionType oauthConnectionType(int stored)
{
    // Any stored value other than StartTls, known or not, gives Tls.
    return stored == int(ConnectionType::StartTls) ? ConnectionType::StartTls : ConnectionType::Tls;
}

} // namespace

OAuthSessionHelper::OAuthSessionHelper(platform::OAuth2Client &client)
    : m_client(client)
{
}

void OAuthSessionHelper::withFreshToken(const QString &address, platform::ReplyTo reply,
                                        std::function<void(std::optional<QString>, QDateTime)> done)
{
    m_client.requestFreshSignIn(address, std::move(reply),
                                [done = std::move(done)](Result<platform::OAuth2SignIn> signIn) {
                                    // A sign-in that succeeded with an empty token counts as a
                                    // failure, since settings built from it could not log in. The
                                    // order of the test matters: value() is read only after ok().
                                    if (!signIn.ok() || signIn.value().accessToken.isEmpty()) {
                                        // The token itself is never logged, only why there is none.
                                        qWarning() << "no OAuth access token for an account:"
                                                   << (signIn.ok() ? QStringLiteral("empty token")
                                                                   : signIn.error().description);
                                        done(std::nullopt, QDateTime());
                                        return;
                                    }
                                    done(signIn.value().accessToken, signIn.value().expiry);
                                });
}

maillib::ServerSettings OAuthSessionHelper::imapSettings(const SessionCache::AccountFields &account,
                                                         const QString &token)
{
    maillib::ServerSettings settings;
    settings.host = account.server;
    // The port is narrowed to 16 bits, so the stored number must lie between 0 and 65535.
    settings.port = std::uint16_t(account.port);
    settings.userName = account.username;
    settings.oauth2Token = token;
    settings.authType = AuthType::XOAuth2;
    settings.connectionType = oauthConnectionType(account.connectionType);
    return settings;
}

maillib::ServerSettings OAuthSessionHelper::smtpSettings(const SessionCache::AccountFields &account,
                                                         const QString &token)
{
    // Server, port, user name and connection type come from the account's SMTP fields, which may
    // differ from the IMAP ones; only the token is shared.
    maillib::ServerSettings settings;
    settings.host = account.smtpServer;
    settings.port = std::uint16_t(account.smtpPort);
    settings.userName = account.smtpUsername;
    settings.oauth2Token = token;
    settings.authType = AuthType::XOAuth2;
    settings.connectionType = oauthConnectionType(account.smtpConnectionType);
    return settings;
}

void OAuthSessionHelper::sessionUsingOAuthforAccount(const SessionCache::AccountFields &account,
                                                     platform::ReplyTo reply, Ready done)
{
    // The sign-in is looked up by the account's address, not by its login name. The fields are
    // captured by value because the answer comes after the caller's copy may be gone.
    withFreshToken(
        account.address, std::move(reply),
        [account, done = std::move(done)](std::optional<QString> token, QDateTime expiry) {
            if (!token)
                done(std::nullopt, QDateTime());
            else
                done(imapSettings(account, *token), expiry);
        });
}

void OAuthSessionHelper::smtpSessionUsingOAuthforAccount(const SessionCache::AccountFields &account,
                                                         platform::ReplyTo reply, Ready done)
{
    // Uses the same address as the IMAP method, so one sign-in serves both servers.
    withFreshToken(
        account.address, std::move(reply),
        [account, done = std::move(done)](std::optional<QString> token, QDateTime expiry) {
            if (!token)
                done(std::nullopt, QDateTime());
            else
                done(smtpSettings(account, *token), expiry);
        });
}

} // namespace tarnwick
