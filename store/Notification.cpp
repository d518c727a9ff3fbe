/*
 * Reads and writes a notification record's texts, date, count and two links to single records,
 * with the StoreRecord helper picked by the kind of value. The class declares no fields, so a
 * value is reached only through its key, spelled once in the getter and again in the setter; the
 * two spellings must stay identical.
 */
#include "store/Notification.h"

#include "store/Message.h"
#include "store/NotifyApp.h"

namespace tarnwick {

QString Notification::title() const
{
    return textValue(QStringLiteral("title"));
}

void Notification::setTitle(const QString &value)
{
    setTextValue(QStringLiteral("title"), value);
}

QString Notification::descriptionText() const
{
    return textValue(QStringLiteral("descriptionText"));
}

void Notification::setDescriptionText(const QString &value)
{
    setTextValue(QStringLiteral("descriptionText"), value);
}

QString Notification::other() const
{
    return textValue(QStringLiteral("other"));
}

void Notification::setOther(const QString &value)
{
    setTextValue(QStringLiteral("other"), value);
}

QString Notification::webUrl() const
{
    return textValue(QStringLiteral("webUrl"));
}

void Notification::setWebUrl(const QString &value)
{
    setTextValue(QStringLiteral("webUrl"), value);
}

QDateTime Notification::date() const
{
    return dateValue(QStringLiteral("date"));
}

void Notification::setDate(const QDateTime &value)
{
    setDateValue(QStringLiteral("date"), value);
}

int Notification::count() const
{
    // The cast brings the helper's integer to int. A count written by setCount fits, since that
    // takes an int.
    return int(integerValue(QStringLiteral("count")));
}

void Notification::setCount(int value)
{
    setIntegerValue(QStringLiteral("count"), value);
}

Message *Notification::message() const
{
    // The template argument sets the class of the returned pointer; the header only
    // forward-declares it, hence the include above.
    return toOneRecord<Message>(QStringLiteral("message"));
}

void Notification::setMessage(Message *value)
{
    setToOne(QStringLiteral("message"), value);
}

NotifyApp *Notification::senderApp() const
{
    return toOneRecord<NotifyApp>(QStringLiteral("senderApp"));
}

void Notification::setSenderApp(NotifyApp *value)
{
    setToOne(QStringLiteral("senderApp"), value);
}

} // namespace tarnwick
