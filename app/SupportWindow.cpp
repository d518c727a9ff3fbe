#include "app/SupportWindow.h"

#include <QVBoxLayout>
#include <QWebEngineView>

namespace tarnwick {

SupportWindow::SupportWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_view(new QWebEngineView(this))
{
    setObjectName(QStringLiteral("SupportWindow"));
    setWindowTitle(tr("Support"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(800, 640);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

void SupportWindow::setLocation(const QUrl &address)
{
    m_location = address;
    m_view->load(address);
}

} // namespace tarnwick
