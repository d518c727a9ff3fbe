/*
 * Presents the mail engine to the shell as one coordinator: it builds the parts that do the work
 * and passes calls on to the one responsible. The parts are wired together in the constructor and
 * share an EngineServices object, which holds the account, IMAP, SMTP and store services, the
 * managed object context and the quit flag. Network changes go from the connection state through
 * disconnect and reconnect here to the poller, which drives the folder sync and the scheduler. The
 * object context has to arrive through setManagedObjectContext before store work can succeed. On
 * destruction, work in flight is cut off before the services are shut down.
 */
#include "sync/TarnwickService.h"

#include "mail/AccountService.h"
#include "mail/IMAPService.h"
#include "mail/SMTPService.h"
#include "platform/Dispatch.h"
#include "platform/NetworkReachability.h"
#include "platform/objectstore/Predicate.h"
#include "store/DataStoreService.h"
#include "sync/AccountSyncFolder.h"
#include "sync/AddressBookCache.h"
#include "sync/ConnectionState.h"
#include "sync/ContactImages.h"
#include "sync/Deletions.h"
#include "sync/DraftStore.h"
#include "sync/EngineServices.h"
#include "sync/FolderSync.h"
#include "sync/MessageBodies.h"
#include "sync/MoveCoordinator.h"
#include "sync/MoveUndo.h"
#include "sync/Poller.h"
#include "sync/RefreshCounters.h"
#include "sync/SearchService.h"
#include "sync/SyncScheduler.h"

#include <QCoreApplication>
#include <QImage>
#include <QThread>

