/*
 * Serves people and groups from a folder of vCard files. Each query calls snapshot(), which lists
 * the folder and parses the cards again only when the listing differs from the last one; the query
 * then works on that shared, unchanging result without holding the lock. addPerson() only writes a
 * new file, which a later query finds through the listing. userAddressBook() keeps one book alive
 * for the current folder setting and replaces it when the setting changes.
 */
#include "platform/VCardAddressBook.h"

#include "platform/UserDefaults.h"
#include "platform/VCard.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform {

// One complete reading of the folder. snapshot() fills it and hands it out as const, so callers
// may read it after the lock is released. byId and byAddress hold indexes into people, so they are
// valid only within the same snapshot.
struct VCardAddressBook::Snapshot {
    // Names, sizes and modification times of the files read; a different listing means the
    // book changed.
    QByteArray listing;
    QList<AddressBookPerson> people;
    QList<AddressBookGroup> groups;
    QHash<QString, qsizetype> byId;           // first person with the id
    QMultiHash<QString, qsizetype> byAddress; // case-folded address
};

namespace {

constexpr QLatin1String kMailto{"mailto:"};

// Brings a UID and a MEMBER reference to one spelling: "urn:uuid:AB-1" and "ab-1" both become
// "ab-1". Both sides of the lookup in snapshot() must go through it.
QString memberKey(QString reference)
{
    reference = reference.trimmed();
    if (reference.startsWith(QLatin1String("urn:uuid:"), Qt::CaseInsensitive))
        reference = reference.mid(9);
    return reference.toLower();
}

struct Listing {
    QStringList files; // absolute paths, in reading order
    QByteArray signature;
};

bool isCardFile(const QFileInfo &info)
{
    const QString suffix = info.suffix().toLower();
    return suffix == QLatin1String("vcf") || suffix == QLatin1String("vcard");
}

bool isInside(const QString &canonicalPath, const QString &canonicalFolder)
{
    // The added '/' keeps siblings out: "/home/u/cards-old/a.vcf" starts with "/home/u/cards" but
    // is not inside it.
    return canonicalPath.startsWith(canonicalFolder + QLatin1Char('/'));
}

Listing listFolder(const QString &folder)
{
    Listing listing;
    // Empty when the folder does not exist, which leaves an empty listing and so an empty book.
    // Resolving links here lets isInside() compare two canonical paths.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return listing;
    QStringList folders{root};
    const QDir rootDir(root);
    // Goes one level down and no further. Sorting by name fixes the reading order, which decides
    // which of several cards with one id is kept, and keeps the signature equal for an unchanged
    // folder.
    for (const QFileInfo &sub :
         rootDir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name))
        folders.append(sub.absoluteFilePath());
    for (const QString &path : folders) {
        const QDir dir(path);
        for (const QFileInfo &info :
             dir.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Readable, QDir::Name)) {
            if (!isCardFile(info) || info.isSymLink() || !info.isFile() ||
                !isInside(info.canonicalFilePath(), root))
                continue;
            listing.files.append(info.absoluteFilePath());
            // A card file that is added, removed, renamed, resized or given a new modification
            // time alters this text. NUL cannot occur in a path, so path and size cannot run
            // together.
            listing.signature += info.absoluteFilePath().toUtf8() + '\0' +
                                 QByteArray::number(info.size()) + '\0' +
                                 QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + '\n';
        }
    }
    return listing;
}

