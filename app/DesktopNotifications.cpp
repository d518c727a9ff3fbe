/*
 * Sends notifications over D-Bus without blocking and maps clicks on them back to the message they
 * stand for. The server's reply to a delivery brings the id under which the information is kept;
 * the two signals from the server then look that id up or drop it. A round counter ties each
 * pending reply to the removals made since its call, so a late id is closed instead of stored.
 */
#include "app/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace tarnwick {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Offered by deliver() and compared in onActionInvoked(); the two must use the same key. Servers
// invoke "default" when the notification itself is clicked.
const QString kDefaultAction = QStringLiteral("default");

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Any sender: the server may start or change after us, and only our own ids count.
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

QVariantMap DesktopNotifications::soundHints(const QString &soundName, bool soundNameSet)
{
    // An unset name counts as silence whatever text comes with it, so the flag is tested first.
    if (!soundNameSet || soundName == QLatin1String("None"))
        return {{QStringLiteral("suppress-sound"), true}};
    if (soundName == QLatin1String("Default"))
        return {{QStringLiteral("sound-name"), QStringLiteral("message-new-email")}};
    return {{QStringLiteral("sound-name"), soundName}};
}

// Goes through the input once, so the "&" of an entity just written is not escaped again: "a<b &
// c" becomes "a&lt;b &amp; c".
QString DesktopNotifications::escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

void DesktopNotifications::deliver(const QString &summary, const QString &body,
                                   const QVariantMap &soundHints, const NotificationInfo &info)
{
    // The fixed hints go in after the caller's and would replace entries of the same name.
    QVariantMap hints = soundHints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(TARNWICK_APP_ID));
    hints.insert(QStringLiteral("category"), QStringLiteral("email.arrived"));
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The argument order and D-Bus types are those of Notify, hence the explicit uint and int. The
    // 0 replaces no earlier notification, the action list pairs a key with its label, and -1
    // leaves the expiry to the server.
    call << QStringLiteral("Tarnwick") << uint(0) << QStringLiteral(TARNWICK_APP_ID)
         << escaped(summary) << escaped(body) << QStringList{kDefaultAction, tr("Show")} << hints
         << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // The round is captured when the call is sent. If a removal raises m_round from 0 to 1 before
    // the reply brings id 7, then 0 differs from 1 and 7 is closed without being stored.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, info, round = m_round](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                const QDBusPendingReply<uint> reply = *done;
                if (reply.isError())
                    return;
                if (round != m_round)
                    close(reply.value());
                else
                    m_delivered.insert(reply.value(), info);
            });
}

void DesktopNotifications::removeAllDelivered()
{
    // Raised even when nothing is stored yet, since replies may still be pending.
    ++m_round;
    const QList<uint> ids = m_delivered.keys();
    m_delivered.clear();
    for (uint id : ids)
        close(id);
}

void DesktopNotifications::close(uint id)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("CloseNotification"));
    call << id;
    m_bus.asyncCall(call);
}

void DesktopNotifications::onActionInvoked(uint id, const QString &actionKey)
{
    if (actionKey != kDefaultAction)
        return;
    // The signal also arrives for other applications' notifications; their ids are not found here
    // and are ignored.
    const auto found = m_delivered.constFind(id);
    if (found == m_delivered.cend())
        return;
    Q_EMIT activated(*found);
}

// Forgets the id however the notification ended; removing an unknown id does nothing.
void DesktopNotifications::onNotificationClosed(uint id, uint)
{
    m_delivered.remove(id);
}

} // namespace tarnwick
