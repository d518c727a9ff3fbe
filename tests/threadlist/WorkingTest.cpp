// Working the thread list on a real store: what selecting each kind of row shows, who is asked
// before a move, what moves when rows change under an open question or a drag, the next
// selection, keys, the context menu, the save-time answer and the action bar. Moves reach the
// coordinator, which has no server here: these cases look at what the list hides and asks;
// the server's side is in the live tests.
#include "ThreadListFixture.h"
#include "app/ThreadDragData.h"
#include "store/MessageBody.h"
#include "tests/support/Activation.h"
#include "tests/support/Pointer.h"
#include "tests/support/Wait.h"
#include "threadlist/ActionBar.h"
#include "threadlist/HotKeyButton.h"
#include "threadlist/ThreadCellView.h"
#include "widgets/KBTextField.h"
#include "widgets/TWButton.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QUrl>

namespace tarnwick::test {
namespace {

// Adds to the shared list fixture the gestures these cases repeat: clicks, keys, hovering and
// selections. Most cases insert their threads first, call openActive() and then compare rows, the
// recorded reader calls or the recorded popovers.
class WorkingTest : public ThreadListTest {
protected:
    // Opens the list and waits for its window to become the active one, which hovering and
    // keyboard focus depend on.
    void openActive()
    {
        openList();
        ASSERT_TRUE(tarnwick::test::activate(list->view()));
    }

