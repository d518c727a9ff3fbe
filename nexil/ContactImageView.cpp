#include "nexil/ContactImageView.h"

namespace tarnwick {

ContactImageView::ContactImageView(QWidget *parent)
    : QWidget(parent)
{
}

void ContactImageView::setDrawsBackground(bool draws)
{
    m_drawsBackground = draws;
    update();
}

void ContactImageView::paintEvent(QPaintEvent *) {}
void ContactImageView::resizeEvent(QResizeEvent *) {}

} // namespace tarnwick
