#include "platform/PhaseClock.h"
#include "platform/objectstore/ContextPrivate.h"
#include "platform/objectstore/LayerGrowth.h"
#include "platform/objectstore/SnapshotWriter.h"
#include "platform/objectstore/Values.h"

#include <QDebug>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::platform {

namespace {

// Links that touch a record created and deleted within the same changes never existed.
bool touchesPhantom(const Layer &layer, const LinkKey &key)
{
    for (qint64 id : {key.src, key.dst}) {
        auto row = layer.rows.constFind(id);
        if (row != layer.rows.constEnd() && row->inserted && row->deleted)
            return true;
    }
    return false;
}

bool hasPhantoms(const Layer &layer)
{
    for (const RowChange &r : layer.rows) {
        if (r.inserted && r.deleted)
            return true;
    }
    return false;
}

} // namespace

void discardLater(Layer &&done)
{
    // Past a few hundred rows freeing them costs more than handing them over.
    if (done.rows.size() + done.links.size() < 256)
        return;
    // The task is the only owner, so the layer dies on the background thread.
    DispatchQueue::global(QueuePriority::Background)
        .async([doomed = std::make_shared<Layer>(std::move(done))] {});
}

namespace {

// Past a few hundred rows a fold lets readers in before going on.
constexpr int kFoldChunk = 256;
// From this volume on a write goes to the WAL before its COMMIT holds readers.
constexpr qsizetype kWriteAheadBytes = 1024 * 1024;

// Before a chunk of a fold: the tables it may fill are grown first, without the lock.
void growAhead(LayerLock &mutex, Layer &layer)
{
    LayerGrowth growth;
    {
        std::lock_guard lock(mutex);
        growth.plan(layer);
    }
    if (growth.isEmpty())
        return;
    growth.build();
    std::lock_guard lock(mutex);
    growth.install(layer);
}

// Lays one pushed row over `up`: what the row's changes make of it there. A row given as an
// rvalue is moved up when it is new to `up`.
template<class Row>
void layRow(const ManagedObjectModel &model, Layer &up, quint64 &stamps, qint64 id, Row &&r)
{
    if (r.inserted && r.deleted)
        return;
    if (!up.rows.contains(id)) {
        RowChange moved = std::forward<Row>(r);
        up.addRow(model, id, std::move(moved), ++stamps);
        return;
    }
    up.row(id, r.entity);
    if (r.inserted)
        up.markInserted(id, r.entity, ++stamps);
    for (auto v = r.values.cbegin(); v != r.values.cend(); ++v)
        up.setValue(model, id, r.entity, v.key(), v->value, ++stamps);
    if (r.deleted)
        up.markDeleted(id, r.entity, ++stamps);
}

} // namespace

void ContextPrivate::handOverToRoot(HandOver how)
{
    bool postFold = false;
    {
        std::unique_lock own(mutex, std::defer_lock);
        std::unique_lock up(parentD->mutex, std::defer_lock);
        if (how != HandOver::MayDefer) {
            std::lock(own, up);
        } else if (std::try_lock(own, up) != -1) {
            // A long read of another thread holds the chain: the pushing thread (the main
            // thread, for the main context) goes on, and the root's queue hands the changes
            // over once the read is done, ahead of any save queued there after this one. Until
            // then they stay where they are, seen by every read as before.
            if (auto keep = self.lock()) {
                handOverPending = true;
                parentD->queue->async([keep] { keep->d().handOverToRoot(HandOver::IfPending); });
                return;
            }
            std::lock(own, up);
        }
        // Checked under the locks: changes made after a settled hand-over are not the save's.
        if (how == HandOver::IfPending && !handOverPending.load())
            return;
        handOverPending = false;
        if (!layer.isEmpty()) {
            parentD->incoming.push_back(
                std::make_shared<const Layer>(std::exchange(layer, Layer{})));
            parentD->incomingBytes += parentD->incoming.back()->bytes;
            ++parentD->stampCounter;
            ++stampCounter;
            postFold = !std::exchange(parentD->foldPosted, true);
        }
    }
    if (postFold) {
        std::weak_ptr<ManagedObjectContext> weakParent = parentD->self;
        DispatchQueue::global(QueuePriority::Background).async([weakParent] {
            if (auto parentContext = weakParent.lock())
                parentContext->d().foldIncoming();
        });
    }
}

