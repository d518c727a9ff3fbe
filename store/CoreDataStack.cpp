/*
 * Hands out one context of its own on the given stack's coordinator, made at the first ask and
 * reused until another stack is set. One mutex guards the stack, the context and the flag that
 * says it was computed.
 */
#include "store/CoreDataStack.h"

#include "store/StoreStack.h"

#include <utility>

namespace tarnwick {

CoreDataStack &CoreDataStack::sharedManager()
{
    static CoreDataStack instance;
    return instance;
}

CoreDataStack::CoreDataStack() = default;

CoreDataStack::~CoreDataStack() = default;

void CoreDataStack::setStoreStack(StoreStack *stack)
{
    // Carries the old context out of the locked block, so the wait below holds no lock; queued
    // work that calls back into this object would otherwise deadlock.
    std::shared_ptr<platform::ManagedObjectContext> old;
    {
        std::lock_guard lock(m_mutex);
        if (stack == m_stack)
            return;
        m_stack = stack;
        old = std::exchange(m_context, nullptr);
        m_computed = false;
    }
    // Work already queued on the old stack's context ends before that stack may go.
    if (old)
        old->performAndWait([] {});
}

std::shared_ptr<platform::PersistentStoreCoordinator> CoreDataStack::storeCoordinator() const
{
    StoreStack *stack = nullptr;
    {
        std::lock_guard lock(m_mutex);
        stack = m_stack;
    }
    return stack ? stack->persistentStoreCoordinator() : nullptr;
}

std::shared_ptr<platform::ManagedObjectContext> CoreDataStack::managedObjectContext()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_computed)
            return m_context;
    }
    auto coordinator = storeCoordinator();
    std::lock_guard lock(m_mutex);
    // Checked again because the lock was released while the coordinator was asked for: another
    // thread may have got here first, and its result stands.
    if (!m_computed) {
        m_computed = true;
        if (coordinator)
            m_context = platform::ManagedObjectContext::create(
                platform::ConcurrencyType::PrivateQueue, coordinator, QStringLiteral("statistics"));
    }
    return m_context;
}

void CoreDataStack::saveContext()
{
    auto context = managedObjectContext();
    if (!context)
        return;
    context->perform([context] { context->save(); });
}

} // namespace tarnwick
