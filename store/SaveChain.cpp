#include "store/SaveChain.h"

#include "platform/Dispatch.h"
#include "store/DataStoreServiceDelegate.h"
#include "store/StoreErrors.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <vector>

namespace tarnwick {

using platform::DispatchQueue;
using platform::QueuePriority;

namespace {

void logFailedSave(const char *which, const Error &error)
{
    qWarning().noquote() << "store:" << which << "save failed:" << error.domain << error.code
                         << error.description;
}

// Runs `work` with the chain on its thread, unless the chain is gone by then.
void onChain(const QPointer<QObject> &guard, std::function<void(SaveChain &)> work)
{
    DispatchQueue::main().async(
        guard, [guard, work = std::move(work)] { work(*static_cast<SaveChain *>(guard.data())); });
}

} // namespace

// What the queued blocks of the save chain share with it; they may outlive it.
// Pending writes are counted rather than flagged: a write covers the marks made before it
// started, so a mark made while it runs stays pending. A failed write covers nothing and
// marks once more, since what it was given to write may never have been marked (a forced
// write of changes made straight in the main context).
//
// A save of another context reaches the main context only when its block has run on that
// context's queue, after a hop through a global queue: a forced write asked for meanwhile
// would write the file without it. Such saves are numbered when they are asked for, and a
// forced write waits until every save numbered before it has reached the main context.
struct SaveChain::Shared {
    mutable std::mutex mutex;
    Context queued;
    Context main;
    Context writer;
    quint64 marks = 0;
    quint64 writtenMarks = 0;
    quint64 writerSaves = 0;
    std::vector<std::function<void()>> writeWaiters;
    quint64 childSavesAsked = 0;
    // Asked for and not yet in the main context (saved, failed or dropped).
    std::set<quint64> childSavesUnderWay;
    std::condition_variable childSaveLanded;
    // Forced writes waiting for the child saves asked before them: (last such save, start).
    std::vector<std::pair<quint64, std::function<void()>>> landingWaiters;

    void finishWrite(quint64 coveredMarks, bool succeeded)
    {
        std::lock_guard lock(mutex);
        ++writerSaves;
        if (succeeded && coveredMarks > writtenMarks)
            writtenMarks = coveredMarks;
    }

    // Under the lock.
    bool landedUpTo(quint64 ticket) const
    {
        return childSavesUnderWay.empty() || *childSavesUnderWay.begin() > ticket;
    }

    quint64 askChildSave()
    {
        std::lock_guard lock(mutex);
        const quint64 ticket = ++childSavesAsked;
        childSavesUnderWay.insert(ticket);
        return ticket;
    }

    void landChildSave(quint64 ticket)
    {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex);
            if (childSavesUnderWay.erase(ticket) == 0)
                return;
            for (auto it = landingWaiters.begin(); it != landingWaiters.end();) {
                if (landedUpTo(it->first)) {
                    due.push_back(std::move(it->second));
                    it = landingWaiters.erase(it);
                } else {
                    ++it;
                }
            }
        }
        childSaveLanded.notify_all();
        for (auto &start : due)
            DispatchQueue::global(QueuePriority::Background).async(std::move(start));
    }

    // Runs `start` on a global queue once every child save asked for so far has landed.
    void afterChildSavesAskedSoFar(std::function<void()> start)
    {
        {
            std::lock_guard lock(mutex);
            if (!landedUpTo(childSavesAsked)) {
                landingWaiters.emplace_back(childSavesAsked, std::move(start));
                return;
            }
        }
        DispatchQueue::global(QueuePriority::Background).async(std::move(start));
    }

    // False when `deadline` passed first.
    bool waitForChildSavesAskedSoFar(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(mutex);
        const quint64 ticket = childSavesAsked;
        return childSaveLanded.wait_until(lock, deadline, [&] { return landedUpTo(ticket); });
    }
};

namespace {

// Lands its child save once, when told or when the blocks holding it are dropped unrun.
class ChildSaveTicket final {
public:
    explicit ChildSaveTicket(std::shared_ptr<SaveChain::Shared> shared)
        : m_shared(std::move(shared))
        , m_ticket(m_shared->askChildSave())
    {
    }
    ~ChildSaveTicket() { land(); }
    ChildSaveTicket(const ChildSaveTicket &) = delete;
    ChildSaveTicket &operator=(const ChildSaveTicket &) = delete;

    void land()
    {
        if (!m_landed.exchange(true))
            m_shared->landChildSave(m_ticket);
    }

private:
    std::shared_ptr<SaveChain::Shared> m_shared;
    quint64 m_ticket;
    std::atomic<bool> m_landed{false};
};

} // namespace

SaveChain::SaveChain(QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
}

SaveChain::~SaveChain() = default;

SaveChain::Context SaveChain::queuedContext() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->queued;
}

SaveChain::Context SaveChain::mainContext() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->main;
}

SaveChain::Context SaveChain::writerContext() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->writer;
}

void SaveChain::setMainAndQueuedContexts(Context main, Context queued)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->main = std::move(main);
    m_shared->queued = std::move(queued);
}