    // Points at the circle of the row until the list shows it hovered. The list hovers only in
    // the active window, which other tests' windows take now and then in a parallel run; and
    // the rows may move under the pointer (a thread arriving late ends a hover).
    bool hoverCircleOf(int row)
    {
        QWidget *viewport = list->tableView()->viewport();
        return waitUntil(
            [&] {
                if (!list->view()->isActiveWindow())
                    list->view()->activateWindow();
                // Worked out again on each try, since a row that moved in between would leave the
                // pointer on the wrong circle.
                const QRect rect = list->tableView()->visualRect(list->model().index(row));
                // The pointer first goes to a spot near the top and then to the circle, so that
                // each try is a real movement onto it, even when the last try ended there.
                test::pointTo(viewport, QPoint(300, 5));
                test::pointTo(viewport, ThreadCellView::circleRect(rect).center());
                return list->isHoveringCheckCircle();
            },
            std::chrono::milliseconds(test::kWindowActivation));
    }
    QPoint middleOf(int row) const
    {
        // A QRect's right() is the last pixel inside it, so a row 420 pixels wide starting at 0
        // has 419 there and is clicked at 379.
        const QRect rect = list->tableView()->visualRect(list->model().index(row));
        return QPoint(rect.right() - 40, rect.center().y());
    }
    void click(int row, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(list->tableView()->viewport(), Qt::LeftButton, modifiers, middleOf(row));
    }
    QList<int> selected() const { return list->selectedRows(); }
    // True only if each message of the thread is marked as moving; one unmarked message is enough
    // for false. A thread without messages would count as hidden.
    static bool hidden(Thread *t)
    {
        // EXPECT records the failure but goes on, so the null check after it is what prevents the
        // dereference.
        EXPECT_TRUE(t);
        if (!t)
            return false;
        for (Message *m : t->messages())
            if (!m->hideWhileMoving())
                return false;
        return true;
    }
    // A key of the action bar, down and up, as the reader routes it.
    void pressKey(const QString &text, int key)
    {
        // Both events must be accepted by the bar. A case that sends a key which may be refused
        // has to build the events itself, as the archive case does.
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        ASSERT_TRUE(list->actionBar()->pressHotKey(text, false, &down));
        ASSERT_TRUE(list->actionBar()->pressHotKey(text, true, &up));
    }
    // Replaces the selection: it is cleared once and then grows by one row per call. The reader
    // may hear of each step, so tests look at its last report.
    void selectRows(const QList<int> &rows)
    {
        list->tableView()->clearSelection();
        for (int row : rows)
            list->tableView()->selectionModel()->select(
                list->model().index(row), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Without a thread id the draft is a new message, with one it is a reply in that thread. It is
    // only inserted here; a caller that needs it in the store saves afterwards.
    Draft *draft(const QString &subject, const QString &threadId = {})
    {
        Draft *d = insertRecord<Draft>(*main);
        d->setSubject(subject);
        d->setThreadId(threadId);
        d->setTimestamp(at(0));
        return d;
    }
    // Null while no sheet is open, which is also how tests see that it has closed.
    QMessageBox *sheet() const
    {
        return list->view()->window()->findChild<QMessageBox *>("emptyTrashSheet");
    }
};

TEST_F(WorkingTest, SelectingEachKindOfRowShowsWhatItHolds)
{
    Thread *a = thread("a", inbox, at(0, 9));
    Thread *b = thread("b", inbox, at(0, 8));
    thread("c", inbox, at(1));
    openActive();
    // "D" is a day header and "T:" a thread, newest first: at(0, 9) stands above at(0, 8), and
    // at(1) is a day older under its own header. That puts "b" in row 2.
    ASSERT_EQ(described(), QStringList({"D", "T:a", "T:b", "D", "T:c"}));

    click(rowOf("b"));
    EXPECT_EQ(selected(), QList<int>{2});
    ASSERT_FALSE(reader->shown.isEmpty());
    EXPECT_EQ(reader->shown.last(), b);

    // A day header, and the empty space below the last row, change nothing.
    const int shows = int(reader->shown.size());
    click(0);
    QTest::mouseClick(list->tableView()->viewport(), Qt::LeftButton, {},
                      QPoint(100, list->tableView()->viewport()->height() - 5));
    EXPECT_EQ(selected(), QList<int>{2});
    EXPECT_EQ(reader->shown.size(), shows);

    // Several rows: the multi-selection page, after the reader was emptied.
    click(rowOf("a"), Qt::ControlModifier);
    click(rowOf("c"), Qt::ControlModifier);
    ASSERT_FALSE(reader->batches.isEmpty());
    // The pair is the number of selected rows and whether they are drafts.
    EXPECT_EQ(reader->batches.last(), std::make_pair(3, false));
    EXPECT_EQ(reader->shown.last(), nullptr);

    // Drafts: a reply draft shows its thread (found by its exact id), a new one its preview.
    Draft *reply = draft("reply", "a");
    Draft *fresh = draft("fresh");
    draft("another");
    ASSERT_EQ(main->save(), std::nullopt);
    show(CategoryDrafts);
    // The three drafts share one timestamp and so one day: a header and three rows. Their order
    // among themselves is not assumed, so the loop finds them by object.
    ASSERT_EQ(list->model().rowCount(), 4);
    int freshRow = -1, replyRow = -1;
    for (int row = 0; row < 4; ++row) {
        if (list->draftAtRow(row) == fresh)
            freshRow = row;
        if (list->draftAtRow(row) == reply)
            replyRow = row;
    }
    click(freshRow);
    ASSERT_FALSE(reader->previews.isEmpty());
    EXPECT_EQ(reader->previews.last(), fresh);
    click(replyRow);
    EXPECT_EQ(reader->shown.last(), a);
    // Rows 1 to 3 are the drafts below the header; this time the flag in the report is true.
    selectRows({1, 2, 3});
    EXPECT_EQ(reader->batches.last(), std::make_pair(3, true));
    // A double click opens a new message's draft for editing; a reply's is not opened.
    QTest::mouseDClick(list->tableView()->viewport(), Qt::LeftButton, {}, middleOf(replyRow));
    EXPECT_TRUE(reader->opened.isEmpty());
    QTest::mouseDClick(list->tableView()->viewport(), Qt::LeftButton, {}, middleOf(freshRow));
    EXPECT_EQ(reader->opened, QList<Draft *>{fresh});
}

TEST_F(WorkingTest, AMessageIdPatternFindsOnlyItsOwnThread)
{
    // "%" and "_" would match any thread as a LIKE pattern.
    thread("x_1%@example.test", inbox, at(0, 9));
    // Read as a pattern, "x_1%" would match the other id as well, and that thread is the newer of
    // the two. Only a comparison of the exact text finds this one.
    Thread *exact = thread("x_1%", inbox, at(0, 8));
    Draft *reply = draft("re", "x_1%");
    openActive();
    list->openDraft(reply, true);
    ASSERT_FALSE(reader->shown.isEmpty());
    EXPECT_EQ(reader->shown.last(), exact);
}

// Each case puts its name before the subjects, so thread ids differ between cases, and empties the
// store at its end. The selected row is removed by removeThread() directly, so no server or
// confirmation is involved.
TEST_F(WorkingTest, TheNextSelectionSkipsHeadersAndNeverReturnsToTheLeavingRow)
{
    struct Case {
        const char *name;
        QStringList subjectsByDay; // "|" starts a new, older day
        QString removed;
        QString expected; // empty: no selection
    };
    const QList<Case> cases = {
        {"middle goes down", {"a", "b", "c"}, "b", "c"},
        {"last goes up", {"a", "b", "c"}, "c", "b"},
        {"a header below is skipped", {"a", "|", "b"}, "a", "b"},
        {"a header above is skipped", {"a", "|", "b"}, "b", "a"},
        {"the only row leaves none", {"a"}, "a", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int day = 0, hour = 20;
        for (const QString &subject : c.subjectsByDay) {
            if (subject == "|") {
                ++day;
                hour = 20;
                continue;
            }
            // Hours count down from 20, so subjects keep their written order: "a", "b", "c" are at
            // 20, 19 and 18 o'clock. After "|" the next older day starts at 20 again.
            thread(QStringLiteral("%1-%2").arg(c.name, subject), inbox, at(day, hour--));
        }
        openActive();
        const QString removed = QStringLiteral("%1-%2").arg(c.name, c.removed);
        const int row = rowOf(removed);
        list->selectRow(row);
        list->removeThread(list->threadAtRow(row), row);
        settle();
        EXPECT_EQ(rowOf(removed), -1);
        // An empty expectation stands for the case where the last thread goes and nothing may stay
        // selected.
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(selected().isEmpty());
        } else {
            ASSERT_EQ(selected().size(), 1);
            EXPECT_EQ(list->threadAtRow(selected().first())->threadId(),
                      QStringLiteral("%1-%2").arg(c.name, c.expected));
        }
        // The list goes before the threads its rows refer to are deleted.
        list.reset();
        for (platform::ManagedObject *t :
             main->fetch(platform::FetchRequest(Thread::entityName())).value())
            main->deleteObject(t);
        ASSERT_EQ(main->save(), std::nullopt);
    }
}

// A thread leaves the rows as soon as every message of it is on its way, before the queries hear
// of the move; one with a message staying stays. Marked in the list's context alone, and written
// to the store file as well.
TEST_F(WorkingTest, AThreadLeavesTheRowsOnlyWhenAllItsMessagesAreOnTheirWay)
{
    Thread *whole = thread("whole", inbox, at(0, 9));
    Thread *part = thread("part", inbox, at(0, 8));
    // A second message for "part": marking only the first leaves one that stays, and so the thread
    // stays.
    message(part, inbox, at(0, 7), other);
    thread("still", inbox, at(0, 6));
    openActive();
    // The second round repeats the first with the marks saved, as a query may answer differently
    // once the store file has them.
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written ? "written to the file" : "in the context alone");
        const auto markMoving = [&](bool moving) {
            for (Message *m : whole->messages())
                m->setHideWhileMoving(moving);
            part->messages().first()->setHideWhileMoving(moving);
            if (written)
                ASSERT_EQ(main->save(), std::nullopt);
            // Builds the rows directly, so the check does not wait for a query to notice the
            // change.
            list->generateData();
        };
        markMoving(true);
        EXPECT_EQ(described(), QStringList({"D", "T:part", "T:still"}));
        markMoving(false);
        // Clearing the marks brings the thread back to its old place, so being left out of the
        // rows is not final.
        EXPECT_EQ(described(), QStringList({"D", "T:whole", "T:part", "T:still"}));
    }
}

TEST_F(WorkingTest, KeysAskBeforeMovingOneThreadAndSeveralAreAlwaysAsked)
{
    QList<Thread *> threads;
    // From t00 at 20 o'clock down to t13 at 7, all on one day, so the names follow the order of
    // the rows.
    for (int i = 0; i < 14; ++i)
        threads << thread(QStringLiteral("t%1").arg(i, 2, 10, QChar(u'0')), inbox, at(0, 20 - i));
    openActive();
    const int row = rowOf("t00");

    // One thread by key: asked, anchored on its row; Cancel hides nothing.
    list->selectRow(row);
    pressKey(" ", Qt::Key_Space);
    ASSERT_EQ(popovers->opened.size(), 1);
    EXPECT_EQ(popovers->opened[0].kind, "approve");
    EXPECT_EQ(popovers->opened[0].prompt, "Complete");
    // The question is tied to the rectangle of the selected row, in the coordinates of the table's
    // viewport, not to the button that shares the key.
    EXPECT_EQ(popovers->opened[0].anchor, list->flippedRectForRow(row));
    EXPECT_EQ(popovers->opened[0].view, list->tableView()->viewport());
    popovers->cancel();
    QTest::qWait(250); // longer than the completion's strike-through
    EXPECT_FALSE(hidden(threads[0]));
    EXPECT_EQ(rowOf("t00"), row);

    // The table's Delete and Backspace keys ask too; a click on the bar's button does not.
    QTest::keyClick(list->tableView(), Qt::Key_Backspace);
    ASSERT_EQ(popovers->opened.size(), 2);
    EXPECT_EQ(popovers->opened[1].prompt, "Delete");
    popovers->cancel();
    QTest::mouseClick(list->actionBar()->setAsideButton(), Qt::LeftButton);
    EXPECT_EQ(popovers->opened.size(), 2);
    // The messages are marked as soon as the click is handled; nothing is waited for.
    EXPECT_TRUE(hidden(threads[0]));

    // With confirmations off, a key moves at once.
    defaults.setValue("dontShowConfirmationsBeforeMoves", true);
    // t00 has been moved by now, so the next thread serves for the check without confirmations.
    list->selectRow(rowOf("t01"));
    pressKey("s", Qt::Key_S);
    EXPECT_EQ(popovers->opened.size(), 2);
    EXPECT_TRUE(hidden(threads[1]));
    // Rows must be complete before the loop below looks up its threads by row.
    settle();

    // Several threads are asked about whatever the setting, with their number.
    struct Many {
        int count;
        const char *details;
    };
    // The counts cover each wording: two are "both", from three on the number is given. Each round
    // starts at t02, so twelve reaches t13, the last thread left after t00 and t01 were moved.
    for (const Many &many :
         {Many{2, "Both threads will be moved."}, Many{3, "All 3 threads will be moved."},
          Many{12, "All 12 threads will be moved."}}) {
        QList<int> rows;
        for (int i = 0; i < many.count; ++i)
            rows << rowOf(QStringLiteral("t%1").arg(i + 2, 2, 10, QChar(u'0')));
        selectRows(rows);
        list->deleteOpenMessage(false);
        ASSERT_FALSE(popovers->opened.isEmpty());
        EXPECT_EQ(popovers->opened.last().prompt, "Delete All");
        EXPECT_EQ(popovers->opened.last().details, many.details);
        EXPECT_EQ(popovers->opened.last().edge, 3);
        // The first two questions are cancelled. The last stays open, so that the threads can be
        // checked before and after its confirmation.
        if (many.count < 12)
            popovers->cancel();
    }
    for (int i = 2; i < 14; ++i)
        EXPECT_FALSE(hidden(threads[i])) << i;
    popovers->confirm();
    for (int i = 2; i < 14; ++i)
        EXPECT_TRUE(hidden(threads[i])) << i;
}

TEST_F(WorkingTest, DeleteInDraftsRemovesTheDraftsWithoutAsking)
{
    draft("one");
    draft("two");
    draft("kept");
    openActive();
    show(CategoryDrafts);
    // One day header and the three drafts, which share a timestamp.
    ASSERT_EQ(list->model().rowCount(), 4);
    QList<int> rows;
    for (int row = 0; row < 4; ++row)
        if (Draft *d = list->draftAtRow(row); d && d->subject() != "kept")
            rows << row;
    selectRows(rows);
    QTest::keyClick(list->tableView(), Qt::Key_Delete);
    EXPECT_TRUE(popovers->opened.isEmpty());
    // Fetched without waiting: the drafts are deleted in the list's own context while the key is
    // handled, with no popover in between.
    const auto left = main->fetch(platform::FetchRequest(Draft::entityName())).value();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(static_cast<Draft *>(left.first())->subject(), "kept");
}

TEST_F(WorkingTest, TheSelectedDraftStaysSelectedWhenTheDraftsChange)
{
    Draft *edited = draft("edited");
    // Two days back, so this draft begins below the other one, under its own header.
    edited->setTimestamp(at(2, 8));
    draft("older")->setTimestamp(at(0, 8));
    openActive();
    show(CategoryDrafts);
    // Drafts are found by subject here, as rowOf() is used for threads. It returns -1 while the
    // new rows are not yet built, which the waits rely on.
    const auto rowOfDraft = [&](const QString &subject) {
        for (int row = 0; row < list->model().rowCount(); ++row)
            if (Draft *d = list->draftAtRow(row); d && d->subject() == subject)
                return row;
        return -1;
    };
    list->selectRow(rowOfDraft("older"));
    draft("newer")->setTimestamp(at(0, 10));
    ASSERT_EQ(main->save(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return rowOfDraft("newer") != -1; }));
    EXPECT_LT(rowOfDraft("newer"), rowOfDraft("older"));
    // The new draft at 10 o'clock pushes the selected one at 8 down a row. The selection has to
    // follow the draft and not keep the row number.
    EXPECT_EQ(selected(), QList<int>{rowOfDraft("older")});

