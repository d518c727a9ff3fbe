#include "ImapConnection.h"

#include "ProtocolLog.h"
#include "StreamOpener.h"
#include "TlsVerifier.h"

#include <QtGlobal>

#include <cstring>
#include <libetpan/libetpan.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace tarnwick::maillib {

namespace {

// How long one pass trusts its last look at an open folder.
constexpr auto kCheckOpenFolderAfter = std::chrono::seconds(30);

} // namespace

ImapConnection::ImapConnection(ServerSettings settings, std::shared_ptr<ProtocolLog> log)
    : m_settings(std::move(settings))
    , m_log(std::move(log))
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_owner(std::this_thread::get_id())
{
}

ImapConnection::~ImapConnection()
{
    releaseSpentResponse();
    release(false);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void ImapConnection::assertOwnerThread() const
{
    Q_ASSERT_X(std::this_thread::get_id() == m_owner, "ImapConnection",
               "used from a thread other than its worker");
}

void ImapConnection::logCallback(mailimap *, int type, const char *data, std::size_t size,
                                 void *context)
{
    auto *self = static_cast<ImapConnection *>(context);
    if (type == MAILSTREAM_LOG_TYPE_ERROR_RECEIVED) {
        self->readFailed();
        return;
    }
    if (!data || !size)
        return;
    switch (type) {
    case MAILSTREAM_LOG_TYPE_DATA_RECEIVED:
        self->m_log->received(data, size);
        self->m_numbers.feed(data, size);
        self->m_listedNames.feed(data, size);
        // A BYE is often followed by the server closing the connection, so that libetpan
        // reports only a stream error; the BYE's text says why.
        if (size > 6 && std::strncmp(data, "* BYE ", 6) == 0)
            self->m_lastBye = textFromServer(data, qsizetype(std::min<std::size_t>(size, 300)));
        break;
    case MAILSTREAM_LOG_TYPE_DATA_SENT:
        self->m_log->sent(data, size, false);
        break;
    case MAILSTREAM_LOG_TYPE_DATA_SENT_PRIVATE:
        self->m_log->sent(data, size, true);
        break;
    default:
        break;
    }
}

// libetpan hands back what part of a literal it read before a read failed and is then asked
// for the rest, so a server that stopped in the middle of a message cost a second read
// time-out before the fetch failed. The first failure ends every read of the stream: nothing
// that follows a broken response can be read as IMAP.
void ImapConnection::readFailed()
{
    if (m_readFailed || !m_imap || !m_imap->imap_stream)
        return;
    m_readFailed = true;
    mailstream_low *low = mailstream_get_low(m_imap->imap_stream);
    const int fd = low ? mailstream_low_get_fd(low) : -1;
    if (fd < 0)
        return;
    pollfd waiting{fd, POLLIN, 0};
    m_readTimedOut = ::poll(&waiting, 1, 0) == 0;
    ::shutdown(fd, SHUT_RD);
}

Status ImapConnection::open()
{
    assertOwnerThread();
    release(false);
    m_lastBye.clear();
    m_lastUsed = std::chrono::steady_clock::now();
    if (Status failed = connectStream())
        return failed;
    if (m_settings.connectionType == ConnectionType::StartTls) {
        if (Status failed = startTls())
            return failed;
    } else if (Status failed = refreshCapabilities()) {
        return failed;
    }
    if (Status failed = login())
        return failed;
    // Capabilities change after login (RFC 3501 6.2); servers often list them in the OK.
    return refreshCapabilities();
}

Status ImapConnection::connectStream()
{
    Result<mailstream *> stream = StreamOpener::open(m_settings, *m_log);
    if (!stream)
        return stream.error();
    const bool tls = m_settings.connectionType == ConnectionType::Tls;
    mailimap *imap = mailimap_new(0, nullptr);
    if (!imap) {
        mailstream_close(stream.value());
        return mailError(ErrorCode::Connection);
    }
    mailimap_set_timeout(imap, m_settings.timeout.count());
    mailimap_set_logger(imap, &ImapConnection::logCallback, this);
    {
        std::lock_guard lock(m_streamMutex);
        m_imap = imap;
    }
    m_encrypted = tls;
    m_numbers.restart();
    m_listedNames.restart();
    const int r = mailimap_connect(imap, stream.value());
    if (r != MAILIMAP_NO_ERROR_NON_AUTHENTICATED && r != MAILIMAP_NO_ERROR_AUTHENTICATED) {
        Error error = imapError(ImapCommand::Connect, r, imap, m_lastBye);
        release(false);
        return error;
    }
    return std::nullopt;
}

Status ImapConnection::startTls()
{
    // Capabilities seen before TLS may have been forged; they only decide whether to try.
    if (Status failed = refreshCapabilities())
        return failed;
    if (!hasCapability("STARTTLS")) {
        release(false);
        return mailError(ErrorCode::StartTlsNotAvailable);
    }
    QByteArray serverName =
        StreamOpener::isAddressLiteral(m_settings.host) ? QByteArray() : m_settings.host.toUtf8();
    beginStreamSwap();
    const int r =
        mailimap_socket_starttls_with_callback(m_imap, &StreamOpener::sniCallback, &serverName);
    endStreamSwap();
    if (r != MAILIMAP_NO_ERROR) {
        Error error = r == MAILIMAP_ERROR_SSL ? mailError(ErrorCode::TlsNotAvailable)
                                              : imapError(ImapCommand::StartTls, r, m_imap);
        release(false);
        return error;
    }
    if (Status bad = TlsVerifier::verifyStream(m_imap->imap_stream, m_settings.host,
                                               m_settings.extraCaFile, m_settings.certificatePin)) {
        m_log->note(QStringLiteral("certificate refused"));
        release(false);
        return bad;
    }
    m_encrypted = true;
    return refreshCapabilities();
}

Status ImapConnection::login()
{
    // Credentials go over an unencrypted connection only when the user chose one.
    if (!m_encrypted && m_settings.connectionType != ConnectionType::Clear) {
        release(false);
        return mailError(ErrorCode::TlsNotAvailable);
    }
    const QByteArray user = m_settings.userName.toUtf8();
    const QByteArray password = m_settings.password.toUtf8();
    const QByteArray host = m_settings.host.toUtf8();
    int r = MAILIMAP_NO_ERROR;
    m_log->setSensitive(true);
    switch (m_settings.authType) {
    case AuthType::XOAuth2: {
        const QByteArray token = m_settings.oauth2Token.toUtf8();
        r = mailimap_oauth2_authenticate(m_imap, user.constData(), token.constData());
        break;
    }
    case AuthType::Plain:
        r = mailimap_authenticate(m_imap, "PLAIN", host.constData(), nullptr, nullptr,
                                  user.constData(), user.constData(), password.constData(),
                                  nullptr);
        break;
    case AuthType::Login:
        r = mailimap_authenticate(m_imap, "LOGIN", host.constData(), nullptr, nullptr,
                                  user.constData(), user.constData(), password.constData(),
                                  nullptr);
        break;
    case AuthType::ServerDefault:
        if (hasCapability("LOGINDISABLED")) {
            m_log->setSensitive(false);
            release(false);
            return mailError(
                ErrorCode::Authentication,
                QStringLiteral("The server does not accept LOGIN on this connection."));
        }
        r = mailimap_login(m_imap, user.constData(), password.constData());
        break;
    }
    m_log->setSensitive(false);
    if (r != MAILIMAP_NO_ERROR) {
        Error error = imapError(ImapCommand::Login, r, m_imap, m_lastBye);
        release(false);
        return error;
    }
    m_log->note(QStringLiteral("logged in"));
    return std::nullopt;
}

Status ImapConnection::refreshCapabilities()
{
    mailimap_capability_data *data = nullptr;
    const int r = mailimap_capability(m_imap, &data);
    if (r != MAILIMAP_NO_ERROR)
        return fail(ImapCommand::Capability, r);
    m_capabilities.clear();
    for (clistiter *it = clist_begin(data->cap_list); it; it = clist_next(it)) {
        auto *cap = static_cast<struct mailimap_capability *>(clist_content(it));
        if (cap->cap_type == MAILIMAP_CAPABILITY_AUTH_TYPE && cap->cap_data.cap_auth_type)
            m_capabilities.push_back(QStringLiteral("AUTH=") +
                                     textFromServer(cap->cap_data.cap_auth_type).toUpper());
        else if (cap->cap_type == MAILIMAP_CAPABILITY_NAME && cap->cap_data.cap_name)
            m_capabilities.push_back(textFromServer(cap->cap_data.cap_name).toUpper());
    }
    mailimap_capability_data_free(data);
    return std::nullopt;
}

bool ImapConnection::hasCapability(const char *name) const
{
    const QLatin1String wanted(name);
    for (const QString &c : m_capabilities) {
        if (c == wanted)
            return true;
    }
    return false;
}

Status ImapConnection::select(const QString &folder, bool force)
{
    if (Status bad = checkArgument(folder, ImapCommand::Select))
        return bad;
    const auto now = std::chrono::steady_clock::now();
    if (!force && m_selected == folder) {
        // Servers report what other clients added or expunged only in answer to a command
        // (RFC 3501 section 5.2): a folder left open since earlier work gets a NOOP first, or
        // UID FETCH n:* would not see new mail yet. Within one pass the first check is enough
        // (what the pass works on was known when it began); a long pass checks again now and
        // then.
        if (m_pass != 0 && m_pass == m_checkedPass && now - m_checkedAt < kCheckOpenFolderAfter)
            return std::nullopt;
        if (Status failed = noop())
            return failed;
        m_checkedPass = m_pass;
        m_checkedAt = now;
        return std::nullopt;
    }
    m_selected.clear();
    m_uidValidity = 0;
    const QByteArray name = folder.toUtf8();
    m_numbers.reset();
    const int r = mailimap_select(m_imap, name.constData());
    if (r != MAILIMAP_NO_ERROR)
        return fail(ImapCommand::Select, r);
    // A UIDVALIDITY or UIDNEXT libetpan read wrapped (or not at all) would tie the folder's
    // cache to UIDs the server never meant; the folder stays unselected.
    if (!m_numbers.fault().isEmpty())
        return unusable(m_numbers.fault());
    m_selected = folder;
    m_checkedPass = m_pass;
    m_checkedAt = now;
    if (m_imap->imap_selection_info)
        m_uidValidity = m_imap->imap_selection_info->sel_uidvalidity;
    return std::nullopt;
}

Status ImapConnection::checkArgument(const QString &text, ImapCommand command)
{
    // libetpan sends strings as quoted or literal; line breaks and NUL have no place in
    // folder names or search terms and are refused outright.
    for (QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return imapError(command, MAILIMAP_ERROR_INVAL, nullptr);
    }
    return std::nullopt;
}

Error ImapConnection::unusable(const QString &what)
{
    return mailError(ErrorCode::InvalidServerData,
                     QStringLiteral("It answered \"%1\".").arg(what.left(80)));
}

bool ImapConnection::refusedFetch(int index, int count) const
{
    if (count != m_numbers.fetchCount())
        return m_numbers.anyFetchRefused();
    return m_numbers.fetchRefused(index);
}

Error ImapConnection::fail(ImapCommand command, int result)
{
    // After readFailed() the socket reads as closed: the time-out is known from then.
    Error error = m_readTimedOut ? timedOutError() : imapError(command, result, m_imap, m_lastBye);
    if (imapResultPoisonsConnection(result) || m_readFailed) {
        m_log->note(QStringLiteral("connection dropped: %1").arg(error.description));
        release(false);
    }
    return error;
}

void ImapConnection::close()
{
    assertOwnerThread();
    releaseSpentResponse();
    release(true);
}

void ImapConnection::releaseSpentResponse()
{
    if (m_spentResponse)
        mailimap_fetch_list_free(std::exchange(m_spentResponse, nullptr));
}

void ImapConnection::release(bool logout)
{
    mailimap *imap = m_imap;
    if (!imap)
        return;
    if (logout) {
        beginStreamSwap();
        mailimap_logout(imap);
        endStreamSwap();
    }
    {
        std::lock_guard lock(m_streamMutex);
        m_imap = nullptr;
    }
    // mailimap_free() would send LOGOUT on a live stream, also to a server whose certificate
    // was just refused; closing the stream first means nothing more is sent.
    if (imap->imap_stream) {
        // A dropped connection is shut at once: closing TLS otherwise says goodbye and waits
        // for the server's answer, which a server that stopped answering (a stalled literal)
        // never sends, so the failure would cost a second time-out.
        if (!logout) {
            if (mailstream_low *low = mailstream_get_low(imap->imap_stream)) {
                const int fd = mailstream_low_get_fd(low);
                if (fd >= 0)
                    ::shutdown(fd, SHUT_RDWR);
            }
        }
        mailstream_close(imap->imap_stream);
        imap->imap_stream = nullptr;
    }
    mailimap_free(imap);
    m_readFailed = false;
    m_readTimedOut = false;
    m_selected.clear();
    m_checkedPass = 0;
    m_uidValidity = 0;
    m_encrypted = false;
    m_capabilities.clear();
}

void ImapConnection::beginStreamSwap()
{
    std::lock_guard lock(m_streamMutex);
    m_swap.begin(m_imap ? m_imap->imap_stream : nullptr);
}

void ImapConnection::endStreamSwap()
{
    std::lock_guard lock(m_streamMutex);
    m_swap.end();
}

void ImapConnection::interrupt()
{
    std::lock_guard lock(m_streamMutex);
    if (m_swap.isActive())
        m_swap.shutDown();
    else if (m_imap && m_imap->imap_stream)
        mailstream_cancel(m_imap->imap_stream);
    wakeIdle();
}

void ImapConnection::wakeIdle()
{
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }
}

} // namespace tarnwick::maillib
