/*
 * Drives a MessagesCountBadge through its setters and checks the label that countTextField()
 * returns, or pixels grabbed from the badge. The first two tests send one badge through a chain of
 * calls, so an expected value can rest on the calls before it, while the colour table builds a new
 * badge for each row. The pixel test puts the badge on a shown parent whose colour marks where the
 * corners stay unpainted.
 */
#include "tests/widgets/PixelSupport.h"
#include "widgets/MessagesCountBadge.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(MessagesCountBadgeTest, ShowsTheCountOrTheTextThatReplacesIt)
{
    MessagesCountBadge badge;
    struct Step {
        const char *name;
        std::function<void()> change;
        QString shown;
    };
    // The steps run in this order on one badge. 99 is still shown as digits and 100 turns into
    // dots; the last step expects 7 because setCount(7) ran just before it.
    const Step steps[] = {
        {"count 99", [&] { badge.setCount(99); }, "99"},
        {"count 100", [&] { badge.setCount(100); }, "..."},
        {"count 0", [&] { badge.setCount(0); }, "0"},
        {"a text", [&] { badge.setString(QStringLiteral("Draft")); }, "Draft"},
        {"a text stays over counts",
         [&] {
             badge.setString(QStringLiteral("Draft"));
             badge.setSelected(true);
         },
         "Draft"},
        {"setCount clears the text", [&] { badge.setCount(7); }, "7"},
        {"an empty text shows the count", [&] { badge.setString(QString()); }, "7"},
    };
    for (const auto &step : steps) {
        step.change();
        EXPECT_EQ(badge.countTextField()->text(), step.shown) << step.name;
    }
}

TEST(MessagesCountBadgeTest, TheSameTextTwiceRefreshesOnce)
{
    MessagesCountBadge badge;
    QFont first;
    first.setPointSize(9);
    QFont later;
    later.setPointSize(21);

    badge.setFont(first);
    badge.setString(QStringLiteral("3 new"));
    EXPECT_EQ(badge.countTextField()->font().pointSize(), 9);
    // A font is taken at the next refresh; the same text again is no refresh.
    badge.setFont(later);
    badge.setString(QStringLiteral("3 new"));
    EXPECT_EQ(badge.countTextField()->font().pointSize(), 9);
    // The text differs from "3 new", so this call refreshes the label and brings in the 21-point
    // font set earlier.
    badge.setString(QStringLiteral("4 new"));
    EXPECT_EQ(badge.countTextField()->font().pointSize(), 21);

    // setCount forgets the font: the default face at 14 points.
    badge.setCount(2);
    EXPECT_EQ(badge.countTextField()->font().pointSizeF(), 14);
    EXPECT_EQ(badge.countTextField()->font().weight(), QFont::DemiBold);
}

TEST(MessagesCountBadgeTest, TextColourFollowsBackgroundSelectionAndReadState)
{
    struct Case {
        bool drawsBackground;
        bool selected;
        bool unread;
        QColor color;
    };
    const QColor white(Qt::white);
    // Without a background the read state has no effect: white when selected, light gray
    // otherwise. With one, selection gives red text whatever the read state, and an unselected
    // badge has white text when unread and a darker gray when read.
    const Case cases[] = {
        {false, true, false, white},
        {false, true, true, white},
        {false, false, true, QColor(0xe5, 0xe5, 0xe5)},
        {false, false, false, QColor(0xe5, 0xe5, 0xe5)},
        {true, true, true, QColor(0xa0, 0x21, 0x21)},
        {true, true, false, QColor(0xa0, 0x21, 0x21)},
        {true, false, true, white},
        {true, false, false, QColor(0xbf, 0xbf, 0xbf)},
    };
    for (const auto &c : cases) {
        MessagesCountBadge badge;
        badge.setDrawsBackground(c.drawsBackground);
        badge.setSelected(c.selected);
        badge.setUnread(c.unread);
        EXPECT_EQ(badge.countTextField()->palette().color(QPalette::WindowText), c.color)
            << c.drawsBackground << c.selected << c.unread;
    }
}

TEST(MessagesCountBadgeTest, ASelectedUnreadBadgeDrawsWhiteWithRedText)
{
    QWidget row;
    row.setAutoFillBackground(true);
    QPalette palette = row.palette();
    palette.setColor(QPalette::Window, QColor(40, 40, 160));
    row.setPalette(palette);
    row.resize(120, 60);
    MessagesCountBadge badge(&row);
    badge.setGeometry(10, 10, 48, 30);
    badge.setDrawsBackground(true);
    badge.setSelected(true);
    badge.setUnread(true);
    badge.setCount(88);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));

    const QImage image = badge.grab().toImage();
    const QColor white(Qt::white);
    EXPECT_TRUE(test::near(image.pixelColor(2, 15), white));
    EXPECT_TRUE(test::near(image.pixelColor(24, 1), white));
    // Radius 3: the corner pixel shows the row, the one diagonally inside is mostly white.
    EXPECT_TRUE(test::near(image.pixelColor(0, 0), QColor(40, 40, 160), 40));
    // Red is 40 in the row and 255 in white, so a plain blend passes 120 once white covers more
    // than (120 - 40) / 215, about 37 percent, of the pixel.
    EXPECT_GT(image.pixelColor(1, 1).red(), 120);
    EXPECT_TRUE(test::contains(image, QColor(0xa0, 0x21, 0x21), 3));

    // Unread and the background stay set, so the fill changes from white to the red that the text
    // had.
    badge.setSelected(false);
    const QImage unread = badge.grab().toImage();
    EXPECT_TRUE(test::near(unread.pixelColor(2, 15), QColor(0xa0, 0x21, 0x21)));
}

} // namespace
} // namespace tarnwick
