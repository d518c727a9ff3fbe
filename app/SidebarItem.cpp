/*
 * Derives two values from a sidebar row on demand: the key its spinner answers to, picked by the
 * row's kind, and its position among its parent's children.
 */
#include "app/SidebarItem.h"

#include "rules/EmailUtilities.h"

namespace tarnwick {

QString SidebarItem::refreshKey() const
{
    switch (kind) {
    case Kind::Category:
        return EmailUtilities::keyForCategory(category, {}, {});
    case Kind::Account:
        return EmailUtilities::keyForCategory(0, inboxPath, address);
    case Kind::Folder:
        return EmailUtilities::keyForCategory(0, path, address);
    case Kind::List:
        return EmailUtilities::keyForCategory(0, path, {});
    case Kind::Group:
    case Kind::FolderNode:
        return {};
    }
    return {};
}

int SidebarItem::row() const
{
    // Groups have no parent and all answer 0 here; SidebarOutlineModel::indexOf finds a group's
    // real position itself.
    if (!parent)
        return 0;
    for (std::size_t i = 0; i < parent->children.size(); ++i) {
        if (parent->children[i].get() == this)
            return int(i);
    }
    return -1;
}

} // namespace tarnwick
