#pragma once

#include "platform/Error.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tarnwick {

// Sends one JSON request over https and hands the parsed reply and the transport error to a
// completion: GET, or POST with a JSON object body. Any JSON value comes back (a bare 42 is a
// number); a body that is not JSON is the null value with no error. The HTTP status is never
// read. Only https is used, redirects stay on the same origin and certificates are verified.
// Main thread: completions run there later, never inside the call, exactly once per request
// unless the request is abandoned. Nothing about a request (URL, header fields, body) is logged.
class RestApiManager final : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1String errorDomain{"RestApiManager"};
    // Errors made here; transport errors keep the network layer's codes under networkDomain.
    enum Code { InvalidUrl = 1, NotHttps = 2 };
    static constexpr QLatin1String networkDomain{"QNetworkReply"};

    using Completion = std::function<void(const QJsonValue &json, const Status &error)>;
    using RequestId = quint64;

    // Certificates trusted besides the system's (tests trust their fixture's).
    explicit RestApiManager(QList<QSslCertificate> extraCaCertificates = {},
                            QObject *parent = nullptr);
    ~RestApiManager() override;

    // The application's instance, made on first use; main thread.
    static RestApiManager &sharedInstance();

    RequestId sendGetRequest(const QUrl &url, Completion completion);
    RequestId sendPostRequest(const QUrl &url, const QJsonObject &body, Completion completion);
    // Stops the request; its completion never runs. An unknown or finished id is ignored.
    void abandon(RequestId id);

    // Bytes as JSON with any top-level value; null unless they hold exactly one value.
    static QJsonValue parseJson(const QByteArray &bytes);

private:
    RequestId send(const QUrl &url, const QByteArray *postBody, Completion completion);
    void finished(RequestId id, QNetworkReply *reply, const QUrl &url);

    QNetworkAccessManager *m_network;
    QList<QSslCertificate> m_extraCaCertificates;
    RequestId m_nextId = 1;
    struct Pending {
        QNetworkReply *reply = nullptr;
        Completion completion;
    };
    QHash<RequestId, Pending> m_pending;
};

} // namespace tarnwick
