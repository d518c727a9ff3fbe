/*
 * Runs the adding and editing of mail accounts through a chain of sheets. A Next button leads to
 * submitInformation(), which checks the fields and then starts a test of the basic, quick or
 * manual settings; startTest() passes on the answer only if that test is still the current one.
 * Gmail leaves this path for a browser sign-in, whose result windowController() stores without a
 * test. The sheets' fields hold the entries between steps, beside members for the account being
 * updated, accepted certificates and the busy state; closeAccountSheet() resets them when the flow
 * ends.
 */
#include "preferences/AdvancedPreferencesViewController.h"

#include "app/ErrorSheets.h"
#include "platform/OAuth2Client.h"
#include "platform/OAuth2Config.h"
#include "platform/UserDefaults.h"
#include "preferences/AccountAlert.h"
#include "preferences/AccountSheets.h"
#include "rules/EmailUtilities.h"
#include "sync/TarnwickService.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace tarnwick {

namespace {

// The provider name a pop-up title stands for.
QString providerName(const QString &title)
{
    // "Outlook.com" gives "outlook" and "iCloud" gives "mobileme". Lowering comes first, because
    // the two replacements look for lower-case text.
    return title.toLower()
        .remove(QStringLiteral(".com"))
        .replace(QStringLiteral("icloud"), QStringLiteral("mobileme"));
}

// Makes a pop-up title of a provider's identifier: "gmx" gives "Gmx". providerName() lowers it
// again, so the name survives the way through the pop-up. Two spaces in a row give an empty word,
// which has no first letter to raise.
QString capitalised(const QString &identifier)
{
    QStringList words = identifier.split(u' ');
    for (QString &word : words) {
        word = word.toLower();
        if (!word.isEmpty())
            word[0] = word[0].toUpper();
    }
    return words.join(u' ');
}

} // namespace

// Connects the sheets' controls to the flow. The sheets are children of this widget; m_sheets owns
// only the structure that points to them.
AdvancedPreferencesViewController::AdvancedPreferencesViewController(OpenUrl openUrl,
                                                                     QWidget *parent)
    : QWidget(parent)
    , m_sheets(std::make_unique<AccountSheets>(this))
    , m_openUrl(std::move(openUrl))
{
    setObjectName(QStringLiteral("AdvancedPreferencesViewController"));
    AccountSheets &s = *m_sheets;
    m_buttonConvertToOauth = new QPushButton(tr("Sign in with Google"), this);
    m_buttonConvertToOauth->hide();
    connect(m_buttonConvertToOauth, &QPushButton::clicked, this,
            [this] { didPressConvertToOauth(m_buttonConvertToOauth); });
    // The pressed button goes along, since sheetOf() and nextSheet() tell from it which sheet is
    // meant. It is captured by value, because the loop variable is gone by the time of the click.
    for (QPushButton *next : {s.buttonNext1, s.buttonNext2, s.buttonNext3})
        connect(next, &QPushButton::clicked, this, [this, next] { submitInformation(next); });
    connect(s.buttonNext4, &QPushButton::clicked, this,
            &AdvancedPreferencesViewController::saveSentFolder);
    for (QPushButton *cancel : {s.buttonCancel1, s.buttonCancel2, s.buttonCancel3, s.buttonCancel4})
        connect(cancel, &QPushButton::clicked, this, [this, cancel] { closeAccountSheet(cancel); });
    for (QPushButton *advanced : {s.buttonAdvanced1, s.buttonAdvanced2})
        connect(advanced, &QPushButton::clicked, this,
                [this, advanced] { skipToAdvanced(advanced); });
    for (QPushButton *stop : s.stopButtons) {
        if (stop)
            connect(stop, &QPushButton::clicked, this,
                    &AdvancedPreferencesViewController::cancelSubmit);
    }
    connect(s.buttonReport, &QPushButton::clicked, this,
            &AdvancedPreferencesViewController::reportAccount);
    connect(s.buttonNamespace, &QPushButton::clicked, this,
            &AdvancedPreferencesViewController::openNamespace);
    connect(s.buttonSaveNamespace, &QPushButton::clicked, this,
            [this] { saveNamespace(m_sheets->buttonSaveNamespace); });
    // Back drops nothing: the manual sheet is shown again with the fields as they were.
    connect(s.buttonCancelNamespace, &QPushButton::clicked, this, [this] {
        endAllSheets();
        begin(m_sheets->accountSheet3);
    });
    // The namespace sheet closed by the window manager is its Back.
    connect(s.namespaceSheet, &QDialog::rejected, this, [this] {
        endAllSheets();
        begin(m_sheets->accountSheet3);
    });
    // activated comes only from a choice by the user, so clearing the pop-up in
    // closeAccountSheet() does not count as one.
    connect(s.popupSyncedAccounts, &QComboBox::activated, this,
            &AdvancedPreferencesViewController::selectedSyncedAccount);
    connect(s.fieldSyncedPassword, &QLineEdit::textChanged, this,
            [this] { controlTextDidChange(m_sheets->fieldSyncedPassword); });
    connect(s.buttonSyncedAdd, &QPushButton::clicked, this,
            &AdvancedPreferencesViewController::clickedAddButtonInSyncedSheet);
    connect(s.buttonCancel0, &QPushButton::clicked, this,
            [this] { closeAccountSheet(m_sheets->buttonCancel0); });
    connect(s.fieldAddress, &QLineEdit::editingFinished, this,
            [this] { textShouldEndEditing(m_sheets->fieldAddress); });
    // Unlike activated, this signal also follows changes made in code, so a provider found from
    // the address, or the reset to "Other", updates the password row too.
    connect(s.popupProvider, &QComboBox::currentIndexChanged, this,
            &AdvancedPreferencesViewController::menuDidChange);
    // A sheet closed by the window manager is its Cancel.
    for (auto [dialog, cancel] :
         {std::pair{s.accountSheet0, s.buttonCancel0}, std::pair{s.accountSheet1, s.buttonCancel1},
          std::pair{s.accountSheet2, s.buttonCancel2}, std::pair{s.accountSheet3, s.buttonCancel3},
          std::pair{s.accountSheet4, s.buttonCancel4}}) {
        // While a test runs no reset is made, so the values it was started with stay in the
        // fields.
        connect(dialog, &QDialog::rejected, this, [this, cancel = cancel] {
            if (!m_currentlyLoading)
                closeAccountSheet(cancel);
        });
    }
    // Unticking a box drops the certificate accepted for that server.
    connect(s.imapIgnoreCert, &QCheckBox::toggled, this, [this](bool on) {
        // The key is the host as typed, a colon and the trimmed port, so " 993" and "993" mean the
        // same entry.
        if (!on)
            m_pins.remove(m_sheets->imapHost->text() + u':' + m_sheets->imapPort->text().trimmed());
    });
    connect(s.smtpIgnoreCert, &QCheckBox::toggled, this, [this](bool on) {
        if (!on)
            m_pins.remove(m_sheets->smtpHost->text() + u':' + m_sheets->smtpPort->text().trimmed());
    });
    buildPane();
}

