// The thread list's pickers, confirmations, help tips and more-actions panel in the shell's
// main window: opened through the shell's openers where it has them, anchored where the list
// asks, and acting on the list when chosen.

#include "threadlist/ShellPopovers.h"

#include "app/ExtraPane.h"
#include "app/MainWindow.h"
#include "app/SegmentedControl.h"
#include "app/TWSourceListViewController.h"
#include "app/TWPopoverView.h"
#include "platform/Calendar.h"
#include "rules/CategoryType.h"
#include "store/Account.h"
#include "store/Contact.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/Thread.h"
#include "tests/app/EngineSupport.h"
#include "tests/app/ShellFixture.h"
#include "tests/support/Activation.h"
#include "threadlist/ActionBar.h"
#include "threadlist/HotKeyButton.h"
#include "threadlist/ThreadListModel.h"
#include "threadlist/ThreadTableView.h"
#include "threadlist/ThreadTableViewController.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace tarnwick::test {
namespace {

// The reader as the shell sees it, down to its keys: the action bar's letters press its
// buttons, as on the real reader.
class KeyedReader final : public ReaderPane {
public:
    // Returning false leaves the key to the shell. Only keys that carry text are taken, and none
    // with Ctrl or Alt, so the likes of Ctrl+1 still reach the shell's own shortcuts.
    bool capturesEvent(QKeyEvent *event) override
    {
        const bool up = event->type() == QEvent::KeyRelease;
        if ((!up && event->type() != QEvent::KeyPress) || event->text().isEmpty() ||
            (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) || !bar)
            return false;
        // The letter is lowered, so S with Shift presses the same button as S without. Releases
        // are passed on as well as presses, with the flag telling them apart.
        return bar()->pressHotKey(event->text().at(0).toLower(), up, event);
    }
    // Null is recorded too: the last entry tells whether the reader was left with a thread or
    // without one.
    void setThread(Thread *thread) override { shown.append(thread); }
    // A function and not a pointer, so the list is asked for its action bar at each key.
    std::function<ActionBar *()> bar;
    QList<Thread *> shown;
};

// Runs the real list inside the real main window, with only the reader replaced and three threads
// in the Inbox. SetUp() leaves the Inbox shown and the popovers at hand, so the cases begin with
// presses and keys and then look at the shell's current popover. Many effects arrive through the
// event loop and are therefore waited for, not read at once.
class ShellPopoversTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shell receives the engine as a reference from the setup function, so the engine has
        // to exist before make() and outlive the shell.
        engine = makeEngine();
        list = std::make_shared<ThreadTableViewController>();
        shell.threadListPane = list;
        reader->bar = [this] { return list->actionBar(); };
        shell.readerPane = reader;
        shell.setup.engine = [this]() -> TarnwickService & { return *engine; };
        shell.defaults->setValue("hasShownOnboarding7", true);
        // The last chance to change panes or settings: make() builds the window from what is set
        // by now.
        beforeMake();
        shell.make();
        shell.launch();
        // An assertion that fails inside make() or launch() returns from that function only, so it
        // has to be checked for here before the window is touched.
        if (HasFatalFailure())
            return;
        shell.window().resize(1200, 800);
        shell.window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell.window()));
        main = shell.delegate().managedObjectContext();
        ASSERT_TRUE(main);
        // The records go into the shell's own store context, which is there only after the launch.
        seed();
        // An empty optional means the save met no error.
        ASSERT_EQ(main->save(), std::nullopt);
        list->setNewFilterCategory(CategoryInbox);
        ASSERT_TRUE(waitUntil([&] { return threadRows() == 3; })) << threadRows();
        // The list knows its popovers by their general interface. The cast gives null if the shell
        // did not install its own, and the cases need the concrete type for the help tip and the
        // more-actions panel.
        popovers = dynamic_cast<ShellPopovers *>(&list->popovers());
        ASSERT_TRUE(popovers) << "the shell's popovers replace the stand-in";
    }

    // For derived fixtures, called after the common setup and before the shell is built.
    virtual void beforeMake() {}

    void TearDown() override
    {
        // The popovers belong to others, so the bare pointer is dropped first. The shell then goes
        // before the list and the engine it uses; retiring the engine earlier would leave the
        // shell with a dangling reference.
        popovers = nullptr;
        shell.shell.reset();
        list.reset();
        retireEngine(engine);
    }

    // Only the Inbox has a folder record; the other places are known to the account by path alone.
    // Nothing is saved here: the caller saves and checks the result.
    void seed()
    {
        Account *account = insertRecord<Account>(*main);
        account->setAddress("me@example.test");
        account->setNamespaceDelimiter("/");
        account->setInboxFolderPath("INBOX");
        account->setReviewFolderPath("Tarnwick/SetAside");
        account->setCompleteFolderPath("Tarnwick/Completed");
        account->setDeletedFolderPath("Tarnwick/Deleted");
        Folder *inbox = insertRecord<Folder>(*main);
        inbox->setPath("INBOX");
        inbox->setCategory(CategoryInbox);
        inbox->setAccount(account);
        inboxFolder = inbox;
        ann = insertRecord<Contact>(*main);
        ann->setEmail("ann@example.test");
        for (int i = 0; i < 3; ++i)
            addThread(i);
    }

    // A thread of one message in the Inbox, `i` times ten minutes old.
    void addThread(int i)
    {
        // The number makes the thread and message ids, so it must not be used twice in a case.
        Thread *t = insertRecord<Thread>(*main);
        t->setThreadId(QStringLiteral("t%1").arg(i));
        Message *m = insertRecord<Message>(*main);
        m->setMessageId(QStringLiteral("m%1@example.test").arg(i));
        m->setSubject(t->threadId());
        m->setFolder(inboxFolder);
        m->setThread(t);
        m->setFromContact(ann);
        m->setFromAddress(ann->email());
        // The added 1 puts even the first thread in the past: 0 gives ten minutes ago and 2 gives
        // thirty. A lower number is therefore a newer thread.
        const QDateTime when = QDateTime::currentDateTime().addSecs(-600 * (i + 1));
        m->setSenderDate(Message::referenceDate().secsTo(when));
        // The day is taken from the message's own time, not from now: a thread made shortly after
        // midnight can belong to the day before.
        m->setDay(platform::Calendar::startOfDay(when));
        t->setPrimaryMessage(m);
    }

    // Day headers and other rows are left out, so the count stays the same however the threads
    // fall into days.
    int threadRows() const
    {
        int n = 0;
        for (const ThreadListRow &row : list->model().rows())
            n += row.kind == ThreadListRow::Kind::Thread;
        return n;
    }

    // Skips the headers: for a day header followed by a thread this is 1. Without any thread it is
    // -1, which is no row to select.
    int firstThreadRow() const
    {
        const ThreadListRows &rows = list->model().rows();
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i].kind == ThreadListRow::Kind::Thread)
                return i;
        }
        return -1;
    }

    // The shell's one place for pickers and confirmations. The help tip and the more-actions panel
    // are kept by ShellPopovers instead, and a closed popover may still be returned here for a
    // while, so callers also ask whether it is shown.
    TWPopoverView *selector() const { return shell.delegate().popoverViewController(); }

    // A key as the user types it: to the main window, which hands it to a popover on screen.
    void type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The window is activated only when no popup is up, since taking the focus back could
        // close the very popover the key is meant for.
        if (QApplication::activeWindow() != &shell.window() && !QApplication::activePopupWidget())
            activate(&shell.window());
        // Sent to the native window and not to a widget, so the key goes through Qt's own focus
        // and shortcut handling.
        QTest::keyClick(shell.window().windowHandle(), key, modifiers);
    }

    std::unique_ptr<TarnwickService> engine;
    ShellFixture shell;
    std::shared_ptr<ThreadTableViewController> list;
    std::shared_ptr<KeyedReader> reader = std::make_shared<KeyedReader>();
    std::shared_ptr<platform::ManagedObjectContext> main;
    ShellPopovers *popovers = nullptr;
    Folder *inboxFolder = nullptr;
    Contact *ann = nullptr;
};

