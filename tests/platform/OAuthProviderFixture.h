/*
 * Answers HTTP requests read from raw TCP sockets, so that a client can go through a whole sign-in
 * on one machine. The bytes of a connection are gathered until a request is complete, which is
 * then answered by method and path. The endpoints share state: the challenge and redirect address
 * kept at /authorize are checked at /token, and the tokens issued there are the ones /userinfo and
 * /introspect accept. listen() has to come before url(), which needs the port.
 */
#pragma once

#include "tests/support/HttpRequest.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

namespace tarnwick::test {

// A small OAuth 2 provider on loopback: authorization (answering with a redirect to the
// client's loopback address), token endpoint with PKCE checking, user information, and token
// introspection for Dovecot. Serves one request per connection; lives on the main thread.
class OAuthProviderFixture : public QObject {
public:
    QString clientId = QStringLiteral("client-1.apps.example.test");
    QString clientSecret = QStringLiteral("s3cret-Value");
    QString email = QStringLiteral("Mary@Example.test");
    // A code with characters that must survive percent-encoding both ways.
    QString code = QStringLiteral("4/0Ab+code=&x");
    QString refreshToken = QStringLiteral("1//refresh-token");
    // Only reported to the client; the fixture itself does not let a token lapse.
    int expiresIn = 3600;
    // When set, the token endpoint reads the request and never answers.
    bool silentTokenEndpoint = false;
    // Tokens handed out and not refused.
    QStringList validAccessTokens;

    // Both counters rise only when tokens are granted, so a refused attempt leaves them alone.
    int codeExchanges = 0;
    int refreshes = 0;
    bool pkceChecked = false;
    QStringList problems;
    QUrlQuery lastAuthorization;

    // Port 0 lets the system pick a free one, so parallel runs do not collide.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

    OAuthProviderFixture()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, hence the loop.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Taken from the server and kept until the fixture goes, so a pointer used as a
                // key in m_buffers is not reused for another socket meanwhile.
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }

private:
    struct Request : HttpRequest {
        QUrl url;
    };

    void read(QTcpSocket *socket)
    {
        // A request may arrive in pieces; each readyRead adds to the socket's buffer and returns
        // until parse() finds it complete.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        std::optional<HttpRequest> parsed = HttpRequest::parse(buffer);
        if (!parsed)
            return;
        // buffer refers into the hash and is dead after this line.
        m_buffers.remove(socket);
        Request request;
        static_cast<HttpRequest &>(request) = std::move(*parsed);
        request.url = QUrl(QString::fromLatin1(request.target));
        answer(socket, request);
    }

    static QString formValue(const QUrlQuery &form, const char *name)
    {
        return form.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
    }

    // extraHeaders must end each header with CRLF, because the blank line that closes the head
    // follows directly.
    void reply(QTcpSocket *socket, int status, const QByteArray &body,
               const QByteArray &extraHeaders = {})
    {
        QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n" +
                              "Content-Type: application/json\r\nConnection: close\r\n" +
                              "Content-Length: " + QByteArray::number(body.size()) + "\r\n" +
                              extraHeaders + "\r\n" + body;
        socket->write(response);
        socket->disconnectFromHost();
    }

    void refuse(QTcpSocket *socket, const QString &problem)
    {
        problems.append(problem);
        reply(socket, 400, R"({"error":"invalid_request"})");
    }

