#pragma once

#include "platform/objectstore/ObjectID.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace tarnwick::platform {

// What changed in a context: posted on the context's queue after its own changes (at
// processPendingChanges() or at the end of the queue turn that made them) and after a child
// context's save pushed changes into it. A to-many relationship whose membership changed is
// reported as an updated key of its owner.
struct ContextChanges {
    QSet<ObjectID> inserted;
    QHash<ObjectID, QSet<QString>> updated; // object -> changed keys
    QSet<ObjectID> deleted;
    // True when the changes arrived by a child's save rather than being made here.
    bool fromChildSave = false;

    bool isEmpty() const { return inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty(); }
};

} // namespace tarnwick::platform
