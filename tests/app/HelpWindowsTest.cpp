/*
 * Drives the help, feedback and news windows against a local page server, with the outside world
 * replaced by hooks. The fixture stores the server's address as the site setting and then builds
 * HelpWindows, whose hooks record links meant for the browser and answer file questions from a
 * list the test sets. Tests trigger an action, fetch the window from its slot, wait for the load
 * and then inspect the page through JavaScript or real mouse clicks. Page, script and click
 * results arrive asynchronously, so nearly every check waits for its result.
 */
#include "app/HelpWindows.h"

#include "platform/UserDefaults.h"
#include "tests/app/PageServer.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// Qt WebEngine needs shared OpenGL contexts, and the attribute must be set before the application
// object exists. Initialising a namespace-scope constant does this ahead of main().
const bool engineReady = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

// The hooks capture the fixture itself. `help` is declared last and so destroyed first, while the
// members its hooks write to are still alive.
class HelpWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        defaults.setValue(HelpWindows::siteSetting(), server.base());
        SupportWindow::Hooks hooks;
        hooks.openExternally = [this](const QUrl &url) { opened.append(url); };
        // With `chosenFiles` left empty this answers like a user who cancels the file panel; the
        // counter shows that the question was asked at all.
        hooks.chooseFiles = [this](QWidget *, bool) {
            ++fileQuestions;
            return chosenFiles;
        };
        help = std::make_unique<HelpWindows>(defaults, hooks);
    }

    // Call this straight after the action that starts the load: the spy sees only signals sent
    // after it was made. The signal's one argument tells whether the load succeeded, so a timeout
    // and a failed load both give false.
    static bool loaded(SupportWindow *window)
    {
        QSignalSpy spy(window->view(), &QWebEngineView::loadFinished);
        return waitUntil([&] { return !spy.isEmpty(); }, std::chrono::seconds(30)) &&
               spy.last().first().toBool();
    }

    // The engine answers through a callback, so this waits in the event loop until it has run.
    // Without an answer the test is marked failed and the result is an invalid variant.
    static QVariant js(SupportWindow *window, const QString &script)
    {
        QVariant result;
        bool done = false;
        window->view()->page()->runJavaScript(script, [&](const QVariant &value) {
            result = value;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(20)));
        return result;
    }

    // A real click, as the engine opens new windows and file panels only for a user's gesture.
    // Until the page's first frame reaches the compositor the engine drops input it cannot hit
    // test, so a press the page never saw is sent again; one it saw is never repeated.
    static void click(SupportWindow *window, const QString &id)
    {
        // The script returns the centre of the element and the number of presses seen so far. An
        // element at left 10 with width 40 gives x = 30. The listener is added once per page, and
        // in the capture phase, so it counts a press before the page's own elements handle it.
        const QVariantList at =
            js(window,
               QStringLiteral("(function(){if(window.testPresses===undefined){window.testPresses=0;"
                              "document.addEventListener('mousedown',function(){"
                              "++window.testPresses;},true);}"
                              "var r=document.getElementById('%1')"
                              ".getBoundingClientRect();return [r.left+r.width/2,"
                              "r.top+r.height/2,window.testPresses];})()")
                   .arg(id))
                .toList();
        // An unknown id makes the script throw, which leaves no list here. A failed assertion in
        // this helper returns from the helper only, not from the calling test.
        ASSERT_EQ(at.size(), 3);
        const int pressesBefore = at.at(2).toInt();
        const QPoint point(at.at(0).toInt(), at.at(1).toInt());
        for (int attempt = 0; attempt < 5; ++attempt) {
            // The web view takes its input through an inner widget, its focus proxy, so the click
            // has to go there and not to the view.
            QTest::mouseClick(window->view()->focusProxy(), Qt::LeftButton, {}, point);
            if (waitUntil([&] { return js(window, "window.testPresses").toInt() > pressesBefore; },
                          std::chrono::seconds(2)))
                return;
        }
        FAIL() << "the page never saw a press on " << id.toStdString();
    }

    PageServer server;
    platform::UserDefaults defaults{QString()};
    QList<QUrl> opened;
    QStringList chosenFiles;
    int fileQuestions = 0;
    std::unique_ptr<HelpWindows> help;
};

