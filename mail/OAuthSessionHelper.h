#pragma once

#include "mail/SessionCache.h"
#include "maillib/net/ServerSettings.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tarnwick::platform {
class OAuth2Client;
}

namespace tarnwick {

// Builds the server settings of an OAuth account (XOAUTH2) from its sign-in in the keychain,
// refreshing the access token first when it ends within the client's margin. One object per
// build. The wait for a refresh is bounded by the client's request time-out; a sign-in that
// cannot be restored or refreshed gives nothing. Off the main thread it waits for the main
// thread, which runs the refresh.
class OAuthSessionHelper final {
public:
    explicit OAuthSessionHelper(platform::OAuth2Client &client);

    std::optional<maillib::ServerSettings>
    sessionUsingOAuthforAccount(const SessionCache::AccountFields &account);
    std::optional<maillib::ServerSettings>
    smtpSessionUsingOAuthforAccount(const SessionCache::AccountFields &account);
    // The expiry of the token the last build used; invalid when there was none.
    QDateTime expirationDate() const { return m_expirationDate; }

private:
    std::optional<QString> freshToken(const QString &address);

    platform::OAuth2Client &m_client;
    QDateTime m_expirationDate;
};

} // namespace tarnwick
