#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace tarnwick {

class TWButton;

// What the bottom bar reports; its owner implements it.
class ThreadListBottomBarViewControllerDelegate {
public:
    virtual ~ThreadListBottomBarViewControllerDelegate() = default;
    virtual void didPressRefresh() = 0;
    virtual void didPressCollapseMessages() = 0;
    virtual void didPressOpenCloseThreadView() = 0;
};

// The bar under the thread list: refresh, collapse-messages and reader buttons as icon
// glyphs, the sync status text, and a border line along the top that the owner shows while
// the rows reach down behind the bar. It only draws and reports presses. Main thread.
class ThreadListBottomBarViewController final : public QWidget {
    Q_OBJECT
public:
    explicit ThreadListBottomBarViewController(QWidget *parent = nullptr);

    void setDelegate(ThreadListBottomBarViewControllerDelegate *delegate) { m_delegate = delegate; }
    TWButton *refreshButton() const { return m_refresh; }
    // The refresh button's own title, which it shows again when its spinner stops.
    static QString refreshTitle();
    QPushButton *collapseButton() const { return m_collapse; }
    QPushButton *expandCollapseThreadViewButton() const { return m_expandCollapse; }
    QLabel *syncTextField() const { return m_syncText; }
    QWidget *topBorder() const { return m_topBorder; }
    void showTopBorder(bool show);
    bool topBorderShown() const { return m_borderShown; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    ThreadListBottomBarViewControllerDelegate *m_delegate = nullptr;
    QWidget *m_topBorder;
    TWButton *m_refresh;
    QPushButton *m_collapse;
    QPushButton *m_expandCollapse;
    QLabel *m_syncText;
    bool m_borderShown = false;
};

} // namespace tarnwick
