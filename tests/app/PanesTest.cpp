// The main window's panes in the shell over stand-in panes and the real store: the two
// sidebar forms and the window width rule, the drag pair, segments, the selector popovers'
// configuration and the preferences window built once.
#include "EngineSupport.h"
#include "ShellFixture.h"
#include "app/SegmentedControl.h"
#include "app/SidebarForms.h"
#include "app/TWPopoverView.h"
#include "store/Account.h"
#include "store/StoreRecord.h"
#include "tests/support/Activation.h"

#include <QMenu>
#include <QMenuBar>
#include <QPropertyAnimation>
#include <QTest>
#include <QToolButton>

namespace tarnwick {
namespace {

using test::waitUntil;

// True stands for the full sidebar and false for the compact one, whatever the key's wording
// suggests; an unset key gives the compact form.
const QString kCloseSources = QStringLiteral("closeSources3");

// The split view's slide has ended (or never started).
bool settled(AppDelegate &hub)
{
    QPropertyAnimation *slide = hub.sidebarForms().animation();
    return !slide || slide->state() != QAbstractAnimation::Running;
}

class PanesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = test::makeEngine();
        shell.setup.engine = [this]() -> TarnwickService & { return *engine; };
        // Marks the welcome as already seen, so that no onboarding window opens beside the main
        // window these tests measure and click.
        shell.defaults->setValue(QStringLiteral("hasShownOnboarding7"), true);
    }
    void TearDown() override
    {
        // Only the inner shell is dropped here, ahead of the engine it refers to; the fixture
        // object around it goes later with the other members.
        shell.shell.reset();
        test::retireEngine(engine);
    }

    // Has to run before hub() or window() is used, as it makes the shell they reach into. The
    // window system may apply a new size late, so the width is waited for; otherwise a test could
    // measure panes of the old layout.
    void launch(int width = 1000)
    {
        shell.make();
        shell.launch();
        window().resize(width, 600);
        window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
        ASSERT_TRUE(waitUntil([&] { return window().width() == width; }));
    }
    // Switches to the other form, whichever is showing, and returns when the slide is over, so
    // that widths and positions read afterwards are final.
    void toggle()
    {
        hub().openSources(true);
        ASSERT_TRUE(waitUntil([&] { return settled(hub()); }));
    }

    AppDelegate &hub() const { return shell.delegate(); }
    MainWindow &window() const { return shell.window(); }
    int sidebarWidth() const { return window().sidebarPane()->width(); }
    int tableWidth() const { return window().threadListPane()->width(); }
    int readerWidth() const { return window().readerPane()->width(); }
    bool storedFull() const
    {
        // As the settings file holds it, not as this process remembers it.
        platform::UserDefaults reread(shell.defaults->filePath());
        return reread.boolValue(kCloseSources);
    }

    std::unique_ptr<TarnwickService> engine;
    test::ShellFixture shell;
};

