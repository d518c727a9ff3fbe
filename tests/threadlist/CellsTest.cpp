/*
 * Fills a store with threads, opens the thread list on them and checks what its rows, section
 * headers and bars show and how they answer the pointer. Cells are judged by what their accessors
 * report and by pixels, either of a cell painted alone or of a grab of the viewport. The
 * ThreadRowsTest helpers turn a subject into its cell and a row into a click point; both hold for
 * the category on show, so they are asked again after a switch. The two plain TESTs use no store:
 * one lays out a bare table view, the other sets the process-wide calendar and must put it back.
 */
#include "ThreadListFixture.h"
#include "tests/support/Activation.h"
#include "tests/support/Pointer.h"
#include "tests/support/Wait.h"
#include "tests/widgets/PixelSupport.h"
#include "threadlist/SectionHeaderCellView.h"
#include "threadlist/ThreadCellView.h"
#include "widgets/MessagesCountBadge.h"

#include <QHeaderView>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QTimeZone>

namespace tarnwick::test {
namespace {

// A row painted alone on white, as the list's painter draws it.
QImage paintedRow(const ThreadCellView &cell, const QRect &rect)
{
    // The image has the rect's size but not its position, so the rect must start at (0, 0), as the
    // callers' rects do; one placed lower would be painted partly or wholly outside the picture.
    QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    cell.paint(painter, rect, false);
    // Ended before the return, so that the caller does not get an image with a painter still open
    // on it.
    painter.end();
    return image;
}

class ThreadRowsTest : public ThreadListTest {
protected:
    // For tests that point and click: the window is active before the first mouse event. A failing
    // ASSERT leaves only this helper, and the calling test carries on.
    void openActive()
    {
        openList();
        ASSERT_TRUE(tarnwick::test::activate(list->view()));
    }
    ThreadCellView *cellOf(const QString &subject)
    {
        return list->threadCellAtRow(rowOf(subject), true);
    }
    // The point is in viewport coordinates, since visualRect gives the row's rect in them and
    // circleRect works from that rect. It can go straight into mouse events sent to the viewport.
    QPoint centreOfCircle(int row) const
    {
        const QRect rowRect = list->tableView()->visualRect(list->model().index(row));
        return ThreadCellView::circleRect(rowRect).center();
    }
};

TEST_F(ThreadRowsTest, RowsNameSendersCountRepliesAndTrimPreviews)
{
    Thread *mine = thread("mine", sent, at(0, 9));
    mine->primaryMessage()->setFromContact(me);
    // Two threads with a message of mine get different badges. In "answered" mine is the later
    // one, at 10 after 8, and the row shows a glyph instead of a number; in "followed up" mine
    // comes first, at 6 before 7, and the row counts 2.
    Thread *answered = thread("answered", inbox, at(0, 8));
    message(answered, sent, at(0, 10), me);
    Thread *followedUp = insertRecord<Thread>(*main);
    followedUp->setThreadId("followed up");
    message(followedUp, sent, at(0, 6), me);
    message(followedUp, inbox, at(0, 7), other);
    thread("blank", inbox, at(0, 5), " \n\t ");
    thread("empty", inbox, at(0, 4), QString());
    thread("<img src=x>", inbox, at(0, 3));
    openList();

    // An empty badge demands that none is shown, while a null preview means only that the preview
    // is not compared.
    struct Case {
        int category;
        const char *subject;
        QString sender;
        QString preview;
        QString badge; // empty: no badge
    };
    // The first thread is my own and must name "Me". Text of nothing but white space must read
    // "(No text)", and a subject shaped like markup must leave the row's sender and preview as
    // they are for a plain subject.
    const Case cases[] = {
        {CategorySent, "mine", "Me", "Some words", {}},
        {CategoryInbox, "answered", "Ann Other", {}, QString(QChar(0xf112))},
        {CategoryInbox, "followed up", "Ann Other", {}, "2"},
        {CategoryInbox, "blank", "Ann Other", "(No text)", {}},
        {CategoryInbox, "empty", "Ann Other", {}, {}},
        {CategoryInbox, "<img src=x>", "Ann Other", "Some words", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subject);
        if (list->filterCategory() != c.category)
            show(c.category);
        ThreadCellView *cell = cellOf(c.subject);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->senderText(), c.sender);
        if (!c.preview.isNull()) {
            EXPECT_EQ(cell->previewText(), c.preview);
        }
        EXPECT_EQ(cell->badgeShown(), !c.badge.isEmpty());
        if (!c.badge.isEmpty()) {
            EXPECT_EQ(cell->badge().countTextField()->text(), c.badge);
        }
        EXPECT_EQ(cell->senderColor(), QColor("#a02121"));
    }
}

// A row keeps what it measured between paints: filled again, for another thread or with a
// draft's icon beside the sender, it must paint what a row made for that afresh paints.
TEST_F(ThreadRowsTest, ARowFilledAgainPaintsAsARowMadeAfresh)
{
    Thread *first = thread("First subject", inbox, at(0, 9), "Some words of the first");
    Thread *second = thread("A second and much longer subject", inbox, at(0, 8),
                            "Other words entirely, and more of them");
    second->primaryMessage()->setFromName("Somebody With A Rather Long Name Indeed");
    const ThreadCellView::Owner owner{engine->dataStoreService(), &defaults, {}, {}, {}};
    // Narrow enough that the second sender is cut short.
    const QRect rect(0, 0, 260, 75);
    const auto painted = [&](const ThreadCellView &cell) { return paintedRow(cell, rect); };

    ThreadCellView reused(owner);
    reused.setThread(first, rect.width());
    // The picture is thrown away, but the paint matters: it makes the row measure the first
    // thread, so that there is something stale to go wrong when the second is set.
    painted(reused);
    reused.setThread(second, rect.width());
    ThreadCellView fresh(owner);
    fresh.setThread(second, rect.width());
    EXPECT_EQ(painted(reused), painted(fresh));

    // Set after the row has painted without a draft, so the sender's room was already measured for
    // a row lacking the icon.
    reused.setHasDraft(true);
    ThreadCellView drafted(owner);
    drafted.setThread(second, rect.width());
    drafted.setHasDraft(true);
    // The draft must change the picture at all; otherwise the comparison after this would hold
    // even for a row that ignored it.
    ASSERT_NE(painted(drafted), painted(fresh));
    EXPECT_EQ(painted(reused), painted(drafted));
}

// Rows of one list share their badge pictures by look: every row must still paint the badge
// a row drawing its own would, whatever look another row put there first.
TEST_F(ThreadRowsTest, RowsSharingBadgePicturesPaintTheirOwnBadges)
{
    Thread *answered = thread("answered", inbox, at(0, 9));
    message(answered, sent, at(0, 10), me);
    Thread *two = thread("two", inbox, at(0, 8));
    message(two, inbox, at(0, 7), other);
    Thread *three = thread("three", inbox, at(0, 6));
    message(three, inbox, at(0, 5), other)->setIsUnread(true);
    message(three, inbox, at(0, 4), other);
    Thread *many = thread("many", inbox, at(0, 3));
    for (int i = 0; i < 120; ++i)
        message(many, inbox, at(0, 2), other);

    // The two owners differ only in the last field: here all cells get one picture hash, while
    // "own" has none and so gives the reference picture to compare with.
    const ThreadCellView::Owner shared{
        engine->dataStoreService(), &defaults, {}, {}, std::make_shared<QHash<QString, QPixmap>>()};
    const ThreadCellView::Owner own{engine->dataStoreService(), &defaults, {}, {}, {}};
    const QRect rect(0, 0, 360, 75);
    const auto painted = [&](const ThreadCellView &cell) { return paintedRow(cell, rect); };
    QList<QImage> looks;
    for (bool selected : {false, true}) {
        // "two" and "answered" come round again, when the hash already holds looks put there by
        // other cells. Four different threads in two selection states make 4 * 2 = 8 looks; the
        // repeats add none.
        for (Thread *t : {answered, two, three, many, two, answered}) {
            SCOPED_TRACE(t->threadId().toStdString() + (selected ? " selected" : ""));
            ThreadCellView drawsOwn(own);
            drawsOwn.setThread(t, rect.width());
            drawsOwn.setSelected(selected);
            // Without a badge both pictures would match and prove nothing about sharing.
            ASSERT_TRUE(drawsOwn.badgeShown());
            ThreadCellView sharing(shared);
            sharing.setThread(t, rect.width());
            sharing.setSelected(selected);
            const QImage expected = painted(drawsOwn);
            EXPECT_EQ(painted(sharing), expected);
            if (!looks.contains(expected))
                looks << expected;
        }
    }
    // The cases differ from each other, so a picture taken for the wrong look would show.
    EXPECT_EQ(looks.size(), 8);
    // And each badge's text has its colour against its background.
    const QRect badgeArea(rect.right() - 30, rect.top() + 7, 26, 18);
    // Counts the pixels near one colour in the badge's area alone, because the sender's text has
    // the accent colour too. For the rect 360 wide, right() is 359, so the area runs from x 329 to
    // 354 and from y 7 to 24. A few matches suffice: smoothed glyphs have few pixels in their full
    // colour.
    const auto textIn = [&](Thread *t, bool selected, const QColor &text) {
        ThreadCellView cell(shared);
        cell.setThread(t, rect.width());
        cell.setSelected(selected);
        const QImage image = painted(cell).copy(badgeArea);
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += near(image.pixelColor(x, y), text, 6);
        return n;
    };
    EXPECT_GT(textIn(two, false, QColor("#bfbfbf")), 3) << "read: gray on a light ground";
    EXPECT_GT(textIn(three, false, Qt::white), 3) << "unread: white on the accent";
    EXPECT_GT(textIn(two, true, QColor("#a02121")), 3) << "selected: the accent on white";
    // A row filled again with another thread loses its old picture.
    ThreadCellView refilled(shared);
    // Here the same cell goes from one badge to another after a paint, whereas the loop above made
    // a new cell for each look.
    refilled.setThread(two, rect.width());
    painted(refilled);
    refilled.setThread(three, rect.width());
    ThreadCellView fresh(own);
    fresh.setThread(three, rect.width());
    EXPECT_EQ(painted(refilled), painted(fresh));
}

TEST_F(ThreadRowsTest, UnimportantRowsShowTheSubjectAloneInGrayWithAPaperClip)
{
    Thread *t = thread("Receipt", inbox, at(0));
    attach(t->primaryMessage(), "receipt.pdf");
    // Set before the list opens, so the row is built without a preview from the start. The
    // attachment then shows only as a glyph among the icons, and the row is 64 high.
    defaults.setValue("noPreviews", true);
    openList();
    ThreadCellView *cell = cellOf("Receipt");
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->unimportant());
    EXPECT_EQ(cell->previewText(), QString());
    EXPECT_EQ(cell->subjectColor(), QColor(128, 128, 128));
    // isHidden() is true only for a widget that was itself hidden; !isVisible() would also hold if
    // merely a parent were not on screen.
    EXPECT_TRUE(cell->fileBrowserView().isHidden());
    EXPECT_TRUE(cell->iconsText().contains(QChar(0xf0c6)));
    EXPECT_EQ(list->heightOfRow(rowOf("Receipt")), 64);
}

