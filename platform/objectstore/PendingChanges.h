#pragma once

#include "platform/objectstore/ContextChanges.h"
#include "platform/objectstore/ObjectID.h"

#include <QSet>
#include <QVarLengthArray>

#include <unordered_map>

namespace tarnwick::platform {

class ManagedObjectModel;

// The changes a context noted and has not yet reported, with a record's changed keys kept as
// bits by property index and named only when the changes are taken. A batch of new records
// notes the same few keys of the same record dozens of times in a row, and a set of names per
// note cost a string hash and a set insertion each time. Lives on its context's queue.
class PendingChanges {
public:
    bool isEmpty() const
    {
        return m_inserted.isEmpty() && m_updated.empty() && m_deleted.isEmpty();
    }

    void noteInserted(ObjectID id) { m_inserted.insert(id); }
    // `property` indexes the properties of the record's own entity.
    void noteUpdated(ObjectID id, int property);
    void noteDeleted(ObjectID id) { m_deleted.insert(id); }

    // What was noted, as observers read it, the keys named by `model`; this is left empty.
    ContextChanges take(const ManagedObjectModel &model);
    void clear();

private:
    // One bit per property index; most entities have fewer than 128 properties.
    using Bits = QVarLengthArray<quint64, 2>;
    struct Updated {
        ObjectID id;
        Bits bits;
    };

    QSet<ObjectID> m_inserted;
    QSet<ObjectID> m_deleted;
    std::unordered_map<qint64, Updated> m_updated; // by row id; nodes stay where they are
    // The record noted last: the next note is most often of it again.
    Updated *m_last = nullptr;
};

} // namespace tarnwick::platform
