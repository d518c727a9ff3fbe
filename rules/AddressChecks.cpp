/*
 * Splits the three recipient fields at commas, collects the entries that fail the test for a dot
 * and an at sign, and words the failures as one message, empty when there are none.
 */
#include "AddressChecks.h"

namespace tarnwick {

bool AddressChecks::badAddress(const QString &address)
{
    return !address.contains(u'.') || !address.contains(u'@');
}

QStringList AddressChecks::badAddresses(const QString &to, const QString &cc, const QString &bcc)
{
    QStringList rejected;
    for (const QString *field : {&to, &cc, &bcc}) {
        if (field->isEmpty())
            continue;
        for (const QString &entry : field->split(u',')) {
            if (!entry.isEmpty() && badAddress(entry))
                rejected.append(entry);
        }
    }
    return rejected;
}

QString AddressChecks::badAddressesErrorString(const QString &to, const QString &cc,
                                               const QString &bcc)
{
    const QStringList rejected = badAddresses(to, cc, bcc);
    if (rejected.isEmpty())
        return QString("");
    // Both values are filled in by one arg call, so a "%1" inside a typed address stays as it is.
    return QStringLiteral("Invalid email address%1: '%2'")
        .arg(rejected.size() >= 2 ? QStringLiteral("es") : QString(),
             rejected.join(QStringLiteral("', '")));
}

} // namespace tarnwick
