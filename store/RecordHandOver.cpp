/*
 * Finds a record's counterpart in another context through its object identity alone.
 */
#include "store/RecordHandOver.h"

namespace tarnwick {

platform::ManagedObject *RecordHandOver::makeSafe(platform::ManagedObject *record,
                                                  platform::ManagedObjectContext *context)
{
    if (!record)
        return context ? nullptr : record;
    if (record->context() == context)
        return record;
    // A null identity gives the target context nothing to look the record up by.
    if (!context || record->objectID().isNull())
        return nullptr;
    return context->objectWithID(record->objectID());
}

} // namespace tarnwick
