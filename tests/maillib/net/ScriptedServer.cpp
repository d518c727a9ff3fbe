#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::test {

ScriptedServer::ScriptedServer(QStringList scripts, bool tagged)
    : m_scripts(std::move(scripts))
    , m_tagged(tagged)
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(m_listenFd, 8);
    socklen_t length = sizeof address;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer()
{
    m_stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_stopFd, &one, sizeof one);
    m_thread.join();
    ::close(m_listenFd);
    ::close(m_stopFd);
}

QStringList ScriptedServer::received(int index) const
{
    std::lock_guard lock(m_mutex);
    return index < int(m_received.size()) ? m_received[size_t(index)] : QStringList();
}

QStringList ScriptedServer::failures() const
{
    std::lock_guard lock(m_mutex);
    return m_failures;
}

int ScriptedServer::connectionCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_received.size());
}

bool ScriptedServer::waitForConnections(int count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return int(m_received.size()) >= count; });
}

void ScriptedServer::run()
{
    for (int index = 0; !m_stopping; ++index) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            return;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        {
            std::lock_guard lock(m_mutex);
            m_received.emplace_back();
            m_changed.notify_all();
        }
        play(fd, index, index < m_scripts.size() ? m_scripts[index] : QString());
        ::close(fd);
    }
}

bool ScriptedServer::readLine(int fd, QByteArray &buffer, QByteArray &line)
{
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n");
        if (end >= 0) {
            line = buffer.left(end);
            buffer.remove(0, end + 2);
            return true;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, n);
    }
}

void ScriptedServer::play(int fd, int index, const QString &script)
{
    QByteArray buffer;
    QByteArray tag = "*";
    auto record = [&](const QByteArray &line) {
        std::lock_guard lock(m_mutex);
        m_received[size_t(index)].append(QString::fromUtf8(line));
        m_changed.notify_all();
    };
    auto failure = [&](const QString &text) {
        std::lock_guard lock(m_mutex);
        m_failures.append(QStringLiteral("connection %1: %2").arg(index).arg(text));
    };
    const QStringList lines = script.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &raw : lines) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        const QString body = entry.mid(3);
        if (entry == QLatin1String("C:")) {
            QByteArray line;
            if (!readLine(fd, buffer, line)) {
                failure(QStringLiteral("client left before an empty line"));
                return;
            }
            record(line);
        } else if (entry.startsWith(QLatin1String("S: "))) {
            QByteArray out = body.toUtf8();
            out.replace("$tag", tag);
            out += "\r\n";
            ::send(fd, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
        } else if (entry.startsWith(QLatin1String("C: "))) {
            QByteArray line;
            if (!readLine(fd, buffer, line)) {
                failure(QStringLiteral("client left before \"%1\"").arg(body));
                return;
            }
            record(line);
            const qsizetype space = line.indexOf(' ');
            const bool tagged = m_tagged && space > 0 && !body.startsWith(QLatin1String("DONE"));
            if (tagged)
                tag = line.left(space);
            const QString rest = QString::fromUtf8(tagged ? line.mid(space + 1) : line);
            if (!rest.startsWith(body))
                failure(QStringLiteral("expected \"%1\", got \"%2\"")
                            .arg(body, QString::fromUtf8(line)));
        } else if (entry == QLatin1String("X: hang")) {
            // Whatever the client sends meanwhile goes unanswered; once it leaves, the next
            // connection gets its script.
            QByteArray line;
            while (readLine(fd, buffer, line))
                record(line);
            return;
        } else if (entry == QLatin1String("X: close")) {
            return;
        }
    }
    QByteArray line;
    while (readLine(fd, buffer, line))
        record(line);
}

} // namespace tarnwick::test
