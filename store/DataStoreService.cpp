#include "store/DataStoreService.h"

#include "platform/Dispatch.h"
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
#include "store/StoreErrors.h"
#include "store/ThreadingService.h"
#include "store/UidQueries.h"

#include <QDebug>
#include <QTimer>

#include <future>
#include <mutex>

namespace tarnwick {

using platform::DispatchQueue;
using platform::QueuePriority;

namespace {

void logFailedSave(const char *which, const Error &error)
{
    qWarning().noquote() << "store:" << which << "save failed:" << error.domain << error.code
                         << error.description;
}

// Runs `work` with the service on the main thread, unless the service is gone by then.
void onService(const QPointer<QObject> &guard, std::function<void(DataStoreService &)> work)
{
    DispatchQueue::main().async(guard, [guard, work = std::move(work)] {
        work(*static_cast<DataStoreService *>(guard.data()));
    });
}

} // namespace

// What the queued blocks of the save chain share with the service; they may outlive it.
// Pending writes are counted rather than flagged: a write covers the marks made before it
// started, so a mark made while it runs stays pending. A failed write covers nothing and
// marks once more, since what it was given to write may never have been marked (a forced
// write of changes made straight in the main context).
struct DataStoreService::Shared {
    mutable std::mutex mutex;
    Context queued;
    Context main;
    Context writer;
    quint64 marks = 0;
    quint64 writtenMarks = 0;
    quint64 writerSaves = 0;
    // Contacts linked by header saves into the queued context since the last statistics.
    QSet<platform::ObjectID> touchedContacts;

    void finishWrite(quint64 coveredMarks, bool succeeded)
    {
        std::lock_guard lock(mutex);
        ++writerSaves;
        if (succeeded && coveredMarks > writtenMarks)
            writtenMarks = coveredMarks;
    }
};

DataStoreService::DataStoreService(QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
}

DataStoreService::~DataStoreService() = default;

void DataStoreService::setManagedObjectContext(Context mainContext)
{
    Context queued;
    if (mainContext)
        queued = platform::ManagedObjectContext::createChild(
            platform::ConcurrencyType::PrivateQueue, mainContext, QStringLiteral("queued"));
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->main = std::move(mainContext);
        m_shared->queued = queued;
    }
    if (queued)
        QTimer::singleShot(m_contactStatisticsDelay, this,
                           [this, queued] { runContactStatistics(queued); });
}

void DataStoreService::setPrivateWriterContext(Context writerContext)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->writer = std::move(writerContext);
}

void DataStoreService::setDelegate(DataStoreServiceDelegate *delegate)
{
    m_delegate = delegate;
    QObject *object = dynamic_cast<QObject *>(delegate);
    m_delegateObject = object;
    m_delegateIsObject = object != nullptr;
}

DataStoreService::Context DataStoreService::queuedManagedObjectContext() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->queued;
}

DataStoreService::Context DataStoreService::fetchNewMailContext() const
{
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
    return mainMoc();
}

DataStoreService::Context DataStoreService::mainMoc() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->main;
}

DataStoreService::Context DataStoreService::privateWriterContext() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->writer;
}

void DataStoreService::saveChanges()
{
    saveChangesToMoc(queuedManagedObjectContext());
}

void DataStoreService::saveChangesToMoc(const Context &context)
{
    if (!context)
        return;
    const Context main = mainMoc();
    if (context == main) {
        saveChangesToMainMocAndRefreshObjects({});
        return;
    }
    const QPointer<QObject> guard(this);
    DispatchQueue::global(QueuePriority::Background).async([context, main, guard] {
        context->perform([context, main, guard] {
            if (Status failed = context->save()) {
                logFailedSave("child", *failed);
                return;
            }
            if (!main)
                return;
            main->perform([main, guard] {
                if (Status failed = main->save()) {
                    logFailedSave("main", *failed);
                    return;
                }
                onService(guard, [](DataStoreService &service) { service.mainNeedsSave(); });
            });
        });
    });
}