// Reads a regular file without following a link planted after the listing, and without
// blocking on a pipe.
QByteArray readCardFile(const QString &path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray contents;
    struct stat status {};
    // Checked on the open descriptor, so type and size belong to the file that is then read,
    // whatever happens to the path meanwhile. A file over the limit reads as empty and contributes
    // no cards.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_size <= VCardAddressBook::maximumFileSize) {
        contents.resize(qsizetype(status.st_size));
        qsizetype done = 0;
        // read() may deliver less than asked or be interrupted by a signal, hence the loop. If the
        // file shrank or an error stops the reading, truncate() drops the unfilled rest of the
        // buffer.
        while (done < contents.size()) {
            const ssize_t n = ::read(fd, contents.data() + done, size_t(contents.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        contents.truncate(done);
    }
    ::close(fd);
    return contents;
}

QString relativeName(const QString &root, const QString &path)
{
    return QDir(root).relativeFilePath(path);
}

} // namespace

QString AddressBook::folderPath(const UserDefaults *defaults)
{
    const UserDefaults &settings = defaults ? *defaults : UserDefaults::shared();
    QString folder = settings.stringValue(folderKey).trimmed();
    // Only the user's own home is expanded: "~/cards" becomes the home path plus "/cards", while
    // "~name" stays as written.
    if (folder == QLatin1String("~") || folder.startsWith(QLatin1String("~/")))
        folder = QDir::homePath() + folder.mid(1);
    if (!folder.isEmpty())
        return QDir::cleanPath(folder);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : QDir(data).filePath(QStringLiteral("contacts"));
}

std::shared_ptr<AddressBook> AddressBook::userAddressBook(const UserDefaults *defaults)
{
    // One book per folder, so that its parsed cards are kept between calls.
    static std::mutex lock;
    static std::shared_ptr<VCardAddressBook> book;
    const QString folder = folderPath(defaults);
    std::lock_guard guard(lock);
    if (!book || book->folder() != folder)
        book = std::make_shared<VCardAddressBook>(folder);
    return book;
}

VCardAddressBook::VCardAddressBook(const QString &folder)
    : m_folder(folder)
{
}

VCardAddressBook::~VCardAddressBook() = default;

std::shared_ptr<const VCardAddressBook::Snapshot> VCardAddressBook::snapshot() const
{
    // One reader at a time: the listing is cheap next to parsing, and parsing the same
    // change twice in parallel would only waste time.
    std::lock_guard guard(m_lock);
    // Listed before the files are read: when a card's size or time changes during the reading, the
    // next call sees a different listing and parses again.
    Listing listing = listFolder(m_folder);
    if (m_snapshot && m_snapshot->listing == listing.signature)
        return m_snapshot;

    auto built = std::make_shared<Snapshot>();
    built->listing = listing.signature;
    const QString root = QFileInfo(m_folder).canonicalFilePath();

    struct Read {
        VCard card;
        QString id;
    };
    QList<Read> cards;
    for (const QString &file : listing.files) {
        const QList<VCard> inFile = VCardReader::read(readCardFile(file));
        for (qsizetype i = 0; i < inFile.size(); ++i) {
            QString id = inFile[i].uid;
            // Without a UID the id is made from the card's place: the second card of work/team.vcf
            // gets "file:work/team.vcf#1". Renaming the file or inserting a card before it
            // therefore changes the id.
            if (id.isEmpty())
                id = QStringLiteral("file:%1#%2").arg(relativeName(root, file)).arg(i);
            cards.append({inFile[i], id});
        }
    }

    QHash<QString, qsizetype> personByKey;
    QHash<QString, qsizetype> groupByName; // first KIND:group of each name
    for (const Read &read : cards) {
        if (read.card.isGroup) {
            const QString name =
                !read.card.formattedName.isEmpty() ? read.card.formattedName : read.card.familyName;
            // -1 marks a name that has a group card whose index is not known yet; the pass over
            // the group cards below fills in the first one.
            if (!groupByName.contains(name))
                groupByName.insert(name, -1);
            continue;
        }
        AddressBookPerson person;
        person.id = read.id;
        person.firstName = read.card.givenName;
        person.lastName = read.card.familyName;
        if (person.firstName.isEmpty() && person.lastName.isEmpty())
            person.firstName = read.card.formattedName;
        person.emails = read.card.emails;
        person.imageData = read.card.photo;
        const qsizetype index = built->people.size();
        // A later duplicate id keeps the first.
        if (!built->byId.contains(person.id))
            built->byId.insert(person.id, index);
        if (!personByKey.contains(memberKey(person.id)))
            personByKey.insert(memberKey(person.id), index);
        for (const QString &address : person.emails)
            built->byAddress.insert(address.toCaseFolded(), index);
        built->people.append(std::move(person));
    }

    // Groups in the order met; a category with the name of a group card joins that group
    // (after the group's own members), else makes a group of its own.
    QHash<QString, qsizetype> categoryGroup;
    // Runs parallel to built->groups: an append to one needs an append to the other, as
    // addMember() uses the same index for both. The sets answer the duplicate test while memberIds
    // keeps the order.
    QList<QSet<QString>> memberSets;
    auto addMember = [&](qsizetype group, const QString &id) {
        if (!memberSets[group].contains(id)) {
            memberSets[group].insert(id);
            built->groups[group].memberIds.append(id);
        }
    };
    for (const Read &read : cards) {
        if (!read.card.isGroup)
            continue;
        AddressBookGroup group;
        group.id = read.id;
        group.name =
            !read.card.formattedName.isEmpty() ? read.card.formattedName : read.card.familyName;
        if (groupByName.value(group.name) == -1)
            groupByName[group.name] = built->groups.size();
        built->groups.append({group.id, group.name, {}});
        memberSets.append(QSet<QString>());
        for (const QString &member : read.card.members) {
            if (member.startsWith(kMailto, Qt::CaseInsensitive)) {
                const QString address = member.mid(kMailto.size()).trimmed();
                // The first person with the address, as a lookup by address finds.
                const QList<qsizetype> owners = built->byAddress.values(address.toCaseFolded());
                // The hash does not return indexes in reading order, hence the search for the
                // smallest. An address that no card has is kept as a "mailto:" id, which members()
                // turns into a person with just that address.
                if (!owners.isEmpty())
                    addMember(built->groups.size() - 1,
                              built->people[*std::min_element(owners.begin(), owners.end())].id);
                else if (!address.isEmpty())
                    addMember(built->groups.size() - 1, kMailto + address);
            } else if (const auto found = personByKey.constFind(memberKey(member));
                       found != personByKey.constEnd()) {
                // personByKey holds people only, so a reference to another group or to an unknown
                // card adds nothing.
                addMember(built->groups.size() - 1, built->people[*found].id);
            }
        }
    }
    qsizetype personIndex = 0;
    for (const Read &read : cards) {
        if (read.card.isGroup)
            continue;
        // personIndex advances as the first pass appended people, once per card that is not a
        // group and in the same order. Both loops must skip the same cards, or categories would
        // land on the wrong person.
        const QString personId = built->people[personIndex++].id;
        for (const QString &category : read.card.categories) {
            qsizetype target = groupByName.value(category, -1);
            if (target < 0) {
                target = categoryGroup.value(category, -1);
                if (target < 0) {
                    target = built->groups.size();
                    categoryGroup.insert(category, target);
                    built->groups.append({QStringLiteral("category:") + category, category, {}});
                    memberSets.append(QSet<QString>());
                }
            }
            addMember(target, personId);
        }
    }

    m_snapshot = std::move(built);
    return m_snapshot;
}

QList<AddressBookPerson> VCardAddressBook::people() const
{
    return snapshot()->people;
}

QList<AddressBookGroup> VCardAddressBook::groups() const
{
    return snapshot()->groups;
}

QList<AddressBookPerson> VCardAddressBook::members(const AddressBookGroup &group) const
{
    // Holding the pointer keeps this reading alive if another thread replaces it. The group may
    // stem from an earlier reading; an id that is no longer known and is not a "mailto:" id is
    // left out.
    const auto book = snapshot();
    QList<AddressBookPerson> members;
    for (const QString &id : group.memberIds) {
        if (const auto found = book->byId.constFind(id); found != book->byId.constEnd()) {
            members.append(book->people[*found]);
        } else if (id.startsWith(kMailto)) {
            AddressBookPerson byAddress;
            byAddress.id = id;
            byAddress.emails = {id.mid(kMailto.size())};
            members.append(byAddress);
        }
    }
    return members;
}

QList<AddressBookPerson> VCardAddressBook::peopleWithEmail(const QString &address) const
{
    const auto book = snapshot();
    QList<qsizetype> indexes = book->byAddress.values(address.toCaseFolded());
    // Sorting restores the reading order and puts equal indexes side by side for unique(): a card
    // that lists one address twice is indexed twice but found once.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    QList<AddressBookPerson> found;
    for (const qsizetype index : indexes)
        found.append(book->people[index]);
    return found;
}

Result<QString> VCardAddressBook::addPerson(const AddressBookPerson &person)
{
    static const QString domain = QStringLiteral("AddressBook");
    if (m_folder.isEmpty())
        return Error{domain, 1, QStringLiteral("There is no address book folder.")};
    if (!QDir().mkpath(m_folder))
        return Error{domain, 2, QStringLiteral("Could not create the address book folder.")};
    // The file name comes from a fresh UUID even when the person brings an id, since an id may
    // hold characters such as '/' that a file name cannot.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString id = person.id.isEmpty() ? QStringLiteral("urn:uuid:") + uuid : person.id;
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a reader does not
    // meet a half-written card under the final name, and a failed write leaves no card there.
    QSaveFile file(QDir(m_folder).filePath(uuid + QStringLiteral(".vcf")));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(VCardReader::write(id, person.firstName, person.lastName, person.emails,
                                      person.imageData)) < 0 ||
        !file.commit())
        return Error{domain, 3, QStringLiteral("Could not write the address book card.")};
    return id;
}

} // namespace tarnwick::platform
