// The Nexil pane over a real store: a first pass shows the figures, the newest attachment files
// and today's date; each figure is painted from the value the facade reports, at 66 and 26
// points; the strip is rebuilt only when its last file's name changes; the tiles take the
// ranking in order; files dropped on the strip change nothing.
#include "nexil/ContactThumb.h"
#include "nexil/FileCollectionView.h"
#include "nexil/MyFocusTextField.h"
#include "nexil/NexilFigureLabel.h"
#include "nexil/NexilMessageList.h"
#include "nexil/NexilViewController.h"
#include "store/CoreDataStack.h"
#include "store/TarnwickExtensionService.h"
#include "sync/ExtStatsService.h"
#include "tests/support/Activation.h"
#include "tests/threadlist/ThreadListFixture.h"

#include <QDropEvent>
#include <QLocale>
#include <QMimeData>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;
using namespace std::chrono_literals;

namespace {

// Runs a NexilViewController over two stores: the mail store the base fixture opens, and a
// statistics stack that openPane() attaches to it. A test that needs mail saves it with
// writeFile() first, because showing the pane starts the first pass. Each test then waits for
// `passes` to reach 1, and several go on to emit the facade's signals by hand, which puts the
// painted values under the test's control. The checks follow such an emit with no wait, so they
// also require that the pane reacts during the emit.
class NexilPaneTest : public ThreadListTest {
protected:
    void openPane()
    {
        statistics.setStoreStack(stack.get());
        auto facade = std::make_unique<NexilFacade>(queries, stats, engine->dataStoreService());
        NexilViewController::Setup setup;
        setup.neighbours.mainContext = main;
        setup.neighbours.engine = engine.get();
        setup.defaults = &defaults;
        pane = std::make_unique<NexilViewController>(std::move(facade), setup);
        // Connected before show(), since showing starts the first pass and a later connection
        // could miss its end.
        QObject::connect(&pane->facade(), &NexilFacade::passFinished, [this] { ++passes; });
        pane->view()->resize(1100, 900);
        pane->view()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane->view()));
    }
    void TearDown() override
    {
        // The pane goes first, while the services and both stores it works with still exist. The
        // empty block is only a wait: performAndWait returns once the context has run it, and only
        // then does the base class tear down.
        pane.reset();
        if (auto context = statistics.managedObjectContext())
            context->performAndWait([] {});
        ThreadListTest::TearDown();
    }
    void writeFile() { ASSERT_EQ(engine->dataStoreService()->saveMainAndWait(20s), std::nullopt); }
    QStringList stripNames() const
    {
        QStringList names;
        for (FileCollectionViewItem *item : pane->fileItems())
            names.append(item->filename());
        return names;
    }
    // The path leads to no real file. The strip test compares names and item pointers, so nothing
    // has to be on disk.
    static ExtStatsService::AttachmentInfo file(const QString &name)
    {
        ExtStatsService::AttachmentInfo info;
        info.name = name;
        info.filepath = QStringLiteral("file:///nowhere/") + name;
        return info;
    }

    // Declared before the services whose callbacks use it, so it is destroyed after them. The
    // callbacks ask for the context at each call, so they can be built before openPane() gives
    // this stack its store.
    CoreDataStack statistics;
    TarnwickExtensionService queries{[this] { return statistics.managedObjectContext(); }};
    ExtStatsService stats{[this] { return statistics.managedObjectContext(); },
                          [](const QString &) { return false; }};
    std::unique_ptr<NexilViewController> pane;
    int passes = 0;
};

TEST_F(NexilPaneTest, AFirstPassShowsTheFiguresTheNewestFilesAndTheDate)
{
    // The threads are made oldest first and the strip is expected newest first, so a strip that
    // merely kept the order of insertion would fail.
    Thread *older = thread("Older", inbox, at(3));
    Thread *newer = thread("Newer", inbox, at(1));
    Thread *newest = thread("Newest", inbox, at(0, 9));
    attach(older->primaryMessage(), "old.pdf");
    attach(newer->primaryMessage(), "new.pdf");
    attach(newest->primaryMessage(), "newest.pdf");
    writeFile();

    // Showing the pane is its first refresh.
    openPane();
    ASSERT_TRUE(waitUntil([&] { return passes == 1; }, 20s));
    EXPECT_EQ(stripNames(), (QStringList{"newest.pdf", "new.pdf", "old.pdf"}));
    // No reply sent: none.
    EXPECT_EQ(pane->replyTimeLabel()->number(), "0");
    EXPECT_EQ(pane->replyTimeLabel()->unit(), "min");
    EXPECT_EQ(pane->dateLabel()->text(),
              QLocale().toString(QDate::currentDate(), QStringLiteral("dddd, MMMM d")));
    EXPECT_EQ(pane->messageList()->selectedIndex(), 0);
    // Grabbing the scrolled widget rather than the view paints the whole content, including parts
    // outside the visible area.
    EXPECT_FALSE(pane->scrollView()->widget()->grab().isNull());

    // A refresh runs a pass of its own.
    pane->refreshStats();
    EXPECT_TRUE(waitUntil([&] { return passes == 2; }, 20s));
}