TEST_F(HelpWindowsTest, EachPageOpensInItsSlotAndReplacesOnlyThatSlotsWindow)
{
    using Slot = SupportWindow *(HelpWindows::*)() const;
    // Each row pairs an action with the getter of the slot it should fill. Rows that share a slot
    // follow one another, so each of them replaces the window of the row before.
    const struct {
        void (HelpWindows::*action)();
        Slot slot;
        const char *title;
        const char *path;
    } pages[] = {
        {&HelpWindows::showHelp, &HelpWindows::helpWindowController, "Support",
         "/support-feedback3/"},
        {&HelpWindows::howToReceiveAndSend, &HelpWindows::helpWindowController, "Support",
         "/support-feedback3/how-to/receive-send.html"},
        {&HelpWindows::howToOrganize, &HelpWindows::helpWindowController, "Support",
         "/support-feedback3/how-to/organize.html"},
        {&HelpWindows::howToFind, &HelpWindows::helpWindowController, "Support",
         "/support-feedback3/how-to/find.html"},
        {&HelpWindows::howToKeyboardShortcuts, &HelpWindows::helpWindowController, "Support",
         "/support-feedback3/how-to/kbshortcuts.html"},
        {&HelpWindows::howToOther, &HelpWindows::helpWindowController, "Support",
         "/support-feedback3/how-to/other.html"},
        {&HelpWindows::showFeedback, &HelpWindows::feedbackWindowController, "Support",
         "/support-feedback3/general-feedback.html"},
        {&HelpWindows::contactSupport, &HelpWindows::feedbackWindowController, "Support",
         "/support/contact.php"},
        {&HelpWindows::reportBug, &HelpWindows::feedbackWindowController, "Support",
         "/support-feedback3/bug-report.html"},
        {&HelpWindows::showSplashFromMenu, &HelpWindows::splashScreenController, "Tarnwick Beta",
         "/support-feedback3/beta-welcome.html"},
    };
    for (const auto &page : pages) {
        SCOPED_TRACE(page.path);
        // The guarded pointer turns null when the old window is destroyed, which the wait at the
        // end of the loop relies on. For the first row of a slot it is null from the start.
        QPointer<SupportWindow> before = (help.get()->*page.slot)();
        (help.get()->*page.action)();
        SupportWindow *window = (help.get()->*page.slot)();
        ASSERT_TRUE(window);
        EXPECT_NE(window, before.data());
        EXPECT_EQ(window->windowTitle(), QLatin1String(page.title));
        EXPECT_EQ(window->location().path(), QLatin1String(page.path));
        ASSERT_TRUE(loaded(window));
        EXPECT_EQ(server.paths.last(), QLatin1String(page.path));
        // The replaced window closes; the other slots' windows stay.
        EXPECT_TRUE(waitUntil([&] { return !before; }, std::chrono::seconds(5)));
    }
    // Later rows filled other slots, and these two windows must have outlived that.
    EXPECT_TRUE(help->helpWindowController());
    EXPECT_TRUE(help->feedbackWindowController());

    // The news window sits in the middle of its own screen.
    SupportWindow *news = help->splashScreenController();
    const QRect area = news->screen()->availableGeometry();
    // Whole-pixel centres can be off by one in each direction, so a distance of 1 + 1 = 2 still
    // counts as centred.
    EXPECT_LE((news->frameGeometry().center() - area.center()).manhattanLength(), 2);

    help->openWebsite();
    // Comparing the whole list also shows that none of the pages above was sent to the browser.
    EXPECT_EQ(opened, QList<QUrl>{QUrl(server.base() + "/")});
}

