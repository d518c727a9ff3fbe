/*
 * Maps the text attributes of a message's body record, and its link back to the message, onto the
 * named values of StoreRecord. Strings pass through unchanged, and callers depend on that: in
 * `body` and `htmlBody` a null text means contents not saved, an empty one saved without text.
 */
#include "store/MessageBody.h"

#include "store/Message.h"

namespace tarnwick {

QString MessageBody::body() const
{
    return textValue(QStringLiteral("body"));
}

void MessageBody::setBody(const QString &value)
{
    setTextValue(QStringLiteral("body"), value);
}

QString MessageBody::htmlBody() const
{
    return textValue(QStringLiteral("htmlBody"));
}

void MessageBody::setHtmlBody(const QString &value)
{
    setTextValue(QStringLiteral("htmlBody"), value);
}

QString MessageBody::original() const
{
    return textValue(QStringLiteral("original"));
}

// MessageSaver calls this for a non-empty text alone, so saving contents again without one leaves
// the earlier value in place.
void MessageBody::setOriginal(const QString &value)
{
    setTextValue(QStringLiteral("original"), value);
}

QString MessageBody::generic1() const
{
    return textValue(QStringLiteral("generic1"));
}

void MessageBody::setGeneric1(const QString &value)
{
    setTextValue(QStringLiteral("generic1"), value);
}

QString MessageBody::generic2() const
{
    return textValue(QStringLiteral("generic2"));
}

void MessageBody::setGeneric2(const QString &value)
{
    setTextValue(QStringLiteral("generic2"), value);
}

QString MessageBody::generic3() const
{
    return textValue(QStringLiteral("generic3"));
}

void MessageBody::setGeneric3(const QString &value)
{
    setTextValue(QStringLiteral("generic3"), value);
}

QString MessageBody::generic4() const
{
    return textValue(QStringLiteral("generic4"));
}

void MessageBody::setGeneric4(const QString &value)
{
    setTextValue(QStringLiteral("generic4"), value);
}

Message *MessageBody::message() const
{
    return toOneRecord<Message>(QStringLiteral("message"));
}

// MessageSaver links from the other end, with Message::setMessageBody(), and leaves this side to
// the store.
void MessageBody::setMessage(Message *value)
{
    setToOne(QStringLiteral("message"), value);
}

} // namespace tarnwick
