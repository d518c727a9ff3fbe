/*
 * Carries a move request to the server, one group per account, and follows each group to success,
 * retry or final failure. A request enters through submit, waits its turn on the serial queue, and
 * is split by start, which has makeGroup work out target, flags and counter keys. Then attempt
 * asks for a session and attemptWithSession hands the messages to the IMAP service, whose
 * callbacks record the undo, retry or report. A retry sends the same group back through attempt,
 * so nothing done in makeGroup is repeated. The callbacks that wait for a session or a server
 * result lock the services' life before touching this object.
 */
#include "sync/MoveCoordinator.h"

#include "mail/AccountService.h"
#include "mail/IMAPService.h"
#include "maillib/mime/MessageHeader.h"
#include "platform/Calendar.h"
#include "platform/Dispatch.h"
#include "platform/Operation.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/ReviewList.h"
#include "store/StatsService.h"
#include "store/Thread.h"
#include "sync/AnalyticsSender.h"
#include "sync/ConnectionState.h"
#include "sync/EngineServices.h"
#include "sync/ErrorKinds.h"
#include "sync/MoveUndo.h"
#include "sync/RefreshCounters.h"
#include "sync/SyncErrors.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <utility>

namespace tarnwick {

using moves::Group;
using moves::Kind;
using moves::Request;

namespace {

Error offlineError()
{
    return SyncErrors::offline(
        QStringLiteral("An internet connection is needed to move messages."));
}

// Case-sensitive test on the end of the whole path: "Lists/Completed" matches,
// "Lists/Completed/Old" does not. The answer decides whether moved messages are flagged as seen.
bool endsWithCompleted(const QString &path)
{
    return path.endsWith(QStringLiteral("Completed"));
}

} // namespace

// MoveUndo receives this object while it is still being built, so its constructor may keep the
// reference but must not call back: the members declared after m_undo are not initialised yet.
MoveCoordinator::MoveCoordinator(EngineServices &services, const ConnectionState &connection,
                                 RefreshCounters &counters)
    : m_services(services)
    , m_connection(connection)
    , m_counters(counters)
    , m_undo(std::make_unique<MoveUndo>(services, *this))
{
}

// Defined here because the header only forward-declares MoveUndo, and unique_ptr needs the
// complete type to delete it.
MoveCoordinator::~MoveCoordinator() = default;

void MoveCoordinator::reportOffline()
{
    if (const auto shell = m_services.delegate())
        shell->tarnwickServiceError(offlineError(), QStringLiteral("No internet"), std::nullopt);
}

// `messages` must not be empty, since the last one supplies the source folder, the account and the
// list lookup for the whole group. Null means this account has no usable target: no account, an
// empty path or a folder that cannot hold messages. The caller then has to show the messages
// again.
std::shared_ptr<Group> MoveCoordinator::makeGroup(const std::shared_ptr<Request> &request,
                                                  const QString &address,
                                                  const QList<Message *> &messages)
{
    DataStoreService *store = m_services.dataStoreService().get();
    const DataStoreService::Context main = store ? store->moveMessagesContext() : nullptr;
    Message *last = messages.last();
    Folder *source = last->folder();
    Account *account = source ? source->account() : nullptr;
    if (!account)
        return nullptr;
    const moves::Target &target = request->target;
    auto group = std::make_shared<Group>();
    ReviewList *list = nullptr;
    switch (target.kind) {
    case Kind::Category:
        group->targetPath =
            EmailUtilities::folderPathForCategory(target.category, *account).value_or(QString());
        // A message that sits in a list stays within that list: moving it to the inbox leads to
        // the list's own folder, archiving it to the list's completed folder. The last message
        // decides for all of them.
        if (target.category == CategoryInbox || target.category == CategoryArchive) {
            if (ReviewList *holder = DataStoreService::listMessageIsIn(last, main))
                group->targetPath = target.category == CategoryInbox
                                        ? holder->listPath()
                                        : holder->completedFolderPath();
        }
        group->flags = target.category == CategoryArchive ? quint32(maillib::MessageFlagSeen) : 0u;
        group->reportCategory = target.category;
        group->eventCategory = target.category;
        break;
    case Kind::ReminderDay:
        group->targetPath =
            EmailUtilities::folderPathForReviewOnDate(target.day).value_or(QString());
        group->eventCategory = CategoryUpcomingReminders;
        break;
    case Kind::List:
        // The list is looked up in the main context only now. If it is gone the path stays empty,
        // and the check below refuses the group.
        list = DataStoreService::makeSafe(target.list, main);
        group->targetPath = list ? list->listPath() : QString();
        group->eventCategory = CategoryList;
        break;
    case Kind::FolderPath:
    case Kind::Undo:
        group->targetPath = target.folderPath;
        group->flags =
            endsWithCompleted(target.folderPath) ? quint32(maillib::MessageFlagSeen) : 0u;
        group->eventCategory = CategoryFolder;
        break;
    }
    if (group->targetPath.isEmpty())
        return nullptr;

    group->request = request;
    group->address = address;
    group->account = account;
    group->messages = messages;
    // Each message's own folder is remembered by object ID, because sourcePath below holds only
    // that of the last message and a group may come from several folders.
    for (Message *message : messages)
        group->origins.insert(message->objectID(), message->folderPath());
    group->localTarget = EmailUtilities::folderPath(group->targetPath, *account);
    // A \Noselect folder holds no messages (RFC 3501 7.2.2): nothing is moved there.
    const QList<Folder *> folders = account->folders();
    if (std::any_of(folders.begin(), folders.end(), [&group](const Folder *folder) {
            return folder->noSelect() && folder->path() == group->localTarget;
        }))
        return nullptr;
    // The target is kept in several forms: targetPath goes to the IMAP service, localTarget is
    // compared with the account's folders, and serverTarget appears in the failure text.
    group->serverTarget = EmailUtilities::encodedForServerFolderPath(group->localTarget, *account);
    const QString genericTarget =
        EmailUtilities::standardizedFolderPath(group->localTarget, *account);
    group->actionTitle = moves::withoutRoot(genericTarget);
    // A reminder day is counted under the category its folder belongs to as well as under the
    // folder; a category move leaves reportFolder unset.
    if (target.kind == Kind::ReminderDay)
        group->reportCategory = EmailUtilities::categoryForFolderPath(group->localTarget, *account);
    if (target.kind != Kind::Category)
        group->reportFolder = genericTarget;
    group->sourcePath = source->path();
    group->sourceFolder = source->genericFolderPath();
    group->sourceCategory = EmailUtilities::categoryForFolderPath(group->sourcePath, *account);

    // Side effects come after the last refusal, so a refused group neither restores a list nor
    // raises the completed count. As retries reuse the group, both happen once per group, at its
    // start and not on the server's success.
    if (list && store)
        store->undeleteList(list, store->queuedManagedObjectContext());
    if (target.kind == Kind::Category && target.category == CategoryArchive) {
        StatsService::incrementTotalCompletedCount(int(messages.size()));
        if (const auto shell = m_services.delegate())
            shell->messagesCompleted(int(messages.size()));
    }
    return group;
}

// Looks each message up again in the main context and changes only those that pass the test below,
// so it may be called with messages that were never hidden. Without a change nothing is saved.
void MoveCoordinator::showAgain(const QList<Message *> &messages)
{
    DataStoreService *store = m_services.dataStoreService().get();
    const DataStoreService::Context main = store ? store->moveMessagesContext() : nullptr;
    if (!main || messages.isEmpty())
        return;
    QList<platform::ManagedObject *> changed;
    for (Message *given : messages) {
        Message *message = DataStoreService::makeSafe(given, main);
        // Only the mark the thread list set for this move: a running move keeps its own, and
        // a message marked to be completed at the next launch stays marked.
        if (!message || !main->existingObject(message->objectID()) ||
            message->sequenceNumber() != 1 || !message->moved().isEmpty())
            continue;
        message->setHideWhileMoving(false);
        changed.append(message);
        if (Thread *thread = message->thread()) {
            thread->setHideFromList(QDateTime::currentDateTime().toString());
            // Several messages may share a thread, which is listed once: two messages of one
            // thread give three changed objects, not four.
            if (!changed.contains(thread))
                changed.append(thread);
        }
    }
    if (!changed.isEmpty())
        store->saveChangesToMainMocAndRefreshObjects(changed);
}

void MoveCoordinator::submit(std::shared_ptr<Request> request)
{
    // The launch clean-up asks from the queued context's queue; the request's records are
    // then read on the main context's queue like any other.
    if (!platform::DispatchQueue::main().isCurrent()) {
        // The lambda is mutable so that the request can be moved out of it; in a const one
        // std::move would copy the pointer. The second call finds itself on the main queue and
        // goes on below.
        m_services.onMain(
            [this, request = std::move(request)]() mutable { submit(std::move(request)); });
        return;
    }
    if (!m_connection.isConnected()) {
        reportOffline();
        showAgain(request->messages);
        return;
    }
    // Taken before the request starts to wait, so the marks are held for the whole time it spends
    // in the queue.
    if (DataStoreService *store = m_services.dataStoreService().get())
        request->heldMarks = store->holdMarksOfMessages(request->messages);
    // Starts are taken one at a time behind the syncs and moves already queued; the records
    // are then read on the main context's queue.
    m_services.serialQueue().async(
        [this, request] { m_services.onMain([this, request] { start(request); }); });
}

void MoveCoordinator::start(const std::shared_ptr<Request> &request)
{
    // Each group's move holds its own records from attempt() on.
    const std::shared_ptr<void> held = std::exchange(request->heldMarks, nullptr);
    DataStoreService *store = m_services.dataStoreService().get();
    const DataStoreService::Context main = store ? store->moveMessagesContext() : nullptr;
    if (!main)
        return;
    std::vector<Message *> records;
    for (Message *given : request->messages) {
        Message *record = DataStoreService::makeSafe(given, main);
        if (record && main->existingObject(record->objectID()))
            records.push_back(record);
    }
    const auto byAccount = EmailUtilities::messagesByAccountAddress(records);
    // Request order, so that a stop at one account leaves the same later accounts every time.
    QStringList order;
    // Messages without an account address or folder path cannot be put in a group, so they are
    // given back at once while the others go on.
    QList<Message *> ungrouped;
    for (Message *record : records) {
        const QString address = record->folderAccountAddress();
        if (address.isEmpty() || record->folderPath().isEmpty())
            ungrouped.append(record);
        else if (!order.contains(address))
            order.append(address);
    }
    showAgain(ungrouped);
    for (qsizetype i = 0; i < order.size(); ++i) {
        const auto found = byAccount.find(order.at(i));
        if (found == byAccount.end() || found->second.empty())
            continue;
        const QList<Message *> messages(found->second.begin(), found->second.end());
        const auto group = makeGroup(request, order.at(i), messages);
        if (group) {
            attempt(group, std::nullopt);
            continue;
        }
        showAgain(messages);
        // A category without a folder ends the whole request here; earlier groups go on.
        if (request->target.kind != Kind::Category)
            continue;
        // With accounts A, B and C and no folder for the category in B, A's move goes on while the
        // messages of B and C are shown again. For the other kinds of target, C would still be
        // tried.
        for (qsizetype j = i + 1; j < order.size(); ++j) {
            const auto rest = byAccount.find(order.at(j));
            if (rest != byAccount.end())
                showAgain(QList<Message *>(rest->second.begin(), rest->second.end()));
        }
        return;
    }
}

// Asked twice for each attempt, before the session is requested and again when it arrives, because
// the account or a service may disappear in between.
bool MoveCoordinator::canAttempt(const Group &group) const
{
    DataStoreService *store = m_services.dataStoreService().get();
    const DataStoreService::Context main = store ? store->moveMessagesContext() : nullptr;
    return main && main->existingObject(group.account->objectID()) && m_services.accountService() &&
           m_services.imapService();
}

void MoveCoordinator::attempt(const std::shared_ptr<Group> &group, std::optional<Error> retryOf)
{
    if (!canAttempt(*group)) {
        showAgain(group->messages);
        // On a retry the earlier failure has not been reported yet. If the attempt cannot be made,
        // that failure becomes the final one and is reported here.
        if (retryOf)
            reportFailure(*group, *retryOf);
        return;
    }
    // The marks keep until the IMAP service holds them itself. An OAuth account's session
    // comes once its token refresh has answered; nothing waits for it.
    const std::shared_ptr<void> held =
        m_services.dataStoreService()->holdMarksOfMessages(group->messages);
    const EngineServices::Life life = m_services.life();
    m_services.accountService()->requestSession(
        SessionCache::AccountFields::of(*group->account), platform::ReplyTo::main(),
        [this, life, group, retryOf, held](IMAPService::Session session) {
            if (const auto alive = life.lock())
                attemptWithSession(group, retryOf, session);
        });
}

void MoveCoordinator::attemptWithSession(const std::shared_ptr<Group> &group,
                                         std::optional<Error> retryOf,
                                         const IMAPService::Session &session)
{
    // The account may have gone while the session was built.
    IMAPService *imap = m_services.imapService().get();
    if (!session || !imap || !canAttempt(*group)) {
        showAgain(group->messages);
        if (retryOf)
            reportFailure(*group, *retryOf);
        return;
    }
    // Counted only after the last early return, so that each count up has a finishing callback to
    // bring it down. Both calls take their keys from the group, which must therefore not change
    // while the move runs.
    m_counters.willMoveMessagesToCategory(group->reportCategory, group->reportFolder,
                                          group->sourceCategory, group->sourceFolder,
                                          group->address);
    const EngineServices::Life life = m_services.life();
    // Shared by both callbacks: the first counts the results, the second reads whether there were
    // any.
    auto results = std::make_shared<int>(0);
    imap->moveMessages(
        group->messages, group->targetPath, group->flags, session, group->account,
        [this, life, group, results](Status error) {
            ++*results;
            const auto alive = life.lock();
            if (!alive)
                return;
            const Request &request = *group->request;
            const bool failed = isFailure(error);
            // With a threshold of 3, failures arriving at counts 0, 1, 2 and 3 are retried and
            // raise the count to 4; the fifth in a row is reported. A success in any group sets
            // the count back to 0.
            if (failed && m_moveRetryCount > m_moveRetryThreshold) {
                reportFailure(*group, error);
            } else if (failed) {
                ++m_moveRetryCount;
                retry(group, *error);
            } else {
                m_moveRetryCount = 0;
                // An undo records no undo of its own; it sets up the redo instead, after a failed
                // result too.
                if (request.target.kind != Kind::Undo) {
                    m_undo->recordUndo(*group);
                    sendEventToGoogleAnalytics(group->eventCategory);
                }
            }
            if (request.target.kind == Kind::Undo)
                m_undo->setupRedo(*group);
            // Called for each result, so a request over two accounts or a retried group calls it
            // more than once. It gets an empty Status whenever isFailure says no, whatever `error`
            // held.
            if (request.completion)
                request.completion(failed ? error : Status());
        },
        // The group's last result, or the IMAP service's word that nothing reached the server
        // (messages already there or already moving): the counters come down either way.
        [this, life, group, results, retryOf] {
            const auto alive = life.lock();
            if (!alive)
                return;
            m_counters.didMoveMessagesToCategory(group->reportCategory, group->reportFolder,
                                                 group->sourceCategory, group->sourceFolder,
                                                 group->address);
            // A retry with nothing left to move cannot repeat the step that failed (the copies
            // stand, the originals could not be removed): that failure is final.
            if (*results == 0 && retryOf)
                reportFailure(*group, *retryOf);
        });
}

// The failure travels along as `retryOf`, so that it can still be reported if the new attempt
// comes to nothing.
void MoveCoordinator::retry(const std::shared_ptr<Group> &group, const Error &failure)
{
    const EngineServices::Life life = m_services.life();
    auto again = [this, life, group, failure] {
        const auto alive = life.lock();
        if (!alive)
            return;
        // The connection may have dropped since the failure, above all during the delay. The user
        // then hears of the missing connection instead of the failed move.
        if (!m_connection.isConnected()) {
            reportOffline();
            showAgain(group->messages);
            return;
        }
        // A retry queues up like a first start, behind the syncs and moves already waiting, and
        // comes back to the main queue to read the records.
        m_services.serialQueue().async([this, group, failure] {
            m_services.onMain([this, group, failure] { attempt(group, failure); });
        });
    };
    // When the failure calls for fewer connections, the cached sessions are dropped first and the
    // retry waits a second, so the next attempt asks for its session anew. Other failures are
    // retried on the next turn of the main queue.
    if (needsFewerConnections(failure)) {
        if (m_services.accountService())
            m_services.accountService()->clearSessions();
        platform::DispatchQueue::main().after(std::chrono::seconds(1), std::move(again));
    } else {
        platform::DispatchQueue::main().async(std::move(again));
    }
}

// The folder named in the text is the target, in its server encoding, not the folder the messages
// came from. Both values go into one arg() call, so a "%2" inside the address is not replaced in
// turn.
void MoveCoordinator::reportFailure(const Group &group, const Status &error)
{
    if (const auto shell = m_services.delegate())
        shell->tarnwickServiceError(
            error, QStringLiteral("Could not move message"),
            QStringLiteral("Messages in account %1, folder %2 could not be moved")
                .arg(group.address, group.serverTarget));
}

// The event is named after the category's title, or has an empty name if there is none.
// m_analytics is read on the main thread when the event is sent, so a sender set or cleared
// meanwhile counts.
void MoveCoordinator::sendEventToGoogleAnalytics(int category)
{
    const QString name = EmailUtilities::stringTitleForCategory(category).value_or(QString());
    m_services.onMain([this, name] {
        if (m_analytics)
            m_analytics->sendEvent(name);
    });
}

// Of the four kinds of move, this is the one where an account without a target also ends the
// request for the accounts after it.
void MoveCoordinator::moveMessages(const QList<Message *> &messages, int category,
                                   ErrorCompletion completion)
{
    auto request = std::make_shared<Request>();
    request->target.kind = Kind::Category;
    request->target.category = category;
    request->messages = messages;
    request->completion = std::move(completion);
    submit(std::move(request));
}

void MoveCoordinator::moveMessages(const QList<Message *> &messages, const QDate &remindOnDate,
                                   ErrorCompletion completion)
{
    auto request = std::make_shared<Request>();
    request->target.kind = Kind::ReminderDay;
    // The date is brought to the start of its day, then to the midnight that names the reminder
    // folder. If there is none, the day stays an invalid QDateTime and makeGroup decides whether a
    // path comes of it.
    request->target.day =
        EmailUtilities::midnightOnDate(platform::Calendar::startOfDay(remindOnDate))
            .value_or(QDateTime());
    request->messages = messages;
    request->completion = std::move(completion);
    submit(std::move(request));
}

// The list is kept as a plain pointer until the request starts; makeGroup then looks it up in the
// main context, once for each account.
void MoveCoordinator::moveMessages(const QList<Message *> &messages, ReviewList *list,
                                   ErrorCompletion completion)
{
    auto request = std::make_shared<Request>();
    request->target.kind = Kind::List;
    request->target.list = list;
    request->messages = messages;
    request->completion = std::move(completion);
    submit(std::move(request));
}

// The path is taken as given and worked out per account in makeGroup, so one request may lead to a
// different local folder in each account.
void MoveCoordinator::moveMessages(const QList<Message *> &messages, const QString &folderPath,
                                   ErrorCompletion completion)
{
    auto request = std::make_shared<Request>();
    request->target.kind = Kind::FolderPath;
    request->target.folderPath = folderPath;
    request->messages = messages;
    request->completion = std::move(completion);
    submit(std::move(request));
}

} // namespace tarnwick
