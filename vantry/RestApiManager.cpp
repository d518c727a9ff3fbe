/*
 * GET and POST calls both go through send(), which numbers the request and either refuses the
 * address or hands it to m_network. In both cases the completion is parked in m_pending under that
 * number, and whichever of the reply, the refusal timer or abandon() takes the entry out settles
 * the request. finished() then tells network failures from HTTP answers, strips the address from
 * error texts and parses the body.
 */
#include "vantry/RestApiManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

namespace tarnwick {

namespace {

constexpr int kTransferTimeoutMs = 60000;

// Transport descriptions may quote the whole URL, which can carry the sign-in token.
QString withoutUrl(QString text, const QUrl &url)
{
    const QString origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                        QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                               .toString();
    // The text may hold the URL encoded or decoded, with or without its user information, so each
    // of these spellings is cut down to scheme, host and port.
    for (const QUrl::FormattingOptions form : {QUrl::FormattingOptions(QUrl::FullyEncoded),
                                               QUrl::FormattingOptions(QUrl::PrettyDecoded)}) {
        text.replace(url.toString(form), origin);
        text.replace(url.adjusted(QUrl::RemoveUserInfo).toString(form), origin);
    }
    return text;
}

// An HTTP error status is an answer like any other: only failures below HTTP are errors.
bool isHttpStatusError(QNetworkReply *reply)
{
    // Qt maps a 404 to code 203, inside the first range, and a 500 to 401, inside the second. The
    // status attribute must also be present, which shows that an HTTP answer really came.
    const int code = reply->error();
    const bool statusClass =
        (code >= QNetworkReply::ContentAccessDenied &&
         code <= QNetworkReply::UnknownContentError) ||
        (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
    return statusClass && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

} // namespace

RestApiManager::RestApiManager(QList<QSslCertificate> extraCaCertificates, QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_extraCaCertificates(std::move(extraCaCertificates))
{
    m_network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

RestApiManager::~RestApiManager()
{
    for (const Pending &pending : std::as_const(m_pending)) {
        pending.reply->disconnect(this);
        pending.reply->abort();
    }
}

RestApiManager &RestApiManager::sharedInstance()
{
    static RestApiManager *instance = new RestApiManager;
    return *instance;
}

QJsonValue RestApiManager::parseJson(const QByteArray &bytes)
{
    // Qt's reader refuses a top-level scalar, so the body is read as the one element of a list.
    QJsonParseError error;
    // A body of 42 becomes [42] and gives 42. An empty body becomes [] and a body of 1,2 a list of
    // two, so both give null.
    const QJsonDocument document = QJsonDocument::fromJson("[" + bytes + "]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() ||
        document.array().size() != 1)
        return QJsonValue::Null;
    return document.array().at(0);
}

RestApiManager::RequestId RestApiManager::sendGetRequest(const QUrl &url, Completion completion)
{
    return send(url, nullptr, std::move(completion));
}

RestApiManager::RequestId RestApiManager::sendPostRequest(const QUrl &url, const QJsonObject &body,
                                                          Completion completion)
{
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return send(url, &bytes, std::move(completion));
}

RestApiManager::RequestId RestApiManager::send(const QUrl &url, const QByteArray *postBody,
                                               Completion completion)
{
    // Numbers start at 1 and refused requests use one too, which leaves 0 free for callers to mean
    // no request.
    const RequestId id = m_nextId++;
    std::optional<Error> refused;
    // The host is tested before the scheme: a file address without a host is InvalidUrl, while
    // http with a host is NotHttps.
    if (!url.isValid() || url.host().isEmpty())
        refused = Error{errorDomain, InvalidUrl, tr("The address is not a valid web address.")};
    else if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        refused = Error{errorDomain, NotHttps, tr("Only https addresses are used.")};
    if (refused) {
        // Callers clear their in-flight state only in a completion, so a refusal completes too,
        // later, like any reply.
        m_pending.insert(id, Pending{nullptr, std::move(completion)});
        // The timer is bound to this object and dies with it. If abandon() has removed the entry
        // meanwhile, take() returns an empty Pending and nothing runs.
        QTimer::singleShot(0, this, [this, id, error = *refused] {
            const auto pending = m_pending.take(id);
            if (pending.completion)
                pending.completion(QJsonValue::Null, error);
        });
        return id;
    }

    QNetworkRequest request(url);
    // A transfer that makes no progress for 60 seconds is aborted by Qt and reaches finished() as
    // a transport error.
    request.setTransferTimeout(kTransferTimeoutMs);
    if (!m_extraCaCertificates.isEmpty()) {
        // Starting from the default configuration adds the extra certificates to its own instead
        // of replacing them.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_extraCaCertificates);
        request.setSslConfiguration(tls);
    }
    QNetworkReply *reply;
    if (postBody) {
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("Content-Type", "application/json");
        reply = m_network->post(request, *postBody);
    } else {
        reply = m_network->get(request);
    }
    m_pending.insert(id, Pending{reply, std::move(completion)});
    connect(reply, &QNetworkReply::finished, this,
            [this, id, reply, url] { finished(id, reply, url); });
    return id;
}

void RestApiManager::finished(RequestId id, QNetworkReply *reply, const QUrl &url)
{
    // The reply is still emitting its signal and is read below, so it is freed later by the event
    // loop.
    reply->deleteLater();
    const auto pending = m_pending.take(id);
    if (!pending.completion)
        return;
    Status error;
    if (reply->error() != QNetworkReply::NoError && !isHttpStatusError(reply))
        error = Error{networkDomain, int(reply->error()), withoutUrl(reply->errorString(), url)};
    // A 401 with a JSON body is parsed and delivered without an error, so the caller can read the
    // service's own message.
    const QJsonValue json = error ? QJsonValue(QJsonValue::Null) : parseJson(reply->readAll());
    pending.completion(json, error);
}

void RestApiManager::abandon(RequestId id)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    QNetworkReply *reply = it->reply;
    m_pending.erase(it);
    // A refused request has no reply, and removing its entry is enough to silence the timer. For a
    // real one, abort() emits finished() at once, so the signal is disconnected first.
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

} // namespace tarnwick
