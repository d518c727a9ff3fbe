#include "platform/objectstore/FetchedResultsController.h"

#include "platform/objectstore/ContextPrivate.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/PredicatePrivate.h"

#include <algorithm>

namespace tarnwick::platform {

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
    for (const SortDescriptor &sd : m_request.sortDescriptors) {
        auto path = resolveKeyPath(model, entity->index(), sd.keyPath);
        if (!path)
            return path.error();
        reach.push_back(path.value().steps);
    }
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
    auto ids = m_context->fetchIDs(m_request);
    if (!ids)
        return;
    Changes diff = difference(m_ids, ids.value());
    m_ids = ids.value();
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