TEST_F(ThreadRowsTest, UnreadIndicatorIsAFourPointAccentBar)
{
    Thread *t = thread("unread", inbox, at(0));
    t->primaryMessage()->setIsUnread(true);
    openList();
    const QRect rowRect = list->tableView()->visualRect(list->model().index(rowOf("unread")));
    // The box spans all accent pixels of the row, and the sender's text is among them. With the
    // bar it starts at x 0 and has the row's full height, but its width says nothing about the
    // bar, which is why single pixels are looked at further down.
    const auto barOf = [&] {
        const QImage image = list->tableView()->viewport()->grab(rowRect).toImage();
        return boxOf(image, [](const QColor &c) { return near(c, QColor("#a02121"), 6); });
    };
    list->threadCellAtRow(rowOf("unread"), true);
    // Off until the user turns it on; the accent then is only the sender's text.
    EXPECT_FALSE(barOf().left() == 0 && barOf().height() == rowRect.height());

    defaults.setValue("showUnreadIndicator", true);
    // The setting changes while the row is already showing, so the grab is repeated until the bar
    // has appeared.
    ASSERT_TRUE(waitUntil([&] {
        const QRect bar = barOf();
        return bar.left() == 0 && bar.height() == rowRect.height();
    }));
    const QImage image = list->tableView()->viewport()->grab(rowRect).toImage();
    // The grab starts at the row's corner, so x counts from the row's left edge. Pixels 0 to 3
    // belong to the bar and 4 does not, which fixes the width at exactly four.
    EXPECT_TRUE(near(image.pixelColor(3, rowRect.height() / 2), QColor("#a02121")));
    EXPECT_FALSE(near(image.pixelColor(4, rowRect.height() / 2), QColor("#a02121")));
}