void SaveChain::setWriterContext(Context writer)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->writer = std::move(writer);
}

void SaveChain::setDelegate(DataStoreServiceDelegate *delegate)
{
    m_delegate = delegate;
    QObject *object = dynamic_cast<QObject *>(delegate);
    m_delegateObject = object;
    m_delegateIsObject = object != nullptr;
}

void SaveChain::saveChangesToMoc(const Context &context)
{
    if (!context)
        return;
    const Context main = mainContext();
    if (context == main) {
        saveChangesToMainMocAndRefreshObjects({});
        return;
    }
    const QPointer<QObject> guard(this);
    auto ticket = std::make_shared<ChildSaveTicket>(m_shared);
    DispatchQueue::global(QueuePriority::Background).async([context, main, guard, ticket] {
        context->perform([context, main, guard, ticket] {
            const Status childFailed = context->save();
            ticket->land();
            if (childFailed) {
                logFailedSave("child", *childFailed);
                return;
            }
            if (!main)
                return;
            main->perform([main, guard] {
                if (Status failed = main->save()) {
                    logFailedSave("main", *failed);
                    return;
                }
                onChain(guard, [](SaveChain &chain) { chain.mainNeedsSave(); });
            });
        });
    });
}

void SaveChain::saveChangesToMainMocAndRefreshObjects(
    const QList<platform::ManagedObject *> &records)
{
    const Context main = mainContext();
    if (!main)
        return;
    const Context queued = queuedContext();
    QList<platform::ObjectID> ids;
    ids.reserve(records.size());
    for (const platform::ManagedObject *record : records) {
        if (record)
            ids.append(record->objectID());
    }
    const QPointer<QObject> guard(this);
    main->perform([main, queued, ids, guard] {
        if (Status failed = main->save()) {
            logFailedSave("main", *failed);
            return;
        }
        if (queued) {
            queued->perform([queued, ids] {
                if (Status failed = queued->save())
                    logFailedSave("queued", *failed);
                for (platform::ObjectID id : ids) {
                    if (platform::ManagedObject *record = queued->existingObject(id))
                        queued->refresh(record, true);
                }
            });
        }
        onChain(guard, [](SaveChain &chain) { chain.mainNeedsSave(); });
    });
}

void SaveChain::mainNeedsSave()
{
    if (!DispatchQueue::main().isCurrent()) {
        onChain(QPointer<QObject>(this), [](SaveChain &chain) { chain.mainNeedsSave(); });
        return;
    }
    {
        std::lock_guard lock(m_shared->mutex);
        ++m_shared->marks;
    }
    if (!m_saveMainTimer) {
        m_saveMainTimer = new QTimer(this);
        m_saveMainTimer->setInterval(m_saveInterval);
        connect(m_saveMainTimer, &QTimer::timeout, this, [this] { saveMainOverride(false); });
        m_saveMainTimer->start();
    }
    const Context main = mainContext();
    const Context writer = writerContext();
    if (main && writer && main->pendingBytes() + writer->pendingBytes() >= m_earlyWriteBytes)
        saveMainOverride(false);
}

void SaveChain::saveMainOverride(bool force, std::function<void()> completion)
{
    if (!force) {
        // The delegate is user-interface state: ask it on the main thread only.
        if (!DispatchQueue::main().isCurrent()) {
            onChain(QPointer<QObject>(this),
                    [completion](SaveChain &chain) { chain.saveMainOverride(false, completion); });
            return;
        }
        if (!hasPendingWrite() || m_writesRunning.load() > 0)
            return;
        const bool delegateGone = m_delegateIsObject && !m_delegateObject;
        if (m_delegate && !delegateGone && !m_delegate->isGoodTimeToSave())
            return;
    }
    write(force, std::move(completion));
}

void SaveChain::write(bool force, std::function<void()> completion)
{
    Context main;
    Context writer;
    quint64 coveredMarks = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        main = m_shared->main;
        writer = m_shared->writer;
        coveredMarks = m_shared->marks;
    }
    if (!main || !writer) {
        qWarning() << "store: no contexts to write the store file with";
        if (completion)
            DispatchQueue::global().async(std::move(completion));
        return;
    }
    const QPointer<QObject> guard(this);
    const std::shared_ptr<Shared> shared = m_shared;
    const qsizetype unwrittenBefore = unwrittenBytes();
    ++m_writesRunning;
    // The write takes at least what is unwritten now, that of a write still running included.
    m_takenBytes = std::max(m_takenBytes.load(), unwrittenBefore);
    auto start = [=] {
        main->perform([=] {
            const Status mainFailed = main->save();
            if (mainFailed)
                logFailedSave("main", *mainFailed);
            writer->perform([=] {
                // Only the writer's queue saves the writer, so what it holds now is what this
                // save writes; what main still holds (a hand-over held up by a read) is not.
                const bool hadChanges = writer->pendingBytes() > 0;
                const Status writerFailed = writer->save();
                if (writerFailed)
                    logFailedSave("writer", *writerFailed);
                // The main save must have gone through too: otherwise its changes are not in
                // the file, whatever the writer save did.
                const bool succeeded = !mainFailed && !writerFailed;
                shared->finishWrite(coveredMarks, succeeded);
                onChain(guard, [succeeded, hadChanges](SaveChain &chain) {
                    if (--chain.m_writesRunning == 0)
                        chain.m_takenBytes = 0;
                    if (!succeeded) {
                        chain.mainNeedsSave();
                    } else {
                        // A volume that grew past the mark while this write ran found the
                        // write busy and was turned away: it goes now rather than at the tick.
                        // That volume may have reached the writer only after this write had
                        // taken its own, so what is left can be more than the write began
                        // with. Only after a write that had something to write, so a hand-over
                        // held up by a long read cannot start empty writes one after another.
                        if (hadChanges && chain.unwrittenBytes() >= chain.m_earlyWriteBytes)
                            chain.saveMainOverride(false);
                    }
                    Q_EMIT chain.fileWriteFinished(succeeded);
                    // After the next write has taken its volume, so that whoever waited for the
                    // file finds it no longer behind.
                    chain.wakeWriteWaiters();
                });
                if (completion)
                    DispatchQueue::global().async(completion);
            });
        });
    };
    if (force)
        shared->afterChildSavesAskedSoFar(std::move(start));
    else
        DispatchQueue::global(QueuePriority::Background).async(std::move(start));
}

