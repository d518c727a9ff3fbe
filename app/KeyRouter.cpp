#include "app/KeyRouter.h"

#include "app/AppDelegate.h"

#include <QKeyEvent>
#include <QWindow>

namespace tarnwick {

namespace {

// X11 and Wayland key codes (evdev + 8) of the main-row keys 1 to 4.
constexpr quint32 kMainRowOneScanCode = 10;

} // namespace

KeyRouter::KeyRouter(AppDelegate &delegate, QObject *parent)
    : QObject(parent)
    , m_delegate(delegate)
{
}

std::optional<int> KeyRouter::segmentForKey(const QKeyEvent &event)
{
    if (event.type() != QEvent::KeyPress && event.type() != QEvent::ShortcutOverride)
        return std::nullopt;
    if (!(event.modifiers() & Qt::ControlModifier))
        return std::nullopt;
    // With Ctrl held the text is a control character and the key may follow the layout's
    // shifted symbol: the physical key decides wherever the platform names it.
    if (const quint32 scan = event.nativeScanCode(); scan != 0) {
        if (scan >= kMainRowOneScanCode && scan < kMainRowOneScanCode + 4)
            return int(scan - kMainRowOneScanCode);
        return std::nullopt;
    }
    if (event.modifiers() & Qt::KeypadModifier)
        return std::nullopt;
    if (event.key() >= Qt::Key_1 && event.key() <= Qt::Key_4)
        return event.key() - Qt::Key_1;
    return std::nullopt;
}

bool KeyRouter::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    // A key event travels from its QWindow on to the focused widget; only the first leg acts.
    if (!watched->isWindowType())
        return false;
    auto &key = static_cast<QKeyEvent &>(*event);

    if (type == QEvent::KeyPress && m_routed) {
        const Routed routed = *m_routed;
        m_routed.reset();
        if (routed.key == key.key() && routed.modifiers == key.modifiers())
            return routed.captured;
    }
    const bool captured = route(key);
    if (type == QEvent::ShortcutOverride) {
        m_routed = Routed{key.key(), key.modifiers(), captured};
        // Accepting the question keeps the shortcut map out; the press still follows.
        if (captured)
            key.accept();
    }
    return captured;
}

bool KeyRouter::route(QKeyEvent &event)
{
    if (const std::optional<int> segment = segmentForKey(event)) {
        m_delegate.selectSegment(*segment);
        return true;
    }
    if (event.type() != QEvent::ShortcutOverride)
        return m_delegate.capturesEvent(&event);
    // The question comes before the press; whoever answers sees it as the press.
    QKeyEvent press(QEvent::KeyPress, event.key(), event.modifiers(), event.nativeScanCode(),
                    event.nativeVirtualKey(), event.nativeModifiers(), event.text(),
                    event.isAutoRepeat(), event.count());
    return m_delegate.capturesEvent(&press);
}

} // namespace tarnwick