// Defined here, where AccountSheets is a complete type, as the unique_ptr needs that to delete it.
AdvancedPreferencesViewController::~AdvancedPreferencesViewController() = default;

QString AdvancedPreferencesViewController::googleNotSetUpText()
{
    return QStringLiteral("Google sign-in is not set up: the OAuth 2 client settings are empty.");
}

// Reads the settings anew at each call, from m_defaults when one is set and from the shared ones
// otherwise, so a client entered later counts without a restart.
bool AdvancedPreferencesViewController::googleIsSetUp() const
{
    const platform::UserDefaults &defaults =
        m_defaults ? *m_defaults : platform::UserDefaults::shared();
    return platform::OAuth2Config::fromSettings(defaults).isComplete();
}

QUrl AdvancedPreferencesViewController::supportPage(const QString &path) const
{
    const platform::UserDefaults &defaults =
        m_defaults ? *m_defaults : platform::UserDefaults::shared();
    QString site = defaults.stringValue(ErrorSheets::supportSiteSetting());
    const QUrl base(site);
    if (!base.isValid() || base.scheme() != QLatin1String("https") || base.host().isEmpty())
        return QUrl();
    if (!site.endsWith(u'/'))
        site += u'/';
    return QUrl(site + path);
}

void AdvancedPreferencesViewController::openPage(const QUrl &url)
{
    // Pages open in the browser only over https.
    if (url.scheme() == QLatin1String("https") && m_openUrl)
        m_openUrl(url);
}

// An alert belongs to the sheet the user is looking at; with no sheet open it goes to the window
// that holds the pane.
QWidget *AdvancedPreferencesViewController::alertParent() const
{
    for (QDialog *dialog : m_sheets->all()) {
        if (dialog->isVisible())
            return dialog;
    }
    return window();
}

void AdvancedPreferencesViewController::alert(const QString &title, const QString &informative,
                                              QWidget *focus)
{
    // The alert is answered after this method has returned, so the field is held by a QPointer and
    // may be gone by then.
    QPointer<QWidget> target(focus);
    AccountAlert::show(alertParent(), title, informative, {tr("Okay")}, 0, [target](int) {
        if (target)
            target->setFocus();
    });
    // The focus is also set at once, so that the field is already the sheet's focus widget while
    // the alert is open.
    if (focus)
        focus->setFocus();
}

// ---- Moving between sheets

void AdvancedPreferencesViewController::begin(QWidget *sheet)
{
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}

// Only hides the sheets; entries and state stay. hide() does not emit rejected, so the handlers
// that treat a closed sheet as Cancel do not run when the flow changes sheets.
void AdvancedPreferencesViewController::endAllSheets()
{
    for (QDialog *dialog : m_sheets->all())
        dialog->hide();
}

