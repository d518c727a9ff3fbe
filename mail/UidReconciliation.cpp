#include "mail/UidReconciliation.h"

#include "mail/FolderValidity.h"
#include "mail/NewMailFetch.h"
#include "maillib/net/ImapSession.h"
#include "platform/FreedPagesHold.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/FolderRecords.h"
#include "store/RecordHandOver.h"
#include "store/UidQueries.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>

namespace tarnwick {

namespace {

// Header chunks on the wire at once: two for each of the usual two connections, so that a
// connection that has answered finds its next request already queued instead of waiting for
// the save of the chunk before.
constexpr int kChunksOnTheWire = 4;
// Chunks asked for and not yet saved: answers that came before their turn wait in memory
// (a chunk's headers are a few tens of kilobytes).
constexpr int kChunksUnsaved = 8;
// From this many missing headers on (a folder's first sync, a long absence) the pass stores
// as a bulk load: what it stores the server keeps.
constexpr qsizetype kBulkHeaders = 1000;
// How often a bulk pass brings contacts' statistics up to date while it stores.
constexpr std::chrono::seconds kStatisticsInterval{1};

struct Pass {
    // A first sync's passes free and take back hundreds of megabytes.
    platform::FreedPagesHold keepFreedPages;
    // While many headers are stored; let go when the pass ends.
    std::unique_ptr<platform::PersistentStoreCoordinator::BulkLoad> bulkLoad;
    // The pass goes on from other queues; a service destroyed meanwhile ends it.
    QPointer<IMAPService> service;
    DataStoreService *store = nullptr;
    IMAPService::Context headers;
    IMAPService::Session session;
    Account *account = nullptr;
    QString path;
    QString serverPath;
    bool fetchOld = false;
    // Every command of the pass shares one look at the open folder.
    std::uint64_t imapPass = maillib::ImapSession::newPass();
    IMAPService::StatusCompletion completion;

