// The shell's answers to what the engine reports, without a mail server: the error log and
// its sheets, the error-report page, the account-removal sheet, notifications and the launcher
// badge against a recording desktop on the test's private session bus.
#include "DesktopBus.h"
#include "EngineSupport.h"
#include "ShellFixture.h"
#include "app/DesktopNotifications.h"
#include "app/ErrorSheets.h"
#include "app/LauncherBadge.h"
#include "app/RemovingSheet.h"
#include "app/SupportWindow.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

namespace tarnwick {
namespace {

using test::waitUntil;

// Gives the log as one entry per line. A file that can't be opened yields an empty list, so a log
// not yet written counts as zero lines.
QStringList logLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The newline that ends the last line makes split return one empty piece more: "a\nb\n" gives
    // "a", "b" and "", of which two are lines. Trailing spaces stay, and the tests compare them.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Compares the whole text, returns the first match and null when there is none, which press()
// turns into a failure.
QAbstractButton *button(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *candidate : box->buttons())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

class ReportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell.make();
        shell.window().show();
        // Clicks and visibility checks need a window that is really on screen, so the tests start
        // only after it is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell.window()));
    }
    AppDelegate &delegate() { return shell.delegate(); }
    ErrorSheets &sheets() { return delegate().errorSheets(); }
    // Reads the file anew at each call, so a list taken earlier doesn't grow with the log.
    QStringList log() { return logLines(sheets().logPath()); }
    // Ends the shown sheet with the named button.
    void press(const QString &name)
    {
        // The sheet is remembered to tell afterwards that it has given way.
        QMessageBox *shown = sheets().shownSheet();
        ASSERT_TRUE(shown);
        QAbstractButton *pressed = button(shown, name);
        ASSERT_TRUE(pressed) << name.toStdString();
        QTest::mouseClick(pressed, Qt::LeftButton);
        // Both ends satisfy this: the next waiting sheet, or none at all. Callers can therefore
        // look at shownSheet() directly after press() without a wait of their own.
        ASSERT_TRUE(waitUntil([&] { return sheets().shownSheet() != shown; }));
    }

    test::ShellFixture shell;
};

TEST(ErrorSheetsText, DescriptionTextJoinsTheAdditionalDescriptionAndTheError)
{
    // The rows fix how the text is put together: a non-empty addition is followed by ". ", a
    // non-empty error description by one space. "Fetching" and "Timed out" thus give "Fetching.
    // Timed out " with the space at its end. An empty addition counts as none, and an error
    // without a description adds nothing.
    struct Row {
        std::optional<QString> additional;
        Status error;
        QString expected;
    };
    const Error timedOut{QStringLiteral("net"), 3, QStringLiteral("Timed out")};
    const std::vector<Row> rows{
        {QStringLiteral("Fetching"), timedOut, QStringLiteral("Fetching. Timed out ")},
        {std::nullopt, timedOut, QStringLiteral("Timed out ")},
        {QString(), timedOut, QStringLiteral("Timed out ")},
        {QStringLiteral("Fetching"), std::nullopt, QStringLiteral("Fetching. ")},
        {QStringLiteral("Fetching"), Error{QStringLiteral("net"), 3, QString()},
         QStringLiteral("Fetching. ")},
        {std::nullopt, std::nullopt, QString()},
    };
    for (const Row &row : rows)
        EXPECT_EQ(ErrorSheets::descriptionText(row.error, row.additional), row.expected)
            << row.additional.value_or("(none)").toStdString();
}

