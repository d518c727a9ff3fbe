/*
 * Plays fixed dialogues to real clients over a loopback socket, on a thread of its own. The
 * constructor binds a port and starts run(), which accepts one connection at a time and hands it
 * to play() with the script of the same index. play() walks the script, taking client lines from
 * readLine() and sending answers through Connection, in clear or over GnuTLS. What it records is
 * shared with the test thread under m_mutex, while an eventfd wakes the blocking polls when the
 * server is destroyed.
 */
#include "ScriptedServer.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <chrono>
#include <ctime>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::test {

// A self-signed certificate for 127.0.0.1 and its key, made for this server alone.
struct ScriptedServer::Credentials {
    gnutls_x509_privkey_t key = nullptr;
    gnutls_x509_crt_t certificate = nullptr;
    gnutls_certificate_credentials_t credentials = nullptr;

    // Frees only the handles that were set, since make() can stop part way and leave the later
    // ones null.
    ~Credentials()
    {
        if (credentials)
            gnutls_certificate_free_credentials(credentials);
        if (certificate)
            gnutls_x509_crt_deinit(certificate);
        if (key)
            gnutls_x509_privkey_deinit(key);
    }

    // The certificate's PEM; empty on failure.
    QByteArray make()
    {
        const unsigned char loopback[4] = {127, 0, 0, 1};
        const unsigned char serial[1] = {1};
        // The validity runs from an hour before now to a day after, so the certificate is already
        // valid when the first client sees it.
        const std::time_t now = std::time(nullptr);
        const char name[] = "localhost";
        // The calls run in order and the first failure ends the chain. The certificate is signed
        // with its own key and marked as a CA that may sign, so a client can load the same PEM as
        // its trust anchor. The name is passed as sizeof name - 1, 9 bytes, to leave out the
        // closing NUL.
        if (gnutls_x509_privkey_init(&key) < 0 ||
            gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                         GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0) < 0 ||
            gnutls_x509_crt_init(&certificate) < 0 ||
            gnutls_x509_crt_set_version(certificate, 3) < 0 ||
            gnutls_x509_crt_set_serial(certificate, serial, sizeof serial) < 0 ||
            gnutls_x509_crt_set_activation_time(certificate, now - 3600) < 0 ||
            gnutls_x509_crt_set_expiration_time(certificate, now + 86400) < 0 ||
            gnutls_x509_crt_set_dn_by_oid(certificate, GNUTLS_OID_X520_COMMON_NAME, 0, name,
                                          sizeof name - 1) < 0 ||
            gnutls_x509_crt_set_subject_alt_name(certificate, GNUTLS_SAN_IPADDRESS, loopback,
                                                 sizeof loopback, GNUTLS_FSAN_SET) < 0 ||
            gnutls_x509_crt_set_basic_constraints(certificate, 1, -1) < 0 ||
            gnutls_x509_crt_set_key_usage(certificate, GNUTLS_KEY_DIGITAL_SIGNATURE |
                                                           GNUTLS_KEY_KEY_CERT_SIGN) < 0 ||
            gnutls_x509_crt_set_key(certificate, key) < 0 ||
            gnutls_x509_crt_sign2(certificate, certificate, key, GNUTLS_DIG_SHA256, 0) < 0 ||
            gnutls_certificate_allocate_credentials(&credentials) < 0 ||
            gnutls_certificate_set_x509_key(credentials, &certificate, 1, key) < 0)
            return {};
        gnutls_datum_t pem{};
        if (gnutls_x509_crt_export2(certificate, GNUTLS_X509_FMT_PEM, &pem) < 0)
            return {};
        QByteArray out(reinterpret_cast<const char *>(pem.data), int(pem.size));
        // GnuTLS allocated the PEM, so it is copied into out first and then released with the
        // library's own function.
        gnutls_free(pem.data);
        return out;
    }
};

// One accepted connection, encrypted once the script says so.
struct ScriptedServer::Connection {
    int fd = -1;
    gnutls_session_t tls = nullptr;

    // Releases the TLS state only; the descriptor belongs to run(), which closes it after play()
    // has returned.
    ~Connection()
    {
        if (tls)
            gnutls_deinit(tls);
    }

    // Needs fd to be set already. Once gnutls_init succeeds tls is no longer null, so receive()
    // and send() go through GnuTLS from then on, even if the handshake fails; play() therefore
    // gives up the connection on false.
    bool startTls(gnutls_certificate_credentials_t credentials)
    {
        if (!credentials || gnutls_init(&tls, GNUTLS_SERVER) < 0)
            return false;
        gnutls_set_default_priority(tls);
        gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, credentials);
        gnutls_transport_set_int(tls, fd);
        gnutls_handshake_set_timeout(tls, 10000);
        int r = 0;
        // A non-fatal result, such as an interrupted call or a warning alert, means the handshake
        // has to be called again.
        do {
            r = gnutls_handshake(tls);
        } while (r < 0 && !gnutls_error_is_fatal(r));
        return r >= 0;
    }

    // Bytes GnuTLS has already decrypted no longer show up in a poll of the socket, so readLine()
    // asks here before it waits.
    bool pending() const { return tls && gnutls_record_check_pending(tls) > 0; }

    // Returns the byte count, 0 when the client has closed, or a negative value on error;
    // readLine() treats the last two alike.
    ssize_t receive(char *data, std::size_t size)
    {
        if (!tls)
            return ::recv(fd, data, size, 0);
        ssize_t r = 0;
        do {
            r = gnutls_record_recv(tls, data, size);
        } while (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED);
        return r;
    }

    void send(const QByteArray &data)
    {
        // MSG_NOSIGNAL keeps a client that has already left from ending the test process with
        // SIGPIPE.
        if (!tls) {
            ::send(fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL);
            return;
        }
        qsizetype sent = 0;
        // One call may take only part of the data, as a TLS record has a size limit, so the rest
        // is sent from the new offset.
        while (sent < data.size()) {
            const ssize_t r =
                gnutls_record_send(tls, data.constData() + sent, size_t(data.size() - sent));
            if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED)
                continue;
            if (r <= 0)
                return;
            sent += r;
        }
    }
};