TEST_F(NexilPaneTest, APaneWhoseWindowWentFirstEndsQuietly)
{
    Thread *shown = thread("Shown", inbox, at(0));
    attach(shown->primaryMessage(), "shown.pdf");
    writeFile();
    openPane();
    ASSERT_TRUE(waitUntil([&] { return passes == 1 && !pane->fileItems().isEmpty(); }, 20s));

    // Quitting with the pane shown: the main window holds the pane's view and goes before the
    // sidebar that owns the pane.
    auto window = std::make_unique<QWidget>();
    // A QWidget deletes its children, so reparenting hands the view's lifetime to the window.
    // view() has to read null afterwards, because a pane still holding the old pointer would touch
    // a deleted view in its own destructor.
    pane->view()->setParent(window.get());
    window.reset();
    EXPECT_EQ(pane->view(), nullptr);
    pane.reset();
}

TEST_F(NexilPaneTest, EachFigureShowsTheReportedValueAtItsSizes)
{
    openPane();
    ASSERT_TRUE(waitUntil([&] { return passes == 1; }, 20s));
    NexilFacade &facade = pane->facade();
    using Unit = ExtStatsService::TimeUnit;
    // The word depends on the count as well as the unit: 1 hour gives "hr" and 2 give "hrs". Zero
    // is painted as "0 min", the same as a first pass that finds no replies.
    const struct {
        ExtStatsService::ReplyTime time;
        const char *number;
        const char *unit;
    } replies[] = {{{0, Unit::Minutes}, "0", "min"},
                   {{1, Unit::Hours}, "1", "hr"},
                   {{2, Unit::Hours}, "2", "hrs"},
                   {{1, Unit::Months}, "1", "mnth"}};
    for (const auto &r : replies) {
        Q_EMIT facade.replyTime(r.time.value, ExtStatsService::unitWord(r.time.unit, r.time.value));
        EXPECT_EQ(pane->replyTimeLabel()->number(), r.number) << r.unit;
        EXPECT_EQ(pane->replyTimeLabel()->unit(), r.unit) << r.unit;
    }
    Q_EMIT facade.organisationRateToday(60);
    Q_EMIT facade.massMailingPercent(-100);
    Q_EMIT facade.messagesReceivedPerDay(12);
    EXPECT_EQ(pane->orgRateLabel()->number() + pane->orgRateLabel()->unit(), "60%");
    EXPECT_EQ(pane->massMailingsLabel()->number() + pane->massMailingsLabel()->unit(), "-100%");
    EXPECT_EQ(pane->messagesReceivedLabel()->number(), "12");
    EXPECT_TRUE(pane->messagesReceivedLabel()->unit().isEmpty());
    // The sizes are read after the figures were repainted, so setting a new number or unit must
    // not reset the fonts.
    for (NexilFigureLabel *label : {pane->replyTimeLabel(), pane->orgRateLabel()}) {
        EXPECT_EQ(label->numberFont().pointSize(), 66);
        EXPECT_EQ(label->unitFont().pointSize(), 26);
    }
}

