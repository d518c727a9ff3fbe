#pragma once

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <memory>
#include <mutex>

namespace tarnwick {

class StoreStack;

// The statistics context: a private-queue context directly on the store coordinator, beside
// the writer and main contexts. It sees only what has been written to the file, and its saves
// go to the file without the main chain learning of them. Thread-safe. The context is
// computed once: asked before the store stack has a coordinator, it stays null for good.
class CoreDataStack final {
public:
    static CoreDataStack &sharedManager();

    CoreDataStack();
    ~CoreDataStack();
    CoreDataStack(const CoreDataStack &) = delete;
    CoreDataStack &operator=(const CoreDataStack &) = delete;

    // The stack whose coordinator the context sits on; it must outlive this object's use. A
    // different stack (null too) drops the context, after the work queued on it has run, and the
    // next ask computes it again on the new stack.
    void setStoreStack(StoreStack *stack);

    std::shared_ptr<platform::PersistentStoreCoordinator> storeCoordinator() const;
    std::shared_ptr<platform::ManagedObjectContext> managedObjectContext();
    // Queues a save of the context and returns at once; a failed save is dropped.
    void saveContext();

private:
    mutable std::mutex m_mutex;
    StoreStack *m_stack = nullptr;
    bool m_computed = false;
    std::shared_ptr<platform::ManagedObjectContext> m_context;
};

} // namespace tarnwick
