// The add-account sheets against the private Dovecot and Postfix: an account made from the
// manual sheet, failures and their alerts, the report page, the certificate question and
// its pin, the quick sheet's security offer and Stop.
#include "app/SupportWindow.h"
#include "maillib/net/ImapSession.h"
#include "platform/OAuth2Client.h"
#include "platform/OAuth2Config.h"
#include "preferences/AccountSetupReport.h"
#include "preferences/CertificateText.h"
#include "store/Message.h"
#include "tests/preferences/AccountSheetsFixture.h"
#include "tests/preferences/GoogleBrowser.h"

#include <QCheckBox>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace tarnwick {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

// The tests drive the pane through its own widgets: they fill a sheet, click, then let waitUntil
// poll until a signal has been counted or an alert is up. Results are read from three places: the
// sheets' widgets, the account records on the store's queued context, and what the private servers
// logged. Each test returns at once when there are no servers. This class adds two readers, one
// for stored messages and one for a served certificate, and its tests run in every namespace
// layout, while those of the derived class run in the plain one.
class SheetsTest : public test::AccountSheetsTest {
protected:
    int storedInboxMessages()
    {
        // Filled by reference inside the block, which has run by the time performAndWait returns.
        // A failed fetch leaves 0, so a caller that polls simply tries again.
        int count = 0;
        main->performAndWait([&] {
            // The request names no folder, so messages of any folder count. The caller can expect
            // exactly 1 because it delivered a single mail to its user.
            auto fetched = main->fetch(platform::FetchRequest("Message"));
            if (fetched.ok())
                count = int(fetched.value().size());
        });
        return count;
    }

    // The leaf a server serves, read without trusting it.
    static QByteArray servedLeaf(const QString &host, quint16 port)
    {
        QSslSocket socket;
        // With verification on, a certificate that names another host would fail the handshake,
        // and there would be no leaf to compare with.
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(host, port);
        // Blocks for at most 10 seconds. A refused or slow connection gives an empty array, which
        // the caller must reject before it compares anything.
        if (!socket.waitForEncrypted(10000))
            return {};
        // DER bytes are the form the tests hand to both CertificateText::fingerprint and
        // CertificateText::pinOf.
        return socket.peerCertificate().toDer();
    }
};

// Alerts, certificates and the quick sheet do not depend on the namespace layout.
class SheetsOneLayoutTest : public SheetsTest {};

