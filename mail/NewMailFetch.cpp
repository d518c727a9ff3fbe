/*
 * Gets the flags and headers of a folder's new messages, stores them and then asks for the bodies,
 * with the state of one pass in a shared request that its callbacks keep alive. getNewMessages
 * fills the request and calls start, which asks the server for a message count when no UID is
 * known; fetch turns that into a sequence or UID range, and save stores the answer. Record work is
 * queued on the request's context, and save posts its completion to the main queue. When the
 * folder's UIDVALIDITY has changed, save can drop its answer and begin again with a copied
 * request. getHeaders is the shorter path: one fetch for a given UID set, then saveHeaders.
 */
#include "mail/NewMailFetch.h"

#include "mail/BodyBatches.h"
#include "mail/FolderValidity.h"
#include "maillib/net/ImapSession.h"
#include "platform/Dispatch.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/FolderRecords.h"
#include "store/Message.h"
#include "store/MessageSaver.h"
#include "store/RecordHandOver.h"

#include <QSet>

#include <algorithm>

namespace tarnwick {

namespace {

constexpr int kDefaultBatch = 50;
constexpr int kHeaderKind = NewMailFetch::kHeaderKind;

struct NewMailRequest {
    IMAPService *service = nullptr;
    // Becomes null when the service is destroyed. It is tested before a restart and handed to the
    // library with each operation.
    QPointer<IMAPService> guard;
    DataStoreService *store = nullptr;
    IMAPService::Context context;
    IMAPService::Session session;
    Account *account = nullptr;
    QString localPath;
    QString serverPath;
    // The highest stored UID. A value below 1 means nothing is stored, and the newest batch is
    // fetched by sequence number instead.
    qint64 sinceUid = -1;
    int batch = kDefaultBatch;
    // The header fetch's look at the open folder.
    std::uint64_t pass = maillib::ImapSession::newPass();
    IMAPService::NewMessages completion;
    IMAPService::StatusCompletion error;
};
using RequestRef = std::shared_ptr<NewMailRequest>;

// Declared ahead because save restarts a pass through it.
void start(const RequestRef &request);

QList<maillib::MessageHeader> headersOf(const maillib::FetchResult &result)
{
    QList<maillib::MessageHeader> headers;
    headers.reserve(qsizetype(result.messages.size()));
    for (const maillib::FetchedMessage &message : result.messages)
        headers.append(message.header);
    return headers;
}

// On the context's queue.
void save(const RequestRef &request, const maillib::FetchResult &result)
{
    const auto &context = request->context;
    // A true answer means the folder's UIDs were numbered anew, so a range that began above the
    // old highest UID tells nothing about what is new.
    if (FolderValidity::adopt(request->localPath, request->account, result.uidValidity, context)) {
        request->store->saveChangesToMoc(context);
        if (request->sinceUid >= 1) {
            // The stored highest UID belonged to the folder's earlier life: start over as for
            // an empty folder.
            auto again = std::make_shared<NewMailRequest>(*request);
            // This also keeps the restart from repeating: with -1 the second pass cannot enter
            // this branch again.
            again->sinceUid = -1;
            // The copy would otherwise share the first pass's number, though it takes its own look
            // at the folder.
            again->pass = maillib::ImapSession::newPass();
            platform::DispatchQueue::main().async([again] {
                if (again->guard)
                    start(again);
            });
            // The copied request carries the caller's callbacks, so the second pass answers the
            // caller and this result is dropped unsaved.
            return;
        }
    }
    // A header that is missing from savedHeaders is treated below as one another pass had already
    // stored.
    SavedMessages saved = request->store->saveMessages(headersOf(result), request->localPath,
                                                       request->account, context);
    request->store->saveChangesToMoc(context);

    QList<quint32> uids;
    BodyBatches::Sizes sizes;
    uids.reserve(saved.savedHeaders.size());
    QSet<quint32> created;
    for (const maillib::MessageHeader &header : saved.savedHeaders) {
        uids.append(header.uid);
        created.insert(header.uid);
        // A message whose size is unknown gets no entry, rather than one of 0.
        if (header.size > 0)
            sizes.insert(header.uid, header.size);
    }
    // The old-message pass lists the whole folder and may store these headers first, while
    // this fetch is on its way; it stores no body, so the new messages it took get theirs here.
    QList<quint32> storedElsewhere;
    // If the answer holds UIDs 101, 102 and 103 and the store created 101 and 103, only 102 is
    // collected here.
    for (const maillib::FetchedMessage &message : result.messages) {
        if (!created.contains(message.header.uid))
            storedElsewhere.append(message.header.uid);
    }
    if (!storedElsewhere.isEmpty()) {
        // The folder is looked up with the account record that makeSafe gives for this context,
        // not with the pointer from the request.
        Account *account = DataStoreService::makeSafe(request->account, context);
        Folder *folder = DataStoreService::folderForPath(request->localPath, account, context);
        const QHash<quint32, Message *> records =
            request->store->firstMessagesWithUids(storedElsewhere, folder, context);
        for (const maillib::FetchedMessage &message : result.messages) {
            // The lookup covered only the UIDs stored elsewhere, so a message created in this pass
            // finds null here and is not added to uids a second time.
            const Message *record = records.value(message.header.uid);
            if (!record || record->hasStoredContents() || record->tooLargeToDownload())
                continue;
            uids.append(message.header.uid);
            if (message.header.size > 0)
                sizes.insert(message.header.uid, message.header.size);
        }
    }
    // Copied out so that the body callback holds the error handler alone and not the whole
    // request.
    const IMAPService::StatusCompletion error = request->error;
    BodyBatches::fetch(
        *request->service, request->session, request->localPath, uids, false, request->account,
        context,
        [error](Message *, Status failure) {
            // Each failed body is reported by itself, so the error handler can run several times
            // in one pass, besides the completion.
            if (isFailure(failure))
                error(failure);
            return true;
        },
        sizes);
    // The records belong to this context: the main thread gets their ids.
    QList<platform::ObjectID> ids;
    ids.reserve(saved.savedMessages.size());
    // Only records created by this pass are reported as new; those stored elsewhere get their
    // bodies but are not in this list.
    for (const Message *message : std::as_const(saved.savedMessages))
        ids.append(message->objectID());
    // Responses the library refused are left out; what was usable is saved, and the folder's
    // pass still ends in the server's error, after its completion.
    platform::DispatchQueue::main().async(
        [completion = request->completion, ids = std::move(ids), error, refused = result.refused] {
            completion(ids);
            if (refused)
                error(refused);
        });
}

// The count matters only when sinceUid is below 1; on the UID path start passes 0.
void fetch(const RequestRef &request, std::uint32_t count)
{
    // Without a server path nothing can be asked: the pass ends through the error callback with an
    // empty status, and the completion is not called.
    if (request->serverPath.isEmpty()) {
        platform::DispatchQueue::main().async([request] { request->error(std::nullopt); });
        return;
    }
    request->context->perform([request, count] {
        // An empty folder has no sequence number to ask for, so the pass completes with an empty
        // list and no fetch.
        if (request->sinceUid < 1 && count < 1) {
            platform::DispatchQueue::main().async([request] { request->completion({}); });
            return;
        }
        auto answered = [request](Result<maillib::FetchResult> answer) {
            if (!answer.ok()) {
                request->error(answer.error());
                return;
            }
            request->context->perform(
                [request, result = std::move(answer).value()] { save(request, result); });
        };
        maillib::OperationOptions options;
        options.guard = request->guard;
        options.pass = request->pass;
        if (request->sinceUid < 1) {
            // Sequence numbers run from 1 to count, the newest last. With 120 messages and a batch
            // of 50 the range is 71 to 120; with 30 messages it is 1 to 30. The comparison comes
            // first because the unsigned subtraction would wrap in the second case.
            const std::uint32_t first = count > std::uint32_t(request->batch)
                                            ? count - std::uint32_t(request->batch) + 1
                                            : 1;
            request->session->fetchMessagesByNumber(request->serverPath, kHeaderKind,
                                                    maillib::IndexSet::fromRange(first, count),
                                                    options, answered);
        } else {
            // A sinceUid of 4711 asks for 4712 and up; the limit keeps the cast from wrapping to
            // 0. In IMAP an open-ended range also matches the folder's last message when its UID
            // is lower, so the answer may hold a message that is already stored.
            const auto first = std::uint32_t(std::min<qint64>(request->sinceUid + 1, UINT32_MAX));
            request->session->fetchMessagesByUid(request->serverPath, kHeaderKind,
                                                 maillib::IndexSet::fromRangeToEnd(first), options,
                                                 answered);
        }
    });
}

void start(const RequestRef &request)
{
    // The UID range needs no message count, which saves a round trip to the server.
    if (request->sinceUid >= 1) {
        fetch(request, 0);
        return;
    }
    request->context->perform([request] {
        maillib::OperationOptions options;
        options.guard = request->guard;
        request->session->folderStatus(request->serverPath, options,
                                       [request](Result<maillib::FolderStatus> status) {
                                           if (!status.ok()) {
                                               request->error(status.error());
                                               return;
                                           }
                                           fetch(request, status.value().messageCount);
                                       });
    });
}

} // namespace

void NewMailFetch::getNewMessages(IMAPService &service, qint64 sinceUid,
                                  const IMAPService::Session &session, const QString &folderPath,
                                  int batchSize, Account *account,
                                  IMAPService::NewMessages completion,
                                  IMAPService::StatusCompletion error)
{
    auto request = std::make_shared<NewMailRequest>();
    request->service = &service;
    request->guard = &service;
    request->store = service.dataStoreService();
    request->context = request->store ? request->store->fetchNewMailContext() : nullptr;
    // Missing callbacks become empty ones, so the later steps can call them without a test.
    request->completion = completion ? std::move(completion) : [](QList<platform::ObjectID>) {};
    request->error = error ? std::move(error) : [](Status) {};
    // This too is answered through the error callback with an empty status, and later rather than
    // from inside this call.
    if (!session || !account || !request->context) {
        service.completeLater(request->error, std::nullopt);
        return;
    }
    request->session = session;
    request->account = account;
    request->localPath = EmailUtilities::folderPath(folderPath, *account);
    request->serverPath = EmailUtilities::encodedForServerFolderPath(request->localPath, *account);
    request->sinceUid = sinceUid;
    // A batch of 0 would make the range start at count + 1, past the last message, and -1 cast to
    // unsigned would ask for the whole folder.
    request->batch = batchSize < 1 ? kDefaultBatch : batchSize;
    start(request);
}

void NewMailFetch::getHeaders(IMAPService &service, const maillib::IndexSet &uids,
                              const IMAPService::Session &session, const QString &folderPath,
                              Account *account, const IMAPService::Context &context,
                              IMAPService::StatusCompletion completion)
{
    if (!completion)
        completion = [](Status) {};
    DataStoreService *store = service.dataStoreService();
    // A null account leaves the path empty, which the test below then catches.
    const QString serverPath =
        account ? EmailUtilities::encodedForServerFolderPath(folderPath, *account) : QString();
    if (serverPath.isEmpty() || !session || !store || !context || uids.isEmpty()) {
        // Answered on the context's queue, as the fetch would have been.
        if (context)
            context->perform([completion] { completion(std::nullopt); });
        else
            service.completeLater(completion, std::nullopt);
        return;
    }
    maillib::OperationOptions options;
    options.guard = &service;
    session->fetchMessagesByUid(
        serverPath, kHeaderKind, uids, options,
        [store, context, account, folderPath,
         completion = std::move(completion)](Result<maillib::FetchResult> answer) {
            // A failed answer goes the same way as a good one, so the completion runs on the
            // context's queue in both cases and not on the thread of the library's answer.
            context->perform(
                [store, context, account, folderPath, completion, answer = std::move(answer)] {
                    completion(saveHeaders(*store, answer, folderPath, account, context));
                });
        });
}

Status NewMailFetch::saveHeaders(DataStoreService &store,
                                 const Result<maillib::FetchResult> &answer,
                                 const QString &folderPath, Account *account,
                                 const IMAPService::Context &context)
{
    // The account may come from another context, so it is exchanged before the folder lookup uses
    // it.
    Account *local = RecordHandOver::makeSafe(account, context);
    return saveHeaders(store, answer,
                       FolderRecords::folderForPath(folderPath, local, true, 0, false, context),
                       context);
}

Status NewMailFetch::saveHeaders(DataStoreService &store,
                                 const Result<maillib::FetchResult> &answer, Folder *folder,
                                 const IMAPService::Context &context)
{
    Status error;
    QList<maillib::MessageHeader> headers;
    if (answer.ok()) {
        // Headers fetched under another UIDVALIDITY are of the folder's new life: the cached
        // ones go, these are kept.
        FolderValidity::adopt(folder, answer.value().uidValidity, context);
        headers = headersOf(answer.value());
        // Responses the library refused are left out; what was usable is saved.
        error = answer.value().refused;
    } else {
        // The header list stays empty on a failed fetch, so the save below adds no messages and
        // the error is what the caller gets.
        error = answer.error();
    }
    store.saveMessages(headers, folder, context);
    store.saveChangesToMoc(context);
    return isFailure(error) ? error : Status();
}

} // namespace tarnwick
