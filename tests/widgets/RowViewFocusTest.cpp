/*
 * Paints a three-row list through the row delegate and samples one background pixel per row while
 * the keyboard focus moves between the list and a line edit. The selected row must change shade
 * with the focus, and the other rows must keep the palette's base colour. The window has to be
 * active first, because widgets in an inactive window do not get the focus.
 */
#include "tests/support/Activation.h"
#include "tests/support/Wait.h"
#include "tests/widgets/PixelSupport.h"
#include "widgets/TWSourceListRowView.h"

#include <QLineEdit>
#include <QListView>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// A sidebar in a window with another field to take the focus away.
TEST(SourceListRowFocusTest, TheSelectedRowIsDarkerWhileTheSidebarHasTheFocus)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *sidebar = new QListView;
    auto *other = new QLineEdit;
    layout->addWidget(sidebar);
    layout->addWidget(other);
    QStandardItemModel model;
    for (const char *title : {"Inbox", "Today", "Set Aside"}) {
        auto *item = new QStandardItem(QString::fromLatin1(title));
        item->setSizeHint(QSize(150, 24));
        model.appendRow(item);
    }
    sidebar->setModel(&model);
    // setItemDelegate() and setModel() take no ownership, so both objects live on the stack, while
    // the window owns the list and the field.
    TWSourceListRowView rows;
    sidebar->setItemDelegate(&rows);
    // This also selects the middle row, which leaves rows 0 and 2 as unselected neighbours.
    sidebar->setCurrentIndex(model.index(1, 0));
    window.resize(200, 200);
    window.show();
    ASSERT_TRUE(tarnwick::test::activate(&window));

    // Grabs anew on each call, so the pixel reflects the focus of that moment. visualRect() is in
    // viewport coordinates, hence the grab of the viewport and not of the list.
    const auto colourOfRow = [&](int row) {
        const QRect rect = sidebar->visualRect(model.index(row, 0));
        // Near the right end, clear of the title.
        return sidebar->viewport()->grab().toImage().pixelColor(rect.right() - 3,
                                                                rect.center().y());
    };
    const QColor base = sidebar->palette().color(QPalette::Base);

    sidebar->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar->hasFocus(); }, 5000));
    EXPECT_EQ(colourOfRow(1), QColor(0x8f, 0x9c, 0xa7));
    EXPECT_EQ(colourOfRow(0), base);

    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }, 5000));
    // The same row without the focus: each channel is lighter than in 8f9ca7.
    EXPECT_EQ(colourOfRow(1), QColor(0xbf, 0xc7, 0xcd));
    EXPECT_EQ(colourOfRow(2), base);
}

} // namespace
} // namespace tarnwick
