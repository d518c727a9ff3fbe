// The thread list's pickers, confirmations, help tips and more-actions panel in the shell's
// main window: opened through the shell's openers where it has them, anchored where the list
// asks, and acting on the list when chosen.

#include "threadlist/ShellPopovers.h"

#include "app/MainWindow.h"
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
#include "threadlist/ActionBar.h"
#include "threadlist/HotKeyButton.h"
#include "threadlist/ThreadListModel.h"
#include "threadlist/ThreadTableView.h"
#include "threadlist/ThreadTableViewController.h"

#include <QItemSelectionModel>
#include <QPushButton>
#include <QTest>

namespace tarnwick::test {
namespace {

class ShellPopoversTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = makeEngine();
        list = std::make_shared<ThreadTableViewController>();
        shell.threadListPane = list;
        shell.setup.engine = [this]() -> TarnwickService & { return *engine; };
        shell.defaults->setValue("hasShownOnboarding7", true);
        shell.make();
        shell.launch();
        if (HasFatalFailure())
            return;
        shell.window().resize(1200, 800);
        shell.window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell.window()));
        main = shell.delegate().managedObjectContext();
        ASSERT_TRUE(main);
        seed();
        ASSERT_EQ(main->save(), std::nullopt);
        list->setNewFilterCategory(CategoryInbox);
        ASSERT_TRUE(waitUntil([&] { return threadRows() == 3; })) << threadRows();
        popovers = dynamic_cast<ShellPopovers *>(&list->popovers());
        ASSERT_TRUE(popovers) << "the shell's popovers replace the stand-in";
    }

    void TearDown() override
    {
        popovers = nullptr;
        shell.shell.reset();
        list.reset();
        retireEngine(engine);
    }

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
        Contact *ann = insertRecord<Contact>(*main);
        ann->setEmail("ann@example.test");
        for (int i = 0; i < 3; ++i) {
            Thread *t = insertRecord<Thread>(*main);
            t->setThreadId(QStringLiteral("t%1").arg(i));
            Message *m = insertRecord<Message>(*main);
            m->setMessageId(QStringLiteral("m%1@example.test").arg(i));
            m->setSubject(t->threadId());
            m->setFolder(inbox);
            m->setThread(t);
            m->setFromContact(ann);
            m->setFromAddress(ann->email());
            const QDateTime when = QDateTime::currentDateTime().addSecs(-600 * (i + 1));
            m->setSenderDate(Message::referenceDate().secsTo(when));
            m->setDay(platform::Calendar::startOfDay(when));
            t->setPrimaryMessage(m);
        }
    }

    int threadRows() const
    {
        int n = 0;
        for (const ThreadListRow &row : list->model().rows())
            n += row.kind == ThreadListRow::Kind::Thread;
        return n;
    }

    int firstThreadRow() const
    {
        const ThreadListRows &rows = list->model().rows();
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i].kind == ThreadListRow::Kind::Thread)
                return i;
        }
        return -1;
    }

    TWPopoverView *selector() const { return shell.delegate().popoverViewController(); }

    std::unique_ptr<TarnwickService> engine;
    ShellFixture shell;
    std::shared_ptr<ThreadTableViewController> list;
    std::shared_ptr<platform::ManagedObjectContext> main;
    ShellPopovers *popovers = nullptr;
};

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
    selector()->selectedDateCallback()(QDateTime::currentDateTime().addDays(3));
    EXPECT_TRUE(waitUntil([&] { return threadRows() == 2; })) << threadRows();
}

TEST_F(ShellPopoversTest, OneRowIsConfirmedBesideItAndSeveralOverTheReaderWithTheirCount)
{
    const int row = firstThreadRow();
    list->selectRow(row);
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
    EXPECT_TRUE(waitUntil([&] { return threadRows() == 1; })) << threadRows();
}

TEST_F(ShellPopoversTest, HelpTipsAndTheMoreActionsPanel)
{
    ActionBar *bar = list->actionBar();
    HotKeyButton *button = bar->setAsideButton();
    button->showPopover();
    ASSERT_TRUE(popovers->helpTip());
    EXPECT_EQ(popovers->helpTip()->popoverType(), TWPopoverView::HelpTip);
    EXPECT_EQ(popovers->helpTip()->tooltipTitle(), "Set Aside");
    EXPECT_EQ(popovers->helpTip()->anchorView(), button);
    EXPECT_EQ(popovers->helpTip()->preferredEdge(), TWPopoverView::MinYEdge);
    EXPECT_FALSE(list->popovers().popoverCurrentlyShown()) << "a tip leaves the keys alone";
    popovers->closeHelpTip();
    ASSERT_TRUE(waitUntil([&] { return !popovers->helpTip(); }));

    // The panel holds the bar's hidden buttons; one pressed closes it and acts for the bar.
    list->selectRow(firstThreadRow());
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
    EXPECT_EQ(folder->actionBar(), bar);
    QTest::mouseClick(folder, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !panel; }));
    ASSERT_TRUE(selector());
    EXPECT_EQ(selector()->popoverType(), TWPopoverView::FolderPicker);
}

} // namespace
} // namespace tarnwick::test
