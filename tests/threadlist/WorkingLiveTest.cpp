// Working the thread list through the real coordinator against the private Dovecot, in both
// namespace layouts: what the user does in the list ends on the server as a second client
// sees it, with undo, redo, refusals while offline, sync texts and dragged files.
#include "ThreadListFixture.h"
#include "app/ThreadDragData.h"
#include "platform/UndoManager.h"
#include "rules/EmailUtilities.h"
#include "store/MessageBody.h"
#include "sync/RedoMenuItem.h"
#include "tests/sync/CoordinatorTest.h"
#include "threadlist/ActionBar.h"
#include "threadlist/HotKeyButton.h"
#include "threadlist/ThreadCellView.h"

#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QUrl>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;
using Kind = RecordingDelegate::Kind;

// Takes the place of the application's redo menu entry. It keeps the last title it was given, so a
// test can compare it after an undo; the enabled state is dropped, which is why tests ask the
// coordinator's redoAvailable() instead.
struct FakeRedoItem final : RedoMenuItem {
    QString title = QStringLiteral("Redo");
    void setTitle(const QString &text) override { title = text; }
    void setEnabled(bool) override {}
};

// A test calls start(), appends its mail, then openList() with the number of threads it expects,
// and only then works the list. An ASSERT or an early return in a helper leaves the helper alone,
// so each test looks at coordinator again after start().
class WorkingLiveTest : public CoordinatorTest {
protected:
    void start()
    {
        startCoordinator(1);
        if (!coordinator)
            return;
        user = accounts[0].user;
        coordinator->setRedoMoveMenuItem(&redo);
        // The completed folder is set on the account record and carried over by saveChangesToMoc
        // before the folders are listed, so that a completed thread has Tarnwick/Completed to go
        // to.
        onQueued(
            [&] { accounts[0].record->setCompleteFolderPath(localPath("Tarnwick/Completed")); });
        store()->saveChangesToMoc(queued());
        // The list hears of syncs as the shell forwards them.
        delegate->onEvent = [this](const RecordingDelegate::Event &e) {
            // The report is posted to the event loop instead of being handled inside the
            // delegate's call. The lambda holds its own copy of the event, and a bare this, so
            // TearDown has to run what is still posted while the fixture is alive.
            QMetaObject::invokeMethod(
                qApp,
                [this, e] {
                    // The hook is in place before openList() creates the list, and the folder
                    // listing below already produces reports, so a missing list is normal here.
                    if (!list)
                        return;
                    if (e.kind == Kind::WillGet)
                        list->willGetNewMessages({e.category, e.folder, e.account});
                    else if (e.kind == Kind::DidGet)
                        list->didGetNewMessages({e.category, e.folder, e.account});
                    // Recorded after each report of whatever kind, so that a title shown only
                    // briefly, such as the one during a sync, can still be found when the sync is
                    // over.
                    titles << list->titleBarTitle();
                },
                Qt::QueuedConnection);
        };
        bool listed = false;
        coordinator->getFolders([&](Status) { listed = true; });
        ASSERT_TRUE(waitUntil([&] { return listed; }, 30s));
        ASSERT_TRUE(waitForQuiet());
    }

    // The order matters. First no new reports can be posted and the coordinator lets go of redo, a
    // member of this fixture; then the reports already posted run while the list still exists;
    // then the list goes, before the base class takes down what it was loaded from.
    void TearDown() override
    {
        if (coordinator) {
            delegate->onEvent = {};
            coordinator->setRedoMoveMenuItem(nullptr);
        }
        QCoreApplication::processEvents();
        list.reset();
        CoordinatorTest::TearDown();
    }

    // Splits a name such as "Tarnwick/Completed" into its parts and lets serverFolder join them
    // for the layout under test, so the cases can write folders in one way for both.
    QString server(const QString &generic) const { return serverFolder(generic.split(u'/')); }

