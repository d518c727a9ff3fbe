#pragma once

#include "platform/Error.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tarnwick {

class TarnwickService;

// What the windows may ask of the accounts without reaching into the account service: the
// addresses of the IMAP accounts, the extra CA a run trusts, and the creation of an account
// signed in with a password. Main thread; each call goes through the coordinator's account
// service.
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

private:
    TarnwickService &m_engine;
};

} // namespace tarnwick