TEST_F(ThreadRowsTest, BrokenGridLinesRunUnderTheRowsOnly)
{
    thread("one", inbox, at(0, 9));
    thread("two", inbox, at(0, 8));
    openList();
    const int last = list->model().rowCount() - 1;
    const QRect lastRect = list->tableView()->visualRect(list->model().index(last));
    const QImage image = list->tableView()->viewport()->grab().toImage();
    // Counts grid-coloured pixels in one line of the image. In a viewport 400 wide, the line under
    // the last row must have more than 100 and fewer than 380 of them: present, but with gaps.
    const auto gridPixels = [&](int y) {
        int n = 0;
        for (int x = 0; x < image.width(); ++x)
            n += near(image.pixelColor(x, y), ThreadTableView::gridColor(), 8);
        return n;
    };
    const int under = gridPixels(lastRect.bottom());
    EXPECT_GT(under, image.width() / 4) << "a line under the last row";
    EXPECT_LT(under, image.width() - 20) << "broken, not solid";
    for (int y = lastRect.bottom() + 2; y < image.height(); y += 7)
        EXPECT_EQ(gridPixels(y), 0) << "no line below the rows, at " << y;
}

TEST_F(ThreadRowsTest, UnreadIndicatorTurnedOnBeforeLaunchShowsFromTheFirstPaint)
{
    Thread *t = thread("unread", inbox, at(0));
    t->primaryMessage()->setIsUnread(true);
    defaults.setValue("showUnreadIndicator", true);
    openList();
    const QRect rowRect = list->tableView()->visualRect(list->model().index(rowOf("unread")));
    // No waiting between here and the grab: unlike a setting changed while the list is open, this
    // one must already be in force in the first picture.
    list->threadCellAtRow(rowOf("unread"), true);
    const QImage image = list->tableView()->viewport()->grab(rowRect).toImage();
    EXPECT_TRUE(near(image.pixelColor(1, rowRect.height() / 2), QColor("#a02121")));
}

