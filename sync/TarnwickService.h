#pragma once

#include "platform/Error.h"
#include "platform/objectstore/ObjectID.h"
#include "sync/TarnwickServiceDelegate.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QImage;

namespace tarnwick::platform {
class AddressBook;
class AvatarFetcher;
class DispatchQueue;
class ManagedObjectContext;
class NetworkReachability;
class Predicate;
class SerialQueue;
class UndoManager;
class UserDefaults;
} // namespace tarnwick::platform

namespace tarnwick {

class Account;
class AccountService;
class AccountSyncFolder;
class AddressBookCache;
class AnalyticsSender;
class ConnectionState;
class ContactImages;
class DataStoreService;
class Deletions;
class Draft;
class DraftStore;
class EngineServices;
class Folder;
class FolderSync;
class IMAPService;
class Message;
class MessageBodies;
class MoveCoordinator;
class Poller;
class RedoMenuItem;
class RefreshCounters;
class ReviewList;
class SMTPService;
class SMTPServiceCoordinator;
class SearchService;
class SyncScheduler;
class Thread;

// The one object through which the windows reach the mail servers and the accounts. It owns
// the account, IMAP, SMTP and store services and wires them together, starts every sync and
// move (their server work one at a time on its serial queue), keeps the refresh counters the
// windows show as progress, owns the undo stack of moves and follows network reachability.
// Everything reports to one delegate, the application shell. The work is done by the parts
// it owns (services, counters, polling, sync order, folder sync, bodies, moves and their undo,
// deletes, drafts, search, contact images, reachability); its members forward to them.
//
// Created on first use and kept for the life of the process. Operations are called on the
// main thread unless a comment says otherwise; completions run on the main thread.
class TarnwickService final {
public:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;
    using ErrorCompletion = std::function<void(Status error)>;

    // The process-wide instance; the first call, from any thread, builds it exactly once.
    static TarnwickService &sharedManager();

    // A coordinator of its own, for tests and tools. A null reachability watches the system's
    // network state.
    explicit TarnwickService(std::unique_ptr<platform::NetworkReachability> reachability = {});
    ~TarnwickService();
    TarnwickService(const TarnwickService &) = delete;
    TarnwickService &operator=(const TarnwickService &) = delete;

    // ---- Construction, services and network state

    // Hands over the main context and runs the launch clean-up; from then on the account
    // settings are shared through the folder the setting "accountSyncFolder" names.
    void setManagedObjectContext(Context context);
    Context managedObjectContext() const;
    platform::SerialQueue &serialQueue();

    AccountService *accountService() const;
    void setAccountService(std::shared_ptr<AccountService> service);
    IMAPService *imapService() const;
    void setImapService(std::shared_ptr<IMAPService> service);
    SMTPService *smtpService() const;
    void setSmtpService(std::shared_ptr<SMTPService> service);
    DataStoreService *dataStoreService() const;
    void setDataStoreService(std::shared_ptr<DataStoreService> service);

    // Weak: the coordinator never keeps the shell alive, and reports to a delegate that is
    // gone are dropped. Safe to read from any thread.
    std::shared_ptr<TarnwickServiceDelegate> delegate() const;
    void setDelegate(std::weak_ptr<TarnwickServiceDelegate> delegate);

    bool isConnected() const;
    // The reachability notice: reacts only to a change of state.
    void reachabilityChanged();
    void disconnect();
    void reconnect();

    // ---- Quitting

    // Starts no more server work (syncs, bodies, moves, polling, IDLE) and ends the work
    // under way at its next command by closing the IMAP connections; what was stored stays,
    // and the store's own saves go on. Sending is left alone.
    void stopForQuit();
    // After a cancelled quit: polling, IDLE and syncing start again.
    void resumeAfterCancelledQuit();
    bool isStoppedForQuit() const;

    // ---- Polling and IDLE

    void beginPolling();
    void finalSetup();
    void fireTimer();
    void beginIdling();
    bool isPolling() const;

    // ---- Sync order

    void syncAllAccounts();
    void syncAllAccountsOverride(bool override);
    // `completion` runs once on the main thread, never inside the call: after every account
    // asked has answered, or with nothing to ask (no account), or with why it could not ask.
    void getFolders(ErrorCompletion completion);
    void syncCategory(int category, bool syncOldMessages);
    void syncCategory(int category, int batchSize, bool syncOldMessages);
    // Merges past reminder days into Past Due.
    void coalescePastDue();

    // ---- Folder sync