    void append(const QString &generic, const QByteArray &rfc822)
    {
        ASSERT_TRUE(servers->append(user, server(generic), rfc822));
    }

    // Counts threads, not rows: day headers and other rows are left out. Mail has to be appended
    // before the call, because the wait ends as soon as the number is reached; with 0 it may end
    // at once.
    void openList(int threads)
    {
        list = std::make_unique<ThreadTableViewController>();
        list->setReader(reader);
        list->setPopovers(popovers);
        list->view()->resize(420, 900);
        list->view()->show();
        list->view()->activateWindow();
        list->load(*coordinator);
        ASSERT_TRUE(waitUntil([&] { return threadRows() == threads; }, 60s)) << threadRows();
        ASSERT_TRUE(waitForQuiet());
        settle();
    }

    void settle()
    {
        // Rows are complete only when no query is still awaited. The pass through the event loop
        // afterwards delivers what the last answer posted.
        ASSERT_TRUE(waitUntil([&] { return list->waitingForArrayControllersCount() == 0; }));
        QCoreApplication::processEvents();
    }

    int threadRows() const
    {
        int n = 0;
        for (const ThreadListRow &row : list->model().rows())
            n += row.kind == ThreadListRow::Kind::Thread;
        return n;
    }

    // Gives the first row whose thread has exactly this subject, or -1; headers have no thread and
    // are passed over. Rows move with each sync, so callers ask again instead of keeping the
    // number.
    int rowOf(const QString &subject) const
    {
        for (int row = 0; row < list->model().rowCount(); ++row)
            if (Thread *t = list->threadAtRow(row); t && t->subject() == subject)
                return row;
        return -1;
    }

    // Hands press and release straight to the action bar, so keyboard focus plays no part. Both
    // must be taken, which means the key has to be bound to a button.
    void pressKey(const QString &text, int key)
    {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        ASSERT_TRUE(list->actionBar()->pressHotKey(text, false, &down));
        ASSERT_TRUE(list->actionBar()->pressHotKey(text, true, &up));
    }

    // The subjects of the folder's messages as the server holds them.
    QStringList subjectsOn(const QString &generic) const
    {
        QStringList subjects;
        for (quint32 uid : servers->uids(user, server(generic))) {
            const QByteArray text = servers->message(user, server(generic), uid);
            // "Subject: " has 9 characters, so the value runs from at + 9 up to the next carriage
            // return. For "Subject: Plan" the return is at + 13, which leaves a length of 4.
            const qsizetype at = text.indexOf("Subject: ");
            subjects << QString::fromUtf8(text.mid(at + 9, text.indexOf('\r', at) - at - 9));
        }
        // The server's order is by arrival; sorting makes it independent of that, so expected
        // lists must be written in alphabetical order.
        subjects.sort();
        return subjects;
    }

    MailUser user;
    FakeRedoItem redo;
    std::shared_ptr<RecordingReader> reader = std::make_shared<RecordingReader>();
    std::shared_ptr<ScriptedPopovers> popovers = std::make_shared<ScriptedPopovers>();
    // Null until openList() is called.
    std::unique_ptr<ThreadTableViewController> list;
    QStringList titles;
};