// One run through the path, step by step: each report is checked against the log file and the
// sheet on the main window.
TEST_F(ReportsTest, ErrorsAreLoggedAndAskedForSheetsShowOneAfterTheOther)
{
    // The time must be written with the offset +0000; the group captures what follows the dash,
    // which is compared with the step's text.
    const QRegularExpression lineForm(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000 - (.*)$"));
    // The domain is deliberately an arbitrary one: code 14 alone brings a sheet, even when the
    // caller asked for none. Code 4 below is logged without one.
    const Error code14{QStringLiteral("any.domain"), 14, QStringLiteral("Refused")};
    const Error code4{QStringLiteral("MCOErrorDomain"), 4, QStringLiteral("Parse error")};
    // One step either reports or presses; when press is set, the title, text and error are not
    // used.
    struct Step {
        const char *name;
        // A report (title set) or the press of a button on the shown sheet.
        QString title;
        QString text;
        Status error;
        // Asks for a sheet whatever the error is, even with no error at all.
        bool alwaysShow = false;
        QString press;
        // What follows: the log line added (none when empty), the sheet shown ("" none).
        QString logged;
        QString shownTitle;
        // Counts the shown sheet as well as those behind it: "Refused" alone is 1, and with a
        // second one waiting it is 2.
        int queued = 0;
    };
    // The steps build on each other, so their order matters. A report equal to one still queued,
    // shown or waiting, is neither logged nor queued again. When its sheet has ended it is
    // accepted anew, which is why "Refused" is logged a second time after the first OK. A report
    // without a sheet leaves nothing queued, so "Only logged" gets a line both times.
    const std::vector<Step> steps{
        {"plain report", "Sync", "Only logged", std::nullopt, false, {}, "Only logged", {}, 0},
        {"the same again while nothing waits",
         "Sync",
         "Only logged",
         std::nullopt,
         false,
         {},
         "Only logged",
         {},
         0},
        {"code 4", "Move", "Parse error ", code4, false, {}, "Parse error ", {}, 0},
        {"code 14 in any domain",
         "Refused",
         "Refused ",
         code14,
         false,
         {},
         "Refused ",
         "Refused",
         1},
        {"the same while its sheet shows",
         "Refused",
         "Refused ",
         code14,
         false,
         {},
         {},
         "Refused",
         1},
        {"another sheet waits",
         "Could not send message",
         "Server said no",
         std::nullopt,
         true,
         {},
         "Server said no",
         "Refused",
         2},
        {"the waiting one repeated",
         "Could not send message",
         "Server said no",
         std::nullopt,
         true,
         {},
         {},
         "Refused",
         2},
        {"OK ends the first", {}, {}, std::nullopt, false, "OK", {}, "Could not send message", 1},
        {"accepted again once ended",
         "Refused",
         "Refused ",
         code14,
         false,
         {},
         "Refused ",
         "Could not send message",
         2},
        {"OK", {}, {}, std::nullopt, false, "OK", {}, "Refused", 1},
        {"OK ends the last", {}, {}, std::nullopt, false, "OK", {}, {}, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // The log grows over all the steps, so each one is measured against the length it found.
        const qsizetype before = log().size();
        if (!step.press.isEmpty())
            press(step.press);
        else if (step.error)
            delegate().presentErrorSendingSheet(step.title, step.text, step.error, step.alwaysShow);
        else
            delegate().presentErrorSendingSheet(step.title, step.text, std::nullopt,
                                                step.alwaysShow);
        // Read with no wait after the report, so the line has to be in the file by the time
        // presentErrorSendingSheet returns.
        const QStringList lines = log();
        // A press and a dropped repeat must both leave the log at its old length.
        if (step.logged.isEmpty()) {
            EXPECT_EQ(lines.size(), before);
        } else {
            ASSERT_EQ(lines.size(), before + 1);
            const auto match = lineForm.match(lines.last());
            ASSERT_TRUE(match.hasMatch()) << lines.last().toStdString();
            EXPECT_EQ(match.captured(1), step.logged);
        }
        EXPECT_EQ(sheets().queuedCount(), step.queued);
        QMessageBox *shown = sheets().shownSheet();
        // With nothing queued the alert flag has to be down as well; the checks after this block
        // need a sheet to look at.
        if (step.shownTitle.isEmpty()) {
            EXPECT_EQ(shown, nullptr);
            EXPECT_FALSE(delegate().errorAlertIsShown());
            continue;
        }
        ASSERT_TRUE(shown);
        EXPECT_TRUE(delegate().errorAlertIsShown());
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->parentWidget(), &shell.window());
        // A window-modal sheet blocks its parent window only, which is why the parent is checked
        // along with it.
        EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
        EXPECT_EQ(shown->text(), step.shownTitle);
        QStringList buttons;
        for (QAbstractButton *b : shown->buttons())
            buttons << b->text();
        // QMessageBox arranges its buttons by platform, so the set is compared and not the order.
        EXPECT_TRUE(buttons.contains("OK") && buttons.contains("Contact Support") &&
                    buttons.size() == 2)
            << buttons.join(", ").toStdString();
    }
    // The log is the owner's alone.
    EXPECT_EQ(QFile(sheets().logPath()).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

// The coordinator's reports reach the same path through the engine boundary's signals.
TEST_F(ReportsTest, TheCoordinatorsErrorReportAsksForNoSheetButCode14GetsOne)
{
    // The same report goes in twice and only its code changes, from 3 to 14, so the sheet can only
    // come from the code.
    ErrorReport report;
    report.title = QStringLiteral("Could not fetch");
    report.detail = QStringLiteral("Fetching");
    report.error = Error{QStringLiteral("net"), 3, QStringLiteral("Timed out")};
    delegate().tarnwickServiceError(report);
    EXPECT_EQ(sheets().shownSheet(), nullptr);
    report.error->code = 14;
    delegate().tarnwickServiceError(report);
    ASSERT_TRUE(sheets().shownSheet());
    // Detail and error description arrive joined by the rule of descriptionText, with the space at
    // the end.
    EXPECT_EQ(sheets().shownSheet()->informativeText(), "Fetching. Timed out ");
    const QStringList lines = log();
    // The second report has the same text as the first and is logged all the same, because the
    // first had no sheet and left nothing queued.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(" - Fetching. Timed out "));
}

TEST(ErrorReportAddress, OnlyAnHttpsSiteGetsTheReportAndTheTextStaysWhole)
{
    // Each special character here would damage an unencoded query in its own way: "&" starts a new
    // pair, "#" a fragment, "=" splits the value, and "+" can be read as a space.
    const QString text = QStringLiteral("Failed\nat a&b #1 é+c=d");
    struct Row {
        QString base;
        QString expectedPath; // empty: no address
    };
    // The page's path is added to the path of the site: "/help/" gives
    // "/help/support-feedback3/error-report.php" with no doubled slash. Another scheme, no scheme
    // or no host gives an empty address.
    const std::vector<Row> rows{
        {"https://support.example.test", "/support-feedback3/error-report.php"},
        {"https://support.example.test/help/", "/help/support-feedback3/error-report.php"},
        {"http://support.example.test", {}},
        {"", {}},
        {"support.example.test", {}},
        {"https://", {}},
    };
    for (const Row &row : rows) {
        const QUrl address = ErrorSheets::errorReportAddress(row.base, "Title", text);
        if (row.expectedPath.isEmpty()) {
            EXPECT_TRUE(address.isEmpty()) << row.base.toStdString();
            continue;
        }
        EXPECT_EQ(address.scheme(), "https");
        EXPECT_EQ(address.host(), "support.example.test");
        EXPECT_EQ(address.path(), row.expectedPath);
        // A "#" left bare would have cut the text off and put the rest here.
        EXPECT_TRUE(address.fragment().isEmpty());
        // Read back the way a web server splits a query.
        const QStringList pairs = address.query(QUrl::FullyEncoded).split('&');
        // More than one pair would mean that the "&" of "a&b" went out bare.
        ASSERT_EQ(pairs.size(), 1) << address.toString().toStdString();
        const QStringList keyValue = pairs.first().split('=');
        ASSERT_EQ(keyValue.size(), 2);
        EXPECT_EQ(keyValue[0], "Error");
        // The title and " - " come before the text, and the line break in "Failed\nat" has become
        // a space. Everything else has to come back unchanged.
        EXPECT_EQ(QUrl::fromPercentEncoding(keyValue[1].toLatin1()),
                  "Title - Failed at a&b #1 é+c=d");
        // fromPercentEncoding leaves a plus alone, so the comparison above would pass with a bare
        // one. A server that decodes form data would read it as a space and turn "é+c" into "é c".
        EXPECT_FALSE(keyValue[1].contains('+'));
    }
}

TEST_F(ReportsTest, ContactSupportOpensTheErrorReportPageInTheSupportWindow)
{
    shell.defaults->setValue(ErrorSheets::supportSiteSetting(),
                             QStringLiteral("https://support.example.test/help"));
    // The text holds a line break, "&" and "#" again, to show that the window gets the encoded
    // address and not only the function that builds it.
    delegate().presentErrorSendingSheet("Could not send message", "Failed\nat a&b #1 é",
                                        std::nullopt, true);
    // Queued behind the first, so that the test can see Contact Support end one sheet and bring up
    // the next.
    delegate().presentErrorSendingSheet("Second", "waits", std::nullopt, true);
    press("Contact Support");
    SupportWindow *support = sheets().supportWindowController();
    ASSERT_TRUE(support);
    EXPECT_TRUE(support->isVisible());
    EXPECT_EQ(support->windowTitle(), "Support");
    const QUrl address = support->location();
    EXPECT_EQ(address.scheme(), "https");
    EXPECT_EQ(address.path(), "/help/support-feedback3/error-report.php");
    const QUrlQuery query(address);
    ASSERT_EQ(query.queryItems().size(), 1);
    // The encoded query is cut after "Error=" and decoded by hand, so the comparison is made with
    // the text as it was sent.
    EXPECT_EQ(
        QUrl::fromPercentEncoding(
            address.query(QUrl::FullyEncoded).mid(QStringLiteral("Error=").size()).toLatin1()),
        "Could not send message - Failed at a&b #1 é");
    // The next sheet follows at once.
    ASSERT_TRUE(sheets().shownSheet());
    EXPECT_EQ(sheets().shownSheet()->text(), "Second");

    // A second report's page replaces the window.
    press("Contact Support");
    // The pointers are compared because the new page comes in a new window object; the old one is
    // not sent to another address.
    ASSERT_TRUE(waitUntil([&] { return sheets().supportWindowController() != support; }));
    EXPECT_EQ(sheets().supportWindowController()->location().path(),
              "/help/support-feedback3/error-report.php");
}

TEST_F(ReportsTest, WithoutAnHttpsSupportSiteTheButtonSaysSoAndTheNextSheetWaits)
{
    // Both rounds use the same shell and the same two reports. That works only because each round
    // empties the queue: a report still queued would be dropped as a repeat.
    for (const QString &site : {QString(), QStringLiteral("http://support.example.test")}) {
        SCOPED_TRACE(site.toStdString());
        shell.defaults->setValue(ErrorSheets::supportSiteSetting(), site);
        delegate().presentErrorSendingSheet("First", "one", std::nullopt, true);
        delegate().presentErrorSendingSheet("Second", "two", std::nullopt, true);
        press("Contact Support");
        EXPECT_EQ(sheets().supportWindowController(), nullptr);
        QMessageBox *notice = sheets().supportNotice();
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->text(), "The support site isn't set");
        // The notice has to name the setting, so the user can find what to fill in.
        EXPECT_TRUE(notice->informativeText().contains(ErrorSheets::supportSiteSetting()));
        // While the notice is open no sheet is shown, yet the alert flag stays up. Code that asks
        // only shownSheet() would take this moment for an idle one.
        EXPECT_EQ(sheets().shownSheet(), nullptr);
        EXPECT_TRUE(delegate().errorAlertIsShown());
        // Closing the notice is what lets "Second" through.
        QTest::mouseClick(notice->buttons().first(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return sheets().shownSheet() != nullptr; }));
        EXPECT_EQ(sheets().shownSheet()->text(), "Second");
        // Ends the last sheet, which the next round needs to start from an empty queue.
        press("OK");
        EXPECT_FALSE(delegate().errorAlertIsShown());
    }
}

TEST_F(ReportsTest, TheRemovalSheetShowsUntilDismissedAndASecondDismissDoesNothing)
{
    delegate().presentRemovingSheet();
    // A QPointer turns null when the sheet is destroyed, so the test can watch for that after the
    // dismissal; a plain pointer would dangle.
    QPointer<RemovingSheet> sheet = delegate().removingSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->parentWidget(), &shell.window());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->size(), QSize(300, 100));
    EXPECT_EQ(sheet->label()->text(),
              "Deleting account and freeing up disk space (this may take a few minutes)...");
    // The sheet is laid out by fixed numbers: the spinner ends at 20 + 32 = 52, the label starts
    // 10 pixels later at 62 and ends at 62 + 225 = 287, inside the width of 300. A longer text or
    // a larger font has only that room.
    EXPECT_EQ(sheet->label()->geometry(), QRect(62, 42, 225, 40));
    EXPECT_EQ(sheet->spinner()->geometry(), QRect(20, 43, 32, 32));
    EXPECT_TRUE(sheet->spinner()->isVisible());
    // Escape does not end it.
    QTest::keyClick(sheet, Qt::Key_Escape);
    // A QDialog closes on Escape unless told otherwise, and the user must not lose the sheet while
    // the account is still being deleted.
    EXPECT_TRUE(sheet->isVisible());

    delegate().dismissRemovingSheet();
    // The delegate lets go of the sheet at once, while the object itself may live a little longer,
    // hence the wait on the QPointer.
    EXPECT_EQ(delegate().removingSheet(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));
    // With no sheet left this has to be harmless, so callers needn't know whether one is up.
    delegate().dismissRemovingSheet();
    EXPECT_EQ(delegate().removingSheet(), nullptr);
}

