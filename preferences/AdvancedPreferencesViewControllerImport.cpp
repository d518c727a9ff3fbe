// The Accounts pane's add button: the accounts the user's other machines share, offered on
// the synced-accounts sheet before the basic sheet, and their submission.
#include "preferences/AccountSheets.h"
#include "preferences/AdvancedPreferencesViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace tarnwick {

namespace {

QString createNewAccountTitle()
{
    return QObject::tr("Create new account");
}

// Selects a pop-up entry by its stored value. The table must list the values in the order of the
// entries, as the position found in one is used in the other: with a table of 1, 2, 4 the value 4
// selects entry 2.
void selectValue(QComboBox *popup, const QList<int> &values, std::optional<int> value)
{
    // A value the table does not hold leaves the pop-up as it is.
    if (!value)
        return;
    const qsizetype index = values.indexOf(*value);
    if (index >= 0)
        popup->setCurrentIndex(int(index));
}

} // namespace

// Rebuilds the list of shared accounts on each click, so changes made elsewhere since the last one
// show up. The first sheet is the synced one if there is anything to offer, otherwise the basic
// one.
void AdvancedPreferencesViewController::addAnAccount()
{
    AccountSheets &s = *m_sheets;
    s.popupSyncedAccounts->clear();
    m_accountsFromIcloudSync.clear();
    // Without an engine the list stays empty, which leads to the basic sheet.
    if (m_engine) {
        for (const AccountFacade::ImportableAccount &account :
             AccountFacade(*m_engine).importableAccounts())
            m_accountsFromIcloudSync.insert(account.address, account);
    }
    m_addressesFromIcloudSync = m_accountsFromIcloudSync.keys();
    std::sort(
        m_addressesFromIcloudSync.begin(), m_addressesFromIcloudSync.end(),
        [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    // Position 0 is reserved for this entry. The code below takes an index above 0 to mean that an
    // address is chosen.
    s.popupSyncedAccounts->addItem(createNewAccountTitle());
    s.popupSyncedAccounts->addItems(m_addressesFromIcloudSync);
    s.popupSyncedAccounts->setCurrentIndex(0);
    // Called directly so that the password field, text and button fit entry 0 before the sheet
    // opens.
    selectedSyncedAccount();
    endAllSheets();
    begin(m_addressesFromIcloudSync.isEmpty() ? s.accountSheet1 : s.accountSheet0);
}

// Puts the sheet into one of three states: a new account, a Google account that needs no password
// here, or an account whose password must be typed. Only the last one sets
// m_selectedAddressToSync.
void AdvancedPreferencesViewController::selectedSyncedAccount()
{
    AccountSheets &s = *m_sheets;
    // A password typed for one address must not be carried over to the next.
    s.fieldSyncedPassword->clear();
    const QString title = s.popupSyncedAccounts->currentText();
    const auto found = m_accountsFromIcloudSync.constFind(title);
    if (s.popupSyncedAccounts->currentIndex() <= 0 || found == m_accountsFromIcloudSync.cend()) {
        m_selectedAddressToSync.clear();
        s.fieldSyncedPassword->hide();
        s.iCloudSyncPasswordLabel->hide();
        s.iCloudSyncText->setText(AccountSheets::defaultSyncedAccountsText());
        s.iCloudSyncText->show();
        s.buttonSyncedAdd->setEnabled(true);
        return;
    }
    if (found->isGoogle) {
        // Left empty for Google as well; clickedAddButtonInSyncedSheet then takes the address from
        // the pop-up.
        m_selectedAddressToSync.clear();
        s.fieldSyncedPassword->hide();
        s.iCloudSyncPasswordLabel->hide();
        s.iCloudSyncText->setText(tr("Click Next to add this account using Google OAuth"));
        s.iCloudSyncText->show();
        s.buttonSyncedAdd->setEnabled(true);
        return;
    }
    m_selectedAddressToSync = found->address;
    s.fieldSyncedPassword->show();
    s.iCloudSyncPasswordLabel->show();
    s.iCloudSyncText->hide();
    // Stays off until updateSyncedPassword sees some text in the field just cleared.
    s.buttonSyncedAdd->setEnabled(false);
}

void AdvancedPreferencesViewController::updateSyncedPassword()
{
    m_sheets->buttonSyncedAdd->setEnabled(!m_sheets->fieldSyncedPassword->text().isEmpty());
}

// Follows the choice made on the synced sheet: the basic sheet for a new account, the browser
// sign-in for Google, and otherwise a filled-in advanced form that is submitted at once.
void AdvancedPreferencesViewController::clickedAddButtonInSyncedSheet()
{
    AccountSheets &s = *m_sheets;
    QString address = m_selectedAddressToSync;
    if (address.isEmpty() && s.popupSyncedAccounts->currentIndex() > 0)
        address = s.popupSyncedAccounts->currentText();
    const auto found = m_accountsFromIcloudSync.constFind(address);
    if (address.isEmpty() || found == m_accountsFromIcloudSync.cend()) {
        openAcountSheet();
        return;
    }
    // A copy, so the values hold even if the map is rebuilt during the calls below.
    const AccountFacade::ImportableAccount settings = *found;
    if (settings.isGoogle) {
        // Handed over before the sign-in starts, since startOAuth2 itself is given nothing but the
        // address.
        setAddingViaIcloudSync(settings.name, settings.accountName);
        startOAuth2(settings.address);
        return;
    }
    const QString password = s.fieldSyncedPassword->text();
    s.fieldAddress->setText(settings.address);
    // One typed password serves the basic form and both servers.
    s.fieldPassword->setText(password);
    s.imapPassword->setText(password);
    s.smtpPassword->setText(password);
    s.fieldName->setText(settings.name);
    s.fieldAccountTitle->setText(settings.accountName);
    s.imapHost->setText(settings.server);
    s.imapPort->setText(QString::number(settings.port));
    s.imapUsername->setText(settings.username);
    selectValue(s.imapConnectionType, AccountSheets::connectionTypeValues(),
                settings.connectionType);
    selectValue(s.imapAuthType, AccountSheets::authTypeValues(), settings.authType);
    // The flag only lets a certificate accepted here be pinned; verification goes on, and a
    // failing certificate is asked about before anything is accepted.
    s.imapIgnoreCert->setChecked(settings.ignoreCert);
    s.smtpHost->setText(settings.smtpServer);
    s.smtpPort->setText(QString::number(settings.smtpPort));
    s.smtpUsername->setText(settings.smtpUsername);
    selectValue(s.smtpConnectionType, AccountSheets::connectionTypeValues(),
                settings.smtpConnectionType);
    selectValue(s.smtpAuthType, AccountSheets::authTypeValues(), settings.smtpAuthType);
    s.smtpIgnoreCert->setChecked(settings.smtpIgnoreCert);
    // Submitted as if from the advanced sheet, because the server fields were filled. In
    // handleAccountTestResult a failure then counts as an advanced attempt, and "Retype Info"
    // leads to the IMAP host.
    submitInformation(s.buttonNext3);
}

} // namespace tarnwick