// Three messages make two threads, since the reply names the first message as its parent.
// Completing must therefore move two messages with one click, and undo must return both.
TEST_P(WorkingLiveTest, CompletingAThreadFilesItsMessagesAndUndoBringsThemBack)
{
    start();
    if (!coordinator)
        return;
    append("INBOX", message("Plan", "plan@example.test"));
    append("INBOX", message("Re: Plan", "re-plan@example.test", "plan@example.test"));
    append("INBOX", message("Other"));
    openList(2);
    const int row = rowOf("Plan");
    ASSERT_GE(row, 0);
    QTest::mouseClick(list->tableView()->viewport(), Qt::LeftButton, {},
                      list->flippedRectForRow(row).center() + QPoint(100, 0));
    ASSERT_EQ(list->selectedRows(), QList<int>{row});

    QTest::mouseClick(list->actionBar()->completeButton(), Qt::LeftButton);
    ThreadCellView *cell = list->threadCellAtRow(row, false);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->strikeThroughShown()) << "the row is struck through before it goes";
    // The row has to be still listed here, or the strike-through would never be seen; the wait
    // that follows covers its leaving.
    EXPECT_NE(rowOf("Plan"), -1);
    ASSERT_TRUE(waitUntil([&] { return rowOf("Plan") == -1; }));
    // With the thread gone, the selection passes to the remaining one and the reader follows it,
    // without another click.
    ASSERT_EQ(list->selectedRows().size(), 1);
    EXPECT_EQ(list->selectedRows().first(), rowOf("Other"));
    ASSERT_FALSE(reader->shown.isEmpty());
    ASSERT_TRUE(reader->shown.last());
    EXPECT_EQ(reader->shown.last()->subject(), "Other");

    ASSERT_TRUE(waitUntil(
        [&] { return servers->uids(user, server("Tarnwick/Completed")).size() == 2; }, 30s));
    EXPECT_EQ(subjectsOn("Tarnwick/Completed"), QStringList({"Plan", "Re: Plan"}));
    EXPECT_EQ(subjectsOn("INBOX"), QStringList{"Other"});
    ASSERT_TRUE(waitForQuiet());

    coordinator->undoManager().undo();
    // Undo runs in the background: redo becomes available first, then the inbox is polled until it
    // holds its three messages again, the two moved back and "Other".
    ASSERT_TRUE(waitUntil([&] { return coordinator->redoAvailable(); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return servers->uids(user, "INBOX").size() == 3; }, 30s));
    EXPECT_TRUE(servers->uids(user, server("Tarnwick/Completed")).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return rowOf("Plan") != -1; }, 30s));
    EXPECT_EQ(redo.title, "Redo Move to Completed");
    EXPECT_EQ(delegate->count(Kind::Error), 0);
}