    // Saved again, the selected draft moves to the top under a day of its own.
    list->selectRow(rowOfDraft("edited"));
    edited->setTimestamp(at(0, 11));
    ASSERT_EQ(main->save(), std::nullopt);
    // At 11 o'clock it is the newest: row 0 is the day's header and row 1 the draft.
    ASSERT_TRUE(waitUntil([&] { return rowOfDraft("edited") == 1; })) << rowOfDraft("edited");
    EXPECT_EQ(selected(), QList<int>{1});
}

// Completing is tried by button, key, menu entry and direct call, and none may touch an archived
// thread. Then the keys that open the date picker are checked, together with what each presets.
TEST_F(WorkingTest, CompletingDoesNothingInTheArchiveAndRemindKeysOpenTheirPicker)
{
    Thread *done = thread("done", archive, at(0));
    Thread *todo = thread("todo", inbox, at(0));
    openActive();
    show(CategoryArchive);
    const int row = rowOf("done");
    list->selectRow(row);
    EXPECT_TRUE(list->actionBar()->completeButton()->actionsDisabled());
    QTest::mouseClick(list->actionBar()->completeButton(), Qt::LeftButton);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    // Whether the bar takes the key is left open here, so pressKey(), which insists on it, is not
    // used.
    list->actionBar()->pressHotKey(" ", false, &down);
    list->actionBar()->pressHotKey(" ", true, &up);
    QMenu *menu = list->menuForRow(row);
    ASSERT_TRUE(menu);
    QAction *complete = nullptr;
    for (QAction *action : menu->actions())
        if (action->text().startsWith("Complete"))
            complete = action;
    ASSERT_TRUE(complete);
    EXPECT_FALSE(complete->isEnabled());
    list->completeMessageFromMenu();
    // Completion hides a thread only after its strike-through, so an immediate check would pass
    // even if one had started.
    QTest::qWait(250);
    EXPECT_FALSE(hidden(done));
    EXPECT_TRUE(popovers->opened.isEmpty());

    show(CategoryInbox);
    list->selectRow(rowOf("todo"));
    struct Remind {
        QString key;
        int qtKey;
        int days;
        bool calendar;
    };
    // A digit opens the calendar with that many days preset, so "3" gives 3 and "0" gives 0. "r"
    // also gives 0 days but opens without the calendar.
    for (const Remind &r : {Remind{"3", Qt::Key_3, 3, true}, Remind{"r", Qt::Key_R, 0, false},
                            Remind{"0", Qt::Key_0, 0, true}}) {
        pressKey(r.key, r.qtKey);
        ASSERT_FALSE(popovers->opened.isEmpty());
        EXPECT_EQ(popovers->opened.last().kind, "date") << r.key.toStdString();
        EXPECT_EQ(popovers->opened.last().days, r.days) << r.key.toStdString();
        EXPECT_EQ(popovers->opened.last().calendar, r.calendar) << r.key.toStdString();
    }
    QTest::mouseClick(list->actionBar()->remindButton(), Qt::LeftButton);
    EXPECT_EQ(popovers->opened.last().days, 0);
    EXPECT_TRUE(popovers->opened.last().calendar);
    EXPECT_EQ(popovers->opened.last().anchor, list->flippedRectForRow(rowOf("todo")));
    // Opening the picker several times has moved nothing; only the picked day below does.
    EXPECT_FALSE(hidden(todo));
    popovers->pickDate(platform::Calendar::today().addDays(2));
    EXPECT_TRUE(hidden(todo));
}

// Row numbers are good only until the next build of the rows. Both the open question and the drag
// must therefore hold on to the threads themselves, which shows when new mail shifts every row
// between choosing and moving.
TEST_F(WorkingTest, RowsBuiltAgainUnderAQuestionOrADragMoveTheThreadsFirstChosen)
{
    Thread *first = thread("first", inbox, at(0, 9));
    Thread *second = thread("second", inbox, at(0, 8));
    openActive();
    list->selectRow(rowOf("first"));
    pressKey("s", Qt::Key_S);
    ASSERT_EQ(popovers->opened.size(), 1);
    QMimeData *drag = list->mimeDataForRows({rowOf("second")});
    // Decoded into a list of its own before the drag data, which belongs to the caller, is
    // deleted.
    const QList<qint64> dragged = ThreadDragData::decode(drag->data(ThreadDragData::mimeType()));
    delete drag;

    // New mail lands above both while the question is open and the drag is under way.
    thread("newer", inbox, at(0, 10));
    thread("newest", inbox, at(0, 11));
    ASSERT_EQ(main->save(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return threadRows() == 4; }));
    // Row 0 is the header, then "newest", "newer" and "first". Before the new mail "first" was in
    // row 1, where "newest" stands now.
    EXPECT_EQ(rowOf("first"), 3);

