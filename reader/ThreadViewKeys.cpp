// The reader's keys: Control shortcuts for replying, zoom and images, and the plain keys that
// press the action bar's buttons.
#include "platform/UserDefaults.h"
#include "reader/MessageBodyBlock.h"
#include "reader/ReaderActionBar.h"
#include "reader/ThreadView.h"
#include "store/Thread.h"
#include "widgets/AttachmentStrip.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>

namespace tarnwick {

namespace {

// Masking with these drops modifiers such as Qt::KeypadModifier, so a key from the numeric pad
// still counts as unmodified.
constexpr Qt::KeyboardModifiers heldModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// Keys that are no characters (arrows, function keys, ...) have codes from Qt::Key_Escape up.
bool isFunctionKey(int key)
{
    return key >= Qt::Key_Escape && key < Qt::Key_unknown;
}

} // namespace

// Returns true when the reader used the event, false to leave it to others. Control shortcuts act
// on the press only; plain keys go to the action bar on both press and release. While a draft is
// previewed every key is refused, zoom included.
bool ThreadView::capturesEvent(QKeyEvent *event)
{
    if (!event || draftBeingPreviewed())
        return false;
    QWidget *window = m_container ? m_container->window() : nullptr;
    if (window != QApplication::activeWindow())
        return false;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & heldModifiers;
    const bool down = event->type() == QEvent::KeyPress;
    if (down && (modifiers & Qt::ControlModifier)) {
        // Only stores the setting, clamped to the permitted range: with 2 stored, Control and
        // Equal asks for 3, and at the maximum the same value is written again. The key counts as
        // used either way.
        const auto zoomTo = [this](qint64 factor) {
            platform::UserDefaults &settings = defaults();
            settings.setValue(QStringLiteral("zoomFactor"),
                              std::clamp<qint64>(factor, MessageBodyBlock::minimumZoom,
                                                 MessageBodyBlock::maximumZoom));
            settings.setValue(QStringLiteral("enableMinimumFontSize"), true);
            settings.synchronize();
            return true;
        };
        const qint64 zoom = defaults().integerValue(QStringLiteral("zoomFactor"));
        switch (event->key()) {
        case Qt::Key_R:
            runScript(QStringLiteral("openLastReply();"), true);
            return true;
        case Qt::Key_E:
            runScript(QStringLiteral("openLastReplyAll();"), true);
            return true;
        case Qt::Key_F:
            runScript(QStringLiteral("openLastForward();"), true);
            return true;
        case Qt::Key_Slash:
            toggleOpenClosed();
            return true;
        case Qt::Key_H:
            // Without Shift, Control+H is left to others.
            if (!(modifiers & Qt::ShiftModifier))
                return false;
            loadImagesForThisThread();
            return true;
        case Qt::Key_Equal:
            return zoomTo(zoom + 1);
        case Qt::Key_Minus:
            return zoomTo(zoom - 1);
        case Qt::Key_0:
            return zoomTo(0);
        default:
            return false;
        }
    }
    // Shift counts as a modifier here, so a shifted letter never reaches the action bar.
    if (modifiers != Qt::NoModifier || isFunctionKey(event->key()))
        return false;
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    // Shift is already ruled out, so lowering the case matters for Caps Lock: "R" and "r" press
    // the same button.
    const QChar key = text.at(0).toLower();
    // A focused attachment tile keeps the space key for itself.
    if (key == u' ' && m_n.strip->tileHasFocus())
        return false;
    // The second argument is true for a release.
    return m_n.actionBar->pressHotKey(key, !down, event);
}

} // namespace tarnwick