// Opens the basic sheet for a new or an edited account. The password row is put back first,
// because an earlier Gmail choice may have hidden it.
void AdvancedPreferencesViewController::openAcountSheet()
{
    AccountSheets &s = *m_sheets;
    s.authorizedLabel->hide();
    s.passwordLabel->show();
    s.fieldPassword->show();
    // Proposes the name used by the last account in the list, but leaves a name that is already
    // there.
    if (m_engine && s.fieldName->text().isEmpty()) {
        const auto accounts = AccountFacade(*m_engine).accounts();
        if (!accounts.isEmpty())
            s.fieldName->setText(accounts.last().name);
    }
    endAllSheets();
    begin(s.accountSheet1);
    s.fieldAddress->setFocus();
    if (!isEditing()) {
        s.buttonAdvanced1->hide();
        return;
    }
    s.buttonAdvanced1->show();
    // An edited address is in the field from the start and no editing ends, so the provider is
    // looked up by hand.
    textShouldEndEditing(s.fieldAddress);
}

// Goes on to the sheet that follows `sender`: this widget leads to the basic sheet, the first Next
// to the quick one, the second Next or an Advanced button to the manual one and the third Next to
// the sent folder. With another sender the sheets are closed and none is opened.
void AdvancedPreferencesViewController::nextSheet(QObject *sender)
{
    AccountSheets &s = *m_sheets;
    // Ending the busy state also makes a test answer that is still to come void, as startTest()
    // checks for it.
    setLoading(false);
    m_alreadyFlippedInsecureSecure = false;
    m_substituteIgnoreCert = false;
    m_pins.clear();
    endAllSheets();
    if (sender == this) {
        begin(s.accountSheet1);
    } else if (sender == s.buttonNext1) {
        begin(s.accountSheet2);
    } else if (sender == s.buttonNext2 || sender == s.buttonAdvanced1 ||
               sender == s.buttonAdvanced2) {
        // The manual sheet has a password for each server; both begin with the one from the basic
        // sheet.
        s.imapPassword->setText(s.fieldPassword->text());
        s.smtpPassword->setText(s.fieldPassword->text());
        // An edited account with a known address keeps the server settings the manual sheet
        // already holds; otherwise they start from the quick sheet's hosts and the address as user
        // name.
        if (!(isEditing() && !m_updatingAddress.isEmpty())) {
            s.imapHost->setText(s.quickImapHost->text());
            s.imapUsername->setText(s.fieldAddress->text());
            s.smtpHost->setText(s.quickSmtpHost->text());
            s.smtpUsername->setText(s.fieldAddress->text());
        }
        begin(s.accountSheet3);
    } else if (sender == s.buttonNext3) {
        begin(s.accountSheet4);
    }
}

// Moves one sheet on without checks or a test by posing as that sheet's Next button: from the
// basic sheet to the quick one, from there to the manual one.
void AdvancedPreferencesViewController::skipToAdvanced(QObject *sender)
{
    nextSheet(sender == m_sheets->buttonAdvanced1 ? m_sheets->buttonNext1 : m_sheets->buttonNext2);
}

// Ends the flow and empties the sheets, except for the Back buttons of the quick and manual
// sheets, which return to the basic sheet with the entries kept. Callers that want the full reset
// pass another sender, as windowController() does with `this`.
void AdvancedPreferencesViewController::closeAccountSheet(QObject *sender)
{
    AccountSheets &s = *m_sheets;
    if (sender == s.buttonCancel2 || sender == s.buttonCancel3) {
        nextSheet(this);
        return;
    }
    m_updatingAccount = {};
    m_updatingAddress.clear();
    m_addingViaIcloudSync = false;
    m_iCloudSyncFromName.clear();
    m_iCloudSyncAccountTitle.clear();
    m_accountsFromIcloudSync.clear();
    m_addressesFromIcloudSync.clear();
    m_selectedAddressToSync.clear();
    s.popupSyncedAccounts->clear();
    s.fieldSyncedPassword->clear();
    s.iCloudSyncText->setText(AccountSheets::defaultSyncedAccountsText());
    for (QLineEdit *field :
         {s.fieldAddress, s.fieldPassword, s.fieldName, s.fieldAccountTitle, s.quickImapHost,
          s.quickSmtpHost, s.imapHost, s.imapPort, s.imapUsername, s.imapPassword, s.smtpHost,
          s.smtpPort, s.smtpUsername, s.smtpPassword})
        field->clear();
    s.popupProvider->setCurrentIndex(0);
    s.quickSecure->setChecked(true);
    // Index 0 stands for "TLS / SSL" and "Auto detect".
    for (QComboBox *popup :
         {s.imapConnectionType, s.imapAuthType, s.smtpConnectionType, s.smtpAuthType})
        popup->setCurrentIndex(0);
    s.imapIgnoreCert->setChecked(false);
    s.smtpIgnoreCert->setChecked(false);
    s.popupProvider->setCurrentIndex(s.popupProvider->findText(QStringLiteral("Other")));
    // A failed Google sign-in changes this title to "Try Again".
    s.buttonNext1->setText(tr("Next"));
    s.buttonAdvanced1->show();
    // Set by hand, because the provider pop-up sends no signal when it already stood at "Other",
    // and menuDidChange() then does not restore the row.
    s.fieldPassword->show();
    s.passwordLabel->show();
    s.authorizedLabel->hide();
    endAllSheets();
    m_errorsInAdvanced = 0;
    // The boxes were unticked after the host and port fields were emptied, so their handlers
    // looked only for the key ":". The accepted certificates go here.
    m_pins.clear();
    m_substituteIgnoreCert = false;
    m_alreadyFlippedInsecureSecure = false;
}

