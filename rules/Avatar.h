#pragma once

#include <QLatin1String>
#include <QString>
#include <QUrl>

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick {

// What the reader draws beside a person when the address book has no picture: the avatar
// service's picture for the address (when the user set one), else the person's initials.
// Pure and callable on any thread; nothing here touches the network (the fetch belongs to the
// platform's avatar fetcher).
class Avatar final {
public:
    // The user default holding the service's base URL; only https bases are used. Unset or
    // empty, no service is asked: addresses leave the machine only once the user names one.
    static constexpr QLatin1String serviceBaseKey{"avatarServiceBaseURL"};

    // The base URL from the settings (the shared ones when null); empty when none is set.
    static QUrl serviceBase(const platform::UserDefaults *defaults = nullptr);

    // "<base>/avatar/<md5 hex>?s=512&d=404" of the address with surrounding blanks (not line
    // ends) removed and lower-cased. An empty (invalid) URL when the base is not https, so
    // that a mistyped setting never sends addresses in clear.
    static QUrl getGravatarURL(const QString &email, const QUrl &base);
    static QUrl getGravatarURL(const QString &email,
                               const platform::UserDefaults *defaults = nullptr);

    // Two upper-case initials ("AB"), one followed by a space ("A "), or the empty text;
    // the address stands in for an empty name.
    static QString generateInitialsString(const QString &name, const QString &email);

    Avatar() = delete;
};

} // namespace tarnwick
