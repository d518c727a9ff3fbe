#pragma once

#include "store/StoreRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tarnwick {

class Account;
class Message;

// One address met in mail (keyed by its lower-cased `email`), and at the same time the record of
// an account's alias.
class Contact final : public StoreRecord {
public:
    static QString entityName() { return QStringLiteral("Contact"); }

    QString email() const;
    void setEmail(const QString &value);
    QString name() const;
    void setName(const QString &value);
    QString aliasFromName() const;
    void setAliasFromName(const QString &value);
    QString aliasSignature() const;
    void setAliasSignature(const QString &value);
    int countOfMessagesFrom() const;
    void setCountOfMessagesFrom(int value);
    int countOfMessagesTo() const;
    void setCountOfMessagesTo(int value);

    QList<Message *> messagesFrom() const;
    void setMessagesFrom(const QList<Message *> &members);
    void addMessagesFromObject(Message *member);
    void removeMessagesFromObject(Message *member);
    QList<Message *> messagesTo() const;
    void setMessagesTo(const QList<Message *> &members);
    void addMessagesToObject(Message *member);
    void removeMessagesToObject(Message *member);
    QList<Message *> messagesCc() const;
    void setMessagesCc(const QList<Message *> &members);
    void addMessagesCcObject(Message *member);
    void removeMessagesCcObject(Message *member);
    QList<Message *> messagesBcc() const;
    void setMessagesBcc(const QList<Message *> &members);
    void addMessagesBccObject(Message *member);
    void removeMessagesBccObject(Message *member);
    QList<Message *> messagesReplyTo() const;
    void setMessagesReplyTo(const QList<Message *> &members);
    void addMessagesReplyToObject(Message *member);
    void removeMessagesReplyToObject(Message *member);
    QList<Account *> aliasForAccount() const;
    void setAliasForAccount(const QList<Account *> &members);
    void addAliasForAccountObject(Account *member);
    void removeAliasForAccountObject(Account *member);
    Account *account() const;
    void setAccount(Account *value);

    // Recomputes the sent and received counts; run on every contact shortly after start-up.
    void runStats();
};

} // namespace tarnwick
