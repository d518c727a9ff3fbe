#pragma once

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ObjectID.h"
#include "store/StoreStack.h"
#include "sync/TarnwickService.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace tarnwick {
class Message;
class Thread;
} // namespace tarnwick

namespace tarnwick::bench {

// The thread list's store of the benches: an engine over a fresh store in the current data
// home, with one account ("me@example.test"), its Inbox, an empty folder ("Receipts") and a
// list's two empty sides, filled with threads of one message each. Threads are saved in
// batches through the engine's queued context and the store's chain, as a sync saves them.
// Main thread, except add(), which may run on another thread while the main thread serves
// its events.
class BenchThreadStore final {
public:
    BenchThreadStore();
    ~BenchThreadStore();
    BenchThreadStore(const BenchThreadStore &) = delete;
    BenchThreadStore &operator=(const BenchThreadStore &) = delete;

    TarnwickService &engine() { return *m_engine; }
    StoreStack &stack() { return m_stack; }
    std::shared_ptr<platform::ManagedObjectContext> mainContext() const { return m_main; }
    std::shared_ptr<platform::ManagedObjectContext> queued() const { return m_queued; }
    platform::ObjectID inbox() const { return m_inbox; }

    // Gives every fourth thread one picture and every fourth another three files, made in
    // `directory`.
    void makeAttachmentFiles(const QString &directory);
    // Threads of one message, saved in batches of `batch`; dated over the last four weeks, or
    // now with `newest`.
    void add(int count, int batch);
    // add(), then waits until the main context holds them and the store file has them, as a
    // store is after a day of use. Returns the seconds it took.
    double fillAndWrite(int threads);

    // Date the threads now instead of spreading them over the last four weeks.
    bool newest = false;
    // Called for each new message on the queued context before its batch is saved, with the
    // message's serial number: a bench gives its store its own shape here.
    std::function<void(Message *, Thread *, int serial)> shape;

private:
    void attach(Message *message, int first, int count);

    StoreStack m_stack;
    std::shared_ptr<platform::ManagedObjectContext> m_main;
    std::unique_ptr<TarnwickService> m_engine;
    std::shared_ptr<platform::ManagedObjectContext> m_queued;
    platform::ObjectID m_inbox;
    QStringList m_files;
    int m_serial = 0;
};

} // namespace tarnwick::bench
