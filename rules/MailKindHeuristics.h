#pragma once

#include "rules/MailKindMessage.h"

namespace tarnwick {

// Tells mail sent by machines (updates, newsletters, other junk) from mail written by people,
// from the sender and fixed word lists. A positive answer is remembered in the message's
// `specialHeader` ("UPDATE" or "NEWSLETTER"), which stays in the message's context until its
// owner saves. Stateless; called on the queue of the message's context.
class MailKindHeuristics final {
public:
    static bool isUpdate(MailKindMessage &message);
    static bool isNewsletter(MailKindMessage &message);
    static bool isAnyKindOfJunk(MailKindMessage &message);

    MailKindHeuristics() = delete;
};

} // namespace tarnwick
