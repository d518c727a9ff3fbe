/*
 * Hands posted notices to observers kept in two indexes, by id for removal and by name for
 * posting. Both share the same Observer objects and change together under one mutex. post() copies
 * the matching pointers under the lock and calls or queues them after releasing it, which keeps
 * each observer alive until its delivery is done. The removed flag covers observers that have left
 * the indexes but are still in such a copy.
 */
#include "NotificationCenter.h"

#include "platform/Dispatch.h"

#include <algorithm>
#include <atomic>

namespace tarnwick::platform {

struct NotificationCenter::Observer {
    quint64 id = 0;
    QString name;
    const void *sender = nullptr;
    DispatchQueue *queue = nullptr;
    NoticeHandler handler;
    // Checked immediately before every call, so a removal stops deliveries still queued.
    std::atomic<bool> removed{false};

    void deliver(const Notice &notice) const
    {
        if (!removed.load(std::memory_order_acquire))
            handler(notice);
    }
};

namespace {

// Starts at 1 because id 0 marks the token that names no registration.
std::atomic<quint64> s_nextObserverId{1};

} // namespace

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter()
{
    // Deliveries already queued hold their observer, not the centre: make them no-ops.
    std::lock_guard lock(m_mutex);
    for (auto &[id, observer] : m_observers)
        observer->removed.store(true, std::memory_order_release);
}

NotificationCenter &NotificationCenter::defaultCenter()
{
    // Never destroyed: other threads may still post while static destructors run.
    static NotificationCenter *center = new NotificationCenter;
    return *center;
}

ObserverToken NotificationCenter::addObserver(const QString &name, const void *sender,
                                              DispatchQueue *queue, NoticeHandler handler)
{
    if (!handler)
        return {};
    auto observer = std::make_shared<Observer>();
    observer->id = s_nextObserverId.fetch_add(1);
    observer->name = name;
    observer->sender = sender;
    observer->queue = queue;
    observer->handler = std::move(handler);

    std::lock_guard lock(m_mutex);
    m_observers.emplace(observer->id, observer);
    m_byName[name].push_back(observer);
    return ObserverToken(observer->id);
}

void NotificationCenter::removeObserver(ObserverToken token)
{
    std::shared_ptr<Observer> observer;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_observers.find(token.m_id);
        if (found == m_observers.end())
            return;
        // Holding the pointer here keeps the handler alive past the lock. Destroying its captures
        // under the mutex could deadlock if one of their destructors called the centre.
        observer = std::move(found->second);
        m_observers.erase(found);
        observer->removed.store(true, std::memory_order_release);

        auto named = m_byName.find(observer->name);
        if (named != m_byName.end()) {
            std::erase(named.value(), observer);
            if (named.value().empty())
                m_byName.erase(named);
        }
    }
    // The handler (and what it captured) is released here or by the last queued delivery,
    // outside the lock.
}

void NotificationCenter::post(const QString &name, const void *sender, const QVariantMap &userInfo)
{
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(m_mutex);
        auto collect = [&](const QString &key) {
            auto named = m_byName.constFind(key);
            if (named == m_byName.constEnd())
                return;
            for (const std::shared_ptr<Observer> &observer : named.value()) {
                // A post with a null sender reaches only observers registered without one.
                if (!observer->sender || observer->sender == sender)
                    matching.push_back(observer);
            }
        };
        collect(name);
        // Observers of every notice sit under the empty name. If the posted name is itself empty
        // they are already collected, and a second pass would call them twice.
        if (!name.isEmpty())
            collect(QString());
    }
    // Merges the two lists into registration order: ids 2 and 5 under the name and 3 under the
    // empty name run as 2, 3, 5.
    std::sort(matching.begin(), matching.end(),
              [](const auto &a, const auto &b) { return a->id < b->id; });

    // One immutable copy serves all the observers, since queued deliveries may run after post()
    // has returned and the caller's arguments are gone.
    auto notice = std::make_shared<const Notice>(Notice{name, sender, userInfo});
    for (const std::shared_ptr<Observer> &observer : matching) {
        if (observer->queue)
            observer->queue->async([observer, notice] { observer->deliver(*notice); });
        else
            observer->deliver(*notice);
    }
}

} // namespace tarnwick::platform
