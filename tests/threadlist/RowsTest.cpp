#include "ThreadListFixture.h"
#include "rules/EmailUtilities.h"
#include "threadlist/SectionHeaderCellView.h"
#include "threadlist/ThreadCellView.h"

#include <QSignalSpy>

namespace tarnwick::test {
namespace {

TEST_F(ThreadListTest, InboxShowsOnePageAndScrollingNearTheEndAddsOneMore)
{
    for (int i = 0; i < 200; ++i)
        thread(QStringLiteral("t%1").arg(i), inbox, at(i / 20, 8 + i % 12));
    openList();
    EXPECT_EQ(threadRows(), 76);
    EXPECT_TRUE(list->moreMessagesExist());
    // Ten days of twenty threads each: the first page spans four days.
    EXPECT_EQ(described().first(), "D");
    EXPECT_EQ(described().count("D"), 4);

    QDateTime now = platform::Calendar::now();
    platform::Calendar::setClock([&now] { return now; });
    QScrollBar *bar = list->tableView()->verticalScrollBar();
    const auto scrollToEnd = [&] {
        list->tableView()->doItemsLayout();
        bar->setValue(bar->maximum() - 1);
        bar->setValue(bar->maximum());
    };
    QSignalSpy resets(&list->model(), &QAbstractItemModel::modelReset);
    scrollToEnd();
    ASSERT_TRUE(waitUntil([&] { return threadRows() == 151; }));
    settle();
    EXPECT_EQ(list->maxNumberOfMessagesShown(), 150);

    // Within 5 s of the last page: the end of the rows asks for none.
    now = now.addSecs(4);
    scrollToEnd();
    settle();
    EXPECT_EQ(list->maxNumberOfMessagesShown(), 150);
    EXPECT_EQ(threadRows(), 151);

    now = now.addSecs(2);
    scrollToEnd();
    ASSERT_TRUE(waitUntil([&] { return threadRows() == 200; }))
        << threadRows() << " " << list->maxNumberOfMessagesShown();
    EXPECT_FALSE(list->moreMessagesExist());
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(ThreadListTest, EachCategoryListsItsSections)
{
    const QDate today = platform::Calendar::today();
    Folder *todayFolder = reminderFolder(today);
    thread("due today", todayFolder, at(3));
    thread("late", pastDue, at(5));
    thread("in inbox", inbox, at(0));
    Folder *tomorrow = reminderFolder(today.addDays(1));
    Folder *later = reminderFolder(today.addDays(3));
    thread("tomorrow old", tomorrow, at(4));
    thread("tomorrow new", tomorrow, at(1));
    thread("later", later, at(2));
    Thread *gone = thread("gone", deleted, at(1));
    thread("kept aside", setAside, at(2));
    openList();

    struct Case {
        int category;
        QStringList rows;
    };
    const Case cases[] = {
        {CategoryInbox, {"Today's Reminders", "T:due today", "D", "T:in inbox"}},
        {CategoryTodaysReminders,
         {"Today's Reminders", "T:due today", "Past Due Reminders", "T:late"}},
        {CategoryUpcomingReminders, {"D", "T:tomorrow new", "T:tomorrow old", "D", "T:later"}},
        {CategoryDeleted, {"Empty trash", "D", "T:gone"}},
        {CategorySetAside, {"D", "T:kept aside"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.category);
        show(c.category);
        EXPECT_EQ(described(), c.rows);
    }

    show(CategoryUpcomingReminders);
    SectionHeaderCellView *first = list->headerCellAtRow(0, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->titleText(), "Tomorrow's Reminders");
    EXPECT_EQ(first->titleColor(), QColor("#a02121"));
    const QString weekday =
        platform::Calendar::locale().toString(today.addDays(3), QStringLiteral("dddd"));
    EXPECT_EQ(list->headerCellAtRow(3, true)->titleText(), "Remind on " + weekday);
    EXPECT_EQ(list->headerCellAtRow(3, true)->titleColor(), QColor("#c1c1c1"));

    // An empty Deleted list has no empty-trash row either.
    show(CategoryDeleted);
    QSignalSpy resets(&list->model(), &QAbstractItemModel::modelReset);
    gone->primaryMessage()->setFolder(inbox);
    main->processPendingChanges();
    ASSERT_TRUE(waitUntil([&] { return list->model().rowCount() == 0; }));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_TRUE(list->blankStateImageView()->isVisibleTo(list->view()));
}

TEST_F(ThreadListTest, SearchListsResultsByDayThenTheServerRow)
{
    thread("Quarterly report", inbox, at(0));
    Thread *both = thread("Quarterly plan", setAside, at(2));
    message(both, inbox, at(3), other);
    thread("Lunch", inbox, at(1));
    openList();
    list->setNewSearchAllFoldersQuery("quarterly");
    settle();
    EXPECT_EQ(described(), QStringList({"D", "T:Quarterly report", "D", "T:Quarterly plan",
                                        "Search on server..."}));
    EXPECT_EQ(list->titleTextField()->text(), "Search \u2013 quarterly");
    EXPECT_TRUE(list->cancelSearchButton()->isVisibleTo(list->view()));
    EXPECT_EQ(list->blankStateImageName(), "BlankStateSearch");
    ThreadCellView *cell = list->threadCellAtRow(rowOf("Quarterly plan"), true);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->folderText() == "in Set Aside, Inbox" ||
                cell->folderText() == "in Inbox, Set Aside")
        << cell->folderText().toStdString();
    EXPECT_EQ(list->heightOfRow(list->model().rowCount() - 1), 27);

    // A plain filter empties the search field and the title loses the query.
    const int cleared = search->cleared;
    show(CategoryInbox);
    EXPECT_EQ(search->cleared, cleared + 1);
    EXPECT_EQ(list->titleTextField()->text(), "Inbox");
    EXPECT_FALSE(list->cancelSearchButton()->isVisibleTo(list->view()));
}

TEST_F(ThreadListTest, ListSidesToggleTitleAndCompleteAction)
{
    const QString incomplete = "Tarnwick/ReviewLists/Groceries/Incomplete";
    const QString completed = "Tarnwick/ReviewLists/Groceries/Completed";
    ReviewList *groceries = insertRecord<ReviewList>(*main);
    groceries->setListPath(incomplete);
    thread("eggs", folder(incomplete), at(0));
    thread("milk", folder(completed), at(1));
    openList();

    show(0, completed, {}, incomplete);
    EXPECT_EQ(described(), QStringList({"D", "T:milk"}));
    EXPECT_TRUE(list->threadCellAtRow(1, true)->circle().completed());
    EXPECT_EQ(list->completedToggleTextField()->palette().color(QPalette::WindowText),
              QColor::fromRgbF(0.33f, 0.33f, 0.33f));
    EXPECT_EQ(list->incompleteToggleTextField()->palette().color(QPalette::WindowText),
              QColor::fromRgbF(0.66f, 0.66f, 0.66f));
    EXPECT_EQ(list->titleTextField()->text(), "Groceries");
    EXPECT_FALSE(list->titleTextField()->isVisibleTo(list->view()));
    ASSERT_FALSE(reader->completeDisabled.isEmpty());
    EXPECT_TRUE(reader->completeDisabled.last());
    ASSERT_TRUE(list->topBar());
    EXPECT_TRUE(list->topBar()->isVisibleTo(list->view()));

    list->didPressIncompleteButton();
    settle();
    EXPECT_EQ(described(), QStringList({"D", "T:eggs"}));
    EXPECT_FALSE(list->threadCellAtRow(1, true)->circle().completed());
    EXPECT_FALSE(reader->completeDisabled.last());
    EXPECT_EQ(list->incompleteToggleTextField()->palette().color(QPalette::WindowText),
              QColor::fromRgbF(0.33f, 0.33f, 0.33f));
    EXPECT_TRUE(list->currentlyMatchesNewFilterCategory(0, incomplete, {}, {}, completed, {}));

    show(CategoryArchive);
    EXPECT_TRUE(reader->completeDisabled.last());
    EXPECT_FALSE(list->topBar()->isVisibleTo(list->view()));
}

TEST_F(ThreadListTest, ASavedMessageRefreshesItsVisibleRowWithoutRebuildingTheRows)
{
    Thread *waiting = thread("waiting", inbox, at(0, 10), QString());
    Thread *grows = thread("grows", inbox, at(0, 9));
    openList();
    ASSERT_TRUE(list->threadCellAtRow(rowOf("waiting"), true));
    ASSERT_TRUE(list->threadCellAtRow(rowOf("grows"), true));
    EXPECT_EQ(list->tableView()->rowHeight(rowOf("grows")), 80);
    QSignalSpy inserted(&list->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list->model(), &QAbstractItemModel::rowsRemoved);

    // What a body save does: the preview, and the thread's change marker.
    waiting->primaryMessage()->setPreview("Arrived at last");
    waiting->setPreviewString("D: 1");
    attach(grows->primaryMessage(), "minutes.pdf");
    grows->setPreviewString("D: 2");
    main->processPendingChanges();
    ASSERT_TRUE(waitUntil([&] {
        return list->threadCellAtRow(rowOf("waiting"), false)->previewText() == "Arrived at last";
    }));
    ASSERT_TRUE(waitUntil([&] { return list->tableView()->rowHeight(rowOf("grows")) == 170; }));
    EXPECT_EQ(list->threadCellAtRow(rowOf("grows"), false)->fileBrowserView().names(),
              QStringList{"minutes.pdf"});
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 0);
}

TEST_F(ThreadListTest, NarrowingSearchesTheThreadsShownAndNamesTheQuery)
{
    thread("Budget draft", inbox, at(0, 10));
    thread("Lunch plans", inbox, at(0, 9));
    thread("Budget final", setAside, at(0, 8));
    openList();
    list->setNewSearchFilterQuery("budget");
    EXPECT_EQ(list->titleTextField()->text(), "Inbox – budget");
    settle();
    EXPECT_EQ(described(), QStringList({"D", "T:Budget draft"}));
    // The next filter forgets the narrowing.
    show(CategoryInbox);
    EXPECT_EQ(described(), QStringList({"D", "T:Budget draft", "T:Lunch plans"}));
    EXPECT_EQ(list->titleTextField()->text(), "Inbox");
}

// What each paint of the rows showed: the rows, and whether the loading spinner was up.
class PaintedFrames final : public QObject {
public:
    PaintedFrames(QWidget *viewport, std::function<QStringList()> rows,
                  std::function<bool()> spinner)
        : m_rows(std::move(rows))
        , m_spinner(std::move(spinner))
    {
        viewport->installEventFilter(this);
    }
    QList<QStringList> rows;
    int underSpinner = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            rows << m_rows();
            underSpinner += m_spinner();
        }
        return false;
    }

private:
    std::function<QStringList()> m_rows;
    std::function<bool()> m_spinner;
};

