#pragma once

#include "platform/objectstore/ObjectID.h"
#include "sync/ExtStatsService.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace tarnwick {

class DataStoreService;
class TarnwickExtensionService;
class TarnwickService;

// What the Nexil pane asks of the engine, as values and ids: the figures of a statistics pass,
// the thread lists and counts of its tabs, the alert list, and hiding a thread while a tab
// moves it. The work runs as tasks on the statistics context's queue; each answer is posted to
// the main thread, which never waits for that queue. A tab answer that a newer request of the
// same kind has overtaken is dropped. Lives on the main thread; answers arriving after it is
// gone are dropped.
class NexilFacade final : public QObject {
    Q_OBJECT
public:
    enum class Tab { NewMessages, SetAside, Completed, Due, PastDue };
    using Alert = ExtStatsService::Alert;
    static constexpr int kTabCount = 5;

    struct TabCounts {
        qint64 counts[kTabCount] = {};
    };
    // A listed thread with what its row shows, read on the statistics queue; the texts are
    // null when the thread has no primary message or the message has none.
    struct TabRow {
        platform::ObjectID thread;
        QString fromName;
        QString subject;
    };

    // On the shared statistics services.
    explicit NexilFacade(DataStoreService *store, QObject *parent = nullptr);
    // On the coordinator's store, asking its accounts for the user's own addresses.
    NexilFacade(TarnwickExtensionService &queries, ExtStatsService &stats, TarnwickService &engine,
                QObject *parent = nullptr);
    NexilFacade(TarnwickExtensionService &queries, ExtStatsService &stats, DataStoreService *store,
                QObject *parent = nullptr);
    ~NexilFacade() override;

    // Queues a save of the statistics context (marks its junk test left) and returns at once;
    // a failed save is dropped.
    void saveStatisticsContext();
    // One pass over every figure, in the pane's order; each value is reported as it is ready,
    // then passFinished(). Returns at once.
    void refreshStatistics();
    // The list of one tab, newest first; answered by tabThreads(), then by tabRows() with the
    // same threads. Returns at once.
    void requestTabThreads(Tab tab);
    // The count of every tab; answered by tabCounts(). Returns at once.
    void requestTabCounts();
    // The alerts of the last pass, whole.
    QList<ExtStatsService::Alert> alerts() const;
    // Marks the thread (an id of the main context) hidden while it moves, through the main
    // context; false when the store or the thread is not there.
    bool hideThreadWhileMoving(platform::ObjectID threadId);
    // Writes the store file, which the statistics context reads, and then runs `written` on
    // the main thread, whether or not the write succeeded (at once without a store). Dropped
    // when the facade is gone.
    void afterStoreWritten(std::function<void()> written);
    // Whether the address is one of the coordinator's accounts or aliases; false without one.
    bool isOwnAddressOrAlias(const QString &address) const;

Q_SIGNALS:
    void recentAttachments(const QList<tarnwick::ExtStatsService::AttachmentInfo> &attachments);
    void replyTime(qint64 value, const QString &unit);
    void messagesReceivedPerDay(qint64 perDay);
    void messagesSentPerDay(qint64 perDay);
    void organisationRateToday(qint64 percent);
    void massMailingPercent(qint64 percent);
    void topContacts(const QList<tarnwick::ExtStatsService::ContactRanking> &contacts);
    void alertsChanged(const QList<tarnwick::ExtStatsService::Alert> &alerts);
    void passFinished();
    void tabThreads(tarnwick::NexilFacade::Tab tab, qint64 count,
                    const QList<tarnwick::platform::ObjectID> &threads);
    void tabCounts(const tarnwick::NexilFacade::TabCounts &counts);
    void tabRows(tarnwick::NexilFacade::Tab tab, const QList<tarnwick::NexilFacade::TabRow> &rows);

private:
    // Runs `work` on the context's queue, handing it a poster of main-thread reports that
    // are dropped once the facade is gone; without a context nothing runs and false is
    // answered.
    using Post = std::function<void(std::function<void()>)>;
    bool onStatisticsQueue(const std::shared_ptr<platform::ManagedObjectContext> &context,
                           std::function<void(const Post &)> work);

    TarnwickExtensionService &m_queries;
    ExtStatsService &m_stats;
    DataStoreService *m_store;
    TarnwickService *m_engine = nullptr;
    // Main thread only.
    quint64 m_listGeneration = 0;
    quint64 m_countGeneration = 0;
};

} // namespace tarnwick

Q_DECLARE_METATYPE(tarnwick::NexilFacade::Tab)
Q_DECLARE_METATYPE(tarnwick::NexilFacade::TabCounts)
Q_DECLARE_METATYPE(tarnwick::NexilFacade::TabRow)
