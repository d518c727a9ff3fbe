#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwick {

// A minimal state machine for modes of a view: each named state may have an action run on
// entering it and one run on leaving it. Actions run synchronously inside the call that
// triggers them and may themselves change the chart. Main thread, like the view that owns it.
class StateChart final {
public:
    using Action = std::function<void()>;

    void setEnterState(const QString &state, Action action);
    void setExitState(const QString &state, Action action);
    // Nothing happens when the state is already current; otherwise the current state's exit
    // action runs, then the new state's enter action. The empty text is "no state": leaving it
    // or entering it runs nothing.
    void transitionToState(const QString &state);
    // Runs every exit action once, current state or not, in no promised order, and leaves the
    // chart in the empty state.
    void exitAllStates();

    // Nullopt until the first transition.
    std::optional<QString> currentStateIdentifier() const { return m_current; }

private:
    QHash<QString, Action> m_enterActions;
    QHash<QString, Action> m_exitActions;
    std::optional<QString> m_current;
};

} // namespace tarnwick
