/*
 * Runs the client side of one SMTP connection on libetpan, from TCP connect to the end of a
 * message transaction. open() must succeed before checkSender() or send(), since both use the
 * m_smtp it sets up. Failures of SMTP commands go through fail(), which drops the connection, so a
 * new open() must come before the next command. One thread drives the session, while interrupt()
 * may come from another; m_streamMutex guards the changes of m_smtp and the swap state that
 * interrupt() reads.
 */
#include "SmtpConnection.h"

#include "ErrorPolicy.h"
#include "ProtocolLog.h"
#include "StreamOpener.h"
#include "TlsVerifier.h"

#include <QUrl>

#include <libetpan/libetpan.h>

namespace tarnwick::maillib {

SmtpConnection::SmtpConnection(ServerSettings settings, std::shared_ptr<ProtocolLog> log)
    : m_settings(std::move(settings))
    , m_log(std::move(log))
{
}

SmtpConnection::~SmtpConnection()
{
    // No QUIT here: an orderly goodbye needs close() first, and after close() this finds nothing
    // left to release.
    release(false);
}

void SmtpConnection::logCallback(mailsmtp *, int type, const char *data, std::size_t size,
                                 void *context)
{
    // The context is the `this` that open() registered, so the libetpan session must not outlive
    // the object; the destructor's release() sees to that.
    auto *self = static_cast<SmtpConnection *>(context);
    if (!data || !size)
        return;
    if (type == MAILSTREAM_LOG_TYPE_DATA_RECEIVED)
        self->m_log->received(data, size);
    else if (type == MAILSTREAM_LOG_TYPE_DATA_SENT)
        self->m_log->sent(data, size, false);
    else if (type == MAILSTREAM_LOG_TYPE_DATA_SENT_PRIVATE)
        self->m_log->sent(data, size, true);
}

Error SmtpConnection::fail(int command, int result)
{
    // The error is built before release(), because smtpError() is handed the session that
    // release() frees. Once fail() returns, m_smtp is null and callers must not touch it.
    Error error = smtpError(static_cast<SmtpCommand>(command), result, m_smtp);
    // After any failure the dialogue's state is unclear; a new transaction gets a new
    // connection.
    m_log->note(QStringLiteral("failed: %1").arg(error.description));
    release(false);
    return error;
}

Status SmtpConnection::open()
{
    // Lets open() be called again: an earlier session is dropped without QUIT and m_encrypted goes
    // back to false.
    release(false);
    // For implicit TLS the handshake and the certificate check are already done when this returns;
    // for STARTTLS the stream is still plain.
    Result<mailstream *> stream = StreamOpener::open(m_settings, *m_log);
    if (!stream)
        return stream.error();
    const bool tls = m_settings.connectionType == ConnectionType::Tls;
    mailsmtp *smtp = mailsmtp_new(0, nullptr);
    if (!smtp) {
        // No session exists yet to own the stream, so it has to be closed here.
        mailstream_close(stream.value());
        return mailError(ErrorCode::Connection);
    }
    mailsmtp_set_timeout(smtp, m_settings.timeout.count());
    mailsmtp_set_logger(smtp, &SmtpConnection::logCallback, this);
    {
        // Only the publishing of the pointer is locked. The worker reads m_smtp without the lock
        // because it is the only thread that writes it; interrupt() reads it under the lock.
        std::lock_guard lock(m_streamMutex);
        m_smtp = smtp;
    }
    m_encrypted = tls;
    // A refused greeting closes the stream.
    beginStreamSwap(stream.value());
    int r = mailsmtp_connect(smtp, stream.value());
    endStreamSwap();
    if (r != MAILSMTP_NO_ERROR)
        return fail(int(SmtpCommand::Connect), r);
    if (Status failed = ehlo())
        return failed;
    if (m_settings.connectionType == ConnectionType::StartTls) {
        // RFC 3207: STARTTLS the server does not offer is an error, never a fallback.
        if (!(m_smtp->esmtp & MAILSMTP_ESMTP_STARTTLS)) {
            release(false);
            return mailError(ErrorCode::StartTlsNotAvailable);
        }
        // Passed by address to the TLS callback, so it must live until the STARTTLS call returns.
        // It stays empty for an address literal, which makes sniCallback() set no server name.
        QByteArray serverName = StreamOpener::isAddressLiteral(m_settings.host)
                                    ? QByteArray()
                                    : m_settings.host.toUtf8();
        // STARTTLS replaces the lower level of the stream, so an interrupt during the call must go
        // to the duplicated socket instead of the stream.
        beginStreamSwap(m_smtp->stream);
        r = mailsmtp_socket_starttls_with_callback(m_smtp, &StreamOpener::sniCallback, &serverName);
        endStreamSwap();
        if (r != MAILSMTP_NO_ERROR)
            return fail(int(SmtpCommand::StartTls), r);
        // The check stands between the handshake and the second EHLO, so neither that command nor
        // the credentials reach a server whose certificate is refused.
        if (Status bad =
                TlsVerifier::verifyStream(m_smtp->stream, m_settings.host, m_settings.extraCaFile,
                                          m_settings.certificatePin)) {
            m_log->note(QStringLiteral("certificate refused"));
            release(false);
            return bad;
        }
        // Set only after the certificate has passed; authenticate() refuses to sign in over
        // STARTTLS settings while this is false.
        m_encrypted = true;
        // What the server offered before TLS is forgotten (RFC 3207 section 4.2).
        if (Status failed = ehlo())
            return failed;
    }
    return authenticate();
}

Status SmtpConnection::ehlo()
{
    int r = mailesmtp_ehlo(m_smtp);
    // A server without EHLO gets the older HELO; only if that fails too is the connection dropped,
    // and both cases are reported as an Ehlo failure.
    if (r == MAILSMTP_ERROR_NOT_IMPLEMENTED)
        r = mailsmtp_helo(m_smtp);
    if (r != MAILSMTP_NO_ERROR)
        return fail(int(SmtpCommand::Ehlo), r);
    return std::nullopt;
}

Status SmtpConnection::authenticate()
{
    // Last guard before credentials are sent: settings that ask for TLS or STARTTLS never sign in
    // on an unencrypted connection. Only ConnectionType::Clear passes with m_encrypted false.
    if (!m_encrypted && m_settings.connectionType != ConnectionType::Clear) {
        release(false);
        return mailError(ErrorCode::TlsNotAvailable);
    }
    const char *mechanism = nullptr;
    switch (m_settings.authType) {
    // Leaves mechanism null, which is fine because the XOAuth2 branch below does not use it. The
    // other cases that reach the SASL call all set it.
    case AuthType::XOAuth2:
        break;
    case AuthType::Plain:
        mechanism = "PLAIN";
        break;
    case AuthType::Login:
        mechanism = "LOGIN";
        break;
    case AuthType::ServerDefault:
        // The bits come from the server's EHLO reply. PLAIN wins when both are offered, and a
        // configured password with neither on offer is an error, not an unsigned session.
        if (m_smtp->auth & MAILSMTP_AUTH_PLAIN)
            mechanism = "PLAIN";
        else if (m_smtp->auth & MAILSMTP_AUTH_LOGIN)
            mechanism = "LOGIN";
        else if (m_settings.password.isEmpty())
            return std::nullopt; // nothing to sign in with, and the server asks for nothing
        else
            return noSignInMethod();
        break;
    }
    const QByteArray user = m_settings.userName.toUtf8();
    const QByteArray host = m_settings.host.toUtf8();
    // Covers the whole exchange, and is cleared before the result is examined, so the note that
    // fail() writes is logged outside the sensitive stretch.
    m_log->setSensitive(true);
    int r = MAILSMTP_NO_ERROR;
    if (m_settings.authType == AuthType::XOAuth2) {
        const QByteArray token = m_settings.oauth2Token.toUtf8();
        r = mailsmtp_oauth2_authenticate(m_smtp, user.constData(), token.constData());
    } else {
        // A named local, because the pointer from constData() must stay valid for the duration of
        // the call.
        const QByteArray password = m_settings.password.toUtf8();
        r = mailesmtp_auth_sasl(m_smtp, mechanism, host.constData(), nullptr, nullptr,
                                user.constData(), user.constData(), password.constData(), nullptr);
    }
    m_log->setSensitive(false);
    if (r != MAILSMTP_NO_ERROR)
        return fail(int(SmtpCommand::Auth), r);
    m_log->note(QStringLiteral("authenticated"));
    return std::nullopt;
}

Error SmtpConnection::noSignInMethod()
{
    // Sending unsigned-in with a password at hand would pass the account test and then fail
    // (or relay as someone else) later; the user must learn now.
    m_log->note(QStringLiteral("no supported AUTH mechanism offered"));
    release(false);
    return Error{kMailErrorDomain, static_cast<int>(ErrorCode::Authentication),
                 QStringLiteral("The server offers no sign-in method Tarnwick supports")};
}

QByteArray SmtpConnection::envelopeAddress(const QString &address)
{
    const QString trimmed = address.trimmed();
    // The last @ separates the parts. An index of -1 (no @), 0 (empty local part) or size - 1
    // (empty domain) is rejected.
    const qsizetype at = trimmed.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == trimmed.size() - 1)
        return {};
    const QString local = trimmed.left(at);
    for (QChar c : local) {
        // No SMTPUTF8: the local part must be printable ASCII without the characters that
        // end the path or the command line.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || c == QLatin1Char('<') ||
            c == QLatin1Char('>'))
            return {};
    }
    // The domain goes out in ASCII form: bücher.example becomes xn--bcher-kva.example. An empty
    // result means the conversion failed.
    const QByteArray domain = QUrl::toAce(trimmed.mid(at + 1));
    if (domain.isEmpty())
        return {};
    // Checks the converted domain, since those are the bytes that reach the wire. Spaces, line
    // breaks and angle brackets are not in the list, so a domain cannot end the path or start
    // another command.
    for (char c : domain) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '[' || c == ']' ||
                        c == ':';
        if (!ok)
            return {};
    }
    return local.toLatin1() + '@' + domain;
}

