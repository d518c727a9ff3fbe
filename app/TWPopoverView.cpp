#include "app/TWPopoverView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

int g_shown = 0;

} // namespace

TWPopoverView::TWPopoverView(QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
    setObjectName(QStringLiteral("TWPopoverView"));
    setFrameShape(QFrame::StyledPanel);
    setAttribute(Qt::WA_DeleteOnClose, false);
}

TWPopoverView::~TWPopoverView()
{
    if (m_counted)
        --g_shown;
}

bool TWPopoverView::isAnyShown()
{
    return g_shown > 0;
}

void TWPopoverView::showRelativeToRect(const QRect &rect, QWidget *view, int edge)
{
    m_anchorRect = rect;
    m_anchorView = view;
    m_preferredEdge = edge;
    if (m_type == Confirmation && !m_confirmButton)
        buildConfirmation();
    adjustSize();
    QPoint at;
    if (view) {
        const QRect global(view->mapToGlobal(rect.topLeft()), rect.size());
        switch (edge) {
        case LeftEdge:
            at = QPoint(global.left() - width(), global.center().y() - height() / 2);
            break;
        case MinYEdge:
            at = QPoint(global.center().x() - width() / 2, global.bottom());
            break;
        default:
            at = QPoint(global.right(), global.center().y() - height() / 2);
            break;
        }
    }
    move(at);
    show();
}

void TWPopoverView::buildConfirmation()
{
    auto *layout = new QVBoxLayout(this);
    // Plain text: the prompt and the detail may name a list.
    m_confirmButton = new QPushButton(this);
    m_confirmButton->setObjectName(QStringLiteral("ConfirmButton"));
    m_confirmButton->setText(QString(m_prompt).replace(QLatin1Char('&'), QStringLiteral("&&")));
    m_confirmButton->setDefault(true);
    m_detailLabel = new QLabel(this);
    m_detailLabel->setTextFormat(Qt::PlainText);
    m_detailLabel->setText(m_detail.isEmpty() ? tr("Disable confirmation messages in Preferences")
                                              : m_detail);
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
    layout->addWidget(m_confirmButton);
    layout->addWidget(m_detailLabel);
    layout->addWidget(m_cancelButton);
    connect(m_confirmButton, &QPushButton::clicked, this, [this] {
        // Once: the popover closes right after, and a second press cannot reach it.
        auto confirmed = std::exchange(m_confirmed, {});
        if (confirmed)
            confirmed(true);
        close();
    });
    connect(m_cancelButton, &QPushButton::clicked, this, &QWidget::close);
}

void TWPopoverView::showEvent(QShowEvent *event)
{
    if (!m_counted && m_type != HelpTip && m_type != ShortTip) {
        m_counted = true;
        ++g_shown;
    }
    QFrame::showEvent(event);
}

void TWPopoverView::hideEvent(QHideEvent *event)
{
    if (m_counted) {
        m_counted = false;
        --g_shown;
    }
    QFrame::hideEvent(event);
}

} // namespace tarnwick
