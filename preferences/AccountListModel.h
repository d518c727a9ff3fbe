#pragma once

#include "platform/objectstore/ObjectID.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

namespace tarnwick {

// The Accounts pane's list as a Qt list model: one row per account that has an address, in
// the order given, showing the account's title. A new list is applied as row removals,
// insertions and title changes, never as a reset, so a view keeps what it shows. Main thread.
class AccountListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    struct Row {
        platform::ObjectID id;
        QString address;
        QString title;
        bool operator==(const Row &) const = default;
    };
    enum Role { AddressRole = Qt::UserRole + 1 };

    explicit AccountListModel(QObject *parent = nullptr);

    void setRows(const QList<Row> &rows);
    const QList<Row> &rows() const { return m_rows; }
    // -1 when the account is not listed.
    int rowOf(platform::ObjectID id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<Row> m_rows;
};

} // namespace tarnwick
