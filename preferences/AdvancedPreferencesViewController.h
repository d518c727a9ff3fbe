#pragma once

#include "app/RemovingSheet.h"
#include "app/SupportWindow.h"
#include "facade/AccountFacade.h"
#include "platform/Error.h"
#include "platform/OAuth2SignIn.h"
#include "platform/objectstore/FetchedResultsController.h"
#include "platform/objectstore/ObjectID.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace tarnwick {

namespace platform {
class OAuth2Client;
class UserDefaults;
} // namespace platform

class Account;
class AccountListModel;
struct AccountSheets;
class AliasTableViewController;
class AppDelegate;
class PreferencesWindowController;
class TarnwickService;

// The Accounts pane of the preferences window. Its list half: the accounts by title over a
// live query of the main context, the selected account's details (title, sender name, four
// folders, server settings, namespace, aliases) saved on that context as they are edited,
// the convert-to-Google button, and removal with its alert and progress sheets. Its sheets
// half: the synced-accounts sheet, the basic, quick, manual, sent-folder and namespace
// sheets, the checks of a submission, provider detection, the busy state, the connection
// test and what its answer leads to (alerts, the certificate question, the security offer,
// the Sent folder, the failure report). Sheets are window-modal dialogs of the pane's window;
// alerts are window-modal message boxes over the sheet on screen. A test runs on until it
// answers; its answer is taken only while the pane still waits for it. Main thread.
class AdvancedPreferencesViewController final : public QWidget {
    Q_OBJECT
public:
    using OpenUrl = std::function<bool(const QUrl &)>;

    // `openUrl` opens help pages in the user's browser (https only); the report page opens in
    // the shell's Support window.
    explicit AdvancedPreferencesViewController(OpenUrl openUrl, QWidget *parent = nullptr);
    ~AdvancedPreferencesViewController() override;

    void setEmailService(TarnwickService &engine);
    TarnwickService *emailService() const { return m_engine; }
    // The window that holds this pane. Not owned.
    void setWindowController(PreferencesWindowController *window) { m_windowController = window; }
    PreferencesWindowController *windowController() const { return m_windowController; }
    // The settings read for the shell's support site and the OAuth 2 client; the shared ones when
    // never set. Not owned.
    void setDefaults(platform::UserDefaults *defaults) { m_defaults = defaults; }
    // The client Google sign-in runs on; without one Gmail cannot be chosen. Not owned.
    void setOAuthClient(platform::OAuth2Client *client) { m_oauth = client; }

    // ---- Actions of the sheets
    void openAcountSheet();
    void submitInformation(QAbstractButton *sender);
    void nextSheet(QObject *sender);
    void skipToAdvanced(QObject *sender);
    void closeAccountSheet(QObject *sender);
    void cancelSubmit();
    void setLoading(bool loading);
    void saveSentFolder();
    void reportAccount();
    // The provider detection, run when the address field finishes editing.
    void textShouldEndEditing(QLineEdit *control);
    void menuDidChange();
    // Google sign-in in the browser for `address`, given to the browser as login hint while the
    // basic sheet's address field holds text; success adds the account (or signs the edited
    // one in again) without a connection test.
    void startOAuth2(const QString &address);
    // The sign-in's end: an error leaves the basic sheet offering to try again; a signed-in
    // user becomes the account.
    void windowController(Result<platform::OAuth2SignIn> signedIn);

    // ---- The account list and the selected account
    // The accounts listed, by address, in the list's order: titles descending, accounts
    // without an address left out.
    QStringList accounts() const;
    QTableView *tableView() const { return m_tableView; }
    int selectedRow() const;
    // Selects the row as a click does; another row clears the selection.
    void selectRow(int row);
    // The row's account becomes the selected account and its details show.
    bool tableViewShouldSelectRow(int row);
    void tableViewSelectionDidChange();
    // The selected account as a record of the main context; null without one.
    Account *selectedAccountRecord() const;
    // Called as the title, sender name or synced password field changes.
    void controlTextDidChange(QLineEdit *field);
    // The choices of a folder pop-up: category 1 Inbox, 4 Sent, 5 Deleted, 3 Complete.
    QStringList selectedAccountFolderPaths(int category) const;
    QComboBox *folderPopup(int category) const;
    // A folder pop-up's choice: the account takes the path, saves, and every account's folder
    // list is fetched again.
    void chooseFolder(int category, const QString &path);
    QString selectedAccountTitle() const { return m_selectedAccountTitle; }
    QString selectedAccountFromName() const { return m_selectedAccountFromName; }
    QString selectedAccountNamespacePrefix() const { return m_selectedAccountNamespacePrefix; }
    QString selectedAccountNamespaceDelimiter() const
    {
        return m_selectedAccountNamespaceDelimiter;
    }
    QLineEdit *textFieldAccountTitle() const { return m_textFieldAccountTitle; }
    QLineEdit *textFieldFromName() const { return m_textFieldFromName; }
    QGroupBox *basicInfoBox() const { return m_basicInfoBox; }
    QGroupBox *imapBox() const { return m_imapBox; }
    QGroupBox *smtpBox() const { return m_smtpBox; }
    QLabel *blankStateImageView() const { return m_blankStateImageView; }
    QPushButton *buttonDeleteAccount() const { return m_buttonDeleteAccount; }
    QPushButton *buttonAddAccount() const { return m_buttonAddAccount; }
    QPushButton *buttonEditServerSettings() const { return m_buttonEditServerSettings; }
    AliasTableViewController *aliasTableViewController() const { return m_aliasTable; }
    // The width the list keeps, whatever the window's width.
    static constexpr int kListWidth = 210;