    QByteArray tokens(bool withRefreshToken)
    {
        // The number is the count of listed tokens plus one: access-1 for an empty list, access-2
        // when one is there.
        const QString access = QStringLiteral("access-%1").arg(validAccessTokens.size() + 1);
        validAccessTokens.append(access);
        QJsonObject object{
            {"access_token", access}, {"expires_in", expiresIn}, {"token_type", "Bearer"}};
        if (withRefreshToken)
            object.insert("refresh_token", refreshToken);
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    void answer(QTcpSocket *socket, const Request &request)
    {
        const QString path = request.url.path();
        if (request.method == "GET" && path == QLatin1String("/authorize")) {
            const QUrlQuery query(request.url);
            lastAuthorization = query;
            if (formValue(query, "client_id") != clientId ||
                formValue(query, "response_type") != QLatin1String("code") ||
                formValue(query, "code_challenge_method") != QLatin1String("S256"))
                return refuse(socket, QStringLiteral("bad authorization request"));
            m_challenge = formValue(query, "code_challenge");
            m_redirectUri = formValue(query, "redirect_uri");
            QUrl back(m_redirectUri);
            QUrlQuery answer;
            // The code holds +, = and &, which have a meaning of their own in a query.
            // 4/0Ab+code=&x goes out as 4%2F0Ab%2Bcode%3D%26x, and the client must bring the
            // original back to /token.
            answer.addQueryItem("code", QString::fromLatin1(QUrl::toPercentEncoding(code)));
            answer.addQueryItem(
                "state", QString::fromLatin1(QUrl::toPercentEncoding(formValue(query, "state"))));
            back.setQuery(answer);
            return reply(socket, 302, {}, "Location: " + back.toEncoded() + "\r\n");
        }
        if (request.method == "POST" && path == QLatin1String("/token")) {
            // The request is taken but the socket stays open without an answer, so the client's
            // own timeout has to end the wait.
            if (silentTokenEndpoint)
                return;
            const QUrlQuery form(QString::fromLatin1(request.body));
            if (formValue(form, "client_id") != clientId ||
                formValue(form, "client_secret") != clientSecret)
                return refuse(socket, QStringLiteral("bad client"));
            const QString grant = formValue(form, "grant_type");
            if (grant == QLatin1String("authorization_code")) {
                const QByteArray verifier = formValue(form, "code_verifier").toLatin1();
                // The S256 rule: SHA-256 of the verifier in unpadded base64url, 32 bytes giving 43
                // characters, has to equal the challenge sent to /authorize.
                const QByteArray expected =
                    QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
                // 43 is the shortest verifier PKCE allows.
                if (verifier.size() < 43 || expected != m_challenge.toLatin1())
                    return refuse(socket, QStringLiteral("PKCE verifier does not match"));
                pkceChecked = true;
                if (formValue(form, "code") != code)
                    return refuse(socket, QStringLiteral("wrong code"));
                if (formValue(form, "redirect_uri") != m_redirectUri)
                    return refuse(socket, QStringLiteral("wrong redirect"));
                ++codeExchanges;
                return reply(socket, 200, tokens(true));
            }
            if (grant == QLatin1String("refresh_token")) {
                // Answered directly instead of through refuse(), because the client should see
                // invalid_grant, not invalid_request. The note is added all the same.
                if (formValue(form, "refresh_token") != refreshToken) {
                    problems.append(QStringLiteral("unknown refresh token"));
                    return reply(socket, 400, R"({"error":"invalid_grant"})");
                }
                ++refreshes;
                return reply(socket, 200, tokens(false));
            }
            return refuse(socket, QStringLiteral("unknown grant"));
        }
        if (request.method == "GET" && path == QLatin1String("/userinfo")) {
            // mid(7) drops the 7 characters of "Bearer ". An empty header leaves an empty string,
            // which is not among the issued tokens, so the answer is 401.
            const QByteArray bearer = request.header("authorization");
            if (!validAccessTokens.contains(QString::fromLatin1(bearer.mid(7))))
                return reply(socket, 401, R"({"error":"invalid_token"})");
            return reply(
                socket, 200,
                QJsonDocument(QJsonObject{{"email", email}}).toJson(QJsonDocument::Compact));
        }
        if (request.method == "POST" && path == QLatin1String("/introspect")) {
            // Dovecot sends the token as a form field (RFC 7662).
            const QUrlQuery form(QString::fromLatin1(request.body));
            // An unknown token is not an error here: the answer is 200 with active false and no
            // username.
            const bool active = validAccessTokens.contains(formValue(form, "token"));
            QJsonObject object{{"active", active}};
            if (active)
                object.insert("username", email);
            return reply(socket, 200, QJsonDocument(object).toJson(QJsonDocument::Compact));
        }
        reply(socket, 404, "{}");
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    // Both come from the latest /authorize; a second authorization replaces them, so /token then
    // accepts only the newer one's verifier and redirect address.
    QString m_challenge;
    QString m_redirectUri;
};

} // namespace tarnwick::test
