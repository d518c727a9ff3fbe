#pragma once

#include "platform/objectstore/ObjectID.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTableView>

#include <optional>

namespace tarnwick {

class TarnwickService;

// The selected account's aliases in the Accounts pane: in Qt terms the two-column table model
// (address, sender name) of the alias table, with the table's add and remove actions and the
// checks of a typed alias address, each failed check shown as its own alert on the table's
// window. Reads the main context's records; alias addresses are added and removed through
// the account facade, sender names edited on the main context and saved there. Main thread.
class AliasTableViewController final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { EmailColumn = 0, NameColumn = 1 };

    explicit AliasTableViewController(QObject *parent = nullptr);
    ~AliasTableViewController() override;

    // The table this model feeds; its selection drives `aliasIsSelected`.
    void setTableView(QTableView *table);
    QTableView *tableView() const { return m_tableView; }
    void setEmailService(TarnwickService *engine) { m_engine = engine; }
    // The account whose aliases are shown (null shows no rows), read again from the store.
    // A shown alias without a sender name takes the account's sender name, stored.
    void setSelectedAccount(platform::ObjectID account);
    platform::ObjectID selectedAccount() const { return m_selectedAccount; }

    // The add button: from now on the table ends with a blank row, where editing starts.
    void addRow();
    // The remove button: removes the alias of the selected row, when it holds one.
    void removeRow();
    QString addressForAliasAtRow(int row) const;
    QString nameForAliasAtRow(int row) const;
    bool aliasIsSelected() const { return m_aliasIsSelected; }
    int adding() const { return m_adding; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    void aliasIsSelectedChanged(bool selected);

private:
    struct Alias {
        platform::ObjectID contact;
        QString email;
        QString fromName;
    };
    void tableViewSelectionDidChange();
    void editAddress(int row, const QString &value);
    void editName(int row, const QString &value);
    void alert(const QString &title, const QString &text);
    void showRows(std::optional<QList<Alias>> aliases);
    int aliasCount() const { return m_aliases ? int(m_aliases->size()) : 0; }

    TarnwickService *m_engine = nullptr;
    QPointer<QTableView> m_tableView;
    platform::ObjectID m_selectedAccount;
    std::optional<QList<Alias>> m_aliases;
    qint32 m_adding = 0;
    // The rows the view was told of: the aliases plus the blank row once adding.
    int m_rowCount = 0;
    bool m_aliasIsSelected = false;
};

} // namespace tarnwick
