/*
 * Filters folder paths and builds the picker lists, next to the tree templates in the header.
 * Picker paths go through the hidden-path test first, are then sorted, and only then joined with
 * the category's default folder, so the filter cannot drop that folder although it lies under the
 * hidden root. Tree building instead trims a path's outer delimiters before its own test, which
 * depends on the account's prefix.
 */
#include "FolderTree.h"

#include "FolderPathForms.h"
#include "SeparatorMarker.h"

#include <algorithm>
#include <array>

namespace tarnwick {

namespace {

const QString kRoot = QStringLiteral("Tarnwick");

template<std::size_t N>
bool beginsWithAny(const QString &path, const std::array<QLatin1String, N> &starts)
{
    return std::any_of(starts.begin(), starts.end(),
                       [&](QLatin1String start) { return path.startsWith(start); });
}

// The generic default folder of a category in the pickers; the account's own folder of the
// category plays no part.
QString defaultGenericFolder(int category)
{
    switch (category) {
    case 2:
        return QStringLiteral("Tarnwick/SetAside");
    case 3:
        return QStringLiteral("Tarnwick/Completed");
    case 4:
        return QStringLiteral("Tarnwick/Sent");
    case 5:
        return QStringLiteral("Tarnwick/Deleted");
    case 11:
        return QStringLiteral("Tarnwick/ReviewOn/PastDue");
    default:
        // Empty tells pickerPaths to return the paths alone, with no marker.
        return {};
    }
}

} // namespace

bool FolderTree::isHiddenFromTree(const QString &trimmedPath, const QString &prefix)
{
    // Needs a trimmed path, since a leading delimiter would defeat the match. With prefix
    // "INBOX.", the path "INBOX.Tarnwick.Sent" is hidden.
    return trimmedPath.startsWith(prefix + kRoot);
}

bool FolderTree::isHiddenFolderRecordPath(const QString &localPath)
{
    static const std::array starts{QLatin1String("Tarnwick"), QLatin1String("TARNWICK"),
                                   QLatin1String("INBOX.Tarnwick")};
    return beginsWithAny(localPath, starts);
}

bool FolderTree::isHiddenPickerPath(const QString &path)
{
    static const std::array starts{QLatin1String("Tarnwick"), QLatin1String("TARNWICK"),
                                   QLatin1String("[Olvek]"), QLatin1String("[Quorrin]"),
                                   QLatin1String("INBOX.Tarnwick")};
    return beginsWithAny(path, starts);
}

QStringList FolderTree::withoutHiddenPaths(const QStringList &paths)
{
    QStringList kept;
    for (const QString &path : paths) {
        if (!isHiddenPickerPath(path))
            kept.append(path);
    }
    return kept;
}

QStringList FolderTree::pickerPaths(const QStringList &paths, int category, bool defaultAtBottom,
                                    const AccountInterface &account)
{
    QStringList sorted = withoutHiddenPaths(paths);
    // Stable, so paths that differ only in case keep the order they were given in.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    const QString generic = defaultGenericFolder(category);
    if (generic.isEmpty())
        return sorted;
    // With prefix "INBOX." and delimiter ".", category 2 gives "INBOX.Tarnwick.SetAside".
    const QString local = FolderPathForms::genericToLocal(generic, account.namespacePrefix(),
                                                          account.namespaceDelimiter());
    QStringList list;
    if (defaultAtBottom)
        list << sorted << separatorMarkerTitle() << local;
    else
        list << local << separatorMarkerTitle() << sorted;
    return list;
}

QString FolderTree::trimmed(const QString &path, const QString &delimiter)
{
    // The delimiter acts as a set of characters here: with "/", "//Work/" becomes "Work". A path
    // of nothing but delimiters ends up empty, because both scans stop where begin meets end.
    qsizetype begin = 0;
    qsizetype end = path.size();
    while (begin < end && delimiter.contains(path.at(begin)))
        ++begin;
    while (end > begin && delimiter.contains(path.at(end - 1)))
        --end;
    return path.mid(begin, end - begin);
}

} // namespace tarnwick
