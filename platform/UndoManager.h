#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace tarnwick::platform {

// A small undo stack for the main thread: actions register closures that take them back;
// every registration made while handling one user action (one turn of the main event loop,
// or between beginUndoGrouping and endUndoGrouping) forms one undo step, titled by the last
// action name set for it. There is no redo stack: callers that offer a redo keep their own.
class UndoManager {
public:
    UndoManager();
    ~UndoManager();
    UndoManager(const UndoManager &) = delete;
    UndoManager &operator=(const UndoManager &) = delete;

    // Adds `undo` to the open step, opening one when none is open.
    void registerUndo(std::function<void()> undo);
    // Names the open step (or, when none is open, the newest step).
    void setActionName(const QString &name);
    void beginUndoGrouping();
    void endUndoGrouping();

    bool canUndo() const;
    QString undoActionName() const;
    // "Undo" or "Undo <action name>".
    QString undoMenuItemTitle() const;
    // Closes the open step and runs the newest step's closures, newest first. Registrations
    // made while undoing are dropped: undoing is not an undoable action here.
    void undo();
    bool isUndoing() const;
    void removeAllActions();
    // The number of steps kept; older steps are dropped. 0 means no limit.
    void setLevelsOfUndo(int levels);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace tarnwick::platform
