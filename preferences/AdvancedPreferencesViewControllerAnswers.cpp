/*
 * Turns the outcome of an account test into the next step the user sees: another sheet, an alert
 * that can send the same form again, or the end of the setup. Control runs in a loop, as an
 * alert's callback calls submitInformation with the button that started the test, and the new
 * answer comes back to handleAccountTestResult. The namespace, error and certificate pins kept
 * there feed the later steps, so an outcome has to be handled before the Sent folder is saved or a
 * report is built. A finished setup closes the sheet, starts a sync and emits accountAdded.
 */
#include "app/ErrorSheets.h"
#include "app/SupportWindow.h"
#include "preferences/AccountAlert.h"
#include "preferences/AccountSetupReport.h"
#include "preferences/AccountSheets.h"
#include "preferences/AdvancedPreferencesViewController.h"
#include "preferences/CertificateText.h"
#include "rules/EmailUtilities.h"
#include "sync/TarnwickService.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace tarnwick {

namespace {

// Both values are compared with outcome.error->code. An outcome without an error counts as code 0,
// so it matches neither.
constexpr int kCertificateError = 4;
constexpr int kAuthenticationError = 5;
const QString kSelectOne = QStringLiteral("(Select one)");

} // namespace

// ---- The test's answer

void AdvancedPreferencesViewController::handleAccountTestResult(
    QAbstractButton *sender, const QString &provider, const AccountFacade::SetupOutcome &outcome)
{
    // The order of the tests below matters: each branch that applies returns, so a later one may
    // rely on the earlier cases being gone.
    AccountSheets &s = *m_sheets;
    setLoading(false);
    // Kept even when the test failed. The Sent folder steps read these three members long after
    // the outcome itself is gone.
    m_newAccount = outcome.account;
    m_newPrefix = outcome.namespacePrefix;
    m_newDelimiter = outcome.namespaceDelimiter;
    // Success needs both no error and an empty stage. A null account then means there is more to
    // enter, an account with a Sent folder is finished, and one without has to be given a folder
    // first.
    if (!outcome.error && outcome.stage.isEmpty()) {
        if (outcome.account.isNull())
            nextSheet(sender);
        else if (outcome.hasSentFolder)
            succeed();
        else
            showSentFolderSheet(outcome);
        return;
    }

    // Remembered for reportUrl, which sends its description. It can be empty here, since a failure
    // may name a stage and carry no error.
    m_lastError = outcome.error;
    // Failures of the advanced sheet alone are counted, and reportUrl passes the number on as the
    // attempts made.
    if (sender == s.buttonNext3) {
        m_hasHadAnErrorInAdvanced = true;
        ++m_errorsInAdvanced;
    }
    m_hasHadAnError = true;
    setLoading(false);

    const int code = outcome.error ? outcome.error->code : 0;
    const QString stage = outcome.stage;
    // Tested ahead of the error codes because retyping or resending would not help: the server
    // settings worked and the keychain did not.
    if (stage == QLatin1String("keychain")) {
        AccountAlert::show(
            alertParent(), tr("Cannot create keychain"),
            tr("The keychain for this account could not be created. Please remove any "
               "conflicting passwords from Keychain Access. For more on how to do that, click "
               "More Info. Please note that your server settings are working fine."),
            {tr("More Info"), tr("Close")}, 0, [this](int button) {
                if (button == 0)
                    openPage(supportPage(QStringLiteral("support/faq.php#addAccountHang")));
            });
        return;
    }
    // Host and port together identify a server, so host "mail" on port 993 gives "mail:993". The
    // same host on another port is asked about separately. askAboutCertificate must build the key
    // in the same way.
    const QString pinKey = QStringLiteral("%1:%2").arg(outcome.host).arg(outcome.port);
    // A certificate is asked about once per server: a second refusal of one already
    // accepted (it changed meanwhile) is a plain failure.
    if (code == kCertificateError && !outcome.error->certificate.isEmpty() &&
        !m_pins.contains(pinKey)) {
        askAboutCertificate(sender, outcome);
        return;
    }
    // The stage is put into the text so that the user knows which login was refused. For gmail and
    // outlook a help link is passed as well, which gives the alert its third button.
    if (code == kAuthenticationError) {
        const QString text = tr("Check that your %1 username and password are correct.").arg(stage);
        if (provider == QLatin1String("gmail")) {
            failureAlert(sender, tr("Incorrect Username / Password"),
                         text + tr(" If you have 2-step verification enabled, you'll need to "
                                   "generate an application-specific password for Tarnwick "
                                   "from your Gmail account."),
                         QUrl(QStringLiteral("https://support.google.com/accounts/answer/185833")));
        } else if (provider == QLatin1String("outlook")) {
            failureAlert(sender, tr("Incorrect Username / Password"),
                         text + tr(" If you have 2-step verification enabled, you'll need to "
                                   "generate an application-specific password for Tarnwick "
                                   "from your Outlook.com account."),
                         QUrl(QStringLiteral("https://support.microsoft.com/account-billing/"
                                             "using-app-passwords-with-apps-that-don-t-support-"
                                             "two-step-verification-5896ed9b-4263-e681-128a-"
                                             "a6f2979a7944")));
        } else {
            failureAlert(sender, tr("Incorrect Username / Password"), text);
        }
        return;
    }
    // Success has returned above, so no error here means a stage that failed without one. With
    // quickSecure checked, the alert says it cannot connect on "Secure" and offers "Start TLS /
    // Clear". The flag is set when the user accepts, so the offer does not come back after a flip
    // and a second failure goes to the branch below.
    if (!outcome.error && sender == s.buttonNext2 && !m_alreadyFlippedInsecureSecure) {
        const QString secure = tr("Secure");
        const QString insecure = tr("Start TLS / Clear");
        const bool on = s.quickSecure->isChecked();
        const QString current = on ? secure : insecure;
        const QString other = on ? insecure : secure;
        // The alert is answered later, when the button may have been deleted. The guarded pointer
        // is then null and nothing is submitted.
        QPointer<QAbstractButton> from(sender);
        AccountAlert::show(
            alertParent(), tr("Cannot connect on %1").arg(current),
            tr("Cannot connect on %1, try connecting on %2?").arg(current, other),
            {tr("Try %1").arg(other), tr("Manual configuration")}, 0, [this, from](int button) {
                if (button != 0) {
                    nextSheet(m_sheets->buttonNext2);
                    return;
                }
                m_alreadyFlippedInsecureSecure = true;
                // A zero timer runs from the event loop, after this callback has returned, so the
                // new test does not start inside the alert's own handling.
                QTimer::singleShot(0, this, [this, from] {
                    m_sheets->quickSecure->setChecked(!m_sheets->quickSecure->isChecked());
                    if (from)
                        submitInformation(from);
                });
            });
        return;
    }
    // On the first two sheets a failure without an error leads on to the next sheet, where more
    // can be entered, instead of to an alert.
    if (!outcome.error && (sender == s.buttonNext1 || sender == s.buttonNext2)) {
        nextSheet(sender);
        return;
    }
    const QString description =
        outcome.error ? outcome.error->description : tr("The servers could not be reached.");
    failureAlert(sender, description, tr(" Error occurred during %1").arg(stage));
}

