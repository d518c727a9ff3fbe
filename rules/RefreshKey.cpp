/*
 * Builds the key from the most general target that applies: a category outranks the folder, and a
 * list folder drops the account. Changing any of these forms changes the name under which a
 * target's progress is found.
 */
#include "RefreshKey.h"

#include "CategoryTable.h"

namespace tarnwick {

QString RefreshKey::forTarget(int category, const QString &folderPath,
                              const QString &accountAddress)
{
    // The folder and account are ignored here; a category without a title gives an empty key.
    if (category != CategoryNone)
        return CategoryTable::title(category).value_or(QString()).toUpper();
    if (folderPath.isEmpty())
        return QString();
    // A list's incomplete and completed folders are one target.
    if (folderPath.contains(QLatin1String("ReviewLists"))) {
        // "ReviewLists/Home/Incomplete" and "ReviewLists/Home/Completed" both become
        // "REVIEWLISTS/HOME". The removal is case-sensitive, so it must precede toUpper.
        QString list = folderPath;
        list.remove(QLatin1String("/Incomplete"));
        list.remove(QLatin1String("/Completed"));
        return list.toUpper();
    }
    if (!accountAddress.isEmpty())
        return (folderPath + QLatin1String(" - ") + accountAddress).toUpper();
    return folderPath.toUpper();
}

QString RefreshKey::forTarget(int category, const QString &folderPath,
                              const QString &accountAddress, const QString &type)
{
    const QString key = forTarget(category, folderPath, accountAddress);
    if (type.isEmpty())
        return key;
    return (key + u'-' + type).toUpper();
}

} // namespace tarnwick
