#pragma once

#include "platform/CloudKeyValueStore.h"
#include "platform/NotificationCenter.h"

#include <QLatin1String>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <mutex>

namespace tarnwick {

class Account;

// Copies the settings of every account (never a password or the OAuth refresh token) into
// the shared key-value store, so that the user's other machines can offer them for set-up.
// A copy is written once, under "account-" and the address as stored, and is never updated
// or removed. Records are read on the caller's thread, which must own them; the store is
// safe from any thread.
class AccountCloudCopy final {
public:
    static constexpr QLatin1String keyPrefix{"account-"};

    explicit AccountCloudCopy(platform::CloudKeyValueStore &store);
    ~AccountCloudCopy();
    AccountCloudCopy(const AccountCloudCopy &) = delete;
    AccountCloudCopy &operator=(const AccountCloudCopy &) = delete;

    static QString keyForAddress(const QString &address);
    // The record's attribute values that the copy holds: numbers (booleans as 0 or 1), texts,
    // dates and data; no relationships, no absent values, no secrets.
    static QVariantMap settingsOf(const Account &account);

    // Writes the copy of each account whose key the store does not hold yet.
    void writeMissingCopies(const QList<const Account *> &accounts);
    // Address (as in the key) → settings, for every copy whose address is not among
    // `localAddresses` (lower-cased addresses of this machine's accounts).
    QVariantMap importableAccounts(const QSet<QString> &localAddresses);

    // Logs the keys that other machines changed; nothing is imported automatically.
    void registerForChanges();
    void handleChanges(const platform::Notice &notice);

private:
    platform::CloudKeyValueStore &m_store;
    std::once_flag m_registered;
    platform::ObserverToken m_observer;
};

} // namespace tarnwick