// ---- Notifications and the badge

NewMessageReport newMessage(const QString &id, const QString &from, const QString &subject,
                            const QString &folder = QStringLiteral("INBOX"))
{
    // Category and account are the same in each report, so tests vary only the id, sender, subject
    // and folder. An empty id or folder makes a message that can't be opened from a notification.
    NewMessageReport report;
    report.messageId = id;
    report.fromName = from;
    report.subject = subject;
    report.folderPath = folder;
    report.folderCategory = 1;
    report.accountAddress = QStringLiteral("me@example.test");
    return report;
}

// Adds a recording notification server and a badge watcher to the shell. Tests that only look at
// what is sent use the shell from SetUp; those that click call launch() first, which replaces that
// shell by one with an engine.
class NotificationsTest : public ReportsTest {
protected:
    void SetUp() override
    {
        ReportsTest::SetUp();
        ASSERT_TRUE(server.start());
    }
    void TearDown() override
    {
        // The shell is ended before the engine it refers to. Tests that never call launch() come
        // through here too, with a null engine.
        shell.shell.reset();
        test::retireEngine(engine);
    }
    // Clicks reach the shell once launch has made it the notifications' delegate.
    void launch()
    {
        // SetUp has already made a shell without this engine. The setup is changed first, then the
        // old shell is dropped and a new one made from it; pointers into the earlier shell are
        // invalid afterwards.
        engine = test::makeEngine();
        shell.setup.engine = [this]() -> TarnwickService & { return *engine; };
        shell.defaults->setValue("hasShownOnboarding7", true);
        shell.shell.reset();
        shell.make();
        shell.launch();
    }
    std::unique_ptr<TarnwickService> engine;
    test::RecordingNotificationServer server;
    // Watches the badge under the application's own address, and is there before SetUp makes the
    // shell. The tests read -1 from shown() when no badge is visible.
    test::BadgeWatcher badge{LauncherBadge::applicationUri()};
};

