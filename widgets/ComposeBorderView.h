#pragma once

#include <QWidget>

namespace tarnwick {

// The compose window's separator lines (under the attachment strip, the Cc and Bcc fields):
// a view filled with "#bbbbbb". Main thread.
class ComposeBorderView final : public QWidget {
    Q_OBJECT
public:
    explicit ComposeBorderView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tarnwick