    popovers->confirm();
    EXPECT_TRUE(hidden(first));
    EXPECT_FALSE(hidden(second));
    for (const char *other : {"newer", "newest"})
        EXPECT_FALSE(hidden(list->threadAtRow(rowOf(other))));

    QList<platform::ObjectID> ids;
    // The drag carries only the number of each object. The entity's index is needed as well to
    // name it, and is taken from a thread, since threads are what was dragged.
    for (qint64 id : dragged)
        ids << platform::ObjectID(second->objectID().entityIndex(), id);
    ThreadListPane::ThreadTarget target;
    target.category = CategoryDeleted;
    // Uses the ids as a drop would. The answer tells whether anything was moved, which the second
    // call with the same ids depends on.
    EXPECT_TRUE(list->sendThreads(ids, target));
    EXPECT_TRUE(hidden(second));
    EXPECT_FALSE(hidden(list->threadAtRow(rowOf("newer"))));
    // A thread that has already left the list is not moved again.
    EXPECT_FALSE(list->sendThreads(ids, target));
}

TEST_F(WorkingTest, DraggedThreadsBecomeNumberedFilesThatNeverReplaceOthers)
{
    QStringList sources;
    for (const QString subject : {"one", "two"}) {
        Thread *t = insertRecord<Thread>(*main);
        t->setThreadId(subject);
        for (int i = 0; i < 3; ++i) {
            // "one" gets the hours 11, 12 and 13, "two" gets 8, 9 and 10. The thread "one" is thus
            // the newer and stands first, and within it message 0 is the oldest.
            Message *m = message(t, inbox, at(0, 8 + i + (subject == "one" ? 3 : 0)), other);
            m->setSubject("Re: a/b?");
            auto *body = insertRecord<MessageBody>(*main);
            body->setOriginal(QStringLiteral("Subject: %1 %2\r\n\r\nbody\r\n").arg(subject).arg(i));
            m->setMessageBody(body);
        }
    }
    // This thread's message has no stored source. It adds no file to the drag, yet its id is among
    // the three that are decoded at the end.
    Thread *sourceless = thread("none", inbox, at(1));
    Q_UNUSED(sourceless);
    openActive();
    const QString folder = ThreadTableViewController::dragFilesFolder();
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // A file of an earlier drag with the first name stays as it is.
    {
        // Takes the unnumbered name, so the files written by the drag have to begin at "-2".
        QFile present(folder + "/Re_ a_b_.eml");
        ASSERT_TRUE(present.open(QIODevice::WriteOnly));
        present.write("kept");
    }
    // The data belongs to the caller. Row 0 is passed on purpose: a header among the rows is
    // skipped and does not spoil the drag.
    QMimeData *data =
        list->mimeDataForRows({rowOf("one"), rowOf("two"), rowOf("none"), 0 /* a header */});
    QStringList names;
    for (const QUrl &url : data->urls())
        names << QFileInfo(url.toLocalFile()).fileName();
    EXPECT_EQ(names, QStringList({"Re_ a_b_-2.eml", "Re_ a_b_-3.eml", "Re_ a_b_-4.eml",
                                  "Re_ a_b_-5.eml", "Re_ a_b_-6.eml", "Re_ a_b_-7.eml"}));
    QFile present(folder + "/Re_ a_b_.eml");
    ASSERT_TRUE(present.open(QIODevice::ReadOnly));
    EXPECT_EQ(present.readAll(), "kept");
    QFile firstWritten(data->urls().first().toLocalFile());
    ASSERT_TRUE(firstWritten.open(QIODevice::ReadOnly));
    // Oldest first, of the first row's thread.
    EXPECT_EQ(firstWritten.readAll(), "Subject: one 0\r\n\r\nbody\r\n");
    // Mail content comes from strangers, so no execute bit may be set for anyone.
    EXPECT_FALSE(firstWritten.permissions() &
                 (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    EXPECT_EQ(ThreadDragData::decode(data->data(ThreadDragData::mimeType())).size(), 3);
    delete data;
}

TEST_F(WorkingTest, FileNamesFromSubjectsAreSafeInOurFolder)
{
    struct Case {
        QString subject;
        QString sanitized;
    };
    // Each forbidden character becomes one underscore, so seven of them give seven. Underscores
    // already in the text stay as they are and are not merged.
    const QList<Case> cases = {
        {"a/b:c?", "a_b_c_"},
        {"\\%*|\"<>", "_______"},
        {"a__b", "a__b"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ThreadTableViewController::sanitizeFileNameString(c.subject), c.sanitized);

    struct Named {
        QString subject;
        QString fileName;
    };
    // In "../../etc/passwd" the slashes become underscores and the leading dots are dropped, which
    // leaves "_.._etc_passwd". The long name is cut by bytes: 125 letters of two bytes and ".eml"
    // make 254, while one letter more would make 256.
    const QList<Named> named = {
        {"", "message.eml"},
        {"...hidden", "hidden.eml"},
        {"line\nbreak\ttab", "linebreaktab.eml"},
        {"../../etc/passwd", "_.._etc_passwd.eml"},
        {QString(300, QChar(0x00e9)), QString(125, QChar(0x00e9)) + ".eml"},
    };
    for (const Named &n : named) {
        Thread *t = insertRecord<Thread>(*main);
        // The row is looked up by thread id, and the suffix keeps that id from being empty for the
        // empty subject.
        t->setThreadId(n.subject + "-thread");
        Message *m = message(t, inbox, at(0), other);
        m->setSubject(n.subject);
        auto *body = insertRecord<MessageBody>(*main);
        // Any source will do, but there has to be one, as a message without it yields no file.
        body->setOriginal("x");
        m->setMessageBody(body);
    }
    openActive();
    QDir(ThreadTableViewController::dragFilesFolder()).removeRecursively();
    for (const Named &n : named) {
        const int row = rowOf(n.subject + "-thread");
        ASSERT_GE(row, 0);
        std::unique_ptr<QMimeData> data(list->mimeDataForRows({row}));
        ASSERT_EQ(data->urls().size(), 1) << n.subject.toStdString();
        const QFileInfo file(data->urls().first().toLocalFile());
        EXPECT_EQ(file.fileName(), n.fileName) << n.subject.toStdString();
        // 255 bytes is the usual limit for a file name, and it counts encoded bytes, not
        // characters.
        EXPECT_LE(file.fileName().toUtf8().size(), 255);
        // Whatever the subject holds, the file lies directly in the drag folder and not below or
        // beside it.
        EXPECT_EQ(file.absolutePath(),
                  QFileInfo(ThreadTableViewController::dragFilesFolder()).absoluteFilePath());
    }
}

TEST_F(WorkingTest, TheContextMenuIsForThreadsAndDraftsAndFollowsTheSelection)
{
    thread("a", inbox, at(0, 9));
    thread("b", inbox, at(0, 8));
    thread("c", inbox, at(0, 7));
    openActive();
    EXPECT_EQ(list->menuForRow(0), nullptr) << "a day header has no menu";

    QMenu *menu = list->menuForRow(rowOf("a"));
    ASSERT_TRUE(menu);
    QStringList titles;
    for (QAction *action : menu->actions())
        if (!action->isSeparator()) {
            titles << action->text();
            EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
        }
    // The order counts as well as the texts. With one thread selected or pointed at, each of these
    // is enabled.
    EXPECT_EQ(titles, QStringList({"Reply", "Reply All", "Forward", "Complete", "Set Aside",
                                   "Delete", "Remind...", "Move to List...", "Move to Folder..."}));

    // On a row of a multiple selection: the actions take the selection, and those for one
    // thread are off.
    selectRows({rowOf("a"), rowOf("b")});
    menu = list->menuForRow(rowOf("b"));
    for (QAction *action : menu->actions()) {
        // Replying, forwarding and filing into a folder are meant for one thread, so they are off
        // for two; the remaining actions take both.
        const bool single = action->text().startsWith("Reply") ||
                            action->text().startsWith("Forward") ||
                            action->text() == "Move to Folder...";
        if (!action->isSeparator()) {
            EXPECT_EQ(action->isEnabled(), !single) << action->text().toStdString();
        }
    }
    for (QAction *action : menu->actions())
        if (action->text() == "Set Aside")
            action->trigger();
    EXPECT_TRUE(popovers->opened.isEmpty()) << "the menu never asks";
    // Both rows are gone without waiting, although the menu was opened on "b" alone.
    EXPECT_EQ(rowOf("a"), -1);
    EXPECT_EQ(rowOf("b"), -1);
    EXPECT_NE(rowOf("c"), -1);

    // Reply on a row that is not shown shows it first.
    menu = list->menuForRow(rowOf("c"));
    // The selection is cleared after the menu was built, so the action has to remember its row's
    // thread and select it before replying.
    list->tableView()->clearSelection();
    for (QAction *action : menu->actions())
        if (action->text() == "Reply All")
            action->trigger();
    EXPECT_EQ(reader->replies, QList<int>{2});
    EXPECT_EQ(selected(), QList<int>{rowOf("c")});
}

TEST_F(WorkingTest, ModifiedLettersStopAtTheListAndPlainKeysMoveTheSelection)
{
    thread("a", inbox, at(0, 9));
    thread("b", inbox, at(0, 8));
    openActive();
    list->selectRow(rowOf("a"));
    // A key the table accepts goes no further; one it ignores goes on to the window.
    struct Key {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool used;
    };
    const QList<Key> keys = {
        {Qt::Key_K, Qt::ControlModifier, "\x0b", true},
        {Qt::Key_7, Qt::AltModifier, "7", true},
        {Qt::Key_F1, Qt::ControlModifier, "", false},
    };
    for (const Key &k : keys) {
        // The event lives on the stack, and its accepted flag still holds the table's answer after
        // sendEvent() returns.
        QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.text);
        QCoreApplication::sendEvent(list->tableView(), &press);
        EXPECT_EQ(press.isAccepted(), k.used) << k.key;
        // The selection is checked after each key, as the table's own search by typed letters
        // could otherwise move it.
        EXPECT_EQ(selected(), QList<int>{rowOf("a")});
    }
    QTest::keyClick(list->tableView(), Qt::Key_Down);
    EXPECT_EQ(selected(), QList<int>{rowOf("b")});
    // Up from the first thread passes over its day header and stays.
    QTest::keyClick(list->tableView(), Qt::Key_Up);
    QTest::keyClick(list->tableView(), Qt::Key_Up);
    EXPECT_EQ(selected(), QList<int>{rowOf("a")});
}

TEST_F(WorkingTest, EmptyingTheTrashAsksAndNeitherReturnNorEscapeDeletes)
{
    thread("gone", deleted, at(0));
    openActive();
    show(CategoryDeleted);
    int trashRow = -1;
    for (int row = 0; row < list->model().rowCount(); ++row)
        if (list->model().rows()[row].kind == Kind::EmptyTrash)
            trashRow = row;
    ASSERT_GE(trashRow, 0);
    // The row works like a button: the click opens the sheet and leaves nothing selected.
    click(trashRow);
    EXPECT_TRUE(selected().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return sheet() && sheet()->isVisible(); }));
    EXPECT_EQ(sheet()->text(), "Delete all messages permanently?");
    EXPECT_EQ(sheet()->informativeText(),
              "This will permanently delete all messages in trash from the server and "
              "Tarnwick. This action cannot be undone.");
    // Return presses the default button and Escape the escape button. With Cancel as both, neither
    // key can delete.
    EXPECT_EQ(sheet()->defaultButton()->text(), "Cancel");
    EXPECT_EQ(sheet()->escapeButton()->text(), "Cancel");
    EXPECT_EQ(sheet()->windowModality(), Qt::WindowModal);
    QTest::keyClick(sheet(), Qt::Key_Escape);
    // The sheet has to disappear from the window, not just be hidden, since it is looked up by
    // name.
    ASSERT_TRUE(waitUntil([&] { return !sheet(); }));
}