    // Touched only on the headers context's queue.
    QList<quint32> working; // highest first, not asked for yet
    // Answers by chunk number until every earlier chunk is saved: two connections may
    // answer out of order, and chunks are saved in the order they were asked for.
    std::map<int, Result<maillib::FetchResult>> arrived;
    int asked = 0;
    int saved = 0;
    bool failed = false;    // a chunk failed: nothing more is asked for
    bool takenOver = false; // another folder's pass has the session
    bool ended = false;
    bool savePosted = false; // a save of the chunks that arrived is queued
    // The folder's highest stored UID before the server was asked for its list; records
    // above it and above the list were stored meanwhile and are not the list's to judge.
    qint64 storedBeforeListing = -1;
    // The first chunk whose answer had responses refused as unusable.
    Status refused;
    // The folder's record in the headers context and the path it had, found once rather than
    // twice for every chunk (its UIDVALIDITY, then its stored UIDs).
    Folder *folder = nullptr;
    QString folderRecordPath;
    // When the pass last had contacts' statistics counted.
    std::chrono::steady_clock::time_point statisticsCounted;
};
using PassRef = std::shared_ptr<Pass>;

// Ends the pass once: releases the busy entry when it is still this folder's.
void finish(const PassRef &pass, const Status &error)
{
    if (pass->ended)
        return;
    pass->ended = true;
    pass->bulkLoad.reset();
    if (pass->fetchOld && pass->service && !pass->takenOver)
        pass->service->endSyncingFolder(pass->session, pass->path);
    if (pass->fetchOld && pass->store)
        pass->store->updateAllContactStatistics();
    pass->completion(error);
}

void chunkArrived(const PassRef &pass, int number, Result<maillib::FetchResult> answer);

// The pass's folder record, looked up again when it left the context's view or was renamed.
Folder *folderOf(Pass &pass)
{
    if (pass.folder && pass.headers->existingObject(pass.folder->objectID()) &&
        pass.folder->path() == pass.folderRecordPath)
        return pass.folder;
    Account *local = RecordHandOver::makeSafe(pass.account, pass.headers);
    pass.folder = FolderRecords::folderForPath(pass.path, local, true, 0, false, pass.headers);
    pass.folderRecordPath = pass.folder ? pass.folder->path() : QString();
    return pass.folder;
}

// The pass's commands answer on the headers context's queue, where their answers are saved:
// a stop on the main thread for each would wait behind whatever the window is doing there.
maillib::OperationOptions answeredOnTheQueue(const Pass &pass)
{
    maillib::OperationOptions options;
    options.replyQueue = &pass.headers->queue();
    options.pass = pass.imapPass;
    return options;
}

// Asks for chunks until kChunksOnTheWire are unanswered or kChunksUnsaved unsaved; ends the
// pass when everything asked for is saved and nothing is left.
void askMore(const PassRef &pass)
{
    while (!pass->ended && !pass->failed && !pass->working.isEmpty() &&
           pass->asked - pass->saved - int(pass->arrived.size()) < kChunksOnTheWire &&
           pass->asked - pass->saved < kChunksUnsaved) {
        if (!pass->service || !pass->service->isSyncingFolder(pass->session, pass->path)) {
            // Another folder's pass has the session now; the rest is dropped.
            pass->takenOver = true;
            pass->working.clear();
            break;
        }
        const qsizetype take =
            std::min<qsizetype>(UidReconciliation::kChunkSize, pass->working.size());
        maillib::IndexSet chunk;
        for (qsizetype i = 0; i < take; ++i)
            chunk.add(pass->working.at(i));
        pass->working.remove(0, take);
        const int number = pass->asked++;
        pass->session->fetchMessagesByUid(pass->serverPath, NewMailFetch::kHeaderKind, chunk,
                                          answeredOnTheQueue(*pass),
                                          [pass, number](Result<maillib::FetchResult> answer) {
                                              // As a dropped answer would be.
                                              if (pass->service)
                                                  chunkArrived(pass, number, std::move(answer));
                                          });
    }
    if (!pass->ended && pass->working.isEmpty() && pass->saved == pass->asked)
        finish(pass, pass->refused);
}

// The chunk due next, with the clean answers of the chunks after it that arrived too: saved
// as one, they pay the store's look-ups and the push to the main context once. Answers with
// refused responses or of another UIDVALIDITY stay on their own.
std::pair<Result<maillib::FetchResult>, int> takeDueChunks(Pass &pass)
{
    auto next = pass.arrived.find(pass.saved);
    Result<maillib::FetchResult> due = std::move(next->second);
    pass.arrived.erase(next);
    int taken = 1;
    const auto clean = [](const Result<maillib::FetchResult> &answer) {
        return answer.ok() && !answer.value().refused;
    };
    if (!clean(due))
        return {std::move(due), taken};
    for (auto more = pass.arrived.find(pass.saved + taken);
         more != pass.arrived.end() && clean(more->second) &&
         more->second.value().uidValidity == due.value().uidValidity;
         more = pass.arrived.find(pass.saved + taken)) {
        auto &messages = more->second.value().messages;
        std::move(messages.begin(), messages.end(), std::back_inserter(due.value().messages));
        pass.arrived.erase(more);
        ++taken;
    }
    return {std::move(due), taken};
}

void saveArrived(const PassRef &pass);

void chunkArrived(const PassRef &pass, int number, Result<maillib::FetchResult> answer)
{
    if (pass->ended)
        return;
    if (!answer.ok() && isFailure(answer.error()))
        pass->failed = true;
    pass->arrived.emplace(number, std::move(answer));
    // The connection that answered takes its next request while this chunk is saved.
    askMore(pass);
    // Saved from the back of the queue: the answers queued before that save arrive first and
    // are saved with it.
    if (!pass->savePosted) {
        pass->savePosted = true;
        pass->headers->perform([pass] { saveArrived(pass); });
    }
}

void saveArrived(const PassRef &pass)
{
    pass->savePosted = false;
    if (pass->ended)
        return;
    while (pass->arrived.count(pass->saved)) {
        const auto [due, chunks] = takeDueChunks(*pass);
        const Status error =
            NewMailFetch::saveHeaders(*pass->store, due, folderOf(*pass), pass->headers);
        const bool answered = due.ok();
        pass->saved += chunks;
        if (error && answered) {
            // Responses the library refused: the usable rest of the chunk is saved and the
            // pass goes on; it ends with the server's error.
            if (!pass->refused)
                pass->refused = error;
        } else if (error) {
            // The chunks before it are saved; the pass ends with this one error.
            finish(pass, error);
            return;
        }
        // Contacts' statistics follow the new messages (those of the chunks saved so far); not
        // waited for. The end of the pass counts every contact once. A bulk pass counts them
        // at most once a kStatisticsInterval: counted after every chunk they ran on this queue
        // between the saves, and took a sixth of a first sync's header pass.
        const auto now = std::chrono::steady_clock::now();
        if (!pass->bulkLoad || now - pass->statisticsCounted >= kStatisticsInterval) {
            pass->statisticsCounted = now;
            pass->store->updateTouchedContactStatistics();
        }
    }
    askMore(pass);
}

// Asks the server for its UIDs from `first` up, then reconciles the store with them.
void requestList(const PassRef &pass, const QString &serverPath, std::uint32_t first)
{
    maillib::OperationOptions options;
    options.guard = pass->service.data();
    options.pass = pass->imapPass;
    pass->session->fetchMessagesByUid(
        serverPath, maillib::FetchUid, maillib::IndexSet::fromRangeToEnd(first), options,
        [pass](Result<maillib::FetchResult> answer) {
            pass->headers->perform([pass, answer = std::move(answer)] {
                if (!answer.ok()) {
                    finish(pass, answer.error());
                    return;
                }
                const maillib::FetchResult &result = answer.value();
                // A list with responses left out would delete the messages they stood for:
                // nothing is reconciled against it.
                if (result.refused) {
                    finish(pass, result.refused);
                    return;
                }
                // After a change of UIDVALIDITY no stored UID means anything: the cache goes
                // and every listed UID counts as missing.
                if (FolderValidity::adopt(pass->path, pass->account, result.uidValidity,
                                          pass->headers))
                    pass->store->saveChangesToMoc(pass->headers);
                QList<maillib::MessageHeader> listed;
                listed.reserve(qsizetype(result.messages.size()));
                for (const maillib::FetchedMessage &message : result.messages)
                    listed.append(message.header);
                pass->store->neededMessagesAfterSyncingStoreWithServersUIDOnlyMessages(
                    listed, pass->path, pass->account, pass->storedBeforeListing,
                    [pass](QList<quint32> needed, Status error) {
                        if (isFailure(error)) {
                            finish(pass, error);
                            return;
                        }
                        if (!pass->fetchOld) {
                            pass->completion(std::nullopt);
                            return;
                        }
                        if (needed.size() >= kBulkHeaders)
                            pass->bulkLoad =
                                std::make_unique<platform::PersistentStoreCoordinator::BulkLoad>(
                                    pass->headers->coordinator());
                        pass->working = std::move(needed);
                        askMore(pass);
                    });
            });
        });
    // The chunks run on every connection, and a connection's first command in the folder
    // waits while the server opens it (Dovecot takes a few hundred milliseconds to select a
    // Maildir of thousands): another connection opens the folder while the list is on its
    // way, with a command that answers one UID at most, instead of holding up the chunk that
    // would meet the opening there. Its answer is not needed; the list reports any error.
    if (pass->fetchOld && pass->session->maxConnections() > 1)
        pass->session->fetchMessagesByUid(serverPath, maillib::FetchUid,
                                          maillib::IndexSet::fromRangeToEnd(UINT32_MAX), options,
                                          [](const Result<maillib::FetchResult> &) {});
}

} // namespace

void UidReconciliation::syncUids(IMAPService &service, qint64 sinceUid,
                                 const IMAPService::Session &session, const QString &folderPath,
                                 Account *account, bool fetchOld,
                                 IMAPService::StatusCompletion completion)
{
    auto pass = std::make_shared<Pass>();
    pass->service = &service;
    pass->store = service.dataStoreService();
    pass->headers = pass->store ? pass->store->fetchHeadersContext() : nullptr;
    pass->session = session;
    pass->account = account;
    pass->path = folderPath;
    pass->fetchOld = fetchOld;
    pass->completion = completion ? std::move(completion) : [](Status) {};
    if (!session || !account || !pass->headers) {
        pass->completion(std::nullopt);
        return;
    }
    if (fetchOld && !service.beginSyncingFolder(session, folderPath)) {
        pass->completion(std::nullopt);
        return;
    }
    pass->serverPath = EmailUtilities::encodedForServerFolderPath(folderPath, *account);
    if (pass->serverPath.isEmpty()) {
        finish(pass, std::nullopt);
        return;
    }
    const auto first = std::uint32_t(std::clamp<qint64>(sinceUid, 1, UINT32_MAX));
    pass->headers->perform([pass, first] {
        if (!pass->service) {
            finish(pass, std::nullopt);
            return;
        }
        pass->storedBeforeListing =
            UidQueries::highestStoredUid(pass->path, pass->account, pass->headers);
        requestList(pass, pass->serverPath, first);
    });
}

} // namespace tarnwick