TEST_F(ThreadRowsTest, CircleHoversAndClaimsClicksOnlyWhereItMay)
{
    thread("todo", inbox, at(0));
    thread("done", archive, at(0));
    openActive();
    const int row = rowOf("todo");
    ThreadCellView *cell = cellOf("todo");
    ASSERT_TRUE(cell);
    QWidget *viewport = list->tableView()->viewport();
    // Pointing at the circle changes its glyph to 0xf00c, and moving 200 pixels to the right, off
    // the circle, brings 0xf10c back. Both are waited for, as the events arrive through the event
    // loop.
    test::pointTo(viewport, centreOfCircle(row));
    ASSERT_TRUE(waitUntil([&] { return cell->circle().glyph() == QString(QChar(0xf00c)); }));
    test::pointTo(viewport, centreOfCircle(row) + QPoint(200, 0));
    ASSERT_TRUE(waitUntil([&] { return cell->circle().glyph() == QString(QChar(0xf10c)); }));

    // The circle takes this click for itself, so the row must not become selected. The same click
    // under the other sidebar category does select it.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, centreOfCircle(row));
    EXPECT_FALSE(list->tableView()->selectionModel()->isRowSelected(row, {}));

    // The Nexil pane in the sidebar: an ordinary click, which selects.
    sidebarCategory = CategoryNexil;
    QTest::mouseClick(viewport, Qt::LeftButton, {}, centreOfCircle(row));
    EXPECT_TRUE(list->tableView()->selectionModel()->isRowSelected(row, {}));
    // Category and selection go back to what they were, or the row selected by the last click
    // would carry over into the checks that follow.
    sidebarCategory = CategoryInbox;
    list->tableView()->clearSelection();

    show(CategoryArchive);
    const int doneRow = rowOf("done");
    ThreadCellView *done = cellOf("done");
    // An archived thread's circle shows 0xf00c with no pointer on it, and it leaves the click to
    // the row, which gets selected.
    EXPECT_EQ(done->circle().glyph(), QString(QChar(0xf00c)));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, centreOfCircle(doneRow));
    EXPECT_TRUE(list->tableView()->selectionModel()->isRowSelected(doneRow, {}));

    show(CategoryInbox);
    ThreadCellView *again = cellOf("todo");
    // Asked directly, the cell wants a point relative to itself, so the row's top left is taken
    // off the viewport point. The point is the circle's centre, so it is not the place that makes
    // the cell decline.
    EXPECT_FALSE(again->respondsToClickAtPoint(
        centreOfCircle(rowOf("todo")) -
            list->tableView()->visualRect(list->model().index(rowOf("todo"))).topLeft(),
        false, CategoryInbox));
    // The call returns the animation's length, and the colour, the completed state and the
    // strike-through are already set when it returns; nothing is waited for in between.
    EXPECT_DOUBLE_EQ(again->beginCompleteAnimation(), 0.15);
    EXPECT_EQ(again->circle().color(), QColor("#149420"));
    EXPECT_TRUE(again->circle().completed());
    EXPECT_TRUE(again->strikeThroughShown());
}

