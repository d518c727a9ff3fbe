/*
 * Inserts titles into a menu by index and compares the resulting order, with separators written as
 * a bar. A special marker title has to turn into a separator at the end, whatever index was asked
 * for, while other titles go where they are told.
 */
#include "rules/SeparatorMarker.h"
#include "widgets/TWMenu.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

QStringList shown(const QMenu &menu)
{
    QStringList items;
    for (const QAction *item : menu.actions())
        items.append(item->isSeparator() ? QStringLiteral("|") : item->text());
    return items;
}

TEST(TWMenuTest, TheMarkerBecomesASeparatorAtTheEnd)
{
    const QString marker = separatorMarkerTitle();
    struct Case {
        const char *name;
        QStringList before;
        QString title;
        int index;
        QStringList expected;
    };
    // An index past the end appends: B at 5 lands behind A.
    const Case cases[] = {
        {"marker at 0 of three", {"A", "B", "C"}, marker, 0, {"A", "B", "C", "|"}},
        {"marker into an empty menu", {}, marker, 0, {"|"}},
        {"plain title at 0", {"A", "B", "C"}, "D", 0, {"D", "A", "B", "C"}},
        {"plain title past the end", {"A"}, "B", 5, {"A", "B"}},
    };
    for (const auto &c : cases) {
        TWMenu menu;
        // The starting items go through the same method, each at the current end, so their order
        // is kept.
        for (int i = 0; i < c.before.size(); ++i)
            menu.insertItemWithTitle(c.before.at(i), i);
        QAction *added = menu.insertItemWithTitle(c.title, c.index);
        EXPECT_EQ(shown(menu), c.expected) << c.name;
        // The returned action must be the one that went into the menu, and a separator just for
        // the marker.
        EXPECT_EQ(added->isSeparator(), c.title == marker) << c.name;
        EXPECT_TRUE(menu.actions().contains(added)) << c.name;
    }
}

} // namespace
} // namespace tarnwick
