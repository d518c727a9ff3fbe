#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace tarnwick::platform {
class NetworkReachability;
} // namespace tarnwick::platform

namespace tarnwick {

class EngineServices;

// Whether the coordinator counts itself online, following the network watcher: only a change
// of state calls `lost` or `back`. The watcher lives on the main thread; the flag may be read
// from any thread.
class ConnectionState final {
public:
    ConnectionState(EngineServices &services, std::function<void()> lost,
                    std::function<void()> back);
    ~ConnectionState();
    ConnectionState(const ConnectionState &) = delete;
    ConnectionState &operator=(const ConnectionState &) = delete;

    // Starts watching `reachability`, or the system's network state when null (from the main
    // thread: a call from elsewhere starts it there later).
    void watch(std::unique_ptr<platform::NetworkReachability> reachability);
    void stopWatching();

    bool isConnected() const { return m_connected.load(); }
    void reachabilityChanged();

private:
    void start(std::unique_ptr<platform::NetworkReachability> watcher);

    EngineServices &m_services;
    std::function<void()> m_lost;
    std::function<void()> m_back;
    std::atomic<bool> m_connected{true};
    std::unique_ptr<platform::NetworkReachability> m_reachability;
};

} // namespace tarnwick
