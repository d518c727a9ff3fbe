/*
 * Renders a vertical scroll bar and compares its exact pixel colours with the rectangle it reports
 * for its knob. The fixture shows a bar with something to scroll, and the test then moves it by
 * value and by a simulated drag, grabbing a fresh image after each change. Finally the range is
 * emptied and the knob must vanish from both the picture and the geometry.
 */
#include "widgets/ListScrollBar.h"

#include "tests/widgets/PixelSupport.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::boxOf;
using test::near;

class ListScrollBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bar.resize(bar.sizeHint().width(), 300);
        bar.setRange(0, 1000);
        bar.setPageStep(300);
        bar.show();
        // A failed assertion in SetUp keeps the test body from running on a bar that is not on
        // screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    }

    // Finds the knob by colour alone, in whichever of its three states it is drawn, so the result
    // is independent of knobRect().
    QRect knobPainted()
    {
        const QImage image = bar.grab().toImage();
        return boxOf(image, [](const QColor &c) {
            return near(c, ListScrollBar::kKnob, 0) || near(c, ListScrollBar::kKnobHovered, 0) ||
                   near(c, ListScrollBar::kKnobPressed, 0);
        });
    }

    ListScrollBar bar{Qt::Vertical};
};

// Only flat colours: the track, its edge and the knob, where a press would find it.
TEST_F(ListScrollBarTest, TheKnobIsPaintedFlatWhereThePressFindsIt)
{
    const QImage image = bar.grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Zero tolerance rules out blended edge pixels and gradients. The hovered and pressed
            // colours are left out as well, since nothing has touched the bar yet.
            ASSERT_TRUE(near(c, ListScrollBar::kTrack, 0) ||
                        near(c, ListScrollBar::kTrackEdge, 0) || near(c, ListScrollBar::kKnob, 0))
                << x << "," << y << " " << c.name().toStdString();
        }
    }
    const QRect top = knobPainted();
    EXPECT_EQ(top, bar.knobRect());
    EXPECT_GT(top.height(), 20);
    EXPECT_LT(top.top(), 30);

    bar.setValue(bar.maximum());
    const QRect bottom = knobPainted();
    // The knob's height may depend on the range and the page, but not on the value.
    EXPECT_EQ(bottom.height(), top.height());
    EXPECT_GT(bottom.bottom(), bar.height() - 30);

    // Dragging the painted knob scrolls, and it shows pressed while held.
    bar.setValue(0);
    // Taken after the value is back at 0, because the knob's rectangle moves with it.
    const QPoint grip = bar.knobRect().center();
    QTest::mousePress(&bar, Qt::LeftButton, {}, grip);
    QTest::mouseMove(&bar, grip + QPoint(0, 60));
    EXPECT_GT(bar.value(), 0);
    EXPECT_TRUE(test::contains(bar.grab().toImage(), ListScrollBar::kKnobPressed, 0));
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, grip + QPoint(0, 60));
    EXPECT_FALSE(test::contains(bar.grab().toImage(), ListScrollBar::kKnobPressed, 0));

    // Nothing to scroll: the track alone.
    bar.setRange(0, 0);
    EXPECT_TRUE(bar.knobRect().isEmpty());
    EXPECT_TRUE(knobPainted().isEmpty());
}

} // namespace
} // namespace tarnwick
