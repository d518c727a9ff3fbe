// The split view of the main window's panes on the virtual display: divider limits under real
// drags, first and kept positions, the left pane keeping its width and the hidden divider.
#include "platform/UserDefaults.h"
#include "widgets/ThreadsSplitView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSplitterHandle>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>

namespace tarnwick {
namespace {

// The identifier selects the limits: in the cases below this split's divider runs from 320 to 500,
// the sidebar's from 152 to 260.
const QString kMessages = QStringLiteral("MessagesSplitView");

// The window owns the split as its child, so the bare pointer is good for as long as this struct
// keeps the window.
struct SplitWindow {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ThreadsSplitView *split = nullptr;
};

// Builds a shown split with two empty panes. Without defaults there is nowhere to keep a position,
// so the divider starts at its first one.
SplitWindow makeSplit(const QString &identifier, platform::UserDefaults *defaults, int width = 1000)
{
    SplitWindow made;
    made.window->resize(width, 400);
    made.split = new ThreadsSplitView(identifier, made.window.get());
    made.split->addWidget(new QWidget);
    made.split->addWidget(new QWidget);
    made.split->setGeometry(0, 0, width, 400);
    // Called once both panes and the full width are in place, since the divider's position is only
    // meaningful between two panes.
    made.split->awakeFromNib(defaults);
    made.window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(made.window.get()));
    return made;
}

// Presses the divider, moves it so that it would stand at `to`, and lets go: the events a
// user's drag sends.
void dragDivider(ThreadsSplitView *split, int to)
{
    // QSplitter numbers each handle after the widget to its right, so handle 1 lies between panes
    // 0 and 1.
    QSplitterHandle *handle = split->handle(1);
    const QPoint grab = handle->rect().center();
    const QPoint from = handle->mapTo(split, grab);
    // The bracket is the grab point's offset from the left pane's edge. With the pane 172 wide and
    // a one-point divider it is 0, so a drag to 205 aims at x 205; a wider divider would shift the
    // target by the same offset.
    const QPoint target(to + (from.x() - split->widget(0)->width()), from.y());
    const auto send = [handle](QEvent::Type type, QPoint inSplit, Qt::MouseButtons buttons) {
        QWidget *split = handle->parentWidget();
        // The handle moves during the drag, so each point is kept in the split's coordinates and
        // mapped to the handle just before sending.
        const QPoint local = handle->mapFrom(split, inSplit);
        // Qt's convention: a move names no button of its own but lists those held, while a release
        // names the button and no longer lists it.
        QMouseEvent event(type, local, handle->mapToGlobal(local),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, target, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, target, Qt::NoButton);
}

TEST(SplitViewTest, TheDividerStaysWithinTheLimitsOfItsSplit)
{
    struct Case {
        const char *name;
        QString identifier;
        int first;
        int dragTo;
        int expected;
    };
    // Each split is dragged to a place inside its limits, below them and above them. Outside, the
    // divider must stop at the limit: 90 gives 152 and 420 gives 260.
    const Case cases[] = {
        {"sidebar within", ThreadsSplitView::kSourcesIdentifier, 172, 205, 205},
        {"sidebar too narrow", ThreadsSplitView::kSourcesIdentifier, 172, 90, 152},
        {"sidebar too wide", ThreadsSplitView::kSourcesIdentifier, 172, 420, 260},
        {"list within", kMessages, 320, 410, 410},
        {"list too narrow", kMessages, 320, 200, 320},
        {"list too wide", kMessages, 320, 760, 500},
    };
    for (const Case &c : cases) {
        SplitWindow made = makeSplit(c.identifier, nullptr);
        EXPECT_EQ(made.split->dividerPosition(), c.first) << c.name;
        // Where the expected place is also the first one, a divider that ignored drags would pass.
        // That case, the list dragged to 200, is first moved to 360 so that it has to come back to
        // 320. The others are dragged to where they already stand.
        dragDivider(made.split, c.expected == c.first ? c.first + 40 : c.first);
        dragDivider(made.split, c.dragTo);
        EXPECT_EQ(made.split->dividerPosition(), c.expected) << c.name;
        // The right pane gets what is left: 1000 - 205 - 1 = 794 for the first case.
        EXPECT_EQ(made.split->widget(1)->width(),
                  made.split->width() - c.expected - ThreadsSplitView::kDividerWidth)
            << c.name;
    }
}

TEST(SplitViewTest, TheSidebarSplitKeepsItsSizesInTheSettings)
{
    // One store serves all the windows below and is the only thing handed from one to the next.
    platform::UserDefaults defaults{QString()};
    {
        // The inner scope destroys this window before the next is made, so the 230 seen later must
        // come from the store.
        SplitWindow made = makeSplit(ThreadsSplitView::kSourcesIdentifier, &defaults);
        EXPECT_EQ(made.split->dividerPosition(), 172) << "nothing kept yet";
        EXPECT_FALSE(defaults.value(ThreadsSplitView::kSourcesAutosaveName).isValid())
            << "the first position is not a choice of the user's";
        dragDivider(made.split, 230);
        ASSERT_EQ(made.split->dividerPosition(), 230);
    }
    SplitWindow again = makeSplit(ThreadsSplitView::kSourcesIdentifier, &defaults);
    EXPECT_EQ(again.split->dividerPosition(), 230) << "the kept sizes stand";

    // Kept by another version or edited by hand: the limits still hold.
    defaults.setValue(ThreadsSplitView::kSourcesAutosaveName, QVariantList{qint64(900)});
    SplitWindow wide = makeSplit(ThreadsSplitView::kSourcesIdentifier, &defaults);
    EXPECT_EQ(wide.split->dividerPosition(), 260);

    // The list's split keeps nothing, whatever the settings hold.
    SplitWindow list = makeSplit(kMessages, &defaults);
    EXPECT_EQ(list.split->dividerPosition(), 320);
}

TEST(SplitViewTest, TheLeftPaneKeepsItsWidthWhenTheSplitIsResized)
{
    for (const QString &identifier : {ThreadsSplitView::kSourcesIdentifier, kMessages}) {
        SplitWindow made = makeSplit(identifier, nullptr);
        // 33 above the minimum is 185 for the sidebar and 353 for the list: within the limits and
        // away from the first positions 172 and 320.
        dragDivider(made.split, made.split->minimumDividerPosition() + 33);
        const int left = made.split->dividerPosition();
        // Growing, shrinking and an odd width; the right pane alone takes up the difference. With
        // the sidebar at 185, a width of 1400 leaves it 1214.
        for (int width : {1400, 900, 1111}) {
            made.split->resize(width, 400);
            EXPECT_EQ(made.split->widget(0)->width(), left) << identifier.toStdString() << width;
            EXPECT_EQ(made.split->widget(1)->width(),
                      width - left - ThreadsSplitView::kDividerWidth)
                << identifier.toStdString() << width;
        }
    }
}

TEST(SplitViewTest, AHiddenDividerIsNeitherDraggedNorDrawn)
{
    SplitWindow made = makeSplit(ThreadsSplitView::kSourcesIdentifier, nullptr);
    made.split->setHideDivider(true);
    // The same drag succeeds at the end of the test, so its failure here is due to the hidden
    // divider and not to the simulated events.
    dragDivider(made.split, 230);
    EXPECT_EQ(made.split->dividerPosition(), 172);
    EXPECT_EQ(made.split->handle(1)->cursor().shape(), Qt::ArrowCursor);
    // Still one point wide: the panes beside it keep their places.
    EXPECT_EQ(made.split->widget(1)->x(), 172 + ThreadsSplitView::kDividerWidth);

    const QImage hidden = made.split->handle(1)->grab().toImage();
    made.split->setHideDivider(false);
    const QImage shown = made.split->handle(1)->grab().toImage();
    EXPECT_NE(hidden, shown) << "the line is drawn again";
    dragDivider(made.split, 230);
    EXPECT_EQ(made.split->dividerPosition(), 230);
}

} // namespace
} // namespace tarnwick
