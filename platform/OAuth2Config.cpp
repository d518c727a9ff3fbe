/*
 * Reads the OAuth 2 endpoints and client identity from the settings and answers two separate
 * questions: whether enough is set to sign in, and whether an address may be sent secrets.
 * isComplete() looks at no scheme, so passing it says nothing about isSafeEndpoint().
 */
#include "platform/OAuth2Config.h"

#include "platform/UserDefaults.h"

#include <QHostAddress>

namespace tarnwick::platform {

OAuth2Config OAuth2Config::fromSettings(const UserDefaults &settings)
{
    OAuth2Config config;
    config.authorizationUrl = QUrl(settings.stringValue(QString(authorizationUrlKey)));
    config.tokenUrl = QUrl(settings.stringValue(QString(tokenUrlKey)));
    config.userInfoUrl = QUrl(settings.stringValue(QString(userInfoUrlKey)));
    config.clientId = settings.stringValue(QString(clientIdKey));
    config.clientSecret = settings.stringValue(QString(clientSecretKey));
    config.scope = settings.stringValue(QString(scopeKey));
    return config;
}

bool OAuth2Config::isComplete() const
{
    // The user information address, scope and client secret may be empty without making the
    // configuration incomplete.
    return authorizationUrl.isValid() && !authorizationUrl.isEmpty() && tokenUrl.isValid() &&
           !tokenUrl.isEmpty() && !clientId.isEmpty();
}

bool OAuth2Config::isSafeEndpoint(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace tarnwick::platform