// Makes the running test outdated by its number: a test started as 4 finds the counter at 5 when
// it answers, and startTest()'s callback returns.
void AdvancedPreferencesViewController::cancelSubmit()
{
    // The test runs on; its answer is dropped when it comes.
    ++m_testGeneration;
    setLoading(false);
}

// Switches all sheets at once, whichever is open, between input and the busy state. The flag it
// keeps also blocks a second submission, the reset on a closed sheet and answers that come after
// the state has ended.
void AdvancedPreferencesViewController::setLoading(bool loading)
{
    AccountSheets &s = *m_sheets;
    m_currentlyLoading = loading;
    for (QWidget *w : std::initializer_list<QWidget *>{
             s.fieldAddress,       s.fieldPassword,  s.fieldName,      s.fieldAccountTitle,
             s.popupProvider,      s.quickImapHost,  s.quickSmtpHost,  s.quickSecure,
             s.imapHost,           s.imapPort,       s.imapUsername,   s.imapPassword,
             s.imapConnectionType, s.imapAuthType,   s.imapIgnoreCert, s.smtpHost,
             s.smtpPort,           s.smtpUsername,   s.smtpPassword,   s.smtpConnectionType,
             s.smtpAuthType,       s.smtpIgnoreCert, s.popupFolder,    s.popupSyncedAccounts,
             s.fieldSyncedPassword})
        w->setEnabled(!loading);
    for (QPushButton *b :
         {s.buttonSyncedAdd, s.buttonNext1, s.buttonNext2, s.buttonNext3, s.buttonNext4,
          s.buttonCancel0, s.buttonCancel1, s.buttonCancel2, s.buttonCancel3, s.buttonCancel4})
        b->setVisible(!loading);
    // Both lists hold an entry for each of the sheets 0 to 4.
    for (int i = 0; i <= 4; ++i) {
        s.stopButtons[i]->setVisible(loading);
        s.progressIndicators[i]->setVisible(loading);
    }
    s.buttonAdvanced2->setVisible(!loading);
    s.buttonNamespace->setVisible(!loading && isEditing());
    // startTest() clears m_hasHadAnError before it calls this, so the button is hidden during its
    // test. When idle it is there for an edited account or after an error.
    s.buttonAdvanced1->setVisible(loading ? m_hasHadAnError : (isEditing() || m_hasHadAnError));
    s.buttonReport->setVisible(!loading && m_hasHadAnErrorInAdvanced);
}

// ---- Provider detection

void AdvancedPreferencesViewController::textShouldEndEditing(QLineEdit *control)
{
    AccountSheets &s = *m_sheets;
    // Nothing to look up for an empty address or another field.
    if (control != s.fieldAddress || s.fieldAddress->text().isEmpty())
        return;
    const QString address = s.fieldAddress->text();
    // A new account gets a proposed title, which replaces what the title field holds; an edited
    // account keeps its own.
    if (!isEditing() && m_engine) {
        const QString title = AccountFacade(*m_engine).proposedTitleForAddress(address);
        if (!title.isEmpty())
            s.fieldAccountTitle->setText(title);
    }
    QPointer<AdvancedPreferencesViewController> self(this);
    // The answer comes on the main queue after this method has returned. It is dropped when the
    // widget is gone or the address has changed meanwhile, so a slow lookup cannot override a
    // newer address.
    EmailUtilities::providerForEmail(
        address, QString(), QString(), platform::DispatchQueue::main(), QPointer<QObject>(this),
        [self, address](std::optional<MailProvider> provider) {
            if (!self || self->m_sheets->fieldAddress->text() != address)
                return;
            QComboBox *popup = self->m_sheets->popupProvider;
            if (!provider) {
                popup->setCurrentIndex(popup->findText(QStringLiteral("Other")));
                return;
            }
            // Titles and identifier are compared in upper case: "iCloud" becomes "ICLOUD" and then
            // "MOBILEME", which matches "mobileme". ".com" is removed before the text is raised,
            // since the search is for lower case. itemText() returns a copy, so the entry itself
            // stays as shown.
            const QString wanted = provider->identifier.toUpper();
            for (int i = 0; i < popup->count(); ++i) {
                const QString title =
                    popup->itemText(i)
                        .remove(QStringLiteral(".com"))
                        .toUpper()
                        .replace(QStringLiteral("ICLOUD"), QStringLiteral("MOBILEME"));
                if (title == wanted) {
                    popup->setCurrentIndex(i);
                    return;
                }
            }
            // A provider the pop-up does not list is added as its last entry and chosen. It stays
            // there, and a later lookup finds it in the loop above.
            popup->addItem(capitalised(provider->identifier));
            popup->setCurrentIndex(popup->count() - 1);
        });
}