    // The sheets, with the selected account's settings, for its server settings.
    void editAccountServerSettings();
    void openNamespace();
    void saveNamespace(QObject *sender);

    // Asks, then deletes the selected account; both progress sheets (this window's and the
    // main window's) show until the list loses it or the deletion answers, and a failed
    // deletion is said.
    void removeSelectedRow();
    void presentRemovingSheet();
    void dismissRemovingSheet();
    RemovingSheet *removingAccountSheet() const { return m_removingAccountSheet; }
    // The shell, whose main window shows the other progress sheet. Not owned.
    void setHub(AppDelegate *hub);

    // ---- Adding: the accounts of the user's other machines come before the basic sheet
    void addAnAccount();
    void selectedSyncedAccount();
    void updateSyncedPassword();
    void clickedAddButtonInSyncedSheet();
    // The offered accounts by address, in the pop-up's order.
    QStringList addressesFromIcloudSync() const { return m_addressesFromIcloudSync; }

    // ---- Google sign-in for an account that exists or is offered by the synced accounts
    // The account the list shows; its sender name and title are what a sign-in keeps. Shows
    // its details and the alias table's rows.
    void setSelectedAccount(platform::ObjectID account);
    platform::ObjectID selectedAccount() const { return m_selectedAccount; }
    // Signs the selected account in with Google: the same record moves to OAuth 2.
    void didPressConvertToOauth(QObject *sender);
    // A Google account taken from the synced accounts: the sign-in's account gets the sender
    // name and title it had elsewhere. The full reset ends it.
    void setAddingViaIcloudSync(const QString &fromName, const QString &accountTitle);
    bool addingViaIcloudSync() const { return m_addingViaIcloudSync; }
    // The account list's convert button; hidden unless the list shows it.
    QPushButton *buttonConvertToOauth() const { return m_buttonConvertToOauth; }

    AccountSheets &sheets() const { return *m_sheets; }
    bool isLoading() const { return m_currentlyLoading; }
    bool hasHadAnError() const { return m_hasHadAnError; }
    int errorsInAdvanced() const { return m_errorsInAdvanced; }
    // The account the last test created; null before.
    platform::ObjectID newAccount() const { return m_newAccount; }
    // The failure report page's address for the current manual settings; empty while the
    // support site setting holds no https address.
    QUrl reportUrl() const;
    // The window showing the last report page; null before.
    SupportWindow *feedbackWindowController() const { return m_feedbackWindowController; }

