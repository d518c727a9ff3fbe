#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

class QKeyEvent;
class QWidget;

namespace tarnwick {

// The reader's action bar as the reader drives it. The bar itself comes with the thread
// list's work; this base is its stand-in: no widget, no buttons, nothing shown. Main thread.
class ReaderActionBar {
public:
    virtual ~ReaderActionBar() = default;

    // The bar's widget, placed above the page; null for none.
    virtual QWidget *widget() { return nullptr; }
    virtual void setShown(bool shown) {}
    // Re-lays out the buttons for the bar's current width.
    virtual void relayout() {}
    virtual void disableAdvancedActions(bool disable) {}
    // A non-empty text shows over the dimmed buttons; an empty one brings the buttons back.
    virtual void setInfoText(const QString &text) {}
    // Presses (key down) or releases (key up) the button bound to the key; false when no
    // button is bound to it.
    virtual bool pressHotKey(QChar key, bool up, QKeyEvent *event) { return false; }
    // The buttons the bar had to hide for lack of room, in their order.
    virtual QStringList hiddenButtonIdentifiers() const { return {}; }
};

} // namespace tarnwick