TEST_F(WorkingTest, NoTimedWriteWhileLoadingScrollingHoveringACircleOrAPopoverIsOpen)
{
    // Thirty threads on one day, at hours between 4 and 23, make the list long enough for the
    // scroll bar to move.
    for (int i = 0; i < 30; ++i)
        thread(QStringLiteral("t%1").arg(i), inbox, at(0, 23 - i % 20));
    openActive();
    DataStoreService *store = engine->dataStoreService();
    // Loading the rows counts as scrolling for half a second.
    EXPECT_TRUE(waitUntil([&] { return list->isGoodTimeToSave(); }));

    // Each state that holds the write, and what ends it.
    struct State {
        const char *name;
        std::function<void()> begin;
        std::function<void()> end;
    };
    QWidget *viewport = list->tableView()->viewport();
    // The popover and the hover last until end() undoes them. Scrolling ends by itself after a
    // short time, so its end only waits, and loading ends once the queries have answered.
    const QList<State> states = {
        {"popover", [&] { popovers->shown = true; }, [&] { popovers->shown = false; }},
        {"scrolling", [&] { list->tableView()->verticalScrollBar()->setValue(40); },
         [&] { ASSERT_TRUE(waitUntil([&] { return !list->isScrolling(); })); }},
        {"hovering a circle", [&] { ASSERT_TRUE(hoverCircleOf(1)); },
         [&] { test::pointTo(viewport, QPoint(300, 5)); }},
        {"loading", [&] { list->setNewSearchFilterQuery("t1"); }, [&] { settle(); }},
    };
    // With a tick every 50 milliseconds, the wait of 300 below spans about six chances to write.
    store->setSaveInterval(std::chrono::milliseconds(50));
    for (const State &state : states) {
        SCOPED_TRACE(state.name);
        ASSERT_TRUE(waitUntil([&] { return list->isGoodTimeToSave(); }));
        // A write left over from the previous state would raise the counter and look like one made
        // too early.
        ASSERT_TRUE(waitUntil([&] { return !store->hasPendingWrite(); }));
        state.begin();
        if (std::string(state.name) != "loading") {
            EXPECT_FALSE(list->isGoodTimeToSave());
        }
        const quint64 writes = store->writerSaveCount();
        // Dated three days back, the new thread lands below the others and does not push the
        // hovered row away.
        thread(QStringLiteral("new %1").arg(state.name), inbox, at(3));
        store->saveChanges();
        ASSERT_TRUE(waitUntil([&] { return store->hasPendingWrite(); }));
        // Scrolling is left out because it is over after about half a second; a slow run could see
        // a rightful write within the wait.
        if (std::string(state.name) != "scrolling") {
            // Several ticks pass without a write of the file.
            QTest::qWait(300);
            EXPECT_EQ(store->writerSaveCount(), writes);
        }
        state.end();
        // The change held back must still be written once the state has ended, so holding off only
        // delays it.
        ASSERT_TRUE(waitUntil([&] { return store->writerSaveCount() > writes; }));
    }
}

