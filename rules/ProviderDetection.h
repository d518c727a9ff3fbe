#pragma once

#include "platform/Dispatch.h"
#include "platform/MxLookup.h"
#include "rules/MailProvider.h"
#include "rules/MailProviderDatabase.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tarnwick {

// Finds the mail provider of an address at account set-up: by the identifier the caller
// already has, by the address's domain, and failing both by the first mail exchanger that
// DNS names for the domain. Stateless; any thread.
class ProviderDetection final {
public:
    using Done = std::function<void(std::optional<MailProvider>)>;

    // Blocks the caller for the DNS question, at most about `timeout` per name server.
    static std::optional<MailProvider>
    provider(const QString &address, const QString &identifier,
             const MailProviderDatabase &database = MailProviderDatabase::shared(),
             std::chrono::milliseconds timeout = platform::MxLookup::defaultTimeout);

    // The DNS question runs on a worker thread; `done` runs once on `replyQueue` (dropped
    // when `guard` is gone), with none when DNS gave no answer within `timeout`. `replyQueue`
    // and `database` must outlive the lookup.
    static void start(const QString &address, const QString &identifier,
                      platform::DispatchQueue &replyQueue, QPointer<QObject> guard, Done done,
                      std::chrono::milliseconds timeout = platform::MxLookup::defaultTimeout,
                      const MailProviderDatabase &database = MailProviderDatabase::shared(),
                      platform::MxLookup::Resolver resolver = {});

    ProviderDetection() = delete;
};

} // namespace tarnwick
