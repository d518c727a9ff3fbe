#pragma once

#include <QLabel>

#include <functional>

namespace tarnwick {

// Text that acts on the mouse: a stored mouse-down action runs on press, a stored click
// action on release, and each then keeps the event from the label and its parents; with no
// action stored the label handles the event as any label does. Main thread.
class NSTextFieldClickable final : public QLabel {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    explicit NSTextFieldClickable(QWidget *parent = nullptr);
    explicit NSTextFieldClickable(const QString &text, QWidget *parent = nullptr);

    // Each replaces any earlier action; an empty one removes it.
    void onClick(Action action) { m_block = std::move(action); }
    void onMouseDown(Action action) { m_mouseDown = std::move(action); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Action m_block;
    Action m_mouseDown;
};

} // namespace tarnwick
