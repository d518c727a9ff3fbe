#pragma once

#include "platform/Error.h"
#include "store/StoreShutdown.h"

#include <QString>

class QWidget;

namespace tarnwick {

// The alerts the shell itself raises: errors the store stack presents at launch and the
// quit-anyway question. Message boxes on the main window by default; tests answer them.
// Main thread.
class ShellAlerts {
public:
    virtual ~ShellAlerts() = default;

    void setParentWindow(QWidget *window) { m_parent = window; }

    // Shown without waiting for an answer: launch goes on behind it.
    virtual void presentError(const Error &error, const QString &failureReason);
    // True for "Quit anyway", false for "Cancel"; waits for the answer.
    virtual bool askQuitAnyway(const StoreShutdown::QuitAlert &alert);

protected:
    QWidget *parentWindow() const { return m_parent; }

private:
    QWidget *m_parent = nullptr;
};

} // namespace tarnwick
