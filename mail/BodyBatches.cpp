#include "mail/BodyBatches.h"

#include "mail/FolderValidity.h"
#include "maillib/mime/MessageParser.h"
#include "maillib/net/ErrorPolicy.h"
#include "maillib/net/ImapSession.h"
#include "platform/Dispatch.h"
#include "platform/FreedPagesHold.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/AttachmentWrites.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/PreparedContents.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

namespace tarnwick {

namespace {

// The parsed messages of the batches in flight are, beside what the file writer holds, most of
// a first sync's peak memory; smaller batches cost a round trip and a save each.
constexpr int kBatchMessages = 200;
constexpr qint64 kBatchBytes = 2560 * 1024;
// Batches asked for and not yet saved, and of them the ones parsed at once. A batch that holds a
// megabyte message takes two or three times as long to parse as the others, and the batches
// after it are saved only after it: the next one is parsed meanwhile and waits for its turn,
// and two more are on the wire or wait there, so that the connections do not stand idle
// behind it. Parsed batches are most of the memory a pass holds: a third parsed at once
// raised a sync's peak by 20-40 MB for a few per cent of speed.
constexpr int kBatchesInFlight = 4;
constexpr int kBatchesParsed = 2;
// Workers that parse one batch at once, each taking the next message until none is left: with
// two batches parsed at once, as many threads as a common desktop has processors. They run on
// the low queue, whose threads give way like the context's: ahead of it they took the
// processors its saves waited for.
constexpr int kParseWorkers = 4;
// While the store file is behind, the next batch waits for it in steps of this. Steps in which
// no write runs count towards kMostWriteWaits per batch (a write the user interface puts off
// does not stop the pass); while one runs the batch waits for it, up to kLongestWriteWait
// steps: bodies fetched faster than the file takes them would only pile up in memory.
constexpr std::chrono::milliseconds kWriteWait{25};
// The first look after asking for a write: one that starts takes the volume behind it at once,
// and the pass goes on then rather than a whole step later.
constexpr std::chrono::milliseconds kWriteStartWait{3};
constexpr int kMostWriteWaits = 80;
constexpr int kLongestWriteWait = 2400;

Error goneFromServer()
{
    return maillib::mailError(maillib::ErrorCode::Fetch,
                              QStringLiteral("The message is no longer on the server."));
}

struct ParsedMessage {
    quint32 uid = 0;
    bool tooLarge = false;
    std::unique_ptr<maillib::MessageParser> parsed;
    PreparedContents prepared;
};
using Parsed = std::vector<ParsedMessage>;

struct Pass {
    // A first sync's passes free and take back hundreds of megabytes.
    platform::FreedPagesHold keepFreedPages;
    // A pass of more than one batch stores as a bulk load (the server keeps what it stores),
    // until its last batch is saved or it ends. Under `mutex`.
    std::unique_ptr<platform::PersistentStoreCoordinator::BulkLoad> bulkLoad;
    QPointer<IMAPService> guard;
    IMAPService *service = nullptr;
    // Both live on the main thread; a pass that outlives them stops at its next save.
    QPointer<DataStoreService> store;
    // Weak: the completions hold the pass, and a session must never be destroyed on one of
    // its own worker threads.
    std::weak_ptr<maillib::ImapSession> session;
    IMAPService::Context context;
    Account *account = nullptr;
    QString localPath;
    QString serverPath;
    QString address;
    bool urgent = false;
    // The batches are one pass over the folder: it is checked for other clients' changes
    // once, not before each batch.
    std::uint64_t checkPass = maillib::ImapSession::newPass();
    IMAPService::ContentsCompletion completion;
    std::vector<BodyBatches::Batch> batches;