// Swaps the password row for the sign-in text when a new account is to use Gmail, and back again
// for other choices.
void AdvancedPreferencesViewController::menuDidChange()
{
    AccountSheets &s = *m_sheets;
    const bool gmail = s.popupProvider->currentText() == QLatin1String("Gmail");
    // An edited account signed in with Google holds its sign-in; until the accounts list
    // arrives, an edited account is a password account.
    const bool authorize = gmail && !isEditing();
    s.passwordLabel->setVisible(!authorize);
    s.fieldPassword->setVisible(!authorize);
    s.authorizedLabel->setVisible(authorize);
    if (authorize)
        s.authorizedLabel->setText(googleIsSetUp() ? tr("Click next to authorize")
                                                   : googleNotSetUpText());
}

// ---- Google sign-in

void AdvancedPreferencesViewController::startOAuth2(const QString &address)
{
    if (!m_oauth)
        return;
    // The browser is told whom to expect only when the user typed an address here; a sign-in
    // for a listed or synced account lets the user pick any Google user.
    const QString loginHint = m_sheets->fieldAddress->text().isEmpty() ? QString() : address;
    // The user may take long in the browser, so the answer must not assume that this widget still
    // exists.
    QPointer<AdvancedPreferencesViewController> self(this);
    m_oauth->authorize(
        [self](Result<platform::OAuth2SignIn> signedIn) {
            if (self)
                self->windowController(std::move(signedIn));
        },
        loginHint);
}

// Takes the result of the Google sign-in and stores the account. The name and title come from the
// selected account when editing, from the sync values when adding a synced account, and otherwise
// from the basic sheet.
void AdvancedPreferencesViewController::windowController(Result<platform::OAuth2SignIn> signedIn)
{
    AccountSheets &s = *m_sheets;
    // What the sheets hold is taken before the reset empties it.
    AccountFacade::GoogleAccount account;
    if (isEditing()) {
        account.name = m_selectedAccountFromName;
        account.accountName = m_selectedAccountTitle;
    } else if (m_addingViaIcloudSync) {
        account.name = m_iCloudSyncFromName;
        account.accountName = m_iCloudSyncAccountTitle;
    } else {
        account.name = s.fieldName->text();
        account.accountName = s.fieldAccountTitle->text();
    }
    // Tells the facade which account to update; it is null when an account is added.
    account.updateAccount = m_updatingAccount;
    // After a failure the sheets and their entries stay, so that the same button can start the
    // sign-in again.
    if (!signedIn.ok()) {
        s.authorizedLabel->setText(tr("Authorization Failed."));
        s.authorizedLabel->show();
        s.buttonNext1->setText(tr("Try Again"));
        return;
    }
    // The address is the one Google signed in, which may differ from the one typed.
    account.address = signedIn.value().address;
    account.refreshToken = signedIn.value().refreshToken;
    m_buttonConvertToOauth->hide();
    // `this` is not one of the Back buttons, so the flow is reset completely and the sheets close.
    closeAccountSheet(this);
    if (!m_engine)
        return;
    m_engine->syncAllAccountsOverride(true);
    if (Status failed = AccountFacade(*m_engine).createGoogleAccount(account))
        qWarning("the Google account could not be stored: %s", qPrintable(failed->description));
    Q_EMIT accountAdded();
}

// Moves the selected password account to Google sign-in. Without a selection, an engine or a
// stored account nothing happens.
void AdvancedPreferencesViewController::didPressConvertToOauth(QObject *)
{
    if (m_selectedAccount.isNull() || !m_engine)
        return;
    const auto summary = AccountFacade(*m_engine).account(m_selectedAccount);
    if (!summary)
        return;
    // Must be set before the sign-in starts: windowController() hands this ID on, so that the
    // existing account is updated instead of a second one added.
    m_updatingAccount = m_selectedAccount;
    m_updatingAddress = summary->address;
    startOAuth2(summary->address);
}

// Keeps the synced account's name and title for windowController(), which cannot take them from
// the basic sheet in this case. closeAccountSheet() clears them.
void AdvancedPreferencesViewController::setAddingViaIcloudSync(const QString &fromName,
                                                               const QString &accountTitle)
{
    m_addingViaIcloudSync = true;
    m_iCloudSyncFromName = fromName;
    m_iCloudSyncAccountTitle = accountTitle;
}

// ---- Submission

AdvancedPreferencesViewController::Sheet
AdvancedPreferencesViewController::sheetOf(QObject *sender) const
{
    // The sheet is told by the identity of the button; a sender that is none of the three gives
    // Other, which submitInformation() ignores.
    if (sender == m_sheets->buttonNext1)
        return Sheet::Basic;
    if (sender == m_sheets->buttonNext2)
        return Sheet::Quick;
    if (sender == m_sheets->buttonNext3)
        return Sheet::Manual;
    return Sheet::Other;
}

