#pragma once

#include "platform/Error.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/Predicate.h"
#include "store/DataStoreServiceDelegate.h"
#include "store/RecordHandOver.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick {

namespace maillib {
struct Attachment;
struct MessageHeader;
class MessageParser;
} // namespace maillib

class Account;
class Attachment;
class AttachmentWrites;
class Contact;
class Folder;
class LocalMoves;
class Message;
class MessageSaver;
class Notification;
class ReviewList;
class SaveChain;
class Thread;
struct SavedMessages;
struct PreparedContents;

// The store service: holds the queued, main and writer contexts and carries saves along the
// chain queued -> main -> writer -> file (SaveChain: a save of the queued or main context marks
// a pending write; one repeating timer (20 s) writes the file when a write is pending and the
// delegate says it is a good time; a forced write goes at once). Saves are queued, never
// waited for: callers do not learn their outcome. A failed save is logged; a write that
// failed, or a mark made while a write ran, leaves the write pending for the next tick.
// Lives on the main thread; the save operations may be called from any thread.
class DataStoreService final : public QObject {
    Q_OBJECT

public:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;

    explicit DataStoreService(QObject *parent = nullptr);
    ~DataStoreService() override;

    // Start-up, on the main thread: the main context (a new queued context is made under it
    // and the contact statistics are scheduled), then the writer context.
    void setManagedObjectContext(Context mainContext);
    void setPrivateWriterContext(Context writerContext);
    // Not owned. A delegate that is a QObject is forgotten when it is destroyed; any other
    // delegate must clear itself with setDelegate(nullptr) before it goes.
    void setDelegate(DataStoreServiceDelegate *delegate);

    // The context for each kind of work; null before start-up handed the contexts over.
    Context queuedManagedObjectContext() const;
    Context fetchNewMailContext() const;
    Context fetchHeadersContext() const;
    Context fetchContentsContext() const;
    Context temporaryContext() const;
    Context moveMessagesContext() const;
    Context mainMoc() const;
    Context privateWriterContext() const;

    void saveChanges();
    // Saves the context and carries the save on into the main context and a pending write.
    void saveChangesToMoc(const Context &context);
    void saveChangesToMainMoc();
    // Saves the main context, then the queued context, and refreshes the given records (of
    // the main context) in the queued context so that syncing sees them at once.
    void saveChangesToMainMocAndRefreshObjects(const QList<platform::ManagedObject *> &records);
    // Marks a pending write and starts the write timer on the first mark.
    void mainNeedsSave();
    // Writes the main context and then the file: at once with force, else only when a write
    // is pending and the delegate agrees. The completion runs on a global queue after the
    // writer save, whether or not it succeeded; a skipped timed write does not call it.
    void saveMainOverride(bool force, std::function<void()> completion = {});
    // The header fetches call it before they start; it has nothing to do.
    void saveMainNotWriter();
    // A forced write that the caller waits for, at most `bound`, with the saves of the queued
    // context asked for before it: for the quit path. Main thread only. Fails with the
    // save's error, or when the bound passes first.
    Status saveMainAndWait(std::chrono::milliseconds bound);

    bool hasPendingWrite() const;
    // Whether saves of the queued context asked for have not yet reached the main context;
    // any thread.
    bool hasSavesUnderWay() const;
    // Pending-write marks made so far.
    quint64 writeMarkCount() const;
    // Writer saves run so far (each is one commit of the file), failed ones included.
    quint64 writerSaveCount() const;

    void setSaveInterval(std::chrono::milliseconds interval);
    // Unwritten values past this volume are written before the next tick (16 MB unless set).
    void setEarlyWriteVolume(qsizetype bytes);
    // Whether the unwritten values that no running write has taken up have reached that
    // volume; any thread.
    bool isWriteBehind() const;
    // Whether a write of the file is under way; any thread.
    bool isWriting() const;
    // Runs `wake` on a global queue once the write under way has ended (and the next one
    // started); false, and `wake` dropped, when no write runs. Any thread.
    bool whenWriteEnds(std::function<void()> wake);
    void setContactStatisticsDelay(std::chrono::milliseconds delay);

    // Contact statistics (Contact::runStats) brought up to date on the queued context, not
    // waited for: of the contacts that header saves (saveMessages) linked since the last such
    // update, after each batch of a folder pass; of every contact, once at the end of the pass
    // (which also covers contacts whose mail went away or moved).
    void updateTouchedContactStatistics();
    void updateAllContactStatistics();

Q_SIGNALS:
    // On the main thread after each writer save.
    void fileWriteFinished(bool succeeded);

private:
    void runContactStatistics(const Context &queued);

    // A child object: it goes with the service.
    SaveChain *m_saveChain = nullptr;
    struct TouchedContacts;
    std::shared_ptr<TouchedContacts> m_touchedContacts;
    std::chrono::milliseconds m_contactStatisticsDelay{5000};

