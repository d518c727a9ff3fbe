#pragma once

#include <QComboBox>

namespace tarnwick {

// The From pop-up: a combo box drawn on the window's background colour, that tells which
// entry the pointer is on while its list is open and which one that was when it closes.
// Main thread.
class ComposePopUpButton final : public QComboBox {
    Q_OBJECT
public:
    explicit ComposePopUpButton(QWidget *parent = nullptr);

    void showPopup() override;
    void hidePopup() override;
    // The entry under the pointer while the list is open; -1 when none.
    int highlightedIndex() const { return m_highlighted; }

Q_SIGNALS:
    // The pointer moved onto an entry of the open list.
    void entryHighlighted(int index);
    // The list closed with `index` highlighted (-1 when none).
    void menuClosed(int index);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_highlighted = -1;
    bool m_open = false;
};

} // namespace tarnwick
