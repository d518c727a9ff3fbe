#pragma once

#include "platform/objectstore/ObjectID.h"

#include <QColor>
#include <QString>

#include <memory>
#include <vector>

namespace tarnwick {

// One row of the full sidebar's outline, with everything a row shows or a selection, drop or
// spinner needs copied out of its record when the row was built, so that painting never reads
// the store. Records are named by id and looked up in the main context when acted on.
struct SidebarItem {
    enum class Kind {
        Group,      // Accounts, Incomplete, Complete, Lists; never selectable
        Category,   // a place: Inbox, Today, ...; `category` says which
        Account,    // an account with its folder tree; `address`, `inboxPath`
        FolderNode, // a path with sub-folders; `record` is its own folder or null
        Folder,     // a folder without sub-folders
        List,       // a user list; `path` is its incomplete folder
    };

    Kind kind = Kind::Group;
    QString title;
    // One character of the icon font; empty when the row shows a picture or nothing.
    QString glyph;
    QColor colour;
    // The resource name of the row's picture; empty when it shows a glyph or nothing.
    QString picture;
    int category = 0;
    platform::ObjectID record;
    QString path;
    QString completedPath;
    QString address;
    QString inboxPath;

    SidebarItem *parent = nullptr;
    std::vector<std::unique_ptr<SidebarItem>> children;

    // The refresh key the row's spinner answers to; empty for rows without one.
    QString refreshKey() const;
    bool isSelectable() const { return kind != Kind::Group; }
    int row() const;
};

} // namespace tarnwick