    // ---- Records: lookups, hand-over, folders, lists, thread-list predicates ----
    // Each runs on the queue of the context it is given unless it says otherwise; none saves
    // unless it says so. Records given from another context must have been saved.
public:
    using Predicate = platform::Predicate;

    // The record as an object of the context (RecordHandOver).
    static platform::ManagedObject *makeSafe(platform::ManagedObject *record, const Context &moc);
    template<class T>
    static T *makeSafe(T *record, const Context &moc)
    {
        return RecordHandOver::makeSafe(record, moc);
    }

    // Lookups by one attribute; the value is matched literally (RecordLookup).
    static std::optional<QList<platform::ManagedObject *>>
    resultsForRequestOfEntity(const QString &entityName, const QString &field,
                              const QVariant &value, const QString &comparisonOperator,
                              const Context &moc);
    static platform::ManagedObject *
    getOrCreateManagedObjectWithEntityName(const QString &entityName, const QString &key,
                                           const QVariant &value, const QString &comparisonOperator,
                                           const Context &moc);

    // Folder records (FolderRecords).
    static Folder *folderForPath(const QString &path, Account *account, const Context &moc);
    static Folder *folderForPath(const QString &path, Account *account, bool createIfNonExistent,
                                 const Context &moc);
    static Folder *folderForPath(const QString &path, Account *account, bool createIfNonExistent,
                                 int category, bool confirmedExistsOnServer, const Context &moc);
    static Folder *createFolderForPath(const QString &path, Account *account, int category,
                                       bool confirmedExistsOnServer, const Context &moc);
    static Folder *categorizeFolder(Folder *folder, Account *account, int defaultCategory,
                                    const Context &moc);
    // Queued on the context; saved when a folder was deleted. Any thread.
    void deleteFolderForPath(const QString &path, Account *account, const Context &moc);
    // Main thread: the account's reminder-day folders after or before today, in the main
    // context, without the past-due folder. `pastDue` is not used.
    QList<Folder *> allReminderFoldersForAccount(const QString &accountAddress, bool upcoming,
                                                 bool pastDue) const;

    // Lists (ListRecords). A null context means the main context.
    std::optional<QList<ReviewList *>> allListsInMoc(const Context &moc) const;
    static Predicate predicateForVisibleLists();
    static ReviewList *listMessageIsIn(Message *message, const Context &moc);
    // On the queued context's queue: the list for a name the user typed, found or new in the
    // queued context; null for an empty name.
    ReviewList *createReviewListWithName(const QString &name) const;
    static ReviewList *createReviewListWithPath(const QString &listPath, const Context &moc);
    static ReviewList *existingReviewListWithPath(const QString &path, const Context &moc,
                                                  const Account *account = nullptr);
    // Queued on the context, then saved. Any thread.
    void deleteList(ReviewList *list, const Context &moc);
    void undeleteList(ReviewList *list, const Context &moc);
    // Queued on the queued context: each visible list without any folder left under its root
    // is marked deleted, each with one is marked live; each change saved. Any thread.
    void detectDeletedLists();

    // Thread-list predicates (FilterPredicates); pure, any thread.
    static Predicate convertedPredicateForThreadsWithAnyMessagesKeyPath(const QString &keyPath,
                                                                        const QString &compares,
                                                                        const QVariant &value);
    static Predicate predicateToFilterCategory(int category, const QString &filterFolder,
                                               const QString &filterSender,
                                               const QString &filterAccount);
    // `searchAllContacts` is not used.
    static Predicate predicateToSearchAll(const QString &searchAll, const QString &searchSubject,
                                          const QString &searchAllContacts,
                                          const QString &searchFrom, const QString &searchWith,
                                          const QString &searchTo, const QString &searchBody,
                                          const QString &searchMid);
    static Predicate predicateForTodaysReminders();
    static Predicate predicateForPastDue();
    static Predicate predicateForUpcoming();
    // `pastDue` is not used.
    static Predicate predicateForRemindersUpcoming(bool upcoming, bool pastDue);

    // On the queued context's queue: every contact of the queued context.
    QList<Contact *> allContacts() const;
    // On the thread's context queue (UnimportantThreads), with the switches of the user
    // defaults and the addresses of the account provider.
    bool threadIsUnimportant(platform::ManagedObject *record) const;
    bool threadIsImportant(platform::ManagedObject *record) const;
    // Threads carry no service notifications: always empty.
    static QList<Notification *> getNotificationsFromThreads(const QList<Thread *> &threads);

    // The user's account addresses, for the unimportant-thread rule; set when the services
    // are wired. Called on the thread's context queue.
    void setAccountAddressesProvider(std::function<QStringList()> provider);
    // The settings read by the unimportant-thread rule and the body passes; the shared
    // settings unless set. Not owned.
    void setUserDefaults(platform::UserDefaults *defaults);
    platform::UserDefaults &userDefaults() const;

private:
    std::function<QStringList()> m_accountAddresses;
    platform::UserDefaults *m_userDefaults = nullptr;
    // ---- end of records ----