void DataStoreService::saveChangesToMainMoc()
{
    saveChangesToMainMocAndRefreshObjects({});
}

void DataStoreService::saveChangesToMainMocAndRefreshObjects(
    const QList<platform::ManagedObject *> &records)
{
    const Context main = mainMoc();
    if (!main)
        return;
    const Context queued = queuedManagedObjectContext();
    QList<platform::ObjectID> ids;
    ids.reserve(records.size());
    for (const platform::ManagedObject *record : records) {
        if (record)
            ids.append(record->objectID());
    }
    const QPointer<QObject> guard(this);
    main->perform([main, queued, ids, guard] {
        if (Status failed = main->save()) {
            logFailedSave("main", *failed);
            return;
        }
        if (queued) {
            queued->perform([queued, ids] {
                if (Status failed = queued->save())
                    logFailedSave("queued", *failed);
                for (platform::ObjectID id : ids) {
                    if (platform::ManagedObject *record = queued->existingObject(id))
                        queued->refresh(record, true);
                }
            });
        }
        onService(guard, [](DataStoreService &service) { service.mainNeedsSave(); });
    });
}

void DataStoreService::mainNeedsSave()
{
    if (!DispatchQueue::main().isCurrent()) {
        onService(QPointer<QObject>(this),
                  [](DataStoreService &service) { service.mainNeedsSave(); });
        return;
    }
    {
        std::lock_guard lock(m_shared->mutex);
        ++m_shared->marks;
    }
    if (!m_saveMainTimer) {
        m_saveMainTimer = new QTimer(this);
        m_saveMainTimer->setInterval(m_saveInterval);
        connect(m_saveMainTimer, &QTimer::timeout, this, &DataStoreService::saveMainIfNeeded);
        m_saveMainTimer->start();
    }
}

void DataStoreService::saveMainIfNeeded()
{
    saveMainOverride(false);
}

void DataStoreService::saveMainOverride(bool force, std::function<void()> completion)
{
    if (!force) {
        // The delegate is user-interface state: ask it on the main thread only.
        if (!DispatchQueue::main().isCurrent()) {
            onService(QPointer<QObject>(this), [completion](DataStoreService &service) {
                service.saveMainOverride(false, completion);
            });
            return;
        }
        if (!hasPendingWrite())
            return;
        const bool delegateGone = m_delegateIsObject && !m_delegateObject;
        if (m_delegate && !delegateGone && !m_delegate->isGoodTimeToSave())
            return;
    }
    write(std::move(completion));
}

void DataStoreService::write(std::function<void()> completion)
{
    Context main;
    Context writer;
    quint64 coveredMarks = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        main = m_shared->main;
        writer = m_shared->writer;
        coveredMarks = m_shared->marks;
    }
    if (!main || !writer) {
        qWarning() << "store: no contexts to write the store file with";
        if (completion)
            DispatchQueue::global().async(std::move(completion));
        return;
    }
    const QPointer<QObject> guard(this);
    const std::shared_ptr<Shared> shared = m_shared;
    DispatchQueue::global(QueuePriority::Background).async([=] {
        main->perform([=] {
            const Status mainFailed = main->save();
            if (mainFailed)
                logFailedSave("main", *mainFailed);
            writer->perform([=] {
                const Status writerFailed = writer->save();
                if (writerFailed)
                    logFailedSave("writer", *writerFailed);
                // The main save must have gone through too: otherwise its changes are not in
                // the file, whatever the writer save did.
                const bool succeeded = !mainFailed && !writerFailed;
                shared->finishWrite(coveredMarks, succeeded);
                onService(guard, [succeeded](DataStoreService &service) {
                    if (!succeeded)
                        service.mainNeedsSave();
                    Q_EMIT service.fileWriteFinished(succeeded);
                });
                if (completion)
                    DispatchQueue::global().async(completion);
            });
        });
    });
}

