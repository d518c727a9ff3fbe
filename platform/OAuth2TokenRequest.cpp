/*
 * Posts a grant to the token endpoint as a form and turns the answer into tokens or an Error.
 * post() adds the client's identity to the caller's parameters, and tokensFrom() reads the reply
 * once it has finished. A refused address takes a queued call instead of a request, so both paths
 * answer from the event loop and check the guard just before they do.
 */
#include "platform/OAuth2TokenRequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace tarnwick::platform {
namespace {

Error failure(OAuth2TokenRequest::Code code, const QString &description)
{
    return Error{QString(OAuth2TokenRequest::errorDomain), code, description};
}

Result<OAuth2TokenRequest::Tokens> tokensFrom(QNetworkReply *reply)
{
    // A transfer time-out aborts the reply, which reports it as cancelled.
    if (reply->error() == QNetworkReply::OperationCanceledError ||
        reply->error() == QNetworkReply::TimeoutError)
        return failure(OAuth2TokenRequest::TimedOut,
                       QStringLiteral("The sign-in server did not answer in time"));
    // Read before the network error is looked at, since an HTTP error reply has a body too. A body
    // that is not JSON gives an empty object and falls through to the checks below.
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    // RFC 6749 5.2: the provider names what went wrong; only that name is passed on.
    const QString providerError = object.value(QLatin1String("error")).toString();
    // Must come before the general error check: a 400 reply with {"error":"invalid_grant"} also
    // sets reply->error(), and would otherwise be reported as a server that could not be reached.
    if (!providerError.isEmpty())
        return failure(OAuth2TokenRequest::TokenRequestFailed,
                       QStringLiteral("The sign-in server refused: %1").arg(providerError));
    if (reply->error() != QNetworkReply::NoError)
        return failure(OAuth2TokenRequest::TokenRequestFailed,
                       QStringLiteral("The sign-in server could not be reached (%1)")
                           .arg(int(reply->error())));
    OAuth2TokenRequest::Tokens tokens;
    tokens.accessToken = object.value(QLatin1String("access_token")).toString();
    tokens.refreshToken = object.value(QLatin1String("refresh_token")).toString();
    tokens.tokenType = object.value(QLatin1String("token_type")).toString();
    // Going through QVariant accepts both 3600 and "3600". A missing or unreadable value becomes
    // 0, which leaves the expiry invalid.
    const qint64 lifetime = object.value(QLatin1String("expires_in")).toVariant().toLongLong();
    if (lifetime > 0)
        tokens.expiry = QDateTime::currentDateTimeUtc().addSecs(lifetime);
    if (tokens.accessToken.isEmpty())
        return failure(OAuth2TokenRequest::TokenRequestFailed,
                       QStringLiteral("The sign-in server gave no access token"));
    return tokens;
}

} // namespace

void OAuth2TokenRequest::post(QNetworkAccessManager &network, const OAuth2Config &config,
                              const Parameters &grant, std::chrono::milliseconds timeout,
                              QPointer<QObject> guard, Done done)
{
    // Noted now because a null QPointer later could mean either that no guard was given or that
    // the guard has been destroyed; only the second drops the answer.
    const bool guarded = !guard.isNull();
    if (!OAuth2Config::isSafeEndpoint(config.tokenUrl)) {
        QMetaObject::invokeMethod(
            &network,
            [guard, guarded, done = std::move(done)] {
                if (guarded && guard.isNull())
                    return;
                done(failure(OAuth2TokenRequest::InsecureAddress,
                             QStringLiteral("The sign-in server's token address must use https")));
            },
            Qt::QueuedConnection);
        return;
    }
    QUrlQuery form;
    // QUrlQuery leaves a plus sign as it is, and a form decoder reads that as a space. Encoding
    // the values first sends "a+b" as "a%2Bb". Names are added unencoded, so they must be plain.
    for (const auto &[name, value] : grant)
        form.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    form.addQueryItem(QStringLiteral("client_id"),
                      QString::fromLatin1(QUrl::toPercentEncoding(config.clientId)));
    // RFC 6749 2.3.1: the secret in the body; a public client has none.
    if (!config.clientSecret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"),
                          QString::fromLatin1(QUrl::toPercentEncoding(config.clientSecret)));

    QNetworkRequest request(config.tokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    // In milliseconds; zero turns the time-out off.
    request.setTransferTimeout(int(timeout.count()));
    QNetworkReply *reply = network.post(request, form.query(QUrl::FullyEncoded).toLatin1());
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, guard, guarded, done = std::move(done)] {
                         // Comes before the guard check so that the reply is freed even when
                         // nobody waits. Deletion is deferred to the event loop, so tokensFrom()
                         // can still read it below.
                         reply->deleteLater();
                         if (guarded && guard.isNull())
                             return;
                         done(tokensFrom(reply));
                     });
}

} // namespace tarnwick::platform
