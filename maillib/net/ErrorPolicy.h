#pragma once

#include "platform/Error.h"

#include <QString>

struct mailimap;
struct mailsmtp;

namespace tarnwick::maillib {

// The mail library's error domain and codes. The numbers are part of the account settings
// flow and of stored expectations, so they never change:
//
//   1  Connection            no connection, connection lost, or the server stopped answering
//   2  TlsNotAvailable       the TLS handshake failed
//   3  Parse                 a response we could not read; the connection is dropped
//   4  Certificate           the server's certificate is not trusted or names another host
//   5  Authentication        the server refused the user name, password or token
//   8  TooManyConnections    the server refused another connection for this user
//  11  NonExistentFolder     SELECT or STATUS named a folder the server does not have
//  13  Delete, 14 Create, 16 Append, 17 Copy (also MOVE), 18 Expunge, 19 Fetch (also
//      LIST and SEARCH), 20 Idle, 22 Namespace, 23 Store, 24 Capability, 39 Noop:
//                            the server answered NO or BAD to that command
//  25  StartTlsNotAvailable  STARTTLS was asked for and the server does not offer it
//  27  StorageLimit          SMTP 552: the message is too large or the mailbox is full
//  29  NeedsConnectToWebmail the server asks for a log-in through its web site first
//  30  SendMessage           SMTP refused the sender, a recipient or the message
//  31  AuthenticationRequired SMTP 530: sending needs a log-in the account lacks
//  37  NoSender, 38 NoRecipient: the envelope lacks (or has an unusable) sender or recipient
//  40  InvalidServerData     the server sent values IMAP does not allow (a UID out of range,
//                            UID 0, one UID for two messages, a UIDVALIDITY that is no number)
//  1000 Cancelled            the caller cancelled the operation
//
// Code 1, 2, 3, 25, 29, 30 and 31 mean "wrong server settings" to the account test.
enum class ErrorCode : int {
    None = 0,
    Connection = 1,
    TlsNotAvailable = 2,
    Parse = 3,
    Certificate = 4,
    Authentication = 5,
    TooManyConnections = 8,
    NonExistentFolder = 11,
    Delete = 13,
    Create = 14,
    Append = 16,
    Copy = 17,
    Expunge = 18,
    Fetch = 19,
    Idle = 20,
    Namespace = 22,
    Store = 23,
    Capability = 24,
    StartTlsNotAvailable = 25,
    StorageLimit = 27,
    NeedsConnectToWebmail = 29,
    SendMessage = 30,
    AuthenticationRequired = 31,
    NoSender = 37,
    NoRecipient = 38,
    Noop = 39,
    InvalidServerData = 40,
    Cancelled = 1000,
};

inline const QString kMailErrorDomain = QStringLiteral("org.tarnwick.maillib");

Error mailError(ErrorCode code, const QString &detail = {});
bool hasCode(const Error &error, ErrorCode code);

// What went wrong, to decide how the caller reacts. Offline errors mean the network or the
// server is unreachable; retryable ones may succeed on a later attempt without any change
// of settings.
bool meansOffline(const Error &error);
// The server stopped answering in the middle of a command until the read timed out.
Error timedOutError();
bool meansTimedOut(const Error &error);
bool isRetryable(const Error &error);

// The IMAP command whose failure is being turned into an error.
enum class ImapCommand {
    Connect,
    StartTls,
    Login,
    Capability,
    Namespace,
    List,
    Status,
    Select,
    Create,
    Delete,
    Fetch,
    Copy,
    Move,
    Store,
    Expunge,
    Search,
    Append,
    Idle,
    Noop,
};

// The one mapping from libetpan's IMAP results to our codes. `imap` may be null; when given,
// its last tagged response text goes into the description (made valid UTF-8, shortened).
// `byeText` is an untagged BYE seen before the failure, if any.
Error imapError(ImapCommand command, int etpanResult, const mailimap *imap,
                const QString &byeText = {});
// Results after which the connection's state is unknown: it is closed and never reused.
bool imapResultPoisonsConnection(int etpanResult);

enum class SmtpCommand { Connect, StartTls, Ehlo, Auth, MailFrom, RcptTo, Data, Quit };

Error smtpError(SmtpCommand command, int etpanResult, const mailsmtp *smtp);

// Turns bytes from the network into text that is always valid UTF-8, replacing bad bytes.
QString textFromServer(const char *bytes, qsizetype length = -1);

} // namespace tarnwick::maillib
