/*
 * Recolours the cell's label through its palette when the row's background style is set.
 */
#include "widgets/SimpleTextCellView.h"

#include <QLabel>

namespace tarnwick {

SimpleTextCellView::SimpleTextCellView(QWidget *parent)
    : QWidget(parent)
{
}

void SimpleTextCellView::setBackgroundStyle(int style)
{
    // Stored even without a label; a label given later is coloured by the next call.
    m_backgroundStyle = style;
    if (!m_textField)
        return;
    QColor color = QColor::fromRgbF(0.22f, 0.22f, 0.22f);
    if (style != 0)
        color = QColor::fromRgbF(1, 1, 1, 0.777f);
    QPalette palette = m_textField->palette();
    palette.setColor(QPalette::WindowText, color);
    m_textField->setPalette(palette);
}

} // namespace tarnwick