    // Called with the new records' ids (of the queued context; none when
    // nothing was fetched) and whether this is the second reconciliation pass.
    using AfterNewMessages =
        std::function<void(std::optional<QList<platform::ObjectID>> newMessages, bool secondPass)>;
    bool syncFolderAtPath(const QString &folderPath, int category, Account *account, int batchSize,
                          bool fetchNewMessages, bool deleteRecentOldMessages,
                          bool deleteOldMessages, bool fetchOldMessages,
                          AfterNewMessages customCompletionAfterNew = {});
    void syncFolderAtPath(const QString &folderPath, bool syncOldMessages);
    void syncFolderAtPath(const QString &folderPath, int category, bool syncOldMessages);
    void syncFolderAtPath(const QString &folderPath, Account *account, bool syncOldMessages);
    bool shouldSyncFolder(const QString &folderPath, int category, Account *account) const;
    bool folderExistsOnServer(const QString &folderPath, Account *account) const;

    // ---- Refresh counters. Reports return at once and change the counters later on the
    // main queue, in the order they were made; folder paths are in the generic form.

    void willGetNewMessagesInCategory(int category, const QString &folder, const QString &account);
    void didGetNewMessagesInCategory(int category, const QString &folder, const QString &account);
    void didCancelNewMessagesInCategory(int category, const QString &folder,
                                        const QString &account);
    void willSyncInCategory(int category, const QString &folder, const QString &account);
    void didSyncInCategory(int category, const QString &folder, const QString &account);
    void willMoveMessagesToCategory(int toCategory, const QString &toFolder, int fromCategory,
                                    const QString &fromFolder, const QString &account);
    void didMoveMessagesToCategory(int toCategory, const QString &toFolder, int fromCategory,
                                   const QString &fromFolder, const QString &account);
    std::optional<QDateTime> dateLastUpdatedCategory(int category, const QString &folder,
                                                     const QString &account) const;
    bool beginObservingCategory(int category, const QString &folder, const QString &account) const;
    // Any thread.
    int refreshingCountForKey(const QString &key) const;
    void setRefreshingCount(int count, const QString &key);
    // Main thread. Returns the new value before it is floored at 0.
    int countIncreased(int delta, int category, const QString &folder, const QString &account,
                       const std::optional<QString> &type);

    // ---- Message bodies

    void getContentsForThreads(const QList<Thread *> &threads);
    void getContentsForThreads(const QList<Thread *> &threads, const Context &context,
                               bool isServerSearch);
    void redownloadContentsOfThreads(const QList<Thread *> &threads);
    void sendEventToGoogleAnalytics(int category);
    // Not owned; null sends nowhere.
    void setAnalyticsSender(AnalyticsSender *sender);

    // ---- Moves, undo and redo

    void moveMessages(const QList<Message *> &messages, int category,
                      ErrorCompletion completion = {});
    void moveMessages(const QList<Message *> &messages, const QDate &remindOnDate,
                      ErrorCompletion completion = {});
    void moveMessages(const QList<Message *> &messages, ReviewList *list,
                      ErrorCompletion completion = {});
    void moveMessages(const QList<Message *> &messages, const QString &folderPath,
                      ErrorCompletion completion = {});
    void moveMessagesForUndo(const QList<Message *> &messages, const QString &folderPath,
                             ErrorCompletion completion = {});
    void redoLastMove();
    platform::UndoManager &undoManager();
    void setUndoManager(std::shared_ptr<platform::UndoManager> undoManager);
    bool redoAvailable() const;
    void setRedoAvailable(bool available);
    // The shell's redo-move menu item; not owned; null until the shell sets it.
    void setRedoMoveMenuItem(RedoMenuItem *item);

    // ---- Deleting lists and folders, emptying Deleted, marking as read

    void deleteList(ReviewList *list, ErrorCompletion completion = {});
    void deleteFolder(Folder *folder, const QString &movingMessagesTo,
                      ErrorCompletion completion = {});
    // `completion` runs once, on the main thread, after every account's Deleted folder has
    // answered: with the first failure, if any.
    void permanentlyDeleteAllMessagesInTrash(ErrorCompletion completion = {});
    void markMessagesAsSeen(const QList<Message *> &messages);

    // ---- Drafts: local records of the main context only, never sent to a server as drafts.

