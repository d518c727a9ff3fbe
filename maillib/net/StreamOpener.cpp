/*
 * Turns a host and port into a libetpan stream, encrypted if the settings ask for implicit TLS.
 * open() chains the steps: connectTcp() yields a socket, openTls() or openPlain() takes it over,
 * and a TLS stream must pass TlsVerifier before the caller gets it. For other connection types the
 * stream is returned plain, and a later upgrade is the caller's task. Each step passes ownership
 * on or closes what it holds when it fails.
 */
#include "StreamOpener.h"

#include "ErrorPolicy.h"
#include "ProtocolLog.h"
#include "ServerSettings.h"
#include "TlsVerifier.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <libetpan/libetpan.h>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::maillib {

namespace {

struct AddrInfoFree {
    void operator()(addrinfo *info) const { freeaddrinfo(info); }
};

// One attempt on one address; -1 with errno-like failure when it did not connect in time.
int connectOne(const addrinfo *address, std::chrono::steady_clock::time_point deadline)
{
    // Non-blocking, so that connect() returns at once and poll() can enforce the deadline; a
    // blocking connect would wait as long as the system likes.
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            address->ai_protocol);
    if (fd < 0)
        return -1;
    if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect; any other error ends this
        // attempt.
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        for (;;) {
            // Computed anew in each round, so a signal that interrupts poll() does not extend the
            // wait. Less than one millisecond left rounds down to 0 and counts as timed out.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ::close(fd);
                errno = ETIMEDOUT;
                return -1;
            }
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                ::close(fd);
                errno = ETIMEDOUT;
                return -1;
            }
            break;
        }
        int error = 0;
        socklen_t length = sizeof error;
        // POLLOUT also fires when the connect has failed, so the actual outcome must be fetched
        // from SO_ERROR.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            ::close(fd);
            // Set after close(), which may change errno itself; connectTcp() reads it to choose
            // its message.
            errno = error;
            return -1;
        }
    }
    // libetpan's streams wait with select() themselves and expect a blocking socket.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// libetpan writes to its sockets with plain writes: one to a server that hung up (or to a
// socket an interrupt shut down) raises SIGPIPE, whose default ends the program. Ignored, the
// write fails with EPIPE and the connection reports the error. A handler the program set
// stays.
void keepBrokenPipesFromEndingTheProgram()
{
    // A function-local static is initialised once, even if several workers connect at the same
    // time, so the signal setting is examined only on the first connect.
    static const bool once = [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGPIPE, &ignore, nullptr);
        }
        return true;
    }();
    (void)once;
}

} // namespace

Result<int> StreamOpener::connectTcp(const QString &host, std::uint16_t port,
                                     std::chrono::seconds timeout)
{
    keepBrokenPipesFromEndingTheProgram();
    if (host.isEmpty() || port == 0)
        return mailError(ErrorCode::Connection, QStringLiteral("No server name or port is set."));
    addrinfo hints{};
    // Asks for both IPv4 and IPv6 addresses; they are tried in the order the resolver returns
    // them.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    // The lookup blocks and has no time limit here: the deadline starts only after it.
    if (::getaddrinfo(name.constData(), service.constData(), &hints, &found) != 0 || !found)
        return mailError(ErrorCode::Connection,
                         QStringLiteral("The server name \"%1\" could not be found.").arg(host));
    std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);
    // One deadline for all addresses together. With a 30 second time-out, a first address that is
    // refused after 1 second leaves 29 for the next, and one that uses up all 30 ends the loop.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int lastErrno = 0;
    for (const addrinfo *a = addresses.get(); a; a = a->ai_next) {
        const int fd = connectOne(a, deadline);
        if (fd >= 0)
            return fd;
        // Later failures overwrite earlier ones, so the last address tried decides which message
        // is returned.
        lastErrno = errno;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    if (lastErrno == ETIMEDOUT)
        return mailError(ErrorCode::Connection,
                         QStringLiteral("The server did not answer in time (timed out)."));
    return mailError(ErrorCode::Connection,
                     QStringLiteral("%1:%2 refused the connection.").arg(host).arg(port));
}

Result<_mailstream *> StreamOpener::openPlain(int fd, std::chrono::seconds timeout)
{
    mailstream *stream = mailstream_socket_open_timeout(fd, timeout.count());
    // Without a stream nothing else owns the socket, so it is closed here to keep the promise that
    // ownership passes even on failure.
    if (!stream) {
        ::close(fd);
        return mailError(ErrorCode::Connection);
    }
    return stream;
}

Result<_mailstream *> StreamOpener::openTls(int fd, const QString &host,
                                            std::chrono::seconds timeout)
{
    // Must outlive the handshake, because the callback receives its address and reads it during
    // the open call.
    QByteArray serverName = isAddressLiteral(host) ? QByteArray() : host.toUtf8();
    mailstream *stream =
        mailstream_ssl_open_with_callback_timeout(fd, timeout.count(), &sniCallback, &serverName);
    if (!stream) {
        ::close(fd);
        return mailError(ErrorCode::TlsNotAvailable);
    }
    return stream;
}

void StreamOpener::sniCallback(::mailstream_ssl_context *context, void *data)
{
    auto *serverName = static_cast<QByteArray *>(data);
    // An empty name leaves SNI unset, which is how both callers handle address literals.
    if (serverName && !serverName->isEmpty())
        mailstream_ssl_set_server_name(context, serverName->data());
}

bool StreamOpener::isAddressLiteral(const QString &host)
{
    const QByteArray name = host.toUtf8();
    // Sized for the larger IPv6 form, so it serves both calls; only the return values matter. A
    // literal in square brackets is not recognised, as inet_pton() does not accept brackets.
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, name.constData(), buffer) == 1 ||
           ::inet_pton(AF_INET6, name.constData(), buffer) == 1;
}

Result<_mailstream *> StreamOpener::open(const ServerSettings &settings, ProtocolLog &log)
{
    log.note(QStringLiteral("connecting to %1:%2").arg(settings.host).arg(settings.port));
    // On success the socket belongs to openTls() or openPlain(), so this function never closes it.
    Result<int> fd = connectTcp(settings.host, settings.port, settings.timeout);
    if (!fd)
        return fd.error();
    const bool tls = settings.connectionType == ConnectionType::Tls;
    Result<mailstream *> stream = tls ? openTls(fd.value(), settings.host, settings.timeout)
                                      : openPlain(fd.value(), settings.timeout);
    // Returns either an error or a plain stream, which has no certificate to check yet.
    if (!stream || !tls)
        return stream;
    if (Status bad = TlsVerifier::verifyStream(stream.value(), settings.host, settings.extraCaFile,
                                               settings.certificatePin)) {
        log.note(QStringLiteral("certificate refused"));
        // The caller receives only the error and has no stream to close.
        mailstream_close(stream.value());
        return *bad;
    }
    return stream;
}

} // namespace tarnwick::maillib
