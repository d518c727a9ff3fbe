/*
 * Carries messages between server folders and keeps the local records in step. moveGroups() waits
 * a second, drops records that should not move and splits the rest by source folder;
 * moveFolderPart() then files each group locally and starts a chain of commands that passes one
 * shared Move along: create the target, ask for capabilities, check the UIDs, transfer, confirm.
 * The chain must keep that order, because until confirm() has run a failure can still put the
 * records back, while afterwards it can only be reported. permanentlyDeleteAll() and markAsSeen()
 * stand apart and only set flags or expunge.
 */
#include "mail/ServerMoves.h"

#include "mail/FolderValidity.h"
#include "maillib/mime/MessageHeader.h"
#include "maillib/net/ErrorPolicy.h"
#include "maillib/net/ImapSession.h"
#include "platform/Dispatch.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/RecordHandOver.h"

#include <QHash>

#include <algorithm>
#include <chrono>
#include <utility>

namespace tarnwick {

namespace {

// The copies already stand in the target folder while the originals are still in the source.
Error duplicatesError(Error error)
{
    // Only the description is replaced; domain and code stay those of the step that failed, so a
    // caller can still tell the causes apart.
    error.description = QStringLiteral(
        "Something went wrong while moving the message, duplicate copies may exist.");
    return error;
}

Error folderChangedError()
{
    // Made locally rather than taken from a server answer, for the case where a folder's
    // UIDVALIDITY no longer matches the one its cached UIDs were stored under.
    return Error{maillib::kMailErrorDomain, static_cast<int>(maillib::ErrorCode::Copy),
                 QStringLiteral("The folder was replaced on the server; its messages are fetched "
                                "again.")};
}

// One source folder's move, from the local filing to its one completion. Lives on the main
// thread; the records belong to the main context.
struct Move {
    // Becomes null when the service is destroyed, which can happen between any two commands;
    // onMain() tests it before each step.
    QPointer<IMAPService> service;
    DataStoreService *store = nullptr;
    IMAPService::Context main;
    IMAPService::Session session;
    Account *account = nullptr;
    // Sorted by UID, without records another move has already filed. Stays empty for a
    // whole-folder move, so the steps that touch records test for that first.
    QList<Message *> records;
    bool all = false;
    // The local paths name folders in the store, the server paths are the same folders encoded for
    // IMAP commands. Mixing them up would miss folders whose two forms differ.
    QString localSource;
    QString localTarget;
    QString serverSource;
    QString serverTarget;
    quint32 flags = 0;
    // Fixed once before the first command that uses it, so every step names the same
    // messages and mail arriving meanwhile stays where it is.
    maillib::IndexSet uids;
    bool hasMove = false;
    bool hasUidPlus = false;
    maillib::OperationOptions options;
    IMAPService::StatusCompletion completion;
    // Guards the single completion: the first outcome wins and later calls to finish() do nothing.
    bool finished = false;

    void finish(Status error)
    {
        if (finished)
            return;
        finished = true;
        // Whatever isFailure() does not count as a failure reaches the caller as an empty Status,
        // so success has one form.
        completion(isFailure(error) ? error : Status());
    }

