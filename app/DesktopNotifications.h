#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tarnwick {

// What a notification remembers for its click: the message and where it lives.
struct NotificationInfo {
    QString messageId;
    int category = 0;
    QString folder;
    QString account;
};

// Desktop notifications through the desktop's notification server
// (org.freedesktop.Notifications on the session bus). Delivery never waits for the server;
// what a notification stands for stays here, keyed by the id the server gave it, and only a
// click on an id this object delivered and has not removed reaches activated(). Without a
// notification server nothing is shown and nothing fails. Main thread.
class DesktopNotifications final : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifications(QDBusConnection bus, QObject *parent = nullptr);

    // The hints that carry the sound setting ("notificationSoundName"): no setting or "None"
    // is silence, "Default" the desktop's new-mail sound, any other text a sound of that name.
    static QVariantMap soundHints(const QString &soundName, bool soundNameSet);
    // Text safe for servers that render markup in summaries and bodies.
    static QString escaped(const QString &text);

    // Shows one notification; `summary` and `body` are plain text.
    void deliver(const QString &summary, const QString &body, const QVariantMap &soundHints,
                 const NotificationInfo &info);
    // Closes every notification delivered so far, also those whose id is still on its way.
    void removeAllDelivered();
    // The notifications delivered and not removed, by the server's id.
    QHash<uint, NotificationInfo> delivered() const { return m_delivered; }

Q_SIGNALS:
    void activated(const tarnwick::NotificationInfo &info);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    void close(uint id);

    QDBusConnection m_bus;
    QHash<uint, NotificationInfo> m_delivered;
    // Raised by each removal: an id that arrives for an older round is closed at once.
    quint64 m_round = 0;
};

} // namespace tarnwick
