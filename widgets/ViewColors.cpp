/*
 * Recolours a widget by changing some roles in a copy of its palette and setting the copy back,
 * which leaves the other roles as they were. A null widget is ignored.
 */
#include "widgets/ViewColors.h"

#include <QAbstractButton>
#include <QColor>
#include <QPalette>
#include <QWidget>

namespace tarnwick {

void ViewColors::setTextColor(QAbstractButton *button, const QColor &color)
{
    if (!button)
        return;
    QPalette palette = button->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::ButtonText, color);
    button->setPalette(palette);
}

void ViewColors::setForegroundColor(QWidget *view, const QColor &color)
{
    if (!view)
        return;
    QPalette palette = view->palette();
    // setColor without a group covers the active, inactive and disabled states at once.
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    view->setPalette(palette);
}

void ViewColors::setBackgroundColor(QWidget *view, const QColor &color)
{
    if (!view)
        return;
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, color);
    view->setPalette(palette);
    // A plain child widget does not fill its background by default, so the Window colour alone
    // would not show.
    view->setAutoFillBackground(true);
}

} // namespace tarnwick
