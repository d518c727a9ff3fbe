/*
 * Finds names, groups and pictures for e-mail addresses in the user's address book, with Gravatar
 * as the second source for pictures. The service's methods go through contactsState(), which makes
 * the shared ContactsState on first use; its book, fetcher, defaults pointer and two caches sit
 * behind one mutex. The state's own methods take that mutex themselves, so code already holding it
 * must not call them. Picture lookups turn to the fetcher when the book gives no usable image; one
 * form returns the picture, the other delivers it later on the main queue.
 */
#include "platform/AddressBook.h"
#include "platform/AvatarFetcher.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "rules/Avatar.h"
#include "sync/TarnwickServiceContactsState.h"

#include <QImage>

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

std::optional<QImage> imageFrom(const QByteArray &data)
{
    if (data.isEmpty())
        return std::nullopt;
    QImage image = QImage::fromData(data);
    if (image.isNull())
        return std::nullopt;
    return image;
}

// Guards the creation of the state alone; what is inside the state has its own lock. Without it,
// two first calls on different threads could each make a ContactsState.
std::mutex s_stateLock;

} // namespace

TarnwickService::ContactsState &TarnwickService::contactsState()
{
    std::lock_guard guard(s_stateLock);
    if (!m_contacts)
        m_contacts = std::make_shared<ContactsState>();
    return *m_contacts;
}

std::shared_ptr<platform::AddressBook> TarnwickService::ContactsState::currentBook()
{
    std::lock_guard guard(lock);
    // The default book is not stored in the field, so it is asked for on each call with the
    // defaults set at that time. The returned shared pointer keeps the book usable after the lock
    // is released.
    return book ? book : platform::AddressBook::userAddressBook(defaults);
}

std::shared_ptr<platform::AvatarFetcher> TarnwickService::ContactsState::fetcher()
{
    std::lock_guard guard(lock);
    if (!avatars)
        avatars = std::make_shared<platform::AvatarFetcher>();
    return avatars;
}

QUrl TarnwickService::ContactsState::avatarUrl(const QString &email)
{
    platform::UserDefaults *settings = nullptr;
    {
        std::lock_guard guard(lock);
        settings = defaults;
    }
    return Avatar::getGravatarURL(email, settings);
}

TarnwickService::ContactsState::AddressMap TarnwickService::ContactsState::addressMap()
{
    // Must come before the guard: currentBook() locks the same non-recursive mutex and would
    // deadlock under it.
    const std::shared_ptr<platform::AddressBook> source = currentBook();
    std::lock_guard guard(lock);
    if (addressBookDict)
        return *addressBookDict;
    AddressMap map;
    for (const platform::AddressBookPerson &person : source->people()) {
        const QString name = displayName(person);
        for (const QString &address : person.emails) {
            // The first person in book order who has an address gives it its name; later ones are
            // skipped, so names and addresses hold the same set without repeats. The comparison is
            // case-sensitive.
            if (address.isEmpty() || map.names.contains(address))
                continue;
            map.names.insert(address, name);
            map.addresses.append(address);
        }
    }
    addressBookDict = map;
    return map;
}

QStringList TarnwickService::ContactsState::groupNames()
{
    const std::shared_ptr<platform::AddressBook> source = currentBook();
    std::lock_guard guard(lock);
    if (!groupNamesArray) {
        QStringList names;
        for (const platform::AddressBookGroup &group : source->groups()) {
            if (!group.name.isEmpty())
                names.append(group.name);
        }
        groupNamesArray = names;
    }
    return *groupNamesArray;
}

void TarnwickService::setAddressBook(std::shared_ptr<platform::AddressBook> book)
{
    ContactsState &state = contactsState();
    std::lock_guard guard(state.lock);
    state.book = std::move(book);
}

void TarnwickService::setAvatarFetcher(std::shared_ptr<platform::AvatarFetcher> fetcher)
{
    ContactsState &state = contactsState();
    std::lock_guard guard(state.lock);
    state.avatars = std::move(fetcher);
}

void TarnwickService::setContactsUserDefaults(platform::UserDefaults *defaults)
{
    ContactsState &state = contactsState();
    std::lock_guard guard(state.lock);
    state.defaults = defaults;
}

std::optional<QByteArray> TarnwickService::getImageforEmail(const QString &email)
{
    for (const platform::AddressBookPerson &person :
         contactsState().currentBook()->peopleWithEmail(email)) {
        if (!person.imageData.isEmpty())
            return person.imageData;
    }
    return std::nullopt;
}

