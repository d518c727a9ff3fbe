#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace tarnwick {

// The add-account sheets and their controls, laid out in code; every control carries its
// outlet's name as object name. The sheets are window-modal dialogs of `parent`, hidden until
// begun. The parent owns everything. Main thread.
struct AccountSheets {
    explicit AccountSheets(QWidget *parent);

    // The manual sheet's pop-up tables: titles and the mail library's values, index by index.
    static const QStringList &authTypeTitles();
    static const QList<int> &authTypeValues();
    static const QStringList &connectionTypeTitles();
    static const QList<int> &connectionTypeValues();
    // The synced-accounts sheet's explanation while "Create new account" is chosen.
    static QString defaultSyncedAccountsText();

    // Every sheet: the synced-accounts sheet, the four sheets of a new account in order, and
    // the namespace sheet.
    QList<QDialog *> all() const;

    // Synced-accounts sheet: accounts of the user's other machines, before the basic sheet.
    QDialog *accountSheet0;
    QComboBox *popupSyncedAccounts;
    QLabel *iCloudSyncText;
    QLabel *iCloudSyncPasswordLabel;
    QLineEdit *fieldSyncedPassword;
    QPushButton *buttonSyncedAdd;
    QPushButton *buttonCancel0;

    // Basic sheet.
    QDialog *accountSheet1;
    QLineEdit *fieldAddress;
    QLabel *passwordLabel;
    QLineEdit *fieldPassword;
    QLabel *authorizedLabel;
    QLineEdit *fieldName;
    QLineEdit *fieldAccountTitle;
    QComboBox *popupProvider;
    QPushButton *buttonNext1;
    QPushButton *buttonCancel1;
    QPushButton *buttonAdvanced1;

    // Quick sheet.
    QDialog *accountSheet2;
    QLineEdit *quickImapHost;
    QLineEdit *quickSmtpHost;
    QCheckBox *quickSecure;
    QPushButton *buttonNext2;
    QPushButton *buttonCancel2;
    QPushButton *buttonAdvanced2;

    // Manual sheet.
    QDialog *accountSheet3;
    QLineEdit *imapHost;
    QLineEdit *imapPort;
    QLineEdit *imapUsername;
    QLineEdit *imapPassword;
    QComboBox *imapConnectionType;
    QComboBox *imapAuthType;
    QCheckBox *imapIgnoreCert;
    QLineEdit *smtpHost;
    QLineEdit *smtpPort;
    QLineEdit *smtpUsername;
    QLineEdit *smtpPassword;
    QComboBox *smtpConnectionType;
    QComboBox *smtpAuthType;
    QCheckBox *smtpIgnoreCert;
    QPushButton *buttonNext3;
    QPushButton *buttonCancel3;
    QPushButton *buttonNamespace;
    QPushButton *buttonReport;

    // Sent-folder sheet.
    QDialog *accountSheet4;
    QComboBox *popupFolder;
    QPushButton *buttonNext4;
    QPushButton *buttonCancel4;

    // Namespace sheet, reached from the manual sheet of an edited account.
    QDialog *namespaceSheet;
    QLineEdit *fieldNamespacePrefix;
    QLineEdit *fieldNamespaceDelimiter;
    QPushButton *buttonSaveNamespace;
    QPushButton *buttonCancelNamespace;

    // Busy state, one per sheet of an addition (index 0 to 4).
    QList<QPushButton *> stopButtons;
    QList<QProgressBar *> progressIndicators;
};

} // namespace tarnwick
