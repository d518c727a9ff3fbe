#pragma once

#include "platform/Error.h"

#include <QDateTime>
#include <QString>

#include <chrono>

namespace tarnwick::platform {

class Keychain;

// A stored OAuth 2 sign-in: the tokens of one address, kept as one keychain item named
// "Tarnwick-" and the address as stored. The tokens are secrets: they live only in the
// keychain and are never logged.
struct OAuth2SignIn {
    QString address;
    QString refreshToken;
    QString accessToken;
    QString tokenType;
    // Invalid when the provider gave no lifetime.
    QDateTime expiry;

    static QString keychainItemName(const QString &address);

    // Whether the access token is there and stays valid for more than `margin` from `now`.
    bool isAccessTokenValid(const QDateTime &now, std::chrono::seconds margin) const;

    static Result<OAuth2SignIn> load(Keychain &keychain, const QString &address);
    Status save(Keychain &keychain) const;
    static Status remove(Keychain &keychain, const QString &address);
};

} // namespace tarnwick::platform