// Opens the three pickers from the action bar one after another, then picks a date to see that the
// choice reaches the selected thread.
TEST_F(ShellPopoversTest, PickersOpenBesideTheRowOneAtATimeAndAPickMovesTheThread)
{
    const int row = firstThreadRow();
    list->selectRow(row);
    QTest::mouseClick(list->actionBar()->remindButton(), Qt::LeftButton);
    TWPopoverView *date = selector();
    ASSERT_TRUE(date);
    EXPECT_EQ(date->popoverType(), TWPopoverView::DatePicker);
    EXPECT_TRUE(date->isShown());
    EXPECT_TRUE(list->popovers().popoverCurrentlyShown());
    // On the right of the row, in the coordinates of the split view that holds the list.
    QWidget *split = shell.window().sourceListSplitView();
    EXPECT_EQ(date->anchorView(), split);
    EXPECT_EQ(date->preferredEdge(), TWPopoverView::RightEdge);
    // The row's rectangle is in the viewport's coordinates and the anchor in the split view's, so
    // the corner is mapped before the two are compared.
    const QRect rowRect = list->flippedRectForRow(row);
    EXPECT_EQ(date->anchorRect().topLeft(),
              list->tableView()->viewport()->mapTo(split, rowRect.topLeft()));

    // The next picker replaces it.
    QTest::mouseClick(list->actionBar()->listButton(), Qt::LeftButton);
    QPointer<TWPopoverView> listPicker = selector();
    ASSERT_TRUE(listPicker);
    EXPECT_EQ(listPicker->popoverType(), TWPopoverView::ListPicker);
    ASSERT_TRUE(waitUntil([&] { return !date->isShown(); }));

    QTest::mouseClick(list->actionBar()->folderButton(), Qt::LeftButton);
    ASSERT_TRUE(selector());
    EXPECT_EQ(selector()->popoverType(), TWPopoverView::FolderPicker);
    EXPECT_TRUE(selector()->account()) << "the thread's account's folders are offered";

    // A reminder day picked: the thread leaves the Inbox at once.
    QTest::mouseClick(list->actionBar()->remindButton(), Qt::LeftButton);
    ASSERT_TRUE(selector() && selector()->selectedDateCallback());
    // Calling the callback takes the place of a click on a day in the calendar; the move it starts
    // shows in the rows a little later.
    selector()->selectedDateCallback()(QDateTime::currentDateTime().addDays(3));
    EXPECT_TRUE(waitUntil([&] { return threadRows() == 2; })) << threadRows();
}