void DataStoreService::saveMainNotWriter() {}

Status DataStoreService::saveMainAndWait(std::chrono::milliseconds bound)
{
    Context main;
    Context writer;
    quint64 coveredMarks = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        main = m_shared->main;
        writer = m_shared->writer;
        coveredMarks = m_shared->marks;
    }
    if (!main || !writer)
        return StoreErrors::make(StoreErrors::NotOpen, QStringLiteral("The store is not open."));
    if (Status failed = main->save()) {
        logFailedSave("main", *failed);
        mainNeedsSave();
        return failed;
    }
    auto written = std::make_shared<std::promise<Status>>();
    std::future<Status> outcome = written->get_future();
    const std::shared_ptr<Shared> shared = m_shared;
    const QPointer<QObject> guard(this);
    writer->perform([writer, shared, coveredMarks, written, guard] {
        const Status failed = writer->save();
        if (failed) {
            logFailedSave("writer", *failed);
            // For a waiter that gave up; one that is still waiting marks at once itself.
            onService(guard, [](DataStoreService &service) { service.mainNeedsSave(); });
        }
        shared->finishWrite(coveredMarks, !failed);
        written->set_value(failed);
    });
    if (outcome.wait_for(bound) != std::future_status::ready) {
        qWarning() << "store: the store file was not written within" << bound.count() << "ms";
        return StoreErrors::make(StoreErrors::WriteTimedOut,
                                 QStringLiteral("The store file was not written in time."));
    }
    const Status failed = outcome.get();
    if (failed)
        mainNeedsSave();
    Q_EMIT fileWriteFinished(!failed);
    return failed;
}

bool DataStoreService::hasPendingWrite() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->marks > m_shared->writtenMarks;
}

quint64 DataStoreService::writeMarkCount() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->marks;
}

quint64 DataStoreService::writerSaveCount() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->writerSaves;
}

void DataStoreService::setSaveInterval(std::chrono::milliseconds interval)
{
    m_saveInterval = interval;
    if (m_saveMainTimer)
        m_saveMainTimer->setInterval(interval);
}

void DataStoreService::setContactStatisticsDelay(std::chrono::milliseconds delay)
{
    m_contactStatisticsDelay = delay;
}

void DataStoreService::updateTouchedContactStatistics()
{
    const Context queued = queuedManagedObjectContext();
    if (!queued)
        return;
    queued->perform([queued, shared = m_shared] {
        QSet<platform::ObjectID> touched;
        {
            std::lock_guard lock(shared->mutex);
            touched.swap(shared->touchedContacts);
        }
        QList<Contact *> contacts;
        contacts.reserve(touched.size());
        for (const platform::ObjectID &id : std::as_const(touched)) {
            if (auto *contact = dynamic_cast<Contact *>(queued->existingObject(id)))
                contacts.append(contact);
        }
        Contact::runStats(contacts, *queued);
    });
}

void DataStoreService::updateAllContactStatistics()
{
    const Context queued = queuedManagedObjectContext();
    if (!queued)
        return;
    queued->perform([shared = m_shared] {
        // Every contact is counted now: what was touched needs no second count.
        std::lock_guard lock(shared->mutex);
        shared->touchedContacts.clear();
    });
    runContactStatistics(queued);
}

void DataStoreService::runContactStatistics(const Context &queued)
{
    queued->perform([queued] {
        auto contacts = queued->fetch(platform::FetchRequest(Contact::entityName()));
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
        Contact::runStats(all, *queued);
    });
}

// ---- Fetched mail: saving, threading, UID questions and local moves ----

MessageSaver &DataStoreService::messageSaver()
{
    std::call_once(m_fetchedMailOnce, [this] {
        m_messageSaver = std::make_unique<MessageSaver>(platform::applicationFilesDirectory());
        m_localMoves = std::make_unique<LocalMoves>(*this);
    });
    return *m_messageSaver;
}

