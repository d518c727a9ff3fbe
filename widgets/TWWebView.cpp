#include "widgets/TWWebView.h"

#include <QChildEvent>
#include <QDragEnterEvent>
#include <QDropEvent>

namespace tarnwick {

namespace {

bool isDragEvent(QEvent::Type type)
{
    return type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::DragLeave ||
           type == QEvent::Drop;
}

} // namespace

TWWebView::TWWebView(QWidget *parent)
    : QWebEngineView(parent)
{
    setAcceptDrops(true);
}

// The engine draws into a child widget that may take drag events itself; they are caught
// there before it can pass them on.
void TWWebView::childEvent(QChildEvent *event)
{
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
    QWebEngineView::childEvent(event);
}

bool TWWebView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != this && isDragEvent(event->type())) {
        switch (event->type()) {
        case QEvent::DragEnter:
            dragEnterEvent(static_cast<QDragEnterEvent *>(event));
            break;
        case QEvent::DragMove:
            dragMoveEvent(static_cast<QDragMoveEvent *>(event));
            break;
        case QEvent::DragLeave:
            dragLeaveEvent(static_cast<QDragLeaveEvent *>(event));
            break;
        default:
            dropEvent(static_cast<QDropEvent *>(event));
            break;
        }
        return true;
    }
    return QWebEngineView::eventFilter(watched, event);
}

// No drag operation is possible over the page: the desktop shows no drop indication, and
// nothing reaches the page to replace it.
void TWWebView::dragEnterEvent(QDragEnterEvent *event)
{
    event->setDropAction(Qt::IgnoreAction);
    event->ignore();
}

void TWWebView::dragMoveEvent(QDragMoveEvent *event)
{
    event->setDropAction(Qt::IgnoreAction);
    event->ignore();
}

void TWWebView::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

void TWWebView::dropEvent(QDropEvent *event)
{
    event->setDropAction(Qt::IgnoreAction);
    event->ignore();
}

} // namespace tarnwick