// Three ways of choosing a destination in one inbox of 14 threads: twelve are deleted after a
// question, one goes to a picked day, and one more thread, from a list's folder, is completed.
// "Kept" must be all that is left in the inbox.
TEST_P(WorkingLiveTest, ConfirmedSelectionsPickedDaysAndListSidesReachTheServer)
{
    start();
    if (!coordinator)
        return;
    for (const QString &folder :
         {QStringLiteral("Tarnwick/ReviewLists"), QStringLiteral("Tarnwick/ReviewLists/Jobs"),
          QStringLiteral("Tarnwick/ReviewLists/Jobs/Incomplete"),
          QStringLiteral("Tarnwick/ReviewLists/Jobs/Completed")})
        ASSERT_TRUE(servers->createFolder(user, server(folder)));
    append("Tarnwick/ReviewLists/Jobs/Incomplete", message("Job"));
    for (int i = 1; i <= 12; ++i)
        append("INBOX", message(QStringLiteral("m%1").arg(i, 2, 10, QChar(u'0'))));
    append("INBOX", message("Later"));
    append("INBOX", message("Kept"));
    openList(14);

    QList<int> rows;
    for (int i = 1; i <= 12; ++i)
        rows << rowOf(QStringLiteral("m%1").arg(i, 2, 10, QChar(u'0')));
    list->tableView()->clearSelection();
    // Each call adds one row to the selection, which is why it is cleared first.
    for (int row : rows)
        list->tableView()->selectionModel()->select(
            list->model().index(row), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::mouseClick(list->actionBar()->deleteButton(), Qt::LeftButton);
    // A click on the button moves a single thread without a question, but twelve threads are asked
    // about even so.
    ASSERT_EQ(popovers->opened.size(), 1);
    EXPECT_EQ(popovers->opened[0].details, "All 12 threads will be moved.");
    popovers->confirm();
    ASSERT_TRUE(waitUntil([&] { return servers->uids(user, server("Trash")).size() == 12; }, 30s));
    ASSERT_TRUE(waitForQuiet());

    // A picked day: the thread goes to that day's reminder folder.
    settle();
    list->selectRow(rowOf("Later"));
    // The digit sets how many days ahead the picker opens; nothing is moved until pickDate()
    // answers.
    pressKey("3", Qt::Key_3);
    ASSERT_EQ(popovers->opened.last().days, 3);
    const QDate day = QDate::currentDate().addDays(3);
    popovers->pickDate(day);
    // The folder is named by month, day and year without separators: 5 March 2031 gives
    // "03052031".
    const QString dayFolder = "Tarnwick/ReviewOn/" + day.toString("MMddyyyy");
    ASSERT_TRUE(waitUntil([&] { return subjectsOn(dayFolder) == QStringList{"Later"}; }, 30s));
    ASSERT_TRUE(waitForQuiet());

    // Completing on a list's open side files into the list's own completed folder.
    const QString incomplete = localPath("Tarnwick/ReviewLists/Jobs/Incomplete");
    const QString completed = localPath("Tarnwick/ReviewLists/Jobs/Completed");
    bool listed = false;
    // The folders of the list were created on the server after start() had read the folder tree,
    // so it is read again before one of them is synced.
    coordinator->getFolders([&](Status) { listed = true; });
    ASSERT_TRUE(waitUntil([&] { return listed; }, 30s));
    coordinator->syncFolderAtPath(incomplete, accounts[0].record, false);
    ASSERT_TRUE(waitUntil([&] { return storedCount(0, incomplete) == 1; }, 30s));
    ASSERT_TRUE(waitForQuiet());
    // Category 0 with a path shows that folder. The completed path given along with it is where
    // the complete button now files, instead of the account's Tarnwick/Completed.
    list->setNewFilterCategory(0, incomplete, {}, {}, completed, {}, {});
    settle();
    ASSERT_TRUE(waitUntil([&] { return rowOf("Job") != -1; }));
    list->selectRow(rowOf("Job"));
    QTest::mouseClick(list->actionBar()->completeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return subjectsOn("Tarnwick/ReviewLists/Jobs/Completed") == QStringList{"Job"}; },
        30s));
    EXPECT_EQ(subjectsOn("INBOX"), QStringList{"Kept"});
    EXPECT_EQ(delegate->count(Kind::Error), 0);
}

TEST_P(WorkingLiveTest, MailSyncedWhileAConfirmationIsOpenDoesNotChangeWhichThreadMoves)
{
    start();
    if (!coordinator)
        return;
    append("INBOX", message("Chosen"));
    append("INBOX", message("Neighbour"));
    // Dates have whole seconds: the newer mail must be dated later to sort above these two.
    const qint64 appended = QDateTime::currentSecsSinceEpoch();
    openList(2);
    list->selectRow(rowOf("Chosen"));
    const int before = rowOf("Chosen");
    pressKey("s", Qt::Key_S);
    ASSERT_EQ(popovers->opened.size(), 1);
    EXPECT_EQ(popovers->opened[0].prompt, "Set Aside");

    // Waits for the clock to pass into a later second than the one noted after the first two
    // appends, which takes about a second at most.
    ASSERT_TRUE(waitUntil([&] { return QDateTime::currentSecsSinceEpoch() > appended; }, 5s));
    for (const char *subject : {"Newer", "Newest", "Latest"})
        append("INBOX", message(subject));
    coordinator->syncAllAccounts();
    ASSERT_TRUE(waitUntil([&] { return threadRows() == 5; }, 30s));
    ASSERT_TRUE(waitForQuiet());
    // Without this the case could pass while proving nothing: only when the row number has changed
    // does the confirmation show that it holds on to the thread and not to the row.
    ASSERT_NE(rowOf("Chosen"), before) << "the rows moved under the question";

    popovers->confirm();
    ASSERT_TRUE(
        waitUntil([&] { return subjectsOn("Tarnwick/SetAside") == QStringList{"Chosen"}; }, 30s));
    ASSERT_TRUE(waitForQuiet());
    EXPECT_EQ(subjectsOn("INBOX"), QStringList({"Latest", "Neighbour", "Newer", "Newest"}));
}

