// The Accounts pane's list half: the pane's layout, the list of accounts over the main
// context, the selected account's details and their saving, the folder choices, the entry to
// the server settings, the namespace sheet and the removal of an account.
#include "app/AppDelegate.h"
#include "app/RemovingSheet.h"
#include "platform/objectstore/FetchRequest.h"
#include "preferences/AccountListModel.h"
#include "preferences/AccountSheets.h"
#include "preferences/AccountsQuery.h"
#include "preferences/AdvancedPreferencesViewController.h"
#include "preferences/AliasTableViewController.h"
#include "rules/CategoryType.h"
#include "rules/EmailUtilities.h"
#include "rules/SeparatorMarker.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "sync/TarnwickService.h"
#include "widgets/AlertBlocks.h"
#include "widgets/TWTableView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <vector>

namespace tarnwick {

namespace {

// The folder pop-ups in the order the pane shows them.
constexpr int kFolderCategories[] = {CategoryInbox, CategorySent, CategoryDeleted, CategoryArchive};
// Compared with the account's authType to tell whether it already signs in with OAuth.
constexpr int kXOAuth2 = 256;
// Any connection type other than this one ticks the quick sheet's secure box.
constexpr int kConnectionClear = 1;
// The pause between the alert's "Delete" and the removal, so that the alert is gone first.
constexpr int kRemovalDelayMs = 300;

// Maps a pane category to the matching path of the record. The archive category is the record's
// complete folder, shown as "Complete:". An unknown category gives an empty string, which callers
// treat as no choice.
QString folderPathOf(const Account &account, int category)
{
    switch (category) {
    case CategoryInbox:
        return account.inboxFolderPath();
    case CategorySent:
        return account.sentFolderPath();
    case CategoryDeleted:
        return account.deletedFolderPath();
    case CategoryArchive:
        return account.completeFolderPath();
    default:
        return QString();
    }
}

// The writing counterpart of folderPathOf; the two must cover the same categories. An unknown
// category changes nothing.
void setFolderPath(Account &account, int category, const QString &path)
{
    switch (category) {
    case CategoryInbox:
        account.setInboxFolderPath(path);
        break;
    case CategorySent:
        account.setSentFolderPath(path);
        break;
    case CategoryDeleted:
        account.setDeletedFolderPath(path);
        break;
    case CategoryArchive:
        account.setCompleteFolderPath(path);
        break;
    default:
        break;
    }
}

// What the user typed is left as typed: writing back what was stored (trimmed) would take away
// a space typed before the next word.
void showText(QLineEdit *field, const QString &value, bool force)
{
    if (field->text() == value)
        return;
    // With "Work " in the field and "Work" stored, the field is left alone. When force is set
    // because another account was selected, the stored text replaces it.
    if (!force && field->text().trimmed() == value)
        return;
    field->setText(value);
}

// The pop-up's entries as its choice list holds them, separators as the marker.
QStringList itemsOf(const QComboBox *popup)
{
    // The result is compared with a list of choices from EmailUtilities, so it has to use the same
    // marker for separators.
    QStringList items;
    for (int i = 0; i < popup->count(); ++i) {
        // QComboBox marks the entries made by insertSeparator with this text under the accessible
        // description role.
        const bool separator = popup->itemData(i, Qt::AccessibleDescriptionRole).toString() ==
                               QLatin1String("separator");
        items.append(separator ? separatorMarkerTitle() : popup->itemText(i));
    }
    return items;
}

// An empty host stands for a server that is not set up, so the port and user name are not shown
// for it.
QString serverSummary(const QString &host, int port, const QString &user)
{
    if (host.isEmpty())
        return QObject::tr("No server");
    return QObject::tr("%1, port %2\nUser name: %3").arg(host).arg(port).arg(user);
}

// A server's group: its summary line, selectable, in a column the caller may add to.
QVBoxLayout *serverBox(QGroupBox *box, const QString &boxName, QLabel *&summary,
                       const QString &summaryName)
{
    box->setObjectName(boxName);
    auto *layout = new QVBoxLayout(box);
    // The label is returned through the reference, so the caller's member is set once this
    // returns.
    summary = new QLabel(box);
    summary->setObjectName(summaryName);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summary);
    return layout;
}

} // namespace