LocalMoves &DataStoreService::localMoves()
{
    messageSaver();
    return *m_localMoves;
}

SavedMessages DataStoreService::saveMessages(const QList<maillib::MessageHeader> &headers,
                                             const QString &folderPath, Account *account,
                                             const Context &moc)
{
    SavedMessages saved = messageSaver().saveMessages(headers, folderPath, account, moc);
    if (!saved.contacts.isEmpty() && moc == queuedManagedObjectContext()) {
        std::lock_guard lock(m_shared->mutex);
        m_shared->touchedContacts.unite(saved.contacts);
    }
    return saved;
}

Message *DataStoreService::saveMessageContents(const maillib::MessageParser &contents, quint32 uid,
                                               const QString &folderPath, Account *account,
                                               const Context &moc)
{
    return messageSaver().saveMessageContents(contents, uid, folderPath, account, moc);
}

void DataStoreService::saveMessage(const maillib::MessageHeader *header,
                                   const maillib::MessageParser *contents, Message *message,
                                   Folder *folder, Account *account, bool deleteOnNextFetch,
                                   const Context &moc)
{
    Q_UNUSED(deleteOnNextFetch);
    messageSaver().saveMessage(header, contents, message, folder, account, moc);
}

QString DataStoreService::saveAttachmentData(const maillib::Attachment &part, Attachment &record,
                                             const Message &message)
{
    return messageSaver().attachmentFiles().saveAttachmentData(part, record, message);
}

Thread *DataStoreService::threadForMessage(Message *message, const QStringList &references,
                                           const QStringList &inReplyTo, const Context &moc)
{
    return ThreadingService::threadForMessage(message, references, inReplyTo, moc);
}

void DataStoreService::addMessage(Message *message, Thread *thread)
{
    ThreadingService::addMessage(message, thread);
}

qint64 DataStoreService::highestUidForFolder(const QString &folderPath, Account *account)
{
    return UidQueries::highestUid(folderPath, account, queuedManagedObjectContext());
}

QList<Message *> DataStoreService::messageUID(quint32 uid, Folder *folder, const Context &moc)
{
    return UidQueries::messagesWithUid(uid, folder, moc);
}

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
            if (auto *message = dynamic_cast<Message *>(headers->objectWithID(id)))
                messages.append(message);
        }
        deleteLocalCopiesOfMessages(messages, nullptr, headers);
    };
    UidQueries::neededMessages(uids, folderPath, account, highestStoredBeforeListing, headers,
                               deleteLocalCopies, std::move(completion));
}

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
            if (platform::ManagedObject *record = context->existingObject(id))
                context->deleteObject(record);
        }
        context->processPendingChanges();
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
    const platform::ObjectID accountId = account ? account->objectID() : platform::ObjectID();
    const QPointer<QObject> guard(this);
    platform::ManagedObjectContext *context = moc.get();
    moc->perform([guard, context, folderPath, accountId] {
        const auto owned = context->weak_from_this().lock();
        if (!owned)
            return;
        auto *local = dynamic_cast<Account *>(
            accountId.isNull() ? nullptr : context->objectWithID(accountId));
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
    localMoves().didMoveMessages(messages, newUids);
}

void DataStoreService::cancelMoveMessages(const QList<Message *> &messages,
                                          const QList<Message *> &copies, const QString &folderPath,
                                          const QString &fromFolderPath)
{
    Q_UNUSED(copies);
    Q_UNUSED(folderPath);
    localMoves().cancelMoveMessages(messages, fromFolderPath);
}

void DataStoreService::clearTemporarySettings()
{
    localMoves().clearTemporarySettings();
}

std::shared_ptr<void> DataStoreService::holdMarksOfMessages(const QList<Message *> &messages)
{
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
    localMoves().setCompleteMessagesHandler(std::move(handler));
}

// ---- end of fetched mail ----

} // namespace tarnwick
