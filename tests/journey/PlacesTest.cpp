// Leaving the Nexil pane for a place by key, as a person does in a window of the size the
// application first takes: the list and the reader come back in sight with their widths.

#include "app/MainWindow.h"
#include "tests/journey/JourneyFixture.h"
#include "tests/support/Wait.h"
#include "threadlist/ThreadTableView.h"

#include <QTest>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

// Visible on screen, not only shown: a pane a split gives no width is shown and blank.
bool inSight(QWidget *widget)
{
    return widget && widget->isVisible() && widget->width() > 100 &&
           !widget->visibleRegion().isEmpty();
}

TEST_F(JourneyTest, APlaceLeftNexilForShowsItsListAndThread)
{
    setPhase("Nexil and back");
    place(1);
    ASSERT_TRUE(waitForRows(5));
    // The width the window has once a first thread opened its reader, as in the demo.
    window().resize(1100, 820);
    QTest::qWait(200);
    clickRow(threadRows().first());
    ASSERT_TRUE(waitForReader());
    QTest::qWait(300);
    const int width = window().width();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        place(0);
        QTest::qWait(300);
        EXPECT_FALSE(inSight(window().threadListPane())) << "Nexil leaves the list in sight";
        place(round == 0 ? 1 : 2);
        QTest::qWait(500);
        EXPECT_TRUE(inSight(window().threadListPane()))
            << "the list is blank after Ctrl+0 then Ctrl+" << (round == 0 ? 1 : 2) << ": "
            << window().threadListPane()->width() << " wide";
        if (round == 0)
            EXPECT_TRUE(inSight(list().threadTable()));
        EXPECT_TRUE(inSight(window().readerPane()))
            << "the reader is blank: " << window().readerPane()->width() << " wide";
        // The reader goes back to its kept width, which the window's first layout may have
        // missed by the divider.
        EXPECT_NEAR(window().width(), width, 5) << "leaving Nexil changed the window's width";
    }
    expectStillUp("Nexil and back");
}

} // namespace
} // namespace tarnwick::test