Status ContextPrivate::pushToParent()
{
    const PhaseClock::Scope timed(PhaseClock::Phase::Save);
    Layer pushedLayer;
    if (!parentD->parentD) {
        // Into a root: handed over as it stands and folded in off this thread.
        handOverToRoot(HandOver::MayDefer);
    } else {
        std::scoped_lock lock(mutex, parentD->mutex);
        Layer &up = parentD->layer;
        if (up.isEmpty() && !hasPhantoms(layer)) {
            // The changes become the parent's as they stand: rows and indexes mean the same
            // there, and only a root's stamps are ever compared.
            up = std::exchange(layer, Layer{});
            ++parentD->stampCounter;
        }
        // The layer is dropped below: rows new to the parent move up without copying.
        for (auto it = layer.rows.begin(); it != layer.rows.end(); ++it)
            layRow(*model, up, parentD->stampCounter, it.key(), std::move(*it));
        for (auto it = layer.links.cbegin(); it != layer.links.cend(); ++it) {
            if (!touchesPhantom(layer, it.key()))
                up.setLink(it.key(), it->added, ++parentD->stampCounter);
        }
        pushedLayer = std::exchange(layer, Layer{});
        ++stampCounter;
    }
    discardLater(std::move(pushedLayer));
    if (!observedFromParentUp()) {
        // No one above would read the report: the main context's save into the root would
        // otherwise name every key a first sync changed, and merge them on the root's queue
        // ahead of its writes, for nothing.
        sinceSave.clear();
        relayedReports.clear();
        return std::nullopt;
    }
    ContextChanges own = sinceSave.take(*model);
    std::vector<std::shared_ptr<const ContextChanges>> relayed = std::exchange(relayedReports, {});
    if (!own.isEmpty() || !relayed.empty()) {
        std::weak_ptr<ManagedObjectContext> weakParent = parentD->self;
        parentD->queue->async(
            [weakParent, own = std::move(own), relayed = std::move(relayed)]() mutable {
                // Combined here, on the parent's queue: for the main context's save that is off
                // the main thread, which then only files each child's report away as it comes.
                auto pushed = std::make_shared<ContextChanges>(std::move(own));
                for (const auto &report : relayed) {
                    pushed->inserted.unite(report->inserted);
                    for (auto u = report->updated.cbegin(); u != report->updated.cend(); ++u)
                        pushed->updated[u.key()].unite(u.value());
                    pushed->deleted.unite(report->deleted);
                }
                relayed.clear();
                pushed->fromChildSave = true;
                if (auto parentContext = weakParent.lock()) {
                    ContextPrivate &p = parentContext->d();
                    // The parent's own report of the same keys goes to its parent on its save; a
                    // root has no one to tell.
                    if (p.parentD)
                        p.relayedReports.push_back(pushed);
                    p.deliver(*pushed);
                }
            });
    }
    return std::nullopt;
}

namespace {

class Transaction {
public:
    explicit Transaction(SqliteConnection &db)
        : m_db(db)
    {
    }
    ~Transaction()
    {
        if (m_open)
            m_db.exec(QStringLiteral("ROLLBACK"));
    }
    Status begin()
    {
        Status s = m_db.exec(QStringLiteral("BEGIN IMMEDIATE"));
        m_open = !s;
        return s;
    }
    Status commit()
    {
        Status s = m_db.exec(QStringLiteral("COMMIT"));
        if (!s)
            m_open = false;
        return s;
    }

private:
    SqliteConnection &m_db;
    bool m_open = false;
};

} // namespace

void ContextPrivate::foldIncoming()
{
    {
        std::shared_lock lock(mutex);
        if (incoming.empty())
            return;
    }
    std::lock_guard folding(foldMutex);
    foldIncomingHeld();
}

