#pragma once

#include <functional>
#include <memory>

namespace tarnwick::platform {

// Whether the machine believes it is on a network. A hint, never the truth: the system's
// answer is "online" on many machines without a way out, so callers still treat a failed
// connection as the real news and use this only to pause and resume background work.
// Create, start and destroy on the main thread.
class NetworkReachability {
public:
    using Changed = std::function<void()>;

    virtual ~NetworkReachability() = default;

    virtual bool isReachable() const = 0;
    // Starts watching; `changed` runs on the main thread after the state may have changed
    // (callers compare with what they knew). Called once.
    virtual void start(Changed changed) = 0;

    // The system's network state (QNetworkInformation). Without a backend on this machine
    // the network always counts as reachable.
    static std::unique_ptr<NetworkReachability> system();
};

} // namespace tarnwick::platform