// Runs in every layout because the Sent and Trash paths found for the account depend on how the
// server names its folders.
TEST_P(SheetsTest, TheManualSheetAddsTheAccountResetsTheSheetsAndSyncsTheInbox)
{
    if (!servers)
        return;
    // Delivered before the account exists, so the first sync has one message to find. The empty
    // line after Message-ID ends the headers; "Hello" is the body.
    ASSERT_TRUE(servers->deliver(user, "From: a@example.test\r\nTo: " + user.address.toUtf8() +
                                           "\r\nSubject: First\r\nMessage-ID: <first@example.test>"
                                           "\r\n\r\nHello\r\n"));
    // The spy must be in place before the click, since it counts only what is emitted after its
    // creation.
    QSignalSpy added(pane, &AdvancedPreferencesViewController::accountAdded);
    fillManual(user.password);
    EXPECT_TRUE(sheets().accountSheet3->isVisible());
    EXPECT_EQ(sheets().imapUsername->text(), user.address);
    EXPECT_EQ(sheets().imapPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(sheets().smtpPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(sheets().fieldPassword->echoMode(), QLineEdit::Password);
    sheets().buttonNext3->click();
    // Checked before the event loop runs again, so these lines see the sheet as the click itself
    // left it, locked and waiting for the answer.
    EXPECT_TRUE(pane->isLoading());
    EXPECT_FALSE(sheets().buttonNext3->isVisible());
    EXPECT_FALSE(sheets().imapHost->isEnabled());
    // An alert ends the wait too, so a failed submission is reported at once with its text instead
    // of after a silent 60 seconds.
    ASSERT_TRUE(waitUntil([&] { return added.count() == 1 || anyAlert(); }, 60s)) << "no answer";
    // The streamed text is evaluated only when the assertion fails, which is when anyAlert() is
    // not null, so the dereference never meets a null pointer.
    ASSERT_EQ(anyAlert(), nullptr)
        << anyAlert()->text().toStdString() << " " << anyAlert()->informativeText().toStdString();

    const QList<Account *> records = accountRecords();
    ASSERT_EQ(records.size(), 1);
    // The records are read inside a block of the queued context they are checked on. The checks
    // are EXPECT, because an ASSERT would leave only the lambda and let the test go on.
    store()->queuedManagedObjectContext()->performAndWait([&] {
        Account *account = records.first();
        EXPECT_EQ(account->address(), user.address);
        EXPECT_EQ(account->accountName(), QStringLiteral("Sheets"));
        // folderName gives the server's name for a path in the current layout, so one expectation
        // serves all layouts.
        EXPECT_EQ(account->sentFolderPath(), servers->folderName({QStringLiteral("Sent")}));
        EXPECT_EQ(account->deletedFolderPath(), servers->folderName({QStringLiteral("Trash")}));
        EXPECT_EQ(account->port(), servers->imapsPort());
        EXPECT_EQ(account->connectionType(), 4);
        EXPECT_EQ(account->smtpConnectionType(), 2);
    });

    // Reset: every field empty, "Other", Next titled "Next", no sheet on screen.
    AccountSheets &s = sheets();
    for (QLineEdit *field :
         {s.fieldAddress, s.fieldPassword, s.fieldName, s.fieldAccountTitle, s.quickImapHost,
          s.quickSmtpHost, s.imapHost, s.imapPort, s.imapUsername, s.imapPassword, s.smtpHost,
          s.smtpPort, s.smtpUsername, s.smtpPassword})
        EXPECT_TRUE(field->text().isEmpty()) << field->objectName().toStdString();
    EXPECT_EQ(s.popupProvider->currentText(), QStringLiteral("Other"));
    EXPECT_EQ(s.buttonNext1->text(), QStringLiteral("Next"));
    EXPECT_TRUE(s.quickSecure->isChecked());
    for (QDialog *sheet : s.all())
        EXPECT_FALSE(sheet->isVisible()) << sheet->objectName().toStdString();
    EXPECT_EQ(pane->errorsInAdvanced(), 0);

    // The sync that success asks for brings the Inbox into the store.
    EXPECT_TRUE(waitUntil([&] { return storedInboxMessages() == 1; }, 60s));
}

TEST_P(SheetsOneLayoutTest, AWrongPasswordAlertsRetriesAndReportsWithoutCredentials)
{
    if (!servers)
        return;
    // The "&" and "/" make the plain and the percent-encoded form differ: encoded it is
    // Wr0ng%26pass%2Fword. The search for leaked credentials below looks for both forms.
    const QString wrong = QStringLiteral("Wr0ng&pass/word");
    fillManual(wrong);

    // Checks the same alert after each of the three submissions and hands it back for the caller
    // to press a button on.
    const auto expectCredentialAlert = [&]() -> QMessageBox * {
        QMessageBox *box = waitForAlert();
        if (!box) {
            // ASSERT macros return void and cannot be used in a lambda that returns a pointer. The
            // failure is recorded here, and the caller's ASSERT_TRUE on the null result stops the
            // test.
            ADD_FAILURE() << "no alert";
            return nullptr;
        }
        EXPECT_EQ(box->text(), QStringLiteral("Incorrect Username / Password"));
        EXPECT_EQ(box->informativeText(),
                  QStringLiteral("Check that your IMAP username and password are correct."));
        EXPECT_EQ(buttonTitles(box), (QStringList{QStringLiteral("Retype Info"),
                                                  QStringLiteral("Try Connecting Again")}));
        return box;
    };

    sheets().buttonNext3->click();
    QMessageBox *first = expectCredentialAlert();
    ASSERT_TRUE(first);
    EXPECT_TRUE(pane->hasHadAnError());
    EXPECT_EQ(pane->errorsInAdvanced(), 1);
    press(first, QStringLiteral("Retype Info"));
    // focusWidget() names the child that has the focus within the sheet even when the window is
    // not active, so the check does not depend on the desktop giving the test the focus.
    EXPECT_EQ(sheets().accountSheet3->focusWidget(), sheets().imapHost);
    EXPECT_TRUE(sheets().buttonReport->isVisible());

    sheets().buttonNext3->click();
    QMessageBox *second = expectCredentialAlert();
    ASSERT_TRUE(second);
    // The count grows with each failed submission, 1 and then 2, and the report must give the same
    // number as "2 attempts".
    EXPECT_EQ(pane->errorsInAdvanced(), 2);

    // The report: the whole error text as one value, an emptied port, no credential.
    sheets().smtpPort->clear();
    const QByteArray report = pane->reportUrl().toEncoded();
    EXPECT_TRUE(report.startsWith("https://support.example.test/")) << report.toStdString();
    EXPECT_TRUE(report.contains("/support-feedback3/account-addition-report.php?IMAPHost=127.0."))
        << report.toStdString();
    // The visible titles go into the query percent-encoded: "TLS / SSL" becomes TLS%20%2F%20SSL, a
    // space being %20 and the slash %2F.
    EXPECT_TRUE(report.contains("&IMAPSecure=TLS%20%2F%20SSL&IMAPAuth=Auto%20detect"))
        << report.toStdString();
    EXPECT_TRUE(report.contains("&SMTPPort=none%20provided&")) << report.toStdString();
    EXPECT_TRUE(report.contains("&Error=2%20attempts.%20Error%3A%20")) << report.toStdString();
    // 7 is the length of "&Error=", so this is everything after it to the end of the URL. A bare
    // "&" or "=" in there would split the error text into further query items.
    const QByteArray error = report.mid(report.indexOf("&Error=") + 7);
    EXPECT_FALSE(error.contains('&') || error.contains('=') || error.contains(' '))
        << error.toStdString();
    // The list holds the right password as well as the wrong one, and the user name apart from the
    // full address, since either may turn up in a server's error text.
    for (const QString &secret : {user.address, user.userName, wrong, user.password}) {
        EXPECT_FALSE(report.contains(secret.toUtf8())) << secret.toStdString();
        EXPECT_FALSE(report.contains(QUrl::toPercentEncoding(secret))) << secret.toStdString();
    }
    // Only the part from "?" on is searched, because the host support.example.test contains the
    // same domain.
    EXPECT_FALSE(report.mid(report.indexOf('?')).contains("example.test"));

    // The port was emptied only for the report. It has to be back before the retry, which submits
    // the fields as they stand.
    sheets().smtpPort->setText(QString::number(servers->submissionPort()));

    // "Try Connecting Again" runs the same submission at once.
    QSignalSpy started(pane, &AdvancedPreferencesViewController::testStarted);
    press(second, QStringLiteral("Try Connecting Again"));
    // No wait is needed: the signal has been emitted by the time the press returns.
    EXPECT_EQ(started.count(), 1);
    QMessageBox *third = expectCredentialAlert();
    ASSERT_TRUE(third);
    press(third, QStringLiteral("Retype Info"));
    // The report page opens in the Support window, without script.
    sheets().buttonReport->click();
    SupportWindow *support = pane->feedbackWindowController();
    ASSERT_TRUE(support);
    // Compared with a freshly built URL, not with the one kept above, which was made with an empty
    // port and one failure fewer.
    EXPECT_EQ(support->location(), pane->reportUrl());
    EXPECT_TRUE(support->location().toEncoded().startsWith(
        "https://support.example.test/support-feedback3/account-addition-report.php?"));
    EXPECT_EQ(support->windowTitle(), QStringLiteral("Support"));
    EXPECT_FALSE(support->view()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    support->close();
    // The list collects the pages opened outside the application, as "More Info" does in the
    // keychain test. The report must not add to it.
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(accountRecords().isEmpty());
}

// The certificate of a server that names another host: the question shows the served leaf;
// "Cancel" adds nothing and logs in nowhere; "Connect" adds the account with that leaf
// pinned, whose sessions log in, and which refuses a changed certificate.
TEST_P(SheetsOneLayoutTest, AnUnverifiedCertificateIsShownAndPinnedOnlyWhenAccepted)
{
    if (!servers)
        return;
    // Read straight from the server beforehand, so that the question and the stored pin are
    // compared with a value the pane had no part in.
    const QByteArray leaf = servedLeaf(servers->wrongHostAddress(), servers->imapsPort());
    ASSERT_FALSE(leaf.isEmpty());
    fillManual(user.password);
    // Only the IMAP host is replaced. The submission host stays as filled in, which is why only
    // the IMAP side gets a pin.
    sheets().imapHost->setText(servers->wrongHostAddress());
    // Marks the end of the log so far. The search after "Cancel" starts here, so earlier lines
    // that mention the user do not count.
    const qsizetype logBefore = servers->serverLog().size();

    sheets().buttonNext3->click();
    QMessageBox *question = waitForAlert();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), QStringLiteral("Cannot verify identity of server"));
    EXPECT_TRUE(question->informativeText().startsWith(
        QStringLiteral("The certificate for the IMAP server is invalid. You might be connecting "
                       "to a server pretending to be your IMAP server. Do you want to connect "
                       "to the server anyway?")));
    EXPECT_TRUE(question->informativeText().contains(CertificateText::fingerprint(leaf)));
    EXPECT_TRUE(question->informativeText().contains(QStringLiteral("other.example")));
    EXPECT_EQ(buttonTitles(question),
              (QStringList{QStringLiteral("Connect"), QStringLiteral("Cancel")}));
    press(question, QStringLiteral("Cancel"));
    EXPECT_TRUE(accountRecords().isEmpty());
    EXPECT_FALSE(servers->serverLog().mid(logBefore).contains(user.address));

    QSignalSpy added(pane, &AdvancedPreferencesViewController::accountAdded);
    sheets().buttonNext3->click();
    // The question must come up again, which shows that "Cancel" left no acceptance behind.
    question = waitForAlert();
    ASSERT_TRUE(question);
    press(question, QStringLiteral("Connect"));
    ASSERT_TRUE(waitUntil([&] { return added.count() == 1 || anyAlert(); }, 60s));
    ASSERT_EQ(anyAlert(), nullptr) << anyAlert()->text().toStdString();
    const QList<Account *> records = accountRecords();
    ASSERT_EQ(records.size(), 1);
    // Carries the account's values out of the context block, for the logins below to use and
    // change.
    SessionCache::AccountFields fields;
    store()->queuedManagedObjectContext()->performAndWait([&] {
        EXPECT_TRUE(records.first()->ignoreCert());
        EXPECT_EQ(records.first()->imapCertificatePin(), CertificateText::pinOf(leaf));
        // The submission server's own certificate was never in question.
        EXPECT_EQ(records.first()->smtpCertificatePin(), QString());
        fields = SessionCache::AccountFields::of(*records.first());
    });
    // Logs in with the given fields and returns the answer. A Status without a value means
    // success, one with a value holds the error.
    const auto login = [&](const SessionCache::AccountFields &f) {
        std::optional<Status> result;
        auto session = engine->accountService()->sessionForAccount(f);
        EXPECT_TRUE(session);
        session->checkAccount({}, [&](Status s) { result = s; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 30s));
        // There are two levels of optional: an empty result means that no answer came. It is
        // turned into an error here, so that a timeout cannot pass for the empty Status of a
        // success.
        return result.value_or(Status(Error{}));
    };
    EXPECT_EQ(login(fields), std::nullopt);
    // Sessions opened under the right pin are dropped, so that the next login cannot be answered
    // by one of them.
    engine->accountService()->clearSessions();
    // The server still serves the same leaf. Pinning other bytes gives the session the same
    // mismatch as a server whose certificate was replaced.
    fields.imapCertificatePin = CertificateText::pinOf(QByteArrayLiteral("a changed leaf"));
    const Status changed = login(fields);
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->code, 4);
    engine->accountService()->clearSessions();
}