TEST_F(PanesTest, AFirstLaunchShowsTheCompactFormAndATogglePersistsAndSlides)
{
    launch();
    ThreadsSplitView *split = window().sourceListSplitView();
    // In the compact form the split view is pushed left until its sidebar and the 1 pixel divider
    // are hidden behind the compact column. With a sidebar of 200 and a compact column of 60, x is
    // 60 - 201 = -141.
    EXPECT_EQ(split->x(), MainWindow::kCompactWidth - (sidebarWidth() + 1));
    // The split view is wider by the amount it is shifted, so its right edge still meets the
    // wrapper's. In the same example a wrapper of 1000 gives 1000 + 201 - 60 = 1141, and -141 +
    // 1141 is 1000 again.
    EXPECT_EQ(split->width(),
              window().wrapperView()->width() + sidebarWidth() + 1 - MainWindow::kCompactWidth);
    EXPECT_EQ(window().threadListPane()->mapTo(window().wrapperView(), QPoint()).x(),
              MainWindow::kCompactWidth)
        << "the thread list starts right of the compact column";
    EXPECT_EQ(hub().sidebarForms().sidebarOpacity(), 0.0);
    EXPECT_TRUE(split->hideDivider());
    EXPECT_FALSE(window().sourcesButton()->isChecked());
    EXPECT_TRUE(window().compactSourceList()->isVisible());
    EXPECT_FALSE(shell.defaults->value(kCloseSources).isValid()) << "launch stores nothing";

    const int focusBefore = shell.threadList->focusTableCalls;
    // Called directly and not through toggle(), which would wait for the slide to end; the checks
    // that follow need it still running.
    hub().openSources(true);
    EXPECT_TRUE(storedFull()) << "written to the file at once";
    QPropertyAnimation *slide = hub().sidebarForms().animation();
    ASSERT_NE(slide, nullptr);
    EXPECT_EQ(slide->duration(), 250);
    EXPECT_EQ(slide->state(), QAbstractAnimation::Running);
    ASSERT_TRUE(waitUntil([&] { return settled(hub()); }));
    // Fully open, the split view covers the wrapper exactly, with no shift and no extra width.
    EXPECT_EQ(split->geometry(), window().wrapperView()->rect());
    EXPECT_EQ(hub().sidebarForms().sidebarOpacity(), 1.0);
    EXPECT_FALSE(split->hideDivider());
    EXPECT_TRUE(window().sourcesButton()->isChecked());
    EXPECT_FALSE(window().compactSourceList()->isVisible());

    toggle();
    EXPECT_FALSE(storedFull());
    EXPECT_EQ(split->x(), MainWindow::kCompactWidth - (sidebarWidth() + 1));
    // The count was taken before both switches, so this asks only that the focus was moved at
    // least once since then, not how often.
    EXPECT_GT(shell.threadList->focusTableCalls, focusBefore)
        << "the focus leaves the full sidebar for the thread list";
}

TEST_F(PanesTest, AStoredFullSidebarIsLaidOutAtLaunchWithoutSliding)
{
    // Must be stored before launch(), which reads it to choose the first layout.
    shell.defaults->setValue(kCloseSources, true);
    launch();
    EXPECT_EQ(window().sourceListSplitView()->geometry(), window().wrapperView()->rect());
    EXPECT_TRUE(window().sourcesButton()->isChecked());
    EXPECT_FALSE(window().compactSourceList()->isVisible());
    // True when no slide was ever made as well as when one has stopped. The geometry above was
    // read without waiting for a slide, so the layout was already in place.
    EXPECT_TRUE(settled(hub()));
}

// A window of this width is toggled to the full form and back.
class WidthRuleTest : public PanesTest, public ::testing::WithParamInterface<int> {};

TEST_P(WidthRuleTest, TheThreadListAndTheReaderKeepTheirWidthsAcrossBothForms)
{
    const int width = GetParam();
    // The rule under test: a window narrower than this limit is widened when the full sidebar
    // opens, while one at or above it keeps its width and the reader gives up the room.
    const bool grows = width < SidebarForms::kNarrowWindow;
    launch(width);
    const int table = tableWidth();
    const int reader = readerWidth();
    // The sidebar with its divider, which is the space the full form takes where the compact form
    // takes kCompactWidth.
    const int full = sidebarWidth() + 1;
    // What is left of the window after the compact column, the thread list and the list's own
    // divider. With a compact column of 60 and a list of 250, a window of 500 leaves 500 - 60 -
    // 251 = 189.
    EXPECT_EQ(reader, window().width() - MainWindow::kCompactWidth - (table + 1));

    toggle();
    // Only the difference between the two forms is added. With a sidebar and divider of 201 and a
    // compact column of 60, a window of 500 grows by 141 to 641.
    EXPECT_EQ(window().width(), grows ? width + full - MainWindow::kCompactWidth : width);
    EXPECT_EQ(tableWidth(), table);
    // In that example the reader gets 641 - 201 - 251 = 189, just as before. A window of 800 does
    // not grow, so its reader goes from 800 - 60 - 251 = 489 down to 800 - 201 - 251 = 348.
    EXPECT_EQ(readerWidth(), window().width() - full - (table + 1));
    if (grows)
        EXPECT_EQ(readerWidth(), reader) << "the window took the sidebar's width";

    // Going back must undo exactly what was added: a leftover pixel would make the window creep
    // with every switch.
    toggle();
    EXPECT_EQ(window().width(), width) << "a round trip gives the width back";
    EXPECT_EQ(tableWidth(), table);
    EXPECT_EQ(readerWidth(), reader);
}

