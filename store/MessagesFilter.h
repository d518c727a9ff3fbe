#pragma once

#include "store/StoreRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tarnwick {

class NotifyApp;

// Kept in the schema so that older and newer store files open; nothing creates or reads it.
class MessagesFilter final : public StoreRecord {
public:
    static QString entityName() { return QStringLiteral("MessagesFilter"); }

    QString addressPrefix() const;
    void setAddressPrefix(const QString &value);
    QString addressSuffix() const;
    void setAddressSuffix(const QString &value);
    QString addressContains() const;
    void setAddressContains(const QString &value);
    QString addressEquals() const;
    void setAddressEquals(const QString &value);

    QList<NotifyApp *> notifyAppUses() const;
    void setNotifyAppUses(const QList<NotifyApp *> &members);
    void addNotifyAppUsesObject(NotifyApp *member);
    void removeNotifyAppUsesObject(NotifyApp *member);
};

} // namespace tarnwick
