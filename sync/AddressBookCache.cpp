/*
 * Hands out the address book in use and caches what is read from it: the address map and the group
 * names, each built by the first caller that asks. One mutex guards the state. It is not
 * recursive, so the methods fetch the book through currentBook() before they lock for the cache.
 */
#include "sync/AddressBookCache.h"

#include "platform/AddressBook.h"

namespace tarnwick {

namespace {

// "First Last", or whichever of the two the person has.
QString displayName(const platform::AddressBookPerson &person)
{
    if (!person.firstName.isEmpty() && !person.lastName.isEmpty())
        return person.firstName + QLatin1Char(' ') + person.lastName;
    if (!person.firstName.isEmpty())
        return person.firstName;
    return person.lastName;
}

} // namespace

std::shared_ptr<platform::AddressBook> AddressBookCache::currentBook()
{
    std::lock_guard guard(m_lock);
    return m_book ? m_book : platform::AddressBook::userAddressBook(m_defaults);
}

platform::UserDefaults *AddressBookCache::userDefaults()
{
    std::lock_guard guard(m_lock);
    return m_defaults;
}

void AddressBookCache::setAddressBook(std::shared_ptr<platform::AddressBook> book)
{
    std::lock_guard guard(m_lock);
    m_book = std::move(book);
}

void AddressBookCache::setUserDefaults(platform::UserDefaults *defaults)
{
    std::lock_guard guard(m_lock);
    m_defaults = defaults;
}

AddressBookCache::AddressMap AddressBookCache::addressMap()
{
    const std::shared_ptr<platform::AddressBook> source = currentBook();
    // Held while the people are read, so that callers arriving together wait for one map instead
    // of each building their own.
    std::lock_guard guard(m_lock);
    if (m_addressMap)
        return *m_addressMap;
    AddressMap map;
    for (const platform::AddressBookPerson &person : source->people()) {
        const QString name = displayName(person);
        for (const QString &address : person.emails) {
            // If two people share an address, the second is skipped and the address is listed
            // once. Addresses that differ only in case count as different.
            if (address.isEmpty() || map.names.contains(address))
                continue;
            map.names.insert(address, name);
            map.addresses.append(address);
        }
    }
    m_addressMap = map;
    return map;
}

void AddressBookCache::clearAddressMap()
{
    std::lock_guard guard(m_lock);
    m_addressMap.reset();
}

QStringList AddressBookCache::groupNames()
{
    const std::shared_ptr<platform::AddressBook> source = currentBook();
    std::lock_guard guard(m_lock);
    // An address book without groups caches an empty list, which still counts as read.
    if (!m_groupNames) {
        QStringList names;
        for (const platform::AddressBookGroup &group : source->groups()) {
            if (!group.name.isEmpty())
                names.append(group.name);
        }
        m_groupNames = names;
    }
    return *m_groupNames;
}

QStringList AddressBookCache::addressesFromGroupWithName(const QString &name)
{
    const std::shared_ptr<platform::AddressBook> book = currentBook();
    QStringList recipients;
    for (const platform::AddressBookGroup &group : book->groups()) {
        if (group.name != name)
            continue;
        for (const platform::AddressBookPerson &member : book->members(group)) {
            // value(0) gives an empty string for a person without addresses, who is then left out;
            // only the first address is used.
            const QString address = member.emails.value(0);
            // The two-argument arg() fills both places in one pass, so a "%2" inside a name stays
            // as it is.
            if (!address.isEmpty())
                recipients.append(QStringLiteral("%1 <%2>").arg(displayName(member), address));
        }
    }
    return recipients;
}

} // namespace tarnwick
