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

// The path with the namespace's prefix in front, unless it has it or is the bare root.
QString rooted(const QString &path, const QString &prefix, const QString &delimiter)
{
    if (path.isEmpty() || prefix.isEmpty())
        return path;
    if (!delimiter.isEmpty() && path == bareRoot(prefix))
        return path;
    return path.startsWith(prefix) ? path : prefix + path;
}

// Every "/" and "." in the path as the separator.
QString folded(QString path, const QString &separator)
{
    for (const QString &candidate : {kSlash, kDot}) {
        if (separator != candidate)
            path.replace(candidate, separator);
    }
    return path;
}

QString withoutTrailing(QString path, const QString &separator)
{
    if (path.endsWith(separator))
        path.chop(separator.size());
    return path;
}

// A "." or "/" that a server's folder name holds as a character, not as its delimiter, would
// be taken for a separator by every conversion of the local form (a folder "Plan.B" would
// become "B" inside "Plan", and a real "Plan/B" and it one record). The local form shows it
// as a character that looks the same and that no conversion splits at.
constexpr char16_t kDotStandIn = u'\u2024';   // ONE DOT LEADER
constexpr char16_t kSlashStandIn = u'\u2215'; // DIVISION SLASH

QString withStandIns(QString component, const QString &separator)
{
    if (separator != kDot)
        component.replace(u'.', kDotStandIn);
    if (separator != kSlash)
        component.replace(u'/', kSlashStandIn);
    return component;
}

QString withoutStandIns(QString component, const QString &separator)
{
    if (separator != kDot)
        component.replace(kDotStandIn, u'.');
    if (separator != kSlash)
        component.replace(kSlashStandIn, u'/');
    return component;
}

} // namespace

QString FolderPathForms::withSeparator(const QString &path, const QString &delimiter)
{
    // With no delimiter the separators would be deleted outright and the path's levels run
    // together; "/" is what every other conversion assumes in that case.
    const QString separator = orSlash(delimiter);
    return withoutTrailing(folded(path, separator), separator);
}

QString FolderPathForms::genericToLocal(const QString &path, const QString &prefix,
                                        const QString &delimiter)
{
    return withSeparator(rooted(path, prefix, delimiter), orSlash(delimiter));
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
    // The path may come in generic form: its separators are folded first, and only then do
    // the stand-ins of a name's own "." and "/" go back to what the server calls them.
    QStringList components = folded(relative, separator).split(separator);
    for (QString &component : components)
        component = withoutStandIns(component, separator);
    const MailboxNamespace mailboxNamespace(prefix, separator.at(0));
    return withoutTrailing(mailboxNamespace.pathForComponents(components), separator);
}

QString FolderPathForms::serverToLocal(const QString &path, const QString &prefix,
                                       const QString &delimiter)
{
    const QString separator = orSlash(delimiter);
    // Split at the server's delimiter alone: any other "." or "/" belongs to a name.
    const QString converted = withoutTrailing(rooted(path, prefix, separator), separator);
    const MailboxNamespace mailboxNamespace(prefix, separator.at(0));
    const auto components = mailboxNamespace.componentsFromPath(converted);
    if (!components)
        return converted;
    QStringList shown;
    shown.reserve(components->size());
    for (const QString &component : *components)
        shown.append(withStandIns(component, separator));
    return genericToLocal(shown.join(separator), prefix, separator);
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
