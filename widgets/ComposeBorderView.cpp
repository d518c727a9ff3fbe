/*
 * Fills the exposed part of the view with the parsed "#bbbbbb", or with Qt's gray if the parser
 * returns no colour.
 */
#include "widgets/ComposeBorderView.h"

#include "widgets/HexColor.h"

#include <QPaintEvent>
#include <QPainter>

namespace tarnwick {

ComposeBorderView::ComposeBorderView(QWidget *parent)
    : QWidget(parent)
{
}

void ComposeBorderView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(),
                     HexColor::initWithHexString(QStringLiteral("#bbbbbb")).value_or(Qt::gray));
}

} // namespace tarnwick