// The expected growth is worked out from the limit in the test body, so a width can be added here
// without touching the checks.
INSTANTIATE_TEST_SUITE_P(WideAndNarrow, WidthRuleTest, ::testing::Values(800, 500));

TEST_F(PanesTest, ADragOpensTheFullSidebarOnlyFromTheCompactForm)
{
    launch();
    hub().openSourcesForDrag();
    // This flag records that a drag opened the sidebar, and closeSourcesForDrag() closes only what
    // a drag opened.
    EXPECT_TRUE(hub().sourceListOpenForDrag());
    EXPECT_TRUE(storedFull());
    ASSERT_TRUE(waitUntil([&] { return settled(hub()); }));
    EXPECT_EQ(window().sourceListSplitView()->x(), 0);
    // A drag can ask again while the sidebar is already open. The second call must not act as a
    // switch and close it.
    hub().openSourcesForDrag();
    EXPECT_TRUE(storedFull()) << "already open: nothing changes";
    hub().closeSourcesForDrag();
    EXPECT_FALSE(hub().sourceListOpenForDrag());
    EXPECT_FALSE(storedFull());
    ASSERT_TRUE(waitUntil([&] { return settled(hub()); }));
    EXPECT_LT(window().sourceListSplitView()->x(), 0);

    // Opened by the user: a drag neither opens nor closes it.
    toggle();
    hub().openSourcesForDrag();
    // The sidebar was already full, so the drag does not claim it, the flag stays false, and the
    // close that follows leaves both the stored setting and the position alone.
    EXPECT_FALSE(hub().sourceListOpenForDrag());
    hub().closeSourcesForDrag();
    EXPECT_TRUE(storedFull());
    EXPECT_EQ(window().sourceListSplitView()->x(), 0);
}

TEST_F(PanesTest, SegmentsAndTheInboxOpenTheirCategories)
{
    launch();
    // Indexed by segment: the segments from 0 to 3 open categories 1, 6, 2 and 17. The numbers
    // follow no sequence, so a change in the segments' order has to be made here too.
    const int expected[] = {1, 6, 2, 17};
    for (int segment = 0; segment < 4; ++segment) {
        // Emptied each time, so the comparison also fails if one selection opens more than a
        // single category.
        shell.log.calls.clear();
        hub().selectSegment(segment);
        EXPECT_EQ(shell.log.calls,
                  QStringList{QStringLiteral("openCategory %1").arg(expected[segment])})
            << segment;
    }
    shell.log.calls.clear();
    hub().openInbox();
    EXPECT_EQ(shell.log.calls, QStringList{"openCategory 1"});
}

