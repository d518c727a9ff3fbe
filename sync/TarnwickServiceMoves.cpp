// Moves of messages to categories, reminder days, lists and folders: one request per user
// action, one group per account, each group retried on its own and counted in the "moving"
// counters from its start to the end of its last server result.
#include "mail/AccountService.h"
#include "mail/IMAPService.h"
#include "maillib/mime/MessageHeader.h"
#include "platform/Calendar.h"
#include "platform/Dispatch.h"
#include "platform/UndoManager.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/ReviewList.h"
#include "store/StatsService.h"
#include "store/Thread.h"
#include "sync/ErrorKinds.h"
#include "sync/SyncErrors.h"
#include "sync/TarnwickServiceMovesPrivate.h"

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

void reportOffline(TarnwickService &self)
{
    if (const auto shell = self.delegate())
        shell->tarnwickServiceError(offlineError(), QStringLiteral("No internet"), std::nullopt);
}

bool endsWithCompleted(const QString &path)
{
    return path.endsWith(QStringLiteral("Completed"));
}

// The account group of `messages` (main context, request order), or null when the request
// has no target for this account.
std::shared_ptr<Group> makeGroup(TarnwickService &self, const std::shared_ptr<Request> &request,
                                 const QString &address, const QList<Message *> &messages,
                                 const DataStoreService::Context &main)
{
    // Needs a non-empty list, which start() checks. The last message stands for the group: its
    // folder gives the account and the source that the reports name, and its list can decide the
    // target below.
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
        // Inbox and Archive are redirected for a message kept in a list: Inbox leads to the list's
        // own folder, Archive to the list's completed folder. The last message decides this for
        // the whole group.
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
        // The list may belong to another context, so its record in the main context is used; if
        // there is none, the empty path refuses the group below.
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
    // Failed lookups in the cases above all end as an empty path and are refused here, before
    // anything is changed. start() then shows the messages again.
    if (group->targetPath.isEmpty())
        return nullptr;

    group->request = request;
    group->address = address;
    group->account = account;
    group->messages = messages;
    // Taken before the move changes the folders: a group can hold messages from several folders,
    // and recordUndo() needs each one's own origin to send it back.
    for (Message *message : messages)
        group->origins.insert(message->objectID(), message->folderPath());
    group->localTarget = EmailUtilities::folderPath(group->targetPath, *account);
    // A \Noselect folder holds no messages (RFC 3501 7.2.2): nothing is moved there.
    const QList<Folder *> folders = account->folders();
    if (std::any_of(folders.begin(), folders.end(), [&group](const Folder *folder) {
            return folder->noSelect() && folder->path() == group->localTarget;
        }))
        return nullptr;
    group->serverTarget = EmailUtilities::encodedForServerFolderPath(group->localTarget, *account);
    const QString genericTarget =
        EmailUtilities::standardizedFolderPath(group->localTarget, *account);
    // Used for the undo title: "Tarnwick/Later" gives "Later", shown as "Move to Later".
    group->actionTitle = TarnwickService::MoveState::withoutRoot(genericTarget);
    if (target.kind == Kind::ReminderDay)
        group->reportCategory = EmailUtilities::categoryForFolderPath(group->localTarget, *account);
    if (target.kind != Kind::Category)
        group->reportFolder = genericTarget;
    group->sourcePath = source->path();
    group->sourceFolder = source->genericFolderPath();
    group->sourceCategory = EmailUtilities::categoryForFolderPath(group->sourcePath, *account);

    // Side effects come last, when nothing can refuse the group any more, so a refused move
    // neither restores a list nor counts as completed.
    if (list && self.dataStoreService())
        self.dataStoreService()->undeleteList(
            list, self.dataStoreService()->queuedManagedObjectContext());
    // Counted when the group is made, not per server result. A retry reuses the group through
    // attempt(), so the same messages are not counted again.
    if (target.kind == Kind::Category && target.category == CategoryArchive) {
        StatsService::incrementTotalCompletedCount(int(messages.size()));
        if (const auto shell = self.delegate())
            shell->messagesCompleted(int(messages.size()));
    }
    return group;
}

} // namespace

TarnwickService::MoveState &TarnwickService::moveState()
{
    if (!m_moves)
        m_moves = std::make_shared<MoveState>();
    return *m_moves;
}

QString TarnwickService::MoveState::withoutRoot(const QString &genericPath)
{
    QString title = genericPath;
    title.remove(QStringLiteral("Tarnwick/"));
    return title;
}

