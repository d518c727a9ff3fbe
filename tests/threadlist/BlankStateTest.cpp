// An empty place: the list shows the place's own picture, and the reader its blank page.

#include "ThreadListFixture.h"
#include "threadlist/BlankStatePictures.h"

#include <QImage>
#include <QSignalSpy>

namespace tarnwick::test {
namespace {

// Pixels of the grab that are neither the list's white nor near it: a drawing, not a
// blank area or a line of text.
int colouredPixels(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.saturation() > 60 && c.value() > 40)
                ++n;
        }
    }
    return n;
}

TEST_F(ThreadListTest, EachEmptyPlaceShowsItsOwnPictureAndNotItsName)
{
    thread("in inbox", inbox, at(0));
    openList(420, 600);

    struct Case {
        int category;
        QString query;
        QString picture;
    };
    const Case cases[] = {
        {CategoryTodaysReminders, {}, "BlankStateToday"},
        {CategoryUpcomingReminders, {}, "BlankStateUpcoming"},
        {CategorySetAside, {}, "BlankStateSetAside"},
        {CategoryArchive, {}, "BlankStateComplete"},
        {CategoryDrafts, {}, "BlankStateInbox"},
        {0, "nothing matches this", "BlankStateSearch"},
    };
    QList<QImage> seen;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.picture.toStdString());
        show(c.category, {}, {}, {}, c.query);
        EXPECT_EQ(list->blankStateImageName(), c.picture);
        QLabel *view = list->blankStateImageView();
        EXPECT_TRUE(view->text().isEmpty()) << view->text().toStdString();
        ASSERT_FALSE(view->pixmap().isNull());
        seen.append(view->pixmap().toImage());
        // Search results always end with the row that asks the servers: never empty.
        if (!c.query.isEmpty())
            continue;

        ASSERT_TRUE(waitUntil([&] { return list->model().rowCount() == 0; }));
        ASSERT_TRUE(waitUntil([&] { return view->isVisible(); }));
        const QImage shot = list->tableView()->viewport()->grab().toImage();
        EXPECT_GT(colouredPixels(shot), 400) << "a picture in colour on the empty list";
        EXPECT_EQ(view->geometry(), list->tableView()->viewport()->rect())
            << "centred in the room the rows would take";
    }
    for (int i = 0; i < seen.size(); ++i) {
        for (int j = i + 1; j < seen.size(); ++j) {
            if (cases[i].picture != cases[j].picture)
                EXPECT_NE(seen[i], seen[j]) << cases[i].picture.toStdString() << " and "
                                            << cases[j].picture.toStdString();
        }
    }

    // With rows the picture goes.
    show(CategoryInbox);
    ASSERT_TRUE(waitUntil([&] { return threadRows() == 1; }));
    EXPECT_FALSE(list->blankStateImageView()->isVisible());
}

// The share of pixels in which two images of one size differ; 1 for images of different
// sizes.
double differingShare(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 1;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    }
    return double(differing) / (double(a.width()) * a.height());
}

// Drawn ahead on a background thread, each picture is the one drawn at once on this thread
// (the first text a thread draws may shade a few edge pixels of its glyphs differently).
TEST_F(ThreadListTest, PicturesDrawnAheadAreThoseDrawnAtOnce)
{
    constexpr qreal kRatio = 3; // a density no list here has asked for
    const QStringList names = {"BlankStateInbox", "BlankStateComplete", "BlankStateSetAside",
                               "BlankStateToday", "BlankStateUpcoming", "BlankStateSearch"};
    BlankStatePictures::drawAhead(kRatio);
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(waitUntil([&] { return BlankStatePictures::isDrawn(name, kRatio); }));
        const QImage ahead = BlankStatePictures::picture(name, kRatio);
        EXPECT_FALSE(ahead.isNull());
        EXPECT_LT(differingShare(ahead, BlankStatePictures::draw(name, kRatio)), 0.01);
        EXPECT_EQ(ahead.devicePixelRatio(), kRatio);
    }
    EXPECT_TRUE(BlankStatePictures::picture("NoSuchPicture", kRatio).isNull());
}

TEST_F(ThreadListTest, TheTitleBarTitleIsAnnouncedAsItChanges)
{
    thread("in inbox", inbox, at(0));
    openList();
    QSignalSpy titles(list.get(), &ThreadTableViewController::titleBarTitleChanged);
    show(CategorySetAside);
    ASSERT_FALSE(titles.isEmpty());
    EXPECT_EQ(titles.last().first().toString(), "Set Aside");
    EXPECT_EQ(list->titleBarTitle(), "Set Aside");
}

TEST_F(ThreadListTest, APlaceWithoutThreadsLeavesTheReaderWithNoThread)
{
    thread("first", inbox, at(0));
    thread("second", inbox, at(1));
    openList();
    list->selectRow(rowOf("first"));
    ASSERT_FALSE(reader->shown.isEmpty());
    ASSERT_TRUE(reader->shown.last());
    EXPECT_EQ(reader->shown.last()->threadId(), "first");

    // Today's Reminders is empty: nothing of the Inbox may stay in the reader.
    show(CategoryTodaysReminders);
    ASSERT_TRUE(waitUntil([&] { return list->model().rowCount() == 0; }));
    QCoreApplication::processEvents();
    ASSERT_FALSE(reader->shown.isEmpty());
    EXPECT_EQ(reader->shown.last(), nullptr);

    // The same when the selected thread's place empties while it is shown.
    show(CategoryInbox);
    ASSERT_TRUE(waitUntil([&] { return threadRows() == 2; }));
    list->selectRow(rowOf("second"));
    ASSERT_TRUE(reader->shown.last());
    show(CategoryUpcomingReminders);
    ASSERT_TRUE(waitUntil([&] { return list->model().rowCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(reader->shown.last(), nullptr);
}

} // namespace
} // namespace tarnwick::test
