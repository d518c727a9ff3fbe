#pragma once

#include <QWidget>

namespace tarnwick {

// The contact picture's root widget: a light gray disc (white 0.87) filling it while no
// picture is shown. Main thread.
class ContactImageView final : public QWidget {
    Q_OBJECT
public:
    explicit ContactImageView(QWidget *parent = nullptr);

    bool drawsBackground() const { return m_drawsBackground; }
    void setDrawsBackground(bool draws);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool m_drawsBackground = true;
};

} // namespace tarnwick
