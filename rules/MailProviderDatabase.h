#pragma once

#include "rules/MailProvider.h"

#include <QByteArray>
#include <QRegularExpression>

#include <optional>
#include <vector>

namespace tarnwick {

// The known mail providers, read once from the JSON resource built into the application.
// Immutable after construction, so callable from any thread. Lookups try the providers in
// the database's order; the first match wins.
class MailProviderDatabase final {
public:
    // The built-in database.
    static const MailProviderDatabase &shared();
    // A database from JSON text of the built-in form; entries that do not parse are skipped
    // (logged).
    static MailProviderDatabase fromJson(const QByteArray &json);

    const std::vector<MailProvider> &providers() const { return m_providers; }

    std::optional<MailProvider> providerForIdentifier(const QString &identifier) const;
    // By the domain after the address's last "@".
    std::optional<MailProvider> providerForEmail(const QString &address) const;
    // By a mail exchanger's host name (a trailing root dot is ignored).
    std::optional<MailProvider> providerForMX(const QString &host) const;

private:
    struct Entry {
        std::vector<QRegularExpression> domains;
        std::vector<QRegularExpression> exchangers;
    };

    std::vector<MailProvider> m_providers;
    // Parallel to m_providers.
    std::vector<Entry> m_entries;
};

} // namespace tarnwick
