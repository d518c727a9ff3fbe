#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

// The coarse check of typed addresses before sending and for alias addresses: it catches
// what cannot be an address, not every malformed one. Stateless; any thread.
class AddressChecks final {
public:
    // Yes unless the text holds at least one "." and one "@".
    static bool badAddress(const QString &address);
    // The non-empty entries of the comma-separated fields (to, then cc, then bcc) that fail the
    // check, unchanged.
    static QStringList badAddresses(const QString &to, const QString &cc, const QString &bcc);
    // "Invalid email address: 'x'" or "Invalid email addresses: 'x', 'y'"; empty when all pass.
    static QString badAddressesErrorString(const QString &to, const QString &cc,
                                           const QString &bcc);

    AddressChecks() = delete;
};

} // namespace tarnwick