// Checks what the sheets share, on the basic sheet's fields even when a later sheet submits. The
// first failure shows its alert and ends the checks, so the user sees one alert at a time. Without
// an engine it fails silently.
bool AdvancedPreferencesViewController::commonChecksPass(Sheet)
{
    AccountSheets &s = *m_sheets;
    const QString address = s.fieldAddress->text();
    const QString name = s.fieldName->text();
    const QString title = s.fieldAccountTitle->text();
    if (address.isEmpty()) {
        alert(tr("Please enter an email address"), {}, s.fieldAddress);
        return false;
    }
    if (name.isEmpty()) {
        alert(tr("Please enter your name"), {}, s.fieldName);
        return false;
    }
    if (title.isEmpty()) {
        alert(tr("Please enter an account title"), {}, s.fieldAccountTitle);
        return false;
    }
    if (!m_engine)
        return false;
    AccountFacade facade(*m_engine);
    const auto accounts = facade.accounts();
    // Exact comparisons: a differently cased address is another address here.
    const bool known = std::any_of(accounts.begin(), accounts.end(),
                                   [&](const auto &a) { return a.address == address; });
    // An edited account may keep its own address. For a new one m_updatingAddress is empty and the
    // address is not, so a known address is refused.
    if (known && address != m_updatingAddress) {
        AccountAlert::show(alertParent(), tr("Address already exists"),
                           tr("Address %1 has already been added to Tarnwick.").arg(address),
                           {tr("Retry")});
        return false;
    }
    // The text names the title twice. arg() with both values replaces them in one pass, so a title
    // that contains "%2" is shown as it is.
    const QString aliasOf = facade.accountTitleForAlias(address);
    if (!aliasOf.isEmpty()) {
        AccountAlert::show(alertParent(), tr("An alias with that address already exists"),
                           tr("Account '%1' has '%2' as an alias. To add this account, remove "
                              "the alias from account '%1'.")
                               .arg(aliasOf, address),
                           {tr("Retry")});
        return false;
    }
    // Skipped when an edited account keeps its address, because the title found may be its own.
    if (facade.accountWithTitleExists(title) && (!isEditing() || address != m_updatingAddress)) {
        AccountAlert::show(
            alertParent(), tr("Account with that name already exists"),
            tr("An account with the name %1 has already been added to Tarnwick.").arg(title),
            {tr("Retry")});
        return false;
    }
    return true;
}

// Takes a Next button through the shared checks and then on its sheet's path. The paths may stop
// at an alert and go on from its answer, so returning from here does not mean that a test has
// started.
void AdvancedPreferencesViewController::submitInformation(QAbstractButton *sender)
{
    AccountSheets &s = *m_sheets;
    const Sheet sheet = sheetOf(sender);
    if (sheet == Sheet::Other || m_currentlyLoading)
        return;
    if (!commonChecksPass(sheet))
        return;

    AccountFacade::SetupRequest request;
    request.address = s.fieldAddress->text();
    request.password = s.fieldPassword->text();
    request.name = s.fieldName->text();
    request.accountName = s.fieldAccountTitle->text();

    if (sheet == Sheet::Basic) {
        const bool gmail = s.popupProvider->currentText() == QLatin1String("Gmail");
        // A new Gmail account needs no password, since the browser sign-in takes its place.
        if (request.password.isEmpty() && !(gmail && !isEditing())) {
            alert(tr("Please enter your password"), {}, s.fieldPassword);
            return;
        }
        const QString provider = providerName(s.popupProvider->currentText());
        if (provider.isEmpty())
            return;
        // Gmail does not go on to startTest(): it either reports the missing client settings or
        // leaves for the browser.
        if (gmail) {
            if (!googleIsSetUp() || !m_oauth) {
                s.authorizedLabel->setText(googleNotSetUpText());
                AccountAlert::show(alertParent(), googleNotSetUpText(), {}, {tr("Okay")});
                return;
            }
            startOAuth2(request.address);
            return;
        }
        // Holds copies of the request and the provider, because it may run only when an alert is
        // answered, after this method has returned.
        const auto go = [this, sender, request, provider] {
            AccountFacade::SetupRequest withProvider = request;
            withProvider.provider = provider;
            startTest(sender, withProvider, provider);
        };
        // Matches the entry "Gmx" that the address lookup adds to the pop-up. Only the first
        // button goes on to the test.
        if (provider == QLatin1String("gmx")) {
            AccountAlert::show(
                alertParent(), tr("GMX is incompatible with Lists"),
                tr("GMX is not compatible with Tarnwick's Lists feature. Proceed "
                   "anyway?"),
                {tr("Add Account Anyway"), tr("Don't Add Account"), tr("GMX's related post")}, 0,
                [this, go](int button) mutable {
                    if (button == 0)
                        go();
                    else if (button == 2)
                        openPage(QUrl(
                            QStringLiteral("https://support.gmx.com/pop-imap/imap/index.html")));
                });
            return;
        }
        go();
        return;
    }

    if (sheet == Sheet::Quick) {
        // The hosts are read when the checks have passed and not before, so they go into the
        // request as they stand then. The security choice travels in the provider's name.
        hostChecks(s.quickImapHost, s.quickSmtpHost, true, 0, [this, sender, request]() mutable {
            const QString provider = m_sheets->quickSecure->isChecked()
                                         ? QStringLiteral("default")
                                         : QStringLiteral("insecure-default");
            request.provider = provider;
            request.imapHost = m_sheets->quickImapHost->text();
            request.smtpHost = m_sheets->quickSmtpHost->text();
            startTest(sender, request, provider);
        });
        return;
    }

    // The manual sheet leaves out the last two host warnings here; continueManual() has its own.
    hostChecks(s.imapHost, s.smtpHost, false, 0, [this] { continueManual(10); });
}

