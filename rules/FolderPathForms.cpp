#include "FolderPathForms.h"

#include "MailboxNamespace.h"

#include <QStringList>

namespace tarnwick {

namespace {

const QString kSlash = QStringLiteral("/");
const QString kDot = QStringLiteral(".");

QString orSlash(const QString &delimiter)
{
    return delimiter.isEmpty() ? kSlash : delimiter;
}

// The bare Inbox of a namespace such as "INBOX." is "INBOX": the prefix less its delimiter.
QString bareRoot(const QString &prefix)
{
    return prefix.chopped(1);
}

} // namespace

QString FolderPathForms::withSeparator(const QString &path, const QString &delimiter)
{
    // With no delimiter the separators would be deleted outright and the path's levels run
    // together; "/" is what every other conversion assumes in that case.
    const QString separator = orSlash(delimiter);
    QString result = path;
    for (const QString &candidate : {kSlash, kDot}) {
        if (separator != candidate)
            result.replace(candidate, separator);
    }
    if (result.endsWith(separator))
        result.chop(1);
    return result;
}

QString FolderPathForms::genericToLocal(const QString &path, const QString &prefix,
                                        const QString &delimiter)
{
    if (path.isEmpty())
        return path;
    if (!prefix.isEmpty() && !delimiter.isEmpty()) {
        if (path.startsWith(prefix) || path == bareRoot(prefix))
            return withSeparator(path, delimiter);
    }
    const QString separator = orSlash(delimiter);
    QString result = path;
    if (!prefix.isEmpty() && !result.startsWith(prefix))
        result.prepend(prefix);
    return withSeparator(result, separator);
}

QString FolderPathForms::localToGeneric(const QString &path, const QString &prefix,
                                        const QString &delimiter)
{
    QString separator = delimiter;
    if (separator.isEmpty())
        separator = path.contains(kDot) ? kDot : kSlash;
    QString result = path;
    if (!prefix.isEmpty() && result.startsWith(prefix) && result.size() > prefix.size())
        result.remove(0, prefix.size());
    result.replace(separator, kSlash);
    return result;
}

QString FolderPathForms::localToServer(const QString &path, const QString &prefix,
                                       const QString &delimiter)
{
    // Only the namespace's own root and what lies under it lose the prefix; any other name
    // (even one that merely starts with "INBOX") is taken as relative to the namespace, as
    // every unprefixed path is.
    QString relative = path;
    if (!prefix.isEmpty()) {
        if (path == bareRoot(prefix) || path == prefix)
            relative.clear();
        else if (path.startsWith(prefix))
            relative = path.mid(prefix.size());
    }
    const QString separator = orSlash(delimiter);
    const MailboxNamespace mailboxNamespace(prefix, separator.at(0));
    const QString encoded = mailboxNamespace.pathForComponents(relative.split(separator));
    return genericToLocal(encoded, prefix, separator);
}

QString FolderPathForms::serverToLocal(const QString &path, const QString &prefix,
                                       const QString &delimiter)
{
    const QString separator = orSlash(delimiter);
    const QString converted = genericToLocal(path, prefix, separator);
    const MailboxNamespace mailboxNamespace(prefix, separator.at(0));
    const auto components = mailboxNamespace.componentsFromPath(converted);
    if (!components)
        return converted;
    return genericToLocal(components->join(separator), prefix, separator);
}

QString FolderPathForms::matchPattern(const QString &path)
{
    qsizetype begin = 0;
    qsizetype end = path.size();
    const auto isSeparator = [](QChar c) { return c == u'/' || c == u'.'; };
    while (begin < end && isSeparator(path.at(begin)))
        ++begin;
    while (end > begin && isSeparator(path.at(end - 1)))
        --end;
    QString core = path.mid(begin, end - begin);
    core.replace(u'/', u'?');
    core.replace(u'.', u'?');
    QString pattern = u'*' + core + u'*';
    while (pattern.contains(QLatin1String("**")))
        pattern.replace(QLatin1String("**"), QLatin1String("*"));
    while (pattern.contains(QLatin1String("??")))
        pattern.replace(QLatin1String("??"), QLatin1String("?"));
    return pattern;
}

} // namespace tarnwick
