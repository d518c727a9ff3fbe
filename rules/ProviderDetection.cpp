/*
 * Tries the cheap answers first, then DNS. Both entry points share the same steps: the identifier
 * and address are looked up in the database, and only if that fails is the domain's mail exchanger
 * asked for and matched. provider does this in the calling thread, while start hands the DNS step
 * to MxLookup and delivers its result through the reply queue.
 */
#include "rules/ProviderDetection.h"

namespace tarnwick {
namespace {

// Apple's mail service is listed under its older domain.
const QString appleNewDomain = QStringLiteral("icloud.com");
const QString appleOldDomain = QStringLiteral("me.com");

// The first two steps, which need no network.
std::optional<MailProvider> providerWithoutDns(const QString &address, const QString &identifier,
                                               const MailProviderDatabase &database)
{
    // An identifier the database does not know is no failure; the address is tried next.
    if (!identifier.isEmpty()) {
        if (auto found = database.providerForIdentifier(identifier))
            return found;
    }
    if (!address.isEmpty()) {
        const QString lowered = address.toLower().replace(appleNewDomain, appleOldDomain);
        if (auto found = database.providerForEmail(lowered))
            return found;
    }
    return std::nullopt;
}

// The domain as typed, after the first "@"; empty when nothing follows it.
QString domainOf(const QString &address)
{
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    if (at < 0 || at + 1 >= address.size())
        return {};
    return address.mid(at + 1);
}

std::optional<MailProvider> providerForHosts(const platform::MxLookup::Hosts &hosts,
                                             const MailProviderDatabase &database)
{
    // No answer, an empty list and an empty first name all mean no provider.
    if (!hosts || hosts->isEmpty() || hosts->first().isEmpty())
        return std::nullopt;
    // Only the first host is matched; later ones are not tried.
    return database.providerForMX(hosts->first());
}

} // namespace

std::optional<MailProvider> ProviderDetection::provider(const QString &address,
                                                        const QString &identifier,
                                                        const MailProviderDatabase &database,
                                                        std::chrono::milliseconds timeout)
{
    if (auto found = providerWithoutDns(address, identifier, database))
        return found;
    const QString domain = domainOf(address);
    if (domain.isEmpty())
        return std::nullopt;
    return providerForHosts(platform::MxLookup::lookup(domain, timeout), database);
}

void ProviderDetection::start(const QString &address, const QString &identifier,
                              platform::DispatchQueue &replyQueue, QPointer<QObject> guard,
                              Done done, std::chrono::milliseconds timeout,
                              const MailProviderDatabase &database,
                              platform::MxLookup::Resolver resolver)
{
    auto found = providerWithoutDns(address, identifier, database);
    const QString domain = domainOf(address);
    // An address such as "ann" has no domain to ask about, so the caller gets none without a DNS
    // question.
    if (found || domain.isEmpty()) {
        // Even an answer known at once goes through the reply queue, so the caller receives it the
        // same way as one from DNS.
        auto deliver = [done = std::move(done), found = std::move(found)] { done(found); };
        if (guard)
            replyQueue.async(guard, std::move(deliver));
        else
            replyQueue.async(std::move(deliver));
        return;
    }
    // The callback holds the database by reference and uses it only when the hosts arrive, hence
    // the lifetime rule on start.
    platform::MxLookup::start(
        domain, timeout, replyQueue, guard,
        [done = std::move(done), &database](platform::MxLookup::Hosts hosts) {
            done(providerForHosts(hosts, database));
        },
        std::move(resolver));
}

} // namespace tarnwick
