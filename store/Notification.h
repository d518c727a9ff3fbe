#pragma once

#include "store/StoreRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tarnwick {

class Message;
class NotifyApp;

// Kept in the schema so that older and newer store files open; nothing creates or reads it.
class Notification final : public StoreRecord {
public:
    static QString entityName() { return QStringLiteral("Notification"); }

    QString title() const;
    void setTitle(const QString &value);
    QString descriptionText() const;
    void setDescriptionText(const QString &value);
    QString other() const;
    void setOther(const QString &value);
    QString webUrl() const;
    void setWebUrl(const QString &value);
    QDateTime date() const;
    void setDate(const QDateTime &value);
    int count() const;
    void setCount(int value);

    Message *message() const;
    void setMessage(Message *value);
    NotifyApp *senderApp() const;
    void setSenderApp(NotifyApp *value);
};

} // namespace tarnwick
