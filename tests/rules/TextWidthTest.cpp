/*
 * Checks text measurement against Qt: an empty string is exactly zero wide, the result equals
 * QFontMetricsF's horizontal advance for the same font, and longer text or a larger font gives a
 * larger width.
 */
#include "rules/TextUtilities.h"

#include <QFont>
#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(TextWidthTest, WidthGrowsWithTextAndFontSize)
{
    QFont small;
    small.setPointSizeF(10);
    QFont large = small;
    large.setPointSizeF(20);

    const QString text = QStringLiteral("Set Aside");
    EXPECT_EQ(widthWithFont(QString(), small), 0.0);
    const double width = widthWithFont(text, small);
    EXPECT_GT(width, 0.0);
    EXPECT_DOUBLE_EQ(width, QFontMetricsF(small).horizontalAdvance(text));
    EXPECT_GT(widthWithFont(text + text, small), width);
    EXPECT_GT(widthWithFont(text, large), width);
}

} // namespace
} // namespace tarnwick
