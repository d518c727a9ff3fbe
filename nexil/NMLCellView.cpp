#include "nexil/NMLCellView.h"

#include "nexil/NMCellViewDelegate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace tarnwick {

namespace {

QLabel *textLabel(QWidget *parent, int points, bool medium, const char *colour)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    QFont font;
    font.setPointSize(points);
    if (medium)
        font.setWeight(QFont::Medium);
    label->setFont(font);
    // Colours through the palette: a style sheet per row costs a style of its own per widget.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(QLatin1String(colour)));
    label->setPalette(palette);
    // A click on the text belongs to the row.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QPushButton *rowButton(QWidget *parent, const QString &title)
{
    auto *button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

NMLCellView::NMLCellView(QWidget *parent)
    : QWidget(parent)
    , m_sender(textLabel(this, 16, true, "#252525"))
    , m_subject(textLabel(this, 14, false, "#828282"))
    , m_openButton(rowButton(this, QStringLiteral("Open")))
    , m_replyButton(rowButton(this, QStringLiteral("Reply")))
    , m_completeButton(rowButton(this, QStringLiteral("Complete")))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(0);
    layout->addWidget(m_sender);
    layout->addWidget(m_subject, 1);
    layout->addWidget(m_openButton);
    layout->addWidget(m_replyButton);
    layout->addWidget(m_completeButton);
    m_subject->setMinimumWidth(0);
    m_subject->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    connect(m_openButton, &QPushButton::clicked, this, &NMLCellView::openAction);
    connect(m_replyButton, &QPushButton::clicked, this, &NMLCellView::replyAction);
    connect(m_completeButton, &QPushButton::clicked, this, &NMLCellView::completeAction);
}

void NMLCellView::setText(const QString &sender, const QString &subject)
{
    m_sender->setText(sender);
    m_subject->setText(subject);
}

QString NMLCellView::text() const
{
    return m_sender->text() + m_subject->text();
}

void NMLCellView::hasLoaded()
{
    for (QPushButton *button : {m_completeButton, m_replyButton, m_openButton}) {
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, QColor(0xAD, 0xAD, 0xAD));
        button->setPalette(palette);
    }
}

void NMLCellView::openAction()
{
    if (m_delegate)
        m_delegate->openMessage(this);
}

void NMLCellView::replyAction()
{
    if (m_delegate)
        m_delegate->replyToMessage(this);
}

void NMLCellView::completeAction()
{
    if (m_delegate)
        m_delegate->completeMessage(this);
}

void NMLCellView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        openAction();
}

} // namespace tarnwick
