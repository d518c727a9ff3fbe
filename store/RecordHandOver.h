#pragma once

#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <memory>

namespace tarnwick {

// Hands a record from one context to another by its permanent identity. Run it on the queue
// of the target context. The record must have been saved (up to a common ancestor) before
// the target context reads it; the target's object is loaded lazily on first use.
class RecordHandOver final {
public:
    // The record itself when it already belongs to `context` (also when both are null);
    // null for a null record or a null context; else the context's object for its identity.
    static platform::ManagedObject *makeSafe(platform::ManagedObject *record,
                                             platform::ManagedObjectContext *context);
    static platform::ManagedObject *
    makeSafe(platform::ManagedObject *record,
             const std::shared_ptr<platform::ManagedObjectContext> &context)
    {
        return makeSafe(record, context.get());
    }

    // The same for a typed record; null when the context's object is not of type T.
    template<class T>
    static T *makeSafe(T *record, const std::shared_ptr<platform::ManagedObjectContext> &context)
    {
        return dynamic_cast<T *>(
            makeSafe(static_cast<platform::ManagedObject *>(record), context.get()));
    }

    RecordHandOver() = delete;
};

} // namespace tarnwick