// The same kind of question appears in two places: beside the row for one thread, over the middle
// of the window for several. One is cancelled and one confirmed, to see that only the answer moves
// anything.
TEST_F(ShellPopoversTest, OneRowIsConfirmedBesideItAndSeveralOverTheReaderWithTheirCount)
{
    const int row = firstThreadRow();
    list->selectRow(row);
    // The key goes to the table itself, as the list handles Delete there.
    list->tableView()->setFocus();
    QTest::keyClick(list->tableView(), Qt::Key_Delete);
    TWPopoverView *one = selector();
    ASSERT_TRUE(one);
    EXPECT_EQ(one->popoverType(), TWPopoverView::Confirmation);
    EXPECT_EQ(one->confirmPrompt(), "Delete");
    EXPECT_EQ(one->anchorView(), shell.window().sourceListSplitView());
    EXPECT_EQ(one->preferredEdge(), TWPopoverView::RightEdge);
    QTest::mouseClick(one->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(threadRows(), 3);

    // Back to a single selected row, to which the next call adds the one below: Select without
    // Clear keeps the first.
    list->selectRow(row);
    list->tableView()->selectionModel()->select(list->tableView()->model()->index(row + 1, 0),
                                                QItemSelectionModel::Select |
                                                    QItemSelectionModel::Rows);
    QTest::mouseClick(list->actionBar()->setAsideButton(), Qt::LeftButton);
    TWPopoverView *question = selector();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->popoverType(), TWPopoverView::Confirmation);
    EXPECT_EQ(question->confirmPrompt(), "Set All Aside");
    EXPECT_EQ(question->confirmDetail(), "Both threads will be moved.");
    EXPECT_EQ(question->anchorView(), shell.window().centralWidget());
    EXPECT_EQ(question->preferredEdge(), TWPopoverView::MaxYEdge);
    EXPECT_EQ(threadRows(), 3) << "nothing moves before the answer";
    QTest::mouseClick(question->confirmButton(), Qt::LeftButton);
    // Both selected threads go, which leaves one of the three.
    EXPECT_TRUE(waitUntil([&] { return threadRows() == 1; })) << threadRows();
}

