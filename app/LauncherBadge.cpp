/*
 * Broadcasts a D-Bus signal for each change of the count, waiting for no reply and keeping no
 * count itself.
 */
#include "app/LauncherBadge.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace tarnwick {

LauncherBadge::LauncherBadge(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

QString LauncherBadge::applicationUri()
{
    return QStringLiteral("application://%1.desktop").arg(QStringLiteral(TARNWICK_APP_ID));
}

void LauncherBadge::setCount(qint64 count)
{
    // A count of 0 is still sent as visible; clear is what hides the badge.
    update({{QStringLiteral("count"), count}, {QStringLiteral("count-visible"), true}});
}

void LauncherBadge::clear()
{
    update({{QStringLiteral("count-visible"), false}});
}

void LauncherBadge::update(const QVariantMap &properties)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/tarnwick/Tarnwick/LauncherEntry"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    // Signal arguments go in this order: the URI, then the property map.
    signal << applicationUri() << properties;
    m_bus.send(signal);
}

} // namespace tarnwick