Status SmtpConnection::checkSender(const QString &sender)
{
    const QByteArray from = envelopeAddress(sender);
    // Nothing has been sent at this point, so the connection stays open; the same holds for the
    // address errors in send().
    if (from.isEmpty())
        return mailError(ErrorCode::NoSender);
    int r = mailsmtp_mail(m_smtp, from.constData());
    if (r != MAILSMTP_NO_ERROR)
        return fail(int(SmtpCommand::MailFrom), r);
    // Abandons the transaction that MAIL FROM opened, so no message results. A refused RSET counts
    // as a failure of the sender check as well.
    r = mailsmtp_reset(m_smtp);
    if (r != MAILSMTP_NO_ERROR)
        return fail(int(SmtpCommand::MailFrom), r);
    return std::nullopt;
}

Status SmtpConnection::send(const QString &from, const QStringList &recipients,
                            const QByteArray &data)
{
    const QByteArray sender = envelopeAddress(from);
    if (sender.isEmpty())
        return mailError(ErrorCode::NoSender);
    // All recipients are converted before the first command, so one unusable address fails the
    // call before the server hears of the transaction.
    std::vector<QByteArray> to;
    for (const QString &recipient : recipients) {
        const QByteArray address = envelopeAddress(recipient);
        if (address.isEmpty())
            return mailError(ErrorCode::NoRecipient,
                             QStringLiteral("\"%1\" is not a usable address.").arg(recipient));
        to.push_back(address);
    }
    if (to.empty())
        return mailError(ErrorCode::NoRecipient);
    int r = mailsmtp_mail(m_smtp, sender.constData());
    if (r != MAILSMTP_NO_ERROR)
        return fail(int(SmtpCommand::MailFrom), r);
    for (const QByteArray &address : to) {
        r = mailsmtp_rcpt(m_smtp, address.constData());
        // One refused recipient ends the whole transaction before DATA, so the message never goes
        // to only some of the recipients.
        if (r != MAILSMTP_NO_ERROR)
            return fail(int(SmtpCommand::RcptTo), r);
    }
    r = mailsmtp_data(m_smtp);
    if (r != MAILSMTP_NO_ERROR)
        return fail(int(SmtpCommand::Data), r);
    // libetpan ends the data with CRLF "." CRLF itself; a final line break of the message
    // would otherwise arrive as an extra empty line.
    qsizetype size = data.size();
    // Drops exactly one line break: "Hi\r\n" goes from 4 bytes to 2, while "Hi\r\n\r\n" goes from
    // 6 to 4 and keeps its first break. CRLF is tested first, since it also ends in \n and would
    // otherwise leave a stray \r.
    if (data.endsWith("\r\n"))
        size -= 2;
    else if (data.endsWith('\n'))
        size -= 1;
    r = mailsmtp_data_message(m_smtp, data.constData(), static_cast<size_t>(size));
    if (r != MAILSMTP_NO_ERROR)
        return fail(int(SmtpCommand::Data), r);
    return std::nullopt;
}

