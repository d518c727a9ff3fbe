#pragma once

#include <QColor>

class QWidget;

namespace tarnwick {

// Gives a widget's text one colour through its palette, in every state. A style sheet would do
// the same at a much higher price: it restyles the widget and everything inside it, which a pane
// of many labels pays each time it is made. Main thread.
class TextColour final {
public:
    TextColour() = delete;

    static void set(QWidget *widget, const QColor &colour);
};

} // namespace tarnwick
