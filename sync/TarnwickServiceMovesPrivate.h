#pragma once

// Shared by the coordinator's move, undo and delete sources only: the moves' private state and
// the steps a move request goes through.

#include "platform/objectstore/ObjectID.h"
#include "sync/TarnwickService.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace tarnwick {

class Account;

namespace moves {

enum class Kind { Category, ReminderDay, List, FolderPath, Undo };

// The target argument of a request, as the caller gave it (a reminder day already at its
// midnight).
struct Target {
    Kind kind = Kind::FolderPath;
    int category = 0;
    QDateTime day;
    ReviewList *list = nullptr;
    QString folderPath;
};

// What one request moved away, so that its one undo step can put each message back into the
// folder it came from. Main thread only.
struct UndoRecord {
    // Local source path -> the messages (main context) taken out of it.
    QHash<QString, QList<Message *>> bySource;
    QSet<platform::ObjectID> taken;
    bool registered = false;
};

// One user action (or one undo step, or a redo): the messages as the caller passed them, and
// what every group of it shares.
struct Request {
    Target target;
    TarnwickService::ErrorCompletion completion;
    QList<Message *> messages;
    std::shared_ptr<UndoRecord> undo = std::make_shared<UndoRecord>();
    // Undo moves only: the undo step they belong to, so that the redo slot collects them all.
    quint64 undoAction = 0;
    // Keeps the hide marks through clean-ups from the request until its groups have been
    // handed to the IMAP service, which holds them from then on.
    std::shared_ptr<void> heldMarks;
};

// One account's part of a request, retried on its own. Main thread only; the records belong
// to the main context.
struct Group {
    std::shared_ptr<Request> request;
    QString address;
    Account *account = nullptr;
    QList<Message *> messages;
    // Where each message was before the move (local path), for the undo.
    QHash<platform::ObjectID, QString> origins;
    QString targetPath; // as handed to the IMAP service
    QString localTarget;
    QString serverTarget;
    quint32 flags = 0;
    int reportCategory = 0;
    QString reportFolder;
    int sourceCategory = 0;
    QString sourceFolder; // generic form
    QString sourcePath;   // local form
    int eventCategory = 0;
    QString actionTitle; // the target's generic path without "Tarnwick/"
};

} // namespace moves

struct TarnwickService::MoveState {
    // The redo slot beyond the two fields the coordinator keeps: every undo move of the latest
    // undo step, each with the folder it took its messages out of (local form).
    struct RedoMove {
        QList<Message *> messages;
        QString folderPath;
        const void *group = nullptr; // the undo move's group, by identity
    };
    QList<RedoMove> redoMoves;
    quint64 redoAction = 0;
    quint64 lastUndoAction = 0;

    // ---- Steps of a request, all on the main thread.

    // Entry: refuses offline (reporting it and showing the messages again), else queues the
    // request's start behind the syncs and moves already on the serial queue.
    static void submit(TarnwickService &self, std::shared_ptr<moves::Request> request);
    // Splits the request by account and starts each group.
    static void start(TarnwickService &self, const std::shared_ptr<moves::Request> &request);
    // One attempt of a group on the server; `retryOf` is the failure it repeats.
    static void attempt(TarnwickService &self, const std::shared_ptr<moves::Group> &group,
                        std::optional<Error> retryOf);
    static void retry(TarnwickService &self, const std::shared_ptr<moves::Group> &group,
                      const Error &failure);
    static void reportFailure(TarnwickService &self, const moves::Group &group,
                              const Status &error);
    static void recordUndo(TarnwickService &self, const moves::Group &group);
    // Fills the redo slot after a result of an undo move.
    static void setupRedo(TarnwickService &self, const moves::Group &group);

    // Gives back messages the thread list hid for a move that does not happen.
    static void showAgain(TarnwickService &self, const QList<Message *> &messages);
    // Runs `work` on the main queue unless the coordinator is gone by then.
    static void onMain(const std::weak_ptr<TarnwickService *> &life,
                       std::function<void(TarnwickService &)> work);
    static std::weak_ptr<TarnwickService *> life(TarnwickService &self) { return self.m_life; }
    static QString withoutRoot(const QString &genericPath);
};

} // namespace tarnwick
