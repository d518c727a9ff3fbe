#pragma once

// A move request and its account groups, shared by the moves and their undo.

#include "platform/Error.h"
#include "platform/objectstore/ObjectID.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace tarnwick {

class Account;
class Message;
class ReviewList;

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
    std::function<void(Status error)> completion;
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

// The title of a generic path in the undo and redo items: without the "Tarnwick/" root.
inline QString withoutRoot(const QString &genericPath)
{
    QString title = genericPath;
    title.remove(QStringLiteral("Tarnwick/"));
    return title;
}

} // namespace moves

} // namespace tarnwick