TEST_F(ShellPopoversTest, HelpTipsAndTheMoreActionsPanel)
{
    ActionBar *bar = list->actionBar();
    HotKeyButton *button = bar->setAsideButton();
    // Called directly, so the case does not depend on hovering or its delay.
    button->showPopover();
    ASSERT_TRUE(popovers->helpTip());
    EXPECT_EQ(popovers->helpTip()->popoverType(), TWPopoverView::HelpTip);
    EXPECT_EQ(popovers->helpTip()->tooltipTitle(), "Set Aside");
    EXPECT_EQ(popovers->helpTip()->anchorView(), button);
    EXPECT_EQ(popovers->helpTip()->preferredEdge(), TWPopoverView::MinYEdge);
    EXPECT_FALSE(list->popovers().popoverCurrentlyShown()) << "a tip leaves the keys alone";
    popovers->closeHelpTip();
    // The tip goes away through the event loop, not within the call that closes it.
    ASSERT_TRUE(waitUntil([&] { return !popovers->helpTip(); }));

    // The panel holds the bar's hidden buttons; one pressed closes it and acts for the bar.
    list->selectRow(firstThreadRow());
    // The buttons come in the order of the names given, which is why the folder button is looked
    // for at index 1 below.
    popovers->openMoreActions({"deleteButton", "folderButton"}, bar, bar);
    QPointer<TWPopoverView> panel = popovers->moreActions();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->popoverType(), TWPopoverView::MoreActions);
    const QList<QWidget *> buttons = panel->hotKeyButtons();
    ASSERT_EQ(buttons.size(), 2);
    auto *folder = qobject_cast<HotKeyButton *>(buttons[1]);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->identifier(), "folderButton");
    EXPECT_TRUE(folder->inMoreActionsPanel());
    // The panel's button stays tied to the bar, and through it acts on the row selected in the
    // list.
    EXPECT_EQ(folder->actionBar(), bar);
    QTest::mouseClick(folder, Qt::LeftButton);
    // The guarded pointer turns null only when the panel is destroyed, so this waits for more than
    // its hiding.
    ASSERT_TRUE(waitUntil([&] { return !panel; }));
    ASSERT_TRUE(selector());
    EXPECT_EQ(selector()->popoverType(), TWPopoverView::FolderPicker);
}

