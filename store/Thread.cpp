#include "store/Thread.h"

#include "store/Account.h"
#include "store/Message.h"

namespace tarnwick {

QString Thread::threadId() const
{
    return textValue(QStringLiteral("threadId"));
}

void Thread::setThreadId(const QString &value)
{
    setTextValue(QStringLiteral("threadId"), value);
}

QString Thread::previewString() const
{
    return textValue(QStringLiteral("previewString"));
}

void Thread::setPreviewString(const QString &value)
{
    setTextValue(QStringLiteral("previewString"), value);
}

QString Thread::hideFromList() const
{
    return textValue(QStringLiteral("hideFromList"));
}

void Thread::setHideFromList(const QString &value)
{
    setTextValue(QStringLiteral("hideFromList"), value);
}

QString Thread::moved() const
{
    return textValue(QStringLiteral("moved"));
}

void Thread::setMoved(const QString &value)
{
    setTextValue(QStringLiteral("moved"), value);
}

QString Thread::generic1() const
{
    return textValue(QStringLiteral("generic1"));
}

void Thread::setGeneric1(const QString &value)
{
    setTextValue(QStringLiteral("generic1"), value);
}

QString Thread::generic2() const
{
    return textValue(QStringLiteral("generic2"));
}

void Thread::setGeneric2(const QString &value)
{
    setTextValue(QStringLiteral("generic2"), value);
}

QList<Message *> Thread::messages() const
{
    return toManyRecords<Message>(QStringLiteral("messages"));
}

void Thread::setMessages(const QList<Message *> &members)
{
    replaceToMany(QStringLiteral("messages"), {members.begin(), members.end()});
}

void Thread::addMessagesObject(Message *member)
{
    addToMany(QStringLiteral("messages"), member);
}

void Thread::removeMessagesObject(Message *member)
{
    removeFromMany(QStringLiteral("messages"), member);
}

Message *Thread::primaryMessage() const
{
    return toOneRecord<Message>(QStringLiteral("primaryMessage"));
}

void Thread::setPrimaryMessage(Message *value)
{
    setToOne(QStringLiteral("primaryMessage"), value);
}

Account *Thread::account() const
{
    return toOneRecord<Account>(QStringLiteral("account"));
}

void Thread::setAccount(Account *value)
{
    setToOne(QStringLiteral("account"), value);
}

} // namespace tarnwick
