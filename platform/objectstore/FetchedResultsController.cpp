#include "platform/objectstore/FetchedResultsController.h"

#include "platform/objectstore/ContextPrivate.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/PredicatePrivate.h"
#include "platform/objectstore/Values.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tarnwick::platform {

namespace {

// Past this many records to re-evaluate a change is cheaper to answer with a fresh fetch.
constexpr int kIncrementalLimit = 2000;
// Results without a limit are kept current in memory up to this size; their sort keys are
// held for every record, and past it reading them costs more than the fetches they save.
constexpr int kUnlimitedKeptLimit = 5000;
// While a writer holds the store's locks, a child's changes are tried again this often; past
// the longest wait they are applied even if that means waiting for the locks.
constexpr std::chrono::milliseconds kRetryEvery{2};
constexpr std::chrono::milliseconds kLongestDeferral{100};

void merge(ContextChanges &into, const ContextChanges &from)
{
    if (into.isEmpty()) {
        into = from;
        return;
    }
    into.inserted.unite(from.inserted);
    // A record new to the merge takes its keys as they are: uniting them into an empty set
    // would copy them one by one, for every record of every save that piles up.
    for (auto it = from.updated.cbegin(); it != from.updated.cend(); ++it) {
        auto found = into.updated.find(it.key());
        if (found == into.updated.end())
            into.updated.insert(it.key(), it.value());
        else
            found->unite(it.value());
    }
    into.deleted.unite(from.deleted);
}

} // namespace

// A first page, or the whole result of a request without a limit, is kept current by
// re-evaluating only the records a change can affect: those that changed, and those reaching
// a changed record through the key paths the request reads, found backwards through the
// inverse relationships (a changed link is reported on both of its ends, so the current links
// lead to every record whose answer may differ). Records neither on the page nor affected
// keep their place behind its last entry; without a limit there is nothing behind it.
struct FetchedResultsController::Plan {
    int entity = -1;
    CompiledNode predicate;
    std::vector<KeyPathRef> sorts;
    QList<bool> ascending;
    std::vector<std::vector<const PropertyDescription *>> paths;
    std::vector<std::vector<int>> owners; // per path: the entity before each step, then the last
    QHash<int, QSet<int>> reads;
    QList<QVariantList> keys; // sort keys of m_ids, index for index

    bool before(const QVariantList &a, qint64 ia, const QVariantList &b, qint64 ib) const
    {
        for (int k = 0; k < a.size(); ++k) {
            int c = values::compareStored(a[k], b[k]);
            if (!ascending[k])
                c = -c;
            if (c != 0)
                return c < 0;
        }
        return ia < ib;
    }

    // The sort keys of many records, their rows read in a few queries rather than one each.
    QList<QVariantList> keysOfAll(ContextPrivate &d, const QList<ObjectID> &ids) const
    {
        QList<qint64> rows;
        rows.reserve(ids.size());
        for (ObjectID id : ids)
            rows << id.rowID();
        d.prefetch(entity, rows);
        for (const KeyPathRef &sort : sorts) {
            if (sort.steps.empty())
                continue;
            QList<qint64> related;
            for (qint64 id : std::as_const(rows)) {
                const QVariant target = d.stored(id, entity, sort.steps.front()->index);
                if (!values::isAbsent(target))
                    related << target.toLongLong();
            }
            d.prefetch(sort.steps.front()->destination, related);
        }
        QList<QVariantList> out;
        out.reserve(ids.size());
        for (qint64 id : std::as_const(rows))
            out << keysOf(d, id);
        return out;
    }

    QVariantList keysOf(ContextPrivate &d, qint64 id) const
    {
        QVariantList out;
        for (const KeyPathRef &sort : sorts)
            out << d.valueAt(id, sort);
        return out;
    }
};

FetchedResultsController::FetchedResultsController(std::shared_ptr<ManagedObjectContext> context,
                                                   FetchRequest request)
    : m_context(std::move(context))
    , m_request(std::move(request))
{
}

FetchedResultsController::~FetchedResultsController() = default;

void FetchedResultsController::setRequest(FetchRequest request)
{
    m_request = std::move(request);
    m_plan.reset();
}

void FetchedResultsController::setChangeHandler(std::function<void(const Changes &)> handler)
{
    m_handler = std::move(handler);
}

QList<ManagedObject *> FetchedResultsController::objects() const
{
    QList<ManagedObject *> out;
    out.reserve(m_ids.size());
    for (ObjectID id : m_ids)
        out << m_context->objectWithID(id);
    return out;
}