// The security offer is made once: after it is taken and fails as well, the manual sheet opens
// without another alert.
TEST_P(SheetsOneLayoutTest, QuickHostsWithoutServersOfferTheOtherSecurityThenTheManualSheet)
{
    if (!servers)
        return;
    // No server ever sees this password. It is a recognisable value to find again on the manual
    // sheet at the end.
    fillBasic(QStringLiteral("secret"));
    pane->nextSheet(sheets().buttonNext1);
    ASSERT_TRUE(sheets().accountSheet2->isVisible());
    // Loopback addresses where nothing listens: every connection is refused at once.
    sheets().quickImapHost->setText(QStringLiteral("127.0.0.9"));
    sheets().quickSmtpHost->setText(QStringLiteral("127.0.0.10"));
    // A precondition of the offer below, whose wording is for moving from Secure to Start TLS /
    // Clear.
    ASSERT_TRUE(sheets().quickSecure->isChecked());
    sheets().buttonNext2->click();
    QMessageBox *offer = waitForAlert();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->text(), QStringLiteral("Cannot connect on Secure"));
    EXPECT_EQ(offer->informativeText(),
              QStringLiteral("Cannot connect on Secure, try connecting on Start TLS / Clear?"));
    EXPECT_EQ(buttonTitles(offer), (QStringList{QStringLiteral("Try Start TLS / Clear"),
                                                QStringLiteral("Manual configuration")}));
    press(offer, QStringLiteral("Try Start TLS / Clear"));
    ASSERT_TRUE(waitUntil([&] { return sheets().accountSheet3->isVisible() || anyAlert(); }, 60s));
    EXPECT_EQ(anyAlert(), nullptr);
    EXPECT_FALSE(sheets().quickSecure->isChecked());
    EXPECT_TRUE(sheets().accountSheet3->isVisible());
    EXPECT_FALSE(sheets().accountSheet2->isVisible());
    // What was typed must not be lost on the way: the hosts come from the quick sheet, the user
    // name and password from the address and password of the first one.
    EXPECT_EQ(sheets().imapHost->text(), QStringLiteral("127.0.0.9"));
    EXPECT_EQ(sheets().smtpHost->text(), QStringLiteral("127.0.0.10"));
    EXPECT_EQ(sheets().imapUsername->text(), user.address);
    EXPECT_EQ(sheets().imapPassword->text(), QStringLiteral("secret"));
}

