#pragma once

#include "rules/AccountInterface.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <concepts>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tarnwick {

// Anything that reaches a folder record by `->`: a raw, shared or guarded pointer. A null
// reference stands for "no folder".
template<class Ref>
concept FolderRecordRef = std::copyable<Ref> && requires(const Ref &ref)
{
    static_cast<bool>(ref);
    {
        ref->path()
        } -> std::convertible_to<QString>;
};

// The user's own folders as the sidebar, the folder picker and the preference panes list them:
// the application's folders under its root are left out. Stateless; records are read on the
// caller's thread, which must own them. Every step sorts or scans, never anything worse than
// n log n in the number of folders times the depth of the tree.
class FolderTree final {
public:
    FolderTree() = delete;

    // One level of the nested tree. An entry with `children` is a path that has sub-folders;
    // its `folder` is the record at exactly that path, null when the account has none (a path
    // can have sub-folders without existing itself). An entry without `children` is a leaf
    // and its `folder` is never null.
    template<FolderRecordRef Ref>
    struct Level {
        struct Entry {
            Ref folder{};
            std::unique_ptr<Level> children;
        };
        std::map<QString, Entry> entries;
    };

    // The outline the sidebar shows: a leaf (`isNode` false) is a folder record; a node is a
    // name with its own outline and, when there is one, the record at its path.
    template<FolderRecordRef Ref>
    struct Item {
        bool isNode = false;
        QString name;
        Ref folder{};
        std::vector<Item> children;
    };

    // The hidden-folder tests, each a plain, case-sensitive test of how a path begins.
    static bool isHiddenFromTree(const QString &trimmedPath, const QString &prefix);
    static bool isHiddenFolderRecordPath(const QString &localPath);
    static bool isHiddenPickerPath(const QString &path);

    // The nested tree of `folders` below `parent` (which ends with the delimiter; empty for
    // the top), the application's own folders left out. An empty delimiter stands for "/".
    template<FolderRecordRef Ref>
    static Level<Ref> nested(const std::vector<Ref> &folders, const QString &prefix,
                             const QString &delimiter, const QString &parent = {});

    // The outline of a nested tree: each level sorted by lower-cased text, a node by its name
    // and a leaf by its whole local path.
    template<FolderRecordRef Ref>
    static std::vector<Item<Ref>> outline(const Level<Ref> &level);

    template<FolderRecordRef Ref>
    static std::vector<Item<Ref>> outline(const std::vector<Ref> &folders,
                                          const AccountInterface &account)
    {
        return outline(nested(folders, account.namespacePrefix(), account.namespaceDelimiter()));
    }

    // The records not caught by the folder-record filter, order kept.
    template<FolderRecordRef Ref>
    static std::vector<Ref> withoutHiddenFolders(const std::vector<Ref> &folders)
    {
        std::vector<Ref> kept;
        for (const Ref &folder : folders) {
            if (folder && !isHiddenFolderRecordPath(folder->path()))
                kept.push_back(folder);
        }
        return kept;
    }
    // The paths not caught by the path filter, order kept.
    static QStringList withoutHiddenPaths(const QStringList &paths);

    // A picker list: the visible paths sorted without regard to case, with the category's
    // default folder (in the account's local form) and the separator marker above them, or
    // below them in the reverse order of parts. A category without a default gives the paths
    // alone.
    static QStringList pickerPaths(const QStringList &paths, int category, bool defaultAtBottom,
                                   const AccountInterface &account);
    template<FolderRecordRef Ref>
    static QStringList pickerPaths(const std::vector<Ref> &folders, int category,
                                   const AccountInterface &account)
    {
        QStringList paths;
        for (const Ref &folder : folders) {
            if (folder)
                paths.append(folder->path());
        }
        return pickerPaths(paths, category, false, account);
    }

private:
    static QString trimmed(const QString &path, const QString &delimiter);
};

template<FolderRecordRef Ref>
FolderTree::Level<Ref> FolderTree::nested(const std::vector<Ref> &folders, const QString &prefix,
                                          const QString &givenDelimiter, const QString &parent)
{
    const QString delimiter = givenDelimiter.isEmpty() ? QStringLiteral("/") : givenDelimiter;

    struct Visit {
        QString lowerPath;
        const Ref *folder;
    };
    std::vector<Visit> order;
    order.reserve(folders.size());
    for (const Ref &folder : folders) {
        if (folder)
            order.push_back({QString(folder->path()).toLower(), &folder});
    }
    // Stable, so that of two paths equal but for case the first given stays first.
    std::stable_sort(order.begin(), order.end(),
                     [](const Visit &a, const Visit &b) { return a.lowerPath < b.lowerPath; });

    Level<Ref> level;
    // First piece -> the sub-folders below it, in visiting order.
    std::map<QString, std::vector<Ref>> groups;
    for (const Visit &visit : order) {
        const QString path = (*visit.folder)->path();
        if (path.isEmpty())
            continue;
        QString rest = trimmed(path, delimiter);
        if (isHiddenFromTree(rest, prefix))
            continue;
        if (!parent.isEmpty()) {
            if (!rest.startsWith(parent) || rest.size() <= parent.size())
                continue;
            rest = rest.mid(parent.size());
        }
        const qsizetype cut = rest.indexOf(delimiter);
        if (cut < 0) {
            level.entries[rest].folder = *visit.folder;
        } else {
            groups[rest.left(cut)].push_back(*visit.folder);
        }
    }
    for (auto &[piece, group] : groups) {
        auto children = std::make_unique<Level<Ref>>(
            nested(group, prefix, delimiter, parent + piece + delimiter));
        // A record already stored under the piece is the folder at the node's own path and
        // stays as the node's folder.
        level.entries[piece].children = std::move(children);
    }
    return level;
}

template<FolderRecordRef Ref>
std::vector<FolderTree::Item<Ref>> FolderTree::outline(const Level<Ref> &level)
{
    std::vector<std::pair<QString, Item<Ref>>> keyed;
    keyed.reserve(level.entries.size());
    for (const auto &[name, entry] : level.entries) {
        Item<Ref> item;
        item.folder = entry.folder;
        if (entry.children) {
            item.isNode = true;
            item.name = name;
            item.children = outline(*entry.children);
            keyed.emplace_back(name.toLower(), std::move(item));
        } else {
            keyed.emplace_back(QString(entry.folder->path()).toLower(), std::move(item));
        }
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<Item<Ref>> items;
    items.reserve(keyed.size());
    for (auto &pair : keyed)
        items.push_back(std::move(pair.second));
    return items;
}

} // namespace tarnwick