// Runs the work on the main queue if the service still exists by then, else drops it. The locked
// pointer holds a pointer to the service, hence the two stars, and does not keep the service
// itself alive, so work must not store the reference.
void TarnwickService::MoveState::onMain(const std::weak_ptr<TarnwickService *> &life,
                                        std::function<void(TarnwickService &)> work)
{
    platform::DispatchQueue::main().async([life, work = std::move(work)] {
        if (const auto self = life.lock())
            work(**self);
    });
}

// Takes back the hiding of messages whose move cannot run. Records are looked up again in the main
// context, deleted ones are skipped, and all changes are saved together.
void TarnwickService::MoveState::showAgain(TarnwickService &self, const QList<Message *> &messages)
{
    DataStoreService *store = self.dataStoreService();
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
            // Several messages can share a thread; it is listed once, so three messages of one
            // thread give four changed objects.
            if (!changed.contains(thread))
                changed.append(thread);
        }
    }
    if (!changed.isEmpty())
        store->saveChangesToMainMocAndRefreshObjects(changed);
}

// Entry point of each move, undo included. Control goes to the main queue, then through the serial
// queue to wait its turn, then back to the main queue for start(), which splits the request into
// groups. Server results come later, through the request's completion.
void TarnwickService::MoveState::submit(TarnwickService &self, std::shared_ptr<Request> request)
{
    // The launch clean-up asks from the queued context's queue; the request's records are
    // then read on the main context's queue like any other.
    if (!platform::DispatchQueue::main().isCurrent()) {
        onMain(self.m_life, [request = std::move(request)](TarnwickService &coordinator) mutable {
            submit(coordinator, std::move(request));
        });
        return;
    }
    if (!self.isConnected()) {
        reportOffline(self);
        showAgain(self, request->messages);
        return;
    }
    // The hold travels with the request while it waits in the queue; start() takes it over.
    if (DataStoreService *store = self.dataStoreService())
        request->heldMarks = store->holdMarksOfMessages(request->messages);
    const std::weak_ptr<TarnwickService *> life = self.m_life;
    // Starts are taken one at a time behind the syncs and moves already queued; the records
    // are then read on the main context's queue.
    self.serialQueue().async([life, request] {
        onMain(life, [request](TarnwickService &coordinator) { start(coordinator, request); });
    });
}

void TarnwickService::MoveState::start(TarnwickService &self,
                                       const std::shared_ptr<Request> &request)
{
    // Each group's move holds its own records from attempt() on.
    const std::shared_ptr<void> held = std::exchange(request->heldMarks, nullptr);
    DataStoreService *store = self.dataStoreService();
    const DataStoreService::Context main = store ? store->moveMessagesContext() : nullptr;
    if (!main)
        return;
    // Time has passed in the queue, so each record is looked up again and those deleted meanwhile
    // are left out.
    std::vector<Message *> records;
    for (Message *given : request->messages) {
        Message *record = DataStoreService::makeSafe(given, main);
        if (record && main->existingObject(record->objectID()))
            records.push_back(record);
    }
    const auto byAccount = EmailUtilities::messagesByAccountAddress(records);
    // Request order, so that a stop at one account leaves the same later accounts every time.
    QStringList order;
    QList<Message *> ungrouped;
    for (Message *record : records) {
        const QString address = record->folderAccountAddress();
        if (address.isEmpty() || record->folderPath().isEmpty())
            ungrouped.append(record);
        else if (!order.contains(address))
            order.append(address);
    }
    showAgain(self, ungrouped);
    for (qsizetype i = 0; i < order.size(); ++i) {
        const auto found = byAccount.find(order.at(i));
        if (found == byAccount.end() || found->second.empty())
            continue;
        const QList<Message *> messages(found->second.begin(), found->second.end());
        const auto group = makeGroup(self, request, order.at(i), messages, main);
        if (group) {
            attempt(self, group, std::nullopt);
            continue;
        }
        showAgain(self, messages);
        // A category without a folder ends the whole request here; earlier groups go on.
        if (request->target.kind != Kind::Category)
            continue;
        // Example: with accounts A, B and C and no such folder in B, A's move has already been
        // handed on, and B's and C's messages are shown again. For a reminder day, list or path
        // only B's are, and C is still tried.
        for (qsizetype j = i + 1; j < order.size(); ++j) {
            const auto rest = byAccount.find(order.at(j));
            if (rest != byAccount.end())
                showAgain(self, QList<Message *>(rest->second.begin(), rest->second.end()));
        }
        return;
    }
}