// Drives two confirmations in a row by keys alone, with an undo between them. The second popover
// replaces the first while that one may still be closing, so guarded pointers watch whether each
// is hidden or destroyed.
TEST_F(ShellPopoversTest, ConfirmUndoAndConfirmAgainByKeysLeavesEveryPopoverWhole)
{
    ASSERT_TRUE(activate(&shell.window()));
    list->selectRow(firstThreadRow());
    list->tableView()->setFocus();

    // Keys wait while the shell writes the store: pressed again until taken.
    ASSERT_TRUE(waitUntil([&] {
        // The key is repeated only while no popover is up; otherwise a second S would be typed
        // into the open confirmation.
        if (!selector() || !selector()->isShown())
            type(Qt::Key_S);
        return selector() && selector()->isShown();
    }));
    QPointer<TWPopoverView> setAside = selector();
    ASSERT_TRUE(setAside && setAside->isShown());
    EXPECT_EQ(setAside->confirmPrompt(), "Set Aside");
    type(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !setAside || !setAside->isShown(); }));
    // Until this is false the shell would hold back the keys that follow.
    EXPECT_FALSE(list->popovers().popoverCurrentlyShown());

    type(Qt::Key_Z, Qt::ControlModifier);
    QTest::qWait(200);
    // The thread that was set aside may be back after the undo and the rows may have changed, so
    // the row is looked up and selected afresh.
    list->selectRow(firstThreadRow());
    list->tableView()->setFocus();

    ASSERT_TRUE(waitUntil([&] {
        // The closed confirmation can still be the shell's current popover. Space is typed only
        // while that is so, and the wait ends when a different popover is on screen.
        if (selector() == setAside)
            type(Qt::Key_Space);
        return selector() != setAside && selector() && selector()->isShown();
    }));
    QPointer<TWPopoverView> complete = selector();
    ASSERT_TRUE(complete && complete->isShown());
    EXPECT_EQ(complete->confirmPrompt(), "Complete");
    type(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !complete || !complete->isShown(); }));
    // The completion's animation and the move run meanwhile.
    QTest::qWait(4000);
    // A guarded pointer that reads as null shows that the first popover was destroyed and not
    // merely hidden.
    EXPECT_FALSE(setAside) << "a popover replaced is gone";
    EXPECT_FALSE(list->popovers().popoverCurrentlyShown());
}

TEST_F(ShellPopoversTest, TheMainWindowIsTitledByTheListWithItsSync)
{
    // The title bar reads "Inbox — Tarnwick" and the like: the desktop adds the name.
    QWidget &window = shell.window();
    EXPECT_TRUE(window.windowTitle().startsWith("Inbox")) << window.windowTitle().toStdString();
    // The window takes its title from the list, so the two must agree word for word.
    EXPECT_EQ(window.windowTitle(), list->titleBarTitle());
    // Refused while the Inbox still fetches.
    ASSERT_TRUE(waitUntil([&] {
        // The request is made anew on each round of the wait, since one that is refused is not
        // remembered.
        list->setNewFilterCategory(CategorySetAside);
        return list->filterCategory() == CategorySetAside;
    }));
    EXPECT_TRUE(window.windowTitle().startsWith("Set Aside"))
        << window.windowTitle().toStdString();
    // The note is added only when the sync is for the place being shown; the Inbox sync below must
    // leave the title unchanged, neither adding a second note nor removing this one.
    list->willGetNewMessages({CategorySetAside, {}, {}});
    EXPECT_EQ(window.windowTitle(), "Set Aside (syncing...)");
    list->willGetNewMessages({CategoryInbox, {}, {}});
    EXPECT_EQ(window.windowTitle(), "Set Aside (syncing...)") << "another place's sync";
}

// The real sidebar beside the real list: places chosen by key, with the Nexil pane among them.
class PlacesTest : public ShellPopoversTest {
protected:
    void beforeMake() override
    {
        // Set before the window is made, as the shell takes its panes when it is built. The
        // fixture keeps its own share to ask which place is selected.
        sidebar = std::make_shared<TWSourceListViewController>();
        sidebar->setNexilFactory([] { return std::make_unique<ExtraPane>(); });
        shell.sidebarPane = sidebar;
        // The full sidebar shows: choosing Nexil switches to the compact one.
        shell.defaults->setValue("closeSources3", true);
    }
    void SetUp() override
    {
        ShellPopoversTest::SetUp();
        // An assertion failed in the base SetUp() does not stop this one, and the waits below
        // would then run against a shell that is only half made.
        if (HasFatalFailure())
            return;
        // The sidebar opens the Inbox once the accounts have come in: the cases start after.
        ASSERT_TRUE(waitUntil([&] { return sidebar->selectedCategory() == CategoryInbox; }));
        // A place asked for while the list still fetches is dropped, so each case starts with
        // nothing under way.
        ASSERT_TRUE(waitUntil([&] { return list->waitingForArrayControllersCount() == 0; }));
    }
    void TearDown() override
    {
        // The shell goes first, while the sidebar it shows is still alive.
        ShellPopoversTest::TearDown();
        sidebar.reset();
    }