TEST_P(SheetsOneLayoutTest, StopLeavesTheSheetUsableAndTheLateAnswerChangesNothing)
{
    if (!servers)
        return;
    // A server that accepts and never says a word.
    QTcpServer silent;
    // Without a port argument the system picks a free one, which is read back with serverPort()
    // below.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    int connections = 0;
    int closed = 0;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        // One signal may stand for several waiting connections, so the loop takes them until
        // nextPendingConnection() returns null.
        while (QTcpSocket *socket = silent.nextPendingConnection()) {
            ++connections;
            QObject::connect(socket, &QTcpSocket::disconnected, [&closed] { ++closed; });
        }
    });
    // Keeps the abandoned attempt short. The silent server never ends it, so this timeout must,
    // well within the 30 seconds allowed below.
    engine->accountService()->setSessionTimeout(std::chrono::seconds(2));
    fillManual(user.password);
    sheets().imapHost->setText(QStringLiteral("127.0.0.1"));
    sheets().imapPort->setText(QString::number(silent.serverPort()));
    // One authentication type: one connection, whose end is the end of the test.
    sheets().imapAuthType->setCurrentText(QStringLiteral("Plain (most common)"));
    sheets().buttonNext3->click();
    ASSERT_TRUE(pane->isLoading());
    // Makes sure that Stop meets an attempt under way. It also keeps the later comparison of
    // closed with connections from being true as 0 == 0.
    ASSERT_TRUE(waitUntil([&] { return connections > 0; }, 20s));

    sheets().stopButtons[3]->click();
    EXPECT_FALSE(pane->isLoading());
    EXPECT_TRUE(sheets().buttonNext3->isVisible());
    EXPECT_TRUE(sheets().buttonCancel3->isVisible());
    EXPECT_FALSE(sheets().stopButtons[3]->isVisible());
    EXPECT_TRUE(sheets().imapHost->isEnabled());

    // The test gives up on its own; its answer finds nobody waiting.
    ASSERT_TRUE(waitUntil([&] { return closed == connections; }, 30s));
    // A check that nothing happens: the wait is expected to run out, so a passing test spends the
    // full 3 seconds here with events still being handled.
    EXPECT_FALSE(waitUntil([&] { return anyAlert() != nullptr; }, 3s));
    EXPECT_TRUE(accountRecords().isEmpty());
    EXPECT_TRUE(sheets().accountSheet3->isVisible());
    // A stopped attempt does not count as an error, unlike the refused logins of the
    // wrong-password test.
    EXPECT_EQ(pane->errorsInAdvanced(), 0);
}

