#include "mail/OAuthSessionHelper.h"

#include "platform/OAuth2Client.h"

#include <QDebug>

namespace tarnwick {

using maillib::AuthType;
using maillib::ConnectionType;

OAuthSessionHelper::OAuthSessionHelper(platform::OAuth2Client &client)
    : m_client(client)
{
}

std::optional<QString> OAuthSessionHelper::freshToken(const QString &address)
{
    Result<platform::OAuth2SignIn> signIn = m_client.waitForFreshSignIn(address);
    if (!signIn.ok() || signIn.value().accessToken.isEmpty()) {
        // The token itself is never logged, only why there is none.
        qWarning() << "no OAuth access token for an account:"
                   << (signIn.ok() ? QStringLiteral("empty token") : signIn.error().description);
        m_expirationDate = QDateTime();
        return std::nullopt;
    }
    m_expirationDate = signIn.value().expiry;
    return signIn.value().accessToken;
}

namespace {

// Implicit TLS unless the account names its own way of securing the connection.
ConnectionType oauthConnectionType(int stored)
{
    return stored == int(ConnectionType::StartTls) ? ConnectionType::StartTls : ConnectionType::Tls;
}

} // namespace

std::optional<maillib::ServerSettings>
OAuthSessionHelper::sessionUsingOAuthforAccount(const SessionCache::AccountFields &account)
{
    const std::optional<QString> token = freshToken(account.address);
    if (!token)
        return std::nullopt;
    maillib::ServerSettings settings;
    settings.host = account.server;
    settings.port = std::uint16_t(account.port);
    settings.userName = account.username;
    settings.oauth2Token = *token;
    settings.authType = AuthType::XOAuth2;
    settings.connectionType = oauthConnectionType(account.connectionType);
    return settings;
}

std::optional<maillib::ServerSettings>
OAuthSessionHelper::smtpSessionUsingOAuthforAccount(const SessionCache::AccountFields &account)
{
    const std::optional<QString> token = freshToken(account.address);
    if (!token)
        return std::nullopt;
    maillib::ServerSettings settings;
    settings.host = account.smtpServer;
    settings.port = std::uint16_t(account.smtpPort);
    settings.userName = account.smtpUsername;
    settings.oauth2Token = *token;
    settings.authType = AuthType::XOAuth2;
    settings.connectionType = oauthConnectionType(account.smtpConnectionType);
    return settings;
}

} // namespace tarnwick