void TarnwickService::MoveState::attempt(TarnwickService &self, const std::shared_ptr<Group> &group,
                                         std::optional<Error> retryOf)
{
    DataStoreService *store = self.dataStoreService();
    const DataStoreService::Context main = store ? store->moveMessagesContext() : nullptr;
    const bool accountLives = main && main->existingObject(group->account->objectID());
    const auto session = accountLives && self.accountService()
                             ? self.accountService()->sessionForAccount(*group->account)
                             : nullptr;
    // Left before the counters go up, so there is nothing to bring down. A retry reports the
    // failure that caused it; a first attempt has none to report.
    if (!session || !self.imapService()) {
        showAgain(self, group->messages);
        if (retryOf)
            reportFailure(self, *group, *retryOf);
        return;
    }
    // Must be paired with didMoveMessagesToCategory() in the last callback, with the same five
    // values, or the moving counters stay up. Each attempt makes its own pair.
    self.willMoveMessagesToCategory(group->reportCategory, group->reportFolder,
                                    group->sourceCategory, group->sourceFolder, group->address);
    const std::weak_ptr<TarnwickService *> life = self.m_life;
    // Counts this attempt's server results; both callbacks share it, so the last one can tell
    // whether there were any.
    auto results = std::make_shared<int>(0);
    self.imapService()->moveMessages(
        group->messages, group->targetPath, group->flags, session, group->account,
        [life, group, results](Status error) {
            ++*results;
            const auto coordinator = life.lock();
            if (!coordinator)
                return;
            TarnwickService &c = **coordinator;
            const Request &request = *group->request;
            const bool failed = isFailure(error);
            // The count belongs to the service, so all groups share it, and a success in one of
            // them sets it to 0. With a threshold of 3 and a count of 0, four failures in a row
            // are retried (count 1, 2, 3, 4); the fifth finds 4 > 3 and is reported.
            if (failed && c.m_moveRetryCount > c.m_moveRetryThreshold) {
                reportFailure(c, *group, error);
            } else if (failed) {
                ++c.m_moveRetryCount;
                retry(c, group, *error);
            } else {
                c.m_moveRetryCount = 0;
                // An undo must not record itself as a new move; setupRedo() below is called for it
                // instead, after failed results too.
                if (request.target.kind != Kind::Undo) {
                    recordUndo(c, *group);
                    c.sendEventToGoogleAnalytics(group->eventCategory);
                }
            }
            if (request.target.kind == Kind::Undo)
                setupRedo(c, *group);
            // Runs for each result, not once per request: a failure is passed on even when a retry
            // follows. Errors that isFailure() does not count are passed as a default Status, like
            // a success.
            if (request.completion)
                request.completion(failed ? error : Status());
        },
        // The group's last result, or the IMAP service's word that nothing reached the server
        // (messages already there or already moving): the counters come down either way.
        [life, group, results, retryOf] {
            const auto coordinator = life.lock();
            if (!coordinator)
                return;
            TarnwickService &c = **coordinator;
            c.didMoveMessagesToCategory(group->reportCategory, group->reportFolder,
                                        group->sourceCategory, group->sourceFolder, group->address);
            // A retry with nothing left to move cannot repeat the step that failed (the copies
            // stand, the originals could not be removed): that failure is final.
            if (*results == 0 && retryOf)
                reportFailure(c, *group, *retryOf);
        });
}

// Sends the whole group again through the serial queue, as a new request would go. The failure
// travels along so that attempt() can report it if the retry finds nothing to do.
void TarnwickService::MoveState::retry(TarnwickService &self, const std::shared_ptr<Group> &group,
                                       const Error &failure)
{
    const std::weak_ptr<TarnwickService *> life = self.m_life;
    auto again = [life, group, failure] {
        const auto coordinator = life.lock();
        if (!coordinator)
            return;
        TarnwickService &c = **coordinator;
        if (!c.isConnected()) {
            reportOffline(c);
            showAgain(c, group->messages);
            return;
        }
        c.serialQueue().async([life, group, failure] {
            onMain(life,
                   [group, failure](TarnwickService &later) { attempt(later, group, failure); });
        });
    };
    // For this kind of failure the sessions are cleared and the retry waits a second; attempt()
    // then asks for a session anew. Other failures go straight back to the main queue.
    if (needsFewerConnections(failure)) {
        if (self.accountService())
            self.accountService()->clearSessions();
        platform::DispatchQueue::main().after(std::chrono::seconds(1), std::move(again));
    } else {
        platform::DispatchQueue::main().async(std::move(again));
    }
}

