/*
 * Keeps the glyph, its size and the hover flag in step with the completed state, and paints the
 * glyph centred in the given rectangle.
 */
#include "threadlist/CheckCircle.h"

#include "threadlist/ListFonts.h"

#include <QPainter>

namespace tarnwick {

void CheckCircle::setCompleted(bool completed)
{
    m_completed = completed;
    m_glyphSize = 14;
    m_glyph = QString(QChar(completed ? kCheck : kCircle));
    if (completed)
        m_mouseOver = false;
}

void CheckCircle::setIcon(const QString &glyph)
{
    // Must come first, since it resets the glyph and size to the plain check mark at 14, which the
    // next lines replace.
    setCompleted(true);
    m_glyph = glyph;
    m_glyphSize = 10;
}

void CheckCircle::mouseEntered()
{
    if (m_completed)
        return;
    m_mouseOver = true;
    m_glyph = QString(QChar(kCheck));
}

void CheckCircle::mouseExited()
{
    if (m_completed)
        return;
    m_mouseOver = false;
    m_glyph = QString(QChar(kCircle));
}

void CheckCircle::paint(QPainter &painter, const QRect &rect) const
{
    painter.save();
    painter.setFont(listfonts::icons(m_glyphSize));
    painter.setPen(m_color);
    painter.drawText(rect, Qt::AlignCenter, m_glyph);
    painter.restore();
}

} // namespace tarnwick