Status SaveChain::saveMainAndWait(std::chrono::milliseconds bound)
{
    Context main;
    Context writer;
    quint64 coveredMarks = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        main = m_shared->main;
        writer = m_shared->writer;
        coveredMarks = m_shared->marks;
    }
    if (!main || !writer)
        return StoreErrors::make(StoreErrors::NotOpen, QStringLiteral("The store is not open."));
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // What did not arrive in time is left out of this write; the write still goes, and the
    // caller learns that the file may be behind.
    const bool allArrived = m_shared->waitForChildSavesAskedSoFar(deadline);
    if (!allArrived)
        qWarning() << "store: saves asked for before the write did not arrive within"
                   << bound.count() << "ms";
    if (Status failed = main->save()) {
        logFailedSave("main", *failed);
        mainNeedsSave();
        return failed;
    }
    auto written = std::make_shared<std::promise<Status>>();
    std::future<Status> outcome = written->get_future();
    const std::shared_ptr<Shared> shared = m_shared;
    const QPointer<QObject> guard(this);
    writer->perform([writer, shared, coveredMarks, written, guard] {
        const Status failed = writer->save();
        if (failed) {
            logFailedSave("writer", *failed);
            // For a waiter that gave up; one that is still waiting marks at once itself.
            onChain(guard, [](SaveChain &chain) { chain.mainNeedsSave(); });
        }
        shared->finishWrite(coveredMarks, !failed);
        written->set_value(failed);
    });
    if (outcome.wait_until(deadline) != std::future_status::ready) {
        qWarning() << "store: the store file was not written within" << bound.count() << "ms";
        return StoreErrors::make(StoreErrors::WriteTimedOut,
                                 QStringLiteral("The store file was not written in time."));
    }
    const Status failed = outcome.get();
    if (failed)
        mainNeedsSave();
    Q_EMIT fileWriteFinished(!failed);
    if (!failed && !allArrived) {
        mainNeedsSave();
        return StoreErrors::make(StoreErrors::WriteTimedOut,
                                 QStringLiteral("The store file was not written in time."));
    }
    return failed;
}

qsizetype SaveChain::unwrittenBytes() const
{
    const Context main = mainContext();
    const Context writer = writerContext();
    return (main ? main->pendingBytes() : 0) + (writer ? writer->pendingBytes() : 0);
}

bool SaveChain::isWriteBehind() const
{
    // What a running write took is on its way to the file: only the volume gathered behind it
    // counts, so that the next write finds its changes ready instead of the pass stopping
    // for as long as every write runs. One volume ready behind the write is all the writer
    // can use: more would only be held in memory.
    return unwrittenBytes() - m_takenBytes.load() >= m_earlyWriteBytes;
}

bool SaveChain::whenWriteEnds(std::function<void()> wake)
{
    std::lock_guard lock(m_shared->mutex);
    if (m_writesRunning.load() == 0)
        return false;
    m_shared->writeWaiters.push_back(std::move(wake));
    return true;
}

void SaveChain::wakeWriteWaiters()
{
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock(m_shared->mutex);
        waiters.swap(m_shared->writeWaiters);
    }
    for (auto &wake : waiters)
        DispatchQueue::global().async(std::move(wake));
}

bool SaveChain::hasSavesUnderWay() const
{
    std::lock_guard lock(m_shared->mutex);
    return !m_shared->childSavesUnderWay.empty();
}

bool SaveChain::hasPendingWrite() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->marks > m_shared->writtenMarks;
}

quint64 SaveChain::writeMarkCount() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->marks;
}

quint64 SaveChain::writerSaveCount() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->writerSaves;
}

void SaveChain::setSaveInterval(std::chrono::milliseconds interval)
{
    m_saveInterval = interval;
    if (m_saveMainTimer)
        m_saveMainTimer->setInterval(interval);
}

} // namespace tarnwick
