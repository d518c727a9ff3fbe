#pragma once

#include "threadlist/ThreadListRow.h"

#include <QAbstractListModel>

namespace tarnwick {

// The thread list's rows as the one-column table shows them. A new set of rows is applied as
// the removals and insertions that turn the old rows into the new ones, never as a reset, so
// the view keeps its scroll position and selection and only changed rows are laid out again.
// Main thread.
class ThreadListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ThreadListModel(QObject *parent = nullptr);

    const ThreadListRows &rows() const { return m_rows; }
    // The row at `row`; null beyond the rows.
    const ThreadListRow *rowAt(int row) const;
    // Returns false (and signals nothing) when the rows are the same.
    bool setRows(const ThreadListRows &rows);
    // Tells the view that the rows' contents changed (their cells are to be drawn again).
    void rowsChanged(const QList<int> &rows);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    ThreadListRows m_rows;
};

} // namespace tarnwick
