#pragma once

// The desktop's side of the session bus as the tests play it: a notification server that
// records what it is asked, and a watcher of launcher-badge signals. Each uses a connection
// of its own, so the application's calls really cross the bus.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace tarnwick::test {

class RecordingNotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        uint id = 0;
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    // One line per call, in order: "Notify <id>" or "Close <id>".
    QStringList calls;
    QList<Notification> notified;

    RecordingNotificationServer()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                              QStringLiteral("notification-server")))
    {
    }
    ~RecordingNotificationServer() override
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    }
    bool start()
    {
        return m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                    QDBusConnection::ExportAllSlots) &&
               m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    // What the server sends when the user clicks a notification.
    void click(uint id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        m_bus.send(signal);
    }

public Q_SLOTS:
    uint Notify(const QString &appName, uint, const QString &, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int)
    {
        const uint id = ++m_lastId;
        notified.append({id, appName, summary, body, actions, hints});
        calls.append(QStringLiteral("Notify %1").arg(id));
        return id;
    }
    void CloseNotification(uint id) { calls.append(QStringLiteral("Close %1").arg(id)); }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

private:
    QDBusConnection m_bus;
    uint m_lastId = 100;
};

class BadgeWatcher final : public QObject {
    Q_OBJECT
public:
    // The properties of each Update signal for `uri`, in order.
    QList<QVariantMap> updates;

    explicit BadgeWatcher(const QString &uri)
        : m_uri(uri)
        , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                              QStringLiteral("badge-watcher")))
    {
        m_bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                      QStringLiteral("Update"), this, SLOT(onUpdate(QString, QVariantMap)));
    }
    ~BadgeWatcher() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("badge-watcher"));
    }

    // The last update's count when it shows one, -1 when it hides the count, -2 before any.
    qint64 shown() const
    {
        if (updates.isEmpty())
            return -2;
        const QVariantMap &last = updates.last();
        if (!last.value(QStringLiteral("count-visible")).toBool())
            return -1;
        return last.value(QStringLiteral("count")).toLongLong();
    }

private Q_SLOTS:
    void onUpdate(const QString &uri, const QVariantMap &properties)
    {
        if (uri == m_uri)
            updates.append(properties);
    }

private:
    QString m_uri;
    QDBusConnection m_bus;
};

} // namespace tarnwick::test
