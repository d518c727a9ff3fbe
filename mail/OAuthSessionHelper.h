#pragma once

#include "mail/SessionCache.h"
#include "maillib/net/ServerSettings.h"
#include "platform/Operation.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwick::platform {
class OAuth2Client;
}

namespace tarnwick {

// Builds the server settings of an OAuth account (XOAUTH2) from its sign-in in the keychain,
// refreshing the access token first when it ends within the client's margin. The refresh
// runs on the client's (main) thread and the answer is posted to the queue the caller names;
// nothing waits for it. A sign-in that cannot be restored or refreshed gives nothing.
class OAuthSessionHelper final {
public:
    // The settings, and the expiry of the token they carry (invalid when there was none).
    using Ready = std::function<void(std::optional<maillib::ServerSettings>, QDateTime expiry)>;

    explicit OAuthSessionHelper(platform::OAuth2Client &client);

    void sessionUsingOAuthforAccount(const SessionCache::AccountFields &account,
                                     platform::ReplyTo reply, Ready done);
    void smtpSessionUsingOAuthforAccount(const SessionCache::AccountFields &account,
                                         platform::ReplyTo reply, Ready done);

    // The settings that log in with `token`.
    static maillib::ServerSettings imapSettings(const SessionCache::AccountFields &account,
                                                const QString &token);
    static maillib::ServerSettings smtpSettings(const SessionCache::AccountFields &account,
                                                const QString &token);

private:
    void withFreshToken(const QString &address, platform::ReplyTo reply,
                        std::function<void(std::optional<QString>, QDateTime)> done);

    platform::OAuth2Client &m_client;
};

} // namespace tarnwick
