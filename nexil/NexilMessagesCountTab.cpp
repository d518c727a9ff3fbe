/*
 * Shows one figure with a caption and a highlight bar, and turns a left click into a call to the
 * delegate. The category chooses which of the facade's counts is shown, while the ident is what a
 * click reports; the two are set separately and need not be equal. The selected state changes only
 * through setSelected(), which the owner calls, so a click alone does not move the bar.
 */
#include "nexil/NexilMessagesCountTab.h"

#include "nexil/NMCountTabProtocol.h"
#include "widgets/ViewColors.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

QFont sized(int points, QFont::Weight weight)
{
    QFont font;
    font.setPointSize(points);
    font.setWeight(weight);
    return font;
}

} // namespace

NexilMessagesCountTab::NexilMessagesCountTab(QWidget *parent)
    : QWidget(parent)
    , m_numberLabel(new QLabel(QStringLiteral("-"), this))
    , m_descriptionLabel(new QLabel(this))
    , m_highlightBar(new QWidget(this))
{
    m_numberLabel->setFont(sized(24, QFont::Light));
    ViewColors::setForegroundColor(m_numberLabel, QColor(0xDE, 0xDE, 0xDE));
    m_numberLabel->setAlignment(Qt::AlignCenter);
    m_descriptionLabel->setFont(sized(11, QFont::Normal));
    ViewColors::setForegroundColor(m_descriptionLabel, QColor(0xAD, 0xAD, 0xAD));
    m_descriptionLabel->setAlignment(Qt::AlignCenter);
    // Plain text keeps a caption with angle brackets from being read as markup.
    m_descriptionLabel->setTextFormat(Qt::PlainText);
    // Shows the default caption from the member initialiser until setLabel() is called.
    m_descriptionLabel->setText(m_label);
    m_highlightBar->setFixedHeight(3);
    ViewColors::setBackgroundColor(m_highlightBar, QColor(0x35, 0x67, 0xB2));
    // The captions stay on one line whichever tab shows its bar.
    QSizePolicy bar = m_highlightBar->sizePolicy();
    bar.setRetainSizeWhenHidden(true);
    m_highlightBar->setSizePolicy(bar);
    m_highlightBar->setVisible(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(2);
    layout->addWidget(m_numberLabel);
    layout->addWidget(m_descriptionLabel);
    layout->addWidget(m_highlightBar);
    setCursor(Qt::PointingHandCursor);
}

// The numbers have gaps and are not tab positions: 11 gives PastDue, while 4 gives nullopt.
std::optional<NexilFacade::Tab> NexilMessagesCountTab::tabForCategory(qint64 category)
{
    switch (category) {
    case 1:
        return NexilFacade::Tab::NewMessages;
    case 2:
        return NexilFacade::Tab::SetAside;
    case 3:
        return NexilFacade::Tab::Completed;
    case 6:
        return NexilFacade::Tab::Due;
    case 11:
        return NexilFacade::Tab::PastDue;
    default:
        return std::nullopt;
    }
}

void NexilMessagesCountTab::setCategory(qint64 category)
{
    m_category = category;
    // A category with a count keeps the old figure until the next showCount().
    if (!tabForCategory(category))
        m_numberLabel->setText(QStringLiteral("-"));
}

void NexilMessagesCountTab::setLabel(const QString &label)
{
    m_label = label;
    m_descriptionLabel->setText(label);
}

void NexilMessagesCountTab::setSelected(bool selected)
{
    m_selected = selected;
    m_highlightBar->setVisible(selected);
}

void NexilMessagesCountTab::showCount(const NexilFacade::TabCounts &counts)
{
    const std::optional<NexilFacade::Tab> tab = tabForCategory(m_category);
    // The enum value is the subscript into `counts`, so the order of Tab and of that array belong
    // together.
    m_numberLabel->setText(tab ? QString::number(counts.counts[int(*tab)]) : QStringLiteral("-"));
}

void NexilMessagesCountTab::selected()
{
    if (m_delegate)
        m_delegate->countTabSelected(m_ident);
}

void NexilMessagesCountTab::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    // The release point decides: a press dragged off the tab and let go outside selects nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        selected();
}

} // namespace tarnwick