    int segment() const { return shell.window().segmentedControl()->selectedSegment(); }

    // Rows drawn in the list's visible table: not a blank white area.
    bool showsRows() const
    {
        // Judges by the painted pixels and not by the model, which could hold rows that never
        // reach the screen.
        QWidget *viewport = list->tableView()->viewport();
        if (!viewport->isVisible() || viewport->width() < 50 || viewport->height() < 50)
            return false;
        const QImage shot = viewport->grab().toImage();
        int dark = 0;
        // Every second pixel both ways is enough, a quarter of them all. Text and icons give
        // samples darker than 160, a white area gives none, and the limit of 50 keeps a few stray
        // dark pixels from passing as rows.
        for (int y = 0; y < shot.height(); y += 2) {
            for (int x = 0; x < shot.width(); x += 2)
                dark += qGray(shot.pixel(x, y)) < 160;
        }
        return dark > 50;
    }

    std::shared_ptr<TWSourceListViewController> sidebar;
};

// Goes to the Nexil pane and back three times, adding mail while the list is out of sight. The
// Inbox comes first and last, so it is opened both as the place that was left and as a different
// one.
TEST_F(PlacesTest, APlaceChosenAfterTheNexilPaneShowsItsRows)
{
    // Narrow, as the first window is before a thread is opened: the sidebar's form changes
    // the window's width.
    shell.window().resize(560, 700);
    ASSERT_TRUE(activate(&shell.window()));
    ASSERT_TRUE(waitUntil([&] { return showsRows(); }));

    struct Case {
        Qt::Key key;
        int segment;
        int category;
    };
    // Starts clear of the seeded 0 to 2; three rounds of five use 10 to 24, so no id is repeated.
    int added = 10;
    // The Inbox the pane left behind it, and another place.
    for (const Case c : {Case{Qt::Key_1, 0, CategoryInbox}, Case{Qt::Key_3, 2, CategorySetAside},
                         Case{Qt::Key_1, 0, CategoryInbox}}) {
        SCOPED_TRACE(c.category);
        // The shell leaves keys alone while it writes the store: pressed again until taken.
        ASSERT_TRUE(waitUntil([&] {
            if (sidebar->selectedCategory() != 21)
                type(Qt::Key_0, Qt::ControlModifier);
            return sidebar->selectedCategory() == 21;
        }));
        ASSERT_TRUE(list->tableView()->isHidden() || !list->tableView()->isVisible());
        // Mail arrives behind the pane.
        const int before = threadRows();
        for (int i = 0; i < 5; ++i)
            addThread(added++);
        ASSERT_EQ(main->save(), std::nullopt);
        // The new mail is all for the Inbox, so the count grows only while that is the list's
        // place: from 3 to 8 in the first round and to 13 in the second. In the third the list
        // stands at Set Aside and there is nothing to count.
        if (list->filterCategory() == CategoryInbox)
            ASSERT_TRUE(waitUntil([&] { return threadRows() == before + 5; })) << threadRows();
        ASSERT_TRUE(waitUntil([&] { return list->waitingForArrayControllersCount() == 0; }));

        ASSERT_TRUE(waitUntil([&] {
            if (sidebar->selectedCategory() != c.category)
                type(c.key, Qt::ControlModifier);
            return sidebar->selectedCategory() == c.category;
        }));
        EXPECT_EQ(segment(), c.segment);
        // The sidebar's selection changes first and the list follows, so they are waited for one
        // after the other.
        ASSERT_TRUE(waitUntil([&] { return list->filterCategory() == c.category; }));
        // Nothing is ever put in Set Aside, so its proof of being shown is the picture for an
        // empty list; the Inbox has to show drawn rows.
        if (c.category == CategoryInbox)
            EXPECT_TRUE(waitUntil([&] { return showsRows(); }))
                << "rows " << list->model().rowCount();
        else
            EXPECT_TRUE(waitUntil([&] { return list->blankStateImageView()->isVisible(); }));
    }
}

