// The checks of a submission in their order, with their texts and where the focus goes; the
// Google choice while its client settings are empty; the report page's encoding. Nothing here
// reaches a mail server: every case stops before the test would start.
#include "preferences/AccountSetupReport.h"
#include "store/Contact.h"
#include "tests/preferences/AccountSheetsFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>

#include <functional>

namespace tarnwick {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

// Adds to the sheets' fixture an account record titled Taken and an alias for it, which the
// submissions with a used address, alias or title run into. The tests fill the sheets, press their
// buttons and read the alerts that come up.
class SheetChecksTest : public test::AccountSheetsTest {
protected:
    void SetUp() override
    {
        AccountSheetsTest::SetUp();
        // Without servers the base leaves nothing to work on. Returning here ends only SetUp,
        // which is why each test on this fixture repeats the check.
        if (!servers || HasFatalFailure())
            return;
        auto queued = store()->queuedManagedObjectContext();
        // Blocks until the record is made, so taken is set before the save and the directory use
        // it. Writing the record straight into the store means no login is needed for it.
        queued->performAndWait([&] {
            auto *account = insertRecord<Account>(*queued);
            account->setAddress(QStringLiteral("taken@example.test"));
            account->setName(QStringLiteral("Earlier Sender"));
            account->setAccountName(QStringLiteral("Taken"));
            taken = account;
        });
        store()->saveChangesToMoc(queued);
        // Emptied first, so that nothing held from before the new record remains. The alias is put
        // only into the directory, not into the account record.
        engine->accountService()->directory().clear();
        engine->accountService()->directory().addAlias(QStringLiteral("alias@example.test"), taken);
    }

