#pragma once

#include "platform/Error.h"
#include "platform/OAuth2Config.h"
#include "platform/OAuth2SignIn.h"
#include "platform/Operation.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QOAuthHttpServerReplyHandler;

namespace tarnwick::platform {

class Keychain;

// OAuth 2 sign-in for mail accounts: the authorization-code flow in the user's browser with
// a loopback redirect and PKCE (RFC 6749 4.1, RFC 8252, RFC 7636 with S256), the address from
// the provider's user information, and access tokens refreshed before they run out. The
// sign-in is kept in the keychain (OAuth2SignIn). Lives on the main thread; every completion
// runs there exactly once, never inside the call that started it. No token or secret is
// ever logged.
class OAuth2Client final : public QObject {
    Q_OBJECT

public:
    using OpenUrl = std::function<bool(const QUrl &)>;
    using Done = std::function<void(Result<OAuth2SignIn>)>;

    // The margin the mail sessions need: a token that ends sooner is refreshed first.
    static constexpr std::chrono::seconds expiryMargin{360};

    OAuth2Client(OAuth2Config config, Keychain &keychain, QObject *parent = nullptr);
    ~OAuth2Client() override;

    // Opens the authorization page with this instead of the desktop's browser (tests).
    void setOpenUrl(OpenUrl openUrl);
    // Set these before use. For each request to the provider; 30 s unless set.
    void setRequestTimeout(std::chrono::milliseconds timeout);
    // How long the user has to finish signing in; 10 minutes unless set.
    void setAuthorizationTimeout(std::chrono::milliseconds timeout);

    // Runs the whole sign-in and stores it under the address the provider names. A second
    // call while one runs cancels the first (its completion gets Cancelled). A non-empty
    // `loginHint` (the address the user typed) is passed to the provider as login_hint; the
    // provider may still sign in someone else.
    void authorize(Done done, const QString &loginHint = {});
    void cancelAuthorization();

    // The stored sign-in of `address` with an access token valid for more than the margin,
    // refreshed (and stored again) when needed.
    void freshSignIn(const QString &address, Done done);
    // The same from any thread: the refresh runs on this object's thread and the answer is
    // posted to `reply` once. Nothing waits; a request that the object is gone before it can
    // start is dropped along with it.
    void requestFreshSignIn(const QString &address, ReplyTo reply, Done done);

private:
    struct Authorization;

    void receivedCallback(quint64 id, const QVariantMap &values);
    void fetchAddress(quint64 id, const OAuth2SignIn &signIn);
    void finishAuthorization(quint64 id, Result<OAuth2SignIn> result);
    bool isCurrent(quint64 id) const;
    // Calls `done` from the event loop, never from inside the caller.
    void post(Done done, Result<OAuth2SignIn> result);

    OAuth2Config m_config;
    Keychain &m_keychain;
    QNetworkAccessManager m_network;
    OpenUrl m_openUrl;
    std::chrono::milliseconds m_requestTimeout{30000};
    std::chrono::milliseconds m_authorizationTimeout{600000};
    std::unique_ptr<Authorization> m_authorization;
    quint64 m_lastAuthorizationId = 0;
    // Refreshes under way, by address: whoever waits for each.
    QHash<QString, QList<Done>> m_refreshing;
};

} // namespace tarnwick::platform
