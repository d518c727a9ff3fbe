/*
 * Presents a tree of SidebarItem rows to Qt's views, with four groups made once in the constructor
 * as its roots. An index carries a raw pointer to its item, so itemAt and indexOf turn one into
 * the other, and parent() is indexOf applied to the item's parent. The editing methods change a
 * parent's children between the matching begin and end calls, which is how views and persistent
 * indexes follow along. A plain QModelIndex or item pointer kept across a removal can dangle.
 */
#include "app/SidebarOutlineModel.h"

namespace tarnwick {

SidebarOutlineModel::SidebarOutlineModel(QObject *parent)
    : QAbstractItemModel(parent)
{
    const std::array<const char *, GroupCount> names{"Accounts", "Incomplete", "Complete", "Lists"};
    for (int i = 0; i < GroupCount; ++i) {
        auto item = std::make_unique<SidebarItem>();
        item->kind = SidebarItem::Kind::Group;
        item->title = QString::fromLatin1(names[std::size_t(i)]);
        m_groups[std::size_t(i)] = std::move(item);
    }
}

SidebarOutlineModel::~SidebarOutlineModel() = default;

SidebarItem *SidebarOutlineModel::itemAt(const QModelIndex &index) const
{
    // The invalid index stands for the invisible root, which has no item, so callers must expect
    // null.
    return index.isValid() ? static_cast<SidebarItem *>(index.internalPointer()) : nullptr;
}

QModelIndex SidebarOutlineModel::indexOf(const SidebarItem *item) const
{
    if (!item)
        return {};
    // SidebarItem::row() says 0 for any item without a parent, so groups are searched for in
    // m_groups. A parentless item that is no group yields GroupCount and is turned down below.
    const int row = item->parent
                        ? item->row()
                        : int(std::find_if(m_groups.begin(), m_groups.end(),
                                           [&](const auto &group) { return group.get() == item; }) -
                              m_groups.begin());
    if (row < 0 || (!item->parent && row >= GroupCount))
        return {};
    return createIndex(row, 0, const_cast<SidebarItem *>(item));
}

void SidebarOutlineModel::insertItems(SidebarItem *parent, int row,
                                      std::vector<std::unique_ptr<SidebarItem>> items)
{
    if (!parent || items.empty())
        return;
    // With three children, row 10 becomes 3 and row -1 becomes 0.
    row = std::clamp(row, 0, int(parent->children.size()));
    // Both ends are inclusive: two items put at row 3 are announced as 3 to 4. An empty list would
    // give an end before its start, hence the early return.
    beginInsertRows(indexOf(parent), row, row + int(items.size()) - 1);
    // The parent is set before endInsertRows, because views may then ask at once for parent(),
    // which reads it.
    for (auto &item : items)
        item->parent = parent;
    parent->children.insert(parent->children.begin() + row, std::make_move_iterator(items.begin()),
                            std::make_move_iterator(items.end()));
    endInsertRows();
}

void SidebarOutlineModel::removeItem(SidebarItem *item)
{
    // Groups have no parent and so can't be removed.
    if (!item || !item->parent)
        return;
    SidebarItem *parent = item->parent;
    // The row is looked up while the item is still in place; the erase destroys the item with its
    // whole subtree, and `item` must not be used after it.
    const int row = item->row();
    beginRemoveRows(indexOf(parent), row, row);
    parent->children.erase(parent->children.begin() + row);
    endRemoveRows();
}

void SidebarOutlineModel::replaceChildren(SidebarItem *parent,
                                          std::vector<std::unique_ptr<SidebarItem>> items)
{
    if (!parent)
        return;
    if (!parent->children.empty()) {
        // The last row is size - 1, which would be -1 for an empty parent, so the removal is
        // announced only when there are children.
        beginRemoveRows(indexOf(parent), 0, int(parent->children.size()) - 1);
        parent->children.clear();
        endRemoveRows();
    }
    // Views see a removal and then an insertion, so rows that come back with equal content are
    // still new items. An empty list leaves the parent without children.
    insertItems(parent, 0, std::move(items));
}

void SidebarOutlineModel::setTitle(SidebarItem *item, const QString &title)
{
    if (!item || item->title == title)
        return;
    item->title = title;
    const QModelIndex index = indexOf(item);
    Q_EMIT dataChanged(index, index);
}

QModelIndex SidebarOutlineModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < GroupCount ? createIndex(row, 0, m_groups[std::size_t(row)].get())
                                : QModelIndex();
    SidebarItem *item = itemAt(parent);
    if (!item || row >= int(item->children.size()))
        return {};
    return createIndex(row, 0, item->children[std::size_t(row)].get());
}

QModelIndex SidebarOutlineModel::parent(const QModelIndex &child) const
{
    SidebarItem *item = itemAt(child);
    return item ? indexOf(item->parent) : QModelIndex();
}

int SidebarOutlineModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return GroupCount;
    SidebarItem *item = itemAt(parent);
    return item ? int(item->children.size()) : 0;
}

int SidebarOutlineModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant SidebarOutlineModel::data(const QModelIndex &index, int role) const
{
    SidebarItem *item = itemAt(index);
    if (!item)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // Upper case is applied for display alone; the stored title, which setTitle compares
        // against, keeps its letters.
        return item->kind == SidebarItem::Kind::Group ? item->title.toUpper() : item->title;
    case Qt::ToolTipRole:
        // Names come from servers and users: always shown as plain text.
        return item->title.isEmpty()
                   ? QVariant()
                   : QVariant(QStringLiteral("<span>%1</span>").arg(item->title.toHtmlEscaped()));
    case ItemRole:
        // The pointer is borrowed from the model and holds only until the row is removed.
        return QVariant::fromValue(static_cast<void *>(item));
    default:
        return {};
    }
}

Qt::ItemFlags SidebarOutlineModel::flags(const QModelIndex &index) const
{
    SidebarItem *item = itemAt(index);
    if (!item)
        return Qt::NoItemFlags;
    // Groups take drops too as far as the model is concerned; the outline view asks its controller
    // whether a given drop fits.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
    if (item->isSelectable())
        flags |= Qt::ItemIsSelectable;
    return flags;
}

} // namespace tarnwick