    // Not owned by the fixture; null when SetUp stopped early.
    Account *taken = nullptr;
};

// Each case starts from sheets that would pass, spoils them in one way and submits. It then
// compares the alert, answers it and checks where the focus went, that no connection test began
// and that the sheet is still open.
TEST_P(SheetChecksTest, EachCheckStopsWithItsTextAndFocus)
{
    if (!servers)
        return;
    enum Sheet { Basic, Quick, Manual };
    using Setup = std::function<void(AccountSheets &)>;
    // One way to spoil a submission and what must come of it. The title is compared with the box's
    // text, and the button to press has to be among the titles listed.
    struct Case {
        const char *name;
        Sheet sheet;
        // Runs after the sheet has been filled in, and changes only what the case is about.
        Setup setup;
        QString title;
        QString informative;
        QStringList buttons;
        QString press;
        std::function<QWidget *(AccountSheets &)> focus; // null: unchanged
    };
    const QString okay = QStringLiteral("Okay");
    const QStringList proceedRetype = {QStringLiteral("Proceed Anyway"),
                                       QStringLiteral("Retype Info")};
    const QString exchange =
        QStringLiteral("It looks like you may be trying to use an Exchange hostname. Tarnwick is "
                       "only compatible with IMAP and SMTP.");
    const QString pop = QStringLiteral(
        "It looks like you're trying to add a POP account. Only IMAP accounts can be used with "
        "Tarnwick, because POP doesn't allow for two-way syncing across multiple devices");
    const Case cases[] = {
        {"1 address empty",
         Basic,
         [](AccountSheets &s) { s.fieldAddress->clear(); },
         "Please enter an email address",
         "",
         {okay},
         okay,
         [](AccountSheets &s) { return s.fieldAddress; }},
        {"2 sender name empty",
         Manual,
         [](AccountSheets &s) { s.fieldName->clear(); },
         "Please enter your name",
         "",
         {okay},
         okay,
         [](AccountSheets &s) { return s.fieldName; }},
        {"3 title empty",
         Quick,
         [](AccountSheets &s) { s.fieldAccountTitle->clear(); },
         "Please enter an account title",
         "",
         {okay},
         okay,
         [](AccountSheets &s) { return s.fieldAccountTitle; }},
        {"4 address of an account",
         Basic,
         [](AccountSheets &s) { s.fieldAddress->setText(QStringLiteral("taken@example.test")); },
         "Address already exists",
         "Address taken@example.test has already been added to Tarnwick.",
         {QStringLiteral("Retry")},
         QStringLiteral("Retry"),
         {}},
        {"5 alias of an account",
         Basic,
         [](AccountSheets &s) { s.fieldAddress->setText(QStringLiteral("alias@example.test")); },
         "An alias with that address already exists",
         "Account 'Taken' has 'alias@example.test' as an alias. To add this account, remove the "
         "alias from account 'Taken'.",
         {QStringLiteral("Retry")},
         QStringLiteral("Retry"),
         {}},
        {"6 title of an account, in other case",
         Manual,
         [](AccountSheets &s) { s.fieldAccountTitle->setText(QStringLiteral("tAKEN")); },
         "Account with that name already exists",
         "An account with the name tAKEN has already been added to Tarnwick.",
         {QStringLiteral("Retry")},
         QStringLiteral("Retry"),
         {}},
        {"basic: password empty",
         Basic,
         [](AccountSheets &s) { s.fieldPassword->clear(); },
         "Please enter your password",
         "",
         {okay},
         okay,
         [](AccountSheets &s) { return s.fieldPassword; }},
        {"quick: IMAP host empty",
         Quick,
         [](AccountSheets &s) { s.quickImapHost->clear(); },
         "Please enter an IMAP hostname",
         "",
         {okay},
         okay,
         [](AccountSheets &s) { return s.quickImapHost; }},
        {"quick: SMTP host empty",
         Quick,
         [](AccountSheets &s) { s.quickSmtpHost->clear(); },
         "Please enter an SMTP hostname",
         "",
         {okay},
         okay,
         [](AccountSheets &s) { return s.quickSmtpHost; }},
        {"quick: @ in the SMTP host", Quick,
         [](AccountSheets &s) { s.quickSmtpHost->setText(QStringLiteral("me@smtp.example")); },
         "SMTP hostnames typically do not contain an @ sign.", "", proceedRetype,
         QStringLiteral("Retype Info"), [](AccountSheets &s) { return s.quickSmtpHost; }},
        {"quick: no dot in the SMTP host", Quick,
         [](AccountSheets &s) { s.quickSmtpHost->setText(QStringLiteral("localhost")); },
         "SMTP hostnames typically contain at least one '.'.", "", proceedRetype,
         QStringLiteral("Retype Info"), [](AccountSheets &s) { return s.quickSmtpHost; }},
        {"quick: Exchange", Quick,
         [](AccountSheets &s) { s.quickSmtpHost->setText(QStringLiteral("exchange.example")); },
         exchange, "", proceedRetype, QStringLiteral("Retype Info"),
         [](AccountSheets &s) { return s.quickImapHost; }},
        {"quick: POP", Quick,
         [](AccountSheets &s) { s.quickImapHost->setText(QStringLiteral("pop.example.test")); },
         pop, "", proceedRetype, QStringLiteral("Retype Info"),
         [](AccountSheets &s) { return s.quickImapHost; }},
        {"manual: @ in the IMAP host", Manual,
         [](AccountSheets &s) { s.imapHost->setText(QStringLiteral("me@imap.example")); },
         "IMAP hostnames typically do not contain an @ sign.", "", proceedRetype,
         QStringLiteral("Retype Info"), [](AccountSheets &s) { return s.imapHost; }},
        {"manual: port that is no number",
         Manual,
         [](AccountSheets &s) { s.imapPort->setText(QStringLiteral("abc")); },
         "Please enter an IMAP Port",
         "",
         {okay},
         okay,
         [](AccountSheets &s) { return s.imapPort; }},
        {"manual: SMTP port empty",
         Manual,
         [](AccountSheets &s) { s.smtpPort->clear(); },
         "Please enter an SMTP Port",
         "",
         {okay},
         okay,
         [](AccountSheets &s) { return s.smtpPort; }},
        {"manual: port 443 warns of Exchange before the bad port", Manual,
         [](AccountSheets &s) {
             // Both ports are spoiled at once. The alert expected is the Exchange warning raised
             // by 443, not the one for "abc", which fixes the order of the two checks. The focus
             // goes to the host and not to the port.
             s.imapPort->setText(QStringLiteral("443"));
             s.smtpPort->setText(QStringLiteral("abc"));
         },
         exchange, "", proceedRetype, QStringLiteral("Retype Info"),
         [](AccountSheets &s) { return s.imapHost; }},
        {"manual: SMTP user name empty",
         Manual,
         [](AccountSheets &s) { s.smtpUsername->clear(); },
         "Please enter an SMTP username",
         "",
         {okay},
         okay,
         [](AccountSheets &s) { return s.smtpUsername; }},
        {"manual: IMAP password empty",
         Manual,
         [](AccountSheets &s) { s.imapPassword->clear(); },
         "Please enter an IMAP password",
         "",
         {okay},
         okay,
         [](AccountSheets &s) { return s.imapPassword; }},
        {"manual: POP", Manual,
         [](AccountSheets &s) { s.imapHost->setText(QStringLiteral("pop.example.test")); }, pop, "",
         proceedRetype, QStringLiteral("Retype Info"), [](AccountSheets &s) { return s.imapHost; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Closes what the previous case left open, so its spoiled fields do not carry over into
        // this one.
        pane->closeAccountSheet(pane);
        fillBasic(QStringLiteral("secret"));
        // The basic sheet is the starting choice; the branches below replace the sheet and its
        // button for the other two.
        QDialog *sheet = sheets().accountSheet1;
        QPushButton *next = sheets().buttonNext1;
        if (c.sheet == Quick) {
            // nextSheet is handed the button whose step it should take, which moves on without
            // submitting: the first button leads to the quick sheet, the second to the manual one.
            pane->nextSheet(sheets().buttonNext1);
            // Hosts that raise no warning: each has a dot and no @, and neither looks like
            // Exchange or POP. Whatever alert comes is then due to the case.
            sheets().quickImapHost->setText(QStringLiteral("imap.example.test"));
            sheets().quickSmtpHost->setText(QStringLiteral("smtp.example.test"));
            sheet = sheets().accountSheet2;
            next = sheets().buttonNext2;
        } else if (c.sheet == Manual) {
            pane->nextSheet(sheets().buttonNext2);
            // User names and passwords are not set here, yet the cases on them clear the fields to
            // make them empty, so moving to this sheet has to bring them along from the basic one.
            sheets().imapHost->setText(QStringLiteral("imap.example.test"));
            sheets().imapPort->setText(QStringLiteral("993"));
            sheets().smtpHost->setText(QStringLiteral("smtp.example.test"));
            sheets().smtpPort->setText(QStringLiteral("587"));
            sheet = sheets().accountSheet3;
            next = sheets().buttonNext3;
        }
        // Has to come after all the filling above, which would otherwise overwrite the spoiled
        // value.
        c.setup(sheets());
        sheet->setFocus();
        // Noted before the click, so that a case without a focus function can show that the alert
        // left the focus alone.
        QWidget *before = sheet->focusWidget();
        // Must be listening before the click, or a test started within it would go uncounted.
        QSignalSpy started(pane, &AdvancedPreferencesViewController::testStarted);
        next->click();
        QMessageBox *box = waitForAlert(5s);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), c.title);
        EXPECT_EQ(box->informativeText(), c.informative);
        EXPECT_EQ(buttonTitles(box), c.buttons);
        press(box, c.press);
        // The alert has to be gone before the focus is looked at, since an open box takes the
        // focus for itself.
        EXPECT_TRUE(waitUntil([&] { return !anyAlert(); }, 5s));
        // The field named, on whichever sheet holds it (the sender name and title live on
        // the basic sheet).
        if (c.focus) {
            QWidget *target = c.focus(sheets());
            // Asks the target's own window for its focus widget, which gives an answer even when
            // that window is not the active one.
            EXPECT_EQ(target->window()->focusWidget(), target);
        } else {
            EXPECT_EQ(sheet->focusWidget(), before);
        }
        // The alert must have stopped the submission: no connection test began and the pane is not
        // left in its loading state.
        EXPECT_EQ(started.count(), 0);
        EXPECT_FALSE(pane->isLoading());
        // The sheet keeps what was typed.
        EXPECT_TRUE(sheet->isVisible());
    }
}

// Shows that accepting a warning skips only that one: the checks go on from there, and the
// connection test runs after the last.
TEST_P(SheetChecksTest, ProceedAnywayGoesOnToTheNextWarning)
{
    if (!servers)
        return;
    fillBasic(QStringLiteral("secret"));
    pane->nextSheet(sheets().buttonNext1);
    // The two hosts trip three warnings together: the @ in the SMTP host, "exchange" in the IMAP
    // host and its "pop" start. Both contain a dot, so the warning about a missing one stays out
    // of the sequence.
    sheets().quickImapHost->setText(QStringLiteral("pop.exchange"));
    sheets().quickSmtpHost->setText(QStringLiteral("smtp@example.test"));
    sheets().buttonNext2->click();
    QStringList seen;
    for (int i = 0; i < 3; ++i) {
        QMessageBox *box = waitForAlert(5s);
        ASSERT_TRUE(box);
        seen.append(box->text());
        press(box, QStringLiteral("Proceed Anyway"));
        // The next warning may already be up when this looks, so a different box counts as well as
        // none. Waiting only for no alert could time out, and not waiting could read the same box
        // twice.
        ASSERT_TRUE(waitUntil([&] { return !anyAlert() || anyAlert() != box; }, 5s));
    }
    EXPECT_EQ(seen, (QStringList{
                        QStringLiteral("SMTP hostnames typically do not contain an @ sign."),
                        QStringLiteral("It looks like you may be trying to use an Exchange "
                                       "hostname. Tarnwick is only compatible with IMAP and SMTP."),
                        QStringLiteral("It looks like you're trying to add a POP account. Only "
                                       "IMAP accounts can be used with Tarnwick, because POP "
                                       "doesn't allow for two-way syncing across multiple "
                                       "devices")}));
    // Past the last warning the test runs; no server is there, so the offer follows.
    QMessageBox *offer = waitForAlert(60s);
    // Given 60 seconds instead of 5, because the offer comes only after the connection attempts
    // have failed.
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->text(), QStringLiteral("Cannot connect on Secure"));
    press(offer, QStringLiteral("Manual configuration"));
    EXPECT_TRUE(sheets().accountSheet3->isVisible());
    // The host typed on the quick sheet is carried over to the manual one, so it need not be typed
    // again.
    EXPECT_EQ(sheets().imapHost->text(), QStringLiteral("pop.exchange"));
}

