/*
 * Passes the parent to QTableView and changes none of its behaviour.
 */
#include "widgets/TWTableView.h"

namespace tarnwick {

TWTableView::TWTableView(QWidget *parent)
    : QTableView(parent)
{
}

} // namespace tarnwick
