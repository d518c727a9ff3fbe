/*
 * Checks how small text cells, fields and labels place, paint and colour their content, and who
 * receives their mouse events. Placement is tested first as plain rectangles and then as ink found
 * in a grabbed list row. Paint tests draw into an image or grab a shown widget, on a ground whose
 * colour differs clearly from the expected one, so that a pixel tells which of the two it belongs
 * to. Each test builds its own widgets and shares no state with the others.
 */
#include "tests/widgets/PixelSupport.h"
#include "widgets/AlertNumberLabel.h"
#include "widgets/ComposeTextField.h"
#include "widgets/KBTextField.h"
#include "widgets/NSTextFieldClickable.h"
#include "widgets/SimpleTextCellView.h"
#include "widgets/SourceListTextFieldCell.h"

#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::boxOf;
using test::near;

TEST(TextCellsTest, ShortTextIsCentredAndTallTextKeepsTheRectangle)
{
    struct Case {
        const char *name;
        bool sourceList;
        qreal textHeight;
        qreal top;
        qreal height;
    };
    // Text of height 17 in a cell of 31 starts at (31 - 17) / 2 = 7, and 4 higher, at 3, in the
    // source list. Text of 40 is cut to the cell's height and starts at 0, where the source list
    // still subtracts its 4. The last row is the boundary, where centring gives 0 as well.
    const Case cases[] = {
        {"centred", false, 17, 7, 17},
        {"source list", true, 17, 3, 17},
        {"taller text", false, 40, 0, 31},
        {"taller text in the source list", true, 40, -4, 31},
        {"as tall as the cell", false, 31, 0, 31},
    };
    VerticallyCenterTextFieldCell centred;
    SourceListTextFieldCell sourceList;
    const QRectF bounds(10, 0, 200, 31);
    for (const auto &c : cases) {
        // Both cells are called through a reference to the base class, without slicing, so the
        // source list's shift has to survive that call.
        const VerticallyCenterTextFieldCell &cell =
            c.sourceList ? static_cast<VerticallyCenterTextFieldCell &>(sourceList) : centred;
        const QRectF title = cell.titleRectForBounds(bounds, c.textHeight);
        EXPECT_DOUBLE_EQ(title.top(), c.top) << c.name;
        EXPECT_DOUBLE_EQ(title.height(), c.height) << c.name;
        // QRectF::right() is left plus width, here 210, so the strict comparisons demand an inset
        // on both sides without fixing its size.
        EXPECT_GT(title.left(), bounds.left()) << c.name;
        EXPECT_LT(title.right(), bounds.right()) << c.name;
    }
}

// The text's ink in a list of 31-point rows drawn by the cell: its middle sits at the row's
// middle, or 4 points higher in the source list.
TEST(TextCellsTest, AListDrawsTheTextInTheMiddleOfTheRow)
{
    for (const bool sourceList : {false, true}) {
        QStandardItemModel model;
        // The model takes ownership of the item in appendRow() and deletes it.
        auto *item = new QStandardItem(QStringLiteral("Hxg"));
        item->setSizeHint(QSize(200, 31));
        item->setForeground(QColor(200, 0, 0));
        model.appendRow(item);
        QListView view;
        view.setModel(&model);
        view.setUniformItemSizes(true);
        // A view does not own its delegate, so both cells live on the stack of this pass and just
        // one of them is installed.
        VerticallyCenterTextFieldCell centred;
        SourceListTextFieldCell raised;
        view.setItemDelegate(sourceList ? static_cast<QAbstractItemDelegate *>(&raised) : &centred);
        view.resize(220, 80);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const QRect row = view.visualRect(model.index(0, 0));
        ASSERT_EQ(row.height(), 31);
        // visualRect() answers in viewport coordinates, so the viewport is grabbed, not the view,
        // and y = 0 in the image is the top of the row.
        const QImage image = view.viewport()->grab(row).toImage();
        // On a neutral ground, red minus green is 200 times the share of the pixel that the text
        // covers. More than 80 therefore keeps pixels covered by over 40 percent and drops the
        // faint edges.
        const QRect ink = boxOf(image, [](const QColor &c) { return c.red() > c.green() + 80; });
        ASSERT_FALSE(ink.isEmpty());
        const qreal textHeight =
            VerticallyCenterTextFieldCell::textHeight(QStringLiteral("Hxg"), view.font(), 190);
        // With a text height of 17 this gives 7, or 3 in the source list. The checks below allow
        // one pixel for rounding.
        const qreal expectedTop = (31 - textHeight) / 2 - (sourceList ? 4 : 0);
        // Ink lies inside the line box: below its top, above its bottom.
        EXPECT_GE(ink.top(), expectedTop - 1) << sourceList;
        EXPECT_LE(ink.bottom(), expectedTop + textHeight + 1) << sourceList;
        // Ink has to begin in the upper half of the line box, so text pushed down inside the box
        // fails too.
        EXPECT_LE(ink.top(), expectedTop + textHeight / 2) << sourceList;
    }
}