TEST_P(SheetChecksTest, GmailWithoutClientSettingsSaysSoAndOpensNoBrowser)
{
    if (!servers)
        return;
    // The password is left empty on purpose: with Gmail chosen the alert must be the one about
    // Google and not the request for a password.
    fillBasic(QString());
    sheets().popupProvider->setCurrentText(QStringLiteral("Gmail"));
    // isVisibleTo tells whether the widget would show along with the sheet, so the answer does not
    // depend on the sheet being on screen.
    EXPECT_TRUE(sheets().authorizedLabel->isVisibleTo(sheets().accountSheet1));
    EXPECT_FALSE(sheets().fieldPassword->isVisibleTo(sheets().accountSheet1));
    EXPECT_EQ(
        sheets().authorizedLabel->text(),
        QStringLiteral("Google sign-in is not set up: the OAuth 2 client settings are empty."));
    QSignalSpy started(pane, &AdvancedPreferencesViewController::testStarted);
    sheets().buttonNext1->click();
    QMessageBox *box = waitForAlert(5s);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), AdvancedPreferencesViewController::googleNotSetUpText());
    press(box, QStringLiteral("Okay"));
    EXPECT_TRUE(opened.isEmpty());
    // The refusal comes before any connection test, just as no address was opened.
    EXPECT_EQ(started.count(), 0);

    // Going back to another provider must undo the switch: the label goes and the password field
    // returns.
    sheets().popupProvider->setCurrentText(QStringLiteral("Other"));
    EXPECT_FALSE(sheets().authorizedLabel->isVisibleTo(sheets().accountSheet1));
    EXPECT_TRUE(sheets().fieldPassword->isVisibleTo(sheets().accountSheet1));
}