Status FetchedResultsController::performFetch()
{
    const ManagedObjectModel &model = m_context->coordinator()->model();
    const EntityDescription *entity = model.entityNamed(m_request.entityName);
    if (!entity)
        return Error{QStringLiteral("ObjectStore"), 3,
                     QStringLiteral("no entity %1").arg(m_request.entityName)};
    auto compiled = compilePredicate(model, entity->index(), m_request.predicate);
    if (!compiled)
        return compiled.error();
    std::vector<std::vector<const PropertyDescription *>> reach;
    collectReach(compiled.value(), {}, reach);
    auto plan = std::make_unique<Plan>();
    plan->entity = entity->index();
    collectReads(compiled.value(), entity->index(), plan->reads);
    for (const SortDescriptor &sd : m_request.sortDescriptors) {
        auto path = resolveKeyPath(model, entity->index(), sd.keyPath);
        if (!path)
            return path.error();
        reach.push_back(path.value().steps);
        int owner = entity->index();
        for (const PropertyDescription *step : path.value().steps) {
            plan->reads[owner].insert(step->index);
            owner = step->destination;
        }
        if (path.value().final)
            plan->reads[owner].insert(path.value().final->index);
        plan->sorts.push_back(path.value());
        plan->ascending << sd.ascending;
    }
    bool incremental = m_request.fetchLimit >= 0 && m_request.fetchOffset <= 0;
    for (const auto &path : reach) {
        std::vector<int> owners{entity->index()};
        for (const PropertyDescription *step : path) {
            incremental = incremental && step->inverse >= 0;
            // A to-many whose membership changed is reported on its owner alone.
            plan->reads[owners.back()].insert(step->index);
            owners.push_back(step->destination);
        }
        plan->owners.push_back(std::move(owners));
    }
    plan->paths = reach;
    plan->predicate = std::move(compiled).value();
    m_plan.reset();
    m_relevantEntities = {entity->index()};
    for (const auto &path : reach) {
        for (const PropertyDescription *step : path) {
            if (!m_relevantEntities.contains(step->destination))
                m_relevantEntities << step->destination;
        }
    }
    auto ids = m_context->fetchIDs(m_request);
    if (!ids)
        return ids.error();
    m_ids = ids.value();
    // The fetch already holds whatever they would change.
    m_pending = {};
    if (m_request.fetchLimit == 0 && m_ids.size() > kUnlimitedKeptLimit)
        incremental = false;
    if (incremental) {
        ContextPrivate &d = m_context->d();
        ReadScope scope(d);
        ReadTransaction transaction(d);
        plan->keys = plan->keysOfAll(d, m_ids);
        m_plan = std::move(plan);
    }
    if (!m_observing) {
        m_observing = true;
        m_token = m_context->addChangesObserver(
            [this](const ContextChanges &changes) { contextChanged(changes); });
    }
    return std::nullopt;
}

void FetchedResultsController::contextChanged(const ContextChanges &changes)
{
    auto relevant = [this](ObjectID id) { return m_relevantEntities.contains(id.entityIndex()); };
    bool touched = std::any_of(changes.inserted.cbegin(), changes.inserted.cend(), relevant) ||
                   std::any_of(changes.deleted.cbegin(), changes.deleted.cend(), relevant);
    for (auto it = changes.updated.cbegin(); !touched && it != changes.updated.cend(); ++it)
        touched = relevant(it.key());
    if (!touched)
        return;
    if (m_pending.isEmpty())
        m_pendingSince = std::chrono::steady_clock::now();
    merge(m_pending, changes);
    if (!changes.fromChildSave) {
        applyPending(false);
        return;
    }
    // A child's save is applied from the back of the queue: the reports of the saves that
    // came while the queue was busy are queued before it, and are applied with it in one go.
    if (m_applyPosted)
        return;
    m_applyPosted = true;
    std::weak_ptr<int> alive = m_alive;
    m_context->queue().async([this, alive] {
        if (alive.expired())
            return;
        m_applyPosted = false;
        if (!m_pending.isEmpty())
            applyPending(true);
    });
}

void FetchedResultsController::retryLater()
{
    if (m_retryPosted)
        return;
    m_retryPosted = true;
    std::weak_ptr<int> alive = m_alive;
    m_context->queue().after(kRetryEvery, [this, alive] {
        if (alive.expired())
            return;
        m_retryPosted = false;
        if (!m_pending.isEmpty())
            applyPending(true);
    });
}

