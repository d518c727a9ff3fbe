/*
 * Builds store questions about UIDs from shared predicates for folder and moving state, sorted by
 * descending UID so that the first record is the highest. Reconciliation goes further: on the
 * context's queue it fixes the server's window, collects the stored UIDs and hands vanished
 * records to the deleter, then compares plain numbers on a background queue and returns to the
 * context's queue to answer. Records never leave the context's queue; the background step carries
 * just UIDs, the callback and a weak context.
 */
#include "store/UidQueries.h"

#include "platform/Dispatch.h"
#include "platform/objectstore/Predicate.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/Folder.h"
#include "store/FolderRecords.h"
#include "store/Message.h"
#include "store/RecordHandOver.h"
#include "store/StoreErrors.h"

#include <QDebug>

#include <algorithm>
#include <unordered_set>

namespace tarnwick {

using platform::FetchRequest;
using platform::Predicate;

namespace {

// Path and account address are both needed: a path alone would also match a folder of the same
// path in another account.
Predicate inFolder(const QString &localPath, const QString &accountAddress)
{
    return Predicate::compare(QStringLiteral("folder.path"), Predicate::Op::Equal, localPath) &&
           Predicate::compare(QStringLiteral("folder.account.address"), Predicate::Op::Equal,
                              accountAddress);
}

Predicate notMoving()
{
    return !Predicate::compare(QStringLiteral("moved"), Predicate::Op::Like, QStringLiteral("YES"));
}

const QList<platform::SortDescriptor> &uidDescending()
{
    // Never destroyed, as the queues' work may still run while static destructors do.
    static const auto *sort = new QList<platform::SortDescriptor>{{QStringLiteral("uid"), false}};
    return *sort;
}

} // namespace

// The block captures locals by reference, which holds because performAndWait does not return
// before it has run. A null context gives -1, as an empty folder does.
qint64 UidQueries::highestUid(const QString &folderPath, Account *account, const Context &queued)
{
    qint64 highest = -1;
    if (!queued)
        return highest;
    queued->performAndWait([&] { highest = highestStoredUid(folderPath, account, queued); });
    return highest;
}

qint64 UidQueries::highestStoredUid(const QString &folderPath, Account *account,
                                    const Context &context)
{
    if (!context)
        return -1;
    Account *local = RecordHandOver::makeSafe(account, context);
    if (!local)
        return -1;
    const QString localPath = EmailUtilities::folderPath(folderPath, *local);
    // With the descending sort, a limit of one record yields the maximum without loading the rest
    // of the folder.
    auto fetched = context->fetch(FetchRequest(Message::entityName(),
                                               inFolder(localPath, local->address()) && notMoving(),
                                               uidDescending(), 1));
    if (!fetched) {
        qWarning().noquote() << "store: highest UID question failed:"
                             << fetched.error().description;
        return -1;
    }
    if (!fetched.value().isEmpty()) {
        if (const auto *message = dynamic_cast<const Message *>(fetched.value().first()))
            return message->uid();
    }
    return -1;
}

QList<Message *> UidQueries::messagesWithUid(quint32 uid, Folder *folder, const Context &context)
{
    QList<Message *> messages;
    if (!folder || !context)
        return messages;
    const Account *account = folder->account();
    const Predicate where =
        Predicate::compare(QStringLiteral("uid"), Predicate::Op::Equal, qlonglong(uid)) &&
        inFolder(folder->path(), account ? account->address() : QString()) && notMoving();
    auto fetched = context->fetch(FetchRequest(Message::entityName(), where, uidDescending()));
    if (!fetched)
        return messages;
    for (platform::ManagedObject *record : fetched.value()) {
        if (auto *message = dynamic_cast<Message *>(record))
            messages.append(message);
    }
    return messages;
}

QHash<quint32, Message *> UidQueries::firstMessagesWithUids(const QList<quint32> &uids,
                                                            Folder *folder, const Context &context)
{
    QHash<quint32, Message *> messages;
    if (!folder || !context || uids.isEmpty())
        return messages;
    QVariantList values;
    values.reserve(uids.size());
    for (quint32 uid : uids)
        values.append(qlonglong(uid));
    const Account *account = folder->account();
    const Predicate where = Predicate::in(QStringLiteral("uid"), values) &&
                            inFolder(folder->path(), account ? account->address() : QString()) &&
                            notMoving();
    auto fetched = context->fetch(FetchRequest(Message::entityName(), where, uidDescending()));
    if (!fetched)
        return messages;
    for (platform::ManagedObject *record : fetched.value()) {
        // Keeps the first record for a UID: if two records carry 7, the second finds the first
        // under that key and puts it back. A UID without a record gets no entry.
        if (auto *message = dynamic_cast<Message *>(record); message)
            messages.insert(message->uid(), messages.value(message->uid(), message));
    }
    return messages;
}

void UidQueries::neededMessages(const QList<quint32> &serverUids, const QString &folderPath,
                                Account *account, qint64 highestStoredBeforeListing,
                                const Context &headersContext,
                                const DeleteLocalCopies &deleteLocalCopies, NeededUids completion)
{
    if (!headersContext)
        return;
    Account *local = RecordHandOver::makeSafe(account, headersContext);
    Folder *folder =
        FolderRecords::folderForPath(folderPath, local, true, 0, false, headersContext);
    if (!folder) {
        // Queued instead of called directly, so that the caller gets the error after this call has
        // returned, as it does a result.
        headersContext->perform([completion = std::move(completion)] {
            completion({},
                       StoreErrors::make(StoreErrors::FolderUnavailable,
                                         QStringLiteral("The folder could not be found or made.")));
        });
        return;
    }

    QList<quint32> sorted = serverUids;
    std::sort(sorted.begin(), sorted.end(), std::greater<quint32>());
    const quint32 windowStart = sorted.isEmpty() ? 0 : sorted.last();
    // With 45, 42 and 40 listed and 47 stored before the listing, the window runs above 40 up to
    // 47: stored 41 and 47 are gone, while 39 and 48 are left alone. An empty list with 47 stored
    // covers 1 to 47; with -1 it ends at 0 and matches nothing. The comparison is made in signed
    // 64 bits so that -1 stays below every UID.
    const qint64 windowEnd =
        std::max<qint64>(sorted.isEmpty() ? 0 : sorted.first(), highestStoredBeforeListing);

    // Records being moved count as stored here: their UIDs must not be fetched again.
    std::vector<quint32> stored;
    for (const Message *message : folder->messages()) {
        // A record with no UID yet must not contribute a number that could pass for a listed
        // message.
        if (!message->value(QStringLiteral("uid")).isNull())
            stored.push_back(message->uid());
    }

    QVariantList listed;
    listed.reserve(sorted.size());
    for (quint32 uid : sorted)
        listed.append(qlonglong(uid));
    const Account *folderAccount = folder->account();
    const Predicate gone =
        inFolder(folder->path(), folderAccount ? folderAccount->address() : QString()) &&
        !Predicate::in(QStringLiteral("uid"), listed) &&
        Predicate::compare(QStringLiteral("uid"), Predicate::Op::Greater, qlonglong(windowStart)) &&
        Predicate::compare(QStringLiteral("uid"), Predicate::Op::LessOrEqual,
                           qlonglong(windowEnd)) &&
        notMoving();
    auto fetched =
        headersContext->fetchIDs(FetchRequest(Message::entityName(), gone, uidDescending()));
    // A failed fetch deletes nothing, and the missing UIDs are still worked out. Deletion cannot
    // disturb that answer, since the records concerned have UIDs the server did not list.
    if (fetched && !fetched.value().isEmpty() && deleteLocalCopies)
        deleteLocalCopies(fetched.value());

    // Tens of thousands of UIDs: compare them away from the context's queue.
    const std::weak_ptr<platform::ManagedObjectContext> weakContext = headersContext;
    platform::DispatchQueue::global(platform::QueuePriority::Low)
        .async([sorted = std::move(sorted), stored = std::move(stored), weakContext,
                completion = std::move(completion)]() mutable {
            const std::unordered_set<quint32> have(stored.begin(), stored.end());
            QList<quint32> needed;
            // Walking the sorted list, not the set, keeps the answer highest first. With 45, 42
            // and 40 listed and 42 and 40 stored, it is 45.
            for (quint32 uid : sorted) {
                if (!have.count(uid))
                    needed.append(uid);
            }
            // The weak pointer keeps this work from prolonging the context's life; if the context
            // has gone, the result is dropped and completion is not called.
            if (const auto context = weakContext.lock()) {
                context->perform([needed = std::move(needed), completion = std::move(completion)] {
                    completion(needed, std::nullopt);
                });
            }
        });
}

} // namespace tarnwick