// Server settings that work but a keychain that takes no password: the keychain alert, whose
// More Info opens the support site's page, and no account.
TEST_P(SheetsOneLayoutTest, AKeychainThatRefusesThePasswordsIsSaidAndAddsNoAccount)
{
    if (!servers)
        return;
    // Only the storing of passwords fails. The servers accept the login, so the alert can say that
    // the settings work.
    keychain.failWrites = true;
    QSignalSpy added(pane, &AdvancedPreferencesViewController::accountAdded);
    fillManual(user.password);
    sheets().buttonNext3->click();
    QMessageBox *box = waitForAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Cannot create keychain"));
    EXPECT_TRUE(box->informativeText().contains(
        QStringLiteral("Please note that your server settings are working fine.")));
    EXPECT_EQ(buttonTitles(box),
              (QStringList{QStringLiteral("More Info"), QStringLiteral("Close")}));
    press(box, QStringLiteral("More Info"));
    // Comparing the whole list also shows that the page was opened only once.
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral(
                          "https://support.example.test/support/faq.php#addAccountHang"))}));
    EXPECT_EQ(added.count(), 0);
    EXPECT_TRUE(accountRecords().isEmpty());
    EXPECT_TRUE(sheets().accountSheet3->isVisible());
    EXPECT_FALSE(pane->isLoading());
    keychain.failWrites = false;
}

