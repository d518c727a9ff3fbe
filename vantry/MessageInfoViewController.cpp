/*
 * Shows four facts about one message in a popup that deletes itself. The reply and the link have
 * to be set before viewDidLoad(), which checks them all before it touches a label; until then each
 * label shows a dash.
 */
#include "vantry/MessageInfoViewController.h"

#include <QFormLayout>
#include <QLabel>

namespace tarnwick {

MessageInfoViewController::MessageInfoViewController(QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
    // A popup closes on a click outside it and is then deleted, so a plain pointer kept elsewhere
    // would dangle.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto field = [this] {
        auto *label = new QLabel(QStringLiteral("-"), this);
        // Values come from the service: never read as markup.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    m_subject = field();
    m_sender = field();
    m_date = field();
    m_url = field();
    auto *form = new QFormLayout(this);
    form->addRow(tr("Subject:"), m_subject);
    form->addRow(tr("From:"), m_sender);
    form->addRow(tr("Date:"), m_date);
    form->addRow(tr("Subscription:"), m_url);
}

void MessageInfoViewController::viewDidLoad()
{
    if (!m_info)
        return;
    QStringList values;
    // The order of the keys fixes the indexes used below: 1 is the name and 2 the address.
    for (const char *key : {"subject", "fromName", "fromAddress", "receivedDate"}) {
        const QJsonValue value = m_info->value(QLatin1String(key));
        if (!value.isString())
            return;
        values.append(value.toString());
    }
    if (!m_subscriptionUrl)
        return;
    m_subject->setText(values[0]);
    m_sender->setText(values[1] + QLatin1String(" <") + values[2] + QLatin1Char('>'));
    m_date->setText(values[3]);
    m_url->setText(*m_subscriptionUrl);
}

void MessageInfoViewController::popUp(QWidget *anchor)
{
    // The size must be settled before width() is used. A popup 200 wide under an anchor 30 wide
    // starts 170 to its left, so their right edges meet.
    adjustSize();
    move(anchor->mapToGlobal(QPoint(anchor->width() - width(), anchor->height())));
    show();
}

} // namespace tarnwick
