#pragma once

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ObjectID.h"
#include "platform/objectstore/Predicate.h"

#include <QDateTime>
#include <QList>

#include <functional>
#include <memory>

namespace tarnwick {

class DataStoreService;
class Thread;

// The questions of the Nexil message tabs: threads that arrived, were set aside or were
// completed since a moment, past-due threads and today's reminders, as lists or counts. It
// reads the statistics context (CoreDataStack), which sees only what is in the store file.
// Queries must run on that context's queue and hand out its records; without a context, or
// when the store refuses a fetch or count, a query answers (0, empty). Messages carrying a move
// mark never make a thread match.
class TarnwickExtensionService final {
public:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;

    struct Threads {
        qint64 count = 0;
        // Empty in the count form.
        QList<Thread *> threads;
    };

    // The message key paths the tabs compare.
    enum class MessageKey { FolderCategory, SenderDate };

    // On the statistics context of CoreDataStack's shared instance.
    static TarnwickExtensionService &sharedManager();
    // `context` is asked on every query; it may answer null.
    explicit TarnwickExtensionService(std::function<Context()> context);

    Context context() const { return m_context(); }

    Threads todaysReminderThreads(bool fetch) const;
    // The newest threads (by primary message) with a message in the category, at most
    // 2 x limit; the count form counts the same bounded set.
    Threads threadsInCategory(int category, int limit, bool fetch) const;
    // Threads with a message in the category dated at or after `date` cut to its whole second.
    Threads threadsInCategorySince(int category, const QDateTime &date, bool fetch) const;

    static platform::Predicate predicateForThreadsWithAnyMessagesInCategory(int category);
    static platform::Predicate predicateForThreadsWithAnyMessagesInCategory(int category,
                                                                            const QDateTime &since);
    static platform::Predicate predicateForThreadsWithAnyMessagesKeyPath(MessageKey key,
                                                                         platform::Predicate::Op op,
                                                                         const QVariant &value);
    static platform::Predicate predicateForThreadsWithAnyMessagesKeyPath(
        MessageKey key, platform::Predicate::Op op, const QVariant &value, MessageKey secondKey,
        platform::Predicate::Op secondOp, const QVariant &secondValue);

    // Main thread: marks the thread of the main context hidden while it moves, as the thread
    // list does, and saves through the store's main chain, so that a move the server refuses
    // shows it again. Answers false when the thread is not in the main context.
    static bool hideThreadWhileMoving(platform::ObjectID threadId, DataStoreService &store);

private:
    Threads run(const platform::FetchRequest &request, bool fetch) const;

    std::function<Context()> m_context;
};

} // namespace tarnwick
