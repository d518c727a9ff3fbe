/*
 * Gathers the bytes of each connection until the header is complete, then notes the path, sends a
 * small fixed answer chosen by the path's ending, and closes. All of it runs on Qt signals, so
 * requests are counted only while the test lets events be processed, and a test that expects none
 * should check paths after the page has loaded.
 */
#pragma once

// A web server on 127.0.0.1 that answers every request and records its path: where a page's
// remote requests would go.

#include <QBuffer>
#include <QImage>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

namespace tarnwick::test {

class CountingServer final : public QObject {
public:
    CountingServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in several pieces, so they are joined per socket until
                    // the blank line that ends the header.
                    m_buffers[socket] += socket->readAll();
                    const QByteArray &request = m_buffers[socket];
                    if (!request.contains("\r\n\r\n"))
                        return;
                    // For "GET /page.png HTTP/1.1" this is "/page.png". It is a copy, so it
                    // outlives the buffer removed below.
                    const QByteArray path = request.split(' ').value(1);
                    paths.append(QString::fromLatin1(path));
                    m_buffers.remove(socket);
                    answer(*socket, path);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free one, which base() then reports.
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QString base() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }

    QStringList paths;

private:
    static void answer(QTcpSocket &socket, const QByteArray &path)
    {
        QByteArray body = "x";
        QByteArray type = "text/plain";
        if (path.endsWith(".png")) {
            QImage image(2, 2, QImage::Format_RGB32);
            image.fill(Qt::red);
            QBuffer buffer(&body);
            body.clear();
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            type = "image/png";
        } else if (path.endsWith(".css")) {
            body = "p { color: red; }";
            type = "text/css";
        }
        socket.write("HTTP/1.1 200 OK\r\nContent-Type: " + type +
                     "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\n\r\n" + body);
        socket.disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace tarnwick::test
