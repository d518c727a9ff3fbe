/*
 * Keeps one current state and runs the registered exit and enter actions around each change.
 * Registering an action again for a state replaces the earlier one.
 */
#include "StateChart.h"

#include <vector>

namespace tarnwick {

namespace {

// A copy, so that an action which replaces its own entry is not destroyed while it runs.
StateChart::Action actionFor(const QHash<QString, StateChart::Action> &actions,
                             const QString &state)
{
    return actions.value(state);
}

} // namespace

void StateChart::setEnterState(const QString &state, Action action)
{
    m_enterActions.insert(state, std::move(action));
}

void StateChart::setExitState(const QString &state, Action action)
{
    m_exitActions.insert(state, std::move(action));
}

void StateChart::transitionToState(const QString &state)
{
    if (m_current && *m_current == state)
        return;
    if (m_current && !m_current->isEmpty()) {
        if (const Action exit = actionFor(m_exitActions, *m_current))
            exit();
    }
    // Set between the two actions: exit still sees the old state, and an enter action that starts
    // another transition leaves from the new one.
    m_current = state;
    if (!state.isEmpty()) {
        if (const Action enter = actionFor(m_enterActions, state))
            enter();
    }
}

void StateChart::exitAllStates()
{
    // Every registered exit action runs, whatever the current state, in no fixed order. They are
    // copied first because an action that changes the table would invalidate the iterators.
    std::vector<Action> exits;
    exits.reserve(static_cast<std::size_t>(m_exitActions.size()));
    for (auto it = m_exitActions.cbegin(); it != m_exitActions.cend(); ++it)
        exits.push_back(it.value());
    for (const Action &exit : exits) {
        if (exit)
            exit();
    }
    m_current = QString();
}

} // namespace tarnwick
