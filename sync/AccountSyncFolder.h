#pragma once

#include "platform/NotificationCenter.h"

#include <QLatin1String>
#include <QString>

#include <memory>

namespace tarnwick {

namespace platform {
class UserDefaults;
}

class AccountService;

// The folder that carries the account settings to the user's other machines: the setting
// "accountSyncFolder" names it, and empty (or absent) shares nothing. The shared store is made
// from the setting when the coordinator starts and again whenever the setting changes, and
// handed to the account service, which copies the accounts into it and offers the ones it
// finds there. Main thread.
class AccountSyncFolder final {
public:
    static constexpr QLatin1String settingKey{"accountSyncFolder"};

    AccountSyncFolder();
    ~AccountSyncFolder();
    AccountSyncFolder(const AccountSyncFolder &) = delete;
    AccountSyncFolder &operator=(const AccountSyncFolder &) = delete;

    // Follows the setting of this account service's settings from now on, and gives it the
    // store the setting names now. Held weakly.
    void attach(const std::shared_ptr<AccountService> &accounts);
    bool isAttached() const { return m_defaults != nullptr; }
    // The folder of the store given last; empty while nothing is shared.
    QString folder() const { return m_folder; }

private:
    void apply(bool force);
    void stopFollowing();

    std::weak_ptr<AccountService> m_accounts;
    platform::UserDefaults *m_defaults = nullptr;
    platform::ObserverToken m_observer;
    QString m_folder;
};

} // namespace tarnwick
