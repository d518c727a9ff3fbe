/*
 * Lays out a page of wrapped text above one button and turns the window's close event into a
 * signal. The button calls close(), so it takes the same road as the window frame and both end in
 * closeEvent.
 */
#include "app/OnboardingWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick {

OnboardingWindow::OnboardingWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("OnboardingWindow"));
    setWindowTitle(tr("Welcome to Tarnwick"));
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(tr("Tarnwick keeps every thread in one place: the Inbox, Set Aside, "
                               "Complete, a reminder day or a list. Organise a thread and it "
                               "leaves the Inbox."),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *done = new QPushButton(tr("Get Started"), this);
    done->setObjectName(QStringLiteral("OnboardingDone"));
    connect(done, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(done, 0, Qt::AlignRight);
    resize(420, 200);
}

// The signal goes out from inside the close event, so a directly connected receiver runs before
// the window is hidden.
void OnboardingWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    Q_EMIT closed();
}

} // namespace tarnwick