    std::mutex mutex;
    std::size_t nextToFetch = 0;
    std::size_t nextToSave = 0; // the next batch handed to the context, in order
    std::size_t saved = 0;      // batches whose save has ended, in order
    int inFlight = 0;
    int writeWaits = 0;     // for the next batch to fetch, while no write ran
    int writeWaitSteps = 0; // for the next batch to fetch, all of them
    bool ended = false;
    // Fetches asked for and not yet answered, by batch: cancelled when the pass ends, so that
    // a batch queued behind a failed one never goes to the server.
    std::map<std::size_t, maillib::MailOperationRef> asked;
    // Batches whose fetch the server left unanswered until the read timed out: they count
    // as saved with nothing in them, and their messages wait for a later pass.
    std::set<std::size_t> timedOut;
    struct Ready {
        std::shared_ptr<Parsed> parsed;
        std::uint32_t uidValidity = 0;
    };
    std::map<std::size_t, Ready> ready;
    // Answers that wait for their turn to be parsed: only the kBatchesParsed batches after the
    // saved ones are parsed, so that the batch due for saving is never kept waiting.
    std::map<std::size_t, maillib::ContentBatch> fetched;
    // Attachment files of parsed batches, written while the batches before them are saved.
    std::map<std::size_t, std::shared_ptr<AttachmentWrites>> attachmentsAhead;
};
using PassRef = std::shared_ptr<Pass>;

void pump(const PassRef &pass);
void parseDue(const PassRef &pass);

QStringList keysOf(const Pass &pass, const BodyBatches::Batch &batch)
{
    const std::vector<quint32> &uids = batch.uids;
    QStringList keys;
    keys.reserve(qsizetype(uids.size()));
    for (quint32 uid : uids)
        keys.append(IMAPService::contentsKey(pass.address, pass.localPath, uid));
    return keys;
}

void release(const PassRef &pass, QStringList keys)
{
    if (keys.isEmpty())
        return;
    platform::DispatchQueue::main().async([guard = pass->guard, keys = std::move(keys)] {
        if (guard)
            guard->endGettingContents(keys);
    });
}

// Ends the pass: the keys of every batch not yet fetched go now; batches on the wire or
// parsed release theirs when they next come up.
void end(const PassRef &pass, Status error)
{
    QStringList keys;
    std::map<std::size_t, maillib::MailOperationRef> asked;
    std::unique_ptr<platform::PersistentStoreCoordinator::BulkLoad> bulkLoad;
    {
        std::lock_guard lock(pass->mutex);
        if (pass->ended)
            return;
        pass->ended = true;
        bulkLoad = std::move(pass->bulkLoad);
        for (std::size_t i = pass->nextToFetch; i < pass->batches.size(); ++i)
            keys += keysOf(*pass, pass->batches[i]);
        pass->nextToFetch = pass->batches.size();
        asked.swap(pass->asked);
        for (const auto &[index, batch] : pass->fetched)
            keys += keysOf(*pass, pass->batches[index]);
        pass->fetched.clear();
    }
    release(pass, std::move(keys));
    // Their answers (a cancellation) release their keys.
    for (auto &[index, operation] : asked)
        operation->cancel();
    if (error) {
        platform::DispatchQueue::main().async(
            [completion = pass->completion, error] { completion(nullptr, error); });
    }
}

// The parsed messages go on a worker: freeing a batch of MIME trees takes a while.
void discard(std::shared_ptr<Parsed> parsed)
{
    if (!parsed || parsed->empty())
        return;
    platform::DispatchQueue::global(platform::QueuePriority::Background)
        .async([doomed = std::move(parsed)] {});
}

// On the context's queue, as soon as a batch is parsed: its attachment files are written while
// the batches before it are still being saved, so that its save does not wait for the disk.
void writeAttachmentsAhead(const PassRef &pass, std::size_t index,
                           const std::shared_ptr<const Parsed> &parsed, std::uint32_t uidValidity)
{
    if (!pass->store || !pass->guard)
        return;
    {
        std::lock_guard lock(pass->mutex);
        if (pass->ended)
            return;
    }
    QList<quint32> uids;
    for (const ParsedMessage &message : *parsed) {
        if (message.parsed && (!message.parsed->attachments().isEmpty() ||
                               !message.parsed->htmlInlineAttachments().isEmpty()))
            uids.append(message.uid);
    }
    if (uids.isEmpty())
        return;
    const auto &context = pass->context;
    Account *account = DataStoreService::makeSafe(pass->account, context);
    Folder *folder = DataStoreService::folderForPath(pass->localPath, account, context);
    // Other UIDs than the stored ones name other messages: the batch's save starts the folder
    // over, and no file may go to a message the UID named before.
    if (!folder ||
        (uidValidity != 0 && folder->uidValidity() != 0 && folder->uidValidity() != uidValidity))
        return;
    const QHash<quint32, Message *> records =
        pass->store->firstMessagesWithUids(uids, folder, context);
    auto writes = std::make_shared<AttachmentWrites>();
    for (const ParsedMessage &message : *parsed) {
        if (Message *stored = records.value(message.uid); stored && message.parsed)
            pass->store->writeAttachmentsAhead(*message.parsed, *stored, *writes);
    }
    writes->syncAhead();
    std::lock_guard lock(pass->mutex);
    pass->attachmentsAhead[index] = std::move(writes);
}

// On the context's queue, in batch order.
void save(const PassRef &pass, std::size_t index, Pass::Ready ready)
{
    if (!pass->store || !pass->guard)
        return;
    const auto &context = pass->context;
    const BodyBatches::Batch &batch = pass->batches[index];
    const std::vector<quint32> &uids = batch.uids;
    bool ended = false;
    std::shared_ptr<AttachmentWrites> attachmentsAhead;
    {
        std::lock_guard lock(pass->mutex);
        // The batch that timed out: its messages are neither stored nor gone.
        ended = pass->ended || pass->timedOut.count(index) > 0;
        if (auto it = pass->attachmentsAhead.find(index); it != pass->attachmentsAhead.end()) {
            attachmentsAhead = std::move(it->second);
            pass->attachmentsAhead.erase(it);
        }
    }
    if (!ended &&
        FolderValidity::adopt(pass->localPath, pass->account, ready.uidValidity, context)) {
        // The UIDs of this pass name messages of the folder's earlier life.
        pass->store->saveChangesToMoc(context);
        for (std::size_t i = 0; i < uids.size(); ++i)
            pass->completion(nullptr, std::nullopt);
        end(pass, std::nullopt);
        ended = true;
    }
    if (!ended) {
        std::set<quint32> arrived;
        for (const ParsedMessage &message : *ready.parsed)
            arrived.insert(message.uid);
        for (quint32 uid : uids) {
            if (!arrived.count(uid))
                pass->completion(nullptr, goneFromServer());
        }
        // The batch's records with one question, not one per message.
        Account *account = DataStoreService::makeSafe(pass->account, context);
        Folder *folder = DataStoreService::folderForPath(pass->localPath, account, context);
        QList<quint32> answered;
        answered.reserve(qsizetype(ready.parsed->size()));
        for (const ParsedMessage &message : *ready.parsed) {
            if (message.parsed || message.tooLarge)
                answered.append(message.uid);
        }
        const QHash<quint32, Message *> records =
            pass->store->firstMessagesWithUids(answered, folder, context);
        // What each message's save reads besides its own row, read for the batch at once: a
        // query per message and relationship made the save the slowest step of a pass.
        const QList<platform::ManagedObject *> stored(records.cbegin(), records.cend());
        for (const QString &key : {QStringLiteral("messageBody"), QStringLiteral("thread"),
                                   QStringLiteral("attachments")})
            context->prefetchRelated(stored, key);
        AttachmentWrites ownAttachments;
        AttachmentWrites &attachments = attachmentsAhead ? *attachmentsAhead : ownAttachments;
        // Answered once the batch's attachment files are written, in the batch's order.
        std::vector<std::pair<Message *, Status>> answers;
        answers.reserve(ready.parsed->size());
        for (ParsedMessage &message : *ready.parsed) {
            // A server answers an empty body for a message another client expunged before
            // this connection was told: it is gone, not empty.
            if (!message.parsed && !message.tooLarge) {
                answers.emplace_back(nullptr, goneFromServer());
                continue;
            }
            Message *stored = records.value(message.uid);
            if (message.parsed && stored)
                pass->store->saveMessage(nullptr, message.parsed.get(), stored, folder, account,
                                         false, context, &message.prepared, &attachments);
            if (message.tooLarge && stored)
                stored->setTooLargeToDownload(true);
            answers.emplace_back(stored, std::nullopt);
        }
        // The records hold what they need of the parsed messages now, and the attachment writes
        // their own data: the trees go before the batch waits for the disk.
        discard(std::move(ready.parsed));
        attachments.run();
        for (const auto &[stored, error] : answers)
            pass->completion(stored, error);
        pass->store->saveChangesToMoc(context);
    }
    discard(std::move(ready.parsed));
    release(pass, keysOf(*pass, batch));
    std::unique_ptr<platform::PersistentStoreCoordinator::BulkLoad> bulkLoad;
    {
        std::lock_guard lock(pass->mutex);
        --pass->inFlight;
        if (++pass->saved == pass->batches.size())
            bulkLoad = std::move(pass->bulkLoad);
    }
    bulkLoad.reset();
    parseDue(pass);
    pump(pass);
}

// Any thread: queues the saves whose turn has come.
void queueSaves(const PassRef &pass)
{
    std::lock_guard lock(pass->mutex);
    for (auto it = pass->ready.find(pass->nextToSave); it != pass->ready.end();
         it = pass->ready.find(pass->nextToSave)) {
        const std::size_t index = it->first;
        auto ready = std::make_shared<Pass::Ready>(std::move(it->second));
        pass->ready.erase(it);
        ++pass->nextToSave;
        // Queued under the lock, so that the context's serial queue saves in batch order.
        pass->context->perform([pass, index, ready] { save(pass, index, std::move(*ready)); });
    }
}

void parse(const PassRef &pass, std::size_t index, maillib::ContentBatch batch)
{
    auto contents =
        std::make_shared<std::vector<maillib::FetchedContent>>(std::move(batch.messages));
    auto parsed = std::make_shared<Parsed>(contents->size());
    // Largest first: a batch is parsed when its last message is, and a large message taken
    // last would keep the batch waiting on one worker while the others sit idle.
    auto order = std::make_shared<std::vector<std::uint32_t>>(contents->size());
    for (std::size_t i = 0; i < order->size(); ++i)
        (*order)[i] = std::uint32_t(i);
    std::stable_sort(order->begin(), order->end(), [&](std::uint32_t a, std::uint32_t b) {
        return (*contents)[a].data.size() > (*contents)[b].data.size();
    });
    auto left = std::make_shared<std::atomic<std::size_t>>(contents->size());
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    auto finish = [pass, index, parsed, uidValidity = batch.uidValidity] {
        {
            std::lock_guard lock(pass->mutex);
            pass->ready.emplace(index, Pass::Ready{parsed, uidValidity});
            // Queued before the batch's save, which the same lock orders after it.
            pass->context->perform([pass, index, parsed, uidValidity] {
                writeAttachmentsAhead(pass, index, parsed, uidValidity);
            });
        }
        queueSaves(pass);
    };
    if (contents->empty()) {
        finish();
        return;
    }
    const std::size_t workers = std::min(contents->size(), std::size_t(kParseWorkers));
    for (std::size_t worker = 0; worker < workers; ++worker) {
        platform::DispatchQueue::global(platform::QueuePriority::Low)
            .async([contents, parsed, order, left, next, finish] {
                const std::size_t count = contents->size();
                for (std::size_t taken = next->fetch_add(1); taken < count;
                     taken = next->fetch_add(1)) {
                    const std::size_t i = (*order)[taken];
                    maillib::FetchedContent &content = (*contents)[i];
                    ParsedMessage &message = (*parsed)[i];
                    message.uid = content.uid;
                    message.tooLarge = content.tooLarge;
                    if (!content.data.isEmpty()) {
                        message.parsed = std::make_unique<maillib::MessageParser>(
                            content.data, maillib::MessageParser::Use::StoreBody);
                        message.prepared = PreparedContents::of(*message.parsed, true);
                        // The save takes the raw message from the prepared text.
                        message.parsed->releaseData();
                    }
                    content.data = QByteArray();
                    if (left->fetch_sub(1) == 1)
                        finish();
                }
            });
    }
}

// Starts the parse of the fetched batches whose turn has come.
void parseDue(const PassRef &pass)
{
    std::vector<std::pair<std::size_t, maillib::ContentBatch>> due;
    {
        std::lock_guard lock(pass->mutex);
        for (auto it = pass->fetched.begin();
             it != pass->fetched.end() && it->first < pass->saved + kBatchesParsed;) {
            due.emplace_back(it->first, std::move(it->second));
            it = pass->fetched.erase(it);
        }
    }
    for (auto &[index, batch] : due)
        parse(pass, index, std::move(batch));
}

void answered(const PassRef &pass, std::size_t index, Result<maillib::ContentBatch> answer)
{
    bool kept = false;
    bool goesOn = false;
    {
        std::lock_guard lock(pass->mutex);
        pass->asked.erase(index);
        if (!pass->ended && answer.ok()) {
            pass->fetched.emplace(index, std::move(answer).value());
            kept = true;
        } else if (!pass->ended && pass->timedOut.empty() &&
                   maillib::meansTimedOut(answer.error())) {
            // A server that stalls on one message (a literal that stops half way) costs one
            // time-out: the batches behind it go on, on a new connection, and the pass
            // reports that one error. Another failure after it ends the pass.
            pass->timedOut.insert(index);
            pass->fetched.emplace(index, maillib::ContentBatch{});
            kept = true;
            goesOn = true;
        }
    }
    if (goesOn) {
        platform::DispatchQueue::main().async(
            [completion = pass->completion, error = answer.error()] {
                completion(nullptr, error);
            });
    }
    if (!kept) {
        bool reported = false;
        {
            std::lock_guard lock(pass->mutex);
            reported = !pass->timedOut.empty();
        }
        if (!answer.ok())
            end(pass, reported && maillib::meansOffline(answer.error()) ? Status()
                                                                        : Status(answer.error()));
        release(pass, keysOf(*pass, pass->batches[index]));
        return;
    }
    parseDue(pass);
}

// Answers come on a worker. A batch goes straight on to its parse (its save looks for the
// service first); a failure goes on on the main thread, and only while the service is there:
// the pass's completion would otherwise hear of it after the service is gone.
void arrived(const PassRef &pass, std::size_t index, Result<maillib::ContentBatch> answer)
{
    if (answer.ok()) {
        answered(pass, index, std::move(answer));
        return;
    }
    platform::DispatchQueue::main().async([pass, index, answer = std::move(answer)]() mutable {
        if (pass->guard)
            answered(pass, index, std::move(answer));
    });
}

// An answer that came first leaves a finished operation behind, which cancelling leaves alone.
void remember(const PassRef &pass, std::size_t index, maillib::MailOperationRef operation)
{
    bool ended = false;
    {
        std::lock_guard lock(pass->mutex);
        ended = pass->ended;
        if (!ended && !operation->isFinished())
            pass->asked.emplace(index, operation);
    }
    if (ended)
        operation->cancel();
}

void fetchBatch(const PassRef &pass, std::size_t index)
{
    const IMAPService::Session session = pass->session.lock();
    if (!session) {
        answered(pass, index, maillib::mailError(maillib::ErrorCode::Cancelled));
        return;
    }
    maillib::OperationOptions options;
    options.urgent = pass->urgent;
    // A stop on the main thread for every batch would wait behind the window and wake it for
    // nothing: see arrived().
    options.replyQueue = &platform::DispatchQueue::global();
    options.pass = pass->checkPass;
    const BodyBatches::Batch &batch = pass->batches[index];
    if (batch.tooLarge) {
        const quint32 uid = batch.uids.front();
        remember(pass, index,
                 session->fetchTextParts(
                     pass->serverPath, uid, options,
                     [pass, index, uid](Result<maillib::MessageContent> answer) {
                         // A message gone or refused counts as missing; it does not end the pass.
                         if (!answer.ok() &&
                             maillib::hasCode(answer.error(), maillib::ErrorCode::Fetch)) {
                             arrived(pass, index, maillib::ContentBatch{});
                             return;
                         }
                         if (!answer.ok()) {
                             arrived(pass, index, answer.error());
                             return;
                         }
                         maillib::ContentBatch batch;
                         batch.uidValidity = answer.value().uidValidity;
                         batch.messages.push_back({uid, std::move(answer.value().data), true});
                         arrived(pass, index, std::move(batch));
                     }));
        return;
    }
    maillib::IndexSet set;
    for (quint32 uid : batch.uids)
        set.add(uid);
    remember(pass, index,
             session->fetchContents(pass->serverPath, set, options,
                                    [pass, index](Result<maillib::ContentBatch> answer) {
                                        arrived(pass, index, std::move(answer));
                                    }));
}

void pump(const PassRef &pass)
{
    {
        std::lock_guard lock(pass->mutex);
        if (pass->ended || pass->nextToFetch >= pass->batches.size() ||
            pass->inFlight >= kBatchesInFlight)
            return;
    }
    // Bodies stored faster than the file is written would pile up in memory: a long pass
    // waits for the file. The reader's message never does.
    const QPointer<DataStoreService> store = pass->store;
    if (!pass->urgent && store && store->isWriteBehind()) {
        const bool writing = store->isWriting();
        bool wait = false;
        bool firstAsk = false;
        {
            std::lock_guard lock(pass->mutex);
            if (!writing)
                firstAsk = ++pass->writeWaits == 1;
            wait =
                pass->writeWaits <= kMostWriteWaits && ++pass->writeWaitSteps <= kLongestWriteWait;
        }
        if (wait) {
            // Writes start only on saves and ticks: one that ran meanwhile left the rest.
            store->saveMainOverride(false);
            // The end of the running write goes on at once; the step stays for a write that
            // never ends or that the user interface puts off.
            auto woken = std::make_shared<std::atomic<bool>>(false);
            auto wake = [pass, woken] {
                if (!woken->exchange(true))
                    pump(pass);
            };
            if (writing)
                store->whenWriteEnds(wake);
            platform::DispatchQueue::global().after(firstAsk ? kWriteStartWait : kWriteWait, wake);
            return;
        }
    }
    std::vector<std::size_t> due;
    {
        std::lock_guard lock(pass->mutex);
        pass->writeWaits = 0;
        pass->writeWaitSteps = 0;
        while (!pass->ended && pass->nextToFetch < pass->batches.size() &&
               pass->inFlight < kBatchesInFlight) {
            due.push_back(pass->nextToFetch++);
            ++pass->inFlight;
        }
    }
    for (std::size_t index : due)
        fetchBatch(pass, index);
}

} // namespace

std::vector<BodyBatches::Batch> BodyBatches::split(QList<quint32> uids, const Sizes &sizes,
                                                   int maxMessages, qint64 maxBytes, qint64 limit)
{
    std::sort(uids.begin(), uids.end(), std::greater<>());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    std::vector<Batch> batches;
    bool open = false;
    qint64 bytes = 0;
    for (quint32 uid : uids) {
        const qint64 size = std::max<qint64>(0, sizes.value(uid, 0));
        if (limit > 0 && size > limit) {
            batches.push_back({{uid}, true});
            open = false;
            continue;
        }
        if (!open || int(batches.back().uids.size()) >= maxMessages ||
            (!batches.back().uids.empty() && bytes + size > maxBytes)) {
            batches.push_back({});
            open = true;
            bytes = 0;
        }
        batches.back().uids.push_back(uid);
        bytes += size;
    }
    return batches;
}

void BodyBatches::fetch(IMAPService &service, const IMAPService::Session &session,
                        const QString &folderPath, const QList<quint32> &uids, bool urgent,
                        Account *account, const IMAPService::Context &context,
                        IMAPService::ContentsCompletion completion, const Sizes &sizes)
{
    DataStoreService *store = service.dataStoreService();
    if (!session || !account || !context || !store || uids.isEmpty())
        return;
    auto pass = std::make_shared<Pass>();
    pass->guard = &service;
    pass->service = &service;
    pass->store = store;
    pass->session = session;
    pass->context = context;
    pass->account = account;
    pass->localPath = folderPath;
    pass->serverPath = EmailUtilities::encodedForServerFolderPath(folderPath, *account);
    pass->address = account->address();
    pass->completion = completion ? std::move(completion) : [](Message *, Status) { return true; };

    QList<quint32> wanted;
    wanted.reserve(uids.size());
    for (quint32 uid : uids) {
        if (service.beginGettingContents(IMAPService::contentsKey(pass->address, folderPath, uid)))
            wanted.append(uid);
    }
    qint64 limitMB = store->userDefaults().integerValue(limitSetting);
    if (limitMB <= 0)
        limitMB = defaultLimitMB;
    const qint64 limit = limitMB * 1024 * 1024;
    session->setLargestLiteral(std::uint64_t(limit));
    pass->batches = split(wanted, sizes, kBatchMessages, kBatchBytes, limit);
    if (pass->batches.empty())
        return;
    pass->urgent = urgent && pass->batches.size() == 1;
    if (pass->batches.size() > 1)
        pass->bulkLoad = std::make_unique<platform::PersistentStoreCoordinator::BulkLoad>(
            context->coordinator());
    pump(pass);
}

} // namespace tarnwick
