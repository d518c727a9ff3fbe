#pragma once

#include <QPointer>
#include <QWidget>

namespace tarnwick {

// A pane that the sidebar shows in place of the thread list and the reader (the Nexil and
// Vantry panes). The sidebar owns the pane object; its view lives in the main window and goes
// away with the pane. This base shows an empty view until the real panes exist. Main thread.
class ExtraPane {
public:
    ExtraPane()
        : m_view(new QWidget)
    {
    }
    virtual ~ExtraPane() { delete m_view; }
    ExtraPane(const ExtraPane &) = delete;
    ExtraPane &operator=(const ExtraPane &) = delete;

    QWidget *view() const { return m_view; }
    // New mail arrived somewhere: recompute what the pane shows.
    virtual void refreshStats() {}

private:
    QPointer<QWidget> m_view;
};

} // namespace tarnwick