// Gmail with the client settings of a local provider: the browser gets the typed address
// as login hint; a refused sign-in says so and offers to try again; the granted one that
// follows adds exactly one account, signed in with XOAUTH2 on both servers.
TEST_P(SheetsOneLayoutTest, GoogleSignInRefusedThenGrantedAddsOneOAuthAccount)
{
    if (!servers)
        return;
    // Stands in for the user's browser and the provider. Its first answer is a refusal, until
    // grant is set further down.
    test::GoogleBrowser google(keychain, defaults, *engine, *pane);
    ASSERT_TRUE(google.listening);
    // The "+" is deliberate: left bare in a query it can be read as a space, so the hint must
    // carry it as %2B, and the "@" as %40.
    const QString address = QStringLiteral("a+b@example.test");
    google.provider.email = address;
    // A reference, so the pages opened by the second attempt are seen through it too.
    QList<QUrl> &pages = google.pages;

    pane->openAcountSheet();
    sheets().fieldAddress->setText(address);
    sheets().fieldName->setText(QStringLiteral("Ann"));
    sheets().fieldAccountTitle->setText(QStringLiteral("Google"));
    sheets().popupProvider->setCurrentText(QStringLiteral("Gmail"));
    EXPECT_EQ(sheets().authorizedLabel->text(), QStringLiteral("Click next to authorize"));
    sheets().buttonNext1->click();
    // A refused sign-in shows in the label of the first sheet, so the wait watches that text.
    ASSERT_TRUE(waitUntil(
        [&] { return sheets().authorizedLabel->text() == QStringLiteral("Authorization Failed."); },
        30s));
    EXPECT_EQ(sheets().buttonNext1->text(), QStringLiteral("Try Again"));
    ASSERT_EQ(pages.size(), 1);
    EXPECT_TRUE(pages.first().toEncoded().contains("login_hint=a%2Bb%40example.test"))
        << pages.first().toEncoded().toStdString();
    EXPECT_TRUE(accountRecords().isEmpty());
    EXPECT_TRUE(sheets().accountSheet1->isVisible());

    google.grant = true;
    QSignalSpy added(pane, &AdvancedPreferencesViewController::accountAdded);
    sheets().buttonNext1->click();
    ASSERT_TRUE(waitUntil([&] { return added.count() == 1; }, 30s));
    // One page for each attempt: the refused one and the granted one.
    EXPECT_EQ(pages.size(), 2);
    const QList<Account *> records = accountRecords();
    ASSERT_EQ(records.size(), 1);
    store()->queuedManagedObjectContext()->performAndWait([&] {
        EXPECT_EQ(records.first()->address(), address);
        EXPECT_EQ(records.first()->name(), QStringLiteral("Ann"));
        EXPECT_EQ(records.first()->accountName(), QStringLiteral("Google"));
        EXPECT_EQ(records.first()->authType(), 256);
        EXPECT_EQ(records.first()->smtpAuthType(), 256);
        EXPECT_EQ(records.first()->generic2(), QString());
    });
    EXPECT_TRUE(sheets().fieldAddress->text().isEmpty());
    EXPECT_EQ(sheets().buttonNext1->text(), QStringLiteral("Next"));
    EXPECT_FALSE(sheets().accountSheet1->isVisible());
    EXPECT_TRUE(google.provider.problems.isEmpty())
        << google.provider.problems.join(u'|').toStdString();
}

// Runs each test of the suite once for every layout, with layoutName supplying the suffix of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Layouts, SheetsTest, tarnwick::test::allLayouts(),
                         tarnwick::test::layoutName);
// The derived class is a suite of its own and needs its own instantiation; without it none of its
// tests would run.
INSTANTIATE_TEST_SUITE_P(Layout, SheetsOneLayoutTest,
                         ::testing::Values(tarnwick::test::NamespaceLayout::Plain),
                         tarnwick::test::layoutName);

} // namespace
} // namespace tarnwick