// Shows the certificate and asks whether to connect regardless. "Connect" pins it and sends the
// form again; "Cancel" stores nothing and leaves the sheet as it was.
void AdvancedPreferencesViewController::askAboutCertificate(
    QAbstractButton *sender, const AccountFacade::SetupOutcome &outcome)
{
    const QString stage = outcome.stage;
    // Copied out because the callback runs after the outcome reference may have ended.
    const QByteArray leaf = outcome.error->certificate;
    const QString key = QStringLiteral("%1:%2").arg(outcome.host).arg(outcome.port);
    const QString text =
        tr("The certificate for the %1 server is invalid. You might be connecting to a server "
           "pretending to be your %1 server. Do you want to connect to the server anyway?")
            .arg(stage);
    QMessageBox *box = AccountAlert::show(
        alertParent(), tr("Cannot verify identity of server"),
        text + QStringLiteral("\n\n") + CertificateText::describe(leaf),
        {tr("Connect"), tr("Cancel")}, 0,
        [this, sender = QPointer<QAbstractButton>(sender), key, leaf](int button) {
            if (button != 0)
                return;
            // Both are set before the form is sent again: if the server is refused once more,
            // handleAccountTestResult finds the pin and shows a plain failure instead of repeating
            // the question.
            m_substituteIgnoreCert = true;
            m_pins.insert(key, CertificateText::pinOf(leaf));
            resubmitLater(sender);
        });
    box->setObjectName(QStringLiteral("CertificateQuestion"));
}

// Shows a failure with a way back into the form. The callback goes by position: 0 retypes, 1 sends
// the form again, and the help button, added last and only with a link, comes after them.
void AdvancedPreferencesViewController::failureAlert(QAbstractButton *sender, const QString &title,
                                                     const QString &informative,
                                                     const QUrl &twoStepHelp)
{
    QStringList buttons = {tr("Retype Info"), tr("Try Connecting Again")};
    if (!twoStepHelp.isEmpty())
        buttons.append(tr("2-step info"));
    QPointer<QAbstractButton> from(sender);
    AccountAlert::show(alertParent(), title, informative, buttons, 0,
                       [this, from, twoStepHelp](int button) {
                           AccountSheets &s = *m_sheets;
                           if (button == 0) {
                               // The address field is the fallback, used for the first sheet and
                               // also when the button has since been deleted.
                               QWidget *focus = s.fieldAddress;
                               if (from == s.buttonNext2)
                                   focus = s.quickImapHost;
                               else if (from == s.buttonNext3)
                                   focus = s.imapHost;
                               focus->setFocus();
                           } else if (button == 1) {
                               if (from)
                                   submitInformation(from);
                           } else {
                               openPage(twoStepHelp);
                           }
                       });
}

