#pragma once

#include "platform/Error.h"

namespace tarnwick {

// Told when a send starts and ends (with its error, or nothing on success); main thread.
class SMTPServiceDelegate {
public:
    virtual ~SMTPServiceDelegate() = default;

    virtual void sendOperationBegan() = 0;
    virtual void sendOperationEnded(const Status &error) = 0;
};

} // namespace tarnwick
