#include "mail/UidReconciliation.h"

#include "mail/FolderValidity.h"
#include "maillib/net/ImapSession.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/UidQueries.h"

#include <QPointer>

#include <algorithm>

namespace tarnwick {

namespace {

struct Pass {
    // The pass goes on from other queues; a service destroyed meanwhile ends it.
    QPointer<IMAPService> service;
    DataStoreService *store = nullptr;
    IMAPService::Context headers;
    IMAPService::Session session;
    Account *account = nullptr;
    QString path;
    bool fetchOld = false;
    IMAPService::StatusCompletion completion;
    QList<quint32> working; // highest first
    // The folder's highest stored UID before the server was asked for its list; records
    // above it and above the list were stored meanwhile and are not the list's to judge.
    qint64 storedBeforeListing = -1;
};
using PassRef = std::shared_ptr<Pass>;

// Ends the pass: releases the busy entry when it is still this folder's.
void finish(const PassRef &pass, const Status &error)
{
    if (pass->fetchOld && pass->service)
        pass->service->endSyncingFolder(pass->session, pass->path);
    if (pass->fetchOld && pass->store)
        pass->store->updateAllContactStatistics();
    pass->completion(error);
}

void runChunk(const PassRef &pass, const Status &lastError)
{
    if (!pass->service || !pass->service->isSyncingFolder(pass->session, pass->path)) {
        // Another folder's pass has the session now; the rest is dropped.
        pass->completion(lastError);
        return;
    }
    const qsizetype take = std::min<qsizetype>(UidReconciliation::kChunkSize, pass->working.size());
    if (take == 0) {
        finish(pass, lastError);
        return;
    }
    maillib::IndexSet chunk;
    for (qsizetype i = 0; i < take; ++i)
        chunk.add(pass->working.at(i));
    pass->working.remove(0, take);
    pass->service->getMessagesHeadersWithUIDs(chunk, pass->session, pass->path, pass->account,
                                              pass->headers,
                                              [pass](Status error) { runChunk(pass, error); });
    // Contacts' statistics follow the new messages (those of the batches saved so far); not
    // waited for. The end of the pass counts every contact once.
    pass->store->updateTouchedContactStatistics();
}

// Asks the server for its UIDs from `first` up, then reconciles the store with them.
void requestList(const PassRef &pass, const QString &serverPath, std::uint32_t first)
{
    maillib::OperationOptions options;
    options.guard = pass->service.data();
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
                        pass->working = std::move(needed);
                        runChunk(pass, std::nullopt);
                    });
            });
        });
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
    const QString serverPath = EmailUtilities::encodedForServerFolderPath(folderPath, *account);
    if (serverPath.isEmpty()) {
        finish(pass, std::nullopt);
        return;
    }
    const auto first = std::uint32_t(std::clamp<qint64>(sinceUid, 1, UINT32_MAX));
    pass->headers->perform([pass, serverPath, first] {
        if (!pass->service) {
            finish(pass, std::nullopt);
            return;
        }
        pass->storedBeforeListing =
            UidQueries::highestStoredUid(pass->path, pass->account, pass->headers);
        requestList(pass, serverPath, first);
    });
}

} // namespace tarnwick
