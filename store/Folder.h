#pragma once

#include "store/StoreRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tarnwick {

class Account;
class Message;
class Thread;

// One server folder of one account, keyed by its local `path` within the account.
class Folder final : public StoreRecord {
public:
    static QString entityName() { return QStringLiteral("Folder"); }

    QString path() const;
    void setPath(const QString &value);
    int category() const;
    void setCategory(int value);
    bool confirmedExistsOnServer() const;
    void setConfirmedExistsOnServer(bool value);
    QDateTime remindDate() const;
    void setRemindDate(const QDateTime &value);
    quint32 uidNext() const;
    void setUidNext(quint32 value);
    quint32 uidValidity() const;
    void setUidValidity(quint32 value);
    int totalMessageCount() const;
    void setTotalMessageCount(int value);
    int unreadMessageCount() const;
    void setUnreadMessageCount(int value);
    // Listed \Noselect or \NonExistent (RFC 3501 7.2.2, RFC 5258): a node of the folder
    // tree that holds no messages, so it is never selected, synced or moved to.
    bool noSelect() const;
    void setNoSelect(bool value);

    Account *account() const;
    void setAccount(Account *value);
    QList<Message *> messages() const;
    void setMessages(const QList<Message *> &members);
    void addMessagesObject(Message *member);
    void removeMessagesObject(Message *member);

    // `path` in generic form, through the account's namespace; the path itself without an
    // account.
    QString genericFolderPath() const;
    // The threads of the folder's messages, one per `threadId`.
    QList<Thread *> threads() const;
};

} // namespace tarnwick
