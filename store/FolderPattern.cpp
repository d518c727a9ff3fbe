/*
 * Turns a folder path into LIKE conditions on a stored path. The path is cut into names, each name
 * is escaped, and the rejoined names are combined with every allowed beginning and ending, one
 * condition for each pair, joined by OR.
 */
#include "store/FolderPattern.h"

#include <QList>
#include <QStringList>

namespace tarnwick {

using platform::Predicate;

Predicate FolderPattern::like(const QString &keyPath, const QString &path, Extent extent,
                              Predicate::Options options)
{
    QStringList components;
    qsizetype start = 0;
    // Runs one step past the last character to close the final name; the size test comes first, so
    // at() is not called there.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path.at(i) == u'/' || path.at(i) == u'.') {
            // Skips empty names: "/Lists//Work/" gives "Lists" and "Work".
            if (i > start)
                components.append(Predicate::escapeLike(path.mid(start, i - start)));
            start = i + 1;
        }
    }
    if (components.isEmpty())
        return Predicate::compare(keyPath, Predicate::Op::Like, QStringLiteral("*"), options);
    const QString core = components.join(u'?');

    QStringList tails;
    switch (extent) {
    case Extent::Folder:
        tails = {QString()};
        break;
    case Extent::FolderAndBelow:
        tails = {QString(), QStringLiteral("/*"), QStringLiteral(".*")};
        break;
    case Extent::Prefix:
        tails = {QStringLiteral("*")};
        break;
    }
    QList<Predicate> alternatives;
    for (const QString &head : {QString(), QStringLiteral("*/"), QStringLiteral("*.")}) {
        for (const QString &tail : tails)
            alternatives.append(
                Predicate::compare(keyPath, Predicate::Op::Like, head + core + tail, options));
    }
    return Predicate::orOf(alternatives);
}

} // namespace tarnwick
