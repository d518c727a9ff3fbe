/*
 * Serves as the single entry point to the mail store for saving, deleting and moving messages, for
 * UID questions and for contact statistics. It holds little itself: SaveChain keeps the contexts
 * and does the saves, while MessageSaver and LocalMoves are made at the first need. Work on
 * records is queued on the context that owns them and carries object ids across, and the deletions
 * then return to the main thread to ask for a save. Header saves note the contacts they linked in
 * a shared, locked set, which a later statistics run takes and recounts. The contexts have to be
 * set before the work that relies on the queued one.
 */
#include "store/DataStoreService.h"

#include "platform/Dispatch.h"
#include "platform/PhaseClock.h"
#include "store/Contact.h"
// Fetched mail.
#include "maillib/mime/MessageHeader.h"
#include "platform/ApplicationFiles.h"
#include "store/Account.h"
#include "store/Folder.h"
#include "store/FolderRecords.h"
#include "store/LocalMoves.h"
#include "store/Message.h"
#include "store/MessageSaver.h"
#include "store/RecordHandOver.h"
#include "store/SaveChain.h"
#include "store/ThreadingService.h"
#include "store/UidQueries.h"

#include <QDebug>
#include <QSet>
#include <QTimer>

#include <mutex>

namespace tarnwick {

using platform::DispatchQueue;
using platform::QueuePriority;

namespace {

// Runs `work` with the service on the main thread, unless the service is gone by then.
void onService(const QPointer<QObject> &guard, std::function<void(DataStoreService &)> work)
{
    // The guard is read inside the block, on the main thread. The cast is unchecked, so a guard
    // passed here must have been made from a DataStoreService.
    DispatchQueue::main().async(guard, [guard, work = std::move(work)] {
        work(*static_cast<DataStoreService *>(guard.data()));
    });
}

} // namespace

// Contacts linked by header saves into the queued context since the last statistics; shared
// with the statistics blocks queued there.
struct DataStoreService::TouchedContacts {
    // Guards `ids`, which saveMessages adds to and the statistics blocks swap out or clear on the
    // queued context's queue.
    std::mutex mutex;
    QSet<platform::ObjectID> ids;
};

DataStoreService::DataStoreService(QObject *parent)
    : QObject(parent)
    , m_saveChain(new SaveChain(this))
    , m_touchedContacts(std::make_shared<TouchedContacts>())
{
    // Joins signal to signal, so the service announces a finished file write as its own.
    connect(m_saveChain, &SaveChain::fileWriteFinished, this, &DataStoreService::fileWriteFinished);
}

DataStoreService::~DataStoreService() = default;

void DataStoreService::setManagedObjectContext(Context mainContext)
{
    // Stays null when the main context is null, so that clearing the main context clears the
    // queued one too and starts no statistics.
    Context queued;
    if (mainContext)
        queued = platform::ManagedObjectContext::createChild(
            platform::ConcurrencyType::PrivateQueue, mainContext, QStringLiteral("queued"));
    // The main context is moved away here, so the child has to be created before this line. The
    // queued one is copied, as the timer below still needs it.
    m_saveChain->setMainAndQueuedContexts(std::move(mainContext), queued);
    // The timer belongs to this object and is dropped with it. It keeps the context it was started
    // for, even if another is set before it fires.
    if (queued)
        QTimer::singleShot(m_contactStatisticsDelay, this,
                           [this, queued] { runContactStatistics(queued); });
}

void DataStoreService::setPrivateWriterContext(Context writerContext)
{
    m_saveChain->setWriterContext(std::move(writerContext));
}

void DataStoreService::setDelegate(DataStoreServiceDelegate *delegate)
{
    m_saveChain->setDelegate(delegate);
}

DataStoreService::Context DataStoreService::queuedManagedObjectContext() const
{
    return m_saveChain->queuedContext();
}

DataStoreService::Context DataStoreService::fetchNewMailContext() const
{
    // New mail, headers, contents and temporary work share the one queued context, so their blocks
    // take turns on its private queue and see one another's unsaved changes.
    return queuedManagedObjectContext();
}

DataStoreService::Context DataStoreService::fetchHeadersContext() const
{
    return queuedManagedObjectContext();
}

DataStoreService::Context DataStoreService::fetchContentsContext() const
{
    return queuedManagedObjectContext();
}

DataStoreService::Context DataStoreService::temporaryContext() const
{
    return queuedManagedObjectContext();
}

DataStoreService::Context DataStoreService::moveMessagesContext() const
{
    // Moves work on the main context, unlike the fetching above.
    return mainMoc();
}

DataStoreService::Context DataStoreService::mainMoc() const
{
    return m_saveChain->mainContext();
}

DataStoreService::Context DataStoreService::privateWriterContext() const
{
    return m_saveChain->writerContext();
}

void DataStoreService::saveChanges()
{
    saveChangesToMoc(queuedManagedObjectContext());
}

void DataStoreService::saveChangesToMoc(const Context &context)
{
    m_saveChain->saveChangesToMoc(context);
}

void DataStoreService::saveChangesToMainMoc()
{
    // The empty list means that no record is named for refreshing.
    m_saveChain->saveChangesToMainMocAndRefreshObjects({});
}

void DataStoreService::saveChangesToMainMocAndRefreshObjects(
    const QList<platform::ManagedObject *> &records)
{
    m_saveChain->saveChangesToMainMocAndRefreshObjects(records);
}

void DataStoreService::mainNeedsSave()
{
    m_saveChain->mainNeedsSave();
}

void DataStoreService::saveMainOverride(bool force, std::function<void()> completion)
{
    m_saveChain->saveMainOverride(force, std::move(completion));
}

void DataStoreService::saveMainNotWriter() {}

Status DataStoreService::saveMainAndWait(std::chrono::milliseconds bound)
{
    return m_saveChain->saveMainAndWait(bound);
}

bool DataStoreService::hasPendingWrite() const
{
    return m_saveChain->hasPendingWrite();
}

bool DataStoreService::hasSavesUnderWay() const
{
    return m_saveChain->hasSavesUnderWay();
}

quint64 DataStoreService::writeMarkCount() const
{
    return m_saveChain->writeMarkCount();
}

quint64 DataStoreService::writerSaveCount() const
{
    return m_saveChain->writerSaveCount();
}

void DataStoreService::setSaveInterval(std::chrono::milliseconds interval)
{
    m_saveChain->setSaveInterval(interval);
}

void DataStoreService::setEarlyWriteVolume(qsizetype bytes)
{
    m_saveChain->setEarlyWriteVolume(bytes);
}

bool DataStoreService::isWriteBehind() const
{
    return m_saveChain->isWriteBehind();
}

bool DataStoreService::isWriting() const
{
    return m_saveChain->isWriting();
}

bool DataStoreService::whenWriteEnds(std::function<void()> wake)
{
    return m_saveChain->whenWriteEnds(std::move(wake));
}

void DataStoreService::setContactStatisticsDelay(std::chrono::milliseconds delay)
{
    // Read when setManagedObjectContext starts its timer, so it has to be set before that call to
    // have an effect on it.
    m_contactStatisticsDelay = delay;
}

void DataStoreService::updateTouchedContactStatistics()
{
    const Context queued = queuedManagedObjectContext();
    if (!queued)
        return;
    // Captures the shared set and not the service, so the block can still run after the service is
    // gone.
    queued->perform([queued, touchedContacts = m_touchedContacts] {
        // Swapping empties the shared set under the lock and leaves the slow counting outside it.
        // Contacts noted meanwhile land in the emptied set and wait for the next call.
        QSet<platform::ObjectID> touched;
        {
            std::lock_guard lock(touchedContacts->mutex);
            touched.swap(touchedContacts->ids);
        }
        QList<Contact *> contacts;
        contacts.reserve(touched.size());
        for (const platform::ObjectID &id : std::as_const(touched)) {
            // An id whose record is gone, or is not a Contact, gives null and is left out.
            if (auto *contact = dynamic_cast<Contact *>(queued->existingObject(id)))
                contacts.append(contact);
        }
        // Returns at once for an empty list. Changed counts stay in the queued context as unsaved
        // changes; no save is asked for here.
        Contact::runStats(contacts, *queued);
    });
}

void DataStoreService::updateAllContactStatistics()
{
    const Context queued = queuedManagedObjectContext();
    if (!queued)
        return;
    // Queued ahead of the count, so the set is cleared first. A contact noted between the two
    // blocks stays in the set and is counted once more later, which costs time but loses nothing.
    queued->perform([touchedContacts = m_touchedContacts] {
        // Every contact is counted now: what was touched needs no second count.
        std::lock_guard lock(touchedContacts->mutex);
        touchedContacts->ids.clear();
    });
    runContactStatistics(queued);
}

void DataStoreService::runContactStatistics(const Context &queued)
{
    queued->perform([queued] {
        auto contacts = queued->fetch(platform::FetchRequest(Contact::entityName()));
        // On failure the stored counts stay as they were.
        if (!contacts) {
            qWarning().noquote() << "store: contact statistics could not fetch contacts:"
                                 << contacts.error().description;
            return;
        }
        QList<Contact *> all;
        all.reserve(contacts.value().size());
        for (platform::ManagedObject *record : contacts.value()) {
            if (auto *contact = dynamic_cast<Contact *>(record))
                all.append(contact);
        }
        // With more than 1000 contacts, this goes through the whole Sent mail once.
        Contact::runStats(all, *queued);
    });
}

// ---- Fetched mail: saving, threading, UID questions and local moves ----

MessageSaver &DataStoreService::messageSaver()
{
    // Both helpers are made together on the first call, and call_once keeps that to a single time
    // even when several threads arrive at once. LocalMoves is given this service to work with.
    std::call_once(m_fetchedMailOnce, [this] {
        m_messageSaver = std::make_unique<MessageSaver>(platform::applicationFilesDirectory());
        m_localMoves = std::make_unique<LocalMoves>(*this);
    });
    return *m_messageSaver;
}

LocalMoves &DataStoreService::localMoves()
{
    // Called for its side effect: it makes sure m_localMoves exists before it is dereferenced.
    messageSaver();
    return *m_localMoves;
}

SavedMessages DataStoreService::saveMessages(const QList<maillib::MessageHeader> &headers,
                                             const QString &folderPath, Account *account,
                                             const Context &moc)
{
    // Times the save until the method returns, by any path.
    const platform::PhaseClock::Scope timed(platform::PhaseClock::Phase::Save);
    SavedMessages saved = messageSaver().saveMessages(headers, folderPath, account, moc);
    // Contacts are noted just for saves into the queued context, as the statistics blocks look the
    // ids up there. A save into another context leaves the set alone.
    if (!saved.contacts.isEmpty() && moc == queuedManagedObjectContext()) {
        std::lock_guard lock(m_touchedContacts->mutex);
        m_touchedContacts->ids.unite(saved.contacts);
    }
    return saved;
}

SavedMessages DataStoreService::saveMessages(const QList<maillib::MessageHeader> &headers,
                                             Folder *folder, const Context &moc)
{
    const platform::PhaseClock::Scope timed(platform::PhaseClock::Phase::Save);
    SavedMessages saved = messageSaver().saveMessages(headers, folder, moc);
    // The same rule as in the overload above; the two must stay alike, or contacts saved by one
    // route would miss their recount.
    if (!saved.contacts.isEmpty() && moc == queuedManagedObjectContext()) {
        std::lock_guard lock(m_touchedContacts->mutex);
        m_touchedContacts->ids.unite(saved.contacts);
    }
    return saved;
}

Message *DataStoreService::saveMessageContents(const maillib::MessageParser &contents, quint32 uid,
                                               const QString &folderPath, Account *account,
                                               const Context &moc)
{
    const platform::PhaseClock::Scope timed(platform::PhaseClock::Phase::Save);
    // Notes no contacts for the statistics, unlike saveMessages.
    return messageSaver().saveMessageContents(contents, uid, folderPath, account, moc);
}

void DataStoreService::saveMessage(const maillib::MessageHeader *header,
                                   const maillib::MessageParser *contents, Message *message,
                                   Folder *folder, Account *account, bool deleteOnNextFetch,
                                   const Context &moc, const PreparedContents *prepared,
                                   AttachmentWrites *attachments)
{
    Q_UNUSED(deleteOnNextFetch);
    const platform::PhaseClock::Scope timed(platform::PhaseClock::Phase::Save);
    messageSaver().saveMessage(header, contents, message, folder, account, moc, prepared,
                               attachments);
}

void DataStoreService::writeAttachmentsAhead(const maillib::MessageParser &contents,
                                             const Message &message, AttachmentWrites &batch)
{
    // Reached through messageSaver(), so the attachment files exist even if no message has been
    // saved yet.
    messageSaver().attachmentFiles().writeAhead(contents, message, batch);
}

QString DataStoreService::saveAttachmentData(const maillib::Attachment &part, Attachment &record,
                                             const Message &message)
{
    return messageSaver().attachmentFiles().saveAttachmentData(part, record, message);
}

Thread *DataStoreService::threadForMessage(Message *message, const QStringList &references,
                                           const QStringList &inReplyTo, const Context &moc)
{
    // Threading keeps no state in this service: the context passed in, or the records themselves,
    // are what it works on.
    return ThreadingService::threadForMessage(message, references, inReplyTo, moc);
}

void DataStoreService::addMessage(Message *message, Thread *thread)
{
    ThreadingService::addMessage(message, thread);
}

qint64 DataStoreService::highestUidForFolder(const QString &folderPath, Account *account)
{
    // Asks the queued context, whereas the two lookups below ask the context the caller names.
    return UidQueries::highestUid(folderPath, account, queuedManagedObjectContext());
}

QList<Message *> DataStoreService::messageUID(quint32 uid, Folder *folder, const Context &moc)
{
    return UidQueries::messagesWithUid(uid, folder, moc);
}

QHash<quint32, Message *> DataStoreService::firstMessagesWithUids(const QList<quint32> &uids,
                                                                  Folder *folder,
                                                                  const Context &moc)
{
    return UidQueries::firstMessagesWithUids(uids, folder, moc);
}

// Reduces the server's headers to their UIDs and lets UidQueries compare them with the stored
// folder. Local copies to be dropped come back through the callback, and the completion is handed
// on to receive the outcome.
void DataStoreService::neededMessagesAfterSyncingStoreWithServersUIDOnlyMessages(
    const QList<maillib::MessageHeader> &serverMessages, const QString &folderPath,
    Account *account, qint64 highestStoredBeforeListing, NeededUids completion)
{
    const Context headers = fetchHeadersContext();
    QList<quint32> uids;
    uids.reserve(serverMessages.size());
    for (const maillib::MessageHeader &message : serverMessages)
        uids.append(message.uid);
    // Called while this call runs, on the headers context's queue.
    auto deleteLocalCopies = [this, headers](const QList<platform::ObjectID> &ids) {
        QList<Message *> messages;
        for (platform::ObjectID id : ids) {
            // Ids that do not lead to a Message are skipped.
            if (auto *message = dynamic_cast<Message *>(headers->objectWithID(id)))
                messages.append(message);
        }
        // Queues the deletion on the same context, so it runs after the block now under way and
        // not in the middle of it.
        deleteLocalCopiesOfMessages(messages, nullptr, headers);
    };
    UidQueries::neededMessages(uids, folderPath, account, highestStoredBeforeListing, headers,
                               deleteLocalCopies, std::move(completion));
}

// Collects the ids first, then deletes by id on the context's own queue, and last asks the main
// thread for a save. It returns before any of this has run. The folder has no say in what is
// deleted, so it may be null.
void DataStoreService::deleteLocalCopiesOfMessages(const QList<Message *> &messages, Folder *folder,
                                                   const Context &moc)
{
    Q_UNUSED(folder);
    if (!moc)
        return;
    QList<platform::ObjectID> ids;
    for (const Message *message : messages) {
        if (message)
            ids.append(message->objectID());
    }
    const QPointer<QObject> guard(this);
    // Held by address: a block must never be the last owner of the context it runs on.
    platform::ManagedObjectContext *context = moc.get();
    moc->perform([guard, context, ids] {
        for (platform::ObjectID id : ids) {
            // The record may have gone between the call and this block; then there is nothing to
            // delete.
            if (platform::ManagedObject *record = context->existingObject(id))
                context->deleteObject(record);
        }
        // Settles the deletions on the context's own queue before the save is asked for from
        // another thread.
        context->processPendingChanges();
        // Takes ownership just for the trip to the main thread; if the context is already going
        // away, no save is asked for. The pointer is moved into the block, so this queue keeps no
        // share of it.
        if (auto owned = context->weak_from_this().lock())
            onService(guard, [owned = std::move(owned)](DataStoreService &service) {
                service.saveChangesToMoc(owned);
            });
    });
}

void DataStoreService::permanentlyDeleteAllMessagesInFolderPath(const QString &folderPath,
                                                                Account *account,
                                                                const Context &moc)
{
    if (!moc)
        return;
    // The account record belongs to another context perhaps, so its id travels instead and the
    // block looks it up again in its own context. A null account becomes a null id and is passed
    // on as null.
    const platform::ObjectID accountId = account ? account->objectID() : platform::ObjectID();
    const QPointer<QObject> guard(this);
    platform::ManagedObjectContext *context = moc.get();
    moc->perform([guard, context, folderPath, accountId] {
        // Taken at the start here, as the folder lookup needs the shared pointer as well. Without
        // an owner nothing is deleted.
        const auto owned = context->weak_from_this().lock();
        if (!owned)
            return;
        auto *local = dynamic_cast<Account *>(
            accountId.isNull() ? nullptr : context->objectWithID(accountId));
        // An unknown folder path deletes nothing, but the save below is still asked for.
        if (Folder *folder = FolderRecords::folderForPath(folderPath, local, owned)) {
            for (Message *message : folder->messages())
                context->deleteObject(message);
        }
        context->processPendingChanges();
        onService(guard, [owned](DataStoreService &service) { service.saveChangesToMoc(owned); });
    });
}

void DataStoreService::willMoveMessages(const QList<Message *> &messages, const QString &folderPath)
{
    localMoves().willMoveMessages(messages, folderPath);
}

void DataStoreService::didMoveMessages(const QList<Message *> &messages,
                                       const QList<Message *> &copies, const QString &folderPath,
                                       const QHash<quint32, quint32> &newUids)
{
    Q_UNUSED(copies);
    Q_UNUSED(folderPath);
    // What LocalMoves needs is the original messages and the map of new UIDs; the copies and the
    // target path are not passed on.
    localMoves().didMoveMessages(messages, newUids);
}

void DataStoreService::cancelMoveMessages(const QList<Message *> &messages,
                                          const QList<Message *> &copies, const QString &folderPath,
                                          const QString &fromFolderPath)
{
    Q_UNUSED(copies);
    Q_UNUSED(folderPath);
    // Cancelling needs the path the messages came from, not the one they were headed for.
    localMoves().cancelMoveMessages(messages, fromFolderPath);
}

void DataStoreService::clearTemporarySettings()
{
    localMoves().clearTemporarySettings();
}

std::shared_ptr<void> DataStoreService::holdMarksOfMessages(const QList<Message *> &messages)
{
    // Ids are handed over instead of records, so what is held does not depend on record pointers
    // staying valid. Null messages are skipped, so there may be fewer ids than messages.
    QList<platform::ObjectID> ids;
    ids.reserve(messages.size());
    for (const Message *message : messages) {
        if (message)
            ids.append(message->objectID());
    }
    return localMoves().holdMarks(ids);
}

void DataStoreService::setCompleteMessagesHandler(
    std::function<void(const QList<Message *> &)> handler)
{
    // Goes through localMoves(), so the handler can be set before any mail has been saved or
    // moved.
    localMoves().setCompleteMessagesHandler(std::move(handler));
}

// ---- end of fetched mail ----

} // namespace tarnwick
