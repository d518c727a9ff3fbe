/*
 * Converts between component lists and server mailbox names by handling the prefix, the delimiter
 * and the modified UTF-7 of each component separately. Encoding works per component before
 * joining, and decoding per segment after splitting, so the delimiters themselves are never
 * encoded.
 */
#include "MailboxNamespace.h"

#include "maillib/ModifiedUtf7.h"

namespace tarnwick {

MailboxNamespace::MailboxNamespace(QString prefix, QChar delimiter)
    : m_prefix(std::move(prefix))
    , m_delimiter(delimiter)
{
}

bool MailboxNamespace::contains(const QString &path) const
{
    return m_prefix.isEmpty() || path.startsWith(m_prefix);
}

QString MailboxNamespace::pathForComponents(const QStringList &components) const
{
    QStringList encoded;
    encoded.reserve(components.size());
    for (const QString &component : components)
        encoded.append(maillib::encodeModifiedUtf7(component));
    QString path = encoded.join(m_delimiter);
    if (!m_prefix.isEmpty()) {
        QString head = m_prefix;
        // With prefix "INBOX" and delimiter ".", the components "Work" and "Old" give
        // "INBOX.Work.Old"; a prefix of "INBOX." gives the same.
        if (!head.endsWith(m_delimiter))
            head += m_delimiter;
        path.prepend(head);
    }
    return path;
}

std::optional<QStringList> MailboxNamespace::componentsFromPath(const QString &path) const
{
    if (!contains(path))
        return std::nullopt;
    const QString rest = path.startsWith(m_prefix) ? path.mid(m_prefix.size()) : path;
    QStringList components;
    const QStringList segments = rest.split(m_delimiter);
    for (qsizetype i = 0; i < segments.size(); ++i) {
        // With prefix "INBOX", the path "INBOX.Work" leaves ".Work", which splits into an empty
        // segment and "Work". Later empty segments are kept.
        if (i == 0 && segments[i].isEmpty())
            continue;
        components.append(maillib::decodeModifiedUtf7(segments[i]).value_or(segments[i]));
    }
    return components;
}

} // namespace tarnwick