TEST_P(WorkingLiveTest, OfflineAMoveIsRefusedAndTheThreadStaysListed)
{
    start();
    if (!coordinator)
        return;
    append("INBOX", message("Stays"));
    openList(1);
    network.set(false);
    list->selectRow(rowOf("Stays"));
    // Errors are counted from here, so one reported earlier cannot be taken for the refusal of
    // this move.
    const int before = delegate->count(Kind::Error);
    QTest::mouseClick(list->actionBar()->setAsideButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Kind::Error) > before; }));
    EXPECT_EQ(delegate->eventsOf(Kind::Error).back().title, "No internet");
    ASSERT_TRUE(waitUntil([&] { return rowOf("Stays") != -1; }));
    Thread *thread = list->threadAtRow(rowOf("Stays"));
    // A message left marked as moving would keep its thread out of the rows when they are next
    // built, although the server never moved it.
    for (Message *m : thread->messages())
        EXPECT_FALSE(m->hideWhileMoving());
    EXPECT_EQ(subjectsOn("INBOX"), QStringList{"Stays"});
    // The connection is restored before the fixture is taken down.
    network.set(true);
}

TEST_P(WorkingLiveTest, SyncOfWhatIsShownIsToldInTheTitleAndTheBottomBar)
{
    start();
    if (!coordinator)
        return;
    append("INBOX", message("Hello"));
    openList(1);
    ASSERT_TRUE(waitUntil([&] { return list->titleBarTitle().startsWith("Inbox (synced at "); }));
    EXPECT_TRUE(titles.contains("Inbox (syncing...)"));
    const auto last = coordinator->dateLastUpdatedCategory(CategoryInbox, {}, {});
    ASSERT_TRUE(last);
    // Built with the same locale and pattern the texts are expected to use: in an English locale
    // 14:05 becomes "2:05 PM".
    const QString time = QLocale().toString(last->toLocalTime().time(), "h:mm AP");
    EXPECT_EQ(list->titleBarTitle(), "Inbox (synced at " + time + ")");
    EXPECT_EQ(list->bottomBar()->syncTextField()->text(), "Last synced " + time);

    // Another category's sync says nothing here.
    const QString shown = list->titleBarTitle();
    titles.clear();
    coordinator->syncCategory(CategorySetAside, false);
    ASSERT_TRUE(waitForQuiet());
    // At least one title must have been recorded since the clear, or the loop below would pass
    // without checking anything.
    ASSERT_TRUE(waitUntil([&] { return !titles.isEmpty(); }));
    for (const QString &title : titles)
        EXPECT_EQ(title, shown);
}

