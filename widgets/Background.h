#pragma once

#include <QColor>
#include <QWidget>

namespace tarnwick {

// A plain view filled with one colour. Main thread.
class Background final : public QWidget {
    Q_OBJECT
public:
    explicit Background(QWidget *parent = nullptr);

    QColor backgroundColor() const { return m_backgroundColor; }
    // Stores the colour for the next paint.
    void setBackgroundColor(const QColor &color) { m_backgroundColor = color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_backgroundColor;
};

} // namespace tarnwick