// ---- Layout

void AdvancedPreferencesViewController::buildPane()
{
    // Builds the widgets first and connects the pane's signals last. The other methods use these
    // members without testing them, so this has to run before an engine is set or a row selected.
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("accountsSplitView"));
    split->setChildrenCollapsible(false);

    auto *listSide = new QWidget(split);
    listSide->setFixedWidth(kListWidth);
    auto *listLayout = new QVBoxLayout(listSide);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_tableView = new TWTableView(listSide);
    m_tableView->setObjectName(QStringLiteral("accountsTableView"));
    m_accounts = new AccountListModel(this);
    m_tableView->setModel(m_accounts);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->horizontalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->hide();
    m_tableView->setShowGrid(false);
    listLayout->addWidget(m_tableView);
    auto *listButtons = new QHBoxLayout;
    m_buttonAddAccount = new QPushButton(tr("Add Account..."), listSide);
    m_buttonAddAccount->setObjectName(QStringLiteral("buttonAddAccount"));
    m_buttonDeleteAccount = new QPushButton(tr("Delete"), listSide);
    m_buttonDeleteAccount->setObjectName(QStringLiteral("buttonDeleteAccount"));
    // Turned on by tableViewSelectionDidChange once a row is selected.
    m_buttonDeleteAccount->setEnabled(false);
    listButtons->addWidget(m_buttonAddAccount);
    listButtons->addWidget(m_buttonDeleteAccount);
    listButtons->addStretch();
    listLayout->addLayout(listButtons);

    auto *scroll = new QScrollArea(split);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *details = new QWidget(scroll);
    auto *detailsLayout = new QVBoxLayout(details);
    m_blankStateImageView = new QLabel(details);
    m_blankStateImageView->setObjectName(QStringLiteral("blankStateImageView"));
    m_blankStateImageView->setAlignment(Qt::AlignCenter);
    m_blankStateImageView->setPixmap(
        QPixmap(QStringLiteral(":/preferences/BlankStateAccounts.svg")));
    m_blankStateImageView->setToolTip(tr("Select an account, or add one."));
    detailsLayout->addWidget(m_blankStateImageView, 1);

    m_basicInfoBox = new QGroupBox(tr("Account"), details);
    m_basicInfoBox->setObjectName(QStringLiteral("basicInfoBox"));
    {
        auto *form = new QFormLayout(m_basicInfoBox);
        m_textFieldAccountTitle = new QLineEdit(m_basicInfoBox);
        m_textFieldAccountTitle->setObjectName(QStringLiteral("textFieldAccountTitle"));
        m_textFieldFromName = new QLineEdit(m_basicInfoBox);
        m_textFieldFromName->setObjectName(QStringLiteral("textFieldFromName"));
        form->addRow(tr("Account title:"), m_textFieldAccountTitle);
        form->addRow(tr("Your name:"), m_textFieldFromName);
        // The rows need the same categories as kFolderCategories: refreshDetails looks up a pop-up
        // for each of those and uses it without a null test.
        const std::pair<int, QString> titles[] = {{CategoryInbox, tr("Inbox:")},
                                                  {CategorySent, tr("Sent:")},
                                                  {CategoryDeleted, tr("Deleted:")},
                                                  {CategoryArchive, tr("Complete:")}};
        for (const auto &[category, title] : titles) {
            auto *popup = new QComboBox(m_basicInfoBox);
            popup->setObjectName(QStringLiteral("popupFolder%1").arg(category));
            m_folderPopups.insert(category, popup);
            form->addRow(title, popup);
            // The activated signal comes from the user's choice and not from setCurrentIndex, so
            // filling the pop-up in refreshDetails does not save anything.
            connect(popup, &QComboBox::activated, this, [this, popup, category = category](int) {
                chooseFolder(category, popup->currentText());
            });
        }
        auto *aliasView = new TWTableView(m_basicInfoBox);
        aliasView->setObjectName(QStringLiteral("aliasTableView"));
        aliasView->setSelectionMode(QAbstractItemView::SingleSelection);
        aliasView->setSelectionBehavior(QAbstractItemView::SelectRows);
        aliasView->verticalHeader()->hide();
        aliasView->horizontalHeader()->setStretchLastSection(true);
        aliasView->setMinimumHeight(90);
        // Must exist before setEmailService and setSelectedAccount, which both call it.
        m_aliasTable = new AliasTableViewController(this);
        m_aliasTable->setTableView(aliasView);
        m_buttonAddAlias = new QPushButton(tr("Add Alias"), m_basicInfoBox);
        m_buttonAddAlias->setObjectName(QStringLiteral("buttonAddAlias"));
        m_buttonRemoveAlias = new QPushButton(tr("Remove Alias"), m_basicInfoBox);
        m_buttonRemoveAlias->setObjectName(QStringLiteral("buttonRemoveAlias"));
        m_buttonRemoveAlias->setEnabled(false);
        connect(m_buttonAddAlias, &QPushButton::clicked, m_aliasTable,
                &AliasTableViewController::addRow);
        connect(m_buttonRemoveAlias, &QPushButton::clicked, m_aliasTable,
                &AliasTableViewController::removeRow);
        // The alias controller alone decides when a row can be removed; the button follows its
        // signal.
        connect(m_aliasTable, &AliasTableViewController::aliasIsSelectedChanged,
                m_buttonRemoveAlias, &QPushButton::setEnabled);
        auto *aliasButtons = new QHBoxLayout;
        aliasButtons->addWidget(m_buttonAddAlias);
        aliasButtons->addWidget(m_buttonRemoveAlias);
        aliasButtons->addStretch();
        form->addRow(tr("Aliases:"), aliasView);
        form->addRow(QString(), aliasButtons);
    }
    detailsLayout->addWidget(m_basicInfoBox);

    m_imapBox = new QGroupBox(tr("Incoming mail (IMAP)"), details);
    {
        QVBoxLayout *layout = serverBox(m_imapBox, QStringLiteral("imapBox"), m_imapSummary,
                                        QStringLiteral("imapSummary"));
        auto *buttons = new QHBoxLayout;
        m_buttonEditServerSettings = new QPushButton(tr("Edit Server Settings..."), m_imapBox);
        m_buttonEditServerSettings->setObjectName(QStringLiteral("buttonEditServerSettings"));
        buttons->addWidget(m_buttonEditServerSettings);
        // This button is not created here: it must already exist when the pane is built, and is
        // only moved into the box. It stays hidden until setSelectedAccount finds an account that
        // can be converted.
        m_buttonConvertToOauth->setParent(m_imapBox);
        m_buttonConvertToOauth->setObjectName(QStringLiteral("buttonConvertToOauth"));
        m_buttonConvertToOauth->hide();
        buttons->addWidget(m_buttonConvertToOauth);
        buttons->addStretch();
        layout->addLayout(buttons);
    }
    detailsLayout->addWidget(m_imapBox);

    m_smtpBox = new QGroupBox(tr("Outgoing mail (SMTP)"), details);
    serverBox(m_smtpBox, QStringLiteral("smtpBox"), m_smtpSummary, QStringLiteral("smtpSummary"));
    detailsLayout->addWidget(m_smtpBox);
    detailsLayout->addStretch();
    scroll->setWidget(details);

    split->addWidget(listSide);
    split->addWidget(scroll);
    // Extra width goes to the details, as the list side is fixed.
    split->setStretchFactor(1, 1);
    // The divider stays where it is: the list keeps its width.
    split->handle(1)->setEnabled(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    // Connected after setModel, because a view gets a new selection model along with its model,
    // and a connection to the earlier one would hear nothing.
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // listChanged sets this flag while it replaces the rows; the selection changes that causes
        // are not the user's.
        if (m_applyingList)
            return;
        const int row = selectedRow();
        if (row >= 0)
            tableViewShouldSelectRow(row);
        tableViewSelectionDidChange();
    });
    // The textEdited signal is sent for typing and not for setText, so showing an account does not
    // trigger a save.
    connect(m_textFieldAccountTitle, &QLineEdit::textEdited, this,
            [this] { controlTextDidChange(m_textFieldAccountTitle); });
    connect(m_textFieldFromName, &QLineEdit::textEdited, this,
            [this] { controlTextDidChange(m_textFieldFromName); });
    connect(m_buttonAddAccount, &QPushButton::clicked, this,
            &AdvancedPreferencesViewController::addAnAccount);
    connect(m_buttonDeleteAccount, &QPushButton::clicked, this,
            &AdvancedPreferencesViewController::removeSelectedRow);
    connect(m_buttonEditServerSettings, &QPushButton::clicked, this,
            &AdvancedPreferencesViewController::editAccountServerSettings);
    showDetails(false);
}

