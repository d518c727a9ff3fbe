#pragma once

namespace tarnwick {

class Draft;

// What the SMTP service asks of the sync coordinator after a send. The coordinator lives in a
// higher layer, so it hands the service an object of this kind; called on the main thread.
class SMTPServiceCoordinator {
public:
    virtual ~SMTPServiceCoordinator() = default;

    // Deletes the draft and every other unsent draft of its thread (main context).
    virtual void deleteDraft(Draft *draft) = 0;
    virtual void syncCategory(int category, int batchSize, bool syncOldMessages) = 0;
};

} // namespace tarnwick
