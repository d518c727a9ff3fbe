/*
 * Carries the engine's callbacks to the windows as signals and hands the windows' settings back to
 * the engine. A callback copies what it needs on the calling thread, then goes through post(),
 * which queues the emission on the main thread. attach() and detach() wire and unwire all the
 * roles together, and the destructor detaches because some of the engine's parts are given plain
 * pointers. The two settings flags are atomics; the search context and the redo state share
 * m_lock.
 */
#include "facade/EngineBoundary.h"

#include "mail/SMTPService.h"
#include "platform/Dispatch.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/Thread.h"
#include "sync/TarnwickService.h"

#include <QPointer>

namespace tarnwick {

namespace {

ErrorReport errorReport(const Status &error, const QString &title,
                        const std::optional<QString> &detail, bool alwaysShow)
{
    ErrorReport report;
    report.error = error;
    // The kind is derived by dereferencing the error, so this is done only for a failure;
    // otherwise it stays empty.
    if (isFailure(error))
        report.kind = errorKind(*error);
    report.title = title;
    report.detail = detail;
    report.alwaysShow = alwaysShow;
    return report;
}

} // namespace

std::shared_ptr<EngineBoundary> EngineBoundary::create()
{
    // The engine's threads hold the boundary for the length of a report; if one of them lets
    // go last, the QObject still dies on the thread it lives on.
    std::shared_ptr<EngineBoundary> boundary(new EngineBoundary, [](EngineBoundary *b) {
        if (platform::DispatchQueue::main().isCurrent())
            delete b;
        else
            platform::DispatchQueue::main().async([b] { delete b; });
    });
    // Can only be set once the shared_ptr exists. attach() locks it and post() tests it: left
    // unset, it would give the engine null delegates and drop every report.
    boundary->m_self = boundary;
    return boundary;
}

EngineBoundary::EngineBoundary() = default;

EngineBoundary::~EngineBoundary()
{
    detach();
}

void EngineBoundary::attach(TarnwickService &engine)
{
    // Attaching again, to the same engine or another, first undoes the earlier wiring, so no
    // engine is left pointing here after m_engine has moved on.
    detach();
    m_engine = &engine;
    const std::shared_ptr<EngineBoundary> self = m_self.lock();
    engine.setDelegate(std::static_pointer_cast<TarnwickServiceDelegate>(self));
    if (SMTPService *smtp = engine.smtpService()) {
        smtp->setDelegate(std::static_pointer_cast<SMTPServiceDelegate>(self));
        smtp->setErrorPresenter(std::static_pointer_cast<ErrorSheetPresenter>(self));
    }
    // The store, the redo item and the analytics role get a plain pointer, which cannot tell when
    // the boundary has gone; detach() has to take it back.
    if (DataStoreService *store = engine.dataStoreService())
        store->setDelegate(this);
    engine.setRedoMoveMenuItem(this);
    engine.setAnalyticsSender(this);
}

void EngineBoundary::detach()
{
    if (!m_engine)
        return;
    TarnwickService &engine = *m_engine;
    // Cleared so that a second detach(), such as the destructor's after an explicit one, returns
    // at the top.
    m_engine = nullptr;
    // The coordinator's delegate only if it is still this one: the shell may have handed the
    // role to someone else since.
    if (engine.delegate().get() == static_cast<TarnwickServiceDelegate *>(this))
        engine.setDelegate({});
    if (SMTPService *smtp = engine.smtpService()) {
        smtp->setDelegate({});
        smtp->setErrorPresenter({});
    }
    if (DataStoreService *store = engine.dataStoreService())
        store->setDelegate(nullptr);
    engine.setRedoMoveMenuItem(nullptr);
    engine.setAnalyticsSender(nullptr);
}

void EngineBoundary::setGoodTimeToSave(bool good)
{
    m_goodTimeToSave.store(good);
}

void EngineBoundary::setSearchContext(Context context)
{
    std::lock_guard lock(m_lock);
    m_searchContext = std::move(context);
}

void EngineBoundary::setFollowsCancelledFetches(bool follows)
{
    m_followsCancelledFetches.store(follows);
}

QString EngineBoundary::redoTitle() const
{
    std::lock_guard lock(m_lock);
    return m_redoTitle;
}

bool EngineBoundary::redoEnabled() const
{
    std::lock_guard lock(m_lock);
    return m_redoEnabled;
}

// The emission runs after the engine's call has returned, so callers capture values, not the
// references they were passed. Two guards apply by then: the QPointer for an object already
// deleted, and the weak pointer for one whose last owner has let go but whose deletion is still
// queued.
template<class Emit>
void EngineBoundary::post(Emit emit)
{
    // Once the last holder has let go, the object waits only for its deletion on the main
    // thread: reports queued before that are dropped, not emitted to receivers that left.
    platform::DispatchQueue::main().async(QPointer<QObject>(this),
                                          [self = m_self, emit = std::move(emit)]() mutable {
                                              if (!self.expired())
                                                  emit();
                                          });
}

void EngineBoundary::dataStoreUpdated()
{
    post([this] { Q_EMIT storeUpdated(); });
}

void EngineBoundary::newIncompleteMessagesReceived(const QList<Message *> &messages)
{
    // Called on the queue of the context the records belong to: the only place to read them.
    QList<NewMessageReport> reports;
    // Absent relations leave their fields at the defaults: a message without a folder goes out
    // with an empty path, category 0 and no account address. The batch becomes one signal in the
    // order given, and an empty list is still reported.
    reports.reserve(messages.size());
    for (const Message *message : messages) {
        NewMessageReport report;
        report.message = message->objectID();
        report.messageId = message->messageId();
        if (const Thread *thread = message->thread())
            report.thread = thread->objectID();
        if (const Folder *folder = message->folder()) {
            report.folder = folder->objectID();
            report.folderPath = folder->path();
            report.folderCategory = folder->category();
            if (const Account *account = folder->account())
                report.accountAddress = account->address();
        }
        report.fromName = message->fromName();
        report.fromAddress = message->fromAddress();
        report.subject = message->subject();
        report.date = message->senderDateAsDate();
        reports.append(std::move(report));
    }
    post([this, reports = std::move(reports)] { Q_EMIT newInboxMessages(reports); });
}

void EngineBoundary::tarnwickServiceError(const Status &error, const QString &title,
                                          const std::optional<QString> &additionalDescription)
{
    // The report is built in the capture, on the caller's thread, while the referenced arguments
    // are still valid.
    post([this, report = errorReport(error, title, additionalDescription, false)] {
        Q_EMIT engineError(report);
    });
}

void EngineBoundary::willGetNewMessagesInCategory(int category, const QString &folder,
                                                  const QString &account)
{
    post([this, report = CategoryReport{category, folder, account}] {
        Q_EMIT willGetNewMessages(report);
    });
}

void EngineBoundary::didGetNewMessagesInCategory(int category, const QString &folder,
                                                 const QString &account)
{
    post([this, report = CategoryReport{category, folder, account}] {
        Q_EMIT didGetNewMessages(report);
    });
}

bool EngineBoundary::implementsDidCancelNewMessages() const
{
    // didCancelNewMessagesInCategory() does not test this flag, so a caller that reports without
    // asking still gets its signal through.
    return m_followsCancelledFetches.load();
}

void EngineBoundary::didCancelNewMessagesInCategory(int category, const QString &folder,
                                                    const QString &account)
{
    post([this, report = CategoryReport{category, folder, account}] {
        Q_EMIT didCancelNewMessages(report);
    });
}

void EngineBoundary::willSyncOldMessagesInCategory(int category, const QString &folder,
                                                   const QString &account)
{
    post([this, report = CategoryReport{category, folder, account}] {
        Q_EMIT willSyncOldMessages(report);
    });
}

void EngineBoundary::didSyncOldMessagesInCategory(int category, const QString &folder,
                                                  const QString &account)
{
    post([this, report = CategoryReport{category, folder, account}] {
        Q_EMIT didSyncOldMessages(report);
    });
}

void EngineBoundary::didCancelOperations()
{
    post([this] { Q_EMIT operationsCancelled(); });
}

void EngineBoundary::messagesCompleted(int count)
{
    post([this, count] { Q_EMIT completedCountAdded(count); });
}

EngineBoundary::Context EngineBoundary::searchManagedObjectContext()
{
    std::lock_guard lock(m_lock);
    // Returns a copy of the shared pointer, so a search keeps its context alive even if the
    // windows set another one meanwhile. Null until one has been set.
    return m_searchContext;
}

void EngineBoundary::sendOperationBegan()
{
    post([this] { Q_EMIT sendStarted(); });
}

void EngineBoundary::sendOperationEnded(const Status &error)
{
    // The end of a send is reported with or without an error; the kind is filled in only when the
    // error counts as a failure.
    post([this, report = errorReport(error, QString(), std::nullopt, false)] {
        Q_EMIT sendFinished(report);
    });
}

void EngineBoundary::presentErrorSendingSheet(const QString &title, const QString &description,
                                              const Status &error, bool alwaysShow)
{
    post([this, report = errorReport(error, title, description, alwaysShow)] {
        Q_EMIT errorSheetRequested(report);
    });
}

bool EngineBoundary::isGoodTimeToSave()
{
    return m_goodTimeToSave.load();
}

void EngineBoundary::setTitle(const QString &title)
{
    // The title is stored and the enabled state read under one lock, so the signal carries a pair
    // that held together. While the item is disabled, setting the title "Redo" emits ("Redo",
    // false), and a following setEnabled(true) emits ("Redo", true). The lock is released before
    // posting.
    bool enabled;
    {
        std::lock_guard lock(m_lock);
        m_redoTitle = title;
        enabled = m_redoEnabled;
    }
    post([this, title, enabled] { Q_EMIT redoMoveChanged(title, enabled); });
}

void EngineBoundary::setEnabled(bool enabled)
{
    QString title;
    {
        std::lock_guard lock(m_lock);
        m_redoEnabled = enabled;
        title = m_redoTitle;
    }
    post([this, title, enabled] { Q_EMIT redoMoveChanged(title, enabled); });
}

void EngineBoundary::sendEvent(const QString &name)
{
    post([this, name] { Q_EMIT analyticsEvent(name); });
}

} // namespace tarnwick
