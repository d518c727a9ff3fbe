#pragma once

namespace tarnwick {

// The store service's one question to the thread list.
class DataStoreServiceDelegate {
public:
    virtual ~DataStoreServiceDelegate() = default;

    // Asked on the main thread before each timed write of the store file; false postpones the
    // write to a later tick. Must not change anything.
    virtual bool isGoodTimeToSave() = 0;
};

} // namespace tarnwick
