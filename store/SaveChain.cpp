#include "store/SaveChain.h"

#include "platform/Dispatch.h"
#include "store/DataStoreServiceDelegate.h"
#include "store/StoreErrors.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <future>
#include <mutex>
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
struct SaveChain::Shared {
    mutable std::mutex mutex;
    Context queued;
    Context main;
    Context writer;
    quint64 marks = 0;
    quint64 writtenMarks = 0;
    quint64 writerSaves = 0;
    std::vector<std::function<void()>> writeWaiters;

    void finishWrite(quint64 coveredMarks, bool succeeded)
    {
        std::lock_guard lock(mutex);
        ++writerSaves;
        if (succeeded && coveredMarks > writtenMarks)
            writtenMarks = coveredMarks;
    }
};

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
    DispatchQueue::global(QueuePriority::Background).async([context, main, guard] {
        context->perform([context, main, guard] {
            if (Status failed = context->save()) {
                logFailedSave("child", *failed);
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
    write(std::move(completion));
}

void SaveChain::write(std::function<void()> completion)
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
    DispatchQueue::global(QueuePriority::Background).async([=] {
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
    });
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
    if (outcome.wait_for(bound) != std::future_status::ready) {
        qWarning() << "store: the store file was not written within" << bound.count() << "ms";
        return StoreErrors::make(StoreErrors::WriteTimedOut,
                                 QStringLiteral("The store file was not written in time."));
    }
    const Status failed = outcome.get();
    if (failed)
        mainNeedsSave();
    Q_EMIT fileWriteFinished(!failed);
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
