/*
 * Finds a picture for an address, first in the address book and then through the avatar URL. The
 * blocking form answers in the call and waits for a download only off the main thread; the other
 * form searches on a global queue and hands its answer to the main queue. Both use the same
 * fetcher, made on demand under the lock.
 */
#include "sync/ContactImages.h"

#include "platform/AddressBook.h"
#include "platform/AvatarFetcher.h"
#include "platform/Dispatch.h"
#include "rules/Avatar.h"
#include "sync/AddressBookCache.h"

#include <QImage>

namespace tarnwick {

namespace {

std::optional<QImage> imageFrom(const QByteArray &data)
{
    if (data.isEmpty())
        return std::nullopt;
    QImage image = QImage::fromData(data);
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace

ContactImages::ContactImages(std::shared_ptr<AddressBookCache> addressBook)
    : m_addressBook(std::move(addressBook))
{
}

std::shared_ptr<platform::AvatarFetcher> ContactImages::fetcher()
{
    std::lock_guard guard(m_lock);
    // Checked and made under one lock, so two threads arriving together get the same fetcher.
    // Callers hold their own reference, which outlasts a later setAvatarFetcher().
    if (!m_avatars)
        m_avatars = std::make_shared<platform::AvatarFetcher>();
    return m_avatars;
}

void ContactImages::setAvatarFetcher(std::shared_ptr<platform::AvatarFetcher> fetcher)
{
    std::lock_guard guard(m_lock);
    m_avatars = std::move(fetcher);
}

std::optional<QByteArray> ContactImages::getImageforEmail(const QString &email)
{
    for (const platform::AddressBookPerson &person :
         m_addressBook->currentBook()->peopleWithEmail(email)) {
        if (!person.imageData.isEmpty())
            return person.imageData;
    }
    return std::nullopt;
}

std::optional<QImage> ContactImages::getImageFromContactsOrGravatarForEmail(const QString &email)
{
    if (email.isEmpty())
        return std::nullopt;
    if (const auto data = getImageforEmail(email)) {
        // Picture data that can't be decoded doesn't end the search; the avatar URL is tried next.
        if (auto image = imageFrom(*data))
            return image;
    }
    const QUrl url = Avatar::getGravatarURL(email, m_addressBook->userDefaults());
    if (url.isEmpty())
        return std::nullopt;
    const std::shared_ptr<platform::AvatarFetcher> avatars = fetcher();
    if (!platform::DispatchQueue::main().isCurrent()) {
        const Result<platform::AvatarFetcher::Answer> answer = avatars->fetchAndWait(url);
        return answer.ok() ? imageFrom(answer.value().data) : std::nullopt;
    }
    if (const auto cached = avatars->cachedAnswer(url))
        return imageFrom(cached->data);
    // The answer isn't awaited and the callback does nothing: the fetch is made for the cache that
    // the next call looks in.
    avatars->fetch(url, platform::DispatchQueue::global(platform::QueuePriority::Low),
                   [](const Result<platform::AvatarFetcher::Answer> &) {});
    return std::nullopt;
}

void ContactImages::getImageFromContactsOrGravatarForEmail(
    const QString &email, std::function<void(std::optional<QImage> image)> completion)
{
    // Posts even when already on the main thread, so the completion never runs inside the call. An
    // empty completion is accepted.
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
    // Taken on the caller's thread and captured by value, so the queued work doesn't touch this
    // object, which may be gone by then.
    const std::shared_ptr<platform::AddressBook> book = m_addressBook->currentBook();
    const std::shared_ptr<platform::AvatarFetcher> avatars = fetcher();
    const QUrl url = Avatar::getGravatarURL(email, m_addressBook->userDefaults());
    // The book's files and the picture are read on a global queue; the fetcher's answer
    // comes back there too. Nothing here holds the coordinator.
    platform::DispatchQueue::global().async([book, avatars, url, email, deliver] {
        for (const platform::AddressBookPerson &person : book->peopleWithEmail(email)) {
            if (person.imageData.isEmpty())
                continue;
            if (auto image = imageFrom(person.imageData)) {
                deliver(image);
                return;
            }
            // Only the first person with picture data is tried; if that data doesn't decode, the
            // search moves on to the avatar URL.
            break;
        }
        if (url.isEmpty()) {
            deliver(std::nullopt);
            return;
        }
        avatars->fetch(url, platform::DispatchQueue::global(),
                       [deliver](const Result<platform::AvatarFetcher::Answer> &answer) {
                           deliver(answer.ok() ? imageFrom(answer.value().data) : std::nullopt);
                       });
    });
}

} // namespace tarnwick
