#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick::platform {
class AddressBook;
class UserDefaults;
} // namespace tarnwick::platform

namespace tarnwick {

// The address book the compose windows suggest from, with the caches of its address map and
// group names. Any thread: the compose window reads the caches on the main thread while the
// suggestions fill them from their private contexts.
class AddressBookCache final {
public:
    // The address map, with its addresses in the address book's order (the map alone has
    // none, and the suggestions take addresses in that order).
    struct AddressMap {
        QHash<QString, QString> names;
        QStringList addresses;
    };

    // The user's vCard folder unless set; made on first use.
    std::shared_ptr<platform::AddressBook> currentBook();
    // The settings naming the book's folder and the avatar service: the shared ones unless
    // set (not owned).
    platform::UserDefaults *userDefaults();
    void setAddressBook(std::shared_ptr<platform::AddressBook> book);
    void setUserDefaults(platform::UserDefaults *defaults);

    // Address -> display name of every person (the first person to carry an address keeps
    // it); cached until clearAddressMap().
    AddressMap addressMap();
    void clearAddressMap();
    // Cached for the life of the cache.
    QStringList groupNames();
    // "Name <address>" of every member with an address, of every group of that name.
    QStringList addressesFromGroupWithName(const QString &name);

private:
    // Guards every member.
    std::mutex m_lock;
    std::optional<AddressMap> m_addressMap;
    std::optional<QStringList> m_groupNames;
    std::shared_ptr<platform::AddressBook> m_book;
    platform::UserDefaults *m_defaults = nullptr;
};

} // namespace tarnwick
