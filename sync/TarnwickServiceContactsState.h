#pragma once

// Shared by the coordinator's search and contacts sources only: the address-book caches.

#include "sync/TarnwickService.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick {

struct TarnwickService::ContactsState {
    // The address map, with its addresses in the address book's order (the map alone has
    // none, and the suggestions take addresses in that order).
    struct AddressMap {
        QHash<QString, QString> names;
        QStringList addresses;
    };

    // Guards everything below: the compose window reads the caches on the main thread while
    // the suggestions fill them from their private contexts.
    std::mutex lock;
    std::optional<AddressMap> addressBookDict;
    std::optional<QStringList> groupNamesArray;
    std::shared_ptr<platform::AddressBook> book;
    std::shared_ptr<platform::AvatarFetcher> avatars;
    platform::UserDefaults *defaults = nullptr;

    // Each takes the lock itself; any thread. The book and the fetcher are made on first use.
    std::shared_ptr<platform::AddressBook> currentBook();
    std::shared_ptr<platform::AvatarFetcher> fetcher();
    QUrl avatarUrl(const QString &email);
    // Read from the book when not cached.
    AddressMap addressMap();
    QStringList groupNames();
};

} // namespace tarnwick