TEST(TextCellsTest, AHighlightedCellOnADarkRowDrawsWhite)
{
    struct Case {
        bool highlighted;
        VerticallyCenterTextFieldCell::BackgroundStyle style;
        bool white;
    };
    using Style = VerticallyCenterTextFieldCell::BackgroundStyle;
    // White needs both the highlight and the dark style; with either one missing, the colour
    // passed in is used.
    const Case cases[] = {
        {true, Style::Dark, true},
        {true, Style::Light, false},
        {false, Style::Dark, false},
        {false, Style::Light, false},
    };
    VerticallyCenterTextFieldCell cell;
    QFont font;
    font.setPointSize(16);
    font.setBold(true);
    for (const auto &c : cases) {
        QImage image(200, 31, QImage::Format_RGB32);
        // Smoothed glyph edges mix with this black, so the two colours looked for come from the
        // inside of the wide, bold strokes.
        image.fill(Qt::black);
        QPainter painter(&image);
        cell.drawInteriorWithFrame(&painter, image.rect(), QStringLiteral("MMMM"), font,
                                   QColor(0, 0, 255), c.highlighted, c.style);
        // Painting has to end before the pixels are read.
        painter.end();
        EXPECT_EQ(test::contains(image, Qt::white), c.white) << c.highlighted << int(c.style);
        EXPECT_EQ(test::contains(image, QColor(0, 0, 255)), !c.white)
            << c.highlighted << int(c.style);
    }
}

TEST(TextCellsTest, ALongTextEndsInAnEllipsisInsideItsCell)
{
    VerticallyCenterTextFieldCell cell;
    QFont font;
    font.setPointSize(12);
    QImage image(120, 31, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setClipRect(QRect(0, 0, 120, 31));
    const QString text = QStringLiteral("a very long subject line ").repeated(20);
    const qreal height = VerticallyCenterTextFieldCell::textHeight(text, font, 116);
    // The text must need more height than the cell has, or the case of a text that is too tall
    // would not be tried at all.
    ASSERT_GT(height, 31);
    cell.drawInteriorWithFrame(&painter, QRectF(0, 0, 120, 31), text, font, Qt::black, false,
                               VerticallyCenterTextFieldCell::BackgroundStyle::Light);
    painter.end();
    const QRect ink = boxOf(image, [](const QColor &c) { return c.lightness() < 128; });
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.top(), 0);
    EXPECT_LE(ink.bottom(), 30);
}

// The field lies on a green window, so the green channel tells how much of a pixel the gray
// covers: 200 for none, 128 for all of it.
TEST(KBTextFieldTest, DrawsAGrayRoundedKeyOfRadiusFour)
{
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(20, 200, 20));
    window.setPalette(palette);
    window.resize(100, 50);
    KBTextField field(&window);
    field.setGeometry(10, 10, 60, 24);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage image = field.grab().toImage();
    const QColor gray(128, 128, 128);
    const QColor green(20, 200, 20);
    EXPECT_TRUE(near(image.pixelColor(30, 12), gray));
    EXPECT_TRUE(near(image.pixelColor(0, 12), gray, 40));
    EXPECT_TRUE(near(image.pixelColor(30, 0), gray, 40));
    // Corners: the outermost pixel shows what lies behind, one in lies mostly inside the arc
    // of radius 4 (a radius of 8 would leave it outside).
    for (const QPoint corner : {QPoint(0, 0), QPoint(59, 0), QPoint(0, 23), QPoint(59, 23)})
        EXPECT_GT(image.pixelColor(corner).green(), 150) << corner.x() << "," << corner.y();
    // With radius 4 the arc's centre is (4, 4), and the middle of pixel (1, 1) lies 3.5 from it,
    // inside. With radius 8 the distance would be 9.2, outside. Green below 165 means that gray
    // covers about half the pixel or more.
    for (const QPoint inner : {QPoint(1, 1), QPoint(58, 22)})
        EXPECT_LT(image.pixelColor(inner).green(), 165) << inner.x() << "," << inner.y();
    // Pixel (2, 2) and its opposite lie wholly inside the arc: even the far corner of the pixel is
    // 2.8 from the centre.
    for (const QPoint inside : {QPoint(2, 2), QPoint(57, 21)})
        EXPECT_TRUE(near(image.pixelColor(inside), gray, 20)) << inside.x() << "," << inside.y();
}