// Each unusable site gets a HelpWindows of its own, built after the setting is stored. The menu
// entries must be disabled, and calling the actions directly must open nothing either, so the
// refusal does not rest on the menu alone.
TEST_F(HelpWindowsTest, WithoutAnHttpsSiteNothingOpens)
{
    for (const char *site : {"", "http://support.example.test", "ftp://127.0.0.1/", "nonsense"}) {
        SCOPED_TRACE(site);
        defaults.setValue(HelpWindows::siteSetting(), QString::fromLatin1(site));
        HelpWindows idle(defaults, {});
        QMenu menu;
        idle.addMenuItems(&menu);
        for (QAction *action : menu.actions()) {
            if (!action->isSeparator()) {
                EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
            }
        }
        idle.showHelp();
        idle.showFeedback();
        idle.showSplashFromMenu();
        EXPECT_FALSE(idle.helpWindowController());
        EXPECT_FALSE(idle.feedbackWindowController());
        EXPECT_FALSE(idle.splashScreenController());
    }
    // The slash ending the base and the one starting the path become one, and the base's own
    // folder is kept.
    EXPECT_EQ(HelpWindows::pageAddress("https://help.example.test/base/", "/support/contact.php"),
              QUrl("https://help.example.test/base/support/contact.php"));
    // Not one request reached the server, neither from the idle objects nor from the fixture's
    // own.
    EXPECT_TRUE(server.paths.isEmpty());
}

TEST_F(HelpWindowsTest, LinksLeaveForTheBrowserAndTheFileInputTakesOnlyWhatWasChosen)
{
    // The page has to be in place before showHelp() requests it. Its links cover a new-window link
    // over https, a new-window link to a file and an ordinary link over plain http.
    server.pages.insert(
        "/support-feedback3/",
        "<html><body style='margin:0'>"
        "<a id='web' target='_blank' href='https://example.test/guide'>guide</a><br>"
        "<a id='file' target='_blank' href='file:///etc/passwd'>file</a><br>"
        "<a id='away' href='http://example.test/plain'>away</a><br>"
        "<input type='file' id='input'></body></html>");
    help->showHelp();
    SupportWindow *window = help->helpWindowController();
    ASSERT_TRUE(window);
    ASSERT_TRUE(loaded(window));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // click() uses the focus proxy without checking it, so it must exist before the first click.
    ASSERT_TRUE(waitUntil([&] { return window->view()->focusProxy() != nullptr; },
                          std::chrono::seconds(10)));
    // Created before any click, so that no refusal is missed.
    QSignalSpy refused(window, &SupportWindow::navigationRefused);

    click(window, "web");
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.test/guide")});

    // A file link goes nowhere; plain http to another machine does not load in the window.
    click(window, "file");
    click(window, "away");
    ASSERT_TRUE(waitUntil(
        [&] {
            // The list is searched because other refusals may be recorded besides the one for the
            // http link.
            for (const QList<QVariant> &refusal : refused) {
                if (refusal.first().toUrl() == QUrl("http://example.test/plain"))
                    return true;
            }
            return false;
        },
        std::chrono::seconds(10)));
    // Still only the guide: neither the file link nor the http link was handed to the browser.
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(window->view()->url().path(), "/support-feedback3/");

    click(window, "input");
    ASSERT_TRUE(waitUntil([&] { return fileQuestions == 1; }, std::chrono::seconds(10)));
    // Nothing announces that no file was taken, so a short pause gives a wrong selection time to
    // show up.
    QTest::qWait(50);
    EXPECT_EQ(js(window, "document.getElementById('input').files.length").toInt(), 0);

    QTemporaryDir dir;
    const QString path = dir.filePath("notes.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("notes");
    file.close();
    // The same hook now answers with a file that exists, and the second question must put just
    // that one into the input.
    chosenFiles = {path};
    click(window, "input");
    ASSERT_TRUE(waitUntil([&] { return fileQuestions == 2; }, std::chrono::seconds(10)));
    EXPECT_TRUE(waitUntil(
        [&] {
            // Page script sees the bare file name and not its folder, hence the comparison with
            // "notes.txt".
            return js(window, "(function(){var f=document.getElementById('input').files;"
                              "return f.length==1?f[0].name:'';})()")
                       .toString() == "notes.txt";
        },
        std::chrono::seconds(10)));
}

} // namespace
} // namespace tarnwick::test
