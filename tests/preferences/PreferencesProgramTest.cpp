// The preferences window in the application as the program assembles it, over the private
// Dovecot and Postfix with two accounts: opened from its menu item, the Accounts pane renames
// one account and deletes the other (both progress sheets show and end), the Signatures pane
// stores what is typed in its page, the General pane stores a compose size.
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/RemovingSheet.h"
#include "app/Shell.h"
#include "facade/ComposeFacade.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/SignatureBridge.h"
#include "program/ProgramAssembly.h"
#include "tests/app/EngineSupport.h"
#include "tests/support/ScopedDataHome.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace tarnwick {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

// The web engine takes its schemes only before the application object exists.
const bool schemesRegistered = [] {
    prepareWebEngine();
    return true;
}();

// One pair of mail servers serves the whole suite, while the engine, settings, panes and shell are
// made anew for each test. SetUp puts two accounts in place, gives the engine and settings to the
// program's assembly, keeps the preferences controller that comes out of it and launches the
// shell. Tests then act through the controller and hub().
class PreferencesProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without the servers this returns with no failure and leaves servers() null; SetUp asks
        // again and skips each test with the reason.
        if (!test::MailServers::available())
            return;
        QString error;
        servers() = test::MailServers::start({}, &error);
        ASSERT_TRUE(servers()) << error.toStdString();
    }
    static void TearDownTestSuite() { servers().reset(); }
    static std::unique_ptr<test::MailServers> &servers()
    {
        // Made on first use and reset in TearDownTestSuite, so the servers end with the suite and
        // not at static destruction.
        static std::unique_ptr<test::MailServers> s;
        return s;
    }

    void SetUp() override
    {
        QString why;
        if (!test::MailServers::available(&why))
            GTEST_SKIP() << why.toStdString();
        // Null here means the start in SetUpTestSuite failed; stopping now keeps the lines below
        // from dereferencing it.
        ASSERT_TRUE(servers());
        ASSERT_TRUE(m_files.isValid());
        home = servers()->addUser(QStringLiteral("home"));
        work = servers()->addUser(QStringLiteral("work"));
        test::createAccounts(*servers(), {home, work});
        // A fatal assertion inside createAccounts returns only from that helper, so it has to be
        // looked for here before anything is built on the accounts.
        if (HasFatalFailure())
            return;
        // The settings file lies in this test's temporary directory, so stored values neither come
        // from an earlier run nor reach a later one.
        defaults = std::make_unique<platform::UserDefaults>(
            QDir(m_files.path()).filePath(QStringLiteral("defaults.json")));
        defaults->setValue(QStringLiteral("hasShownOnboarding7"), true);
        engine = test::makeEngine();
        // The settings the program's panes write are the ones its engine reads.
        auto accounts =
            std::make_shared<AccountService>(platform::Keychain::shared(), defaults.get());
        accounts->setSessionTimeout(std::chrono::seconds(20));
        engine->setAccountService(accounts);

        AppDelegate::Setup setup;
        // The setup only borrows: it gets a callback that returns a reference and, below, a raw
        // settings pointer. The fixture stays the owner, so both must outlive the shell.
        setup.engine = [this]() -> TarnwickService & { return *engine; };
        setup.defaults = defaults.get();
        setup.extraCaFile = servers()->caFile();
        assembleProgram(setup);
        // Taken out before the setup is moved into the shell, after which it may no longer be
        // read. The cast fails to null if the assembly put another kind of controller there.
        preferences =
            std::dynamic_pointer_cast<PreferencesWindowController>(setup.panes.preferences);
        ASSERT_TRUE(preferences);
        shell = std::make_unique<Shell>(std::move(setup));
        ASSERT_TRUE(shell->claimInstance());
        shell->launch();
        // launch() can return before startup has finished, so SetUp waits for the trace entry and
        // then for the visible window. The test begins by triggering an action of that window.
        ASSERT_TRUE(waitUntil([&] { return hub().trace().contains("continueLaunching"); }, 30s));
        ASSERT_TRUE(waitUntil([&] { return hub().window().isVisible(); }, 30s));
    }

    void TearDown() override
    {
        // gtest runs TearDown after a skipped or failed SetUp too, hence the null checks. The
        // shell goes before the engine because its setup holds a callback returning a reference to
        // that engine.
        if (preferences && preferences->window())
            preferences->window()->hide();
        shell.reset();
        preferences.reset();
        test::retireEngine(engine);
    }

    // Valid only between the shell's creation in SetUp and its reset in TearDown.
    AppDelegate &hub() const { return shell->delegate(); }
    // Goes through the toolbar, relying on its actions standing in pane order. The window must
    // have been built. A failed assertion leaves only this helper, not the test that called it.
    void showPane(int index)
    {
        auto *toolbar = preferences->window()->findChild<QToolBar *>();
        ASSERT_TRUE(toolbar);
        toolbar->actions().at(index)->trigger();
        ASSERT_EQ(preferences->selectedIndex(), index);
    }
    // Polls for up to ten seconds, as the box may appear some time after the click that asks for
    // it. Boxes that are hidden are passed over; with several visible the last one found wins. The
    // result is null on timeout, so callers assert it.
    QMessageBox *alertOn(QWidget *window)
    {
        QMessageBox *found = nullptr;
        waitUntil(
            [&] {
                for (QMessageBox *box : window->findChildren<QMessageBox *>())
                    if (box->isVisible())
                        found = box;
                return found != nullptr;
            },
            10s);
        return found;
    }
    static void press(QMessageBox *box, const QString &title)
    {
        for (QAbstractButton *button : box->buttons())
            if (button->text() == title) {
                // The text must match exactly. The loop ends right after the click, since that can
                // close the box whose buttons are being walked.
                button->click();
                return;
            }
        // Not fatal: the test runs on and reports what follows from the missing button as well.
        ADD_FAILURE() << "no button " << title.toStdString();
    }

    test::MailUser home;
    test::MailUser work;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<TarnwickService> engine;
    // Shared with the setup the shell took over, so the controller is still there after the shell
    // is reset and is released on its own.
    std::shared_ptr<PreferencesWindowController> preferences;
    std::unique_ptr<Shell> shell;

