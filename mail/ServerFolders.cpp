/*
 * Keeps an account's folder records in step with the server: reads the folder list, creates a
 * folder and deletes one. getFolders() notes on the store's queue which folders are already
 * confirmed, asks the session for the list, applies it on the queue again and answers on the main
 * thread; the note has to come first, because applyList() deletes only folders found in it.
 * createFolder() reads the store but changes no record, while deleteFolder() removes the record
 * once the server has deleted the folder. Missing arguments are answered through the service's
 * completeLater().
 */
#include "mail/ServerFolders.h"

#include "maillib/net/ErrorPolicy.h"
#include "maillib/net/ImapSession.h"
#include "platform/Dispatch.h"
#include "platform/objectstore/ObjectID.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/RecordHandOver.h"

#include <QDebug>
#include <QSet>

#include <memory>

namespace tarnwick {

namespace {

// One message is enough to keep the folder from being deleted in applyList(). moved() is a string,
// not a flag, and only exactly "YES" counts.
bool holdsMovingRecords(const Folder &folder)
{
    const QList<Message *> messages = folder.messages();
    return std::any_of(messages.begin(), messages.end(), [](const Message *message) {
        return message->moved() == QStringLiteral("YES");
    });
}

// On the queued context's queue: the account's folders the server had confirmed before its
// list was asked for. Only those can be judged by the list; one confirmed later (a CREATE
// for a move that ran while the list was on its way) may be missing from it.
QSet<platform::ObjectID> confirmedFolders(const IMAPService::Context &queued, Account *account)
{
    // Holds object IDs, not pointers, because the set is used in a later block, after the server
    // has answered. An empty set, as when the account cannot be reached, means that no folder is
    // deleted.
    QSet<platform::ObjectID> confirmed;
    Account *local = RecordHandOver::makeSafe(account, queued);
    if (!local)
        return confirmed;
    for (const Folder *folder : local->folders()) {
        if (folder->confirmedExistsOnServer())
            confirmed.insert(folder->objectID());
    }
    return confirmed;
}

// On the queued context's queue.
void applyList(DataStoreService &store, const IMAPService::Context &queued, Account *account,
               const std::vector<maillib::ImapFolder> &listed,
               const QSet<platform::ObjectID> &confirmedBefore)
{
    // Applies the list in three steps: work out which names need the server's exact spelling,
    // update or create a record for each listed path, then delete confirmed folders that are no
    // longer listed.
    Account *local = RecordHandOver::makeSafe(account, queued);
    if (!local)
        return;
    QSet<QString> seen;
    // Names that are not valid modified UTF-7 come back undecoded, and encoding that text
    // again names another folder: such a folder keeps the server's exact name for its
    // commands. A name that round-trips wins a local path both would have.
    QHash<QString, QString> rawNames;
    QSet<QString> roundTrips;
    for (const maillib::ImapFolder &entry : listed) {
        if (entry.path.isEmpty())
            continue;
        const QString localPath = EmailUtilities::decodedForLocalFolderPath(
            entry.path, local->namespacePrefix(), local->namespaceDelimiter());
        // A listed "R&-D" decodes to "R&D" and encodes back to "R&-D", so it needs no entry. A
        // listed "R&D" is not valid modified UTF-7 and stays "R&D", but encoding that gives
        // "R&-D", which is a different folder; its raw name is therefore kept.
        if (EmailUtilities::encodedForServerFolderPath(localPath, local->namespacePrefix(),
                                                       local->namespaceDelimiter()) == entry.path)
            roundTrips.insert(localPath);
        else
            rawNames.insert(localPath, entry.path);
    }
    // Done after the whole list has been read, so the order of the entries does not matter. If the
    // server lists both "R&-D" and "R&D", the local path "R&D" stands for the first.
    for (const QString &localPath : roundTrips)
        rawNames.remove(localPath);
    local->setServerFolderNames(rawNames);
    for (const maillib::ImapFolder &entry : listed) {
        if (entry.path.isEmpty())
            continue;
        const QString localPath = EmailUtilities::decodedForLocalFolderPath(entry.path, *local);
        Folder *folder = DataStoreService::folderForPath(localPath, local, true, 0, true, queued);
        if (!folder)
            continue;
        // The list is the server's own word that the folder exists; a record made locally
        // before (for a move) is confirmed by it.
        if (!folder->confirmedExistsOnServer())
            folder->setConfirmedExistsOnServer(true);
        // The flag follows the list in both directions, so a folder that has become selectable
        // loses it. createFolder() relies on it to refuse folders that are only parents.
        const bool noSelect = entry.flags & maillib::FolderFlagNoSelect;
        if (folder->noSelect() != noSelect)
            folder->setNoSelect(noSelect);
        // When no entry carries this flag, the path stored earlier stays as it is.
        if (entry.flags & maillib::FolderFlagAllMail)
            local->setAllMailFolderPath(folder->path());
        // The record's own path is noted, not localPath, because the deletion loop below compares
        // record paths.
        seen.insert(folder->path());
    }
    // A folder goes only if it is absent from the list, confirmed, confirmed before the list was
    // requested, and free of messages being moved. An unconfirmed one may exist only locally so
    // far. One confirmed while the list was on its way is not in confirmedBefore and is kept,
    // since the list may be older than the folder.
    for (Folder *folder : local->folders()) {
        if (seen.contains(folder->path()) || !folder->confirmedExistsOnServer() ||
            !confirmedBefore.contains(folder->objectID()) || holdsMovingRecords(*folder))
            continue;
        store.deleteFolderForPath(folder->path(), local, queued);
    }
    // Pushed into the main context here, before the list answers: whoever waits for the answer
    // reads the folders there at once. The save chain takes them on to the file.
    if (Status failed = queued->save())
        qWarning() << "store: the folder list could not be saved:" << failed->description;
    store.saveChangesToMoc(queued);
}

} // namespace

void ServerFolders::getFolders(IMAPService &service, Account *account,
                               const IMAPService::Session &session,
                               IMAPService::StatusCompletion completion)
{
    if (!completion)
        completion = [](Status) {};
    DataStoreService *store = service.dataStoreService();
    const IMAPService::Context queued = store ? store->queuedManagedObjectContext() : nullptr;
    using Code = IMAPService::ErrorCode;
    if (!session || !account || !queued) {
        // When several things are missing, the first in this order is reported: store, then
        // account, then session.
        service.completeLater(completion, IMAPService::error(!queued    ? Code::NoStore
                                                             : !account ? Code::NoAccount
                                                                        : Code::NoSession));
        return;
    }
    // The blocks below can run after the service has gone; the guard lets them notice and stop.
    const QPointer<IMAPService> guard(&service);
    queued->perform([store, queued, account, guard, session, completion] {
        if (!guard)
            return;
        // Taken in the same block that sends the request, and before it, so a folder confirmed
        // later cannot slip in and be judged by a list that may not know it.
        auto confirmedBefore =
            std::make_shared<const QSet<platform::ObjectID>>(confirmedFolders(queued, account));
        maillib::OperationOptions options;
        options.guard = guard.data();
        session->fetchAllFolders(options, [store, queued, account, guard, completion,
                                           confirmedBefore](
                                              Result<std::vector<maillib::ImapFolder>> answer) {
            // Three outcomes end here with the records unchanged: an empty list and an error that
            // isFailure() does not count both answer success, and a real failure is passed on.
            if (!answer.ok() || answer.value().empty()) {
                // An empty list says nothing about the folders: no record is deleted for it.
                completion(answer.ok() || !isFailure(answer.error()) ? Status() : answer.error());
                return;
            }
            queued->perform([store, queued, account, guard, completion, confirmedBefore,
                             listed = std::move(answer).value()] {
                applyList(*store, queued, account, listed, *confirmedBefore);
                // Queued only after applyList() has saved, so the caller does not hear of success
                // before the records are in place.
                platform::DispatchQueue::main().async([guard, completion] {
                    if (guard)
                        completion(std::nullopt);
                });
            });
        });
    });
}

// Can be repeated for the same path: a folder the server already has is answered as success
// without a CREATE. No record is made or confirmed here; that is left to the caller or to the next
// folder list.
void ServerFolders::createFolder(IMAPService &service, const QString &folderPath, Account *account,
                                 const IMAPService::Session &session,
                                 const IMAPService::Context &context,
                                 IMAPService::StatusCompletion completion)
{
    if (!completion)
        completion = [](Status) {};
    // Without an account the path stays empty, so the single isEmpty() test below also catches a
    // missing account. NoFolder is left for the case where everything is present but the path
    // encodes to nothing.
    const QString serverPath =
        account ? EmailUtilities::encodedForServerFolderPath(folderPath, *account) : QString();
    using Code = IMAPService::ErrorCode;
    if (!session || serverPath.isEmpty() || !context) {
        service.completeLater(completion, IMAPService::error(!context   ? Code::NoStore
                                                             : !account ? Code::NoAccount
                                                             : !session ? Code::NoSession
                                                                        : Code::NoFolder));
        return;
    }
    maillib::OperationOptions options;
    options.guard = &service;
    const QPointer<IMAPService> guard(&service);
    // Moves to the context's queue because the folder record is read before the server is asked.
    context->perform([guard, session, serverPath, folderPath, account, context, options,
                      completion] {
        if (!guard)
            return;
        // STATUS answers NONEXISTENT for a folder the server lists only as a node of its tree,
        // and a CREATE would turn that node into a folder the user never made.
        Account *local = RecordHandOver::makeSafe(account, context);
        const Folder *folder =
            local ? DataStoreService::folderForPath(EmailUtilities::folderPath(folderPath, *local),
                                                    local, false, context)
                  : nullptr;
        if (folder && folder->noSelect()) {
            completion(maillib::mailError(
                maillib::ErrorCode::Create,
                QStringLiteral("The server keeps \"%1\" only as a parent of other folders; it "
                               "cannot hold messages.")
                    .arg(folder->path())));
            return;
        }
        // STATUS serves as the test for existence. Only the answer that the folder does not exist
        // leads to a CREATE; another error, such as a lost connection, says nothing about the
        // folder and is passed on.
        session->folderStatus(
            serverPath, options,
            [session, serverPath, context, options,
             completion](Result<maillib::FolderStatus> status) {
                if (status.ok() || status.error().code !=
                                       static_cast<int>(maillib::ErrorCode::NonExistentFolder)) {
                    completion(status.ok() ? Status() : Status(status.error()));
                    return;
                }
                session->createFolder(serverPath, options, [context, completion](Status created) {
                    // The result of the CREATE is answered on the context's queue, and a status
                    // that is not a failure is turned into an empty one.
                    context->perform([completion, created] {
                        completion(isFailure(created) ? created : Status());
                    });
                });
            });
    });
}

// The server goes first and the record follows. If the server refuses, the record stays and the
// error is passed on, so a folder that still exists there does not vanish locally.
void ServerFolders::deleteFolder(IMAPService &service, const QString &folderPath, Account *account,
                                 const IMAPService::Session &session,
                                 const IMAPService::Context &context,
                                 IMAPService::StatusCompletion completion)
{
    if (!completion)
        completion = [](Status) {};
    const QString serverPath =
        account ? EmailUtilities::encodedForServerFolderPath(folderPath, *account) : QString();
    DataStoreService *store = service.dataStoreService();
    using Code = IMAPService::ErrorCode;
    if (!session || serverPath.isEmpty() || !context || !store) {
        // A missing context and a missing store share one code, and both come before a missing
        // account or session.
        service.completeLater(completion, IMAPService::error(!context || !store ? Code::NoStore
                                                             : !account         ? Code::NoAccount
                                                             : !session         ? Code::NoSession
                                                                                : Code::NoFolder));
        return;
    }
    maillib::OperationOptions options;
    options.guard = &service;
    session->deleteFolder(serverPath, options,
                          [store, folderPath, account, context, completion](Status deleted) {
                              if (isFailure(deleted)) {
                                  completion(deleted);
                                  return;
                              }
                              // The record is looked up by the local path, while the command above
                              // used the server's form of the same name.
                              store->deleteFolderForPath(folderPath, account, context);
                              completion(std::nullopt);
                          });
}

} // namespace tarnwick
