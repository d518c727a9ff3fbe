/*
 * Answers which threads have a message in a folder category, optionally since a date, and which
 * belong to today's reminders, as records or as a bare count. The category queries build a
 * predicate over a thread's messages and hand it with a sort order to run(), which counts or
 * fetches. Reminders go from today's folder path to that folder's threads instead.
 * hideThreadWhileMoving() stands apart: it writes, through the main context of the given
 * DataStoreService, and uses no instance state.
 */
#include "store/TarnwickExtensionService.h"

#include "platform/Calendar.h"
#include "rules/EmailUtilities.h"
#include "store/CoreDataStack.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/Thread.h"

namespace tarnwick {

namespace {

using platform::Predicate;

QString keyPath(TarnwickExtensionService::MessageKey key)
{
    switch (key) {
    case TarnwickExtensionService::MessageKey::FolderCategory:
        return QStringLiteral("folder.category");
    case TarnwickExtensionService::MessageKey::SenderDate:
        return QStringLiteral("senderDate");
    }
    // Reached only by a value outside the enum. A key added to the enum needs its case above, or
    // its predicates would compare an empty path.
    return {};
}

// The mark test sits inside the same any() as the condition, so one message has to pass both. A
// thread with a category 2 message at sequenceNumber 7 and a category 5 message at 0 does not
// match category 2; two separate any() predicates would let it through.
Predicate withoutMoveMark(Predicate condition)
{
    return Predicate::any(
        QStringLiteral("messages"),
        condition && Predicate::compare(QStringLiteral("sequenceNumber"), Predicate::Op::Equal, 0));
}

} // namespace

TarnwickExtensionService &TarnwickExtensionService::sharedManager()
{
    // The lambda puts off asking CoreDataStack until a query runs, so making the instance needs no
    // open store.
    static TarnwickExtensionService instance(
        [] { return CoreDataStack::sharedManager().managedObjectContext(); });
    return instance;
}

TarnwickExtensionService::TarnwickExtensionService(std::function<Context()> context)
    : m_context(std::move(context))
{
}

Predicate TarnwickExtensionService::predicateForThreadsWithAnyMessagesKeyPath(MessageKey key,
                                                                              Predicate::Op op,
                                                                              const QVariant &value)
{
    return withoutMoveMark(Predicate::compare(keyPath(key), op, value));
}

Predicate TarnwickExtensionService::predicateForThreadsWithAnyMessagesKeyPath(
    MessageKey key, Predicate::Op op, const QVariant &value, MessageKey secondKey,
    Predicate::Op secondOp, const QVariant &secondValue)
{
    // Joined before any() is built: a thread with an old message in the category and a new one
    // elsewhere stays out.
    return withoutMoveMark(Predicate::compare(keyPath(key), op, value) &&
                           Predicate::compare(keyPath(secondKey), secondOp, secondValue));
}

Predicate TarnwickExtensionService::predicateForThreadsWithAnyMessagesInCategory(int category)
{
    return predicateForThreadsWithAnyMessagesKeyPath(MessageKey::FolderCategory,
                                                     Predicate::Op::Equal, category);
}

Predicate
TarnwickExtensionService::predicateForThreadsWithAnyMessagesInCategory(int category,
                                                                       const QDateTime &since)
{
    // Whole seconds, truncated toward zero: a message earlier within the same second counts.
    const qint64 seconds = Message::referenceDate().msecsTo(since) / 1000;
    // For a date 12.9 seconds past the reference date, 12900 ms becomes 12, so a message at 12.3
    // still matches.
    return predicateForThreadsWithAnyMessagesKeyPath(
        MessageKey::FolderCategory, Predicate::Op::Equal, category, MessageKey::SenderDate,
        Predicate::Op::GreaterOrEqual, double(seconds));
}

TarnwickExtensionService::Threads
TarnwickExtensionService::run(const platform::FetchRequest &request, bool fetch) const
{
    const Context context = m_context();
    if (!context)
        return {};
    if (!fetch) {
        // Unsorted: the list's order would join every match's primary message, for nothing.
        platform::FetchRequest counting = request;
        counting.sortDescriptors.clear();
        auto counted = context->count(counting);
        if (!counted)
            return {};
        // A store count takes no limit; the bounded list's count is bounded alike.
        const qint64 count = request.fetchLimit > 0
                                 ? std::min<qint64>(counted.value(), request.fetchLimit)
                                 : counted.value();
        // With 130 matches and a limit of 100 this answers 100, the most a fetch with that limit
        // would return.
        return {count, {}};
    }
    auto fetched = context->fetch(request);
    if (!fetched)
        return {};
    Threads answer;
    for (platform::ManagedObject *record : fetched.value()) {
        if (auto *thread = dynamic_cast<Thread *>(record))
            answer.threads.append(thread);
    }
    // Taken after the cast, so count and list agree even if a record is not a Thread.
    answer.count = answer.threads.size();
    return answer;
}

TarnwickExtensionService::Threads
TarnwickExtensionService::threadsInCategory(int category, int limit, bool fetch) const
{
    // A limit of 50 asks for up to 100 threads; a negative limit is raised to 0 before doubling.
    return run(platform::FetchRequest(
                   Thread::entityName(), predicateForThreadsWithAnyMessagesInCategory(category),
                   {{QStringLiteral("primaryMessage.senderDate"), false}}, 2 * std::max(limit, 0)),
               fetch);
}

TarnwickExtensionService::Threads
TarnwickExtensionService::threadsInCategorySince(int category, const QDateTime &date,
                                                 bool fetch) const
{
    return run(platform::FetchRequest(Thread::entityName(),
                                      predicateForThreadsWithAnyMessagesInCategory(category, date),
                                      {{QStringLiteral("primaryMessage.senderDate"), false}}),
               fetch);
}

TarnwickExtensionService::Threads TarnwickExtensionService::todaysReminderThreads(bool fetch) const
{
    const Context context = m_context();
    const std::optional<QString> path =
        EmailUtilities::folderPathForReviewOnDate(platform::Calendar::now());
    if (!context || !path)
        return {};
    auto folders = context->fetch(platform::FetchRequest(
        Folder::entityName(),
        Predicate::compare(QStringLiteral("path"), Predicate::Op::Equal, *path)));
    if (!folders)
        return {};
    Threads answer;
    for (platform::ManagedObject *record : folders.value()) {
        auto *folder = dynamic_cast<Folder *>(record);
        if (!folder)
            continue;
        for (Thread *thread : folder->threads()) {
            // Only the primary message is tested for a move mark, unlike the category queries,
            // where one unmarked message in the category is enough.
            const Message *primary = thread->primaryMessage();
            if (primary && primary->sequenceNumber() == 0)
                answer.threads.append(thread);
        }
    }
    // The count form walks the same records, because the test on the primary message is made here
    // and not in the store. The count has to be taken before the list is cleared.
    answer.count = answer.threads.size();
    if (!fetch)
        answer.threads.clear();
    return answer;
}

bool TarnwickExtensionService::hideThreadWhileMoving(platform::ObjectID threadId,
                                                     DataStoreService &store)
{
    const DataStoreService::Context main = store.mainMoc();
    if (!main)
        return false;
    auto *thread = dynamic_cast<Thread *>(main->existingObject(threadId));
    if (!thread)
        return false;
    thread->setHideFromList(platform::Calendar::now().toString(Qt::ISODateWithMs));
    QList<platform::ManagedObject *> marked{thread};
    // Each message is marked along with the thread and joins the list, so the save below refreshes
    // every record changed here.
    for (Message *message : thread->messages()) {
        message->setHideWhileMoving(true);
        marked.append(message);
    }
    // The move's context must see the marks to clear them when the server refuses the move.
    store.saveChangesToMainMocAndRefreshObjects(marked);
    return true;
}

} // namespace tarnwick