void ContextPrivate::letReadersIn() const
{
    // Bounded, so that a stream of readers cannot hold a fold off for long.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (mutex.readersWaiting() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

void ContextPrivate::foldIncomingHeld()
{
    for (;;) {
        std::shared_ptr<const Layer> next;
        {
            std::lock_guard lock(mutex);
            if (incoming.empty()) {
                foldPosted = false;
                return;
            }
            next = incoming.front();
        }
        // What the folded part has added to the layer leaves the incoming count chunk by
        // chunk, so that the pending volume is not counted twice while a large push folds: a
        // write deciding whether the file is behind reads it meanwhile.
        const qsizetype incomingLayerBytes = next->bytes.load();
        qsizetype moved = 0;
        const auto moveCount = [&](qsizetype layerBefore) {
            const qsizetype grown =
                std::min(layer.bytes.load() - layerBefore, incomingLayerBytes - moved);
            if (grown > 0) {
                incomingBytes += -grown;
                moved += grown;
            }
        };
        // Never changed while queued, so read without the lock between chunks.
        auto row = next->rows.cbegin();
        std::vector<std::pair<qint64, RowChange>> chunk;
        chunk.reserve(kFoldChunk);
        while (row != next->rows.cend()) {
            growAhead(mutex, layer);
            // Copied before the lock is taken: allocating the copies was most of a chunk's
            // time, and readers need not wait for it.
            chunk.clear();
            for (int n = 0; n < kFoldChunk && row != next->rows.cend(); ++n, ++row)
                chunk.emplace_back(row.key(), *row);
            letReadersIn();
            std::lock_guard lock(mutex);
            const qsizetype layerBefore = layer.bytes.load();
            for (auto &[id, copy] : chunk)
                layRow(*model, layer, stampCounter, id, std::move(copy));
            moveCount(layerBefore);
        }
        auto link = next->links.cbegin();
        while (link != next->links.cend()) {
            growAhead(mutex, layer);
            letReadersIn();
            std::lock_guard lock(mutex);
            const qsizetype layerBefore = layer.bytes.load();
            for (int n = 0; n < kFoldChunk && link != next->links.cend(); ++n, ++link) {
                if (!touchesPhantom(*next, link.key()))
                    layer.setLink(link.key(), link->added, ++stampCounter);
            }
            moveCount(layerBefore);
        }
        std::lock_guard lock(mutex);
        incomingBytes += -(incomingLayerBytes - moved);
        incoming.pop_front();
    }
}

void ContextPrivate::queueTextIndexCatchUp()
{
    if (catchUpQueued || coordinator->bulkLoads.load() > 0 ||
        (!coordinator->unindexedRows.load() && !coordinator->syncOwed.load()))
        return;
    const std::shared_ptr<ManagedObjectContext> me = self.lock();
    if (!me)
        return;
    catchUpQueued = true;
    // Behind whatever waits on the queue, each part anew: a save that comes while the index
    // fills waits for one part at most.
    me->perform([weak = self] {
        if (const auto context = weak.lock())
            context->d().catchUpTextIndexes();
    });
}

void ContextPrivate::catchUpTextIndexes()
{
    catchUpQueued = false;
    if (coordinator->bulkLoads.load() > 0)
        return;
    if (Status failed = indexListedPart()) {
        qWarning().noquote() << "object store: the text indexes of" << label
                             << "were not filled:" << failed->description;
        return;
    }
    queueTextIndexCatchUp();
}

Status ContextPrivate::indexListedPart()
{
    const PhaseClock::Scope timed(PhaseClock::Phase::FileWrite);
    auto conn = connection();
    if (!conn)
        return conn.error();
    SqliteConnection &db = *conn.value();
    // The bulk load's writes are made to survive a crash of the machine now that it is over.
    // What a part writes needs no sync of its own: a part lost with the machine leaves its
    // rows listed, and queries look at those beside the index.
    if (coordinator->syncOwed.exchange(false)) {
        if (Status failed = db.syncCommitted()) {
            coordinator->syncOwed = true;
            return failed;
        }
    }
    if (!coordinator->unindexedRows.load())
        return std::nullopt;
    coordinator->checkpointer->beforeWrite(db.walPages());
    Transaction transaction(db);
    if (Status s = transaction.begin())
        return s;
    const Result<bool> more = SnapshotWriter(db, *coordinator).indexListed(kIndexPartRows);
    if (!more)
        return more.error();
    coordinator->fileLock.lock();
    Status committed = transaction.commit();
    // Under the file lock: a read that no longer looks at the list reads after the commit
    // that emptied it. Unless a bulk load began meanwhile, whose writes list rows again.
    if (!committed && !more.value() && coordinator->bulkLoads.load() == 0)
        coordinator->unindexedRows = false;
    coordinator->fileLock.unlock();
    if (!committed)
        coordinator->checkpointer->committed(db.walPages());
    return committed;
}

Status ContextPrivate::saveToFile()
{
    const PhaseClock::Scope timed(PhaseClock::Phase::FileWrite);
    // A bulk load's writes wait for no disk and list the rows whose text index entries they
    // leave out; once no bulk load runs, those go in a part at a time between the writes.
    const bool bulk = coordinator->bulkLoads.load() > 0;
    if (!bulk)
        queueTextIndexCatchUp();
    // The pending changes are set aside whole, then written without any lock: children
    // keep pushing meanwhile, into a fresh layer over them. What they pushed before is folded
    // in first, and no fold runs while the layers are swapped, so that every push is written
    // whole or not at all.
    std::shared_ptr<const Layer> writing;
    {
        std::lock_guard folding(foldMutex);
        foldIncomingHeld();
        std::lock_guard lock(mutex);
        if (layer.isEmpty())
            return std::nullopt;
        // The view stays the same, so the stamps do too.
        writing = std::make_shared<const Layer>(std::exchange(layer, Layer{}));
        committing = writing;
        committingBytes = writing->bytes;
    }
    const auto giveBack = [this] {
        std::lock_guard lock(mutex);
        restoreCommitting();
    };
    auto conn = connection();
    if (!conn) {
        giveBack();
        return conn.error();
    }
    SqliteConnection &db = *conn.value();
    coordinator->checkpointer->beforeWrite(db.walPages());
    Transaction transaction(db);
    if (Status s = transaction.begin()) {
        giveBack();
        return s;
    }
    // Before the commit, so that no read sees listed rows without looking for them.
    if (bulk)
        coordinator->unindexedRows = true;
    if (Status failed = SnapshotWriter(db, *coordinator, bulk).write(*writing)) {
        giveBack();
        return failed;
    }

    // Readers wait only for the COMMIT itself: after it the written changes leave the
    // pending view in one step, so no reader sees them both in the file and pending. For a
    // large write most of the commit's writing is done before, while they still read; the
    // sync comes after it, when they have gone on.
    if (writing->bytes.load() >= kWriteAheadBytes)
        db.writeAheadOfCommit();
    coordinator->fileLock.lock();
    Status committed = transaction.commit();
    {
        std::lock_guard lock(mutex);
        if (committed) {
            restoreCommitting();
        } else {
            committing.reset();
            committingBytes = RelaxedSize{};
            ++stampCounter;
            coordinator->generation.fetch_add(1);
        }
    }
    coordinator->fileLock.unlock();
    // The save is done once the commit survives a crash of the machine; readers see it from
    // the COMMIT on, as they would after a crash of the process only. A bulk load's write
    // leaves the sync to the checkpoints and to the first write after it.
    if (!committed && bulk) {
        coordinator->syncOwed = true;
        std::lock_guard lock(coordinator->deferringMutex);
        coordinator->deferringWriter = self;
    } else if (!committed) {
        const bool owed = coordinator->syncOwed.exchange(false);
        committed = db.syncCommitted();
        if (committed && owed)
            coordinator->syncOwed = true;
    }
    // Neither readers nor the next changes wait for the copy of the WAL into the file and
    // its sync.
    if (!committed)
        coordinator->checkpointer->committed(db.walPages());
    // The last owner now: freed off this queue when large.
    if (writing.use_count() == 1 && writing->rows.size() + writing->links.size() >= 256)
        DispatchQueue::global(QueuePriority::Background).async([doomed = std::move(writing)] {});
    if (committed)
        qWarning().noquote() << "object store: save of" << label
                             << "failed:" << committed->description;
    return committed;
}

void ContextPrivate::restoreCommitting()
{
    if (!committing)
        return;
    // Rare (a failed write): the set-aside changes are copied back and what arrived since is
    // laid over them again, as a fold would.
    Layer merged = *committing;
    committing.reset();
    committingBytes = RelaxedSize{};
    for (auto it = layer.rows.cbegin(); it != layer.rows.cend(); ++it)
        layRow(*model, merged, stampCounter, it.key(), *it);
    for (auto it = layer.links.cbegin(); it != layer.links.cend(); ++it) {
        if (!touchesPhantom(layer, it.key()))
            merged.setLink(it.key(), it->added, ++stampCounter);
    }
    merged.bytes += layer.bytes;
    discardLater(std::exchange(layer, std::move(merged)));
    ++stampCounter;
}

} // namespace tarnwick::platform
