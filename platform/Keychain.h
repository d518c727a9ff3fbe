#pragma once

#include "platform/Error.h"

#include <QLatin1String>
#include <QString>

#include <chrono>
#include <memory>

namespace tarnwick::platform {

// Generic passwords in the desktop's Secret Service, addressed by service and account
// (matched exactly, case included).
// Every call is synchronous and safe from any thread, the main thread included: the
// Secret Service jobs run on a private thread with its own event loop, and a caller waits
// at most the instance's time-out. There is no fallback to a plain file: without a Secret
// Service every call fails with NoBackend.
class Keychain {
public:
    static constexpr QLatin1String errorDomain{"Keychain"};
    enum Code {
        ItemNotFound = 1,
        CouldNotDelete = 2,
        AccessDeniedByUser = 3,
        AccessDenied = 4,
        NoBackend = 5,
        NotImplemented = 6,
        Other = 7,
        TimedOut = 100,
    };

    virtual ~Keychain() = default;

    // The application's keychain; never destroyed (its thread stops when the application
    // object goes away).
    static Keychain &shared();
    // The same Secret Service with another time-out.
    static std::unique_ptr<Keychain> create(std::chrono::milliseconds timeout);

    // A missing item fails with ItemNotFound.
    virtual Result<QString> readPassword(const QString &service, const QString &account) = 0;
    virtual Result<bool> contains(const QString &service, const QString &account) = 0;
    // Adds the item or replaces its password.
    virtual Status setPassword(const QString &service, const QString &account,
                               const QString &password) = 0;
    // Deleting a missing item succeeds.
    virtual Status deletePassword(const QString &service, const QString &account) = 0;

protected:
    Keychain() = default;
};

} // namespace tarnwick::platform
