/*
 * Runs the statistics and tab queries on the queue of the context they read from and brings the
 * answers back as signals on the main thread. The request methods share onStatisticsQueue(), which
 * gives their work a function for posting reports; without a context they post an empty or closing
 * answer, so a waiting window still hears back. Queued work touches the facade only inside posted
 * reports, which are dropped once it is gone. A newer list or count request outdates earlier ones
 * of its own kind.
 */
#include "facade/NexilFacade.h"

#include "mail/AccountService.h"
#include "platform/Calendar.h"
#include "platform/Dispatch.h"
#include "store/DataStoreService.h"
#include "store/Message.h"
#include "store/TarnwickExtensionService.h"
#include "store/Thread.h"
#include "sync/TarnwickService.h"

#include <QPointer>

namespace tarnwick {

namespace {

// The list request passes fetch as true and reads the threads; the counting one passes false and
// reads the count alone. The start of the day is taken anew on each call, so a query made after
// midnight already uses the new day.
TarnwickExtensionService::Threads tabQuery(TarnwickExtensionService &queries, NexilFacade::Tab tab,
                                           bool fetch)
{
    const QDateTime today = platform::Calendar::startOfDay(platform::Calendar::now());
    switch (tab) {
    case NexilFacade::Tab::NewMessages:
        return queries.threadsInCategorySince(1, today, fetch);
    case NexilFacade::Tab::SetAside:
        return queries.threadsInCategorySince(2, today, fetch);
    case NexilFacade::Tab::Completed:
        return queries.threadsInCategorySince(3, today, fetch);
    case NexilFacade::Tab::Due:
        return queries.todaysReminderThreads(fetch);
    case NexilFacade::Tab::PastDue:
        return queries.threadsInCategory(11, 99, fetch);
    }
    return {};
}

} // namespace

NexilFacade::NexilFacade(DataStoreService *store, QObject *parent)
    : NexilFacade(TarnwickExtensionService::sharedManager(), ExtStatsService::sharedManager(),
                  store, parent)
{
}

NexilFacade::NexilFacade(TarnwickExtensionService &queries, ExtStatsService &stats,
                         TarnwickService &engine, QObject *parent)
    : NexilFacade(queries, stats, engine.dataStoreService(), parent)
{
    // isOwnAddressOrAlias() reaches the accounts through this pointer and answers false while it
    // is null.
    m_engine = &engine;
}

NexilFacade::NexilFacade(TarnwickExtensionService &queries, ExtStatsService &stats,
                         DataStoreService *store, QObject *parent)
    : QObject(parent)
    , m_queries(queries)
    , m_stats(stats)
    , m_store(store)
{
    qRegisterMetaType<Tab>();
    qRegisterMetaType<TabCounts>();
    qRegisterMetaType<TabRow>();
}

NexilFacade::~NexilFacade() = default;

// Returns false, with nothing run or posted, when there is no context, so the caller must send its
// own fallback; true says only that the work was handed over. The work must not touch the facade
// itself, which may be deleted meanwhile.
bool NexilFacade::onStatisticsQueue(const std::shared_ptr<platform::ManagedObjectContext> &context,
                                    std::function<void(const Post &)> work)
{
    if (!context)
        return false;
    const QPointer<QObject> guard(this);
    context->perform([context, guard, work = std::move(work)] {
        const Post post = [guard](std::function<void()> report) {
            platform::DispatchQueue::main().async(guard, std::move(report));
        };
        work(post);
    });
    return true;
}

void NexilFacade::saveStatisticsContext()
{
    if (const auto context = m_stats.context())
        context->perform([context] { context->save(); });
}

void NexilFacade::refreshStatistics()
{
    // The block reaches the service through this pointer rather than through the facade, so the
    // service has to outlive the queued work.
    ExtStatsService *stats = &m_stats;
    const bool started = onStatisticsQueue(m_stats.context(), [this, stats](const Post &post) {
        // `this` is used only inside posted reports, which run while the facade lives.
        const auto attachments = stats->recentAttachments(20);
        post([this, attachments] { Q_EMIT recentAttachments(attachments); });
        const ExtStatsService::ReplyTime reply = stats->replyTimeStats();
        post([this, reply] {
            Q_EMIT replyTime(reply.value, ExtStatsService::unitWord(reply.unit, reply.value));
        });
        const qint64 received = stats->averageMessagesReceived();
        post([this, received] { Q_EMIT messagesReceivedPerDay(received); });
        const qint64 sent = stats->averageMessagesSent();
        post([this, sent] { Q_EMIT messagesSentPerDay(sent); });
        const qint64 rate = stats->orgRateToday();
        post([this, rate] { Q_EMIT organisationRateToday(rate); });
        const qint64 mass = stats->massMailingPercent();
        post([this, mass] { Q_EMIT massMailingPercent(mass); });
        const auto contacts = stats->topContacts(9);
        const auto alerts = stats->alerts();
        // The last results travel in one block with passFinished, which therefore follows every
        // figure of its pass.
        post([this, contacts, alerts] {
            Q_EMIT topContacts(contacts);
            Q_EMIT alertsChanged(alerts);
            Q_EMIT passFinished();
        });
    });
    if (!started)
        platform::DispatchQueue::main().async(QPointer<QObject>(this),
                                              [this] { Q_EMIT passFinished(); });
}

void NexilFacade::requestTabThreads(Tab tab)
{
    // One counter serves all tabs, so only the latest list request is answered. If a request takes
    // 4 and another takes 5 before the first report runs, the first compares 4 with 5 and is
    // dropped. Call this on the main thread, where the reports read the counter.
    const quint64 generation = ++m_listGeneration;
    TarnwickExtensionService *queries = &m_queries;
    const bool started =
        onStatisticsQueue(m_queries.context(), [this, queries, tab, generation](const Post &post) {
            const TarnwickExtensionService::Threads answer = tabQuery(*queries, tab, true);
            QList<platform::ObjectID> ids;
            QList<TabRow> rows;
            ids.reserve(answer.threads.size());
            rows.reserve(answer.threads.size());
            // Records are read here, on their context's queue, and only ids and strings leave it.
            // Ids and rows stay in step: a thread without a primary message still gets a row, with
            // blank name and subject.
            for (const Thread *thread : answer.threads) {
                ids.append(thread->objectID());
                TabRow row{thread->objectID(), {}, {}};
                if (const Message *primary = thread->primaryMessage()) {
                    row.fromName = primary->fromName();
                    row.subject = primary->subject();
                }
                rows.append(row);
            }
            post([this, tab, generation, count = answer.count, ids, rows] {
                if (generation != m_listGeneration)
                    return;
                Q_EMIT tabThreads(tab, count, ids);
                Q_EMIT tabRows(tab, rows);
            });
        });
    if (!started)
        platform::DispatchQueue::main().async(QPointer<QObject>(this), [this, tab, generation] {
            // This block is queued as well, so a newer request may have overtaken it.
            if (generation != m_listGeneration)
                return;
            Q_EMIT tabThreads(tab, 0, {});
            Q_EMIT tabRows(tab, {});
        });
}

void NexilFacade::requestTabCounts()
{
    // Counted apart from the list requests, so asking for counts does not discard a list on its
    // way.
    const quint64 generation = ++m_countGeneration;
    TarnwickExtensionService *queries = &m_queries;
    const bool started =
        onStatisticsQueue(m_queries.context(), [this, queries, generation](const Post &post) {
            TabCounts counts;
            // The cast relies on the values of Tab running from 0 to kTabCount - 1; the same
            // number is the tab's index in the counts.
            for (int tab = 0; tab < kTabCount; ++tab)
                counts.counts[tab] = tabQuery(*queries, Tab(tab), false).count;
            post([this, generation, counts] {
                if (generation == m_countGeneration)
                    Q_EMIT tabCounts(counts);
            });
        });
    if (!started)
        platform::DispatchQueue::main().async(QPointer<QObject>(this), [this, generation] {
            if (generation == m_countGeneration)
                Q_EMIT tabCounts(TabCounts{});
        });
}

QList<ExtStatsService::Alert> NexilFacade::alerts() const
{
    return m_stats.alerts();
}

bool NexilFacade::hideThreadWhileMoving(platform::ObjectID threadId)
{
    return m_store && TarnwickExtensionService::hideThreadWhileMoving(threadId, *m_store);
}

void NexilFacade::afterStoreWritten(std::function<void()> written)
{
    const QPointer<QObject> guard(this);
    // The store calls this back after the save, and without a store it is called at once. Either
    // way the callback is queued on the main thread, so it does not run inside the caller's call,
    // and it is dropped if the facade has gone.
    auto post = [guard, written = std::move(written)] {
        platform::DispatchQueue::main().async(guard, written);
    };
    if (m_store)
        m_store->saveMainOverride(true, std::move(post));
    else
        post();
}

bool NexilFacade::isOwnAddressOrAlias(const QString &address) const
{
    AccountService *accounts = m_engine ? m_engine->accountService() : nullptr;
    // An empty address is turned away before the lookup; any account found counts as a yes.
    return accounts && !address.isEmpty() && accounts->accountForAddressOrAlias(address);
}

} // namespace tarnwick
