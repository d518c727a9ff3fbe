/*
 * Clicks a TWButton, or starts and stops its progress indicator directly, and checks title,
 * enabled state and spinner children. A click blanks the title, disables the button and starts a
 * one-shot timer. When that fires the idle title returns, unless showProgressIndicator() was
 * called in the meantime; then the spinner stays until hideProgressIndicatorWithTitle(). Each test
 * gets a fresh, exposed button from the fixture.
 */
#include "widgets/TWButton.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

class TWButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        button.resize(80, 30);
        button.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    }
    // Counts child objects, visible or not, so a second spinner or one left behind after hiding
    // shows up here.
    int spinnerCount() const { return int(button.findChildren<TWProgressIndicator *>().size()); }
    // The one-shot timer a click starts; waiting on it is waiting for the 1.5 s to pass.
    QTimer *clickTimer() const
    {
        return button.findChild<QTimer *>(QStringLiteral("clickSpinnerTimer"));
    }

    TWButton button{QStringLiteral("Refresh")};
};

TEST_F(TWButtonTest, AClickShowsTheSpinnerAndWithNoSyncReturnsToRefresh)
{
    QSignalSpy clicks(&button, &QPushButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_TRUE(button.isShowingProgressIndicator());
    EXPECT_EQ(button.text(), QString());
    EXPECT_FALSE(button.isEnabled());
    EXPECT_TRUE(button.spinner()->isAnimating());

    ASSERT_NE(clickTimer(), nullptr);
    EXPECT_TRUE(clickTimer()->isActive());
    EXPECT_EQ(clickTimer()->interval(), 1500);
    QSignalSpy fired(clickTimer(), &QTimer::timeout);
    // The wait ends after the timeout has been delivered, so slots connected directly to the timer
    // have run before the checks below. It returns false if 5 seconds pass without the signal.
    ASSERT_TRUE(fired.wait(5000));
    EXPECT_FALSE(button.isShowingProgressIndicator());
    EXPECT_EQ(spinnerCount(), 0);
    EXPECT_EQ(button.text(), QStringLiteral("Refresh"));
    EXPECT_TRUE(button.isEnabled());
}

TEST_F(TWButtonTest, AnIconButtonReturnsToItsGlyph)
{
    const QString glyph(QChar(0xf021));
    button.setText(glyph);
    // The click blanks text(), so the glyph to restore has to be kept apart from it.
    button.setIdleTitle(glyph);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(button.text(), QString());
    QSignalSpy fired(clickTimer(), &QTimer::timeout);
    ASSERT_TRUE(fired.wait(5000));
    EXPECT_EQ(button.text(), glyph);
}

TEST_F(TWButtonTest, ASyncStartedWithinTheWaitKeepsTheSpinnerUntilHidden)
{
    QTest::mouseClick(&button, Qt::LeftButton);
    // The click's spinner is already up, so this adds no second one, but it makes the timeout
    // below leave the spinner alone.
    button.showProgressIndicator();
    EXPECT_EQ(spinnerCount(), 1);
    QSignalSpy fired(clickTimer(), &QTimer::timeout);
    ASSERT_TRUE(fired.wait(5000));
    EXPECT_TRUE(button.isShowingProgressIndicator());
    EXPECT_EQ(spinnerCount(), 1);
    EXPECT_FALSE(button.isEnabled());

    button.hideProgressIndicatorWithTitle(QStringLiteral("Refresh"));
    EXPECT_FALSE(button.isShowingProgressIndicator());
    EXPECT_FALSE(button.externallyStartedIndicator());
    EXPECT_EQ(spinnerCount(), 0);
    EXPECT_EQ(button.text(), QStringLiteral("Refresh"));
    EXPECT_TRUE(button.isEnabled());
}

TEST_F(TWButtonTest, ShowingTwiceAddsOneSpinnerAndHidingLeavesItOffAndEnabled)
{
    button.setCheckable(true);
    button.showProgressIndicator();
    button.showProgressIndicator();
    EXPECT_EQ(spinnerCount(), 1);
    EXPECT_TRUE(button.isChecked());
    button.hideProgressIndicatorWithTitle(QStringLiteral("Refresh"));
    EXPECT_FALSE(button.isChecked());
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.text(), QStringLiteral("Refresh"));
    // The next sync shows it again.
    button.showProgressIndicator();
    EXPECT_EQ(spinnerCount(), 1);
}

TEST_F(TWButtonTest, TheSpinnerSizeFollowsTheButtonSize)
{
    struct Case {
        TWButton::ControlSize size;
        TWProgressIndicator::ControlSize spinner;
        QRect frame;
    };
    // Spinners are centred across the 80-point width: (80 - 16) / 2 = 32 and (80 - 10) / 2 = 35.
    // In the height of 30 they sit slightly above the middle: 5 instead of 7 for Small, 9 instead
    // of 10 for Mini.
    const Case cases[] = {
        {TWButton::ControlSize::Regular, TWProgressIndicator::ControlSize::Small, {32, 5, 16, 16}},
        {TWButton::ControlSize::Small, TWProgressIndicator::ControlSize::Mini, {35, 9, 10, 10}},
        {TWButton::ControlSize::Mini, TWProgressIndicator::ControlSize::Mini, {35, 9, 10, 10}},
    };
    for (const auto &c : cases) {
        // Hiding removes the spinner of the previous round; showing over an existing one would add
        // none for the new size.
        button.hideProgressIndicatorWithTitle(QStringLiteral("Refresh"));
        button.setControlSize(c.size);
        button.showProgressIndicator();
        ASSERT_NE(button.spinner(), nullptr);
        EXPECT_EQ(button.spinner()->controlSize(), c.spinner) << int(c.size);
        EXPECT_EQ(button.spinner()->geometry(), c.frame) << int(c.size);
    }
}

} // namespace
} // namespace tarnwick
