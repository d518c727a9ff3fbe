#pragma once

#include "facade/NexilFacade.h"

#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

namespace tarnwick {

class SearchFieldController;
class SidebarPane;
class ThreadListPane;

// The alerts line of the Nexil pane: a QWidget of three labels showing one alert at a time.
// A click in the 25-point strip at the left steps through the alerts (the upper half back, the
// rest forward, both wrapping); a click on the rest opens the alert's message in the Inbox of
// the thread list, or, when the list neither selects it nor waits to, searches every folder for
// it by its message-id (the list, which loads its rows later, searches once itself when they
// lack it). It changes only when given a list or clicked. Missing panes make a click do
// nothing further. Main thread.
class AlertsViewController final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStripWidth = 25;

    AlertsViewController(std::shared_ptr<ThreadListPane> threadList,
                         std::shared_ptr<SidebarPane> sidebar,
                         std::shared_ptr<SearchFieldController> search, QWidget *parent = nullptr);

    // Starts again at the first alert, even when the list is the one shown.
    void setAlerts(const QList<NexilFacade::Alert> &alerts);
    const QList<NexilFacade::Alert> &alerts() const { return m_alerts; }
    void setCurrentIndex(std::optional<int> index);
    std::optional<int> currentIndex() const { return m_currentIndex; }

    QLabel *label() const { return m_label; }
    QLabel *alertIconLabel() const { return m_alertIconLabel; }
    QLabel *rotateButtonLabel() const { return m_rotateButtonLabel; }

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void redraw();
    void step(bool back);
    void openCurrentAlert();

    std::shared_ptr<ThreadListPane> m_threadList;
    std::shared_ptr<SidebarPane> m_sidebar;
    std::shared_ptr<SearchFieldController> m_search;
    QLabel *m_label;
    QLabel *m_alertIconLabel;
    QLabel *m_rotateButtonLabel;
    QList<NexilFacade::Alert> m_alerts;
    std::optional<int> m_currentIndex;
};

} // namespace tarnwick
