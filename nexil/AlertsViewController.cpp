/*
 * Shows one alert of a list and turns a mouse press into either a step through the list or a jump
 * to the alert's message. What is shown depends on the list and the current index alone: setAlerts
 * and step both end in setCurrentIndex, which stores the index and lets redraw bring the three
 * labels in line with it. The labels let the mouse through, so mousePressEvent receives the press
 * and decides by position. Opening an alert drives the thread list and the sidebar first and turns
 * to the search field only when they do not find the message.
 */
#include "nexil/AlertsViewController.h"

#include "app/SearchFieldController.h"
#include "app/SidebarPane.h"
#include "app/ThreadListPane.h"
#include "widgets/ViewColors.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace tarnwick {

namespace {

QLabel *glyphLabel(char16_t glyph, QWidget *parent)
{
    auto *label = new QLabel(QString(QChar(glyph)), parent);
    QFont font(QStringLiteral("FontAwesome"));
    font.setPointSize(13);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    ViewColors::setForegroundColor(label, Qt::white);
    // Clicks belong to the line, which tells the strip from the text by position.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

AlertsViewController::AlertsViewController(std::shared_ptr<ThreadListPane> threadList,
                                           std::shared_ptr<SidebarPane> sidebar,
                                           std::shared_ptr<SearchFieldController> search,
                                           QWidget *parent)
    : QWidget(parent)
    , m_threadList(std::move(threadList))
    , m_sidebar(std::move(sidebar))
    , m_search(std::move(search))
    , m_label(new QLabel(this))
    , m_alertIconLabel(glyphLabel(u'\uf071', this))    // exclamation-triangle
    , m_rotateButtonLabel(glyphLabel(u'\uf0dc', this)) // sort: up and down
{
    // Alert texts carry names from mail: never markup.
    m_label->setTextFormat(Qt::PlainText);
    ViewColors::setForegroundColor(m_label, Qt::white);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_rotateButtonLabel->setFixedWidth(kStripWidth);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_rotateButtonLabel);
    layout->addWidget(m_alertIconLabel);
    layout->addWidget(m_label, 1);
}

void AlertsViewController::setAlerts(const QList<NexilFacade::Alert> &alerts)
{
    m_alerts = alerts;
    // An empty list gets no index at all, and redraw then hides all three labels.
    setCurrentIndex(m_alerts.isEmpty() ? std::nullopt : std::optional<int>(0));
}

void AlertsViewController::setCurrentIndex(std::optional<int> index)
{
    m_currentIndex = index;
    redraw();
}

void AlertsViewController::redraw()
{
    // setCurrentIndex stores whatever it is given, so the range is checked here: an index past the
    // end hides the line just as no index does.
    const bool shown = m_currentIndex && *m_currentIndex >= 0 && *m_currentIndex < m_alerts.size();
    m_label->setText(shown ? m_alerts[*m_currentIndex].text : QString());
    m_rotateButtonLabel->setVisible(shown);
    m_alertIconLabel->setVisible(shown);
    m_label->setVisible(shown);
}

void AlertsViewController::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    const QPointF at = event->position();
    if (at.x() < kStripWidth)
        step(at.y() < height() / 2.0);
    else
        openCurrentAlert();
}

void AlertsViewController::step(bool back)
{
    const int count = int(m_alerts.size());
    if (count == 0)
        return;
    int next = 0;
    if (back) {
        // With three alerts, going back from 0 gives -1 and wraps to 2. No index counts as 0 here,
        // so it leads to the last alert too.
        next = m_currentIndex.value_or(0) - 1;
        if (next < 0)
            next = count - 1;
    } else {
        // No index counts as -1, so the first step forward lands on 0. With three alerts, 2
        // becomes 3 and wraps to 0.
        next = m_currentIndex.value_or(-1) + 1;
        if (next >= count)
            next = 0;
    }
    setCurrentIndex(next);
}

void AlertsViewController::openCurrentAlert()
{
    if (!m_currentIndex || *m_currentIndex < 0 || *m_currentIndex >= m_alerts.size())
        return;
    if (!m_threadList || !m_sidebar || !m_search)
        return;
    // Copied: opening the Inbox may hand the line a new list.
    const QString messageId = m_alerts[*m_currentIndex].messageId;
    // The old selection goes first; otherwise a row selected earlier could pass for the alert's
    // message in the hasSelectedRow check below. The message id is handed over before the category
    // changes, so that the list already knows it when its rows are replaced.
    m_threadList->clearSelection();
    m_threadList->selectThreadRowWithMessageIdAcrossFilterChange(messageId);
    m_sidebar->openCategory(1);
    // The list fetches its rows after the change: while it still waits for the message it
    // selects the thread once the rows hold it, or searches for it itself.
    if (m_threadList->hasSelectedRow() || m_threadList->pendingMessageId() == messageId)
        return;
    m_search->searchUnchangedQuery(QStringLiteral("mid:") + messageId);
}

} // namespace tarnwick
