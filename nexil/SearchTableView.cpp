/*
 * Keeps a selected row of its own on top of a Qt table whose selection is switched off. Keys,
 * clicks and outside calls all change it through selectRowAlone, which checks the range, scrolls,
 * repaints and signals. Keys other than Up, Down, Return, Enter and Escape are handed to the view
 * set for unused events, or dropped when there is none.
 */
#include "nexil/SearchTableView.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

namespace tarnwick {

SearchTableView::SearchTableView(QWidget *parent)
    : QTableView(parent)
{
    setObjectName(QStringLiteral("SearchTableView"));
    // The selection is ours: QTableView's would refuse rows the user may not select.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A click chooses and the list goes: the focus stays in the field. Down moves it here.
    setFocusPolicy(Qt::TabFocus);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    // Lifts the style's minimum height, which would otherwise stretch low rows such as separators.
    verticalHeader()->setMinimumSectionSize(0);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

void SearchTableView::setRowSelectable(std::function<bool(int row)> selectable)
{
    m_selectable = std::move(selectable);
}

bool SearchTableView::allowed(int row) const
{
    return !m_selectable || m_selectable(row);
}

void SearchTableView::selectRowAlone(int row)
{
    const int rows = model() ? model()->rowCount() : 0;
    // Anything out of range means no selection: with 5 rows, both 5 and -2 become -1.
    const int selected = row >= 0 && row < rows ? row : -1;
    if (selected == m_selectedRow)
        return;
    m_selectedRow = selected;
    if (selected >= 0)
        scrollTo(model()->index(selected, 0));
    viewport()->update();
    Q_EMIT selectionDidChange(selected);
}

// Selects each row it passes, so skipped rows are signalled too. With nothing selected, a blocked
// row 0 and an allowed row 1, one call signals 0 and then 1. On the last row it does nothing.
void SearchTableView::selectNext()
{
    const int rows = model() ? model()->rowCount() : 0;
    int row = m_selectedRow < 0 ? 0 : m_selectedRow + 1;
    while (row < rows) {
        selectRowAlone(row);
        if (allowed(row))
            return;
        ++row;
    }
}

// Stops at row 0 and never clears the selection; from 0 or -1 the loop does not run.
void SearchTableView::selectPrevious()
{
    int row = m_selectedRow;
    while (row > 0) {
        --row;
        selectRowAlone(row);
        if (allowed(row))
            return;
    }
}

void SearchTableView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Down:
        selectNext();
        return;
    case Qt::Key_Up:
        selectPrevious();
        return;
    // Kept from the field, where their control characters would be added to the text.
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        QTableView::keyPressEvent(event);
        return;
    default:
        break;
    }
    QWidget *view = m_unusedEventsView;
    if (!view)
        return;
    view->activateWindow();
    view->setFocus(Qt::OtherFocusReason);
    // A key without text, such as Left, adds nothing here but still moves the focus to the field.
    if (auto *field = qobject_cast<QLineEdit *>(view)) {
        // Written without the field's action: the suggestions follow at the next edit.
        field->setText(field->text() + event->text());
        field->end(false);
        return;
    }
    QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(),
                   event->isAutoRepeat(), ushort(event->count()));
    QApplication::sendEvent(view, &copy);
}

void SearchTableView::mousePressEvent(QMouseEvent *event)
{
    QTableView::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // rowAt answers -1 for a press below the last row.
    const int row = rowAt(int(event->position().y()));
    if (row < 0 || !allowed(row))
        return;
    selectRowAlone(row);
    Q_EMIT rowClicked(row);
}

} // namespace tarnwick