ScriptedServer::ScriptedServer(QStringList scripts, bool tagged)
    : m_scripts(std::move(scripts))
    , m_tagged(tagged)
{
    // The key and certificate are made only when some script asks for TLS. If making or writing
    // them fails, m_caFile stays empty.
    if (m_scripts.join(QString()).contains(QLatin1String("X: tls"))) {
        m_credentials = std::make_unique<Credentials>();
        const QByteArray pem = m_credentials->make();
        QFile file(QDir(m_files.path()).filePath(QStringLiteral("scripted-server.pem")));
        if (!pem.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(pem) == pem.size())
            m_caFile = file.fileName();
    }
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname() reads back below, so tests
    // running side by side do not collide.
    address.sin_port = 0;
    ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(m_listenFd, 8);
    socklen_t length = sizeof address;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    // Started last, because run() uses the listening socket and m_stopFd at once.
    m_thread = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer()
{
    // The order matters: the flag and the eventfd tell the thread to leave, join() waits for it,
    // and only then are the descriptors it polls closed. The eventfd is never read, so it stays
    // readable and ends every later poll as well.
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
    // The count is tested under the lock before waiting, so connections that came earlier are
    // included; the result is false on timeout.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return int(m_received.size()) >= count; });
}

void ScriptedServer::run()
{
    // Further clients wait in the listen backlog until play() is done with the current one, so
    // script 1 starts only after connection 0 has ended.
    for (int index = 0; !m_stopping; ++index) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            return;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        {
            // The entry has to exist before play() runs, as its record() writes to m_received at
            // this index.
            std::lock_guard lock(m_mutex);
            m_received.emplace_back();
            m_changed.notify_all();
        }
        // A connection beyond the last script gets an empty one, so its lines are recorded and
        // never answered.
        play(fd, index, index < m_scripts.size() ? m_scripts[index] : QString());
        ::close(fd);
    }
}

bool ScriptedServer::readLine(Connection &connection, QByteArray &buffer, QByteArray &line)
{
    // Hands out the first complete line and keeps the rest for the next call: from "DATA\r\nSub"
    // it returns DATA and leaves Sub in the buffer. Returns false when the client leaves, on an
    // error or when the server is being destroyed.
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n");
        if (end >= 0) {
            line = buffer.left(end);
            buffer.remove(0, end + 2);
            return true;
        }
        if (!connection.pending()) {
            pollfd fds[2] = {{connection.fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
                return false;
        }
        char chunk[4096];
        const ssize_t n = connection.receive(chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer.append(chunk, n);
    }
}

void ScriptedServer::play(int fd, int index, const QString &script)
{
    Connection connection;
    connection.fd = fd;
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
        // Trimming leaves a bare C: for a step without text. It takes whatever line comes next
        // without comparing it, which the LOGIN exchange in the SMTP tests relies on.
        if (entry == QLatin1String("C:")) {
            QByteArray line;
            if (!readLine(connection, buffer, line)) {
                failure(QStringLiteral("client left before an empty line"));
                return;
            }
            record(line);
        } else if (entry.startsWith(QLatin1String("S: "))) {
            QByteArray out = body.toUtf8();
            out.replace("$tag", tag);
            out += "\r\n";
            connection.send(out);
        } else if (entry.startsWith(QLatin1String("C: "))) {
            QByteArray line;
            if (!readLine(connection, buffer, line)) {
                failure(QStringLiteral("client left before \"%1\"").arg(body));
                return;
            }
            record(line);
            const qsizetype space = line.indexOf(' ');
            // With tags, "a1 SELECT INBOX" sets the tag to a1 and compares "SELECT INBOX". DONE
            // carries no tag, so the tag of the command before it stays in use for $tag.
            const bool tagged = m_tagged && space > 0 && !body.startsWith(QLatin1String("DONE"));
            if (tagged)
                tag = line.left(space);
            const QString rest = QString::fromUtf8(tagged ? line.mid(space + 1) : line);
            // Only the start has to match, so "C: EHLO" accepts any host name after it. A mismatch
            // is noted and the script goes on.
            if (!rest.startsWith(body))
                failure(QStringLiteral("expected \"%1\", got \"%2\"")
                            .arg(body, QString::fromUtf8(line)));
        } else if (entry == QLatin1String("X: tls")) {
            // What the client sent before its handshake would be read as part of it.
            if (!buffer.isEmpty() ||
                !connection.startTls(m_credentials ? m_credentials->credentials : nullptr)) {
                failure(QStringLiteral("no TLS handshake"));
                return;
            }
        } else if (entry == QLatin1String("X: hang")) {
            // Whatever the client sends meanwhile goes unanswered; once it leaves, the next
            // connection gets its script.
            QByteArray line;
            while (readLine(connection, buffer, line))
                record(line);
            return;
        } else if (entry == QLatin1String("X: close")) {
            return;
        }
    }
    QByteArray line;
    while (readLine(connection, buffer, line))
        record(line);
}

} // namespace tarnwick::test
