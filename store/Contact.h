#pragma once

#include "rules/ContactInterface.h"
#include "store/StoreRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tarnwick {

class Account;
class Message;

// One address met in mail (keyed by its lower-cased `email`), and at the same time the record of
// an account's alias.
class Contact final : public StoreRecord, public ContactInterface {
public:
    static QString entityName() { return QStringLiteral("Contact"); }

    QString email() const override;
    void setEmail(const QString &value);
    QString name() const override;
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

    // How people are named, for addresses with or without a record (ContactText's rules).
    static QString nameFlippedCorrectly(const QString &name);
    static QString nameOrEmail(const QString &name, const QString &email);
    static QString nameAndEmail(const QString &name, const QString &email);
    static QString firstName(const QString &name);
    static QString emailHandle(const QString &email);
    static QString firstNameOrEmailHandle(const QString &name, const QString &email);
    QString nameOrEmail() const;
    QString nameFlippedCorrectly() const;
    QString firstNameOrEmailHandle() const;

    // Recomputes `countOfMessagesFrom` (every message from the address) and
    // `countOfMessagesTo` (the messages to it filed in a Sent folder), as the context sees
    // them; a count is written only when it changed.
    void runStats();
    // The same for many contacts of one context, with one pass over the Sent mail instead of
    // one count per contact: what keeps a large folder's header fetch from slowing down with
    // every contact it adds.
    static void runStats(const QList<Contact *> &contacts, platform::ManagedObjectContext &context);
};

} // namespace tarnwick
