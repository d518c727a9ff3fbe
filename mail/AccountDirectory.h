#pragma once

#include <QHash>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

namespace tarnwick {

class Account;
class Contact;
class DataStoreService;
class Thread;

// The accounts cache (every account record of the queued context, keyed by its lower-cased
// address) and the lookups over it: addresses, aliases, signatures and the From entries of
// compose windows. Safe from any thread: the cache is built, read and cleared under one
// lock, and record fields are read on the queued context's queue. Without a queued context
// every lookup finds nothing.
class AccountDirectory final {
public:
    using Accounts = QHash<QString, Account *>;
    static constexpr QLatin1String defaultSignature{"Sent with Tarnwick"};

    void setDataStoreService(DataStoreService *store);

    // Called with the freshly built cache, outside the lock (the cloud copy of new accounts).
    void setAfterBuild(std::function<void(const Accounts &)> afterBuild);

    // The cache, built when absent; nullopt while the store has no queued context.
    std::optional<Accounts> imapAccounts();
    // The cache as it stands, without building it.
    std::optional<Accounts> cachedAccounts() const;
    void clear();

    QStringList imapAccountAddressesArray();
    Account *accountForAddress(const QString &address);
    Account *accountForAlias(const QString &alias);
    Contact *contactObjectForAlias(const QString &alias);
    Account *accountForAddressOrAlias(const QString &addressOrAlias);
    std::optional<QString> fromNameForAddressOrAlias(const QString &addressOrAlias);
    QString signatureForAddressOrAlias(const QString &addressOrAlias);
    void setSignature(const QString &signature, const QString &addressOrAlias);
    void addAlias(const QString &alias, Account *account);
    void removeAlias(const QString &alias, Account *account);
    QStringList fromAddressesAndAliases();
    QStringList fromAliases();
    QList<Account *> accountsWithTitle(const QString &title);
    // Reads the thread on the caller's thread, which must own it.
    QString replyFromAddressForThread(const Thread *thread);

    // Saves the queued context into the main context now, rather than after a hop through
    // another queue, so that a forced write that follows holds the changes; the main
    // context's save and the pending-write mark follow on the main queue. Any thread.
    void saveQueued();

    // "- " or "-" before an alias address is the mark of an alias entry.
    static QString strippedAliasMark(const QString &text);

private:
    // Runs `work` on the queued context's queue and waits; false without a queued context.
    bool onQueued(const std::function<void()> &work) const;
    std::pair<Account *, Contact *> findAlias(const QString &alias);
    void changeAlias(const QString &alias, Account *account, bool add);

    DataStoreService *m_store = nullptr;
    std::function<void(const Accounts &)> m_afterBuild;
    mutable std::mutex m_mutex;
    std::optional<Accounts> m_accounts;
    // Bumped by every clear, so that a build that raced with a clear is not kept.
    quint64 m_generation = 0;
};

} // namespace tarnwick