TEST_F(PlacesTest, AnEmptyPlaceLeavesTheReaderWithoutAThread)
{
    ASSERT_TRUE(activate(&shell.window()));
    ASSERT_TRUE(waitUntil([&] { return threadRows() == 3; }));
    list->selectRow(firstThreadRow());
    list->tableView()->setFocus();
    // Checked first, so that the null at the end is a change and not how the reader began.
    ASSERT_FALSE(reader->shown.isEmpty());
    ASSERT_TRUE(reader->shown.last());

    ASSERT_TRUE(waitUntil([&] { return list->waitingForArrayControllersCount() == 0; }));
    // No reminder folder is seeded, so this place has no rows at all.
    type(Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return list->filterCategory() == CategoryTodaysReminders; }));
    ASSERT_TRUE(waitUntil([&] { return list->model().rowCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(reader->shown.last(), nullptr);
}

// Each round opens one kind of popover over the Inbox, changes the place by key and checks that
// the popover has closed and keys work again, then returns to the Inbox for the next round.
TEST_F(PlacesTest, AChangeOfPlaceClosesThePopoversAndTheShellTakesKeysAgain)
{
    ASSERT_TRUE(activate(&shell.window()));
    ASSERT_TRUE(waitUntil([&] { return threadRows() == 3; }));
    list->selectRow(firstThreadRow());
    list->tableView()->setFocus();

    // A confirmation, a picker and the more-actions panel: each closes with the place.
    const std::function<void()> openers[] = {
        [&] { type(Qt::Key_S); },
        [&] { QTest::mouseClick(list->actionBar()->listButton(), Qt::LeftButton); },
        [&] { popovers->openMoreActions({"deleteButton"}, list->actionBar(), list->actionBar()); },
    };
    int opener = 0;
    for (const auto &open : openers) {
        SCOPED_TRACE(opener++);
        // The more-actions panel is held apart from the shell's current popover, so it is asked
        // for first; the shell's own is used when there is no panel.
        const auto current = [&] {
            return QPointer<TWPopoverView>(popovers->moreActions() ? popovers->moreActions()
                                                                   : selector());
        };
        // Keys wait while the shell writes the store: asked again until it opens.
        ASSERT_TRUE(waitUntil([&] {
            // Opening is repeated only while nothing is shown, so a slow popover is not opened
            // twice.
            if (!current() || !current()->isShown())
                open();
            return current() && current()->isShown();
        }));
        QPointer<TWPopoverView> shown = current();

        // A place chosen while the list still fetches is dropped: chosen once it is done.
        ASSERT_TRUE(waitUntil([&] { return list->waitingForArrayControllersCount() == 0; }));
        type(Qt::Key_3, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return list->filterCategory() == CategorySetAside; }));
        // Destroyed or only hidden, either counts as closed.
        EXPECT_TRUE(!shown || !shown->isShown());
        EXPECT_FALSE(list->popovers().popoverCurrentlyShown());
        EXPECT_FALSE(shell.delegate().popoverCurrentlyShown()) << "the shell takes keys again";

        // The key itself is part of the check: it would go nowhere if the shell still believed a
        // popover was open. The confirmation was never answered, so all three threads must still
        // be there.
        type(Qt::Key_1, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return threadRows() == 3; }));
        // The change of place gave up the selection, and the next opener needs a selected thread
        // to act on.
        list->selectRow(firstThreadRow());
        list->tableView()->setFocus();
    }
}

} // namespace
} // namespace tarnwick::test
