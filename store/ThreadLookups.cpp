/*
 * Answers threading's questions from two tables the constructor fills with at most two fetches:
 * root messages by Message-ID, then threads by key, where the first result adds keys to the second
 * question. m_answered is set once both are complete. From then on an id present in a table is
 * answered there, even with nothing found, and other ids go to RecordLookup. Threads inserted here
 * and messages passed to noteNewMessage are written back, so a message must be noted before its id
 * is asked for.
 */
#include "store/ThreadLookups.h"

#include "maillib/mime/MessageHeader.h"
#include "platform/objectstore/Predicate.h"
#include "store/Message.h"
#include "store/RecordLookup.h"
#include "store/Thread.h"
#include "store/ThreadingService.h"

#include <QSet>

namespace tarnwick {

using platform::Predicate;

namespace {

// The id a header's conversation is rooted at, as threading reads it.
QString rootOf(const maillib::MessageHeader &header)
{
    if (!header.references.isEmpty())
        return header.references.first();
    if (!header.inReplyTo.isEmpty())
        return header.inReplyTo.first();
    return {};
}

QVariantList listOf(const QSet<QString> &texts)
{
    QVariantList values;
    values.reserve(texts.size());
    for (const QString &text : texts)
        values.append(text);
    return values;
}

} // namespace

ThreadLookups::ThreadLookups(Context context)
    : m_context(std::move(context))
{
}

// A header with Message-ID b and References a, x gives the root a and the keys a and b. If the
// stored message a sits in a thread keyed r, r joins the keys before the threads are fetched. An
// early return leaves m_answered false, so each later question becomes a look-up of its own.
ThreadLookups::ThreadLookups(const QList<const maillib::MessageHeader *> &headers, Context context)
    : m_context(std::move(context))
{
    if (!m_context)
        return;
    QSet<QString> roots, keys;
    for (const maillib::MessageHeader *header : headers) {
        const QString root = rootOf(*header);
        if (!root.isEmpty())
            roots.insert(root);
        if (!header->messageId.isEmpty())
            keys.insert(header->messageId);
    }
    // Threading keys a conversation by its root even when no such message is stored, so roots are
    // asked for as thread keys too.
    keys.unite(roots);
    if (keys.isEmpty())
        return;

    QHash<QString, Message *> messages;
    if (!roots.isEmpty()) {
        // In record order, as a look-up by one id: its first is the one that look-up finds.
        auto found = m_context->fetch(platform::FetchRequest(
            Message::entityName(), Predicate::in(QStringLiteral("messageId"), listOf(roots))));
        if (!found)
            return;
        // Entered before the results are read, so that a root the store lacks is a known null and
        // not an id left unasked.
        for (const QString &root : std::as_const(roots))
            messages.insert(root, nullptr);
        for (platform::ManagedObject *record : found.value()) {
            auto *message = dynamic_cast<Message *>(record);
            if (!message)
                continue;
            // The slot filled first stays: a second record with the same Message-ID finds it
            // taken.
            auto it = messages.find(message->messageId());
            if (it != messages.end() && !*it)
                *it = message;
            // A stored root's conversation may be keyed by another id.
            if (const Thread *thread = message->thread(); thread && !thread->threadId().isEmpty())
                keys.insert(thread->threadId());
        }
    }
    auto found = m_context->fetch(platform::FetchRequest(
        Thread::entityName(), Predicate::in(QStringLiteral("threadId"), listOf(keys))));
    if (!found)
        return;
    QHash<QString, QList<Thread *>> threads;
    for (const QString &key : std::as_const(keys))
        threads.insert(key, {});
    for (platform::ManagedObject *record : found.value()) {
        if (auto *thread = dynamic_cast<Thread *>(record))
            threads[thread->threadId()].append(thread);
    }
    // Both tables are handed over together, so a failed thread fetch cannot leave messages
    // answered without their threads.
    m_messagesById = std::move(messages);
    m_threadsById = std::move(threads);
    m_answered = true;
}

Message *ThreadLookups::firstMessageWithId(const QString &messageId)
{
    if (m_answered) {
        if (auto it = m_messagesById.constFind(messageId); it != m_messagesById.constEnd())
            return *it;
    }
    return RecordLookup::first<Message>(QStringLiteral("messageId"), messageId, m_context);
}

std::optional<QList<Thread *>> ThreadLookups::threadsWithId(const QString &threadId)
{
    if (m_answered) {
        if (auto it = m_threadsById.constFind(threadId); it != m_threadsById.constEnd())
            return *it;
    }
    const auto found = RecordLookup::resultsForRequest(
        Thread::entityName(), QStringLiteral("threadId"), threadId, QStringLiteral("="), m_context);
    if (!found)
        return std::nullopt;
    QList<Thread *> threads;
    for (platform::ManagedObject *record : *found) {
        if (auto *thread = dynamic_cast<Thread *>(record))
            threads.append(thread);
    }
    return threads;
}

Thread *ThreadLookups::threadWithId(const QString &threadId)
{
    if (!m_answered || !m_threadsById.contains(threadId))
        return RecordLookup::getOrCreate<Thread>(QStringLiteral("threadId"), threadId, m_context);
    // Taken by reference so that the append below reaches the table, and the next message with
    // this key gets the same thread instead of another insert.
    QList<Thread *> &threads = m_threadsById[threadId];
    if (!threads.isEmpty())
        return threads.first();
    auto *thread = dynamic_cast<Thread *>(m_context->insertObject(Thread::entityName()));
    if (!thread)
        return nullptr;
    thread->setValue(QStringLiteral("threadId"), threadId);
    // New records come after every record there is.
    threads.append(thread);
    return thread;
}

// Fills a slot the constructor left null, so that a reply handled later in the batch finds a root
// that arrived with it. An id without a slot needs nothing here, as it is looked up singly.
void ThreadLookups::noteNewMessage(Message *message)
{
    if (!m_answered || !message)
        return;
    // A newer record never goes before one already found.
    auto it = m_messagesById.find(message->messageId());
    if (it != m_messagesById.end() && !*it)
        *it = message;
}

bool ThreadLookups::wasSentByMe(const Message &message)
{
    auto it = m_sentByMe.constFind(&message);
    if (it == m_sentByMe.constEnd())
        it = m_sentByMe.insert(&message, message.wasSentByMe());
    return *it;
}

// The first message filed into a folder works out the answer and later ones reuse it. The insert
// replaces whatever was remembered for this message before.
void ThreadLookups::noteFiled(const Message &message, const Folder &folder)
{
    auto known = m_sentFromFolder.constFind(&folder);
    if (known == m_sentFromFolder.constEnd())
        known = m_sentFromFolder.insert(&folder, message.wasSentByMe());
    m_sentByMe.insert(&message, *known);
}

const QString &ThreadLookups::changeMarker()
{
    if (m_changeMarker.isEmpty())
        m_changeMarker = ThreadingService::changeMarker();
    return m_changeMarker;
}

} // namespace tarnwick