// The two cancel buttons differ: the quick sheet's steps back and keeps what was typed on both
// sheets, while the basic sheet's closes everything and resets the fields.
TEST_P(SheetChecksTest, CancelGoesBackKeepingFieldsAndTheBasicCancelEmptiesThem)
{
    if (!servers)
        return;
    fillBasic(QStringLiteral("secret"));
    pane->nextSheet(sheets().buttonNext1);
    sheets().quickImapHost->setText(QStringLiteral("imap.example.test"));
    // Unchecked so that it differs from its starting state; finding it checked at the end then
    // proves a reset and not an untouched box.
    sheets().quickSecure->setChecked(false);
    sheets().buttonCancel2->click();
    EXPECT_TRUE(sheets().accountSheet1->isVisible());
    EXPECT_FALSE(sheets().accountSheet2->isVisible());
    EXPECT_EQ(sheets().fieldAddress->text(), user.address);
    EXPECT_EQ(sheets().quickImapHost->text(), QStringLiteral("imap.example.test"));
    sheets().buttonCancel1->click();
    // All the sheets are looked at, not just the basic one, so a quick sheet left open behind it
    // would be noticed.
    for (QDialog *sheet : sheets().all())
        EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(sheets().fieldAddress->text().isEmpty());
    EXPECT_TRUE(sheets().quickImapHost->text().isEmpty());
    EXPECT_TRUE(sheets().quickSecure->isChecked());

    // The sender name of the account whose title sorts first is offered.
    pane->openAcountSheet();
    // "Earlier Sender" is the name SetUp gave the record titled Taken.
    EXPECT_EQ(sheets().fieldName->text(), QStringLiteral("Earlier Sender"));
}