// A place chosen while another is still loading wins, at each point the earlier one can be
// at: its queries not yet run, its queries run but its rows not yet built, its rows built but
// not yet painted, or a narrowing of it asked for and not yet applied. The late answers of the
// earlier place neither replace the rows nor end the later place's loading early, and the pane is
// painted with the later place's rows only, never with the earlier ones scrolled to the top nor
// under the spinner.
TEST_F(ThreadListTest, ALaterFilterWinsOverOneStillLoading)
{
    thread("in inbox", inbox, at(0));
    thread("kept aside", setAside, at(0));
    thread("done", archive, at(0));
    openList();
    show(CategoryArchive);
    const QStringList archived = described();
    ASSERT_EQ(archived, QStringList({"D", "T:done"}));
    enum class Second { BeforeTheQueries, BeforeTheRows, BeforeThePaint, BeforeTheNarrowing };
    for (Second second : {Second::BeforeTheQueries, Second::BeforeTheRows, Second::BeforeThePaint,
                          Second::BeforeTheNarrowing}) {
        SCOPED_TRACE(int(second));
        bool heldWhileLoading = true;
        show(CategoryInbox);
        PaintedFrames frames(
            list->tableView()->viewport(), [&] { return described(); },
            [&] { return list->overlayView() && list->overlayView()->isVisible(); });
        list->setNewFilterCategory(CategorySetAside);
        ASSERT_GT(list->waitingForArrayControllersCount(), 0);
        switch (second) {
        case Second::BeforeTheQueries:
            list->setNewFilterCategory(CategoryArchive);
            break;
        case Second::BeforeTheRows:
            // The main queue keeps its order: this runs after Set Aside's queries and before
            // the build of its rows that they ask for.
            main->perform([&] { list->setNewFilterCategory(CategoryArchive); });
            break;
        case Second::BeforeThePaint:
            // One turn later still: after the build, before the turn that readies the rows
            // for their paint and lets the pane be painted. That turn comes once Archive is
            // loading, and must leave its rows held until they are built.
            main->perform([&] {
                main->perform([&] {
                    list->setNewFilterCategory(CategoryArchive);
                    main->perform([&] {
                        heldWhileLoading = list->waitingForArrayControllersCount() > 0 &&
                                           !list->tableView()->updatesEnabled();
                    });
                });
            });
            break;
        case Second::BeforeTheNarrowing:
            list->setNewSearchFilterQuery("kept");
            list->setNewFilterCategory(CategoryArchive);
            break;
        }
        settle();
        EXPECT_EQ(list->filterCategory(), CategoryArchive);
        EXPECT_EQ(described(), archived);
        EXPECT_EQ(list->titleTextField()->text(),
                  EmailUtilities::stringTitleForCategory(CategoryArchive).value_or(QString()));
        // Nothing of the earlier place is still to come.
        ASSERT_TRUE(waitUntil([&] { return !frames.rows.isEmpty(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(list->waitingForArrayControllersCount(), 0);
        EXPECT_EQ(described(), archived);
        for (const QStringList &painted : frames.rows)
            EXPECT_EQ(painted, archived);
        EXPECT_EQ(frames.underSpinner, 0);
        EXPECT_TRUE(heldWhileLoading);
    }
}

TEST_F(ThreadListTest, RowHeightsFollowKindAndSwitches)
{
    Thread *plain = thread("plain", inbox, at(0, 9));
    Thread *withFile = thread("with file", inbox, at(0, 8));
    attach(withFile->primaryMessage(), "plan.pdf");
    thread("due", reminderFolder(platform::Calendar::today()), at(1));
    Draft *draft = insertRecord<Draft>(*main);
    draft->setSubject("unsent");
    draft->setTimestamp(at(0));
    openList();
    EXPECT_EQ(described(),
              QStringList({"Today's Reminders", "T:due", "D", "T:plain", "T:with file"}));
    const QList<int> inbox = {32, 80, 32, 80, 170};
    for (int row = 0; row < inbox.size(); ++row) {
        EXPECT_EQ(list->heightOfRow(row), inbox[row]) << row;
        EXPECT_EQ(list->tableView()->rowHeight(row), inbox[row]) << row;
    }
    list->collapseSection("Today's Reminders");
    EXPECT_EQ(list->model().rows().at(1).kind, Kind::Summary);
    EXPECT_EQ(list->heightOfRow(1), 27);
    list->expandSection("Today's Reminders");

    show(CategoryDrafts);
    EXPECT_EQ(described(), QStringList({"D", "Draft"}));
    EXPECT_EQ(list->heightOfRow(1), 75);
    EXPECT_EQ(list->heightOfRow(99), 80);
    show(CategoryInbox);

    const int fileRow = rowOf("with file");
    QSignalSpy resized(list->tableView()->verticalHeader(), &QHeaderView::sectionResized);
    QSignalSpy inserted(&list->model(), &QAbstractItemModel::rowsInserted);
    defaults.setValue("disableAttachmentPreview", true);
    ASSERT_TRUE(waitUntil([&] { return list->tableView()->rowHeight(fileRow) == 80; }));
    int fileRowResizes = 0;
    for (const QList<QVariant> &signal : resized)
        fileRowResizes += signal.at(0).toInt() == fileRow;
    EXPECT_EQ(fileRowResizes, 1);
    EXPECT_EQ(inserted.count(), 0);

    defaults.setValue("noPreviews", true);
    ASSERT_TRUE(waitUntil([&] { return list->tableView()->rowHeight(rowOf("plain")) == 64; }));
    settle();
    EXPECT_TRUE(list->threadCellAtRow(rowOf("plain"), true)->unimportant());
    (void)plain;
}

// A row's height is kept for its thread while the list shows other places, and measured
// again when the thread's files change meanwhile: a file attached to its message, a message
// with a file joining it, a file stored only after its message was (it had no path before),
// a file taken away, a file found inline after all.
TEST_F(ThreadListTest, ARowIsMeasuredAgainWhenItsThreadsFilesChangeWhileAway)
{
    const auto file = [&](Message *m, const QString &name, const QString &path) {
        Attachment *a = insertRecord<Attachment>(*main);
        a->setName(name);
        a->setFilepath(path);
        m->addAttachmentsObject(a);
        return a;
    };
    struct Case {
        QString subject;
        int before;
        std::function<void(Thread *)> change;
        int after;
    };
    Attachment *unstored = nullptr;
    Attachment *leaving = nullptr;
    Attachment *becomesInline = nullptr;
    const QList<Case> cases = {
        {"attached", 80, [&](Thread *t) { attach(t->primaryMessage(), "plan.pdf"); }, 170},
        {"joined", 80, [&](Thread *t) { attach(message(t, inbox, at(0, 7), me), "reply.pdf"); },
         170},
        {"stored later", 80, [&](Thread *) { unstored->setFilepath("file:///tmp/late.pdf"); }, 170},
        {"taken away", 170, [&](Thread *) { main->deleteObject(leaving); }, 80},
        {"inline after all", 170, [&](Thread *) { becomesInline->setInlineAttachment("YES"); }, 80},
    };
    QHash<QString, Thread *> threads;
    int hour = 12;
    for (const Case &c : cases)
        threads[c.subject] = thread(c.subject, inbox, at(0, hour--));
    unstored = file(threads["stored later"]->primaryMessage(), "late.pdf", {});
    leaving = file(threads["taken away"]->primaryMessage(), "gone.pdf", "file:///tmp/gone.pdf");
    becomesInline =
        file(threads["inline after all"]->primaryMessage(), "logo.png", "file:///tmp/logo.png");
    openList();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subject.toStdString());
        show(CategoryInbox);
        ASSERT_GE(rowOf(c.subject), 0);
        EXPECT_EQ(list->tableView()->rowHeight(rowOf(c.subject)), c.before);
        show(CategorySetAside);
        c.change(threads[c.subject]);
        main->processPendingChanges();
        QCoreApplication::processEvents();
        show(CategoryInbox);
        EXPECT_EQ(list->heightOfRow(rowOf(c.subject)), c.after);
        EXPECT_EQ(list->tableView()->rowHeight(rowOf(c.subject)), c.after);
    }
}

// Rows fill their own rectangles and the list fills only the rest: a list shorter than its
// pane shows the pane's background below the last row.
TEST_F(ThreadListTest, BelowTheLastRowIsTheBackgroundAndRowsAreWhite)
{
    thread("only", inbox, at(0, 9));
    openList();
    QTableView *table = list->tableView();
    QWidget *area = table->viewport();
    const int rows = table->model()->rowCount();
    ASSERT_GT(rows, 0);
    const int bottom = table->rowViewportPosition(rows - 1) + table->rowHeight(rows - 1);
    ASSERT_LT(bottom + 20, area->height());
    const QImage image = area->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    auto pixel = [&](int x, int y) {
        return image.pixelColor(QPoint(int(x * ratio), int(y * ratio)));
    };
    const QColor background = area->palette().color(area->backgroundRole());
    EXPECT_EQ(pixel(area->width() / 2, bottom + 10), background);
    EXPECT_EQ(pixel(area->width() / 2, area->height() - 2), background);
    // Near the thread row's top right corner, clear of its text.
    const int threadRow = rows - 1;
    EXPECT_EQ(pixel(area->width() - 3, table->rowViewportPosition(threadRow) + 3),
              QColor(Qt::white));
}

} // namespace
} // namespace tarnwick::test
