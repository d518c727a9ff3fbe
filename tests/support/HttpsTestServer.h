#pragma once

#include "tests/support/HttpRequest.h"

#include <QFile>
#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <functional>

namespace tarnwick::test {

// An https server on loopback with a throwaway self-signed certificate for 127.0.0.1 (made
// with the openssl tool), serving fixed answers by path (or a handler's answers); one request
// per connection. It records every request whole (method, header fields, body). Lives on the
// main thread. `ok()` is false when the certificate could not be made.
class HttpsTestServer : public QObject {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        // Reads the request and never answers.
        bool silent = false;
        QByteArray contentType = "image/png";
        // Answers this much later, so that a test can act while the request is under way.
        int delayMs = 0;
    };
    struct Request : HttpRequest {
        // The target, made absolute against the server's address.
        QUrl url;
    };
    using Handler = std::function<Response(const Request &)>;

    HttpsTestServer()
    {
        if (!m_dir.isValid() || QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            return;
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return;
        QFile keyFile(key);
        QFile certFile(cert);
        if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
            return;
        m_certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(m_certificate);
        tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
        m_server.setSslConfiguration(tls);
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
        m_ok = m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool ok() const { return m_ok; }
    QSslCertificate certificate() const { return m_certificate; }
    QUrl url(const QString &path = {}) const
    {
        return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    // Paths are matched without the query; unknown paths answer 404.
    void setResponse(const QString &path, Response response) { m_responses[path] = response; }
    // Answers every request in place of the fixed answers.
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    int requests(const QString &path) const { return m_requests.value(path); }
    int totalRequests() const { return m_total.load(); }
    QList<QUrl> requestedUrls() const { return m_urls; }
    QList<Request> requestsReceived() const { return m_received; }

private:
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        std::optional<HttpRequest> parsed = HttpRequest::parse(buffer);
        if (!parsed)
            return;
        Request request;
        static_cast<HttpRequest &>(request) = std::move(*parsed);
        request.url = url(QString::fromLatin1(request.target));
        m_buffers.remove(socket);
        m_urls.append(request.url);
        m_received.append(request);
        ++m_requests[request.url.path()];
        ++m_total;
        const Response response =
            m_handler ? m_handler(request)
                      : m_responses.value(request.url.path(),
                                          Response{404, QByteArray("not found"), false});
        if (response.silent)
            return;
        const QPointer<QTcpSocket> guarded(socket);
        auto answer = [guarded, response] {
            if (!guarded)
                return;
            guarded->write("HTTP/1.1 " + QByteArray::number(response.status) +
                           " X\r\n"
                           "Content-Type: " +
                           response.contentType + "\r\nConnection: close\r\nContent-Length: " +
                           QByteArray::number(response.body.size()) + "\r\n\r\n" + response.body);
            guarded->disconnectFromHost();
        };
        if (response.delayMs > 0)
            QTimer::singleShot(response.delayMs, socket, answer);
        else
            answer();
    }

    QTemporaryDir m_dir;
    QSslServer m_server;
    QSslCertificate m_certificate;
    bool m_ok = false;
    QHash<QString, Response> m_responses;
    QHash<QString, int> m_requests;
    std::atomic<int> m_total{0};
    QList<QUrl> m_urls;
    QList<Request> m_received;
    Handler m_handler;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace tarnwick::test
