#pragma once

// A web server on 127.0.0.1 serving fixed HTML pages by path and recording every path asked
// for (the engine's own icon requests aside): the support site of the window tests.

#include <QHash>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

namespace tarnwick::test {

class PageServer final : public QObject {
public:
    PageServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_buffers[socket] += socket->readAll();
                    if (!m_buffers[socket].contains("\r\n\r\n"))
                        return;
                    const QString path =
                        QString::fromLatin1(m_buffers.take(socket).split(' ').value(1));
                    // The web engine asks for the site's icon on its own, at any moment after
                    // a page has loaded: not a page the product opened.
                    if (path == QLatin1String("/favicon.ico")) {
                        socket->write("HTTP/1.1 404 Not Found\r\nConnection: close\r\n"
                                      "Content-Length: 0\r\n\r\n");
                        socket->disconnectFromHost();
                        return;
                    }
                    paths.append(path);
                    const QByteArray body =
                        pages.value(path, QStringLiteral("<p>page</p>")).toUtf8();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                  "Connection: close\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QString base() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }

    QHash<QString, QString> pages;
    QStringList paths;

private:
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace tarnwick::test
