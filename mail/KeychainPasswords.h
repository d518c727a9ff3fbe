#pragma once

#include "platform/Error.h"
#include "platform/Keychain.h"

#include <QLatin1String>
#include <QString>

#include <optional>

namespace tarnwick {

// The IMAP and SMTP passwords of password accounts, one keychain item each, keyed by the
// account's address exactly as stored. Synchronous and safe from any thread (see
// platform::Keychain). Failures are logged and surface only as the results below.
class KeychainPasswords final {
public:
    static constexpr QLatin1String imapService{"tarnwick"};
    static constexpr QLatin1String smtpService{"tarnwickSMTP"};
    static constexpr QLatin1String errorDomain{"keychain"};
    static constexpr int errorCode = 200;

    explicit KeychainPasswords(platform::Keychain &keychain = platform::Keychain::shared());

    // Nullopt when there is no item or the keychain failed.
    std::optional<QString> passwordForAccount(const QString &address) const;
    std::optional<QString> passwordForSMTPAccount(const QString &address) const;

    // An error means that storing failed. An empty password removes the item; removing an
    // item that is not there is no failure. An empty address always fails.
    Status setPassword(const QString &password, const QString &address);
    Status setPasswordForSMTPAccount(const QString &password, const QString &address);

    // Removes both items of an account (an account being removed); missing items are fine.
    Status removePasswords(const QString &address);

private:
    std::optional<QString> read(const QString &service, const QString &address) const;
    Status write(const QString &service, const QString &password, const QString &address);
    Status remove(const QString &service, const QString &address);

    platform::Keychain &m_keychain;
};

} // namespace tarnwick
