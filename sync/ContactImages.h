#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QImage;

namespace tarnwick::platform {
class AvatarFetcher;
} // namespace tarnwick::platform

namespace tarnwick {

class AddressBookCache;

// People's pictures: the address book's, else the avatar service's (https only, with a
// time-out). Any thread.
class ContactImages final {
public:
    explicit ContactImages(std::shared_ptr<AddressBookCache> addressBook);

    // The picture bytes of the first address-book person with the address (any case).
    std::optional<QByteArray> getImageforEmail(const QString &email);
    // Off the main thread it waits for the download; on the main thread, which must never
    // wait on the network, it answers only from the avatar cache and starts the download
    // for the next call.
    std::optional<QImage> getImageFromContactsOrGravatarForEmail(const QString &email);
    // The same without blocking anyone: `completion` runs on the main queue.
    void getImageFromContactsOrGravatarForEmail(
        const QString &email, std::function<void(std::optional<QImage> image)> completion);
    // Made on first use unless set.
    void setAvatarFetcher(std::shared_ptr<platform::AvatarFetcher> fetcher);

private:
    std::shared_ptr<platform::AvatarFetcher> fetcher();

    std::shared_ptr<AddressBookCache> m_addressBook;
    std::mutex m_lock;
    std::shared_ptr<platform::AvatarFetcher> m_avatars;
};

} // namespace tarnwick