TEST_F(PanesTest, SelectorPopoversAreConfiguredAnchoredAndReportTheChoice)
{
    launch();
    QWidget *table = window().threadListPane();
    ThreadsSplitView *split = window().sourceListSplitView();
    const QRect row(20, 40, 200, 30);
    // Callers give the row in the thread list's coordinates, but the popover is anchored to the
    // split view. If the list starts at x 201 in the split view, the row at (20, 40) becomes (221,
    // 40); its size does not change.
    const QRect onSplit(table->mapTo(split, row.topLeft()), row.size());

    QStringList chosen;
    auto *account = insertRecord<Account>(*engine->managedObjectContext());
    // One kind of popover per entry: `open` asks the hub for it as a caller would, and `check`
    // plays the user's part by calling the popover's callback.
    struct Case {
        const char *name;
        std::function<TWPopoverView *()> open;
        int type;
        std::function<void(TWPopoverView &)> check;
    };
    const Case cases[] = {
        {"list",
         [&] {
             return hub().openListSelectorAtFrame(
                 row, [&](ReviewList *) { chosen.append(QStringLiteral("list")); });
         },
         TWPopoverView::ListPicker,
         [&](TWPopoverView &popover) { popover.selectedListCallback()(nullptr); }},
        {"folder",
         [&] {
             return hub().openFolderSelectorForAccount(
                 account, row, [&](Folder *) { chosen.append(QStringLiteral("folder")); });
         },
         TWPopoverView::FolderPicker,
         [&](TWPopoverView &popover) {
             EXPECT_EQ(popover.account(), account);
             // Null will do, since the handlers in this test note only that they were called and
             // never look at the choice.
             popover.selectedFolderCallback()(nullptr);
         }},
        {"confirmation",
         [&] {
             return hub().openApproveSelectorWithPrompt(QStringLiteral("Complete"), row, [&] {
                 chosen.append(QStringLiteral("confirmation"));
             });
         },
         TWPopoverView::Confirmation,
         [&](TWPopoverView &popover) {
             EXPECT_EQ(popover.confirmPrompt(), QStringLiteral("Complete"));
             popover.confirmedCallback()(true);
         }},
        {"date",
         [&] {
             return hub().openDateSelectorForDays(
                 2, true, row, [&](const QDateTime &) { chosen.append(QStringLiteral("date")); });
         },
         TWPopoverView::DatePicker,
         [&](TWPopoverView &popover) {
             EXPECT_TRUE(popover.showCalendar());
             popover.selectedDateCallback()(QDateTime::currentDateTime());
         }},
    };
    // Lets each round compare its popover with the one before; a single popover set up anew for
    // each request would fail.
    TWPopoverView *previous = nullptr;
    for (const Case &c : cases) {
        TWPopoverView *popover = c.open();
        ASSERT_NE(popover, nullptr) << c.name;
        EXPECT_NE(popover, previous) << c.name << ": each opening makes a new one";
        EXPECT_EQ(hub().popoverViewController(), popover) << c.name;
        EXPECT_EQ(popover->popoverType(), c.type) << c.name;
        EXPECT_EQ(popover->anchorView(), split) << c.name;
        EXPECT_EQ(popover->anchorRect(), onSplit) << c.name;
        EXPECT_EQ(popover->preferredEdge(), TWPopoverView::RightEdge) << c.name;
        EXPECT_TRUE(hub().popoverCurrentlyShown()) << c.name;
        // Comes after the check that the popover is shown, because it makes the choice; from there
        // on only the caller's list is looked at.
        c.check(*popover);
        EXPECT_EQ(chosen.size(), 1) << c.name << ": the choice reached the caller";
        chosen.clear();
        previous = popover;
    }

    // The same call with an edge and a detail text. Unlike the cases above, this one is anchored
    // to the central widget, and the rectangle is used as given, without conversion from the
    // thread list.
    TWPopoverView *detail = hub().openApproveSelectorWithPrompt(
        QStringLiteral("Delete"), row, [&] { chosen.append(QStringLiteral("detail")); },
        TWPopoverView::LeftEdge, QStringLiteral("All messages will be moved"));
    EXPECT_EQ(detail->popoverType(), TWPopoverView::Confirmation);
    EXPECT_EQ(detail->confirmDetail(), QStringLiteral("All messages will be moved"));
    EXPECT_EQ(detail->anchorView(), window().centralWidget());
    EXPECT_EQ(detail->anchorRect(), row);
    EXPECT_EQ(detail->preferredEdge(), TWPopoverView::LeftEdge);
    EXPECT_TRUE(hub().popoverCurrentlyShown());
    detail->close();
    EXPECT_FALSE(hub().popoverCurrentlyShown());
    EXPECT_TRUE(chosen.isEmpty()) << "closing chooses nothing";
}

