#pragma once

#include <QLineEdit>

namespace tarnwick {

// The compose window's one-line fields (subject and the like): a plain text field, its own
// class so that the window's look can single it out. Main thread.
class ComposeTextField final : public QLineEdit {
    Q_OBJECT
public:
    explicit ComposeTextField(QWidget *parent = nullptr);
};

} // namespace tarnwick