// A thread arriving above the row the pointer rests on moves that row down: moving away must
// still end the hover of the cell that was under the pointer, or its circle stays lit and the
// list keeps timed writes of the store off.
TEST_F(WorkingTest, AHoverEndsOnItsOwnCellWhenRowsArriveAboveIt)
{
    thread(QStringLiteral("older"), inbox, at(0, 8));
    thread(QStringLiteral("oldest"), inbox, at(0, 6));
    openActive();
    DataStoreService *store = engine->dataStoreService();
    QWidget *viewport = list->tableView()->viewport();
    // "oldest" is in row 2, below the header and "older". When "newest" arrives on top it moves to
    // row 3, while the pointer stays where it was.
    const int row = rowOf(QStringLiteral("oldest"));
    ASSERT_GE(row, 0);
    ASSERT_TRUE(hoverCircleOf(row));

    thread(QStringLiteral("newest"), inbox, at(0, 10));
    store->saveChanges();
    ASSERT_TRUE(waitUntil([&] { return rowOf(QStringLiteral("oldest")) > row; }));
    test::pointTo(viewport, QPoint(300, 5));
    // Checked without waiting, as the movement away must end the hover while it is being handled.
    EXPECT_FALSE(list->isHoveringCheckCircle());
}

TEST_F(WorkingTest, SyncTextsFollowReportsForWhatIsShownOnly)
{
    thread("a", inbox, at(0));
    openActive();
    TWButton *refresh = list->bottomBar()->refreshButton();
    // The button's own symbol is kept here, because the spinner takes its place during a sync and
    // has to give it back.
    const QString glyph = refresh->text();
    list->willGetNewMessages({CategorySetAside, {}, {}});
    EXPECT_EQ(list->titleBarTitle(), "Inbox");
    EXPECT_FALSE(refresh->isShowingProgressIndicator());
    list->willGetNewMessages({CategoryInbox, {}, {}});
    EXPECT_EQ(list->titleBarTitle(), "Inbox (syncing...)");
    EXPECT_EQ(list->bottomBar()->syncTextField()->text(), "Syncing...");
    EXPECT_TRUE(refresh->isShowingProgressIndicator());
    // A second start without an end in between, as can happen when syncs overlap. The title has to
    // be built from the plain name each time and not from the text already shown.
    list->willGetNewMessages({CategoryInbox, {}, {}});
    EXPECT_EQ(list->titleBarTitle(), "Inbox (syncing...)") << "suffixes never pile up";

    // The end of another place's sync leaves the spinner; the list's own, or a cancel, stops
    // it and gives the button its glyph back, with or without a last-refresh date.
    list->didGetNewMessages({CategorySetAside, {}, {}});
    EXPECT_TRUE(refresh->isShowingProgressIndicator());
    list->didGetNewMessages({CategoryInbox, {}, {}});
    EXPECT_FALSE(refresh->isShowingProgressIndicator());
    EXPECT_EQ(refresh->text(), glyph);
    EXPECT_TRUE(refresh->isEnabled());
    list->willGetNewMessages({CategoryInbox, {}, {}});
    // A cancel names no place, so it must end the spinner whatever was being synced.
    list->didCancelOperations();
    EXPECT_FALSE(refresh->isShowingProgressIndicator());
    EXPECT_EQ(refresh->text(), glyph);
}