    // Nothing changed on the server: the records go back where they came from.
    void fail(const Error &error)
    {
        // Undoes willMoveMessages(), so it is right only before confirm() has given the records
        // their place in the target. A whole-folder move filed no records and has nothing to undo.
        if (!records.isEmpty())
            store->cancelMoveMessages(records, {}, localTarget, localSource);
        finish(error);
    }
};
using MoveRef = std::shared_ptr<Move>;

// Runs `step` in the main context once the service still exists.
template<class Step>
void onMain(const MoveRef &move, Step step)
{
    // The captured shared pointer keeps the Move alive between commands, as nothing else owns it.
    // If the service is gone the step is skipped and the chain ends there without a completion.
    move->main->perform([move, step = std::move(step)]() mutable {
        if (!move->service)
            return;
        step();
    });
}

void confirm(const MoveRef &move, const maillib::CopyResult &copied)
{
    // Copy UIDs only mean something within the target's current UIDVALIDITY.
    FolderValidity::adopt(move->localTarget, move->account, copied.destinationUidValidity,
                          move->main);
    // The mapping pairs each source UID with its copy's UID: with 101 to 7 and 102 to 8, the
    // record that had UID 101 is now found as 7 in the target. If the server reports no pairs, the
    // records are still confirmed, with an empty map.
    if (!move->records.isEmpty()) {
        QHash<quint32, quint32> newUids;
        for (const auto &[from, to] : copied.uidMapping)
            newUids.insert(from, to);
        move->store->didMoveMessages(move->records, {}, move->localTarget, newUids);
    }
    // The extra flags go on the copies, which can be named only by the UIDs the server reported;
    // without a mapping they are not set. The answer is ignored, so a failure here does not turn a
    // finished move into a failed one.
    if (move->flags != 0 && !copied.uidMapping.empty()) {
        maillib::IndexSet copies;
        for (const auto &entry : copied.uidMapping)
            copies.add(entry.second);
        move->session->storeFlags(move->serverTarget, copies, maillib::StoreKind::Add, move->flags,
                                  move->options, [](Status) {});
    }
}

void expungeMoved(const MoveRef &move)
{
    // Runs for both kinds of expunge. It checks the service itself instead of going through
    // onMain(), so finish() is reached even when the service is gone.
    auto answered = [move](Status expunged) {
        if (move->service)
            move->service->restartExistingIdleOperations();
        // A failed expunge leaves the originals in the source, marked \Deleted, next to finished
        // copies. The records already point at the copies, hence finish() with the duplicates
        // error and not fail().
        move->finish(isFailure(expunged) ? Status(duplicatesError(*expunged)) : Status());
    };
    // Only a server without UIDPLUS leaves no way but to expunge every \Deleted message.
    if (move->hasUidPlus)
        move->session->expungeUids(move->serverSource, move->uids, move->options, answered);
    else
        move->session->expunge(move->serverSource, move->options, answered);
}

void transfer(const MoveRef &move)
{
    // Can only be a whole-folder move of an empty folder, since a move of chosen messages is
    // stopped earlier when no record is left. It counts as success, and returning before the next
    // line leaves IDLE undisturbed.
    if (move->uids.isEmpty()) {
        move->finish(std::nullopt);
        return;
    }
    move->service->interruptIdleForAccount(move->account->address());
    // MOVE copies and removes in one command, so the \Deleted and expunge steps further down are
    // not needed and no half-done state between them can arise.
    if (move->hasMove) {
        move->session->moveMessages(move->serverSource, move->uids, move->serverTarget,
                                    move->options, [move](Result<maillib::CopyResult> moved) {
                                        onMain(move, [move, moved] {
                                            if (!moved.ok()) {
                                                move->service->restartExistingIdleOperations();
                                                move->fail(moved.error());
                                                return;
                                            }
                                            confirm(move, moved.value());
                                            move->finish(std::nullopt);
                                        });
                                    });
        return;
    }
    move->session->copyMessages(
        move->serverSource, move->uids, move->serverTarget, move->options,
        [move](Result<maillib::CopyResult> copied) {
            onMain(move, [move, copied] {
                if (!copied.ok()) {
                    move->service->restartExistingIdleOperations();
                    // The copy did not succeed and nothing has been marked \Deleted yet, so the
                    // originals are still in place and the records can go back to the source
                    // folder.
                    move->fail(copied.error());
                    return;
                }
                // Comes before the originals are marked: from here on the records stand for the
                // copies, and whatever fails next must not send them back to the source.
                confirm(move, copied.value());
                move->session->storeFlags(
                    move->serverSource, move->uids, maillib::StoreKind::Add,
                    maillib::MessageFlagDeleted, move->options, [move](Status stored) {
                        onMain(move, [move, stored] {
                            if (isFailure(stored)) {
                                move->service->restartExistingIdleOperations();
                                move->finish(duplicatesError(*stored));
                                return;
                            }
                            expungeMoved(move);
                        });
                    });
            });
        });
}

// Cached UIDs name nothing once the folder's UIDVALIDITY changed; those records are dropped
// (the next sync fetches them again) instead of copying whatever now bears their UIDs.
void fixUids(const MoveRef &move)
{
    // The UIDs come fresh from the server in the same answer as the UIDVALIDITY, so they match it
    // by definition. That is why the result of adopt() is not looked at here, unlike in the branch
    // for cached UIDs below.
    if (move->all) {
        maillib::SearchQuery everything;
        move->session->search(move->serverSource, everything, move->options,
                              [move](Result<maillib::SearchResult> found) {
                                  onMain(move, [move, found] {
                                      if (!found.ok()) {
                                          move->fail(found.error());
                                          return;
                                      }
                                      FolderValidity::adopt(move->localSource, move->account,
                                                            found.value().uidValidity, move->main);
                                      move->uids = found.value().uids;
                                      transfer(move);
                                  });
                              });
        return;
    }
    // UIDVALIDITY as the selected folder reports it: STATUS on the selected folder may answer
    // from an older view (Dovecot flags that as a client bug).
    move->session->fetchMessagesByUid(
        move->serverSource, maillib::FetchUid, move->uids, move->options,
        [move](Result<maillib::FetchResult> fetched) {
            onMain(move, [move, fetched] {
                if (!fetched.ok()) {
                    move->fail(fetched.error());
                    return;
                }
                // A true result means the folder was replaced since the UIDs were cached. UID 40
                // may now be a different message, so nothing is copied.
                if (FolderValidity::adopt(move->localSource, move->account,
                                          fetched.value().uidValidity, move->main)) {
                    const QList<Message *> stale = move->records;
                    // The move is undone and reported first, so the records are back in their
                    // source folder before their local copies are deleted.
                    move->fail(folderChangedError());
                    move->store->deleteLocalCopiesOfMessages(stale, nullptr, move->main);
                    return;
                }
                transfer(move);
            });
        });
}

void targetReady(const MoveRef &move, const Status &created)
{
    if (isFailure(created)) {
        move->fail(*created);
        return;
    }
    // The folder list sync may delete only records known to be confirmed, which keeps a target
    // made for a running move out of its reach. The mark is therefore set only now that the server
    // has answered the creation, and only if it is not set yet.
    if (Folder *folder =
            DataStoreService::folderForPath(move->localTarget, move->account, true, move->main)) {
        if (!folder->confirmedExistsOnServer())
            folder->setConfirmedExistsOnServer(true);
    }
    // The answer picks the route in transfer() and the kind of expunge in expungeMoved(), so it
    // has to be in before either runs.
    move->session->capability(move->options, [move](Result<maillib::Capabilities> answer) {
        onMain(move, [move, answer] {
            if (!answer.ok()) {
                move->fail(answer.error());
                return;
            }
            move->hasMove = answer.value().has(maillib::Capability::Move);
            move->hasUidPlus = answer.value().has(maillib::Capability::UidPlus);
            fixUids(move);
        });
    });
}

// Whether the record should stay where it is rather than join the move.
bool leftOut(const Message &message, const QString &localTarget, const Account &account)
{
    // Sent mail follows only into the deleted folder. For example, archiving a group that holds a
    // reply of the user's own moves the others and leaves the reply where it is. The target must
    // be in its local form for this comparison to work.
    if (message.wasSentByMe() && localTarget != account.deletedFolderPath())
        return true;
    const QString allMail = account.allMailFolderPath();
    // Without the test for an empty path, an account that has no such folder would leave out a
    // record whose own folder path is empty.
    return !allMail.isEmpty() && message.folderPath() == allMail;
}

// `notMoved` runs instead of `completion`, with why, when nothing of the folder reaches the
// server; never inside this call.
void moveFolderPart(IMAPService &service, const QList<Message *> &messages, bool all,
                    const QString &fromFolderPath, const QString &toFolderPath, quint32 flags,
                    const IMAPService::Session &session, Account *account,
                    IMAPService::StatusCompletion completion,
                    std::function<void(Status why)> notMoved)
{
    using Code = IMAPService::ErrorCode;
    if (!notMoved)
        notMoved = [](Status) {};
    DataStoreService *store = service.dataStoreService();
    const IMAPService::Context main = store ? store->moveMessagesContext() : IMAPService::Context();
    std::optional<Code> refused;
    if (!main)
        refused = Code::NoStore;
    else if (!account)
        refused = Code::NoAccount;
    else if (!session)
        refused = Code::NoSession;
    else if (toFolderPath.isEmpty() || fromFolderPath.isEmpty())
        refused = Code::NoFolder;
    if (refused) {
        // Posted to the queue instead of called directly, so the caller never gets its answer
        // before its own call has returned.
        platform::DispatchQueue::main().async(
            QPointer<QObject>(&service),
            [notMoved, why = IMAPService::error(*refused)] { notMoved(why); });
        return;
    }
    if (!completion)
        completion = [](Status) {};
    auto move = std::make_shared<Move>();
    move->service = &service;
    move->store = store;
    move->main = main;
    move->session = session;
    move->all = all;
    move->flags = flags;
    move->options.guard = &service;
    move->completion = std::move(completion);
    onMain(move, [move, messages, account, fromFolderPath, toFolderPath, notMoved] {
        // The account and the messages may belong to another context. From here on only their
        // counterparts in the main context are used.
        move->account = RecordHandOver::makeSafe(account, move->main);
        if (!move->account) {
            notMoved(IMAPService::error(Code::NoAccount));
            return;
        }
        const Account &local = *move->account;
        move->localSource = EmailUtilities::folderPath(fromFolderPath, local);
        move->localTarget = EmailUtilities::folderPath(toFolderPath, local);
        move->serverSource = EmailUtilities::encodedForServerFolderPath(move->localSource, local);
        move->serverTarget = EmailUtilities::encodedForServerFolderPath(move->localTarget, local);
        if (!move->all) {
            for (Message *message : messages) {
                // Another move may have filed the record since this one was asked for: it
                // belongs to that move now.
                Message *record = RecordHandOver::makeSafe(message, move->main);
                if (record && record->moved().isEmpty())
                    move->records.append(record);
            }
            // Puts records and UIDs in the same ascending order: records with UIDs 12, 5 and 9
            // become 5, 9 and 12.
            std::sort(move->records.begin(), move->records.end(),
                      [](const Message *a, const Message *b) { return a->uid() < b->uid(); });
            for (const Message *record : move->records)
                move->uids.add(record->uid());
        }
        // Compared after both paths were brought to their local form, so two spellings of one
        // folder count as the same. No command is sent, and the empty status says that this is no
        // error.
        if (move->localSource == move->localTarget) {
            if (!move->records.isEmpty())
                move->store->cancelMoveMessages(move->records, {}, move->localTarget,
                                                move->localSource);
            notMoved(std::nullopt);
            return;
        }
        // Checked before anything is filed, so a plain return is enough and there is nothing to
        // undo.
        if (move->serverSource.isEmpty() || move->serverTarget.isEmpty()) {
            notMoved(IMAPService::error(Code::NoFolder));
            return;
        }
        if (!move->all && move->records.isEmpty()) {
            notMoved(std::nullopt);
            return;
        }
        // The dividing line of this function: earlier exits report through notMoved, while later
        // outcomes go through finish() or fail(), because the records now show the target and may
        // have to be put back.
        if (!move->records.isEmpty())
            move->store->willMoveMessages(move->records, move->localTarget);
        move->service->createFolderWithPath(
            move->localTarget, move->account, move->session, move->main, [move](Status created) {
                onMain(move, [move, created] { targetReady(move, created); });
            });
    });
}

} // namespace

void ServerMoves::moveMessages(IMAPService &service, const QList<Message *> &messages,
                               const QString &folderPath, quint32 flags,
                               const IMAPService::Session &session, Account *account,
                               IMAPService::StatusCompletion completion)
{
    if (!completion)
        completion = [](Status) {};
    // Main thread only: whether any source folder answered.
    auto answered = std::make_shared<bool>(false);
    moveGroups(
        service, messages, folderPath, flags, session, account,
        [answered, completion](Status error) {
            *answered = true;
            completion(error);
        },
        [answered, completion](Status why) {
            // Runs after the last source folder. With two folders of which one was refused, the
            // completion has already run for the other and stays at one call; with both refused it
            // runs here, once, with the last reason given.
            if (!*answered)
                completion(why);
        });
}

void ServerMoves::moveMessages(IMAPService &service, const QList<Message *> &messages,
                               const QString &folderPath, quint32 flags,
                               const IMAPService::Session &session, Account *account,
                               IMAPService::StatusCompletion completion,
                               std::function<void()> ended)
{
    moveGroups(service, messages, folderPath, flags, session, account, std::move(completion),
               [ended = std::move(ended)](Status) {
                   // The reason is dropped, so a caller of this overload learns from `ended` only
                   // that the work is over, not why a folder was turned away.
                   if (ended)
                       ended();
               });
}

void ServerMoves::moveGroups(IMAPService &service, const QList<Message *> &messages,
                             const QString &folderPath, quint32 flags,
                             const IMAPService::Session &session, Account *account,
                             IMAPService::StatusCompletion completion,
                             std::function<void(Status why)> ended)
{
    using Code = IMAPService::ErrorCode;
    if (!completion)
        completion = [](Status) {};
    // Main thread only: counts the source folders whose move has not answered yet, and why
    // the last one that reached nothing stopped.
    struct End {
        int pending = 0;
        Status why;
        std::function<void(Status)> ended;
        // The records count as moving from here on: an Inbox sync's clean-up in the second
        // before they are filed would otherwise clear the marks that hide their threads.
        std::shared_ptr<void> heldMarks;
        void one(Status reason)
        {
            // An empty reason does not erase an earlier one, so a folder that succeeds after a
            // refused one leaves the refusal in place.
            if (reason)
                why = reason;
            // The callback is emptied before it is called, so it cannot run twice even if it leads
            // back here.
            if (--pending == 0 && ended)
                std::exchange(ended, nullptr)(why);
        }
    };
    auto end = std::make_shared<End>();
    end->ended = std::move(ended);
    // The hold lasts as long as this End does. Each source folder's callbacks share it, so the
    // marks are let go when the last of them is gone.
    if (DataStoreService *store = service.dataStoreService())
        end->heldMarks = store->holdMarksOfMessages(messages);
    // For exits before any source folder was counted: it skips `pending`, which is still 0 then
    // and would fall to -1 in one().
    auto endNow = [end](Status why) {
        if (end->ended)
            std::exchange(end->ended, nullptr)(why);
    };
    std::optional<Code> refused;
    if (!account)
        refused = Code::NoAccount;
    else if (!session)
        refused = Code::NoSession;
    else if (folderPath.isEmpty())
        refused = Code::NoFolder;
    if (refused) {
        platform::DispatchQueue::main().async(
            [endNow, why = IMAPService::error(*refused)] { endNow(why); });
        return;
    }
    QPointer<IMAPService> guard(&service);
    // Captures by value, because the caller's arguments are gone by the time this runs. The
    // service may be gone too, so it is reached only through the guard.
    platform::DispatchQueue::main().after(std::chrono::seconds(1), [=] {
        DataStoreService *store = guard ? guard->dataStoreService() : nullptr;
        const IMAPService::Context main = store ? store->moveMessagesContext() : nullptr;
        if (!store || !main) {
            endNow(IMAPService::error(Code::NoStore));
            return;
        }
        store->saveChanges();
        main->perform([=] {
            Account *local = guard ? RecordHandOver::makeSafe(account, main) : nullptr;
            if (!local) {
                endNow(IMAPService::error(guard ? Code::NoAccount : Code::NoStore));
                return;
            }
            const QString localTarget = EmailUtilities::folderPath(folderPath, *local);
            std::vector<Message *> moving;
            for (Message *message : messages) {
                Message *record = RecordHandOver::makeSafe(message, main);
                // A record whose move is running keeps its marks: putting it back now would
                // undo that move's local filing while the server carries it out.
                if (!record || !record->moved().isEmpty())
                    continue;
                // The record goes back to the folder it is already in, which ends the pending move
                // for it alone while the rest carry on.
                if (leftOut(*record, localTarget, *local))
                    store->cancelMoveMessages({record}, {}, localTarget, record->folderPath());
                else
                    moving.push_back(record);
            }
            const auto groups = EmailUtilities::messagesByFromFolder(moving);
            if (groups.empty()) {
                endNow(std::nullopt);
                return;
            }
            // Set to the full number before the first group starts. With three groups it goes 3,
            // 2, 1, 0 and `ended` runs at 0; counting up inside the loop could reach 0 too early.
            end->pending = int(groups.size());
            for (const auto &[source, group] : groups)
                moveFolderPart(
                    *guard, QList<Message *>(group.begin(), group.end()), false, source, folderPath,
                    flags, session, local,
                    [end, completion](Status error) {
                        // The completion comes first, so `ended` can never overtake the last
                        // folder's own answer.
                        completion(error);
                        end->one(std::nullopt);
                    },
                    [end](Status why) { end->one(why); });
        });
    });
}

void ServerMoves::moveFromFolder(IMAPService &service, const QList<Message *> &messages, bool all,
                                 const QString &fromFolderPath, const QString &toFolderPath,
                                 quint32 flags, const IMAPService::Session &session,
                                 Account *account, IMAPService::StatusCompletion completion)
{
    if (!completion)
        completion = [](Status) {};
    // The same callback serves both outcomes. It still runs once, since moveFolderPart() uses one
    // or the other.
    moveFolderPart(service, messages, all, fromFolderPath, toFolderPath, flags, session, account,
                   completion, completion);
}

void ServerMoves::permanentlyDeleteAll(IMAPService &service, const QString &folderPath,
                                       Account *account, const IMAPService::Session &session,
                                       IMAPService::StatusCompletion completion)
{
    using Code = IMAPService::ErrorCode;
    if (!completion)
        completion = [](Status) {};
    const QString serverPath =
        account ? EmailUtilities::encodedForServerFolderPath(folderPath, *account) : QString();
    if (!account || !session || serverPath.isEmpty()) {
        service.completeLater(completion, IMAPService::error(!account   ? Code::NoAccount
                                                             : !session ? Code::NoSession
                                                                        : Code::NoFolder));
        return;
    }
    maillib::OperationOptions options;
    options.guard = &service;
    // The range from 1 to the end covers the whole folder without asking for its UIDs first. If
    // this fails the expunge is not sent, as it would remove only messages that happened to be
    // marked already.
    session->storeFlags(serverPath, maillib::IndexSet::fromRangeToEnd(1), maillib::StoreKind::Add,
                        maillib::MessageFlagDeleted, options,
                        [session, serverPath, options, completion](Status stored) {
                            if (isFailure(stored)) {
                                completion(stored);
                                return;
                            }
                            // Emptying means every message, whoever flagged it.
                            session->expunge(serverPath, options, [completion](Status gone) {
                                completion(isFailure(gone) ? gone : Status());
                            });
                        });
}

void ServerMoves::markAsSeen(IMAPService &service, const maillib::IndexSet &uids,
                             const QString &folderPath, Account *account,
                             const IMAPService::Session &session,
                             IMAPService::StatusCompletion completion)
{
    using Code = IMAPService::ErrorCode;
    if (!completion)
        completion = [](Status) {};
    DataStoreService *store = service.dataStoreService();
    const IMAPService::Context main = store ? store->moveMessagesContext() : IMAPService::Context();
    const QString serverPath =
        account ? EmailUtilities::encodedForServerFolderPath(folderPath, *account) : QString();
    // Tested before the account and session, so having nothing to mark is a success even when
    // those are absent.
    if (uids.isEmpty()) {
        service.completeLater(completion, std::nullopt);
        return;
    }
    std::optional<Code> refused;
    if (!main)
        refused = Code::NoStore;
    else if (!account)
        refused = Code::NoAccount;
    else if (!session)
        refused = Code::NoSession;
    else if (serverPath.isEmpty())
        refused = Code::NoFolder;
    if (refused) {
        service.completeLater(completion, IMAPService::error(*refused));
        return;
    }
    maillib::OperationOptions options;
    options.guard = &service;
    // The UIDs come from our cache: a replaced folder would get the wrong messages marked.
    session->fetchMessagesByUid(
        serverPath, maillib::FetchUid, uids, options,
        [=, guard = QPointer<IMAPService>(&service)](Result<maillib::FetchResult> fetched) {
            if (!fetched.ok()) {
                completion(fetched.error());
                return;
            }
            // The validity check works on records and so has to run in the main context, not
            // straight in the session's answer.
            main->perform([=] {
                // The service went away while the server answered: its guarded completion
                // would be dropped anyway.
                if (!guard)
                    return;
                Account *local = RecordHandOver::makeSafe(account, main);
                if (local &&
                    FolderValidity::adopt(folderPath, local, fetched.value().uidValidity, main)) {
                    completion(folderChangedError());
                    return;
                }
                session->storeFlags(serverPath, uids, maillib::StoreKind::Add,
                                    maillib::MessageFlagSeen, options, [completion](Status stored) {
                                        completion(isFailure(stored) ? stored : Status());
                                    });
            });
        });
}

} // namespace tarnwick
