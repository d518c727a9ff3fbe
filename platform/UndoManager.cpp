#include "platform/UndoManager.h"

#include "platform/Dispatch.h"

#include <QList>

#include <algorithm>
#include <optional>
#include <utility>

namespace tarnwick::platform {

namespace {

struct Step {
    QList<std::function<void()>> closures;
    QString actionName;
};

} // namespace

struct UndoManager::State {
    QList<Step> steps; // oldest first; closed steps only
    std::optional<Step> open;
    // Nesting of beginUndoGrouping; the open step closes when it returns to 0 and no event
    // turn still holds the step.
    int depth = 0;
    // The open step was opened by a registration and closes when the current turn of the main
    // event loop ends.
    bool heldByTurn = false;
    // Tells a pending end-of-turn close which opening it belongs to.
    quint64 opening = 0;
    bool undoing = false;
    int levels = 0;
    // Pending end-of-turn closes check it, so that they do nothing once the manager is gone.
    std::shared_ptr<int> life = std::make_shared<int>(0);

    void openStep()
    {
        if (open)
            return;
        open = Step{};
        ++opening;
    }

    void closeStep()
    {
        if (!open)
            return;
        Step step = std::move(*open);
        open.reset();
        heldByTurn = false;
        if (step.closures.isEmpty())
            return;
        steps.append(std::move(step));
        trim();
    }

    void trim()
    {
        if (levels <= 0)
            return;
        while (steps.size() > levels)
            steps.removeFirst();
    }

    void holdForTurn()
    {
        if (heldByTurn)
            return;
        heldByTurn = true;
        const std::weak_ptr<int> alive = life;
        const quint64 which = opening;
        DispatchQueue::main().async([this, alive, which] {
            if (alive.expired() || !open || opening != which || !heldByTurn)
                return;
            heldByTurn = false;
            if (depth == 0)
                closeStep();
        });
    }

    // The step undo() would take back: the open one when it holds something, else the newest.
    const Step *current() const
    {
        if (open && !open->closures.isEmpty())
            return &*open;
        return steps.isEmpty() ? nullptr : &steps.last();
    }
};

UndoManager::UndoManager()
    : m_state(std::make_unique<State>())
{
}

UndoManager::~UndoManager() = default;

void UndoManager::registerUndo(std::function<void()> undo)
{
    State &s = *m_state;
    if (s.undoing || !undo)
        return;
    if (!s.open) {
        s.openStep();
        s.holdForTurn();
    }
    s.open->closures.append(std::move(undo));
}

void UndoManager::setActionName(const QString &name)
{
    State &s = *m_state;
    if (s.undoing)
        return;
    if (s.open)
        s.open->actionName = name;
    else if (!s.steps.isEmpty())
        s.steps.last().actionName = name;
}

void UndoManager::beginUndoGrouping()
{
    State &s = *m_state;
    s.openStep();
    ++s.depth;
}

void UndoManager::endUndoGrouping()
{
    State &s = *m_state;
    if (s.depth == 0)
        return;
    --s.depth;
    if (s.depth == 0 && !s.heldByTurn)
        s.closeStep();
}

bool UndoManager::canUndo() const
{
    return m_state->current() != nullptr;
}

QString UndoManager::undoActionName() const
{
    const Step *step = m_state->current();
    return step ? step->actionName : QString();
}

QString UndoManager::undoMenuItemTitle() const
{
    const QString name = undoActionName();
    return name.isEmpty() ? QStringLiteral("Undo") : QStringLiteral("Undo %1").arg(name);
}

void UndoManager::undo()
{
    State &s = *m_state;
    if (s.undoing)
        return;
    s.depth = 0;
    s.closeStep();
    if (s.steps.isEmpty())
        return;
    const Step step = s.steps.takeLast();
    s.undoing = true;
    for (auto closure = step.closures.crbegin(); closure != step.closures.crend(); ++closure)
        (*closure)();
    s.undoing = false;
}

bool UndoManager::isUndoing() const
{
    return m_state->undoing;
}

void UndoManager::removeAllActions()
{
    State &s = *m_state;
    s.steps.clear();
    s.open.reset();
    s.depth = 0;
    s.heldByTurn = false;
}

void UndoManager::setLevelsOfUndo(int levels)
{
    m_state->levels = std::max(levels, 0);
    m_state->trim();
}

} // namespace tarnwick::platform
