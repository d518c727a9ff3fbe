#pragma once

#include <QColor>
#include <QWidget>

namespace tarnwick {

// A plain view filled with one colour, its corners rounded when a radius is set. Painting it is
// much cheaper than a style sheet, which would restyle every widget inside. Main thread.
class Background final : public QWidget {
    Q_OBJECT
public:
    explicit Background(QWidget *parent = nullptr);

    QColor backgroundColor() const { return m_backgroundColor; }
    // Stores the colour for the next paint.
    void setBackgroundColor(const QColor &color) { m_backgroundColor = color; }
    void setCornerRadius(qreal radius) { m_cornerRadius = radius; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_backgroundColor;
    qreal m_cornerRadius = 0;
};

} // namespace tarnwick
