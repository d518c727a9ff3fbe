#include "preferences/AccountListModel.h"

#include <QSet>

namespace tarnwick {

AccountListModel::AccountListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// Rows that leave or change place go first, from the bottom up; then the rows kept stand in
// their new relative order (the list is sorted), and the arrivals in ascending order rebuild
// the new list exactly.
void AccountListModel::setRows(const QList<Row> &rows)
{
    QList<platform::ObjectID> next;
    for (const Row &row : rows)
        next.append(row.id);
    // The longest run of kept rows in the same order stays; everything else moves.
    QList<platform::ObjectID> kept;
    {
        int from = 0;
        for (const Row &row : std::as_const(m_rows)) {
            const int at = int(next.indexOf(row.id, from));
            if (at >= 0) {
                kept.append(row.id);
                from = at + 1;
            }
        }
    }
    const QSet<platform::ObjectID> stays(kept.cbegin(), kept.cend());
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        if (stays.contains(m_rows[i].id))
            continue;
        beginRemoveRows({}, i, i);
        m_rows.removeAt(i);
        endRemoveRows();
    }
    for (int i = 0; i < rows.size(); ++i) {
        if (stays.contains(rows[i].id))
            continue;
        beginInsertRows({}, i, i);
        m_rows.insert(i, rows[i]);
        endInsertRows();
    }
    for (int i = 0; i < rows.size(); ++i) {
        if (m_rows[i] == rows[i])
            continue;
        m_rows[i] = rows[i];
        Q_EMIT dataChanged(index(i), index(i));
    }
}

int AccountListModel::rowOf(platform::ObjectID id) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].id == id)
            return i;
    }
    return -1;
}

int AccountListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant AccountListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    if (role == Qt::DisplayRole)
        return row.title;
    if (role == AddressRole)
        return row.address;
    return {};
}

} // namespace tarnwick
