/*
 * Turns the alias contacts of one account into table rows, and edits of those rows back into store
 * changes. setSelectedAccount is both the way in and the refresh: it copies the records into a
 * plain list, hands that to showRows, and runs again after an add, a removal or an edit so that
 * the rows follow the store. Rows below aliasCount() hold an alias; the one row past them, there
 * once addRow has run, is blank. Removal needs the table and the engine set first, editing the
 * engine and an account.
 */
#include "preferences/AliasTableViewController.h"

#include "facade/AccountFacade.h"
#include "rules/AddressChecks.h"
#include "store/Account.h"
#include "store/Contact.h"
#include "store/DataStoreService.h"
#include "sync/TarnwickService.h"
#include "widgets/AlertBlocks.h"

#include <QItemSelectionModel>
#include <QTableView>

namespace tarnwick {

AliasTableViewController::AliasTableViewController(QObject *parent)
    : QAbstractTableModel(parent)
{
}

AliasTableViewController::~AliasTableViewController() = default;

void AliasTableViewController::setTableView(QTableView *table)
{
    m_tableView = table;
    if (!table)
        return;
    // setModel gives the view a new selection model, so the connection has to come after it; made
    // earlier, it would watch the old one.
    table->setModel(this);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });
}

void AliasTableViewController::setSelectedAccount(platform::ObjectID id)
{
    m_selectedAccount = id;
    const auto main = m_engine ? m_engine->managedObjectContext() : nullptr;
    // The lookup ends in null for a missing engine or context, a null id, or an object that is not
    // an Account. The table then has no rows, not even the blank one.
    auto *account =
        main && !id.isNull() ? dynamic_cast<Account *>(main->existingObject(id)) : nullptr;
    if (!account) {
        showRows(std::nullopt);
        return;
    }
    QList<Alias> aliases;
    bool named = false;
    for (Contact *contact : account->aliasContactObjects()) {
        // The sender name a row shows is the one the alias sends with from then on.
        if (contact->aliasFromName().isEmpty() && !account->name().isEmpty()) {
            contact->setAliasFromName(account->name());
            named = true;
        }
        aliases.append({contact->objectID(), contact->email(), contact->aliasFromName()});
    }
    // One save after the loop covers all the names filled in, and a reload that filled in none
    // writes nothing.
    if (named)
        m_engine->dataStoreService()->saveChangesToMoc(main);
    showRows(aliases);
}

// The rows as the table shows them, changed in place: no reset, so the selection is not
// thrown away for nothing.
void AliasTableViewController::showRows(std::optional<QList<Alias>> aliases)
{
    // Only the difference in length is announced, as rows added or removed at the end, whichever
    // alias really came or went; the dataChanged below makes the view read the remaining rows
    // again. Going from 4 rows to 3 removes row 3, going from 2 to 4 inserts rows 2 and 3.
    const int before = m_rowCount;
    // No list means no rows, even while adding. An empty list while adding still gives one row,
    // the blank one.
    const int after = aliases ? int(aliases->size()) + m_adding : 0;
    if (after < before) {
        // The list and m_rowCount change between the begin and end calls, as Qt requires, so that
        // rowCount() agrees with what the view has been told.
        beginRemoveRows({}, after, before - 1);
        m_aliases = std::move(aliases);
        m_rowCount = after;
        endRemoveRows();
    } else if (after > before) {
        beginInsertRows({}, before, after - 1);
        m_aliases = std::move(aliases);
        m_rowCount = after;
        endInsertRows();
    } else {
        m_aliases = std::move(aliases);
    }
    if (after > 0)
        Q_EMIT dataChanged(index(0, 0), index(after - 1, NameColumn));
    // The list can change under a selection that stays put: with 2 aliases, the selected blank row
    // 2 becomes an alias once a third is stored, and no selectionChanged reports that.
    tableViewSelectionDidChange();
}

void AliasTableViewController::addRow()
{
    // showRows adds this number to the row count. Nothing in this class sets it back to 0, so the
    // blank row survives reloads and a change of account, and a second call adds no further row.
    m_adding = 1;
    setSelectedAccount(m_selectedAccount);
    if (!m_tableView || rowCount() == 0)
        return;
    // The reload above has already counted the blank row: with 2 aliases rowCount() is 3, so this
    // is row 2.
    const QModelIndex last = index(rowCount() - 1, EmailColumn);
    m_tableView->selectionModel()->select(last, QItemSelectionModel::ClearAndSelect |
                                                    QItemSelectionModel::Rows);
    m_tableView->setCurrentIndex(last);
    m_tableView->edit(last);
}

void AliasTableViewController::removeRow()
{
    if (!m_tableView || !m_engine)
        return;
    const QModelIndexList selected = m_tableView->selectionModel()->selectedRows();
    // -1 stands for no selection. A row equal to aliasCount() is the blank one, which has nothing
    // to remove.
    const int row = selected.isEmpty() ? -1 : selected.first().row();
    if (row < 0 || row >= aliasCount())
        return;
    if (Status failed =
            AccountFacade(*m_engine).removeAlias(addressForAliasAtRow(row), m_selectedAccount))
        qWarning("the alias could not be removed: %s", qPrintable(failed->description));
    setSelectedAccount(m_selectedAccount);
}

