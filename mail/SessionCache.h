#pragma once

#include "maillib/net/ServerSettings.h"
#include "platform/Operation.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick::maillib {
class ImapSession;
class SmtpSession;
} // namespace tarnwick::maillib

namespace tarnwick::platform {
class OAuth2Client;
}

namespace tarnwick {

class Account;
class KeychainPasswords;

// The cached mail sessions of every account: an IMAP session for ordinary work (2
// connections), a one-connection IMAP session for IDLE and an SMTP session, keyed by the
// lower-cased address. A cached session is handed out again only while the account's server
// settings are those it was built from and, for OAuth accounts, while its token is valid for
// more than 360 s; changing a password drops the account's sessions. Safe from any thread;
// no call waits for another thread: an OAuth account's session is built when its token
// refresh answers, on the main thread, and handed to the queue the caller names. Sessions
// are destroyed on the main thread.
class SessionCache final {
public:
    // The account's fields a session is built from, read on the thread that owns the record.
    struct AccountFields {
        QString address;
        QString server;
        int port = 0;
        QString username;
        int connectionType = 0;
        int authType = 0;
        bool ignoreCert = false;
        QString imapCertificatePin;
        QString smtpServer;
        int smtpPort = 0;
        QString smtpUsername;
        int smtpConnectionType = 0;
        int smtpAuthType = 0;
        bool smtpIgnoreCert = false;
        QString smtpCertificatePin;

        // The pin a session uses: the flag without a pin (an older account, or one copied
        // from another machine) checks the certificate as usual.
        QString imapPin() const { return ignoreCert ? imapCertificatePin : QString(); }
        QString smtpPin() const { return smtpIgnoreCert ? smtpCertificatePin : QString(); }

        static AccountFields of(const Account &account);
    };
    enum class Kind { Imap, Idle, Smtp };
    using ImapReady = std::function<void(std::shared_ptr<maillib::ImapSession>)>;
    using SmtpReady = std::function<void(std::shared_ptr<maillib::SmtpSession>)>;

    static constexpr std::chrono::seconds oauthExpiryMargin{360};

    explicit SessionCache(KeychainPasswords &passwords);
    ~SessionCache();

    void setOAuthClient(platform::OAuth2Client *client);
    // Further trusted CAs and the network time-out for every session built (tests).
    void setExtraCaFile(const QString &pemFile);
    void setTimeout(std::chrono::seconds timeout);

    // The account's session, posted once to `reply`: a usable cached one, or one built now
    // (an OAuth account's after its token was refreshed). Null when the account cannot log
    // in (no stored password, no OAuth sign-in, the refresh failed, the cache is gone).
    void requestSession(const AccountFields &account, Kind kind, platform::ReplyTo reply,
                        ImapReady done);
    void requestSmtpSession(const AccountFields &account, platform::ReplyTo reply, SmtpReady done);

    // The same at once, for callers that cannot wait for an answer. Password accounts get
    // what requestSession() gives. An OAuth account whose token needs a refresh gets its
    // cached session while that token still works (else null), and the refresh starts so
    // that later requests find a fresh session.
    std::shared_ptr<maillib::ImapSession> sessionForAccount(const Account &account);
    std::shared_ptr<maillib::ImapSession>
    sessionForIdlingAndMovingInAccount(const Account &account);
    std::shared_ptr<maillib::SmtpSession> smtpSessionForAccount(const Account &account);
    std::shared_ptr<maillib::ImapSession> sessionForAccount(const AccountFields &account);
    std::shared_ptr<maillib::SmtpSession> smtpSessionForAccount(const AccountFields &account);

    // New sessions that are not cached (the account test).
    std::shared_ptr<maillib::ImapSession> sessionFor(maillib::ServerSettings settings,
                                                     int maxConnections = 2) const;
    std::shared_ptr<maillib::SmtpSession> smtpSessionFor(maillib::ServerSettings settings) const;

    // Disconnects every cached IMAP session and forgets all sessions.
    void clearSessions();
    // While closed no IMAP session is handed out (the callers get none, as for an account
    // that cannot log in) and the cached ones are dropped: the running server work ends at
    // its next command. SMTP sessions stay. Any thread.
    void closeImapSessions(bool closed);
    // Forgets the account's sessions (its password changed, or it is being removed); the
    // IMAP ones are told to disconnect.
    void dropSessions(const QString &address);

    // The cache's tables and settings, shared with token refreshes still running.
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    KeychainPasswords &m_passwords;
};

} // namespace tarnwick