void FetchedResultsController::applyPending(bool mayDefer)
{
    // Held over the incremental update, whose own scope then takes nothing more.
    std::optional<ReadScope> free;
    if (mayDefer) {
        free.emplace(m_context->d(), std::try_to_lock);
        if (!free->owns()) {
            free.reset();
            if (std::chrono::steady_clock::now() - m_pendingSince < kLongestDeferral) {
                retryLater();
                return;
            }
        }
    }
    const ContextChanges changes = std::exchange(m_pending, {});
    QList<ObjectID> next;
    const bool kept = m_plan && updateIncrementally(changes, &next);
    free.reset();
    if (!kept) {
        auto ids = m_context->fetchIDs(m_request);
        if (!ids)
            return;
        next = ids.value();
        if (m_plan && m_request.fetchLimit == 0 && next.size() > kUnlimitedKeptLimit)
            m_plan.reset();
        if (m_plan) {
            ContextPrivate &d = m_context->d();
            ReadScope scope(d);
            ReadTransaction transaction(d);
            m_plan->keys = m_plan->keysOfAll(d, next);
        }
    }
    Changes diff = difference(m_ids, next);
    m_ids = next;
    QSet<ObjectID> moved;
    for (const Move &m : diff.moved)
        moved.insert(m_ids[m.to]);
    const QSet<int> insertedAt(diff.inserted.cbegin(), diff.inserted.cend());
    for (int i = 0; i < m_ids.size(); ++i) {
        if (!insertedAt.contains(i) && changes.updated.contains(m_ids[i]))
            diff.updated << i;
    }
    if (!diff.isEmpty() && m_handler)
        m_handler(diff);
}

bool FetchedResultsController::updateIncrementally(const ContextChanges &changes,
                                                   QList<ObjectID> *next)
{
    const Plan &plan = *m_plan;
    ContextPrivate &d = m_context->d();
    const ManagedObjectModel &model = *d.model;
    ReadScope scope(d);
    ReadTransaction transaction(d);

    QSet<qint64> candidates;
    bool tooMany = false;
    auto consider = [&](ObjectID id, const QSet<QString> *keys) {
        const int x = id.entityIndex();
        auto read = plan.reads.constFind(x);
        if (read == plan.reads.constEnd() && x != plan.entity)
            return;
        if (keys) {
            bool matters = false;
            const EntityDescription &e = model.entity(x);
            for (const QString &key : *keys) {
                const PropertyDescription *p = e.property(key);
                if (p && read != plan.reads.constEnd() && read->contains(p->index)) {
                    matters = true;
                    break;
                }
            }
            if (!matters)
                return;
        }
        if (x == plan.entity)
            candidates.insert(id.rowID());
        for (size_t i = 0; i < plan.paths.size() && !tooMany; ++i) {
            const auto &path = plan.paths[i];
            const auto &owners = plan.owners[i];
            for (size_t k = 1; k < owners.size(); ++k) {
                if (owners[k] != x)
                    continue;
                // Lists, not sets: a step back along a path mostly finds one owner, and a
                // sync's save brings thousands of records through here on the main thread.
                std::vector<qint64> current{id.rowID()};
                std::vector<qint64> back;
                for (size_t j = k; j-- > 0 && !current.empty();) {
                    const int dest = owners[j + 1];
                    const PropertyDescription &inverse =
                        model.entity(dest).property(path[j]->inverse);
                    back.clear();
                    for (qint64 t : current) {
                        if (inverse.isToOne()) {
                            const QVariant v = d.stored(t, dest, inverse.index);
                            if (!values::isAbsent(v))
                                back.push_back(v.toLongLong());
                        } else {
                            const std::vector<qint64> found = d.memberList(t, dest, inverse.index);
                            back.insert(back.end(), found.cbegin(), found.cend());
                        }
                    }
                    std::swap(current, back);
                    if (current.size() > 1) {
                        std::sort(current.begin(), current.end());
                        current.erase(std::unique(current.begin(), current.end()), current.end());
                    }
                    if (current.size() > size_t(kIncrementalLimit)) {
                        tooMany = true;
                        return;
                    }
                }
                for (qint64 owner : current)
                    candidates.insert(owner);
            }
        }
        tooMany = tooMany || candidates.size() > kIncrementalLimit;
    };
    for (ObjectID id : changes.inserted)
        consider(id, nullptr);
    for (ObjectID id : changes.deleted)
        consider(id, nullptr);
    // A record inserted or deleted as well was considered whole above; its keys only narrow.
    for (auto it = changes.updated.cbegin(); it != changes.updated.cend() && !tooMany; ++it) {
        if (!changes.inserted.contains(it.key()) && !changes.deleted.contains(it.key()))
            consider(it.key(), &it.value());
    }
    if (tooMany)
        return false;

    struct Entry {
        qint64 id;
        QVariantList keys;
    };
    std::vector<Entry> entries;
    for (int i = 0; i < m_ids.size(); ++i) {
        if (!candidates.contains(m_ids[i].rowID()))
            entries.push_back({m_ids[i].rowID(), plan.keys[i]});
    }
    const int limit = m_request.fetchLimit;
    // A full page is kept only when its new last entry sorts no later than the old one, so a
    // record that was not on it and sorts behind that entry stays off it: its predicate is
    // not worth evaluating (most of a sync's new mail is older than the first page).
    const bool full = limit > 0 && m_ids.size() >= limit;
    QSet<qint64> onPage;
    if (full) {
        onPage.reserve(m_ids.size());
        for (ObjectID id : std::as_const(m_ids))
            onPage.insert(id.rowID());
    }
    for (qint64 id : std::as_const(candidates)) {
        if (!d.exists(id, plan.entity))
            continue;
        QVariantList keys = plan.keysOf(d, id);
        if (full && !onPage.contains(id) &&
            plan.before(plan.keys.last(), m_ids.last().rowID(), keys, id))
            continue;
        if (d.evaluate(plan.predicate, id, plan.entity))
            entries.push_back({id, std::move(keys)});
    }
    std::sort(entries.begin(), entries.end(), [&plan](const Entry &a, const Entry &b) {
        return plan.before(a.keys, a.id, b.keys, b.id);
    });
    if (full) {
        // Records behind the old last entry are unknown here: the new page must be filled
        // from records that sort no later than it.
        if (int(entries.size()) < limit)
            return false;
        const Entry &last = entries[size_t(limit - 1)];
        if (plan.before(plan.keys.last(), m_ids.last().rowID(), last.keys, last.id))
            return false;
    }
    if (limit > 0 && int(entries.size()) > limit)
        entries.resize(size_t(limit));
    next->clear();
    QList<QVariantList> keys;
    for (const Entry &entry : entries) {
        *next << ObjectID(plan.entity, entry.id);
        keys << entry.keys;
    }
    m_plan->keys = std::move(keys);
    return true;
}