    // Writes the compose window's values into its draft (a new one when `draft` is null) and
    // saves the main context, unless nothing but the text body changed: then the draft is
    // returned untouched. `attachments` of nullopt leaves the stored paths as they are.
    Draft *saveDraft(Draft *draft, const QString &from, const QString &to, const QString &cc,
                     const QString &bcc, const QString &subject, const QString &body,
                     const QString &textBody, const std::optional<QStringList> &attachments,
                     const QString &inReplyTo, const QString &threadId, const QString &replyType,
                     const QString &signature);
    // A null and an empty text are equal.
    static bool stringsAreDifferent(const QString &string, const QString &from);
    static bool attachmentsNeedSaving(const std::optional<QStringList> &attachments,
                                      const QStringList &from);
    // The first draft of the thread that is not being sent; null for an empty id. The id is
    // matched exactly, never as a pattern.
    Draft *draftExistsForThreadId(const QString &threadId);
    // Deletes the draft and every other unsent draft of its thread, saving after each.
    void deleteDraft(Draft *draft);
    // What the sending service asks of the coordinator; holds the coordinator weakly.
    std::shared_ptr<SMTPServiceCoordinator> smtpServiceCoordinator();

    // ---- Search, contact images and the address book

    // The thread-list predicate of the search field's text, which may start with one of the
    // qualifiers "subject:", "from:", "with:", "to:", "all:" or "mid:". Pure; any thread.
    static platform::Predicate searchPredicateForRawString(const QString &rawString);
    // Searches every folder confirmed on the server of every account ("subject:" and "from:"
    // by those fields, "with:" not at all, anything else as text); hits arrive in the store.
    void searchServerForRawString(const QString &rawString);
    // Asked on the search's thread before it reads the store: false skips the read and the
    // completion gets no answer (nullopt, or no suggestions). Any thread.
    using StillWanted = std::function<bool()>;
    // Messages of the main context whose subject contains the text, newest first; nullopt
    // when the fetch failed or was skipped. At once for an empty text.
    using SubjectsCompletion = std::function<void(std::optional<QList<Message *>> messages)>;
    void searchSubjects(const QString &text, int max, SubjectsCompletion completion,
                        StillWanted wanted = {});
    // Suggestions for an address field: address -> name for contacts and address-book
    // people, group name -> group name for address-book groups. At once for an empty text.
    using ContactSuggestions = QHash<QString, QString>;
    void searchContacts(const QString &text, int max, bool includeAddressBook,
                        std::function<void(ContactSuggestions suggestions)> completion,
                        StillWanted wanted = {});

    // The picture bytes of the first address-book person with the address (any case).
    std::optional<QByteArray> getImageforEmail(const QString &email);
    // The address-book picture, else the avatar service's (https only, with a time-out).
    // Off the main thread it waits for the download; on the main thread, which must never
    // wait on the network, it answers only from the avatar cache and starts the download
    // for the next call.
    std::optional<QImage> getImageFromContactsOrGravatarForEmail(const QString &email);
    // The same without blocking anyone: `completion` runs on the main queue.
    void getImageFromContactsOrGravatarForEmail(
        const QString &email, std::function<void(std::optional<QImage> image)> completion);
    // Address -> display name of every address-book person (the first person to carry an
    // address keeps it); cached until clearAddressBookCache(). Any thread.
    QHash<QString, QString> addressesFromAddressBook();
    // Cached for the life of the coordinator. Any thread.
    QStringList groupsNamesFromAddressBook();
    // "Name <address>" of every member with an address, of every group of that name.
    QStringList addressesFromGroupWithName(const QString &name);
    void clearAddressBookCache();
    // The book the coordinator reads: the one set, else the user's.
    std::shared_ptr<platform::AddressBook> addressBook();
    // The address book (the user's vCard folder unless set), the avatar fetcher, and the
    // settings naming the avatar service and the book's folder (the shared ones unless set;
    // not owned). For tests and tools.
    void setAddressBook(std::shared_ptr<platform::AddressBook> book);
    void setAvatarFetcher(std::shared_ptr<platform::AvatarFetcher> fetcher);
    void setContactsUserDefaults(platform::UserDefaults *defaults);

private:
    // Declared first, so that the parts, which hold it by reference, go before it.
    std::unique_ptr<EngineServices> m_services;
    std::unique_ptr<DraftStore> m_drafts;
    std::unique_ptr<RefreshCounters> m_counters;
    std::unique_ptr<ConnectionState> m_connection;
    std::unique_ptr<FolderSync> m_folderSync;
    std::unique_ptr<Deletions> m_deletions;
    std::unique_ptr<SyncScheduler> m_scheduler;
    std::unique_ptr<Poller> m_poller;
    std::unique_ptr<MessageBodies> m_bodies;
    std::unique_ptr<MoveCoordinator> m_moves;
    std::shared_ptr<AddressBookCache> m_addressBook;
    std::unique_ptr<ContactImages> m_contactImages;
    std::unique_ptr<SearchService> m_search;
    std::unique_ptr<AccountSyncFolder> m_syncFolder;
};

} // namespace tarnwick
