#pragma once

#include <QWidget>

namespace tarnwick {

// A white header band with a faint rule along its bottom edge, 12 points in from each side.
// Main thread.
class ViewHeader final : public QWidget {
    Q_OBJECT
public:
    explicit ViewHeader(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tarnwick
