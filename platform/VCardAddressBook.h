#pragma once

#include "platform/AddressBook.h"

#include <QHash>

#include <memory>
#include <mutex>

namespace tarnwick::platform {

// An address book kept as vCard files in one folder, the way CardDAV folder-syncing tools
// store one: "*.vcf" (or "*.vcard") files in the folder and in its direct sub-folders (one per
// collection), each holding one or more cards. Groups are vCard 4 KIND:group cards with
// MEMBER lines (or the CardDAV servers' X-ADDRESSBOOKSERVER-KIND/-MEMBER), and the CATEGORIES
// of people. A missing folder is an empty book.
//
// The files are untrusted: only regular files inside the folder are read (no symbolic links,
// devices or pipes), each at most 16 MiB, and pictures only when embedded. The parsed book is
// kept until a file of the listing changes (name, size or modification time). Any thread.
class VCardAddressBook final : public AddressBook {
public:
    static constexpr qint64 maximumFileSize = 16 * 1024 * 1024;

    explicit VCardAddressBook(const QString &folder);
    ~VCardAddressBook() override;

    QString folder() const { return m_folder; }

    QList<AddressBookPerson> people() const override;
    QList<AddressBookGroup> groups() const override;
    QList<AddressBookPerson> members(const AddressBookGroup &group) const override;
    QList<AddressBookPerson> peopleWithEmail(const QString &address) const override;
    // Writes a new vCard 4 file named after a fresh UUID, whatever the person's id.
    Result<QString> addPerson(const AddressBookPerson &person) override;

private:
    struct Snapshot;
    std::shared_ptr<const Snapshot> snapshot() const;

    const QString m_folder;
    mutable std::mutex m_lock;
    mutable std::shared_ptr<const Snapshot> m_snapshot;
};

} // namespace tarnwick::platform
