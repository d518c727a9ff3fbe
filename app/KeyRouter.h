#pragma once

#include <QObject>

#include <optional>

class QKeyEvent;

namespace tarnwick {

class AppDelegate;

// The application's first look at every key: installed on the application, it acts once per
// key event, where the event is delivered to its QWindow (before any widget), and on the
// shortcut-override question that precedes it, so that a menu shortcut never takes a key the
// shell routes. Ctrl with the main-row keys 1 to 4 switches the segment from anywhere; every
// other key-down and key-up is offered to AppDelegate::capturesEvent. Main thread.
class KeyRouter final : public QObject {
    Q_OBJECT
public:
    explicit KeyRouter(AppDelegate &delegate, QObject *parent = nullptr);

    // The segment (0 to 3) a key-down selects, if any: Ctrl with the physical main-row key 1
    // to 4 (its native scan code), else, where the platform gives no scan code, Qt::Key_1 to
    // Qt::Key_4 without the keypad modifier.
    static std::optional<int> segmentForKey(const QKeyEvent &event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool route(QKeyEvent &event);

    struct Routed {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        bool captured = false;
    };

    AppDelegate &m_delegate;
    // A key press already routed at its shortcut-override question: the press that follows
    // gets the same answer without being routed again.
    std::optional<Routed> m_routed;
};

} // namespace tarnwick
