#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick {

// An IMAP personal namespace (RFC 2342): a prefix such as "INBOX." and a hierarchy
// delimiter. Turns readable path components into a server mailbox name in modified UTF-7 and
// back. A plain value; any thread.
class MailboxNamespace final {
public:
    MailboxNamespace(QString prefix, QChar delimiter);

    // True when the prefix is empty or the path begins with it (exact case).
    bool contains(const QString &path) const;
    // Each component encoded and joined by the delimiter, behind the prefix (which gets the
    // delimiter appended when it lacks it).
    QString pathForComponents(const QStringList &components) const;
    // The decoded components of a path inside the namespace, prefix removed and an empty first
    // segment dropped; a segment that is not valid modified UTF-7 is kept as it is. Nullopt when
    // the path lies outside the namespace.
    std::optional<QStringList> componentsFromPath(const QString &path) const;

private:
    QString m_prefix;
    QChar m_delimiter;
};

} // namespace tarnwick
