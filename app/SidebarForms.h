#pragma once

#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRect>

#include <functional>

class QGraphicsOpacityEffect;

namespace tarnwick {

namespace platform {
class UserDefaults;
}

class MainWindow;

// Lays out the main window's sidebar in its full or compact form from the stored choice
// ("closeSources3": YES shows the full sidebar). In the compact form the split view starts
// left of the window, so that the full sidebar and its divider lie under the 75-point compact
// column and the thread list starts right of it; a change of form slides the split view over
// 0.25 s. A freely sized window narrower than 600 points grows or shrinks by the difference
// of the two forms' widths, so the thread list and the reader keep theirs. Main thread.
class SidebarForms final : public QObject {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 250;
    static constexpr int kNarrowWindow = 600;

    SidebarForms(MainWindow &window, platform::UserDefaults &defaults, QObject *parent = nullptr);

    // Whether the stored choice is the full sidebar.
    bool showsFullSidebar() const;
    // Lays out the stored form; `animated` slides the split view there and applies the
    // window width rule, else everything is placed at once and the window keeps its size.
    // `focusThreadList` runs when the compact form takes the focus from the full sidebar.
    void apply(bool animated, const std::function<void()> &focusThreadList);

    // The split view's frame for a form in the wrapper as it is now.
    QRect splitFrame(bool full) const;
    // The full sidebar with its divider, in whole points.
    int measuredSidebarWidth() const;
    // The full sidebar's opacity: 1 shown, 0 in the compact form.
    double sidebarOpacity() const;
    // The running slide, or null.
    QPropertyAnimation *animation() const { return m_animation; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool windowIsFreelySized() const;

    MainWindow &m_window;
    platform::UserDefaults &m_defaults;
    QGraphicsOpacityEffect *m_opacity;
    QPointer<QPropertyAnimation> m_animation;
    // Wrapper resizes caused by the width rule are taken by the slide itself.
    bool m_applying = false;
};

} // namespace tarnwick