// Needs no sheets or servers. Values with reserved characters go in and the whole encoded address
// is compared, which also fixes the names and order of the parameters.
TEST(AccountSetupReportTest, EveryValueIsOneEncodedQueryValue)
{
    AccountSetupReport::Values v;
    v.imapHost = QStringLiteral("imap.example.test");
    v.imapPort = QStringLiteral("993");
    v.imapSecurity = QStringLiteral("TLS / SSL");
    v.imapAuth = QStringLiteral("Plain (most common)");
    // Left as it is, the & would begin a new parameter and the # would end the query. Encoded, the
    // value stays whole as smtp%26x%3Dy%23z.
    v.smtpHost = QStringLiteral("smtp&x=y#z");
    // An empty value is not sent as such; the address then says "none provided" for the port.
    v.smtpPort = QString();
    v.smtpSecurity = QStringLiteral("Start TLS");
    v.smtpAuth = QStringLiteral("Auto detect");
    // Has no parameter of its own: the count is put in front of the error text, giving "2
    // attempts. Error: " and then the description.
    v.attempts = 2;
    // Reserved characters, a space and a letter outside ASCII. The + must become %2B, as a form
    // decoder would read it as a space; the space becomes %20 and the ü its two UTF-8 bytes,
    // %C3%BC.
    v.errorDescription = QStringLiteral("!*'();:@&=+$,/?%#[] ü");
    // toEncoded gives the bytes as they would be sent; a readable form of the address could show
    // some of the escapes decoded and hide a mistake.
    const QByteArray url =
        AccountSetupReport::url(QUrl(QStringLiteral("https://support.example.test")), v)
            .toEncoded();
    EXPECT_EQ(url, QByteArray("https://support.example.test/support-feedback3/"
                              "account-addition-report.php?IMAPHost=imap.example.test&IMAPPort=993"
                              "&IMAPSecure=TLS%20%2F%20SSL&IMAPAuth=Plain%20%28most%20common%29"
                              "&SMTPHost=smtp%26x%3Dy%23z&SMTPPort=none%20provided"
                              "&SMTPSecure=Start%20TLS&SMTPAuth=Auto%20detect"
                              "&Error=2%20attempts.%20Error%3A%20%21%2A%27%28%29%3B%3A%40%26%3D%2B"
                              "%24%2C%2F%3F%25%23%5B%5D%20%C3%BC"));
}

// Nothing here depends on the layout.
INSTANTIATE_TEST_SUITE_P(Layout, SheetChecksTest,
                         ::testing::Values(tarnwick::test::NamespaceLayout::Plain),
                         tarnwick::test::layoutName);

} // namespace
} // namespace tarnwick