// Steps 7 to 9 of the quick and manual sheets on their host fields; for the quick sheet also
// the Exchange and POP warnings. `from` is the warning to start with.
void AdvancedPreferencesViewController::hostChecks(QLineEdit *imap, QLineEdit *smtp, bool quick,
                                                   int from, std::function<void()> pass)
{
    // Asked only on the first call. A call that resumes after a warning has passed this already.
    if (from == 0) {
        if (imap->text().isEmpty()) {
            alert(tr("Please enter an IMAP hostname"), {}, imap);
            return;
        }
        if (smtp->text().isEmpty()) {
            alert(tr("Please enter an SMTP hostname"), {}, smtp);
            return;
        }
    }
    const QString imapText = imap->text();
    const QString smtpText = smtp->text();
    struct Warning {
        bool applies;
        QString message;
        QLineEdit *focus;
    };
    // Built anew in the same order at each call, so that an index means the same warning when the
    // checks resume. With the IMAP host "me@mail" and the SMTP host "smtp.host", entry 0 warns
    // about the '@'; proceeding resumes at 1, entry 2 warns about the missing '.', and proceeding
    // again resumes at 3, where nothing applies and pass() runs.
    const QList<Warning> warnings = {
        {imapText.contains(u'@'), tr("IMAP hostnames typically do not contain an @ sign."), imap},
        {smtpText.contains(u'@'), tr("SMTP hostnames typically do not contain an @ sign."), smtp},
        {!imapText.contains(u'.'), tr("IMAP hostnames typically contain at least one '.'."), imap},
        {!smtpText.contains(u'.'), tr("SMTP hostnames typically contain at least one '.'."), smtp},
        {quick && (imapText.contains(QLatin1String("exchange")) ||
                   smtpText.contains(QLatin1String("exchange"))),
         tr("It looks like you may be trying to use an Exchange hostname. Tarnwick is only "
            "compatible with IMAP and SMTP."),
         imap},
        {quick && imapText.startsWith(QLatin1String("pop.")),
         tr("It looks like you're trying to add a POP account. Only IMAP accounts can be used "
            "with Tarnwick, because POP doesn't allow for two-way syncing across multiple "
            "devices"),
         imap},
    };
    for (int i = from; i < warnings.size(); ++i) {
        if (!warnings[i].applies)
            continue;
        // The field is held weakly, as the answer comes later.
        QPointer<QLineEdit> focus(warnings[i].focus);
        AccountAlert::show(alertParent(), warnings[i].message, {},
                           {tr("Proceed Anyway"), tr("Retype Info")}, 0,
                           [this, imap, smtp, quick, i, pass, focus](int button) {
                               if (button == 0) {
                                   hostChecks(imap, smtp, quick, i + 1, pass);
                               } else if (focus) {
                                   focus->setFocus();
                               }
                           });
        // The alert does not block, so this call ends here and its answer carries on from i + 1.
        return;
    }
    // Also reached after the last warning: proceeding from entry 5 resumes at 6, past the end of
    // the list.
    pass();
}

