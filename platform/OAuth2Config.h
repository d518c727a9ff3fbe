#pragma once

#include <QLatin1String>
#include <QString>
#include <QUrl>

namespace tarnwick::platform {

class UserDefaults;

// Where and as whom the application signs in with OAuth 2. Every value is a setting whose
// default is empty: the application ships no client registration of its own. The client
// secret is a credential and is never logged.
struct OAuth2Config {
    static constexpr QLatin1String authorizationUrlKey{"OAuth2AuthorizationURL"};
    static constexpr QLatin1String tokenUrlKey{"OAuth2TokenURL"};
    static constexpr QLatin1String userInfoUrlKey{"OAuth2UserInfoURL"};
    static constexpr QLatin1String clientIdKey{"OAuth2ClientID"};
    static constexpr QLatin1String clientSecretKey{"OAuth2ClientSecret"};
    static constexpr QLatin1String scopeKey{"OAuth2Scope"};

    QUrl authorizationUrl;
    QUrl tokenUrl;
    QUrl userInfoUrl;
    QString clientId;
    QString clientSecret;
    QString scope;

    static OAuth2Config fromSettings(const UserDefaults &settings);

    // Enough to sign in: both endpoints and a client id (a public client has no secret).
    bool isComplete() const;
    // Whether secrets may be sent to `url`: https, or http to a loopback address (a local
    // test server). A mistyped http address would carry the client secret, the refresh token
    // or the access token in the clear.
    static bool isSafeEndpoint(const QUrl &url);
};

} // namespace tarnwick::platform
