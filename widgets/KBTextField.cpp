/*
 * Paints a key label in layers: the cell's rounded background, a focus ring when focused, then the
 * text drawn by QLineEdit.
 */
#include "widgets/KBTextField.h"

#include <QPainter>

namespace tarnwick {

KBTextField::KBTextField(QWidget *parent)
    : KBTextField(QString(), parent)
{
}

KBTextField::KBTextField(const QString &text, QWidget *parent)
    : QLineEdit(text, parent)
{
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette transparentBase = palette();
    // An opaque base would let QLineEdit paint over the cell's background.
    transparentBase.setColor(QPalette::Base, Qt::transparent);
    setPalette(transparentBase);
}

void KBTextField::paintEvent(QPaintEvent *event)
{
    {
        // The inner scope ends this painter before the base class opens its own on the same
        // widget.
        QPainter painter(this);
        const QRectF frame = rect();
        m_cell.drawWithFrame(&painter, frame);
        if (hasFocus()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            // The inset of 1 keeps the pen, 2 wide, inside the widget.
            painter.drawPath(m_cell.focusRingMask(frame.adjusted(1, 1, -1, -1)));
        }
    }
    QLineEdit::paintEvent(event);
}

} // namespace tarnwick