void TarnwickService::MoveState::reportFailure(TarnwickService &self, const Group &group,
                                               const Status &error)
{
    // The folder named is the target in its server form, not the source. Both values go into one
    // arg() call, so a percent sign in either is not taken for a placeholder.
    if (const auto shell = self.delegate())
        shell->tarnwickServiceError(
            error, QStringLiteral("Could not move message"),
            QStringLiteral("Messages in account %1, folder %2 could not be moved")
                .arg(group.address, group.serverTarget));
}

// Called for each successful server result. All groups of a request share one record, so a move
// over several accounts or folders becomes one undo step that grows as results arrive.
void TarnwickService::MoveState::recordUndo(TarnwickService &self, const Group &group)
{
    DataStoreService *store = self.dataStoreService();
    const DataStoreService::Context main = store ? store->moveMessagesContext() : nullptr;
    if (!main)
        return;
    moves::UndoRecord &record = *group.request->undo;
    for (Message *message : group.messages) {
        const platform::ObjectID id = message->objectID();
        // Each result walks the whole group again, so messages already recorded are skipped.
        if (record.taken.contains(id) || !main->existingObject(id))
            continue;
        // Settled in the target by this group's moves; a failed folder's messages are back
        // where they were and join the record when their retry succeeds.
        if (!message->moved().isEmpty() || message->folderPath() != group.localTarget)
            continue;
        const QString origin = group.origins.value(id);
        if (origin.isEmpty() || origin == group.localTarget)
            continue;
        // Keyed by source folder path: two messages from INBOX and one from Work give two entries.
        // Equal paths in two accounts share an entry, and start() splits them again by account.
        record.bySource[origin].append(message);
        record.taken.insert(id);
    }
    // Registered at the first result that has something to undo. Later results just add to the
    // record, which the undo block shares, so they are covered as well.
    if (record.registered || record.bySource.isEmpty())
        return;
    record.registered = true;
    const std::weak_ptr<TarnwickService *> life = self.m_life;
    const std::shared_ptr<moves::UndoRecord> undo = group.request->undo;
    self.undoManager().registerUndo([life, undo] {
        const auto coordinator = life.lock();
        if (!coordinator)
            return;
        TarnwickService &c = **coordinator;
        MoveState &state = c.moveState();
        // One number for all requests of this undo: messages from two folders make two requests
        // with the same undoAction, which marks them as belonging together.
        const quint64 action = ++state.lastUndoAction;
        for (auto source = undo->bySource.cbegin(); source != undo->bySource.cend(); ++source) {
            auto request = std::make_shared<Request>();
            request->target.kind = Kind::Undo;
            request->target.folderPath = source.key();
            request->messages = source.value();
            request->undoAction = action;
            submit(c, std::move(request));
        }
    });
    self.undoManager().setActionName(QStringLiteral("Move to %1").arg(group.actionTitle));
}

// The four forms just fill a Request and differ in its target; finding the folder is left to
// makeGroup(), since it depends on the account.
void TarnwickService::moveMessages(const QList<Message *> &messages, int category,
                                   ErrorCompletion completion)
{
    auto request = std::make_shared<Request>();
    request->target.kind = Kind::Category;
    request->target.category = category;
    request->messages = messages;
    request->completion = std::move(completion);
    MoveState::submit(*this, std::move(request));
}

void TarnwickService::moveMessages(const QList<Message *> &messages, const QDate &remindOnDate,
                                   ErrorCompletion completion)
{
    auto request = std::make_shared<Request>();
    request->target.kind = Kind::ReminderDay;
    request->target.day =
        EmailUtilities::midnightOnDate(platform::Calendar::startOfDay(remindOnDate))
            .value_or(QDateTime());
    request->messages = messages;
    request->completion = std::move(completion);
    MoveState::submit(*this, std::move(request));
}

void TarnwickService::moveMessages(const QList<Message *> &messages, ReviewList *list,
                                   ErrorCompletion completion)
{
    auto request = std::make_shared<Request>();
    request->target.kind = Kind::List;
    request->target.list = list;
    request->messages = messages;
    request->completion = std::move(completion);
    MoveState::submit(*this, std::move(request));
}

void TarnwickService::moveMessages(const QList<Message *> &messages, const QString &folderPath,
                                   ErrorCompletion completion)
{
    auto request = std::make_shared<Request>();
    request->target.kind = Kind::FolderPath;
    // One path serves all accounts of the request; makeGroup() turns it into each account's local
    // form.
    request->target.folderPath = folderPath;
    request->messages = messages;
    request->completion = std::move(completion);
    MoveState::submit(*this, std::move(request));
}

} // namespace tarnwick
