/*
 * Deletes folders, review lists and trash in the local store and on the server, and marks messages
 * as read. Each method first checks that the services and records it needs are there, then works
 * through asynchronous calls. deleteList() builds on deleteFolder(): it calls it for two folders
 * of each account and counts the answers before it settles the list. Work that runs later and uses
 * this object first locks the coordinator's life handle, so it stops if the coordinator has gone.
 */
#include "sync/Deletions.h"

#include "mail/AccountService.h"
#include "mail/IMAPService.h"
#include "maillib/net/ImapSession.h"
#include "platform/Dispatch.h"
#include "platform/Operation.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/ReviewList.h"
#include "sync/EngineServices.h"
#include "sync/SyncErrors.h"

#include <QDebug>

namespace tarnwick {

namespace {

Error cannotLogInError(const QString &address)
{
    return SyncErrors::make(SyncErrors::CannotLogIn,
                            QStringLiteral("The account %1 cannot log in.").arg(address));
}

Error folderNotEmptyError(const QString &path)
{
    return SyncErrors::make(
        SyncErrors::FolderKeptNotEmpty,
        QStringLiteral("The folder %1 received new messages while it was being emptied "
                       "and was kept.")
            .arg(path));
}

// Completions always come later, never inside the call that asked.
void completeLater(Deletions::ErrorCompletion completion, Status error)
{
    if (completion)
        platform::DispatchQueue::main().async(
            [completion = std::move(completion), error] { completion(error); });
}

// The accounts of the directory, as records of the main context.
QList<Account *> accountsInMain(AccountService *accounts, const DataStoreService::Context &main)
{
    QList<Account *> found;
    if (!accounts || !main)
        return found;
    const auto all = accounts->imapAccounts();
    if (!all)
        return found;
    for (Account *account : *all) {
        Account *local = DataStoreService::makeSafe(account, main);
        // A record gone from the store is left out, and an account listed twice is kept once.
        // deleteList() and the trash method take their counts from this list, so a duplicate would
        // have its folders handled twice.
        if (local && main->existingObject(local->objectID()) && !found.contains(local))
            found.append(local);
    }
    return found;
}

// Where a folder's messages go when nobody says: the account's Complete folder.
QString completeFolderOf(const Account &account)
{
    // Empty when there is no such path; deleteFolder() then does nothing and reports success.
    return EmailUtilities::folderPathForCategory(CategoryArchive, account).value_or(QString());
}

// The folder is deleted only when the move left it empty: a message another client delivered
// while the move ran stays where it is (the move takes only what the folder held when it
// started), and deleting the folder would destroy it.
void deleteWhenEmpty(const std::shared_ptr<IMAPService> &imap,
                     const std::shared_ptr<DataStoreService> &store,
                     const IMAPService::Session &session, Account *account, const QString &path,
                     Deletions::ErrorCompletion completion)
{
    maillib::OperationOptions options;
    options.guard = imap.get();
    const QString serverPath = EmailUtilities::encodedForServerFolderPath(path, *account);
    // SEARCH rather than STATUS: the folder is still selected after the move, and STATUS of
    // the selected folder may answer from an older view.
    session->search(
        serverPath, maillib::SearchQuery{}, options, [=](Result<maillib::SearchResult> found) {
            // A failed search says nothing about the contents, so the folder is kept and the error
            // passed on.
            if (!found.ok()) {
                completion(found.error());
                return;
            }
            if (!found.value().uids.isEmpty()) {
                completion(folderNotEmptyError(path));
                return;
            }
            imap->deleteFolderWithPath(path, account, session, store->queuedManagedObjectContext(),
                                       [completion](Status deleted) {
                                           completion(isFailure(deleted) ? deleted : Status());
                                       });
        });
}

} // namespace

Deletions::Deletions(EngineServices &services)
    : m_services(services)
{
}

// Runs in three steps, each started by the success of the one before: move all messages to the
// target, search the folder for leftovers, delete it if there are none. A failure at any step ends
// the run with that error. The early returns answer through completeLater(), so the caller isn't
// called back from inside its own call.
void Deletions::deleteFolder(Folder *folder, const QString &movingMessagesTo,
                             ErrorCompletion completion)
{
    const DataStoreService::Context main =
        m_services.dataStoreService() ? m_services.dataStoreService()->moveMessagesContext()
                                      : nullptr;
    using Code = IMAPService::ErrorCode;
    if (!main || !m_services.imapService()) {
        completeLater(std::move(completion), IMAPService::error(Code::NoStore));
        return;
    }
    // A folder that is gone or never reached the server leaves nothing to do.
    Folder *local = DataStoreService::makeSafe(folder, main);
    // The order matters: makeSafe() may give null, and the record's existence is checked before
    // its properties are read.
    if (!local || !main->existingObject(local->objectID()) || !local->confirmedExistsOnServer()) {
        completeLater(std::move(completion), std::nullopt);
        return;
    }
    Account *account = local->account();
    if (!account) {
        completeLater(std::move(completion), IMAPService::error(Code::NoAccount));
        return;
    }
    const QString path = local->path();
    // A target given by the caller wins over the Complete folder. If, mapped to a folder path, it
    // equals the folder's own path, the call reports success with nothing moved or deleted.
    QString target = movingMessagesTo.isEmpty() ? completeFolderOf(*account) : movingMessagesTo;
    // Emptying a folder into itself and then deleting it would lose every message.
    if (target.isEmpty() || EmailUtilities::folderPath(target, *account) == path) {
        completeLater(std::move(completion), std::nullopt);
        return;
    }
    const auto session = m_services.accountService()
                             ? m_services.accountService()->sessionForAccount(*account)
                             : nullptr;
    if (!session) {
        completeLater(std::move(completion), cannotLogInError(account->address()));
        return;
    }
    // The later steps call the completion without testing it, so an empty one is replaced here.
    if (!completion)
        completion = [](Status) {};
    // Shared pointers, captured by value below, keep both services alive until the server has
    // answered.
    const std::shared_ptr<IMAPService> imap = m_services.imapService();
    const std::shared_ptr<DataStoreService> store = m_services.dataStoreService();
    imap->moveAllMessagesInFolder(path, target, session, account, [=](Status moved) {
        if (isFailure(moved)) {
            completion(moved);
            return;
        }
        deleteWhenEmpty(imap, store, session, account, path, completion);
    });
}

// Works in three stages: delete and hide the list locally and save, empty and delete two folders
// in each account, then settle the list when the last of them has reported. If a folder failed,
// the list is undeleted and its root folder stays; otherwise the root folder is deleted in each
// account too.
void Deletions::deleteList(ReviewList *list, ErrorCompletion completion)
{
    DataStoreService *store = m_services.dataStoreService().get();
    const DataStoreService::Context main = store ? store->moveMessagesContext() : nullptr;
    const DataStoreService::Context queued = store ? store->queuedManagedObjectContext() : nullptr;
    // Every way out answers once, later; the first answer wins.
    const platform::Once<Status> answer(
        platform::ReplyTo::main(), completion ? std::move(completion) : [](Status) {});
    if (!queued) {
        answer(IMAPService::error(IMAPService::ErrorCode::NoStore));
        return;
    }
    ReviewList *record = main ? DataStoreService::makeSafe(list, main) : nullptr;
    if (!record || !main->existingObject(record->objectID())) {
        answer(std::nullopt);
        return;
    }
    store->deleteList(record, queued);
    record->setHidden(1);
    store->saveChangesToMainMoc();

    // Shared by the folder callbacks. remaining counts the answers still due, and a later failure
    // replaces an earlier one in lastError.
    struct Deletion {
        int remaining = 0;
        Status lastError;
        platform::Once<Status> completion;
    };
    auto deletion = std::make_shared<Deletion>();
    deletion->completion = answer;
    // Two folders are handled per account, so three accounts make remaining 6. Each deleteFolder()
    // call must answer exactly once, or the count doesn't end at zero.
    const QList<Account *> accounts = accountsInMain(m_services.accountService().get(), main);
    // Without an account there is no folder to empty: the list goes at once.
    deletion->remaining = accounts.isEmpty() ? 1 : 2 * int(accounts.size());
    const QString root = record->rootFolderPath();
    const EngineServices::Life life = m_services.life();

    // Main thread: one folder of one account has been dealt with.
    auto folderDone = [this, life, deletion, record, root, accounts](Status error) {
        // Using this is allowed only once the lock has succeeded, and holding the result keeps the
        // coordinator alive to the end of the callback.
        const auto coordinator = life.lock();
        if (!coordinator) {
            deletion->completion(IMAPService::error(IMAPService::ErrorCode::NoStore));
            return;
        }
        Deletions &self = *this;
        if (isFailure(error))
            deletion->lastError = error;
        // A failure doesn't stop the other folders: each answer is counted, and only the last goes
        // on. With two accounts the count runs from 4 to 0, and the first three calls return here.
        if (--deletion->remaining != 0)
            return;
        DataStoreService *dataStore = self.m_services.dataStoreService().get();
        const DataStoreService::Context mainContext =
            dataStore ? dataStore->moveMessagesContext() : nullptr;
        const DataStoreService::Context queuedContext =
            dataStore ? dataStore->queuedManagedObjectContext() : nullptr;
        if (!mainContext || !queuedContext) {
            deletion->completion(IMAPService::error(IMAPService::ErrorCode::NoStore));
            return;
        }
        dataStore->deleteList(record, queuedContext);
        record->setHidden(0);
        dataStore->saveChangesToMainMoc();
        deletion->completion(deletion->lastError);
        if (deletion->lastError) {
            dataStore->undeleteList(record, queuedContext);
            // The list's messages are still in its folders: its root stays too.
            return;
        }
        for (Account *account : accounts) {
            // An account may have been removed while the folders were being emptied, and a list
            // without a root path has no root folder to delete.
            if (!mainContext->existingObject(account->objectID()) || root.isEmpty())
                continue;
            const auto session = self.m_services.accountService()
                                     ? self.m_services.accountService()->sessionForAccount(*account)
                                     : nullptr;
            if (!session || !self.m_services.imapService())
                continue;
            const QString address = account->address();
            // The answer has been given by now, so a failure here is only logged.
            self.m_services.imapService()->deleteFolderWithPath(
                EmailUtilities::folderPath(root, *account), account, session, mainContext,
                [address, root](Status deleted) {
                    if (isFailure(deleted))
                        qInfo().noquote() << "sync: list folder" << root << "of" << address
                                          << "not deleted:" << deleted->description;
                });
        }
    };

    if (accounts.isEmpty()) {
        // remaining is 1 in this case, so this single success brings it to zero and settles the
        // list.
        platform::DispatchQueue::main().async([folderDone] { folderDone(std::nullopt); });
        return;
    }
    // Posts one task for the list's own folder and one for its completed folder. Both may find the
    // coordinator gone and report it, which is harmless because the completion takes only the
    // first answer.
    for (const QString &stepPath : {record->listPath(), record->completedFolderPath()}) {
        platform::DispatchQueue::main().async(
            [this, life, stepPath, accounts, folderDone, deletion] {
                const auto coordinator = life.lock();
                if (!coordinator) {
                    deletion->completion(IMAPService::error(IMAPService::ErrorCode::NoStore));
                    return;
                }
                Deletions &self = *this;
                const DataStoreService::Context mainContext =
                    self.m_services.dataStoreService().get()
                        ? self.m_services.dataStoreService().get()->moveMessagesContext()
                        : nullptr;
                for (Account *account : accounts) {
                    // For a missing account or folder this stays null and is still passed on:
                    // deleteFolder() answers for it all the same, which keeps the count right. An
                    // empty target makes deleteFolder() look up the Complete folder itself.
                    Folder *folder = nullptr;
                    QString target;
                    if (mainContext && mainContext->existingObject(account->objectID())) {
                        folder = stepPath.isEmpty() ? nullptr
                                                    : DataStoreService::folderForPath(
                                                          stepPath, account, false, mainContext);
                        target = account->completeFolderPath();
                    }
                    self.deleteFolder(folder, target, folderDone);
                }
            });
    }
}

void Deletions::permanentlyDeleteAllMessagesInTrash(ErrorCompletion completion)
{
    // One answer for every account: the first failure, else success once all have answered.
    struct Tally {
        int pending = 0;
        Status failure;
        platform::Once<Status> done;
        // With three accounts of which the second to answer fails, pending goes 2, 1, 0: the
        // failure is stored just before the step to 1 and handed out at 0.
        void one(const Status &error)
        {
            if (isFailure(error) && !failure)
                failure = error;
            if (--pending == 0)
                done(failure);
        }
    };
    auto tally = std::make_shared<Tally>();
    tally->done = platform::Once<Status>(
        platform::ReplyTo::main(), completion ? std::move(completion) : [](Status) {});
    DataStoreService *store = m_services.dataStoreService().get();
    const DataStoreService::Context main = store ? store->moveMessagesContext() : nullptr;
    const DataStoreService::Context queued = store ? store->queuedManagedObjectContext() : nullptr;
    if (!queued || !m_services.imapService() || !m_services.accountService()) {
        tally->done(IMAPService::error(IMAPService::ErrorCode::NoStore));
        return;
    }
    const QList<Account *> accounts = accountsInMain(m_services.accountService().get(), main);
    // Must return here: with no accounts the loop would count nothing down and no answer would
    // come.
    if (accounts.isEmpty()) {
        tally->done(std::nullopt);
        return;
    }
    // Set in full before the loop, because an account that can't log in is counted inside it.
    // Counting up one by one would let such a first account reach zero and answer for all.
    tally->pending = int(accounts.size());
    for (Account *account : accounts) {
        // An account that names no Deleted folder uses the default one, as the thread list
        // does when it shows that folder.
        const QString path =
            EmailUtilities::folderPathForCategory(CategoryDeleted, *account).value_or(QString());
        const auto session = m_services.accountService()->sessionForAccount(*account);
        if (path.isEmpty() || !session) {
            tally->one(cannotLogInError(account->address()));
            continue;
        }
        // The local store is asked first, then the server; only the server's answer goes into the
        // tally.
        store->permanentlyDeleteAllMessagesInFolderPath(path, account, queued);
        m_services.imapService()->permanentlyDeleteAllMessagesInFolderPath(
            path, account, session, [tally](Status error) { tally->one(error); });
    }
}

// The records are handled on the main context's queue, in one pass with one save at the end. The
// local flag is changed before the server is told, so a message whose account has no session is
// still marked locally.
void Deletions::markMessagesAsSeen(const QList<Message *> &messages)
{
    DataStoreService *store = m_services.dataStoreService().get();
    const DataStoreService::Context main = store ? store->moveMessagesContext() : nullptr;
    if (!main)
        return;
    const EngineServices::Life life = m_services.life();
    main->perform([this, life, messages, main] {
        const auto coordinator = life.lock();
        if (!coordinator)
            return;
        Deletions &self = *this;
        for (Message *given : messages) {
            Message *message = DataStoreService::makeSafe(given, main);
            if (!message || !main->existingObject(message->objectID()) || !message->isUnread())
                continue;
            message->setIsUnread(false);
            // A record being moved already names its target folder but still carries the
            // source's UID: marking that UID would mark some other message.
            if (!message->moved().isEmpty())
                continue;
            Folder *folder = message->folder();
            Account *account = folder ? folder->account() : nullptr;
            const auto session = account && self.m_services.accountService()
                                     ? self.m_services.accountService()->sessionForAccount(*account)
                                     : nullptr;
            if (!session || !self.m_services.imapService())
                continue;
            // One UID per request, since each message may lie in another folder or account.
            maillib::IndexSet uid;
            uid.add(message->uid());
            self.m_services.imapService()->markMessagesAsSeen(uid, folder->path(), account, session,
                                                              {});
        }
        // Also saves the messages that left the loop early, after their flag had changed.
        if (self.m_services.dataStoreService().get())
            self.m_services.dataStoreService().get()->saveChangesToMoc(main);
    });
}

} // namespace tarnwick
