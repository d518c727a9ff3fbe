// The store service's record operations: thin calls into the focused record classes, plus
// the queueing and saving that some of them need.
#include "platform/Calendar.h"
#include "platform/UserDefaults.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/FilterPredicates.h"
#include "store/Folder.h"
#include "store/FolderRecords.h"
#include "store/ListRecords.h"
#include "store/Notification.h"
#include "store/RecordLookup.h"
#include "store/ReviewList.h"
#include "store/UnimportantThreads.h"

namespace tarnwick {

// Non-template overload for callers that hold only the base type. Overload resolution prefers it
// to the header's template for a plain ManagedObject pointer, and both forms end in the same
// RecordHandOver call.
platform::ManagedObject *DataStoreService::makeSafe(platform::ManagedObject *record,
                                                    const Context &moc)
{
    return RecordHandOver::makeSafe(record, moc);
}

// The optional is passed through as it comes. An empty optional is a different answer from an
// empty list, so callers must test it before reading the list.
std::optional<QList<platform::ManagedObject *>>
DataStoreService::resultsForRequestOfEntity(const QString &entityName, const QString &field,
                                            const QVariant &value,
                                            const QString &comparisonOperator, const Context &moc)
{
    return RecordLookup::resultsForRequest(entityName, field, value, comparisonOperator, moc);
}

// A record made by this call stays an unsaved change of the context; the caller has to save it,
// for example with saveChangesToMoc.
platform::ManagedObject *DataStoreService::getOrCreateManagedObjectWithEntityName(
    const QString &entityName, const QString &key, const QVariant &value,
    const QString &comparisonOperator, const Context &moc)
{
    return RecordLookup::getOrCreate(entityName, key, value, comparisonOperator, moc);
}

Folder *DataStoreService::folderForPath(const QString &path, Account *account, const Context &moc)
{
    return FolderRecords::folderForPath(path, account, moc);
}

// Fills in category 0 and "not confirmed on the server" for callers that know neither: a call with
// (path, account, true, moc) arrives at FolderRecords as (path, account, true, 0, false, moc).
Folder *DataStoreService::folderForPath(const QString &path, Account *account,
                                        bool createIfNonExistent, const Context &moc)
{
    return FolderRecords::folderForPath(path, account, createIfNonExistent, 0, false, moc);
}

Folder *DataStoreService::folderForPath(const QString &path, Account *account,
                                        bool createIfNonExistent, int category,
                                        bool confirmedExistsOnServer, const Context &moc)
{
    return FolderRecords::folderForPath(path, account, createIfNonExistent, category,
                                        confirmedExistsOnServer, moc);
}

Folder *DataStoreService::createFolderForPath(const QString &path, Account *account, int category,
                                              bool confirmedExistsOnServer, const Context &moc)
{
    return FolderRecords::createFolderForPath(path, account, category, confirmedExistsOnServer,
                                              moc);
}

Folder *DataStoreService::categorizeFolder(Folder *folder, Account *account, int defaultCategory,
                                           const Context &moc)
{
    return FolderRecords::categorizeFolder(folder, account, defaultCategory, moc);
}

// Returns before the deletion has run. A null context or account drops the request without any
// notice to the caller.
void DataStoreService::deleteFolderForPath(const QString &path, Account *account,
                                           const Context &moc)
{
    if (!moc || !account)
        return;
    // The account travels by identity: it may belong to another context than `moc`.
    const platform::ObjectID accountID = account->objectID();
    // The queued block can run after the service has been destroyed; the QPointer then reads null,
    // and the block tests it before it calls a member.
    const QPointer<QObject> guard(this);
    // The context is captured as a shared pointer, so it stays alive until the block has run. The
    // account pointer is left out on purpose; only its ID crosses over to the context's queue.
    moc->perform([this, guard, moc, path, accountID] {
        auto *inContext = dynamic_cast<Account *>(moc->objectWithID(accountID));
        // When nothing was deleted the block ends here, so no save and no file write is set off
        // for it.
        if (!FolderRecords::deleteFolderForPath(path, inContext, moc))
            return;
        moc->processPendingChanges();
        // Only the save depends on the service. If the service is gone, the deletion remains an
        // unsaved change in the context.
        if (guard)
            saveChangesToMoc(moc);
    });
}

// The folders belong to the main context, which ties both the call and any use of the result to
// the main thread. The unnamed last parameter has no effect on the answer.
QList<Folder *> DataStoreService::allReminderFoldersForAccount(const QString &accountAddress,
                                                               bool upcoming, bool) const
{
    return FolderRecords::allReminderFolders(accountAddress, upcoming, mainMoc());
}

// A null context falls back to the main one, so such a call belongs on the main thread. Before
// start-up the main context is null as well, and null is then what ListRecords receives.
std::optional<QList<ReviewList *>> DataStoreService::allListsInMoc(const Context &moc) const
{
    return ListRecords::allLists(moc ? moc : mainMoc());
}

platform::Predicate DataStoreService::predicateForVisibleLists()
{
    return ListRecords::predicateForVisibleLists();
}

ReviewList *DataStoreService::listMessageIsIn(Message *message, const Context &moc)
{
    return ListRecords::listMessageIsIn(message, moc);
}

// Const because no member of the service changes, though the call may add a list to the queued
// context. That new list is not saved here.
ReviewList *DataStoreService::createReviewListWithName(const QString &name) const
{
    return ListRecords::createReviewListWithName(name, queuedManagedObjectContext());
}

ReviewList *DataStoreService::createReviewListWithPath(const QString &listPath, const Context &moc)
{
    return ListRecords::createReviewListWithPath(listPath, moc);
}

ReviewList *DataStoreService::existingReviewListWithPath(const QString &path, const Context &moc,
                                                         const Account *account)
{
    return ListRecords::existingReviewListWithPath(path, moc, account);
}

namespace {

// Shared by deleteList, undeleteList and detectDeletedLists: sets or clears the deleted mark in a
// block on the context's queue, then saves. As in deleteFolderForPath, the record travels by its
// ID and is looked up again inside the block, so the given list may come from another context once
// it has been saved.
void markList(DataStoreService &service, ReviewList *list, bool deleted,
              const DataStoreService::Context &moc)
{
    if (!list || !moc)
        return;
    const platform::ObjectID listID = list->objectID();
    const QPointer<QObject> guard(&service);
    moc->perform([&service, guard, moc, listID, deleted] {
        auto *inContext = dynamic_cast<ReviewList *>(moc->objectWithID(listID));
        // The mark is set before the guard is read, so it is applied even when the service is
        // gone. A false answer from setListDeleted skips the save.
        if (ListRecords::setListDeleted(inContext, deleted, moc) && guard)
            service.saveChangesToMoc(moc);
    });
}

} // namespace

// The record is marked, not removed, which is what lets undeleteList bring the list back.
void DataStoreService::deleteList(ReviewList *list, const Context &moc)
{
    markList(*this, list, true, moc);
}

void DataStoreService::undeleteList(ReviewList *list, const Context &moc)
{
    markList(*this, list, false, moc);
}

// Does nothing before start-up, when there is no queued context yet.
void DataStoreService::detectDeletedLists()
{
    const Context queued = queuedManagedObjectContext();
    if (!queued)
        return;
    const QPointer<QObject> guard(this);
    // The pass runs on the queued context's queue because it reads that context's records. It only
    // decides; each change is made by markList in a further block of its own, so five lists with
    // an answer queue five blocks, not one save for the whole pass.
    queued->perform([this, guard, queued] {
        const auto lists = ListRecords::allLists(queued);
        // A failed lookup ends the pass with every list left as it was. The guard is tested here
        // because the loop hands the service itself to markList.
        if (!lists || !guard)
            return;
        for (ReviewList *list : *lists) {
            const auto hasFolders = ListRecords::listHasFolders(list, queued);
            // The outer test asks whether there was an answer, the inner value what it was.
            // Without an answer the list keeps its mark, so a failed question is not taken for "no
            // folders". An answer of false becomes deleted = true, and an answer of true becomes
            // deleted = false, which revives the list.
            if (hasFolders)
                markList(*this, list, !*hasFolders, queued);
        }
    });
}

platform::Predicate DataStoreService::convertedPredicateForThreadsWithAnyMessagesKeyPath(
    const QString &keyPath, const QString &compares, const QVariant &value)
{
    return FilterPredicates::anyUnmarkedMessage(keyPath, compares, value);
}

platform::Predicate DataStoreService::predicateToFilterCategory(int category,
                                                                const QString &filterFolder,
                                                                const QString &filterSender,
                                                                const QString &filterAccount)
{
    return FilterPredicates::filter(category, filterFolder, filterSender, filterAccount);
}

// Eight strings come in and seven go on, since the third is dropped. All have the same type, so a
// swapped argument would still compile; keep the order in step with FilterPredicates::search.
platform::Predicate
DataStoreService::predicateToSearchAll(const QString &searchAll, const QString &searchSubject,
                                       const QString &, const QString &searchFrom,
                                       const QString &searchWith, const QString &searchTo,
                                       const QString &searchBody, const QString &searchMid)
{
    return FilterPredicates::search(searchAll, searchSubject, searchFrom, searchWith, searchTo,
                                    searchBody, searchMid);
}

platform::Predicate DataStoreService::predicateForTodaysReminders()
{
    return FilterPredicates::todaysReminders();
}

platform::Predicate DataStoreService::predicateForPastDue()
{
    return FilterPredicates::pastDue();
}

// The second argument is ignored further down, so this is simply reminders(true).
platform::Predicate DataStoreService::predicateForUpcoming()
{
    return predicateForRemindersUpcoming(true, false);
}

platform::Predicate DataStoreService::predicateForRemindersUpcoming(bool upcoming, bool)
{
    return FilterPredicates::reminders(upcoming);
}

QList<Contact *> DataStoreService::allContacts() const
{
    return UnimportantThreads::allContacts(queuedManagedObjectContext());
}

bool DataStoreService::threadIsUnimportant(platform::ManagedObject *record) const
{
    const platform::UserDefaults &defaults =
        m_userDefaults ? *m_userDefaults : platform::UserDefaults::shared();
    // The switches are read afresh on each call, so a changed setting counts from the next thread
    // asked about.
    const auto switches = UnimportantThreads::Switches::fromDefaults(defaults);
    // The provider is called only when the notToMe switch is on and a provider has been set;
    // otherwise the rule works with an empty address list.
    const QStringList addresses =
        switches.notToMe && m_accountAddresses ? m_accountAddresses() : QStringList();
    return UnimportantThreads::threadIsUnimportant(record, switches, addresses);
}

// The exact opposite of threadIsUnimportant, with the same queue requirement, so a thread is never
// both or neither.
bool DataStoreService::threadIsImportant(platform::ManagedObject *record) const
{
    return !threadIsUnimportant(record);
}

QList<Notification *> DataStoreService::getNotificationsFromThreads(const QList<Thread *> &)
{
    return {};
}

// Stored without a lock, while threadIsUnimportant reads it on a context's queue. Set it before
// threads are asked about.
void DataStoreService::setAccountAddressesProvider(std::function<QStringList()> provider)
{
    m_accountAddresses = std::move(provider);
}

// Only the pointer is kept, so the object must outlive its use here. Null switches back to the
// shared settings.
void DataStoreService::setUserDefaults(platform::UserDefaults *defaults)
{
    m_userDefaults = defaults;
}

platform::UserDefaults &DataStoreService::userDefaults() const
{
    return m_userDefaults ? *m_userDefaults : platform::UserDefaults::shared();
}

} // namespace tarnwick
