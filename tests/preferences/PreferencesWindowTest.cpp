// The preferences window the shell builds: its panes in order from their factories, built
// once, shown again as the same window, and the pane selected by index.
#include "platform/NetworkReachability.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/SignatureSchemes.h"
#include "sync/TarnwickService.h"
#include "tests/support/ScopedDataHome.h"

#include <QAction>
#include <QMainWindow>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// The signature pane's page needs its schemes before the application object exists.
const bool schemesRegistered = [] {
    SignatureSchemes::registerSchemes();
    return true;
}();

// Follows one controller through its life: no window before build, one window after it, a second
// build without effect, then showing, closing and selecting. Each expectation rests on the state
// the previous step left.
TEST(PreferencesWindowTest, BuiltOnceFromItsPanesInOrderWithTheCoordinator)
{
    // Declared first and so destroyed last: the controller goes before the engine it was built
    // with, and the engine before the data home.
    test::ScopedDataHome home;
    TarnwickService engine;
    PreferencesWindowController preferences;
    int generalMade = 0;
    // Set before build, which is what calls it. Only the General pane is replaced; the Accounts
    // pane checked below is the controller's own.
    preferences.setPaneFactory(PreferencesWindowController::kGeneralPane,
                               [&](TarnwickService &given, PreferencesWindowController &window) {
                                   ++generalMade;
                                   // Addresses are compared, as equal references alone would not
                                   // show that the very same objects were passed.
                                   EXPECT_EQ(&given, &engine);
                                   EXPECT_EQ(&window, &preferences);
                                   return new QWidget;
                               });
    EXPECT_EQ(preferences.window(), nullptr);
    preferences.build(engine);
    QWidget *window = preferences.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Preferences"));
    EXPECT_EQ(preferences.paneTitles(),
              (QStringList{QStringLiteral("General"), QStringLiteral("Accounts"),
                           QStringLiteral("Signatures")}));
    ASSERT_NE(preferences.accountsPane(), nullptr);
    // Asks for an ancestor and not for equality, so the page may wrap the pane in further widgets.
    EXPECT_TRUE(preferences.paneAt(PreferencesWindow::kAccountsPane)
                    ->isAncestorOf(preferences.accountsPane()))
        << "pane 1 is the Accounts pane";
    EXPECT_EQ(preferences.accountsPane()->emailService(), &engine);
    EXPECT_EQ(preferences.accountsPane()->windowController(), &preferences);

    // A second build must keep the window and not call the factory again, so the count stays at 1.
    preferences.build(engine);
    EXPECT_EQ(preferences.window(), window);
    EXPECT_EQ(generalMade, 1);

    preferences.open(PreferencesWindow::kAccountsPane);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(preferences.selectedIndex(), 1);
    window->close();
    // showWindow takes no index, so the selection made by open has to survive the close.
    preferences.showWindow();
    EXPECT_TRUE(window->isVisible()) << "shown again, the same window";
    EXPECT_EQ(preferences.window(), window);
    EXPECT_EQ(preferences.selectedIndex(), 1) << "with the pane it showed";

    // The toolbar's buttons select their panes; an index beyond them changes nothing.
    auto *toolbar = window->findChild<QToolBar *>();
    ASSERT_NE(toolbar, nullptr);
    ASSERT_EQ(toolbar->actions().size(), 3);
    toolbar->actions().at(2)->trigger();
    EXPECT_EQ(preferences.selectedIndex(), 2);
    // With three panes the valid indexes are 0 to 2. The 7 is ignored, not clamped or wrapped, and
    // pane 2 and its checked button stay as they were.
    preferences.selectControllerAtIndex(7);
    EXPECT_EQ(preferences.selectedIndex(), 2);
    EXPECT_TRUE(toolbar->actions().at(2)->isChecked());
    EXPECT_FALSE(toolbar->actions().at(1)->isChecked());
}

} // namespace
} // namespace tarnwick
