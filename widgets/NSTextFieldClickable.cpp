/*
 * Sends presses and releases on a label to two independent stored callbacks, whichever mouse
 * button is used, and falls back to QLabel where none is stored.
 */
#include "widgets/NSTextFieldClickable.h"

#include <QMouseEvent>

namespace tarnwick {

NSTextFieldClickable::NSTextFieldClickable(QWidget *parent)
    : QLabel(parent)
{
}

NSTextFieldClickable::NSTextFieldClickable(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
}

void NSTextFieldClickable::mousePressEvent(QMouseEvent *event)
{
    if (!m_mouseDown) {
        QLabel::mousePressEvent(event);
        return;
    }
    event->accept();
    // A copy: the action may replace itself.
    const Action action = m_mouseDown;
    action();
}

void NSTextFieldClickable::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_block) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // Copied so that an action calling onClick does not destroy the function while it runs.
    const Action action = m_block;
    action();
}

} // namespace tarnwick