void AdvancedPreferencesViewController::setHub(AppDelegate *hub)
{
    m_hub = hub;
}

// ---- The list

void AdvancedPreferencesViewController::setEmailService(TarnwickService &engine)
{
    // Stored first, since the alias table, the query and the list all work through the engine.
    m_engine = &engine;
    m_aliasTable->setEmailService(&engine);
    m_accountsArrayController =
        AccountsQuery::follow(engine, QStringLiteral("accountName"), [this] { listChanged(); });
    // Without a query there is nothing to follow, and the list stays as it is.
    if (!m_accountsArrayController)
        return;
    // Fills the list for the first time; later changes arrive through the callback given above.
    listChanged();
}

void AdvancedPreferencesViewController::listChanged()
{
    // The new rows are gathered before the model is touched, so that their number can be compared
    // with the old one. A record without an address is left out of the list and of that count.
    QList<AccountListModel::Row> rows;
    if (m_accountsArrayController) {
        for (platform::ManagedObject *record : m_accountsArrayController->objects()) {
            const auto *account = dynamic_cast<const Account *>(record);
            if (account && !account->address().isEmpty())
                rows.append({account->objectID(), account->address(), account->accountName()});
        }
    }
    // The end of a removal shows as a change of the number of accounts.
    if (rows.size() != m_accounts->rowCount())
        dismissRemovingSheet();
    // Mutes the selection handler while the rows are replaced and the selection restored. It must
    // be cleared again before returning, or clicks would no longer show an account.
    m_applyingList = true;
    m_accounts->setRows(rows);
    // The account is found again by its id, so it stays selected when a new title moves it to
    // another row.
    const int row = m_accounts->rowOf(m_selectedAccount);
    if (row >= 0)
        m_tableView->selectRow(row);
    else
        m_tableView->clearSelection();
    m_applyingList = false;
    if (m_selectedAccount.isNull())
        return;
    if (row >= 0) {
        // Read again: folders the server listed since are among the choices.
        setSelectedAccount(m_selectedAccount);
        return;
    }
    // The selected account is gone.
    setSelectedAccount({});
    // Called by hand because the selection handler was muted above; it hides the details and turns
    // off the delete button.
    tableViewSelectionDidChange();
}

