#include "compose/ComposeWindowFileBrowserView.h"

#include "reader/FileBrowserView.h"
#include "reader/FileItem.h"

#include <QScrollArea>

namespace tarnwick {

ComposeWindowFileBrowserView::ComposeWindowFileBrowserView(QWidget *parent)
    : QWidget(parent)
{
}

ComposeWindowFileBrowserView::~ComposeWindowFileBrowserView() = default;

void ComposeWindowFileBrowserView::setDrawsBorder(bool on)
{
    m_drawsBorder = on;
    update();
}

void ComposeWindowFileBrowserView::setFiles(const QStringList &files)
{
    m_files = files;
}

void ComposeWindowFileBrowserView::load() {}

void ComposeWindowFileBrowserView::removeFileItem(const QString &escapedPath) {}

void ComposeWindowFileBrowserView::dragEnterEvent(QDragEnterEvent *event) {}

void ComposeWindowFileBrowserView::dragMoveEvent(QDragMoveEvent *event) {}

void ComposeWindowFileBrowserView::dropEvent(QDropEvent *event) {}

void ComposeWindowFileBrowserView::paintEvent(QPaintEvent *event) {}

bool ComposeWindowFileBrowserView::eventFilter(QObject *watched, QEvent *event)
{
    return QWidget::eventFilter(watched, event);
}

} // namespace tarnwick
