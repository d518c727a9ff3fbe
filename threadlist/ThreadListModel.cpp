/*
 * Holds the rows of the thread list and turns each new list into the removals and insertions that
 * lead to it, so that views can keep selection and scroll position for rows that stay. setRows()
 * changes which rows exist; rowsChanged() only asks for rows to be drawn again.
 */
#include "threadlist/ThreadListModel.h"

#include "rules/ListDifference.h"

#include <vector>

namespace tarnwick {

ThreadListModel::ThreadListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// The pointer leads into m_rows, so it must not be kept across setRows().
const ThreadListRow *ThreadListModel::rowAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return nullptr;
    return &m_rows[row];
}

// Answers false, with no signal sent, when nothing was added or removed.
bool ThreadListModel::setRows(const ThreadListRows &rows)
{
    const ListDifference diff = computeDifferenceTo(m_rows, rows);
    if (diff.added.empty() && diff.deleted.empty())
        return false;
    // Removals from the end, so earlier indexes stay valid; each run of neighbours at once.
    const std::vector<std::size_t> deleted(diff.deleted.begin(), diff.deleted.end());
    // From A B C D to A D E, B and C go as one run, 1 to 2, leaving A D.
    for (size_t k = deleted.size(); k > 0;) {
        const int last = int(deleted[--k]);
        int first = last;
        while (k > 0 && int(deleted[k - 1]) == first - 1) {
            --first;
            --k;
        }
        beginRemoveRows({}, first, last);
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
    }
    // What is left is the new list without the added rows, in order: inserting at ascending
    // new positions rebuilds it.
    const std::vector<std::size_t> added(diff.added.begin(), diff.added.end());
    // In the same example E is then inserted at 2, its place in the new list.
    for (size_t k = 0; k < added.size();) {
        const int first = int(added[k]);
        int last = first;
        while (k + 1 < added.size() && int(added[k + 1]) == last + 1) {
            ++last;
            ++k;
        }
        ++k;
        beginInsertRows({}, first, last);
        for (int i = first; i <= last; ++i)
            m_rows.insert(i, rows[i]);
        endInsertRows();
    }
    Q_ASSERT(m_rows == rows);
    return true;
}

void ThreadListModel::rowsChanged(const QList<int> &rows)
{
    for (int row : rows) {
        // Row numbers outside the list are skipped.
        if (row >= 0 && row < m_rows.size())
            Q_EMIT dataChanged(index(row), index(row));
    }
}

int ThreadListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

// Only section titles and day headers have display data; other kinds answer an empty value.
QVariant ThreadListModel::data(const QModelIndex &index, int role) const
{
    const ThreadListRow *row = rowAt(index.row());
    if (!row || role != Qt::DisplayRole)
        return {};
    switch (row->kind) {
    case ThreadListRow::Kind::SectionTitle:
        return row->title;
    case ThreadListRow::Kind::DayHeader:
        return row->date;
    default:
        return {};
    }
}

Qt::ItemFlags ThreadListModel::flags(const QModelIndex &index) const
{
    const ThreadListRow *row = rowAt(index.row());
    if (!row)
        return Qt::NoItemFlags;
    // Headers stay enabled but cannot be selected.
    if (row->isHeader())
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace tarnwick
