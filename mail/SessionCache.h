#pragma once

#include "maillib/net/ServerSettings.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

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
// the account is read on the caller's thread, which must own it. Sessions are destroyed on
// the main thread. An OAuth session may wait (bounded) for a token refresh.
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
        QString smtpServer;
        int smtpPort = 0;
        QString smtpUsername;
        int smtpConnectionType = 0;
        int smtpAuthType = 0;
        bool smtpIgnoreCert = false;

        static AccountFields of(const Account &account);
    };

    static constexpr std::chrono::seconds oauthExpiryMargin{360};

    explicit SessionCache(KeychainPasswords &passwords);
    ~SessionCache();

    void setOAuthClient(platform::OAuth2Client *client);
    // Further trusted CAs and the network time-out for every session built (tests).
    void setExtraCaFile(const QString &pemFile);
    void setTimeout(std::chrono::seconds timeout);

    // Null when the account cannot log in (no stored password, no OAuth sign-in).
    std::shared_ptr<maillib::ImapSession> sessionForAccount(const Account &account);
    std::shared_ptr<maillib::ImapSession>
    sessionForIdlingAndMovingInAccount(const Account &account);
    std::shared_ptr<maillib::SmtpSession> smtpSessionForAccount(const Account &account);
    // The same from fields read earlier: for a caller that must not hold the record's queue
    // while an OAuth token is refreshed (the refresh needs the main thread).
    std::shared_ptr<maillib::ImapSession> sessionForAccount(const AccountFields &account);
    std::shared_ptr<maillib::SmtpSession> smtpSessionForAccount(const AccountFields &account);

    // New sessions that are not cached (the account test).
    std::shared_ptr<maillib::ImapSession> sessionFor(maillib::ServerSettings settings,
                                                     int maxConnections = 2) const;
    std::shared_ptr<maillib::SmtpSession> smtpSessionFor(maillib::ServerSettings settings) const;

    // Disconnects every cached IMAP session and forgets all sessions.
    void clearSessions();
    // Forgets the account's sessions (its password changed, or it is being removed); the
    // IMAP ones are told to disconnect.
    void dropSessions(const QString &address);

private:
    template<class S>
    struct Entry {
        std::shared_ptr<S> session;
        QString fingerprint;
        QDateTime expiry; // OAuth sessions only
    };
    enum class Kind { Imap, Idle, Smtp };

    // How to build one side's session (IMAP or SMTP) of an account.
    struct Recipe;

    std::shared_ptr<maillib::ImapSession> imapSession(const AccountFields &account, Kind kind);
    // The cached session under `key` when it is still usable, else a new one built from
    // `recipe` and cached; `replaced` receives a session it displaced.
    template<class S>
    std::shared_ptr<S>
    cachedSession(QHash<QString, Entry<S>> &table, const QString &key, const Recipe &recipe,
                  const std::function<std::shared_ptr<S>(const maillib::ServerSettings &)> &make,
                  std::shared_ptr<S> *replaced);
    bool usable(const QString &fingerprint, const QDateTime &expiry, bool oauth,
                const QString &wantedFingerprint) const;
    maillib::ServerSettings prepared(maillib::ServerSettings settings) const;

    KeychainPasswords &m_passwords;
    platform::OAuth2Client *m_oauthClient = nullptr;
    QString m_extraCaFile;
    std::chrono::seconds m_timeout{30};
    mutable std::mutex m_mutex;
    QHash<QString, Entry<maillib::ImapSession>> m_imapServices;
    QHash<QString, Entry<maillib::SmtpSession>> m_smtpServices;
};

} // namespace tarnwick
