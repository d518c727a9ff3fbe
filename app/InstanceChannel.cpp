/*
 * Passes one line of text over a local socket from a later start to the instance already running,
 * which turns it into signals. Both ends compute the socket's path in the constructor, so they
 * meet when given the same folder. Call activateRunningInstance first and listen after it returns
 * false, since listen takes the path over without asking whether anyone still answers there.
 */
#include "app/InstanceChannel.h"

#include "platform/ApplicationFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace tarnwick {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kLineTimeoutMs = 2000;

QString runtimeDirectory()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

} // namespace

InstanceChannel::InstanceChannel(const QString &applicationFilesDirectory, QObject *parent)
    : QObject(parent)
{
    // Cleaning makes "/a/b/" and "/a//b" name the same socket. Sixteen hex digits keep the path
    // short, as Unix socket paths are limited to about a hundred bytes.
    const QByteArray hash =
        QCryptographicHash::hash(QDir::cleanPath(applicationFilesDirectory).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    m_path = QDir(runtimeDirectory())
                 .filePath(platform::applicationIdentifier() + u'-' + QString::fromLatin1(hash));
}

InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::activateRunningInstance(const QStringList &arguments)
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    QByteArray line = "open";
    for (const QString &argument : arguments)
        line += ' ' + argument.toUtf8().toPercentEncoding();
    // The newline counts too: 65535 bytes still fit, 65536 do not.
    if (arguments.isEmpty() || line.size() >= kMaxLineLength)
        line = "activate";
    socket.write(line + '\n');
    socket.flush();
    // The flush may have emptied the buffer already, and then the wait returns false although all
    // was sent.
    const bool sent = socket.waitForBytesWritten(kConnectTimeoutMs) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    return sent;
}

bool InstanceChannel::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) {
        // A socket file left by an instance that died: no one answered on it just now.
        QLocalServer::removeServer(m_path);
        if (!m_server->listen(m_path))
            return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            socket->setParent(this);
            // One byte over the limit, so that readLine can tell a line is too long while the
            // buffer stays bounded.
            socket->setReadBufferSize(kMaxLineLength + 1);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readLine(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // The limit covers the whole connection; with the socket as context, the timer dies
            // with it.
            QTimer::singleShot(kLineTimeoutMs, socket, [socket] { socket->abort(); });
            // Bytes that came before readyRead was connected would otherwise wait for more to
            // arrive.
            readLine(socket);
        }
    });
    return true;
}

void InstanceChannel::readLine(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxLineLength)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kMaxLineLength + 1).trimmed();
    socket->disconnectFromServer();
    if (line == "activate") {
        Q_EMIT activateRequested();
        return;
    }
    if (!line.startsWith("open "))
        return;
    QStringList arguments;
    for (const QByteArray &piece : line.mid(5).split(' ')) {
        const QByteArray bytes = QByteArray::fromPercentEncoding(piece);
        // Invalid bytes turn into U+FFFD, so "%FF" encodes back to three other bytes and the whole
        // line is dropped before any signal.
        const QString argument = QString::fromUtf8(bytes);
        // Text that is not UTF-8 is no argument of ours.
        if (piece.isEmpty() || argument.toUtf8() != bytes)
            return;
        arguments.append(argument);
    }
    Q_EMIT activateRequested();
    Q_EMIT openRequested(arguments);
}

} // namespace tarnwick
