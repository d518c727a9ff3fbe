#include "platform/OAuth2Config.h"

#include "platform/UserDefaults.h"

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
    return authorizationUrl.isValid() && !authorizationUrl.isEmpty() && tokenUrl.isValid() &&
           !tokenUrl.isEmpty() && !clientId.isEmpty();
}

} // namespace tarnwick::platform
