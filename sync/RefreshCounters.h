#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace tarnwick {

class EngineServices;

// The refresh counters the windows show as progress: per folder key, how many syncs, new-mail
// fetches and moves run, and when each folder last got new messages. Reports return at once
// and change the counters later on the main queue, in the order they were made; folder paths
// are in the generic form. Counters are written on the main thread only; any thread may read.
class RefreshCounters final {
public:
    enum class Report { WillGet, DidGet, WillSync, DidSync };

    // The kinds of count kept beside a folder's own: a running folder sync, a running move.
    static inline const QString syncWrapper = QStringLiteral("syncWrapper");
    static inline const QString moving = QStringLiteral("moving");

    explicit RefreshCounters(EngineServices &services);

    // Main thread, after a count fell.
    void setCountFellHandler(std::function<void()> handler) { m_countFell = std::move(handler); }

    // Bumped each time the counters are wiped: reports made for a sync that started before
    // the wipe are dropped, so its late did-get cannot eat the count of a newer sync.
    quint64 epoch() const { return m_epoch.load(); }
    void wipe();

    // Queues one counter change (and its delegate report) to the main queue; with an epoch,
    // the change is dropped once the counters have been wiped since.
    void queueReport(Report report, int category, const QString &folder, const QString &account,
                     std::optional<quint64> epoch = std::nullopt);

    void willGetNewMessagesInCategory(int category, const QString &folder, const QString &account);
    void didGetNewMessagesInCategory(int category, const QString &folder, const QString &account);
    void didCancelNewMessagesInCategory(int category, const QString &folder,
                                        const QString &account);
    void willSyncInCategory(int category, const QString &folder, const QString &account);
    void didSyncInCategory(int category, const QString &folder, const QString &account);
    void willMoveMessagesToCategory(int toCategory, const QString &toFolder, int fromCategory,
                                    const QString &fromFolder, const QString &account);
    void didMoveMessagesToCategory(int toCategory, const QString &toFolder, int fromCategory,
                                   const QString &fromFolder, const QString &account);
    std::optional<QDateTime> dateLastUpdatedCategory(int category, const QString &folder,
                                                     const QString &account) const;
    bool beginObservingCategory(int category, const QString &folder, const QString &account) const;
    int refreshingCountForKey(const QString &key) const;
    void setRefreshingCount(int count, const QString &key);
    // Main thread. Returns the new value before it is floored at 0.
    int countIncreased(int delta, int category, const QString &folder, const QString &account,
                       const std::optional<QString> &type);

private:
    void markRefreshed(int category, const QString &folder, const QString &account);
    void countFell();

    EngineServices &m_services;
    std::function<void()> m_countFell;
    mutable std::mutex m_lock;
    QHash<QString, int> m_refreshingCounts;
    QHash<QString, QDateTime> m_refreshedDates;
    std::atomic<quint64> m_epoch{0};
};

} // namespace tarnwick
