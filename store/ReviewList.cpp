/*
 * Keeps the list's stored attributes under string keys and derives its name and folders from the
 * path on each call, so a changed path takes effect at once.
 */
#include "store/ReviewList.h"

#include <QStringList>

namespace tarnwick {

QString ReviewList::listPath() const
{
    return textValue(QStringLiteral("listPath"));
}

void ReviewList::setListPath(const QString &value)
{
    setTextValue(QStringLiteral("listPath"), value);
}

int ReviewList::hidden() const
{
    return int(integerValue(QStringLiteral("hidden")));
}

void ReviewList::setHidden(int value)
{
    setIntegerValue(QStringLiteral("hidden"), value);
}

QString ReviewList::deletedString() const
{
    return textValue(QStringLiteral("deletedString"));
}

void ReviewList::setDeletedString(const QString &value)
{
    setTextValue(QStringLiteral("deletedString"), value);
}

QString ReviewList::name() const
{
    const QStringList components = listPath().split(u'/');
    // For "a/Work/Incomplete" there are three components, and index 3 - 2 = 1 gives "Work".
    return components.size() >= 2 ? components.at(components.size() - 2) : QString();
}

QString ReviewList::rootFolderPath() const
{
    const QString path = listPath();
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

QString ReviewList::completedFolderPath() const
{
    const QString root = rootFolderPath();
    // A path such as "/Incomplete" has its only slash at 0, so the root is empty and no completed
    // folder is made up.
    return root.isEmpty() ? QString() : root + QStringLiteral("/Completed");
}

} // namespace tarnwick