TEST_F(PanesTest, TheDatePickerStartsTheGivenNumberOfDaysFromNow)
{
    launch();
    for (int days : {0, 7}) {
        // The popover reads the clock by itself, so its exact time is unknown. Taking the time
        // before and after the call gives two limits that the default date must lie between,
        // however slow the machine is.
        const QDateTime before = QDateTime::currentDateTime();
        TWPopoverView *popover = hub().openDateSelectorForDays(days, false, QRect(0, 0, 10, 10),
                                                               [](const QDateTime &) {});
        const QDateTime after = QDateTime::currentDateTime();
        // In milliseconds: 7 days are 604,800,000. The product is worked out in 64 bits because a
        // 32-bit int would already overflow at 25 days, with 2,160,000,000.
        const qint64 offset = qint64(days) * 86400 * 1000;
        EXPECT_GE(popover->defaultDate().toMSecsSinceEpoch(), before.toMSecsSinceEpoch() + offset)
            << days;
        EXPECT_LE(popover->defaultDate().toMSecsSinceEpoch(), after.toMSecsSinceEpoch() + offset)
            << days;
        EXPECT_FALSE(popover->showCalendar());
    }
}

// The reader's raw-source window and its re-download are reached from the menu bar, by
// mouse, as a user does.
TEST_F(PanesTest, TheMessageMenuReachesTheReader)
{
    launch();
    ASSERT_TRUE(tarnwick::test::activate(&window()));
    QMenuBar *bar = window().menuBar();
    QAction *messageMenu = nullptr;
    // The menu is found by its label, mnemonic mark included, and stays null if no label matches;
    // the assertion after the loop then stops the test before it is used.
    for (QAction *action : bar->actions()) {
        if (action->text() == QStringLiteral("&Message"))
            messageMenu = action;
    }
    ASSERT_TRUE(messageMenu && messageMenu->menu());
    const struct {
        QAction *item;
        const char *call;
    } cases[] = {
        {window().showOriginalAction(), "reader.openOriginal"},
        {window().redownloadAction(), "reader.redownload"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_TRUE(c.item);
        shell.log.calls.clear();
        QMenu *menu = messageMenu->menu();
        // The bar draws its entries itself, so there is no widget to click for each: the click
        // goes to the middle of the entry's rectangle, in the bar's own coordinates.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(messageMenu).center());
        ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(c.item).center());
        EXPECT_TRUE(waitUntil([&] { return shell.log.contains(QLatin1String(c.call)); }));
        // The wait above ends at the first call; this makes sure that one click did not reach the
        // reader twice.
        EXPECT_EQ(shell.log.calls.count(QLatin1String(c.call)), 1);
        // The menu must be closed before the next round, or the next click on the bar would close
        // it instead of opening it.
        EXPECT_TRUE(waitUntil([&] { return !menu->isVisible(); }));
    }
}

TEST_F(PanesTest, ThePreferencesWindowIsBuiltOnceAndShownAgain)
{
    launch();
    // The launch itself builds the window, before anyone asks to see it. The log is then emptied,
    // so that a second build would stand out.
    EXPECT_EQ(shell.log.calls.count("preferences.build"), 1);
    shell.log.calls.clear();
    hub().openPreferences();
    hub().openPreferences();
    // The menu action has to lead to the same window as the direct calls, which makes three
    // openings and no new build.
    window().preferencesAction()->trigger();
    EXPECT_EQ(&hub().preferencesWindowController(), shell.preferences.get());
    EXPECT_EQ(shell.log.calls.count("preferences.build"), 0);
    // No account: the launch showed the Accounts pane, which showing again keeps.
    EXPECT_EQ(shell.log.calls.count("preferences.open 1"), 3);
}

} // namespace
} // namespace tarnwick