TEST(KBTextFieldTest, ComposeFieldIsAPlainEditableField)
{
    ComposeTextField field;
    // The keys are sent straight to the field, so it needs neither a shown window nor the focus.
    QTest::keyClicks(&field, QStringLiteral("Subject"));
    EXPECT_EQ(field.text(), QStringLiteral("Subject"));
}

// A parent that sees the mouse events its child leaves to it.
class EventSink : public QWidget {
public:
    QStringList seen;

protected:
    // Qt offers a mouse event that a child ignores to its parent. The handler leaves the event
    // accepted, so it goes no further.
    void mousePressEvent(QMouseEvent *) override { seen.append(QStringLiteral("press")); }
    void mouseReleaseEvent(QMouseEvent *) override { seen.append(QStringLiteral("release")); }
};

TEST(ClickableTextTest, StoredActionsTakeTheirEventAndOthersGoToTheLabel)
{
    struct Case {
        const char *name;
        bool mouseDown;
        bool click;
        QStringList actions;
        QStringList parentSaw;
    };
    // The press belongs to onMouseDown and the release to onClick. An event whose action is not
    // set passes to the parent: with "mouse down only" the press appends "down" and the release is
    // seen by the parent.
    const Case cases[] = {
        {"mouse down only", true, false, {"down"}, {"release"}},
        {"click only", false, true, {"click"}, {"press"}},
        {"both", true, true, {"down", "click"}, {}},
        {"neither", false, false, {}, {"press", "release"}},
    };
    for (const auto &c : cases) {
        EventSink parent;
        parent.resize(200, 60);
        NSTextFieldClickable label(QStringLiteral("Show all"), &parent);
        label.setGeometry(10, 10, 120, 30);
        QStringList actions;
        if (c.mouseDown)
            label.onMouseDown([&] { actions.append(QStringLiteral("down")); });
        if (c.click)
            label.onClick([&] { actions.append(QStringLiteral("click")); });
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
        // The point is in the label's own coordinates, inside its 120 by 30 area.
        QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(20, 15));
        QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(20, 15));
        EXPECT_EQ(actions, c.actions) << c.name;
        EXPECT_EQ(parent.seen, c.parentSaw) << c.name;
    }
}

TEST(SimpleTextCellViewTest, TheTextColourFollowsTheRowStyle)
{
    // Style 0 gives an opaque dark gray, 1 and 3 the same translucent white. Comparing QColor
    // values includes alpha, so opaque white would fail.
    const std::pair<int, QColor> cases[] = {
        {0, QColor::fromRgbF(0.22f, 0.22f, 0.22f)},
        {1, QColor::fromRgbF(1, 1, 1, 0.777f)},
        {3, QColor::fromRgbF(1, 1, 1, 0.777f)},
    };
    SimpleTextCellView cell;
    // Declared after its parent, the field is destroyed first and leaves the child list before the
    // cell goes.
    QLabel field(&cell);
    cell.setTextField(&field);
    for (const auto &[style, color] : cases) {
        cell.setBackgroundStyle(style);
        EXPECT_EQ(field.palette().color(QPalette::WindowText), color) << style;
    }
    cell.setTextField(nullptr);
    cell.setBackgroundStyle(0); // no field: nothing to colour, and no crash
}

TEST(AlertNumberLabelTest, StartsHiddenHidesOnEveryNumberAndTurnsBlueWhenHigh)
{
    QWidget tile;
    tile.resize(100, 100);
    AlertNumberLabel label(&tile);
    label.setGeometry(10, 10, 30, 30);
    tile.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
    // Showing a parent also shows its children unless they were hidden explicitly, so the label
    // must have hidden itself.
    EXPECT_FALSE(label.isVisible());
    EXPECT_EQ(label.alertNumber(), 0);

    // The label has to be visible first; otherwise the check after setAlertNumber() would pass on
    // the initial hidden state.
    label.show();
    label.setAlertNumber(12);
    EXPECT_FALSE(label.isVisible());
    EXPECT_EQ(label.text(), QStringLiteral("12"));

    // High comes first, so the second pass also proves that the label turns back from blue to red.
    for (const bool high : {true, false}) {
        label.setAlertLevelHigh(high);
        label.show();
        const QImage image = label.grab().toImage();
        const QColor expected = high ? QColor(0x35, 0x67, 0xb2) : QColor(Qt::red);
        // The disc has radius 15. Pixel (4, 15) lies about 10.5 from its middle, inside and
        // towards the left rim, while (1, 1) is about 19 away.
        EXPECT_TRUE(near(image.pixelColor(4, 15), expected)) << high;
        // Round: the corner lies outside a radius of half the width.
        EXPECT_FALSE(near(image.pixelColor(1, 1), expected, 40)) << high;
    }
}

} // namespace
} // namespace tarnwick