TEST_F(ThreadRowsTest, TodaysRemindersHeaderCollapsesInTheInbox)
{
    Folder *today = reminderFolder(platform::Calendar::today());
    thread("first", today, at(1));
    thread("in inbox", inbox, at(0));
    openActive();
    QWidget *viewport = list->tableView()->viewport();
    // Row 0 stays in place whether the section is open or collapsed, so this one point serves for
    // both clicks.
    const QPoint header = list->tableView()->visualRect(list->model().index(0)).center();
    SectionHeaderCellView *cell = list->headerCellAtRow(0, true);
    ASSERT_EQ(cell->titleText(), "Today's Reminders");
    test::pointTo(viewport, header);
    ASSERT_TRUE(waitUntil([&] { return cell->shownDescription() == "Hide"; }));

    // Collapsing puts one plain row with the count in place of the reminders. The pointer is still
    // on the header, so its word turns from "Hide" to "Show" at once, and the header itself must
    // not be selected.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, header);
    EXPECT_EQ(list->plainRowText(1), "1 reminder");
    EXPECT_EQ(cell->shownDescription(), "Show");
    EXPECT_FALSE(list->tableView()->selectionModel()->hasSelection());

    // A reminder that arrives while the section is collapsed must change the count, not open the
    // section. The second click then shows both threads under the header.
    thread("second", today, at(2));
    main->processPendingChanges();
    ASSERT_TRUE(waitUntil([&] { return list->plainRowText(1) == "2 reminders"; }));

    QTest::mouseClick(viewport, Qt::LeftButton, {}, header);
    EXPECT_EQ(described().mid(0, 3), QStringList({"Today's Reminders", "T:first", "T:second"}));

    // Elsewhere the same header neither hovers nor collapses.
    show(CategoryTodaysReminders);
    // The cell's handlers are called directly, so the result does not depend on whether mouse
    // events reach it.
    SectionHeaderCellView *plain = list->headerCellAtRow(0, true);
    plain->mouseEntered();
    EXPECT_EQ(plain->shownDescription(), QString());
    plain->mouseDown();
    EXPECT_EQ(described().mid(0, 2), QStringList({"Today's Reminders", "T:first"}));
}