TEST_P(WorkingLiveTest, DraggedThreadsAreFilesOfTheServersBytes)
{
    start();
    if (!coordinator)
        return;
    // Two threads of three messages each, all with one subject, so that the file names clash
    // within a thread as well as between threads.
    for (const char *root : {"r1@example.test", "r2@example.test"}) {
        append("INBOX", message("Re: a/b?", root));
        for (int i = 1; i <= 2; ++i)
            append("INBOX", message("Re: a/b?", QStringLiteral("%1-%2").arg(i).arg(root), root));
    }
    openList(2);
    // Each message's source is stored when its body arrives.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int row = 0; row < list->model().rowCount(); ++row)
                if (Thread *t = list->threadAtRow(row))
                    for (Message *m : t->messages())
                        if (!m->messageBody() || m->messageBody()->original().isEmpty())
                            return false;
            return true;
        },
        60s));
    // Files left by an earlier drag would shift the numbering expected below.
    QDir(ThreadTableViewController::dragFilesFolder()).removeRecursively();
    QList<int> rows;
    for (int row = 0; row < list->model().rowCount(); ++row)
        if (list->threadAtRow(row))
            rows << row;
    std::unique_ptr<QMimeData> data(list->mimeDataForRows(rows));
    QStringList names;
    QList<QByteArray> written;
    for (const QUrl &url : data->urls()) {
        names << QFileInfo(url.toLocalFile()).fileName();
        QFile file(url.toLocalFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        written << file.readAll();
    }
    // Colon, slash and question mark each become an underscore, and the count runs on from the
    // first thread into the second instead of starting over.
    EXPECT_EQ(names, QStringList({"Re_ a_b_.eml", "Re_ a_b_-2.eml", "Re_ a_b_-3.eml",
                                  "Re_ a_b_-4.eml", "Re_ a_b_-5.eml", "Re_ a_b_-6.eml"}));
    QList<QByteArray> onServer;
    for (quint32 uid : servers->uids(user, "INBOX"))
        onServer << servers->message(user, "INBOX", uid);
    // Files come in the order of the rows and messages, the server's copies by uid. Sorting both
    // compares the contents byte for byte, whatever the order.
    std::sort(written.begin(), written.end());
    std::sort(onServer.begin(), onServer.end());
    EXPECT_EQ(written, onServer);
    // The drag data names threads, not messages: two entries for the six files.
    EXPECT_EQ(ThreadDragData::decode(data->data(ThreadDragData::mimeType())).size(), 2);
}

TEST_P(WorkingLiveTest, EmptyingTheTrashEmptiesTheServersDeletedFolderOnlyWhenConfirmed)
{
    start();
    if (!coordinator)
        return;
    append("Trash", message("Old one"));
    append("Trash", message("Old two"));
    const QString trash = localPath("Trash");
    coordinator->syncFolderAtPath(trash, accounts[0].record, false);
    ASSERT_TRUE(waitUntil([&] { return storedCount(0, trash) == 2; }, 30s));
    ASSERT_TRUE(waitForQuiet());
    // The inbox is empty in this case, so no thread is awaited; the trash is shown afterwards by
    // its category.
    openList(0);
    list->setNewFilterCategory(CategoryDeleted);
    settle();
    ASSERT_TRUE(waitUntil([&] { return threadRows() == 2; }, 30s));
    int trashRow = -1;
    for (int row = 0; row < list->model().rowCount(); ++row)
        if (list->model().rows()[row].kind == ThreadListRow::Kind::EmptyTrash)
            trashRow = row;
    ASSERT_GE(trashRow, 0);
    // Looked up afresh at each use, because the sheet is gone after it closes and a kept pointer
    // would dangle.
    const auto sheet = [&] {
        return list->view()->window()->findChild<QMessageBox *>("emptyTrashSheet");
    };
    const auto clickTrash = [&] {
        QTest::mouseClick(list->tableView()->viewport(), Qt::LeftButton, {},
                          list->flippedRectForRow(trashRow).center());
        return waitUntil([&] { return sheet() && sheet()->isVisible(); });
    };
    ASSERT_TRUE(clickTrash());
    QTest::keyClick(sheet(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !sheet(); }));
    // Leaves time for a deletion to reach the server if Escape had started one; checking at once
    // would prove little.
    QTest::qWait(500);
    EXPECT_EQ(servers->uids(user, server("Trash")).size(), 2);

    ASSERT_TRUE(clickTrash());
    QAbstractButton *destroy = nullptr;
    // The button is found by its text, as it is neither the default nor the Escape button.
    for (QAbstractButton *button : sheet()->buttons())
        if (button->text() == "Delete Permanently")
            destroy = button;
    ASSERT_TRUE(destroy);
    destroy->click();
    ASSERT_TRUE(waitUntil([&] { return servers->uids(user, server("Trash")).isEmpty(); }, 30s));
}

// Runs each case above once per layout, with layoutName giving the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Layouts, WorkingLiveTest, allLayouts(), layoutName);

} // namespace
} // namespace tarnwick::test
