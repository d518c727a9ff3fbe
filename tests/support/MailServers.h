#pragma once

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tarnwick::test {

// The two namespace layouts every server test runs in.
enum class NamespaceLayout {
    Plain,         // personal namespace prefix "", separator "/"
    InboxPrefixed, // personal namespace prefix "INBOX.", separator "."
};

struct MailUser {
    QString address;  // local@example.test
    QString userName; // what IMAP LOGIN and SMTP AUTH take (the address)
    QString password;
};

struct MailServerOptions {
    NamespaceLayout layout = NamespaceLayout::Plain;
    bool withPostfix = true;
    // When set, Dovecot also accepts XOAUTH2 and OAUTHBEARER and checks each token by
    // POSTing it to this URL (OAuth 2.0 introspection); the answer must be JSON like
    // {"active":true,"username":"alice@example.test"}.
    QString oauthIntrospectionUrl;
};

// A private Dovecot (IMAP with STARTTLS and implicit TLS, LMTP, SASL for Postfix) and
// optionally a private Postfix (submission with STARTTLS and AUTH, delivering everything
// for example.test into Dovecot over LMTP) on loopback, on free ports, with a throwaway
// CA. The configuration lives in tests/support/servers/ and the start/stop logic in
// tests/support/mailservers, which this class runs; use it from one thread.
//
// Everything stops when the object is destroyed, and also when the process dies without
// running destructors (a watcher process notices the closed pipe and stops the servers).
//
// Folder names in the helpers are the server's own: the full name with the personal
// namespace prefix and separator, in UTF-8, as `doveadm mailbox list` shows them ("Wäsche"
// or "INBOX.Wäsche"; on the IMAP wire the same folder is "W&AOQ-sche" / "INBOX.W&AOQ-sche").
// Only "INBOX" is the same in both layouts. The helpers go through doveadm and LMTP and
// never through IMAP, so they can check a client without trusting it.
class MailServers {
public:
    // Nullptr on failure, with the reason and the servers' log tail in `error`.
    static std::unique_ptr<MailServers> start(const MailServerOptions &options,
                                              QString *error = nullptr);
    // Whether the server programs are installed; `why` names what is missing. Tests skip
    // when this is false.
    static bool available(QString *why = nullptr);

    ~MailServers();
    MailServers(const MailServers &) = delete;
    MailServers &operator=(const MailServers &) = delete;

    // Stops the servers (killing the master processes by pid and waiting until they and
    // their children are gone) and removes the folder. Safe to call more than once.
    void stop();

    // Where clients connect: "127.0.0.2", not 127.0.0.1. Dovecot treats a connection whose
    // client and server addresses are equal as secure and would allow a plaintext login
    // before TLS; from 127.0.0.2 the kernel connects from 127.0.0.1, so it refuses it.
    // The certificate names "localhost", 127.0.0.2 and 127.0.0.1.
    QString host() const;
    quint16 imapPort() const;       // IMAP, STARTTLS offered, no login before it
    quint16 imapsPort() const;      // IMAP over implicit TLS
    quint16 lmtpPort() const;       // on 127.0.0.1
    quint16 authPort() const;       // on 127.0.0.1: Dovecot SASL for Postfix
    quint16 submissionPort() const; // 0 without Postfix
    QString caFile() const;         // PEM of the CA that signed the server certificate
    // PEM of a CA that signed nothing the servers use (for "unknown CA" tests).
    QString otherCaFile() const;
    // The same IMAP and IMAPS ports on this address serve a certificate for
    // "other.example" signed by caFile(), for host-name mismatch tests ("127.0.0.3").
    QString wrongHostAddress() const;

    NamespaceLayout layout() const;
    QString prefix() const;
    QChar separator() const;
    // The server-side name of a folder given by its path below the personal namespace:
    // {"Work", "2024"} is "Work/2024" or "INBOX.Work.2024"; {"INBOX"} is "INBOX".
    QString folderName(const QStringList &path) const;

    // A fresh user (a numeric suffix is added if `localPart` was used before) with a random
    // password. `localPart` is lowercased; only a-z, 0-9, '.', '_' and '-' are allowed.
    // Returns once the server knows the user; an empty user on failure.
    MailUser addUser(const QString &localPart);

    // Delivers through LMTP, as Postfix would.
    bool deliver(const MailUser &to, const QByteArray &rfc822);
    // Stores a message and answers its UID.
    std::optional<quint32> append(const MailUser &user, const QString &folder,
                                  const QByteArray &rfc822, const QStringList &flags = {});
    // Stores many messages at once (one mbox import for all of them, where append() costs a
    // doveadm run per message), creating and subscribing the folders they name. The messages'
    // order within a folder is kept; lines starting with "From " in them gain a '>'. Folders that
    // exist already are filled as they are.
    struct StoredMessage {
        QString folder;
        QByteArray rfc822;
        bool seen = false;
    };
    bool import(const MailUser &user, const QList<StoredMessage> &messages);
    bool createFolder(const MailUser &user, const QString &folder); // also subscribes
    bool deleteFolder(const MailUser &user, const QString &folder);
    // Replaces all flags of the message (system flags like "\\Seen" and keywords).
    bool setFlags(const MailUser &user, const QString &folder, quint32 uid,
                  const QStringList &flags);
    QStringList folders(const MailUser &user) const;
    QList<quint32> uids(const MailUser &user, const QString &folder) const; // ascending
    // The flags without "\\Recent", which belongs to a session, not to the message.
    QStringList flags(const MailUser &user, const QString &folder, quint32 uid) const;
    // The message as IMAP serves it: CRLF line ends (Dovecot stores LF). Empty if absent.
    QByteArray message(const MailUser &user, const QString &folder, quint32 uid) const;
    // Logged-in IMAP connections of the user (`doveadm who`); connections that have not
    // authenticated yet are not counted.
    int connectionCount(const MailUser &user) const;
    // Ends the user's IMAP connections from the server side (`doveadm kick`), as a server
    // restart or an administrator would; the clients find out at their next command.
    bool endConnections(const MailUser &user);

    // Dovecot's and Postfix's logs, for printing when a test fails.
    QString serverLog() const;
    // The master processes' pids (Dovecot first); empty once stopped.
    QList<qint64> masterPids() const;
    QString directory() const;

private:
    struct Private;
    explicit MailServers(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

} // namespace tarnwick::test
