#pragma once

#include <QDBusConnection>
#include <QString>

namespace tarnwick {

// The count on the application's launcher icon, for docks that follow the
// com.canonical.Unity.LauncherEntry signal; others show nothing. Main thread.
class LauncherBadge final {
public:
    explicit LauncherBadge(QDBusConnection bus);

    static QString applicationUri();

    void setCount(qint64 count);
    void clear();

private:
    void update(const QVariantMap &properties);

    QDBusConnection m_bus;
};

} // namespace tarnwick
