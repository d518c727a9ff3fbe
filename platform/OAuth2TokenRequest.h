#pragma once

#include "platform/Error.h"
#include "platform/OAuth2Config.h"

#include <QDateTime>
#include <QLatin1String>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QObject;

namespace tarnwick::platform {

// One request to the token endpoint (RFC 6749 sections 4.1.3 and 6), made on the thread
// that owns `network` (the main thread); `done` runs once there, never inside post(), and is
// dropped when `guard` is gone. Errors carry the provider's error code, never a token. Nothing
// is sent to an address that is not https (loopback excepted): that fails with
// InsecureAddress.
class OAuth2TokenRequest final {
public:
    static constexpr QLatin1String errorDomain{"OAuth2"};
    enum Code {
        NotConfigured = 1,
        StateMismatch = 2,
        AuthorizationDenied = 3,
        TokenRequestFailed = 4,
        NoAddress = 5,
        TimedOut = 6,
        KeychainFailed = 7,
        NoRefreshToken = 8,
        Cancelled = 9,
        InsecureAddress = 10,
    };

    struct Tokens {
        QString accessToken;
        // Empty when the provider keeps the old one (refreshes usually do).
        QString refreshToken;
        QString tokenType;
        QDateTime expiry;
    };
    using Parameters = QList<QPair<QString, QString>>;
    using Done = std::function<void(Result<Tokens>)>;

    static void post(QNetworkAccessManager &network, const OAuth2Config &config,
                     const Parameters &grant, std::chrono::milliseconds timeout,
                     QPointer<QObject> guard, Done done);

    OAuth2TokenRequest() = delete;
};

} // namespace tarnwick::platform
