#pragma once

#include <QDialog>

class QLabel;

namespace tarnwick {

// The progress sheet shown on the main window while an account is removed: a fixed text and a
// spinner, no buttons; only its owner ends it. Main thread.
class RemovingSheet final : public QDialog {
    Q_OBJECT
public:
    explicit RemovingSheet(QWidget *window);

    QLabel *label() const { return m_label; }
    QWidget *spinner() const { return m_spinner; }

protected:
    // Escape does not end it: the removal goes on whatever the user presses.
    void reject() override {}

private:
    QLabel *m_label = nullptr;
    QWidget *m_spinner = nullptr;
};

} // namespace tarnwick