// Rows that arrive are laid out before the next paint, not by timers after it: the scroll
// range and the rows' places are current without another turn of the event loop.
TEST(ThreadTableViewLayout, RowsArrivingAreLaidOutAtOnce)
{
    // "first" is the number of rows already laid out, each 30 high, before those in "heights"
    // arrive. In the last case the heights equal that default, so setting them changes no section
    // and the layout cannot depend on a size change.
    struct Case {
        const char *what;
        int first;
        QList<int> heights;
    };
    const Case cases[] = {
        {"all rows, mixed kinds", 0, {32, 80, 170, 64, 27, 75, 80, 80, 170, 170, 80, 32}},
        {"rows after kept ones", 4, {170, 170, 170, 170, 170, 170, 170, 170}},
        {"heights equal to the default", 0, {30, 30, 30}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QStandardItemModel model;
        ThreadTableView view;
        view.verticalHeader()->setDefaultSectionSize(30);
        view.setModel(&model);
        view.resize(420, 300);
        view.show();
        model.insertColumn(0);
        model.insertRows(0, c.first);
        // Lets the view finish with the kept rows and its showing, so only the rows inserted next
        // are pending. From there on the event loop must not run: the results have to come from
        // the two calls on the view alone.
        QCoreApplication::processEvents();
        model.insertRows(c.first, int(c.heights.size()));
        view.layOutPendingRows();
        view.setRowHeights(c.first, c.heights);
        // Running sum of the heights, which is where the next row must begin. With four kept rows
        // it starts at 30 * 4 = 120 and ends at 120 + 8 * 170 = 1480. The three rows of 30 end at
        // 90, less than the viewport, so their scroll range is 0.
        int bottom = 30 * c.first;
        for (int i = 0; i < c.heights.size(); ++i) {
            EXPECT_EQ(view.rowHeight(c.first + i), c.heights[i]) << i;
            EXPECT_EQ(view.rowViewportPosition(c.first + i), bottom) << i;
            bottom += c.heights[i];
        }
        EXPECT_EQ(view.verticalHeader()->length(), bottom);
        EXPECT_EQ(view.verticalScrollBar()->maximum(),
                  std::max(0, bottom - view.viewport()->height()));
    }
}

TEST(SectionHeaderTitles, CountCalendarDaysAcrossClockChanges)
{
    const QTimeZone berlin("Europe/Berlin");
    platform::Calendar::setTimeZone(berlin);
    platform::Calendar::setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        QDateTime now;
        int dayOffset;
        const char *title;
    };
    // Half past midnight on the Monday after the clocks change. The Sunday before had 23 hours in
    // spring and 25 in autumn, so its start lies 23.5 or 25.5 hours back. Dividing hours by 24
    // would make the first of these "Today"; both must be "Yesterday".
    const QDateTime afterSpring(QDate(2026, 3, 30), QTime(0, 30), berlin);
    const QDateTime afterAutumn(QDate(2026, 10, 26), QTime(0, 30), berlin);
    // A Wednesday at 23:00: the next day is an hour away and still "Tomorrow". Nine days on is the
    // 19th, again titled with the bare weekday.
    const QDateTime plain(QDate(2026, 6, 10), QTime(23, 0), berlin);
    const Case cases[] = {
        {afterSpring, 0, "Today"},     {afterSpring, -1, "Yesterday"},
        {afterSpring, 1, "Tomorrow"},  {afterSpring, -2, "Saturday"},
        {afterAutumn, 0, "Today"},     {afterAutumn, -1, "Yesterday"},
        {afterAutumn, -2, "Saturday"}, {afterAutumn, 1, "Tomorrow"},
        {plain, 1, "Tomorrow"},        {plain, 0, "Today"},
        {plain, 2, "Friday"},          {plain, 9, "Friday"},
    };
    for (const Case &c : cases) {
        // The clock refers to an element of "cases", so it must be replaced before that array goes
        // away.
        platform::Calendar::setClock([&c] { return c.now; });
        // Days are added to the date and only then turned into a time; adding 24 hours at a time
        // would miss midnight by an hour across a clock change.
        const QDateTime day =
            platform::Calendar::startOfDay(platform::Calendar::dayOf(c.now).addDays(c.dayOffset));
        EXPECT_EQ(SectionHeaderCellView::titleForDate(day), c.title)
            << c.now.toString(Qt::ISODate).toStdString() << " " << c.dayOffset;
    }
    // These settings outlive the test and would reach later tests in the same process. The loop
    // uses EXPECT, which does not leave the function, so a wrong title still gets here.
    platform::Calendar::setClock({});
    platform::Calendar::setTimeZone(std::nullopt);
    platform::Calendar::setLocale(std::nullopt);
}

