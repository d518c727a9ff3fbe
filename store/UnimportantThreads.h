#pragma once

#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QList>
#include <QStringList>

#include <memory>

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick {

class Contact;
class Thread;

// Which threads the thread list shows as compact rows without a preview, chosen by four user
// switches; and the list of all contacts for the contact statistics. Runs on the queue of the
// thread's context; the junk test may mark the first message (unsaved).
class UnimportantThreads final {
public:
    struct Switches {
        bool noPreviews = false;
        bool neverEmailed = false;
        bool notToMe = false;
        bool forJunk = false;

        // "noPreviews", "noPreviewsNeverEmailed", "noPreviewsNotToMe", "noPreviewsForJunk".
        static Switches fromDefaults(const platform::UserDefaults &defaults);
    };

    // Never for a null record or one that is not a thread. `userAddresses` are the accounts'
    // addresses, compared exactly.
    static bool threadIsUnimportant(platform::ManagedObject *record, const Switches &switches,
                                    const QStringList &userAddresses);
    // Every contact in the context, unsorted; empty when the fetch fails.
    static QList<Contact *>
    allContacts(const std::shared_ptr<platform::ManagedObjectContext> &context);

    UnimportantThreads() = delete;
};

} // namespace tarnwick