TEST_F(WorkingTest, TheServerIsSearchedOncePerQueryAndTheRowSaysSo)
{
    thread("alpha", inbox, at(0));
    openActive();
    show(0, {}, {}, {}, "Zebra");
    // The offer to search on the server is the last row when a query is shown.
    const int row = list->model().rowCount() - 1;
    ASSERT_EQ(list->model().rows()[row].kind, Kind::SearchOnServer);
    EXPECT_EQ(list->plainRowText(row), "Search on server...");
    // The click both starts the search and records the query. Asking later for "zebra" gives no,
    // since the record is compared with regard to case.
    click(row);
    EXPECT_TRUE(list->hasSearchedServerFor("Zebra"));
    EXPECT_EQ(list->plainRowText(row), "Searching...");
    EXPECT_FALSE(list->hasSearchedServerFor("zebra"));
}

TEST_F(WorkingTest, TheActionBarHidesFromTheRightAndDimsUnderAnInfoText)
{
    openActive();
    ActionBar *bar = list->actionBar();
    bar->show();
    // isHidden() tells whether the bar itself hid a button, regardless of whether the window
    // around it is on the screen.
    const auto shownIds = [&] {
        QStringList ids;
        for (HotKeyButton *b : bar->buttons())
            if (!b->isHidden())
                ids << b->identifier();
        return ids;
    };
    bar->resize(1000, bar->height());
    EXPECT_TRUE(bar->hiddenButonIdentifiers().isEmpty());
    int previousRight = 0;
    for (HotKeyButton *b : bar->buttons()) {
        SCOPED_TRACE(b->identifier().toStdString());
        const QLabel *title = b->titleTextField();
        EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(title->text()))
            << "the whole title shows";
        EXPECT_LE(title->geometry().right(), b->keyTextField()->geometry().left())
            << "the key label leaves the title alone";
        // Each button has to start to the right of where the one before it ended, so they keep
        // their order and do not overlap.
        EXPECT_GT(b->x(), previousRight);
        previousRight = b->x() + b->width();
    }
    EXPECT_TRUE(bar->moreActionsMenuButton()->isHidden());

    // Just too narrow for the more-actions button beside the last one: the last one may
    // still use its place.
    HotKeyButton *folder = bar->folderButton();
    const int lastRight = folder->x() + folder->width();
    bar->resize(lastRight + 20, bar->height());
    EXPECT_TRUE(bar->hiddenButonIdentifiers().isEmpty());
    EXPECT_TRUE(bar->moreActionsMenuButton()->isHidden());

    // Leaves 60 pixels after the third button: enough for the more-actions button, but not for the
    // next one with it.
    bar->resize(bar->remindButton()->x() + bar->remindButton()->width() + 60, bar->height());
    EXPECT_EQ(shownIds(), QStringList({"completeButton", "setAsideButton", "remindButton"}));
    EXPECT_EQ(bar->hiddenButonIdentifiers(),
              QStringList({"listButton", "deleteButton", "folderButton"}));
    EXPECT_FALSE(bar->moreActionsMenuButton()->isHidden());
    QTest::mouseClick(bar->moreActionsMenuButton(), Qt::LeftButton);
    ASSERT_FALSE(popovers->opened.isEmpty());
    // The panel is given the same identifiers, in the same order, as the buttons missing from the
    // bar, so no action is lost when the bar is narrow.
    EXPECT_EQ(popovers->opened.last().identifiers, bar->hiddenButonIdentifiers());

    // The text covers the bar, so the buttons stay in place but fade to a tenth, and the
    // more-actions button goes. An empty text undoes it all, at the width that still needs that
    // button.
    bar->setInfoText("Drafts cannot be organised");
    for (HotKeyButton *b : bar->buttons())
        EXPECT_DOUBLE_EQ(b->alphaValue(), 0.1);
    EXPECT_TRUE(bar->moreActionsMenuButton()->isHidden());
    EXPECT_FALSE(bar->infoTextField()->isHidden());
    bar->setInfoText("");
    for (HotKeyButton *b : bar->buttons())
        EXPECT_DOUBLE_EQ(b->alphaValue(), 1.0);
    EXPECT_FALSE(bar->moreActionsMenuButton()->isHidden());
    EXPECT_TRUE(bar->infoTextField()->isHidden());
}

