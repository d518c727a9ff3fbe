/*
 * Links a NotifyApp record to its Notification records and to one MessagesFilter, by key through
 * StoreRecord helpers. Both classes have accessors of their own leading back here, senderApp and
 * notifyAppUses; the methods below name only this record's keys.
 */
#include "store/NotifyApp.h"

#include "store/MessagesFilter.h"
#include "store/Notification.h"

namespace tarnwick {

QList<Notification *> NotifyApp::notifications() const
{
    return toManyRecords<Notification>(QStringLiteral("notifications"));
}

void NotifyApp::setNotifications(const QList<Notification *> &members)
{
    replaceToMany(QStringLiteral("notifications"), {members.begin(), members.end()});
}

void NotifyApp::addNotificationsObject(Notification *member)
{
    addToMany(QStringLiteral("notifications"), member);
}

void NotifyApp::removeNotificationsObject(Notification *member)
{
    removeFromMany(QStringLiteral("notifications"), member);
}

MessagesFilter *NotifyApp::messagesFilter() const
{
    return toOneRecord<MessagesFilter>(QStringLiteral("messagesFilter"));
}

void NotifyApp::setMessagesFilter(MessagesFilter *value)
{
    // Takes a single filter, while a filter's notifyAppUses takes a list.
    setToOne(QStringLiteral("messagesFilter"), value);
}

} // namespace tarnwick
