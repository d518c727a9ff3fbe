#pragma once

#include "mail/AccountSettings.h"
#include "maillib/net/ImapTypes.h"
#include "platform/Error.h"
#include "rules/MailProvider.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::platform {
class ManagedObjectContext;
}

namespace tarnwick {

class Account;
class AccountService;

// Creating an account record (password or OAuth) with its secrets in the keychain, finding
// its special folders on the server, and removing an account with its folders, messages,
// keychain items and sessions. Creation runs on the caller's thread and does its record work
// on the queued context's queue; both creation and removal force the store file write.
class AccountCreation final {
public:
    explicit AccountCreation(AccountService &service);

    // Null when a password could not be stored; a new record is then deleted again and an
    // updated one keeps its earlier settings.
    Account *createAccount(const AccountSettings &settings, Account *updateAccount);
    // The special folders are filled in later, when the folder list answers.
    Account *createAccountUsingOAuth(const OAuthAccountSettings &settings, Account *updateAccount);
    // True when there is no such account; false when the removal has been queued on `moc`.
    // `done` (may be empty) runs once, posted to the main thread: an error when there was no
    // such account or a save of the removal failed, none once the removal is saved.
    bool removeAccount(const QString &address,
                       const std::shared_ptr<platform::ManagedObjectContext> &moc,
                       std::function<void(Status)> done);

    // Fills the account's special-folder paths from the server's folder list (run on the
    // account's context queue; the caller saves) and answers every folder path in local form.
    static QStringList detectSpecialFolders(Account &account,
                                            const std::vector<maillib::ImapFolder> &folders,
                                            const std::optional<MailProvider> &provider,
                                            const QString &root, const QString &separator);

private:
    Account *insertOrTake(Account *updateAccount);
    bool hasOtherAccounts(const QString &address);
    void finishCreation(const QString &address, bool firstAccount);

    AccountService &m_service;
};

} // namespace tarnwick
