#pragma once

#include <QString>

namespace tarnwick {

// Where usage events go. Without a sender the coordinator's events are dropped.
class AnalyticsSender {
public:
    virtual ~AnalyticsSender() = default;
    // Called on the main thread.
    virtual void sendEvent(const QString &name) = 0;
};

} // namespace tarnwick
