/*
 * Signs an account in through the browser with OAuth 2.0 and PKCE, and later renews its access
 * token. authorize() opens the provider's page and listens on loopback; receivedCallback() trades
 * the returned code for tokens, fetchAddress() learns the address and saves the sign-in, and
 * finishAuthorization() answers the caller. These steps carry the attempt's id and stop if it is
 * no longer current. freshSignIn() answers from the keychain or runs one refresh per address, with
 * its callers waiting in m_refreshing. None of this state is locked, so it belongs to the client's
 * thread; requestFreshSignIn() queues its work there.
 */
#include "platform/OAuth2Client.h"

#include "platform/Keychain.h"
#include "platform/OAuth2TokenRequest.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QOAuthHttpServerReplyHandler>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <mutex>
#include <optional>

namespace tarnwick::platform {
namespace {

Error failure(OAuth2TokenRequest::Code code, const QString &description)
{
    return Error{QString(OAuth2TokenRequest::errorDomain), code, description};
}

// Uses - and _ in place of + and / and drops the = padding, so the text needs no escaping in a
// URL: 32 bytes give 43 characters, 16 give 22.
QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

} // namespace

struct OAuth2Client::Authorization {
    // Callbacks capture this in place of a pointer, so one that arrives after the attempt has
    // ended finds a mismatch instead of freed memory.
    quint64 id = 0;
    Done done;
    // RFC 7636 4.1: 32 random octets, base64url, 43 characters.
    QByteArray verifier;
    QString state;
    QString redirectUri;
    std::unique_ptr<QOAuthHttpServerReplyHandler> handler;
    std::unique_ptr<QTimer> deadline = std::make_unique<QTimer>();
};

// The keychain is held by reference and must outlive the client.
OAuth2Client::OAuth2Client(OAuth2Config config, Keychain &keychain, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_keychain(keychain)
    , m_openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
}

OAuth2Client::~OAuth2Client()
{
    // A refresh that can no longer answer still completes everyone who waits for it.
    const auto refreshing = std::exchange(m_refreshing, {});
    for (const QList<Done> &waiters : refreshing) {
        for (const Done &done : waiters) {
            // These answers use the main queue because events queued to this object, as post()
            // does, are discarded with it. The lambda holds only the callback, not the client.
            DispatchQueue::main().async([done] {
                done(failure(OAuth2TokenRequest::Cancelled,
                             QStringLiteral("The sign-in service stopped")));
            });
        }
    }
}

void OAuth2Client::setOpenUrl(OpenUrl openUrl)
{
    m_openUrl = std::move(openUrl);
}

void OAuth2Client::setRequestTimeout(std::chrono::milliseconds timeout)
{
    m_requestTimeout = timeout;
}

void OAuth2Client::setAuthorizationTimeout(std::chrono::milliseconds timeout)
{
    m_authorizationTimeout = timeout;
}

void OAuth2Client::authorize(Done done, const QString &loginHint)
{
    // An earlier attempt ends as Cancelled first, so its caller still gets an answer. This happens
    // even when the configuration check below then fails.
    cancelAuthorization();
    if (!m_config.isComplete()) {
        post(std::move(done),
             failure(OAuth2TokenRequest::NotConfigured,
                     QStringLiteral("Sign-in is not set up: the provider's addresses and the "
                                    "client id are missing from the settings")));
        return;
    }
    auto authorization = std::make_unique<Authorization>();
    authorization->id = ++m_lastAuthorizationId;
    authorization->done = std::move(done);
    // Port 0 lets the system pick a free port, so the redirect address can be read only once the
    // handler is listening.
    authorization->handler =
        std::make_unique<QOAuthHttpServerReplyHandler>(QHostAddress::LocalHost, 0);
    if (!authorization->handler->isListening()) {
        // The attempt is not in m_authorization yet and finishAuthorization() would ignore it, so
        // the answer is posted directly.
        post(std::move(authorization->done),
             failure(OAuth2TokenRequest::TokenRequestFailed,
                     QStringLiteral("Could not listen for the sign-in's answer")));
        return;
    }
    authorization->handler->setCallbackText(
        QStringLiteral("Signed in. You can close this page and return to Tarnwick."));
    authorization->verifier = base64Url(randomBytes(32));
    authorization->state = QString::fromLatin1(base64Url(randomBytes(16)));
    authorization->redirectUri = authorization->handler->callback();
    const quint64 id = authorization->id;
    connect(authorization->handler.get(), &QAbstractOAuthReplyHandler::callbackReceived, this,
            [this, id](const QVariantMap &values) { receivedCallback(id, values); });
    authorization->deadline->setSingleShot(true);
    connect(authorization->deadline.get(), &QTimer::timeout, this, [this, id] {
        finishAuthorization(id, failure(OAuth2TokenRequest::TimedOut,
                                        QStringLiteral("The sign-in was not finished in time")));
    });
    // The deadline covers the whole attempt, token exchange and address request included, because
    // it runs until finishAuthorization() stops it.
    authorization->deadline->start(m_authorizationTimeout);

    // The browser request carries only the verifier's SHA-256 hash. The verifier itself goes out
    // with the token request, where the provider hashes it and compares, which ties the code to
    // the client that asked for it.
    const QByteArray challenge =
        base64Url(QCryptographicHash::hash(authorization->verifier, QCryptographicHash::Sha256));
    QUrl url = m_config.authorizationUrl;
    QUrlQuery query(url);
    auto add = [&query](const QString &name, const QString &value) {
        // QUrlQuery expects values that are already encoded. A plus sign in a login hint would
        // otherwise go out unchanged and could be read as a space; here it becomes %2B.
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("response_type"), QStringLiteral("code"));
    add(QStringLiteral("client_id"), m_config.clientId);
    add(QStringLiteral("redirect_uri"), authorization->redirectUri);
    if (!m_config.scope.isEmpty())
        add(QStringLiteral("scope"), m_config.scope);
    add(QStringLiteral("state"), authorization->state);
    add(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
    add(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    if (!loginHint.isEmpty())
        add(QStringLiteral("login_hint"), loginHint);
    url.setQuery(query);
    // Must be stored before the page opens: finishAuthorization() acts only on the current
    // attempt, so a failed open would otherwise go unanswered. The local pointer is empty from
    // here on, which is why the id was copied.
    m_authorization = std::move(authorization);

    if (!m_openUrl(url))
        finishAuthorization(id, failure(OAuth2TokenRequest::TokenRequestFailed,
                                        QStringLiteral("Could not open the sign-in page")));
}

void OAuth2Client::cancelAuthorization()
{
    if (m_authorization)
        finishAuthorization(m_authorization->id,
                            failure(OAuth2TokenRequest::Cancelled, QStringLiteral("Cancelled")));
}

bool OAuth2Client::isCurrent(quint64 id) const
{
    return m_authorization && m_authorization->id == id;
}

// The state is checked before the code or the error is looked at, so a refusal that lacks the
// right state ends as StateMismatch, not AuthorizationDenied.
void OAuth2Client::receivedCallback(quint64 id, const QVariantMap &values)
{
    if (!isCurrent(id))
        return;
    // The reply handler passes the query's values still percent-encoded.
    auto value = [&values](const char *name) {
        return QUrl::fromPercentEncoding(values.value(QLatin1String(name)).toString().toLatin1());
    };
    // RFC 6749 10.12: an answer that does not carry our state is not the answer to our request.
    if (value("state") != m_authorization->state) {
        finishAuthorization(
            id, failure(OAuth2TokenRequest::StateMismatch,
                        QStringLiteral("The sign-in answer did not match the request")));
        return;
    }
    const QString code = value("code");
    if (code.isEmpty()) {
        const QString error = value("error");
        finishAuthorization(id,
                            failure(OAuth2TokenRequest::AuthorizationDenied,
                                    QStringLiteral("The sign-in was refused: %1")
                                        .arg(error.isEmpty() ? QStringLiteral("no code") : error)));
        return;
    }
    // The loopback listener is needed no more.
    m_authorization->handler->close();
    // The redirect address must repeat the one sent to the browser, port included, or the provider
    // refuses the code.
    const OAuth2TokenRequest::Parameters grant{
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), code},
        {QStringLiteral("redirect_uri"), m_authorization->redirectUri},
        {QStringLiteral("code_verifier"), QString::fromLatin1(m_authorization->verifier)}};
    OAuth2TokenRequest::post(m_network, m_config, grant, m_requestTimeout, this,
                             [this, id](Result<OAuth2TokenRequest::Tokens> tokens) {
                                 if (!isCurrent(id))
                                     return;
                                 if (!tokens) {
                                     finishAuthorization(id, tokens.error());
                                     return;
                                 }
                                 OAuth2SignIn signIn;
                                 signIn.accessToken = tokens.value().accessToken;
                                 signIn.refreshToken = tokens.value().refreshToken;
                                 signIn.tokenType = tokens.value().tokenType;
                                 signIn.expiry = tokens.value().expiry;
                                 fetchAddress(id, signIn);
                             });
}

// The sign-in built from the token answer has no address yet, so the provider is asked for it with
// the new access token. Nothing is saved until the address is known.
void OAuth2Client::fetchAddress(quint64 id, const OAuth2SignIn &tokens)
{
    if (m_config.userInfoUrl.isEmpty()) {
        finishAuthorization(id, failure(OAuth2TokenRequest::NotConfigured,
                                        QStringLiteral("The user information address is not set")));
        return;
    }
    // The request carries the access token.
    if (!OAuth2Config::isSafeEndpoint(m_config.userInfoUrl)) {
        finishAuthorization(id, failure(OAuth2TokenRequest::InsecureAddress,
                                        QStringLiteral("The user information address must use "
                                                       "https")));
        return;
    }
    QNetworkRequest request(m_config.userInfoUrl);
    request.setRawHeader("Authorization", "Bearer " + tokens.accessToken.toUtf8());
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(int(m_requestTimeout.count()));
    QNetworkReply *reply = m_network.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, id, reply, tokens] {
        // Comes before the checks so that the reply is released on every path, a stale attempt
        // included.
        reply->deleteLater();
        if (!isCurrent(id))
            return;
        QString address;
        if (reply->error() == QNetworkReply::NoError)
            address = QJsonDocument::fromJson(reply->readAll())
                          .object()
                          .value(QLatin1String("email"))
                          .toString();
        // A network error, a body that is not a JSON object and a missing email all leave the
        // address empty and end here.
        if (address.isEmpty()) {
            finishAuthorization(id, failure(OAuth2TokenRequest::NoAddress,
                                            QStringLiteral("The sign-in server did not name the "
                                                           "account's address")));
            return;
        }
        OAuth2SignIn signIn = tokens;
        signIn.address = address;
        // A Status that tests true holds an error, so this branch is the failure.
        if (Status saved = signIn.save(m_keychain)) {
            finishAuthorization(id, failure(OAuth2TokenRequest::KeychainFailed,
                                            QStringLiteral("Could not keep the sign-in in the "
                                                           "keychain: %1")
                                                .arg(saved->description)));
            return;
        }
        finishAuthorization(id, signIn);
    });
}

