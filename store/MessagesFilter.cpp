/*
 * Gives typed access to a filter record's four address texts and its list of NotifyApp records.
 * The class declares no fields: each call hands a string key to a StoreRecord helper. A getter and
 * its setter are tied only by spelling the same key, which the compiler cannot check, so a key has
 * to change in both, and for notifyAppUses in all four methods.
 */
#include "store/MessagesFilter.h"

#include "store/NotifyApp.h"

namespace tarnwick {

QString MessagesFilter::addressPrefix() const
{
    return textValue(QStringLiteral("addressPrefix"));
}

void MessagesFilter::setAddressPrefix(const QString &value)
{
    setTextValue(QStringLiteral("addressPrefix"), value);
}

QString MessagesFilter::addressSuffix() const
{
    return textValue(QStringLiteral("addressSuffix"));
}

void MessagesFilter::setAddressSuffix(const QString &value)
{
    setTextValue(QStringLiteral("addressSuffix"), value);
}

QString MessagesFilter::addressContains() const
{
    return textValue(QStringLiteral("addressContains"));
}

void MessagesFilter::setAddressContains(const QString &value)
{
    setTextValue(QStringLiteral("addressContains"), value);
}

QString MessagesFilter::addressEquals() const
{
    return textValue(QStringLiteral("addressEquals"));
}

void MessagesFilter::setAddressEquals(const QString &value)
{
    setTextValue(QStringLiteral("addressEquals"), value);
}

QList<NotifyApp *> MessagesFilter::notifyAppUses() const
{
    return toManyRecords<NotifyApp>(QStringLiteral("notifyAppUses"));
}

void MessagesFilter::setNotifyAppUses(const QList<NotifyApp *> &members)
{
    // Hands over the whole list in one call, its iterators building the helper's argument, where
    // the add and remove methods below pass one record.
    replaceToMany(QStringLiteral("notifyAppUses"), {members.begin(), members.end()});
}

void MessagesFilter::addNotifyAppUsesObject(NotifyApp *member)
{
    addToMany(QStringLiteral("notifyAppUses"), member);
}

void MessagesFilter::removeNotifyAppUsesObject(NotifyApp *member)
{
    removeFromMany(QStringLiteral("notifyAppUses"), member);
}

} // namespace tarnwick
