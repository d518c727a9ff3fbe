#pragma once

#include "app/SidebarItem.h"

#include <QAbstractItemModel>

#include <array>

namespace tarnwick {

// The full sidebar's outline: four groups (Accounts, Incomplete, Complete, Lists) at the root
// and their items below. Changes arrive as row insertions, removals and data changes, never
// as a reset, so the view keeps its expansions and selection where rows stay. Main thread.
class SidebarOutlineModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Group { Accounts, Incomplete, Complete, Lists, GroupCount };
    enum Role { ItemRole = Qt::UserRole + 1 };

    explicit SidebarOutlineModel(QObject *parent = nullptr);
    ~SidebarOutlineModel() override;

    SidebarItem *group(Group which) const { return m_groups[std::size_t(which)].get(); }
    SidebarItem *itemAt(const QModelIndex &index) const;
    QModelIndex indexOf(const SidebarItem *item) const;

    // Adds items under a group or an item; `row` past the end appends.
    void insertItems(SidebarItem *parent, int row, std::vector<std::unique_ptr<SidebarItem>> items);
    void removeItem(SidebarItem *item);
    // Replaces every child of `parent`.
    void replaceChildren(SidebarItem *parent, std::vector<std::unique_ptr<SidebarItem>> items);
    void setTitle(SidebarItem *item, const QString &title);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::array<std::unique_ptr<SidebarItem>, GroupCount> m_groups;
};

} // namespace tarnwick
