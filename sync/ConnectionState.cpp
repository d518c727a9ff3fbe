/*
 * Turns the network watcher's reports into one call for each change of state. The watcher's
 * callback goes to the services object, and reachabilityChanged() compares the watcher's current
 * answer with the stored flag.
 */
#include "sync/ConnectionState.h"

#include "platform/Dispatch.h"
#include "platform/NetworkReachability.h"
#include "sync/EngineServices.h"
#include "sync/TarnwickService.h"

namespace tarnwick {

ConnectionState::ConnectionState(EngineServices &services, std::function<void()> lost,
                                 std::function<void()> back)
    : m_services(services)
    , m_lost(std::move(lost))
    , m_back(std::move(back))
{
}

ConnectionState::~ConnectionState() = default;

void ConnectionState::watch(std::unique_ptr<platform::NetworkReachability> reachability)
{
    if (reachability || platform::DispatchQueue::main().isCurrent())
        start(std::move(reachability));
    else
        m_services.onMain([this] { start(nullptr); });
}

void ConnectionState::start(std::unique_ptr<platform::NetworkReachability> watcher)
{
    m_reachability = watcher ? std::move(watcher) : platform::NetworkReachability::system();
    // Held weakly, so the watcher doesn't keep the coordinator alive and a report after its end is
    // dropped.
    const EngineServices::Life life = m_services.life();
    m_reachability->start([life] {
        if (const auto alive = life.lock())
            (*alive)->reachabilityChanged();
    });
}

void ConnectionState::stopWatching()
{
    m_reachability.reset();
}

void ConnectionState::reachabilityChanged()
{
    // Without a watcher the network counts as reachable. The flag changes before the callback
    // runs, so isConnected() already gives the new state inside it; a repeated report calls
    // nothing.
    const bool reachable = !m_reachability || m_reachability->isReachable();
    if (reachable && !m_connected) {
        m_connected = true;
        m_back();
    } else if (!reachable && m_connected) {
        m_connected = false;
        m_lost();
    }
}

} // namespace tarnwick