// A row out of range gives an empty string. That is how the blank row gets its empty cells through
// data(), and how setData sees that nothing was typed there.
QString AliasTableViewController::addressForAliasAtRow(int row) const
{
    return row >= 0 && row < aliasCount() ? m_aliases->at(row).email : QString();
}

QString AliasTableViewController::nameForAliasAtRow(int row) const
{
    return row >= 0 && row < aliasCount() ? m_aliases->at(row).fromName : QString();
}

int AliasTableViewController::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, hence 0 for a valid parent. Otherwise this is the number
    // last announced to the view, not a fresh count of the list.
    return parent.isValid() ? 0 : m_rowCount;
}

int AliasTableViewController::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant AliasTableViewController::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return index.column() == EmailColumn ? addressForAliasAtRow(index.row())
                                         : nameForAliasAtRow(index.row());
}

Qt::ItemFlags AliasTableViewController::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // The blank row is editable like the others, since typing an address into it is how an alias
    // is added.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

QVariant AliasTableViewController::headerData(int section, Qt::Orientation orientation,
                                              int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == EmailColumn ? tr("Alias") : tr("Sender name");
}

// The view learns the outcome from the reload that ends an edit, where showRows emits dataChanged.
// A refused address is thereby replaced in the cell by the stored one.
bool AliasTableViewController::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || !m_engine || m_selectedAccount.isNull())
        return false;
    const QString text = value.toString();
    // An editor closed without a change is not an edit.
    if (text == data(index, Qt::EditRole).toString())
        return false;
    if (index.column() == EmailColumn)
        editAddress(index.row(), text);
    else
        editName(index.row(), text);
    return true;
}

void AliasTableViewController::editAddress(int row, const QString &value)
{
    AccountFacade facade(*m_engine);
    // A flag instead of an early return lets all three checks run, so one value can bring up
    // several alerts. Text equal to the row's present address was dropped by setData, so an
    // unchanged alias is not reported as its own duplicate.
    bool refused = false;
    if (!facade.accountForAddress(value).isNull()) {
        alert(tr("Account already exists"),
              tr("An account with the address '%1' already exists.").arg(value));
        refused = true;
    }
    const QString owner = facade.accountTitleForAlias(value);
    if (!owner.isEmpty()) {
        alert(tr("Alias already exists"),
              tr("Address '%1' has already been added to account '%2'.").arg(value, owner));
        refused = true;
    }
    if (AddressChecks::badAddress(value)) {
        alert(tr("Not a valid email address"),
              tr("'%1' does not appear to be a valid email address.").arg(value));
        refused = true;
    }
    if (!refused) {
        // Changing an alias means removing the old address and adding the new one. With 2 aliases,
        // an edit of row 1 does both, while row 2 is the blank one and only the add runs.
        if (row < aliasCount()) {
            if (Status failed = facade.removeAlias(addressForAliasAtRow(row), m_selectedAccount))
                qWarning("the old alias could not be removed: %s", qPrintable(failed->description));
        }
        if (Status failed = facade.addAlias(value, m_selectedAccount))
            qWarning("the alias could not be added: %s", qPrintable(failed->description));
    }
    setSelectedAccount(m_selectedAccount);
}

// The row is only a copy, so the contact is looked up again by the id kept in it and changed
// there. When the name is cleared, the closing reload fills in the account's name, if it has one.
void AliasTableViewController::editName(int row, const QString &value)
{
    // The blank row's name has no alias to go with.
    if (row >= aliasCount())
        return;
    const auto main = m_engine->managedObjectContext();
    if (auto *contact =
            main ? dynamic_cast<Contact *>(main->existingObject(m_aliases->at(row).contact))
                 : nullptr) {
        contact->setAliasFromName(value);
        m_engine->dataStoreService()->saveChangesToMoc(main);
    }
    setSelectedAccount(m_selectedAccount);
}

void AliasTableViewController::alert(const QString &title, const QString &text)
{
    QWidget *window = m_tableView ? m_tableView->window() : nullptr;
    AlertBlocks::showSheetModalForWindow(window, title, text, AlertBlocks::Style::Warning,
                                         QString(), {tr("Okay")}, {}, {});
}

// Works out afresh whether the first selected row holds an alias and signals only a change of that
// answer. Selecting the blank row counts as no alias.
void AliasTableViewController::tableViewSelectionDidChange()
{
    bool selected = false;
    if (m_tableView && m_tableView->selectionModel()) {
        const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
        selected = !rows.isEmpty() && rows.first().row() < aliasCount();
    }
    if (selected == m_aliasIsSelected)
        return;
    m_aliasIsSelected = selected;
    Q_EMIT aliasIsSelectedChanged(selected);
}

} // namespace tarnwick
