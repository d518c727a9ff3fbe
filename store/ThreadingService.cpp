#include "store/ThreadingService.h"

#include "store/Message.h"
#include "store/Thread.h"
#include "store/ThreadLookups.h"

#include <chrono>

namespace tarnwick {

namespace {

constexpr qint64 kReferenceMsecs = 978307200000LL; // 2001-01-01T00:00:00Z

// The thread list shows a thread by its primary message and sorts by its date, so the
// primary message is the newest received one: a message of the conversation saved late (the
// pass over old mail) must not take the place of a newer one. The user's own messages stand
// for a thread only while it has nothing else.
bool shouldBecomePrimary(const Thread &thread, const Message &candidate, ThreadLookups &lookups)
{
    const Message *current = thread.primaryMessage();
    if (!current || current == &candidate || current->thread() != &thread)
        return true;
    if (lookups.wasSentByMe(candidate))
        return false;
    if (lookups.wasSentByMe(*current))
        return true;
    return candidate.senderDate() >= current->senderDate();
}

void considerAsPrimary(Thread *thread, Message *message, ThreadLookups &lookups)
{
    if (shouldBecomePrimary(*thread, *message, lookups))
        thread->setPrimaryMessage(message);
}

} // namespace

QString ThreadingService::changeMarker()
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const double seconds = double(micros - kReferenceMsecs * 1000) / 1e6;
    return QString::asprintf("D: %f", seconds);
}

void ThreadingService::addMessage(Message *message, Thread *thread)
{
    if (!message || !thread)
        return;
    Thread *previous = message->thread();
    if (previous == thread)
        return;
    // A thread must not be shown by a message it no longer holds; the launch clean-up gives
    // it its newest remaining message or removes it.
    if (previous && previous->primaryMessage() == message)
        previous->setPrimaryMessage(nullptr);
    // The store keeps the thread's side in step.
    message->setThread(thread);
}

Thread *ThreadingService::threadForMessage(Message *message, const QStringList &references,
                                           const QStringList &inReplyTo, const Context &context)
{
    ThreadLookups lookups(context);
    return threadForMessage(message, references, inReplyTo, context, lookups);
}

Thread *ThreadingService::threadForMessage(Message *message, const QStringList &references,
                                           const QStringList &inReplyTo, const Context &context,
                                           ThreadLookups &lookups)
{
    if (!message || !context)
        return nullptr;
    lookups.noteNewMessage(message);
    QString root;
    if (!references.isEmpty())
        root = references.first();
    else if (!inReplyTo.isEmpty())
        root = inReplyTo.first();

    const QString messageId = message->messageId();
    QString threadId = messageId;
    QList<Message *> adopted;
    if (!root.isEmpty()) {
        threadId = root;
        // A conversation whose root is stored stays in the thread the root is in, whatever
        // that thread is named after.
        if (const Message *rootMessage = lookups.firstMessageWithId(root)) {
            if (const Thread *rootThread = rootMessage->thread();
                rootThread && !rootThread->threadId().isEmpty())
                threadId = rootThread->threadId();
        }
        // Messages threaded under this one before it arrived: the messages of the threads
        // named after it (found through the thread key, which is indexed).
        if (!messageId.isEmpty() && messageId != threadId) {
            if (const auto named = lookups.threadsWithId(messageId)) {
                for (const Thread *namedThread : *named) {
                    for (Message *earlier : namedThread->messages()) {
                        if (earlier != message)
                            adopted.append(earlier);
                    }
                }
            }
        }
    }

    // A message with no id and no root cannot be keyed; it gets a thread of its own.
    Thread *thread =
        threadId.isEmpty() ? insertRecord<Thread>(*context) : lookups.threadWithId(threadId);
    if (!thread)
        return nullptr;
    for (Message *earlier : adopted) {
        addMessage(earlier, thread);
        considerAsPrimary(thread, earlier, lookups);
    }
    addMessage(message, thread);
    considerAsPrimary(thread, message, lookups);
    thread->setPreviewString(lookups.changeMarker());
    return thread;
}

} // namespace tarnwick
