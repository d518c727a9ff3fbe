/*
 * Edits a copy of the widget's palette; setting a role without a colour group covers active,
 * inactive and disabled at once.
 */
#include "widgets/TextColour.h"

#include <QPalette>
#include <QWidget>

namespace tarnwick {

void TextColour::set(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, colour);
    widget->setPalette(palette);
}

} // namespace tarnwick
