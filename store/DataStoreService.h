#pragma once

#include "platform/Error.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "store/DataStoreServiceDelegate.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace tarnwick {

// The store service: holds the queued, main and writer contexts and carries saves along the
// chain queued -> main -> writer -> file. A save of the queued or main context marks a pending
// write; one repeating timer (20 s) writes the file when a write is pending and the delegate
// says it is a good time; a forced write goes at once. Saves are queued, never waited for:
// callers do not learn their outcome. A failed save is logged; a write that failed, or a mark
// made while a write ran, leaves the write pending for the next tick.
// Lives on the main thread; the save operations may be called from any thread.
class DataStoreService final : public QObject {
    Q_OBJECT

public:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;

    explicit DataStoreService(QObject *parent = nullptr);
    ~DataStoreService() override;

    // Start-up, on the main thread: the main context (a new queued context is made under it
    // and the contact statistics are scheduled), then the writer context.
    void setManagedObjectContext(Context mainContext);
    void setPrivateWriterContext(Context writerContext);
    // Not owned. A delegate that is a QObject is forgotten when it is destroyed; any other
    // delegate must clear itself with setDelegate(nullptr) before it goes.
    void setDelegate(DataStoreServiceDelegate *delegate);

    // The context for each kind of work; null before start-up handed the contexts over.
    Context queuedManagedObjectContext() const;
    Context fetchNewMailContext() const;
    Context fetchHeadersContext() const;
    Context fetchContentsContext() const;
    Context temporaryContext() const;
    Context moveMessagesContext() const;
    Context mainMoc() const;
    Context privateWriterContext() const;

    void saveChanges();
    // Saves the context and carries the save on into the main context and a pending write.
    void saveChangesToMoc(const Context &context);
    void saveChangesToMainMoc();
    // Saves the main context, then the queued context, and refreshes the given records (of
    // the main context) in the queued context so that syncing sees them at once.
    void saveChangesToMainMocAndRefreshObjects(const QList<platform::ManagedObject *> &records);
    // Marks a pending write and starts the write timer on the first mark.
    void mainNeedsSave();
    // Writes the main context and then the file: at once with force, else only when a write
    // is pending and the delegate agrees. The completion runs on a global queue after the
    // writer save, whether or not it succeeded; a skipped timed write does not call it.
    void saveMainOverride(bool force, std::function<void()> completion = {});
    // The header fetches call it before they start; it has nothing to do.
    void saveMainNotWriter();
    // A forced write that the caller waits for, at most `bound`: for the quit path. Main
    // thread only. Fails with the save's error, or when the bound passes first.
    Status saveMainAndWait(std::chrono::milliseconds bound);

    bool hasPendingWrite() const;
    // Pending-write marks made so far.
    quint64 writeMarkCount() const;
    // Writer saves run so far (each is one commit of the file), failed ones included.
    quint64 writerSaveCount() const;

    void setSaveInterval(std::chrono::milliseconds interval);
    void setContactStatisticsDelay(std::chrono::milliseconds delay);

Q_SIGNALS:
    // On the main thread after each writer save.
    void fileWriteFinished(bool succeeded);

private:
    struct Shared;

    void saveMainIfNeeded();
    void write(std::function<void()> completion);
    void runContactStatistics(const Context &queued);

    std::shared_ptr<Shared> m_shared;
    QTimer *m_saveMainTimer = nullptr;
    std::chrono::milliseconds m_saveInterval{20000};
    std::chrono::milliseconds m_contactStatisticsDelay{5000};
    DataStoreServiceDelegate *m_delegate = nullptr;
    QPointer<QObject> m_delegateObject;
    bool m_delegateIsObject = false;
};

} // namespace tarnwick
