#pragma once

#include "platform/Error.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace tarnwick {

class DataStoreServiceDelegate;

// Carries saves along the chain queued -> main -> writer -> file. A save of the queued or main
// context marks a pending write; one repeating timer writes the file when a write is pending
// and the delegate says it is a good time; a forced write goes at once. Saves are queued,
// never waited for: callers do not learn their outcome. A failed save is logged; a write that
// failed, or a mark made while a write ran, leaves the write pending for the next tick.
// Lives on the store service's thread (the main thread); the saves may be asked from any
// thread, and the blocks they queue may outlive the chain.
class SaveChain final : public QObject {
    Q_OBJECT

public:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;

    explicit SaveChain(QObject *parent = nullptr);
    ~SaveChain() override;

    // Null until start-up hands them over. Any thread.
    Context queuedContext() const;
    Context mainContext() const;
    Context writerContext() const;
    void setMainAndQueuedContexts(Context main, Context queued);
    void setWriterContext(Context writer);
    // Not owned. A delegate that is a QObject is forgotten when it is destroyed; any other
    // delegate must clear itself with setDelegate(nullptr) before it goes.
    void setDelegate(DataStoreServiceDelegate *delegate);

    // Saves the context and carries the save on into the main context and a pending write.
    void saveChangesToMoc(const Context &context);
    // Saves the main context, then the queued context, and refreshes the given records (of
    // the main context) in the queued context so that syncing sees them at once.
    void saveChangesToMainMocAndRefreshObjects(const QList<platform::ManagedObject *> &records);
    // Marks a pending write and starts the write timer on the first mark.
    void mainNeedsSave();
    // Writes the main context and then the file: at once with force (once the saves of other
    // contexts asked for before it have reached the main context), else only when a write
    // is pending and the delegate agrees. The completion runs on a global queue after the
    // writer save, whether or not it succeeded; a skipped timed write does not call it.
    void saveMainOverride(bool force, std::function<void()> completion = {});
    // A forced write that the caller waits for, at most `bound`, with the saves of other
    // contexts asked for before it. Main thread only. Fails with the save's error, or when
    // the bound passes first.
    Status saveMainAndWait(std::chrono::milliseconds bound);

    bool hasPendingWrite() const;
    quint64 writeMarkCount() const;
    quint64 writerSaveCount() const;
    void setSaveInterval(std::chrono::milliseconds interval);
    // Unwritten values past this volume are written without waiting for the timer (when the
    // delegate agrees): a first sync of a large folder would otherwise hold all it stored
    // in memory between two ticks.
    void setEarlyWriteVolume(qsizetype bytes) { m_earlyWriteBytes = bytes; }
    // Whether the unwritten values that no running write has taken up have reached that
    // volume: the file is behind, and whoever stores in bulk had better wait for it. Any
    // thread.
    bool isWriteBehind() const;
    // Whether a write of the file started here is under way. Any thread.
    bool isWriting() const { return m_writesRunning.load() > 0; }
    // Runs `wake` on a global queue once the write under way has ended and the chain has
    // started the next one, if any; false, and `wake` dropped, when no write runs. Any thread.
    bool whenWriteEnds(std::function<void()> wake);

    // Whether saves of other contexts asked for here have not yet reached the main context.
    // Any thread.
    bool hasSavesUnderWay() const;

    // What the chain's queued blocks share with it; defined in the source.
    struct Shared;

Q_SIGNALS:
    // On the chain's thread after each writer save.
    void fileWriteFinished(bool succeeded);

private:
    // A forced write waits for the saves of other contexts asked for before it.
    void write(bool force, std::function<void()> completion);
    void wakeWriteWaiters();
    qsizetype unwrittenBytes() const;

    std::shared_ptr<Shared> m_shared;
    QTimer *m_saveMainTimer = nullptr;
    std::chrono::milliseconds m_saveInterval{20000};
    std::atomic<qsizetype> m_earlyWriteBytes{16 * 1024 * 1024};
    DataStoreServiceDelegate *m_delegate = nullptr;
    QPointer<QObject> m_delegateObject;
    bool m_delegateIsObject = false;
    // Writes started and not yet finished; a tick that finds one running leaves the pending
    // marks to the next tick instead of writing the same changes twice.
    std::atomic<int> m_writesRunning{0};
    // The unwritten volume the running writes took when they started.
    std::atomic<qsizetype> m_takenBytes{0};
};

} // namespace tarnwick
