/*
 * Inserts titled actions into a menu that owns them as their parent.
 */
#include "widgets/TWMenu.h"

#include "rules/SeparatorMarker.h"

namespace tarnwick {

TWMenu::TWMenu(QWidget *parent)
    : QMenu(parent)
{
}

QAction *TWMenu::insertItemWithTitle(const QString &title, int index)
{
    if (title == separatorMarkerTitle())
        return addSeparator();
    auto *item = new QAction(title, this);
    const QList<QAction *> items = actions();
    // With a null action to insert before, Qt appends, which covers a negative or too large index.
    insertAction(index >= 0 && index < items.size() ? items.at(index) : nullptr, item);
    return item;
}

} // namespace tarnwick
