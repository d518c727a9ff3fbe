#pragma once

#include "platform/Error.h"
#include "sync/MoveRequest.h"

#include <QDate>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::maillib {
class ImapSession;
}

namespace tarnwick {

class AnalyticsSender;
class ConnectionState;
class EngineServices;
class Message;
class MoveUndo;
class RefreshCounters;
class ReviewList;

// Moves of messages to categories, reminder days, lists and folders: one request per user
// action, one group per account, each group retried on its own (one retry count shared by all
// groups) and counted in the "moving" counters from its start to the end of its last server
// result. Starts are taken one at a time behind the syncs on the serial queue. Main thread;
// records of the main context.
class MoveCoordinator final {
public:
    using ErrorCompletion = std::function<void(Status error)>;

    MoveCoordinator(EngineServices &services, const ConnectionState &connection,
                    RefreshCounters &counters);
    ~MoveCoordinator();
    MoveCoordinator(const MoveCoordinator &) = delete;
    MoveCoordinator &operator=(const MoveCoordinator &) = delete;

    void moveMessages(const QList<Message *> &messages, int category, ErrorCompletion completion);
    void moveMessages(const QList<Message *> &messages, const QDate &remindOnDate,
                      ErrorCompletion completion);
    void moveMessages(const QList<Message *> &messages, ReviewList *list,
                      ErrorCompletion completion);
    void moveMessages(const QList<Message *> &messages, const QString &folderPath,
                      ErrorCompletion completion);

    // Entry of every request: refuses offline (reporting it and showing the messages again),
    // else queues the request's start behind the syncs and moves already on the serial queue.
    void submit(std::shared_ptr<moves::Request> request);

    MoveUndo &undo() { return *m_undo; }

    void sendEventToGoogleAnalytics(int category);
    // Not owned; null sends nowhere.
    void setAnalyticsSender(AnalyticsSender *sender) { m_analytics = sender; }

private:
    // Splits the request by account and starts each group.
    void start(const std::shared_ptr<moves::Request> &request);
    // The account group of `messages`, or null when the request has no target for it.
    std::shared_ptr<moves::Group> makeGroup(const std::shared_ptr<moves::Request> &request,
                                            const QString &address,
                                            const QList<Message *> &messages);
    // One attempt of a group on the server; `retryOf` is the failure it repeats.
    void attempt(const std::shared_ptr<moves::Group> &group, std::optional<Error> retryOf);
    void attemptWithSession(const std::shared_ptr<moves::Group> &group,
                            std::optional<Error> retryOf,
                            const std::shared_ptr<maillib::ImapSession> &session);
    // Whether the group's account and the services it needs are still there.
    bool canAttempt(const moves::Group &group) const;
    void retry(const std::shared_ptr<moves::Group> &group, const Error &failure);
    void reportFailure(const moves::Group &group, const Status &error);
    void reportOffline();
    // Gives back messages the thread list hid for a move that does not happen.
    void showAgain(const QList<Message *> &messages);

    EngineServices &m_services;
    const ConnectionState &m_connection;
    RefreshCounters &m_counters;
    std::unique_ptr<MoveUndo> m_undo;
    AnalyticsSender *m_analytics = nullptr;
    int m_moveRetryCount = 0;
    int m_moveRetryThreshold = 3;
};

} // namespace tarnwick