private:
    test::ScopedDataHome m_home;
    QTemporaryDir m_files;
};

// The steps build on each other: renaming changes the row order the deletion relies on, and the
// deletion leaves the single address that Signatures lists and the single account that General
// reports. Moving a step changes what the later ones must expect.
TEST_F(PreferencesProgramTest, ThePreferencesWindowIsUsedThroughItsThreePanes)
{
    hub().window().preferencesAction()->trigger();
    QWidget *window = preferences->window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // Accounts: both listed, titles descending.
    showPane(PreferencesWindow::kAccountsPane);
    AdvancedPreferencesViewController *accounts = preferences->accountsPane();
    ASSERT_TRUE(accounts);
    ASSERT_TRUE(waitUntil([&] { return accounts->accounts().size() == 2; }));
    EXPECT_EQ(accounts->accounts(), (QStringList{work.address, home.address}));
    QTableView *table = accounts->tableView();
    // visualRect answers in the viewport's coordinates, so the click has to go to the viewport and
    // not to the table itself. Row 1 is Home, as Work sorts before it in descending order.
    const QRect homeRow = table->visualRect(table->model()->index(1, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, homeRow.center());
    ASSERT_EQ(accounts->selectedRow(), 1);
    QLineEdit *title = accounts->textFieldAccountTitle();
    title->selectAll();
    // The selected text is replaced, and the new title sorts above Work in descending order, so
    // Home moves from row 1 to row 0.
    QTest::keyClicks(title, QStringLiteral("Zuhause"));
    ASSERT_TRUE(waitUntil([&] { return accounts->accounts().first() == home.address; }))
        << "renamed, the account goes first";
    EXPECT_EQ(accounts->selectedRow(), 0) << "and stays selected";

    // Deleting Work: the main window's and the preferences window's progress sheets.
    accounts->selectRow(1);
    // After the rename row 1 is Work; checked before the button is pressed, so that a wrong order
    // cannot delete Home.
    ASSERT_EQ(accounts->accounts().at(1), work.address);
    // Noted at the moment the signal comes, because both sheets are gone again once the deletion
    // ends and a later look could miss them.
    bool bothShown = false;
    QObject::connect(accounts, &AdvancedPreferencesViewController::removingSheetPresented, accounts,
                     [&](RemovingSheet *sheet) {
                         RemovingSheet *main = hub().removingSheet();
                         // The two sheets must be separate: this one has to be a child of the main
                         // window, while the signal brings the one belonging to the pane.
                         bothShown = sheet->isVisible() && main && main->isVisible() &&
                                     main->parentWidget() == &hub().window();
                     });
    accounts->buttonDeleteAccount()->click();
    // The question can be found only because click() returns while the box is still open.
    QMessageBox *question = alertOn(window);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), QStringLiteral("Delete account %1?").arg(work.address));
    press(question, QStringLiteral("Delete"));
    ASSERT_TRUE(waitUntil([&] { return bothShown; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return accounts->accounts() == QStringList{home.address}; }, 30s));
    // Waited for apart from the list, since the sheets need not end in the same moment as the row
    // disappears.
    ASSERT_TRUE(waitUntil([&] {
        return hub().removingSheet() == nullptr && accounts->removingAccountSheet() == nullptr;
    }));

    // Signatures: the remaining address, its signature typed in the page and stored.
    showPane(PreferencesWindowController::kSignaturesPane);
    SignaturePreferencesViewController *signatures = preferences->signaturesPane();
    ASSERT_TRUE(signatures);
    ASSERT_TRUE(waitUntil([&] { return signatures->bridge()->isReady(); }, 30s));
    // The deleted account's entry gave way to the one left, whose signature the page shows.
    ASSERT_TRUE(waitUntil([&] {
        // All three must hold together: with a read still waiting, the page could show a text that
        // is not yet that of the selected address.
        return signatures->fromAddressesAndAliases() == QStringList{home.address} &&
               signatures->selectedAddress() == home.address &&
               !signatures->bridge()->hasReadsWaiting();
    }));
    QWebEnginePage *page = signatures->webViewSignatureEditor()->page();
    // Turns the page's asynchronous answer into a return value by waiting for the callback. With
    // no answer in time the text stays empty, the comparison fails and the outer wait asks again.
    const auto pageText = [&] {
        QString html;
        bool answered = false;
        page->runJavaScript(QStringLiteral("getHtml()"), [&](const QVariant &v) {
            html = v.toString();
            answered = true;
        });
        waitUntil([&] { return answered; });
        return html;
    };
    ASSERT_TRUE(waitUntil([&] { return pageText() == QStringLiteral("Sent with Tarnwick"); }));
    bool typed = false;
    // Setting innerHTML from a script raises no input event, so one is sent by hand to stand for
    // typing.
    page->runJavaScript(QStringLiteral("var e = document.getElementById('tw-signature');"
                                       "e.innerHTML = 'Greetings from home';"
                                       "e.dispatchEvent(new Event('input')); true"),
                        [&](const QVariant &) { typed = true; });
    ASSERT_TRUE(waitUntil([&] { return typed; }));
    // The callback above tells only that the script ran. Storing comes later, so the signature is
    // read back through the compose side until it matches.
    ASSERT_TRUE(waitUntil([&] {
        return ComposeFacade(*engine).signatureForAddressOrAlias(home.address) ==
               QStringLiteral("Greetings from home");
    }));

    // General: a compose size.
    showPane(PreferencesWindowController::kGeneralPane);
    GeneralPreferencesViewController *general = preferences->generalPane();
    ASSERT_TRUE(general);
    // Nothing in this test has set the font face, so this is the value given when none was chosen.
    EXPECT_EQ(defaults->stringValue(QStringLiteral("defaultFontFace")),
              QStringLiteral("Helvetica Neue"));
    QComboBox *size = general->sizePopup();
    const int index = size->findText(QStringLiteral("16 px"));
    // findText gives -1 for a missing entry, and setting that index would clear the selection.
    ASSERT_GE(index, 0);
    size->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the signal is sent by hand.
    Q_EMIT size->activated(index);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("defaultFontSize")), QStringLiteral("16 px"));
    EXPECT_FALSE(general->hasMoreThanOneAccount());

    window->close();
    // Closing must only hide the window: the same pointer is used again below, and the pane chosen
    // last has to be kept.
    EXPECT_FALSE(window->isVisible());
    hub().window().preferencesAction()->trigger();
    EXPECT_TRUE(window->isVisible()) << "the same window again";
    EXPECT_EQ(preferences->selectedIndex(), PreferencesWindowController::kGeneralPane);
}

} // namespace
} // namespace tarnwick
