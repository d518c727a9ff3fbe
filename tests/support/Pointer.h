#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QWidget>

namespace tarnwick::test {

// Moves the pointer over `widget` to `pos` (widget coordinates) by handing the widget the move
// itself. QTest::mouseMove warps the display server's pointer instead, and in a parallel test
// run another test's window lying over this one at that spot takes the move.
inline void pointTo(QWidget *widget, QPoint pos)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(widget->mapToGlobal(pos)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier,
                     QPointingDevice::primaryPointingDevice());
    QApplication::sendEvent(widget, &move);
}

} // namespace tarnwick::test
