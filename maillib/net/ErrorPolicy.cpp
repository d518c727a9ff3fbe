/*
 * Turns libetpan's IMAP and SMTP result codes into the library's own errors and answers the
 * questions callers ask of those errors. The two mapping functions look first at the numeric
 * result, then at the state of the socket or at the server's words, and fall back on a code chosen
 * by the command that failed. What they choose goes through mailError(), which sets the domain and
 * puts a fixed sentence in front of the detail. The predicates work from the finished Error alone,
 * so domain, code and, for time-outs, the exact description must stay in step with the mapping.
 * Nothing is kept between calls, but the libetpan session has to be alive still, because its
 * response text and socket are read here.
 */
#include "ErrorPolicy.h"

#include <libetpan/libetpan.h>
#include <poll.h>
#include <sys/socket.h>

namespace tarnwick::maillib {

namespace {

// Gives the fixed sentence that starts a description. None has an empty one, and a value outside
// the enumerators falls through to the general sentence at the end. The switch has no default
// label, so a compiler that checks enum switches can point out a new code without a text.
QString describe(ErrorCode code)
{
    switch (code) {
    case ErrorCode::None:
        return {};
    case ErrorCode::Connection:
        return QStringLiteral("A stable connection to the server could not be established.");
    case ErrorCode::TlsNotAvailable:
        return QStringLiteral("The server does not support TLS/SSL connections.");
    case ErrorCode::Parse:
        return QStringLiteral("The server's response could not be read.");
    case ErrorCode::Certificate:
        return QStringLiteral("The server's certificate is not valid for this server.");
    case ErrorCode::Authentication:
        return QStringLiteral("The user name or password is not correct.");
    case ErrorCode::TooManyConnections:
        return QStringLiteral("Too many connections to the server are open.");
    case ErrorCode::NonExistentFolder:
        return QStringLiteral("The folder does not exist on the server.");
    case ErrorCode::Delete:
        return QStringLiteral("The folder could not be deleted.");
    case ErrorCode::Create:
        return QStringLiteral("The folder could not be created.");
    case ErrorCode::Append:
        return QStringLiteral("The message could not be stored on the server.");
    case ErrorCode::Copy:
        return QStringLiteral("The messages could not be copied or moved.");
    case ErrorCode::Expunge:
        return QStringLiteral("Deleted messages could not be removed.");
    case ErrorCode::Fetch:
        return QStringLiteral("The messages could not be retrieved.");
    case ErrorCode::Idle:
        return QStringLiteral("Waiting for new mail failed.");
    case ErrorCode::Namespace:
        return QStringLiteral("The server's namespace could not be read.");
    case ErrorCode::Store:
        return QStringLiteral("Message flags could not be changed.");
    case ErrorCode::Capability:
        return QStringLiteral("The server's capabilities could not be read.");
    case ErrorCode::StartTlsNotAvailable:
        return QStringLiteral("The server does not support STARTTLS connections.");
    case ErrorCode::StorageLimit:
        return QStringLiteral("The message is too large or the mailbox is full.");
    case ErrorCode::NeedsConnectToWebmail:
        return QStringLiteral("The server asks you to log in through its web site first.");
    case ErrorCode::SendMessage:
        return QStringLiteral("The message could not be sent.");
    case ErrorCode::AuthenticationRequired:
        return QStringLiteral("The server requires authentication to send mail.");
    case ErrorCode::NoSender:
        return QStringLiteral("The message has no valid sender.");
    case ErrorCode::NoRecipient:
        return QStringLiteral("The message has no valid recipient.");
    case ErrorCode::Noop:
        return QStringLiteral("The server did not answer a keep-alive.");
    case ErrorCode::InvalidServerData:
        return QStringLiteral("The server sent data IMAP does not allow.");
    case ErrorCode::Cancelled:
        return QStringLiteral("The operation was cancelled.");
    }
    return QStringLiteral("Mail error.");
}

// True as soon as one needle occurs anywhere in the text, ignoring case. Empty text matches none
// of the phrases used here, so a missing server response falls through to the codes chosen by
// result or command.
bool mentions(const QString &text, std::initializer_list<const char *> needles)
{
    for (const char *needle : needles) {
        if (text.contains(QLatin1String(needle), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Servers word connection limits freely: Dovecot "Maximum number of connections from user+IP
// exceeded", Gmail "Too many simultaneous connections", RFC 5530's [LIMIT] code.
bool saysTooManyConnections(const QString &text)
{
    return mentions(text, {"too many simultaneous", "too many connections",
                           "maximum number of connections", "connection limit"});
}

// Checked only for failed log-ins, where a match turns "wrong password" into
// NeedsConnectToWebmail.
bool saysWebLogin(const QString &text)
{
    return mentions(text, {"[WEBALERT", "log in via your web browser", "web login required"});
}

// Whether a failed read came from a silent server rather than a closed one: the socket is
// still open and has nothing to read.
bool streamTimedOut(mailstream *stream)
{
    if (!stream)
        return false;
    mailstream_low *low = mailstream_get_low(stream);
    const int fd = low ? mailstream_low_get_fd(low) : -1;
    // Without a descriptor there is no evidence of silence, so the failure counts as a lost
    // connection. streamClosed() takes the same case as closed, so both answers lead to the same
    // error.
    if (fd < 0)
        return false;
    // A zero timeout makes poll() return at once. Only 0 means open and quiet: end of file and
    // unread data both give 1, and a failed poll gives -1. The test must therefore run before the
    // socket is shut down, after which it reads as closed.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

bool streamClosed(mailstream *stream)
{
    if (!stream)
        return true;
    mailstream_low *low = mailstream_get_low(stream);
    const int fd = low ? mailstream_low_get_fd(low) : -1;
    if (fd < 0)
        return true;
    pollfd p{fd, POLLIN, 0};
    // Nothing pending means the peer has not closed the connection. A failed poll is also taken as
    // open, so the caller keeps its first diagnosis.
    if (::poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLHUP | POLLERR))
        return true;
    char byte;
    // A readable socket holds either data or end of file, and recv() returns 0 only for the
    // latter. MSG_PEEK leaves the byte in place for the stream, and MSG_DONTWAIT keeps the check
    // from blocking. An error, -1, does not count as closed.
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Appends the server's words when there are any, so that no description ends in an empty
// quotation.
Error withServerText(ErrorCode code, const QString &serverText)
{
    if (serverText.isEmpty())
        return mailError(code);
    return mailError(code, QStringLiteral("The server said: %1").arg(serverText));
}

// Joins the alert and the response text, alert first: "Mailbox locked" and "LOGIN failed" become
// "Mailbox locked LOGIN failed". The cut to 300 UTF-16 units comes after joining, so a long alert
// can push the response out of both the description and the phrase checks.
QString responseText(const mailimap *imap)
{
    if (!imap)
        return {};
    QString text;
    if (imap->imap_response_info && imap->imap_response_info->rsp_alert)
        text = textFromServer(imap->imap_response_info->rsp_alert);
    if (imap->imap_response) {
        const QString tagged = textFromServer(imap->imap_response);
        text = text.isEmpty() ? tagged : text + QLatin1Char(' ') + tagged;
    }
    return text.left(300);
}

// The code for a plain refusal, used once neither the result nor the server's words have given a
// more exact one.
ErrorCode imapCommandCode(ImapCommand command)
{
    switch (command) {
    case ImapCommand::Connect:
        return ErrorCode::Connection;
    case ImapCommand::StartTls:
        return ErrorCode::StartTlsNotAvailable;
    case ImapCommand::Login:
        return ErrorCode::Authentication;
    case ImapCommand::Capability:
        return ErrorCode::Capability;
    case ImapCommand::Namespace:
        return ErrorCode::Namespace;
    case ImapCommand::List:
    case ImapCommand::Fetch:
    case ImapCommand::Search:
        return ErrorCode::Fetch;
    case ImapCommand::Status:
    // Any refusal of STATUS or SELECT is reported as a missing folder, whatever its cause; the
    // appended server text is what tells the cases apart.
    case ImapCommand::Select:
        return ErrorCode::NonExistentFolder;
    case ImapCommand::Create:
        return ErrorCode::Create;
    case ImapCommand::Delete:
        return ErrorCode::Delete;
    case ImapCommand::Copy:
    case ImapCommand::Move:
        return ErrorCode::Copy;
    case ImapCommand::Store:
        return ErrorCode::Store;
    case ImapCommand::Expunge:
        return ErrorCode::Expunge;
    case ImapCommand::Append:
        return ErrorCode::Append;
    case ImapCommand::Idle:
        return ErrorCode::Idle;
    case ImapCommand::Noop:
        return ErrorCode::Noop;
    }
    return ErrorCode::Fetch;
}

} // namespace

Error mailError(ErrorCode code, const QString &detail)
{
    // With Authentication and the detail "The server said: Try later", the result reads "The user
    // name or password is not correct. The server said: Try later".
    QString text = describe(code);
    if (!detail.isEmpty())
        text += QLatin1Char(' ') + detail;
    return Error{kMailErrorDomain, static_cast<int>(code), text};
}

bool hasCode(const Error &error, ErrorCode code)
{
    // The domain is compared as well because the same number can mean something else in another
    // domain.
    return error.domain == kMailErrorDomain && error.code == static_cast<int>(code);
}

bool meansOffline(const Error &error)
{
    return hasCode(error, ErrorCode::Connection);
}

Error timedOutError()
{
    return mailError(ErrorCode::Connection,
                     QStringLiteral("The server stopped answering (timed out)."));
}

// A time-out has no code of its own: it is a Connection error known by its full description.
// Rewording or extending that description anywhere makes this return false.
bool meansTimedOut(const Error &error)
{
    return hasCode(error, ErrorCode::Connection) &&
           error.description == timedOutError().description;
}

// Wider than meansOffline(): a connection limit or an unreadable response may pass with a new
// attempt, though the server was reached. Authentication, certificate and TLS errors are left out,
// since repeating them with the same settings is not expected to help.
bool isRetryable(const Error &error)
{
    return hasCode(error, ErrorCode::Connection) || hasCode(error, ErrorCode::TooManyConnections) ||
           hasCode(error, ErrorCode::Parse);
}

// ImapConnection::fail() releases the connection when this is true. Other results, such as a NO to
// SELECT, leave the protocol in step, so the session stays open for the next command.
bool imapResultPoisonsConnection(int etpanResult)
{
    switch (etpanResult) {
    case MAILIMAP_ERROR_BAD_STATE:
    case MAILIMAP_ERROR_STREAM:
    case MAILIMAP_ERROR_PARSE:
    case MAILIMAP_ERROR_CONNECTION_REFUSED:
    case MAILIMAP_ERROR_MEMORY:
    case MAILIMAP_ERROR_FATAL:
    case MAILIMAP_ERROR_DONT_ACCEPT_CONNECTION:
    case MAILIMAP_ERROR_SSL:
        return true;
    default:
        return false;
    }
}

// Order matters here: success first, then the BYE, then results about the connection, and last the
// refusals, which depend on the command.
Error imapError(ImapCommand command, int etpanResult, const mailimap *imap, const QString &byeText)
{
    const QString text = responseText(imap);
    switch (etpanResult) {
    case MAILIMAP_NO_ERROR:
    case MAILIMAP_NO_ERROR_AUTHENTICATED:
    case MAILIMAP_NO_ERROR_NON_AUTHENTICATED:
        return Error{};
    default:
        break;
    }
    // Comes before the result is examined because a server that says BYE and hangs up leaves only
    // a stream error, which would otherwise be reported as a lost connection.
    if (saysTooManyConnections(byeText))
        return withServerText(ErrorCode::TooManyConnections, byeText);
    switch (etpanResult) {
    case MAILIMAP_ERROR_STREAM:
        if (imap && streamTimedOut(imap->imap_stream))
            return timedOutError();
        return mailError(ErrorCode::Connection, QStringLiteral("The connection was lost."));
    case MAILIMAP_ERROR_CONNECTION_REFUSED:
    case MAILIMAP_ERROR_BAD_STATE:
    case MAILIMAP_ERROR_FATAL:
        return withServerText(saysTooManyConnections(text) ? ErrorCode::TooManyConnections
                                                           : ErrorCode::Connection,
                              text);
    case MAILIMAP_ERROR_DONT_ACCEPT_CONNECTION:
        return withServerText(saysTooManyConnections(text) ? ErrorCode::TooManyConnections
                                                           : ErrorCode::Connection,
                              text);
    case MAILIMAP_ERROR_PARSE:
        // libetpan reports a connection closed mid-response as unreadable.
        if (imap && streamClosed(imap->imap_stream))
            return mailError(ErrorCode::Connection, QStringLiteral("The connection was lost."));
        // The stream is still open, so the response itself was unreadable. The difference matters
        // to callers: both codes are retryable, but only Connection counts as offline.
        return mailError(ErrorCode::Parse);
    case MAILIMAP_ERROR_SSL:
        return mailError(ErrorCode::TlsNotAvailable);
    case MAILIMAP_ERROR_MEMORY:
        return mailError(ErrorCode::Connection, QStringLiteral("Out of memory."));
    default:
        break;
    }
    // The server answered NO or BAD.
    if (saysTooManyConnections(text))
        return withServerText(ErrorCode::TooManyConnections, text);
    // Follows the connection-limit check, so a log-in refused with "Too many simultaneous
    // connections" gives code 8, which is retryable, and not 5, which blames the password.
    if (command == ImapCommand::Login && saysWebLogin(text))
        return withServerText(ErrorCode::NeedsConnectToWebmail, text);
    // Also reached by results without a case above. ImapConnection::checkArgument() passes
    // MAILIMAP_ERROR_INVAL and a null session, so a folder name with a line break given to SELECT
    // yields NonExistentFolder without server text.
    return withServerText(imapCommandCode(command), text);
}

// Works like imapError(), but has no BYE text to consult and settles most refusals by result,
// since libetpan has separate SMTP results for them. A null session only means no server text and
// no time-out check.
Error smtpError(SmtpCommand command, int etpanResult, const mailsmtp *smtp)
{
    const QString text =
        smtp && smtp->response ? textFromServer(smtp->response).left(300) : QString();
    switch (etpanResult) {
    case MAILSMTP_NO_ERROR:
        return Error{};
    case MAILSMTP_ERROR_STREAM:
        if (smtp && streamTimedOut(smtp->stream))
            return mailError(ErrorCode::Connection,
                             QStringLiteral("The server stopped answering (timed out)."));
        return mailError(ErrorCode::Connection, QStringLiteral("The connection was lost."));
    case MAILSMTP_ERROR_CONNECTION_REFUSED:
    case MAILSMTP_ERROR_HOSTNAME:
    case MAILSMTP_ERROR_MEMORY:
        return mailError(ErrorCode::Connection);
    case MAILSMTP_ERROR_SERVICE_NOT_AVAILABLE:
        return withServerText(saysTooManyConnections(text) ? ErrorCode::TooManyConnections
                                                           : ErrorCode::Connection,
                              text);
    case MAILSMTP_ERROR_SSL:
    case MAILSMTP_ERROR_STARTTLS_TEMPORARY_FAILURE:
        return mailError(ErrorCode::TlsNotAvailable);
    case MAILSMTP_ERROR_STARTTLS_NOT_SUPPORTED:
        return mailError(ErrorCode::StartTlsNotAvailable);
    case MAILSMTP_ERROR_AUTH_NOT_SUPPORTED:
    case MAILSMTP_ERROR_AUTH_LOGIN:
    case MAILSMTP_ERROR_AUTH_TOO_WEAK:
    case MAILSMTP_ERROR_AUTH_TRANSITION_NEEDED:
    case MAILSMTP_ERROR_AUTH_TEMPORARY_FAILTURE:
    case MAILSMTP_ERROR_AUTH_ENCRYPTION_REQUIRED:
    case MAILSMTP_ERROR_AUTH_AUTHENTICATION_FAILED:
        // The web log-in phrases win over the authentication result, because they ask the user to
        // act elsewhere and not to correct the password.
        return withServerText(saysWebLogin(text) ? ErrorCode::NeedsConnectToWebmail
                                                 : ErrorCode::Authentication,
                              text);
    case MAILSMTP_ERROR_AUTH_REQUIRED:
        return withServerText(ErrorCode::AuthenticationRequired, text);
    case MAILSMTP_ERROR_EXCEED_STORAGE_ALLOCATION:
    case MAILSMTP_ERROR_INSUFFICIENT_SYSTEM_STORAGE:
        return withServerText(ErrorCode::StorageLimit, text);
    default:
        break;
    }
    // Results not named above are sorted by the stage reached: connecting and EHLO give
    // Connection, while the sender, recipient, data and QUIT stages share SendMessage.
    switch (command) {
    case SmtpCommand::Connect:
    case SmtpCommand::Ehlo:
        return withServerText(ErrorCode::Connection, text);
    case SmtpCommand::StartTls:
        return withServerText(ErrorCode::StartTlsNotAvailable, text);
    case SmtpCommand::Auth:
        return withServerText(ErrorCode::Authentication, text);
    case SmtpCommand::MailFrom:
    case SmtpCommand::RcptTo:
    case SmtpCommand::Data:
    case SmtpCommand::Quit:
        break;
    }
    return withServerText(ErrorCode::SendMessage, text);
}

// A length of -1 reads up to the terminating NUL; a buffer without one needs its size passed. Null
// bytes give an empty string. Dropped characters leave no gap, so "a\r\nb" becomes "ab".
QString textFromServer(const char *bytes, qsizetype length)
{
    if (!bytes)
        return {};
    // QString::fromUtf8 replaces every invalid sequence with U+FFFD; control characters
    // other than tab are dropped so that server text cannot forge log lines.
    QString text = QString::fromUtf8(bytes, length);
    text.removeIf([](QChar c) { return c.unicode() < 0x20 && c != QLatin1Char('\t'); });
    return text;
}

} // namespace tarnwick::maillib