// Sends the form again from the event loop rather than from within the alert's callback, and does
// nothing if the button is gone by then.
void AdvancedPreferencesViewController::resubmitLater(QAbstractButton *sender)
{
    QPointer<QAbstractButton> from(sender);
    QTimer::singleShot(0, this, [this, from] {
        if (from)
            submitInformation(from);
    });
}

// Offers the account's own folders for sent mail, then a separator and "Tarnwick/Sent". The choice
// is read back by its text in saveSentFolder, so what is shown here must be convertible to a
// server path.
void AdvancedPreferencesViewController::showSentFolderSheet(
    const AccountFacade::SetupOutcome &outcome)
{
    QComboBox *popup = m_sheets->popupFolder;
    popup->clear();
    QStringList own;
    for (const QString &path : outcome.folderPaths) {
        // Shown without the account's namespace root; saveSentFolder puts the root back with the
        // same prefix and delimiter.
        const QString generic =
            EmailUtilities::folderPathWithoutRoot(path, m_newPrefix, m_newDelimiter);
        // The comparison ignores case, so "tarnwick/old" is left out too. This also keeps
        // "Tarnwick/Sent" from being listed twice.
        if (!generic.startsWith(QLatin1String("Tarnwick"), Qt::CaseInsensitive))
            own.append(generic);
    }
    std::sort(own.begin(), own.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    // The first item added to an empty combo box becomes the current one, so the sheet opens on
    // this placeholder, which saveSentFolder does not accept.
    popup->addItem(kSelectOne);
    popup->addItems(own);
    popup->insertSeparator(popup->count());
    popup->addItem(QStringLiteral("Tarnwick/Sent"));
    nextSheet(m_sheets->buttonNext3);
}

// Stores the chosen folder and ends the setup. While the placeholder is still chosen it returns
// early and the sheet stays open.
void AdvancedPreferencesViewController::saveSentFolder()
{
    const QString title = m_sheets->popupFolder->currentText();
    if (title.isEmpty() || title == kSelectOne || !m_engine)
        return;
    const QString local = EmailUtilities::folderPathWithRoot(title, m_newPrefix, m_newDelimiter);
    // A failure is logged and no more: the account already exists at this point, so the setup
    // still ends as a success.
    if (Status failed = AccountFacade(*m_engine).setSentFolderPath(m_newAccount, local))
        qWarning("the Sent folder could not be stored: %s", qPrintable(failed->description));
    succeed();
}

// The common end of both ways to finish: an account that already has a Sent folder, and one whose
// folder was just chosen.
void AdvancedPreferencesViewController::succeed()
{
    closeAccountSheet(this);
    if (m_engine)
        m_engine->syncAllAccountsOverride(true);
    Q_EMIT accountAdded();
}

// ---- Failure report

QUrl AdvancedPreferencesViewController::reportUrl() const
{
    // The values are read from the advanced sheet's fields as they stand now, so edits made since
    // the last test are included. No user name or password goes into the report.
    const AccountSheets &s = *m_sheets;
    AccountSetupReport::Values v;
    v.imapHost = s.imapHost->text();
    v.imapPort = s.imapPort->text();
    v.imapSecurity = s.imapConnectionType->currentText();
    v.imapAuth = s.imapAuthType->currentText();
    v.smtpHost = s.smtpHost->text();
    v.smtpPort = s.smtpPort->text();
    v.smtpSecurity = s.smtpConnectionType->currentText();
    v.smtpAuth = s.smtpAuthType->currentText();
    v.attempts = m_errorsInAdvanced;
    v.errorDescription = m_lastError ? m_lastError->description : QString();
    const QUrl site = supportPage(QString());
    // An empty result tells reportAccount that no support site is set.
    return site.isEmpty() ? QUrl() : AccountSetupReport::url(site, v);
}

void AdvancedPreferencesViewController::reportAccount()
{
    const QUrl url = reportUrl();
    if (url.isEmpty()) {
        AccountAlert::show(alertParent(), tr("There is no support site to report to."),
                           tr("Set \"%1\" to the https address of your support site to report "
                              "problems there.")
                               .arg(ErrorSheets::supportSiteSetting()),
                           {tr("Okay")});
        return;
    }
    // The earlier report window is closed first, so that reports do not pile up.
    if (m_feedbackWindowController)
        m_feedbackWindowController->close();
    auto *window = new SupportWindow();
    // The report page is the support site's: nothing of it needs to run here.
    window->view()->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    // Loaded after the setting above is in place, so the page is fetched with scripts already off.
    window->setLocation(url);
    window->show();
    window->raise();
    window->activateWindow();
    m_feedbackWindowController = window;
}

} // namespace tarnwick
