/*
 * Turns a click into a spinner that covers the button until a caller or a timer takes it away. A
 * left press arms m_tracking, the matching release shows the spinner and starts the one-shot
 * timer, and its timeout restores the idle title unless m_externallyStartedIndicator was set
 * meanwhile. Both ways of showing share showSpinner, and both ways of ending go through
 * hideProgressIndicatorWithTitle, which resets the flag for the next click.
 */
#include "widgets/TWButton.h"

#include <QMouseEvent>

namespace tarnwick {

TWButton::TWButton(const QString &title, QWidget *parent)
    : QPushButton(title, parent)
{
    m_clickTimer.setObjectName(QStringLiteral("clickSpinnerTimer"));
    m_clickTimer.setParent(this);
    m_clickTimer.setSingleShot(true);
    m_clickTimer.setInterval(kClickSpinnerMilliseconds);
    connect(&m_clickTimer, &QTimer::timeout, this, [this] {
        if (!m_externallyStartedIndicator)
            hideProgressIndicatorWithTitle(m_idleTitle);
    });
}

void TWButton::showProgressIndicator()
{
    m_externallyStartedIndicator = true;
    // Does nothing when a click's spinner is already up; the flag set above then keeps the timeout
    // from removing it.
    showSpinner();
}

void TWButton::hideProgressIndicatorWithTitle(const QString &title)
{
    // Searches the direct children instead of using m_spinner, so an indicator it does not point
    // to goes as well.
    for (TWProgressIndicator *indicator :
         findChildren<TWProgressIndicator *>(QString(), Qt::FindDirectChildrenOnly))
        delete indicator;
    if (isCheckable())
        setChecked(false);
    setText(title);
    setEnabled(true);
    m_spinner.clear();
    m_externallyStartedIndicator = false;
}

// The spinner sits a little above the middle: 2 points for a regular button, 1 for smaller.
void TWButton::showSpinner()
{
    if (m_spinner)
        return;
    const bool regular = m_controlSize == ControlSize::Regular;
    const auto size =
        regular ? TWProgressIndicator::ControlSize::Small : TWProgressIndicator::ControlSize::Mini;
    const int side = TWProgressIndicator::sideFor(size);
    const int offset = regular ? 2 : 1;
    const QRect bounds = rect();
    auto *spinner = new TWProgressIndicator(this);
    spinner->setControlSize(size);
    // A 100 by 30 regular button puts its 16 point spinner at x 42, y 7 - 2 = 5.
    spinner->move(bounds.x() + (bounds.width() - side) / 2,
                  bounds.y() + (bounds.height() - side) / 2 - offset);
    spinner->startAnimation();
    spinner->show();
    m_spinner = spinner;
    if (isCheckable())
        setChecked(true);
    setText(QString());
    setIcon(QIcon());
    setEnabled(false);
}

void TWButton::mousePressEvent(QMouseEvent *event)
{
    QPushButton::mousePressEvent(event);
    m_tracking = event->button() == Qt::LeftButton && isDown();
}

// The button sends its action when the press ends, so the spinner comes after that.
void TWButton::mouseReleaseEvent(QMouseEvent *event)
{
    QPushButton::mouseReleaseEvent(event);
    if (!m_tracking || event->button() != Qt::LeftButton)
        return;
    m_tracking = false;
    showSpinner();
    m_clickTimer.start();
}

} // namespace tarnwick