// Goes through the manual sheet's checks and starts its test. `step` is the place to resume: 10
// begins with the Exchange warning, 11 follows its acceptance, and 15 follows that of the POP
// warning and goes straight to the request. The fields are read anew at each call.
void AdvancedPreferencesViewController::continueManual(int step)
{
    AccountSheets &s = *m_sheets;
    bool imapPortOk = false;
    bool smtpPortOk = false;
    const int imapPort = s.imapPort->text().trimmed().toInt(&imapPortOk);
    const int smtpPort = s.smtpPort->text().trimmed().toInt(&smtpPortOk);
    const auto warn = [this](const QString &message, int nextStep) {
        QPointer<QLineEdit> focus(m_sheets->imapHost);
        AccountAlert::show(alertParent(), message, {}, {tr("Proceed Anyway"), tr("Retype Info")}, 0,
                           [this, nextStep, focus](int button) {
                               if (button == 0)
                                   continueManual(nextStep);
                               else if (focus)
                                   focus->setFocus();
                           });
    };
    // Port 443 counts as a sign of Exchange even when the host names give none.
    if (step <= 10) {
        if (s.imapHost->text().contains(QLatin1String("exchange")) ||
            s.smtpHost->text().contains(QLatin1String("exchange")) || imapPort == 443 ||
            smtpPort == 443) {
            warn(tr("It looks like you may be trying to use an Exchange hostname. Tarnwick is "
                    "only compatible with IMAP and SMTP."),
                 11);
            return;
        }
    }
    if (step <= 11) {
        // toInt() gives 0 for text that is not a number, so an empty field, "abc" and "-5" all
        // stop here.
        if (imapPort < 1) {
            alert(tr("Please enter an IMAP Port"), {}, s.imapPort);
            return;
        }
        if (smtpPort < 1) {
            alert(tr("Please enter an SMTP Port"), {}, s.smtpPort);
            return;
        }
        const std::pair<QLineEdit *, QString> required[] = {
            {s.imapUsername, tr("Please enter an IMAP username")},
            {s.smtpUsername, tr("Please enter an SMTP username")},
            {s.imapPassword, tr("Please enter an IMAP password")},
            {s.smtpPassword, tr("Please enter an SMTP password")},
        };
        // The first empty field is reported and gets the focus; the others wait for the next
        // attempt.
        for (const auto &[field, message] : required) {
            if (field->text().isEmpty()) {
                alert(message, {}, field);
                return;
            }
        }
        const QList<QComboBox *> popups = {s.imapConnectionType, s.imapAuthType,
                                           s.smtpConnectionType, s.smtpAuthType};
        const QList<int> sizes = {int(AccountSheets::connectionTypeValues().size()),
                                  int(AccountSheets::authTypeValues().size()),
                                  int(AccountSheets::connectionTypeValues().size()),
                                  int(AccountSheets::authTypeValues().size())};
        // A pop-up without a selection has index -1. The indexes are used below to read the value
        // tables, so one outside its table ends the submission.
        for (int i = 0; i < popups.size(); ++i) {
            if (popups[i]->currentIndex() < 0 || popups[i]->currentIndex() >= sizes[i])
                return;
        }
        // Comes last in this block, because accepting it resumes at 15 and skips the block; the
        // ports and names must have passed by then.
        if (s.imapHost->text().startsWith(QLatin1String("pop."))) {
            warn(tr("It looks like you're trying to add a POP account. Only IMAP accounts can be "
                    "used with Tarnwick, because POP doesn't allow for two-way syncing across "
                    "multiple devices"),
                 15);
            return;
        }
    }
    // The basic sheet gives the account's identity and the manual sheet the servers, each with its
    // own user name and password. No provider is set.
    AccountFacade::SetupRequest request;
    request.address = s.fieldAddress->text();
    request.password = s.fieldPassword->text();
    request.name = s.fieldName->text();
    request.accountName = s.fieldAccountTitle->text();
    request.imapHost = s.imapHost->text();
    request.imapPort = imapPort;
    request.imapUsername = s.imapUsername->text();
    request.imapPassword = s.imapPassword->text();
    // The index becomes the mail library's value: "Start TLS" at 1 gives 2, and "Login" at 3 in
    // the authentication table gives 16.
    request.imapConnectionType =
        AccountSheets::connectionTypeValues()[s.imapConnectionType->currentIndex()];
    request.imapAuthType = AccountSheets::authTypeValues()[s.imapAuthType->currentIndex()];
    request.imapIgnoreCert = s.imapIgnoreCert->isChecked();
    request.smtpHost = s.smtpHost->text();
    request.smtpPort = smtpPort;
    request.smtpUsername = s.smtpUsername->text();
    request.smtpPassword = s.smtpPassword->text();
    request.smtpConnectionType =
        AccountSheets::connectionTypeValues()[s.smtpConnectionType->currentIndex()];
    request.smtpAuthType = AccountSheets::authTypeValues()[s.smtpAuthType->currentIndex()];
    request.smtpIgnoreCert = s.smtpIgnoreCert->isChecked();
    request.returnAllErrors = true;
    startTest(s.buttonNext3, request, QString());
}

// Runs the test for all three sheets. The request is taken by value, since certificate settings
// are added to it here.
void AdvancedPreferencesViewController::startTest(QAbstractButton *sender,
                                                  AccountFacade::SetupRequest request,
                                                  const QString &provider)
{
    if (!m_engine)
        return;
    // Overrides both boxes for this request only and leaves the sheet as it is; nextSheet() and
    // closeAccountSheet() clear the flag.
    if (m_substituteIgnoreCert) {
        request.imapIgnoreCert = true;
        request.smtpIgnoreCert = true;
    }
    request.certificatePins = m_pins;
    // Cleared before setLoading(), which reads both flags to decide on the Advanced and Report
    // buttons.
    m_hasHadAnError = false;
    m_hasHadAnErrorInAdvanced = false;
    setLoading(true);
    // The callback keeps this number; cancelSubmit() or a newer test moves the counter on and so
    // voids it.
    const quint64 generation = ++m_testGeneration;
    QPointer<AdvancedPreferencesViewController> self(this);
    QPointer<QAbstractButton> from(sender);
    Q_EMIT testStarted();
    AccountFacade(*m_engine).testAccount(
        request, [self, from, provider, generation](AccountFacade::SetupOutcome outcome) {
            // An answer counts only if widget and button still exist, no Stop or newer test came
            // between, and the busy state still holds. The last condition is needed for
            // nextSheet(), which ends that state without moving the counter.
            if (!self || !from || generation != self->m_testGeneration || !self->m_currentlyLoading)
                return;
            self->handleAccountTestResult(from, provider, outcome);
        });
}

} // namespace tarnwick
