#pragma once

#include "facade/EngineReports.h"
#include "mail/ErrorSheetPresenter.h"
#include "mail/SMTPServiceDelegate.h"
#include "store/DataStoreServiceDelegate.h"
#include "sync/AnalyticsSender.h"
#include "sync/RedoMenuItem.h"
#include "sync/TarnwickServiceDelegate.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace tarnwick {

class TarnwickService;

// The one object through which the engine reports to the windows. It is every reporter the
// coordinator and its services call upward, and turns each call, from whatever thread it
// comes, into a Qt signal emitted later on the main thread, carrying only values and ids.
// The answers the engine needs at once (is this a good time to save, the redo item's state,
// the search context) are set by the windows on the main thread and read under a lock, so no
// thread ever waits for the main thread.
//
// Made with create() and held by the shell; the engine holds it weakly or forgets it on
// detach(). Lives and dies on the main thread, whichever thread lets go of it last.
class EngineBoundary final : public QObject,
                             public TarnwickServiceDelegate,
                             public SMTPServiceDelegate,
                             public ErrorSheetPresenter,
                             public DataStoreServiceDelegate,
                             public RedoMenuItem,
                             public AnalyticsSender {
    Q_OBJECT
public:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;

    static std::shared_ptr<EngineBoundary> create();
    ~EngineBoundary() override;

    // Becomes the reporter of the coordinator and of its SMTP and store services, replacing
    // any other; main thread. A boundary that outlives its coordinator detaches first.
    void attach(TarnwickService &engine);
    void detach();

    // ---- Answers the engine reads without waiting; set on the main thread.

    // Whether the timed write of the store file may run now (default: yes).
    void setGoodTimeToSave(bool good);
    // The context the coordinator's searches save their hits into (default: none).
    void setSearchContext(Context context);
    // Whether the windows follow cancelled new-message fetches (default: yes).
    void setFollowsCancelledFetches(bool follows);
    // The redo-move item as the coordinator last set it; any thread.
    QString redoTitle() const;
    bool redoEnabled() const;

Q_SIGNALS:
    void storeUpdated();
    void newInboxMessages(const QList<tarnwick::NewMessageReport> &messages);
    void engineError(const tarnwick::ErrorReport &report);
    void willGetNewMessages(const tarnwick::CategoryReport &report);
    void didGetNewMessages(const tarnwick::CategoryReport &report);
    void didCancelNewMessages(const tarnwick::CategoryReport &report);
    void willSyncOldMessages(const tarnwick::CategoryReport &report);
    void didSyncOldMessages(const tarnwick::CategoryReport &report);
    void operationsCancelled();
    // `count` more messages were completed today.
    void completedCountAdded(int count);
    void sendStarted();
    void sendFinished(const tarnwick::ErrorReport &report);
    void errorSheetRequested(const tarnwick::ErrorReport &report);
    void redoMoveChanged(const QString &title, bool enabled);
    void analyticsEvent(const QString &name);

private:
    EngineBoundary();

    // Emits on the main thread later, never inside the engine's call, and not at all once
    // the boundary is gone.
    template<class Emit>
    void post(Emit emit);

    // TarnwickServiceDelegate
    void dataStoreUpdated() override;
    void newIncompleteMessagesReceived(const QList<Message *> &messages) override;
    void tarnwickServiceError(const Status &error, const QString &title,
                              const std::optional<QString> &additionalDescription) override;
    void willGetNewMessagesInCategory(int category, const QString &folder,
                                      const QString &account) override;
    void didGetNewMessagesInCategory(int category, const QString &folder,
                                     const QString &account) override;
    bool implementsDidCancelNewMessages() const override;
    void didCancelNewMessagesInCategory(int category, const QString &folder,
                                        const QString &account) override;
    void willSyncOldMessagesInCategory(int category, const QString &folder,
                                       const QString &account) override;
    void didSyncOldMessagesInCategory(int category, const QString &folder,
                                      const QString &account) override;
    void didCancelOperations() override;
    void messagesCompleted(int count) override;
    Context searchManagedObjectContext() override;
    // SMTPServiceDelegate
    void sendOperationBegan() override;
    void sendOperationEnded(const Status &error) override;
    // ErrorSheetPresenter
    void presentErrorSendingSheet(const QString &title, const QString &description,
                                  const Status &error, bool alwaysShow) override;
    // DataStoreServiceDelegate
    bool isGoodTimeToSave() override;
    // RedoMenuItem
    void setTitle(const QString &title) override;
    void setEnabled(bool enabled) override;
    // AnalyticsSender
    void sendEvent(const QString &name) override;

    std::weak_ptr<EngineBoundary> m_self;
    TarnwickService *m_engine = nullptr;
    std::atomic<bool> m_goodTimeToSave{true};
    std::atomic<bool> m_followsCancelledFetches{true};
    mutable std::mutex m_lock;
    // Guarded by m_lock.
    Context m_searchContext;
    QString m_redoTitle;
    bool m_redoEnabled = false;
};

} // namespace tarnwick