FetchedResultsController::Changes
FetchedResultsController::difference(const QList<ObjectID> &before, const QList<ObjectID> &after)
{
    Changes out;
    QHash<ObjectID, int> oldIndex, newIndex;
    for (int i = 0; i < before.size(); ++i)
        oldIndex.insert(before[i], i);
    for (int i = 0; i < after.size(); ++i)
        newIndex.insert(after[i], i);
    for (int i = 0; i < before.size(); ++i) {
        if (!newIndex.contains(before[i]))
            out.removed << i;
    }
    // Records present in both stay put when they form the longest run whose old order is
    // kept; every other common record is reported as moved.
    QList<int> newPositions; // indexes in `after` of common records, in old order
    QList<int> oldPositions;
    for (int i = 0; i < before.size(); ++i) {
        auto it = newIndex.constFind(before[i]);
        if (it != newIndex.constEnd()) {
            newPositions << *it;
            oldPositions << i;
        }
    }
    const int n = int(newPositions.size());
    QList<int> tails, tailIndex, previous(n, -1);
    for (int i = 0; i < n; ++i) {
        auto pos = std::lower_bound(tails.begin(), tails.end(), newPositions[i]);
        const int k = int(pos - tails.begin());
        if (pos == tails.end()) {
            tails << newPositions[i];
            tailIndex << i;
        } else {
            *pos = newPositions[i];
            tailIndex[k] = i;
        }
        previous[i] = k > 0 ? tailIndex[k - 1] : -1;
    }
    QSet<int> stay;
    for (int i = tailIndex.isEmpty() ? -1 : tailIndex.last(); i >= 0; i = previous[i])
        stay.insert(i);
    for (int i = 0; i < n; ++i) {
        if (!stay.contains(i))
            out.moved << Move{oldPositions[i], newPositions[i]};
    }
    for (int i = 0; i < after.size(); ++i) {
        if (!oldIndex.contains(after[i]))
            out.inserted << i;
    }
    return out;
}

} // namespace tarnwick::platform
