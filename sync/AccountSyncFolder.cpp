/*
 * Turns a folder setting into a shared key-value store and hands it to the account service.
 * attach() subscribes to the setting and applies it once; later changes arrive on the main queue
 * and go through apply(), which makes a new copy only when the folder really differs.
 */
#include "sync/AccountSyncFolder.h"

#include "mail/AccountCloudCopy.h"
#include "mail/AccountService.h"
#include "platform/CloudKeyValueStore.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"

#include <QDir>

namespace tarnwick {

namespace {

// The copy and the store it writes, released together. The store may watch files through
// the main thread's event loop, so the last holder, whichever thread it is on, lets the main
// thread release it.
struct SharedCopy {
    // The copy is built on a reference to the store, so the store must outlive it; keep it
    // declared first.
    std::unique_ptr<platform::CloudKeyValueStore> store;
    std::unique_ptr<AccountCloudCopy> copy;
};

std::shared_ptr<AccountCloudCopy> makeCopy(const QString &folder)
{
    auto *made = new SharedCopy;
    made->store = platform::CloudKeyValueStore::create(folder);
    made->copy = std::make_unique<AccountCloudCopy>(*made->store);
    const std::shared_ptr<SharedCopy> holder(made, [](SharedCopy *gone) {
        const auto release = [gone] {
            gone->copy.reset();
            delete gone;
        };
        if (platform::DispatchQueue::main().isCurrent())
            release();
        else
            platform::DispatchQueue::main().async(release);
    });
    // Shares the holder's count but points at the copy, so dropping the last copy pointer releases
    // the store too.
    return std::shared_ptr<AccountCloudCopy>(holder, holder->copy.get());
}

} // namespace

AccountSyncFolder::AccountSyncFolder() = default;

AccountSyncFolder::~AccountSyncFolder()
{
    // The observer's callback captures this, so it must be removed before the object goes.
    stopFollowing();
}

void AccountSyncFolder::stopFollowing()
{
    if (m_defaults)
        m_defaults->removeObserver(m_observer);
    m_defaults = nullptr;
    m_observer = {};
}

void AccountSyncFolder::attach(const std::shared_ptr<AccountService> &accounts)
{
    stopFollowing();
    m_accounts = accounts;
    if (!accounts)
        return;
    m_defaults = &accounts->userDefaults();
    m_observer = m_defaults->observe(QString(settingKey), &platform::DispatchQueue::main(),
                                     [this](const QString &, const QVariant &) { apply(false); });
    // Forced, because m_folder starts empty: an empty setting would otherwise look unchanged and
    // the service would get no copy.
    apply(true);
}

void AccountSyncFolder::apply(bool force)
{
    const std::shared_ptr<AccountService> accounts = m_accounts.lock();
    if (!accounts || !m_defaults)
        return;
    // Trimmed and cleaned, so that "/a/b/" and "/a/b" compare equal and don't cause a new store.
    QString folder = m_defaults->stringValue(QString(settingKey)).trimmed();
    if (!folder.isEmpty())
        folder = QDir::cleanPath(folder);
    if (!force && folder == m_folder)
        return;
    m_folder = folder;
    accounts->setCloudCopy(makeCopy(folder));
}

} // namespace tarnwick