    // The text shown for "Gmail" while the OAuth 2 client settings are empty.
    static QString googleNotSetUpText();

Q_SIGNALS:
    // A test was started (tests and the window's busy look).
    void testStarted();
    // An account was added and every account asked to sync.
    void accountAdded();
    // A removal ended: the deletion answered (an error when it failed).
    void removalEnded(const Status &error);
    // The pane's progress sheet of a removal is on screen.
    void removingSheetPresented(RemovingSheet *sheet);

private:
    // The pane's own widgets, laid out in code (AdvancedPreferencesViewControllerList.cpp).
    void buildPane();
    void listChanged();
    void showDetails(bool shown);
    void refreshDetails(Account &account, bool accountChanged);
    void saveSelectedAccount(bool folderChanged);
    void fillServerFields(const Account &account);
    void removeAccountWithAddress(const QString &address);
    enum class Sheet { Basic, Quick, Manual, Other };
    Sheet sheetOf(QObject *sender) const;
    QWidget *alertParent() const;
    void alert(const QString &title, const QString &informative = {}, QWidget *focus = nullptr);
    void endAllSheets();
    void begin(QWidget *sheet);
    bool commonChecksPass(Sheet sheet);
    void hostChecks(QLineEdit *imap, QLineEdit *smtp, bool quick, int from,
                    std::function<void()> pass);
    void continueManual(int step);
    void startTest(QAbstractButton *sender, AccountFacade::SetupRequest request,
                   const QString &provider);
    void handleAccountTestResult(QAbstractButton *sender, const QString &provider,
                                 const AccountFacade::SetupOutcome &outcome);
    void askAboutCertificate(QAbstractButton *sender, const AccountFacade::SetupOutcome &outcome);
    void failureAlert(QAbstractButton *sender, const QString &title, const QString &informative,
                      const QUrl &twoStepHelp = {});
    void showSentFolderSheet(const AccountFacade::SetupOutcome &outcome);
    void succeed();
    void resubmitLater(QAbstractButton *sender);
    bool isEditing() const { return !m_updatingAccount.isNull(); }
    bool googleIsSetUp() const;
    QUrl supportPage(const QString &path) const;
    void openPage(const QUrl &url);

    std::unique_ptr<AccountSheets> m_sheets;
    OpenUrl m_openUrl;
    TarnwickService *m_engine = nullptr;
    platform::UserDefaults *m_defaults = nullptr;
    platform::OAuth2Client *m_oauth = nullptr;

    platform::ObjectID m_updatingAccount;
    QString m_updatingAddress;
    platform::ObjectID m_selectedAccount;
    QString m_selectedAccountFromName;
    QString m_selectedAccountTitle;
    QString m_selectedAccountNamespacePrefix;
    QString m_selectedAccountNamespaceDelimiter;
    // Folder choices by category (1, 3, 4, 5).
    QHash<int, QStringList> m_selectedAccountFolderPaths;

    // The list: a live query of every account of the main context, titles descending.
    std::unique_ptr<platform::FetchedResultsController> m_accountsArrayController;
    AccountListModel *m_accounts = nullptr;
    QTableView *m_tableView = nullptr;
    QGroupBox *m_basicInfoBox = nullptr;
    QGroupBox *m_imapBox = nullptr;
    QGroupBox *m_smtpBox = nullptr;
    QLabel *m_blankStateImageView = nullptr;
    QLineEdit *m_textFieldAccountTitle = nullptr;
    QLineEdit *m_textFieldFromName = nullptr;
    QHash<int, QComboBox *> m_folderPopups;
    QLabel *m_imapSummary = nullptr;
    QLabel *m_smtpSummary = nullptr;
    QPushButton *m_buttonDeleteAccount = nullptr;
    QPushButton *m_buttonAddAccount = nullptr;
    QPushButton *m_buttonEditServerSettings = nullptr;
    QPushButton *m_buttonAddAlias = nullptr;
    QPushButton *m_buttonRemoveAlias = nullptr;
    AliasTableViewController *m_aliasTable = nullptr;
    QPointer<RemovingSheet> m_removingAccountSheet;
    QPointer<AppDelegate> m_hub;
    // Set while the list applies a change, so that the view's selection signals it causes
    // are not taken for the user's.
    bool m_applyingList = false;

    // The synced accounts offered by the last press of the add button.
    QHash<QString, AccountFacade::ImportableAccount> m_accountsFromIcloudSync;
    QStringList m_addressesFromIcloudSync;
    QString m_selectedAddressToSync;
    bool m_addingViaIcloudSync = false;
    QString m_iCloudSyncFromName;
    QString m_iCloudSyncAccountTitle;
    QPushButton *m_buttonConvertToOauth = nullptr;
    platform::ObjectID m_newAccount;
    QString m_newPrefix;
    QString m_newDelimiter;
    bool m_currentlyLoading = false;
    bool m_substituteIgnoreCert = false;
    bool m_alreadyFlippedInsecureSecure = false;
    bool m_hasHadAnError = false;
    bool m_hasHadAnErrorInAdvanced = false;
    qint32 m_errorsInAdvanced = 0;
    Status m_lastError;
    // Leaf certificates accepted with "Connect" in this round of attempts, by "host:port".
    QHash<QString, QString> m_pins;
    // Bumped by every test start and every stop: an answer of an older test is dropped.
    quint64 m_testGeneration = 0;
    QPointer<SupportWindow> m_feedbackWindowController;
    PreferencesWindowController *m_windowController = nullptr;
};

} // namespace tarnwick
