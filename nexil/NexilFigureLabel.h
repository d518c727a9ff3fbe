#pragma once

#include <QWidget>

namespace tarnwick {

// One large figure of the Nexil pane: a QWidget that paints a whole number in 66-point digits
// followed by its unit word or "%" at 26 points, centred, on one baseline. The thin face is
// asked for and the system font of the same size stands in where it is missing. Main thread.
class NexilFigureLabel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNumberPoints = 66;
    static constexpr int kUnitPoints = 26;

    explicit NexilFigureLabel(QWidget *parent = nullptr);

    // Replaces the figure as a whole.
    void setFigure(qint64 value, const QString &unit);
    QString number() const { return m_number; }
    QString unit() const { return m_unit; }
    QFont numberFont() const;
    QFont unitFont() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_number = QStringLiteral("0");
    QString m_unit;
};

} // namespace tarnwick
