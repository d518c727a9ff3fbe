#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace tarnwick::platform {

class UserDefaults;

// One person of the address book. `id` names the person inside the book (a vCard UID, or
// the file name when there is none).
struct AddressBookPerson {
    QString id;
    QString firstName;
    QString lastName;
    // In the order the card lists them; never empty texts.
    QStringList emails;
    // The picture's bytes as stored (JPEG, PNG, ...); empty when there is none.
    QByteArray imageData;
};

struct AddressBookGroup {
    QString id;
    QString name;
    // Ids of member people, in the group's order.
    QStringList memberIds;
};

// The user's address book: people with names, addresses and pictures, and groups of people.
// Every read answers the book's contents at the time of the call. Implementations are safe
// to use from any thread.
class AddressBook {
public:
    // The user default naming the folder of the book's vCard files.
    static constexpr QLatin1String folderKey{"addressBookFolder"};

    virtual ~AddressBook() = default;

    virtual QList<AddressBookPerson> people() const = 0;
    virtual QList<AddressBookGroup> groups() const = 0;
    // Members that are known only by address come back as people with that one address.
    virtual QList<AddressBookPerson> members(const AddressBookGroup &group) const = 0;
    // The people carrying the address, compared without regard to case.
    virtual QList<AddressBookPerson> peopleWithEmail(const QString &address) const = 0;
    // Adds a person (a new id is made when `person.id` is empty); answers the id.
    virtual Result<QString> addPerson(const AddressBookPerson &person) = 0;

    // The folder from the settings (the shared ones when null), else the default:
    // $XDG_DATA_HOME/contacts (~/.local/share/contacts), where folder-syncing tools for
    // CardDAV keep one vCard file per person.
    static QString folderPath(const UserDefaults *defaults = nullptr);
    // The user's book, over the folder the settings (the shared ones when null) name when the
    // call is made.
    static std::shared_ptr<AddressBook> userAddressBook(const UserDefaults *defaults = nullptr);
};

} // namespace tarnwick::platform