namespace tarnwick {

// The instance is created with new and never deleted, so its destructor does not run at exit; an
// orderly end of the process goes through stopForQuit instead. The constructor must not reach this
// function, even indirectly, because entering the initialisation of a local static again on the
// same thread is undefined behaviour.
TarnwickService &TarnwickService::sharedManager()
{
    // Built once, also under concurrent first calls, and kept for the life of the process.
    static TarnwickService *const instance = new TarnwickService();
    return *instance;
}

// Members are initialised in the order the class declares them, not in the order of this list, so
// the two must agree: m_services comes first because most parts take a reference to it, and the
// poller comes after the counters, folder sync and scheduler it refers to. The two lambdas given
// to the connection state reach m_poller, which does not exist yet at that point, so they must not
// be called before the body runs.
TarnwickService::TarnwickService(std::unique_ptr<platform::NetworkReachability> reachability)
    : m_services(std::make_unique<EngineServices>(*this))
    , m_drafts(std::make_unique<DraftStore>(*m_services))
    , m_counters(std::make_unique<RefreshCounters>(*m_services))
    , m_connection(std::make_unique<ConnectionState>(
          *m_services, [this] { disconnect(); }, [this] { reconnect(); }))
    , m_folderSync(std::make_unique<FolderSync>(*m_services, *m_counters, *m_connection))
    , m_deletions(std::make_unique<Deletions>(*m_services))
    , m_scheduler(std::make_unique<SyncScheduler>(*m_services, *m_folderSync, *m_deletions))
    , m_poller(std::make_unique<Poller>(*m_services, *m_counters, *m_folderSync, *m_scheduler))
    , m_bodies(std::make_unique<MessageBodies>(*m_services))
    , m_moves(std::make_unique<MoveCoordinator>(*m_services, *m_connection, *m_counters))
    , m_addressBook(std::make_shared<AddressBookCache>())
    , m_contactImages(std::make_unique<ContactImages>(m_addressBook))
    , m_search(std::make_unique<SearchService>(*m_services, m_addressBook))
    , m_syncFolder(std::make_unique<AccountSyncFolder>())
{
    // Set here rather than in the counters' constructor because the two parts need each other: the
    // poller is built with a reference to the counters, so the counters can learn of the poller
    // only afterwards.
    m_counters->setCountFellHandler([this] { m_poller->runPendingWakeUps(); });
    m_services->setSendingCoordinator(m_drafts->smtpServiceCoordinator());

    // The local pointers stay in use after the setters have taken their copies, for the thread
    // moves below. Three of the four services are moved; the account service is not.
    const auto accountService = std::make_shared<AccountService>();
    const auto imapService = std::make_shared<IMAPService>();
    const auto dataStoreService = std::make_shared<DataStoreService>();
    const auto smtpService = std::make_shared<SMTPService>();
    setAccountService(accountService);
    setImapService(imapService);
    setDataStoreService(dataStoreService);
    setSmtpService(smtpService);

    // The first call of sharedManager may come from any thread; the QObject services and
    // the system's network watcher belong on the main thread, where their work runs.
    if (QCoreApplication *app = QCoreApplication::instance();
        app && QThread::currentThread() != app->thread()) {
        // Qt lets an object be moved only from the thread it currently belongs to, which holds
        // here because these were created a few lines above on this same thread. Without an
        // application object there is no main thread to move to, and they stay with the creating
        // thread.
        imapService->moveToThread(app->thread());
        dataStoreService->moveToThread(app->thread());
        smtpService->moveToThread(app->thread());
    }
    // Comes last because a change of network ends in m_poller and from there in the services, so
    // each of them must be in place before the first report can arrive. Ownership of the watcher
    // passes to the connection state.
    m_connection->watch(std::move(reachability));
}

// The order matters. The life token goes first, so that callbacks such as the scheduler's
// two-second delay find nothing to lock; then the sources of new work stop; then the serial queue
// is drained; and the services shut down last, as tasks still draining may hold on to them.
TarnwickService::~TarnwickService()
{
    // Queued work holds the life token weakly: from here on it finds the coordinator gone.
    m_services->retire();
    m_poller->stop();
    m_connection->stopWatching();
    // Runs what was already submitted, then joins; each task sees the token gone.
    m_services->stopSerialQueue();
    m_services->shutDown();
}

// ---- Construction, services and network state

void TarnwickService::setManagedObjectContext(Context context)
{
    // The store that is in place at this moment is the one that gets the context, so a replacement
    // store should be set before this call. Without a store the steps inside the block are
    // skipped, but the sync folder is attached all the same.
    m_services->setManagedObjectContext(context);
    if (const auto &store = m_services->dataStoreService()) {
        store->setManagedObjectContext(context);
        // Read while the queue is still idle: the launch's account lookups then answer from
        // the cache rather than waiting behind the clean-up of an earlier run.
        if (const auto &accounts = m_services->accountService())
            accounts->imapAccounts();
        store->clearTemporarySettings();
    }
    // This is the first attachment; from then on setAccountService repeats it whenever the account
    // service is replaced.
    m_syncFolder->attach(m_services->accountService());
}

TarnwickService::Context TarnwickService::managedObjectContext() const
{
    return m_services->managedObjectContext();
}

platform::SerialQueue &TarnwickService::serialQueue()
{
    // Tasks put on this queue can still run while the destructor waits for it, after the life
    // token has been retired. Each one therefore has to lock the token before it touches the
    // coordinator.
    return m_services->serialQueue();
}

// The plain pointer gives the caller no ownership and is null when no service is set. It may
// dangle once setAccountService has replaced the service, so fetch it again rather than keep it;
// the same goes for the three getters below.
AccountService *TarnwickService::accountService() const
{
    return m_services->accountService().get();
}

IMAPService *TarnwickService::imapService() const
{
    return m_services->imapService().get();
}

SMTPService *TarnwickService::smtpService() const
{
    return m_services->smtpService().get();
}

DataStoreService *TarnwickService::dataStoreService() const
{
    return m_services->dataStoreService().get();
}

void TarnwickService::setAccountService(std::shared_ptr<AccountService> service)
{
    m_services->setAccountService(std::move(service));
    // The service is read back from m_services because the parameter was emptied by the move
    // above. Before the first attachment nothing happens here, since setManagedObjectContext will
    // attach whatever service is current by then.
    if (m_syncFolder && m_syncFolder->isAttached())
        m_syncFolder->attach(m_services->accountService());
}

void TarnwickService::setImapService(std::shared_ptr<IMAPService> service)
{
    m_services->setImapService(std::move(service));
}

void TarnwickService::setSmtpService(std::shared_ptr<SMTPService> service)
{
    m_services->setSmtpService(std::move(service));
}

void TarnwickService::setDataStoreService(std::shared_ptr<DataStoreService> service)
{
    m_services->setDataStoreService(std::move(service));
}

std::shared_ptr<TarnwickServiceDelegate> TarnwickService::delegate() const
{
    // The shared pointer keeps the delegate alive while the caller uses it. Check it for null,
    // since the setter takes only a weak pointer and the owner may have let go.
    return m_services->delegate();
}

void TarnwickService::setDelegate(std::weak_ptr<TarnwickServiceDelegate> delegate)
{
    m_services->setDelegate(std::move(delegate));
}

bool TarnwickService::isConnected() const
{
    return m_connection->isConnected();
}

void TarnwickService::reachabilityChanged()
{
    // If the connection state finds that the network went away or came back, it calls the lambdas
    // from the constructor, so this call can lead back into disconnect or reconnect below.
    m_connection->reachabilityChanged();
}

void TarnwickService::disconnect()
{
    m_poller->disconnect();
}

void TarnwickService::reconnect()
{
    m_poller->reconnect();
}

// ---- Quitting

void TarnwickService::stopForQuit()
{
    // A second call must change nothing, so the sessions are closed once for each stop.
    if (m_services->isStoppedForQuit())
        return;
    // Raised before the poller stops and the sessions close, so that a full pass requested in
    // between returns at once instead of opening new work.
    m_services->setStoppedForQuit(true);
    m_poller->stop();
    if (const auto &accounts = m_services->accountService())
        accounts->closeImapSessions(true);
}

void TarnwickService::resumeAfterCancelledQuit()
{
    // Without a preceding stop there is nothing to undo, and going on would begin polling a second
    // time.
    if (!m_services->isStoppedForQuit())
        return;
    // Has to be cleared before polling begins, because syncAllAccounts returns immediately while
    // the flag is set and the first pass would be lost.
    m_services->setStoppedForQuit(false);
    if (const auto &accounts = m_services->accountService())
        accounts->closeImapSessions(false);
    m_poller->beginPolling();
}

bool TarnwickService::isStoppedForQuit() const
{
    return m_services->isStoppedForQuit();
}

// ---- Polling and IDLE

void TarnwickService::beginPolling()
{
    m_poller->beginPolling();
}

void TarnwickService::finalSetup()
{
    m_poller->finalSetup();
}

void TarnwickService::fireTimer()
{
    m_poller->fireTimer();
}

void TarnwickService::beginIdling()
{
    m_poller->beginIdling();
}

bool TarnwickService::isPolling() const
{
    return m_poller->isPolling();
}

// ---- Sync order

void TarnwickService::syncAllAccounts()
{
    // Returns before the pass is finished, as the folder lists are fetched first and the Inbox
    // starts from their completion. That completion ignores the status, so a failed list does not
    // keep the Inbox from being tried. Once stopForQuit has run, the call does nothing.
    m_scheduler->syncAllAccounts();
}

// The argument has no effect: true and false both start the ordinary pass, which still gives way
// to a stop for quitting.
void TarnwickService::syncAllAccountsOverride(bool)
{
    m_scheduler->syncAllAccounts();
}

void TarnwickService::getFolders(ErrorCompletion completion)
{
    // The completion may be empty and is answered on the main queue. It receives an error when the
    // store's queued context, the IMAP service or the account service is missing. A single
    // account's failure is not reported: with three accounts of which one fails, the count goes 3,
    // 2, 1, 0 and the completion gets no error. With no account to ask it also completes without
    // one.
    m_scheduler->getFolders(std::move(completion));
}

void TarnwickService::syncCategory(int category, bool syncOldMessages)
{
    m_scheduler->syncCategory(category, 0, syncOldMessages);
}

void TarnwickService::syncCategory(int category, int batchSize, bool syncOldMessages)
{
    // The category decides how far the flag reaches. For the Inbox with syncOldMessages true, new
    // mail is fetched now, and two seconds later come today's reminders, Sent and Set Aside, then
    // an old-message pass limited to the accounts present at the start. Today's reminders also
    // sync Past Due, whatever the flag says. Upcoming reminders also sync each reminder folder
    // found in the store, with batch size 0 in place of the one given here.
    m_scheduler->syncCategory(category, batchSize, syncOldMessages);
}

void TarnwickService::coalescePastDue()
{
    // Waits on the main context while it reads each account's past reminder folders, then asks for
    // one folder deletion per past day. The deletions get an empty completion, so the caller does
    // not hear how they ended.
    m_scheduler->coalescePastDue();
}

// ---- Folder sync

bool TarnwickService::syncFolderAtPath(const QString &folderPath, int category, Account *account,
                                       int batchSize, bool fetchNewMessages,
                                       bool deleteRecentOldMessages, bool deleteOldMessages,
                                       bool fetchOldMessages,
                                       AfterNewMessages customCompletionAfterNew)
{
    // The four flags stand side by side, so a swapped pair still compiles. Their order is the one
    // the scheduler uses: fetch new, delete recent old, delete old, fetch old. The Inbox's first
    // step, for example, passes true, true, false, false.
    return m_folderSync->syncFolderAtPath(
        folderPath, category, account, batchSize, fetchNewMessages, deleteRecentOldMessages,
        deleteOldMessages, fetchOldMessages, std::move(customCompletionAfterNew));
}

void TarnwickService::syncFolderAtPath(const QString &folderPath, bool syncOldMessages)
{
    m_folderSync->syncFolderAtPath(folderPath, syncOldMessages);
}

// The unnamed number is ignored, so this behaves exactly like the overload without it.
void TarnwickService::syncFolderAtPath(const QString &folderPath, int, bool syncOldMessages)
{
    m_folderSync->syncFolderAtPath(folderPath, syncOldMessages);
}

void TarnwickService::syncFolderAtPath(const QString &folderPath, Account *account,
                                       bool syncOldMessages)
{
    m_folderSync->syncFolderAtPath(folderPath, account, syncOldMessages);
}

bool TarnwickService::shouldSyncFolder(const QString &folderPath, int category,
                                       Account *account) const
{
    return m_folderSync->shouldSyncFolder(folderPath, category, account);
}

bool TarnwickService::folderExistsOnServer(const QString &folderPath, Account *account) const
{
    return m_folderSync->folderExistsOnServer(folderPath, account);
}

// ---- Refresh counters

void TarnwickService::willGetNewMessagesInCategory(int category, const QString &folder,
                                                   const QString &account)
{
    m_counters->willGetNewMessagesInCategory(category, folder, account);
}

void TarnwickService::didGetNewMessagesInCategory(int category, const QString &folder,
                                                  const QString &account)
{
    m_counters->didGetNewMessagesInCategory(category, folder, account);
}

void TarnwickService::didCancelNewMessagesInCategory(int category, const QString &folder,
                                                     const QString &account)
{
    m_counters->didCancelNewMessagesInCategory(category, folder, account);
}

void TarnwickService::willSyncInCategory(int category, const QString &folder,
                                         const QString &account)
{
    m_counters->willSyncInCategory(category, folder, account);
}

void TarnwickService::didSyncInCategory(int category, const QString &folder, const QString &account)
{
    m_counters->didSyncInCategory(category, folder, account);
}

// The destination comes before the source, in didMoveMessagesToCategory as well. Both halves have
// the same types, so a reversed call compiles and counts the wrong way round.
void TarnwickService::willMoveMessagesToCategory(int toCategory, const QString &toFolder,
                                                 int fromCategory, const QString &fromFolder,
                                                 const QString &account)
{
    m_counters->willMoveMessagesToCategory(toCategory, toFolder, fromCategory, fromFolder, account);
}

void TarnwickService::didMoveMessagesToCategory(int toCategory, const QString &toFolder,
                                                int fromCategory, const QString &fromFolder,
                                                const QString &account)
{
    m_counters->didMoveMessagesToCategory(toCategory, toFolder, fromCategory, fromFolder, account);
}

std::optional<QDateTime> TarnwickService::dateLastUpdatedCategory(int category,
                                                                  const QString &folder,
                                                                  const QString &account) const
{
    return m_counters->dateLastUpdatedCategory(category, folder, account);
}

bool TarnwickService::beginObservingCategory(int category, const QString &folder,
                                             const QString &account) const
{
    return m_counters->beginObservingCategory(category, folder, account);
}

int TarnwickService::refreshingCountForKey(const QString &key) const
{
    return m_counters->refreshingCountForKey(key);
}

void TarnwickService::setRefreshingCount(int count, const QString &key)
{
    // The counters carry the handler set in the constructor, so a count lowered by hand can also
    // set off wake-ups the poller was holding back.
    m_counters->setRefreshingCount(count, key);
}

int TarnwickService::countIncreased(int delta, int category, const QString &folder,
                                    const QString &account, const std::optional<QString> &type)
{
    return m_counters->countIncreased(delta, category, folder, account, type);
}

// ---- Message bodies

void TarnwickService::getContentsForThreads(const QList<Thread *> &threads)
{
    m_bodies->getContentsForThreads(threads);
}

void TarnwickService::getContentsForThreads(const QList<Thread *> &threads, const Context &context,
                                            bool isServerSearch)
{
    m_bodies->getContentsForThreads(threads, context, isServerSearch);
}

void TarnwickService::redownloadContentsOfThreads(const QList<Thread *> &threads)
{
    m_bodies->redownloadContentsOfThreads(threads);
}

// Handled by the move coordinator, the same part that setAnalyticsSender supplies with its sender,
// and not by the message bodies.
void TarnwickService::sendEventToGoogleAnalytics(int category)
{
    m_moves->sendEventToGoogleAnalytics(category);
}

void TarnwickService::setAnalyticsSender(AnalyticsSender *sender)
{
    m_moves->setAnalyticsSender(sender);
}

// ---- Moves, undo and redo

void TarnwickService::moveMessages(const QList<Message *> &messages, int category,
                                   ErrorCompletion completion)
{
    // The type of the second argument picks the kind of move: a number is a category, a date a
    // reminder day, a list pointer a review list and a string a folder path. A literal 0 matches
    // the number exactly, so it means category 0 and not a null list.
    m_moves->moveMessages(messages, category, std::move(completion));
}

void TarnwickService::moveMessages(const QList<Message *> &messages, const QDate &remindOnDate,
                                   ErrorCompletion completion)
{
    m_moves->moveMessages(messages, remindOnDate, std::move(completion));
}

void TarnwickService::moveMessages(const QList<Message *> &messages, ReviewList *list,
                                   ErrorCompletion completion)
{
    m_moves->moveMessages(messages, list, std::move(completion));
}

void TarnwickService::moveMessages(const QList<Message *> &messages, const QString &folderPath,
                                   ErrorCompletion completion)
{
    m_moves->moveMessages(messages, folderPath, std::move(completion));
}

void TarnwickService::moveMessagesForUndo(const QList<Message *> &messages,
                                          const QString &folderPath, ErrorCompletion completion)
{
    // Undo and redo calls go to the undo object reached through the move coordinator, so the undo
    // manager, the redo flag and the menu item stay together in one place.
    m_moves->undo().moveMessagesForUndo(messages, folderPath, std::move(completion));
}

void TarnwickService::redoLastMove()
{
    m_moves->undo().redoLastMove();
}

// Returns a reference, so do not keep it across setUndoManager, after which the former manager may
// be gone.
platform::UndoManager &TarnwickService::undoManager()
{
    return m_moves->undo().undoManager();
}

void TarnwickService::setUndoManager(std::shared_ptr<platform::UndoManager> undoManager)
{
    m_moves->undo().setUndoManager(std::move(undoManager));
}

bool TarnwickService::redoAvailable() const
{
    return m_moves->undo().redoAvailable();
}

void TarnwickService::setRedoAvailable(bool available)
{
    m_moves->undo().setRedoAvailable(available);
}

void TarnwickService::setRedoMoveMenuItem(RedoMenuItem *item)
{
    m_moves->undo().setRedoMoveMenuItem(item);
}

// ---- Deleting lists and folders, emptying Deleted, marking as read

void TarnwickService::deleteList(ReviewList *list, ErrorCompletion completion)
{
    m_deletions->deleteList(list, std::move(completion));
}

void TarnwickService::deleteFolder(Folder *folder, const QString &movingMessagesTo,
                                   ErrorCompletion completion)
{
    // An empty target is not the same as no move: coalescePastDue skips accounts without a Past
    // Due path because their reminders would otherwise end up in the Complete folder.
    m_deletions->deleteFolder(folder, movingMessagesTo, std::move(completion));
}

void TarnwickService::permanentlyDeleteAllMessagesInTrash(ErrorCompletion completion)
{
    m_deletions->permanentlyDeleteAllMessagesInTrash(std::move(completion));
}

void TarnwickService::markMessagesAsSeen(const QList<Message *> &messages)
{
    m_deletions->markMessagesAsSeen(messages);
}

// ---- Drafts

Draft *TarnwickService::saveDraft(Draft *draft, const QString &from, const QString &to,
                                  const QString &cc, const QString &bcc, const QString &subject,
                                  const QString &body, const QString &textBody,
                                  const std::optional<QStringList> &attachments,
                                  const QString &inReplyTo, const QString &threadId,
                                  const QString &replyType, const QString &signature)
{
    // Seven strings in a row, then four more after the attachments, make it easy to swap two
    // unnoticed, so check the order against the draft store when changing either. The attachments
    // are passed on as an optional, which keeps a missing list distinct from an empty one.
    return m_drafts->saveDraft(draft, from, to, cc, bcc, subject, body, textBody, attachments,
                               inReplyTo, threadId, replyType, signature);
}

bool TarnwickService::stringsAreDifferent(const QString &string, const QString &from)
{
    return DraftStore::stringsAreDifferent(string, from);
}

bool TarnwickService::attachmentsNeedSaving(const std::optional<QStringList> &attachments,
                                            const QStringList &from)
{
    return DraftStore::attachmentsNeedSaving(attachments, from);
}

Draft *TarnwickService::draftExistsForThreadId(const QString &threadId)
{
    return m_drafts->draftExistsForThreadId(threadId);
}

void TarnwickService::deleteDraft(Draft *draft)
{
    m_drafts->deleteDraft(draft);
}

std::shared_ptr<SMTPServiceCoordinator> TarnwickService::smtpServiceCoordinator()
{
    // The same object the constructor gave to the services as their sending coordinator, so drafts
    // and sending work with one coordinator.
    return m_drafts->smtpServiceCoordinator();
}

// ---- Search, contact images and the address book

platform::Predicate TarnwickService::searchPredicateForRawString(const QString &rawString)
{
    // Called on the class and not on m_search because the predicate depends on the text alone and
    // uses none of the coordinator's state.
    return SearchService::searchPredicateForRawString(rawString);
}

void TarnwickService::searchServerForRawString(const QString &rawString)
{
    m_search->searchServerForRawString(rawString);
}

void TarnwickService::searchSubjects(const QString &text, int max, SubjectsCompletion completion,
                                     StillWanted wanted)
{
    // Both callables are moved on because they are used after this call returns. They run on
    // different threads, the completion on the main queue and the check on the search's own
    // thread, so state they share needs protection.
    m_search->searchSubjects(text, max, std::move(completion), std::move(wanted));
}

void TarnwickService::searchContacts(const QString &text, int max, bool includeAddressBook,
                                     std::function<void(ContactSuggestions suggestions)> completion,
                                     StillWanted wanted)
{
    // The suggestions are keyed by address, so an address known to both the contacts and the
    // address book appears once. The hash has no order, so a caller that shows a list must sort
    // it.
    m_search->searchContacts(text, max, includeAddressBook, std::move(completion),
                             std::move(wanted));
}

std::optional<QByteArray> TarnwickService::getImageforEmail(const QString &email)
{
    return m_contactImages->getImageforEmail(email);
}

std::optional<QImage> TarnwickService::getImageFromContactsOrGravatarForEmail(const QString &email)
{
    // Holds the calling thread until the answer is there; the overload below reports through a
    // completion instead.
    return m_contactImages->getImageFromContactsOrGravatarForEmail(email);
}

void TarnwickService::getImageFromContactsOrGravatarForEmail(
    const QString &email, std::function<void(std::optional<QImage> image)> completion)
{
    m_contactImages->getImageFromContactsOrGravatarForEmail(email, std::move(completion));
}

QHash<QString, QString> TarnwickService::addressesFromAddressBook()
{
    // Returned by value, so a later clearing of the cache does not change what the caller holds.
    // Qt shares the data until one side writes, which keeps the copy cheap.
    return m_addressBook->addressMap().names;
}

QStringList TarnwickService::groupsNamesFromAddressBook()
{
    return m_addressBook->groupNames();
}

QStringList TarnwickService::addressesFromGroupWithName(const QString &name)
{
    // A group suggested by searchContacts carries only its name, so this is the step that turns
    // the chosen group into addresses.
    return m_addressBook->addressesFromGroupWithName(name);
}

void TarnwickService::clearAddressBookCache()
{
    m_addressBook->clearAddressMap();
}

std::shared_ptr<platform::AddressBook> TarnwickService::addressBook()
{
    // The shared pointer keeps this book usable for the caller even if setAddressBook replaces it
    // in the meantime.
    return m_addressBook->currentBook();
}

void TarnwickService::setAddressBook(std::shared_ptr<platform::AddressBook> book)
{
    // The search and the contact images hold the same cache object, so a book set here reaches
    // both without rebuilding them.
    m_addressBook->setAddressBook(std::move(book));
}

void TarnwickService::setAvatarFetcher(std::shared_ptr<platform::AvatarFetcher> fetcher)
{
    m_contactImages->setAvatarFetcher(std::move(fetcher));
}

void TarnwickService::setContactsUserDefaults(platform::UserDefaults *defaults)
{
    // Goes to the address-book cache and not to the contact images. The plain pointer transfers no
    // ownership, so the caller must keep the defaults alive while the cache may use them.
    m_addressBook->setUserDefaults(defaults);
}

} // namespace tarnwick
