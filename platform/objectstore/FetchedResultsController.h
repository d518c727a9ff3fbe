#pragma once

#include "platform/Error.h"
#include "platform/objectstore/ContextChanges.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ObservationToken.h"

#include <QList>

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick::platform {

class ManagedObjectContext;

// A live query: the results of a fetch request in one context, kept current as that
// context reports changes (its own or pushed by a child), including changes of related
// records that the predicate or the sort orders read. Lives on the context's queue; its
// handler is called there. Stops following when destroyed. A child's save is applied once the
// context's queue has run what it already held, together with the saves reported meanwhile;
// one that finds a writer holding the store's locks is applied a moment later, together with
// any that follow it, instead of waiting for them; a change made in the context itself is
// applied at once.
class FetchedResultsController {
public:
    struct Move {
        int from; // index in the old results
        int to;   // index in the new results
        bool operator==(const Move &) const = default;
    };
    struct Changes {
        QList<int> removed;  // indexes in the old results
        QList<int> inserted; // indexes in the new results
        QList<Move> moved;
        QList<int> updated; // indexes in the new results of kept records whose keys changed
        bool isEmpty() const
        {
            return removed.isEmpty() && inserted.isEmpty() && moved.isEmpty() && updated.isEmpty();
        }
    };

    FetchedResultsController(std::shared_ptr<ManagedObjectContext> context, FetchRequest request);
    ~FetchedResultsController();

    // Runs the fetch and starts following changes; reports nothing for this first fetch.
    Status performFetch();
    // Replaces the request; call performFetch() again.
    void setRequest(FetchRequest request);
    const FetchRequest &request() const { return m_request; }

    const QList<ObjectID> &objectIDs() const { return m_ids; }
    QList<ManagedObject *> objects() const;
    void setChangeHandler(std::function<void(const Changes &)> handler);
    // Whether reported changes wait to be applied (their turn on the queue has not come, or
    // the store was busy when it did).
    bool hasPendingChanges() const { return !m_pending.isEmpty(); }

    // The difference between two result lists; exposed for tests.
    static Changes difference(const QList<ObjectID> &before, const QList<ObjectID> &after);

private:
    struct Plan;
    void contextChanged(const ContextChanges &changes);
    // Applies m_pending; with `mayDefer`, only if the store's locks are free right now, or
    // once the changes have waited too long.
    void applyPending(bool mayDefer);
    void retryLater();
    bool updateIncrementally(const ContextChanges &changes, QList<ObjectID> *next);

    std::shared_ptr<ManagedObjectContext> m_context;
    FetchRequest m_request;
    QList<ObjectID> m_ids;
    QList<int> m_relevantEntities;
    std::function<void(const Changes &)> m_handler;
    ObservationToken m_token;
    bool m_observing = false;
    // How the page is kept current without a full fetch; null when it cannot be.
    std::unique_ptr<Plan> m_plan;
    // Every report not yet applied, merged; m_pendingSince is when the oldest came.
    ContextChanges m_pending;
    std::chrono::steady_clock::time_point m_pendingSince;
    bool m_retryPosted = false;
    bool m_applyPosted = false;
    // Dropped with the controller: a retry still queued then does nothing.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tarnwick::platform