// The focus line sits on the dark pane: what the user types, with its white caret, must show.
TEST_F(NexilPaneTest, TheFocusLineShowsLightTextOnThePane)
{
    openPane();
    ASSERT_TRUE(waitUntil([&] { return passes == 1; }, 20s));
    MyFocusTextField *field = pane->myFocusTextField();
    // Qt gives keyboard focus only to a widget in the active window, so the window is activated
    // before setFocus().
    ASSERT_TRUE(activate(pane->view()));
    field->setFocus();
    ASSERT_TRUE(waitUntil([field] { return field->hasFocus(); }));
    // The placeholder shows gray on the pane.
    {
        // Cuts the field's rectangle out of a picture of the pane, so the pane's own background
        // shows behind the text as it does on screen.
        const QImage empty = pane->view()
                                 ->grab(QRect(field->mapTo(pane->view(), QPoint()), field->size()))
                                 .toImage();
        int gray = 0;
        int white = 0;
        for (int y = 0; y < empty.height(); ++y)
            for (int x = 0; x < empty.width() / 3; ++x) {
                // Lightness runs from 0 to 255. Values 91 to 169 count as placeholder gray and
                // those above 200 as white. A caret one pixel wide adds at most one white pixel a
                // row, which is why the white limit is the image height.
                const int l = empty.pixelColor(x, y).lightness();
                gray += l > 90 && l < 170;
                white += l > 200;
            }
        EXPECT_GT(gray, 20);
        // Only the caret is white.
        EXPECT_LT(white, empty.height());
    }
    QTest::keyClicks(field, "WWWWWWWW");
    // The focused state comes first, because Tab then takes the focus away for the second round;
    // the typed text has to stay light in both.
    for (const bool editing : {true, false}) {
        SCOPED_TRACE(editing ? "editing" : "after editing");
        if (!editing) {
            QTest::keyClick(field, Qt::Key_Tab);
            ASSERT_FALSE(field->hasFocus());
        }
        const QImage image = pane->view()
                                 ->grab(QRect(field->mapTo(pane->view(), QPoint()), field->size()))
                                 .toImage();
        ASSERT_FALSE(image.isNull());
        // The field's own background is the pane's, not a white box.
        EXPECT_LT(image.pixelColor(image.width() - 2, image.height() / 2).lightness(), 80);
        int light = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width() / 3; ++x)
                light += image.pixelColor(x, y).lightness() > 180;
        EXPECT_GT(light, 20);
    }
}

TEST_F(NexilPaneTest, TheStripRefillsOnlyWhenItsLastNameChanges)
{
    openPane();
    ASSERT_TRUE(waitUntil([&] { return passes == 1; }, 20s));
    NexilFacade &facade = pane->facade();
    Q_EMIT facade.recentAttachments({file("a.pdf"), file("b.pdf"), file("c.pdf")});
    // A copy of the item pointers. Comparing it later shows that the very same items are kept,
    // which equal names alone would not prove.
    const QList<FileCollectionViewItem *> first = pane->fileItems();
    ASSERT_EQ(first.size(), 3);

    // Other entries differ, the last name is the same: the strip stays as it was.
    Q_EMIT facade.recentAttachments({file("x.pdf"), file("c.pdf")});
    EXPECT_EQ(pane->fileItems(), first);
    EXPECT_EQ(stripNames(), (QStringList{"a.pdf", "b.pdf", "c.pdf"}));

    // The last name goes from c.pdf to d.pdf, which is what brings the refill; an empty list has
    // no last name and clears the strip.
    Q_EMIT facade.recentAttachments({file("x.pdf"), file("d.pdf")});
    EXPECT_EQ(stripNames(), (QStringList{"x.pdf", "d.pdf"}));
    Q_EMIT facade.recentAttachments({});
    EXPECT_TRUE(pane->fileItems().isEmpty());

    // Files dropped on the strip are offered a copy and change nothing.
    Q_EMIT facade.recentAttachments({file("a.pdf")});
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/dropped.pdf")});
    FileCollectionView *strip = pane->collectionView();
    // The source offers both copy and move, and the strip has to pick copy. Both events point at
    // `data`, so it must outlive them.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(strip, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(strip, &drop);
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    EXPECT_EQ(stripNames(), QStringList{"a.pdf"});
}

TEST_F(NexilPaneTest, TilesTakeTheRankingInOrderAndTheRestHaveNoDetails)
{
    openPane();
    ASSERT_TRUE(waitUntil([&] { return passes == 1; }, 20s));
    for (int i = 0; i < NexilViewController::kTileCount; ++i)
        EXPECT_FALSE(pane->contactThumb(i)->details()) << i;
    QList<ExtStatsService::ContactRanking> ranking;
    for (const char *address : {"a@x.test", "b@x.test", "c@x.test", "d@x.test"})
        ranking.append({{}, QString::fromLatin1(address), QStringLiteral("Name"), 0, false});
    Q_EMIT pane->facade().topContacts(ranking);
    // Four contacts fill tiles 0 to 3 in ranking order, and each tile after them must hold
    // nothing.
    for (int i = 0; i < NexilViewController::kTileCount; ++i) {
        const auto &details = pane->contactThumb(i)->details();
        if (i < 4) {
            ASSERT_TRUE(details) << i;
            EXPECT_EQ(details->email, ranking[i].email);
        } else {
            EXPECT_FALSE(details) << i;
        }
    }
    Q_EMIT pane->facade().topContacts({});
    EXPECT_FALSE(pane->contactThumb(0)->details());
}

} // namespace