TEST_F(NotificationsTest, EachMessageWithAPlaceBecomesANotificationWithTheSoundAsSet)
{
    struct Row {
        const char *name;
        // No value means that the setting is removed, which is a different case from the stored
        // word "None" although both end in silence.
        std::optional<QString> sound;
        QVariantMap expectedSoundHints;
    };
    const std::vector<Row> rows{
        {"no setting", std::nullopt, {{"suppress-sound", true}}},
        {"None", QStringLiteral("None"), {{"suppress-sound", true}}},
        {"Default", QStringLiteral("Default"), {{"sound-name", "message-new-email"}}},
        {"a named sound", QStringLiteral("Glass"), {{"sound-name", "Glass"}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.sound)
            shell.defaults->setValue("notificationSoundName", *row.sound);
        else
            shell.defaults->remove("notificationSoundName");
        // Only the list of notifications starts afresh for each row. server.calls keeps running,
        // so the check after the loop sees the order over all four batches.
        server.notified.clear();
        // Of the three messages only the first has both an id and a folder. The other two are left
        // out, so one notification is expected and not three.
        delegate().newIncompleteMessagesReceived(
            {newMessage("<m1@x>", "Ann <ann@x>", "a < b & c"),
             newMessage("<m2@x>", "Bob", "no folder", QString()),
             newMessage(QString(), "Cid", "no id")});
        ASSERT_TRUE(waitUntil([&] { return delegate().notifications().delivered().size() == 1; }));
        ASSERT_EQ(server.notified.size(), 1);
        const auto &shown = server.notified.first();
        EXPECT_EQ(shown.appName, "Tarnwick");
        // Sender and subject are both escaped, so "<ann@x>" shows as text and is not taken for
        // markup.
        EXPECT_EQ(shown.summary, "Ann &lt;ann@x&gt;");
        EXPECT_EQ(shown.body, "a &lt; b &amp; c");
        // "default" is the action a notification server reports when the notification itself is
        // clicked; without it a click would not come back to the shell.
        EXPECT_TRUE(shown.actions.contains("default"));
        EXPECT_EQ(shown.hints.value("desktop-entry").toString(), "org.tarnwick.Tarnwick");
        for (auto hint = row.expectedSoundHints.cbegin(); hint != row.expectedSoundHints.cend();
             ++hint)
            EXPECT_EQ(shown.hints.value(hint.key()), hint.value()) << hint.key().toStdString();
        // The two hints exclude each other: a row that expects a sound name must not carry
        // suppress-sound, and the reverse. "Default" becomes the theme's "message-new-email", any
        // other name such as "Glass" is passed on unchanged.
        EXPECT_FALSE(shown.hints.contains(
            row.expectedSoundHints.contains("sound-name") ? "suppress-sound" : "sound-name"));
    }
    // Every batch closed the one before it first.
    EXPECT_EQ(server.calls, (QStringList{"Notify 101", "Close 101", "Notify 102", "Close 102",
                                         "Notify 103", "Close 103", "Notify 104"}));
}

TEST_F(NotificationsTest, TheBadgeCountsWhileInactiveAndActivationClearsIt)
{
    // With notifications off the badge has to go on counting, which shows that the two don't
    // depend on each other.
    shell.defaults->setValue("disableNotifications", QStringLiteral("YES"));
    delegate().applicationDidResignActive();
    ASSERT_TRUE(waitUntil([&] { return badge.shown() == -1; }));
    delegate().newIncompleteMessagesReceived({newMessage("<a@x>", "A", "one")});
    ASSERT_TRUE(waitUntil([&] { return badge.shown() == 1; }));
    // The message without a folder counts here although it would get no notification: 1 + 2 = 3.
    delegate().newIncompleteMessagesReceived(
        {newMessage("<b@x>", "B", "two"), newMessage("<c@x>", "C", "three", QString())});
    ASSERT_TRUE(waitUntil([&] { return badge.shown() == 3; }));
    EXPECT_EQ(delegate().badgeNumber(), 3);

    delegate().applicationDidBecomeActive();
    // Activation takes the badge off the launcher, but badgeNumber() keeps its 3, as the check
    // after the next message shows. The number goes back to 0 only when the application is left
    // again.
    ASSERT_TRUE(waitUntil([&] { return badge.shown() == -1; }));
    // While active the badge stays as it is.
    const qsizetype updates = badge.updates.size();
    delegate().newIncompleteMessagesReceived({newMessage("<d@x>", "D", "four")});
    EXPECT_EQ(delegate().badgeNumber(), 3);

    delegate().applicationDidResignActive();
    // Exactly one more update, the one from leaving the application. Had the message that came
    // while active touched the badge, there would be two.
    ASSERT_TRUE(waitUntil([&] { return badge.updates.size() == updates + 1; }));
    EXPECT_EQ(badge.shown(), -1);
    EXPECT_EQ(delegate().badgeNumber(), 0);
    // Counting starts again from nothing, so this is 1 and not 4 or 5.
    delegate().newIncompleteMessagesReceived({newMessage("<e@x>", "E", "five")});
    ASSERT_TRUE(waitUntil([&] { return badge.shown() == 1; }));
    // Nothing was ever shown.
    EXPECT_TRUE(server.calls.isEmpty());
}

TEST_F(NotificationsTest, AClickOnOurNotificationOpensTheMessagesThreadAndNoneOtherCounts)
{
    struct Row {
        const char *name;
        int filterCategory;
        QStringList calls;
    };
    launch();
    // launch() is a helper, so a fatal failure in it would not end the test by itself.
    if (HasFatalFailure())
        return;
    // The message is in category 1. When the list shows category 2, openCategory 1 is called in
    // addition, and only after the thread was selected; with the Inbox shown that step is left
    // out.
    const std::vector<Row> rows{
        {"another category shown",
         2,
         {"step openMainWindow", "threadList.select <m@x>", "openCategory 1",
          "sidebar.removeExtraViewControllers"}},
        {"the Inbox shown",
         1,
         {"step openMainWindow", "threadList.select <m@x>", "sidebar.removeExtraViewControllers"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        shell.threadList->filter = row.filterCategory;
        delegate().newIncompleteMessagesReceived({newMessage("<m@x>", "M", "hello")});
        ASSERT_TRUE(waitUntil([&] { return delegate().notifications().delivered().size() == 1; }));
        const uint id = delegate().notifications().delivered().keys().first();
        // Cleared right before the clicks, so the log holds only what they cause.
        shell.log.calls.clear();
        // An id that isn't ours is clicked first. Since the bus keeps the order, it has been seen
        // by the time the real click is answered, and a reaction to it would show up as extra
        // calls.
        server.click(id + 1000);
        server.click(id);
        // At least as many, not exactly: surplus calls then end the wait and fail in the
        // comparison below, which prints them, where an exact count might only time out.
        ASSERT_TRUE(waitUntil([&] { return shell.log.calls.size() >= row.calls.size(); }))
            << shell.log.calls.join(", ").toStdString();
        EXPECT_EQ(shell.log.calls, row.calls);
        // The click brings the window forward; the activation that follows clears the
        // delivered notifications, and on a busy machine it can arrive after the next row's
        // delivery and take that one with it.
        waitUntil([&] { return delegate().isActive(); });
        QCoreApplication::processEvents();
    }
    // A notification removed is no longer ours to click. The bus keeps the order of one
    // sender's messages, so once a later click is answered the earlier one was seen.
    const uint old = delegate().notifications().delivered().keys().first();
    delegate().applicationDidBecomeActive();
    // Activation empties the list before it returns, so the old id is already unknown when it is
    // clicked.
    EXPECT_TRUE(delegate().notifications().delivered().isEmpty());
    shell.log.calls.clear();
    server.click(old);
    delegate().newIncompleteMessagesReceived({newMessage("<later@x>", "L", "later")});
    ASSERT_TRUE(waitUntil([&] { return delegate().notifications().delivered().size() == 1; }));
    server.click(delegate().notifications().delivered().keys().first());
    ASSERT_TRUE(waitUntil([&] { return shell.log.calls.contains("threadList.select <later@x>"); }));
    // Two clicks were sent and one selection came of them, the later one.
    EXPECT_EQ(shell.log.calls.filter("threadList.select").size(), 1);
    // The notification was also closed on the server, not just forgotten by the shell.
    EXPECT_TRUE(server.calls.contains(QStringLiteral("Close %1").arg(old)));
}

} // namespace
} // namespace tarnwick
