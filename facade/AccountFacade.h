#pragma once

#include "platform/Error.h"
#include "platform/objectstore/ObjectID.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace tarnwick {

namespace platform {
class OAuth2Client;
}

class TarnwickService;

// What the windows may ask of the accounts without reaching into the account service: the
// addresses of the IMAP accounts, the extra CA a run trusts, the creation, editing and
// removal of accounts, their aliases and signatures, and the accounts other machines offer.
// Main thread; each call goes through the coordinator's account service.
class AccountFacade final {
public:
    // A password account whose IMAP (implicit TLS) and SMTP (STARTTLS) servers are known; the
    // namespace and the special folders are found on the server.
    struct PasswordAccount {
        QString address;
        QString name;
        QString accountName;
        QString host;
        int imapPort = 0;
        int smtpPort = 0;
        QString username;
        QString password;
    };

    explicit AccountFacade(TarnwickService &engine);

    // Empty when the store is not open or lists no account.
    QStringList imapAccountAddresses() const;
    // Adds the CA certificates of a PEM file to the system's trust, for this process only;
    // nothing is stored.
    void trustExtraCaFile(const QString &pemFile);
    // Sets the account up as the account pane does: logs in to its IMAP and SMTP servers,
    // finds the namespace, creates the account with its passwords in the keychain, finds its
    // special folders, and waits for the store file to hold it. Needs the coordinator's main
    // context; `done` runs once on the main thread, with the error of the stage that failed.
    void createPasswordAccount(const PasswordAccount &account, std::function<void(Status)> done);

    // Removes the account's IMAP and SMTP passwords from the keychain; missing ones are fine.
    // Needs no store.
    static Status forgetPasswords(const QString &address);

    // ---- What the add-account sheets ask

    // One account as the sheets compare against it.
    struct AccountSummary {
        QString address;
        QString name;
        QString accountName;
    };
    // Every account, ordered by title, descending; empty without a store.
    QList<AccountSummary> accounts() const;
    // None when the record is gone or the store is not open.
    std::optional<AccountSummary> account(platform::ObjectID id) const;
    // The title of the account that has `address` as an alias; empty when none has.
    QString accountTitleForAlias(const QString &address) const;
    // Whether an account has the title (compared without regard to case).
    bool accountWithTitleExists(const QString &title) const;
    // A title proposed for a new account's address; empty when the address gives none.
    QString proposedTitleForAddress(const QString &address) const;

    // The settings typed into the sheets; connection and authentication types are the mail
    // library's values, 999999 tries the usual authentication types in turn.
    struct SetupRequest {
        QString address;
        QString password;
        QString name;
        QString accountName;
        QString provider;
        QString imapHost;
        int imapPort = 0;
        QString imapUsername;
        QString imapPassword;
        int imapConnectionType = 0;
        int imapAuthType = 0;
        bool imapIgnoreCert = false;
        QString smtpHost;
        int smtpPort = 0;
        QString smtpUsername;
        QString smtpPassword;
        int smtpConnectionType = 0;
        int smtpAuthType = 0;
        bool smtpIgnoreCert = false;
        // Leaf certificates the user accepted, lower-case hex SHA-256 by "host:port"; a server
        // is let in on its pin only while its ignore-certificate flag is set.
        QHash<QString, QString> certificatePins;
        bool returnAllErrors = false;
    };
    // The test's answer. On success `account` is set, the account exists and the store holds
    // it; else `stage` names what failed ("IMAP", "SMTP", "namespace capabilities",
    // "namespace", "keychain", "folders") and `error` says why (none when only wrong server
    // settings were met), `host` and `port` the server of that stage's last attempt. Nothing
    // set at all: there was nothing to test.
    struct SetupOutcome {
        Status error;
        platform::ObjectID account;
        bool hasSentFolder = false;
        QString namespacePrefix;
        QString namespaceDelimiter;
        QStringList folderPaths;
        QString stage;
        QString host;
        int port = 0;
    };
    // Tests the settings and creates the account when they work; `done` runs once on the main
    // thread. The test is not cancelled by anything: callers that lose interest drop the
    // answer.
    void testAccount(const SetupRequest &request, std::function<void(SetupOutcome)> done);
    // Stores the Sent folder (the account's own form of the path) and writes the store.
    Status setSentFolderPath(platform::ObjectID account, const QString &localPath);

    // The OAuth 2 client the sessions of OAuth accounts refresh their tokens with. Not owned.
    void setOAuthClient(platform::OAuth2Client *client);
    // A Google account signed in with OAuth 2: Google's IMAP and SMTP servers, XOAUTH2 on
    // both, the refresh token kept with the sign-in in the keychain. Writes the store.
    struct GoogleAccount {
        QString address;
        QString name;
        QString accountName;
        QString refreshToken;
        // The account that signed in again: the same record takes the signed-in address and
        // OAuth 2 on both servers. Null adds an account.
        platform::ObjectID updateAccount;
    };
    Status createGoogleAccount(const GoogleAccount &account);
    // Whether the servers are Google's own (the provider list's host names).
    static bool isOnGoogleServers(const QString &imapHost, const QString &smtpHost);

    // ---- What the Accounts pane asks

    // Addresses of the accounts whose title is `title` without regard to case.
    QStringList accountsWithTitle(const QString &title) const;
    // The account with that address (any case); null when none.
    platform::ObjectID accountForAddress(const QString &address) const;
    // The alias added to or taken from the account's aliases, saved at once. An error when
    // the store is not open, the account is gone or the alias is empty.
    Status addAlias(const QString &alias, platform::ObjectID account);
    Status removeAlias(const QString &alias, platform::ObjectID account);
    // Stores the signature of the account with that address and of the alias of that
    // address ("- " before it is allowed), whichever exist; saved at once.
    void setSignature(const QString &html, const QString &addressOrAlias);
    // Deletes the account with its folders, messages, keychain items and sessions. `done`
    // runs once, later, on the main thread: an error when no account has the address or the
    // deletion could not be saved.
    void removeAccount(const QString &address, std::function<void(Status)> done);

    // One account another machine wrote into the shared settings, checked: every value has
    // the type the account record gives it, ports lie in 1-65535, hosts are host names. A
    // Google account (on Google's servers) needs no ports of its own.
    struct ImportableAccount {
        QString address;
        QString name;
        QString accountName;
        QString server;
        int port = 0;
        QString username;
        std::optional<int> connectionType;
        std::optional<int> authType;
        bool ignoreCert = false;
        QString smtpServer;
        int smtpPort = 0;
        QString smtpUsername;
        std::optional<int> smtpConnectionType;
        std::optional<int> smtpAuthType;
        bool smtpIgnoreCert = false;
        bool isGoogle = false;
    };
    // The shared accounts this machine lacks, by address; entries that fail a check are left
    // out. Empty while no sync folder is chosen.
    QList<ImportableAccount> importableAccounts() const;
    // The same check on one entry as another machine wrote it; nullopt when it fails.
    static std::optional<ImportableAccount> importableAccount(const QString &address,
                                                              const QVariantMap &settings);

private:
    TarnwickService &m_engine;
};

} // namespace tarnwick
