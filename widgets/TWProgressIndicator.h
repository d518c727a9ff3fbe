#pragma once

#include <QTimer>
#include <QWidget>

namespace tarnwick {

// A spinning progress indicator: twelve spokes whose brightness turns while it animates, at
// 32 points (regular), 16 (small) or 10 (mini). Hidden while stopped unless told otherwise.
// Main thread.
class TWProgressIndicator final : public QWidget {
    Q_OBJECT
public:
    enum class ControlSize { Regular, Small, Mini };

    explicit TWProgressIndicator(QWidget *parent = nullptr);

    static int sideFor(ControlSize size);
    ControlSize controlSize() const { return m_controlSize; }
    // Also resizes the indicator to the side of that size.
    void setControlSize(ControlSize size);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_timer.isActive(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ControlSize m_controlSize = ControlSize::Regular;
    QTimer m_timer;
    int m_step = 0;
};

} // namespace tarnwick
