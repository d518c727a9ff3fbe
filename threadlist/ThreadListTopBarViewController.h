#pragma once

#include <QWidget>

class QPushButton;

namespace tarnwick {

// What the top bar reports; its owner implements it.
class ThreadListTopBarViewControllerDelegate {
public:
    virtual ~ThreadListTopBarViewControllerDelegate() = default;
    virtual void didPressIncompleteButton() = 0;
    virtual void didPressCompleteButton() = 0;
};

// The bar above a list: the toggle between its Incomplete and Complete sides, each an icon
// and a word. The titles' shades are its only state: the pressed side dark, the other light.
// Main thread.
class ThreadListTopBarViewController final : public QWidget {
    Q_OBJECT
public:
    explicit ThreadListTopBarViewController(QWidget *parent = nullptr);

    void setDelegate(ThreadListTopBarViewControllerDelegate *delegate) { m_delegate = delegate; }
    QPushButton *incompleteIconBtn() const { return m_incompleteIcon; }
    QPushButton *incompleteTextBtn() const { return m_incompleteText; }
    QPushButton *completeIconBtn() const { return m_completeIcon; }
    QPushButton *completeTextBtn() const { return m_completeText; }
    // True shows the Incomplete side as selected.
    void setAttributesWithSelection(bool incomplete);
    // The shade of a button's title.
    static QColor titleColor(const QPushButton *button);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void pressedIncomplete();
    void pressedComplete();

    ThreadListTopBarViewControllerDelegate *m_delegate = nullptr;
    QPushButton *m_incompleteIcon;
    QPushButton *m_incompleteText;
    QPushButton *m_completeIcon;
    QPushButton *m_completeText;
    QWidget *m_topBorder;
};

} // namespace tarnwick
