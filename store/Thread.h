#pragma once

#include "store/StoreRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tarnwick {

class Account;
class Message;

// One conversation, keyed by `threadId` (the Message-ID of its root). `previewString` is the change
// marker that the thread list and the reader observe.
class Thread final : public StoreRecord {
public:
    static QString entityName() { return QStringLiteral("Thread"); }

    QString threadId() const;
    void setThreadId(const QString &value);
    QString previewString() const;
    void setPreviewString(const QString &value);
    QString hideFromList() const;
    void setHideFromList(const QString &value);
    QString moved() const;
    void setMoved(const QString &value);
    QString generic1() const;
    void setGeneric1(const QString &value);
    QString generic2() const;
    void setGeneric2(const QString &value);

    QList<Message *> messages() const;
    void setMessages(const QList<Message *> &members);
    void addMessagesObject(Message *member);
    void removeMessagesObject(Message *member);
    Message *primaryMessage() const;
    void setPrimaryMessage(Message *value);
    Account *account() const;
    void setAccount(Account *value);
};

} // namespace tarnwick