QStringList AdvancedPreferencesViewController::accounts() const
{
    QStringList addresses;
    for (const AccountListModel::Row &row : m_accounts->rows())
        addresses.append(row.address);
    return addresses;
}

// Gives -1 when nothing is selected, which the callers test for.
int AdvancedPreferencesViewController::selectedRow() const
{
    const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// A row outside the list clears the selection instead of being ignored.
void AdvancedPreferencesViewController::selectRow(int row)
{
    if (row >= 0 && row < m_accounts->rowCount())
        m_tableView->selectRow(row);
    else
        m_tableView->clearSelection();
}

// Makes a row's account the selected one and fills both the pane and the server fields of the
// sheets. A row outside the list gives false and changes nothing.
bool AdvancedPreferencesViewController::tableViewShouldSelectRow(int row)
{
    if (row < 0 || row >= m_accounts->rowCount())
        return false;
    setSelectedAccount(m_accounts->rows().at(row).id);
    if (Account *account = selectedAccountRecord())
        fillServerFields(*account);
    showDetails(true);
    return true;
}

// Brings the pane in line with the current selection. The details are shown by
// tableViewShouldSelectRow, so only the empty case is handled here.
void AdvancedPreferencesViewController::tableViewSelectionDidChange()
{
    const bool selected = selectedRow() >= 0;
    if (!selected)
        showDetails(false);
    m_buttonDeleteAccount->setEnabled(selected);
}

// The placeholder image and the three boxes are never visible together.
void AdvancedPreferencesViewController::showDetails(bool shown)
{
    m_basicInfoBox->setVisible(shown);
    m_imapBox->setVisible(shown);
    m_smtpBox->setVisible(shown);
    m_blankStateImageView->setVisible(!shown);
}

// Looks the record up by id on each call instead of keeping a pointer, as an account can be
// removed while the pane is open. Gives null without an engine, context or selection, or when the
// record is gone, so callers must test the result.
Account *AdvancedPreferencesViewController::selectedAccountRecord() const
{
    const TarnwickService::Context main = m_engine ? m_engine->managedObjectContext() : nullptr;
    if (!main || m_selectedAccount.isNull())
        return nullptr;
    return dynamic_cast<Account *>(main->existingObject(m_selectedAccount));
}

// ---- The selected account

void AdvancedPreferencesViewController::setSelectedAccount(platform::ObjectID id)
{
    // Has to be worked out before the id is replaced. It tells refreshDetails whether the text
    // fields may be overwritten, as this method also runs again for the same account after a save
    // or sync.
    const bool changed = id != m_selectedAccount;
    m_selectedAccount = id;
    // Cleared first, so that an account that cannot be found leaves nothing of the previous one
    // behind.
    m_selectedAccountFromName.clear();
    m_selectedAccountTitle.clear();
    m_selectedAccountNamespacePrefix.clear();
    m_selectedAccountNamespaceDelimiter.clear();
    m_selectedAccountFolderPaths.clear();
    Account *account = selectedAccountRecord();
    m_aliasTable->setEmailService(m_engine);
    // A null id empties the table's selection when the record could not be found.
    m_aliasTable->setSelectedAccount(account ? id : platform::ObjectID());
    if (!account) {
        m_buttonConvertToOauth->hide();
        return;
    }
    std::vector<Folder *> folders;
    for (Folder *folder : account->folders())
        folders.push_back(folder);
    // The choices are computed per category and must be ready before refreshDetails, which reads
    // them from this map.
    for (int category : kFolderCategories)
        m_selectedAccountFolderPaths.insert(
            category,
            EmailUtilities::folderPathsToChooseFromForFolders(folders, category, *account));
    m_selectedAccountTitle = account->accountName();
    m_selectedAccountFromName = account->name();
    m_selectedAccountNamespacePrefix = account->namespacePrefix();
    m_selectedAccountNamespaceDelimiter = account->namespaceDelimiter();
    // An account signed in with Google keeps its token in the keychain, not in the record:
    // its authentication type says it.
    const bool oauth = account->authType() == kXOAuth2 || !account->generic2().isEmpty();
    // Offered when the account does not use OAuth yet and its servers are Google's.
    m_buttonConvertToOauth->setVisible(
        !oauth && AccountFacade::isOnGoogleServers(account->server(), account->smtpServer()));
    refreshDetails(*account, changed);
}

// Shows the record in the pane without disturbing what the user is doing: text being typed is kept
// unless the account changed, and a pop-up is rebuilt only if its entries or current choice
// differ.
void AdvancedPreferencesViewController::refreshDetails(Account &account, bool accountChanged)
{
    showText(m_textFieldAccountTitle, account.accountName(), accountChanged);
    showText(m_textFieldFromName, account.name(), accountChanged);
    for (int category : kFolderCategories) {
        QComboBox *popup = m_folderPopups.value(category);
        // A copy, so a path added below is shown in the pop-up but does not enter the stored
        // choices.
        QStringList items = m_selectedAccountFolderPaths.value(category);
        const QString current = folderPathOf(account, category);
        // A path the server no longer lists is still the account's choice until changed.
        if (!current.isEmpty() && !items.contains(current))
            items.prepend(current);
        // Syncs change the account often: a pop-up whose choices stay is left alone, so that
        // one the user has open is not rebuilt under the pointer.
        if (itemsOf(popup) == items && popup->currentText() == current)
            continue;
        // Keeps the clearing and refilling from being reported as changes of the pop-up.
        const QSignalBlocker quiet(popup);
        popup->clear();
        for (const QString &item : std::as_const(items)) {
            if (item == separatorMarkerTitle())
                popup->insertSeparator(popup->count());
            else
                popup->addItem(item);
        }
        // Chosen by text, as a path added at the front and the separators shift the positions.
        popup->setCurrentIndex(popup->findText(current));
    }
    m_imapSummary->setText(serverSummary(account.server(), account.port(), account.username()) +
                           u'\n' +
                           tr("Namespace: \"%1\", delimiter \"%2\"")
                               .arg(account.namespacePrefix(), account.namespaceDelimiter()));
    m_smtpSummary->setText(
        serverSummary(account.smtpServer(), account.smtpPort(), account.smtpUsername()));
}

// Fills hosts, ports and user names of the advanced fields when a row is selected. Passwords,
// connection types and certificate flags are not touched; editAccountServerSettings sets those.
void AdvancedPreferencesViewController::fillServerFields(const Account &account)
{
    AccountSheets &s = *m_sheets;
    s.imapHost->setText(account.server());
    s.imapPort->setText(QString::number(account.port()));
    s.imapUsername->setText(account.username());
    s.smtpHost->setText(account.smtpServer());
    s.smtpPort->setText(QString::number(account.smtpPort()));
    s.smtpUsername->setText(account.smtpUsername());
}

QStringList AdvancedPreferencesViewController::selectedAccountFolderPaths(int category) const
{
    // A category that is not in the map gives an empty list.
    return m_selectedAccountFolderPaths.value(category);
}

QComboBox *AdvancedPreferencesViewController::folderPopup(int category) const
{
    // Null for a category that has no pop-up.
    return m_folderPopups.value(category);
}

// ---- Edits, saved as they are made

void AdvancedPreferencesViewController::controlTextDidChange(QLineEdit *field)
{
    // The synced sheet's password field comes through here too. It belongs to no stored account,
    // so it is handled before the record is looked up.
    if (field == m_sheets->fieldSyncedPassword) {
        updateSyncedPassword();
        return;
    }
    Account *account = selectedAccountRecord();
    if (!account || !m_engine)
        return;
    // The stored value is trimmed, and an empty one is not saved, so clearing a field to type
    // something new keeps the old title or name until then.
    const QString text = field->text().trimmed();
    if (text.isEmpty())
        return;
    if (field == m_textFieldAccountTitle) {
        // A title another account has is not taken; the account's own, in other letters, is.
        const QStringList holders = AccountFacade(*m_engine).accountsWithTitle(text);
        if (!holders.isEmpty() && holders.last() != account->address())
            return;
        // Typing a space after "Work" gives the same trimmed text, so nothing is saved.
        if (account->accountName() == text)
            return;
        account->setAccountName(text);
        // The save reads the account again with an unchanged id, so showText leaves the field as
        // typed.
        saveSelectedAccount(false);
    } else if (field == m_textFieldFromName) {
        if (account->name() == text)
            return;
        account->setName(text);
        saveSelectedAccount(false);
    }
}

// Saves a folder picked in a pop-up. An empty entry, a separator and the path already in use are
// ignored, which avoids a needless save and folder request.
void AdvancedPreferencesViewController::chooseFolder(int category, const QString &path)
{
    Account *account = selectedAccountRecord();
    if (!account || path.isEmpty() || path == separatorMarkerTitle() ||
        path == folderPathOf(*account, category))
        return;
    setFolderPath(*account, category, path);
    saveSelectedAccount(true);
}

// Saves the main context and then shows the account again. Folders are requested from the engine
// only when a folder choice changed, and the answer to that request is not used here.
void AdvancedPreferencesViewController::saveSelectedAccount(bool folderChanged)
{
    if (!m_engine)
        return;
    if (folderChanged)
        m_engine->getFolders([](Status) {});
    if (DataStoreService *store = m_engine->dataStoreService())
        store->saveChangesToMoc(m_engine->managedObjectContext());
    // Reloads the cached title, name, namespace and choices from the record, so the pane shows
    // what is now stored.
    setSelectedAccount(m_selectedAccount);
}

// ---- Server settings and namespace

void AdvancedPreferencesViewController::editAccountServerSettings()
{
    Account *account = selectedAccountRecord();
    if (!account)
        return;
    // Records which account the sheets are about to edit, before they are filled and opened.
    m_updatingAccount = m_selectedAccount;
    m_updatingAddress = account->address();
    if (account->address().isEmpty())
        return;
    AccountSheets &s = *m_sheets;
    s.fieldAddress->setText(account->address());
    // The password fields start out empty rather than with anything from the record; the same goes
    // for the IMAP and SMTP fields below.
    s.fieldPassword->clear();
    s.fieldName->setText(account->name());
    s.fieldAccountTitle->setText(account->accountName());
    // Both the quick and the advanced fields are filled, so that whichever sheet the user reaches
    // shows the account's present servers.
    s.quickImapHost->setText(account->server());
    s.quickSmtpHost->setText(account->smtpServer());
    s.quickSecure->setChecked(account->connectionType() != kConnectionClear);
    // Works by position like the pop-ups' tables: the values must be in the order of the entries,
    // and a value not in the table leaves the pop-up unchanged.
    const auto select = [](QComboBox *popup, const QList<int> &values, int value) {
        const qsizetype index = values.indexOf(value);
        if (index >= 0)
            popup->setCurrentIndex(int(index));
    };
    s.imapHost->setText(account->server());
    s.imapPort->setText(QString::number(account->port()));
    s.imapUsername->setText(account->username());
    s.imapPassword->clear();
    select(s.imapConnectionType, AccountSheets::connectionTypeValues(), account->connectionType());
    select(s.imapAuthType, AccountSheets::authTypeValues(), account->authType());
    s.imapIgnoreCert->setChecked(account->ignoreCert());
    s.smtpHost->setText(account->smtpServer());
    s.smtpPort->setText(QString::number(account->smtpPort()));
    s.smtpUsername->setText(account->smtpUsername());
    s.smtpPassword->clear();
    select(s.smtpConnectionType, AccountSheets::connectionTypeValues(),
           account->smtpConnectionType());
    select(s.smtpAuthType, AccountSheets::authTypeValues(), account->smtpAuthType());
    s.smtpIgnoreCert->setChecked(account->smtpIgnoreCert());
    // Opened last, when the fields are complete.
    openAcountSheet();
}

void AdvancedPreferencesViewController::openNamespace()
{
    AccountSheets &s = *m_sheets;
    // An open sheet is ended first, so the namespace sheet does not come on top of another.
    endAllSheets();
    // Taken from the copies made when the account was selected, so no record is needed to open the
    // sheet.
    s.fieldNamespacePrefix->setText(m_selectedAccountNamespacePrefix);
    s.fieldNamespaceDelimiter->setText(m_selectedAccountNamespaceDelimiter);
    begin(s.namespaceSheet);
}

// Tidies the typed namespace and stores it with the selected account. The sheet closes even when
// the record is no longer there; then only the pane's copies have changed.
void AdvancedPreferencesViewController::saveNamespace(QObject *sender)
{
    AccountSheets &s = *m_sheets;
    QString prefix = s.fieldNamespacePrefix->text();
    QString delimiter = s.fieldNamespaceDelimiter->text();
    // Must come before the prefix is completed: every string ends with an empty one, so an empty
    // delimiter would never be appended.
    if (delimiter.isEmpty())
        delimiter = QStringLiteral("/");
    // Prefix "INBOX" with delimiter "." becomes "INBOX.", while "INBOX." stays as it is. "Mail"
    // with no delimiter becomes "Mail/". An empty prefix stays empty and means no root.
    if (!prefix.isEmpty() && !prefix.endsWith(delimiter))
        prefix += delimiter;
    m_selectedAccountNamespacePrefix = prefix;
    m_selectedAccountNamespaceDelimiter = delimiter;
    if (Account *account = selectedAccountRecord()) {
        account->setNamespacePrefix(prefix);
        account->setNamespaceDelimiter(delimiter);
        saveSelectedAccount(false);
    }
    closeAccountSheet(sender);
}

// ---- Removal

void AdvancedPreferencesViewController::removeSelectedRow()
{
    // The row may be -1 or out of date, so it is checked before it is used as an index.
    const int row = selectedRow();
    if (row < 0 || row >= m_accounts->rowCount())
        return;
    // The address is noted now and not the row, because the list can change while the question is
    // open.
    const QString address = m_accounts->rows().at(row).address;
    // The answer and the timer both come later, and the pane may be closed by then; the guarded
    // pointer turns null in that case.
    QPointer<AdvancedPreferencesViewController> self(this);
    QMessageBox *alert = AlertBlocks::showSheetModalForWindow(
        window(), tr("Delete account %1?").arg(address),
        tr("Are you sure you want to delete this account? All of the account's folders and "
           "messages will be erased from your computer."),
        AlertBlocks::Style::Warning, tr("Do not delete"), {tr("Delete")},
        [self, address](int) {
            QTimer::singleShot(kRemovalDelayMs, self, [self, address] {
                if (self)
                    self->removeAccountWithAddress(address);
            });
        },
        {});
    alert->setObjectName(QStringLiteral("DeleteAccountAlert"));
}

// Shows the waiting sheet and has the account removed. The sheet is ended by listChanged when the
// number of accounts changes, or by the answer below, whichever comes first.
void AdvancedPreferencesViewController::removeAccountWithAddress(const QString &address)
{
    presentRemovingSheet();
    // Without an engine no answer would ever arrive, so the sheet just shown is taken down again
    // here.
    if (!m_engine) {
        dismissRemovingSheet();
        return;
    }
    QPointer<AdvancedPreferencesViewController> self(this);
    AccountFacade(*m_engine).removeAccount(address, [self](Status failed) {
        if (!self)
            return;
        // The list may never change (the account was already gone, or the save failed): the
        // deletion's answer ends the sheets too.
        self->dismissRemovingSheet();
        // Emitted for success and failure alike, after the sheet is gone and before an alert is
        // shown.
        Q_EMIT self->removalEnded(failed);
        if (failed)
            AlertBlocks::showSheetModalForWindow(
                self->window(), tr("The account could not be deleted"), failed->description,
                AlertBlocks::Style::Warning, QString(), {tr("Okay")}, {}, {});
    });
}

// Can be called again while a sheet is up: the pane keeps its one sheet and does not emit the
// signal twice. The hub, if there is one, is told on each call.
void AdvancedPreferencesViewController::presentRemovingSheet()
{
    if (m_hub)
        m_hub->presentRemovingSheet();
    if (m_removingAccountSheet)
        return;
    m_removingAccountSheet = new RemovingSheet(window());
    m_removingAccountSheet->open();
    Q_EMIT removingSheetPresented(m_removingAccountSheet);
}

// Called from more than one place for the same removal, and also by listChanged when none is
// running, so it must do no harm when there is no sheet.
void AdvancedPreferencesViewController::dismissRemovingSheet()
{
    if (m_hub)
        m_hub->dismissRemovingSheet();
    if (!m_removingAccountSheet)
        return;
    RemovingSheet *sheet = m_removingAccountSheet;
    // Forgotten before it is hidden, so a call that arrives meanwhile finds no sheet and returns.
    m_removingAccountSheet = nullptr;
    sheet->hide();
    // Deleted from the event loop, as the sheet may still be handling an event at this point.
    sheet->deleteLater();
}

} // namespace tarnwick
