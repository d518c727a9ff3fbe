#pragma once

#include "platform/Dispatch.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace tarnwick::platform {

// The mail exchangers of a domain, asked of the system resolver (with its search domains),
// in the order the answer lists them; preferences are not looked at. Every failure (no
// network, no such domain, no MX record, an answer that does not parse) is "none".
class MxLookup final {
public:
    using Hosts = std::optional<QStringList>;
    using Resolver = std::function<Hosts(const QString &domain)>;
    using Done = std::function<void(Hosts)>;

    static constexpr std::chrono::milliseconds defaultTimeout{5000};

    // Blocks the calling thread; the resolver gives up after roughly `timeout` per server.
    static Hosts lookup(const QString &domain, std::chrono::milliseconds timeout = defaultTimeout);

    // Asks on a worker thread and calls `done` exactly once on `replyQueue` (dropped when
    // `guard` is gone): with the hosts, or with none when no answer came within `timeout`.
    // `resolver` replaces the system resolver (tests). `replyQueue` must outlive the lookup.
    static void start(const QString &domain, std::chrono::milliseconds timeout,
                      DispatchQueue &replyQueue, QPointer<QObject> guard, Done done,
                      Resolver resolver = {});

    MxLookup() = delete;
};

// The DNS question of account set-up, on the caller's thread.
inline MxLookup::Hosts lookupMXHosts(const QString &domain)
{
    return MxLookup::lookup(domain);
}

} // namespace tarnwick::platform