TEST_F(WorkingTest, HotKeyButtonsShowTheirRoleAndFollowTheListsFocus)
{
    openActive();
    ActionBar *bar = list->actionBar();
    struct Role {
        HotKeyButton *button;
        QString title;
        QChar icon;
        QString label;
        QStringList keys;
    };
    const QList<Role> roles = {
        {bar->completeButton(), "Complete", QChar(0xf00c), "SPC", {" "}},
        {bar->setAsideButton(), "Set Aside", QChar(0xf090), "S", {"s"}},
        {bar->remindButton(),
         "Remind",
         QChar(0xf133),
         "R | 1-9",
         {"r", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {bar->listButton(), "List", QChar(0xf0ca), "L", {"l"}},
        {bar->deleteButton(), "Delete", QChar(0xf014), QString(QChar(0x232b)), {}},
        {bar->folderButton(), "Folder", QChar(0xf07b), "F", {"f"}},
    };
    for (const Role &r : roles) {
        EXPECT_EQ(r.button->title(), r.title);
        EXPECT_EQ(r.button->icon(), QString(r.icon));
        EXPECT_EQ(r.button->keyTextField()->text(), r.label);
        EXPECT_EQ(r.button->keys(), r.keys);
    }
    // The bar finds a button by key through this map; the digits all lead to the remind button, so
    // "5" does too.
    EXPECT_EQ(bar->buttonsByKeyBinding().value("5"), bar->remindButton());
    // An unbound key is refused before the event is looked at, so null will do here.
    EXPECT_FALSE(bar->pressHotKey("x", false, nullptr));

    list->tableView()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return bar->setAsideButton()->shortcutsActive(); }));
    EXPECT_EQ(bar->setAsideButton()->keyColor(), QColor("#f8f8f8"));
    EXPECT_GE(reader->previewCloses, 1) << "the list taking the keys closes the file preview";
    list->titleTextField()->setFocusPolicy(Qt::StrongFocus);
    // Another widget of the same window takes the focus, so the change of colour comes from the
    // list losing it and not from the window becoming inactive.
    list->titleTextField()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return !bar->setAsideButton()->shortcutsActive(); }));
    EXPECT_EQ(bar->setAsideButton()->keyColor(), QColor("#aaaaaa"));
    // A disabled button ignores the list's focus and comes back bright.
    bar->disableAdvancedActions(true);
    list->tableView()->setFocus();
    // Focus changes are handled in the event loop; without this pass the check below could come
    // before the button had a chance to react.
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar->folderButton()->shortcutsActive());
    bar->disableAdvancedActions(false);
    EXPECT_TRUE(bar->folderButton()->shortcutsActive());

    // Help after resting on a button, none in the more-actions panel.
    bar->show();
    bar->setAsideButton()->showPopover();
    ASSERT_FALSE(popovers->opened.isEmpty());
    EXPECT_EQ(popovers->opened.last().kind, "help");
    EXPECT_EQ(popovers->opened.last().prompt, "Set Aside");
    // Counted after the one help popover that is expected. The two calls that follow must add
    // none: one button has no help text, the other sits in the panel.
    const qsizetype opened = popovers->opened.size();
    bar->folderButton()->showPopover();
    HotKeyButton inPanel(QRect(10, 10, 155, 26), "listButton");
    inPanel.setActionBar(bar);
    inPanel.setInMoreActionsPanel(true);
    inPanel.showPopover();
    EXPECT_EQ(popovers->opened.size(), opened) << "no help text, or in the panel";
}

TEST_F(WorkingTest, AWaitingMessageIsSelectedWhenShownOrSearchedForOnceAndForgottenAfter)
{
    thread("a", inbox, at(0, 9));
    Thread *far = thread("far", archive, at(2));
    // Taken before the list opens, as this thread is in the archive and so not among the inbox
    // rows.
    const QString farId = far->primaryMessage()->messageId();
    openActive();

    // In the rows: selected at once.
    const QString aId = list->threadAtRow(rowOf("a"))->primaryMessage()->messageId();
    list->selectThreadRowWithMessageId(aId);
    EXPECT_EQ(selected(), QList<int>{rowOf("a")});
    EXPECT_TRUE(list->pendingMessageId().isEmpty());

    // Elsewhere: with the last row shown, one search by message id through the search field,
    // which hands it back as a search of all folders; its result is then selected.
    list->selectThreadRowWithMessageId(farId);
    // The waiting message is looked for whenever the rows are built, so building them again brings
    // on the search without waiting for the store.
    list->generateData();
    ASSERT_EQ(search->unchanged, QStringList{"mid:" + farId});
    // The test plays the part of the search field here and hands the query back. The waiting id
    // must survive this change of place, unlike one made by the user.
    list->setNewSearchAllFoldersQuery(search->unchanged.last());
    EXPECT_EQ(list->pendingMessageId(), farId);
    settle();
    // The row and its selection are awaited together, because the row can be listed a moment
    // before it is selected.
    ASSERT_TRUE(
        waitUntil([&] { return rowOf("far") != -1 && selected() == QList<int>{rowOf("far")}; }));
    EXPECT_TRUE(list->pendingMessageId().isEmpty());

    // A message found nowhere is searched for once, and the user's next place forgets it.
    list->selectThreadRowWithMessageId("nowhere@example.test");
    show(CategoryInbox);
    EXPECT_TRUE(list->pendingMessageId().isEmpty());
    show(CategorySetAside);
    // Leaves time for a late search to show up; the count of one still comes from the search for
    // "far".
    QTest::qWait(100);
    EXPECT_EQ(search->unchanged.size(), 1) << "one search per message id, none for a forgotten one";
    EXPECT_EQ(list->searchQuery(), "");
}

} // namespace
} // namespace tarnwick::test
