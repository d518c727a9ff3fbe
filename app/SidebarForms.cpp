/*
 * Switches the sidebar between two forms by moving the split view inside the wrapper, not by
 * hiding the sidebar. apply() reads the stored choice, adjusts the window width where the rule
 * allows, then places or slides the split view and swaps the compact column with the sidebar's
 * opacity. An event filter on the wrapper keeps the layout fitting when the window is resized,
 * even in the middle of a slide.
 */
#include "app/SidebarForms.h"

#include "app/MainWindow.h"
#include "platform/UserDefaults.h"
#include "widgets/ThreadsSplitView.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QToolButton>

namespace tarnwick {

namespace {

const QString kCloseSources = QStringLiteral("closeSources3");

} // namespace

SidebarForms::SidebarForms(MainWindow &window, platform::UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_defaults(defaults)
    , m_opacity(new QGraphicsOpacityEffect(window.sidebarPane()))
{
    m_opacity->setOpacity(1.0);
    // The effect is switched off while the sidebar is fully shown, so it is then painted directly;
    // sidebarOpacity() reads a disabled effect as 1.
    m_opacity->setEnabled(false);
    window.sidebarPane()->setGraphicsEffect(m_opacity);
    window.wrapperView()->installEventFilter(this);
}

bool SidebarForms::showsFullSidebar() const
{
    return m_defaults.boolValue(kCloseSources);
}

int SidebarForms::measuredSidebarWidth() const
{
    const QWidget *sidebar = m_window.sidebarPane();
    return (sidebar ? sidebar->width() : 0) + ThreadsSplitView::kDividerWidth;
}

// The compact frame starts left of the wrapper and still ends at its right edge. With a measured
// width of 201, a compact column of 75 and a wrapper of 500, x is -126 and the width 626, so the
// thread list begins at 75.
QRect SidebarForms::splitFrame(bool full) const
{
    const QRect wrapper = m_window.wrapperView()->rect();
    if (full)
        return wrapper;
    const int sidebar = measuredSidebarWidth();
    return QRect(MainWindow::kCompactWidth - sidebar, 0,
                 wrapper.width() + sidebar - MainWindow::kCompactWidth, wrapper.height());
}

double SidebarForms::sidebarOpacity() const
{
    return m_opacity->isEnabled() ? m_opacity->opacity() : 1.0;
}

bool SidebarForms::windowIsFreelySized() const
{
    // The window manager decides the size of a maximized or full-screen window.
    return !(m_window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
}

void SidebarForms::apply(bool animated, const std::function<void()> &focusThreadList)
{
    const bool full = showsFullSidebar();
    ThreadsSplitView *split = m_window.sourceListSplitView();
    // A slide still running stops where it is, and the geometry read next makes the new one start
    // from there.
    if (m_animation)
        m_animation->stop();
    const QRect from = split->geometry();

    m_window.sourcesButton()->setChecked(full);
    split->setHideDivider(!full);
    if (animated && windowIsFreelySized() && m_window.width() < kNarrowWindow) {
        // The same amount both ways, so that a round trip gives every pane its width back.
        const int change = measuredSidebarWidth() - MainWindow::kCompactWidth;
        // The resize can reach eventFilter at once; without the flag the split view would jump to
        // its final frame before the slide starts.
        m_applying = true;
        m_window.resize(m_window.width() + (full ? change : -change), m_window.height());
        m_applying = false;
    }
    QWidget *compact = m_window.compactSourceList();
    compact->setGeometry(0, 0, MainWindow::kCompactWidth, m_window.wrapperView()->height());
    // Computed after the resize, because the frame depends on the wrapper's new size.
    const QRect to = splitFrame(full);
    if (animated && from != to) {
        auto *animation = new QPropertyAnimation(split, "geometry", this);
        animation->setDuration(kAnimationMs);
        animation->setStartValue(from);
        animation->setEndValue(to);
        m_animation = animation;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        split->setGeometry(to);
    }

    if (full) {
        compact->hide();
        m_opacity->setOpacity(1.0);
        m_opacity->setEnabled(false);
    } else {
        // The focus moves before the sidebar turns transparent, so typing does not go to something
        // the user cannot see.
        if (focusThreadList)
            focusThreadList();
        compact->show();
        compact->raise();
        m_opacity->setEnabled(true);
        // Transparent rather than hidden: the sidebar keeps its place in the split view, and its
        // width can still be measured.
        m_opacity->setOpacity(0.0);
    }
}

bool SidebarForms::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched == m_window.wrapperView() && !m_applying) {
        const QRect to = splitFrame(showsFullSidebar());
        m_window.compactSourceList()->setGeometry(0, 0, MainWindow::kCompactWidth,
                                                  m_window.wrapperView()->height());
        // Moving the end value lets a running slide finish at the new size; setting the geometry
        // here would be overwritten by its next step. A stopped animation may still exist until
        // the event loop deletes it, hence the state check.
        if (m_animation && m_animation->state() == QAbstractAnimation::Running)
            m_animation->setEndValue(to);
        else
            m_window.sourceListSplitView()->setGeometry(to);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tarnwick
