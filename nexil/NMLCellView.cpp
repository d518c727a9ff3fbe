/*
 * Builds a row's two labels and three flat buttons and passes the user's actions to the delegate,
 * with the cell itself as the argument. The labels let the mouse through to the cell, so a double
 * click on the text reaches the same openAction as the Open button. Until a delegate is set, the
 * actions do nothing.
 */
#include "nexil/NMLCellView.h"

#include "nexil/NMCellViewDelegate.h"
#include "widgets/ViewColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace tarnwick {

namespace {

QLabel *textLabel(QWidget *parent, const QFont &font, const QColor &colour)
{
    auto *label = new QLabel(parent);
    // Left to detect the format itself, QLabel would render a subject holding HTML tags as rich
    // text; this shows the tags literally.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    ViewColors::setForegroundColor(label, colour);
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

QFont NMLCellView::senderFont()
{
    QFont font;
    font.setPointSize(16);
    font.setWeight(QFont::Medium);
    return font;
}

QFont NMLCellView::subjectFont()
{
    QFont font;
    font.setPointSize(14);
    return font;
}

QColor NMLCellView::senderColour()
{
    return QColor(0x25, 0x25, 0x25);
}

QColor NMLCellView::subjectColour()
{
    return QColor(0x82, 0x82, 0x82);
}

QColor NMLCellView::buttonColour()
{
    return QColor(0xAD, 0xAD, 0xAD);
}

QStringList NMLCellView::buttonTitles()
{
    // The constructor picks titles by position, so a new order here would relabel the buttons
    // without changing what they do.
    return {QStringLiteral("Open"), QStringLiteral("Reply"), QStringLiteral("Complete")};
}

NMLCellView::NMLCellView(QWidget *parent)
    : QWidget(parent)
    , m_sender(textLabel(this, senderFont(), senderColour()))
    , m_subject(textLabel(this, subjectFont(), subjectColour()))
    , m_openButton(rowButton(this, buttonTitles().at(0)))
    , m_replyButton(rowButton(this, buttonTitles().at(1)))
    , m_completeButton(rowButton(this, buttonTitles().at(2)))
{
    // Opaque, so the painted row beneath does not show through.
    setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(0);
    layout->addWidget(m_sender);
    layout->addWidget(m_subject, 1);
    layout->addWidget(m_openButton);
    layout->addWidget(m_replyButton);
    layout->addWidget(m_completeButton);
    m_subject->setMinimumWidth(0);
    // Ignored keeps the text's width out of the layout's sums. With the stretch of 1 the subject
    // takes the room the sender and buttons leave, and a long one is cut off instead of widening
    // the cell.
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
    // Adds no separator of its own: "Ann" and " - Lunch" give "Ann - Lunch".
    return m_sender->text() + m_subject->text();
}

void NMLCellView::hasLoaded()
{
    for (QPushButton *button : {m_completeButton, m_replyButton, m_openButton})
        ViewColors::setTextColor(button, buttonColour());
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
    // The base handler ends in mousePressEvent, which ignores the event, so accepting has to come
    // after it; other buttons' double clicks stay ignored and go on to the parent.
    QWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) {
        openAction();
        // Handled here: the list under the cell would open the row a second time.
        event->accept();
    }
}

} // namespace tarnwick