void SmtpConnection::close()
{
    release(true);
}

// Can be called at any time, since without a session it does nothing. The pointer is cleared under
// the lock before the stream is closed, so interrupt() either cancels a live stream or finds none.
void SmtpConnection::release(bool quit)
{
    mailsmtp *smtp = m_smtp;
    if (!smtp)
        return;
    if (quit) {
        // QUIT closes the stream inside libetpan, so an interrupt during it has to use the
        // duplicate.
        beginStreamSwap(smtp->stream);
        mailsmtp_quit(smtp);
        endStreamSwap();
    }
    {
        std::lock_guard lock(m_streamMutex);
        m_smtp = nullptr;
    }
    // mailsmtp_free() would send QUIT on a live stream, also to a server whose certificate
    // was just refused; closing the stream first means nothing more is sent.
    if (smtp->stream) {
        mailstream_close(smtp->stream);
        smtp->stream = nullptr;
    }
    mailsmtp_free(smtp);
    m_encrypted = false;
}

void SmtpConnection::beginStreamSwap(mailstream *stream)
{
    std::lock_guard lock(m_streamMutex);
    m_swap.begin(stream);
}

void SmtpConnection::endStreamSwap()
{
    std::lock_guard lock(m_streamMutex);
    m_swap.end();
}

void SmtpConnection::interrupt()
{
    // Held through the cancel, so release() cannot clear the session and close the stream in the
    // meantime.
    std::lock_guard lock(m_streamMutex);
    // During a swap the stream may already be freed, so this test must come first. Before open()
    // has stored a session, neither branch applies and the call has no effect.
    if (m_swap.isActive())
        m_swap.shutDown();
    else if (m_smtp && m_smtp->stream)
        mailstream_cancel(m_smtp->stream);
}

} // namespace tarnwick::maillib
