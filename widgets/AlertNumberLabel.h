#pragma once

#include <QLabel>

namespace tarnwick {

// The alert count on the Nexil pane's contact tiles: a number on a round red badge (blue
// when the level is high). It starts hidden at 0, and setting a number hides it again; the
// tile shows it when it wants it seen. Main thread.
class AlertNumberLabel final : public QLabel {
    Q_OBJECT
public:
    explicit AlertNumberLabel(QWidget *parent = nullptr);

    qint64 alertNumber() const { return m_alertNumber; }
    void setAlertNumber(qint64 number);
    bool alertLevelHigh() const { return m_alertLevelHigh; }
    void setAlertLevelHigh(bool high);
    QColor backgroundColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 m_alertNumber = 0;
    bool m_alertLevelHigh = false;
};

} // namespace tarnwick
