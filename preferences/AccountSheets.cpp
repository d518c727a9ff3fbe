/*
 * Builds the dialogs and controls of the add-account flow, but none of its behaviour: the
 * constructor makes and lays out the widgets, and the owner connects them afterwards. Small
 * helpers set what fields, buttons and sheets have in common, and buttonRow() also enters a
 * sheet's Stop button and progress bar in two lists at the sheet's number. The security and
 * authentication pop-ups are filled from title tables; a chosen index is then looked up in the
 * matching value table, so the two tables of a pair must stay in step.
 */
#include "preferences/AccountSheets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// Names the widget and hands it back with its own type, so that creating, naming and storing it
// fit in one statement. The name is copied into a QString, so a temporary such as p + "Host" may
// be passed.
template<class W>
W *named(W *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Makes an empty, titled dialog that is hidden and shown again rather than rebuilt, so the
// pointers to its controls stay valid for as long as the parent keeps the dialog.
QDialog *sheet(QWidget *parent, const char *name, const QString &title)
{
    auto *dialog = named(new QDialog(parent), name);
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setModal(false);
    // Closing the sheet by the window manager is the same as Cancel; the pane decides.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    return dialog;
}

// With `secret` the field shows placeholder characters instead of the text; text() still returns
// what was typed.
QLineEdit *field(QWidget *parent, const char *name, bool secret = false)
{
    auto *edit = named(new QLineEdit(parent), name);
    if (secret)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QPushButton *button(QWidget *parent, const char *name, const QString &title)
{
    auto *b = named(new QPushButton(title, parent), name);
    // Qt makes the push buttons of a dialog auto-default, so Return could press whichever one has
    // the focus. With that off, Return goes to the one button the sheet marks with setDefault().
    b->setAutoDefault(false);
    return b;
}

// The row of buttons under a sheet, with its stop button and progress indicator.
QHBoxLayout *buttonRow(QDialog *dialog, int index, AccountSheets &sheets,
                       const QList<QPushButton *> &left, const QList<QPushButton *> &right)
{
    // The row has no parent yet: the caller must add it to the sheet's layout, which then owns it.
    // The buttons themselves already belong to the dialog.
    auto *row = new QHBoxLayout;
    for (QPushButton *b : left)
        row->addWidget(b);
    // Takes up the free width, so `left` stays at the left edge and everything added later at the
    // right.
    row->addStretch();
    auto *progress = named(new QProgressBar(dialog),
                           QStringLiteral("progressIndicator%1").arg(index).toLatin1());
    // A range from 0 to 0 makes the bar show activity without a percentage, as a running test
    // reports no measurable progress.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(80);
    // The bar and the Stop button start hidden; the controller's setLoading() shows them while it
    // hides Next and Cancel.
    progress->hide();
    auto *stop = button(dialog, QStringLiteral("buttonStopProgress%1").arg(index).toLatin1(),
                        QObject::tr("Stop"));
    stop->hide();
    row->addWidget(progress);
    row->addWidget(stop);
    for (QPushButton *b : right)
        row->addWidget(b);
    // Assigns by position, so the lists must already have their five entries and `index` must lie
    // between 0 and 4.
    sheets.stopButtons[index] = stop;
    sheets.progressIndicators[index] = progress;
    return row;
}

} // namespace

const QStringList &AccountSheets::authTypeTitles()
{
    // Built at the first call and kept, so the reference returned stays valid. The position of a
    // title is its key into authTypeValues().
    static const QStringList titles = {
        QStringLiteral("Auto detect"), QStringLiteral("Plain (most common)"),
        QStringLiteral("None"),        QStringLiteral("Login"),
        QStringLiteral("CRAM-MD5"),    QStringLiteral("GSSAPI"),
        QStringLiteral("DIGEST-MD5"),  QStringLiteral("Secure Remote Password"),
        QStringLiteral("NTLM"),        QStringLiteral("Kerberos 4")};
    return titles;
}

const QList<int> &AccountSheets::authTypeValues()
{
    // Read with the index of the chosen title: "Auto detect" at 0 gives 999999, "Plain (most
    // common)" at 1 gives 2 and "Kerberos 4" at 9 gives 128. A title added, removed or moved needs
    // the same change here.
    static const QList<int> values = {999999, 2, 0, 16, 1, 4, 8, 32, 64, 128};
    return values;
}

const QStringList &AccountSheets::connectionTypeTitles()
{
    // The first entry is also the preset: a filled pop-up starts at index 0, and
    // closeAccountSheet() sets it back there.
    static const QStringList titles = {QStringLiteral("TLS / SSL"), QStringLiteral("Start TLS"),
                                       QStringLiteral("Clear")};
    return titles;
}

const QList<int> &AccountSheets::connectionTypeValues()
{
    // Index 0, "TLS / SSL", gives 4; index 1, "Start TLS", gives 2; index 2, "Clear", gives 1.
    static const QList<int> values = {4, 2, 1};
    return values;
}

// Makes the sheets one after another. A sheet must exist before its controls, which take it as
// their parent, and the controls before the block that lays them out.
AccountSheets::AccountSheets(QWidget *parent)
{
    // Five empty places must be there before the first sheet is built, since buttonRow() assigns
    // by index and does not append.
    stopButtons = QList<QPushButton *>(5, nullptr);
    progressIndicators = QList<QProgressBar *>(5, nullptr);

    // Synced accounts.
    accountSheet0 = sheet(parent, "accountSheet0", QObject::tr("Add Account"));
    popupSyncedAccounts = named(new QComboBox(accountSheet0), "popupSyncedAccounts");
    iCloudSyncText =
        named(new QLabel(defaultSyncedAccountsText(), accountSheet0), "iCloudSyncText");
    iCloudSyncText->setWordWrap(true);
    iCloudSyncPasswordLabel =
        named(new QLabel(QObject::tr("Password:"), accountSheet0), "iCloudSyncPasswordLabel");
    fieldSyncedPassword = field(accountSheet0, "fieldSyncedPassword", true);
    buttonSyncedAdd = button(accountSheet0, "buttonSyncedAdd", QObject::tr("Add"));
    buttonSyncedAdd->setDefault(true);
    buttonCancel0 = button(accountSheet0, "buttonCancel0", QObject::tr("Cancel"));
    {
        auto *layout = new QVBoxLayout(accountSheet0);
        auto *intro = new QLabel(
            QObject::tr("Add an account from Tarnwick on your other computers, or a new one."),
            accountSheet0);
        intro->setWordWrap(true);
        layout->addWidget(intro);
        auto *form = new QFormLayout;
        form->addRow(QObject::tr("Account:"), popupSyncedAccounts);
        form->addRow(iCloudSyncPasswordLabel, fieldSyncedPassword);
        layout->addLayout(form);
        layout->addWidget(iCloudSyncText);
        layout->addLayout(buttonRow(accountSheet0, 0, *this, {}, {buttonCancel0, buttonSyncedAdd}));
    }

    // Basic.
    accountSheet1 = sheet(parent, "accountSheet1", QObject::tr("Add Account"));
    fieldAddress = field(accountSheet1, "fieldAddress");
    fieldPassword = field(accountSheet1, "fieldPassword", true);
    passwordLabel = named(new QLabel(QObject::tr("Password:"), accountSheet1), "passwordLabel");
    // Stands in for the password row when a new account is to sign in with Google; empty and
    // hidden until then.
    authorizedLabel = named(new QLabel(accountSheet1), "authorizedLabel");
    authorizedLabel->setWordWrap(true);
    authorizedLabel->hide();
    fieldName = field(accountSheet1, "fieldName");
    fieldAccountTitle = field(accountSheet1, "fieldAccountTitle");
    popupProvider = named(new QComboBox(accountSheet1), "popupProvider");
    // The controller works with these titles themselves: it compares them with "Gmail" and "Other"
    // and derives the provider's name from the text, so that "Outlook.com" becomes "outlook".
    // Translating or rewording a title would break that.
    popupProvider->addItems({QStringLiteral("Other"), QStringLiteral("Gmail"),
                             QStringLiteral("iCloud"), QStringLiteral("Outlook.com"),
                             QStringLiteral("Yahoo"), QStringLiteral("Fastmail")});
    buttonNext1 = button(accountSheet1, "buttonNext1", QObject::tr("Next"));
    buttonNext1->setDefault(true);
    buttonCancel1 = button(accountSheet1, "buttonCancel1", QObject::tr("Cancel"));
    buttonAdvanced1 = button(accountSheet1, "buttonAdvanced1", QObject::tr("Advanced"));
    {
        auto *layout = new QVBoxLayout(accountSheet1);
        auto *form = new QFormLayout;
        form->addRow(QObject::tr("Email address:"), fieldAddress);
        form->addRow(passwordLabel, fieldPassword);
        // The empty label keeps the text in the column of the fields, below the password it
        // replaces.
        form->addRow(QString(), authorizedLabel);
        form->addRow(QObject::tr("Your name:"), fieldName);
        form->addRow(QObject::tr("Account title:"), fieldAccountTitle);
        form->addRow(QObject::tr("Provider:"), popupProvider);
        layout->addLayout(form);
        layout->addLayout(
            buttonRow(accountSheet1, 1, *this, {buttonAdvanced1}, {buttonCancel1, buttonNext1}));
    }

    // Quick.
    accountSheet2 = sheet(parent, "accountSheet2", QObject::tr("Mail Servers"));
    quickImapHost = field(accountSheet2, "quickImapHost");
    quickSmtpHost = field(accountSheet2, "quickSmtpHost");
    quickSecure =
        named(new QCheckBox(QObject::tr("Use a secure connection"), accountSheet2), "quickSecure");
    // Ticked, the quick sheet is tested with the provider "default"; unticked, with
    // "insecure-default".
    quickSecure->setChecked(true);
    buttonNext2 = button(accountSheet2, "buttonNext2", QObject::tr("Next"));
    buttonNext2->setDefault(true);
    // Titled Back because closeAccountSheet() answers it by returning to the basic sheet with the
    // entries kept.
    buttonCancel2 = button(accountSheet2, "buttonCancel2", QObject::tr("Back"));
    buttonAdvanced2 = button(accountSheet2, "buttonAdvanced2", QObject::tr("Advanced"));
    {
        auto *layout = new QVBoxLayout(accountSheet2);
        auto *form = new QFormLayout;
        form->addRow(QObject::tr("IMAP server:"), quickImapHost);
        form->addRow(QObject::tr("SMTP server:"), quickSmtpHost);
        form->addRow(QString(), quickSecure);
        layout->addLayout(form);
        layout->addLayout(
            buttonRow(accountSheet2, 2, *this, {buttonAdvanced2}, {buttonCancel2, buttonNext2}));
    }

    // Manual.
    accountSheet3 = sheet(parent, "accountSheet3", QObject::tr("Server Settings"));
    // Makes one server's column and stores its controls through the references, so one body serves
    // both IMAP and SMTP. The prefix makes the object names: "imap" gives "imapHost", "imapPort"
    // and so on. The form comes back without a parent, for the caller to place.
    const auto server = [this](const char *prefix, QLineEdit *&host, QLineEdit *&port,
                               QLineEdit *&user, QLineEdit *&password, QComboBox *&security,
                               QComboBox *&auth, QCheckBox *&ignore) {
        const QByteArray p(prefix);
        host = field(accountSheet3, p + "Host");
        port = field(accountSheet3, p + "Port");
        user = field(accountSheet3, p + "Username");
        password = field(accountSheet3, p + "Password", true);
        security = named(new QComboBox(accountSheet3), p + "ConnectionType");
        security->addItems(connectionTypeTitles());
        auth = named(new QComboBox(accountSheet3), p + "AuthType");
        auth->addItems(authTypeTitles());
        ignore =
            named(new QCheckBox(QObject::tr("Accept this server's certificate"), accountSheet3),
                  p + "IgnoreCert");
        auto *form = new QFormLayout;
        form->addRow(QObject::tr("Server:"), host);
        form->addRow(QObject::tr("Port:"), port);
        form->addRow(QObject::tr("User name:"), user);
        form->addRow(QObject::tr("Password:"), password);
        form->addRow(QObject::tr("Security:"), security);
        form->addRow(QObject::tr("Authentication:"), auth);
        form->addRow(QString(), ignore);
        return form;
    };
    // Qt's tab order follows creation, so the whole incoming column is passed before the outgoing
    // one.
    auto *imapForm = server("imap", imapHost, imapPort, imapUsername, imapPassword,
                            imapConnectionType, imapAuthType, imapIgnoreCert);
    auto *smtpForm = server("smtp", smtpHost, smtpPort, smtpUsername, smtpPassword,
                            smtpConnectionType, smtpAuthType, smtpIgnoreCert);
    buttonNext3 = button(accountSheet3, "buttonNext3", QObject::tr("Next"));
    buttonNext3->setDefault(true);
    buttonCancel3 = button(accountSheet3, "buttonCancel3", QObject::tr("Back"));
    buttonNamespace = button(accountSheet3, "buttonNamespace", QObject::tr("Namespace"));
    // setLoading() shows it only while an account is edited and no test runs.
    buttonNamespace->hide();
    buttonReport = button(accountSheet3, "buttonReport", QObject::tr("Report a Problem"));
    // setLoading() shows it once m_hasHadAnErrorInAdvanced is set and no test runs.
    buttonReport->hide();
    {
        auto *layout = new QVBoxLayout(accountSheet3);
        auto *grid = new QGridLayout;
        grid->addWidget(new QLabel(QObject::tr("Incoming (IMAP)"), accountSheet3), 0, 0);
        grid->addWidget(new QLabel(QObject::tr("Outgoing (SMTP)"), accountSheet3), 0, 1);
        // The grid takes over the two forms, which have had no parent so far.
        grid->addLayout(imapForm, 1, 0);
        grid->addLayout(smtpForm, 1, 1);
        layout->addLayout(grid);
        layout->addLayout(buttonRow(accountSheet3, 3, *this, {buttonNamespace, buttonReport},
                                    {buttonCancel3, buttonNext3}));
    }

    // Sent folder.
    accountSheet4 = sheet(parent, "accountSheet4", QObject::tr("Sent Folder"));
    popupFolder = named(new QComboBox(accountSheet4), "popupFolder");
    buttonNext4 = button(accountSheet4, "buttonNext4", QObject::tr("Next"));
    buttonNext4->setDefault(true);
    buttonCancel4 = button(accountSheet4, "buttonCancel4", QObject::tr("Cancel"));
    {
        auto *layout = new QVBoxLayout(accountSheet4);
        auto *text =
            new QLabel(QObject::tr("Which folder holds the mail you send?"), accountSheet4);
        text->setWordWrap(true);
        layout->addWidget(text);
        layout->addWidget(popupFolder);
        layout->addLayout(buttonRow(accountSheet4, 4, *this, {}, {buttonCancel4, buttonNext4}));
    }

    // Namespace.
    namespaceSheet = sheet(parent, "namespaceSheet", QObject::tr("Namespace"));
    fieldNamespacePrefix = field(namespaceSheet, "fieldNamespacePrefix");
    fieldNamespaceDelimiter = field(namespaceSheet, "fieldNamespaceDelimiter");
    buttonSaveNamespace = button(namespaceSheet, "buttonSaveNamespace", QObject::tr("Save"));
    buttonSaveNamespace->setDefault(true);
    buttonCancelNamespace = button(namespaceSheet, "buttonCancelNamespace", QObject::tr("Back"));
    {
        auto *layout = new QVBoxLayout(namespaceSheet);
        auto *text = new QLabel(QObject::tr("The prefix and delimiter of the server's personal "
                                            "namespace, as the server gives them."),
                                namespaceSheet);
        text->setWordWrap(true);
        layout->addWidget(text);
        auto *form = new QFormLayout;
        form->addRow(QObject::tr("Prefix:"), fieldNamespacePrefix);
        form->addRow(QObject::tr("Delimiter:"), fieldNamespaceDelimiter);
        layout->addLayout(form);
        // A plain row instead of buttonRow(): this sheet has no place in the five-entry lists, and
        // so no Stop button or progress bar.
        auto *row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(buttonCancelNamespace);
        row->addWidget(buttonSaveNamespace);
        layout->addLayout(row);
    }
}

// Serves both as the label's first text and as its reset in closeAccountSheet(), so the two cannot
// drift apart.
QString AccountSheets::defaultSyncedAccountsText()
{
    return QObject::tr("Choose a sync folder in the General pane to add email accounts from "
                       "Tarnwick on your other computers automatically.");
}

// endAllSheets() hides the sheets of this list and alertParent() looks for the visible one in it,
// so a sheet left out would stay open when the flow moves on and could not carry an alert.
QList<QDialog *> AccountSheets::all() const
{
    return {accountSheet0, accountSheet1, accountSheet2,
            accountSheet3, accountSheet4, namespaceSheet};
}

} // namespace tarnwick
