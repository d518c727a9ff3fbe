#pragma once

#include "platform/objectstore/ManagedObjectContext.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace tarnwick {

class Message;
class Thread;
class ThreadLookups;

// Files a newly saved message into its conversation from its References and In-Reply-To
// ids, adopts the messages threaded under it before it arrived, keeps the thread's primary
// message (its newest received message, else its first own message) and stamps the
// thread's change marker. Runs on the queue of the context that holds the records; saves
// nothing.
class ThreadingService final {
public:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;

    // The message must be filed into its folder and carry its messageId. Null only when the
    // context can make no thread record.
    static Thread *threadForMessage(Message *message, const QStringList &references,
                                    const QStringList &inReplyTo, const Context &context);
    // The same, with the look-ups answered by those of the message's batch.
    static Thread *threadForMessage(Message *message, const QStringList &references,
                                    const QStringList &inReplyTo, const Context &context,
                                    ThreadLookups &lookups);
    // Moves the message out of its thread (which stays, possibly empty) into `thread`.
    static void addMessage(Message *message, Thread *thread);

    // "D: %f": now as seconds since 2001-01-01, the change marker observers follow.
    static QString changeMarker();

    ThreadingService() = delete;
};

} // namespace tarnwick