    // ---- Fetched mail: saving, threading, UID questions and local moves ----
    // Each runs on the queue of the context it is given and leaves the save to its caller,
    // unless it says otherwise.
public:
    // New records for the headers the folder does not hold yet, with contacts and threads.
    SavedMessages saveMessages(const QList<maillib::MessageHeader> &headers,
                               const QString &folderPath, Account *account, const Context &moc);
    // The same into a folder record of the context found beforehand, for a pass that saves
    // many batches into one folder.
    SavedMessages saveMessages(const QList<maillib::MessageHeader> &headers, Folder *folder,
                               const Context &moc);
    // Body, preview and attachments of the folder's stored message with that UID; null when
    // none is stored (or it is being moved).
    Message *saveMessageContents(const maillib::MessageParser &contents, quint32 uid,
                                 const QString &folderPath, Account *account, const Context &moc);
    // `prepared`, when given, holds what the contents yield, made beforehand off this queue.
    // With `attachments`, the attachment files are written when that batch runs.
    void saveMessage(const maillib::MessageHeader *header, const maillib::MessageParser *contents,
                     Message *message, Folder *folder, Account *account, bool deleteOnNextFetch,
                     const Context &moc, const PreparedContents *prepared = nullptr,
                     AttachmentWrites *attachments = nullptr);
    // Starts writing the attachment files of the parsed contents of `message` into `batch`
    // before its records are made: a later `saveMessage` with the same contents and batch
    // takes them.
    void writeAttachmentsAhead(const maillib::MessageParser &contents, const Message &message,
                               AttachmentWrites &batch);
    // The file URL text of the written part, empty when it could not be written.
    QString saveAttachmentData(const maillib::Attachment &part, Attachment &record,
                               const Message &message);

    Thread *threadForMessage(Message *message, const QStringList &references,
                             const QStringList &inReplyTo, const Context &moc);
    void addMessage(Message *message, Thread *thread);

    // Blocks until the queued context answers: the folder's highest UID not being moved, or
    // -1. Never call it on the queued context's queue.
    qint64 highestUidForFolder(const QString &folderPath, Account *account);
    // The folder's records with the UID that are not being moved, highest UID first.
    QList<Message *> messageUID(quint32 uid, Folder *folder, const Context &moc);
    // For each of the UIDs the folder holds, the first record messageUID would give, found
    // with one question.
    QHash<quint32, Message *> firstMessagesWithUids(const QList<quint32> &uids, Folder *folder,
                                                    const Context &moc);
    // On the headers context's queue: deletes local messages the server no longer lists in
    // its window and answers (later, on that queue) the UIDs to fetch, highest first.
    // `highestStoredBeforeListing` is the folder's highest stored UID read before the server
    // was asked for its list (-1: none); see UidQueries::neededMessages.
    using NeededUids = std::function<void(QList<quint32> neededUids, Status error)>;
    void neededMessagesAfterSyncingStoreWithServersUIDOnlyMessages(
        const QList<maillib::MessageHeader> &serverMessages, const QString &folderPath,
        Account *account, qint64 highestStoredBeforeListing, NeededUids completion);
    // Queued on the context, then saved with saveChangesToMoc.
    void deleteLocalCopiesOfMessages(const QList<Message *> &messages, Folder *folder,
                                     const Context &moc);
    void permanentlyDeleteAllMessagesInFolderPath(const QString &folderPath, Account *account,
                                                  const Context &moc);

    // Local moves, on the main thread; the queued context sees their result at once.
    void willMoveMessages(const QList<Message *> &messages, const QString &folderPath);
    void didMoveMessages(const QList<Message *> &messages, const QList<Message *> &copies,
                         const QString &folderPath, const QHash<quint32, quint32> &newUids);
    void cancelMoveMessages(const QList<Message *> &messages, const QList<Message *> &copies,
                            const QString &folderPath, const QString &fromFolderPath);
    // Queues the clean-up of marks left behind on the queued context; any thread. Marks of a
    // move still running keep.
    void clearTemporarySettings();
    // Marks of these records keep through clean-ups until the answer's last copy is dropped
    // (see LocalMoves::holdMarks). Any thread.
    std::shared_ptr<void> holdMarksOfMessages(const QList<Message *> &messages);
    // Who completes the messages marked to be completed at launch; called on the queued
    // context's queue with its records.
    void setCompleteMessagesHandler(std::function<void(const QList<Message *> &)> handler);

private:
    MessageSaver &messageSaver();
    LocalMoves &localMoves();

    std::once_flag m_fetchedMailOnce;
    std::unique_ptr<MessageSaver> m_messageSaver;
    std::unique_ptr<LocalMoves> m_localMoves;
    // ---- end of fetched mail ----
};

} // namespace tarnwick
