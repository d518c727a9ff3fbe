/*
 * Wraps the combo box's popup calls to track the highlighted entry while the list is open and to
 * report it once when the list closes.
 */
#include "compose/ComposePopUpButton.h"

#include "widgets/HexColor.h"

#include <QPainter>

namespace tarnwick {

ComposePopUpButton::ComposePopUpButton(QWidget *parent)
    : QComboBox(parent)
{
    connect(this, qOverload<int>(&QComboBox::highlighted), this, [this](int index) {
        if (!m_open)
            return;
        m_highlighted = index;
        Q_EMIT entryHighlighted(index);
    });
}

void ComposePopUpButton::showPopup()
{
    // Until another entry is highlighted, the current one counts.
    m_highlighted = currentIndex();
    m_open = true;
    QComboBox::showPopup();
}

void ComposePopUpButton::hidePopup()
{
    QComboBox::hidePopup();
    if (!m_open)
        return;
    m_open = false;
    Q_EMIT menuClosed(m_highlighted);
}

void ComposePopUpButton::paintEvent(QPaintEvent *event)
{
    {
        // This painter must end before the base class paints on the same widget.
        QPainter painter(this);
        painter.fillRect(rect(), HexColor::colorWithHexColorString(QStringLiteral("f6f6f6")));
    }
    QComboBox::paintEvent(event);
}

} // namespace tarnwick