void OAuth2Client::finishAuthorization(quint64 id, Result<OAuth2SignIn> result)
{
    if (!isCurrent(id))
        return;
    // Emptying m_authorization first makes the attempt no longer current, so a late time-out,
    // callback or reply does nothing and the caller gets one answer.
    std::unique_ptr<Authorization> finished = std::move(m_authorization);
    finished->deadline->stop();
    finished->handler->close();
    post(std::move(finished->done), std::move(result));
    // Either may be the sender of the signal that brought us here.
    finished->deadline.release()->deleteLater();
    finished->handler.release()->deleteLater();
}

void OAuth2Client::freshSignIn(const QString &address, Done done)
{
    Result<OAuth2SignIn> stored = OAuth2SignIn::load(m_keychain, address);
    if (!stored) {
        post(std::move(done), failure(OAuth2TokenRequest::KeychainFailed,
                                      QStringLiteral("No sign-in is kept for this account: %1")
                                          .arg(stored.error().description)));
        return;
    }
    OAuth2SignIn signIn = stored.value();
    if (signIn.isAccessTokenValid(QDateTime::currentDateTimeUtc(), expiryMargin)) {
        post(std::move(done), signIn);
        return;
    }
    if (signIn.refreshToken.isEmpty()) {
        post(std::move(done), failure(OAuth2TokenRequest::NoRefreshToken,
                                      QStringLiteral("The account must be signed in again")));
        return;
    }
    // A refresh opens no browser page and so needs only the token address and the client id;
    // isComplete() is not asked for.
    if (m_config.tokenUrl.isEmpty() || m_config.clientId.isEmpty()) {
        post(std::move(done),
             failure(OAuth2TokenRequest::NotConfigured, QStringLiteral("Sign-in is not set up")));
        return;
    }
    // Whoever asks while a refresh of the account runs shares its answer: a provider may
    // rotate the refresh token, and a second refresh with the old one would be refused.
    auto waiting = m_refreshing.find(address);
    if (waiting != m_refreshing.end()) {
        waiting->append(std::move(done));
        return;
    }
    // Entered before the request goes out, so later callers for this address join the list and the
    // reply finds it.
    m_refreshing.insert(address, QList<Done>{std::move(done)});
    const OAuth2TokenRequest::Parameters grant{
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), signIn.refreshToken}};
    OAuth2TokenRequest::post(
        m_network, m_config, grant, m_requestTimeout, this,
        [this, address, signIn](Result<OAuth2TokenRequest::Tokens> tokens) mutable {
            // Taken out before anyone is answered: a callback that asks again does not join a
            // finished list, and the destructor cannot answer these waiters a second time. They
            // run in the order they asked, directly and not through post().
            const QList<Done> waiters = m_refreshing.take(address);
            const auto answer = [&waiters](const Result<OAuth2SignIn> &result) {
                for (const Done &done : waiters)
                    done(result);
            };
            if (!tokens) {
                answer(tokens.error());
                return;
            }
            signIn.accessToken = tokens.value().accessToken;
            signIn.expiry = tokens.value().expiry;
            // The provider may leave out the token type or the refresh token, and the stored value
            // then stays. With r1 stored, an answer without a refresh token keeps r1, and one with
            // r2 replaces it.
            if (!tokens.value().tokenType.isEmpty())
                signIn.tokenType = tokens.value().tokenType;
            // RFC 6749 6: a new refresh token replaces the old one.
            if (!tokens.value().refreshToken.isEmpty())
                signIn.refreshToken = tokens.value().refreshToken;
            // Saved before the waiters are answered, because a replaced refresh token that is not
            // stored would be lost at the next load. If saving fails they get the error, although
            // the refresh itself worked.
            if (Status saved = signIn.save(m_keychain)) {
                answer(failure(OAuth2TokenRequest::KeychainFailed,
                               QStringLiteral("Could not keep the refreshed sign-in: %1")
                                   .arg(saved->description)));
                return;
            }
            answer(signIn);
        });
}

// Queues the work to the client's thread, so freshSignIn() and m_refreshing are not touched from
// the caller's. The same answer object serves both the queued call and the case where queuing
// fails.
void OAuth2Client::requestFreshSignIn(const QString &address, ReplyTo reply, Done done)
{
    Once<Result<OAuth2SignIn>> answer(std::move(reply), std::move(done));
    QPointer<OAuth2Client> self(this);
    const bool queued = QMetaObject::invokeMethod(
        this,
        [self, address, answer] {
            if (self)
                self->freshSignIn(address, [answer](Result<OAuth2SignIn> r) { answer(r); });
        },
        Qt::QueuedConnection);
    if (!queued)
        answer(failure(OAuth2TokenRequest::NotConfigured,
                       QStringLiteral("The sign-in service is not running")));
}

// The callback runs from the event loop after the calling method has returned, so it may start
// another sign-in at once. Answers still queued when the client is destroyed are dropped.
void OAuth2Client::post(Done done, Result<OAuth2SignIn> result)
{
    QMetaObject::invokeMethod(
        this, [done = std::move(done), result = std::move(result)] { done(result); },
        Qt::QueuedConnection);
}

} // namespace tarnwick::platform
