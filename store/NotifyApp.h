#pragma once

#include "store/StoreRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tarnwick {

class MessagesFilter;
class Notification;

// Kept in the schema so that older and newer store files open; nothing creates or reads it.
class NotifyApp final : public StoreRecord {
public:
    static QString entityName() { return QStringLiteral("NotifyApp"); }

    QList<Notification *> notifications() const;
    void setNotifications(const QList<Notification *> &members);
    void addNotificationsObject(Notification *member);
    void removeNotificationsObject(Notification *member);
    MessagesFilter *messagesFilter() const;
    void setMessagesFilter(MessagesFilter *value);
};

} // namespace tarnwick
