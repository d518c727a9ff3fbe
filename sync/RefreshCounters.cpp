/*
 * Counts running fetches, syncs and moves per folder key and tells the shell when a folder's
 * fetches begin and end. Reports from the sync code are queued to the main thread, where they
 * change a count, note the refresh date and, after a fall, call the handler that lets waiting work
 * proceed. A folder's own count, its sync count and its move count live under separate keys of one
 * map. The lock covers single reads and changes of the maps and is released before the shell or
 * the handler is called.
 */
#include "sync/RefreshCounters.h"

#include "platform/Dispatch.h"
#include "rules/EmailUtilities.h"
#include "sync/EngineServices.h"

#include <chrono>

namespace tarnwick {

RefreshCounters::RefreshCounters(EngineServices &services)
    : m_services(services)
{
}

void RefreshCounters::wipe()
{
    // The refresh dates stay, since they record past syncs and not running ones. The epoch moves
    // on together with the emptied counts, so that reports tagged with the older epoch can be told
    // apart.
    std::lock_guard lock(m_lock);
    m_refreshingCounts = QHash<QString, int>();
    ++m_epoch;
}

void RefreshCounters::markRefreshed(int category, const QString &folder, const QString &account)
{
    std::lock_guard lock(m_lock);
    m_refreshedDates.insert(EmailUtilities::keyForCategory(category, folder, account),
                            QDateTime::currentDateTime());
}

void RefreshCounters::countFell()
{
    // Must be called without m_lock held: the mutex is not recursive, and a handler that reads a
    // count through refreshingCountForKey would deadlock.
    if (m_countFell)
        m_countFell();
}

void RefreshCounters::queueReport(Report report, int category, const QString &folder,
                                  const QString &account, std::optional<quint64> epoch)
{
    m_services.onMain([=, this] {
        // The epoch is compared when the change runs, not when it is queued, so a wipe in between
        // is noticed. A did-get tagged 3 that runs after the epoch became 4 is dropped; applied,
        // it could take a newer fetch from 1 to 0 and end its progress early.
        if (epoch && *epoch != m_epoch.load())
            return;
        const auto shell = m_services.delegate();
        switch (report) {
        case Report::WillGet:
            // Only the step from 0 to 1 is announced; a second fetch of the same folder returns 2
            // and just counts.
            if (countIncreased(1, category, folder, account, std::nullopt) == 1 && shell)
                shell->willGetNewMessagesInCategory(category, folder, account);
            break;
        case Report::DidGet:
            // The date is set before the shell is told, so a shell that asks for it in the
            // callback gets the new one.
            markRefreshed(category, folder, account);
            // The value tested is the one before flooring: an unmatched did-get yields -1, not 0,
            // and is not announced.
            if (countIncreased(-1, category, folder, account, std::nullopt) == 0 && shell)
                shell->didGetNewMessagesInCategory(category, folder, account);
            countFell();
            break;
        case Report::WillSync:
            countIncreased(1, category, folder, account, syncWrapper);
            break;
        case Report::DidSync:
            markRefreshed(category, folder, account);
            countIncreased(-1, category, folder, account, syncWrapper);
            countFell();
            break;
        }
    });
}

void RefreshCounters::willGetNewMessagesInCategory(int category, const QString &folder,
                                                   const QString &account)
{
    // Passes no epoch, so the change is applied even if the counters were wiped after it was
    // queued.
    queueReport(Report::WillGet, category, folder, account);
}

void RefreshCounters::didGetNewMessagesInCategory(int category, const QString &folder,
                                                  const QString &account)
{
    queueReport(Report::DidGet, category, folder, account);
}

void RefreshCounters::didCancelNewMessagesInCategory(int category, const QString &folder,
                                                     const QString &account)
{
    const EngineServices::Life life = m_services.life();
    // A cancel leaves the counts alone. The wait of 1.5 s gives a fetch that starts again time to
    // raise the folder's count, in which case the cancel is not reported.
    platform::DispatchQueue::main().after(std::chrono::milliseconds(1500), [=, this] {
        const auto alive = life.lock();
        if (!alive)
            return;
        const QString key = EmailUtilities::keyForCategory(category, folder, account);
        if (refreshingCountForKey(key) > 0)
            return;
        const auto shell = m_services.delegate();
        if (shell && shell->implementsDidCancelNewMessages())
            shell->didCancelNewMessagesInCategory(category, folder, account);
    });
}

void RefreshCounters::willSyncInCategory(int category, const QString &folder,
                                         const QString &account)
{
    queueReport(Report::WillSync, category, folder, account);
}

void RefreshCounters::didSyncInCategory(int category, const QString &folder, const QString &account)
{
    queueReport(Report::DidSync, category, folder, account);
}

void RefreshCounters::willMoveMessagesToCategory(int toCategory, const QString &toFolder,
                                                 int fromCategory, const QString &fromFolder,
                                                 const QString &account)
{
    m_services.onMain([=, this] {
        // A move occupies both its folders, so both counts rise here and didMoveMessagesToCategory
        // must lower the same pair.
        countIncreased(1, toCategory, toFolder, account, moving);
        countIncreased(1, fromCategory, fromFolder, account, moving);
    });
}

void RefreshCounters::didMoveMessagesToCategory(int toCategory, const QString &toFolder,
                                                int fromCategory, const QString &fromFolder,
                                                const QString &account)
{
    m_services.onMain([=, this] {
        countIncreased(-1, toCategory, toFolder, account, moving);
        countIncreased(-1, fromCategory, fromFolder, account, moving);
        // Called once both counts are down, so the handler does not see a half-finished move.
        countFell();
    });
}

std::optional<QDateTime> RefreshCounters::dateLastUpdatedCategory(int category,
                                                                  const QString &folder,
                                                                  const QString &account) const
{
    std::lock_guard lock(m_lock);
    const auto found =
        m_refreshedDates.constFind(EmailUtilities::keyForCategory(category, folder, account));
    if (found == m_refreshedDates.cend())
        return std::nullopt;
    return *found;
}

bool RefreshCounters::beginObservingCategory(int category, const QString &folder,
                                             const QString &account) const
{
    // Registers nothing: it answers whether a fetch is running now, and does not look at the sync
    // or move counts.
    return refreshingCountForKey(EmailUtilities::keyForCategory(category, folder, account)) > 0;
}

int RefreshCounters::refreshingCountForKey(const QString &key) const
{
    std::lock_guard lock(m_lock);
    return m_refreshingCounts.value(key, 0);
}

void RefreshCounters::setRefreshingCount(int count, const QString &key)
{
    std::lock_guard lock(m_lock);
    m_refreshingCounts.insert(key, count);
}

int RefreshCounters::countIncreased(int delta, int category, const QString &folder,
                                    const QString &account, const std::optional<QString> &type)
{
    const QString key = type ? EmailUtilities::keyForCategory(category, folder, account, *type)
                             : EmailUtilities::keyForCategory(category, folder, account);
    std::lock_guard lock(m_lock);
    // Read and write happen under one lock, so no change is lost. From 0, a delta of -1 returns -1
    // but stores 0; the next +1 then returns 1 and counts as a start, where a stored -1 would have
    // hidden it.
    const int value = delta + m_refreshingCounts.value(key, 0);
    m_refreshingCounts.insert(key, std::max(value, 0));
    return value;
}

} // namespace tarnwick