std::optional<QImage> TarnwickService::getImageFromContactsOrGravatarForEmail(const QString &email)
{
    if (email.isEmpty())
        return std::nullopt;
    if (const auto data = getImageforEmail(email)) {
        if (auto image = imageFrom(*data))
            return image;
    }
    ContactsState &state = contactsState();
    const QUrl url = state.avatarUrl(email);
    if (url.isEmpty())
        return std::nullopt;
    const std::shared_ptr<platform::AvatarFetcher> fetcher = state.fetcher();
    // Off the main thread the call waits for the answer. On the main thread it must not block: it
    // uses a cached answer if there is one, else starts a low-priority fetch, drops its result and
    // returns nothing.
    if (!platform::DispatchQueue::main().isCurrent()) {
        const Result<platform::AvatarFetcher::Answer> answer = fetcher->fetchAndWait(url);
        return answer.ok() ? imageFrom(answer.value().data) : std::nullopt;
    }
    if (const auto cached = fetcher->cachedAnswer(url))
        return imageFrom(cached->data);
    fetcher->fetch(url, platform::DispatchQueue::global(platform::QueuePriority::Low),
                   [](const Result<platform::AvatarFetcher::Answer> &) {});
    return std::nullopt;
}

void TarnwickService::getImageFromContactsOrGravatarForEmail(
    const QString &email, std::function<void(std::optional<QImage> image)> completion)
{
    // Each result goes through the main queue, so the completion does not run inside this call,
    // even when the address is empty.
    const auto deliver = [completion](std::optional<QImage> image) {
        platform::DispatchQueue::main().async([completion, image] {
            if (completion)
                completion(image);
        });
    };
    if (email.isEmpty()) {
        deliver(std::nullopt);
        return;
    }
    // Book, fetcher and URL are taken here so that the queued block holds its own copies and needs
    // no access to the service, which may be gone by then.
    ContactsState &state = contactsState();
    const std::shared_ptr<platform::AddressBook> book = state.currentBook();
    const std::shared_ptr<platform::AvatarFetcher> fetcher = state.fetcher();
    const QUrl url = state.avatarUrl(email);
    // The book's files and the picture are read on a global queue; the fetcher's answer
    // comes back there too. Nothing here holds the coordinator.
    platform::DispatchQueue::global().async([book, fetcher, url, email, deliver] {
        for (const platform::AddressBookPerson &person : book->peopleWithEmail(email)) {
            if (person.imageData.isEmpty())
                continue;
            if (auto image = imageFrom(person.imageData)) {
                deliver(image);
                return;
            }
            // The first person with picture bytes decides: if they do not decode, the lookup goes
            // on to Gravatar and not to another person, as in the returning form.
            break;
        }
        if (url.isEmpty()) {
            deliver(std::nullopt);
            return;
        }
        fetcher->fetch(url, platform::DispatchQueue::global(),
                       [deliver](const Result<platform::AvatarFetcher::Answer> &answer) {
                           deliver(answer.ok() ? imageFrom(answer.value().data) : std::nullopt);
                       });
    });
}

QHash<QString, QString> TarnwickService::addressesFromAddressBook()
{
    return contactsState().addressMap().names;
}

QStringList TarnwickService::groupsNamesFromAddressBook()
{
    return contactsState().groupNames();
}

QStringList TarnwickService::addressesFromGroupWithName(const QString &name)
{
    const std::shared_ptr<platform::AddressBook> book = contactsState().currentBook();
    QStringList recipients;
    for (const platform::AddressBookGroup &group : book->groups()) {
        if (group.name != name)
            continue;
        for (const platform::AddressBookPerson &member : book->members(group)) {
            // value(0) gives an empty string for a member without addresses, who is then left out;
            // a member with several is listed with the first.
            const QString address = member.emails.value(0);
            if (!address.isEmpty())
                recipients.append(QStringLiteral("%1 <%2>").arg(displayName(member), address));
        }
    }
    return recipients;
}

void TarnwickService::clearAddressBookCache()
{
    ContactsState &state = contactsState();
    std::lock_guard guard(state.lock);
    // The next addressMap() call reads the book again; maps handed out earlier are copies and stay
    // as they were.
    state.addressBookDict.reset();
}

} // namespace tarnwick