TEST_F(ThreadRowsTest, BarsReportPressesAndShadeTheListSides)
{
    openList();
    ASSERT_TRUE(list->bottomBar());
    EXPECT_FALSE(defaults.boolValue("noPreviewsForJunk"));
    list->bottomBar()->collapseButton()->click();
    EXPECT_TRUE(defaults.boolValue("noPreviewsForJunk"));
    list->bottomBar()->collapseButton()->click();
    EXPECT_FALSE(defaults.boolValue("noPreviewsForJunk"));
    list->bottomBar()->expandCollapseThreadViewButton()->click();
    EXPECT_EQ(reader->toggles, 1);

    ThreadListTopBarViewController bar;
    // QColor compares 16-bit components: 0.33 becomes 21627, while the 8-bit gray 84 would be
    // 21588, so these must be made from fractions to be equal.
    const QColor dark = QColor::fromRgbF(0.33f, 0.33f, 0.33f);
    const QColor light = QColor::fromRgbF(0.67f, 0.67f, 0.67f);
    // Icon and text act as one button: a click on either darkens both of its pair and lightens the
    // other pair. The text is clicked here and the icon of the other pair below.
    bar.completeTextBtn()->click();
    for (QPushButton *b : {bar.completeIconBtn(), bar.completeTextBtn()})
        EXPECT_EQ(ThreadListTopBarViewController::titleColor(b), dark);
    for (QPushButton *b : {bar.incompleteIconBtn(), bar.incompleteTextBtn()})
        EXPECT_EQ(ThreadListTopBarViewController::titleColor(b), light);
    bar.incompleteIconBtn()->click();
    EXPECT_EQ(ThreadListTopBarViewController::titleColor(bar.incompleteTextBtn()), dark);
    EXPECT_EQ(ThreadListTopBarViewController::titleColor(bar.completeIconBtn()), light);
}

// The badge is drawn by the row's painter both into grab() and onto the screen: a widget
// rendered into another widget's paint event lands where the window's own offsets put it
// unless it goes through a picture first, so the window's pixels are checked too.
TEST_F(ThreadRowsTest, CountBadgeSitsAtTheRowsTopRightOnScreenAndInGrabs)
{
    // Below another row, so a badge placed by the first row's offsets would show.
    thread("first", inbox, at(0, 11));
    Thread *t = thread("three", inbox, at(0, 10));
    message(t, inbox, at(0, 8), other)->setIsUnread(true);
    message(t, inbox, at(0, 9), other)->setIsUnread(true);
    openList();
    const int row = rowOf("three");
    ThreadCellView *cell = cellOf("three");
    ASSERT_TRUE(cell);
    ASSERT_TRUE(waitUntil([&] { return cell->badgeShown(); }));
    QWidget *viewport = list->tableView()->viewport();
    const QRect rowRect = list->tableView()->visualRect(list->model().index(row));
    // right() is the last pixel inside the row: for a row 420 wide at x 0 it is 419, and the badge
    // spans x 389 to 414.
    const QRect expected(rowRect.right() - 30, rowRect.top() + 7, 26, 18);
    // The box is found relative to the cropped row and then moved back to viewport coordinates, so
    // that it compares with "expected".
    const auto badgeIn = [&](const QImage &image) {
        return boxOf(image.copy(rowRect),
                     [](const QColor &c) { return near(c, QColor("#a02121"), 6); })
            .translated(rowRect.topLeft());
    };
    // Sender text is the accent colour too; the badge is the only accent box right of it.
    const auto badgeBox = [&](const QImage &image) {
        // Works on a copy and whites out everything up to 40 pixels left of the badge, the
        // sender's text included. The painter ends before the copy is searched.
        QImage right = image.copy();
        QPainter clear(&right);
        clear.fillRect(QRect(0, 0, expected.left() - 40, right.height()), Qt::white);
        clear.end();
        return badgeIn(right);
    };
    viewport->update();
    QCoreApplication::processEvents();
    const QRect grabbed = badgeBox(viewport->grab().toImage());
    EXPECT_TRUE(grabbed.intersects(expected)) << "grab: " << grabbed.x() << "," << grabbed.y();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewport->window()));
    viewport->repaint();
    // grabWindow takes its offsets from the window's corner, so the viewport's place in the window
    // is needed; the resulting picture then has the viewport's own coordinates.
    const QPoint origin = viewport->mapTo(viewport->window(), QPoint(0, 0));
    QImage screen;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The screen may show a paint late, so it is grabbed again until the badge appears.
            // The last grab stays in "screen" for the position checks, which allow 2 pixels each
            // way.
            screen = viewport->window()
                         ->screen()
                         ->grabWindow(viewport->window()->winId(), origin.x(), origin.y(),
                                      viewport->width(), viewport->height())
                         .toImage();
            return !badgeBox(screen).isEmpty();
        },
        std::chrono::seconds(2)))
        << "no badge on screen";
    const QRect shown = badgeBox(screen);
    EXPECT_LE(std::abs(shown.left() - expected.left()), 2) << shown.x() << "," << shown.y();
    EXPECT_LE(std::abs(shown.top() - expected.top()), 2) << shown.x() << "," << shown.y();
}

} // namespace
} // namespace tarnwick::test
