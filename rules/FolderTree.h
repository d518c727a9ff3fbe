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
            // The folder's local path as read once; empty without a folder.
            QString path;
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
    template<FolderRecordRef Ref>
    struct Visit {
        QString lowerPath;
        // The trimmed path and how much of it the levels above took.
        QString rest;
        qsizetype offset = 0;
        Ref folder;
        QString path;
    };
    template<FolderRecordRef Ref>
    static Level<Ref> buildLevel(const std::vector<Visit<Ref> *> &visits, const QString &delimiter);

    static QString trimmed(const QString &path, const QString &delimiter);
};

template<FolderRecordRef Ref>
FolderTree::Level<Ref> FolderTree::nested(const std::vector<Ref> &folders, const QString &prefix,
                                          const QString &givenDelimiter, const QString &parent)
{
    const QString delimiter = givenDelimiter.isEmpty() ? QStringLiteral("/") : givenDelimiter;

    // Each path is read, trimmed, tested and lower-cased once; the levels below reuse this
    // order (a part of a sorted list stays sorted) and only move an offset along the path.
    std::vector<Visit<Ref>> visits;
    visits.reserve(folders.size());
    for (const Ref &folder : folders) {
        if (!folder)
            continue;
        QString path = folder->path();
        if (path.isEmpty())
            continue;
        QString rest = trimmed(path, delimiter);
        if (isHiddenFromTree(rest, prefix))
            continue;
        if (!parent.isEmpty() && (!rest.startsWith(parent) || rest.size() <= parent.size()))
            continue;
        const qsizetype offset = parent.size();
        visits.push_back({path.toLower(), std::move(rest), offset, folder, std::move(path)});
    }
    // Stable, so that of two paths equal but for case the first given stays first.
    std::stable_sort(visits.begin(), visits.end(),
                     [](const auto &a, const auto &b) { return a.lowerPath < b.lowerPath; });
    std::vector<Visit<Ref> *> level;
    level.reserve(visits.size());
    for (auto &visit : visits)
        level.push_back(&visit);
    return buildLevel(level, delimiter);
}

template<FolderRecordRef Ref>
FolderTree::Level<Ref> FolderTree::buildLevel(const std::vector<Visit<Ref> *> &visits,
                                              const QString &delimiter)
{
    Level<Ref> level;
    // First piece -> the sub-folders below it, in visiting order.
    std::map<QString, std::vector<Visit<Ref> *>> groups;
    for (Visit<Ref> *visit : visits) {
        const qsizetype cut = visit->rest.indexOf(delimiter, visit->offset);
        if (cut < 0) {
            auto &entry = level.entries[visit->rest.mid(visit->offset)];
            entry.folder = visit->folder;
            entry.path = visit->path;
        } else {
            groups[visit->rest.mid(visit->offset, cut - visit->offset)].push_back(visit);
        }
    }
    for (auto &[piece, group] : groups) {
        const qsizetype below = piece.size() + delimiter.size();
        for (Visit<Ref> *visit : group)
            visit->offset += below;
        // The sub-folders must be longer than the node's path with its delimiter.
        std::erase_if(group,
                      [](const Visit<Ref> *visit) { return visit->offset >= visit->rest.size(); });
        // A record already stored under the piece is the folder at the node's own path and
        // stays as the node's folder.
        level.entries[piece].children = std::make_unique<Level<Ref>>(buildLevel(group, delimiter));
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
            keyed.emplace_back(entry.path.toLower(), std::move(item));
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
