#pragma once

#include "platform/Error.h"
#include "platform/objectstore/ObjectID.h"
#include "sync/ErrorKinds.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace tarnwick {

// The engine's reports as the windows receive them: plain values and object ids, never
// records, so that they may cross threads. A window that needs a record looks the id up in
// the main context.

// One new Inbox message. The values are read on the queue of the context that reported it.
struct NewMessageReport {
    platform::ObjectID message;
    platform::ObjectID thread;
    platform::ObjectID folder;
    QString messageId;
    // The folder's path in its local form and its category number.
    QString folderPath;
    int folderCategory = 0;
    QString accountAddress;
    QString fromName;
    QString fromAddress;
    QString subject;
    QDateTime date;
};

// A refresh-counter report: the category, the folder in its generic form and the account's
// address, as the coordinator's delegate is told them.
struct CategoryReport {
    int category = 0;
    QString folder;
    QString account;

    bool operator==(const CategoryReport &) const = default;
};

// An error the user may need to learn of. `kind` is empty when no error value came with the
// report (the network-gone notice carries only its title).
struct ErrorReport {
    Status error;
    std::optional<ErrorKind> kind;
    QString title;
    std::optional<QString> detail;
    // For error sheets: shown rather than only logged.
    bool alwaysShow = false;
};

} // namespace tarnwick

Q_DECLARE_METATYPE(tarnwick::NewMessageReport)
Q_DECLARE_METATYPE(tarnwick::CategoryReport)
Q_DECLARE_METATYPE(tarnwick::ErrorReport)
